#include "persistence/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "domain/errors.h"

namespace tovek::persistence {

namespace {

// Advisory lock keys ("tovekWR", "tovekCP", "tovekTB" as numbers): appending to the journal,
// checkpointing, and creating the tables (instances starting together).
#define TOVEK_WRITE_LOCK "32773651596793682"
#define TOVEK_CHECKPOINT_LOCK "32773651596788560"
#define TOVEK_TABLES_LOCK "32773651596792898"

constexpr const char* kEnsureTables =
    "begin; select pg_advisory_xact_lock(" TOVEK_TABLES_LOCK "); "
    "create table if not exists tovek_state (key text primary key, value text not null, "
    "updated_at text not null); "
    "create table if not exists tovek_journal (seq bigserial primary key, entry text not null); "
    "create table if not exists tovek_journal_head (id int primary key, folded_up_to bigint not "
    "null); "
    "insert into tovek_journal_head (id, folded_up_to) values (1, coalesce((select min(seq) - 1 "
    "from tovek_journal), 0)) on conflict (id) do nothing; "
    "create table if not exists tovek_flush (instance text primary key, flushes bigint not "
    "null); "
    "commit";
// Forces the log to disk up to here: a write that commits synchronously flushes the log up to
// its own commit record, which covers every commit before it. Each instance writes a row of its
// own, so instances never wait for each other's flushes (the server shares one disk flush among
// those that come together).
constexpr const char* kFlush =
    "insert into tovek_flush (instance, flushes) values ($1, 1) on conflict (instance) do update "
    "set flushes = tovek_flush.flushes + 1";
// An instance that stops answering (frozen, or cut off from the database) while it holds the
// write lock would hold up every other instance: unless the operator chose otherwise, the server
// ends such a session after a minute.
constexpr const char* kSessionSettings =
    "select set_config('idle_in_transaction_session_timeout', '60s', false) "
    "where current_setting('idle_in_transaction_session_timeout') = '0'";
constexpr const char* kBeginWrite = "begin; select pg_advisory_xact_lock(" TOVEK_WRITE_LOCK ")";
constexpr const char* kBeginCheckpoint =
    "begin; select pg_advisory_xact_lock(" TOVEK_CHECKPOINT_LOCK ")";
constexpr const char* kRead = "select value from tovek_state where key = $1";
constexpr const char* kWrite =
    "insert into tovek_state (key, value, updated_at) values ($1, $2, $3) on conflict(key) do "
    "update set value = excluded.value, updated_at = excluded.updated_at";
// In one statement (one consistent view): the head, with the row when the head is past `$1`,
// then the entries after `$1`. Entries at or below the head are gone, so when the head is past
// `$1` these are all the journal holds.
constexpr const char* kCatchup =
    "select 0, folded_up_to, case when folded_up_to > $1 then (select value from tovek_state "
    "where key = $2) end from tovek_journal_head where id = 1 "
    "union all select 1, seq, entry from tovek_journal where seq > $1 order by 1, 2";
// The notice goes out when the transaction commits.
constexpr const char* kAppend =
    "with added as (insert into tovek_journal (entry) values ($1) returning seq) "
    "select seq, pg_notify('tovek_journal', $2) from added";
constexpr const char* kHead = "select folded_up_to from tovek_journal_head where id = 1";
constexpr const char* kFold =
    "with trimmed as (delete from tovek_journal where seq <= $1) "
    "update tovek_journal_head set folded_up_to = $1 where id = 1";

// A message on one line: libpq's lines joined with "; " (the indented hint lines such as "This
// probably means..." left out), white space runs as one space, without the severity prefix.
std::string oneLine(const char* text) {
  std::string out;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '\t') continue;
    for (std::string_view severity : {"ERROR:", "FATAL:", "PANIC:"}) {
      if (line.starts_with(severity)) line.remove_prefix(severity.size());
    }
    std::string clean;
    bool space = false;
    for (char c : line) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        space = !clean.empty();
        continue;
      }
      if (space) clean.push_back(' ');
      space = false;
      clean.push_back(c);
    }
    if (clean.empty()) continue;
    if (!out.empty()) out += "; ";
    out += clean;
  }
  return out.empty() ? std::string("The database connection failed.") : out;
}

void ignoreNotice(void*, const char*) {}

