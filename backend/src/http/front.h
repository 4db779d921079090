// The request handler in front of the store: CORS pre-flight, the realtime socket, static assets,
// prefix stripping, session resolution, dispatch through the route table, persistence after
// mutating requests and error answers.
//
// Threading: handle() and checkHead() run on the server's I/O thread, which owns the store.
#pragma once

#include <memory>
#include <optional>

#include "http/server.h"
#include "http/static_assets.h"
#include "http/types.h"
#include "persistence/store_keeper.h"
#include "settings.h"

namespace tovek::http {

inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::size_t kMatchReportLimit = 1024 * 1024;

class Front {
 public:
  Front(const Settings& settings, persistence::StoreKeeper& keeper);

  // Answers through `reply`, at once or (for a persisted change) after the commit.
  void handle(HttpRequest request, Reply reply);

  // Refusals decided from the headers alone, before any body is read: a match report announcing
  // more than 1 MiB, and any other request announcing a body above the general limit.
  std::optional<HttpResponse> checkHead(const HttpRequest& head) const;

 private:
  const Settings& settings_;
  persistence::StoreKeeper& keeper_;
  std::optional<StaticAssets> assets_;
};

}  // namespace tovek::http
