// "Forgot password?" on the sign-in screen: an address gets a code by e-mail; the code and a new
// password set the password and sign the player in. The service answers alike for every address,
// so this form says the same whether or not the address has an account.

import { useState } from "react";
import type { FormEvent } from "react";
import { messageOf } from "../../api/client";
import { keepSessionToken } from "../../api/session";
import { useFrame } from "../../app/frame";
import { playSound } from "../../shared/sounds";
import { forgotPassword, resetPassword } from "./api";

export function ForgotPassword({ initialEmail, onBack }: { initialEmail: string; onBack: () => void }) {
  const frame = useFrame();
  const [email, setEmail] = useState(initialEmail);
  const [resetId, setResetId] = useState("");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [note, setNote] = useState("");

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError("");
    setBusy(true);
    try {
      if (!resetId) {
        const answer = await forgotPassword(email);
        setResetId(answer.resetId);
        setNote(`If ${email} belongs to a Tovek account, a reset code is on its way.`);
      } else {
        if (password !== confirmation) throw new Error("Passwords do not match.");
        const answer = await resetPassword(resetId, code, password);
        keepSessionToken(answer.token, email);
        await frame.finishSignIn(answer.user);
      }
    } catch (failure) {
      playSound("error");
      setError(messageOf(failure, "Could not reset the password."));
    } finally {
      setBusy(false);
    }
  }

  return (
    <form className="form" onSubmit={submit} aria-label="Reset password">
      <h2>Reset password</h2>
      <label>
        Email
        <input type="email" name="email" autoComplete="email" autoFocus={!resetId} value={email}
          disabled={resetId !== ""} onChange={(e) => setEmail(e.target.value)} />
      </label>
      {resetId && (
        <>
          <p className="muted" role="status">{note}</p>
          <label>
            Reset code
            <input type="text" name="resetCode" inputMode="numeric" autoComplete="one-time-code" autoFocus
              value={code} onChange={(e) => setCode(e.target.value)} />
          </label>
          <label>
            New password
            <input type="password" name="newPassword" minLength={8} autoComplete="new-password" value={password}
              onChange={(e) => setPassword(e.target.value)} />
          </label>
          <label>
            Confirm new password
            <input type="password" name="newPasswordConfirm" minLength={8} autoComplete="new-password"
              value={confirmation} onChange={(e) => setConfirmation(e.target.value)} />
          </label>
        </>
      )}
      {error && <p className="error-line" role="alert">{error}</p>}
      <button type="submit" className="primary" disabled={busy}>
        {resetId ? "Set Password and Log In" : "Send Reset Code"}
      </button>
      <button type="button" className="secondary" onClick={onBack}>Back to log in</button>
    </form>
  );
}
