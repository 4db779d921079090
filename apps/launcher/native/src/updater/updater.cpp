/*
 * Asks the update service for a newer launcher, then downloads, verifies and installs it.
 * check_launcher_update stores what check_for_update found in a mutex-guarded slot, and
 * install_launcher_update acts only on that stored offer, so a successful check has to come first.
 * download_and_install prepares the key and picks one of two routes by the URL: replacing an
 * executable, or passing a Debian package to an external tool. Both routes write to a temporary
 * place and verify the signature there before anything is installed.
 */
#include "updater/updater.h"

#include <cstdlib>

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/logs.h"
#include "core/relaunch.h"
#include "updater/minisign.h"
#include "updater/semver.h"

#ifndef TOVEK_UPDATER_PUBKEY
#define TOVEK_UPDATER_PUBKEY ""
#endif

// posix_spawn takes the environment as an argument; run_and_wait passes on the launcher's own.
extern char** environ;

namespace tovek::launcher {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Sets the options shared by checks and downloads. The static makes curl's global setup run once
// even when two worker threads arrive together. The result may be null, so callers test it. curl
// copies string options, so `url` need not outlive this call.
CurlHandle new_request(const std::string& url, long timeout_seconds) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  CurlHandle curl(curl_easy_init());
  if (!curl) return curl;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a protocol list of their own; a redirect to another scheme, such as file, is
  // refused.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Requests run on worker threads, where curl's signal-based timeouts could disturb the rest of
  // the process.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  // No total limit for downloads: a slow line is fine as long as bytes keep coming.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit of 1 byte per second, this aborts a transfer that has stalled for
  // timeout_seconds.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, timeout_seconds);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "tovek-launcher/" TOVEK_LAUNCHER_VERSION);
  return curl;
}

// curl treats a return value other than the number of bytes offered as a write error and ends the
// transfer.
size_t append_to_string(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// write may accept only part of a block, so the loop carries on with the rest: of 8000 bytes with
// 5000 accepted, the pointer moves on by 5000 and 3000 remain.
size_t write_to_fd(char* data, size_t size, size_t n, void* out) {
  int fd = *static_cast<int*>(out);
  size_t left = size * n;
  while (left > 0) {
    ssize_t w = ::write(fd, data, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return 0;  // makes curl fail with a write error
    }
    data += w;
    left -= static_cast<size_t>(w);
  }
  return size * n;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a value that contains the placeholder is not
  // expanded again and the loop ends. `from` must not be empty.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// A missing member and one of another type both give an empty string, so callers need a single
// test.
std::string text_member(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Downloads `url` into the open file `fd`.
Result<Unit> download_to_fd(const std::string& url, int fd, long timeout_seconds) {
  CurlHandle curl = new_request(url, timeout_seconds);
  if (!curl) return Error{"Could not download the launcher update: no HTTP client"};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_to_fd);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &fd);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    return Error{std::string("Could not download the launcher update: ") +
                 curl_easy_strerror(rc)};
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // curl reports success for an HTTP error such as 404, whose page is by then already in the file.
  // This check makes the callers drop it.
  if (status < 200 || status >= 300) {
    return Error{"Could not download the launcher update: HTTP status " +
                 std::to_string(status)};
  }
  return Unit{};
}

bool is_debian_package(const std::string& url) {
  // The query and fragment are cut off first, so "tovek.deb?x=1" still counts as a package. The
  // comparison is case-sensitive.
  std::string path = url.substr(0, url.find_first_of("?#"));
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".deb") == 0;
}

// Runs `command` (split at spaces) with `extra` appended and waits for it.
Result<Unit> run_and_wait(const std::string& command, const std::string& extra) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  // No shell is involved, so quotes in `command` have no special meaning, while `extra` stays one
  // argument even if it contains spaces.
  words.push_back(extra);
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not change from here until the spawn.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the command has to start with the program's path.
  int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error{"Could not install the launcher update: " + os_error_text(rc)};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{"Could not install the launcher update: " + os_error_text(errno)};
  }
  // A tool killed by a signal has no exit status and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error{"Could not install the launcher update: the package tool failed"};
  }
  return Unit{};
}

