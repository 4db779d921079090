// The real service on a database prepared with players and one session each, restartable on the
// same files. For API tests that need signed-in players but no sign-in flow.
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persistence/sqlite_database.h"
#include "play_test_support.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/state_files.h"

namespace tovek::testing {

struct SeededPlayer {
  std::string id;
  std::string token;
};

class SeededService {
 public:
  explicit SeededService(const std::vector<std::string>& names,
                         std::map<std::string, std::string> env = {})
      : env_(std::move(env)) {
    store::StoreOptions options;
    options.seed = false;
    store::TovekStore seedStore(std::move(options));
    for (const auto& name : names) {
      SeededPlayer p;
      p.id = makePlayer(seedStore, name);
      p.token = seedStore.accounts().createSessionToken(p.id);
      unlockQuickplay(seedStore, p.id);
      players_.push_back(p);
    }
    {
      persistence::SqliteDatabase db(path());
      db.ensureTable();
      db.write(seedStore.compactSnapshotText(), seedStore.now());
    }
    env_.emplace("TOVEK_LAUNCH_TOKEN_SECRET", "edge-secret");
    env_["TOVEK_DATABASE"] = "sqlite:" + path();
    start();
  }

  void start() { service_ = std::make_unique<ServiceProcess>(env_); }
  // A clean stop (journal folded into the row) when `clean`, else SIGKILL (journal replayed).
  void restart(bool clean) {
    if (clean) {
      service_->stop();
    } else {
      service_->killHard();
    }
    service_.reset();
    start();
  }

  std::string path() const { return dir_.file("state.db"); }
  const TempDir& dir() const { return dir_; }
  ServiceProcess& process() { return *service_; }
  const SeededPlayer& operator[](std::size_t i) const { return players_.at(i); }
  std::string url(const std::string& path) const { return service_->base_url() + "/api" + path; }

  HttpResult call(const std::string& method, const std::string& path,
                  const boost::json::value& body = nullptr, const std::string& token = "") const {
    return http_json(method, url(path), body, token);
  }
  // A body sent as written (for numbers no JSON value can be serialised to).
  HttpResult raw(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& token = "") const {
    std::vector<std::string> headers{"content-type: application/json"};
    if (!token.empty()) headers.push_back("authorization: Bearer " + token);
    return http_request(method, url(path), body, headers);
  }

 private:
  TempDir dir_{"tovek-edge"};
  std::map<std::string, std::string> env_;
  std::vector<SeededPlayer> players_;
  std::unique_ptr<ServiceProcess> service_;
};

inline std::string errorOf(const HttpResult& r) {
  try {
    auto v = r.json();
    if (v.is_object() && v.as_object().contains("error")) {
      return std::string(v.at("error").as_string());
    }
  } catch (...) {
  }
  return "(no error) " + r.body;
}

}  // namespace tovek::testing
