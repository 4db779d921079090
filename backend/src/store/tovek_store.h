// TovekStore: every record of the service in one object. The records belong to eight concerns,
// each a class that owns its collections and their lookups privately (accounts, social,
// moderation, economy, progression, lobbies, matches, ranked play: see the *_store.h headers);
// the store holds them, the current release and the clock, and runs the operations that need
// several concerns at once (a match report, an account deletion, the profile, presence, ...).
// Persistence reaches the collections only through collectionSpecs() (stored_collections.h).
//
// Threading: not safe for concurrent use. One thread at a time runs operations on a store.
// Errors: operations throw tovek::ServiceError with the exact user-facing message.
// Units of work: while an undo log is attached (beginUnit/endUnit), every change to a collection is
// recorded so that a failed request can be undone exactly (see undo_log.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "store/collection.h"
#include "store/account_records.h"
#include "store/account_store.h"
#include "store/account_control.h"
#include "store/economy_store.h"
#include "store/progression_store.h"
#include "store/lobby_store.h"
#include "store/match_store.h"
#include "store/ranked_store.h"
#include "store/undo_log.h"
#include "store/time_and_ids.h"
#include "store/moderation_store.h"
#include "store/social_store.h"
#include "store/records/lobbies.h"

namespace tovek::store {

class JsonWriter;
namespace records {
struct RankedMatch;
struct Match;
struct Onboarding;
struct User;
}

struct StoreOptions {
  bool seed = true;       // apply the demo seed (the store without a database)
  Clock clock = nullptr;  // null: the system clock
  // Key of launch tokens; none or empty: no token is ever issued (reservations fail).
  std::optional<std::string> launchTokenSecret;
  // How long canceled and matched ranked tickets, and completed lobbies with their chat, stay
  // after they ended.
  std::int64_t retentionMs = 24LL * 60 * 60 * 1000;
};

class TovekStore {
 public:
  // How one collection is named in the snapshot, capped when written and completed on restore.
  struct CollectionSpec {
    std::string_view name;
    // The collection in a store (see stored_collections.h).
    Collection& (*of)(TovekStore&);
    std::size_t cap;  // 0: no cap
    // Completes an old or partial record; gets the key. Null: stored as is.
    boost::json::value (*normalize)(TovekStore&, std::string_view key, boost::json::value record);
    // Records kept packed (see Collection::Entry): the large per-user records that a request
    // reads one user at a time, and ranked tickets, which are many (a day's worth) and of which
    // a request reads only the few its indexes name.
    bool packed = false;
    // Records kept as structs (see Collection::setTyped); null: kept as JSON.
    Collection::Decoder decoder = nullptr;
  };
  // Every collection in snapshot order.
  static const std::array<CollectionSpec, 26>& collectionSpecs();
  // The collection of `spec`, for persistence (loading, the change journal, snapshots) and
  // tools that work on stored records as such. Operations go through the concerns' own methods.
  Collection& collection(const CollectionSpec& spec) { return spec.of(*this); }
  const Collection& collection(const CollectionSpec& spec) const {
    return spec.of(const_cast<TovekStore&>(*this));
  }

  explicit TovekStore(StoreOptions options = {});
  ~TovekStore();
  TovekStore(const TovekStore&) = delete;
  TovekStore& operator=(const TovekStore&) = delete;

  // --- identifiers and time -----------------------------------------------------------------
  std::string now() const { return formatTimestamp(nowMillis()); }
  std::int64_t nowMillis() const { return clock_(); }
  void setClock(Clock clock);
  static std::string randomId() { return store::randomId(); }
  // prefix + "_" + randomId()
  static std::string id(std::string_view prefix);

