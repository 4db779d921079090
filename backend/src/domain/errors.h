// The service's one error type: a code that says what kind of failure it is, and the exact
// message. Store operations throw it with the user-facing message of a refused request; the HTTP
// front catches it at the boundary and answers with statusFor(code) (http/answers.h). Callers
// decide on the code (or on a subclass such as WrongCode), never on the wording.
//
// Unavailable (the database is away or refused a write) and Internal (a fault of the service)
// carry a message for the log only: players are answered with a fixed text, since the cause may
// name files, hosts or internals.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tovek {

enum class ErrorCode {
  NotFound,         // the named record does not exist ("Unknown {thing}.")
  Unauthorised,     // no valid session
  Invalid,          // the request breaks a rule; the message says which
  Conflict,         // the request clashes with the current state
  TooManyRequests,  // a limit on how often something may be done
  Unavailable,      // the database failed; trying again later may succeed
  Internal,         // a fault of the service itself
};

class ServiceError : public std::runtime_error {
 public:
  ServiceError(ErrorCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  // A refused request (ErrorCode::Invalid).
  explicit ServiceError(const std::string& message) : ServiceError(ErrorCode::Invalid, message) {}

  ErrorCode code() const { return code_; }
  bool isNotFound() const { return code_ == ErrorCode::NotFound; }
  bool isTooManyRequests() const { return code_ == ErrorCode::TooManyRequests; }
  // Unavailable or Internal: the message is for the log, not for players.
  bool isFailure() const { return code_ == ErrorCode::Unavailable || code_ == ErrorCode::Internal; }

 private:
  ErrorCode code_;
};

// A wrong secret code (e-mail verification, password reset, e-mail change): Invalid, and counted
// by the front's guess limits.
class WrongCode : public ServiceError {
 public:
  explicit WrongCode(const std::string& message) : ServiceError(ErrorCode::Invalid, message) {}
};

// The database failed (ErrorCode::Unavailable) with its own message.
inline ServiceError databaseError(const std::string& message) {
  return ServiceError(ErrorCode::Unavailable, message);
}

inline constexpr const char* kMissingSession = "Missing or invalid session.";
inline constexpr const char* kUnknownRoute = "Unknown route.";
// What players are told of an Unavailable or Internal failure.
inline constexpr const char* kUnavailableMessage =
    "The service is unavailable right now. Try again in a moment.";
inline constexpr const char* kInternalMessage = "Something went wrong on the service.";

// "not_found", "unauthorised", ...: the code's name in log lines.
inline std::string_view codeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotFound:
      return "not_found";
    case ErrorCode::Unauthorised:
      return "unauthorised";
    case ErrorCode::Invalid:
      return "invalid";
    case ErrorCode::Conflict:
      return "conflict";
    case ErrorCode::TooManyRequests:
      return "too_many_requests";
    case ErrorCode::Unavailable:
      return "unavailable";
    case ErrorCode::Internal:
      return "internal";
  }
  return "internal";
}

}  // namespace tovek
