// tovek-service --check: the real binary over real settings, release files and SQLite files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "persistence/sqlite_database.h"
#include "support/service_process.h"

namespace fs = std::filesystem;

namespace {

// Outcome of one run. A status of -1 stands for a run with no exit code: the spawn failed or a
// signal ended the process. The cases expect 0 or 1, so neither can pass for a result.
struct Ran {
  int status = -1;
  std::string output;
};

// Runs `tovek-service --check` with exactly these settings (nothing inherited but PATH).
Ran check(const std::map<std::string, std::string>& settings, const fs::path& dir) {
  const fs::path out = dir / "check-output.txt";
  // The child gets just this list as its environment, so a TOVEK_ variable set on the developer's
  // machine can't change a case.
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : settings) env.push_back(k + "=" + v);
  // envp holds pointers into the strings of env, so env must be complete before this loop and must
  // stay untouched until the spawn; the closing null pointer marks the end of the list.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = tovek::testing::service_binary();
  std::string flag = "--check";
  char* argv[] = {binary.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Order matters: descriptor 1 already points at the file here, so stderr joins it there.
  // Duplicated before the open, stderr would go to the test's own output and the searches for
  // error texts would miss it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The service runs inside the test folder, so relative paths, such as its default database path,
  // resolve there and not in the folder the tests were started from.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  Ran ran;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning just for a normal exit, so a crash becomes -1 instead of a number
    // that might look like an expected status.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The file is read after waitpid has returned, when the child has finished writing. After a
  // failed spawn it may not exist, and the output is then empty.
  std::ifstream in(out);
  ran.output.assign(std::istreambuf_iterator<char>(in), {});
  return ran;
}

class ServiceCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run at the same time out of each
    // other's files. SetUp still clears the folder, since a later process can get the same id
    // after a run that skipped TearDown.
    dir_ = fs::temp_directory_path() /
           ("tovek-check-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ServiceCheck, SettingsAndFilesThatCanStartPassAndBadOnesAreNamed) {
  // A stored database with an empty table, a valid one with no row yet.
  const std::string empty_db = (dir_ / "empty.db").string();
  { tovek::persistence::SqliteDatabase db(empty_db); db.ensureTable(); }
  // A database whose stored state is not a snapshot.
  const std::string broken_db = (dir_ / "broken.db").string();
  {
    tovek::persistence::SqliteDatabase db(broken_db);
    db.ensureTable();
    db.write("{not json", "2026-01-01T00:00:00.000Z");
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // check reads them. The next file is valid JSON but an array, which tests the shape of a release
  // file and not its syntax.
  std::ofstream(dir_ / "not-a-database.db") << std::string(8192, 'x');
  std::ofstream(dir_ / "release.json") << "[1, 2]";

  // `says` is a part of the expected output, not the whole of it, so other lines may change
  // freely. `name` appears just in failure messages.
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    int status;
    std::string says;
  };
  const std::string d = dir_.string();
  const std::vector<Case> cases = {
      {"memory store", {{"TOVEK_DATABASE", "memory"}}, 0, "ok"},
      {"stored empty database", {{"TOVEK_DATABASE", "sqlite:" + empty_db},
                                 {"TOVEK_ASSETS_DIR", d},
                                 {"TOVEK_LISTEN", "0.0.0.0:80"},
                                 {"TOVEK_METRICS_LISTEN", "127.0.0.1:9187"}}, 0, "ok"},
      {"database still to create", {{"TOVEK_DATABASE", "sqlite:" + d + "/new/sub/tovek.db"}}, 0,
       "does not exist yet"},
      {"relative default path", {}, 0, "the first start creates it"},
      {"bad listen address", {{"TOVEK_LISTEN", "8787"}}, 1, "TOVEK_LISTEN must be HOST:PORT"},
      {"bad metrics address", {{"TOVEK_METRICS_LISTEN", "localhost:http"}}, 1,
       "TOVEK_METRICS_LISTEN must be HOST:PORT"},
      {"bad operator address", {{"TOVEK_OPERATOR_LISTEN", "9188"}}, 1,
       "TOVEK_OPERATOR_LISTEN must be HOST:PORT"},
      {"operator address without its token", {{"TOVEK_DATABASE", "memory"},
                                              {"TOVEK_OPERATOR_LISTEN", "127.0.0.1:9188"}}, 0,
       "the operator interface stays off"},
      {"retention of no time", {{"TOVEK_RETENTION_HOURS", "0"}}, 1,
       "TOVEK_RETENTION_HOURS must be a positive number of hours."},
      {"retention that is no number", {{"TOVEK_RETENTION_HOURS", "a day"}}, 1,
       "TOVEK_RETENTION_HOURS must be a positive number of hours."},
      {"bad database setting", {{"TOVEK_DATABASE", "mysql://x"}}, 1,
       "TOVEK_DATABASE must be sqlite:PATH, a postgres:// or postgresql:// URI, or memory"},
      {"unreachable PostgreSQL server", {{"TOVEK_DATABASE", "postgresql://tovek@127.0.0.1:1/x"}},
       1, "TOVEK_DATABASE: connection to server at \"127.0.0.1\", port 1 failed"},
      {"unreadable snapshot", {{"TOVEK_DATABASE", "sqlite:" + broken_db}}, 1,
       "cannot be loaded"},
      {"not a database file", {{"TOVEK_DATABASE", "sqlite:" + d + "/not-a-database.db"}}, 1,
       "not-a-database.db"},
      {"missing release file", {{"TOVEK_DATABASE", "memory"},
                                {"TOVEK_RELEASE_FILE", d + "/missing.json"}}, 1,
       "TOVEK_RELEASE_FILE"},
      {"release file of the wrong shape", {{"TOVEK_DATABASE", "memory"},
                                           {"TOVEK_RELEASE_FILE", d + "/release.json"}}, 1,
       "TOVEK_RELEASE_FILE"},
      {"missing assets folder", {{"TOVEK_DATABASE", "memory"},
                                 {"TOVEK_ASSETS_DIR", d + "/no-ui"}}, 1, "TOVEK_ASSETS_DIR"},
  };
  // EXPECT and not ASSERT, so one failing case still lets the others run. They share dir_, and the
  // output file is truncated at each run, so no case sees the text of the one before.
  for (const auto& c : cases) {
    Ran ran = check(c.settings, dir_);
    EXPECT_EQ(ran.status, c.status) << c.name << "\n" << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << c.name << "\n" << ran.output;
  }
  // Checking never creates the database or its folders.
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  EXPECT_FALSE(fs::exists(dir_ / "var"));
}

TEST_F(ServiceCheck, SecretsAreNeverPrinted) {
  const std::string secret = "s3cret-token-value-that-must-not-show";
  // The bad listen address makes the check fail on purpose: error output is where settings are
  // most likely to be echoed. The same secret goes in through two settings, so one search covers
  // both.
  Ran ran = check({{"TOVEK_DATABASE", "memory"},
                   {"TOVEK_LAUNCH_TOKEN_SECRET", secret},
                   {"STRIPE_SECRET_KEY", secret},
                   {"TOVEK_LISTEN", "bad"}},
                  dir_);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.output.find(secret), std::string::npos) << ran.output;
}

}  // namespace

