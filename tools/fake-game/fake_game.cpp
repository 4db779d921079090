// Stand-in for the game build, installed or pointed at as "Tovek.x86_64".
//
// Recording (tests of how the launcher starts the game): with TOVEK_FAKE_GAME_RECORD set it
// appends one JSON line describing how it was started (arguments, working directory, selected
// environment) to that file, writes one line to standard output and one to standard error (so
// tests can see where its output went) and, with TOVEK_FAKE_GAME_SLEEP_MS, stays alive that many
// milliseconds. Nothing else is printed or written in this mode.
//
// Playing: started as a single-player game ("-singleplayer" without "-client") or as the host's
// game server ("-server"), with "-reportUrl", "-matchId" and "-authToken", it waits
// TOVEK_FAKE_GAME_REPORT_DELAY_MS (default 3000; in recording mode only when the variable is set),
// reads the match's participants from the service and posts a plausible match report with its
// token, as a finished game would. TOVEK_FAKE_GAME_WINNER (0 or 1, default 0) picks the winning
// team. Run by hand it says what it does on standard output and in "fake-game.log" beside the
// executable.
#include <curl/curl.h>
#include <time.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/json/src.hpp>  // header-only build keeps this tool free of extra link flags
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace json = boost::json;

namespace {

// Set once in main, before play runs. It silences say, and it also makes play require an explicit
// delay variable before it reports anything.
bool g_quiet = false;  // recording mode: no sign of life beyond the recorded lines

// gmtime_r gives UTC, which is what the literal Z in the format claims. The result has 20
// characters, so it fits the buffer with room to spare.
std::string now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Each message goes to standard output first and then to the log, so a failure to find the log's
// directory costs only the log line.
void say(const std::string& line) {
  if (g_quiet) return;
  std::printf("Tovek stand-in game: %s\n", line.c_str());
  std::fflush(stdout);
  std::error_code ec;
  // Resolving the process's own link finds the real executable whatever the working directory is
  // and even when it was started through a symlink.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::ofstream log(exe.parent_path() / "fake-game.log", std::ios::app);
  log << now_iso() << " pid=" << getpid() << " " << line << "\n";
}

void sleep_ms(long ms) {
  if (ms <= 0) return;
  // Whole seconds and the rest are split because tv_nsec must stay below one billion: 1500 ms
  // becomes 1 s and 500000000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  // A signal can end nanosleep early. It then writes the time left into the same ts, so the next
  // pass sleeps only the remainder instead of starting over.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Reads a whole decimal number from the environment. Unset, empty and malformed values all give
// the fallback, so a typing mistake never stops the program.
long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // The end pointer must have reached the terminator, so "3000" is accepted while "3000ms" stops
  // at the "m" and yields the fallback.
  return end && *end == 0 ? n : fallback;
}

// Appends instead of overwriting, so several starts sharing one record file leave one line each,
// told apart by pid.
void record_start(const char* record, int argc, char** argv) {
  json::array args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  char cwd[4096] = {0};
  // If the working directory cannot be read, an empty text is recorded and the start still counts.
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  json::object env;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "TOVEK_GAME_DIR", "TOVEK_FAKE_GAME_MARK"}) {
    // Unset variables are left out of the object, while a variable set to nothing is recorded as
    // an empty text, so a test can tell the two apart.
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  json::object line{{"program", argv[0]},
                    {"args", args},
                    {"cwd", cwd},
                    {"env", env},
                    {"pid", static_cast<int>(getpid())}};
  std::ofstream out(record, std::ios::app);
  out << json::serialize(line) << "\n";
  // Closing here flushes the line to the file before anything is printed, so a test that waits for
  // the output below finds the record already written.
  out.close();
  std::printf("fake game stdout pid=%d\n", static_cast<int>(getpid()));
  // Standard output is buffered when it goes to a pipe or file. Without the flush the line could
  // stay hidden during the sleep that follows in main.
  std::fflush(stdout);
  std::fprintf(stderr, "fake game stderr pid=%d\n", static_cast<int>(getpid()));
}

// The command line as the launcher builds it: flags, some followed by a value.
struct Options {
  std::vector<std::string> args;
  bool has(const std::string& flag) const {
    for (const auto& a : args)
      if (a == flag) return true;
    return false;
  }
  // Returns the argument after the first match, whatever it looks like: "-matchId -server" gives
  // "-server". The loop stops one short of the end, so a flag in last place has no value and gives
  // an empty text, just like a missing flag.
  std::string value(const std::string& flag) const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return {};
  }
};