// Makes a connection as PQconnectdb would, with notices ignored from the first byte on: a server
// that shuts down while the connection is being made says goodbye ("terminating connection due
// to administrator command") before PQconnectdb returns, and libpq's default would print that to
// standard error, beside the service's own lines. Honours connect_timeout as one deadline for the
// whole attempt. Answers the connection (null only without memory) and, when it failed, why.
PGconn* connectQuietly(const std::string& info, std::string& failure) {
  PGconn* conn = PQconnectStart(info.c_str());
  if (!conn) {
    failure = "out of memory";
    return nullptr;
  }
  PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
  if (PQstatus(conn) == CONNECTION_BAD) {
    failure = PQerrorMessage(conn);
    return conn;
  }
  int timeoutSeconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
      if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val) {
        timeoutSeconds = std::atoi(o->val);
      }
    }
    PQconninfoFree(options);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    int waitMs = -1;
    if (timeoutSeconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        failure = "timeout expired";
        return conn;
      }
      waitMs = static_cast<int>(left);
    }
    pollfd p{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT),
             0};
    if (p.fd < 0) break;
    if (::poll(&p, 1, waitMs) < 0 && errno != EINTR) {
      failure = std::strerror(errno);
      return conn;
    }
    state = PQconnectPoll(conn);
  }
  if (PQstatus(conn) != CONNECTION_OK) failure = PQerrorMessage(conn);
  return conn;
}

std::int64_t toInt(const char* text) { return std::strtoll(text, nullptr, 10); }

// A random name for a database object and the connections open() makes from it (one service
// instance), sent with its notices so that it can skip its own.
std::string familyId() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

}  // namespace

bool isPostgresUri(const std::string& text) {
  return text.starts_with("postgres://") || text.starts_with("postgresql://");
}

class PostgresDatabase::Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& other) noexcept : r_(other.r_) { other.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool ok() const {
    const ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  const PGresult* get() const { return r_; }
  int rows() const { return PQntuples(r_); }
  bool null(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }
  std::int64_t integer(int row, int column) const { return toInt(PQgetvalue(r_, row, column)); }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(r_, row, column),
                       static_cast<std::size_t>(PQgetlength(r_, row, column)));
  }

 private:
  PGresult* r_;
};

PostgresDatabase::PostgresDatabase(std::string connection)
    : connection_(std::move(connection)), family_(familyId()) {
  // libpq's messages about a malformed string may quote parts of it (a password among them).
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection_.c_str(), &message);
  if (!options) {
    PQfreemem(message);
    throw databaseError("The PostgreSQL connection string is not valid.");
  }
  PQconninfoFree(options);
  connect();
  ensureTable();
}

PostgresDatabase::~PostgresDatabase() { PQfinish(conn_); }

void PostgresDatabase::connect() {
  // What this connection's reads saw may have been committed without reaching the disk: a server
  // that stopped since may have lost it. The first catch-up on the new connection starts over.
  if (connected_before_) reload_next_ = true;
  connected_before_ = true;
  PQfinish(conn_);
  listening_ = false;
  writing_ = false;
  prepared_.clear();
  std::string failure;
  conn_ = connectQuietly(connection_, failure);  // notices such as "already exists, skipping"
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string message = oneLine(failure.c_str());
    PQfinish(conn_);
    conn_ = nullptr;
    throw databaseError(message);
  }
  if (PQsetClientEncoding(conn_, "UTF8") != 0) fail(nullptr);
  command(kSessionSettings);
}

void PostgresDatabase::ready() {
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    connect();
    return;
  }
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    PQclear(PQexec(conn_, "rollback"));
    writing_ = false;
  }
}

void PostgresDatabase::fail(const pg_result* result) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = oneLine(primary ? primary : (conn_ ? PQerrorMessage(conn_) : nullptr));
  writing_ = false;
  // A transaction the failure left open goes now; a lost connection is replaced by the next call.
  if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    PQclear(PQexec(conn_, "rollback"));
  }
  throw databaseError(message);
}

void PostgresDatabase::command(const char* sql) {
  Result r(PQexec(conn_, sql));
  if (!r.ok()) fail(r.get());
}

std::string PostgresDatabase::prepare(const char* sql) {
  // Each statement is prepared once per connection: planning costs more than running these.
  std::size_t index = 0;
  while (index < prepared_.size() && prepared_[index] != sql) ++index;
  std::string name = "tovek_" + std::to_string(index);
  if (index == prepared_.size()) {
    Result made(PQprepare(conn_, name.c_str(), sql, 0, nullptr));
    if (!made.ok()) fail(made.get());
    prepared_.push_back(sql);
  }
  return name;
}

