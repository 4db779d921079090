// Pure account rules: e-mail addresses, display names, sign-in providers, password strength and
// Steam identifiers. No I/O and no store access; callers turn a refusal into the user-facing error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::store::records {
struct User;
}

namespace tovek::domain {

inline constexpr std::string_view kInvalidEmail = "Invalid email.";
inline constexpr std::string_view kDisplayNameTooShort =
    "displayName must contain at least 2 characters.";
inline constexpr std::string_view kPasswordTooShort = "Password must contain at least 8 characters.";
inline constexpr std::string_view kPasswordNeedsLettersAndDigits =
    "Password must include letters and numbers.";

inline constexpr std::size_t kDisplayNameMinLength = 2;
inline constexpr std::size_t kDisplayNameMaxLength = 40;
inline constexpr std::size_t kPasswordMinLength = 8;

// True when the whole text has the shape local@domain.tld, where each part is one or more
// characters that are neither white space nor "@". Surrounding white space makes it false.
bool isEmailShape(std::string_view text);

// Trimmed, lower-cased address, or nullopt when the result does not have the e-mail shape.
std::optional<std::string> normalizeEmail(std::string_view raw);

inline constexpr std::string_view kInvalidAvatarUrl =
    "avatarUrl must be an http or https address of at most 2048 characters.";
inline constexpr std::size_t kAvatarUrlMaxLength = 2048;

// True for an absolute http: or https: address with a host, of at most 2048 characters.
bool isAvatarAddress(std::string_view text);

// Trimmed name cut to 40 UTF-16 code units, or nullopt when shorter than 2 after trimming.
std::optional<std::string> cleanDisplayName(std::string_view raw);

// The only sign-in providers an account can carry.
inline constexpr std::string_view kProviderEmail = "email";
inline constexpr std::string_view kProviderSteam = "steam";

// Keeps "email" and "steam" only, each once, in their first order.
std::vector<std::string> cleanProviders(const std::vector<std::string>& providers);

// `providers` plus `provider`, cleaned.
std::vector<std::string> linkProvider(const std::vector<std::string>& providers,
                                      std::string_view provider);

// Adds `provider` to the user's sign-in providers (once; only "email" and "steam").
void linkProvider(store::records::User& user, std::string_view provider);

// Whether the account was removed (its record is the tombstone left of it).
bool isDeletedUser(const store::records::User& user);

// Checks an already-trimmed password; returns the refusal message, or nullopt when acceptable.
std::optional<std::string_view> passwordRuleError(std::string_view trimmedPassword);

// The Steam id in an OpenID claimed identifier: the digits after a trailing "/id/", or the
// whole value when it is all digits starting with "765"; nullopt otherwise.
std::optional<std::string> steamIdFromClaimedId(std::string_view claimedId);

// Display name of an account created by Steam sign-in: "Steam " and the id's last six characters.
std::string steamDisplayName(std::string_view steamId);

}  // namespace tovek::domain
