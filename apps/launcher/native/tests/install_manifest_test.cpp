/*
 * Checks how release manifest text is decoded, how the Linux game artifact is picked from it and
 * in what order its chunks come out. Each test feeds JSON text to decode_release_manifest_text,
 * which yields either a manifest or an error text, and the selection tests hand the decoded
 * manifest on to select_game_artifact. Decoding and selection fail separately: a manifest without
 * a Linux game still decodes.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "install/manifest.h"

using namespace tovek::launcher;
namespace json = boost::json;

namespace {

// One text packs several cases: unknown keys, a Windows game and a Linux launcher ahead of the
// Linux game, so neither platform nor kind alone leads to the right entry, and chunks out of order
// with index 1 used twice.
const char* kManifest = R"({
  "launcherVersion": "0.2.3", "gameVersion": "0.2.3", "notes": "n", "futureKey": [1, 2],
  "artifacts": [
    {"platform": "windows", "kind": "game", "url": "https://x/w.zip", "sha256": "aa",
     "archiveFormat": "zip", "sizeBytes": 10},
    {"platform": "linux", "kind": "launcher", "url": "https://x/l.deb", "sha256": "bb",
     "archiveFormat": "exe", "version": "0.2.2", "signature": ""},
    {"platform": "linux", "kind": "game", "url": "https://x/g.tar.gz", "sha256": "cc",
     "sizeBytes": "not a number",
     "chunks": [{"index": 2, "url": "u2", "sha256": "s2"}, {"index": 0, "url": "u0", "sha256": "s0"},
                {"index": 1, "url": "u1a", "sha256": "s1a", "sizeBytes": 5},
                {"index": 1, "url": "u1b", "sha256": "s1b"}]}
  ]})";

}  // namespace

TEST(ReleaseManifest, DecodesSelectsAndOrdersChunks) {
  auto m = decode_release_manifest_text(kManifest);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->game_version, "0.2.3");
  auto sel = select_game_artifact(*m);
  ASSERT_TRUE(sel.ok());
  EXPECT_EQ(sel->artifact->url, "https://x/g.tar.gz");
  EXPECT_EQ(sel->format, "tar.gz");  // absent archiveFormat
  EXPECT_FALSE(sel->artifact->size_bytes.has_value());  // odd hint ignored, not an error

  // The indexes are listed as 2, 0, 1, 1, so u2 has to move from first to last.
  std::vector<std::string> urls;
  for (const auto& c : chunks_in_order(*sel->artifact)) urls.push_back(c.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"u0", "u1a", "u1b", "u2"}));  // stable for equal index
}

TEST(ReleaseManifest, GameVersionIsKeptVerbatim) {
  // The blanks around the version must survive decoding, and an empty artifact list is still
  // valid.
  auto m = decode_release_manifest_text(R"({"gameVersion":" 0.2.3 ","artifacts":[]})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->game_version, " 0.2.3 ");
}

// Platform and kind match letter for letter, so "Linux" or "Game" finds nothing. Of two equal
// matches the first in the list wins.
TEST(ReleaseManifest, SelectionNeedsExactLinuxGame) {
  struct Case {
    const char* artifacts;
    const char* want_url;  // nullptr: no game artifact
  } cases[] = {
      {R"([{"platform":"windows","kind":"game","url":"w","sha256":"a"}])", nullptr},
      {R"([{"platform":"Linux","kind":"game","url":"L","sha256":"a"}])", nullptr},
      {R"([{"platform":"linux","kind":"Game","url":"G","sha256":"a"}])", nullptr},
      {R"([{"platform":"linux","kind":"game","url":"first","sha256":"a"},
           {"platform":"linux","kind":"game","url":"second","sha256":"a"}])", "first"},
  };
  for (const auto& c : cases) {
    auto m = decode_release_manifest_text(std::string(R"({"gameVersion":"1","artifacts":)") +
                                          c.artifacts + "}");
    ASSERT_TRUE(m.ok()) << m.error();
    auto sel = select_game_artifact(*m);
    if (c.want_url) {
      ASSERT_TRUE(sel.ok());
      EXPECT_EQ(sel->artifact->url, c.want_url);
    } else {
      ASSERT_FALSE(sel.ok()) << c.artifacts;
      EXPECT_EQ(sel.error(), "No game artifact for linux");
    }
  }
}

TEST(ReleaseManifest, RefusesMissingWrongTypedAndDuplicatedKeys) {
  // Left without its closing brace, so a case can append one more field to an otherwise complete
  // artifact.
  const std::string art = R"({"platform":"linux","kind":"game","url":"u","sha256":"s")";
  // The index cases cover range and type: -1 is below zero, 4294967296 is one above the largest
  // 32-bit value, and 1.0 is refused because it is written as a floating-point number.
  struct Case {
    std::string text;
    // Compared as a substring. Nested fields are named by their path, such as
    // artifacts[0].chunks[0].index, while a duplicate is named by its key alone.
    std::string error_part;
  } cases[] = {
      {R"({"artifacts":[]})", "missing field `gameVersion`"},
      {R"({"gameVersion":"1"})", "missing field `artifacts`"},
      {R"({"gameVersion":1,"artifacts":[]})", "`gameVersion`"},
      {R"({"gameVersion":"1","artifacts":{}})", "`artifacts`"},
      {R"({"gameVersion":"1","artifacts":[{"platform":"linux","kind":"game","url":"u"}]})",
       "missing field `artifacts[0].sha256`"},
      {R"({"gameVersion":"1","artifacts":[)" + art + R"(,"archiveFormat":7}]})",
       "`artifacts[0].archiveFormat`"},
      {R"({"gameVersion":"1","artifacts":[)" + art + R"(,"chunks":"x"}]})", "`artifacts[0].chunks`"},
      {R"({"gameVersion":"1","artifacts":[)" + art + R"(,"chunks":[{"index":-1,"url":"u","sha256":"s"}]}]})",
       "`artifacts[0].chunks[0].index`: expected u32"},
      {R"({"gameVersion":"1","artifacts":[)" + art + R"(,"chunks":[{"index":4294967296,"url":"u","sha256":"s"}]}]})",
       "expected u32"},
      {R"({"gameVersion":"1","artifacts":[)" + art + R"(,"chunks":[{"index":1.0,"url":"u","sha256":"s"}]}]})",
       "expected u32"},
      {R"({"gameVersion":"1","gameVersion":"2","artifacts":[]})", "duplicate field `gameVersion`"},
      {R"({"gameVersion":"1","artifacts":[{"platform":"linux","kind":"game","url":"u","url":"v","sha256":"s"}]})",
       "duplicate field `url`"},
  };
  for (const auto& c : cases) {
    auto m = decode_release_manifest_text(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << m.error();
  }
  // The same key in sibling objects is not a duplicate.
  EXPECT_FALSE(find_duplicate_json_key(R"([{"a":1},{"a":2,"b":{"a":3}}])").has_value());
}
