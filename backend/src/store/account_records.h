// Record shapes and small JSON accessors shared by the account concern (users, sign-in,
// sessions, Steam, profiles). Internal to the store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/records/accounts.h"

namespace tovek::store {

// What createUser needs; everything else of the record is filled in.
struct NewUser {
  std::optional<std::string> email;  // normalised; none for a Steam-only account
  bool emailVerified = false;
  std::optional<std::string> steamId;
  std::vector<std::string> authProviders;
  std::string displayName;  // already cleaned
};

// The fields of a registration request, after the route's checks.
struct EmailRegistration {
  std::string email;
  std::string displayName;
  std::string password;
};

inline constexpr const char* kWrongEmailCode = "Invalid email verification code.";

// What a registration needs made off the store's thread: the password's hash and the code sent.
struct RegistrationSecrets {
  std::string passwordHash;
  std::string code;
};

// A password log in looked up before the password is checked (off the store's thread).
struct PasswordLogIn {
  std::string email;                        // normalised
  std::optional<std::string> userId;        // none: no account has the address
  std::optional<std::string> passwordHash;  // the stored hash the password is checked against
};

// Text of a member, or none when absent or not text.
std::optional<std::string_view> textMember(const boost::json::object& record, std::string_view name);

// A member that is absent counts as unset; so does null.
bool hasValue(const boost::json::object& record, std::string_view name);

// The record's `authProviders` as texts (non-text items skipped); empty when not a list.
std::vector<std::string> providerList(const boost::json::object& user);
boost::json::array toJsonArray(const std::vector<std::string>& items);

// JavaScript truthiness of a JSON value (false, 0, "", null are false).
bool truthy(const boost::json::value& v);

// The user record as answered: every member except `passwordHash` (erased from the record as
// stored: the last member takes its place).
boost::json::object userAnswer(const records::User& user);

// Changes the user record through its JSON document, as stored: for the changes whose place in
// the member order a struct does not tell (a member erased, or added in the order of changes).
void changeAsStored(records::User& user, const std::function<void(boost::json::object&)>& change);

inline constexpr std::string_view kUnknownUser = "Unknown user.";
// Every sign-in of a banned account is refused with this.
inline constexpr std::string_view kBannedAccount =
    "This account is banned. Contact support if you think this is a mistake.";
inline constexpr std::int64_t kVerificationLifetimeMs = 10 * 60 * 1000;
inline constexpr std::int64_t kSteamAttemptLifetimeMs = 10 * 60 * 1000;
// Launch tokens (and so the matches they open) stay usable this long.
inline constexpr std::int64_t kLaunchTokenLifetimeMs = 6LL * 60 * 60 * 1000;
inline constexpr std::int64_t kSessionLifetimeMs = 7LL * 24 * 60 * 60 * 1000;

}  // namespace tovek::store
