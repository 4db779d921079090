#include "store/tovek_store.h"
#include "store/records/accounts.h"
#include "store/records/economy.h"
#include "store/records/matches.h"
#include "store/records/moderation.h"
#include "store/records/progression.h"
#include "store/records/ranked.h"
#include "store/records/social.h"
#include "store/table.h"

#include <thread>

#include <atomic>

#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "domain/factions.h"
#include "domain/lobby_rules.h"
#include "store/account_records.h"
#include "store/match_fields.h"
#include "store/release_source.h"
#include "store/snapshot.h"
#include "store/store_indexes.h"
#include "store/stored_collections.h"
#include "store/account_control_indexes.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// Entries unchanged since the last snapshot reuse the text written then.
void appendEntry(std::string& out, const Collection::Entry& entry) { entry.appendSnapshotText(out); }

// --- index tags (see store_indexes.h) ----------------------------------------------------------

// Text items of `list`, or the `userId` texts of its object items when `member` is set.
void tagUserIds(const json::value* list, const char* member, std::vector<std::string>& tags) {
  if (!list || !list->is_array()) return;
  for (const json::value& item : list->get_array()) {
    if (!member) {
      if (item.is_string()) tags.emplace_back(item.get_string());
    } else if (const json::object* o = item.if_object()) {
      if (auto id = textMember(*o, member)) tags.emplace_back(*id);
    }
  }
}

void tagMatchParticipants(const records::TypedRecord& record, std::vector<std::string>& tags) {
  for (const auto& p : static_cast<const records::Match&>(record).players()) {
    if (p.userId) tags.push_back(*p.userId);
  }
}

void tagRankedRoster(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& match = static_cast<const records::RankedMatch&>(record);
  tags.insert(tags.end(), match.teamA.begin(), match.teamA.end());
  tags.insert(tags.end(), match.teamB.begin(), match.teamB.end());
}

void tagOpenRankedMatch(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& status = static_cast<const records::RankedMatch&>(record).status;
  if (status == "accepting" || status == "faction_select") tags.emplace_back(StoreIndexes::kOpen);
}

void tagQueuedTicket(const json::value& record, std::vector<std::string>& tags) {
  const json::object* ticket = record.if_object();
  if (!ticket || textMember(*ticket, "status") != "queued") return;
  tags.push_back(StoreIndexes::queueTag(textMember(*ticket, "queueId").value_or("")));
  std::vector<std::string> users;
  tagUserIds(ticket->if_contains("userIds"), nullptr, users);
  for (const auto& id : users) tags.push_back(StoreIndexes::userTag(id));
}

void tagTicketRankedMatch(const json::value& record, std::vector<std::string>& tags) {
  const json::object* ticket = record.if_object();
  if (!ticket) return;
  if (auto id = textMember(*ticket, "matchedRankedMatchId"); id && !id->empty()) {
    tags.emplace_back(*id);
  }
}

// Members named by a text `userId`, as the lobby checks read them.
bool namesUser(const records::LobbyMember& m) {
  return records::hasStored(m, "userId");
}

void tagFormingLobbyMembers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& lobby = static_cast<const records::Lobby&>(record);
  if (lobby.status != "forming") return;
  for (const records::LobbyMember& m : lobby.members) {
    if (namesUser(m)) tags.push_back(m.userId);
  }
}

void tagFriendshipUsers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& friendship = static_cast<const records::Friendship&>(record);
  for (const std::string* id : {&friendship.requesterId, &friendship.addresseeId}) {
    if (!id->empty()) tags.emplace_back(*id);
  }
}

// Completed matches as the ranked and single-player views read them (see store_indexes.h); the
// views check every record again, so the tags only need to cover what they look for.
void tagCompletedMatch(const records::TypedRecord& record, std::vector<std::string>& tags,
                       std::string& sortText) {
  const auto& match = static_cast<const records::Match&>(record);
  if (!match.completed()) return;
  using records::Match;
  const std::string_view kind = Match::textOf(match.kind);
  const auto& participants = match.players();
  if (kind == "ranked") {
    if (!match.hasWinnerTeam()) return;
    const std::string_view queueId = Match::textOf(match.queueId);
    tags.push_back(StoreIndexes::rankedQueueTag(queueId));
    for (const auto& p : participants) {
      tags.push_back(StoreIndexes::rankedPlayerTag(queueId, p.userIdText()));
    }
  } else if (kind == "singleplayer" && match.reportObject()) {
    tags.emplace_back(StoreIndexes::kSinglePlayer);
    tags.push_back(StoreIndexes::singlePlayerModeTag(Match::textOf(match.singlePlayerMode)));
    tags.push_back(StoreIndexes::singlePlayerIdTag(Match::textOf(match.id)));
    for (const auto& p : participants) {
      tags.push_back(StoreIndexes::singlePlayerUserTag(p.userIdText()));
    }
    if (participants.empty()) tags.emplace_back(StoreIndexes::kSinglePlayerWithoutPlayers);
  } else {
    return;
  }
  sortText = match.completedOrCreated();
}

