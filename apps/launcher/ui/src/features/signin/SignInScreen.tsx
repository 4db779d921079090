// The sign-in screen: e-mail log in, account creation with an e-mailed code, and Steam sign-in
// through the player's browser.

import { useState } from "react";
import type { FormEvent, ReactNode } from "react";
import { ShieldCheck } from "lucide-react";
import { messageOf } from "../../api/client";
import {
  clearPendingVerification, confirm, lastEmail, logIn, pollSteamSignIn, readPendingVerification,
  register, startSteamSignIn,
} from "../../api/session";
import type { PendingVerification } from "../../api/session";
import { useFrame } from "../../app/frame";
import { playSound } from "../../shared/sounds";
import forestBasinArt from "../../assets/forest-basin.svg";
import { isStaleVerificationMessage, staleVerificationText } from "./signInRules";
import { pollSteamAttempt } from "./steamPolling";

type Method = "email" | "steam";
type Mode = "login" | "create";

interface InitialForm {
  mode: Mode;
  email: string;
  displayName: string;
  verificationId: string;
}

function initialForm(pending: PendingVerification | null): InitialForm {
  return {
    mode: pending ? "create" : "login",
    email: pending ? pending.email : lastEmail(),
    displayName: pending ? pending.displayName : "",
    verificationId: pending ? pending.verificationId : "",
  };
}

/** What the app puts in place of the e-mail form while the player resets a forgotten password. */
export type ForgotPasswordSlot = (props: { initialEmail: string; onBack: () => void }) => ReactNode;

