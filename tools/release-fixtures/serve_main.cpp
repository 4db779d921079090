// release-file-server: serves a folder over HTTP on 127.0.0.1 until SIGINT or SIGTERM.
//
//   release-file-server DIR [PORT]
//
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections.
#include <signal.h>

#include <iostream>
#include <string>

#include "file_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: release-file-server DIR [PORT]\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server's threads inherit the mask
  try {
    tovek::fixtures::FileServer server(argv[1],
                                       argc > 2 ? static_cast<unsigned short>(std::stoi(argv[2]))
                                                : 0);
    std::cout << "listening on " << server.base_url() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "release-file-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
