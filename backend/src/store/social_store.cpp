/*
 * Keeps friendships, blocks, chat threads and messages in four collections and finds them by user
 * or thread through tag indexes. The free functions at the top turn a record into the tags it is
 * filed under; a query asks an index for the keys under one tag, then looks each key up in its
 * collection. Changes go through a table's put or edit or a collection's erase, and the indexes
 * are only asked, not written, here. References and pointers handed back are to the collections'
 * own records. Removing a thread takes its messages along, and removing a user builds on that.
 */
#include "store/social_store.h"

#include <algorithm>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/account_control.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// Tags of `blocksByUser_`: the blocks a user made, and those naming him as blocked.
std::string blockerTag(std::string_view id) { return "by:" + std::string(id); }
// The prefixes let one index serve both directions. A block of u2 by u1 is filed under "by:u1" and
// "of:u2", so asking for "by:u2" does not find it.
std::string blockedTag(std::string_view id) { return "of:" + std::string(id); }

// The cast is unchecked, here and in the other tag functions, so each may only be attached to an
// index over the collection that holds its record type.
void tagFriendshipUsers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& friendship = static_cast<const records::Friendship&>(record);
  for (const std::string* id : {&friendship.requesterId, &friendship.addresseeId}) {
    // An empty id would file unrelated records together under the empty tag; such a friendship is
    // found through its other side only.
    if (!id->empty()) tags.emplace_back(*id);
  }
}

void tagMessageThread(const records::TypedRecord& record, std::vector<std::string>& tags,
                      std::string& sortText) {
  const auto& message = static_cast<const records::ChatMessage&>(record);
  tags.push_back(message.threadId);
  // A creation time that can't be parsed counts as 0, so the message sorts before those with a
  // present-day date instead of dropping out of its thread.
  sortText = SortedTagIndex::orderedText(parseTimestamp(message.createdAt).value_or(0));
}

void tagDmThreadMembers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& thread = static_cast<const records::ChatThread&>(record);
  // Global and lobby threads get no tags even though a lobby thread has members. forgetUser erases
  // every thread filed under the user, so tagging shared threads here would delete them for
  // everyone else.
  if (thread.type != "dm") return;
  tags.insert(tags.end(), thread.memberIds.begin(), thread.memberIds.end());
}

void tagMessageSender(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& message = static_cast<const records::ChatMessage&>(record);
  // A message without a sender is still found through its thread, but by no user's lookup.
  if (!message.senderId.empty()) tags.emplace_back(message.senderId);
}

void tagBlockUsers(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& block = static_cast<const records::PlayerBlock&>(record);
  if (!block.blockerId.empty()) tags.push_back(blockerTag(block.blockerId));
  if (!block.blockedId.empty()) tags.push_back(blockedTag(block.blockedId));
}

bool hasMember(const records::ChatThread& thread, std::string_view userId) {
  return std::find(thread.memberIds.begin(), thread.memberIds.end(), userId) !=
         thread.memberIds.end();
}

bool isHidden(const std::vector<std::string>& hidden, std::string_view senderId) {
  return std::find(hidden.begin(), hidden.end(), senderId) != hidden.end();
}

// The records of `c` under `keys` (those still there), in the order of `keys`.
template <class R>
std::vector<const R*> recordsAt(const Collection& c, const std::vector<std::string>& keys) {
  std::vector<const R*> out;
  out.reserve(keys.size());
  const ConstTable<R> table(c);
  for (const auto& key : keys) {
    // A key without a record is passed over, so the result can be shorter than `keys` and
    // positions in the two need not match.
    if (const R* r = table.find(key)) out.push_back(r);
  }
  return out;
}

}  // namespace

// Each index is bound to one collection here, and the header declares the collections before the
// indexes, so they exist when the indexes are constructed; keep that order. The ascending
// direction of messagesByThread_ is what makes a backward visit start at the newest message.
SocialStore::SocialStore(UndoLog* const* undo, const Clock& clock)
    : clock_(clock),
      friendships_(undo),
      chatThreads_(undo),
      chatMessages_(undo),
      playerBlocks_(undo),
      friendshipsByUser_(friendships_, tagFriendshipUsers),
      messagesByThread_(chatMessages_, tagMessageThread, SortedTagIndex::Direction::Ascending),
      dmThreadsByMember_(chatThreads_, tagDmThreadMembers),
      messagesBySender_(chatMessages_, tagMessageSender),
      blocksByUser_(playerBlocks_, tagBlockUsers) {}

// Hands out pointers to the mutable members and a callback holding `this`, so the store must
// outlive their use. The sorted index is not a TagIndex and therefore goes in as a callback. The
// sender and block indexes are not listed; they are brought up to date by the queries that use
// them.
void SocialStore::indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                                std::vector<std::function<void()>>& others) const {
  tagIndexes.push_back(&friendshipsByUser_);
  tagIndexes.push_back(&dmThreadsByMember_);
  others.emplace_back([this] { messagesByThread_.warm(); });
}

