// Drives the real tovek-launcher under its own Xvfb through WebKitWebDriver.
//
// Each DesktopLauncher owns: a temporary folder (HOME and XDG_DATA_HOME of the launcher), an
// Xvfb on a free display (-displayfd), a WebKitWebDriver on a free port that starts the launcher
// with --automation, and the WebDriver session. Every process runs in a process group of its
// own; the destructor ends the session and waits until every process of those groups (the
// launcher and its WebKit helpers included) is gone.
//
// Service starts the platform service (and its mail stand-in) for a test on a port of its own; the
// launcher reaches it through TOVEK_API_BASE_URL (Service::launcher_env()).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace desktop {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

inline bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True while `pid` exists and is not a zombie.
inline bool process_alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A loopback port that is bound but never listens, held for the object's lifetime: connections to
// it are refused at once, and no other program can take it meanwhile. A launcher under test that
// has no service of its own is pointed here, never at the built-in address, so whatever happens to
// run on this machine's default port cannot answer it.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("could not reserve a loopback port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A child process in a new process group; the group is ended and reaped on destruction.
class ProcessGroup {
 public:
  ProcessGroup(std::vector<std::string> argv, const std::vector<std::string>& env,
               const std::string& output_log = "") {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Their chatter goes to a log beside the test's files (shown when a test fails).
    if (!output_log.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, output_log.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ProcessGroup() { stop(); }
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  pid_t pid() const { return pid_; }

  // Ends every process of the group: SIGTERM, then SIGKILL after a grace period.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    reap();
    if (!wait_until([&] { return group_gone(); }, std::chrono::seconds(10))) {
      ::kill(-pid_, SIGKILL);
      wait_until([&] { return group_gone(); }, std::chrono::seconds(10));
    }
    reap();
    pid_ = -1;
  }

 private:
  void reap() {
    int status = 0;
    ::waitpid(pid_, &status, WNOHANG);
  }
  bool group_gone() {
    reap();
    return ::kill(-pid_, 0) != 0 && errno == ESRCH;
  }
  pid_t pid_ = -1;
};

inline std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : overrides) replaced |= (k == name);
    if (!replaced && name != "WAYLAND_DISPLAY") env.push_back(entry);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

// Xvfb on the first free display; -displayfd tells us which.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"};
    process_ = std::make_unique<ProcessGroup>(argv, environment_with({}), "/dev/null");
    ::close(fds[1]);
    std::string number;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number.substr(0, number.find('\n'));
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ProcessGroup> process_;
  std::string display_;
};

