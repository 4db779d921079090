// The Shop in the real launcher window against the real service: a player whose crowns arrived
// through a signed payment webhook buys a faction, and the window and the service agree on the
// wallet and the new access afterwards.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;
// Used on both sides: the test hands it to the service as STRIPE_WEBHOOK_SECRET and signs with it
// below, so the two must stay equal.
const std::string kWebhookSecret = "whsec_desktop_social";

// The payment provider's completion event for a crown pack, signed as the service expects.
json::value deliver_paid_checkout(const std::string& api, const std::string& user_id) {
  const json::object event{
      {"id", "evt_desktop_1"},
      {"type", "checkout.session.completed"},
      {"data",
       {{"object",
         {{"id", "cs_desktop_1"},
          {"payment_status", "paid"},
          {"client_reference_id", user_id},
          {"metadata", {{"userId", user_id}, {"packId", "crowns_1200"}, {"crowns", "1200"}}}}}}}};
  // Serialized once, because the signature covers these exact bytes; the same string must also be
  // the request body.
  const std::string payload = json::serialize(event);
  const std::string timestamp = std::to_string(std::time(nullptr));
  // The timestamp is signed together with the body, so the t= field of the header must carry this
  // same value.
  const std::string signed_text = timestamp + "." + payload;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kWebhookSecret.data(), static_cast<int>(kWebhookSecret.size()),
       reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest,
       &length);
  std::string hex;
  static const char* kHex = "0123456789abcdef";
  // Two lowercase digits per byte, high half first: 0xA7 becomes "a7", and the 32 bytes of SHA-256
  // give 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  // The webhook route is not under /api, so that ending is cut off the base URL.
  const std::string base = api.substr(0, api.rfind("/api"));
  return call_service(
      "POST", base + "/stripe/webhook", payload,
      {"Content-Type: application/json", "Stripe-Signature: t=" + timestamp + ",v1=" + hex});
}

// A missing element gives '' instead of an exception, so a polling caller just tries again.
const char* kWalletScript =
    "const w = document.querySelector('[data-testid=shop-wallet]'); return w ? "
    "w.textContent.trim() : '';";
const char* kStatusScript =
    "const s = document.querySelector('[data-testid=status-line]'); return s ? s.textContent : '';";

// Must match the window's text character for character: a balance of 1200 gives "1200 crowns",
// without a thousands separator.
std::string crowns_text(const json::value& profile) {
  return std::to_string(
             profile.at("progression").at("wallet").at("softCurrency").to_number<int64_t>()) +
         " crowns";
}

}  // namespace

