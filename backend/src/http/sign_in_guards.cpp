/*
 * Slows password guessing and caps wrong verification codes, using counters held in memory behind
 * one mutex. A log in must first be admitted, which reserves a place in two counters, one for the
 * account and address pair and one for the address alone, and yields a ticket. The ticket's
 * outcome gives both places back and turns a failure into a growing delay. Wrong codes are counted
 * separately per verification id, with no delay, only a limit.
 */
#include "http/sign_in_guards.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <type_traits>

namespace tovek::http {

namespace {

struct Failures {
  int failures = 0;
  int pending = 0;  // admitted attempts not finished yet
  std::int64_t blockedUntil = 0;
  std::int64_t lastSeen = 0;
};

struct WrongCodes {
  int wrong = 0;
  std::int64_t lastSeen = 0;
};

constexpr std::size_t kSweepAbove = 4096;

}  // namespace

// Shared by the guards and each ticket, so a ticket that outlives the guards still has counters to
// report to. The methods here take no lock themselves; callers hold `mutex`.
struct SignInGuards::State {
  explicit State(GuessLimits l) : limits(l) {}

  const GuessLimits limits;
  mutable std::mutex mutex;
  // Keyed by account and client address together: guesses from one address must never keep the
  // owner, signing in from another, out of the account.
  std::map<std::string, Failures> accounts;
  std::map<std::string, Failures> addresses;
  std::map<std::string, WrongCodes> codes;

  std::int64_t delayAfter(int failures, int free) const {
    const int over = failures - free;  // 0 for the first failure past the free ones
    std::int64_t delay = limits.firstDelayMs;
    // Doubles once per failure past the free ones. With a first delay of 1000, a cap of 5000 and 5
    // free, failure 5 gives 1000, failure 7 gives 4000 and failure 8 gives 8000, cut to 5000.
    // Stopping at the cap also keeps a large count from overflowing.
    for (int i = 0; i < over && delay < limits.maxDelayMs; ++i) delay *= 2;
    return std::min(delay, limits.maxDelayMs);
  }

  // Milliseconds to wait before `entry` may be tried, 0 when it may be tried now.
  std::int64_t waitFor(const Failures& entry, int free, std::int64_t now) const {
    if (now < entry.blockedUntil) return entry.blockedUntil - now;
    // Unfinished attempts count as if they will fail, so parallel guesses cannot overrun the free
    // ones: with 5 free, 3 failures and 2 pending, the next must wait. With nothing pending, one
    // attempt is let through once the block has ended.
    if (entry.pending > 0 && entry.failures + entry.pending >= free) return limits.firstDelayMs;
    return 0;
  }

  void record(std::map<std::string, Failures>& map, const std::string& key, int free, bool success,
              bool resetOnSuccess, std::int64_t now) {
    auto it = map.find(key);
    if (it == map.end()) return;
    Failures& entry = it->second;
    if (entry.pending > 0) --entry.pending;
    // Tickets can finish out of order, or with their older admission time, so the time never moves
    // back.
    entry.lastSeen = std::max(entry.lastSeen, now);
    if (success) {
      if (resetOnSuccess) {
        entry.failures = 0;
        entry.blockedUntil = 0;
      }
    } else {
      ++entry.failures;
      if (entry.failures >= free) entry.blockedUntil = now + delayAfter(entry.failures, free);
    }
    if (entry.pending == 0 && entry.failures == 0) map.erase(it);
  }