std::vector<PostgresDatabase::Result> PostgresDatabase::pipeline(
    const std::vector<Statement>& statements) {
  std::vector<std::string> names;
  for (const Statement& st : statements) names.push_back(st.prepared ? prepare(st.sql) : "");
  if (PQenterPipelineMode(conn_) != 1) fail(nullptr);
  bool sent = true;
  for (std::size_t i = 0; i < statements.size() && sent; ++i) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& p : statements[i].params) {
      values.push_back(p.data());
      lengths.push_back(p.size());
      formats.push_back(p.binary ? 1 : 0);
    }
    const int n = static_cast<int>(values.size());
    sent = statements[i].prepared
               ? PQsendQueryPrepared(conn_, names[i].c_str(), n, values.data(), lengths.data(),
                                     formats.data(), 0) == 1
               : PQsendQueryParams(conn_, statements[i].sql, n, nullptr, values.data(),
                                   lengths.data(), formats.data(), 0) == 1;
  }
  if (sent) sent = PQpipelineSync(conn_) == 1;
  std::vector<Result> out;
  std::optional<Result> failed;
  // Each statement's results end with a null; the flight ends with the sync's result. A lost
  // connection gives nulls only.
  int nulls = 0;
  while (sent) {
    PGresult* r = PQgetResult(conn_);
    if (!r) {
      if (PQstatus(conn_) != CONNECTION_OK || ++nulls > static_cast<int>(statements.size())) break;
      continue;
    }
    nulls = 0;
    const ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
    }
    Result result(r);
    if (status == PGRES_PIPELINE_ABORTED) continue;  // not run: an earlier statement failed
    if (result.ok()) {
      out.push_back(std::move(result));
    } else if (!failed) {
      failed.emplace(std::move(result));
    }
  }
  if (PQexitPipelineMode(conn_) != 1 || !sent) {
    // The flight did not go through whole: the connection is not to be trusted any more.
    std::string message = oneLine(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    writing_ = false;
    throw databaseError(message.empty() ? "The connection to the database was lost." : message);
  }
  if (failed) fail(failed->get());
  if (out.size() != statements.size()) fail(nullptr);
  return out;
}

PostgresDatabase::Result PostgresDatabase::query(const char* sql,
                                                 std::initializer_list<Param> params) {
  const std::string name = prepare(sql);
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& p : params) {
    values.push_back(p.data());
    lengths.push_back(p.size());
    formats.push_back(p.binary ? 1 : 0);
  }
  Result r(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                          lengths.data(), formats.data(), 0));
  if (!r.ok()) fail(r.get());
  return r;
}

void PostgresDatabase::first(const std::function<void()>& statement) {
  ready();
  try {
    statement();
  } catch (const ServiceError&) {
    // The connection turned out lost only now (the server restarted since the last call, say):
    // the statement did nothing, so it runs once more on a new connection.
    if (!conn_ || PQstatus(conn_) == CONNECTION_OK) throw;
    connect();
    statement();
  }
}

void PostgresDatabase::ensureTable() {
  first([&] { command(kEnsureTables); });
}

std::optional<std::string> PostgresDatabase::read() {
  std::optional<std::string> out;
  first([&] {
    Result r = query(kRead, {Param(kStateKey)});
    if (r.rows() > 0) out = r.text(0, 0);
  });
  return out;
}

void PostgresDatabase::write(const std::string& value, const std::string& updatedAt) {
  ready();  // not run again on a lost connection: the row may have been written
  query(kWrite, {Param(kStateKey), Param(value), Param(updatedAt)});
}

Catchup PostgresDatabase::catchUp(std::int64_t since) {
  return catchUpFrom(query(kCatchup, {Param(since), Param(kStateKey)}), since);
}

Catchup PostgresDatabase::catchUpFrom(const Result& r, std::int64_t since) {
  Catchup out;
  if (r.rows() == 0 || r.integer(0, 0) != 0) {
    rollbackWrite();
    throw databaseError("Invalid stored state: the journal head is missing.");
  }
  const std::int64_t folded = r.integer(0, 1);
  std::vector<JournalEntry> entries;
  entries.reserve(static_cast<std::size_t>(r.rows() - 1));
  for (int i = 1; i < r.rows(); ++i) entries.push_back(JournalEntry{r.integer(i, 1), r.text(i, 2)});
  out.newest = entries.empty() ? std::max(folded, since) : entries.back().seq;
  if (folded > since) {
    out.reload = true;
    if (!r.null(0, 2)) out.state.row = r.text(0, 2);
    out.state.journal = std::move(entries);
    out.state.foldedUpTo = folded;
  } else {
    out.entries = std::move(entries);
  }
  return out;
}

