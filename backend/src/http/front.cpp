#include "http/front.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <charconv>
#include <thread>

#include "domain/errors.h"
#include "http/abuse_limits.h"
#include "http/answers.h"
#include "http/routes.h"
#include "http/worker_pool.h"
#include "persistence/free_memory.h"

namespace tovek::http {

namespace json = boost::json;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The view points into request.target, so it must not be used once the request has been moved.
// Without a '?', find gives npos and the whole target is returned.
std::string_view rawPath(const HttpRequest& request) {
  std::string_view target = request.target;
  return target.substr(0, target.find('?'));
}

// The value of `authorization` without a leading "Bearer" (any case) and the white space after
// it; a header without that prefix is the token as a whole.
std::string bearerToken(const HttpRequest& request) {
  // No header gives an empty token, as does "Bearer" alone; "Bearer   abc" and plain "abc" both
  // give "abc".
  const std::string* header = request.header("authorization");
  if (!header) return {};
  std::string_view v = *header;
  if (v.size() >= 6 && iequals(v.substr(0, 6), "bearer")) {
    v.remove_prefix(6);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  }
  return std::string(v);
}

std::uint64_t contentLength(const HttpRequest& head) {
  const std::string* header = head.header("content-length");
  if (!header) return 0;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(header->data(), header->data() + header->size(), n);
  if (ec != std::errc()) return 0;
  return n;
}

bool isMatchReport(std::string_view path) {
  // "/game-server/matches/{matchId}/report"
  constexpr std::string_view prefix = "/game-server/matches/";
  constexpr std::string_view suffix = "/report";
  if (!path.starts_with(prefix) || !path.ends_with(suffix)) return false;
  auto id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // The size test covers "/game-server/matches/report", where prefix and suffix share a slash: 27
  // - 21 - 7 wraps around, so id becomes "report" and passes the first two tests.
  return !id.empty() && id.find('/') == std::string_view::npos &&
         path.size() > prefix.size() + suffix.size();
}

HttpResponse toResponse(RouteResult&& result) {
  if (auto* raw = std::get_if<RawAnswer>(&result)) {
    HttpResponse r;
    r.status = raw->status;
    addCors(r);
    for (auto& h : raw->headers) r.headers.push_back(std::move(h));
    r.body = std::move(raw->body);
    return r;
  }
  if (auto* text = std::get_if<JsonText>(&result)) {
    // Called for its status and headers only; the "null" body is replaced by text that is already
    // serialized.
    HttpResponse r = jsonAnswer(nullptr);
    r.body = std::move(text->text);
    return r;
  }
  // std::get throws on a Deferred, so the caller must have taken that case out before.
  return jsonAnswer(std::get<json::value>(result));
}

// One password check keeps one core busy for its whole time (one lane), so sign-ins scale with
// the threads checking them: every core but the one the I/O thread needs, and at least two.
std::size_t hashingThreads() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(2, cores - 1);
}

}  // namespace

// Outlives handle(): every step builds a new RouteContext from the request kept here, and the
// reply waits here until the last step has finished.
struct Front::Call {
  HttpRequest request;
  std::string path;
  bool persist = false;
  Reply reply;
};

Front::Front(const Settings& settings, persistence::StoreKeeper& keeper, Post post,
             GuessLimits limits)
    : settings_(settings),
      keeper_(keeper),
      post_(std::move(post)),
      guards_(limits),
      limits_(std::make_unique<AbuseLimits>()) {
  if (settings.assets_dir) assets_.emplace(*settings.assets_dir);
  if (post_) {
    outside_calls_ = std::make_unique<WorkerPool>(4);
    hashing_ = std::make_unique<WorkerPool>(hashingThreads());
  }
}

// Defined here because the unique_ptr members need the complete WorkerPool type, which the header
// only declares.
Front::~Front() = default;

std::optional<HttpResponse> Front::checkHead(const HttpRequest& head) const {
  std::uint64_t length = contentLength(head);
  if (isMatchReport(apiPathname(rawPath(head))) && length > kMatchReportLimit) {
    return errorAnswer(ServiceError("Match report payload is too large."));
  }
  if (length > kBodyLimit) {
    auto r = jsonAnswer(json::object{{"error", "Request body is too large."}}, 413);
    return r;
  }
  return std::nullopt;
}

