// AccountStore: the accounts of the service. It owns the users, their onboarding flags, the
// sign-in sessions, e-mail verifications, Steam sign-in attempts and account codes, and the
// lookups over them (users by address and Steam id, the text index of names and addresses,
// sessions by user, codes by owner and address). Sign-in, sessions and account recovery, which
// read and change only these records, are its own operations; what also reaches the records of
// another concern (a new user with every per-user default, a deletion, the profile) belongs to
// TovekStore, which comes here for the account's part of it.
//
// Every change goes through its collections, so the undo log of the open unit of work, the
// change journal and the lookups follow it. Secrets (passwords, codes, tokens) are kept only as
// hashes or digests.
//
// Threading: not safe for concurrent use; one thread at a time, like the store.
// Errors: operations throw tovek::ServiceError with the exact user-facing message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/account_control.h"
#include "store/account_records.h"
#include "store/collection.h"
#include "store/records/accounts.h"
#include "store/records/progression.h"
#include "store/tag_index.h"
#include "store/undo_log.h"
#include "store/user_text_index.h"

namespace tovek::store {

// Milliseconds since the Unix epoch (the store's clock; see tovek_store.h).
using Clock = std::function<std::int64_t()>;

class AccountStore {
 public:
  // `undo`: the store's slot for the active undo log; `clock`: the store's clock (read, never
  // kept as a copy, so that a clock set later counts here too).
  AccountStore(UndoLog* const* undo, const Clock& clock);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // --- users ----------------------------------------------------------------------------------
  // The user record, or null.
  const records::User* find(std::string_view userId) const {
    return static_cast<const records::User*>(users_.findTyped(userId));
  }
  // The user record; throws "Unknown user." when there is none.
  const records::User& require(std::string_view userId) const;
  bool contains(std::string_view userId) const { return users_.contains(userId); }
  // Write access to an existing user's record (undone with its unit); throws "Unknown user."
  // when there is none. Finish changing it before running any other store operation. A change
  // whose place in the member order the struct does not tell goes through changeAsStored.
  records::User& edit(std::string_view userId);
  // Replaces the user's record (or adds it).
  void put(std::string_view userId, records::User user);
  // Adds the record of a new user made from `input`; returns the new id. TovekStore::createUser
  // adds the per-user records of every other concern.
  std::string addUser(const NewUser& input);
  // Throws unless the user has linked e-mail or Steam sign-in.
  void requireVerified(std::string_view userId) const;
  // First user (store order) whose normalised address is `normalizedEmail`.
  std::optional<std::string> findUserIdByEmail(std::string_view normalizedEmail) const;
  std::optional<std::string> findUserIdBySteamId(std::string_view steamId) const;
  // Every user stored under `normalizedEmail` as address, raw or normalised, in store order.
  std::vector<std::string> userIdsWithAddress(std::string_view normalizedEmail) const;
  // Calls `visit(userId)` in store order for every user whose lower-cased display name (and
  // lower-cased address, with `addresses`) contains `needle`, while it returns true. `visit` must
  // not change the users. See user_text_index.h.
  void findByText(std::string_view needle, bool addresses,
                  const std::function<bool(const std::string& userId)>& visit) const;
  // The user's place in store order (rises with each user added); ~0 when there is none.
  std::uint64_t positionOf(std::string_view userId) const {
    const Collection::Entry* entry = users_.findEntry(userId);
    return entry ? entry->position : ~std::uint64_t{0};
  }
  // Calls `visit(key, user)` for every user in store order while it returns true. `visit` must
  // not change the users.
  template <typename Visit>
  void forEachUser(Visit&& visit) const {
    for (const auto& e : users_) {
      if (!visit(e.key, static_cast<const records::User&>(*e.typed()))) return;
    }
  }
  // The users as stored, for the lookups of other concerns that watch them (the ladder).
  const Collection& usersForIndexes() const { return users_; }

  // The refusal of a banned user's sign-in and sessions, and of a muted user's chat message.
  bool isBanned(std::string_view userId) const;
  void requireNotMuted(std::string_view userId) const;

