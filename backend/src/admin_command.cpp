/*
 * Runs one operator command from the shell as a single HTTP request and turns the outcome into an
 * exit status. Leading options are taken off first, then the address, token and operator name are
 * settled from options, environment and settings file, in an order that lets the more explicit
 * source win. The command word then selects a method, a path and, for actions, a JSON body, and
 * nothing is sent until its arguments have passed the local checks. The reply goes to standard
 * output on success, while failures are reported on standard error.
 */
#include "admin_command.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace tovek {

namespace json = boost::json;

namespace {

constexpr const char* kUsage = R"(usage: tovek-service admin [--settings FILE] [--url URL] [--operator NAME] COMMAND

Commands (every action needs a reason, the rest of the line):
  lookup QUERY                          players by id, e-mail or name
  ban PLAYER_ID REASON                  ends the player's sessions and refuses sign-in
  unban PLAYER_ID REASON
  mute PLAYER_ID UNTIL REASON           no chat messages until UNTIL (2027-01-05T12:00:00Z)
  remove-message MESSAGE_ID REASON      removes a chat message
  close-lobby LOBBY_ID REASON           completes a forming or launched lobby
  crowns PLAYER_ID AMOUNT REASON        grants crowns (a negative AMOUNT takes them)
  reports [open|resolved|all]           player reports (default open)
  resolve REPORT_ID RESOLUTION REASON   resolves a player report
  audit [LIMIT]                         the audit trail, newest first (default 100)

The interface and its token come from TOVEK_OPERATOR_LISTEN and TOVEK_OPERATOR_TOKEN, else from
the settings file (default /etc/default/tovek-service; reading it needs root). The operator named
in the audit trail is --operator, else SUDO_USER, else USER.
)";

// KEY=VALUE lines of an environment file (optional quotes, comments and blanks skipped).
std::map<std::string, std::string> readSettingsFile(const std::string& path) {
  // A file that can't be opened yields no lines and so an empty map, which the caller sees as
  // settings that are not set. When a key appears twice, the later line wins.
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    // With this prefix dropped, a line such as export A="x y" is stored as key A with value x y.
    if (line.starts_with("export ")) line = line.substr(7);
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    // The length check matters for a value that is one lone quote: it is its own first and last
    // character, and size minus 2 would wrap around.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out[line.substr(0, eq)] = value;
  }
  return out;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so the caller goes on to its next source.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// libcurl may call this several times for one reply, so each piece is appended. Returning any
// other count than the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string escaped(const std::string& text) {
  // The result is allocated by libcurl and must go back through curl_free, which accepts null. A
  // failed call gives an empty string.
  char* e = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string out;
  // With words ban, p1, spam, links and from = 2 this gives "spam links", so a reason needs no
  // shell quotes.
  for (std::size_t i = from; i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
  return out;
}

}  // namespace

