// Limits on guessing secrets at sign-in: wrong e-mail codes per verification, and failed log ins
// per account and client address pair and per client address, with a growing delay. (Per pair,
// not per account: whoever knows an address could otherwise keep its owner out.) The counters live
// in memory only, so a refused or failed request still changes no stored record; a restart forgets
// them.
//
// Threading: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tovek::http {

struct GuessLimits {
  int freeAccountFailures = 5;   // failed log ins of one account from one address before delays
  int freeAddressFailures = 20;  // failed log ins from one client address before the delays start
  std::int64_t firstDelayMs = 1000;  // doubled with every further failure
  std::int64_t maxDelayMs = 15 * 60 * 1000;
  std::int64_t forgetAfterMs = 60 * 60 * 1000;  // counters untouched this long are dropped
  int wrongCodesPerVerification = 5;
};

inline constexpr const char* kVerificationSpent =
    "Too many wrong codes. Ask for a new verification code.";

// "Too many failed log ins. Try again in N seconds." (N at least 1).
std::string tooManyLogInsMessage(std::int64_t waitMs);

class SignInGuards {
  struct State;

 public:
  explicit SignInGuards(GuessLimits limits = {});

  // One admitted log in attempt. It counts as failed unless succeeded() is called before it ends.
  class LogInTicket {
   public:
    LogInTicket(std::shared_ptr<State> state, std::string account, std::string address,
                std::int64_t admittedAt);
    ~LogInTicket();
    LogInTicket(const LogInTicket&) = delete;
    LogInTicket& operator=(const LogInTicket&) = delete;
    void succeeded();
    void failed(std::int64_t nowMs);

   private:
    void finish(bool success, std::int64_t nowMs);
    std::shared_ptr<State> state_;
    std::string account_;
    std::string address_;
    std::int64_t admittedAt_;
    bool finished_ = false;
  };

  // Admits a log in attempt for `account` (the normalised address) from `address`, or answers how
  // many milliseconds to wait. Past the free failures an account from that address (or the
  // address across accounts) is tried at most once at a time, and not before the delay of its
  // last failure has run out.
  std::variant<std::shared_ptr<LogInTicket>, std::int64_t> admitLogIn(const std::string& account,
                                                                      const std::string& address,
                                                                      std::int64_t nowMs);

  // True once the verification has had its share of wrong codes.
  bool verificationSpent(const std::string& verificationId) const;
  // Counts one wrong code; true when this spends the verification.
  bool wrongCode(const std::string& verificationId, std::int64_t nowMs);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovek::http
