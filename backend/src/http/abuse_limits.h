// Limits on how fast one account or one client address may do the things that cost everyone
// else: sending verification e-mails, registering, chatting, opening lobbies and asking for
// friends. Each limit is a bucket: a burst a real player never uses up, refilled at a steady
// pace well above what one plays at. Like the sign-in limits, the counters live in memory only
// (a refused request changes no stored record; a restart forgets them), and each instance of the
// service counts its own.
//
// Threading: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/route_context.h"

namespace tovek::http {

enum class AbuseAction {
  VerificationEmail,  // keyed by the recipient's normalised address, the caller and the client
  Registration,       // keyed by the client address
  ChatMessage,
  Lobby,
  FriendRequest,
};

struct Bucket {
  int burst = 1;                 // admitted at once from a full bucket
  std::int64_t refillMs = 1000;  // one more admitted per this many milliseconds
};

// The limits of one action, per key kind; a burst of 0 leaves that kind unlimited.
struct ActionLimits {
  Bucket perAccount;  // the signed-in caller (or, for e-mails, the recipient's address)
  Bucket perAddress;  // the client address
};

// The limits in force (see abuse_limits.cpp for the figures and why).
ActionLimits limitsFor(AbuseAction action);

class AbuseLimits {
  struct State;

 public:
  AbuseLimits();

  // Takes one use of `action` for each given key, or none and answers how many milliseconds to
  // wait until all of them would admit it. `account` and `address` may be empty (not counted).
  std::optional<std::int64_t> take(AbuseAction action, std::string_view account,
                                   std::string_view address, std::int64_t nowMs);
  // Returns the use take() admitted, for an action that then failed (a refused request is no
  // use of the service).
  void giveBack(AbuseAction action, std::string_view account, std::string_view address);

 private:
  std::shared_ptr<State> state_;
};

// "Too many chat messages. Try again in N seconds." and its kin (N at least 1).
std::string tooManyMessage(AbuseAction action, std::int64_t waitMs);

// For a route: takes one use for the caller `account` (may be empty) from the request's client
// address; a refusal is the 429 answer with Retry-After. None when admitted (or no limits kept).
std::optional<RawAnswer> overLimit(RouteContext& ctx, AbuseAction action, std::string_view account);

// overLimit(), then `act()`; when `act` throws, the use is given back.
template <class Act>
RouteResult limited(RouteContext& ctx, AbuseAction action, std::string_view account, Act&& act) {
  if (auto refused = overLimit(ctx, action, account)) return std::move(*refused);
  try {
    return act();
  } catch (...) {
    if (ctx.limits) ctx.limits->giveBack(action, account, ctx.request.remote_address);
    throw;
  }
}

}  // namespace tovek::http
