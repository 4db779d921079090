// A custom lobby started from the real launcher window against the real service: the launcher
// really starts the stand-in game, a headless server and then the host's client, with the argument
// lists the game expects.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;
const fs::path kFakeGame = TOVEK_FAKE_GAME;

using Args = std::vector<std::string>;

// The token is the plain session token. The page and the HTTP calls use it as it is, while the
// stored state holds only its hash.
struct Player {
  std::string id, name, token;
};
const Player kHost{"usr_desk_host", "Desk Host", "tovek_desktop_host_token"};
const Player kGuest{"usr_desk_guest", "Desk Guest", "tovek_desktop_guest_token"};

// Gives lowercase hex, two digits per byte, high half first: 0xA7 becomes "a7", since 0xA7 >> 4 is
// 10 and 0xA7 & 15 is 7.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  for (unsigned char b : digest) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

// The service's stored state: both players signed in, each with the won campaign stage that
// opens 1v1 lobbies.
std::string state_text() {
  const std::string stamp = "2026-01-01T00:00:00.000Z";
  json::array users, sessions, matches;
  for (const Player& p : {kHost, kGuest}) {
    // Each collection is a list of [key, record] pairs, so the key is written twice: once in front
    // and once inside the record as its id.
    users.push_back(json::array{p.id, json::object{{"id", p.id},
                                                   {"email", p.id + "@example.test"},
                                                   {"emailVerified", true},
                                                   {"steamId", nullptr},
                                                   {"authProviders", json::array{"email"}},
                                                   {"displayName", p.name},
                                                   {"createdAt", stamp}}});
    // Sessions are keyed by the SHA-256 of the token, so the key must be computed from the same
    // text the test later sends as the bearer token. The far expiry keeps the session valid
    // however late the test runs.
    sessions.push_back(json::array{
        sha256_hex(p.token),
        json::object{
            {"userId", p.id}, {"createdAt", stamp}, {"expiresAt", "2999-01-01T00:00:00.000Z"}}});
    const std::string match = "match_campaign_" + p.id;
    // The player is on team 0 and winnerTeam is 0, in the match and in its report alike, which
    // makes this a won stage. Change one of them and the others must follow.
    matches.push_back(json::array{
        match,
        json::object{{"id", match},
                     {"kind", "singleplayer"},
                     {"singlePlayerMode", "campaign"},
                     {"status", "completed"},
                     {"createdAt", stamp},
                     {"completedAt", stamp},
                     {"winnerTeam", 0},
                     {"participants", json::array{json::object{{"userId", p.id}, {"team", 0}}}},
                     {"report", json::object{{"finalScore", json::object{{"team0", 3}}},
                                             {"winnerTeam", 0}}}}});
  }
  return json::serialize(
      json::object{{"users", users}, {"sessions", sessions}, {"matches", matches}});
}


// Seeds the database through the sqlite3 command line program. It must run before the service
// starts and on a path with no database yet, because the script creates the table unconditionally.
void write_state(const fs::path& database) {
  fs::create_directories(database.parent_path());
  std::string text = state_text();
  std::string quoted;
  // Doubles single quotes so that the JSON can stand inside an SQL string literal: it's becomes
  // it''s.
  for (char c : text) quoted += (c == '\'') ? std::string("''") : std::string(1, c);
  const fs::path script = database.string() + ".sql";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before sqlite3 reads it.
  std::ofstream(script) << "create table tovek_state (key text primary key, value text not null, "
                           "updated_at text not null);\n"
                        << "insert into tovek_state values ('tovek-state-v2', '" << quoted
                        << "', '2026-01-01T00:00:00.000Z');\n";
  // A failed ASSERT only returns from this function, which is why the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(run_program({"sqlite3", database.string(), ".read " + script.string()}), 0);
}

// A status of 0 means that no HTTP answer arrived, and a null body means that the answer was empty
// or not JSON.
struct HttpAnswer {
  long status = 0;
  json::value body;
};

