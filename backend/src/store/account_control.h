// Record shapes and fixed texts of account recovery and control, blocks and player reports.
// Internal to the store and its routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::store {

// A password reset asked for an address: whom the e-mail goes to, and the account if any. The
// answer and the e-mail sent do not depend on whether there is one.
struct PasswordResetStart {
  std::string email;                  // normalised
  std::optional<std::string> userId;  // none: no account has the address
};

// A player report as the route read it.
struct PlayerReportInput {
  std::string reportedUserId;
  std::string reason;
  std::optional<std::string> message;  // the reporter's words, trimmed
  std::optional<std::string> messageId;
  std::optional<std::string> matchId;
};

inline constexpr std::int64_t kAccountCodeLifetimeMs = 10 * 60 * 1000;
// Codes sent to one address within an hour (password resets and e-mail changes together).
inline constexpr int kAccountCodesPerAddressHour = 5;
inline constexpr std::int64_t kAccountCodeWindowMs = 60 * 60 * 1000;
// Reports one player may file within a day.
inline constexpr int kReportsPerReporterDay = 10;
inline constexpr std::int64_t kReportWindowMs = 24 * 60 * 60 * 1000;
// How long a Steam sign-in counts as fresh for confirming a deletion.
inline constexpr std::int64_t kFreshSteamSignInMs = 10 * 60 * 1000;

inline constexpr const char* kDeletedPlayerName = "Deleted player";
inline constexpr const char* kWrongResetCode = "Invalid password reset code.";
inline constexpr const char* kWrongEmailChangeCode = "Invalid email change code.";
inline constexpr const char* kTooManyAccountCodes =
    "Too many codes were sent to this address. Try again later.";
inline constexpr const char* kTooManyReports = "Too many reports. Try again later.";
inline constexpr const char* kWrongCurrentPassword = "Current password is incorrect.";

}  // namespace tovek::store