TEST(DesktopSocial, SignedInPlayerBuysAFactionWithCrownsInTheShop) {
  // Declaration order matters: destruction runs backwards, so the launcher stops first, then the
  // service, and the folder they write to goes last.
  TempRoot root;
  Service service(root.path(), {{"STRIPE_WEBHOOK_SECRET", kWebhookSecret}});
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string api = service.api();

  // A verified player with 1200 crowns bought through the payment provider.
  json::value session = service.verified_player("shopper@example.com", "Shopper");
  ASSERT_TRUE(session.is_object()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string token(session.at("token").as_string());
  const std::string user_id(session.at("user").at("id").as_string());
  json::value received = deliver_paid_checkout(api, user_id);
  ASSERT_EQ(received, json::parse(R"({"received":true})")) << json::serialize(received);

  // Built only after start(), since launcher_env() contains the port that the service chose there.
  DesktopLauncher launcher(root.path(), kLauncher, service.launcher_env());
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  ASSERT_TRUE(sign_in_with_session(launcher, token)) << "never signed in\n" << read_file(service.log());
  ASSERT_TRUE(click_button(launcher, "nav", "Shop"));

  // Once the sign-in (and its daily reward) has settled, the window shows the service's wallet.
  json::value profile;
  // The profile is fetched again on each try because the balance can still move; after success,
  // `profile` holds the reading that matched the window.
  ASSERT_TRUE(wait_until(
      [&] {
        profile = get_json(api + "/me/profile", token);
        return page_text(launcher, kWalletScript) == crowns_text(profile);
      },
      std::chrono::seconds(30)))
      << page_text(launcher, kWalletScript);
  const int64_t before =
      profile.at("progression").at("wallet").at("softCurrency").to_number<int64_t>();
  // A lower bound, as the daily reward may come on top of the 1200 bought.
  ASSERT_GE(before, 1200);

  // The test takes whichever faction the Shop is showing and remembers its name for the later
  // checks.
  const std::string name = page_text(
      launcher,
      "return document.querySelector('[data-testid=faction-detail] h2').textContent.trim();");
  ASSERT_FALSE(name.empty());
  // The label must match exactly and the button be enabled, so this also checks the price; true
  // means clicked, not yet bought.
  ASSERT_TRUE(click_button(launcher, "[data-testid=faction-detail]", "Buy 1000 crowns"));

  std::string status;
  EXPECT_TRUE(wait_until(
      [&] {
        status = page_text(launcher, kStatusScript);
        // Only the ending is compared; the text before " - " is left open.
        return status.ends_with(" - " + name + " unlocked permanently");
      },
      std::chrono::seconds(30)))
      << status << "\n"
      << read_file(service.log());
  // Waited for separately, as the wallet may redraw later than the status line. Starting from
  // 1200, it must read "200 crowns".
  EXPECT_TRUE(wait_until(
      [&] {
        return page_text(launcher, kWalletScript) == std::to_string(before - 1000) + " crowns";
      },
      std::chrono::seconds(30)))
      << page_text(launcher, kWalletScript);
  EXPECT_EQ(
      page_text(
          launcher,
          "return document.querySelector('[data-testid=faction-detail] .badge').textContent;"),
      "Owned");

  json::value factions = get_json(api + "/factions", token);
  // Stays false when the list has no faction of that name, so a missing entry fails too.
  bool owned = false;
  for (const auto& f : factions.as_array()) {
    if (f.at("name") == json::value(name)) owned = f.at("access").at("owned").as_bool();
  }
  EXPECT_TRUE(owned) << json::serialize(factions);
  // Asks the service itself, so a window that merely changed its own number would not pass.
  EXPECT_EQ(crowns_text(get_json(api + "/me/profile", token)),
            std::to_string(before - 1000) + " crowns");
}

// A crown pack bought in the real window: a real click on the pack hands the checkout address to
// the desktop's default browser (a recording program here) through the native command, the log
// names only its origin, and once the checkout is paid the window reads the wallet again when it
// gets the focus back. Every faction card of the Shop is visible and takes a click at 1280 x 800.
TEST(DesktopSocial, ACrownPackOpensItsCheckoutInTheDefaultBrowserAndTheWalletFollows) {
  TempRoot root;
  fs::path opened = install_recording_browser(root.path());
  const std::string key = "sk_desktop_checkout";
  const int service_port = free_port();
  std::unique_ptr<ProcessGroup> payments;
  const int payments_port = start_listening(
      payments,
      {TOVEK_PAYMENT_STANDIN, "--listen", "127.0.0.1:0", "--webhook",
       "http://127.0.0.1:" + std::to_string(service_port) + "/stripe/webhook"},
      environment_with({{"STRIPE_SECRET_KEY", key}, {"STRIPE_WEBHOOK_SECRET", kWebhookSecret}}),
      root.path() / "payments.log");
  ASSERT_NE(payments_port, 0) << read_file(root.path() / "payments.log");
  const std::string payments_url = "http://127.0.0.1:" + std::to_string(payments_port);
  Service service(root.path(), {{"TOVEK_LISTEN", "127.0.0.1:" + std::to_string(service_port)},
                                {"STRIPE_SECRET_KEY", key},
                                {"STRIPE_WEBHOOK_SECRET", kWebhookSecret},
                                {"TOVEK_STRIPE_API_URL", payments_url}});
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string api = service.api();
  json::value session = service.verified_player("checkout@example.com", "Checkout Player");
  ASSERT_TRUE(session.is_object()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string token(session.at("token").as_string());

  // A game newer than any release is installed, so no installation starts.
  const fs::path game_dir = root.path() / "game";
  fs::create_directories(game_dir);
  fs::copy_file(TOVEK_FAKE_GAME, game_dir / "Tovek.x86_64");
  std::ofstream(game_dir / ".tovek-version") << "999.0.0";
  auto launcher_env = service.launcher_env();
  launcher_env.emplace_back("TOVEK_GAME_DIR", game_dir.string());
  DesktopLauncher launcher(root.path(), kLauncher, launcher_env);
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  ASSERT_TRUE(sign_in_with_session(launcher, token)) << "never signed in\n" << read_file(service.log());
  ASSERT_TRUE(click_button(launcher, "nav", "Shop"));
  // The built-in release may offer a launcher update; its dialog is put aside.
  launcher.execute(
      "document.querySelector('[aria-label=\"Dismiss update\"]')?.click(); return null;");
  json::value profile;
  ASSERT_TRUE(wait_until(
      [&] {
        profile = get_json(api + "/me/profile", token);
        return page_text(launcher, kWalletScript) == crowns_text(profile);
      },
      std::chrono::seconds(30)))
      << page_text(launcher, kWalletScript);
  const int64_t before =
      profile.at("progression").at("wallet").at("softCurrency").to_number<int64_t>();

  // Every faction card can be seen and clicked: none is squeezed or lies under another panel.
  ASSERT_TRUE(wait_until(
      [&] {
        return page_text(launcher,
                         "return String(document.querySelectorAll('[data-faction]').length);") ==
               "30";
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(page_text(launcher,
                      "const bad = [];"
                      "for (const card of document.querySelectorAll('[data-faction]')) {"
                      "  card.scrollIntoView({block: 'center'});"
                      "  const r = card.getBoundingClientRect();"
                      "  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                      "  if (r.width < 150 || hit?.closest('[data-faction]') !== card)"
                      "    bad.push(card.dataset.faction + ':' + Math.round(r.width));"
                      "}"
                      "return bad.join(' ');"),
            "");

  // A real click on the pack; the page answers with the truth about what the desktop did.
  launcher.execute(
      "const pack = [...document.querySelectorAll('.crown-pack')]"
      "  .find((b) => b.textContent.includes('1,200 Crowns'));"
      "pack.id = 'pack-1200'; pack.scrollIntoView({block: 'center'}); return null;");
  launcher.click("#pack-1200");
  std::string address;
  ASSERT_TRUE(wait_until(
      [&] {
        address = read_file(opened);
        return address.starts_with(payments_url + "/checkout/") && address.ends_with("\n");
      },
      std::chrono::seconds(60)))
      << address << read_file(launcher.launcher_log());
  address.pop_back();
  EXPECT_EQ(address.find('\n'), std::string::npos) << address;  // opened once
  EXPECT_TRUE(wait_until(
      [&] {
        return page_text(launcher, kStatusScript) ==
               "Checkout opened in your browser. Your crowns arrive once the payment is complete.";
      },
      std::chrono::seconds(30)))
      << page_text(launcher, kStatusScript);
  const std::string log = read_file(launcher.launcher_log());
  EXPECT_NE(log.find("opened " + payments_url + " in the browser"), std::string::npos) << log;
  const std::string session_id = address.substr(address.rfind('/') + 1);
  EXPECT_EQ(log.find(session_id), std::string::npos) << log;
  EXPECT_EQ(json::serialize(launcher.get("/url")), "\"tovek://localhost/index.html\"");

  // The player pays in the browser; back in the window, the wallet shows the crowns.
  try {
    call_service("POST", address + "/pay", "", {});
  } catch (const std::exception&) {
    // The stand-in answers the payment with a page (a redirect), not JSON.
  }
  ASSERT_TRUE(wait_until(
      [&] { return crowns_text(get_json(api + "/me/profile", token)) == std::to_string(before + 1200) + " crowns"; },
      std::chrono::seconds(30)))
      << read_file(root.path() / "payments.log") << read_file(service.log());
  launcher.execute("window.dispatchEvent(new Event('focus')); return null;");
  EXPECT_TRUE(wait_until(
      [&] { return page_text(launcher, kWalletScript) == std::to_string(before + 1200) + " crowns"; },
      std::chrono::seconds(30)))
      << page_text(launcher, kWalletScript);
}

// An outage in the real window: one notice and a presence dot that says so, a list that could
// not be read is never shown as empty, and everything comes back without a click.
TEST(DesktopSocial, AnOutageReadsAsOneNoticeAndTheWindowRecoversByItself) {
  TempRoot root;
  Service service(root.path());
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  json::value session = service.verified_player("outage@example.com", "Outage Player");
  ASSERT_TRUE(session.is_object()) << read_file(service.log()) << read_file(service.mail_log());
  DesktopLauncher launcher(root.path(), kLauncher, service.launcher_env());
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  ASSERT_TRUE(sign_in_with_session(launcher, std::string(session.at("token").as_string())));
  launcher.execute(
      "document.querySelector('[aria-label=\"Dismiss update\"]')?.click(); return null;");

  const char* kNotice =
      "const n = document.querySelector('[data-testid=connection-notice]'); return n ? n.textContent : '';";
  const char* kDot =
      "return document.querySelector('[data-testid=presence-dot]').getAttribute('aria-label');";
  const char* kFriendsPanel =
      "const s = document.querySelector('[data-testid=friends-screen]'); return s ? s.textContent : '';";
  EXPECT_EQ(page_text(launcher, kDot), "Connected");

  service.stop();
  ASSERT_TRUE(click_button(launcher, "nav", "Friends"));
  EXPECT_TRUE(wait_until(
      [&] { return page_text(launcher, kNotice) == "Cannot reach the Tovek service. Retrying..."; },
      std::chrono::seconds(30)))
      << page_text(launcher, kNotice);
  EXPECT_EQ(page_text(launcher, kDot), "Not connected");
  EXPECT_TRUE(wait_until(
      [&] {
        return page_text(launcher, kFriendsPanel).find("Friends cannot be loaded right now.") !=
               std::string::npos;
      },
      std::chrono::seconds(30)))
      << page_text(launcher, kFriendsPanel);
  EXPECT_EQ(page_text(launcher, kFriendsPanel).find("No accepted friends yet."), std::string::npos);
  EXPECT_EQ(page_text(launcher, "return document.body.textContent;").find("Load failed"),
            std::string::npos);

  ASSERT_TRUE(service.start()) << read_file(service.log());
  EXPECT_TRUE(wait_until(
      [&] {
        return page_text(launcher, kNotice).empty() &&
               page_text(launcher, kFriendsPanel).find("No accepted friends yet.") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << page_text(launcher, kNotice) << "\n" << page_text(launcher, kFriendsPanel);
  EXPECT_EQ(page_text(launcher, kDot), "Connected");
}
