// What the units of the store keeper (see store_keeper.h) share: the hand-off to the owner thread,
// the answer a unit gets, and the owner thread's picture of the change journal in the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "domain/errors.h"
#include "store/tovek_store.h"

namespace tovek::persistence {

// Runs a function on the owner thread (the HTTP I/O thread); the keeper's own threads hand their
// results back through it.
using Post = std::function<void(std::function<void()>)>;
// Receives none on success, else the failure: the unit's own ServiceError (a refusal), or the
// database's (ErrorCode::Unavailable) or a fault's (ErrorCode::Internal).
using Finished = std::function<void(std::optional<ServiceError> failure)>;
// The body of one unit of work.
using Work = std::function<void(store::TovekStore&)>;

// The change journal as the owner thread counts it. Owned by StoreKeeper; the loader fills it,
// the committer, the checkpointer and the multi-instance rounds keep it up to date. Owner thread
// only.
struct JournalPosition {
  std::size_t entries = 0;  // entries appended since the last checkpoint
  std::size_t bytes = 0;    // their size
  std::int64_t newest = 0;  // the newest entry the store holds
};

// Human-readable message of the exception in flight ("Unknown error." when it carries none).
std::string currentExceptionMessage();
// The exception in flight as a ServiceError: a ServiceError as it is, anything else as
// ErrorCode::Internal with its message.
ServiceError currentError();

}  // namespace tovek::persistence
