// The snapshot row in an SQLite file (WAL journal, full sync on commit, 64 KiB pages: the one big
// row is rewritten on every commit, and larger pages make that cheaper).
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

 private:
  [[noreturn]] void fail() const;
  void exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
};

}  // namespace tovek::persistence