  // --- onboarding -----------------------------------------------------------------------------
  // The onboarding flags, made with their defaults when the user has none yet.
  const records::Onboarding& onboardingRecord(std::string_view userId);
  // The same as stored, as a JSON object.
  boost::json::object onboardingForUser(std::string_view userId);
  void putOnboarding(std::string_view userId, records::Onboarding flags);
  // The flags as stored, without making them (null when the user has none).
  boost::json::value storedOnboarding(std::string_view userId) const;

  // --- sessions -------------------------------------------------------------------------------
  // The user id of an unexpired session for `token` whose user is not banned, or none.
  std::optional<std::string> authenticate(std::string_view token) const;
  // A new session: stores only the token's digest and returns the token.
  std::string createSessionToken(std::string_view userId);
  // {token, user} for a new session of the user.
  boost::json::object createSessionForUser(std::string_view userId);
  boost::json::object refreshSession(std::string_view token);
  boost::json::object logout(std::string_view token);
  // Deletes the user's sessions except the one stored under `exceptKey`, in store order; answers
  // how many.
  std::size_t revokeSessions(std::string_view userId, std::optional<std::string> exceptKey = {});
  std::size_t sessionCount(std::string_view userId) const;

  // --- e-mail registration and password sign-in -----------------------------------------------
  // The checks of a registration (nothing changes): the normalised address and the trimmed
  // password. See TovekStore::registerEmailUser.
  std::pair<std::string, std::string> checkEmailRegistration(
      const EmailRegistration& input, std::optional<std::string_view> callerId) const;
  // Stores the code (its digest) that confirms `email` for the user; answers
  // {verificationId, expiresAt}.
  boost::json::object recordEmailVerification(const std::string& email,
                                              const std::string& displayName,
                                              const std::string& userId, std::string_view code);
  // What a confirmed code names (see TovekStore::verifyEmailCode).
  struct ConfirmedAddress {
    std::string email;
    std::string displayName;
    std::string userId;  // empty: whoever holds the address
  };
  // Checks the code and marks the verification used; refuses an unknown, used, expired or
  // wrong one (kWrongEmailCode).
  ConfirmedAddress consumeEmailVerification(std::string_view verificationId,
                                            std::string_view code);
  boost::json::object loginWithEmailPassword(std::string_view email, std::string_view password);
  // Password log in in steps: the stored hash to check against, then the session once the
  // password was checked; the second step refuses when the account or its hash changed since.
  PasswordLogIn passwordForLogIn(std::string_view email) const;
  boost::json::object completePasswordLogIn(const PasswordLogIn& checked, bool passwordMatches);

  // --- Steam sign-in --------------------------------------------------------------------------
  boost::json::object startSteamAuth(std::string_view publicBase,
                                     std::optional<std::string_view> callerId,
                                     std::string_view openIdEndpoint);
  // The attempt as stored, or null (the callback checks Steam's answer against it).
  const records::SteamAuthAttempt* steamAttempt(std::string_view attemptId) const;
  // The attempt while it may still be completed; refuses an unknown, completed or expired one.
  const records::SteamAuthAttempt& requireOpenSteamAttempt(std::string_view attemptId) const;
  // Links the Steam id to the existing user; refuses one linked to another user.
  void linkSteamAccount(std::string_view userId, std::string_view steamId);
  // Marks the attempt completed for the user (see TovekStore::completeSteamAuth).
  void completeSteamAttempt(std::string_view attemptId, std::string_view userId,
                            std::string_view steamId);
  boost::json::object pollSteamAuth(std::string_view attemptId);
  // Steam-only accounts confirm a deletion with a Steam sign-in made within the last ten minutes.
  void requireFreshSteamSignIn(std::string_view userId, std::string_view attemptId) const;

