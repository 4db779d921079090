/*
 * Gives the defaults for databases with one service instance: the calls that need a write lock or
 * catch-up between instances throw ServiceError, while waitForAppends() sleeps out its whole
 * timeout and then answers true.
 */
#include "persistence/state_database.h"

#include <chrono>
#include <thread>

#include "domain/errors.h"

namespace tovek::persistence {

namespace {
[[noreturn]] void unsupported() {
  throw ServiceError(ErrorCode::Internal,
                     "This database does not take writes from several instances.");
}
}  // namespace

Catchup StateDatabase::beginWrite(std::int64_t) { unsupported(); }
std::int64_t StateDatabase::appendAndCommit(std::string_view) { unsupported(); }
Catchup StateDatabase::readSince(std::int64_t) { unsupported(); }
bool StateDatabase::waitForAppends(int timeoutMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return true;
}

}  // namespace tovek::persistence
