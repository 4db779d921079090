#include "launch/game_executable.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "install/layout.h"

#ifndef TOVEK_SOURCE_ROOT
#define TOVEK_SOURCE_ROOT "."
#endif

namespace tovek::launcher {

namespace fs = std::filesystem;

namespace {

// The value of an environment variable; nullopt when unset or not valid UTF-8.
std::optional<std::string> utf8_environment_variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !install_internal::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string development_build_root() {
  // The recorded root is the repository root; without one, the current directory.
  std::string root = TOVEK_SOURCE_ROOT;
  return root.empty() ? "." : root;
}

std::string resolve_tovek_executable(const std::string& development_root) {
  if (auto over = utf8_environment_variable(kGameExecutableOverrideVariable)) return *over;
  // An error or "not installed" from the status only means the search goes on.
  if (auto status = installed_game_status(); status && status->has_value()) {
    return (*status)->executable;
  }
  const fs::path root(development_root);
  const std::string client =
      (root / "Tovek" / "Builds" / "LinuxClient" / kGameExecutableName).string();
  const std::string server = (root / "Tovek" / "Builds" / "Server" / kGameExecutableName).string();
  for (const auto& candidate : {client, server}) {
    if (executable_metadata_readable(candidate)) return candidate;
  }
  return client;
}

std::string tovek_executable() { return resolve_tovek_executable(development_build_root()); }

std::string executable_not_found_message(const std::string& path) {
  return "Tovek game executable not found at " + path +
         ". Build the Unity client or set TOVEK_GAME_EXECUTABLE.";
}

bool executable_metadata_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string game_working_directory(const std::string& executable) {
  const std::string parent = fs::path(executable).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace tovek::launcher