void Front::handle(HttpRequest request, Reply reply) {
  if (request.method == "OPTIONS") {
    HttpResponse r;
    addCors(r);
    return reply(std::move(r));
  }
  const std::string_view raw = rawPath(request);
  if (raw == "/realtime") {
    const std::string* upgrade = request.header("upgrade");
    if (upgrade && iequals(*upgrade, "websocket")) {
      HttpResponse r;
      r.status = 101;
      r.websocket_greeting = R"({"type":"presence.updated","payload":{"ok":true}})";
      return reply(std::move(r));
    }
  }
  if (assets_ && raw != "/api" && !raw.starts_with("/api/") && raw != "/stripe/webhook") {
    return reply(assets_->serve(request));
  }

  // Behind a trusted reverse proxy the peer is the proxy: the client is the last address the
  // proxy added to X-Forwarded-For (earlier ones are the client's own word).
  if (std::find(settings_.trusted_proxies.begin(), settings_.trusted_proxies.end(),
                request.remote_address) != settings_.trusted_proxies.end()) {
    if (const std::string* forwarded = request.header("x-forwarded-for")) {
      std::string_view last = *forwarded;
      if (auto comma = last.rfind(','); comma != std::string_view::npos)
        last.remove_prefix(comma + 1);
      while (!last.empty() && std::isspace(static_cast<unsigned char>(last.front())))
        last.remove_prefix(1);
      while (!last.empty() && std::isspace(static_cast<unsigned char>(last.back())))
        last.remove_suffix(1);
      if (!last.empty()) request.remote_address = std::string(last);
    }
  }
  auto call = std::make_shared<Call>();
  call->path = std::string(apiPathname(raw));
  call->persist =
      (request.method != "GET" && request.method != "HEAD") || isMutatingGet(call->path);
  call->request = std::move(request);
  call->reply = std::move(reply);
  runStep(std::move(call), nullptr);
}

void Front::runStep(std::shared_ptr<Call> call, RouteHandler step) {
  auto answer = std::make_shared<std::variant<HttpResponse, Deferred>>();
  // Runs now, or in the next write round when several instances share the database. A GET that
  // persists is a poll doing housekeeping: mostly it changes nothing, and then it is answered
  // like a read.
  std::function<void(store::TovekStore&)> work =
      [this, call, step, answer](store::TovekStore& store) {
        auto match = matchRoute(call->request.method, call->path);
        if (!match) throw ServiceError(ErrorCode::NotFound, kUnknownRoute);
        RouteContext ctx(store, settings_, call->request, call->path, std::move(match->params),
                         bearerToken(call->request));
        ctx.guards = &guards_;
        ctx.limits = limits_.get();
        if (match->route->session != SessionRule::None) {
          ctx.userId = store.accounts().authenticate(ctx.token);
        }
        if (match->route->session == SessionRule::Required) ctx.requireUser();
        RouteResult result = step ? step(ctx) : match->route->handler(ctx);
        if (auto* deferred = std::get_if<Deferred>(&result)) {
          *answer = std::move(*deferred);
        } else {
          *answer = toResponse(std::move(result));
        }
      };
  auto finished = [this, call, answer](std::optional<ServiceError> failure) {
    if (failure) return call->reply(failureAnswer(call->request, *failure));
    if (auto* deferred = std::get_if<Deferred>(answer.get())) {
      return defer(call, std::move(*deferred));
    }
    call->reply(std::move(std::get<HttpResponse>(*answer)));
  };
  auto submit = [this, persist = call->persist, poll = call->persist && call->request.method == "GET",
                 work = std::move(work), finished = std::move(finished)]() mutable {
    if (poll) {
      keeper_.submitPoll(std::move(work), std::move(finished));
    } else {
      keeper_.submit(persist, std::move(work), std::move(finished));
    }
  };
  // With several instances, a session another one has just issued may not have arrived here
  // yet, and one it has just ended may still be here: a request that names a session and would
  // run on this instance's view at once (a read or a poll) first catches up with the shared
  // journal. Writes do anyway, in their write round.
  if (keeper_.shared() && (!call->persist || call->request.method == "GET") &&
      !bearerToken(call->request).empty()) {
    auto match = matchRoute(call->request.method, call->path);
    if (match && match->route->session != SessionRule::None) {
      return keeper_.afterCatchUp(std::move(submit));
    }
  }
  submit();
}

void Front::defer(std::shared_ptr<Call> call, Deferred deferred) {
  const bool hashing = deferred.kind == Deferred::Kind::Hashing;
  auto job = [this, call, hashing, work = std::move(deferred.work)]() mutable {
    // Each password check takes and frees a large block: keep its pages for the next one.
    if (hashing) persistence::keepFreedMemoryOnThisThread();
    RouteHandler next;
    try {
      next = work();
    } catch (...) {
      next = [error = persistence::currentError()](RouteContext&) -> RouteResult { throw error; };
    }
    work = nullptr;  // what it holds goes with this thread's job, not with the reply
    if (!post_) return runStep(call, std::move(next));
    post_([this, call, next = std::move(next)]() mutable { runStep(call, std::move(next)); });
  };
  if (!post_) return job();
  auto& pool = deferred.kind == Deferred::Kind::Hashing ? *hashing_ : *outside_calls_;
  pool.run(std::move(job));
}

}  // namespace tovek::http
