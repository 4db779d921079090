/*
 * Tests the request_attention command from its JSON message to its JSON reply. A fake callback in
 * the context stands in for the window and records what it was asked, so the test can compare
 * replies with actual calls.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "commands/commands.h"

using namespace tovek::launcher;
namespace json = boost::json;

namespace {

// A command can fail while its arguments are decoded, before there is any work to run, or in the
// work itself. Both outcomes take the same reply envelope.
std::string run(const char* message, const CommandContext& ctx) {
  auto prepared = prepare_command(json::parse(message));
  if (!prepared) return json::serialize(reply_envelope(Error{prepared.error()}));
  return json::serialize(reply_envelope(prepared->work(ctx)));
}

}  // namespace

TEST(AttentionCommand, DecodesTitleAndBodyAndAnswersWhetherAttentionWasAsked) {
  std::vector<std::pair<std::string, std::string>> asked;
  bool focused = false;
  CommandContext shell;
  // The lambda captures by reference, so changing `focused` later changes its answer.
  shell.request_attention = [&](const std::string& title, const std::string& body) {
    if (focused) return false;
    asked.emplace_back(title, body);
    return true;
  };
  const char* notice =
      R"({"command":"request_attention","args":{"title":"Lobby started","body":"Go"}})";

  struct Case {
    const char* message;
    const char* reply;
  } refused[] = {
      {R"({"command":"request_attention","args":{"body":"b"}})",
       R"({"ok":false,"error":"invalid args `title` for command `request_attention`: missing required key `title`"})"},
      {R"({"command":"request_attention","args":{"title":"t","body":7}})",
       R"({"ok":false,"error":"invalid args `body` for command `request_attention`: expected a string"})"},
  };
  // These run before any valid request, so an empty `asked` proves that refused arguments never
  // reach the callback.
  for (const auto& c : refused) EXPECT_EQ(run(c.message, shell), c.reply) << c.message;
  EXPECT_TRUE(asked.empty());

  EXPECT_EQ(run(notice, shell), R"({"ok":true,"value":true})");
  focused = true;
  EXPECT_EQ(run(notice, shell), R"({"ok":true,"value":false})");
  // Still one entry: the focused request was not recorded. ASSERT stops the test before asked[0]
  // could read an empty vector.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("Lobby started"), std::string("Go")));
  // Without a window (a test context) nothing is asked.
  EXPECT_EQ(run(notice, CommandContext{}), R"({"ok":true,"value":false})");
}
