// What a route handler gets: the store, the settings, the request and what the front has already
// worked out (path after the prefix, path parameters, the caller). Handlers return JSON, or a raw
// answer for the few routes that answer something else.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "http/types.h"
#include "settings.h"
#include "store/tovek_store.h"

namespace tovek::http {

// An answer that is not JSON (a 204, a page). The front adds the CORS headers.
struct RawAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A JSON answer (status 200) whose text is already written, for lists that are serialised record
// by record instead of being copied into one value first.
struct JsonText {
  std::string text;
};

class RouteContext;
struct Deferred;

using RouteResult = std::variant<boost::json::value, RawAnswer, JsonText, Deferred>;
using RouteHandler = std::function<RouteResult(RouteContext&)>;

// Work a request must not do on the I/O thread, where it would hold up every other client: a call
// to an outside service or a password hash. `work` runs on a worker thread without the store and
// returns the step that finishes the request. That step runs later as a new unit of work with a
// fresh context (caller looked up again), so it must re-check whatever it relies on in the store.
struct Deferred {
  enum class Kind { OutsideCall, Hashing };
  Kind kind = Kind::OutsideCall;
  std::function<RouteHandler()> work;
};

class SignInGuards;
class AbuseLimits;

class RouteContext {
 public:
  RouteContext(store::TovekStore& store, const Settings& settings, const HttpRequest& request,
               std::string path, std::vector<std::string> params, std::string token)
      : store(store),
        settings(settings),
        request(request),
        path(std::move(path)),
        params(std::move(params)),
        token(std::move(token)) {}

  store::TovekStore& store;
  const Settings& settings;
  const HttpRequest& request;
  const std::string path;                 // without the "/api" prefix
  const std::vector<std::string> params;  // raw path segments, in pattern order
  const std::string token;                // bearer token, empty when none
  std::optional<std::string> userId;      // the caller, when the token names a session
  SignInGuards* guards = nullptr;         // the limits on guessing sign-in secrets, when kept
  AbuseLimits* limits = nullptr;          // the limits on costly actions, when kept

  // The caller's user id; throws "Missing or invalid session." when there is none.
  const std::string& requireUser() const;

  // The body as JSON when the content type says JSON, else an empty object. Parsed on first use;
  // a body that does not parse throws with the parser's message.
  const boost::json::value& body();
  // A member of the body object, or null.
  const boost::json::value* field(std::string_view name);
  // The raw body bytes.
  const std::string& rawBody() const { return request.body; }

  // First value of a query parameter, percent- and plus-decoded; none when absent.
  std::optional<std::string> query(std::string_view name) const;

  // A header by lower-case name.
  const std::string* header(const std::string& lowerName) const { return request.header(lowerName); }

 private:
  std::optional<boost::json::value> body_;
};

}  // namespace tovek::http