inline size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class DesktopLauncher {
 public:
  // `binary`: the launcher executable to start (the build's, or a copy the test can remove);
  // `extra_env`: further variables for the launcher (and so for the games it starts).
  DesktopLauncher(const fs::path& root, const fs::path& binary,
                  const std::vector<std::pair<std::string, std::string>>& extra_env = {})
      : root_(root), binary_(binary) {
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    port_ = free_port();
    std::vector<std::pair<std::string, std::string>> env = {
        {"DISPLAY", display_.display()},
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()}};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    bool has_service = false;
    for (const auto& [name, value] : extra_env) has_service |= name == "TOVEK_API_BASE_URL";
    if (!has_service) {
      env.emplace_back("TOVEK_API_BASE_URL",
                       "http://127.0.0.1:" + std::to_string(no_service_.port()) + "/api");
    }
    driver_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)},
        environment_with(env), (root_ / "processes.log").string());
    if (!wait_until([&] { return request("GET", "/status", "").ok; }, std::chrono::seconds(30))) {
      throw std::runtime_error("WebKitWebDriver did not answer");
    }
    json::object capabilities{
        {"capabilities",
         json::object{{"alwaysMatch",
                       json::object{{"webkitgtk:browserOptions",
                                     json::object{{"binary", binary.string()},
                                                  {"args", json::array{"--automation"}}}}}}}}};
    auto created = request("POST", "/session", json::serialize(capabilities));
    if (!created.ok) throw std::runtime_error("no WebDriver session: " + created.body);
    session_ = std::string(
        json::parse(created.body).at("value").at("sessionId").as_string());
    request("POST", "/session/" + session_ + "/timeouts", R"({"script":60000})");
  }

  ~DesktopLauncher() {
    if (!session_.empty()) request("DELETE", "/session/" + session_, "");
    driver_.reset();  // the launcher and its WebKit helpers run in the driver's group
  }

  const fs::path& root() const { return root_; }
  fs::path data_root() const { return root_ / "data/com.tovek.launcher"; }
  fs::path launcher_log() const { return data_root() / "logs/tovek-launcher.log"; }
  fs::path startup_log() const {
    return root_ / "home/.local/share/com.tovek.launcher/logs/tovek-launcher-startup.log";
  }

  // Runs a synchronous script in the page; the value of `return ...`.
  json::value execute(const std::string& script, json::array args = {}) {
    return command_response("/execute/sync", script, std::move(args));
  }
  // Runs an asynchronous script; it finishes by calling its last argument.
  json::value execute_async(const std::string& script, json::array args = {}) {
    return command_response("/execute/async", script, std::move(args));
  }

  // Posts one message to the native bridge exactly as the page does; the reply envelope.
  json::value post_message(const json::value& message) {
    return execute_async(
        "const [message, done] = arguments;"
        "window.webkit.messageHandlers.tovek.postMessage(message)"
        "  .then(done, (e) => done({transportError: String(e)}));",
        json::array{message});
  }
  json::value invoke(const std::string& command, json::object args = {}) {
    return post_message(json::object{{"command", command}, {"args", std::move(args)}});
  }

  // Waits until the embedded UI has drawn its own frame into #root (not just the static first
  // picture of index.html).
  bool wait_for_page() {
    return wait_until(
        [&] {
          try {
            auto v = execute(
                "return document.readyState === 'complete' && "
                "!!document.querySelector('#root [data-testid=tovek-root]');");
            return v.is_bool() && v.as_bool();
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(60));
  }

  // The launcher process the driver started (found by its command line), or -1.
  pid_t launcher_pid() const {
    std::string prefix = binary_.string() + std::string(1, '\0') + "--automation";
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (read_file(entry.path() / "cmdline").rfind(prefix, 0) == 0 &&
          process_alive(std::stoi(name))) {
        return std::stoi(name);
      }
    }
    return -1;
  }

  // Closes the window as a user would and waits until the launcher process has ended.
  bool close_window() {
    pid_t pid = launcher_pid();
    request("DELETE", "/session/" + session_ + "/window", "");
    session_.clear();
    return pid > 0 && wait_until([&] { return !process_alive(pid); }, std::chrono::seconds(30));
  }

  // Clicks the first element matching the CSS selector as a user would: a real pointer click,
  // so the page acts on a user gesture (which opening a window needs).
  void click(const std::string& selector) {
    auto found = request("POST", "/session/" + session_ + "/element",
                         json::serialize(json::object{{"using", "css selector"}, {"value", selector}}));
    if (!found.ok) throw std::runtime_error("no element " + selector + ": " + found.body);
    json::value reference = json::parse(found.body).at("value");
    std::string id(reference.as_object().begin()->value().as_string());
    auto clicked = request("POST", "/session/" + session_ + "/element/" + id + "/click", "{}");
    if (!clicked.ok) throw std::runtime_error("click on " + selector + ": " + clicked.body);
  }

  json::value get(const std::string& path) {
    auto r = request("GET", "/session/" + session_ + path, "");
    if (!r.ok) throw std::runtime_error(r.body);
    return json::parse(r.body).at("value");
  }

 private:
  struct Response {
    bool ok = false;
    std::string body;
  };

  json::value command_response(const std::string& path, const std::string& script,
                               json::array args) {
    json::object body{{"script", script}, {"args", std::move(args)}};
    auto r = request("POST", "/session/" + session_ + path, json::serialize(body));
    if (!r.ok) throw std::runtime_error("WebDriver: " + r.body);
    return json::parse(r.body).at("value");
  }

  Response request(const std::string& method, const std::string& path, const std::string& body) {
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    std::string out;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method != "GET" && method != "DELETE") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return {rc == CURLE_OK && status >= 200 && status < 300, out};
  }

  fs::path root_;
  fs::path binary_;
  VirtualDisplay display_;
  RefusingPort no_service_;
  int port_ = 0;
  std::unique_ptr<ProcessGroup> driver_;
  std::string session_;
};