// Removes a file on scope exit unless released.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A copy would unlink the same path a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// The order is download, flush, verify, set the mode, rename. A failure at any step before the
// rename leaves the target as it was, and TempFile removes the partial file.
Result<Unit> install_executable(const UpdaterSettings& settings, const LauncherUpdate& update,
                                const MinisignPublicKey& key, const std::string& target) {
  // The new file is written beside the target so the final rename is atomic (same file system):
  // a running launcher keeps its old inode, the next start gets the new one.
  std::string pattern = (fs::path(target).parent_path() / ".tovek-launcher-update-XXXXXX").string();
  // mkstemp overwrites the X characters in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return Error{"Could not install the launcher update: " + os_error_text(errno)};
  TempFile temp(name.data());
  auto downloaded = download_to_fd(update.url, fd, settings.timeout_seconds);
  // Flushing before the rename keeps a system crash from leaving the target's name on a file whose
  // data never reached the disk. The result is examined only after the close, so no return path
  // leaks the descriptor.
  int sync_rc = ::fsync(fd);
  ::close(fd);
  if (!downloaded) return Error{downloaded.error()};
  if (sync_rc != 0) return Error{"Could not install the launcher update: " + os_error_text(errno)};

  auto verified = verify_minisign_file(key, update.signature, temp.path());
  if (!verified) return Error{verified.error()};

  // mkstemp creates the file with mode 0600. The mode is set before the rename, so the target's
  // name never refers to a file that cannot be executed.
  if (::chmod(temp.path().c_str(), 0755) != 0 ||
      ::rename(temp.path().c_str(), target.c_str()) != 0) {
    return Error{"Could not install the launcher update: " + os_error_text(errno)};
  }
  // After the rename the temporary name is gone, so the destructor has nothing left to remove.
  temp.release();
  return Unit{};
}

// Downloads into a fresh directory from mkdtemp, which only the current user can enter, and starts
// the package tool only once the signature has verified.
Result<Unit> install_debian_package(const UpdaterSettings& settings, const LauncherUpdate& update,
                                    const MinisignPublicKey& key) {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "tovek-launcher-update-XXXXXX").string();
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!::mkdtemp(dir.data())) {
    return Error{"Could not install the launcher update: " + os_error_text(errno)};
  }
  // Removes the directory on every return below. As run_and_wait blocks until the tool exits, the
  // package stays in place while it is being installed.
  struct DirCleanup {
    std::string path;
    ~DirCleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{dir.data()};
  std::string package = std::string(dir.data()) + "/tovek-launcher.deb";
  // O_EXCL refuses a file that already exists, and O_CLOEXEC keeps the descriptor out of processes
  // started meanwhile by other threads.
  int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error{"Could not install the launcher update: " + os_error_text(errno)};
  auto downloaded = download_to_fd(update.url, fd, settings.timeout_seconds);
  ::close(fd);
  if (!downloaded) return Error{downloaded.error()};
  auto verified = verify_minisign_file(key, update.signature, package);
  if (!verified) return Error{verified.error()};
  return run_and_wait(settings.deb_installer, package);
}

std::mutex PENDING_LAUNCHER_UPDATE_LOCK;
// The offer from the last successful check. Read and write it only under the lock above.
std::optional<LauncherUpdate> PENDING_LAUNCHER_UPDATE;

}  // namespace

