// Pure release rules shared by the release routes (see TovekStore::latestRelease and
// TovekStore::launcherUpdate).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace tovek::store {

// windows: windows-x86_64, -nsis, -msi; macos: darwin-x86_64, darwin-aarch64; anything else:
// linux-x86_64, linux-x86_64-appimage.
std::vector<std::string_view> updaterTargetsForPlatform(std::string_view platform);
// "windows..." -> windows, "darwin..." -> macos, anything else -> linux.
std::string_view platformForUpdaterTarget(std::string_view target);
// The artifact's non-empty `version`; else the x.y.z after "Tovek_" (any case) in its url; else
// the x.y.z between "releases/" and the next slash; else none. None for no artifact.
std::optional<std::string> launcherArtifactVersion(const boost::json::object* artifact);

}  // namespace tovek::store
