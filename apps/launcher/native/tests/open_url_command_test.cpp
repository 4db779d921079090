#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"

using namespace tovek::launcher;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& message, const CommandContext& ctx) {
  auto prepared = prepare_command(json::parse(message));
  if (!prepared) return json::serialize(reply_envelope(Error{prepared.error()}));
  return json::serialize(reply_envelope(prepared->work(ctx)));
}

std::string open_message(const std::string& url) {
  return json::serialize(json::object{{"command", "open_external_url"},
                                      {"args", json::object{{"url", url}}}});
}

}  // namespace

TEST(OpenExternalUrlCommand, OnlyWebAddressesReachTheDesktopAndTheLogNamesTheirOriginOnly) {
  std::string pattern = (fs::temp_directory_path() / "tovek-open-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);

  std::vector<std::string> handed;
  bool desktop_takes_it = true;
  CommandContext shell;
  shell.open_in_browser = [&](const std::string& uri) {
    handed.push_back(uri);
    return desktop_takes_it;
  };

  const std::string checkout = "https://pay.example.com/c/cs_secret_1#frag";
  struct Case {
    std::string message;
    std::string reply;
  } cases[] = {
      {open_message(checkout), R"({"ok":true,"value":true})"},
      {open_message("HTTP://127.0.0.1:8789/pay/cs_secret_2"), R"({"ok":true,"value":true})"},
      {open_message("steam://run/1"),
       R"({"ok":false,"error":"Only http and https addresses open in the browser."})"},
      {open_message("file:///etc/passwd"),
       R"({"ok":false,"error":"Only http and https addresses open in the browser."})"},
      {open_message("javascript:alert(1)"),
       R"({"ok":false,"error":"Only http and https addresses open in the browser."})"},
      {open_message("https://"),
       R"({"ok":false,"error":"Only http and https addresses open in the browser."})"},
      {R"({"command":"open_external_url","args":{}})",
       R"({"ok":false,"error":"invalid args `url` for command `open_external_url`: missing required key `url`"})"},
      {R"({"command":"open_external_url","args":{"url":5}})",
       R"({"ok":false,"error":"invalid args `url` for command `open_external_url`: expected a string"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.message, shell), c.reply) << c.message;
  EXPECT_EQ(handed, (std::vector<std::string>{checkout, "HTTP://127.0.0.1:8789/pay/cs_secret_2"}));

  // A desktop without a browser for the address answers false, and so does a context without
  // a window.
  desktop_takes_it = false;
  EXPECT_EQ(run(open_message(checkout), shell), R"({"ok":true,"value":false})");
  EXPECT_EQ(run(open_message(checkout), CommandContext{}), R"({"ok":true,"value":false})");

  std::stringstream log;
  log << std::ifstream(root / "com.tovek.launcher/logs/tovek-launcher.log").rdbuf();
  EXPECT_NE(log.str().find("refused to open steam://run outside the launcher"), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("refused to open file:// outside the launcher"), std::string::npos)
      << log.str();
  EXPECT_EQ(log.str().find("passwd"), std::string::npos) << log.str();

  if (old_xdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}
