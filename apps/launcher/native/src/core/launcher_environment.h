// Environment variables the launcher sets for itself and its web view's helper processes only.
#pragma once

#include <string>
#include <vector>

namespace tovek::launcher {

// Sets `name` to `value` in this process's environment unless the variable is already set (a
// value from the outside wins and is then treated like any other inherited variable). A value set
// here reaches WebKit's helper processes but not the games: see game_environment().
//
// Not thread-safe (it calls setenv): call from the main thread before any other thread starts.
void set_launcher_default(const char* name, const char* value);

// The environment for a game process, as "NAME=value" entries: this process's environment
// without the variables set_launcher_default() added, i.e. what the launcher itself was given.
std::vector<std::string> game_environment();

}  // namespace tovek::launcher
