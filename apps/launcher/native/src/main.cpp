#include <cstdlib>

#include "app/window.h"
#include "core/logs.h"
#include "core/panic.h"

int main(int argc, char** argv) {
  tovek::launcher::startup_log("process starting");
  tovek::launcher::install_panic_handler();
  int status = tovek::launcher::run(argc, argv);
  tovek::launcher::startup_log("process exited");
  // Worker threads (a game installation, an update download) may still run; the process ends
  // here without unwinding static state underneath them.
  std::_Exit(status);
}
