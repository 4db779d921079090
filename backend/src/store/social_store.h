// SocialStore: the social records of the service, friendships, chat threads with their messages
// and blocks between players, together with the lookups over them (a user's friendships, a
// thread's messages in time order, a user's direct-message threads, the messages a user sent,
// the blocks a user made or received). It owns these collections: every change goes through
// them, so a unit's undo log, the change journal and the lookups follow it.
//
// Only social records are read here; what needs users or lobbies (names, presence, who may use a
// lobby's thread) is the caller's, which hands in what it found.
//
// Threading: not safe for concurrent use; one thread at a time, like the store that holds it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "store/collection.h"
#include "store/records/moderation.h"
#include "store/records/social.h"
#include "store/sorted_tag_index.h"
#include "store/tag_index.h"
#include "store/time_and_ids.h"
#include "store/undo_log.h"

namespace tovek::store {

class SocialStore {
 public:
  static constexpr std::string_view kGlobalThreadId = "thread_global";
  static constexpr std::string_view kLobbyThreadPrefix = "thread_lobby_";

  // `undo`: the slot of the store's open undo log; `clock`: the store's, for the times records
  // are made with. Both must outlive this.
  SocialStore(UndoLog* const* undo, const Clock& clock);
  SocialStore(const SocialStore&) = delete;
  SocialStore& operator=(const SocialStore&) = delete;

  // --- friendships ------------------------------------------------------------------------
  // "Unknown friendship." when there is none.
  const records::Friendship& requireFriendship(std::string_view friendshipId) const;
  // The friendships (and requests) naming the user, in store order.
  std::vector<const records::Friendship*> friendshipsOf(std::string_view userId) const;
  // Whether one of the accepted friendships of `a` names `b`.
  bool acceptedFriends(std::string_view a, std::string_view b) const;
  // The pair's friendship as it stands, except that the addressee's pending request to the
  // requester is accepted (two crossing requests make a friendship); a new pending request when
  // the pair has none. The callers check the users.
  const records::Friendship& requestFriendship(std::string_view requesterId,
                                               std::string_view addresseeId);
  // Accepts a pending request addressed to `userId`.
  const records::Friendship& acceptFriendship(std::string_view friendshipId,
                                              std::string_view userId);
  // Ends a friendship or request of `userId` (either side); answers {ok: true}. Direct-message
  // threads between the two stay, with their messages.
  boost::json::object removeFriendship(std::string_view friendshipId, std::string_view userId);

  // --- blocks (one record per blocker and blocked player) ----------------------------------
  // User ids the user has blocked, in store order.
  std::vector<std::string> blockedIdsOf(std::string_view blockerId) const;
  bool hasBlocked(std::string_view blockerId, std::string_view blockedId) const;
  bool blockedEitherWay(std::string_view a, std::string_view b) const;
  // The blocks the user made, in store order.
  std::vector<const records::PlayerBlock*> blocksBy(std::string_view blockerId) const;
  // Blocks `blockedId` for `blockerId`: ends the pair's friendship or request, whoever sent it,
  // and keeps a block already there. Answers the block's key and record.
  std::pair<std::string, const records::PlayerBlock*> block(std::string_view blockerId,
                                                            std::string_view blockedId);
  // False when the user had not blocked `blockedId`.
  bool unblock(std::string_view blockerId, std::string_view blockedId);

  // --- chat threads and messages ----------------------------------------------------------
  const records::ChatThread* findThread(std::string_view threadId) const;
  // The global thread, created on first use.
  const records::ChatThread& globalThread();
  // A lobby's thread, created on first use and brought in line with the lobby's current name and
  // members (written only when that changes it).
  const records::ChatThread& lobbyThread(std::string_view lobbyId, std::string_view lobbyName,
                                         std::vector<std::string> memberIds);
  // Keys of the user's direct-message threads, in store order.
  std::vector<std::string> directThreadIdsOf(std::string_view userId) const;
  // The direct-message thread of exactly these two members (in either order); null without one.
  const records::ChatThread* directThreadBetween(std::string_view a, std::string_view b) const;
  const records::ChatThread& putThread(std::string_view key, records::ChatThread thread);
  // Removes a thread and its messages.
  void eraseThread(std::string_view threadId);

  const records::ChatMessage* findMessage(std::string_view messageId) const;
  // The newest message of the thread (the later in the store of equal times), passing over the
  // messages of the senders in `hidden`; null without one.
  const records::ChatMessage* newestMessage(std::string_view threadId,
                                            const std::vector<std::string>& hidden = {}) const;
  // The thread's last `count` messages, oldest first (store order among equal times), leaving
  // out those of the senders in `hidden`.
  std::vector<const records::ChatMessage*> lastMessages(std::string_view threadId,
                                                        std::size_t count,
                                                        const std::vector<std::string>& hidden) const;
  // The messages the user sent, in store order.
  std::vector<const records::ChatMessage*> messagesSentBy(std::string_view userId) const;
  const records::ChatMessage& putMessage(std::string_view key, records::ChatMessage message);
  bool eraseMessage(std::string_view messageId);

  // --- an account's removal ---------------------------------------------------------------
  // Removes the user's direct-message threads with their messages, friendships and blocks
  // (made and received); the messages the user sent elsewhere stay, as sent by "Deleted player".
  void forgetUser(std::string_view userId);

  // The lookups TovekStore::warmIndexes builds before the service takes requests: the tag
  // indexes (built on a few threads at once) and the others.
  void indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                     std::vector<std::function<void()>>& others) const;

 private:
  friend struct StoredCollections;  // persistence's one way in (stored_collections.h)

  std::string now() const { return formatTimestamp(clock_()); }

  const Clock& clock_;
  Collection friendships_;
  Collection chatThreads_;
  Collection chatMessages_;
  Collection playerBlocks_;

  // Queries bring the lookups up to date, so const operations use them too.
  mutable TagIndex friendshipsByUser_;        // `requesterId` and `addresseeId`
  mutable SortedTagIndex messagesByThread_;   // chatMessages: `threadId`, oldest first
  mutable TagIndex dmThreadsByMember_;        // chatThreads of type "dm": the texts of `memberIds`
  mutable TagIndex messagesBySender_;         // chatMessages: `senderId`
  mutable TagIndex blocksByUser_;             // playerBlocks: blockerTag, blockedTag
};

}  // namespace tovek::store