void tagMessageThread(const records::TypedRecord& record, std::vector<std::string>& tags,
                      std::string& sortText) {
  const auto& message = static_cast<const records::ChatMessage&>(record);
  tags.push_back(message.threadId);
  sortText = SortedTagIndex::orderedText(parseTimestamp(message.createdAt).value_or(0));
}

void tagDmThreadMembers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& thread = static_cast<const records::ChatThread&>(record);
  if (thread.type != "dm") return;
  tags.insert(tags.end(), thread.memberIds.begin(), thread.memberIds.end());
}

void tagLobbyMembers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& lobby = static_cast<const records::Lobby&>(record);
  // Members without a text `userId` read as the empty id, as the member checks read them.
  for (const records::LobbyMember& m : lobby.members) tags.push_back(m.userId);
}

void tagOpenHeroRoom(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& lobby = static_cast<const records::Lobby&>(record);
  if (!domain::isHeroSurvivalLobby(lobby) || lobby.status == "completed") return;
  if (records::hasStored(lobby, "hostUserId")) {
    tags.push_back(lobby.hostUserId);
  }
}

void tagFinishedTicket(const json::value& record, std::vector<std::string>& tags,
                       std::string& sortText) {
  const json::object* ticket = record.if_object();
  if (!ticket) return;
  const auto status = textMember(*ticket, "status");
  if (status != "canceled" && status != "matched") return;
  tags.emplace_back(StoreIndexes::kDone);
  sortText = SortedTagIndex::orderedText(newestTimestamp(record));
}

void tagCompletedLobby(const records::TypedRecord& record, std::vector<std::string>& tags,
                       std::string& sortText) {
  const auto& lobby = static_cast<const records::Lobby&>(record);
  if (lobby.status != "completed") return;
  tags.emplace_back(StoreIndexes::kDone);
  sortText = SortedTagIndex::orderedText(lobbyTimestamp(lobby));
}

}  // namespace

void TovekStore::warmIndexes() const {
  std::vector<TagIndex*> tagIndexes;
  std::vector<std::function<void()>> others;
  accounts_.indexesToWarm(tagIndexes, others);
  indexes_->warm(std::move(tagIndexes), others);
}

void StoreIndexes::warm(std::vector<TagIndex*> tagIndexes,
                        const std::vector<std::function<void()>>& others) {
  tagIndexes.insert(tagIndexes.end(),
                    {&matchesByUser, &rankedMatchesByUser, &openRankedMatches, &queuedTickets,
                     &ticketsByRankedMatch, &formingLobbiesByMember, &friendshipsByUser,
                     &dmThreadsByMember, &lobbiesByMember, &openHeroRoomsByHost});
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tagIndexes.size();) tagIndexes[i]->warm();
  };
  const unsigned helpers = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  for (const auto& warmOne : others) warmOne();
  ladder.warm();
  completedMatches.warm();
  messagesByThread.warm();
  finishedTickets.warm();
  completedLobbies.warm();
}

StoreIndexes::StoreIndexes(TovekStore& store)
    : matchesByUser(store.matches, tagMatchParticipants),
      rankedMatchesByUser(store.rankedMatches, tagRankedRoster),
      openRankedMatches(store.rankedMatches, tagOpenRankedMatch),
      queuedTickets(store.tickets, tagQueuedTicket),
      ticketsByRankedMatch(store.tickets, tagTicketRankedMatch),
      formingLobbiesByMember(store.lobbies, tagFormingLobbyMembers),
      friendshipsByUser(store.friendships, tagFriendshipUsers),
      ladder(store.accounts().usersForIndexes(), store.userRatings),
      completedMatches(store.matches, tagCompletedMatch, SortedTagIndex::Direction::Descending),
      messagesByThread(store.chatMessages, tagMessageThread, SortedTagIndex::Direction::Ascending),
      finishedTickets(store.tickets, tagFinishedTicket, SortedTagIndex::Direction::Ascending),
      completedLobbies(store.lobbies, tagCompletedLobby, SortedTagIndex::Direction::Ascending),
      dmThreadsByMember(store.chatThreads, tagDmThreadMembers),
      lobbiesByMember(store.lobbies, tagLobbyMembers),
      openHeroRoomsByHost(store.lobbies, tagOpenHeroRoom),
      questTexts({&store.userQuestProgress}, kViewTexts),
      achievementTexts({&store.userAchievementProgress}, kViewTexts),
      ratingTexts({&store.userRatings}, kViewTexts),
      economyTexts({&store.userWallets, &store.userEntitlements, &store.userFactionPurchases},
                   kViewTexts),
      dailyRewardTexts({&store.userDailyRewards}, kViewTexts),
      matchTexts({&store.matches}, kMatchTexts) {}

