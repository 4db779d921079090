// The release built into this service: the text of backend/release/release.json, compiled in at
// build time. Its file URLs are relative ("/releases/..."); the file host is a setting.
#pragma once

#include <string_view>

namespace tovek {

std::string_view builtInReleaseJson();

}  // namespace tovek
