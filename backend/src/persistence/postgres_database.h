// The snapshot row and the change journal in a PostgreSQL database, through libpq. Same table and
// row key as on SQLite; the journal is tovek_journal (seq bigserial, entry), and
// tovek_journal_head holds the number of the last entry the row already contains.
//
// Several service instances may share the database. Writes that append to the journal hold a
// database-wide advisory lock until they commit, so entries are numbered and committed in order;
// every append also sends a notice on the channel tovek_journal, which waitForAppends listens to
// (skipping the notices of its own instance: the object and the connections open() made from it).
// Checkpoints hold a second advisory lock (one at a time over all instances) but not the write
// lock, so writers go on while the row is written.
//
// A write round's commit lets go of the write lock before its log reaches the disk; appendAndCommit
// returns only after a flush that covers it, so what it confirms is durable, and another instance
// may meanwhile build on the entry (its own confirmed flush covers the entry too). An entry read
// before its flush is lost only if the server stops abruptly, which ends every connection: after
// a connection is replaced, the next catch-up therefore answers the whole stored state (reload).
//
// A call on a lost connection throws ServiceError with libpq's message; the next call connects
// again. A connection found lost by the first statement of a call (one that writes nothing, as
// after a server restart while the connection was idle) is replaced at once and the statement
// run again; nothing that may have written is ever run twice. The connection string is never
// part of a message (it may hold a password).
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "persistence/state_database.h"

struct pg_conn;
struct pg_result;

namespace tovek::persistence {

// Whether TOVEK_DATABASE-style `text` names a PostgreSQL database (a postgres:// or
// postgresql:// URI).
bool isPostgresUri(const std::string& text);

class PostgresDatabase final : public StateDatabase {
 public:
  // Connects and creates the tables when they do not exist. Throws ServiceError.
  explicit PostgresDatabase(std::string connection);
  ~PostgresDatabase() override;
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  void ensureTable() override;
  std::optional<std::string> read() override;
  void write(const std::string& value, const std::string& updatedAt) override;
  StoredState readState() override;
  std::int64_t append(std::string_view entry) override;
  void checkpoint(const std::string& value, const std::string& updatedAt,
                  std::int64_t upTo) override;
  std::unique_ptr<StateDatabase> open() const override;

  bool shared() const override { return true; }
  Catchup beginWrite(std::int64_t since) override;
  std::int64_t appendAndCommit(std::string_view entry) override;
  void rollbackWrite() noexcept override;
  Catchup readSince(std::int64_t since) override;
  bool waitForAppends(int timeoutMs) override;

 private:
  class Result;
  // A statement parameter: text travels as its bytes (binary format, no terminator needed),
  // numbers as their decimal text.
  struct Param {
    Param(std::string_view t) : text(t) {}
    Param(const char* t) : text(t) {}
    Param(const std::string& t) : text(t) {}
    Param(std::int64_t n) : number(std::to_string(n)), binary(false) {}
    const char* data() const { return binary ? text.data() : number.c_str(); }
    int size() const { return static_cast<int>(binary ? text.size() : number.size()); }
    std::string_view text;
    std::string number;
    bool binary = true;
  };
  void connect();
  // Connects again when the connection was lost, and ends a transaction a failed call left open.
  void ready();
  // Runs a call's first statement (one that changes nothing on its own) after ready(); when it
  // finds the connection lost, once more on a new connection.
  void first(const std::function<void()>& statement);
  // Statements sent in one flight (libpq's pipeline mode): the server runs them in order, and
  // the caller waits for one round trip instead of one per statement. `prepared`: kept prepared
  // on the connection like query()'s (transaction control is sent as it is).
  struct Statement {
    const char* sql;
    std::vector<Param> params;
    bool prepared = true;
  };
  // The results in order; throws like query() for the first statement that failed (those after
  // it did not run).
  std::vector<Result> pipeline(const std::vector<Statement>& statements);
  // The name of `sql` prepared on this connection (prepared now when it is not yet).
  std::string prepare(const char* sql);
  Catchup catchUpFrom(const Result& r, std::int64_t since);
  [[noreturn]] void fail(const pg_result* result);
  void command(const char* sql);
  Result query(const char* sql, std::initializer_list<Param> params);
  Catchup catchUp(std::int64_t since);
  std::int64_t insertEntry(std::string_view entry);

  std::string connection_;
  pg_conn* conn_ = nullptr;
  std::vector<const char*> prepared_;  // statements prepared on this connection, by number
  bool listening_ = false;
  bool writing_ = false;  // inside the transaction of beginWrite
  bool connected_before_ = false;
  // The connection was replaced: the next beginWrite or readSince answers the whole stored state.
  bool reload_next_ = false;
  std::string family_;    // sent with this instance's notices (see waitForAppends)
};

}  // namespace tovek::persistence
