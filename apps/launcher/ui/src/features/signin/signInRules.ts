export const staleVerificationText =
  "That verification request expired or was replaced. Send a fresh code and try again.";

/** A refusal that means the code's verification is gone: unknown to the service, or expired. */
export function isStaleVerificationMessage(message: string): boolean {
  return /unknown email verification|expired/i.test(message);
}