// The port of the first "listening on http://HOST:PORT" line that `log` has after byte `from`, or 0.
inline int listening_port(const fs::path& log, size_t from = 0) {
  const std::string text = read_file(log);
  if (text.size() <= from) return 0;
  const std::string marker = "listening on http://";
  size_t at = text.find(marker, from);
  if (at == std::string::npos) return 0;
  size_t end = text.find('\n', at);
  if (end == std::string::npos) return 0;  // the line is not complete yet
  const std::string address = text.substr(at + marker.size(), end - at - marker.size());
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  const std::string digits = address.substr(colon + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(digits);
}

// Starts `argv` in a process group of its own with its output appended to `log`, and waits until
// it says it listens; the port it listens on (0 when it ended or stayed silent).
inline int start_listening(std::unique_ptr<ProcessGroup>& process, std::vector<std::string> argv,
                           const std::vector<std::string>& env, const fs::path& log) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  const size_t from = ec ? 0 : static_cast<size_t>(size);
  process = std::make_unique<ProcessGroup>(std::move(argv), env, log.string());
  int port = 0;
  wait_until(
      [&] {
        port = listening_port(log, from);
        return port != 0 || !process_alive(process->pid());
      },
      std::chrono::seconds(30));
  return port;
}

// One request to the service; the parsed answer.
inline json::value call_service(const std::string& method, const std::string& url,
                                const std::string& body, const std::vector<std::string>& header_lines) {
  CURL* curl = curl_easy_init();
  std::string out;
  curl_slist* headers = nullptr;
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(rc));
  return json::parse(out);
}

inline json::value post_json(const std::string& url, const json::object& body) {
  return call_service("POST", url, json::serialize(body), {"Content-Type: application/json"});
}

inline json::value get_json(const std::string& url, const std::string& token) {
  return call_service("GET", url, "", {"Authorization: Bearer " + token});
}

