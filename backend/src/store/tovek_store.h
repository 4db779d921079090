// TovekStore: every record of the service in one object, a set of keyed collections plus the
// current release. Every service operation is a method of this class; the class spans several
// source files, one per concern (sessions.cpp, releases.cpp, ...).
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
#include "store/undo_log.h"
#include "store/records/lobbies.h"

namespace tovek::store {

// Milliseconds since the Unix epoch; settable so tests can move time.
using Clock = std::function<std::int64_t()>;
std::int64_t systemClockMillis();

// ISO-8601 UTC with milliseconds and a trailing Z, as in "2026-07-16T01:05:52.140Z".
std::string formatTimestamp(std::int64_t millis);
// Milliseconds of a date text (ISO-8601 forms); none when the text is no date.
std::optional<std::int64_t> parseTimestamp(std::string_view text);

// A random version-4 UUID in canonical lower-case form, from OpenSSL's secure generator.
std::string randomId();

struct StoreIndexes;
class JsonWriter;
struct AccountControlIndexes;
namespace records {
struct RankedMatch;
struct Match;
struct Friendship;
struct Wallet;
struct DailyReward;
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

  // --- concerns ---------------------------------------------------------------------------
  // Users, onboarding flags, sessions, sign-in and account recovery (account_store.h).
  AccountStore& accounts() { return accounts_; }
  const AccountStore& accounts() const { return accounts_; }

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
  // The user's last ten matches, newest first.
  boost::json::array recentMatchesForUser(std::string_view userId) const;
  boost::json::array searchUsers(std::string_view query,
                                 std::optional<std::string_view> callerId) const;

  // --- matches and launch tokens (matches.cpp) ----------------------------------------------
  // Stores a new match from `input` (kind, participants, mapId and optionally serverEndpoint,
  // lobbyId, queueId, singlePlayerMode) and answers {match, launchTokens}. Callers validate.
  // Fails when no launch token secret is configured, before anything is stored.
  boost::json::object reserveMatch(const boost::json::object& input);
  // The launch descriptor of `userId` in `match` ("User is not in match.").
  boost::json::object createLaunchToken(const boost::json::object& match,
                                        std::string_view userId) const;
  // {matchId, userId, exp} of a token signed by this service; none for anything else. Expiry is
  // the caller's to test.
  std::optional<boost::json::object> readLaunchToken(std::string_view token) const;
  boost::json::object reserveSinglePlayerMatch(std::string_view userId,
                                               const boost::json::object& input);
  // An empty secret counts as none.
  void setLaunchTokenSecret(const std::optional<std::string>& secret) {
    launch_token_secret_.reset();
    if (secret && !secret->empty()) launch_token_secret_ = *secret;
  }
  bool hasLaunchTokenSecret() const { return launch_token_secret_.has_value(); }

  // --- custom lobbies (lobbies.cpp) -----------------------------------------------------------
  // The lobby as answered (see lobbyView), valid until the next call; requireLobbyRecord: the
  // stored record. Both refuse an unknown lobby.
  const boost::json::object& requireLobby(std::string_view lobbyId) const;
  const records::Lobby& requireLobbyRecord(std::string_view lobbyId) const;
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
  // {match, launchToken}: the caller's descriptor of the lobby's launch.
  boost::json::object lobbyLaunchForUser(std::string_view lobbyId, std::string_view userId) const;

  // --- friends and chat (friends.cpp, chat.cpp) ----------------------------------------------
  const records::Friendship& requireFriendship(std::string_view friendshipId) const;
  boost::json::array friendList(std::string_view userId) const;
  boost::json::object createFriendRequest(std::string_view requesterId,
                                          std::string_view addresseeId);
  boost::json::object acceptFriendRequest(std::string_view friendshipId, std::string_view userId);
  boost::json::object removeFriendship(std::string_view friendshipId, std::string_view userId);
  boost::json::array chatThreadsForUser(std::string_view userId);
  boost::json::object createDmThread(std::string_view userId, std::string_view otherUserId);
  // `limit`: the query text as sent (none when absent).
  boost::json::array chatMessagesForUser(std::string_view threadId, std::string_view userId,
                                         std::optional<std::string_view> limit);
  boost::json::object sendChatMessage(std::string_view threadId, std::string_view userId,
                                      const boost::json::value* body);

