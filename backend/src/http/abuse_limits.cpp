#include "http/abuse_limits.h"

#include <algorithm>
#include <boost/json.hpp>
#include <iterator>
#include <map>
#include <mutex>

#include "http/route_context.h"

namespace tovek::http {

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

// A tally of one key: tokens left (in thousandths, so refills between whole tokens add up) and
// when it was last brought up to date.
struct Tally {
  std::int64_t milliTokens = 0;
  std::int64_t updatedAt = 0;
};

constexpr std::size_t kSweepAbove = 8192;

const char* what(AbuseAction action) {
  switch (action) {
    case AbuseAction::VerificationEmail:
      return "verification e-mails";
    case AbuseAction::Registration:
      return "registrations from this address";
    case AbuseAction::ChatMessage:
      return "chat messages";
    case AbuseAction::Lobby:
      return "new lobbies";
    case AbuseAction::FriendRequest:
      return "friend requests";
  }
  return "requests";
}

}  // namespace

ActionLimits limitsFor(AbuseAction action) {
  switch (action) {
    // Per recipient: a player who mistyped or lost a code asks again a few times, not a hundred.
    // Per client address: a household or a LAN party registering together.
    case AbuseAction::VerificationEmail:
      return {{5, 10 * kMinute}, {20, 2 * kMinute}};
    // Every registration of a new address makes a permanent account.
    case AbuseAction::Registration:
      return {{0, 0}, {10, 6 * kMinute}};
    // Typing fast is a message every two seconds; a paste of a few lines is a short burst.
    case AbuseAction::ChatMessage:
      return {{15, 2 * kSecond}, {60, 200}};
    // A player opens a lobby now and then; a few tries at the right settings in a row.
    case AbuseAction::Lobby:
      return {{10, kMinute}, {30, 10 * kSecond}};
    // Adding the friends met in one evening at once.
    case AbuseAction::FriendRequest:
      return {{30, 30 * kSecond}, {100, 5 * kSecond}};
  }
  return {};
}

struct AbuseLimits::State {
  std::mutex mutex;
  std::map<std::string, Tally, std::less<>> tallies;

  // Brings the key's tally up to date; returns the milliseconds until one token is there (0: now).
  std::int64_t waitFor(Tally& tally, const Bucket& bucket, std::int64_t now) {
    const std::int64_t full = std::int64_t{bucket.burst} * 1000;
    if (tally.updatedAt == 0) {
      tally.milliTokens = full;
    } else if (now > tally.updatedAt) {
      const std::int64_t refilled = (now - tally.updatedAt) * 1000 / bucket.refillMs;
      tally.milliTokens = std::min(full, tally.milliTokens + refilled);
    }
    tally.updatedAt = std::max(tally.updatedAt, now);
    if (tally.milliTokens >= 1000) return 0;
    return (1000 - tally.milliTokens) * bucket.refillMs / 1000 + 1;
  }

  void sweep(std::int64_t now) {
    if (tallies.size() <= kSweepAbove) return;
    // A tally untouched for an hour is full again for every limit above.
    for (auto it = tallies.begin(); it != tallies.end();) {
      it = it->second.updatedAt + 60 * kMinute < now ? tallies.erase(it) : std::next(it);
    }
  }
};

AbuseLimits::AbuseLimits() : state_(std::make_shared<State>()) {}

std::optional<std::int64_t> AbuseLimits::take(AbuseAction action, std::string_view account,
                                              std::string_view address, std::int64_t nowMs) {
  const ActionLimits limits = limitsFor(action);
  const std::string prefix = std::to_string(static_cast<int>(action));
  std::lock_guard lock(state_->mutex);
  state_->sweep(nowMs);
  std::vector<std::pair<Tally*, const Bucket*>> keys;
  auto add = [&](char kind, std::string_view key, const Bucket& bucket) {
    if (key.empty() || bucket.burst <= 0) return;
    std::string name = prefix + kind;
    name += key;
    keys.emplace_back(&state_->tallies[std::move(name)], &bucket);
  };
  add('u', account, limits.perAccount);
  add('a', address, limits.perAddress);
  std::int64_t wait = 0;
  for (auto& [tally, bucket] : keys) wait = std::max(wait, state_->waitFor(*tally, *bucket, nowMs));
  if (wait > 0) return wait;
  for (auto& [tally, bucket] : keys) tally->milliTokens -= 1000;
  return std::nullopt;
}

void AbuseLimits::giveBack(AbuseAction action, std::string_view account, std::string_view address) {
  const ActionLimits limits = limitsFor(action);
  const std::string prefix = std::to_string(static_cast<int>(action));
  std::lock_guard lock(state_->mutex);
  auto add = [&](char kind, std::string_view key, const Bucket& bucket) {
    if (key.empty() || bucket.burst <= 0) return;
    auto it = state_->tallies.find(prefix + kind + std::string(key));
    if (it == state_->tallies.end()) return;
    it->second.milliTokens =
        std::min<std::int64_t>(std::int64_t{bucket.burst} * 1000, it->second.milliTokens + 1000);
  };
  add('u', account, limits.perAccount);
  add('a', address, limits.perAddress);
}

std::string tooManyMessage(AbuseAction action, std::int64_t waitMs) {
  const std::int64_t seconds = std::max<std::int64_t>(1, (waitMs + 999) / 1000);
  return std::string("Too many ") + what(action) + ". Try again in " + std::to_string(seconds) +
         (seconds == 1 ? " second." : " seconds.");
}

std::optional<RawAnswer> overLimit(RouteContext& ctx, AbuseAction action,
                                   std::string_view account) {
  if (!ctx.limits) return std::nullopt;
  const auto wait =
      ctx.limits->take(action, account, ctx.request.remote_address, ctx.store.nowMillis());
  if (!wait) return std::nullopt;
  const std::int64_t seconds = std::max<std::int64_t>(1, (*wait + 999) / 1000);
  return RawAnswer{
      429,
      {{"content-type", "application/json"},
       {"cache-control", "no-store"},
       {"retry-after", std::to_string(seconds)}},
      boost::json::serialize(boost::json::object{{"error", tooManyMessage(action, *wait)}})};
}

}  // namespace tovek::http
