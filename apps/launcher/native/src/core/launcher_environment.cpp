/*
 * Remembers which environment variables this process added itself, so that game_environment() can
 * copy `environ` without them, while a variable that was already set is never recorded and passes
 * through.
 */
#include "core/launcher_environment.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tovek::launcher {

namespace {

// Written only before other threads start, read afterwards.
std::vector<std::string>& launcher_defaults() {
  static std::vector<std::string> names;
  return names;
}

bool is_launcher_default(const char* entry) {
  for (const auto& name : launcher_defaults()) {
    // The '=' test keeps a recorded `FOO` from also hiding `FOOBAR=1`. Reading entry[name.size()]
    // stays in bounds because a matching prefix means the entry is at least that long.
    if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
      return true;
  }
  return false;
}

}  // namespace

void set_launcher_default(const char* name, const char* value) {
  if (std::getenv(name)) return;
  if (::setenv(name, value, 0) == 0) launcher_defaults().emplace_back(name);
}

std::vector<std::string> game_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!is_launcher_default(*entry)) out.emplace_back(*entry);
  }
  return out;
}

}  // namespace tovek::launcher