// --- friendships --------------------------------------------------------------------------------

const records::Friendship& SocialStore::requireFriendship(std::string_view friendshipId) const {
  const records::Friendship* friendship =
      ConstTable<records::Friendship>(friendships_).find(friendshipId);
  // Throwing here lets callers use the reference without a null check.
  if (!friendship) throw ServiceError(ErrorCode::NotFound, "Unknown friendship.");
  return *friendship;
}

std::vector<const records::Friendship*> SocialStore::friendshipsOf(std::string_view userId) const {
  return recordsAt<records::Friendship>(friendships_, friendshipsByUser_.keys(userId));
}

bool SocialStore::acceptedFriends(std::string_view a, std::string_view b) const {
  const ConstTable<records::Friendship> table(friendships_);
  for (const auto& key : friendshipsByUser_.keys(a)) {
    const records::Friendship* friendship = table.find(key);
    if (!friendship || friendship->status != "accepted") continue;
    // The tag already says that `a` is on one side, so finding `b` on either side is enough.
    if (friendship->requesterId == b || friendship->addresseeId == b) return true;
  }
  return false;
}

const records::Friendship& SocialStore::requestFriendship(std::string_view requesterId,
                                                          std::string_view addresseeId) {
  // The pair's friendships are among the requester's, in the same order.
  Table<records::Friendship> table(friendships_);
  // The first friendship found for the pair, in either direction, decides the result, and a new
  // record is made only when the loop finds none. This keeps repeated requests from piling up
  // records.
  for (const auto& key : friendshipsByUser_.keys(requesterId)) {
    const records::Friendship* existing = table.find(key);
    if (!existing) continue;
    const std::string_view from = existing->requesterId;
    const std::string_view to = existing->addresseeId;
    const bool samePair =
        (from == requesterId && to == addresseeId) || (from == addresseeId && to == requesterId);
    if (!samePair) continue;
    // Only a request from the other side is accepted. If u1 has asked u2 and u2 now asks u1,
    // `from` is u1, which equals addresseeId, and the request becomes accepted. If u1 merely asks
    // again, `from` is the requester and the pending record is returned below unchanged.
    if (existing->status == "pending" && from == addresseeId) {
      // find gives a read-only record; the change has to go through edit so that the collection
      // knows of it. `from` and `to` view the record's own text and are not read after this point.
      records::Friendship& accepted = *table.edit(key);
      accepted.status = "accepted";
      return accepted;
    }
    return *existing;
  }
  // The id is kept in its own variable because the record that also holds it is moved into the
  // table below.
  const std::string friendshipId = TovekStore::id("frn");
  records::Friendship friendship;
  friendship.id = friendshipId;
  friendship.requesterId = requesterId;
  friendship.addresseeId = addresseeId;
  friendship.status = "pending";
  return table.put(friendshipId, std::move(friendship));
}

const records::Friendship& SocialStore::acceptFriendship(std::string_view friendshipId,
                                                         std::string_view userId) {
  const records::Friendship& friendship = requireFriendship(friendshipId);
  // Checked before the status, so a requester trying to accept his own request gets this error
  // whatever state the request is in.
  if (friendship.addresseeId != userId) {
    throw ServiceError("Only the requested player can accept this friend request.");
  }
  // Accepting twice is an error, not a repeat of the first answer.
  if (friendship.status != "pending") throw ServiceError("Friend request is not pending.");
  records::Friendship& accepted = *Table<records::Friendship>(friendships_).edit(friendshipId);
  accepted.status = "accepted";
  return accepted;
}

json::object SocialStore::removeFriendship(std::string_view friendshipId, std::string_view userId) {
  const records::Friendship& friendship = requireFriendship(friendshipId);
  // The status is not looked at, so the same call declines a request, withdraws one or ends an
  // accepted friendship.
  if (friendship.requesterId != userId && friendship.addresseeId != userId) {
    throw ServiceError("Friendship does not belong to this user.");
  }
  friendships_.erase(friendshipId);
  return json::object{{"ok", true}};
}

// --- blocks -------------------------------------------------------------------------------------

std::vector<std::string> SocialStore::blockedIdsOf(std::string_view blockerId) const {
  std::vector<std::string> out;
  for (const auto& key : blocksByUser_.keys(blockerTag(blockerId))) {
    const auto* b = ConstTable<records::PlayerBlock>(playerBlocks_).find(key);
    // Only the blocked side is returned; the tag has already fixed the blocker.
    if (b) out.push_back(b->blockedId);
  }
  return out;
}

bool SocialStore::hasBlocked(std::string_view blockerId, std::string_view blockedId) const {
  const auto ids = blockedIdsOf(blockerId);
  return std::find(ids.begin(), ids.end(), blockedId) != ids.end();
}