  // --- wallet, faction access and purchases (wallet.cpp) --------------------------------------
  // Default wallet, purchase list, entitlements, quests, achievements and daily reward of a new
  // user (called by createUser; each is also created on first read).
  void createEconomyRecords(std::string_view userId);
  // The user's wallet, created with 250 crowns when missing. "Unknown user." for no such user.
  boost::json::object walletForUser(std::string_view userId);
  // The same as the typed record (every member set), as walletForUser answers it.
  records::Wallet walletRecordForUser(std::string_view userId);
  // Adds the whole part of a positive amount; `source` "earned" or "purchased" also counts it in
  // the matching lifetime total.
  void grantCurrency(std::string_view userId, double amount, std::string_view source);
  boost::json::array entitlementsForUser(std::string_view userId);
  // Purchased factions then entitled ones (base-game entitlements excluded), without repeats;
  // written back as the purchase list.
  std::vector<std::string> ownedFactionIdsForUser(std::string_view userId);
  // Appends a faction entitlement unless one with the same faction and source exists.
  void grantFactionEntitlement(std::string_view userId, std::string_view factionId,
                               std::string_view source, std::optional<std::string> sku);
  // The three factions free on the UTC day of `atMillis` (default: now).
  std::vector<std::string> freeRotationFactionIds(std::optional<std::int64_t> atMillis = {}) const;
  // One access record per faction, in catalogue order; none is the anonymous view.
  boost::json::array factionAccessForUser(const std::optional<std::string>& userId);
  std::vector<std::string> accessibleFactionIdsForUser(std::string_view userId);
  // The gate for every faction a player picks.
  void requireFactionAccess(std::string_view userId, std::string_view factionId);
  std::string firstAccessibleFactionId(std::string_view userId);
  // The catalogue rows, each with the caller's `access` record.
  boost::json::array factions(const std::optional<std::string>& userId);
  // Spends 1000 crowns on a faction not yet owned; answers the progression.
  boost::json::object buyFactionWithCurrency(std::string_view userId, std::string_view factionId);
  // Always refuses (cash purchases are not available); checks the faction and `sku` first.
  [[noreturn]] void buyFactionWithCash(std::string_view userId, std::string_view factionId,
                                       const boost::json::value* sku);
  // Credits a paid Checkout Session once; a session id already credited changes nothing.
  void creditStripeCrownPurchase(std::string_view sessionId, std::string_view userId,
                                 std::string_view packId, double crowns);

  // --- progression (progression.cpp) ----------------------------------------------------------
  // progressionText() writes the progression as JSON text; progressionForUser() is that text read
  // back as a value.
  boost::json::object progressionForUser(std::string_view userId);
  std::string progressionText(std::string_view userId);
  void writeProgression(JsonWriter& out, std::string_view userId);
  boost::json::object progressionUnlocksForUser(std::string_view userId);
  boost::json::array questProgressForUser(std::string_view userId);
  boost::json::array achievementProgressForUser(std::string_view userId);
  boost::json::object dailyRewardForUser(std::string_view userId);
  // The same as the typed record (every member set), as dailyRewardForUser answers it.
  records::DailyReward dailyRewardRecordForUser(std::string_view userId);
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

  // Normalisers used by restore (see collectionSpecs()).
  static boost::json::value restoreWallet(TovekStore&, std::string_view, boost::json::value);
  static boost::json::value restoreEntitlements(TovekStore&, std::string_view userId,
                                                boost::json::value);
  static boost::json::value restoreQuestProgress(TovekStore&, std::string_view, boost::json::value);
  static boost::json::value restoreAchievementProgress(TovekStore&, std::string_view,
                                                       boost::json::value);
  static boost::json::value restoreDailyReward(TovekStore&, std::string_view, boost::json::value);

 private:
  void requireEconomyUser(std::string_view userId) const;
  void createProgressionRecords(std::string_view userId);

 public:

