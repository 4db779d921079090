// Finding the game executable to start.
#pragma once

#include <string>

namespace tovek::launcher {

inline constexpr const char* kGameExecutableOverrideVariable = "TOVEK_GAME_EXECUTABLE";

// The path of the game executable, first match wins:
//   1. TOVEK_GAME_EXECUTABLE when set (even empty; a value that is not UTF-8 counts as unset),
//      unchecked;
//   2. the executable of the installed game, when a game is installed;
//   3. the development builds below the repository root recorded at build time:
//      root/Tovek/Builds/LinuxClient/Tovek.x86_64, then root/Tovek/Builds/Server/Tovek.x86_64,
//      the first that exists;
//   4. otherwise the LinuxClient candidate, so the caller's message names it.
// Never fails; the path need not exist. Looking at the installed game may write the installed
// game's "treating game as not installed" lines to the launcher log.
std::string tovek_executable();

// Same search with an explicit development build root (tests use temporary folders).
std::string resolve_tovek_executable(const std::string& development_root);

// The repository root recorded at build time ("." when unknown).
std::string development_build_root();

// "Tovek game executable not found at {path}. Build the Unity client or set
// TOVEK_GAME_EXECUTABLE."
std::string executable_not_found_message(const std::string& path);

// True when the path's metadata can be read (symbolic links followed).
bool executable_metadata_readable(const std::string& path);

// Working directory of a game process: the executable's parent directory, or "." when the path
// has none.
std::string game_working_directory(const std::string& executable);

}  // namespace tovek::launcher