// A non-empty error means the transfer itself failed. An HTTP refusal leaves error empty and shows
// only in status, so callers have to check both. Status stays 0 when no response arrived.
struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string error;
};

// libcurl may hand over one response in several pieces, so each is appended. Returning a number
// other than the bytes received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Sends a GET when post_body is null and a POST otherwise. The token goes out only with a POST; a
// GET carries just the accept header.
HttpAnswer http(const std::string& url, const std::string* post_body, const std::string& token) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (!curl) {
    answer.error = "curl could not start";
    return answer;
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "accept: application/json");
  const std::string authorization = "authorization: Bearer " + token;
  if (post_body) {
    headers = curl_slist_append(headers, "content-type: application/json");
    headers = curl_slist_append(headers, authorization.c_str());
    // Setting this option turns the request into a POST. libcurl keeps the pointer without copying
    // the text, so the caller's body must live until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The header list is also used by reference, which is why it is freed only after the transfer
  // has finished.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Keeps libcurl from using signals to implement its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// A missing key and a value that is not a string both give an empty text, so a sparse participant
// still yields a complete report entry.
std::string text_of(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

json::object unit_stats(const char* unitType, int spawned, int kills, int deaths, double dealt,
                        double taken) {
  return {{"unitType", unitType}, {"unitsSpawned", spawned}, {"kills", kills},
          {"deaths", deaths},     {"damageDealt", dealt},    {"damageTaken", taken}};
}

// A game of `rounds_to_win` won by `winner`, with one round taken by the other side when the game
// lasts long enough, so the report shows both outcomes.
json::object build_report(const std::string& matchId, const json::array& participants, int winner,
                          int rounds_to_win, bool hero) {
  // Teams are numbered 0 and 1, so subtracting from 1 gives the other side.
  const int loser = 1 - winner;
  std::vector<int> round_winners;
  for (int i = 0; i < rounds_to_win; ++i) round_winners.push_back(winner);
  // The lost round goes in second place: winner 0 with 3 rounds to win gives 0, 1, 0, 0, which is
  // four rounds and a final score of 3 to 1. A one-round game or a hero game has no lost round.
  if (rounds_to_win >= 2 && !hero) round_winners.insert(round_winners.begin() + 1, loser);

  json::array rounds;
  json::array purchases;
  int score[2] = {0, 0};
  for (std::size_t r = 0; r < round_winners.size(); ++r) {
    const int round = static_cast<int>(r) + 1;
    // Counted before the round is written, so scoreAfterRound includes the round itself. In the
    // example above it reads 1 to 1 after round 2.
    ++score[round_winners[r]];
    json::array stats;
    for (std::size_t slot = 0; slot < participants.size(); ++slot) {
      const json::object& p = participants[slot].as_object();
      const bool won_round = p.contains("team") && p.at("team").to_number<int>() == round_winners[r];
      // The split by unit type further down adds up to these numbers: 9 kills are 7 by Archers and
      // 2 by Knights, and 3 deaths are 1 and 2. The units spawned are 5 and 3, matching the 8.
      // Change both places together.
      const int kills = won_round ? 9 : 4;
      const int deaths = won_round ? 3 : 8;
      stats.emplace_back(json::object{
          {"playerUserId", text_of(p, "userId")},
          {"playerSlot", static_cast<int>(slot)},
          {"unitsSpawned", 8},
          {"kills", kills},
          {"deaths", deaths},
          {"damageDealt", kills * 61.5},
          {"damageTaken", deaths * 58.25},
          {"byUnitType", json::array{unit_stats("Archer", 5, kills - 2, deaths / 2, kills * 40.0, 90.5),
                                     unit_stats("Knight", 3, 2, deaths - deaths / 2,
                                                kills * 21.5, deaths * 40.0)}}});
    }
    rounds.emplace_back(json::object{
        {"round", round},
        {"winnerTeam", round_winners[r]},
        {"winReason", hero ? "wave_cleared" : "army_destroyed"},
        {"durationSeconds", 42.5 + round},
        {"scoreAfterRound", json::object{{"team0", score[0]}, {"team1", score[1]}}},
        {"playerStats", std::move(stats)}});
    // All purchases belong to the first participant, slot 0. With no participants the list stays
    // empty.
    if (!participants.empty()) {
      const std::string buyer = text_of(participants[0].as_object(), "userId");
      auto buy = [&](const char* type, const char* id, const char* name, int cost) {
        purchases.emplace_back(json::object{{"playerUserId", buyer}, {"playerSlot", 0},
                                            {"type", type},          {"itemId", id},
                                            {"itemName", name},      {"cost", cost},
                                            {"round", round}});
      };
      buy("unit", "archer", "Archer", 60);
      buy("unit", "archer", "Archer", 60);
      buy("unit", "knight", "Knight", 120);
      if (round == 1) buy("tech", "sharpened-arrows", "Sharpened Arrows", 150);
      if (round == 2) buy("armory", "iron-shields", "Iron Shields", 90);
    }
  }

  const int played = static_cast<int>(round_winners.size());
  // Must match the purchases above: 60 + 60 + 120 = 240 in each round, plus 150 once in round 1
  // and 90 once in round 2. Four rounds give 960 + 150 + 90 = 1200.
  const int gold_spent = played * 240 + (played >= 1 ? 150 : 0) + (played >= 2 ? 90 : 0);
  json::array players;
  for (std::size_t slot = 0; slot < participants.size(); ++slot) {
    const json::object& p = participants[slot].as_object();
    // A participant without a team is listed under team 0.
    const int team = p.contains("team") ? p.at("team").to_number<int>() : 0;
    json::object totals{{"kills", played * 7},          {"deaths", played * 5},
                        {"damageDealt", played * 430.5}, {"damageTaken", played * 380.25},
                        {"unitsSpawned", played * 8},    {"purchases", played * 3},
                        {"goldSpent", slot == 0 ? gold_spent : 0},
                        {"finalGold", 35}};
    if (hero) {
      totals["heroLevel"] = 4 + played;
      totals["heroKills"] = played * 30;
      totals["heroBossesDefeated"] = 2;
    }
    players.emplace_back(json::object{{"userId", text_of(p, "userId")},
                                      {"displayName", text_of(p, "displayName")},
                                      {"factionId", text_of(p, "factionId")},
                                      {"team", team},
                                      {"totals", std::move(totals)}});
  }

  json::object report{{"schemaVersion", 1},
                      {"matchId", matchId},
                      {"winnerTeam", winner},
                      {"endedAt", now_iso()},
                      {"durationSeconds", played * 45.5},
                      {"finalScore", json::object{{"team0", score[0]}, {"team1", score[1]}}},
                      {"players", std::move(players)},
                      {"rounds", std::move(rounds)},
                      {"purchases", std::move(purchases)}};
  if (hero) {
    json::array events;
    // The last level here equals the heroLevel in the totals. With 3 rounds played that is 7, so
    // levels 2 to 7 give six events, from second 40 to second 140.
    for (int level = 2; level <= 4 + played; ++level) {
      events.emplace_back(json::object{{"type", "hero_level_up"},
                                       {"seconds", level * 20.0},
                                       {"amount", level},
                                       {"message", "Hero leveled up: wave " + std::to_string(level - 1)}});
    }
    events.emplace_back(json::object{{"type", "hero_boss_defeated"}, {"seconds", 75.0},
                                     {"amount", 3},                   {"unitType", "Bone Colossus"},
                                     {"message", "Boss defeated: Bone Colossus"}});
    // The second of the two bosses counted in heroBossesDefeated. It has no unitType and names the
    // boss only in the message, so a reader of the report meets both forms.
    events.emplace_back(json::object{{"type", "hero_boss_defeated"}, {"seconds", 160.0},
                                     {"amount", 5},
                                     {"message", "Boss defeated: Grave Warden; wave 8"}});
    report["events"] = std::move(events);
  }
  return report;
}

// Paths starting with a slash are appended to the result, so trailing slashes would otherwise
// double up.
std::string trim_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Plays the game: waits, then reports. Answers the process exit code.
int play(const Options& o) {
  const bool server = o.has("-server");
  const bool single = o.has("-singleplayer") && !o.has("-client");
  const std::string reportUrl = trim_slash(o.value("-reportUrl"));
  const std::string matchId = o.value("-matchId");
  const std::string token = o.value("-authToken");
  const std::string mode = o.value("-singleplayerMode");
  // Having no match to report is a normal start and not a failure, hence exit code 0.
  if (!(server || single) || reportUrl.empty() || matchId.empty() || token.empty()) {
    say("started without a match to report; nothing to play");
    return 0;
  }
  const char* delay_text = std::getenv("TOVEK_FAKE_GAME_REPORT_DELAY_MS");
  // An empty variable counts as unset here. A value of "0" does ask for a report, and sends it
  // without waiting.
  if (g_quiet && !(delay_text && *delay_text)) return 0;
  const long delay = env_number("TOVEK_FAKE_GAME_REPORT_DELAY_MS", 3000);
  const int winner = env_number("TOVEK_FAKE_GAME_WINNER", 0) == 1 ? 1 : 0;
  const bool hero = mode == "hero_survival";
  // The environment variable wins when positive, then the command line, then 3. The clamp below
  // keeps the result between 1 and 13: 20 becomes 13, and a text without a number, which atoi
  // reads as 0, becomes 1.
  int rounds = static_cast<int>(env_number("TOVEK_FAKE_GAME_ROUNDS", 0));
  if (rounds <= 0) {
    const std::string given = o.value("-singlePlayerRounds");
    rounds = given.empty() ? 3 : std::atoi(given.c_str());
  }
  rounds = std::max(1, std::min(rounds, 13));

  say("playing " + std::string(server ? "server" : "single-player") +
      (mode.empty() ? "" : " " + mode) + " match " + matchId + "; reporting in " +
      std::to_string(delay) + " ms");
  sleep_ms(delay);

  // Has to run before the first easy handle is created, and is paired with the cleanup after the
  // loop.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Starts as failure, so each way out of the loop except an accepted report leaves 1.
  int exit_code = 1;
  // One attempt covers both reading the match and posting the report, with a second's pause before
  // the second and third.
  for (int attempt = 1; attempt <= 3 && exit_code != 0; ++attempt) {
    if (attempt > 1) sleep_ms(1000);
    const HttpAnswer got = http(reportUrl + "/matches/" + matchId, nullptr, token);
    json::object match;
    if (got.error.empty() && got.status == 200) {
      boost::system::error_code ec;
      // The error-code form reports bad JSON without throwing. A failed request, a status other
      // than 200 and unusable JSON all leave match empty, so they meet in the participants check
      // below.
      json::value parsed = json::parse(got.body, ec);
      if (!ec && parsed.is_object()) match = parsed.as_object();
    }
    const json::value* participants = match.if_contains("participants");
    if (!participants || !participants->is_array()) {
      say("could not read match " + matchId + " (HTTP " + std::to_string(got.status) + ")" +
          (got.error.empty() ? "" : ": " + got.error));
      continue;
    }
    const std::string body =
        json::serialize(build_report(matchId, participants->as_array(), winner, rounds, hero));
    // The body is a named local because http passes its pointer on to libcurl. It is rebuilt in
    // each attempt, so endedAt is the time of that attempt.
    const HttpAnswer sent =
        http(reportUrl + "/game-server/matches/" + matchId + "/report", &body, token);
    if (sent.error.empty() && sent.status == 200) {
      // Teams count from 0 in the report but from 1 in this message: winner 0 prints as team 1.
      say("reported match " + matchId + ": team " + std::to_string(winner + 1) + " won");
      exit_code = 0;
    } else {
      say("report for match " + matchId + " refused (HTTP " + std::to_string(sent.status) +
          "): " + (sent.error.empty() ? sent.body : sent.error));
      // Other failures, such as a 500 or no answer at all (status 0), go on to the next attempt.
      if (sent.status >= 400 && sent.status < 500) break;  // the service will not change its mind
    }
  }
  curl_global_cleanup();
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);

  // A variable that is set but empty does not switch recording on.
  if (const char* record = std::getenv("TOVEK_FAKE_GAME_RECORD"); record && *record) {
    g_quiet = true;
    record_start(record, argc, argv);
    // This wait comes before play and adds to its delay: 500 ms here and a report delay of 200 ms
    // put the report about 700 ms after the start.
    sleep_ms(env_number("TOVEK_FAKE_GAME_SLEEP_MS", 0));
  }
  return play(options);
}
