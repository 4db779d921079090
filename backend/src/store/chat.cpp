// Chat: the global thread, one thread per lobby that follows the lobby's name and members, and
// direct-message threads between friends; access rules, reading and sending.
#include <algorithm>
#include <cmath>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "domain/lobby_rules.h"
#include "domain/unicode_text.h"
#include "store/records/social.h"
#include "store/social_views.h"
#include "store/store_indexes.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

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

const records::User& requireUserRecord(const AccountStore& accounts, std::string_view userId) {
  const records::User* user = accounts.find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  return *user;
}

std::int64_t timeOf(const json::object& record, std::string_view name) {
  return parseTimestamp(textOf(record, name)).value_or(0);
}

std::vector<std::string> lobbyMemberIds(const records::Lobby& lobby) {
  std::vector<std::string> ids;
  for (const records::LobbyMember& m : lobby.members) {
    if (records::hasStored(m, "userId")) {
      ids.emplace_back(m.userId);
    }
  }
  return ids;
}

bool hasMember(const records::ChatThread& thread, std::string_view userId) {
  return std::find(thread.memberIds.begin(), thread.memberIds.end(), userId) != thread.memberIds.end();
}

}  // namespace

// The newest message of the thread (the later in the store of equal times); null without one.
// Messages of the players in `hidden` (those the reader blocked) are passed over.
static const records::ChatMessage* newestMessage(StoreIndexes& indexes, const Collection& messages,
                                                 std::string_view threadId,
                                                 const std::vector<std::string>& hidden = {}) {
  const records::ChatMessage* newest = nullptr;
  indexes.messagesByThread.visitBackward(threadId, [&](const std::string& key) {
    newest = ConstTable<records::ChatMessage>(messages).find(key);
    if (newest && std::find(hidden.begin(), hidden.end(), newest->senderId) != hidden.end()) {
      newest = nullptr;
      return true;
    }
    return false;
  });
  return newest;
}

// A direct-message thread's title: its members' current names.
static std::string dmTitle(const TovekStore& store, const records::ChatThread& thread) {
  std::string title;
  for (const std::string& id : thread.memberIds) {
    std::string_view name = "Unknown player";
    if (const records::User* user = store.accounts().find(id)) {
      name = user->displayName;
    }
    if (!title.empty()) title += " / ";
    title += name;
  }
  return title;
}

// The thread as answered: its newest message (`newest`, when it has one) and, for a
// direct-message thread, a title from the members' current names.
static json::object hydrateThread(const TovekStore& store, const records::ChatThread& thread,
                                  const records::ChatMessage* newest) {
  json::object out = chatThreadView(thread);
  if (newest) out["lastMessage"] = chatMessageView(*newest);
  if (thread.type == "dm") out["title"] = dmTitle(store, thread);
  return out;
}

// The global thread, created on first use.
static const records::ChatThread& globalThread(TovekStore& store) {
  Table<records::ChatThread> threads(store.chatThreads);
  if (const records::ChatThread* thread = threads.find(kGlobalThreadId)) return *thread;
  records::ChatThread thread;
  thread.id = kGlobalThreadId;
  thread.type = "global";
  thread.title = "Global";
  thread.createdAt = store.now();
  thread.updatedAt = thread.createdAt;
  return threads.put(kGlobalThreadId, std::move(thread));
}

// The lobby's thread, created on first use and brought in line with the lobby's current name and
// members; written only when that changes it.
static const records::ChatThread& lobbyThread(TovekStore& store, const records::Lobby& lobby) {
  const std::string lobbyId = lobby.id;
  const std::string threadId = std::string(kLobbyThreadPrefix) + lobbyId;
  const std::string title = "Lobby: " + lobby.name;
  std::vector<std::string> memberIds = lobbyMemberIds(lobby);
  Table<records::ChatThread> threads(store.chatThreads);
  if (const records::ChatThread* stored = threads.find(threadId)) {
    if (stored->title == title && stored->memberIds == memberIds) return *stored;
    records::ChatThread& updated = *threads.edit(threadId);
    updated.title = title;
    updated.memberIds = std::move(memberIds);
    return updated;
  }
  records::ChatThread thread;
  thread.id = threadId;
  thread.type = "lobby";
  thread.title = title;
  thread.memberIds = std::move(memberIds);
  thread.lobbyId = lobbyId;
  thread.createdAt = store.now();
  thread.updatedAt = thread.createdAt;
  return threads.put(threadId, std::move(thread));
}

// The thread `userId` may use, or the reason he may not. Returns a copy: resolving may store.
static records::ChatThread requireChatAccess(TovekStore& store, std::string_view threadId,
                                             std::string_view userId) {
  requireUserRecord(store.accounts(), userId);
  if (threadId == kGlobalThreadId) return globalThread(store);
  if (threadId.starts_with(kLobbyThreadPrefix)) {
    const records::Lobby& lobby =
        store.requireLobbyRecord(threadId.substr(kLobbyThreadPrefix.size()));
    if (!lobby.hasMember(userId)) {
      throw ServiceError("User is not in this chat thread.");
    }
    return lobbyThread(store, lobby);
  }
  const records::ChatThread* thread = ConstTable<records::ChatThread>(store.chatThreads).find(threadId);
  if (!thread) throw ServiceError(ErrorCode::NotFound, "Unknown chat thread.");
  if (thread->type != "global" && !hasMember(*thread, userId)) {
    throw ServiceError("User is not in this chat thread.");
  }
  return *thread;
}

