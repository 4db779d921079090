// tovek-service: the platform service. Reads its settings from the environment (see --help),
// loads the store, serves until SIGINT or SIGTERM, then finishes what is in flight and exits 0.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/answer_recorder.h"
#include "http/front.h"
#include "http/metrics.h"
#include "http/routes.h"
#include "http/operator_routes.h"
#include "admin_command.h"
#include "http/server.h"
#include "persistence/postgres_database.h"
#include "persistence/sqlite_database.h"
#include "persistence/store_keeper.h"
#include "log.h"
#include "settings.h"
#include "store/release_source.h"
#include "store/tovek_store.h"

// Allocator settings (read by jemalloc at start): pages freed after a burst go back to the system
// within a second, from jemalloc's own background thread, instead of staying with the process.
// Blocks of every size come from the threads' own arenas (no separate arena for large ones), so
// the password-hashing threads' arena, which keeps its freed pages longer, serves their 19 MiB
// blocks too (see keepFreedMemoryOnThisThread).
extern "C" {
const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:0";
}

namespace {

// One log line per answered request ("http.request": method, path without the query (queries may
// carry secrets) and with secret path segments hidden, status and duration in milliseconds).
// Headers and bodies are never logged.
//
// Lines are gathered while the I/O loop has other work ready and written with one write() by a
// function posted behind that work, so a busy service does not pay a system call per request
// and a quiet one still logs each request as soon as it is answered.
class AccessLog {
 public:
  void attach(tovek::http::Server& server) { server_ = &server; }

  void add(const std::string& method, const std::string& target, int status, double millis) {
    const bool was_empty = pending_.empty();
    std::string path = tovek::http::loggedPath(target);
    for (char& c : path) {
      // Control bytes and anything not ASCII (a raw target may hold any byte) show as '?'.
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    }
    tovek::log::openLine(pending_, tovek::log::Level::Info, "http.request");
    pending_ += ",\"method\":";
    pending_ += boost::json::serialize(boost::json::string_view(method));
    pending_ += ",\"path\":";
    pending_ += boost::json::serialize(boost::json::string_view(path));
    pending_ += ",\"status\":";
    appendNumber(status);
    pending_ += ",\"ms\":";
    // Tenths of a millisecond, rounded.
    const auto tenths = static_cast<std::int64_t>(std::llround(millis < 0 ? 0 : millis * 10));
    appendNumber(tenths / 10);
    pending_ += '.';
    pending_ += static_cast<char>('0' + tenths % 10);
    pending_ += "}\n";
    if (pending_.size() >= kFlushAt || !server_) {
      flush();
    } else if (was_empty) {
      server_->post([this] { flush(); });
    }
  }

  void flush() {
    tovek::log::writeLines(pending_);
    pending_.clear();
  }

 private:
  void appendNumber(std::int64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    pending_.append(digits, end);
  }

  static constexpr std::size_t kFlushAt = 64 * 1024;
  tovek::http::Server* server_ = nullptr;
  std::string pending_;
};

// On SIGHUP, on the I/O thread: the release file replaces the served release.
void reloadReleaseFile(const tovek::Settings& settings, tovek::persistence::StoreKeeper& keeper) {
  if (!settings.release_file) {
    tovek::log::warn("release.reload_skipped",
                     {{"message", "no TOVEK_RELEASE_FILE is set; the built-in release stays"}});
    return;
  }
  boost::json::object release;
  try {
    release = tovek::store::loadReleaseFile(*settings.release_file, settings.release_base_url);
  } catch (const std::exception& e) {
    tovek::log::error("release.reload_failed",
                      {{"message", e.what()}, {"next", "the release stays as it was"}});
    return;
  }
  const std::string game(release.at("gameVersion").as_string());
  const std::string launcher(release.at("launcherVersion").as_string());
  tovek::store::configureRelease(release);
  keeper.submit(
      false,
      [release = std::move(release)](tovek::store::TovekStore& store) { store.setRelease(release); },
      [game, launcher](std::optional<tovek::ServiceError> failure) {
        if (failure) {
          tovek::log::error("release.reload_failed",
                            {{"message", failure->what()}, {"next", "the release stays as it was"}});
        } else {
          tovek::log::info("release.reloaded", {{"gameVersion", game}, {"launcherVersion", launcher}});
        }
      });
}

// A listener beside the service's own, answering on a thread of its own: the metrics
// (TOVEK_METRICS_LISTEN) and the operator interface (TOVEK_OPERATOR_LISTEN). What they read of the
// store they read on the service's I/O thread. Stopped and joined when destroyed.
class SideListener {
 public:
  SideListener(const std::string& host, unsigned short port, std::size_t body_limit,
               tovek::http::Handler handler)
      : server_(options(host, port, body_limit), std::move(handler)) {}
  ~SideListener() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  unsigned short start() {
    unsigned short port = server_.listen();
    thread_ = std::thread([this] { server_.run(); });
    return port;
  }