  // --- ratings, match reports and events (ratings.cpp, reports.cpp) -------------------------
  // A fresh rating entry of `queueId` ("Unranked", 1000, no games).
  static boost::json::object defaultRating(std::string_view queueId);
  // Completes a stored entry (numbers rounded, counts at least 0, tier from the adjusted rating
  // while it says "Unranked", `mmr` = `elo`).
  static boost::json::object normalizeRating(const boost::json::value& entry,
                                             std::string_view queueId);
  static std::string tierForElo(double elo);
  static double eloExpectedScore(double playerElo, double opponentElo);
  // At least 1; from the player's `totals` (missing numbers count as 0).
  static double performanceScore(const boost::json::object& player);
  static bool isHeroSurvivalMatch(const records::Match& match);
  static bool isHeroSurvivalMatch(const boost::json::object& match);
  // The user's entries, one per ranked queue in queue order; created for a user who has none and
  // written back when normalising changed them.
  boost::json::array ratingsForUser(std::string_view userId);
  // The entry of one queue as ratingsForUser would give it, without writing anything.
  boost::json::object ratingView(std::string_view userId, std::string_view queueId) const;
  // The same from a stored rating list (null: none stored).
  static boost::json::object ratingViewOf(const boost::json::value* stored,
                                          std::string_view queueId);
  std::int64_t rankedPerformanceAdjustment(const records::Match& match,
                                           std::string_view userId, std::int64_t eloDelta) const;
  // Both edit the match's `ratingSnapshots` and the players' entries.
  void applyRankedResult(records::Match& match);
  void applyHeroSurvivalRatings(records::Match& match);
  // Checks the report (body first, then the host's launch token), completes the match, closes its
  // lobby, moves ratings and quest progress; answers the completed match.
  boost::json::object submitMatchReport(std::string_view matchId, std::string_view bearerToken,
                                        const boost::json::value& report);
  // Game server status updates, authorised like reports; answers the match.
  boost::json::object applyMatchEvents(std::string_view matchId, std::string_view bearerToken,
                                       const boost::json::value& body);
  static boost::json::value restoreRatings(TovekStore&, std::string_view, boost::json::value);

  // --- ranked matchmaking (ranked.cpp, ranked_forming.cpp) ----------------------------------
  // Every operation here first runs cleanupRankedQueues (accept and faction time-outs).
  // Answers the ranked match formed by this join, else the new ticket.
  boost::json::object joinRankedQueue(std::string_view callerId, std::string_view queueId,
                                      const boost::json::value* userIds);
  // Forms at most one ranked match from the queued tickets of `queueId`.
  std::optional<boost::json::object> tryCreateRankedMatch(std::string_view queueId);
  boost::json::object createRankedMatch(std::string_view queueId,
                                        const std::vector<boost::json::object>& teamATickets,
                                        const std::vector<boost::json::object>& teamBTickets);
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
  void cancelRankedMatch(std::string_view rankedMatchId, std::string_view reason,
                         bool requeueAccepted);
  std::int64_t averageEloForUsers(std::string_view queueId,
                                  const std::vector<std::string>& userIds) const;
  const records::RankedMatch& requireRankedMatch(std::string_view rankedMatchId) const;
  // The rating gap a ticket accepts after waiting until `nowMs`.
  static std::int64_t rankedEloWindow(const boost::json::object& ticket, std::int64_t nowMs);
  static bool rankedTicketsCanMatch(const boost::json::object& left,
                                    const boost::json::object& right, std::int64_t nowMs);
  // Six tickets into two teams of three, strongest first, keeping the sums close.
  static std::pair<std::vector<boost::json::object>, std::vector<boost::json::object>>
  balanceSoloTeamTickets(const std::vector<boost::json::object>& tickets);
  boost::json::object normalizeRankedTicket(boost::json::object ticket) const;
  static boost::json::value restoreRankedTicket(TovekStore&, std::string_view, boost::json::value);
  static boost::json::value restoreRankedMatch(TovekStore&, std::string_view, boost::json::value);

