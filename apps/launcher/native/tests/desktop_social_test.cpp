// The Shop in the real launcher window against the real service: a player whose crowns arrived
// through a signed payment webhook buys a faction, and the window and the service agree on the
// wallet and the new access afterwards.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <regex>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;
const std::string kWebhookSecret = "whsec_desktop_social";

// One request to the service; the parsed answer.
json::value call(const std::string& method, const std::string& url, const std::string& body,
                 const std::vector<std::string>& header_lines) {
  CURL* curl = curl_easy_init();
  std::string out;
  curl_slist* headers = nullptr;
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(rc));
  return json::parse(out);
}

json::value post_json(const std::string& url, const json::object& body) {
  return call("POST", url, json::serialize(body), {"Content-Type: application/json"});
}

json::value get_json(const std::string& url, const std::string& token) {
  return call("GET", url, "", {"Authorization: Bearer " + token});
}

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
  const std::string payload = json::serialize(event);
  const std::string timestamp = std::to_string(std::time(nullptr));
  const std::string signed_text = timestamp + "." + payload;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kWebhookSecret.data(), static_cast<int>(kWebhookSecret.size()),
       reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest,
       &length);
  std::string hex;
  static const char* kHex = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  const std::string base = api.substr(0, api.rfind("/api"));
  return call(
      "POST", base + "/stripe/webhook", payload,
      {"Content-Type: application/json", "Stripe-Signature: t=" + timestamp + ",v1=" + hex});
}

std::string page_text(DesktopLauncher& launcher, const std::string& script, json::array args = {}) {
  try {
    json::value v = launcher.execute(script, std::move(args));
    return v.is_string() ? std::string(v.as_string()) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

bool click_button(DesktopLauncher& launcher, const std::string& scope, const std::string& label) {
  try {
    json::value clicked = launcher.execute(
        "const [scope, label] = arguments;"
        "const b = [...document.querySelectorAll(scope + ' button')]"
        "  .find((x) => x.textContent.trim() === label && !x.disabled);"
        "if (b) b.click(); return !!b;",
        json::array{scope, label});
    return clicked.is_bool() && clicked.as_bool();
  } catch (const std::exception&) {
    return false;
  }
}

const char* kWalletScript =
    "const w = document.querySelector('[data-testid=shop-wallet]'); return w ? "
    "w.textContent.trim() : '';";
const char* kStatusScript =
    "const s = document.querySelector('[data-testid=status-line]'); return s ? s.textContent : '';";

std::string crowns_text(const json::value& profile) {
  return std::to_string(
             profile.at("progression").at("wallet").at("softCurrency").to_number<int64_t>()) +
         " crowns";
}

}  // namespace

TEST(DesktopSocial, SignedInPlayerBuysAFactionWithCrownsInTheShop) {
  TempRoot root;
  Service service(root.path(), {{"STRIPE_WEBHOOK_SECRET", kWebhookSecret}});
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string api = service.api();
  const fs::path records = service.mail_records();

  // A verified player with 1200 crowns bought through the payment provider.
  json::value registered = post_json(
      api + "/auth/email/register",
      {{"email", "shopper@example.com"}, {"displayName", "Shopper"}, {"password", "battle4Ever"}});
  ASSERT_TRUE(registered.as_object().contains("verificationId")) << json::serialize(registered);
  std::string code;
  ASSERT_TRUE(wait_until(
      [&] {
        std::smatch m;
        const std::string sent = read_file(records);
        static const std::regex six(R"(\b(\d{6})\b)");
        if (!std::regex_search(sent, m, six)) return false;
        code = m[1];
        return true;
      },
      std::chrono::seconds(30)))
      << read_file(service.mail_log());
  json::value session =
      post_json(api + "/auth/email/confirm",
                {{"verificationId", registered.at("verificationId")}, {"code", code}});
  ASSERT_TRUE(session.as_object().contains("token")) << json::serialize(session);
  const std::string token(session.at("token").as_string());
  const std::string user_id(session.at("user").at("id").as_string());
  json::value received = deliver_paid_checkout(api, user_id);
  ASSERT_EQ(received, json::parse(R"({"received":true})")) << json::serialize(received);

  DesktopLauncher launcher(root.path(), kLauncher, service.launcher_env());
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
  launcher.execute(
      "localStorage.setItem('tovek.session.v2', arguments[0]); location.reload(); return null;",
      json::array{token});
  ASSERT_TRUE(wait_until(
      [&] {
        return page_text(launcher,
                         "return [...document.querySelectorAll('nav button')]"
                         "  .some((b) => b.textContent.trim() === 'Log out') ? 'in' : '';") == "in";
      },
      std::chrono::seconds(60)))
      << "never signed in\n"
      << read_file(service.log());
  ASSERT_TRUE(click_button(launcher, "nav", "Shop"));

  // Once the sign-in (and its daily reward) has settled, the window shows the service's wallet.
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
  ASSERT_GE(before, 1200);

  const std::string name = page_text(
      launcher,
      "return document.querySelector('[data-testid=faction-detail] h2').textContent.trim();");
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(click_button(launcher, "[data-testid=faction-detail]", "Buy 1000 crowns"));

  std::string status;
  EXPECT_TRUE(wait_until(
      [&] {
        status = page_text(launcher, kStatusScript);
        return status.ends_with(" - " + name + " unlocked permanently");
      },
      std::chrono::seconds(30)))
      << status << "\n"
      << read_file(service.log());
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
  bool owned = false;
  for (const auto& f : factions.as_array()) {
    if (f.at("name") == json::value(name)) owned = f.at("access").at("owned").as_bool();
  }
  EXPECT_TRUE(owned) << json::serialize(factions);
  EXPECT_EQ(crowns_text(get_json(api + "/me/profile", token)),
            std::to_string(before - 1000) + " crowns");
}
