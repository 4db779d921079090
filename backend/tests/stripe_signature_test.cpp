/*
 * Checks two parts of the Stripe integration: verifying webhook signatures and building the form
 * for a checkout session. The helpers compose a header from a time and a signature, the signature
 * coming from expectedSignature(), so no digest is written out here. Parsing and hex comparison
 * are tested alone first, then together through verifyWebhookSignature() with a fixed present
 * time. The checkout test compares the complete list of fields, order included.
 */
#include "integrations/stripe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace tovek::stripe;

namespace {

constexpr const char* kSecret = "whsec_test_secret";
// In milliseconds, while header timestamps are in seconds; the tests divide by 1000 before
// building a header.
constexpr std::int64_t kNowMs = 1'784'160'000'000;  // a fixed "now"
const std::string kBody = R"({"type":"checkout.session.completed"})";

std::string header(std::int64_t timestampSeconds, const std::string& signature) {
  return "t=" + std::to_string(timestampSeconds) + ",v1=" + signature;
}

// The time is signed along with the body, so a signature made for one second does not fit a header
// naming another.
std::string signedAt(std::int64_t timestampSeconds, const std::string& body = kBody) {
  return expectedSignature(kSecret, std::to_string(timestampSeconds), body);
}

}  // namespace

TEST(StripeSignature, HeaderParsing) {
  // Blanks around items are dropped, the first t wins over the later 999, v0 is skipped, both v1
  // values are kept in order, and a bare "v1" without "=" adds nothing.
  const SignatureHeader h = parseSignatureHeader(" t=123 , v0=old,v1=abc,  v1=def , t=999,v1");
  ASSERT_TRUE(h.timestamp.has_value());
  EXPECT_EQ(*h.timestamp, "123");
  EXPECT_EQ(h.signatures, (std::vector<std::string>{"abc", "def"}));
  EXPECT_FALSE(parseSignatureHeader("v1=abc").timestamp.has_value());
  EXPECT_TRUE(parseSignatureHeader("t=1").signatures.empty());
}

TEST(StripeSignature, HexComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Letter case does not matter, but both sides must be non-empty, well-formed hex: "" and "zz" do
  // not even equal themselves, so malformed input cannot count as a match.
  const Case cases[] = {
      {"00ff", "00ff", true},   {"00FF", "00ff", true}, {"00ff", "00fe", false},
      {"00ff", "00ff0", false}, {"", "", false},        {"zz", "zz", false},
      {"0g", "0g", false},      {"00ff ", "00ff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hexEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(StripeSignature, VerificationOrderAndWindow) {
  const std::int64_t now = kNowMs / 1000;
  std::string upper = signedAt(now);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string wrong = signedAt(now);
  // Changes one digit to another hex digit (0 becomes 1, anything else becomes 0), so the
  // signature stays well formed and is refused for its value alone.
  wrong[10] = wrong[10] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::string header;
    std::optional<std::string> expected;
  };
  // An empty optional means accepted; otherwise the result is the error message.
  const std::optional<std::string> ok;
  const std::string invalid = "Invalid Stripe signature.";
  const std::string expired = "Expired Stripe signature.";
  // The signature is judged before the time: "wrong and old" reports invalid, while a correct
  // signature six minutes off reports expired. An age of exactly 300 seconds still passes, and the
  // window applies to future times too. With "soon" the signature is right, so the unreadable time
  // surfaces as expired.
  const Case cases[] = {
      {"valid now", header(now, signedAt(now)), ok},
      {"upper-case hex", header(now, upper), ok},
      {"four minutes ahead", header(now + 240, signedAt(now + 240)), ok},
      {"five minutes old", header(now - 300, signedAt(now - 300)), ok},
      {"six minutes old", header(now - 360, signedAt(now - 360)), expired},
      {"six minutes ahead", header(now + 360, signedAt(now + 360)), expired},
      {"wrong signature", header(now, wrong), invalid},
      {"wrong and old", header(now - 3600, wrong), invalid},
      {"signature of other time", header(now, signedAt(now - 1)), invalid},
      {"several v1, one right",
       "t=" + std::to_string(now) + ",v1=" + wrong + ",v1=" + signedAt(now) + ",v0=x", ok},
      {"non-hex signature", header(now, std::string(64, 'z')), invalid},
      {"truncated signature", header(now, signedAt(now).substr(0, 63)), invalid},
      {"no timestamp", "v1=" + signedAt(now), invalid},
      {"no v1", "t=" + std::to_string(now), invalid},
      {"empty header", "", invalid},
      {"timestamp not a number",
       "t=soon,v1=" + expectedSignature(kSecret, "soon", kBody), expired},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verifyWebhookSignature(c.header, kBody, kSecret, kNowMs), c.expected) << c.name;
  }
  // The signature covers the raw body byte for byte.
  EXPECT_EQ(verifyWebhookSignature(header(now, signedAt(now)), kBody + " ", kSecret, kNowMs),
            invalid);
}

TEST(StripeCheckout, FormFieldsInOrderAndEncoded) {
  // The pack holds id, crowns, price and label. The price 999 ends up in unit_amount, which Stripe
  // counts in cents, so $9.99.
  const CheckoutInput input{"usr_1", "https://play.example:8443",
                            {"crowns_1200", 1200, 999, "1,200 Crowns"}};
  const FormFields fields = checkoutFormFields(input);
  // The user, pack and crowns appear twice, on the session and on the payment intent, because
  // Stripe keeps separate metadata for each. The braces in success_url stay literal here, as
  // Stripe replaces that placeholder itself.
  const FormFields expected{
      {"mode", "payment"},
      {"client_reference_id", "usr_1"},
      {"success_url",
       "https://play.example:8443/?stripe=success&session_id={CHECKOUT_SESSION_ID}"},
      {"cancel_url", "https://play.example:8443/?stripe=cancel"},
      {"line_items[0][quantity]", "1"},
      {"line_items[0][price_data][currency]", "usd"},
      {"line_items[0][price_data][unit_amount]", "999"},
      {"line_items[0][price_data][product_data][name]", "1,200 Crowns"},
      {"line_items[0][price_data][product_data][description]", "Tovek crown pack"},
      {"metadata[userId]", "usr_1"},
      {"metadata[packId]", "crowns_1200"},
      {"metadata[crowns]", "1200"},
      {"payment_intent_data[metadata][userId]", "usr_1"},
      {"payment_intent_data[metadata][packId]", "crowns_1200"},
      {"payment_intent_data[metadata][crowns]", "1200"},
  };
  EXPECT_EQ(fields, expected);
  // A space becomes "+", brackets, commas, "&", "=" and braces become percent escapes, and ~ . - _
  // pass unchanged. Keys are encoded like values.
  EXPECT_EQ(formEncode({{"a[0]", "1,200 C&o=x"}, {"u", "{ID}~.-_"}}),
            "a%5B0%5D=1%2C200+C%26o%3Dx&u=%7BID%7D~.-_");
}