// Text a script returns from the page, or "" while it cannot be read.
inline std::string page_text(DesktopLauncher& launcher, const std::string& script,
                             json::array args = {}) {
  try {
    json::value v = launcher.execute(script, std::move(args));
    return v.is_string() ? std::string(v.as_string()) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// Clicks the enabled button labelled `label` inside `scope` (a selector); false when there is none.
inline bool click_button(DesktopLauncher& launcher, const std::string& scope, const std::string& label) {
  try {
    json::value clicked = launcher.execute(
        "const [scope, label] = arguments;"
        "const b = [...document.querySelectorAll(scope + ' button')]"
        "  .find((x) => x.textContent.trim() === label && !x.disabled);"
        "if (b) b.click(); return !!b;",
        json::array{scope, label});
    return clicked.is_bool() && clicked.as_bool();
  } catch (const std::exception&) {
    return false;
  }
}

// Runs a program to its end with this process's environment; its exit status, or -1.
inline int run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stores a session token in the launcher's page and reloads it; true once the page shows the
// signed-in navigation ("Log out") within a minute.
inline bool sign_in_with_session(DesktopLauncher& launcher, const std::string& token) {
  launcher.execute(
      "localStorage.setItem('tovek.session.v2', arguments[0]); location.reload(); return null;",
      json::array{token});
  return wait_until(
      [&] {
        return page_text(launcher,
                         "return [...document.querySelectorAll('nav button')]"
                         "  .some((b) => b.textContent.trim() === 'Log out') ? 'in' : '';") == "in";
      },
      std::chrono::seconds(60));
}

// The platform service for one test, on 127.0.0.1 with a fresh SQLite database under
// `root`/service, and the mail stand-in as its e-mail API (what it sends is recorded in
// mail_records()). Both take a free port of their own choosing; the service keeps its port when
// restarted, so a launcher started with launcher_env() keeps reaching it. `env` adds to or replaces
// the service's variables. Output goes to service.log and mail.log under `root`.
class Service {
 public:
  explicit Service(fs::path root, std::vector<std::pair<std::string, std::string>> env = {})
      : root_(std::move(root)), env_(std::move(env)) {}

  // Starts the service (again, on the same port, when it ran before); true once it listens.
  bool start() {
    if (!mail_ && !start_mail()) return false;
    process_.reset();
    fs::create_directories(root_ / "service");
    std::vector<std::pair<std::string, std::string>> env = {
        {"TOVEK_LISTEN", "127.0.0.1:" + std::to_string(port_)},
        {"TOVEK_DATABASE", "sqlite:" + database().string()},
        {"RESEND_API_KEY", kMailKey},
        {"TOVEK_RESEND_API_URL", "http://127.0.0.1:" + std::to_string(mail_port_)}};
    for (const auto& [name, value] : env_) {
      bool replaced = false;
      for (auto& entry : env) {
        if (entry.first == name) entry.second = value, replaced = true;
      }
      if (!replaced) env.emplace_back(name, value);
    }
    const int port = start_listening(process_, {TOVEK_SERVICE_BINARY}, environment_with(env), log());
    if (port == 0 || (port_ != 0 && port != port_)) return false;
    port_ = port;
    return true;
  }

  // Ends the service (an outage); start() brings it back on the same port and database.
  void stop() { process_.reset(); }

  int port() const { return port_; }
  std::string api() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
  // What a launcher needs to talk to this service.
  std::vector<std::pair<std::string, std::string>> launcher_env() const {
    return {{"TOVEK_API_BASE_URL", api()}};
  }
  // The service's SQLite file; a test may seed it before the first start().
  fs::path database() const { return root_ / "service/tovek.db"; }
  fs::path log() const { return root_ / "service.log"; }
  fs::path mail_log() const { return root_ / "mail.log"; }
  fs::path mail_records() const { return root_ / "mail.jsonl"; }

  // Registers `email` and confirms it with the code the mail stand-in recorded; the session
  // answer ({token, user}), or null when either step fails.
  json::value verified_player(const std::string& email, const std::string& display_name) {
    json::value registered = post_json(
        api() + "/auth/email/register",
        {{"email", email}, {"displayName", display_name}, {"password", "battle4Ever"}});
    if (!registered.is_object() || !registered.as_object().contains("verificationId")) return nullptr;
    std::string code;
    const bool sent = wait_until(
        [&] {
          std::smatch m;
          const std::string text = read_file(mail_records());
          static const std::regex six(R"(\b(\d{6})\b)");
          if (!std::regex_search(text, m, six)) return false;
          code = m[1];
          return true;
        },
        std::chrono::seconds(30));
    if (!sent) return nullptr;
    json::value session = post_json(api() + "/auth/email/confirm",
                                    {{"verificationId", registered.at("verificationId")}, {"code", code}});
    return session.is_object() && session.as_object().contains("token") ? session : json::value(nullptr);
  }

 private:
  static constexpr const char* kMailKey = "desktop-mail-key";

  bool start_mail() {
    mail_port_ = start_listening(mail_,
                                 {TOVEK_MAIL_STANDIN, "--listen", "127.0.0.1:0", "--key", kMailKey,
                                  "--record", mail_records().string()},
                                 environment_with({}), mail_log());
    return mail_port_ != 0;
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::string>> env_;
  int port_ = 0, mail_port_ = 0;
  std::unique_ptr<ProcessGroup> mail_;  // declared first: ends after the service
  std::unique_ptr<ProcessGroup> process_;
};

// Makes a recording program the desktop's default browser for http and https in the launcher's
// environment (XDG_DATA_HOME and XDG_CONFIG_HOME of DesktopLauncher); returns the file it writes
// every address it is given to, one per line.
inline fs::path install_recording_browser(const fs::path& root) {
  fs::path record = root / "browser-opened.txt";
  fs::path program = root / "bin/record-browser";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(program, fs::perms(0755));
  fs::create_directories(root / "data/applications");
  std::ofstream(root / "data/applications/tovek-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << program.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  fs::create_directories(root / "config");
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=tovek-test-browser.desktop\n"
         "x-scheme-handler/https=tovek-test-browser.desktop\n";
  return record;
}

// A temporary folder removed at the end of the test.
class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "tovek-desktop-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace desktop
