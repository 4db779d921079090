// tovek-service: the platform service. Reads its settings from the environment (see --help),
// loads the store, serves until SIGINT or SIGTERM, then finishes what is in flight and exits 0.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "http/front.h"
#include "http/server.h"
#include "persistence/sqlite_database.h"
#include "persistence/store_keeper.h"
#include "settings.h"
#include "store/release_source.h"
#include "store/tovek_store.h"

namespace {

// One line per answered request: method, path without the query (queries may carry secrets),
// status and duration. Headers and bodies are never logged.
//
// Lines are gathered while the I/O loop has other work ready and written with one write() by a
// function posted behind that work, so a busy service does not pay a system call per request
// and a quiet one still logs each request as soon as it is answered.
class AccessLog {
 public:
  void attach(tovek::http::Server& server) { server_ = &server; }

  void add(const std::string& method, const std::string& target, int status, double millis) {
    const bool was_empty = pending_.empty();
    std::string_view path(target);
    path = path.substr(0, path.find('?'));
    pending_ += tovek::store::formatTimestamp(tovek::store::systemClockMillis());
    pending_ += ' ';
    pending_ += method;
    pending_ += ' ';
    for (char c : path) pending_ += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    pending_ += ' ';
    appendNumber(status);
    pending_ += ' ';
    // Tenths of a millisecond, rounded.
    const auto tenths = static_cast<std::int64_t>(std::llround(millis < 0 ? 0 : millis * 10));
    appendNumber(tenths / 10);
    pending_ += '.';
    pending_ += static_cast<char>('0' + tenths % 10);
    pending_ += "ms\n";
    if (pending_.size() >= kFlushAt || !server_) {
      flush();
    } else if (was_empty) {
      server_->post([this] { flush(); });
    }
  }

  void flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
      ssize_t n = ::write(STDERR_FILENO, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a log that cannot be written must not stop the service
      done += static_cast<std::size_t>(n);
    }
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

std::unique_ptr<tovek::persistence::StateDatabase> openDatabase(const tovek::Settings& settings) {
  if (!settings.sqlite_path) return nullptr;
  std::filesystem::path path(*settings.sqlite_path);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  return std::make_unique<tovek::persistence::SqliteDatabase>(path.string());
}

// --export-state: prints the stored state (the row with the journal applied) and exits. Reads
// only, so it may run beside a service using the same database.
int exportState() {
  try {
    const tovek::Settings settings = tovek::settingsFromEnvironment();
    if (!settings.sqlite_path) {
      std::cerr << "tovek-service: --export-state needs TOVEK_DATABASE\n";
      return 2;
    }
    if (!std::filesystem::exists(*settings.sqlite_path)) {
      std::cerr << "tovek-service: no database at " << *settings.sqlite_path << "\n";
      return 1;
    }
    tovek::persistence::SqliteDatabase db(*settings.sqlite_path);
    std::cout << tovek::persistence::exportState(db) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tovek-service: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << tovek::settingsHelp();
      return 0;
    }
    if (arg == "--export-state" && argc == 2) return exportState();
    std::cerr << "tovek-service: unknown argument " << arg << " (see --help)\n";
    return 2;
  }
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
    options.head_check = [&front](const tovek::http::HttpRequest& head) {
      return front->checkHead(head);
    };
    AccessLog access_log;
    options.access_log = [&access_log](const std::string& method, const std::string& target,
                                       int status, double millis) {
      access_log.add(method, target, status, millis);
    };
    tovek::http::Server server(options,
                               [&front](tovek::http::HttpRequest req, tovek::http::Reply reply) {
                                 front->handle(std::move(req), std::move(reply));
                               });
    access_log.attach(server);
    // Declared after the server: the keeper's writer thread posts to the server's loop, so the
    // keeper must be gone (its commit finished) before the server is.
    tovek::store::StoreOptions store_options;
    store_options.launchTokenSecret = settings.launch_token_secret;
    tovek::persistence::StoreKeeper keeper(openDatabase(settings),
                                           [&server](std::function<void()> fn) {
                                             server.post(std::move(fn));
                                           },
                                           std::move(store_options),
                                           tovek::persistence::CheckpointPolicy{
                                               settings.checkpoint_entries, 64u << 20});
    if (keeper.loadError()) {
      std::cerr << "tovek-service: the stored state cannot be loaded: " << *keeper.loadError()
                << "\n";
    }
    if (!settings.launch_token_secret || settings.launch_token_secret->empty()) {
      std::cerr << "tovek-service: TOVEK_LAUNCH_TOKEN_SECRET is not set; match reservations and "
                   "lobby starts will be refused\n";
    }
    tovek::http::Front handler(settings, keeper);
    front = &handler;

    unsigned short port = server.listen();
    server.stop_on_signals();
    std::cout << "listening on http://" << settings.listen_host << ":" << port << std::endl;
    server.run();
    access_log.flush();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tovek-service: " << e.what() << "\n";
    return 1;
  }
}
