// Chat: the global thread, one thread per lobby that follows the lobby's name and members, and
// direct-message threads between friends; access rules, reading and sending. The threads and
// messages are social()'s; here they meet the users (names, mutes) and the lobbies.
#include <algorithm>
#include <cmath>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "domain/lobby_rules.h"
#include "domain/unicode_text.h"
#include "store/records/social.h"
#include "store/social_views.h"
#include "store/table.h"
#include "store/tovek_store.h"
#include "store/records/accounts.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

constexpr std::string_view kGlobalThreadId = SocialStore::kGlobalThreadId;
constexpr std::string_view kLobbyThreadPrefix = SocialStore::kLobbyThreadPrefix;
// Counted in UTF-16 units after trimming, not in bytes. The error text in sendChatMessage spells
// the number out, so change both together.
constexpr std::size_t kMessageMaxLength = 500;
constexpr double kDefaultReadLimit = 100;
constexpr double kMaxReadLimit = 250;

// Absent, non-text and empty members all read as an empty view. The view points into the record,
// so it must not be used after that record is changed or replaced.
std::string_view textOf(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

const records::User& requireUserRecord(const AccountStore& accounts, std::string_view userId) {
  const records::User* user = accounts.find(userId);
  if (!user) throw ServiceError(ErrorCode::NotFound, "Unknown user.");
  return *user;
}

// A time that cannot be parsed counts as 0, so chatThreadsForUser sorts such a thread behind those
// with a later time instead of failing.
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

// The lobby's thread as social() keeps it in line with the lobby's name and members.
static const records::ChatThread& lobbyThread(TovekStore& store, const records::Lobby& lobby) {
  return store.social().lobbyThread(lobby.id, lobby.name, lobbyMemberIds(lobby));
}

// The thread `userId` may use, or the reason he may not. Returns a copy: resolving may store.
static records::ChatThread requireChatAccess(TovekStore& store, std::string_view threadId,
                                             std::string_view userId) {
  requireUserRecord(store.accounts(), userId);
  if (threadId == kGlobalThreadId) return store.social().globalThread();
  if (threadId.starts_with(kLobbyThreadPrefix)) {
    const records::Lobby& lobby =
        store.lobbies().require(threadId.substr(kLobbyThreadPrefix.size()));
    if (!lobby.hasMember(userId)) {
      throw ServiceError("User is not in this chat thread.");
    }
    return lobbyThread(store, lobby);
  }
  const records::ChatThread* thread = store.social().findThread(threadId);
  if (!thread) throw ServiceError(ErrorCode::NotFound, "Unknown chat thread.");
  if (thread->type != "global" && !hasMember(*thread, userId)) {
    throw ServiceError("User is not in this chat thread.");
  }
  return *thread;
}

json::array TovekStore::chatThreadsForUser(std::string_view userId) {
  requireUserRecord(accounts_, userId);
  std::vector<std::string> ids{std::string(kGlobalThreadId)};
  social_.globalThread();
  // The user's lobbies and direct-message threads come from the indexes (store order); each is
  // still checked in full.
  for (const std::string& lobbyId : lobbies_.lobbiesOf(userId)) {
    const records::Lobby* lobby = lobbies_.find(lobbyId);
    if (lobby && lobby->hasMember(userId)) {
      ids.emplace_back(lobbyThread(*this, *lobby).id);
    }
  }
  for (std::string& key : social_.directThreadIdsOf(userId)) ids.push_back(std::move(key));

  std::vector<json::object> threads;
  std::vector<std::string> seen;
  const std::vector<std::string> hidden = social_.blockedIdsOf(userId);
  for (const std::string& id : ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const records::ChatThread& thread = *social_.findThread(id);
    threads.push_back(hydrateThread(*this, thread, social_.newestMessage(thread.id, hidden)));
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
  if (!social_.acceptedFriends(userId, otherUserId)) {
    throw ServiceError("DMs require an accepted friendship.");
  }

  const std::vector<std::string> pair{std::string(std::min(userId, otherUserId)),
                                      std::string(std::max(userId, otherUserId))};
  if (const records::ChatThread* thread = social_.directThreadBetween(userId, otherUserId)) {
    return hydrateThread(*this, *thread, social_.newestMessage(thread->id));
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
  const records::ChatThread& stored = social_.putThread(threadId, std::move(thread));
  return hydrateThread(*this, stored, social_.newestMessage(threadId));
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
  const std::vector<std::string> hidden = social_.blockedIdsOf(userId);
  const auto list = social_.lastMessages(id, count, hidden);
  json::array out;
  out.reserve(list.size());
  for (const records::ChatMessage* message : list) out.emplace_back(chatMessageView(*message));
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
      if (m != userId && social_.blockedEitherWay(userId, m)) {
        throw ServiceError("You cannot message this player.");
      }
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
  json::object answer = chatMessageView(social_.putMessage(messageId, std::move(message)));
  const std::string key = thread.id;
  thread.updatedAt = createdAt;
  social_.putThread(key, std::move(thread));
  return answer;
}

}  // namespace tovek::store
