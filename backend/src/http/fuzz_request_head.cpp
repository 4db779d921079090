// libFuzzer target: raw bytes sent to the real HTTP server over 127.0.0.1 (request heads, body
// framing with Content-Length and chunked coding, pipelining). The server runs once for the whole
// run with a handler that echoes the body's length. Checked: every answer the server sends is an
// HTTP/1.1 status line, no answer is a 5xx, and the server answers a plain request after every
// input (nothing has stalled or broken it).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "http/server.h"

namespace {

using namespace tovek::http;

unsigned short start_server() {
  // Lives for the whole process: its loop thread runs until the fuzzer exits.
  static Server* server = nullptr;
  ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.body_limit = 4096;
  options.head_check = [](const HttpRequest& head) -> std::optional<HttpResponse> {
    if (head.target == "/refuse") return HttpResponse{403, {}, {}, "refused\n", {}};
    return std::nullopt;
  };
  server = std::make_unique<Server>(options, [](HttpRequest request, Reply reply) {
             reply(HttpResponse{200, {}, {}, std::to_string(request.body.size()) + "\n", {}});
           }).release();
  unsigned short port = server->listen();
  std::thread([] { server->run(); }).detach();
  return port;
}

// Sends `bytes`, half-closes, and reads until the server closes (or 5 s pass: a stall).
std::string exchange(unsigned short port, std::string_view bytes) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int fd = -1;
  for (int tries = 0;; ++tries) {
    if (tries == 100) std::abort();  // the server no longer accepts
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Closed with a reset: thousands of exchanges a second would otherwise use up the local
    // ports in TIME_WAIT.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (a refused request)
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) std::abort();  // stalled
      break;                                                      // reset: closed
    }
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned short port = start_server();
  std::string answer = exchange(port, std::string_view(reinterpret_cast<const char*>(data), size));
  // Answers are status lines with their messages (100 Continue may precede a final one).
  if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0) std::abort();
  if (answer.find("HTTP/1.1 5") != std::string::npos) std::abort();
  // The server still answers (a few tries: a loaded machine may stall one exchange past the
  // server's own time-outs).
  for (int tries = 0; tries < 3; ++tries) {
    if (exchange(port, "GET /alive HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            .rfind("HTTP/1.1 200 ", 0) == 0) {
      return 0;
    }
  }
  std::abort();
}
