/*
 * Builds the address that sends a browser to the provider, and judges the assertion that comes
 * back in two steps. checkSteamAssertion compares the fields without any network call and yields
 * the claimed id; verifySteamAssertion then has the provider confirm them. A sign-in needs both:
 * the first does not test the signature, and the second looks at neither the id nor the return
 * address. No state is kept between calls, so the caller supplies the expected return address.
 */
#include "integrations/steam_openid.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "integrations/http_post.h"
#include "log.h"

namespace tovek::integrations {

namespace {

constexpr const char* kHex = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Works on bytes, not characters: "é" in UTF-8 becomes "%C3%A9". The loop variable is unsigned so
// that bytes from 0x80 up give a table index of 0 to 15; a signed char would shift to a negative
// one. A space becomes "+" or "%20" depending on spaceAsPlus.
std::string percentEncode(const std::string& text, std::string_view keep, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (isAlnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::string steamOpenIdEndpointFromEnvironment() {
  const char* v = std::getenv("TOVEK_STEAM_OPENID_URL");
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : std::string(kDefaultSteamOpenIdEndpoint);
}

std::string formEncode(const std::string& text) { return percentEncode(text, "*-._", true); }

std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += formEncode(name);
    out.push_back('=');
    out += formEncode(value);
  }
  return out;
}

std::string encodeUriComponent(const std::string& text) {
  return percentEncode(text, "-_.!~*'()", false);
}

std::string steamReturnTo(const std::string& returnTo, const std::string& attemptId) {
  // The "?" is added unconditionally, so returnTo must come without a query. checkSteamAssertion
  // compares this address exactly, so the expected value has to be built the same way.
  return returnTo + "?state=" + encodeUriComponent(attemptId);
}

std::optional<std::string> checkSteamAssertion(const FormFields& openidFields,
                                               const std::string& endpoint,
                                               const std::optional<std::string>& expectedReturnTo) {
  // Each field once: a second copy could be the one the provider checks while the service
  // reads the first.
  std::map<std::string, std::string, std::less<>> fields;
  for (const auto& [name, value] : openidFields) {
    if (!fields.emplace(name, value).second) return std::nullopt;
  }
  auto field = [&](std::string_view name) -> const std::string* {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
  };
  // The provider's signature covers only the fields named in this list, so one left out could be
  // altered and still be confirmed. Names in the list lack the "openid." prefix.
  const std::string* signedList = field("openid.signed");
  if (!signedList) return std::nullopt;
  std::set<std::string_view> covered;
  // Splits at commas: "a,b" yields "a", then "b". The views point into the text held by `fields`,
  // which must stay unchanged while `covered` is in use.
  for (std::string_view rest = *signedList; !rest.empty();) {
    const auto comma = rest.find(',');
    covered.insert(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  for (std::string_view name :
       {"op_endpoint", "claimed_id", "identity", "return_to", "response_nonce", "assoc_handle"}) {
    if (!covered.contains(name)) return std::nullopt;
  }
  const std::string* opEndpoint = field("openid.op_endpoint");
  const std::string* claimed = field("openid.claimed_id");
  const std::string* identity = field("openid.identity");
  const std::string* returnTo = field("openid.return_to");
  // The null tests stand before the dereferences they protect. The prefix test keeps out an
  // identifier from another provider, which would otherwise pass by merely equalling
  // openid.identity.
  if (!opEndpoint || *opEndpoint != endpoint || !claimed || !identity || *claimed != *identity ||
      !claimed->starts_with(kSteamClaimedIdPrefix) || !returnTo) {
    return std::nullopt;
  }
  if (expectedReturnTo && *returnTo != *expectedReturnTo) return std::nullopt;
  return *claimed;
}

std::string steamAuthUrl(const std::string& endpoint, const std::string& returnTo,
                         const std::string& realm, const std::string& attemptId) {
  // identifier_select in both id fields leaves the choice of account to the provider, as the user
  // is not yet known here.
  FormFields query = {
      {"openid.ns", kOpenIdNamespace},
      {"openid.mode", "checkid_setup"},
      {"openid.return_to", steamReturnTo(returnTo, attemptId)},
      {"openid.realm", realm},
      {"openid.identity", kOpenIdIdentifierSelect},
      {"openid.claimed_id", kOpenIdIdentifierSelect},
  };
  std::string base = endpoint;
  // Keep any query the endpoint already has; drop a fragment.
  if (auto hash = base.find('#'); hash != std::string::npos) base.resize(hash);
  // "/login?x=1#top" has become "/login?x=1" by now and gets "&"; plain "/login" gets "?".
  // Parameters placed after a "#" would never reach the provider.
  base += base.find('?') == std::string::npos ? '?' : '&';
  return base + formEncode(query);
}

bool verifySteamAssertion(const std::string& endpoint, FormFields openidFields) {
  bool modeSet = false;
  // Only the mode changes; the other fields go back as received, since an altered signed value
  // would no longer match its signature. The vector is a copy, so the caller's fields keep their
  // mode.
  for (auto& [name, value] : openidFields) {
    if (name == "openid.mode") {
      value = "check_authentication";
      modeSet = true;
    }
  }
  if (!modeSet) openidFields.emplace_back("openid.mode", "check_authentication");
  const std::string body = formEncode(openidFields);

  const PostResult answer =
      httpPost(endpoint, {"content-type: application/x-www-form-urlencoded"}, body,
               kOutsideCallTimeoutSeconds);
  const bool valid = answer.sent && answer.status >= 200 && answer.status < 300 &&
                     answer.body.find("is_valid:true") != std::string::npos;
  if (!valid) {
    // Why the provider did not confirm it (no field of the assertion is logged).
    log::warn("steam.verification_refused",
              {{"reached", answer.sent},
               {"status", answer.status},
               {"confirmed", answer.body.find("is_valid:true") != std::string::npos},
               {"answerBytes", answer.body.size()},
               {"next", "the sign-in answers that it could not be verified"}});
  }
  return valid;
}

}  // namespace tovek::integrations
