// The service's one error type. Store operations throw it with the exact user-facing message;
// the HTTP front catches it at the boundary and picks the status from the wording:
//   contains "Missing or invalid session" -> 401, begins with "Unknown " -> 404, else 400.
// So keep to the convention: "Unknown {thing}." only for a missing record, and
// "Missing or invalid session." only for a missing or invalid session.
#pragma once

#include <stdexcept>
#include <string>

namespace tovek {

class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr const char* kMissingSession = "Missing or invalid session.";
inline constexpr const char* kUnknownRoute = "Unknown route.";

}  // namespace tovek
