// The request handler in front of the store: CORS pre-flight, the realtime socket, static assets,
// prefix stripping, session resolution, dispatch through the route table, persistence after
// mutating requests and error answers.
//
// Threading: handle() and checkHead() run on the server's I/O thread, which owns the store. Outside
// calls and password hashes run on worker threads; their results come back through `post`.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "http/route_context.h"
#include "http/server.h"
#include "http/sign_in_guards.h"
#include "http/static_assets.h"
#include "http/types.h"
#include "persistence/store_keeper.h"
#include "settings.h"

namespace tovek::http {

inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::size_t kMatchReportLimit = 1024 * 1024;

class WorkerPool;
class AbuseLimits;

class Front {
 public:
  // Runs a function on the I/O thread.
  using Post = std::function<void(std::function<void()>)>;

  // Without `post`, work that would go to a worker thread runs at once on the calling thread.
  Front(const Settings& settings, persistence::StoreKeeper& keeper, Post post = {},
        GuessLimits limits = {});
  ~Front();

  // Answers through `reply`, at once or (for a persisted change) after the commit.
  void handle(HttpRequest request, Reply reply);

  // Refusals decided from the headers alone, before any body is read: a match report announcing
  // more than 1 MiB, and any other request announcing a body above the general limit.
  std::optional<HttpResponse> checkHead(const HttpRequest& head) const;

 private:
  struct Call;
  // Runs one step of a request as a unit of work: the route's handler when `step` is null.
  void runStep(std::shared_ptr<Call> call, RouteHandler step);
  void defer(std::shared_ptr<Call> call, Deferred deferred);

  const Settings& settings_;
  persistence::StoreKeeper& keeper_;
  std::optional<StaticAssets> assets_;
  Post post_;
  SignInGuards guards_;
  std::unique_ptr<AbuseLimits> limits_;
  // Outside calls wait on the network; hashing keeps a core busy: each has its own threads so
  // that a slow outside service does not hold up log ins.
  std::unique_ptr<WorkerPool> outside_calls_;
  std::unique_ptr<WorkerPool> hashing_;
};

}  // namespace tovek::http
