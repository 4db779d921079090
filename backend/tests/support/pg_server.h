// A throw-away PostgreSQL server for tests: initdb into a temporary folder, the server on a free
// port of 127.0.0.1 with its own socket folder, stopped and removed with the object. Run as root,
// the server's programs run as the user "postgres" (they refuse to run as root). The server gets
// SIGINT when the test process ends without stopping it, so none outlives a crashed test.
#pragma once

#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/state_files.h"

namespace tovek::testing {

class PgServer {
 public:
  // The folder of initdb and postgres, or none when the server is not installed.
  static std::optional<std::filesystem::path> binaries() {
    namespace fs = std::filesystem;
    std::optional<fs::path> best;
    std::error_code ec;
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      const fs::path bin = version.path() / "bin";
      if (fs::exists(bin / "initdb") && fs::exists(bin / "postgres") &&
          (!best || bin.string() > best->string())) {
        best = bin;
      }
    }
    return best;
  }
  // Why the server cannot run here (empty when it can).
  static std::string unavailable() {
    if (!binaries()) return "PostgreSQL server programs are not installed";
    if (::geteuid() == 0 && !::getpwnam("postgres")) return "no user postgres to run the server as";
    return {};
  }

  PgServer() : dir_("tovek-pg"), bin_(*binaries()) {
    own();
    const int status = run({(bin_ / "initdb").string(), "-D", data(), "-U", "tovek", "-A", "trust",
                            "-E", "UTF8", "--locale=C", "-N"});
    if (status != 0) throw std::runtime_error("initdb failed:\n" + log());
    start();
  }
  // A streaming standby of `primary`, from a base backup, started and following it. It names
  // itself `name` to the primary (for synchronous_standby_names).
  struct Standby {
    const PgServer& primary;
    std::string name;
  };
  explicit PgServer(Standby of) : dir_("tovek-pg-standby"), bin_(*binaries()) {
    own();
    const int status = run({(bin_ / "pg_basebackup").string(), "-D", data(), "-h", "127.0.0.1",
                            "-p", std::to_string(of.primary.port_), "-U", "tovek", "-R", "-X",
                            "stream", "-c", "fast"});
    if (status != 0) throw std::runtime_error("pg_basebackup failed:\n" + log());
    // Later lines win: the standby's name, and no synchronous standby of its own once promoted.
    std::ofstream(dir_.path() / "data" / "postgresql.auto.conf", std::ios::app)
        << "primary_conninfo = 'host=127.0.0.1 port=" << of.primary.port_
        << " user=tovek application_name=" << of.name << "'\n"
        << "synchronous_standby_names = ''\n";
    start();
  }
  ~PgServer() { stop(); }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Starts the server (again); on the same port as before once it had one.
  void start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (port_ == 0 || attempt > 0) port_ = freePort();
      pid_ = spawn({(bin_ / "postgres").string(), "-D", data(), "-p", std::to_string(port_), "-k",
                    (dir_.path() / "socket").string(), "-c", "listen_addresses=127.0.0.1", "-c",
                    "fsync=off", "-c", "max_connections=200"},
                   true);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;  // did not come up (the port was taken meanwhile): another port
        }
        if (PQping(url("postgres").c_str()) == PQPING_OK) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stop();
    }
    throw std::runtime_error("the PostgreSQL server did not start:\n" + log());
  }
  // Immediate shutdown: every process of the server quits at once, nothing is finished or
  // written (the server's own crash recovery would run at the next start).
  void stopImmediately() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Makes a standby the primary; returns once it accepts writes.
  void promote() const {
    PGconn* conn = PQconnectdb(url("postgres").c_str());
    PGresult* r = PQexec(conn, "select pg_promote(true, 60)");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "t";
    const std::string message = PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (!ok) throw std::runtime_error("promotion failed: " + message);
  }
  // Runs one SQL command on database "postgres"; throws with the server's message.
  void execute(const std::string& sql) const {
    PGconn* conn = PQconnectdb(url("postgres").c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(r);
    const std::string message = PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw std::runtime_error(sql + ": " + message);
    }
  }
  unsigned short port() const { return port_; }

  // Fast shutdown: sessions are ended, the server exits cleanly.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // A connection URI for `database` as user tovek.
  std::string url(const std::string& database) const {
    return "postgresql://tovek@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }
  // Creates an empty database (names are the tests' own, plain identifiers).
  void createDatabase(const std::string& name) const {
    PGconn* conn = PQconnectdb(url("postgres").c_str());
    PGresult* r = PQexec(conn, ("create database " + name).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    const std::string message = PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (!ok) throw std::runtime_error("create database failed: " + message);
  }
  // A fresh database name for each call.
  std::string freshDatabase() {
    const std::string name = "case_" + std::to_string(++databases_);
    createDatabase(name);
    return name;
  }

  std::string log() const {
    std::ifstream in(dir_.path() / "server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string data() const { return (dir_.path() / "data").string(); }

  // The folder (and its socket folder) belong to the server's user.
  void own() {
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (::chown(dir_.path().c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
    }
    std::filesystem::create_directory(dir_.path() / "socket");
    if (uid_ && ::chown((dir_.path() / "socket").c_str(), uid_, gid_) != 0) {
      throw std::runtime_error("chown failed");
    }
  }

  static unsigned short freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

  // Starts `args` as the server's user with output to server.log; `tied`: it gets SIGINT when
  // this thread ends.
  pid_t spawn(const std::vector<std::string>& args, bool tied) const {
    const std::string logPath = (dir_.path() / "server.log").string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (uid_ && (::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
      if (tied && (::prctl(PR_SET_PDEATHSIG, SIGINT) != 0 || ::getppid() != parent)) ::_exit(1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }
  int run(const std::vector<std::string>& args) const {
    const pid_t pid = spawn(args, false);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  std::filesystem::path bin_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  int databases_ = 0;
};

}  // namespace tovek::testing
