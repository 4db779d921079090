#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "http/front.h"
#include "http/server.h"

namespace {

tovek::http::Server* g_server = nullptr;

void on_signal(int) {
  if (g_server) g_server->stop();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::cout << "usage: tovek-service\n\nSettings (environment variables):\n"
                   "  TOVEK_LISTEN   HOST:PORT to listen on (default 127.0.0.1:8787; port 0 picks "
                   "a free port)\n";
      return 0;
    }
  }
  tovek::http::ServerOptions options;
  if (const char* listen = std::getenv("TOVEK_LISTEN"); listen && *listen) {
    std::string v = listen;
    auto colon = v.rfind(':');
    if (colon == std::string::npos) {
      std::cerr << "TOVEK_LISTEN must be HOST:PORT\n";
      return 2;
    }
    options.host = v.substr(0, colon);
    options.port = static_cast<unsigned short>(std::stoi(v.substr(colon + 1)));
  }
  tovek::http::Server server(options, [](tovek::http::HttpRequest req, tovek::http::Reply reply) {
    reply(tovek::http::handle_request(req));
  });
  unsigned short port = server.listen();
  g_server = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::cout << "listening on http://" << options.host << ":" << port << std::endl;
  server.run();
  return 0;
}
