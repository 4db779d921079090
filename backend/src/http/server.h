// The HTTP/1.1 listener. Owns sockets, parsing, keep-alive and time-outs; hands each complete
// request to a handler and writes back what it returns.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/types.h"

namespace tovek::http {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8787;  // 0 picks a free port
  std::size_t body_limit = 1024 * 1024;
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

  // Runs `fn` on the I/O thread.
  void post(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovek::http
