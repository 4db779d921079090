/*
 * Serves the operators' JSON interface. The calling thread checks the bearer token, matches the
 * path against kRoutes and parses the body, answering a failure in any of these at once. What
 * remains is posted as a closure, in which the route's handler turns an OperatorCall into a call
 * on the store, run by the keeper as a write or as a read after catching up. The handler's value
 * reaches the reply through a shared json::value, while a failure handed over by the keeper
 * becomes an error answer.
 */
#include "http/operator_routes.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "domain/errors.h"
#include "http/answers.h"
#include "persistence/store_keeper.h"

namespace tovek::http {

namespace json = boost::json;

namespace {

// Returns the 32 raw hash bytes, not hex. The length is passed explicitly, so zero bytes in the
// hash do not cut the string short.
std::string digest(std::string_view text) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// What one operator request asks for, read from the request before it reaches the store.
struct OperatorCall {
  // Raw path segments in pattern order, not percent-decoded. A handler that reads params[0] relies
  // on its pattern having a placeholder.
  std::vector<std::string> params;
  json::object body;
  std::string operatorName;
  // Not owned: handle() points it at the heap copy of the request, which must live for as long as
  // a handler may call query().
  const HttpRequest* request = nullptr;

  // Returns the first parameter of that name, decoded. An absent parameter and a target that does
  // not parse both give none, so callers use their default in either case.
  std::optional<std::string> query(std::string_view name) const {
    auto parsed = boost::urls::parse_origin_form(request->target);
    if (!parsed) return std::nullopt;
    for (auto param : parsed->params()) {
      if (param.key == name) return std::string(param.value);
    }
    return std::nullopt;
  }
  // A missing member and one that is not a string both read as empty text, so the store is handed
  // the same value for either.
  std::string text(std::string_view name) const {
    const json::value* v = body.if_contains(name);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  }
  store::TovekStore::OperatorAct act() const { return {operatorName, text("reason")}; }
};

using OperatorHandler = json::value (*)(store::TovekStore&, const OperatorCall&);

struct OperatorRoute {
  std::string_view method;
  std::string_view pattern;
  // Must be true for a handler that modifies the store, since handle() picks the kind of unit of
  // work from this flag and not from the method.
  bool changes;  // persisted (a write round); otherwise a read after catching up
  OperatorHandler handler;
};

json::value lookUp(store::TovekStore& s, const OperatorCall& c) {
  return s.lookUpPlayers(c.query("query").value_or(""));
}
json::value ban(store::TovekStore& s, const OperatorCall& c) {
  return s.banPlayer(c.params[0], c.act());
}
json::value unban(store::TovekStore& s, const OperatorCall& c) {
  return s.unbanPlayer(c.params[0], c.act());
}
json::value mute(store::TovekStore& s, const OperatorCall& c) {
  return s.mutePlayer(c.params[0], c.text("until"), c.act());
}
// Accepts integers only: 250 and -250 pass, while 2.0, "250" and a missing amount are refused.
json::value crowns(store::TovekStore& s, const OperatorCall& c) {
  const json::value* amount = c.body.if_contains("amount");
  std::int64_t n = 0;
  if (amount && amount->is_int64()) {
    n = amount->get_int64();
  } else if (amount && amount->is_uint64() && amount->get_uint64() < (1ull << 62)) {
    // The bound checked above keeps this cast within the signed range.
    n = static_cast<std::int64_t>(amount->get_uint64());
  } else {
    throw ServiceError("The amount must be a whole number of crowns.");
  }
  return s.adjustCrowns(c.params[0], n, c.act());
}
json::value removeMessage(store::TovekStore& s, const OperatorCall& c) {
  return s.removeChatMessage(c.params[0], c.act());
}
json::value closeLobby(store::TovekStore& s, const OperatorCall& c) {
  return s.closeLobby(c.params[0], c.act());
}
json::value reports(store::TovekStore& s, const OperatorCall& c) {
  const std::string status = c.query("status").value_or("open");
  if (status != "open" && status != "resolved" && status != "all") {
    throw ServiceError("status must be open, resolved or all.");
  }
  // No filter stands for "all". Otherwise the view points into the local status, which outlives
  // the call.
  return s.moderation().playerReportList(status == "all" ? std::nullopt
                                                         : std::optional<std::string_view>(status));
}
json::value resolve(store::TovekStore& s, const OperatorCall& c) {
  return s.moderation().resolvePlayerReport(c.params[0], c.text("resolution"), c.act());
}
json::value auditTrail(store::TovekStore& s, const OperatorCall& c) {
  std::size_t limit = 100;
  if (auto text = c.query("limit")) {
    auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
    // The whole text must be digits: "50x" stops early, "-5" does not parse and a number too big
    // for size_t reports an error. A valid but large limit is not refused but lowered, so 25000
    // asks for 10000.
    if (ec != std::errc() || ptr != text->data() + text->size() || limit == 0) {
      throw ServiceError("limit must be a positive whole number.");
    }
  }
  return s.moderation().operatorAuditTrail(std::min<std::size_t>(limit, 10000));
}

const OperatorRoute kRoutes[] = {
    {"GET", "/admin/players", false, lookUp},
    {"POST", "/admin/players/{userId}/ban", true, ban},
    {"POST", "/admin/players/{userId}/unban", true, unban},
    {"POST", "/admin/players/{userId}/mute", true, mute},
    {"POST", "/admin/players/{userId}/crowns", true, crowns},
    {"POST", "/admin/chat/messages/{messageId}/remove", true, removeMessage},
    {"POST", "/admin/lobbies/{lobbyId}/close", true, closeLobby},
    {"GET", "/admin/reports", false, reports},
    {"POST", "/admin/reports/{reportId}/resolve", true, resolve},
    {"GET", "/admin/audit", false, auditTrail},
};

// "/admin/players/u1/ban" gives admin, players, u1, ban. A trailing slash adds an empty last
// segment, so such a path has one segment too many for its pattern.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return out;
}

// The first row with the same method, the same number of segments and equal fixed segments wins; a
// placeholder takes any segment that is not empty. The params are copied out of the path and set
// only on success, and the returned pointer stays valid because kRoutes is static.
const OperatorRoute* match(std::string_view method, std::string_view path,
                           std::vector<std::string>& params) {
  const auto got = segments(path);
  for (const auto& route : kRoutes) {
    if (route.method != method) continue;
    const auto want = segments(route.pattern);
    if (want.size() != got.size()) continue;
    std::vector<std::string> found;
    bool ok = true;
    for (std::size_t i = 0; ok && i < want.size(); ++i) {
      if (want[i].starts_with('{')) {
        ok = !got[i].empty();
        found.emplace_back(got[i]);
      } else {
        ok = want[i] == got[i];
      }
    }
    if (ok) {
      params = std::move(found);
      return &route;
    }
  }
  return nullptr;
}

HttpResponse plainError(int status, std::string_view message) {
  HttpResponse r = jsonAnswer(json::object{{"error", message}}, status);
  return r;
}

}  // namespace

