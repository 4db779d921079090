/*
 * Runs the service as a child process that a test can read, stop or kill. The constructor builds
 * the child's environment, forks, and polls the log until the address line appears, so a
 * constructed object has a usable base_url(). The child's stdout and stderr share one temporary
 * log file, which output() reads from the start on each call. A pid_ above zero means a child
 * still to be reaped; stop() and killHard() reset it to -1, so a second call or the destructor
 * sends no further signal.
 */
#include "support/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tovek::testing {

std::string service_binary() { return TOVEK_SERVICE_BINARY; }

ServiceProcess::ServiceProcess(std::map<std::string, std::string> env) {
  char tmpl[] = "/tmp/tovek-service-log-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  log_path_ = tmpl;

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  merged["TOVEK_LISTEN"] = "127.0.0.1:0";
  // The test's own golden record names a folder for the client (support/golden.h); the service
  // records its answers only when a test asks for it by name.
  merged.erase("TOVEK_GOLDEN_RECORD");
  // An entry in env counts even when empty: TOVEK_DATABASE given as "" skips the memory default
  // here, and the loop below then unsets the variable.
  if (!merged.count("TOVEK_DATABASE") && !env.count("TOVEK_DATABASE")) merged["TOVEK_DATABASE"] = "memory";
  for (auto& [k, v] : env) {
    if (v.empty()) merged.erase(k);
    else merged[k] = v;
  }
  std::vector<std::string> storage;
  for (auto& [k, v] : merged) storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of storage, so storage is filled completely first and has
  // to live until execve.
  for (auto& s : storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = service_binary();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    char* argv[] = {bin.data(), nullptr};
    execve(bin.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fd);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string marker = "listening on ";
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = output();
    auto pos = out.find(marker);
    if (pos != std::string::npos) {
      auto end = out.find('\n', pos);
      // The log may be read in mid-line; waiting for the newline keeps a cut-off port out of
      // base_url_.
      if (end != std::string::npos) {
        base_url_ = out.substr(pos + marker.size(), end - pos - marker.size());
        return;
      }
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("tovek-service exited early:\n" + out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("tovek-service did not start:\n" + output());
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

int ServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServiceProcess::killHard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ServiceProcess::output() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tovek::testing