// Expects argv to start at the first option or command, without the program name. Returns 0 on
// success, 1 when settings, transfer or server fail, and 2 for wrong usage.
int runAdminCommand(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  std::string settingsFile = "/etc/default/tovek-service";
  std::optional<std::string> url, operatorName;
  std::size_t i = 0;
  // Options count only before the command; later words starting with dashes belong to the command,
  // for instance to a reason. Each option takes a value, so one at the very end is a usage error.
  for (; i < words.size() && words[i].starts_with("--"); ++i) {
    if (i + 1 >= words.size()) {
      std::cerr << kUsage;
      return 2;
    }
    if (words[i] == "--settings") {
      settingsFile = words[++i];
    } else if (words[i] == "--url") {
      url = words[++i];
    } else if (words[i] == "--operator") {
      operatorName = words[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  if (words.empty() || words[0] == "help") {
    std::cout << kUsage;
    return words.empty() ? 2 : 0;
  }
  auto token = env("TOVEK_OPERATOR_TOKEN");
  auto listen = env("TOVEK_OPERATOR_LISTEN");
  // The file is opened only if something is still missing, so a token in the environment together
  // with --url works without the right to read it.
  if (!token || (!listen && !url)) {
    const auto file = readSettingsFile(settingsFile);
    if (!token && file.count("TOVEK_OPERATOR_TOKEN")) token = file.at("TOVEK_OPERATOR_TOKEN");
    if (!listen && file.count("TOVEK_OPERATOR_LISTEN")) listen = file.at("TOVEK_OPERATOR_LISTEN");
  }
  // The empty test is for the file, where a bare KEY= line gives an empty value; env() never
  // returns one.
  if (!token || token->empty()) {
    std::cerr << "tovek-service admin: TOVEK_OPERATOR_TOKEN is not set (nor in " << settingsFile
              << "): the operator interface is off\n";
    return 1;
  }
  if (!url) {
    if (!listen) {
      std::cerr << "tovek-service admin: TOVEK_OPERATOR_LISTEN is not set (nor in " << settingsFile
                << ")\n";
      return 1;
    }
    // The paths below begin with a slash, so the base should end without one.
    url = "http://" + *listen;
  }
  // Under sudo, USER is usually root, so SUDO_USER is asked first to name the person.
  if (!operatorName) operatorName = env("SUDO_USER");
  if (!operatorName) operatorName = env("USER");
  if (!operatorName) operatorName = "operator";

  const std::string& command = words[0];
  const std::size_t n = words.size();
  std::string method = "POST", path;
  json::object body;
  // The count includes the command word: need(3) for ban means the command, an id and at least one
  // word of reason.
  auto need = [&](std::size_t count) {
    if (n < count) throw std::invalid_argument(command);
  };
  try {
    if (command == "lookup") {
      need(2);
      method = "GET";
      path = "/admin/players?query=" + escaped(joined(words, 1));
    } else if (command == "ban" || command == "unban") {
      need(3);
      // Escaping keeps a slash or question mark typed in an id from changing which path is called.
      path = "/admin/players/" + escaped(words[1]) + "/" + command;
      body = {{"reason", joined(words, 2)}};
    } else if (command == "mute") {
      need(4);
      path = "/admin/players/" + escaped(words[1]) + "/mute";
      body = {{"until", words[2]}, {"reason", joined(words, 3)}};
    } else if (command == "remove-message") {
      need(3);
      path = "/admin/chat/messages/" + escaped(words[1]) + "/remove";
      body = {{"reason", joined(words, 2)}};
    } else if (command == "close-lobby") {
      need(3);
      path = "/admin/lobbies/" + escaped(words[1]) + "/close";
      body = {{"reason", joined(words, 2)}};
    } else if (command == "crowns") {
      need(4);
      path = "/admin/players/" + escaped(words[1]) + "/crowns";
      std::size_t used = 0;
      // stoll stops quietly at the first non-digit: "12x" gives 12 with used = 2, and the
      // comparison with length 3 rejects it. Text without a number, or one out of range, throws
      // and ends in the same handler.
      const long long amount = std::stoll(words[2], &used);
      if (used != words[2].size()) throw std::invalid_argument(command);
      body = {{"amount", amount}, {"reason", joined(words, 3)}};
    } else if (command == "reports") {
      method = "GET";
      path = "/admin/reports?status=" + escaped(n > 1 ? words[1] : "open");
    } else if (command == "resolve") {
      need(4);
      path = "/admin/reports/" + escaped(words[1]) + "/resolve";
      body = {{"resolution", words[2]}, {"reason", joined(words, 3)}};
    } else if (command == "audit") {
      method = "GET";
      path = "/admin/audit?limit=" + escaped(n > 1 ? words[1] : "100");
    } else {
      std::cerr << "tovek-service admin: unknown command " << command << "\n" << kUsage;
      return 2;
    }
  } catch (const std::exception&) {
    std::cerr << "tovek-service admin: " << command << " needs more (see: tovek-service admin help)\n";
    return 2;
  }

  CURL* curl = curl_easy_init();
  if (!curl) {
    std::cerr << "tovek-service admin: cannot start an HTTP client\n";
    return 1;
  }
  const std::string target = *url + path;
  const std::string text = method == "POST" ? json::serialize(body) : std::string();
  std::string answer;
  curl_slist* headers = nullptr;
  // The list copies each string, so these temporaries may die at once.
  headers = curl_slist_append(headers, ("Authorization: Bearer " + *token).c_str());
  headers = curl_slist_append(headers, ("X-Tovek-Operator: " + *operatorName).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // Keeps --url from reaching other schemes libcurl can handle, such as file.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer here, so text must stay alive and unchanged until the
    // transfer is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // This covers transport failures only; an HTTP error reply still counts as CURLE_OK, hence the
  // separate status check. Redirects are not followed, so a 3xx reply is reported as a failure
  // too.
  if (rc != CURLE_OK) {
    std::cerr << "tovek-service admin: " << *url << ": " << curl_easy_strerror(rc) << "\n";
    return 1;
  }
  if (status < 200 || status >= 300) {
    std::string message = answer;
    boost::system::error_code ec;
    // The error_code overload does not throw on bad JSON, so a plain text reply is shown as it
    // came. A 404 with {"error":"no player"} prints "no player (HTTP 404)".
    const json::value parsed = json::parse(answer, ec);
    if (!ec && parsed.is_object() && parsed.as_object().contains("error") &&
        parsed.at("error").is_string()) {
      message = std::string(parsed.at("error").as_string());
    }
    std::cerr << "tovek-service admin: " << message << " (HTTP " << status << ")\n";
    return 1;
  }
  std::cout << answer << "\n";
  return 0;
}

}  // namespace tovek
