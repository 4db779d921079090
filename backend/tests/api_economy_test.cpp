// The economy routes against the real service on 127.0.0.1, over a real SQLite file that starts
// with two signed-in users, and a local stand-in for Stripe.
#include <openssl/sha.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "integrations/stripe.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/stripe_standin.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace tovek::testing;

namespace {

// Clients send these tokens in the clear, while writeState stores the sessions under their SHA-256
// hashes. kGoneToken gets a session whose user is absent from the users list, which separates
// "Unknown user." from "Missing or invalid session."
constexpr const char* kRichToken = "tovek_rich_token_for_tests";
constexpr const char* kPoorToken = "tovek_poor_token_for_tests";
constexpr const char* kGoneToken = "tovek_token_of_a_user_who_is_gone";
// Both ends use this value: the service gets it through its environment, and the tests sign their
// webhook payloads with it.
constexpr const char* kWebhookSecret = "whsec_local_test";
constexpr const char* kStripeKey = "sk_test_local";

// Gives the lower-case hex form, high half of each byte first, so a byte 0xa7 becomes "a7" and the
// whole digest 64 characters. writeState uses it for the session keys, which must match what the
// service computes from a presented token.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  for (unsigned char b : digest) {
    static const char* hex = "0123456789abcdef";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

json::object user(const std::string& id) {
  return {{"id", id},
          {"email", id + "@example.test"},
          {"emailVerified", true},
          {"steamId", nullptr},
          {"authProviders", json::array{"email"}},
          {"displayName", id},
          {"createdAt", "2026-01-01T00:00:00.000Z"}};
}

// The expiry in 2999 keeps the session valid whenever the tests run. The user id is not checked
// here, which lets writeState store a session for usr_gone.
json::object session(const std::string& userId) {
  return {{"userId", userId},
          {"createdAt", "2026-01-01T00:00:00.000Z"},
          {"expiresAt", "2999-01-01T00:00:00.000Z"}};
}

// Writes a state row the service restores at start-up: usr_rich holds 2500 crowns, usr_poor has
// no economy records at all (they are completed on first read).
void writeState(const std::string& path) {
  // Each collection is an array of [key, value] pairs rather than a JSON object. usr_poor is left
  // out of userWallets on purpose: the tests expect its wallet to appear with 250 crowns when it
  // is first read.
  json::object snapshot{
      {"users", json::array{json::array{"usr_rich", user("usr_rich")},
                            json::array{"usr_poor", user("usr_poor")}}},
      {"userWallets", json::array{json::array{
                          "usr_rich", json::object{{"softCurrency", 2500},
                                                   {"lifetimeEarned", 2500},
                                                   {"lifetimePurchased", 0},
                                                   {"updatedAt", "2026-01-01T00:00:00.000Z"}}}}},
      {"sessions", json::array{json::array{sha256Hex(kRichToken), session("usr_rich")},
                               json::array{sha256Hex(kPoorToken), session("usr_poor")},
                               json::array{sha256Hex(kGoneToken), session("usr_gone")}}}};
  sqlite3* db = nullptr;
  // The ASSERT macros return from the enclosing function without a value, so this helper has to
  // stay void.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The service has not run on this file yet, so the table must be created here before the row can
  // go in.
  ASSERT_EQ(sqlite3_exec(db,
                         "create table if not exists tovek_state (key text primary key, value text "
                         "not null, updated_at text not null)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "insert into tovek_state (key, value, updated_at) values (?, ?, ?)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  const std::string text = json::serialize(snapshot);
  sqlite3_bind_text(stmt, 1, "tovek-state-v2", -1, SQLITE_STATIC);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The key and the date are literals
  // that live as long as the program, so SQLITE_STATIC is enough for them. A length of -1 means
  // the text is read up to its terminating zero.
  sqlite3_bind_text(stmt, 2, text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, "2026-01-01T00:00:00.000Z", -1, SQLITE_STATIC);
  // EXPECT instead of ASSERT, so that a failed insert still reaches the finalize and close below.
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A body that is not JSON, has no "error" member or holds a non-string there ends in the catch.
// The returned text then contains the whole body, so a failed comparison shows what the service
// really answered.
std::string errorOf(const HttpResult& r) {
  try {
    return std::string(r.json().at("error").as_string());
  } catch (...) {
    return "(no error) " + r.body;
  }
}

// Whole seconds since the Unix epoch, the unit of the t= part in a Stripe signature header.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class EconomyApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart when several test processes run
    // at once.
    dir_ = fs::temp_directory_path() / ("tovek-economy-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The row has to be in place before the process starts, because the service restores its state
    // at start-up.
    writeState((dir_ / "state.db").string());
    service_ = std::make_unique<ServiceProcess>(std::map<std::string, std::string>{
        {"TOVEK_DATABASE", "sqlite:" + (dir_ / "state.db").string()},
        {"TOVEK_STRIPE_API_URL", stripe_.base_url()},
        {"STRIPE_SECRET_KEY", kStripeKey},
        {"STRIPE_WEBHOOK_SECRET", kWebhookSecret},
        {"TOVEK_LAUNCHER_PUBLIC_ORIGIN", "https://launcher.example.test"},
        {"TOVEK_PUBLIC_BASE_URL", ""}});
  }
  void TearDown() override {
    // The service goes first because it works on the database inside the directory that is removed
    // next.
    service_.reset();
    fs::remove_all(dir_);
  }

  // Adds the /api prefix and talks to service_, so it cannot be used after a test has reset that
  // pointer. With the default empty token the request counts as anonymous.
  HttpResult call(const std::string& method, const std::string& path,
                  const json::value& body = nullptr, const std::string& token = "") {
    return http_json(method, service_->base_url() + "/api" + path, body, token);
  }
  // Signs the payload together with the timestamp and posts exactly the same string. The payload
  // goes through http_request as raw text because re-serialized JSON could differ from the signed
  // bytes. Passing another timestamp or secret changes the signature accordingly.
  HttpResult webhook(const std::string& payload, std::int64_t timestamp,
                     const std::string& secret = kWebhookSecret) {
    const std::string signature =
        tovek::stripe::expectedSignature(secret, std::to_string(timestamp), payload);
    return http_request("POST", service_->base_url() + "/stripe/webhook", payload,
                        {"content-type: application/json",
                         "stripe-signature: t=" + std::to_string(timestamp) + ",v1=" + signature});
  }
  // Reads the balance through the progression route. For usr_poor the first such read also
  // completes the missing wallet, so it returns 250 and not an error.
  std::int64_t crowns(const std::string& token) {
    return call("GET", "/me/progression", nullptr, token).json().at("wallet").at("softCurrency").as_int64();
  }

  fs::path dir_;
  StripeStandIn stripe_;
  std::unique_ptr<ServiceProcess> service_;
};

// Pastes the arguments into the JSON unescaped: metadata must be a complete JSON object, and the
// other two must not contain quotes. The event id is evt_1 in every payload, so the separate
// credits for cs_paid_1 and cs_ref in the webhook test also show that repeats are not recognised
// by event id.
std::string paidEvent(const std::string& sessionId, const std::string& metadata,
                      const std::string& paymentStatus = "paid") {
  return R"({"id":"evt_1","type":"checkout.session.completed","data":{"object":{"id":")" +
         sessionId + R"(","payment_status":")" + paymentStatus +
         R"(","client_reference_id":"usr_poor","metadata":)" + metadata + "}}}";
}

}  // namespace

