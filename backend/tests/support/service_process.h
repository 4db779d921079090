// Starts the real tovek-service binary on 127.0.0.1 with port 0 and waits until it says where it
// listens. Tests talk to it over real HTTP (see http_client.h).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace tovek::testing {

class ServiceProcess {
 public:
  // `env` entries are added to (or override) the inherited environment; an empty value unsets.
  explicit ServiceProcess(std::map<std::string, std::string> env = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits; returns the exit status (or -1 when killed by a signal).
  int stop();
  // Sends SIGKILL and waits: the service gets no chance to finish anything.
  void killHard();
  // Everything the service printed to stdout/stderr so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string base_url_;
  std::string log_path_;
};

// Path of the built tovek-service (compiled in by CMake).
std::string service_binary();

}  // namespace tovek::testing
