// libFuzzer target: request bodies through the route table on a fresh seeded memory store, as the
// front runs them. Input: byte 0 picks the route, byte 1 its caller (bit 0 set: no session) and
// the values put in the path's {params} (bit 1 set: the other seeded user's id, else "x"), the
// rest is the body. Checked: no 5xx, JSON answers parse and refusals say why, a refused request
// changes nothing stored, and what an accepted one stored is a state a later start can load.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "http/front.h"
#include "http/routes.h"
#include "persistence/store_keeper.h"
#include "settings.h"

namespace {

namespace json = boost::json;
using namespace tovek;

const Settings& settings() {
  static const Settings s = [] {
    Settings s;
    s.sqlite_path.reset();
    // Outside services answer nothing: a closed port on this machine refuses at once.
    s.resend_api_url = s.stripe_api_url = s.steam_openid_url = "http://127.0.0.1:9";
    s.public_base_url = "http://127.0.0.1:8787";
    s.launch_token_secret = "fuzzing-launch-token-key-0123456789";
    return s;
  }();
  return s;
}

std::string path_for(std::string_view pattern, const std::string& param) {
  std::string path;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      path += pattern[i];
      continue;
    }
    i = pattern.find('}', i);
    path += param;
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const auto routes = http::routeTable();
  const http::Route& route = routes[data[0] % routes.size()];

  persistence::StoreKeeper keeper(nullptr, [](std::function<void()> fn) { fn(); },
                                  store::StoreOptions{true, nullptr, settings().launch_token_secret});
  http::Front front(settings(), keeper);
  std::string me, other, token;
  keeper.store().accounts().forEachUser([&](const std::string& key, const auto&) {
    if (me.empty()) {
      me = key;
      return true;
    }
    other = key;
    return false;
  });
  keeper.submit(
      false, [&](store::TovekStore& s) { token = s.accounts().createSessionToken(me); },
      [](std::optional<ServiceError> failure) {
        if (failure) std::abort();
      });

  http::HttpRequest request;
  request.method = std::string(route.method);
  request.target = "/api" + path_for(route.pattern, (data[1] & 2) ? other : "x");
  if (!(data[1] & 1)) request.headers["authorization"] = "Bearer " + token;
  request.headers["content-type"] = "application/json";
  request.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  request.remote_address = "127.0.0.1";

  const std::string before = keeper.snapshotText();
  bool answered = false;
  front.handle(std::move(request), [&](http::HttpResponse response) {
    answered = true;
    if (response.status >= 500) std::abort();
    // A refused request changes nothing stored, whatever the answer looks like.
    if (response.status >= 400 && keeper.snapshotText() != before) std::abort();
    // JSON answers (every route but the browser-facing pages) parse, and refusals say why.
    bool json_answer = response.fixed_headers.find("application/json") != std::string_view::npos;
    for (const auto& [name, value] : response.headers) {
      json_answer |= value.find("application/json") != std::string::npos;
    }
    if (response.status < 400) {
      boost::system::error_code stored_ec;
      json::value stored = json::parse(keeper.snapshotText(), stored_ec);
      if (stored_ec) std::abort();
      store::StoreOptions options;
      options.seed = false;
      store::TovekStore restored(std::move(options));
      restored.restore(stored);
    }
    if (!json_answer) return;
    boost::system::error_code ec;
    json::value body = json::parse(response.body, ec);
    if (ec) std::abort();
    if (response.status >= 400 && !(body.is_object() && body.as_object().contains("error"))) {
      std::abort();
    }
  });
  if (!answered) std::abort();
  return 0;
}