// Compares the faction list as seen without a token, by an owner and with an unknown token. The
// rows are addressed by position, so the order of the list is part of what is checked.
TEST_F(EconomyApi, FactionsWithAccessForAnonymousAndSignedIn) {
  auto anonymous = call("GET", "/factions");
  ASSERT_EQ(anonymous.status, 200) << anonymous.body;
  // The parsed value needs a name of its own because rows is a reference into it.
  const json::value listed = anonymous.json();
  const json::array& rows = listed.as_array();
  ASSERT_EQ(rows.size(), 30u);
  int accessible = 0;
  int purchasable = 0;
  for (const auto& row : rows) {
    // A bool adds 0 or 1, so the sums count the rows with the flag set.
    accessible += row.at("access").at("accessible").as_bool();
    purchasable += row.at("access").at("purchasable").as_bool();
  }
  EXPECT_EQ(accessible, 3);
  // All 30 rows are purchasable for an anonymous caller, including the 3 that are accessible:
  // access without owning does not rule out a purchase.
  EXPECT_EQ(purchasable, 30);
  // Serializing keeps the JSON quotes, hence the raw string with quotes inside.
  EXPECT_EQ(json::serialize(rows[0].at("access").at("id")), R"("undead")");
  EXPECT_EQ(rows[8].at("id").as_string(), "tidescale");
  EXPECT_TRUE(rows[8].at("access").at("accessible").as_bool());

  // The purchase changes the state that the next two reads look at: owned turns true and
  // purchasable turns false for this user.
  ASSERT_EQ(call("POST", "/store/factions/orcs/buy", nullptr, kRichToken).status, 200);
  auto signedIn = call("GET", "/factions", nullptr, kRichToken).json().as_array();
  EXPECT_TRUE(signedIn[6].at("access").at("owned").as_bool());  // orcs
  EXPECT_FALSE(signedIn[6].at("access").at("purchasable").as_bool());
  // An expired or unknown token is the anonymous view.
  auto stranger = call("GET", "/factions", nullptr, "tovek_nobody").json().as_array();
  // Row 6 is still not owned here although usr_rich has just bought it, so ownership does not leak
  // into the anonymous view.
  EXPECT_FALSE(stranger[6].at("access").at("owned").as_bool());
}

