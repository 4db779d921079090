// Stand-in for the game build. Installed or pointed at as "Tovek.x86_64", it appends one JSON line
// describing how it was started (arguments, working directory, selected environment) to the file
// named by TOVEK_FAKE_GAME_RECORD, then exits. Without that variable it does nothing.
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
  boost::json::object line{{"program", argv[0]}, {"args", args}, {"cwd", cwd}, {"env", env},
                           {"pid", static_cast<int>(getpid())}};
  std::ofstream out(record, std::ios::app);
  out << boost::json::serialize(line) << "\n";
  return 0;
}
