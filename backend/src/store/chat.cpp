// Chat: the global thread, one thread per lobby that follows the lobby's name and members, and
// direct-message threads between friends; access rules, reading and sending.
#include <algorithm>
#include <cmath>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "domain/lobby_rules.h"
#include "domain/unicode_text.h"
#include "store/store_indexes.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

constexpr std::string_view kGlobalThreadId = "thread_global";
constexpr std::string_view kLobbyThreadPrefix = "thread_lobby_";
constexpr std::size_t kMessageMaxLength = 500;
constexpr double kDefaultReadLimit = 100;
constexpr double kMaxReadLimit = 250;

std::string_view textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

bool listHas(const json::value* list, std::string_view userId, std::string_view member = {}) {
  if (!list || !list->is_array()) return false;
  for (const json::value& item : list->get_array()) {
    if (member.empty()) {
      if (item.is_string() && item.get_string() == userId) return true;
    } else if (const json::object* o = item.if_object(); o && textOf(*o, member) == userId) {
      return true;
    }
  }
  return false;
}

const json::object& requireUserRecord(const Collection& users, std::string_view userId) {
  const json::value* user = users.find(userId);
  if (!user || !user->is_object()) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  return user->get_object();
}

std::int64_t timeOf(const json::object& record, std::string_view name) {
  return parseTimestamp(textOf(record, name)).value_or(0);
}

json::array lobbyMemberIds(const records::Lobby& lobby) {
  json::array ids;
  for (const records::LobbyMember& m : lobby.members) {
    if (records::hasStored(m, "userId")) {
      ids.emplace_back(m.userId);
    }
  }
  return ids;
}

}  // namespace

// The newest message of the thread (the later in the store of equal times); null without one.
// Messages of the players in `hidden` (those the reader blocked) are passed over.
static const json::object* newestMessage(StoreIndexes& indexes, const Collection& messages,
                                         std::string_view threadId,
                                         const std::vector<std::string>& hidden = {}) {
  const json::object* newest = nullptr;
  indexes.messagesByThread.visitBackward(threadId, [&](const std::string& key) {
    const json::value* stored = messages.find(key);
    newest = stored ? stored->if_object() : nullptr;
    const std::string_view sender = newest ? textOf(*newest, "senderId") : std::string_view();
    if (newest && std::find(hidden.begin(), hidden.end(), sender) != hidden.end()) {
      newest = nullptr;
      return true;
    }
    return false;
  });
  return newest;
}

// The thread as answered: its newest message (`newest`, when it has one) and, for a
// direct-message thread, a title from the members' current names.
static json::object hydrateThread(const TovekStore& store, const json::object& thread,
                                  const json::object* newest) {
  json::object out = thread;
  if (newest) out["lastMessage"] = *newest;
  if (textOf(thread, "type") == "dm") {
    std::string title;
    if (const json::value* ids = thread.if_contains("memberIds"); ids && ids->is_array()) {
      for (const json::value& id : ids->get_array()) {
        std::string_view name = "Unknown player";
        if (id.is_string()) {
          if (const json::value* user = store.users.find(id.get_string()); user && user->is_object()) {
            name = textOf(user->get_object(), "displayName");
          }
        }
        if (!title.empty()) title += " / ";
        title += name;
      }
    }
    out["title"] = title;
  }
  return out;
}

// The global thread, created on first use.
static const json::object& globalThread(TovekStore& store) {
  if (const json::value* thread = store.chatThreads.find(kGlobalThreadId); thread && thread->is_object()) {
    return thread->get_object();
  }
  const std::string now = store.now();
  return store.chatThreads
      .put(kGlobalThreadId, json::object{{"id", kGlobalThreadId},
                                         {"type", "global"},
                                         {"title", "Global"},
                                         {"memberIds", json::array()},
                                         {"createdAt", now},
                                         {"updatedAt", now}})
      .get_object();
}