  // --- snapshot -----------------------------------------------------------------------------
  // One member per collection in table order, each an array of [key, record], then `release`.
  boost::json::object snapshot() const;
  // The compacted snapshot (capped collections cut) as JSON text, written without building an
  // intermediate document. Equal to serialize(compactSnapshot(snapshot())).
  std::string compactSnapshotText() const;
  // The same text written into `out` (cleared first). A caller that passes the same buffer again
  // reuses its memory: at tens of megabytes, touching fresh pages costs more than the copying.
  void writeCompactSnapshot(std::string& out) const;
  // Replaces every collection from `snapshot`; a missing member gives an empty collection; each
  // record passes through its collection's normaliser. The stored `release` is ignored: the
  // store keeps the built-in release. Throws ServiceError on a member of the wrong shape.
  void restore(const boost::json::value& snapshot);
  // Builds the lookups over the collections now. They build themselves on first use; after a
  // restore of a large state that first use (a ranked join over every ticket ever kept) would
  // hold up a request for a noticeable time, so a service calls this before it takes requests.
  void warmIndexes() const;
  // Cuts every capped collection to its cap as compaction would, except that records still in
  // use stay: a match not completed whose record time is within the launch-token lifetime, a
  // lobby or ranked launch whose match is such a match, an e-mail verification, account code or
  // Steam attempt not yet expired. Then removes what players no longer see once it ended longer
  // ago than the retention period: canceled and matched ranked tickets, completed lobbies with
  // their chat thread and its messages. Removals go through the collections (undoable when a
  // unit is open). The cost follows what is removed, not the state.
  void applyRetention();
  void setRetention(std::int64_t ms) { retention_ms_ = ms; }

  // --- units of work ------------------------------------------------------------------------
  // Attaches `undo`: changes from now on are recorded in it. Only one at a time.
  void beginUnit(UndoLog& undo) { active_undo_ = &undo; }
  void endUnit() { active_undo_ = nullptr; }
  // Records of packed collections decoded now (read or changed since the last release).
  std::size_t decodedRecords() const;
  // Packs changed records of packed collections again and lets go of decoded ones, at most
  // `most` of them. Every reference to a record of those collections becomes invalid: call
  // between units of work only.
  void releaseDecoded(std::size_t most = ~std::size_t{0});

  // --- releases ---------------------------------------------------------------------------
  const boost::json::object& release() const { return release_; }
  void setRelease(boost::json::object release) { release_ = std::move(release); }
  // The release as seen by `platform` (query value; none means "windows").
  boost::json::object latestRelease(std::optional<std::string_view> platform) const;
  // The update answer for `target`, or none when `currentVersion` is the current version.
  std::optional<boost::json::object> launcherUpdate(std::string_view target,
                                                    std::string_view currentVersion) const;

  // --- the concerns ----------------------------------------------------------------------
  // Users, onboarding flags, sessions, sign-in and account recovery (account_store.h).
  AccountStore& accounts() { return accounts_; }
  const AccountStore& accounts() const { return accounts_; }
  // Friendships, chat threads and messages, blocks (social_store.h).
  SocialStore& social() { return social_; }
  const SocialStore& social() const { return social_; }
  // Player reports and the operators' audit trail (moderation_store.h).
  ModerationStore& moderation() { return moderation_; }
  const ModerationStore& moderation() const { return moderation_; }
  // Wallets, faction purchases, entitlements, credited checkouts (economy_store.h).
  EconomyStore& economy() { return economy_; }
  const EconomyStore& economy() const { return economy_; }
  // Quest and achievement progress, daily rewards (progression_store.h).
  ProgressionStore& progression() { return progression_; }
  const ProgressionStore& progression() const { return progression_; }
  // Custom lobbies and their launches (lobby_store.h).
  LobbyStore& lobbies() { return lobbies_; }
  const LobbyStore& lobbies() const { return lobbies_; }
  // Matches, their lookups and launch tokens (match_store.h).
  MatchStore& matches() { return matches_; }
  const MatchStore& matches() const { return matches_; }
  // Tickets, ranked matches, their launches, ratings and ladders (ranked_store.h).
  RankedStore& ranked() { return ranked_; }
  const RankedStore& ranked() const { return ranked_; }

  // --- users (users.cpp) ------------------------------------------------------------------
  // Creates a user and every per-user default record; returns the new id.
  std::string createUser(const NewUser& input);
  // The per-user defaults of every feature; called by createUser.
  void createDefaultUserRecords(const std::string& userId);
  static boost::json::value normalizeUser(TovekStore&, std::string_view key, boost::json::value record);

  // --- e-mail sign-in (email_sign_in.cpp) ---------------------------------------------------
  // Sends one code to one address; false when the e-mail API refused it.
  using SendEmailCode = std::function<bool(const std::string& to, const std::string& code)>;
  boost::json::object registerEmailUser(const EmailRegistration& input,
                                        std::optional<std::string_view> callerId,
                                        const SendEmailCode& sendCode);
  // Registration in steps, so that hashing and sending run away from the store: the checks alone
  // (AccountStore::checkEmailRegistration), then the records with secrets made elsewhere (the
  // checks are made again).
  boost::json::object registerEmailUser(const EmailRegistration& input,
                                        std::optional<std::string_view> callerId,
                                        const RegistrationSecrets& secrets);
  // Confirming an address ends every other session of the account it confirms: one issued to
  // whoever held the account before (an attacker who registered the owner's address to it, say)
  // must not read what the owner keeps there from now on. `callerToken` is the confirmer's own
  // session, kept when it is one of that account's.
  boost::json::object verifyEmailCode(std::string_view verificationId, std::string_view code,
                                      std::string_view callerToken = {});