json::array TovekStore::chatThreadsForUser(std::string_view userId) {
  requireUserRecord(accounts_, userId);
  std::vector<std::string> ids{std::string(kGlobalThreadId)};
  globalThread(*this);
  // The user's lobbies and direct-message threads come from the indexes (store order); each is
  // still checked in full.
  for (const std::string& lobbyId : indexes().lobbiesByMember.keys(userId)) {
    const records::Lobby* lobby = ConstTable<records::Lobby>(lobbies).find(lobbyId);
    if (lobby && lobby->hasMember(userId)) {
      ids.emplace_back(lobbyThread(*this, *lobby).id);
    }
  }
  const ConstTable<records::ChatThread> threadTable(chatThreads);
  for (const std::string& key : indexes().dmThreadsByMember.keys(userId)) {
    const records::ChatThread* thread = threadTable.find(key);
    if (thread && thread->type == "dm" && hasMember(*thread, userId)) ids.push_back(key);
  }

  std::vector<json::object> threads;
  std::vector<std::string> seen;
  const std::vector<std::string> hidden = blockedIdsOf(userId);
  for (const std::string& id : ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const records::ChatThread& thread = *threadTable.find(id);
    threads.push_back(
        hydrateThread(*this, thread, newestMessage(indexes(), chatMessages, thread.id, hidden)));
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
  requireUserRecord(accounts_, userId);
  requireUserRecord(accounts_, otherUserId);
  if (userId == otherUserId) throw ServiceError("You cannot start a DM with yourself.");
  bool friends = false;
  for (const auto& key : indexes().friendshipsByUser.keys(userId)) {
    const records::Friendship* f = ConstTable<records::Friendship>(friendships).find(key);
    if (!f || f->status != "accepted") continue;
    const std::string_view a = f->requesterId;
    const std::string_view b = f->addresseeId;
    if ((a == userId && b == otherUserId) || (a == otherUserId && b == userId)) friends = true;
  }
  if (!friends) throw ServiceError("DMs require an accepted friendship.");

  const std::vector<std::string> pair{std::string(std::min(userId, otherUserId)),
                                      std::string(std::max(userId, otherUserId))};
  Table<records::ChatThread> threads(chatThreads);
  for (const std::string& key : indexes().dmThreadsByMember.keys(userId)) {
    const records::ChatThread* thread = threads.find(key);
    if (!thread || thread->type != "dm" || thread->memberIds.size() != 2) continue;
    const std::vector<std::string>& m = thread->memberIds;
    if ((m[0] == pair[0] && m[1] == pair[1]) || (m[0] == pair[1] && m[1] == pair[0])) {
      return hydrateThread(*this, *thread, newestMessage(indexes(), chatMessages, thread->id));
    }
  }
  const std::string threadId = id("chat");
  records::ChatThread thread;
  thread.id = threadId;
  thread.type = "dm";
  thread.memberIds = pair;
  thread.createdAt = now();
  thread.updatedAt = thread.createdAt;
  // The stored title is the names at creation; answers recompute it from the current names.
  thread.title = dmTitle(*this, thread);
  const records::ChatThread& stored = threads.put(threadId, std::move(thread));
  return hydrateThread(*this, stored, newestMessage(indexes(), chatMessages, threadId));
}

json::array TovekStore::chatMessagesForUser(std::string_view threadId, std::string_view userId,
                                            std::optional<std::string_view> limit) {
  const records::ChatThread thread = requireChatAccess(*this, threadId, userId);
  const std::string_view id = thread.id;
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
  std::vector<const records::ChatMessage*> list;
  const ConstTable<records::ChatMessage> messages(chatMessages);
  indexes().messagesByThread.visitBackward(id, [&](const std::string& key) {
    if (const records::ChatMessage* message = messages.find(key)) {
      if (std::find(hidden.begin(), hidden.end(), message->senderId) == hidden.end()) {
        list.push_back(message);
      }
    }
    return list.size() < count;
  });
  json::array out;
  out.reserve(list.size());
  for (auto it = list.rbegin(); it != list.rend(); ++it) out.emplace_back(chatMessageView(**it));
  return out;
}

json::object TovekStore::sendChatMessage(std::string_view threadId, std::string_view userId,
                                         const json::value* body) {
  records::ChatThread thread = requireChatAccess(*this, threadId, userId);
  const std::string text = body && body->is_string() ? domain::trimText(body->get_string()) : "";
  if (text.empty()) throw ServiceError("Message body is required.");
  if (domain::utf16Length(text) > kMessageMaxLength) {
    throw ServiceError("Message body must be 500 characters or fewer.");
  }
  accounts_.requireNotMuted(userId);
  const records::User& sender = requireUserRecord(accounts_, userId);
  if (thread.type == "dm") {
    for (const std::string& m : thread.memberIds) {
      if (m != userId && blockedEitherWay(userId, m)) throw ServiceError("You cannot message this player.");
    }
  }
  const std::string messageId = id("msg");
  const std::string createdAt = now();
  records::ChatMessage message;
  message.id = messageId;
  message.threadId = thread.id;
  message.senderId = userId;
  message.senderDisplayName = json::string(sender.displayName);
  message.body = text;
  message.createdAt = createdAt;
  json::object answer = chatMessageView(Table<records::ChatMessage>(chatMessages).put(messageId, std::move(message)));
  const std::string key = thread.id;
  thread.updatedAt = createdAt;
  Table<records::ChatThread>(chatThreads).put(key, std::move(thread));
  return answer;
}

}  // namespace tovek::store