StoredState PostgresDatabase::readState() {
  StoredState out;
  first([&] { out = std::move(catchUp(-1).state); });
  return out;
}

Catchup PostgresDatabase::readSince(std::int64_t since) {
  Catchup out;
  first([&] { out = catchUp(reload_next_ ? -1 : since); });
  reload_next_ = false;
  return out;
}

std::int64_t PostgresDatabase::insertEntry(std::string_view entry) {
  Result r = query(kAppend, {Param(entry), Param(family_)});
  return r.integer(0, 0);
}

std::int64_t PostgresDatabase::append(std::string_view entry) {
  first([&] { command(kBeginWrite); });
  const std::int64_t seq = insertEntry(entry);
  command("commit");
  return seq;
}

Catchup PostgresDatabase::beginWrite(std::int64_t since) {
  // The lock, then the catch-up read in one flight: the read runs once the lock is held, with a
  // view taken then, so it sees every entry committed before.
  Catchup out;
  first([&] {
    const std::int64_t from = reload_next_ ? -1 : since;
    auto results = pipeline({{"begin", {}, false},
                             {"select pg_advisory_xact_lock(" TOVEK_WRITE_LOCK ")", {}, false},
                             {kCatchup, {Param(from), Param(kStateKey)}}});
    out = catchUpFrom(results[2], from);
  });
  reload_next_ = false;
  writing_ = true;
  return out;
}

std::int64_t PostgresDatabase::appendAndCommit(std::string_view entry) {
  if (!writing_ || !conn_) throw databaseError("No write is open on this connection.");
  // Whatever the commit answers, the transaction is over; when the answer is lost the outcome is
  // unknown and the caller is told so rather than the entry written again.
  writing_ = false;
  if (entry.empty()) {
    command("commit");
    return 0;
  }
  // The entry and the commit in one flight: the write lock is held one round trip less. The
  // commit does not wait for the log to reach the disk, so the lock goes as soon as the entry is
  // in; the flush follows outside the lock, and other instances' write rounds (and their
  // flushes, which the server shares) go on meanwhile. The entry counts as written only once that
  // flush is done: the flush of any later commit covers every commit before it in the log.
  // The flush is the flight's last statement, a transaction of its own (the flight's implicit
  // one, committed at the sync). When the answer is lost the entry's fate is unknown: the caller
  // is told the write failed, and a later catch-up reads the entry back if it was kept.
  auto results = pipeline({{kAppend, {Param(entry), Param(family_)}},
                           {"set local synchronous_commit to off", {}, false},
                           {"commit", {}, false},
                           {kFlush, {Param(family_)}}});
  return results[0].integer(0, 0);
}

void PostgresDatabase::rollbackWrite() noexcept {
  writing_ = false;
  if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    PQclear(PQexec(conn_, "rollback"));
  }
}

void PostgresDatabase::checkpoint(const std::string& value, const std::string& updatedAt,
                                  std::int64_t upTo) {
  first([&] { command(kBeginCheckpoint); });
  Result head = query(kHead, {});
  if (head.rows() == 1 && head.integer(0, 0) >= upTo) {
    command("commit");  // another instance's checkpoint got further: nothing to do
    return;
  }
  query(kWrite, {Param(kStateKey), Param(value), Param(updatedAt)});
  query(kFold, {Param(upTo)});
  command("commit");
}

bool PostgresDatabase::waitForAppends(int timeoutMs) {
  if (!listening_ || !conn_ || PQstatus(conn_) != CONNECTION_OK) {
    // Appends before this (or while the connection was away) went unnoticed: the caller reads
    // what there is first.
    first([&] { command("listen tovek_journal"); });
    listening_ = true;
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) {
      // Lost while waiting: listen on a new connection (throws when the server is away still).
      listening_ = false;
      first([&] { command("listen tovek_journal"); });
      listening_ = true;
      return true;
    }
    bool noticed = false;
    while (PGnotify* n = PQnotifies(conn_)) {
      // This instance's own appends are in its store already.
      noticed = noticed || family_ != (n->extra ? n->extra : "");
      PQfreemem(n);
    }
    if (noticed) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      throw databaseError(std::strerror(errno));
    }
  }
}

std::unique_ptr<StateDatabase> PostgresDatabase::open() const {
  auto db = std::make_unique<PostgresDatabase>(connection_);
  db->family_ = family_;
  return db;
}

}  // namespace tovek::persistence
