// The loader: the start-up of the store keeper. Reads the snapshot row and the change journal
// after it in one consistent picture, folds them (see state_fold.h) and puts the records into the
// store, with the collections' normalisers completing them on up to four cores at once.
//
// Owns: nothing beyond the call. Fills the store it is given and the keeper's JournalPosition
// (the entries and bytes the journal holds, the newest entry the store now holds).
// Thread: the owner thread, inside the StoreKeeper constructor, before any other thread of the
// keeper starts; its helper threads are joined before it returns.
// Guarantees: the store holds exactly the stored state. Records the normalisers completed (some
// with the current time or a new id) are written back at once, as one journal entry, so every
// later start shows them exactly as this one does; that entry is the only write of a load.
// On failure: a change journal that does not follow the row (JournalGap) is thrown, and the
// start must stop: such a state must not be served at all. Any other failure comes back as the
// error (ErrorCode::Unavailable, with the cause) that the keeper then answers every unit with; the
// loader logs nothing itself (the service logs that error as store.load_failed), and the state
// that failed to load is never written over. The counts keep what was read before the failure.
#pragma once

#include <optional>

#include "persistence/keeper_shared.h"
#include "persistence/state_database.h"

namespace tovek::persistence {

// Loads the stored state of `db` into `store` (which must be empty and unwatched) and warms its
// indexes; returns none when it is in, else why not. Throws JournalGap.
std::optional<ServiceError> loadStore(StateDatabase& db, store::TovekStore& store,
                                      JournalPosition& position);

}  // namespace tovek::persistence
