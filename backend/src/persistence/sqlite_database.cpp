#include "persistence/sqlite_database.h"

#include <sqlite3.h>

#include "domain/errors.h"

namespace tovek::persistence {

namespace {

constexpr const char* kEnsureTable =
    "create table if not exists tovek_state (key text primary key, value text not null, "
    "updated_at text not null)";
constexpr const char* kRead = "select value from tovek_state where key = ?";
constexpr const char* kWrite =
    "insert into tovek_state (key, value, updated_at) values (?, ?, ?) on conflict(key) do "
    "update set value = excluded.value, updated_at = excluded.updated_at";

// Resets a statement when the scope ends, whatever happened.
struct StatementUse {
  sqlite3_stmt* stmt;
  ~StatementUse() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ServiceError(message);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    exec("pragma page_size = 65536");  // takes effect only for a new file
    exec("pragma journal_mode = wal");
    exec("pragma synchronous = full");
    // The system library zeroes every freed page by default. Each commit replaces the one
    // snapshot row and so frees its whole previous overflow chain: zeroing it would write (and
    // log) the old snapshot's size again on every commit. "fast" still clears deleted content on
    // b-tree pages where that costs no extra I/O; the freed chain is reused by the next commit.
    exec("pragma secure_delete = fast");
    ensureTable();
    read_ = prepare(kRead);
    write_ = prepare(kWrite);
  } catch (...) {
    sqlite3_finalize(read_);
    sqlite3_finalize(write_);
    sqlite3_close(db_);
    throw;
  }
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_finalize(read_);
  sqlite3_finalize(write_);
  sqlite3_close(db_);
}

void SqliteDatabase::fail() const { throw ServiceError(sqlite3_errmsg(db_)); }

void SqliteDatabase::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

sqlite3_stmt* SqliteDatabase::prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fail();
  return stmt;
}

void SqliteDatabase::ensureTable() { exec(kEnsureTable); }

std::optional<std::string> SqliteDatabase::read() {
  StatementUse use{read_};
  if (sqlite3_bind_text(read_, 1, kStateKey, -1, SQLITE_STATIC) != SQLITE_OK) fail();
  int rc = sqlite3_step(read_);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read_, 0));
  int size = sqlite3_column_bytes(read_, 0);
  return std::string(text ? text : "", static_cast<std::size_t>(size));
}

void SqliteDatabase::write(const std::string& value, const std::string& updatedAt) {
  StatementUse use{write_};
  if (sqlite3_bind_text(write_, 1, kStateKey, -1, SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_bind_text64(write_, 2, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) !=
          SQLITE_OK ||
      sqlite3_bind_text(write_, 3, updatedAt.c_str(), -1, SQLITE_STATIC) != SQLITE_OK) {
    fail();
  }
  if (sqlite3_step(write_) != SQLITE_DONE) fail();
}

}  // namespace tovek::persistence
