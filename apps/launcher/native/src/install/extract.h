// Unpacking a verified game archive into the staging folder.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "install/progress.h"

namespace tovek::launcher {

// Extracts `archive_path` ("tar.gz": gzip-compressed tar; "zip": ZIP with stored, deflate,
// LZMA, XZ or zstd members) into the existing folder `staging`, keeping the folder structure,
// regular permission bits (never set-id bits) and modification times.
//
// Nothing is ever written outside `staging`: entry paths are resolved relative to it, and an
// entry with an absolute path, a ".." component, a path through a symbolic link, or a symbolic
// or hard link whose target is absolute or climbs out of staging fails the extraction. Entries
// before the bad one stay in staging; the caller discards staging.
//
// Errors: the OS's text when the archive cannot be opened, else the archive reader's or disk
// writer's error text, or "Refused archive entry NAME: ...". Any other `format` is not handled
// here (the caller checks it first). Reports "extracting" progress in compressed bytes.
Result<Unit> extract_game_archive(const std::string& archive_path, const std::string& format,
                                  const std::string& staging, ProgressThrottle* progress = nullptr);

namespace install_internal {

// True when `target`, read relative to the folder holding the link entry `link_path` (both
// relative to the extraction root), stays inside the root. Absolute targets never do.
bool link_target_stays_inside(std::string_view link_path, std::string_view target);

}  // namespace install_internal

}  // namespace tovek::launcher