bool SocialStore::blockedEitherWay(std::string_view a, std::string_view b) const {
  // The second direction is looked up only when the first finds no block.
  return hasBlocked(a, b) || hasBlocked(b, a);
}

std::vector<const records::PlayerBlock*> SocialStore::blocksBy(std::string_view blockerId) const {
  return recordsAt<records::PlayerBlock>(playerBlocks_, blocksByUser_.keys(blockerTag(blockerId)));
}

std::pair<std::string, const records::PlayerBlock*> SocialStore::block(
    std::string_view blockerId, std::string_view blockedId) {
  Table<records::Friendship> friendshipTable(friendships_);
  for (const auto& key : friendshipsByUser_.keys(blockerId)) {
    const records::Friendship* friendship = friendshipTable.find(key);
    if (!friendship) continue;
    // There is no early exit: every friendship or request between the two is removed, in whichever
    // direction it was sent. This happens before the search for an existing block, so blocking
    // again also clears a friendship made since.
    if (friendship->requesterId == blockedId || friendship->addresseeId == blockedId) {
      friendshipTable.erase(key);
    }
  }
  Table<records::PlayerBlock> blocks(playerBlocks_);
  for (const auto& key : blocksByUser_.keys(blockerTag(blockerId))) {
    const auto* b = blocks.find(key);
    // An existing block is returned as it is and keeps its first creation time.
    if (b && b->blockedId == blockedId) return {key, b};
  }
  const std::string id = TovekStore::id("block");
  records::PlayerBlock block;
  block.id = id;
  block.blockerId = blockerId;
  block.blockedId = blockedId;
  block.createdAt = now();
  const auto& stored = blocks.put(id, std::move(block));
  return {id, &stored};
}

bool SocialStore::unblock(std::string_view blockerId, std::string_view blockedId) {
  for (const auto& key : blocksByUser_.keys(blockerTag(blockerId))) {
    const auto* b = ConstTable<records::PlayerBlock>(playerBlocks_).find(key);
    // Stops at the first match, which is enough because block() does not add a second record for
    // the same pair.
    if (b && b->blockedId == blockedId) {
      playerBlocks_.erase(key);
      return true;
    }
  }
  return false;
}

// --- chat ---------------------------------------------------------------------------------------

const records::ChatThread* SocialStore::findThread(std::string_view threadId) const {
  return ConstTable<records::ChatThread>(chatThreads_).find(threadId);
}

const records::ChatThread& SocialStore::globalThread() {
  Table<records::ChatThread> threads(chatThreads_);
  if (const records::ChatThread* thread = threads.find(kGlobalThreadId)) return *thread;
  records::ChatThread thread;
  thread.id = kGlobalThreadId;
  thread.type = "global";
  thread.title = "Global";
  thread.createdAt = now();
  // Copied instead of reading the clock again, so a new thread starts with two equal times.
  thread.updatedAt = thread.createdAt;
  return threads.put(kGlobalThreadId, std::move(thread));
}