  template <class Map>
  void sweep(Map& map, std::int64_t now) {
    if (map.size() <= kSweepAbove) return;
    for (auto it = map.begin(); it != map.end();) {
      bool idle = it->second.lastSeen + limits.forgetAfterMs < now;
      // Entries with a pending attempt or a running block must stay, or the attempt's result and
      // the delay would be lost. `WrongCodes` has neither field, hence the compile-time branch.
      if constexpr (std::is_same_v<Map, std::map<std::string, Failures>>) {
        idle = idle && it->second.pending == 0 && it->second.blockedUntil <= now;
      }
      it = idle ? map.erase(it) : std::next(it);
    }
  }
};

std::string tooManyLogInsMessage(std::int64_t waitMs) {
  // Rounds up, so the caller is not told to return too early: 1001 ms reads as 2 seconds, and 0 as
  // 1.
  const std::int64_t seconds = std::max<std::int64_t>(1, (waitMs + 999) / 1000);
  return "Too many failed log ins. Try again in " + std::to_string(seconds) +
         (seconds == 1 ? " second." : " seconds.");
}

SignInGuards::SignInGuards(GuessLimits limits) : state_(std::make_shared<State>(limits)) {}

namespace {
std::string pairKey(const std::string& account, const std::string& address) {
  // The zero byte keeps pairs apart that would otherwise join to the same text, such as "ab" with
  // "c" and "a" with "bc".
  return account + '\0' + address;
}
}  // namespace

SignInGuards::LogInTicket::LogInTicket(std::shared_ptr<State> state, std::string account,
                                       std::string address, std::int64_t admittedAt)
    : state_(std::move(state)),
      account_(std::move(account)),
      address_(std::move(address)),
      admittedAt_(admittedAt) {}

// A ticket dropped without a result counts as a failure, dated at its admission.
SignInGuards::LogInTicket::~LogInTicket() { finish(false, admittedAt_); }

void SignInGuards::LogInTicket::succeeded() { finish(true, admittedAt_); }

void SignInGuards::LogInTicket::failed(std::int64_t nowMs) { finish(false, nowMs); }

void SignInGuards::LogInTicket::finish(bool success, std::int64_t nowMs) {
  // Only the first outcome counts, which makes the destructor's call harmless after a reported
  // result.
  if (finished_) return;
  finished_ = true;
  std::lock_guard lock(state_->mutex);
  const auto& limits = state_->limits;
  state_->record(state_->accounts, pairKey(account_, address_), limits.freeAccountFailures, success,
                 true, nowMs);
  // A success does not clear the address: one working account must not reset the guesses made
  // from the same address against others.
  state_->record(state_->addresses, address_, limits.freeAddressFailures, success, false, nowMs);
}

std::variant<std::shared_ptr<SignInGuards::LogInTicket>, std::int64_t> SignInGuards::admitLogIn(
    const std::string& account, const std::string& address, std::int64_t nowMs) {
  std::lock_guard lock(state_->mutex);
  // Sweeping comes before the references below are taken, since it may erase entries.
  state_->sweep(state_->accounts, nowMs);
  state_->sweep(state_->addresses, nowMs);
  const auto& limits = state_->limits;
  Failures& byAccount = state_->accounts[pairKey(account, address)];
  Failures& byAddress = state_->addresses[address];
  const std::int64_t wait = std::max(state_->waitFor(byAccount, limits.freeAccountFailures, nowMs),
                                     state_->waitFor(byAddress, limits.freeAddressFailures, nowMs));
  if (wait > 0) return wait;
  for (Failures* entry : {&byAccount, &byAddress}) {
    ++entry->pending;
    entry->lastSeen = std::max(entry->lastSeen, nowMs);
  }
  return std::make_shared<LogInTicket>(state_, account, address, nowMs);
}

bool SignInGuards::verificationSpent(const std::string& verificationId) const {
  std::lock_guard lock(state_->mutex);
  // Uses `find` so that asking about an unknown id does not create an entry.
  auto it = state_->codes.find(verificationId);
  return it != state_->codes.end() && it->second.wrong >= state_->limits.wrongCodesPerVerification;
}

bool SignInGuards::wrongCode(const std::string& verificationId, std::int64_t nowMs) {
  std::lock_guard lock(state_->mutex);
  state_->sweep(state_->codes, nowMs);
  WrongCodes& entry = state_->codes[verificationId];
  ++entry.wrong;
  entry.lastSeen = nowMs;
  return entry.wrong >= state_->limits.wrongCodesPerVerification;
}

}  // namespace tovek::http