// The lobby's thread, created on first use and brought in line with the lobby's current name and
// members; written only when that changes it.
static const json::object& lobbyThread(TovekStore& store, const records::Lobby& lobby) {
  const std::string lobbyId = lobby.id;
  const std::string threadId = std::string(kLobbyThreadPrefix) + lobbyId;
  const std::string title = "Lobby: " + lobby.name;
  json::array memberIds = lobbyMemberIds(lobby);
  if (const json::value* stored = store.chatThreads.find(threadId); stored && stored->is_object()) {
    const json::object& thread = stored->get_object();
    const json::value* storedIds = thread.if_contains("memberIds");
    if (textOf(thread, "title") == title && storedIds && *storedIds == json::value(memberIds)) {
      return thread;
    }
    json::object updated = thread;
    updated["title"] = title;
    updated["memberIds"] = std::move(memberIds);
    return store.chatThreads.put(threadId, std::move(updated)).get_object();
  }
  const std::string now = store.now();
  return store.chatThreads
      .put(threadId, json::object{{"id", threadId},
                                  {"type", "lobby"},
                                  {"title", title},
                                  {"memberIds", std::move(memberIds)},
                                  {"lobbyId", lobbyId},
                                  {"createdAt", now},
                                  {"updatedAt", now}})
      .get_object();
}

// The thread `userId` may use, or the reason he may not. Returns a copy: resolving may store.
static json::object requireChatAccess(TovekStore& store, std::string_view threadId,
                                      std::string_view userId) {
  requireUserRecord(store.users, userId);
  if (threadId == kGlobalThreadId) return globalThread(store);
  if (threadId.starts_with(kLobbyThreadPrefix)) {
    const records::Lobby& lobby =
        store.requireLobbyRecord(threadId.substr(kLobbyThreadPrefix.size()));
    if (!lobby.hasMember(userId)) {
      throw ServiceError("User is not in this chat thread.");
    }
    return lobbyThread(store, lobby);
  }
  const json::value* stored = store.chatThreads.find(threadId);
  if (!stored || !stored->is_object())
    throw ServiceError(ErrorCode::NotFound, "Unknown chat thread.");
  const json::object& thread = stored->get_object();
  if (textOf(thread, "type") != "global" && !listHas(thread.if_contains("memberIds"), userId)) {
    throw ServiceError("User is not in this chat thread.");
  }
  return thread;
}

json::array TovekStore::chatThreadsForUser(std::string_view userId) {
  requireUserRecord(users, userId);
  std::vector<std::string> ids{std::string(kGlobalThreadId)};
  globalThread(*this);
  // The user's lobbies and direct-message threads come from the indexes (store order); each is
  // still checked in full.
  for (const std::string& lobbyId : indexes().lobbiesByMember.keys(userId)) {
    const records::Lobby* lobby = ConstTable<records::Lobby>(lobbies).find(lobbyId);
    if (lobby && lobby->hasMember(userId)) {
      ids.emplace_back(textOf(lobbyThread(*this, *lobby), "id"));
    }
  }
  for (const std::string& key : indexes().dmThreadsByMember.keys(userId)) {
    const json::value* stored = chatThreads.find(key);
    const json::object* thread = stored ? stored->if_object() : nullptr;
    if (thread && textOf(*thread, "type") == "dm" && listHas(thread->if_contains("memberIds"), userId)) {
      ids.push_back(key);
    }
  }

  std::vector<json::object> threads;
  std::vector<std::string> seen;
  const std::vector<std::string> hidden = blockedIdsOf(userId);
  for (const std::string& id : ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const json::object& thread = chatThreads.find(id)->get_object();
    threads.push_back(
        hydrateThread(*this, thread,
                      newestMessage(indexes(), chatMessages, textOf(thread, "id"), hidden)));
  }
  std::stable_sort(threads.begin(), threads.end(), [](const json::object& a, const json::object& b) {
    const bool aGlobal = textOf(a, "id") == kGlobalThreadId;
    const bool bGlobal = textOf(b, "id") == kGlobalThreadId;
    if (aGlobal != bGlobal) return aGlobal;
    const std::int64_t at = timeOf(a, "updatedAt");
    const std::int64_t bt = timeOf(b, "updatedAt");
    if (at != bt) return at > bt;
    const std::string al = domain::lowerText(textOf(a, "title"));
    const std::string bl = domain::lowerText(textOf(b, "title"));
    if (al != bl) return al < bl;
    return textOf(a, "title") < textOf(b, "title");
  });
  json::array out;
  for (auto& thread : threads) out.emplace_back(std::move(thread));
  return out;
}

