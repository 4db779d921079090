/*
 * Two independent flows meet Stripe here. For a purchase, createCheckoutSession turns the pack
 * into form fields, encodes and posts them, and reads the JSON answer into a session or a message.
 * For a webhook, verifyWebhookSignature splits the header, recomputes the HMAC over the received
 * timestamp and payload, compares it with each candidate and then checks the age. No state is kept
 * between calls.
 */
#include "integrations/stripe.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "integrations/http_post.h"

namespace tovek::stripe {

namespace {

constexpr const char* kCheckoutFailed = "Could not create Stripe checkout session.";

// The casts matter: std::isspace is undefined for negative char values. Text made only of spaces
// gives an empty string.
std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

void appendEncoded(std::string& out, std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Returns 0 to 15 for either letter case, or -1 for any other character, which hexEquals relies on
// to spot bad input.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The user, pack and crowns are written to both the session and its payment intent, because Stripe
// does not copy metadata from one to the other. Stripe replaces {CHECKOUT_SESSION_ID} in the
// success address when it redirects. The amount is in cents, so 499 means 4.99 dollars.
FormFields checkoutFormFields(const CheckoutInput& input) {
  const std::string crowns = std::to_string(input.pack.crowns);
  return {
      {"mode", "payment"},
      {"client_reference_id", input.userId},
      {"success_url", input.returnOrigin + "/?stripe=success&session_id={CHECKOUT_SESSION_ID}"},
      {"cancel_url", input.returnOrigin + "/?stripe=cancel"},
      {"line_items[0][quantity]", "1"},
      {"line_items[0][price_data][currency]", "usd"},
      {"line_items[0][price_data][unit_amount]", std::to_string(input.pack.priceUsdCents)},
      {"line_items[0][price_data][product_data][name]", input.pack.label},
      {"line_items[0][price_data][product_data][description]", "Tovek crown pack"},
      {"metadata[userId]", input.userId},
      {"metadata[packId]", input.pack.id},
      {"metadata[crowns]", crowns},
      {"payment_intent_data[metadata][userId]", input.userId},
      {"payment_intent_data[metadata][packId]", input.pack.id},
      {"payment_intent_data[metadata][crowns]", crowns},
  };
}

std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    appendEncoded(out, name);
    out += '=';
    appendEncoded(out, value);
  }
  return out;
}

// Blocks for up to kOutsideCallTimeoutSeconds. The variant holds a CheckoutSession on success and
// a string on every handled failure, so callers must test which one they got.
std::variant<CheckoutSession, std::string> createCheckoutSession(std::string_view apiBaseUrl,
                                                                 std::string_view secretKey,
                                                                 const CheckoutInput& input) {
  std::string base(apiBaseUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const integrations::PostResult posted =
      integrations::httpPost(base + "/v1/checkout/sessions",
                             {"authorization: Bearer " + std::string(secretKey),
                              "content-type: application/x-www-form-urlencoded"},
                             formEncode(checkoutFormFields(input)),
                             integrations::kOutsideCallTimeoutSeconds);
  if (!posted.sent) return std::string(kCheckoutFailed);
  const long status = posted.status;
  const std::string& response = posted.body;

  boost::system::error_code ec;
  // The error_code overload reports bad JSON without throwing. An HTML error page, for example,
  // leaves `object` null and ends in the general message.
  const boost::json::value answer = boost::json::parse(response, ec);
  // Points into `answer`, so it is valid only while that value lives.
  const boost::json::object* object = !ec && answer.is_object() ? &answer.as_object() : nullptr;
  // A null object, an absent key and a value that is not a string all read as empty, which lets
  // the checks below test for emptiness alone.
  auto text = [&](const boost::json::object* o, std::string_view key) -> std::string {
    const boost::json::value* v = o ? o->if_contains(key) : nullptr;
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };

  const std::string id = text(object, "id");
  const std::string sessionUrl = text(object, "url");
  // A 2xx answer is still a failure when the id or the address is absent, since the buyer could
  // not be sent on to pay.
  if (status < 200 || status > 299 || id.empty() || sessionUrl.empty()) {
    const boost::json::value* error = object ? object->if_contains("error") : nullptr;
    const std::string message =
        error && error->is_object() ? text(&error->as_object(), "message") : std::string();
    return message.empty() ? std::string(kCheckoutFailed) : message;
  }
  return CheckoutSession{id, sessionUrl};
}

SignatureHeader parseSignatureHeader(std::string_view header) {
  SignatureHeader out;
  size_t start = 0;
  // With "t=12,v1=ab" the comma is at 4, so the second part starts at 5. No further comma is
  // found, `comma` becomes the size, 10, and `start` becomes 11, which ends the loop. An empty
  // header makes one pass and yields nothing.
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    const std::string part = trim(header.substr(start, comma - start));
    if (!out.timestamp && part.rfind("t=", 0) == 0) out.timestamp = part.substr(2);
    // Several signatures are kept because Stripe sends one per active secret while a signing
    // secret is being rolled. Parts with other prefixes are ignored.
    if (part.rfind("v1=", 0) == 0) out.signatures.push_back(part.substr(3));
    start = comma + 1;
  }
  return out;
}

// The timestamp is used as received, without parsing or reformatting, and `payload` must be the
// raw request body: one changed byte, such as from re-serialized JSON, gives another digest. The
// 32 digest bytes become 64 characters.
std::string expectedSignature(std::string_view secret, std::string_view timestamp,
                              std::string_view payload) {
  std::string message;
  message.reserve(timestamp.size() + 1 + payload.size());
  message.append(timestamp).append(".").append(payload);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool hexEquals(std::string_view a, std::string_view b) {
  const size_t length = a.size() > b.size() ? a.size() : b.size();
  // Unequal lengths are recorded here without returning early, so the loop still runs in full.
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  bool allHex = true;
  for (size_t i = 0; i < length; ++i) {
    const int x = i < a.size() ? hexValue(a[i]) : -1;
    const int y = i < b.size() ? hexValue(b[i]) : -1;
    // Needed beside the XOR: two invalid characters both map to -1, and -1 ^ -1 is 0, which would
    // look equal.
    allHex &= (i >= a.size() || x >= 0) && (i >= b.size() || y >= 0);
    difference |= static_cast<unsigned>(x ^ y);
  }
  // Two empty texts do not match.
  return allHex && length > 0 && difference == 0;
}

std::optional<std::string> verifyWebhookSignature(std::string_view header, std::string_view payload,
                                                  std::string_view secret, std::int64_t nowMs) {
  const SignatureHeader parsed = parseSignatureHeader(header);
  if (!parsed.timestamp || parsed.signatures.empty()) return "Invalid Stripe signature.";
  const std::string expected = expectedSignature(secret, *parsed.timestamp, payload);
  bool matched = false;
  // The |= form calls hexEquals for every candidate, even after one has matched.
  for (const std::string& candidate : parsed.signatures) matched |= hexEquals(candidate, expected);
  if (!matched) return "Invalid Stripe signature.";

  // The age is checked only once the signature holds, so an attacker learns nothing from it.
  const std::string stamp = trim(*parsed.timestamp);
  char* end = nullptr;
  // An empty timestamp counts as second 0 and so fails as expired under any present-day clock.
  const double seconds = stamp.empty() ? 0.0 : std::strtod(stamp.c_str(), &end);
  // strtod stops at the first character it cannot use; "12x" leaves `end` short of the terminator
  // and is refused.
  const bool numeric = stamp.empty() || end == stamp.c_str() + stamp.size();
  // The finite check is needed because a comparison with NaN is false and would pass as recent.
  // The distance counts in both directions, so a timestamp too far ahead is refused as well. With
  // nowMs 1000300000, second 1000000 is exactly 300 away and accepted, while 999999 is refused.
  if (!numeric || !std::isfinite(seconds) ||
      std::fabs(static_cast<double>(nowMs) / 1000.0 - seconds) >
          static_cast<double>(kSignatureToleranceSeconds)) {
    return "Expired Stripe signature.";
  }
  return std::nullopt;
}

}  // namespace tovek::stripe