 private:
  static tovek::http::ServerOptions options(const std::string& host, unsigned short port,
                                            std::size_t body_limit) {
    tovek::http::ServerOptions o;
    o.host = host;
    o.port = port;
    o.body_limit = body_limit;
    return o;
  }

  tovek::http::Server server_;
  std::thread thread_;
};

// Every connection holds a file descriptor, and the soft limit a service gets by default (1024)
// would let a few hundred idle clients lock everyone else out: raised to the hard limit.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    tovek::log::warn("service.open_file_limit_kept",
                     {{"limit", static_cast<std::uint64_t>(before)},
                      {"hardLimit", static_cast<std::uint64_t>(limit.rlim_max)}});
  }
}

// GET /metrics: the counters, with the numbers held by the store read on the service's thread.
void answerMetrics(tovek::http::HttpRequest req, tovek::http::Reply reply,
                   tovek::http::Metrics& metrics, tovek::http::Server& service,
                   tovek::persistence::StoreKeeper& keeper) {
  std::string_view path(req.target);
  path = path.substr(0, path.find('?'));
  tovek::http::HttpResponse r;
  r.headers.emplace_back("content-type", "text/plain; version=0.0.4; charset=utf-8");
  if (path != "/metrics") {
    r.status = 404;
    r.body = "Only /metrics is served here.\n";
    return reply(std::move(r));
  }
  if (req.method != "GET" && req.method != "HEAD") {
    r.status = 405;
    r.headers.emplace_back("allow", "GET, HEAD");
    r.body = "Use GET.\n";
    return reply(std::move(r));
  }
  service.post([&metrics, &service, &keeper, r = std::move(r), reply = std::move(reply)]() mutable {
    std::vector<std::pair<std::string, std::size_t>> records;
    const auto& store = keeper.store();
    for (const auto& spec : tovek::store::TovekStore::collectionSpecs()) {
      records.emplace_back(std::string(spec.name), store.collection(spec).size());
    }
    r.body = metrics.render(records, service.open_connections());
    reply(std::move(r));
  });
}

std::unique_ptr<tovek::persistence::StateDatabase> openDatabase(const tovek::Settings& settings) {
  if (settings.postgres_uri) {
    return std::make_unique<tovek::persistence::PostgresDatabase>(*settings.postgres_uri);
  }
  if (!settings.sqlite_path) return nullptr;
  std::filesystem::path path(*settings.sqlite_path);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  return std::make_unique<tovek::persistence::SqliteDatabase>(path.string());
}