// Makes one blocking request as the player who owns the token; an empty token sends no
// Authorization header. A null body on a POST still goes out as a POST of length zero, as the join
// call does.
HttpAnswer call(const std::string& method, const std::string& url, const std::string& token,
                const json::value& body = nullptr) {
  CURL* curl = curl_easy_init();
  // libcurl keeps only a pointer to the POST data, so sent has to live until the transfer is done.
  std::string out, sent = body.is_null() ? "" : json::serialize(body);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!token.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  HttpAnswer answer;
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  boost::system::error_code ec;
  // The error code overload does not throw on bad input, so a failed call reaches the caller's
  // status check instead of ending the test with an exception.
  answer.body = json::parse(out, ec);
  return answer;
}

// Throws if the value is not an array or holds anything but strings, so a malformed record fails
// the test.
Args strings(const json::value& list) {
  Args out;
  for (const auto& v : list.as_array()) out.emplace_back(v.as_string());
  return out;
}

// Reads one JSON object per line, in file order. The test relies on that order to tell the
// server's start from the client's.
std::vector<json::object> records_in(const fs::path& file) {
  std::vector<json::object> out;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(json::parse(line).as_object());
  }
  return out;
}

// Page helpers: press a button by its text, type into a labelled field the way React hears it,
// count the lobby list fetches.
const char* kPageHelpers =
    "window.__button = (name) => [...document.querySelectorAll('button')]"
    "  .find((b) => b.textContent.trim() === name);"
    "window.__type = (label, value) => {"
    "  const input = [...document.querySelectorAll('label')]"
    "    .find((l) => l.textContent.trim().startsWith(label)).querySelector('input');"
    "  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);"
    "  input.dispatchEvent(new Event('input', {bubbles: true})); };"
    "window.__lobbyFetches = () => performance.getEntriesByType('resource')"
    "  .filter((e) => e.name.endsWith('/api/lobbies')).length;"
    "return null;";

// The X display the launcher runs on.
std::string display_of(pid_t launcher) {
  // The entries in /proc/<pid>/environ are separated by NUL bytes, not newlines, hence the
  // delimiter given to getline. An entry "DISPLAY=:99" yields ":99", as the prefix is 8 characters
  // long.
  std::istringstream environment(read_file("/proc/" + std::to_string(launcher) + "/environ"));
  for (std::string entry; std::getline(environment, entry, '\0');) {
    if (entry.rfind("DISPLAY=", 0) == 0) return entry.substr(8);
  }
  return "";
}

// The WM_HINTS of the launcher's window as xprop reports them.
std::string window_hints(pid_t launcher) {
  const std::string display = display_of(launcher);
  std::string out;
  // The window is found by its title, Tovek. xprop's error output is merged in, so that it shows
  // up in the text a failed expectation prints.
  const std::string command = "xprop -display '" + display + "' -name Tovek WM_HINTS 2>&1";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Takes the keyboard focus away from every window of `display`, as when the player turns to
// another program. Xlib is loaded at run time so the test binary needs no X link of its own.
bool take_focus_away(const std::string& display) {
  // Returns false if the library, one of the four functions or the display cannot be had, and the
  // test stops there.
  void* xlib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!xlib) return false;
  using Open = void* (*)(const char*);
  using SetFocus = int (*)(void*, unsigned long, int, unsigned long);
  using Sync = int (*)(void*, int);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(::dlsym(xlib, "XOpenDisplay"));
  auto set_focus = reinterpret_cast<SetFocus>(::dlsym(xlib, "XSetInputFocus"));
  auto sync = reinterpret_cast<Sync>(::dlsym(xlib, "XSync"));
  auto close = reinterpret_cast<Close>(::dlsym(xlib, "XCloseDisplay"));
  // The display is opened only when every symbol was found, so the calls below never go through a
  // null function pointer.
  void* connection = open && set_focus && sync && close ? open(display.c_str()) : nullptr;
  if (connection) {
    set_focus(connection, 0 /* None */, 0 /* RevertToNone */, 0 /* CurrentTime */);
    // Xlib buffers requests. XSync sends the focus change and waits until the X server has
    // processed it, so it has taken effect before the function returns.
    sync(connection, 0);
    close(connection);
  }
  ::dlclose(xlib);
  return connection != nullptr;
}

}  // namespace

