/*
 * Sends JSON command messages through the native dispatch layer with no launcher window. Preparing
 * a command decodes its message and yields either an error or work that can be run later; the
 * first test follows both paths to the reply text. The other two walk the command table itself,
 * one preparing entries with empty arguments without running them, the other checking their
 * asynchronous flags.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/commands.h"

using namespace tovek::launcher;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// A refused message and a finished command both end in reply_envelope, so one string comparison
// covers either path. Work is reached only after preparation succeeds.
std::string outcome(const json::value& message) {
  auto prepared = prepare_command(message);
  if (!prepared) return json::serialize(reply_envelope(Error{prepared.error()}));
  return json::serialize(reply_envelope(prepared->work(CommandContext{})));
}

}  // namespace

// Replies are compared as serialized text, so member order counts: "ok" must come before "value"
// or "error". Absent, null and object args are accepted for a command that needs none, while an
// array is malformed.
TEST(BridgeDispatch, EnvelopeSelectionAndDecoding) {
  struct Case {
    const char* message;
    const char* reply;
  } cases[] = {
      {R"({"command":"launcher_version"})", R"({"ok":true,"value":"0.2.3"})"},
      {R"({"command":"launcher_version","args":null})", R"({"ok":true,"value":"0.2.3"})"},
      {R"({"command":"launcher_version","args":{"ignored":1}})", R"({"ok":true,"value":"0.2.3"})"},
      {R"({"command":"Launcher_Version"})",
       R"({"ok":false,"error":"Unknown native command `Launcher_Version`."})"},
      {R"({"command":"launcher_version "})",
       R"({"ok":false,"error":"Unknown native command `launcher_version `."})"},
      {R"("launcher_version")", R"({"ok":false,"error":"Malformed native command message."})"},
      {R"({"command":7})", R"({"ok":false,"error":"Malformed native command message."})"},
      {R"({"command":"launcher_version","args":[]})",
       R"({"ok":false,"error":"Malformed native command message."})"},
      {R"({"command":"install_launcher_update","args":{}})",
       R"({"ok":false,"error":"invalid args `version` for command `install_launcher_update`: missing required key `version`"})"},
      {R"({"command":"install_launcher_update","args":{"version":3}})",
       R"({"ok":false,"error":"invalid args `version` for command `install_launcher_update`: expected a string"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(json::parse(c.message)), c.reply) << c.message;
}

// Every row refuses a missing argument before any of its code runs: no "requested" line.
TEST(BridgeDispatch, DecodingErrorsRunNothing) {
  // mkdtemp overwrites the six X characters in place, so it needs this writable string.
  std::string pattern = (fs::temp_directory_path() / "tovek-bridge-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  // Copied because the setenv below may invalidate the pointer from getenv; afterwards old_xdg
  // only tells set from unset.
  std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);

  std::vector<std::string> rejected;
  for (const auto& spec : command_table()) {
    auto prepared = spec.prepare(json::object{});
    if (!prepared) {
      rejected.push_back(spec.name);
      EXPECT_NE(prepared.error().find("invalid args"), std::string::npos) << prepared.error();
    }
  }
  // Without a known rejection, the loop could pass having checked no error text.
  EXPECT_NE(std::find(rejected.begin(), rejected.end(), "install_launcher_update"),
            rejected.end());
  EXPECT_FALSE(fs::exists(root / "com.tovek.launcher/logs/tovek-launcher.log"));

  if (old_xdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

TEST(BridgeDispatch, OnlyLongRunningCommandsLeaveTheMainThread) {
  for (const auto& spec : command_table()) {
    // A command newly marked asynchronous fails here until its name is added.
    bool expected = spec.name == "install_game_update" || spec.name == "check_launcher_update" ||
                    spec.name == "install_launcher_update" || spec.name == "verify_game_files" ||
                    spec.name == "repair_game_files";
    EXPECT_EQ(spec.asynchronous, expected) << spec.name;
  }
}
