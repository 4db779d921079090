// The Account section of Settings: change password, change e-mail (confirmed by a code sent to
// the new address), blocked players, sign out everywhere, export my data and delete the account.

import { useCallback, useState } from "react";
import type { FormEvent, ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { messageOf } from "../../api/client";
import { queryKeys } from "../../api/queries";
import { pollSteamSignIn, startSteamSignIn } from "../../api/session";
import { listBlockedPlayers, unblockPlayer } from "../../api/safety";
import type { BlockedPlayer } from "../../api/safety";
import { getProfile } from "../../api/routes";
import { useFrame } from "../../app/frame";
import { playSound } from "../../shared/sounds";
import {
  changePassword, confirmEmailChange, deleteAccount, exportMyData, logoutEverywhere, startEmailChange,
} from "./api";
import "./account.css";

function Card({ title, children, danger }: { title: string; children: ReactNode; danger?: boolean }) {
  return (
    <section className={danger ? "panel account-danger" : "panel"} aria-label={title}>
      <h3>{title}</h3>
      {children}
    </section>
  );
}

/** Runs an action with a busy mark and one line for its outcome. */
function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [done, setDone] = useState("");
  const run = useCallback(async (work: () => Promise<string>, fallback: string) => {
    setBusy(true);
    setError("");
    setDone("");
    try {
      setDone(await work());
    } catch (failure) {
      playSound("error");
      setError(messageOf(failure, fallback));
    } finally {
      setBusy(false);
    }
  }, []);
  const lines = (
    <>
      {error && <p className="error-line" role="alert">{error}</p>}
      {done && <p className="muted" role="status">{done}</p>}
    </>
  );
  return { busy, run, lines };
}

function ChangePassword({ hasPassword }: { hasPassword: boolean }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const action = useAction();
  if (!hasPassword) {
    return (
      <Card title="Password">
        <p className="muted">This account signs in with Steam and has no password.</p>
      </Card>
    );
  }
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void action.run(async () => {
      if (next !== again) throw new Error("Passwords do not match.");
      await changePassword(current, next);
      setCurrent("");
      setNext("");
      setAgain("");
      return "Password changed. Other devices were signed out.";
    }, "Could not change the password.");
  };
  return (
    <Card title="Password">
      <form className="form" onSubmit={submit}>
        <label>Current password
          <input type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
        </label>
        <label>New password
          <input type="password" autoComplete="new-password" minLength={8} value={next} onChange={(e) => setNext(e.target.value)} />
        </label>
        <label>Confirm new password
          <input type="password" autoComplete="new-password" minLength={8} value={again} onChange={(e) => setAgain(e.target.value)} />
        </label>
        {action.lines}
        <button type="submit" className="primary" disabled={action.busy}>Change Password</button>
      </form>
    </Card>
  );
}

function ChangeEmail({ current, hasPassword, onChanged }: { current: string; hasPassword: boolean; onChanged: () => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [changeId, setChangeId] = useState("");
  const [code, setCode] = useState("");
  const action = useAction();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void action.run(async () => {
      if (!changeId) {
        const answer = await startEmailChange(email, hasPassword ? password : undefined);
        setChangeId(answer.changeId);
        setPassword("");
        return `A code was sent to ${answer.email}.`;
      }
      await confirmEmailChange(changeId, code);
      setChangeId("");
      setCode("");
      setEmail("");
      onChanged();
      return "Email changed.";
    }, "Could not change the email.");
  };
  return (
    <Card title="Email">
      <p className="muted">Current: {current || "none"}</p>
      <form className="form" onSubmit={submit}>
        <label>New email
          <input type="email" autoComplete="email" value={email} disabled={changeId !== ""} onChange={(e) => setEmail(e.target.value)} />
        </label>
        {changeId ? (
          <label>Code sent to the new email
            <input type="text" inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} />
          </label>
        ) : hasPassword && (
          <label>Password
            <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
          </label>
        )}
        {action.lines}
        <div className="actions">
          <button type="submit" className="primary" disabled={action.busy}>{changeId ? "Confirm Email" : "Send Code"}</button>
          {changeId && <button type="button" className="secondary" onClick={() => { setChangeId(""); setCode(""); }}>Start over</button>}
        </div>
      </form>
    </Card>
  );
}