// Checks that a purchase is charged once and that refused requests leave both balances alone.
TEST_F(EconomyApi, BuyingAndCashRefusals) {
  auto poor = call("POST", "/store/factions/orcs/buy", nullptr, kPoorToken);
  EXPECT_EQ(poor.status, 400);
  EXPECT_EQ(errorOf(poor), "Not enough currency to unlock this faction.");
  // The refused purchase took nothing: the wallet holds its starting 250.
  EXPECT_EQ(crowns(kPoorToken), 250);

  auto bought = call("POST", "/store/factions/orcs/buy", nullptr, kRichToken);
  ASSERT_EQ(bought.status, 200) << bought.body;
  // The faction costs 1000 crowns: 2500 - 1000 = 1500. Spending lowers the balance but leaves
  // lifetimeEarned at 2500.
  EXPECT_EQ(bought.json().at("wallet").at("softCurrency").as_int64(), 1500);
  EXPECT_EQ(bought.json().at("wallet").at("lifetimeEarned").as_int64(), 2500);
  // Buying an owned faction again answers with the unchanged wallet. A second charge would show
  // 500.
  EXPECT_EQ(call("POST", "/store/factions/orcs/buy", nullptr, kRichToken).json().at("wallet").at("softCurrency").as_int64(), 1500);

  struct Case {
    std::string path;
    json::value body;
    std::string token;
    int status;
    std::string error;
  };
  // The rows also fix some finer rules: faction ids are case-sensitive, the sku is optional for
  // cash purchases, and a sku of another faction is reported ahead of the general refusal of cash
  // purchases.
  const Case cases[] = {
      {"/store/factions/orcs/buy", nullptr, "", 401, "Missing or invalid session."},
      {"/store/factions/Orcs/buy", nullptr, kRichToken, 400, "Invalid faction."},
      {"/store/factions/orcs/cash", json::object{}, kPoorToken, 400,
       "Steam Wallet purchases are not enabled yet."},
      {"/store/factions/orcs/cash", json::object{{"sku", "tovek.faction.orcs"}}, kPoorToken, 400,
       "Steam Wallet purchases are not enabled yet."},
      {"/store/factions/orcs/cash", json::object{{"sku", "tovek.faction.undead"}}, kPoorToken, 400,
       "Purchase SKU does not match faction."},
      {"/store/factions/nope/cash", json::object{}, kPoorToken, 400, "Invalid faction."},
  };
  for (const Case& c : cases) {
    auto r = call("POST", c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    EXPECT_EQ(errorOf(r), c.error) << c.path;
  }
  // These are the balances from before the table ran, 1500 after the one purchase and 250
  // untouched.
  EXPECT_EQ(crowns(kRichToken), 1500);
  EXPECT_EQ(crowns(kPoorToken), 250);
}

TEST_F(EconomyApi, CrownPacksAndCheckoutForm) {
  auto packs = call("GET", "/store/crowns/packs");
  ASSERT_EQ(packs.status, 200);
  EXPECT_EQ(packs.json().as_array().size(), 3u);

  auto created = call("POST", "/store/crowns/checkout",
                      json::object{{"packId", "crowns_1200"},
                                   {"returnOrigin", "HTTP://Play.Example.test:8080/deep/path?q=1"}},
                      kRichToken);
  ASSERT_EQ(created.status, 200) << created.body;
  // Comparing the serialized text also fixes the member order and rules out extra members.
  EXPECT_EQ(json::serialize(created.json()),
            R"({"id":"cs_test_1","url":"https://checkout.stripe.test/c/pay/cs_test_1"})");
  auto sent = stripe_.requests();
  // One request in total, so listing the packs above did not contact Stripe.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/checkout/sessions");
  EXPECT_EQ(sent[0].headers.at("authorization"), std::string("Bearer ") + kStripeKey);
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  // A vector of pairs makes the field order count as well. Stripe takes unit_amount in the
  // smallest currency unit, so 999 is 9.99 USD. {CHECKOUT_SESSION_ID} is a placeholder that Stripe
  // fills in itself and must arrive literally after decoding. The metadata carries the user, pack
  // and crown amount that the webhook later credits from.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"mode", "payment"},
      {"client_reference_id", "usr_rich"},
      {"success_url", "http://play.example.test:8080/?stripe=success&session_id={CHECKOUT_SESSION_ID}"},
      {"cancel_url", "http://play.example.test:8080/?stripe=cancel"},
      {"line_items[0][quantity]", "1"},
      {"line_items[0][price_data][currency]", "usd"},
      {"line_items[0][price_data][unit_amount]", "999"},
      {"line_items[0][price_data][product_data][name]", "1,200 Crowns"},
      {"line_items[0][price_data][product_data][description]", "Tovek crown pack"},
      {"metadata[userId]", "usr_rich"},
      {"metadata[packId]", "crowns_1200"},
      {"metadata[crowns]", "1200"},
      {"payment_intent_data[metadata][userId]", "usr_rich"},
      {"payment_intent_data[metadata][packId]", "crowns_1200"},
      {"payment_intent_data[metadata][crowns]", "1200"},
  };
  EXPECT_EQ(decode_form(sent[0].body), expected);

  // Return origins: https keeps only the origin; other schemes and no value fall back to the
  // launcher's public origin.
  struct Origin {
    json::value returnOrigin;
    std::string cancelUrl;
  };
  // The first row also shows that port 443 is dropped for https, being its default, unlike port
  // 8080 above.
  const Origin origins[] = {
      {"https://store.example.test:443/a/b", "https://store.example.test/?stripe=cancel"},
      {"tovek://launcher/x", "https://launcher.example.test/?stripe=cancel"},
      {nullptr, "https://launcher.example.test/?stripe=cancel"},
  };
  for (const Origin& o : origins) {
    json::object body{{"packId", "crowns_500"}};
    // The null row leaves the member out of the request altogether instead of sending a JSON null.
    if (!o.returnOrigin.is_null()) body["returnOrigin"] = o.returnOrigin;
    ASSERT_EQ(call("POST", "/store/crowns/checkout", body, kRichToken).status, 200);
    const auto fields = decode_form(stripe_.requests().back().body);
    // Index 3 is cancel_url, following the field order asserted above.
    EXPECT_EQ(fields[3].second, o.cancelUrl) << json::serialize(o.returnOrigin);
  }
  // Four requests by now, one from the first checkout and three from the origins. The count is
  // compared again after the refusals.
  const std::size_t calls = stripe_.requests().size();

  // Refusals, in the order they are checked. None of them reaches Stripe.
  struct Refusal {
    json::value body;
    std::string token;
    int status;
    std::string error;
  };
  // The order shows in the tokens: the first two rows send none and still get 400 and 404, so the
  // pack is checked before the session. kGoneToken then passes the session check and fails on the
  // user.
  const Refusal refusals[] = {
      {json::object{}, "", 400, "packId is required."},
      {json::object{{"packId", "crowns_9000"}}, "", 404, "Unknown crown pack."},
      {json::object{{"packId", "crowns_500"}}, "", 401, "Missing or invalid session."},
      {json::object{{"packId", "crowns_500"}}, kGoneToken, 404, "Unknown user."},
      {json::object{{"packId", "crowns_500"}, {"returnOrigin", "not a url"}}, kRichToken, 400, ""},
  };
  for (const Refusal& r : refusals) {
    auto answer = call("POST", "/store/crowns/checkout", r.body, r.token);
    EXPECT_EQ(answer.status, r.status) << answer.body;
    // An empty expected error means that just the status is compared.
    if (!r.error.empty()) {
      EXPECT_EQ(errorOf(answer), r.error);
    }
  }
  EXPECT_EQ(stripe_.requests().size(), calls);

  // Stripe's own message is passed on; an answer without a url gets the fixed message.
  stripe_.answer_with(400, R"({"error":{"message":"Amount must be at least 50 cents."}})");
  EXPECT_EQ(errorOf(call("POST", "/store/crowns/checkout", json::object{{"packId", "crowns_500"}}, kRichToken)),
            "Amount must be at least 50 cents.");
  stripe_.answer_with(200, R"({"id":"cs_x"})");
  EXPECT_EQ(errorOf(call("POST", "/store/crowns/checkout", json::object{{"packId", "crowns_500"}}, kRichToken)),
            "Could not create Stripe checkout session.");
}

// Runs a second service with other Stripe settings on the database that SetUp wrote, so kRichToken
// still belongs to a stored session.
TEST_F(EconomyApi, CheckoutWithoutStripeKey) {
  // Stops the fixture's service first so that two processes do not work on the same file. From
  // here on call() and webhook() are unusable, which is why full URLs are built below.
  service_.reset();
  ServiceProcess keyless({{"TOVEK_DATABASE", "sqlite:" + (dir_ / "state.db").string()},
                          {"STRIPE_SECRET_KEY", ""},
                          {"STRIPE_WEBHOOK_SECRET", ""}});
  auto r = http_json("POST", keyless.base_url() + "/api/store/crowns/checkout",
                json::object{{"packId", "crowns_500"}}, kRichToken);
  EXPECT_EQ(errorOf(r), "Stripe checkout is not configured.");
  // The request does carry a signature header, so the expected message can come from the
  // configuration check and not from a missing header.
  r = http_request("POST", keyless.base_url() + "/stripe/webhook", "{}",
                   {"stripe-signature: t=1,v1=00"});
  EXPECT_EQ(errorOf(r), "Stripe webhook signing is not configured.");
}

// Follows the balance of usr_poor through refused, repeated and valid deliveries: 250, then 1450,
// then 1950, and the same 1950 after a restart.
TEST_F(EconomyApi, WebhookSignaturesAndCrediting) {
  const std::string metadata = R"({"userId":"usr_poor","packId":"crowns_1200","crowns":"1200"})";
  const std::string payload = paidEvent("cs_paid_1", metadata);
  // Taken once and reused for all signatures, so the whole test has to finish within the age the
  // service accepts.
  const std::int64_t now = nowSeconds();

  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string error;
  };
  const std::string good = tovek::stripe::expectedSignature(kWebhookSecret, std::to_string(now), payload);
  // Signed correctly for its own timestamp, so age is the one reason left to refuse it.
  const std::string old = tovek::stripe::expectedSignature(kWebhookSecret, std::to_string(now - 360), payload);
  // The non-hex value has 64 characters, the length of a SHA-256 in hex, so it is wrong by its
  // characters and not by its length.
  const Case refusals[] = {
      {"no header", {}, "Missing Stripe signature."},
      {"wrong secret", {"stripe-signature: t=" + std::to_string(now) + ",v1=" +
                        tovek::stripe::expectedSignature("other", std::to_string(now), payload)},
       "Invalid Stripe signature."},
      {"six minutes old", {"stripe-signature: t=" + std::to_string(now - 360) + ",v1=" + old},
       "Expired Stripe signature."},
      {"non-hex", {"stripe-signature: t=" + std::to_string(now) + ",v1=" + std::string(64, 'x')},
       "Invalid Stripe signature."},
  };
  for (const Case& c : refusals) {
    // Sent directly because webhook() would add a valid signature. This loop uses the path under
    // /api while webhook() uses the one without it, so both are exercised.
    auto r = http_request("POST", service_->base_url() + "/api/stripe/webhook", payload, c.headers);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(errorOf(r), c.error) << c.name;
  }
  EXPECT_EQ(crowns(kPoorToken), 250);

  // Several v1 parts, one right; delivered twice: credited once.
  for (int delivery = 0; delivery < 2; ++delivery) {
    auto r = http_request("POST", service_->base_url() + "/stripe/webhook", payload,
                          {"stripe-signature: t=" + std::to_string(now) + ", v1=" + std::string(64, 'a') +
                           ", v1=" + good});
    // The repeat must be answered with 200 too, since Stripe delivers an event again after a
    // failure status.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"received":true})");
  }
  auto wallet = call("GET", "/me/progression", nullptr, kPoorToken).json().at("wallet");
  // 250 + 1200 = 1450. Crediting both deliveries would give 2650.
  EXPECT_EQ(wallet.at("softCurrency").as_int64(), 1450);
  EXPECT_EQ(wallet.at("lifetimePurchased").as_int64(), 1200);

  // Events that change nothing, and sessions that cannot be credited.
  EXPECT_EQ(webhook(paidEvent("cs_unpaid", metadata, "unpaid"), now).status, 200);
  // Both events are acknowledged with 200 although they credit nothing, so the sender has no cause
  // to retry them.
  EXPECT_EQ(webhook(R"({"type":"payment_intent.succeeded","data":{"object":{}}})", now).status, 200);
  EXPECT_EQ(crowns(kPoorToken), 1450);
  // Without metadata.userId the client reference names the user; without a pack it fails.
  EXPECT_EQ(errorOf(webhook(paidEvent("cs_nopack", R"({"crowns":"500"})"), now)),
            "Stripe checkout session is missing crown metadata.");
  // 1450 + 500 = 1950, credited to usr_poor through the client_reference_id that paidEvent writes.
  EXPECT_EQ(webhook(paidEvent("cs_ref", R"({"packId":"crowns_500","crowns":"500"})"), now).status, 200);
  EXPECT_EQ(crowns(kPoorToken), 1950);
  // The payload still names usr_poor as client reference, so the 404 shows that metadata.userId
  // takes precedence when present.
  auto unknown = webhook(paidEvent("cs_ghost", R"({"userId":"usr_ghost","packId":"crowns_500","crowns":"500"})"), now);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(errorOf(unknown), "Unknown user.");
  // The pack is named but the crowns member is missing: the amount is not filled in from the pack.
  EXPECT_EQ(errorOf(webhook(paidEvent("cs_zero", R"({"userId":"usr_poor","packId":"crowns_500"})"), now)),
            "Stripe crown purchase must contain a positive crown amount.");
  // Amounts no pack holds are refused (the provider retries), not credited or dropped in silence.
  for (const char* amount : {"1e300", "1000001", "-5", "12.5", "9007199254740993"}) {
    const auto refused =
        webhook(paidEvent(std::string("cs_range_") + amount,
                          std::string(R"({"userId":"usr_poor","packId":"crowns_500","crowns":")") +
                              amount + "\"}"),
                now);
    EXPECT_EQ(refused.status, 400) << amount;
    EXPECT_EQ(errorOf(refused), "Stripe crown purchase has an out-of-range crown amount.")
        << amount;
  }
  EXPECT_EQ(crowns(kPoorToken), 1950);
  // The refusal must also appear in the service's output, naming the checkout session. This has to
  // be read before service_ is reset below.
  EXPECT_NE(service_->output().find(
                R"("event":"stripe.webhook_refused","checkoutSession":"cs_range_1e300")"),
            std::string::npos)
      << service_->output();

  // The credit survives a restart (it was committed to the database).
  service_.reset();
  // The new process shares nothing with the old one but the file, so the 1950 can come from there
  // alone.
  ServiceProcess again({{"TOVEK_DATABASE", "sqlite:" + (dir_ / "state.db").string()}});
  auto progression = http_json("GET", again.base_url() + "/api/me/progression", nullptr, kPoorToken);
  EXPECT_EQ(progression.json().at("wallet").at("softCurrency").as_int64(), 1950);
}

