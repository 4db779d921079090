// Steam sign-in over OpenID 2.0: the browser address of an attempt and the check_authentication
// round trip that confirms an assertion.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovek::integrations {

using FormFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kDefaultSteamOpenIdEndpoint = "https://steamcommunity.com/openid/login";
inline constexpr const char* kOpenIdNamespace = "http://specs.openid.net/auth/2.0";
inline constexpr const char* kOpenIdIdentifierSelect =
    "http://specs.openid.net/auth/2.0/identifier_select";

// The provider endpoint: TOVEK_STEAM_OPENID_URL (the full endpoint address) or the default.
std::string steamOpenIdEndpointFromEnvironment();

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", the rest
// percent-encoded (upper-case hex) byte by byte.
std::string formEncode(const std::string& text);
std::string formEncode(const FormFields& fields);

// Percent-encoding of one URI component (letters, digits and "-_.!~*'()" kept).
std::string encodeUriComponent(const std::string& text);

// The checkid_setup address the user's browser opens.
std::string steamAuthUrl(const std::string& endpoint, const std::string& returnTo,
                         const std::string& realm, const std::string& attemptId);

// Where a Steam account's claimed identifier lives: the provider's own id URLs.
inline constexpr const char* kSteamClaimedIdPrefix = "https://steamcommunity.com/openid/id/";

// The return address of an attempt as the browser address names it: `returnTo` with the state.
std::string steamReturnTo(const std::string& returnTo, const std::string& attemptId);

// Checks an assertion before it is sent to the provider: `openid.signed` lists op_endpoint,
// claimed_id, identity, return_to, response_nonce and assoc_handle; `openid.op_endpoint` is
// `endpoint`; `openid.claimed_id` equals `openid.identity` and is one of the provider's id URLs
// (kSteamClaimedIdPrefix); and `openid.return_to` is `expectedReturnTo` (none: the attempt is
// unknown, which completing it reports). Each field must appear once. Returns the claimed id,
// or none when the assertion fails any of these.
std::optional<std::string> checkSteamAssertion(const FormFields& openidFields,
                                               const std::string& endpoint,
                                               const std::optional<std::string>& expectedReturnTo);

// Posts the assertion's "openid." fields back with mode check_authentication. True only for a
// 2xx answer whose text contains "is_valid:true"; an unreachable provider counts as invalid.
bool verifySteamAssertion(const std::string& endpoint, FormFields openidFields);

}  // namespace tovek::integrations
