// Stripe Checkout: creating a hosted checkout session for a crown pack, and checking the signature
// of the webhook events Stripe sends back. No store access here; callers decide what to credit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovek::stripe {

struct CrownPackLine {
  std::string id;
  std::int64_t crowns = 0;
  std::int64_t priceUsdCents = 0;
  std::string label;
};

struct CheckoutInput {
  std::string userId;
  std::string returnOrigin;  // scheme://host[:port], no trailing slash
  CrownPackLine pack;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The form fields of the session-creation call, in the order they are sent.
FormFields checkoutFormFields(const CheckoutInput& input);
// application/x-www-form-urlencoded encoding of `fields` (space as '+', RFC 3986 unreserved
// characters kept, everything else percent-encoded).
std::string formEncode(const FormFields& fields);

struct CheckoutSession {
  std::string id;
  std::string url;
};

// Creates a Checkout Session with one POST to `apiBaseUrl` + "/v1/checkout/sessions". Returns the
// session, or the error message to show: Stripe's own `error.message` when it sent one, else
// "Could not create Stripe checkout session.". The secret key is sent only in the authorization
// header and never appears in a returned message.
std::variant<CheckoutSession, std::string> createCheckoutSession(std::string_view apiBaseUrl,
                                                                 std::string_view secretKey,
                                                                 const CheckoutInput& input);

// --- Webhook signatures -----------------------------------------------------------------------

struct SignatureHeader {
  std::optional<std::string> timestamp;  // first "t=" part
  std::vector<std::string> signatures;   // every "v1=" part
};

// Splits a `stripe-signature` header at commas, trims the parts and picks "t=" and "v1=" parts.
SignatureHeader parseSignatureHeader(std::string_view header);

// Lower-case hexadecimal HMAC-SHA-256 of `timestamp` + "." + `payload` keyed by `secret`.
std::string expectedSignature(std::string_view secret, std::string_view timestamp,
                              std::string_view payload);

// Compares two hexadecimal texts ignoring letter case. Non-hexadecimal text never matches. Runs
// over the longer length whatever it finds, so the time taken does not reveal where a mismatch is.
bool hexEquals(std::string_view a, std::string_view b);

inline constexpr std::int64_t kSignatureToleranceSeconds = 300;

// Checks a webhook delivery: the signature first, then the age of its timestamp against `nowMs`.
// Returns nothing when valid, else "Invalid Stripe signature." or "Expired Stripe signature.".
std::optional<std::string> verifyWebhookSignature(std::string_view header, std::string_view payload,
                                                  std::string_view secret, std::int64_t nowMs);

}  // namespace tovek::stripe