  // --- Steam sign-in (steam_sign_in.cpp) ----------------------------------------------------
  // Completes an attempt for a Steam id the provider has confirmed.
  void completeSteamAuth(std::string_view attemptId, std::string_view steamId);

  // --- profiles, presence, search (profiles.cpp) -------------------------------------------
  // The own profile: the user record (no password hash), presence, ratings, recent matches,
  // onboarding and progression. profileText() writes it as JSON text (what the routes answer);
  // profile() is that text read back as a value.
  boost::json::object profile(std::string_view userId);
  std::string profileText(std::string_view userId);
  // Both answer the profile text after the change.
  std::string updateProfile(std::string_view userId, const boost::json::object& body);
  std::string updateOnboarding(std::string_view userId, const boost::json::object& body);
  static bool tutorialRecommended(const boost::json::object& onboarding,
                                  const boost::json::array& recentMatches);
  boost::json::object publicUser(std::string_view userId) const;
  // "in_match", "queued", "in_lobby" or "online".
  std::string presenceForUser(std::string_view userId) const;
  // Whether a ranked match still holds its roster (shows them as queued).
  bool isRankedMatchActive(const records::RankedMatch& rankedMatch) const;
  boost::json::array searchUsers(std::string_view query,
                                 std::optional<std::string_view> callerId) const;

  // --- match reservations (matches.cpp; the matches themselves: match_store.h) ---------------
  // MatchStore::reserveMatch with the released game version.
  boost::json::object reserveMatch(const boost::json::object& input);
  boost::json::object reserveSinglePlayerMatch(std::string_view userId,
                                               const boost::json::object& input);

  // --- custom lobbies (lobbies.cpp) -----------------------------------------------------------
  // What follows needs other records besides the lobbies.
  boost::json::object createLobby(std::string_view hostUserId, const boost::json::object& input);
  // Creation without the quickplay unlock check (demo data).
  boost::json::object createLobbyUnchecked(std::string_view hostUserId,
                                           const boost::json::object& input);
  boost::json::object joinLobby(std::string_view lobbyId, std::string_view userId);
  // Takes only factionId, heroTovekStarter and ready from `patch`.
  boost::json::object updateLobbyMember(std::string_view lobbyId, std::string_view userId,
                                        const boost::json::object& patch);
  // `hostAddress`: the requested game server address; none falls back to "127.0.0.1".
  boost::json::object startLobby(std::string_view lobbyId,
                                 std::optional<std::string> hostAddress,
                                 std::string_view requesterUserId);

  // --- friends and chat (friends.cpp, chat.cpp) ----------------------------------------------
  // The records themselves are social()'s; these add the users (checks, names, presence) and
  // the lobbies (whose members use their thread).
  boost::json::array friendList(std::string_view userId) const;
  boost::json::object createFriendRequest(std::string_view requesterId,
                                          std::string_view addresseeId);
  boost::json::object acceptFriendRequest(std::string_view friendshipId, std::string_view userId);
  boost::json::array chatThreadsForUser(std::string_view userId);
  boost::json::object createDmThread(std::string_view userId, std::string_view otherUserId);
  // `limit`: the query text as sent (none when absent).
  boost::json::array chatMessagesForUser(std::string_view threadId, std::string_view userId,
                                         std::optional<std::string_view> limit);
  boost::json::object sendChatMessage(std::string_view threadId, std::string_view userId,
                                      const boost::json::value* body);

