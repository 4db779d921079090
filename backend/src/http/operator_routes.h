// The operator interface: JSON over HTTP on a listener of its own (TOVEK_OPERATOR_LISTEN), for
// operators on a private network and the `tovek-service admin` command. Every request carries
// `Authorization: Bearer TOKEN` with the configured operator token (compared in constant time)
// and `X-Tovek-Operator: NAME`, the operator the audit trail names. Without a configured token
// the interface is never started.
//
// Routes (bodies are JSON objects; every action takes a `reason`):
//   GET  /admin/players?query=ID|E-MAIL|NAME      look a player up
//   POST /admin/players/{userId}/ban              {reason}
//   POST /admin/players/{userId}/unban            {reason}
//   POST /admin/players/{userId}/mute             {until, reason}
//   POST /admin/players/{userId}/crowns           {amount, reason}  (negative takes)
//   POST /admin/chat/messages/{messageId}/remove  {reason}
//   POST /admin/lobbies/{lobbyId}/close           {reason}
//   GET  /admin/reports?status=open|resolved|all  player reports (default open)
//   POST /admin/reports/{reportId}/resolve        {resolution, reason}
//   GET  /admin/audit?limit=N                     the audit trail, newest first (default 100)
//
// Threading: handle() may be called on any thread; the work runs on the service's I/O thread
// (through `post`) as units of work of the keeper, so actions are persisted and shared with the
// other instances like any write, and reads first catch up with the other instances.
#pragma once

#include <functional>
#include <string>

#include "http/server.h"
#include "http/types.h"
#include "persistence/store_keeper.h"

namespace tovek::http {

class OperatorInterface {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // `token` must not be empty.
  OperatorInterface(std::string token, persistence::StoreKeeper& keeper, Post post);

  void handle(HttpRequest request, Reply reply);

  // Whether `authorization` carries the operator token. Compares digests of both in constant
  // time, so neither the token's content nor its length shows in the time taken.
  bool authorised(const HttpRequest& request) const;

 private:
  std::string token_digest_;
  persistence::StoreKeeper& keeper_;
  Post post_;
};

}  // namespace tovek::http