std::string launcher_api_base_url() {
  const char* configured = std::getenv("TOVEK_API_BASE_URL");
  std::string base = configured && *configured ? configured : TOVEK_API_BASE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Fields not set here keep the defaults of UpdaterSettings; the empty executable_path makes an
// install replace the running executable.
UpdaterSettings default_updater_settings() {
  UpdaterSettings s;
  s.endpoint_template = launcher_api_base_url() + "/updates/launcher/{{target}}/{{current_version}}";
  s.public_key = TOVEK_UPDATER_PUBKEY;
  s.current_version = TOVEK_LAUNCHER_VERSION;
  return s;
}

Result<std::optional<LauncherUpdate>> check_for_update(const UpdaterSettings& settings) {
  std::string url = replace_all(settings.endpoint_template, "{{target}}", settings.target);
  url = replace_all(url, "{{current_version}}", settings.current_version);
  CurlHandle curl = new_request(url, settings.timeout_seconds);
  if (!curl) return Error{"Could not check for launcher updates: no HTTP client"};
  std::string body;
  // Unlike a download, a check has a total time limit, so a server that trickles out its answer
  // cannot hold it open.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, settings.timeout_seconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    return Error{std::string("Could not check for launcher updates: ") + curl_easy_strerror(rc)};
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // A 204 has no body, so it must be handled before the JSON is parsed.
  if (status == 204) return std::optional<LauncherUpdate>{};
  if (status < 200 || status >= 300) {
    return Error{"Could not check for launcher updates: HTTP status " + std::to_string(status)};
  }

  boost::system::error_code ec;
  json::value answer = json::parse(body, ec);
  // A parse error and valid JSON that is not an object both end up as a null pointer.
  const json::object* o = ec ? nullptr : answer.if_object();
  if (!o || text_member(*o, "version").empty()) {
    return Error{"Could not check for launcher updates: the answer is not a launcher release"};
  }
  LauncherUpdate update;
  update.version = text_member(*o, "version");
  update.current_version = settings.current_version;
  update.date = text_member(*o, "pub_date");
  update.body = text_member(*o, "notes");
  auto newer = compare_semver(update.version, settings.current_version);
  if (!newer) {
    return Error{"Could not check for launcher updates: invalid version \"" + update.version +
                 "\""};
  }
  // Decided before the platform lookup, so a release that is not newer is no error even without an
  // entry for this target. With 1.4.0 running, an offered 1.4.0-beta.1 compares as -1 and gives no
  // update.
  if (*newer <= 0) return std::optional<LauncherUpdate>{};

  const json::value* platforms = o->if_contains("platforms");
  const json::value* entry = platforms && platforms->is_object()
                                 ? platforms->as_object().if_contains(settings.target)
                                 : nullptr;
  if (!entry || !entry->is_object() || text_member(entry->as_object(), "url").empty()) {
    return Error{"Launcher update " + update.version + " has no installer for " +
                 settings.target + "."};
  }
  update.url = text_member(entry->as_object(), "url");
  // A missing signature does not stop the offer; download_and_install refuses it later.
  update.signature = text_member(entry->as_object(), "signature");
  return std::optional<LauncherUpdate>{std::move(update)};
}

Result<Unit> download_and_install(const UpdaterSettings& settings, const LauncherUpdate& update) {
  if (settings.public_key.empty()) {
    return Error{"Launcher updates cannot be verified: this build has no update public key."};
  }
  // The key and the presence of a signature are checked before any network traffic, so an update
  // that could not be verified is not downloaded.
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return Error{key.error()};
  if (update.signature.empty()) return Error{"The update has no signature."};

  if (is_debian_package(update.url)) return install_debian_package(settings, update, *key);

  std::string target = settings.executable_path;
  if (target.empty()) {
    auto exe = current_executable_path();
    if (!exe) return Error{"Could not install the launcher update: " + exe.error()};
    target = *exe;
  }
  return install_executable(settings, update, *key, target);
}

Result<json::value> check_launcher_update() {
  append_launcher_log("check_launcher_update requested");
  auto found = check_for_update(default_updater_settings());
  if (!found) {
    append_launcher_log("launcher update check failed: " + found.error());
    return Error{found.error()};
  }
  // Locked only after the network call, so a slow check does not hold up an install. A failed
  // check keeps the earlier offer, while one that finds nothing clears it.
  std::lock_guard lock(PENDING_LAUNCHER_UPDATE_LOCK);
  PENDING_LAUNCHER_UPDATE = *found;
  if (!*found) return json::value(nullptr);
  const LauncherUpdate& u = **found;
  return json::value(json::object{{"version", u.version},
                                  {"currentVersion", u.current_version},
                                  {"date", u.date},
                                  {"body", u.body}});
}

Result<json::value> install_launcher_update(const std::string& version) {
  append_launcher_log("install_launcher_update requested: " + version);
  std::optional<LauncherUpdate> update;
  {
    std::lock_guard lock(PENDING_LAUNCHER_UPDATE_LOCK);
    // Works on a copy, so the lock is not held through the download and a check running meanwhile
    // cannot change the update being installed.
    update = PENDING_LAUNCHER_UPDATE;
  }
  // The version must match the stored offer, so a caller holding an outdated answer gets an error
  // instead of a different release.
  if (!update || update->version != version) {
    return Error{"No launcher update " + version + " has been offered; check for updates first."};
  }
  auto installed = download_and_install(default_updater_settings(), *update);
  if (!installed) {
    append_launcher_log("launcher update failed: " + installed.error());
    return Error{installed.error()};
  }
  append_launcher_log("launcher update " + version + " installed");
  return json::value(nullptr);
}

}  // namespace tovek::launcher
