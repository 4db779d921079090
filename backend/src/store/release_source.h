// The release this service publishes. It starts as the release built into the service (from
// backend/release/release.json, compiled in at build time) and may be replaced once at start-up
// by an operator's manifest file. Every store starts with it; a stored release is never read back.
#pragma once

#include <optional>
#include <string>

#include <boost/json/object.hpp>

namespace tovek::store {

// The built-in release with every relative file URL ("/releases/...") placed under `baseUrl`.
boost::json::object builtInRelease(const std::string& baseUrl);

// Sets the process-wide release. Call before any store is created (not thread-safe).
void configureRelease(boost::json::object release);
// The configured release; the built-in one under kDefaultReleaseBaseUrl until configured.
const boost::json::object& configuredRelease();

// Reads a release manifest file. Relative file URLs are placed under `baseUrl` as for the
// built-in release. Fails with a message naming the problem.
boost::json::object loadReleaseFile(const std::string& path, const std::string& baseUrl);

inline constexpr const char* kDefaultReleaseBaseUrl = "https://releases.tovek.example";

}  // namespace tovek::store
