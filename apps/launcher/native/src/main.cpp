#include "app/window.h"
#include "core/logs.h"

int main(int argc, char** argv) {
  tovek::launcher::startup_log("process starting");
  int status = tovek::launcher::run(argc, argv);
  tovek::launcher::startup_log("process exited");
  return status;
}
