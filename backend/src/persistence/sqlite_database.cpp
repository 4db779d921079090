#include "persistence/sqlite_database.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>

#include "domain/errors.h"
#include "log.h"
#include "persistence/free_memory.h"
#include "persistence/paced_vfs.h"

namespace tovek::persistence {

namespace {

// --- the main file ---
constexpr const char* kEnsureTable =
    "create table if not exists tovek_state (key text primary key, value text not null, "
    "updated_at text not null)";
constexpr const char* kEnsureHead =
    "create table if not exists tovek_journal_head (id integer primary key, folded_up_to integer "
    "not null)";
constexpr const char* kHasOwnJournal =
    "select count(*) from sqlite_master where type = 'table' and name = 'tovek_journal'";
constexpr const char* kHasTables =
    "select count(*) from sqlite_master where type = 'table' and name in ('tovek_state', "
    "'tovek_journal_head')";
constexpr const char* kStartHead =
    "insert into tovek_journal_head (id, folded_up_to) values (1, 0) on conflict (id) do nothing";
// A journal in the main file older than its head table: what was handed out before the oldest
// entry left is in the row.
constexpr const char* kStartHeadOwnJournal =
    "insert into tovek_journal_head (id, folded_up_to) values (1, coalesce((select min(seq) - 1 "
    "from tovek_journal), (select seq from sqlite_sequence where name = 'tovek_journal'), 0)) "
    "on conflict (id) do nothing";
constexpr const char* kHead = "select folded_up_to from tovek_journal_head where id = 1";
// The last number the main file handed out or holds: its head, and the entries of a journal of
// its own (left or removed).
constexpr const char* kHandedOut =
    "select max((select folded_up_to from tovek_journal_head where id = 1), coalesce((select "
    "max(seq) from tovek_journal), 0), coalesce((select seq from sqlite_sequence where name = "
    "'tovek_journal'), 0))";
constexpr const char* kFold = "update tovek_journal_head set folded_up_to = ? where id = 1";
// The head, with the row's rowid when the head is past ?1. The row itself is then read as a
// blob: selected as a value, SQLite would hold a copy of it (tens of megabytes) beside the one
// handed out.
constexpr const char* kState =
    "select 0, folded_up_to, case when folded_up_to > ?1 then (select rowid from tovek_state "
    "where key = ?2) end from tovek_journal_head where id = 1";
// The same, then the entries after ?1 of a journal in the main file.
constexpr const char* kStateOwnJournal =
    "select 0, folded_up_to, case when folded_up_to > ?1 then (select rowid from tovek_state "
    "where key = ?2) end from tovek_journal_head where id = 1 "
    "union all select 1, seq, entry from tovek_journal where seq > ?1 order by 1, 2";
constexpr const char* kRead = "select value from tovek_state where key = ?";
constexpr const char* kWrite =
    "insert into tovek_state (key, value, updated_at) values (?, ?, ?) on conflict(key) do "
    "update set value = excluded.value, updated_at = excluded.updated_at";

// --- the changes file (and a journal left in the main file) ---
constexpr const char* kEnsureJournal =
    "create table if not exists tovek_journal (seq integer primary key autoincrement, "
    "entry text not null)";
// Numbers go on after ?1 (autoincrement takes the larger of this and the newest entry).
constexpr const char* kSeedNumbers =
    "insert into sqlite_sequence (name, seq) select 'tovek_journal', 0 where not exists (select "
    "1 from sqlite_sequence where name = 'tovek_journal')";
constexpr const char* kLiftNumbers =
    "update sqlite_sequence set seq = ?1 where name = 'tovek_journal' and seq < ?1";
constexpr const char* kNumberedFrom =
    "select seq from sqlite_sequence where name = 'tovek_journal'";
constexpr const char* kFirstEntry = "select coalesce(min(seq), 0) from tovek_journal";
constexpr const char* kLastEntry = "select coalesce(max(seq), 0) from tovek_journal";
constexpr const char* kLeftAtOrBelow = "select count(*) from tovek_journal where seq <= ?1";
constexpr const char* kEntries = "select seq, entry from tovek_journal where seq > ? order by seq";
constexpr const char* kAppend = "insert into tovek_journal (entry) values (?)";
constexpr const char* kTrim = "delete from tovek_journal where seq <= ?";
// The same for the oldest ?2 numbers only: a checkpoint removes what it folded a part at a time.
constexpr const char* kTrimSome =
    "delete from tovek_journal where seq <= ?1 and seq < (select min(seq) from tovek_journal) + "
    "?2";

// Resets a statement when the scope ends, whatever happened.
struct StatementUse {
  sqlite3_stmt* stmt;
  ~StatementUse() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

std::string columnText(sqlite3_stmt* stmt, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// How long a statement waits for another connection's lock before it fails ("database is
// locked").
constexpr int kLockWaitMs = 5000;

// Retries a locked file every half millisecond, up to kLockWaitMs. (SQLite's own time-out backs
// off to sleeps of 25 to 100 ms: an append that meets a checkpoint's few-millisecond removal of
// folded entries would then sleep ten times longer than the removal took.)
int waitForLock(void*, int tries) {
  constexpr int kStepUs = 500;
  if (tries >= kLockWaitMs * 1000 / kStepUs) return 0;
  usleep(kStepUs);
  return 1;
}

// `vfs`: the file layer, SQLite's default one when null.
sqlite3* openFile(const std::string& path, const char* vfs = nullptr) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw databaseError(message);
  }
  sqlite3_busy_handler(db, waitForLock, nullptr);
  return db;
}

std::string journalGapMessage(const std::string& path, std::int64_t first, std::int64_t last,
                              std::int64_t head) {
  const std::string changes = SqliteDatabase::changesPath(path);
  std::string held = head > 0
                         ? "holds a snapshot row with the entries up to " + std::to_string(head)
                         : "holds no snapshot row";
  return "The change journal " + changes + " holds entries " + std::to_string(first) + " to " +
         std::to_string(last) + ", but " + path + " " + held +
         ", so entries between them are missing. Nothing was loaded or changed: restore both "
         "files from the same backup, or move " +
         changes + " away to start from the snapshot row alone.";
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path) : path_(path) {
  try {
    // The main file takes the checkpoints' row writes: through the paced layer, they reach the
    // disk a few megabytes at a time instead of all at the commit's sync, which would hold up
    // the changes file's appends on the same disk.
    db_ = openFile(path, pacedVfsName());
    exec(db_, "pragma page_size = 65536");  // takes effect only for a new file
    exec(db_, "pragma journal_mode = wal");
    exec(db_, "pragma synchronous = full");
    // The system library zeroes every freed page by default. Each checkpoint replaces the one
    // snapshot row and so frees its whole previous overflow chain: zeroing it would write (and
    // log) the old snapshot's size again. "fast" still clears deleted content on b-tree pages
    // where that costs no extra I/O; the freed chain is reused by the next checkpoint. The same
    // holds for the entries a checkpoint removes from the changes file.
    exec(db_, "pragma secure_delete = fast");
    // Checkpoints move the logs into the files from their own thread (settle()); a connection
    // that commits does so itself only once the log is far past one rewritten snapshot row (or,
    // for the changes file, far past the entries between two checkpoints).
    exec(db_, "pragma wal_autocheckpoint = 4096");
    // The row is read and written whole, in one pass over its overflow pages: a page cache
    // cannot keep it and would only hold a few megabytes of it per connection. A few pages for
    // the b-tree and the head are all it needs.
    exec(db_, "pragma cache_size = -512");
    changes_ = openFile(changesPath(path));
    // Appends touch the newest leaf and the path to it; reads walk the entries once, in order.
    exec(changes_, "pragma cache_size = -512");
    exec(changes_, "pragma journal_mode = wal");
    exec(changes_, "pragma synchronous = full");
    exec(changes_, "pragma secure_delete = fast");
    // Its log is moved by logGrew() below (in place of SQLite's own automatic moves).
    sqlite3_wal_hook(changes_, &SqliteDatabase::logGrew, this);
    ensureTable();
    prepareStatements();
  } catch (...) {
    finalizeAll();
    throw;
  }
}

SqliteDatabase::~SqliteDatabase() { finalizeAll(); }

void SqliteDatabase::prepareStatements() {
  read_ = prepare(db_, kRead);
  write_ = prepare(db_, kWrite);
  head_ = prepare(db_, kHead);
  fold_ = prepare(db_, kFold);
  state_ = prepare(db_, legacy_ ? kStateOwnJournal : kState);
  if (legacy_) legacy_trim_ = prepare(db_, kTrim);
  append_ = prepare(changes_, kAppend);
  trim_ = prepare(changes_, kTrimSome);
  entries_ = prepare(changes_, kEntries);
}

void SqliteDatabase::finalizeStatements() {
  for (sqlite3_stmt** stmt : {&read_, &write_, &head_, &fold_, &state_, &legacy_trim_, &append_,
                              &trim_, &entries_}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
}

void SqliteDatabase::finalizeAll() {
  finalizeStatements();
  sqlite3_close(db_);
  sqlite3_close(changes_);
  db_ = nullptr;
  changes_ = nullptr;
}

void SqliteDatabase::fail(sqlite3* db) const { throw databaseError(sqlite3_errmsg(db)); }

void SqliteDatabase::exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

sqlite3_stmt* SqliteDatabase::prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(db);
  return stmt;
}

void SqliteDatabase::rollback(sqlite3* db) noexcept {
  if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
}

void SqliteDatabase::ensureTable() {
  // One integer from `sql` (with ?1 bound to `arg` when it takes one).
  auto scalar = [this](sqlite3* db, const char* sql, std::int64_t arg = 0) -> std::int64_t {
    sqlite3_stmt* stmt = prepare(db, sql);
    if (sqlite3_bind_parameter_count(stmt) > 0) sqlite3_bind_int64(stmt, 1, arg);
    const int rc = sqlite3_step(stmt);
    const std::int64_t out = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db);
    return out;
  };
  auto run = [this](sqlite3* db, const char* sql, std::int64_t arg) {
    sqlite3_stmt* stmt = prepare(db, sql);
    sqlite3_bind_int64(stmt, 1, arg);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(db);
  };
  if (tablesReady()) return;
  // The main file first, then the changes file, each under its write lock until both are done
  // (only here are both held, always in this order).
  exec(db_, "begin immediate");
  try {
    exec(db_, kEnsureTable);
    exec(db_, kEnsureHead);
    legacy_ = scalar(db_, kHasOwnJournal) > 0;
    exec(db_, legacy_ ? kStartHeadOwnJournal : kStartHead);
    // A head made just now: whatever a changes file holds belongs to a main file that is gone.
    const bool newHead = sqlite3_changes(db_) > 0;
    const std::int64_t head = scalar(db_, kHead);
    const std::int64_t handedOut = legacy_ ? scalar(db_, kHandedOut) : head;
    exec(changes_, "begin immediate");
    try {
      exec(changes_, kEnsureJournal);
      // A head made just now means a main file without a row. Its changes file may still hold
      // entries: those from the first one on are the whole state and load as they are; any
      // others belong to a row that is gone (its write-ahead log lost, say), and neither file
      // is touched.
      if (newHead && !legacy_) {
        const std::int64_t first = scalar(changes_, kFirstEntry);
        if (first > 1) {
          throw JournalGap(journalGapMessage(path_, first, scalar(changes_, kLastEntry), 0));
        }
      }
      // Entries the row holds already (a checkpoint stopped before removing them) go.
      run(changes_, kTrim, newHead && legacy_ ? INT64_MAX : head);
      exec(changes_, kSeedNumbers);
      run(changes_, kLiftNumbers, handedOut);
      exec(changes_, "commit");
    } catch (...) {
      rollback(changes_);
      throw;
    }
    exec(db_, "commit");
  } catch (...) {
    rollback(db_);
    throw;
  }
}

bool SqliteDatabase::tablesReady() {
  // One integer from `sql` (?1 bound to `arg`), none when it cannot run (a table is missing) or
  // gives no number.
  auto number = [](sqlite3* db, const char* sql,
                   std::int64_t arg = 0) -> std::optional<std::int64_t> {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    if (sqlite3_bind_parameter_count(stmt) > 0) sqlite3_bind_int64(stmt, 1, arg);
    std::optional<std::int64_t> out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      out = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return out;
  };
  // Each condition, once true, stays true: tables are never dropped, the head and the numbers
  // only grow. (Entries at or below the head may appear later: a checkpoint removes those.)
  const auto own = number(db_, kHasOwnJournal);
  const auto tables = number(db_, kHasTables);
  const auto head = number(db_, kHead);
  if (!own || tables != 2 || !head) return false;
  const auto handedOut = *own > 0 ? number(db_, kHandedOut) : head;
  const auto numbered = number(changes_, kNumberedFrom);
  const auto left = number(changes_, kLeftAtOrBelow, *head);
  if (!handedOut || !numbered || *numbered < *handedOut || left != 0) return false;
  legacy_ = *own > 0;
  return true;
}

std::optional<std::string> SqliteDatabase::read() {
  StatementUse use{read_};
  if (sqlite3_bind_text(read_, 1, kStateKey, -1, SQLITE_STATIC) != SQLITE_OK) fail(db_);
  int rc = sqlite3_step(read_);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(db_);
  return columnText(read_, 0);
}

void SqliteDatabase::write(const std::string& value, const std::string& updatedAt) {
  StatementUse use{write_};
  if (sqlite3_bind_text(write_, 1, kStateKey, -1, SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_bind_text64(write_, 2, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) !=
          SQLITE_OK ||
      sqlite3_bind_text(write_, 3, updatedAt.c_str(), -1, SQLITE_STATIC) != SQLITE_OK) {
    fail(db_);
  }
  if (sqlite3_step(write_) != SQLITE_DONE) fail(db_);
}

StoredState SqliteDatabase::readState() {
  StoredState state = std::move(catchUp(-1).state);
  // Entries are numbered without gaps, and a checkpoint removes only what the row holds: a first
  // entry past the one after the row's means entries the row never received (a main file put
  // back from an older copy, or one whose log was lost). Applying the rest would lose them
  // silently.
  if (!state.journal.empty() && state.journal.front().seq != state.foldedUpTo + 1) {
    throw JournalGap(journalGapMessage(path_, state.journal.front().seq, state.journal.back().seq,
                                       state.foldedUpTo));
  }
  return state;
}

void SqliteDatabase::requireFilesInPlace() {
  // A file deleted or replaced under an open connection takes writes into the old file, which
  // nobody will ever read again: an answered write would be lost at the next start. Refused
  // until the file is back where it was.
  for (auto [db, file] : {std::pair{changes_, changesPath(path_)}, std::pair{db_, path_}}) {
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) {
      throw databaseError("The database file " + file +
                          " was deleted or replaced while the service ran; writes are refused "
                          "until it is back (restart the service once the files are in order).");
    }
  }
}

std::int64_t SqliteDatabase::append(std::string_view entry) {
  requireFilesInPlace();
  StatementUse use{append_};
  if (sqlite3_bind_text64(append_, 1, entry.data(), entry.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail(changes_);
  }
  if (sqlite3_step(append_) != SQLITE_DONE) fail(changes_);
  return sqlite3_last_insert_rowid(changes_);
}

void SqliteDatabase::checkpoint(const std::string& value, const std::string& updatedAt,
                                std::int64_t upTo) {
  trimFolded(writeCheckpoint(value, updatedAt, upTo));
}

void SqliteDatabase::checkpoint(std::string&& value, const std::string& updatedAt,
                                std::int64_t upTo) {
  std::string text = std::move(value);
  const std::int64_t folded = writeCheckpoint(text, updatedAt, upTo);
  // Removing the entries takes a while under appends (a few hundred at a time): the row's text
  // and SQLite's copy of it are not needed for that.
  std::string().swap(text);
  returnThisThreadsFreeMemory();
  trimFolded(folded);
}

std::int64_t SqliteDatabase::writeCheckpoint(const std::string& value,
                                             const std::string& updatedAt, std::int64_t upTo) {
  requireFilesInPlace();
  // The row and the head, in the main file: appends go on meanwhile.
  std::int64_t folded = upTo;
  bool behind = true;
  exec(db_, "begin immediate");
  try {
    {
      StatementUse use{head_};
      const int rc = sqlite3_step(head_);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db_);
      if (rc == SQLITE_ROW && sqlite3_column_int64(head_, 0) >= upTo) {
        folded = sqlite3_column_int64(head_, 0);  // the row already holds all of it
        behind = false;
      }
    }
    if (behind) {
      write(value, updatedAt);
      {
        StatementUse use{fold_};
        if (sqlite3_bind_int64(fold_, 1, upTo) != SQLITE_OK) fail(db_);
        if (sqlite3_step(fold_) != SQLITE_DONE) fail(db_);
      }
      if (legacy_) {
        StatementUse use{legacy_trim_};
        if (sqlite3_bind_int64(legacy_trim_, 1, upTo) != SQLITE_OK) fail(db_);
        if (sqlite3_step(legacy_trim_) != SQLITE_DONE) fail(db_);
      }
    }
    exec(db_, "commit");
  } catch (...) {
    rollback(db_);
    throw;
  }
  return folded;
}

void SqliteDatabase::trimFolded(std::int64_t folded) {
  // Then the entries the row now holds leave the changes file, taking its write lock between two
  // appends. This is tidying only: should it not happen (a crash, the lock busy past the time-out
  // under a stream of appends), reads skip those entries (they are at or below the head), and the
  // next checkpoint or opening removes them. The checkpoint itself has succeeded.
  // A few hundred entries per transaction: each holds the changes file's write lock only briefly
  // (tens of thousands at once would hold it for the whole deletion and its sync). A pause after
  // each lets waiting appends take the lock: they look for it every half millisecond, and taken
  // again at once it would be free for microseconds only.
  constexpr std::int64_t kTrimStep = 256;
  for (;;) {
    {
      StatementUse use{trim_};
      sqlite3_bind_int64(trim_, 1, folded);
      sqlite3_bind_int64(trim_, 2, kTrimStep);
      if (sqlite3_step(trim_) != SQLITE_DONE) {
        log::warn("store.journal_trim_failed",
                  {{"message", sqlite3_errmsg(changes_)},
                   {"next",
                    "the checkpoint stands; reads skip the entries it folded, and the next "
                    "checkpoint or opening removes them"}});
        break;
      }
      if (sqlite3_changes(changes_) == 0) break;
    }
    usleep(2000);
  }
}

namespace {

// Log pages (of the changes file's 4 KiB) at which the changes file's log is worth moving, and
// past which the appending connection moves it itself.
constexpr int kLogToMove = 4096;
constexpr int kLogMovedByAppender = 8 * kLogToMove;

}  // namespace

int SqliteDatabase::logGrew(void* self, sqlite3* db, const char* name, int pages) {
  auto* me = static_cast<SqliteDatabase*>(self);
  if (pages < kLogToMove) {
    me->log_notice_at_ = kLogToMove;  // moved (and started over) since
    return SQLITE_OK;
  }
  if (me->log_notice_ && pages < kLogMovedByAppender) {
    // Moving it here would hold up this append and every one waiting behind it by the copy and a
    // sync of the file (tens of milliseconds). Told again should the log keep growing (a move
    // that did not get to its end).
    if (pages >= std::max(me->log_notice_at_, kLogToMove)) {
      me->log_notice_at_ = pages + kLogToMove / 2;
      me->log_notice_();
    }
    return SQLITE_OK;
  }
  // As SQLite's automatic moves do; a move that cannot finish now is retried on a later append.
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

void SqliteDatabase::onLogToMove(std::function<void()> notice) { log_notice_ = std::move(notice); }

void SqliteDatabase::settle() {
  // Appends go on meanwhile and add to the changes file's log while it is copied. The bulk is
  // copied beside them; then a last move holds appends back for the few pages added since (a
  // copy and a sync of a few pages), so that the log is all in the file when the next append
  // begins, and that append starts the log over instead of growing it.
  int log = 0;
  int moved = 0;
  for (int round = 0; round < 3; ++round) {
    if (sqlite3_wal_checkpoint_v2(changes_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &moved) !=
        SQLITE_OK) {
      fail(changes_);
    }
    if (moved >= log) break;
  }
  // (Even when the bulk reached the end: an append that began before it ended then adds pages
  // the log goes on from.)
  if (log > 0) {
    const int rc =
        sqlite3_wal_checkpoint_v2(changes_, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) fail(changes_);
  }
  exec(db_, "pragma wal_checkpoint(passive)");
}

std::unique_ptr<StateDatabase> SqliteDatabase::open() const {
  return std::make_unique<SqliteDatabase>(path_);
}

std::string SqliteDatabase::readRow(std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db_, "main", "tovek_state", "value", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    fail(db_);
  }
  struct Close {
    sqlite3_blob* blob;
    ~Close() { sqlite3_blob_close(blob); }
  } close{blob};
  const auto size = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
  std::string row;
  row.reserve(size);
  preferHugePages(row.data(), size);
  row.resize(size);
  if (sqlite3_blob_read(blob, row.data(), static_cast<int>(row.size()), 0) != SQLITE_OK) {
    fail(db_);
  }
  return row;
}

Catchup SqliteDatabase::catchUp(std::int64_t since) {
  // The journal is read before the head and the row, each file in one statement (one snapshot of
  // it). A checkpoint removes entries only up to a head it has already committed in the main
  // file, so the head read afterwards is at least that: every entry after the head up to the
  // newest one read was still in the changes file when it was read. The entries read that are
  // after the head, applied to the row, are therefore complete. (The head may also be past the
  // newest entry read, when a checkpoint folded entries appended since: then the row alone holds
  // all of it, and entries at or below the head are skipped.)
  std::vector<JournalEntry> entries;
  {
    StatementUse use{entries_};
    if (sqlite3_bind_int64(entries_, 1, since) != SQLITE_OK) fail(changes_);
    int rc;
    while ((rc = sqlite3_step(entries_)) == SQLITE_ROW) {
      entries.push_back(JournalEntry{sqlite3_column_int64(entries_, 0), columnText(entries_, 1)});
    }
    if (rc != SQLITE_DONE) fail(changes_);
  }
  StatementUse use{state_};
  if (sqlite3_bind_int64(state_, 1, since) != SQLITE_OK ||
      sqlite3_bind_text(state_, 2, kStateKey, -1, SQLITE_STATIC) != SQLITE_OK) {
    fail(db_);
  }
  int rc = sqlite3_step(state_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db_);
  if (rc != SQLITE_ROW || sqlite3_column_int(state_, 0) != 0) {
    throw databaseError("Invalid stored state: the journal head is missing.");
  }
  Catchup out;
  const std::int64_t folded = sqlite3_column_int64(state_, 1);
  out.reload = folded > since;
  if (out.reload && sqlite3_column_type(state_, 2) != SQLITE_NULL) {
    out.state.row = readRow(sqlite3_column_int64(state_, 2));
  }
  if (out.reload) out.state.foldedUpTo = folded;
  // Entries of a journal in the main file come before the changes file's (numbered after them).
  std::vector<JournalEntry> own;
  while ((rc = sqlite3_step(state_)) == SQLITE_ROW) {
    own.push_back(JournalEntry{sqlite3_column_int64(state_, 1), columnText(state_, 2)});
  }
  if (rc != SQLITE_DONE) fail(db_);
  auto& kept = out.reload ? out.state.journal : out.entries;
  kept = std::move(own);
  kept.reserve(kept.size() + entries.size());
  for (auto& e : entries) kept.push_back(std::move(e));
  if (!std::is_sorted(kept.begin(), kept.end(),
                      [](const auto& a, const auto& b) { return a.seq < b.seq; })) {
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.seq < b.seq; });
  }
  const std::int64_t after = std::max(folded, since);
  kept.erase(kept.begin(), std::find_if(kept.begin(), kept.end(),
                                        [after](const auto& e) { return e.seq > after; }));
  out.newest = kept.empty() ? after : kept.back().seq;
  return out;
}

Catchup SqliteDatabase::beginWrite(std::int64_t since) {
  rollback(changes_);  // whatever a failed call left open
  writing_ = false;
  exec(changes_, "begin immediate");
  try {
    Catchup out = catchUp(since);
    writing_ = true;
    return out;
  } catch (...) {
    rollback(changes_);
    throw;
  }
}

std::int64_t SqliteDatabase::appendAndCommit(std::string_view entry) {
  if (!writing_) throw databaseError("No write is open on this connection.");
  writing_ = false;
  try {
    const std::int64_t seq = entry.empty() ? 0 : append(entry);
    exec(changes_, "commit");
    return seq;
  } catch (...) {
    rollback(changes_);
    throw;
  }
}

void SqliteDatabase::rollbackWrite() noexcept {
  writing_ = false;
  rollback(changes_);
}

Catchup SqliteDatabase::readSince(std::int64_t since) { return catchUp(since); }

}  // namespace tovek::persistence
