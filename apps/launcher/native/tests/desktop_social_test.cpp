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