// Uses usr_poor, who has no stored economy records, so the figures are those of a freshly
// completed account.
TEST_F(EconomyApi, ProgressionAndDailyClaim) {
  auto progression = call("GET", "/me/progression", nullptr, kPoorToken);
  ASSERT_EQ(progression.status, 200) << progression.body;
  // Kept in a variable because p refers into it.
  const json::value answer = progression.json();
  const json::object& p = answer.as_object();
  EXPECT_EQ(p.at("quests").as_array().size(), 13u);
  EXPECT_EQ(p.at("achievements").as_array().size(), 41u);
  EXPECT_EQ(p.at("unlocks").at("quickplay1v1").at("progress").as_int64(), 1);
  EXPECT_TRUE(p.at("rankedEligible").as_bool());
  EXPECT_EQ(p.at("dailyReward").at("nextRewardCurrency").as_int64(), 50);

  auto claimed = call("POST", "/me/daily-reward/claim", nullptr, kPoorToken);
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  // The claim pays the 50 announced by nextRewardCurrency: 250 + 50 = 300.
  EXPECT_EQ(claimed.json().at("wallet").at("softCurrency").as_int64(), 300);
  EXPECT_EQ(claimed.json().at("dailyReward").at("streak").as_int64(), 1);
  auto again = call("POST", "/me/daily-reward/claim", nullptr, kPoorToken);
  // A second claim right after the first still answers with a wallet, but adds nothing; paying
  // again would show at least 350.
  EXPECT_EQ(again.json().at("wallet").at("softCurrency").as_int64(), 300);
  EXPECT_EQ(errorOf(call("GET", "/me/progression")), "Missing or invalid session.");
}
