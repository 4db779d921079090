// Restarting the launcher from its own executable path.
#pragma once

#include <string>

#include "core/result.h"

namespace tovek::launcher {

// Path of the running executable. After the file was replaced on disk (self-update) the kernel
// reports the old inode as "PATH (deleted)"; the suffix is dropped so the caller finds whatever
// now lives at PATH. Error: the OS's text.
Result<std::string> current_executable_path();

// Starts `path` with no arguments, inheriting environment, working directory and standard
// streams; never waits for it and keeps no handle. Error: the OS's text for the failed start
// (including a failed exec of a missing or non-executable file).
Result<Unit> spawn_detached(const std::string& path);

// "No such file or directory (os error 2)": the OS's text for an errno, as shown to the user.
std::string os_error_text(int err);

}  // namespace tovek::launcher
