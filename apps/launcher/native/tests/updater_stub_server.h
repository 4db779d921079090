// A small HTTP/1.1 server on 127.0.0.1 (port 0) standing in for the service's update route and
// the release file host. Each route answers a fixed status and body; requested paths are recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct StubResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class StubHttpServer {
 public:
  StubHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StubHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void route(const std::string& path, StubResponse response) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(response);
  }
  std::vector<std::string> requested() {
    std::lock_guard lock(mu_);
    return requested_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    size_t sp1 = request.find(' ');
    size_t sp2 = request.find(' ', sp1 + 1);
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    StubResponse response{404, "{\"error\":\"Not found\"}"};
    {
      std::lock_guard lock(mu_);
      requested_.push_back(path);
      if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Stub\r\n";
    if (response.status != 204) {
      head += "Content-Type: " + response.content_type + "\r\nContent-Length: " +
              std::to_string(response.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    std::string out = head + (response.status == 204 ? "" : response.body);
    size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, StubResponse> routes_;
  std::vector<std::string> requested_;
  std::thread thread_;
};
