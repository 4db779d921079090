/*
 * Turns a release manifest, compiled in or read from a file, into a checked JSON object whose
 * relative file URLs are placed under a base URL. Both sources go through the same parse and then
 * the same URL step, so a malformed manifest ends in an exception and not in a partly usable
 * release. One function-local static holds the process-wide release. Configuring assigns to it
 * without checking again, and readers get a reference to that same object, so it has to be set
 * before anyone reads it.
 */
#include "store/release_source.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/json.hpp>

#include "release.generated.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

bool isAbsoluteUrl(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// Changes only text that starts with a slash; a missing member, a non-text one or any other URL
// stays as it is. Trailing slashes of the base are dropped first, so "host/" and "/releases/a"
// give "host/releases/a".
void placeUrl(json::object& obj, const std::string& base, const char* member = "url") {
  auto it = obj.find(member);
  if (it == obj.end() || !it->value().is_string()) return;
  std::string_view url = it->value().get_string();
  if (isAbsoluteUrl(url) || !url.starts_with('/')) return;
  std::string joined = base;
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  joined += url;
  // `url` is a view into this member's own text, so the joined string has to be complete before
  // the member is overwritten.
  it->value() = joined;
}

json::object placeUrls(json::object release, const std::string& base) {
  if (auto* artifacts = release.if_contains("artifacts"); artifacts && artifacts->is_array()) {
    for (auto& a : artifacts->get_array()) {
      if (!a.is_object()) continue;
      placeUrl(a.get_object(), base);
      // The content index of a game build: its own address and the folder of its chunks.
      if (auto* index = a.get_object().if_contains("contentIndex"); index && index->is_object()) {
        placeUrl(index->get_object(), base);
        placeUrl(index->get_object(), base, "chunksUrl");
      }
      if (auto* chunks = a.get_object().if_contains("chunks"); chunks && chunks->is_array()) {
        for (auto& c : chunks->get_array()) {
          if (c.is_object()) placeUrl(c.get_object(), base);
        }
      }
    }
  }
  return release;
}

json::object parseRelease(std::string_view text, const std::string& what) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) throw std::runtime_error(what + " is not valid JSON: " + ec.message());
  if (!v.is_object()) throw std::runtime_error(what + " is not a JSON object.");
  auto& obj = v.get_object();
  for (const char* member : {"launcherVersion", "gameVersion", "notes", "publishedAt"}) {
    auto* m = obj.if_contains(member);
    if (!m || !m->is_string()) {
      throw std::runtime_error(what + " has no text member " + member + ".");
    }
  }
  auto* artifacts = obj.if_contains("artifacts");
  if (!artifacts || !artifacts->is_array()) {
    throw std::runtime_error(what + " has no artifacts list.");
  }
  for (const auto& a : artifacts->get_array()) {
    const auto* ao = a.if_object();
    if (!ao || !ao->contains("platform") || !ao->contains("kind") || !ao->contains("url")) {
      throw std::runtime_error(what + " has an artifact without platform, kind or url.");
    }
  }
  // `obj` refers into the local `v`, so without the move the whole tree would be copied.
  return std::move(obj);
}

// Built on first use. Configuring comes through here too, so the built-in manifest is parsed, and
// can throw, even when it is about to be replaced.
json::object& current() {
  static json::object release = builtInRelease(kDefaultReleaseBaseUrl);
  return release;
}

}  // namespace

json::object builtInRelease(const std::string& baseUrl) {
  return placeUrls(parseRelease(builtInReleaseJson(), "The built-in release"), baseUrl);
}

void configureRelease(json::object release) { current() = std::move(release); }

const json::object& configuredRelease() { return current(); }

json::object loadReleaseFile(const std::string& path, const std::string& baseUrl) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the release file " + path + ".");
  std::stringstream text;
  text << in.rdbuf();
  return placeUrls(parseRelease(text.str(), "The release file " + path), baseUrl);
}

}  // namespace tovek::store