export function SignInScreen({ forgotPassword }: { forgotPassword?: ForgotPasswordSlot } = {}) {
  const frame = useFrame();
  const [initial] = useState(() => initialForm(readPendingVerification()));
  const [method, setMethod] = useState<Method>("email");
  const [mode, setMode] = useState<Mode>(initial.mode);
  const [email, setEmail] = useState(initial.email);
  const [displayName, setDisplayName] = useState(initial.displayName);
  const [verificationId, setVerificationId] = useState(initial.verificationId);
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [passwordConfirm, setPasswordConfirm] = useState("");
  const [steamAttemptId, setSteamAttemptId] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [forgetting, setForgetting] = useState(false);

  const codeStep = verificationId !== "";

  function abandonVerification() {
    clearPendingVerification();
    setVerificationId("");
    setCode("");
    setError("");
  }

  function switchMode(next: Mode) {
    abandonVerification();
    setMode(next);
    setPassword("");
    setPasswordConfirm("");
  }

  async function submitEmail(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError("");
    setBusy(true);
    try {
      if (codeStep) {
        const answer = await confirm(verificationId, code);
        await frame.finishSignIn(answer.user);
      } else if (mode === "login") {
        const answer = await logIn(email, password);
        await frame.finishSignIn(answer.user);
      } else {
        if (password !== passwordConfirm) throw new Error("Passwords do not match.");
        const answer = await register(email, displayName, password);
        setVerificationId(answer.verificationId);
        frame.setStatus("Verification email sent");
      }
    } catch (failure) {
      playSound("error");
      const message = messageOf(failure, "Could not log in.");
      if (isStaleVerificationMessage(message)) {
        abandonVerification();
        setError(staleVerificationText);
      } else {
        setError(message);
      }
    } finally {
      setBusy(false);
    }
  }

  async function signInWithSteam() {
    if (busy) return;
    setError("");
    setBusy(true);
    let attempt;
    try {
      attempt = await startSteamSignIn();
    } catch (failure) {
      setBusy(false);
      setError(messageOf(failure, "Could not start Steam sign-in."));
      return;
    }
    setSteamAttemptId(attempt.attemptId);
    window.open(attempt.authUrl, "_blank", "noopener,noreferrer");
    frame.setStatus("Complete Steam sign-in in your browser");
    pollSteamAttempt(attempt.attemptId, {
      poll: pollSteamSignIn,
      onComplete(answer) {
        setBusy(false);
        if (!answer.user) return;
        frame.finishSignIn(answer.user).catch((failure: unknown) => {
          playSound("error");
          setError(messageOf(failure, "Could not log in."));
        });
      },
      onExpired() {
        setBusy(false);
        setError("Steam sign-in expired.");
      },
      onFailed(failure) {
        setBusy(false);
        setError(messageOf(failure, "Could not complete Steam sign-in."));
      },
    });
  }

  const heading = mode === "create" ? "Create account" : "Log in";
  const submitLabel = codeStep ? "Verify Email" : mode === "create" ? "Create Account" : "Log In";

  return (
    <section className="signin">
      <div className="signin-art" style={{ backgroundImage: `url("${forestBasinArt}")` }}>
        <div className="signin-art-caption">
          <span className="eyebrow">Forest Basin</span>
          <h2>Choose your army before the line breaks.</h2>
        </div>
      </div>
      <div className="panel signin-panel">
        <span className="eyebrow">Tovek account</span>
        <h1>{heading}</h1>
        <div className="tabs" role="tablist" aria-label="Sign-in method">
          <button type="button" role="tab" aria-selected={method === "email"}
            className={method === "email" ? "tab active" : "tab"} onClick={() => setMethod("email")}>
            Email
          </button>
          <button type="button" role="tab" aria-selected={method === "steam"}
            className={method === "steam" ? "tab active" : "tab"} onClick={() => setMethod("steam")}>
            Steam
          </button>
        </div>

        {method === "email" && forgetting && forgotPassword ? (
          forgotPassword({ initialEmail: email, onBack: () => setForgetting(false) })
        ) : method === "email" ? (
          <form className="form" onSubmit={submitEmail}>
            {!codeStep && (
              <div className="tabs" role="tablist" aria-label="Account">
                <button type="button" role="tab" aria-selected={mode === "login"}
                  className={mode === "login" ? "tab active" : "tab"}
                  onClick={() => switchMode("login")}>
                  Log in
                </button>
                <button type="button" role="tab" aria-selected={mode === "create"}
                  className={mode === "create" ? "tab active" : "tab"}
                  onClick={() => switchMode("create")}>
                  Create
                </button>
              </div>
            )}
            <label>
              Email
              <input type="email" name="email" autoComplete="email" autoFocus={!codeStep}
                value={email} disabled={codeStep} onChange={(e) => setEmail(e.target.value)} />
            </label>
            {codeStep ? (
              <label>
                Verification code
                <input type="text" name="code" inputMode="numeric" autoComplete="one-time-code"
                  autoFocus value={code} onChange={(e) => setCode(e.target.value)} />
              </label>
            ) : (
              <>
                {mode === "create" && (
                  <label>
                    Display name
                    <input type="text" name="displayName" minLength={2} autoComplete="nickname"
                      value={displayName} onChange={(e) => setDisplayName(e.target.value)} />
                  </label>
                )}
                <label>
                  Password
                  <input type="password" name="password" minLength={8}
                    autoComplete={mode === "create" ? "new-password" : "current-password"}
                    value={password} onChange={(e) => setPassword(e.target.value)} />
                </label>
                {mode === "create" && (
                  <label>
                    Confirm password
                    <input type="password" name="passwordConfirm" minLength={8}
                      autoComplete="new-password" value={passwordConfirm}
                      onChange={(e) => setPasswordConfirm(e.target.value)} />
                  </label>
                )}
              </>
            )}
            {error && <p className="error-line" role="alert">{error}</p>}
            <button type="submit" className="primary" disabled={busy}>{submitLabel}</button>
            {!codeStep && mode === "login" && forgotPassword && (
              <button type="button" className="secondary" onClick={() => { setError(""); setForgetting(true); }}>
                Forgot password?
              </button>
            )}
            {codeStep && (
              <button type="button" className="secondary" onClick={abandonVerification}>
                Start over
              </button>
            )}
          </form>
        ) : (
          <div className="form steam">
            <div className="steam-note">
              <ShieldCheck aria-hidden size={28} />
              <p>
                {steamAttemptId ? "Waiting for Steam verification" : "Verify your Tovek account with Steam"}
              </p>
            </div>
            {error && <p className="error-line" role="alert">{error}</p>}
            <button type="button" className="primary" disabled={busy} onClick={signInWithSteam}>
              Sign in with Steam
            </button>
          </div>
        )}
      </div>
    </section>
  );
}
