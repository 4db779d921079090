// The one outgoing POST used by the clients of outside services (e-mail API, Steam OpenID,
// Stripe): libcurl, the system trust store, http(s) only, bounded time-outs, no signals.
#pragma once

#include <string>
#include <vector>

namespace tovek::integrations {

// A player waits on the screen for these calls: a connection is given this long to open, a call
// this long in all. A call that runs out reads as the service being unreachable.
inline constexpr long kOutsideConnectTimeoutSeconds = 5;
inline constexpr long kOutsideCallTimeoutSeconds = 10;

struct PostResult {
  bool sent = false;  // false: no answer at all (connection, TLS or time-out failure)
  long status = 0;    // HTTP status when sent
  std::string body;   // answer body when sent
};

// `headers` are whole header lines ("name: value"). Blocks for at most `timeout_seconds`.
PostResult httpPost(const std::string& url, const std::vector<std::string>& headers,
                    const std::string& body, long timeout_seconds);

}  // namespace tovek::integrations
