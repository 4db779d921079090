/*
 * Runs the install commands by name, without a window, in two steps: prepare decodes the JSON
 * arguments, and the work it returns does the job with a context that carries the event callback.
 * One test stops after the first step and shows that bad arguments leave no trace in the log. The
 * other installs a release from the fixture's file server and checks that the events, the reply
 * and the status commands agree.
 */
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "install_test_support.h"

using namespace tovek::launcher;
using namespace tovek::launcher::testing;
namespace json = boost::json;

namespace {

class InstallCommands : public InstallTest {
 protected:
  // Folds an unknown command, a decoding error and a failure of the work itself into one
  // CommandResult. The null check is an EXPECT followed by a return because ASSERT macros can be
  // used only in functions that return void.
  CommandResult run(const std::string& name, const json::object& args,
                    const CommandContext& ctx = {}) {
    const CommandSpec* spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    if (!spec) return Error{"no command"};
    auto work = spec->prepare(args);
    if (!work) return Error{work.error()};
    return (*work)(ctx);
  }
};

}  // namespace

TEST_F(InstallCommands, ArgumentsAreDecodedBeforeAnythingRuns) {
  // Only the installation is marked asynchronous; the two status queries are not.
  EXPECT_TRUE(find_command("install_game_update")->asynchronous);
  EXPECT_FALSE(find_command("installed_game")->asynchronous);
  EXPECT_FALSE(find_command("installed_game_version")->asynchronous);
  // Three depths of incomplete input: no manifest, a manifest without gameVersion, and an artifact
  // with only its kind. Each must give an error that names both the argument and the command.
  for (const char* args : {R"({})", R"({"manifest":{"artifacts":[]}})",
                           R"({"manifest":{"gameVersion":"1","artifacts":[{"kind":"game"}]}})"}) {
    auto prepared = find_command("install_game_update")->prepare(json::parse(args).as_object());
    ASSERT_FALSE(prepared.ok()) << args;
    EXPECT_NE(prepared.error().find("`manifest` for command `install_game_update`"),
              std::string::npos)
        << prepared.error();
  }
  EXPECT_EQ(log_text(), "");  // nothing logged, nothing locked
}

TEST_F(InstallCommands, InstallReportsProgressAndStatusCommandsSeeTheResult) {
  // Before the first installation the answer is a successful null, not an error.
  auto null_version = run("installed_game_version", {});
  ASSERT_TRUE(null_version.ok());
  EXPECT_TRUE(null_version->is_null());

  ReleaseArtifact a = artifact_for("g.tar.gz", game_build(), 400);
  json::array chunks;
  for (auto& c : a.chunks)
    chunks.push_back(json::object{{"index", c.index}, {"url", c.url}, {"sha256", c.sha256}});
  // Built by hand with the camel-case keys of the wire format. The extra "notes" key shows that
  // unknown members do not make decoding fail.
  json::object manifest{{"gameVersion", "0.2.3"},
                        {"notes", "ignored"},
                        {"artifacts", json::array{json::object{{"platform", "linux"},
                                                               {"kind", "game"},
                                                               {"url", a.url},
                                                               {"sha256", a.sha256},
                                                               {"chunks", chunks}}}}};
  std::vector<std::pair<std::string, json::value>> events;
  CommandContext ctx;
  // Collects into a local vector by reference, so the vector must outlive the run. It is inspected
  // only after run has returned.
  ctx.emit = [&](const std::string& name, const json::value& payload) {
    events.emplace_back(name, payload);
  };
  auto r = run("install_game_update", {{"manifest", manifest}}, ctx);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string exe = (install_dir() / "Tovek.x86_64").string();
  // Compared as serialized text, which also fixes the order of the members: version first, then
  // executable.
  EXPECT_EQ(json::serialize(*r), R"({"version":"0.2.3","executable":")" + exe + "\"}");
  EXPECT_NE(log_text().find("install_game_update requested gameVersion=0.2.3"), std::string::npos);

  ASSERT_FALSE(events.empty());
  for (auto& [name, payload] : events) {
    EXPECT_EQ(name, "install-progress");
    EXPECT_TRUE(payload.as_object().contains("phase"));
  }
  EXPECT_EQ(events.front().second.at("phase"), "downloading");
  EXPECT_EQ(events.back().second.at("phase"), "installing");

  auto version = run("installed_game_version", {});
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, json::value("0.2.3"));
  auto game = run("installed_game", {});
  ASSERT_TRUE(game.ok());
  // The status query must return the same object as the installation did, so the page can treat
  // both replies alike.
  EXPECT_EQ(*game, *r);
}
