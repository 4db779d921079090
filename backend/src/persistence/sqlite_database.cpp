#include "persistence/sqlite_database.h"

#include <sqlite3.h>

#include "domain/errors.h"

namespace tovek::persistence {

namespace {

constexpr const char* kEnsureTable =
    "create table if not exists tovek_state (key text primary key, value text not null, "
    "updated_at text not null)";
constexpr const char* kEnsureJournal =
    "create table if not exists tovek_journal (seq integer primary key autoincrement, "
    "entry text not null)";
constexpr const char* kEntries = "select seq, entry from tovek_journal order by seq";
constexpr const char* kAppend = "insert into tovek_journal (entry) values (?)";
constexpr const char* kTrim = "delete from tovek_journal where seq <= ?";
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

SqliteDatabase::SqliteDatabase(const std::string& path) : path_(path) {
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
    // Checkpoints move the log into the file from their own thread (settle()); the connection
    // that commits does so itself only once the log is far past one rewritten snapshot row, so a
    // commit right after a checkpoint does not copy that row.
    exec("pragma wal_autocheckpoint = 4096");
    ensureTable();
    read_ = prepare(kRead);
    write_ = prepare(kWrite);
    entries_ = prepare(kEntries);
    append_ = prepare(kAppend);
    trim_ = prepare(kTrim);
  } catch (...) {
    finalizeAll();
    throw;
  }
}

SqliteDatabase::~SqliteDatabase() { finalizeAll(); }

void SqliteDatabase::finalizeAll() {
  for (sqlite3_stmt* stmt : {read_, write_, entries_, append_, trim_}) sqlite3_finalize(stmt);
  sqlite3_close(db_);
  db_ = nullptr;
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

void SqliteDatabase::ensureTable() {
  exec(kEnsureTable);
  exec(kEnsureJournal);
}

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

StoredState SqliteDatabase::readState() {
  StoredState out;
  exec("begin");
  try {
    out.row = read();
    StatementUse use{entries_};
    int rc;
    while ((rc = sqlite3_step(entries_)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(entries_, 1));
      out.journal.push_back(JournalEntry{
          sqlite3_column_int64(entries_, 0),
          std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(entries_, 1)))});
    }
    if (rc != SQLITE_DONE) fail();
  } catch (...) {
    sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
    throw;
  }
  exec("commit");
  return out;
}

std::int64_t SqliteDatabase::append(std::string_view entry) {
  StatementUse use{append_};
  if (sqlite3_bind_text64(append_, 1, entry.data(), entry.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail();
  }
  if (sqlite3_step(append_) != SQLITE_DONE) fail();
  return sqlite3_last_insert_rowid(db_);
}

void SqliteDatabase::checkpoint(const std::string& value, const std::string& updatedAt,
                                std::int64_t upTo) {
  exec("begin immediate");
  try {
    write(value, updatedAt);
    StatementUse use{trim_};
    if (sqlite3_bind_int64(trim_, 1, upTo) != SQLITE_OK) fail();
    if (sqlite3_step(trim_) != SQLITE_DONE) fail();
    exec("commit");
  } catch (...) {
    sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteDatabase::settle() { exec("pragma wal_checkpoint(passive)"); }

std::unique_ptr<StateDatabase> SqliteDatabase::open() const {
  return std::make_unique<SqliteDatabase>(path_);
}

}  // namespace tovek::persistence