const records::ChatThread& SocialStore::lobbyThread(std::string_view lobbyId,
                                                    std::string_view lobbyName,
                                                    std::vector<std::string> memberIds) {
  // The key is derived from the lobby id: lobby "a1" gets "thread_lobby_a1". applyRetention builds
  // the same key to erase the thread of a finished lobby, so the two must change together.
  const std::string threadId = std::string(kLobbyThreadPrefix) + std::string(lobbyId);
  const std::string title = "Lobby: " + std::string(lobbyName);
  Table<records::ChatThread> threads(chatThreads_);
  if (const records::ChatThread* stored = threads.find(threadId)) {
    // Member lists are compared in order, so the same members in another order count as a change
    // and cause a write.
    if (stored->title == title && stored->memberIds == memberIds) return *stored;
    // Only the title and members are replaced; both times stay as they were, so a rename does not
    // look like new activity.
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
  thread.lobbyId = std::string(lobbyId);
  thread.createdAt = now();
  thread.updatedAt = thread.createdAt;
  return threads.put(threadId, std::move(thread));
}

std::vector<std::string> SocialStore::directThreadIdsOf(std::string_view userId) const {
  std::vector<std::string> out;
  const ConstTable<records::ChatThread> threads(chatThreads_);
  for (std::string& key : dmThreadsByMember_.keys(userId)) {
    const records::ChatThread* thread = threads.find(key);
    // The key is moved out of the list returned by the index, and only after the last use of it
    // for the lookup.
    if (thread && thread->type == "dm" && hasMember(*thread, userId)) out.push_back(std::move(key));
  }
  return out;
}

const records::ChatThread* SocialStore::directThreadBetween(std::string_view a,
                                                            std::string_view b) const {
  const ConstTable<records::ChatThread> threads(chatThreads_);
  for (const std::string& key : dmThreadsByMember_.keys(a)) {
    const records::ChatThread* thread = threads.find(key);
    // The size check comes before m[0] and m[1] are read below, and it keeps a thread with further
    // members from passing as the pair's own.
    if (!thread || thread->type != "dm" || thread->memberIds.size() != 2) continue;
    const std::vector<std::string>& m = thread->memberIds;
    if ((m[0] == a && m[1] == b) || (m[0] == b && m[1] == a)) return thread;
  }
  return nullptr;
}

const records::ChatThread& SocialStore::putThread(std::string_view key, records::ChatThread thread) {
  return Table<records::ChatThread>(chatThreads_).put(key, std::move(thread));
}

void SocialStore::eraseThread(std::string_view threadId) {
  // The messages are found through their own thread id, not through the thread record, so they go
  // even when that record is absent. applyRetention relies on this, calling here for each finished
  // lobby without checking that it has a thread.
  for (const auto& key : messagesByThread_.keys(threadId)) chatMessages_.erase(key);
  chatThreads_.erase(threadId);
}

const records::ChatMessage* SocialStore::findMessage(std::string_view messageId) const {
  return ConstTable<records::ChatMessage>(chatMessages_).find(messageId);
}

const records::ChatMessage* SocialStore::newestMessage(std::string_view threadId,
                                                       const std::vector<std::string>& hidden) const {
  const records::ChatMessage* newest = nullptr;
  const ConstTable<records::ChatMessage> messages(chatMessages_);
  // Walks from the newest message back; returning true goes on to the next older one, false ends
  // the walk.
  messagesByThread_.visitBackward(threadId, [&](const std::string& key) {
    newest = messages.find(key);
    if (newest && isHidden(hidden, newest->senderId)) {
      // Cleared before going on, because the walk may end here: in a thread where every message is
      // from hidden senders the result must be null, not the last one looked at.
      newest = nullptr;
      return true;
    }
    return false;
  });
  return newest;
}

std::vector<const records::ChatMessage*> SocialStore::lastMessages(
    std::string_view threadId, std::size_t count, const std::vector<std::string>& hidden) const {
  std::vector<const records::ChatMessage*> list;
  const ConstTable<records::ChatMessage> messages(chatMessages_);
  messagesByThread_.visitBackward(threadId, [&](const std::string& key) {
    if (const records::ChatMessage* message = messages.find(key)) {
      // Hidden messages do not use up the count. With m1 to m4 in time order, m3 hidden and a
      // count of 2, the walk takes m4, passes m3, takes m2 and stops.
      if (!isHidden(hidden, message->senderId)) list.push_back(message);
    }
    return list.size() < count;
  });
  // The walk collected newest first; callers get oldest first, m2 then m4 in that example.
  std::reverse(list.begin(), list.end());
  return list;
}

std::vector<const records::ChatMessage*> SocialStore::messagesSentBy(std::string_view userId) const {
  return recordsAt<records::ChatMessage>(chatMessages_, messagesBySender_.keys(userId));
}

const records::ChatMessage& SocialStore::putMessage(std::string_view key,
                                                    records::ChatMessage message) {
  return Table<records::ChatMessage>(chatMessages_).put(key, std::move(message));
}

bool SocialStore::eraseMessage(std::string_view messageId) { return chatMessages_.erase(messageId); }

// --- an account's removal -----------------------------------------------------------------------

void SocialStore::forgetUser(std::string_view userId) {
  // Direct-message threads and their messages go; messages elsewhere stay, unnamed.
  for (const auto& threadId : dmThreadsByMember_.keys(userId)) eraseThread(threadId);
  Table<records::ChatMessage> messages(chatMessages_);
  // Runs after the direct threads are erased, so messages deleted with them are not renamed first.
  // What is left are messages in shared threads, where other players still read the conversation.
  for (const auto& key : messagesBySender_.keys(userId)) {
    // A message holds its sender's name as it was when sent.
    const records::ChatMessage* message = messages.find(key);
    if (!message || message->senderId != userId) continue;
    const json::value& name = message->senderDisplayName;
    // Only a name stored as text is replaced, and one already replaced is not written again. The
    // sender id stays on the message.
    if (name.is_string() && name.get_string() != kDeletedPlayerName) {
      messages.edit(key)->senderDisplayName = kDeletedPlayerName;
    }
  }
  for (const auto& key : friendshipsByUser_.keys(userId)) friendships_.erase(key);
  // Blocks the user made and blocks others made against him are under different tags, so both
  // passes are needed to leave no block naming the user.
  for (const auto& key : blocksByUser_.keys(blockerTag(userId))) playerBlocks_.erase(key);
  for (const auto& key : blocksByUser_.keys(blockedTag(userId))) playerBlocks_.erase(key);
}

}  // namespace tovek::store
