/*
 * Decodes release manifest JSON into plain structs, then picks the game artifact, orders its
 * chunks and estimates its size. Manifest text passes the duplicate key scan before it is parsed;
 * an already parsed value enters at decode_release_manifest. From there each level decodes its
 * children, handing down a position such as "artifacts[0]" for error texts, and the first error
 * ends decoding. Required fields are strict, while size hints and the content index are dropped
 * when they do not fit. A selected artifact points into the manifest, which must outlive it.
 */
#include "install/manifest.h"

#include <algorithm>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <set>

namespace tovek::launcher {

namespace json = boost::json;

namespace {

// `where` is empty or already ends in a dot: "artifacts[0]." with key "url" reads "missing field
// `artifacts[0].url`".
Error missing(const std::string& where, const char* key) {
  return Error{"missing field `" + where + key + "`"};
}

Error wrong_type(const std::string& where, const char* key, const char* expected) {
  return Error{"invalid type for `" + where + key + "`: expected " + expected};
}

// Required string member.
Result<std::string> get_string(const json::object& o, const std::string& where, const char* key) {
  const json::value* v = o.if_contains(key);
  if (!v) return missing(where, key);
  // A member that is present but null ends up here, as a wrong type rather than a missing field.
  if (!v->is_string()) return wrong_type(where, key, "a string");
  return std::string(v->get_string());
}

// A non-negative integer, or nothing for anything else (hints only).
std::optional<uint64_t> lenient_size(const json::object& o) {
  const json::value* v = o.if_contains("sizeBytes");
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  // Boost.JSON parses integers that fit into int64 as int64 and uses uint64 for larger ones, so an
  // ordinary size such as 1000 arrives here. Negative numbers, fractions and strings give nullopt.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<uint64_t>(v->get_int64());
  return std::nullopt;
}

Result<ReleaseArtifactChunk> decode_chunk(const json::value& v, const std::string& where) {
  if (!v.is_object()) return Error{"invalid type for `" + where + "`: expected an object"};
  const json::object& o = v.get_object();
  const std::string prefix = where + ".";
  ReleaseArtifactChunk chunk;
  const json::value* index = o.if_contains("index");
  if (!index) return missing(prefix, "index");
  // The range is checked before the cast: 4294967296 is refused instead of wrapping to 0. Both
  // integer kinds are accepted because a value built in code may hold a small number as uint64.
  if (index->is_int64() && index->get_int64() >= 0 && index->get_int64() <= UINT32_MAX) {
    chunk.index = static_cast<uint32_t>(index->get_int64());
  } else if (index->is_uint64() && index->get_uint64() <= UINT32_MAX) {
    chunk.index = static_cast<uint32_t>(index->get_uint64());
  } else {
    return wrong_type(prefix, "index", "u32");
  }
  auto url = get_string(o, prefix, "url");
  if (!url) return Error{url.error()};
  auto sha = get_string(o, prefix, "sha256");
  if (!sha) return Error{sha.error()};
  chunk.url = std::move(*url);
  chunk.sha256 = std::move(*sha);
  chunk.size_bytes = lenient_size(o);
  return chunk;
}

Result<ReleaseArtifact> decode_artifact(const json::value& v, const std::string& where) {
  if (!v.is_object()) return Error{"invalid type for `" + where + "`: expected an object"};
  const json::object& o = v.get_object();
  const std::string prefix = where + ".";
  ReleaseArtifact a;
  // Pairs each required key with the member it fills. The order decides which error is reported
  // when several fields are bad, starting with platform.
  for (auto [key, slot] : {std::pair{"platform", &a.platform}, std::pair{"kind", &a.kind},
                           std::pair{"url", &a.url}, std::pair{"sha256", &a.sha256}}) {
    auto s = get_string(o, prefix, key);
    if (!s) return Error{s.error()};
    *slot = std::move(*s);
  }
  // An absent format stays unset, and select_game_artifact supplies the default. A present one
  // must be a string; null is an error.
  if (const json::value* f = o.if_contains("archiveFormat")) {
    if (!f->is_string()) return wrong_type(prefix, "archiveFormat", "a string");
    a.archive_format = std::string(f->get_string());
  }
  if (const json::value* c = o.if_contains("chunks")) {
    if (!c->is_array()) return wrong_type(prefix, "chunks", "an array");
    const json::array& arr = c->get_array();
    for (std::size_t i = 0; i < arr.size(); ++i) {
      // The number in the error text is the position in the array, not the chunk's own "index"
      // value.
      auto chunk = decode_chunk(arr[i], prefix + "chunks[" + std::to_string(i) + "]");
      if (!chunk) return Error{chunk.error()};
      a.chunks.push_back(std::move(*chunk));
    }
  }
  a.size_bytes = lenient_size(o);
  if (const json::value* ci = o.if_contains("contentIndex"); ci && ci->is_object()) {
    const json::object& co = ci->get_object();
    const json::value* url = co.if_contains("url");
    const json::value* sha = co.if_contains("sha256");
    const json::value* chunks = co.if_contains("chunksUrl");
    const json::value* format = co.if_contains("format");
    // A missing format counts as 1. Any other value, such as 2 or the string "1", leaves
    // content_index unset while the artifact still decodes.
    bool known_format = !format || (format->is_int64() && format->get_int64() == 1) ||
                        (format->is_uint64() && format->get_uint64() == 1);
    if (url && url->is_string() && sha && sha->is_string() && chunks && chunks->is_string() &&
        known_format)
      a.content_index = ContentIndexRef{std::string(url->get_string()),
                                        std::string(sha->get_string()),
                                        std::string(chunks->get_string()), lenient_size(co)};
  }
  return a;
}

// Walks the token stream and remembers the keys of every open object.
struct DuplicateKeyHandler {
  // basic_parser takes these limits from its handler; the largest size_t means the handler adds no
  // limit of its own.
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  // One key set per open object, innermost last. Keys are compared only within their own object,
  // so {"a":{"a":1}} has no duplicate.
  std::vector<std::set<std::string>> open;
  std::string key;
  std::optional<std::string> duplicate;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    open.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    open.pop_back();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    // A key may arrive in several pieces, for example around an escape. They are collected here
    // and on_key adds the last one, so whole keys are compared.
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    key.append(s.data(), s.size());
    bool fresh = open.back().insert(key).second;
    if (!fresh) {
      duplicate = key;
      // Returning false stops the parser, which needs an error code to go with it. The code is
      // only a signal; the key kept in `duplicate` provides the message.
      ec = json::error::syntax;
    }
    // Cleared only after the copy into `duplicate`, so that the next key starts empty.
    key.clear();
    return fresh;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

Result<ReleaseManifest> decode_release_manifest(const json::value& value) {
  if (!value.is_object()) return Error{"invalid type: expected a release manifest object"};
  const json::object& o = value.get_object();
  ReleaseManifest m;
  auto version = get_string(o, "", "gameVersion");
  if (!version) return Error{version.error()};
  m.game_version = std::move(*version);
  const json::value* arts = o.if_contains("artifacts");
  if (!arts) return missing("", "artifacts");
  if (!arts->is_array()) return wrong_type("", "artifacts", "an array");
  const json::array& arr = arts->get_array();
  // An empty array decodes without error; the lack of a game artifact shows up only in
  // select_game_artifact.
  for (std::size_t i = 0; i < arr.size(); ++i) {
    auto a = decode_artifact(arr[i], "artifacts[" + std::to_string(i) + "]");
    if (!a) return Error{a.error()};
    m.artifacts.push_back(std::move(*a));
  }
  return m;
}

std::optional<std::string> find_duplicate_json_key(std::string_view text) {
  json::basic_parser<DuplicateKeyHandler> p{json::parse_options{}};
  json::error_code ec;
  // `false` says that no more input follows, so text that breaks off early is an error.
  p.write_some(false, text.data(), text.size(), ec);
  // Tested before ec, because a duplicate sets ec too and would otherwise be reported as a plain
  // syntax error.
  if (p.handler().duplicate) return "duplicate field `" + *p.handler().duplicate + "`";
  if (ec) return ec.message();
  return std::nullopt;
}

Result<ReleaseManifest> decode_release_manifest_text(std::string_view text) {
  // Has to precede the parse, which keeps a single value per key. The returned text may also
  // describe a syntax error.
  if (auto dup = find_duplicate_json_key(text)) return Error{*dup};
  json::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return Error{ec.message()};
  return decode_release_manifest(v);
}

Result<SelectedArtifact> select_game_artifact(const ReleaseManifest& manifest) {
  for (const ReleaseArtifact& a : manifest.artifacts) {
    if (a.kind == "game" && a.platform == kGamePlatform) {
      // Points into manifest.artifacts, so the result is valid only while that vector lives and is
      // not changed.
      return SelectedArtifact{&a, a.archive_format.value_or("tar.gz")};
    }
  }
  return Error{"No game artifact for " + std::string(kGamePlatform)};
}

std::vector<ReleaseArtifactChunk> chunks_in_order(const ReleaseArtifact& artifact) {
  // Sorts a copy and leaves the manifest as decoded. Gaps and repeated indexes are not refused
  // here.
  std::vector<ReleaseArtifactChunk> sorted = artifact.chunks;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  return sorted;
}

}  // namespace tovek::launcher

namespace tovek::launcher {

uint64_t expected_archive_bytes(const ReleaseArtifact& artifact) {
  // A size of 0 is treated like a missing one and falls through to the chunks.
  if (artifact.size_bytes && *artifact.size_bytes > 0) return *artifact.size_bytes;
  if (artifact.chunks.empty()) return 0;
  uint64_t sum = 0;
  for (const auto& c : artifact.chunks) {
    // A partial sum would understate the total: with sizes 100, none and 50 the answer is 0
    // (unknown), not 150.
    if (!c.size_bytes) return 0;
    sum += *c.size_bytes;
  }
  return sum;
}

}  // namespace tovek::launcher
