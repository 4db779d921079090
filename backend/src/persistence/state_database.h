// Where the store's snapshot lives: one row ("tovek-state-v2") of the table tovek_state.
// Implementations throw tovek::ServiceError carrying the database's own message on failure.
// Threading: one thread at a time.
#pragma once

#include <optional>
#include <string>

namespace tovek::persistence {

inline constexpr const char* kStateKey = "tovek-state-v2";

class StateDatabase {
 public:
  virtual ~StateDatabase() = default;
  // Creates the table when it does not exist.
  virtual void ensureTable() = 0;
  // The stored snapshot text, or none when there is no row.
  virtual std::optional<std::string> read() = 0;
  // Inserts or replaces the row; durable when this returns.
  virtual void write(const std::string& value, const std::string& updatedAt) = 0;
};

}  // namespace tovek::persistence