  // --- ladders, history and statistics (ladders.cpp, single_player_history.cpp) -------------
  // `limit` is the query text as sent (none when absent): clamped to each view's range, and a
  // text that is no number gives an empty list.
  // The first players of a queue's ladder. rankedLadderText() writes it as JSON text, kept
  // until a rating or user it shows, or the order of that ladder, changes; rankedLadder() is that
  // text read back as a value.
  boost::json::array rankedLadder(std::string_view queueId, bool adjusted,
                                  const std::optional<std::string>& limit) const;
  std::string rankedLadderText(std::string_view queueId, bool adjusted,
                               const std::optional<std::string>& limit) const;
  boost::json::array rankedPlayerSearch(std::string_view query, std::string_view queueId,
                                        const std::optional<std::string>& limit) const;
  boost::json::array rankedMatchHistory(std::string_view queueId,
                                        const std::optional<std::string>& limit,
                                        const std::optional<std::string>& userId) const;
  boost::json::object rankedFactionStats(std::string_view queueId,
                                         const std::optional<std::string>& limit) const;
  boost::json::array singlePlayerMatchHistory(const std::optional<std::string>& mode,
                                              const std::optional<std::string>& limit,
                                              const std::optional<std::string>& userId,
                                              const std::optional<std::string>& matchId) const;
  boost::json::array singlePlayerLadder(const std::optional<std::string>& mode,
                                        const std::optional<std::string>& limit) const;
  // Percentage with one decimal; 0 without games.
  static double winRate(std::int64_t wins, std::int64_t games);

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
  bool hasBlocked(std::string_view blockerId, std::string_view blockedId) const;
  bool blockedEitherWay(std::string_view a, std::string_view b) const;
  // User ids the user has blocked.
  std::vector<std::string> blockedIdsOf(std::string_view blockerId) const;
  boost::json::object submitPlayerReport(std::string_view reporterId,
                                         const PlayerReportInput& input);
  // Whether `viewer` (none: anonymous) sees the lobby in the list; who may join it.
  bool lobbyListedTo(const records::Lobby& lobby, const std::optional<std::string>& viewer) const;
  void requireLobbyJoinAllowed(const records::Lobby& lobby, std::string_view userId) const;

  // --- operator actions (moderation.cpp) -----------------------------------------------------
  // Each action needs the operator's name and a reason (else "A reason is required.") and
  // appends one record to operatorAudit: {id, at, operator, action, targetType, targetId, reason,
  // details}. Answers the changed record.
  struct OperatorAct {
    std::string operatorName;
    std::string reason;
  };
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
  // Player reports with `status` ("open", "resolved"; none: all), newest first.
  boost::json::array playerReportList(std::optional<std::string_view> status) const;
  boost::json::object resolvePlayerReport(std::string_view reportId, std::string_view resolution,
                                          const OperatorAct& act);
  // The audit trail, newest first, at most `limit` records.
  boost::json::array operatorAuditTrail(std::size_t limit) const;

  // --- demo data --------------------------------------------------------------------------
  void seed();

  // --- collections (in snapshot order) ------------------------------------------------------
 private:
  UndoLog* active_undo_ = nullptr;  // declared before the collections, which point at it
  AccountStore accounts_{&active_undo_, clock_};

 public:
  Collection userRatings{&active_undo_};
  Collection userWallets{&active_undo_};
  Collection userFactionPurchases{&active_undo_};
  Collection userEntitlements{&active_undo_};
  Collection userQuestProgress{&active_undo_};
  Collection userAchievementProgress{&active_undo_};
  Collection userDailyRewards{&active_undo_};
  Collection friendships{&active_undo_};
  Collection lobbies{&active_undo_};
  Collection tickets{&active_undo_};
  Collection rankedMatches{&active_undo_};
  Collection matches{&active_undo_};
  Collection lobbyLaunches{&active_undo_};
  Collection rankedLaunches{&active_undo_};
  Collection chatThreads{&active_undo_};
  Collection chatMessages{&active_undo_};
  Collection processedStripeCheckoutSessions{&active_undo_};
  Collection playerBlocks{&active_undo_};
  Collection playerReports{&active_undo_};
  Collection operatorAudit{&active_undo_};

 private:
  friend struct StoredCollections;

  // Lookups kept in step with the collections above (declared after them; see store_indexes.h).
  // Queries bring them up to date, so const operations use them too.
  StoreIndexes& indexes() const { return *indexes_; }
  AccountControlIndexes& controlIndexes() const { return *control_indexes_; }

  Clock clock_;
  boost::json::object release_;
  std::optional<std::string> launch_token_secret_;  // never empty when set
  mutable boost::json::object lobby_answer_;          // the last answer of requireLobby
  std::int64_t retention_ms_ = 24LL * 60 * 60 * 1000;
  std::unique_ptr<StoreIndexes> indexes_;
  std::unique_ptr<AccountControlIndexes> control_indexes_;
};

}  // namespace tovek::store
