// Forgot password in the real launcher window: from the sign-in screen, a code sent through the
// e-mail stand-in and a new password sign the player in, and the service agrees.
#include <gtest/gtest.h>

#include <regex>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;

// Types into the input matched by `selector` as a user would: through the element's own value
// setter and an input event, so that the page's form state follows.
bool type_into(DesktopLauncher& launcher, const std::string& selector, const std::string& text) {
  try {
    json::value typed = launcher.execute(
        "const [selector, text] = arguments;"
        "const input = document.querySelector(selector);"
        "if (!input || input.disabled) return false;"
        "const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
        "setter.call(input, text);"
        "input.dispatchEvent(new Event('input', { bubbles: true }));"
        "return true;",
        json::array{selector, text});
    return typed.is_bool() && typed.as_bool();
  } catch (const std::exception&) {
    return false;
  }
}

// The six-digit codes the mail stand-in recorded for `to`, oldest first.
std::vector<std::string> codes_for(const Service& service, const std::string& to) {
  std::vector<std::string> out;
  std::istringstream lines(read_file(service.mail_records()));
  static const std::regex six(R"(\b(\d{6})\b)");
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"" + to + "\"") == std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(line, m, six)) out.push_back(m[1]);
  }
  return out;
}

}  // namespace

TEST(DesktopAccount, ForgotPasswordFromTheSignInScreenSignsInWithTheNewPassword) {
  TempRoot root;
  Service service(root.path());
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string api = service.api();
  const std::string email = "forgetful@example.com";
  json::value session = service.verified_player(email, "Forgetful");
  ASSERT_TRUE(session.is_object()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string old_token(session.at("token").as_string());

  DesktopLauncher launcher(root.path(), kLauncher, service.launcher_env());
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  ASSERT_TRUE(
      wait_until([&] { return click_button(launcher, ".signin-panel", "Forgot password?"); },
                 std::chrono::seconds(60)))
      << "no \"Forgot password?\" on the sign-in screen";

  const std::string form = "form[aria-label='Reset password'] ";
  ASSERT_TRUE(wait_until([&] { return type_into(launcher, form + "input[name=email]", email); },
                         std::chrono::seconds(30)));
  const size_t before = codes_for(service, email).size();
  ASSERT_TRUE(click_button(launcher, "form[aria-label='Reset password']", "Send Reset Code"));
  std::string code;
  ASSERT_TRUE(wait_until(
      [&] {
        auto codes = codes_for(service, email);
        if (codes.size() <= before) return false;
        code = codes.back();
        return true;
      },
      std::chrono::seconds(30)))
      << read_file(service.mail_log()) << read_file(service.log());

  ASSERT_TRUE(wait_until([&] { return type_into(launcher, form + "input[name=resetCode]", code); },
                         std::chrono::seconds(30)));
  ASSERT_TRUE(type_into(launcher, form + "input[name=newPassword]", "fresh2Start"));
  ASSERT_TRUE(type_into(launcher, form + "input[name=newPasswordConfirm]", "fresh2Start"));
  ASSERT_TRUE(
      click_button(launcher, "form[aria-label='Reset password']", "Set Password and Log In"));

  EXPECT_TRUE(wait_until(
      [&] {
        return page_text(launcher,
                         "return [...document.querySelectorAll('nav button')]"
                         "  .some((b) => b.textContent.trim() === 'Log out') ? 'in' : '';") == "in";
      },
      std::chrono::seconds(60)))
      << page_text(launcher, "return document.body.innerText;");
  // The window holds a new session; the one from before the reset has ended.
  const std::string held =
      page_text(launcher, "return localStorage.getItem('tovek.session.v2') || '';");
  EXPECT_FALSE(held.empty());
  EXPECT_NE(held, old_token);
  json::value profile = get_json(api + "/me/profile", held);
  EXPECT_TRUE(profile.is_object() && profile.as_object().contains("id"))
      << json::serialize(profile);
  json::value old_profile = get_json(api + "/me/profile", old_token);
  EXPECT_TRUE(!old_profile.is_object() || old_profile.as_object().contains("error"))
      << json::serialize(old_profile);
  json::value login =
      post_json(api + "/auth/email/login", {{"email", email}, {"password", "fresh2Start"}});
  EXPECT_TRUE(login.is_object() && login.as_object().contains("token")) << json::serialize(login);
  // The code went to the e-mail API only: never into the service's log.
  EXPECT_EQ(read_file(service.log()).find(code), std::string::npos);
}