  // --- wallet, faction access and purchases (wallet.cpp; the records: economy()) -----------
  // Each refuses an unknown user with "Unknown user." before it asks the economy.
  std::vector<std::string> accessibleFactionIdsForUser(std::string_view userId);
  // The gate for every faction a player picks.
  void requireFactionAccess(std::string_view userId, std::string_view factionId);
  std::string firstAccessibleFactionId(std::string_view userId);
  // The catalogue rows, each with the caller's `access` record (none: the anonymous view).
  boost::json::array factions(const std::optional<std::string>& userId);
  // Spends 1000 crowns on a faction not yet owned; answers the progression.
  boost::json::object buyFactionWithCurrency(std::string_view userId, std::string_view factionId);
  // Always refuses (cash purchases are not available); checks the faction and `sku` first.
  [[noreturn]] void buyFactionWithCash(std::string_view userId, std::string_view factionId,
                                       const boost::json::value* sku);
  // Credits a paid Checkout Session once; a session id already credited changes nothing.
  void creditStripeCrownPurchase(std::string_view sessionId, std::string_view userId,
                                 std::string_view packId, double crowns);

  // --- progression (progression.cpp; the records: progression()) ------------------------------
  // progressionText() writes the progression as JSON text; progressionForUser() is that text read
  // back as a value.
  boost::json::object progressionForUser(std::string_view userId);
  std::string progressionText(std::string_view userId);
  void writeProgression(JsonWriter& out, std::string_view userId);
  boost::json::object progressionUnlocksForUser(std::string_view userId);
  // Pays the day's reward once per UTC day; answers the progression either way.
  boost::json::object claimDailyReward(std::string_view userId);
  // Refuse with the unlock's reason: lobby size 1 needs quickplay1v1, any other size quickplayTeam.
  void requireQuickplayAccess(std::string_view userId, std::int64_t lobbySize);
  void requireRankedAccess(std::string_view userId, std::string_view queueId);
  // Advances quests and achievements of every user participant of an accepted report and pays
  // what gets completed.
  void applyQuestProgress(const records::Match& match, const boost::json::object& report);
  // The same for a match given as its JSON.
  void applyQuestProgress(const boost::json::object& match, const boost::json::object& report);

 private:
  void requireEconomyUser(std::string_view userId) const;

 public:

  // --- ratings, match reports and events (ratings.cpp, reports.cpp) -------------------------
  // The rating entries themselves are the ranked store's (ranked()); the rules of one entry are
  // in domain/ratings.h.
  static bool isHeroSurvivalMatch(const records::Match& match);
  static bool isHeroSurvivalMatch(const boost::json::object& match);
  std::int64_t rankedPerformanceAdjustment(const records::Match& match,
                                           std::string_view userId, std::int64_t eloDelta) const;
  // Both edit the match's `ratingSnapshots` and the players' entries.
  void applyRankedResult(records::Match& match);
  void applyHeroSurvivalRatings(records::Match& match);
  // Checks the report (body first, then the host's launch token), completes the match, closes its
  // lobby, moves ratings and quest progress; answers the completed match.
  boost::json::object submitMatchReport(std::string_view matchId, std::string_view bearerToken,
                                        const boost::json::value& report);

  // --- ranked matchmaking (ranked.cpp, ranked_forming.cpp) ----------------------------------
  // Every operation here first runs cleanupRankedQueues (accept and faction time-outs).
  // Answers the ranked match formed by this join, else the new ticket.
  boost::json::object joinRankedQueue(std::string_view callerId, std::string_view queueId,
                                      const boost::json::value* userIds);
  // Forms at most one ranked match from the queued tickets of `queueId`.
  std::optional<boost::json::object> tryCreateRankedMatch(std::string_view queueId);
  boost::json::object acceptRankedMatch(std::string_view rankedMatchId, std::string_view userId);
  boost::json::object selectRankedFaction(std::string_view rankedMatchId, std::string_view userId,
                                          const boost::json::value* factionId);
  boost::json::object launchRankedMatch(std::string_view rankedMatchId, std::string_view userId);
  // {match, launchToken}: the caller's descriptor of the ranked match's launch.
  boost::json::object rankedLaunchForUser(std::string_view rankedMatchId, std::string_view userId);
  boost::json::object leaveRankedQueue(std::string_view userId);
  // {match[, launch]}, {ticket} or null.
  boost::json::value rankedSession(std::string_view userId);
  void cleanupRankedQueues();
  // Whether one of `userIds` is on the roster of an active ranked match other than
  // `exceptRankedMatchId`.
  bool anyInActiveRankedMatch(const std::vector<std::string>& userIds,
                              std::optional<std::string_view> exceptRankedMatchId) const;
  // Cancels the ranked match and its tickets; with `requeueAccepted`, queues again the parties
  // whose players had all accepted (unless one is in another active ranked match) and tries to
  // form a match.
  void cancelRankedMatch(std::string_view rankedMatchId, std::string_view reason,
                         bool requeueAccepted);

