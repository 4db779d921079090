// Stand-in for the game build. Installed or pointed at as "Tovek.x86_64", it appends one JSON line
// describing how it was started (arguments, working directory, selected environment) to the file
// named by TOVEK_FAKE_GAME_RECORD, writes one line to standard output and one to standard error
// (so tests can see where its output went), then exits; with TOVEK_FAKE_GAME_SLEEP_MS it stays
// alive that many milliseconds first. Without the record variable it does nothing.
#include <time.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/json/src.hpp>  // header-only build keeps this tool free of link flags
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("TOVEK_FAKE_GAME_RECORD");
  if (!record || !*record) return 0;

  boost::json::array args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  char cwd[4096] = {0};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  boost::json::object env;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "TOVEK_GAME_DIR", "TOVEK_FAKE_GAME_MARK"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  boost::json::object line{{"program", argv[0]},
                           {"args", args},
                           {"cwd", cwd},
                           {"env", env},
                           {"pid", static_cast<int>(getpid())}};
  std::ofstream out(record, std::ios::app);
  out << boost::json::serialize(line) << "\n";
  out.close();
  std::printf("fake game stdout pid=%d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  std::fprintf(stderr, "fake game stderr pid=%d\n", static_cast<int>(getpid()));

  if (const char* sleep_ms = std::getenv("TOVEK_FAKE_GAME_SLEEP_MS")) {
    const long ms = std::strtol(sleep_ms, nullptr, 10);
    if (ms > 0) {
      timespec ts{ms / 1000, (ms % 1000) * 1000000};
      while (nanosleep(&ts, &ts) != 0) {
      }
    }
  }
  return 0;
}
