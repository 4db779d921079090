// Where the store's state lives: one snapshot row ("tovek-state-v2") of the table tovek_state,
// the format of record, and beside it a change journal of numbered entries, each holding the
// records one commit changed or removed (see state_fold.h for the entry format). The state is the
// row with the journal entries after it applied in order; a checkpoint folds the entries into the
// row and removes them. Reads never return an entry the row already holds (one a checkpoint
// folded but had not removed yet, where a database does the two apart).
// Implementations throw tovek::ServiceError (ErrorCode::Unavailable, see databaseError()) carrying
// the database's own message on failure.
// Threading: one thread at a time per object; open() gives another connection for another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/errors.h"

namespace tovek::persistence {

inline constexpr const char* kStateKey = "tovek-state-v2";

struct JournalEntry {
  std::int64_t seq = 0;
  std::string text;
};

// The row and the journal as one consistent picture.
struct StoredState {
  std::optional<std::string> row;
  std::vector<JournalEntry> journal;  // ascending seq
  std::int64_t foldedUpTo = 0;        // the newest entry the row already holds (0: none)
};

// What another instance appended since a known entry. When a checkpoint has already folded
// entries after `since` into the row, they are gone from the journal: `reload` is set and
// `state` holds the whole stored state (row and journal) instead of `entries`.
struct Catchup {
  bool reload = false;
  std::vector<JournalEntry> entries;  // ascending seq, each after `since`
  StoredState state;                  // with reload
  // The newest entry this answer covers: the last entry's number, else the row's foldedUpTo
  // (with reload), else `since`.
  std::int64_t newest = 0;
};

// The change journal does not follow the snapshot row (entries the row never received are gone):
// the stored state must not be served at all, not even as every request's failure, since a
// service running on it would invite writes that bury the loss. Thrown by readState().
class JournalGap : public ServiceError {
 public:
  explicit JournalGap(const std::string& message) : ServiceError(ErrorCode::Unavailable, message) {}
};

class StateDatabase {
 public:
  virtual ~StateDatabase() = default;
  // Creates the tables when they do not exist.
  virtual void ensureTable() = 0;
  // The stored snapshot text, or none when there is no row.
  virtual std::optional<std::string> read() = 0;
  // Inserts or replaces the row; durable when this returns.
  virtual void write(const std::string& value, const std::string& updatedAt) = 0;

  // The row and every journal entry, read in one transaction.
  virtual StoredState readState() = 0;
  // Appends one journal entry; durable when this returns. Returns its number.
  virtual std::int64_t append(std::string_view entry) = 0;
  // Writes the row and records, in the same transaction, that it now holds everything up to
  // `upTo` (so that readSince can tell a gap); removes the journal entries numbered up to `upTo`
  // (in that transaction or right after it). Checkpoints of several instances are serialised by
  // the database; one that finds the row already further along writes nothing. Runs on a
  // connection of its own while another connection appends.
  virtual void checkpoint(const std::string& value, const std::string& updatedAt,
                          std::int64_t upTo) = 0;
  // The same, taking the row's text over: a database that removes the entries after the row's
  // transaction frees the text once that has committed, so that it is not held (tens of
  // megabytes) while the entries go. By default, freed when the call returns.
  virtual void checkpoint(std::string&& value, const std::string& updatedAt, std::int64_t upTo) {
    std::string text = std::move(value);
    checkpoint(static_cast<const std::string&>(text), updatedAt, upTo);
  }
  // Moves what is committed into its final place where the database keeps a write-ahead log
  // (nothing otherwise). Never waits for writers.
  virtual void settle() {}
  // Where appends go to a write-ahead log that must now and then be moved into the database: asks
  // this connection to call `notice` (on the appending thread, so it must be quick) once the log
  // is worth moving, instead of moving it itself in the middle of an append. Another thread then
  // calls settle() on a connection of its own. Without a notice (the default), or when the log
  // grows far past that point regardless, the appending connection moves it itself.
  virtual void onLogToMove(std::function<void()> notice) { (void)notice; }
  // Another connection to the same database, for use by another thread.
  virtual std::unique_ptr<StateDatabase> open() const = 0;

  // --- several service instances on one database ------------------------------------------
  // Whether other instances may write this database too. The keeper then runs every write as
  // beginWrite (catch up under the database-wide write lock), the units, appendAndCommit, and
  // follows the entries other instances append (waitForAppends + readSince).
  virtual bool shared() const { return false; }
  // Opens a write transaction holding the database-wide write lock (held until
  // appendAndCommit or rollbackWrite) and returns what was appended after entry `since`.
  virtual Catchup beginWrite(std::int64_t since);
  // Appends `entry` (nothing when empty) in the transaction of beginWrite and commits it,
  // releasing the lock; durable when this returns. Returns the entry's number (0 when empty).
  virtual std::int64_t appendAndCommit(std::string_view entry);
  // Ends the transaction of beginWrite without changing anything. Never throws.
  virtual void rollbackWrite() noexcept {}
  // What was appended after entry `since`, read in one transaction without the write lock.
  virtual Catchup readSince(std::int64_t since);
  // Waits up to `timeoutMs` for another connection to append; true when one did (or may have:
  // a false alarm only costs a readSince). Databases without notices just wait and answer true.
  virtual bool waitForAppends(int timeoutMs);
};

}  // namespace tovek::persistence