OperatorInterface::OperatorInterface(std::string token, persistence::StoreKeeper& keeper,
                                     Post post)
    : token_digest_(digest(token)), keeper_(keeper), post_(std::move(post)) {}

// The scheme must be written exactly "Bearer " with one space. Hashing both sides gives
// CRYPTO_memcmp two inputs of equal length whatever was sent.
bool OperatorInterface::authorised(const HttpRequest& request) const {
  const std::string* header = request.header("authorization");
  std::string_view given = header ? std::string_view(*header) : std::string_view();
  constexpr std::string_view kBearer = "Bearer ";
  if (!given.starts_with(kBearer)) return false;
  given.remove_prefix(kBearer.size());
  const std::string d = digest(given);
  return CRYPTO_memcmp(d.data(), token_digest_.data(), d.size()) == 0;
}

void OperatorInterface::handle(HttpRequest request, Reply reply) {
  if (!authorised(request)) {
    return reply(plainError(401, "Missing or invalid operator token."));
  }
  // Shared, because the closures below outlive this call and std::function needs them to be
  // copyable.
  auto call = std::make_shared<OperatorCall>();
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  const OperatorRoute* route = match(request.method, path, call->params);
  if (!route) return reply(plainError(404, "Unknown route."));
  if (const std::string* name = request.header("x-tovek-operator")) call->operatorName = *name;
  // An empty body leaves call->body an empty object, so an action sent without one still reaches
  // its handler.
  if (!request.body.empty()) {
    boost::system::error_code ec;
    json::value parsed = json::parse(request.body, ec);
    if (ec || !parsed.is_object()) return reply(plainError(400, "The body must be a JSON object."));
    call->body = std::move(parsed.get_object());
  }
  // The request is moved only now: path is a view into its target, and the name and body are read
  // from it above.
  auto owned = std::make_shared<HttpRequest>(std::move(request));
  call->request = owned.get();
  // Captures this, so the interface and its keeper must outlive the posted work.
  post_([this, route, call, owned, reply = std::move(reply)]() mutable {
    auto answer = std::make_shared<json::value>();
    auto work = [route, call, answer](store::TovekStore& store) {
      *answer = route->handler(store, *call);
    };
    // Holding owned here keeps call->request valid until the answer is sent.
    auto finished = [reply = std::move(reply), answer, owned](std::optional<ServiceError> failure) {
      if (failure) return reply(failureAnswer(*owned, *failure));
      reply(jsonAnswer(*answer));
    };
    if (route->changes) return keeper_.submit(true, std::move(work), std::move(finished));
    keeper_.afterCatchUp([this, work = std::move(work), finished = std::move(finished)]() mutable {
      keeper_.submit(false, std::move(work), std::move(finished));
    });
  });
}

}  // namespace tovek::http