  // --- ladders, history and statistics (ladders.cpp, single_player_history.cpp) -------------
  // `limit` is the query text as sent (none when absent): clamped to each view's range, and a
  // text that is no number gives an empty list. The ladder itself is ranked().ladderText().
  boost::json::array rankedPlayerSearch(std::string_view query, std::string_view queueId,
                                        const std::optional<std::string>& limit) const;
  boost::json::array rankedMatchHistory(std::string_view queueId,
                                        const std::optional<std::string>& limit,
                                        const std::optional<std::string>& userId) const;
  // MatchStore::singlePlayerLadder over the users stored now.
  boost::json::array singlePlayerLadder(const std::optional<std::string>& mode,
                                        const std::optional<std::string>& limit) const;

  // --- account removal (account_removal.cpp) ------------------------------------------------
  // Removes the account's personal data and closes it for good (see account_removal.cpp).
  boost::json::object deleteAccount(std::string_view userId,
                                    std::optional<std::string_view> checkedHash);
  // Every record the service holds about the user, secrets left out.
  boost::json::object exportUserData(std::string_view userId) const;

  // --- blocks, player reports, lobby privacy (blocks.cpp, player_reports.cpp) -----------------
  boost::json::array blockedPlayers(std::string_view blockerId) const;
  boost::json::object blockPlayer(std::string_view blockerId, std::string_view blockedId);
  boost::json::object unblockPlayer(std::string_view blockerId, std::string_view blockedId);
  boost::json::object submitPlayerReport(std::string_view reporterId,
                                         const PlayerReportInput& input);
  // Whether `viewer` (none: anonymous) sees the lobby in the list; who may join it.
  bool lobbyListedTo(const records::Lobby& lobby, const std::optional<std::string>& viewer) const;
  void requireLobbyJoinAllowed(const records::Lobby& lobby, std::string_view userId) const;

  // --- operator actions (moderation.cpp) -----------------------------------------------------
  // Each action needs the operator's name and a reason (else "A reason is required.") and
  // appends one record to the audit trail (see ModerationStore::audit). Answers the changed
  // record. The reports and the trail themselves are moderation()'s.
  using OperatorAct = store::OperatorAct;
  // Players whose id, e-mail or display name is `query` (case-insensitive; a name also matches
  // as a prefix), at most 20, each with its wallet, ban and mute.
  boost::json::array lookUpPlayers(std::string_view query) const;
  // Ends every session of the player; sign-in is refused while the ban lasts.
  boost::json::object banPlayer(std::string_view userId, const OperatorAct& act);
  boost::json::object unbanPlayer(std::string_view userId, const OperatorAct& act);
  // `until`: a date text in the future ("A mute needs a time in the future.").
  boost::json::object mutePlayer(std::string_view userId, std::string_view until,
                                 const OperatorAct& act);
  boost::json::object removeChatMessage(std::string_view messageId, const OperatorAct& act);
  // Completes a forming or launched lobby; its seats and launch are gone for its members.
  boost::json::object closeLobby(std::string_view lobbyId, const OperatorAct& act);
  // Adds `amount` crowns (negative: takes them, never below zero). Answers the wallet.
  boost::json::object adjustCrowns(std::string_view userId, std::int64_t amount,
                                   const OperatorAct& act);

  // --- demo data --------------------------------------------------------------------------
  void seed();

 private:
  friend struct StoredCollections;

  // The concerns, each owning its collections and their lookups. The undo log slot comes first:
  // every collection points at it. The ranked ladder watches the users, so accounts come first.
  UndoLog* active_undo_ = nullptr;
  AccountStore accounts_{&active_undo_, clock_};
  SocialStore social_{&active_undo_, clock_};
  ModerationStore moderation_{&active_undo_, clock_};
  EconomyStore economy_{&active_undo_, clock_};
  ProgressionStore progression_{&active_undo_, clock_};
  LobbyStore lobbies_{&active_undo_, clock_};
  MatchStore matches_{&active_undo_, clock_};
  RankedStore ranked_{&active_undo_, clock_, accounts_.usersForIndexes()};

  // The concerns above keep a reference to the clock and read it only once operations run.
  Clock clock_;
  boost::json::object release_;
  std::int64_t retention_ms_ = 24LL * 60 * 60 * 1000;
};

}  // namespace tovek::store