const std::array<TovekStore::CollectionSpec, 26>& TovekStore::collectionSpecs() {
  return StoredCollections::specs();
}

TovekStore::TovekStore(StoreOptions options)
    : clock_(options.clock ? std::move(options.clock) : Clock(systemClockMillis)),
      release_(configuredRelease()),
      indexes_(std::make_unique<StoreIndexes>(*this)),
      control_indexes_(std::make_unique<AccountControlIndexes>(*this)) {
  for (const auto& spec : collectionSpecs()) {
    if (spec.packed) collection(spec).setPacked();
    if (spec.decoder) collection(spec).setTyped(spec.decoder);
  }
  setLaunchTokenSecret(options.launchTokenSecret);
  retention_ms_ = options.retentionMs;
  if (options.seed) seed();
}

std::size_t TovekStore::decodedRecords() const {
  std::size_t n = 0;
  for (const auto& spec : collectionSpecs()) n += collection(spec).decodedCount();
  return n;
}

void TovekStore::releaseDecoded(std::size_t most) {
  for (const auto& spec : collectionSpecs()) {
    if (spec.packed && most > 0) most -= collection(spec).releaseDecoded(most);
  }
}

TovekStore::~TovekStore() = default;

void TovekStore::setClock(Clock clock) { clock_ = clock ? std::move(clock) : systemClockMillis; }

json::object TovekStore::snapshot() const {
  json::object out;
  for (const auto& spec : collectionSpecs()) {
    json::array entries;
    const Collection& c = collection(spec);
    entries.reserve(c.size());
    json::value scratch;  // packed records are not kept decoded
    for (const auto& e : c) {
      if (const records::TypedRecord* typed = e.typed()) {
        entries.push_back(json::array{json::string(e.key), typed->toJson()});
      } else {
        entries.push_back(json::array{json::string(e.key), e.readRecord(scratch)});
      }
    }
    out.emplace(spec.name, std::move(entries));
  }
  out.emplace("release", release_);
  return out;
}

std::string TovekStore::compactSnapshotText() const {
  std::string out;
  writeCompactSnapshot(out);
  return out;
}

void TovekStore::writeCompactSnapshot(std::string& out) const {
  out.clear();
  out += '{';
  bool first_member = true;
  for (const auto& spec : collectionSpecs()) {
    if (!first_member) out += ',';
    first_member = false;
    out += json::serialize(json::string_view(spec.name));
    out += ":[";
    const Collection& c = collection(spec);
    bool first = true;
    auto emit = [&](const Collection::Entry& e) {
      if (!first) out += ',';
      first = false;
      appendEntry(out, e);
    };
    if (spec.cap != 0 && c.size() > spec.cap) {
      std::vector<const Collection::Entry*> entries;
      std::vector<json::value> scratch(c.size());
      std::vector<const json::value*> records;
      for (const auto& e : c) {
        records.push_back(&e.readRecord(scratch[entries.size()]));
        entries.push_back(&e);
      }
      for (auto i : recentPositions(records, spec.cap)) emit(*entries[i]);
    } else {
      for (const auto& e : c) emit(e);
    }
    out += ']';
  }
  out += ",\"release\":";
  out += json::serialize(release_);
  out += '}';
}

void TovekStore::restore(const json::value& snapshot) {
  const auto* obj = snapshot.if_object();
  if (!obj) throw ServiceError("Invalid stored state: the snapshot is not an object.");
  for (const auto& spec : collectionSpecs()) {
    Collection& c = collection(spec);
    c.clear();
    auto it = obj->find(spec.name);
    if (it == obj->end() || it->value().is_null()) continue;
    const auto* entries = it->value().if_array();
    if (!entries) {
      throw ServiceError("Invalid stored state: " + std::string(spec.name) + " is not a list.");
    }
    for (const auto& entry : *entries) {
      const auto* pair = entry.if_array();
      if (!pair || pair->size() != 2 || !(*pair)[0].is_string()) {
        throw ServiceError("Invalid stored state: " + std::string(spec.name) +
                           " holds an entry that is not a [key, record] pair.");
      }
      std::string_view key = (*pair)[0].get_string();
      json::value record = (*pair)[1];
      if (spec.normalize) record = spec.normalize(*this, key, std::move(record));
      if (c.typed() && !record.is_object()) {
        // Kept as structs: a record that is no object has nothing to be read as.
        throw ServiceError("Invalid stored state: " + std::string(spec.name) + " holds a record (\"" +
                           std::string(key) + "\") that is not an object.");
      }
      if (c.packed()) {
        c.putPacked(key, Collection::pack(record));
      } else {
        c.put(key, std::move(record));
      }
    }
  }
  // The stored release is deliberately not read: the release built into this service is current.
}

}  // namespace tovek::store