  // --- account recovery and control -----------------------------------------------------------
  // Codes by e-mail follow the registration's split: the checks and the record on the store's
  // thread, hashing and sending on a worker. Codes are kept only as digests.
  //
  // A password reset for an address. Answers the same for every address, account or not;
  // throws kTooManyAccountCodes once the address had its share of codes within the hour.
  PasswordResetStart checkPasswordResetRequest(std::string_view rawEmail) const;
  boost::json::object recordPasswordReset(const PasswordResetStart& start, std::string_view code);
  // Refuses a wrong, used or expired code (kWrongResetCode for a wrong one); changes nothing.
  void checkPasswordResetCode(std::string_view resetId, std::string_view code) const;
  // Sets the new password, ends every session of the account and answers a new session.
  boost::json::object completePasswordReset(std::string_view resetId, std::string_view code,
                                            std::string_view newPasswordHash);
  // The stored hash a password of the user is checked against (none: the account has none).
  std::optional<std::string> passwordHashOf(std::string_view userId) const;
  // Sets the password when `checkedHash` is still the stored one; ends the user's other sessions
  // (all but `keepToken`'s). Answers {token, user} with `keepToken`.
  boost::json::object changePassword(std::string_view userId, std::string_view checkedHash,
                                     std::string_view newPasswordHash, std::string_view keepToken);
  // The new address, normalised, once it may replace the caller's.
  std::string checkEmailChange(std::string_view userId, std::string_view rawEmail) const;
  boost::json::object recordEmailChange(std::string_view userId, std::string_view email,
                                        std::string_view code);
  boost::json::object confirmEmailChange(std::string_view userId, std::string_view changeId,
                                         std::string_view code);

  // --- account removal and export -------------------------------------------------------------
  // Removes the account's codes, e-mail verifications, Steam attempts, onboarding and sessions,
  // then leaves the tombstone of its record (see account_removal.cpp).
  void closeAccount(std::string_view userId);
  // The user's records as exported, secrets left out: sessions without their digests, codes
  // and verifications without their code digests, Steam sign-ins as stored.
  boost::json::array sessionsExport(std::string_view userId) const;
  boost::json::array accountCodesExport(std::string_view userId) const;
  boost::json::array emailVerificationsExport(std::string_view userId) const;
  boost::json::array steamSignInsExport(std::string_view userId) const;

  // --- lookups --------------------------------------------------------------------------------
  // The lookups to build before the service takes requests (see TovekStore::warmIndexes): the
  // tag indexes, which may be built on several threads at once, and the others.
  void indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                     std::vector<std::function<void()>>& others) const;

  // Tags of `usersByAddress_`: an address as stored and in its normalised form; a Steam id.
  static std::string emailTag(std::string_view address) { return "email:" + std::string(address); }
  static std::string steamTag(std::string_view steamId) { return "steam:" + std::string(steamId); }
  // Tags of `accountCodesByOwner_`.
  static std::string ownerTag(std::string_view userId) { return "user:" + std::string(userId); }
  static std::string addressTag(std::string_view email) { return "email:" + std::string(email); }

 private:
  friend struct StoredCollections;  // persistence's one way in (store/stored_collections.h)

  std::int64_t nowMillis() const { return clock_(); }
  std::string now() const;
  // Keys of the user's sessions, in store order.
  std::vector<std::string> sessionKeysOf(std::string_view userId) const;
  // Codes sent to `email` within the limit's window.
  int recentCodesTo(std::string_view email, std::int64_t since) const;

  const Clock& clock_;
  Collection users_;
  Collection userOnboarding_;
  Collection sessions_;
  Collection emailVerifications_;
  Collection steamAuthAttempts_;
  Collection accountCodes_;

  // Kept in step with the collections above (declared after them). Queries bring them up to
  // date, so const operations use them too.
  mutable TagIndex usersByAddress_;       // users: emailTag (stored and normalised), steamTag
  mutable UserTextIndex userTexts_;       // users: lower-cased names and addresses in store order
  mutable TagIndex sessionsByUser_;       // sessions: `userId`
  mutable TagIndex accountCodesByOwner_;  // accountCodes: ownerTag, addressTag
};

}  // namespace tovek::store
