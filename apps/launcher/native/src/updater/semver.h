// Semantic-version precedence ("1.2.3", "1.2.3-beta.1", build metadata ignored).
#pragma once

#include <optional>
#include <string>

namespace tovek::launcher {

// <0, 0, >0 like strcmp; nullopt when either text is not a semantic version.
std::optional<int> compare_semver(const std::string& a, const std::string& b);

}  // namespace tovek::launcher