TEST(DesktopLobby, StartingALobbyStartsTheHostsServerAndClient) {
  TempRoot root;
  Service service(root.path(), {{"TOVEK_LAUNCH_TOKEN_SECRET", "desktop-test-launch-secret"}});
  // The state has to be in place before the service starts, since both tokens used below exist
  // only there.
  ASSERT_NO_FATAL_FAILURE(write_state(service.database()));
  ASSERT_TRUE(service.start()) << read_file(service.log()) << read_file(service.mail_log());
  const std::string api = service.api();

  // The lobby is made and joined through the service; the host starts it from the window.
  auto created = call(
      "POST", api + "/lobbies", kHost.token,
      json::object{
          {"name", "Desk Duel"}, {"size", 1}, {"privacy", "public"}, {"mapId", "forest-basin"}});
  // Size 1 is a 1v1 room, so the host and one guest fill it.
  ASSERT_EQ(created.status, 200) << json::serialize(created.body);
  const std::string lobby(created.body.at("id").as_string());
  ASSERT_EQ(call("POST", api + "/lobbies/" + lobby + "/join", kGuest.token).status, 200);

  // An installed, current game: the stand-in with a version marker ahead of any release.
  const fs::path game = root.path() / "data/com.tovek.launcher/game";
  fs::create_directories(game);
  fs::copy_file(kFakeGame, game / "Tovek.x86_64");
  // The bits add up to 0755; the launcher has to be able to execute the copy.
  fs::permissions(game / "Tovek.x86_64", fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
  std::ofstream(game / ".tovek-version") << "99.0.0";
  const fs::path record = root.path() / "game-record.jsonl";
  auto launcher_env = service.launcher_env();
  launcher_env.emplace_back("TOVEK_FAKE_GAME_RECORD", record.string());

  // This address is typed into the page and must come back in the arguments of both processes.
  const std::string relay = "127.0.0.1:" + std::to_string(free_port());
  {
    DesktopLauncher launcher(root.path(), kLauncher, launcher_env);
    ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");
    // The session is stored first and the page then reloaded, so that it starts up signed in as
    // the host. The reload is why the page is waited for a second time.
    launcher.execute("localStorage.setItem('tovek.session.v2', arguments[0]); location.reload();",
                     json::array{kHost.token});
    ASSERT_TRUE(launcher.wait_for_page());
    // Repeats a script for up to 60 seconds until it returns exactly true. The helpers are
    // installed again on each try because a reload wipes them, and an exception, such as a script
    // touching an element that is not there yet, counts as "not yet". A script may therefore run
    // many times, so one that clicks must return true as soon as it has clicked.
    auto page_true = [&](const std::string& script) {
      return wait_until(
          [&] {
            try {
              launcher.execute(kPageHelpers);
              auto v = launcher.execute(script);
              return v.is_bool() && v.as_bool();
            } catch (const std::exception&) {
              return false;
            }
          },
          std::chrono::seconds(60));
    };
    ASSERT_TRUE(page_true("const b = __button('Multiplayer'); if (b) b.click(); return !!b;"));
    // The host's lobby poll shows the guest: the room is full and the start opens.
    ASSERT_TRUE(
        page_true("const b = __button('Start And Launch Host'); return !!b && !b.disabled &&"
                  " document.body.textContent.includes('Desk Guest');"));
    launcher.execute(kPageHelpers);
    // Waiting for the endpoint text to show the typed address makes sure that the page has taken
    // it over before the start is pressed.
    launcher.execute("__type('Host address', arguments[0]); return null;", json::array{relay});
    ASSERT_TRUE(
        page_true("return document.querySelector('[data-testid=endpoint]').textContent"
                  " === '" +
                  relay + "';"));
    // Pressed through a plain execute, not page_true, so that a retry cannot press the start
    // twice.
    launcher.execute("__button('Start And Launch Host').click(); return null;");

    // Two records are awaited, the server's and the client's. The exact count is checked
    // separately below, so an extra start fails the test too.
    ASSERT_TRUE(
        wait_until([&] { return records_in(record).size() >= 2; }, std::chrono::seconds(60)))
        << read_file(launcher.launcher_log());
    // The match id, token and factions come from the service at run time, so the expected
    // arguments are built from its own launch answer. This relies on the host being given the same
    // token here as the launcher received. The object is copied because the answer is a temporary.
    const auto descriptor = call("GET", api + "/lobbies/" + lobby + "/launch", kHost.token)
                                .body.at("launchToken")
                                .as_object();
    const std::string matchId(descriptor.at("matchId").as_string());
    const std::string token(descriptor.at("token").as_string());
    const std::string relay_port = relay.substr(relay.find(':') + 1);

    const auto records = records_in(record);
    ASSERT_EQ(records.size(), 2u);
    // The lists are compared whole, so order matters and an added or missing argument fails. The
    // server gets matchFactions and matchTeams, while the client gets only the host's factionId.
    EXPECT_EQ(
        strings(records[0].at("args")),
        (Args{"-server", "-address", "127.0.0.1", "-port", relay_port, "-transport", "simpleweb",
              "-factions", std::string(descriptor.at("matchFactions").as_string()), "-teams",
              std::string(descriptor.at("matchTeams").as_string()), "-matchId", matchId,
              "-authToken", token, "-reportUrl", api, "-batchmode", "-nographics"}));
    // The client's -playerID carries the match id, not the host's user id; the host is identified
    // by the display name and token.
    EXPECT_EQ(
        strings(records[1].at("args")),
        (Args{"-client", "-address", "127.0.0.1", "-port", relay_port, "-transport", "simpleweb",
              "-playerID", matchId, "-displayName", "Desk Host", "-authToken", token, "-team", "0",
              "-faction", std::string(descriptor.at("factionId").as_string()), "-screen-fullscreen",
              "1"}));
    // The launch became the watched match, and the window launched nothing more.
    EXPECT_TRUE(
        page_true("return localStorage.getItem('tovek.activeMatchId.v1') === '" + matchId + "';"));
    // Waits for two more lobby list fetches: with 5 so far, it waits for 7. That gives the window
    // time to react to the started lobby again, so the unchanged record count below means
    // something.
    const int fetched = launcher.execute("return __lobbyFetches();").to_number<int>();
    EXPECT_TRUE(page_true("return __lobbyFetches() >= " + std::to_string(fetched + 2) + ";"));
    EXPECT_EQ(records_in(record).size(), 2u);

    // With the window focused the attention command asks nothing; once another program has the
    // focus it sets the window's urgency hint (and sends the notification where a desktop
    // notification service runs; without one the launcher goes on).
    const pid_t pid = launcher.launcher_pid();
    // The reply's value tells whether attention was asked for: false while the window has the
    // focus, true once it has lost it.
    const auto ask = [&] {
      return launcher.invoke("request_attention",
                             json::object{{"title", "Lobby started"}, {"body", "Desk Duel"}});
    };
    EXPECT_EQ(ask(), json::parse(R"({"ok":true,"value":false})"));
    EXPECT_EQ(window_hints(pid).find("urgency"), std::string::npos) << window_hints(pid);
    ASSERT_TRUE(take_focus_away(display_of(pid)));
    // The launcher may learn of the lost focus a little later, so the command is repeated until it
    // answers true.
    ASSERT_TRUE(wait_until([&] { return ask() == json::parse(R"({"ok":true,"value":true})"); },
                           std::chrono::seconds(20)));
    EXPECT_NE(window_hints(pid).find("urgency hint bit is set"), std::string::npos)
        << window_hints(pid);
    // The page must still be rendered after the launch and the attention requests.
    EXPECT_TRUE(page_true("return document.querySelector('[data-testid=tovek-root]') !== null;"));
  }
}
