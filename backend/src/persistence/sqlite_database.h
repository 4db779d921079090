// The snapshot row and the change journal in SQLite, in two files beside each other, each with a
// write-ahead log and full sync on commit:
//   - the main file (the path given) holds the row (tovek_state) and tovek_journal_head, the
//     number of the last entry the row already contains (64 KiB pages: the one big row is
//     rewritten by every checkpoint, and larger pages make that cheaper);
//   - the changes file (changesPath(): the main file's path + "-changes") holds the journal,
//     tovek_journal (seq, entry).
// SQLite lets one writer at a time into a file, so with both in one file every append waited for
// a checkpoint's row write. Apart, an append locks only the changes file and a checkpoint writes
// the row and the head into the main file (one transaction), then removes the folded entries from
// the changes file (a second, short one). Entries at or below the head that a checkpoint had no
// time to remove are skipped by every read and removed by the next checkpoint or opening.
//
// Files written before the journal moved keep theirs in the main file's own tovek_journal: its
// entries after the head still load (merged with the changes file's by number) and the next
// checkpoint removes them; the changes file numbers its entries after them. A main file copied
// without its changes file loads as its row.
//
// The file serves one service instance (shared() is false); the write calls of several instances
// work on it too, with "begin immediate" on the changes file as the write lock, which the tests
// use to run the same cases on every database.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "persistence/state_database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tovek::persistence {

class SqliteDatabase final : public StateDatabase {
 public:
  // Opens (creating when missing) the database files and their tables. Throws ServiceError.
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // The file holding the journal of the database at `path`.
  static std::string changesPath(const std::string& path) { return path + "-changes"; }

  void ensureTable() override;
  std::optional<std::string> read() override;
  void write(const std::string& value, const std::string& updatedAt) override;
  StoredState readState() override;
  std::int64_t append(std::string_view entry) override;
  void checkpoint(const std::string& value, const std::string& updatedAt,
                  std::int64_t upTo) override;
  void checkpoint(std::string&& value, const std::string& updatedAt, std::int64_t upTo) override;
  void settle() override;
  void onLogToMove(std::function<void()> notice) override;
  std::unique_ptr<StateDatabase> open() const override;

  Catchup beginWrite(std::int64_t since) override;
  std::int64_t appendAndCommit(std::string_view entry) override;
  void rollbackWrite() noexcept override;
  Catchup readSince(std::int64_t since) override;

 private:
  [[noreturn]] void fail(sqlite3* db) const;
  void exec(sqlite3* db, const char* sql);
  sqlite3_stmt* prepare(sqlite3* db, const char* sql);

  // Throws when either file was deleted or replaced since it was opened.
  void requireFilesInPlace();
  // Whether the tables exist and nothing needs writing (then opening takes no write lock).
  bool tablesReady();
  void finalizeAll();
  Catchup catchUp(std::int64_t since);
  void rollback(sqlite3* db) noexcept;
  // checkpoint()'s transaction on the main file; returns the newest entry the row now holds.
  std::int64_t writeCheckpoint(const std::string& value, const std::string& updatedAt,
                               std::int64_t upTo);
  // checkpoint()'s removal of the entries the row holds (those up to `folded`).
  void trimFolded(std::int64_t folded);
  // The snapshot row with this rowid, read straight into the string.
  std::string readRow(std::int64_t rowid);
  void finalizeStatements();
  void prepareStatements();

  std::string path_;
  sqlite3* db_ = nullptr;       // the main file
  sqlite3* changes_ = nullptr;  // the changes file
  bool legacy_ = false;         // the main file has a journal table of its own
  // On the main file.
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
  sqlite3_stmt* head_ = nullptr;
  sqlite3_stmt* fold_ = nullptr;
  sqlite3_stmt* state_ = nullptr;        // head, row when needed, old-layout entries
  sqlite3_stmt* legacy_trim_ = nullptr;  // with legacy_
  // On the changes file.
  sqlite3_stmt* append_ = nullptr;
  sqlite3_stmt* trim_ = nullptr;
  sqlite3_stmt* entries_ = nullptr;
  bool writing_ = false;
  // The changes file's log: who is told it is worth moving, and whether they were told since it
  // was last moved (see onLogToMove).
  std::function<void()> log_notice_;
  int log_notice_at_ = 0;  // log pages at which `log_notice_` is called (again); 0: the first time
  static int logGrew(void* self, sqlite3* db, const char* name, int pages);
};

}  // namespace tovek::persistence