// --check: everything a start reads, without listening. Prints each problem on its own line and
// returns the exit status (0: the service can start).
int checkOnly() {
  int problems = 0;
  auto problem = [&problems](const std::string& text) {
    std::cerr << "tovek-service --check: " << text << "\n";
    ++problems;
  };
  tovek::Settings settings;
  try {
    settings = tovek::settingsFromEnvironment();
  } catch (const std::exception& e) {
    problem(e.what());
    return 1;
  }
  try {
    if (settings.release_file) {
      tovek::store::loadReleaseFile(*settings.release_file, settings.release_base_url);
    }
  } catch (const std::exception& e) {
    problem(std::string("TOVEK_RELEASE_FILE: ") + e.what());
  }
  std::error_code ec;
  if (settings.assets_dir && !std::filesystem::is_directory(*settings.assets_dir, ec)) {
    problem("TOVEK_ASSETS_DIR " + *settings.assets_dir + " is not a folder.");
  }
  if (!settings.launch_token_secret) {
    std::cerr << "tovek-service --check: TOVEK_LAUNCH_TOKEN_SECRET is not set; match "
                 "reservations and lobby starts will be refused\n";
  }
  if (settings.operator_host && !settings.operator_token) {
    std::cerr << "tovek-service --check: TOVEK_OPERATOR_LISTEN is set but TOVEK_OPERATOR_TOKEN "
                 "is not; the operator interface stays off\n";
  }
  // Read only (beyond the tables a start would create): a service may be running on this
  // database, and a check must neither append to its journal nor checkpoint it.
  auto checkStored = [&problem, &settings](tovek::persistence::StateDatabase& db,
                                           const std::string& where) {
    try {
      tovek::persistence::StoredState state = db.readState();
      // A service folds its journal at TOVEK_CHECKPOINT_ENTRIES entries (or 64 MiB) and retries a
      // failed checkpoint a little later; one much longer means its checkpoints keep failing. Not
      // a reason to refuse a start: the start applies the journal, and the cause (a full disk,
      // say) may be mended by now.
      const tovek::persistence::CheckpointPolicy policy{settings.checkpoint_entries};
      std::size_t bytes = 0;
      for (const auto& e : state.journal) bytes += e.text.size();
      if (state.journal.size() > 2 * policy.entries || bytes > 2 * policy.bytes) {
        std::cerr << "tovek-service --check: the change journal in " << where << " holds "
                  << state.journal.size() << " entries (" << bytes
                  << " bytes), more than twice what starts a checkpoint: checkpoints are "
                     "failing (store.checkpoint_failed in the service's log says why)\n";
      }
      const std::string stored = tovek::persistence::exportState(std::move(state));
      tovek::store::StoreOptions options;
      options.seed = false;
      tovek::store::TovekStore probe(std::move(options));
      probe.restore(boost::json::parse(stored));
    } catch (const std::exception& e) {
      problem("the stored state in " + where + " cannot be loaded: " + e.what());
    }
  };
  if (settings.postgres_uri) {
    std::unique_ptr<tovek::persistence::PostgresDatabase> db;
    try {
      db = std::make_unique<tovek::persistence::PostgresDatabase>(*settings.postgres_uri);
    } catch (const std::exception& e) {
      problem(std::string("TOVEK_DATABASE: ") + e.what());
    }
    if (db) checkStored(*db, "the PostgreSQL database");
  }
  if (settings.sqlite_path) {
    const std::filesystem::path path(*settings.sqlite_path);
    if (!std::filesystem::exists(path, ec)) {
      // The first start creates it: its nearest existing folder must be writable.
      auto folder = std::filesystem::absolute(path, ec).parent_path();
      while (!folder.empty() && !std::filesystem::exists(folder, ec) &&
             folder != folder.parent_path()) {
        folder = folder.parent_path();
      }
      if (::access(folder.c_str(), W_OK) != 0) {
        problem("TOVEK_DATABASE: " + path.string() + " does not exist and " + folder.string() +
                " is not writable, so it cannot be created.");
      } else {
        std::cout << "database " << path.string() << " does not exist yet; the first start "
                  << "creates it\n";
      }
    } else {
      std::unique_ptr<tovek::persistence::SqliteDatabase> db;
      try {
        db = std::make_unique<tovek::persistence::SqliteDatabase>(path.string());
        db->ensureTable();
      } catch (const std::exception& e) {
        problem("TOVEK_DATABASE: " + path.string() + ": " + e.what());
      }
      if (db) checkStored(*db, path.string());
    }
  }
  if (problems == 0) std::cout << "ok\n";
  return problems == 0 ? 0 : 1;
}