function BlockedPlayers() {
  const { userId } = useFrame();
  const queryClient = useQueryClient();
  const blockedKey = queryKeys.blockedPlayers(userId);
  const blockedQuery = useQuery({ queryKey: blockedKey, queryFn: async (): Promise<BlockedPlayer[]> => listBlockedPlayers() });
  const blocked = blockedQuery.data ?? [];
  const action = useAction();
  // Read again after an unblock; a failed read fails the unblock's message too.
  const load = () => queryClient.refetchQueries({ queryKey: blockedKey, exact: true }, { throwOnError: true });
  return (
    <Card title="Blocked players">
      {blocked.length === 0 ? (
        <p className="muted">You have not blocked anyone.</p>
      ) : (
        <ul className="blocked-list">
          {blocked.map((b) => (
            <li key={b.id}>
              <span>{b.user.displayName}</span>
              <button type="button" className="secondary" disabled={action.busy}
                aria-label={`Unblock ${b.user.displayName}`}
                onClick={() => void action.run(async () => {
                  await unblockPlayer(b.user.id);
                  await load();
                  return `Unblocked ${b.user.displayName}`;
                }, "Could not unblock the player.")}>
                Unblock
              </button>
            </li>
          ))}
        </ul>
      )}
      {action.lines}
    </Card>
  );
}

function downloadJson(name: string, data: unknown) {
  const url = URL.createObjectURL(new Blob([JSON.stringify(data, null, 2)], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function Sessions() {
  const frame = useFrame();
  const action = useAction();
  return (
    <Card title="Sessions and data">
      <p className="muted">Sign out on every device, this one included, or download every record the service keeps about you.</p>
      <div className="actions">
        <button type="button" className="secondary" disabled={action.busy}
          onClick={() => void action.run(async () => {
            await logoutEverywhere();
            frame.logOut();
            return "Signed out everywhere";
          }, "Could not sign out everywhere.")}>
          Sign Out Everywhere
        </button>
        <button type="button" className="secondary" disabled={action.busy}
          onClick={() => void action.run(async () => {
            downloadJson("tovek-my-data.json", await exportMyData());
            return "Your data was downloaded as tovek-my-data.json.";
          }, "Could not export your data.")}>
          Export My Data
        </button>
      </div>
      {action.lines}
    </Card>
  );
}

function DeleteAccount({ hasPassword }: { hasPassword: boolean }) {
  const frame = useFrame();
  const [understood, setUnderstood] = useState(false);
  const [password, setPassword] = useState("");
  const action = useAction();
  const finish = () => frame.logOut();
  const withPassword = (event: FormEvent) => {
    event.preventDefault();
    void action.run(async () => {
      await deleteAccount({ password });
      finish();
      return "Account deleted";
    }, "Could not delete the account.");
  };
  const withSteam = () =>
    void action.run(async () => {
      const attempt = await startSteamSignIn();
      window.open(attempt.authUrl, "_blank", "noopener,noreferrer");
      const deadline = Date.now() + 600_000;
      for (;;) {
        await new Promise((resolve) => setTimeout(resolve, 2000));
        if (Date.now() > deadline) throw new Error("Steam sign-in expired.");
        const answer = await pollSteamSignIn(attempt.attemptId);
        if (answer.status === "complete") break;
      }
      await deleteAccount({ steamAttemptId: attempt.attemptId });
      finish();
      return "Account deleted";
    }, "Could not delete the account.");
  return (
    <Card title="Delete account" danger>
      <p>
        Deleting removes your email, name, password, sessions, friends and direct messages for good. Your games
        stay in match history as "Deleted player". Purchases are kept for accounting without your details. You
        cannot sign in to this account again.
      </p>
      <form className="form" onSubmit={withPassword}>
        <label className="check">
          <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
          I understand that this cannot be undone
        </label>
        {hasPassword && (
          <label>Password
            <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
          </label>
        )}
        {action.lines}
        {hasPassword ? (
          <button type="submit" className="primary" disabled={!understood || action.busy}>Delete Account</button>
        ) : (
          <button type="button" className="primary" disabled={!understood || action.busy} onClick={withSteam}>
            Confirm with Steam and Delete
          </button>
        )}
      </form>
    </Card>
  );
}

export function AccountSettings() {
  const frame = useFrame();
  const profile = frame.profile;
  const email = typeof profile?.email === "string" ? profile.email : "";
  const hasPassword = typeof profile?.passwordSetAt === "string";
  const refresh = () => {
    getProfile().then((p) => frame.setProfile(p)).catch(() => undefined);
  };
  return (
    <article className="panel account-section" aria-labelledby="account-heading">
      <h2 id="account-heading">Account</h2>
      <div className="account-grid">
        <ChangePassword hasPassword={hasPassword} />
        <ChangeEmail current={email} hasPassword={hasPassword} onChanged={refresh} />
        <BlockedPlayers />
        <Sessions />
      </div>
      <DeleteAccount hasPassword={hasPassword} />
    </article>
  );
}
