// Typed routes of account recovery and control.

import { apiRequest } from "../../api/client";
import type { PublicUser, SessionAnswer } from "../../api/types";

function post<T>(path: string, body: unknown = {}): Promise<T> {
  return apiRequest<T>(path, { method: "POST", body });
}

export const forgotPassword = (email: string) =>
  post<{ resetId: string; expiresAt: string }>("/auth/password/forgot", { email });
export const resetPassword = (resetId: string, code: string, password: string) =>
  post<SessionAnswer>("/auth/password/reset", { resetId, code, password });
export const changePassword = (currentPassword: string, newPassword: string) =>
  post<SessionAnswer>("/me/password", { currentPassword, newPassword });
export const startEmailChange = (email: string, password?: string) =>
  post<{ changeId: string; email: string; expiresAt: string }>("/me/email", password ? { email, password } : { email });
export const confirmEmailChange = (changeId: string, code: string) =>
  post<{ user: PublicUser }>("/me/email/confirm", { changeId, code });
export const logoutEverywhere = () => post<{ ok: true; sessionsEnded: number }>("/auth/logout-everywhere");
export const deleteAccount = (confirmation: { password: string } | { steamAttemptId: string }) =>
  post<{ ok: true }>("/me/account/delete", confirmation);
export const exportMyData = () => apiRequest<Record<string, unknown>>("/me/export");