json::object TovekStore::createDmThread(std::string_view userId, std::string_view otherUserId) {
  requireUserRecord(users, userId);
  requireUserRecord(users, otherUserId);
  if (userId == otherUserId) throw ServiceError("You cannot start a DM with yourself.");
  bool friends = false;
  for (const auto& key : indexes().friendshipsByUser.keys(userId)) {
    const json::value* stored = friendships.find(key);
    const json::object* f = stored ? stored->if_object() : nullptr;
    if (!f || textOf(*f, "status") != "accepted") continue;
    const std::string_view a = textOf(*f, "requesterId");
    const std::string_view b = textOf(*f, "addresseeId");
    if ((a == userId && b == otherUserId) || (a == otherUserId && b == userId)) friends = true;
  }
  if (!friends) throw ServiceError("DMs require an accepted friendship.");

  json::array pair{json::string(std::min(userId, otherUserId)),
                   json::string(std::max(userId, otherUserId))};
  for (const std::string& key : indexes().dmThreadsByMember.keys(userId)) {
    const json::value* stored = chatThreads.find(key);
    const json::object* thread = stored ? stored->if_object() : nullptr;
    if (!thread || textOf(*thread, "type") != "dm") continue;
    const json::value* members = thread->if_contains("memberIds");
    if (!members || !members->is_array() || members->get_array().size() != 2) continue;
    const json::array& m = members->get_array();
    if ((m[0] == pair[0] && m[1] == pair[1]) || (m[0] == pair[1] && m[1] == pair[0])) {
      return hydrateThread(*this, *thread,
                           newestMessage(indexes(), chatMessages, textOf(*thread, "id")));
    }
  }
  const std::string threadId = id("chat");
  const std::string now = this->now();
  json::object thread{{"id", threadId}, {"type", "dm"}, {"title", ""}, {"memberIds", pair},
                      {"createdAt", now}, {"updatedAt", now}};
  // The stored title is the names at creation; answers recompute it from the current names.
  thread["title"] = hydrateThread(*this, thread, nullptr).at("title");
  chatThreads.put(threadId, thread);
  return hydrateThread(*this, thread, newestMessage(indexes(), chatMessages, threadId));
}

json::array TovekStore::chatMessagesForUser(std::string_view threadId, std::string_view userId,
                                            std::optional<std::string_view> limit) {
  const json::object thread = requireChatAccess(*this, threadId, userId);
  const std::string_view id = textOf(thread, "id");
  // A limit that is no number reads as the default.
  double wanted = kDefaultReadLimit;
  if (limit) {
    const json::value text = json::string(*limit);
    if (auto n = domain::numberFromJson(&text); n && !std::isnan(*n)) wanted = *n;
  }
  const auto count =
      static_cast<std::size_t>(std::trunc(std::clamp(wanted, 1.0, kMaxReadLimit)));
  // The thread's messages oldest first (in store order among equal times): the last `count`,
  // leaving out those of players the reader has blocked.
  const std::vector<std::string> hidden = blockedIdsOf(userId);
  std::vector<const json::object*> list;
  indexes().messagesByThread.visitBackward(id, [&](const std::string& key) {
    if (const json::value* stored = chatMessages.find(key); stored && stored->is_object()) {
      const std::string_view sender = textOf(stored->get_object(), "senderId");
      if (std::find(hidden.begin(), hidden.end(), sender) == hidden.end()) {
        list.push_back(&stored->get_object());
      }
    }
    return list.size() < count;
  });
  json::array out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) out.emplace_back(**it);
  return out;
}

json::object TovekStore::sendChatMessage(std::string_view threadId, std::string_view userId,
                                         const json::value* body) {
  const json::object thread = requireChatAccess(*this, threadId, userId);
  const std::string text = body && body->is_string() ? domain::trimText(body->get_string()) : "";
  if (text.empty()) throw ServiceError("Message body is required.");
  if (domain::utf16Length(text) > kMessageMaxLength) {
    throw ServiceError("Message body must be 500 characters or fewer.");
  }
  requireNotMuted(userId);
  const json::object& sender = requireUserRecord(users, userId);
  if (textOf(thread, "type") == "dm") {
    if (const auto* members = thread.if_contains("memberIds"); members && members->is_array()) {
      for (const auto& m : members->get_array()) {
        if (m.is_string() && m.get_string() != userId && blockedEitherWay(userId, m.get_string())) {
          throw ServiceError("You cannot message this player.");
        }
      }
    }
  }
  const std::string messageId = id("msg");
  const std::string createdAt = now();
  const json::value* name = sender.if_contains("displayName");
  json::object message{{"id", messageId},
                       {"threadId", textOf(thread, "id")},
                       {"senderId", userId},
                       {"senderDisplayName", name ? *name : json::value("")},
                       {"body", text},
                       {"createdAt", createdAt}};
  chatMessages.put(messageId, message);
  json::object updated = thread;
  updated["updatedAt"] = createdAt;
  chatThreads.put(textOf(thread, "id"), std::move(updated));
  return message;
}

}  // namespace tovek::store
