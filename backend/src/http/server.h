// The HTTP/1.1 listener. Owns sockets, parsing, keep-alive and time-outs; hands each complete
// request to a handler and writes back what it returns.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/types.h"

namespace tovek::http {

// Looks at a request whose headers are read but whose body is not (`body` is empty). Answering
// refuses the request before its body is read; the connection is then closed.
using HeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8787;  // 0 picks a free port
  // Bodies above this are refused with 413 "Request body is too large." (chunked ones included).
  std::size_t body_limit = 1024 * 1024;
  HeadCheck head_check;  // optional
  // Open connections one peer address may hold; one more is closed at once (0: no cap). Peers in
  // `uncapped_addresses` (trusted proxies) are not counted.
  std::size_t max_connections_per_address = 0;
  std::vector<std::string> uncapped_addresses;
  // Called once per answered request with the method, raw target, status and duration in
  // milliseconds (optional).
  std::function<void(const std::string& method, const std::string& target, int status,
                      double millis)>
      access_log;
};

// Called for every request. Must not throw; runs on the server's I/O thread. A handler that needs
// to finish later (for example after a group commit) receives a `Reply` it may call from any thread
// exactly once.
using Reply = std::function<void(HttpResponse)>;
using Handler = std::function<void(HttpRequest, Reply)>;

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts listening; returns the bound port. Throws std::runtime_error on failure.
  unsigned short listen();
  // Runs the I/O loop on the calling thread until stop() is called.
  void run();
  // Stops accepting and ends run() once requests in flight are answered. Safe from any thread
  // and from signal-driven callbacks posted to the loop.
  void stop();

  // Calls stop() on SIGINT or SIGTERM (delivered through the I/O loop, not a signal handler).
  void stop_on_signals();

  // Calls `fn` on the I/O thread each time the process receives `signal` (SIGHUP, for example).
  void on_signal(int signal, std::function<void()> fn);

  // Runs `fn` on the I/O thread.
  void post(std::function<void()> fn);
  // HTTP connections open now (safe from any thread).
  long open_connections() const;
  // Connections closed at once for being over their address's cap, and pauses accept took for
  // running out of file descriptors, since the start (safe from any thread).
  long refused_connections() const;
  long accept_pauses() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovek::http
