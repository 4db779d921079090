// Which game and launcher builds are current, per platform and per updater target.
#include <boost/json.hpp>
#include <regex>

#include "domain/errors.h"
#include "store/releases.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// A missing member and one that is not a string both read as empty text. The view points into obj
// and must not outlive it or a change to that member.
std::string_view text(const json::object& obj, std::string_view key) {
  auto* v = obj.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// Returns a reference in every case, to a shared empty list when there are no artifacts, so
// callers can loop without a test.
const json::array& artifactsOf(const json::object& release) {
  static const json::array kNone;
  auto* v = release.if_contains("artifacts");
  return v && v->is_array() ? v->get_array() : kNone;
}

bool isLauncherOf(const json::value& artifact, std::string_view platform) {
  const auto* a = artifact.if_object();
  return a && text(*a, "kind") == "launcher" && text(*a, "platform") == platform;
}

}  // namespace

// One launcher artifact serves several updater targets, so launcherUpdate repeats its entry under
// each of these names. Any platform other than windows and macos gets the linux targets.
std::vector<std::string_view> updaterTargetsForPlatform(std::string_view platform) {
  if (platform == "windows") return {"windows-x86_64", "windows-x86_64-nsis", "windows-x86_64-msi"};
  if (platform == "macos") return {"darwin-x86_64", "darwin-aarch64"};
  return {"linux-x86_64", "linux-x86_64-appimage"};
}

// Goes by the prefix alone, so "darwin-aarch64" gives macos; a target with neither prefix counts
// as linux.
std::string_view platformForUpdaterTarget(std::string_view target) {
  if (target.starts_with("windows")) return "windows";
  if (target.starts_with("darwin")) return "macos";
  return "linux";
}

// Tries the artifact's own version first, then the file name, then the folder in the URL. The file
// name goes before the folder, so "releases/1.4.0/tovek_1.4.2.zip" gives 1.4.2. Without any of
// them there is no answer, and callers keep the release-wide version.
std::optional<std::string> launcherArtifactVersion(const json::object* artifact) {
  if (!artifact) return std::nullopt;
  if (auto v = text(*artifact, "version"); !v.empty()) return std::string(v);
  std::string url(text(*artifact, "url"));
  static const std::regex kFileName("tovek_(\\d+\\.\\d+\\.\\d+)", std::regex::icase);
  static const std::regex kFolder("releases/(\\d+\\.\\d+\\.\\d+)/");
  std::smatch m;
  if (std::regex_search(url, m, kFileName)) return m[1].str();
  if (std::regex_search(url, m, kFolder)) return m[1].str();
  return std::nullopt;
}

// No platform means windows, while an unknown one is refused with a ServiceError. The answer is a
// copy, so the store's release stays unchanged.
json::object TovekStore::latestRelease(std::optional<std::string_view> platform) const {
  std::string_view p = platform.value_or("windows");
  if (p != "windows" && p != "macos" && p != "linux") throw ServiceError("Invalid platform.");
  // Every member in order, the artifacts only as a place holder: they are replaced by this
  // platform's own below (copying them all first would double the work of this polled route).
  json::object out;
  out.reserve(release_.size() + 1);
  for (const auto& member : release_) {
    if (member.key() == "artifacts") {
      out.emplace(member.key(), nullptr);
    } else {
      out.emplace(member.key(), member.value());
    }
  }
  json::array mine;
  for (const auto& a : artifactsOf(release_)) {
    if (a.is_object() && text(a.get_object(), "platform") == p) mine.push_back(a);
  }
  // The platform's first launcher decides: its version, if it has one, replaces the release-wide
  // launcherVersion in the answer.
  for (const auto& a : mine) {
    if (isLauncherOf(a, p)) {
      if (auto v = launcherArtifactVersion(&a.get_object())) out["launcherVersion"] = *v;
      break;
    }
  }
  // Has to follow the loop above, because moving the list empties it.
  out["artifacts"] = std::move(mine);
  return out;
}

// The version offered is that of the first launcher for the target's platform, or the release-wide
// one if there is none or it carries no version.
std::optional<json::object> TovekStore::launcherUpdate(std::string_view target,
                                                       std::string_view currentVersion) const {
  const auto& artifacts = artifactsOf(release_);
  std::string_view platform = platformForUpdaterTarget(target);
  std::string version(text(release_, "launcherVersion"));
  for (const auto& a : artifacts) {
    if (isLauncherOf(a, platform)) {
      version = launcherArtifactVersion(&a.get_object()).value_or(version);
      break;
    }
  }
  // Versions are compared as plain text for equality, not by order, so any difference from the
  // current version leads to an answer.
  if (version == currentVersion) return std::nullopt;
  // The answer covers the launchers of all platforms, not just the one asked for, keyed by updater
  // target.
  json::object platforms;
  for (const auto& a : artifacts) {
    const auto* ao = a.if_object();
    if (!ao || text(*ao, "kind") != "launcher") continue;
    json::object entry{{"url", text(*ao, "url")}, {"signature", text(*ao, "signature")}};
    for (auto t : updaterTargetsForPlatform(text(*ao, "platform"))) platforms[t] = entry;
  }
  return json::object{{"version", version},
                      {"notes", text(release_, "notes")},
                      {"pub_date", text(release_, "publishedAt")},
                      {"platforms", std::move(platforms)}};
}

}  // namespace tovek::store
