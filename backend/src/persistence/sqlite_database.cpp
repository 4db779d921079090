#include "persistence/sqlite_database.h"

#include <sqlite3.h>

#include <algorithm>

#include "domain/errors.h"

namespace tovek::persistence {

namespace {

constexpr const char* kEnsureTable =
    "create table if not exists tovek_state (key text primary key, value text not null, "
    "updated_at text not null)";
constexpr const char* kEnsureJournal =
    "create table if not exists tovek_journal (seq integer primary key autoincrement, "
    "entry text not null)";
constexpr const char* kEnsureHead =
    "create table if not exists tovek_journal_head (id integer primary key, folded_up_to integer "
    "not null)";
// A journal older than its head table: what was handed out before the oldest entry left is in
// the row.
constexpr const char* kStartHead =
    "insert into tovek_journal_head (id, folded_up_to) values (1, coalesce((select min(seq) - 1 "
    "from tovek_journal), (select seq from sqlite_sequence where name = 'tovek_journal'), 0)) "
    "on conflict (id) do nothing";
constexpr const char* kHead = "select folded_up_to from tovek_journal_head where id = 1";
constexpr const char* kFold = "update tovek_journal_head set folded_up_to = ? where id = 1";
// The head, with the row's rowid when the head is past ?1, then the entries after ?1 (all the
// journal holds when the head is past ?1). The row itself is read as a blob: selected as a value,
// SQLite would hold a copy of it (tens of megabytes) beside the one handed out.
constexpr const char* kCatchup =
    "select 0, folded_up_to, case when folded_up_to > ?1 then (select rowid from tovek_state "
    "where key = ?2) end from tovek_journal_head where id = 1 "
    "union all select 1, seq, entry from tovek_journal where seq > ?1 order by 1, 2";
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
    append_ = prepare(kAppend);
    trim_ = prepare(kTrim);
    catchup_ = prepare(kCatchup);
    head_ = prepare(kHead);
    fold_ = prepare(kFold);
  } catch (...) {
    finalizeAll();
    throw;
  }
}

SqliteDatabase::~SqliteDatabase() { finalizeAll(); }

void SqliteDatabase::finalizeAll() {
  for (sqlite3_stmt* stmt : {read_, write_, append_, trim_, catchup_, head_, fold_}) {
    sqlite3_finalize(stmt);
  }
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
  exec(kEnsureHead);
  exec(kStartHead);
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
  exec("begin");
  try {
    StoredState out = std::move(catchUp(-1).state);
    exec("commit");
    return out;
  } catch (...) {
    rollback();
    throw;
  }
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
    {
      StatementUse use{head_};
      const int rc = sqlite3_step(head_);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
      if (rc == SQLITE_ROW && sqlite3_column_int64(head_, 0) >= upTo) {
        exec("commit");  // the row already holds all of it
        return;
      }
    }
    write(value, updatedAt);
    {
      StatementUse use{trim_};
      if (sqlite3_bind_int64(trim_, 1, upTo) != SQLITE_OK) fail();
      if (sqlite3_step(trim_) != SQLITE_DONE) fail();
    }
    {
      StatementUse use{fold_};
      if (sqlite3_bind_int64(fold_, 1, upTo) != SQLITE_OK) fail();
      if (sqlite3_step(fold_) != SQLITE_DONE) fail();
    }
    exec("commit");
  } catch (...) {
    rollback();
    throw;
  }
}

void SqliteDatabase::settle() { exec("pragma wal_checkpoint(passive)"); }

std::unique_ptr<StateDatabase> SqliteDatabase::open() const {
  return std::make_unique<SqliteDatabase>(path_);
}

void SqliteDatabase::rollback() noexcept {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
}

std::string SqliteDatabase::readRow(std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_, "main", "tovek_state", "value", rowid, 0, &blob) != SQLITE_OK) fail();
  struct Close {
    sqlite3_blob* blob;
    ~Close() { sqlite3_blob_close(blob); }
  } close{blob};
  std::string row(static_cast<std::size_t>(sqlite3_blob_bytes(blob)), '\0');
  if (sqlite3_blob_read(blob, row.data(), static_cast<int>(row.size()), 0) != SQLITE_OK) fail();
  return row;
}

Catchup SqliteDatabase::catchUp(std::int64_t since) {
  StatementUse use{catchup_};
  if (sqlite3_bind_int64(catchup_, 1, since) != SQLITE_OK ||
      sqlite3_bind_text(catchup_, 2, kStateKey, -1, SQLITE_STATIC) != SQLITE_OK) {
    fail();
  }
  auto text = [this](int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(catchup_, column));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(catchup_, column)));
  };
  int rc = sqlite3_step(catchup_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
  if (rc != SQLITE_ROW || sqlite3_column_int(catchup_, 0) != 0) {
    throw ServiceError("Invalid stored state: the journal head is missing.");
  }
  Catchup out;
  const std::int64_t folded = sqlite3_column_int64(catchup_, 1);
  out.reload = folded > since;
  if (out.reload && sqlite3_column_type(catchup_, 2) != SQLITE_NULL) {
    out.state.row = readRow(sqlite3_column_int64(catchup_, 2));
  }
  if (out.reload) out.state.foldedUpTo = folded;
  auto& entries = out.reload ? out.state.journal : out.entries;
  while ((rc = sqlite3_step(catchup_)) == SQLITE_ROW) {
    entries.push_back(JournalEntry{sqlite3_column_int64(catchup_, 1), text(2)});
  }
  if (rc != SQLITE_DONE) fail();
  out.newest = entries.empty() ? std::max(folded, since) : entries.back().seq;
  return out;
}

Catchup SqliteDatabase::beginWrite(std::int64_t since) {
  rollback();  // whatever a failed call left open
  writing_ = false;
  exec("begin immediate");
  try {
    Catchup out = catchUp(since);
    writing_ = true;
    return out;
  } catch (...) {
    rollback();
    throw;
  }
}

std::int64_t SqliteDatabase::appendAndCommit(std::string_view entry) {
  if (!writing_) throw ServiceError("No write is open on this connection.");
  writing_ = false;
  try {
    const std::int64_t seq = entry.empty() ? 0 : append(entry);
    exec("commit");
    return seq;
  } catch (...) {
    rollback();
    throw;
  }
}

void SqliteDatabase::rollbackWrite() noexcept {
  writing_ = false;
  rollback();
}

Catchup SqliteDatabase::readSince(std::int64_t since) {
  exec("begin");
  try {
    Catchup out = catchUp(since);
    exec("commit");
    return out;
  } catch (...) {
    rollback();
    throw;
  }
}

}  // namespace tovek::persistence