namespace {

// A change journal whose entries do not follow the snapshot row: the row went back to an older
// copy after a checkpoint. The start stops with the reason and writes nothing; --check says the
// same.
TEST_F(ServiceCheck, AJournalThatDoesNotFollowTheRowStopsTheStartAndIsReported) {
  const std::string path = (dir_ / "tovek.db").string();
  {
    tovek::persistence::SqliteDatabase db(path);
    db.write(R"({"lobbies":[]})", "then");
    db.settle();
    // This copy holds the row as it was before the checkpoint below; it is put back later to play
    // the older copy.
    fs::copy_file(path, dir_ / "older.db");
    // The append is an argument, so it runs before the checkpoint and its result tells the
    // checkpoint how far the new row reaches. That is entry 1; the next append is entry 2 and
    // stays in the journal, while the older row knows nothing of entry 1.
    db.checkpoint(R"({"lobbies":[]})", "now", db.append("[]"));
    db.append("[]");
    db.settle();
  }
  // The side files go too: SQLite would otherwise try to apply a leftover write-ahead log to the
  // older copy and could undo the step back.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  fs::copy_file(dir_ / "older.db", path);
  const auto before = fs::file_size(tovek::persistence::SqliteDatabase::changesPath(path));

  const Ran ran = check({{"TOVEK_DATABASE", "sqlite:" + path}}, dir_);
  EXPECT_EQ(ran.status, 1) << ran.output;
  EXPECT_NE(ran.output.find("holds entries 2 to 2"), std::string::npos) << ran.output;
  try {
    // The constructor is expected to throw when the service doesn't come up. Reaching the next
    // line means it started, which is recorded as a failure without leaving the test, so the size
    // comparison still runs.
    tovek::testing::ServiceProcess service({{"TOVEK_DATABASE", "sqlite:" + path}});
    ADD_FAILURE() << "the service started on a journal that does not follow its row";
  } catch (const std::runtime_error& e) {
    const std::string said = e.what();
    EXPECT_NE(said.find("Nothing was loaded or changed"), std::string::npos) << said;
  }
  EXPECT_EQ(fs::file_size(tovek::persistence::SqliteDatabase::changesPath(path)), before);
}

// A journal far past what starts a checkpoint means the service's checkpoints keep failing: the
// check says so, but lets the start go on (the start applies the journal); one just past it is
// a checkpoint about to run and is not reported.
TEST_F(ServiceCheck, AJournalThatCheckpointsNeverFoldedIsReported) {
  struct Case {
    int entries;
    bool reported;
  };
  // With the setting at 2, four entries are twice the threshold and pass silently, while the fifth
  // brings the report. Both cases exit with 0, as the report is a warning.
  for (const Case c : {Case{4, false}, Case{5, true}}) {
    const std::string path = (dir_ / ("j" + std::to_string(c.entries) + ".db")).string();
    {
      tovek::persistence::SqliteDatabase db(path);
      db.write(R"({"lobbies":[]})", "then");
      // Appending without a checkpoint leaves the entries in the journal, and the block closes the
      // database before the check opens it.
      for (int i = 0; i < c.entries; ++i) db.append("[]");
    }
    const Ran ran =
        check({{"TOVEK_DATABASE", "sqlite:" + path}, {"TOVEK_CHECKPOINT_ENTRIES", "2"}}, dir_);
    EXPECT_EQ(ran.status, 0) << ran.output;
    const bool reported =
        ran.output.find("holds " + std::to_string(c.entries) + " entries") != std::string::npos &&
        ran.output.find("checkpoints are failing") != std::string::npos;
    EXPECT_EQ(reported, c.reported) << ran.output;
  }
}

}  // namespace
