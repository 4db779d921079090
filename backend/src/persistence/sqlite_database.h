// The snapshot row and the change journal in an SQLite file (WAL journal, full sync on commit,
// 64 KiB pages: the one big row is rewritten by every checkpoint, and larger pages make that
// cheaper). The journal is the table tovek_journal (seq, entry); tovek_journal_head holds the
// number of the last entry the row already contains. The file serves one service instance
// (shared() is false); the write calls of several instances work on it too, with "begin
// immediate" as the write lock, which the tests use to run the same cases on every database.
#pragma once

#include <memory>
#include <string>

#include "persistence/state_database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tovek::persistence {

class SqliteDatabase final : public StateDatabase {
 public:
  // Opens (creating when missing) the database file and its table. Throws ServiceError.
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void ensureTable() override;
  std::optional<std::string> read() override;
  void write(const std::string& value, const std::string& updatedAt) override;
  StoredState readState() override;
  std::int64_t append(std::string_view entry) override;
  void checkpoint(const std::string& value, const std::string& updatedAt,
                  std::int64_t upTo) override;
  void settle() override;
  std::unique_ptr<StateDatabase> open() const override;

  Catchup beginWrite(std::int64_t since) override;
  std::int64_t appendAndCommit(std::string_view entry) override;
  void rollbackWrite() noexcept override;
  Catchup readSince(std::int64_t since) override;

 private:
  [[noreturn]] void fail() const;
  void exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);

  void finalizeAll();
  Catchup catchUp(std::int64_t since);
  // The snapshot row with this rowid, read straight into the string.
  std::string readRow(std::int64_t rowid);
  void rollback() noexcept;

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
  sqlite3_stmt* append_ = nullptr;
  sqlite3_stmt* trim_ = nullptr;
  sqlite3_stmt* catchup_ = nullptr;
  sqlite3_stmt* head_ = nullptr;
  sqlite3_stmt* fold_ = nullptr;
  bool writing_ = false;
};

}  // namespace tovek::persistence