// --export-state: prints the stored state (the row with the journal applied) and exits. Reads
// only, so it may run beside a service using the same database.
int exportState() {
  try {
    const tovek::Settings settings = tovek::settingsFromEnvironment();
    // The release member as the next checkpoint would write it: the one this service serves,
    // also when the row has none yet (nothing folded since the first start).
    const boost::json::value release(
        settings.release_file
            ? tovek::store::loadReleaseFile(*settings.release_file, settings.release_base_url)
            : tovek::store::builtInRelease(settings.release_base_url));
    if (settings.postgres_uri) {
      tovek::persistence::PostgresDatabase db(*settings.postgres_uri);
      std::cout << tovek::persistence::exportState(db, &release) << std::endl;
      return 0;
    }
    if (!settings.sqlite_path) {
      std::cerr << "tovek-service: --export-state needs TOVEK_DATABASE\n";
      return 2;
    }
    if (!std::filesystem::exists(*settings.sqlite_path)) {
      std::cerr << "tovek-service: no database at " << *settings.sqlite_path << "\n";
      return 1;
    }
    tovek::persistence::SqliteDatabase db(*settings.sqlite_path);
    std::cout << tovek::persistence::exportState(db, &release) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tovek-service: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "admin") {
    return tovek::runAdminCommand(argc - 2, argv + 2);
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << tovek::settingsHelp();
      return 0;
    }
    if (arg == "--check" && argc == 2) return checkOnly();
    if (arg == "--export-state" && argc == 2) return exportState();
    std::cerr << "tovek-service: unknown argument " << arg << " (see --help)\n";
    return 2;
  }
  // A file size limit set by the operator makes writes past it fail (and the commit with them)
  // instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    const tovek::Settings settings = tovek::settingsFromEnvironment();
    tovek::store::configureRelease(
        settings.release_file
            ? tovek::store::loadReleaseFile(*settings.release_file, settings.release_base_url)
            : tovek::store::builtInRelease(settings.release_base_url));

    tovek::http::Front* front = nullptr;
    tovek::http::ServerOptions options;
    options.host = settings.listen_host;
    options.port = settings.listen_port;
    options.body_limit = tovek::http::kBodyLimit;
    options.max_connections_per_address = settings.max_connections_per_address;
    options.uncapped_addresses = settings.trusted_proxies;
    raiseOpenFileLimit();
    options.head_check = [&front](const tovek::http::HttpRequest& head) {
      return front->checkHead(head);
    };
    AccessLog access_log;
    std::unique_ptr<tovek::http::Metrics> metrics;
    if (settings.metrics_host) {
      metrics = std::make_unique<tovek::http::Metrics>(settings.assets_dir.has_value());
    }
    options.access_log = [&access_log, &metrics](const std::string& method,
                                                 const std::string& target, int status,
                                                 double millis) {
      access_log.add(method, target, status, millis);
      if (metrics) metrics->countRequest(method, target, status, millis / 1000.0);
    };
    // Tests only: TOVEK_GOLDEN_RECORD=FILE records every answer, secrets left out.
    const auto recorder = tovek::http::AnswerRecorder::fromEnvironment();
    tovek::http::Server server(
        options, [&front, r = recorder.get()](tovek::http::HttpRequest req,
                                              tovek::http::Reply reply) {
          if (r) {
            reply = [r, method = req.method, target = req.target,
                     reply = std::move(reply)](tovek::http::HttpResponse res) {
              r->add(method, target, res);
              reply(std::move(res));
            };
          }
          front->handle(std::move(req), std::move(reply));
        });
    access_log.attach(server);
    // Declared after the server: the keeper's writer thread posts to the server's loop, so the
    // keeper must be gone (its commit finished) before the server is.
    tovek::store::StoreOptions store_options;
    store_options.launchTokenSecret = settings.launch_token_secret;
    store_options.retentionMs = settings.retention_ms;
    tovek::persistence::StoreKeeper keeper(openDatabase(settings),
                                           [&server](std::function<void()> fn) {
                                             server.post(std::move(fn));
                                           },
                                           std::move(store_options),
                                           tovek::persistence::CheckpointPolicy{
                                               settings.checkpoint_entries, 64u << 20});
    if (keeper.loadError()) {
      tovek::log::error("store.load_failed",
                        {{"message", "the stored state cannot be loaded: " +
                                         std::string(keeper.loadError()->what())},
                         {"next",
                          "every request is answered 503 and nothing is written until the "
                          "state is mended and the service restarted"}});
    }
    if (!settings.launch_token_secret || settings.launch_token_secret->empty()) {
      tovek::log::warn("settings.secret_missing",
                       {{"setting", "TOVEK_LAUNCH_TOKEN_SECRET"},
                        {"message", "TOVEK_LAUNCH_TOKEN_SECRET is not set; match reservations and "
                                    "lobby starts will be refused"}});
    }
    tovek::http::Front handler(settings, keeper,
                               [&server](std::function<void()> fn) { server.post(std::move(fn)); });
    front = &handler;

    // Declared after the keeper and the server it reads from, so it stops first.
    std::unique_ptr<SideListener> metrics_listener;
    if (metrics) {
      keeper.setCommitObserver([m = metrics.get()](double seconds, bool ok) {
        m->countCommit(seconds, ok);
      });
      keeper.setCheckpointObserver([m = metrics.get()](bool ok) { m->countCheckpoint(ok); });
      metrics_listener = std::make_unique<SideListener>(
          *settings.metrics_host, settings.metrics_port, 1024,
          [m = metrics.get(), &server, &keeper](tovek::http::HttpRequest req,
                                                tovek::http::Reply reply) {
            answerMetrics(std::move(req), std::move(reply), *m, server, keeper);
          });
      unsigned short metrics_port = metrics_listener->start();
      std::cout << "metrics on http://" << *settings.metrics_host << ":" << metrics_port
                << "/metrics" << std::endl;
    }

    std::unique_ptr<tovek::http::OperatorInterface> operator_interface;
    std::unique_ptr<SideListener> operator_listener;  // declared after the interface it calls
    if (settings.operator_host && settings.operator_token) {
      operator_interface = std::make_unique<tovek::http::OperatorInterface>(
          *settings.operator_token, keeper,
          [&server](std::function<void()> fn) { server.post(std::move(fn)); });
      operator_listener = std::make_unique<SideListener>(
          *settings.operator_host, settings.operator_port, 64 * 1024,
          [i = operator_interface.get()](tovek::http::HttpRequest req, tovek::http::Reply reply) {
            i->handle(std::move(req), std::move(reply));
          });
      unsigned short operator_port = operator_listener->start();
      std::cout << "operator interface on http://" << *settings.operator_host << ":"
                << operator_port << std::endl;
    } else if (settings.operator_host) {
      tovek::log::warn("settings.secret_missing",
                       {{"setting", "TOVEK_OPERATOR_TOKEN"},
                        {"message", "TOVEK_OPERATOR_TOKEN is not set; the operator interface is off"}});
    }

    unsigned short port = server.listen();
    server.stop_on_signals();
    // SIGHUP reads the release file again, so a newly published release is served without a
    // restart. A file that cannot be read or is not a release changes nothing.
    server.on_signal(SIGHUP, [&settings, &keeper] { reloadReleaseFile(settings, keeper); });
    std::cout << "listening on http://" << settings.listen_host << ":" << port << std::endl;
    tovek::log::info("service.listening",
                     {{"address", "http://" + settings.listen_host + ":" + std::to_string(port)},
                      {"database", settings.postgres_uri ? "postgresql"
                                   : settings.sqlite_path ? "sqlite"
                                                          : "memory"}});
    server.run();
    access_log.flush();
    tovek::log::info("service.stopped");
    return 0;
  } catch (const std::exception& e) {
    tovek::log::error("service.failed", {{"message", e.what()}});
    return 1;
  }
}
