#include "support/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace tovek::testing::golden {

namespace {

struct State {
  std::mutex mutex;
  std::string test;                          // the test the names below belong to
  std::map<std::string, std::string> names;  // value -> placeholder
  std::map<std::string, int> counts;         // prefix -> placeholders handed out
};

State& state() {
  static State s;
  return s;
}

std::string currentTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-tests";
}

// Starts the names afresh when the test changed; true when it did. Holds state().mutex.
bool enterTest(State& s) {
  const std::string test = currentTest();
  if (test == s.test) return false;
  s.test = test;
  s.names.clear();
  s.counts.clear();
  return true;
}

std::string placeholder(State& s, const std::string& value, const std::string& prefix) {
  auto [it, fresh] = s.names.emplace(value, std::string());
  if (fresh) it->second = "<" + prefix + "_" + std::to_string(++s.counts[prefix]) + ">";
  return it->second;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// Whether `pattern` matches `text` at `at`: 'd' a digit, 'x' a lower-case hex digit, every other
// character itself.
bool shapeAt(const std::string& text, std::size_t at, std::string_view pattern) {
  if (at > text.size() || text.size() - at < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = text[at + i];
    switch (pattern[i]) {
      case 'd': if (!isDigit(c)) return false; break;
      case 'x': if (!isHex(c)) return false; break;
      default: if (c != pattern[i]) return false;
    }
  }
  return true;
}

constexpr std::string_view kUuid = "xxxxxxxx_xxxx_xxxx_xxxx_xxxxxxxxxxxx";

bool uuidAt(const std::string& text, std::size_t at) {
  if (text.size() < at + kUuid.size()) return false;
  for (std::size_t i = 0; i < kUuid.size(); ++i) {
    const char c = text[at + i];
    if (kUuid[i] == '_' ? c != '-' : !isHex(c)) return false;
  }
  return true;
}

bool isAlnum(char c) { return isDigit(c) || isLower(c) || (c >= 'A' && c <= 'Z'); }

// Where the port digits start after a loopback address at `at` ("127.0.0.1:" plain or
// percent-encoded in a query value), or 0.
std::size_t portAt(const std::string& text, std::size_t at) {
  for (std::string_view host : {std::string_view("127.0.0.1:"), std::string_view("127.0.0.1%3A")}) {
    const std::size_t digits = at + host.size();
    if (shapeAt(text, at, host) && digits < text.size() && isDigit(text[digits])) return digits;
  }
  return 0;
}

// The end of a launch token at `at` (base64url JSON, a dot, a hex signature), or 0.
std::size_t launchTokenEnd(const std::string& text, std::size_t at) {
  std::size_t end = at;
  auto base64 = [](char c) { return isAlnum(c) || c == '-' || c == '_' || c == '='; };
  while (end < text.size() && base64(text[end])) ++end;
  if (end - at < 16 || end >= text.size() || text[end] != '.') return 0;
  const std::size_t sig = ++end;
  while (end < text.size() && isHex(text[end])) ++end;
  return end - sig >= 32 ? end : 0;
}

// Whether the six digits at `at` are the value of a code: a JSON member or query parameter
// whose name ends in "code" (as in {"code":" 123456 "} or "?code=123456").
bool afterCodeName(const std::string& text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && text[i - 1] == ' ') --i;
  auto endsWithCode = [&](std::size_t end) {
    if (end < 4) return false;
    std::string name = text.substr(end - 4, 4);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name == "code";
  };
  if (i >= 1 && text[i - 1] == '=') return endsWithCode(i - 1);
  if (i >= 3 && text.compare(i - 3, 3, "\":\"") == 0) return endsWithCode(i - 3);
  return false;
}

// This process's id: tests make names unique with it.
// Whether text[begin, end) lies in a run of 32 or more lower-case hex digits (a digest).
bool insideHexDigest(std::string_view text, std::size_t begin, std::size_t end) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::size_t from = begin, to = end;
  while (from > 0 && hex(text[from - 1])) --from;
  while (to < text.size() && hex(text[to])) ++to;
  return to - from >= 32;
}

const std::string& pidText() {
  static const std::string pid = std::to_string(::getpid());
  return pid;
}

// Where the six random characters of a temporary name the tests make ("tovek-test-AbC123")
// start, or 0.
std::size_t tempSuffixAt(const std::string& text, std::size_t at) {
  static constexpr std::string_view kPrefixes[] = {
      "tovek-test-", "tovek-service-log-", "tovek-operator-", "tovek-log-", "tovek-full-disk-",
      "tovek-play-", "tovek-ranked-",      "tovek-mail-standin-", "tovek-monitoring-"};
  for (std::string_view prefix : kPrefixes) {
    const std::size_t suffix = at + prefix.size();
    if (!shapeAt(text, at, prefix) || suffix + 6 > text.size()) continue;
    bool ok = suffix + 6 == text.size() || !isAlnum(text[suffix + 6]);
    for (std::size_t k = suffix; k < suffix + 6 && ok; ++k) ok = isAlnum(text[k]);
    if (ok) return suffix;
  }
  return 0;
}

// One pass over the text, left to right; at each position the first of these that matches is
// replaced and the scan goes on after it:
//   session tokens  "tovek_" and 72 of [0-9a-f-]            -> <token_N>
//   record ids      [a-z]+ "_" UUID (the longest letter run) -> <PREFIX_N>
//   times           YYYY-MM-DDTHH:MM:SS[.fff]Z              -> <time>
//   loopback ports  "127.0.0.1:" digits                      -> 127.0.0.1:<port>
// Written without std::regex, whose matcher recurses per character and overflows the stack on
// the megabyte bodies of the size-limit tests.
std::string normaliseLocked(State& s, const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == 't' && shapeAt(text, i, "tovek_") && n - i >= 78) {
      bool ok = true;
      for (std::size_t k = i + 6; k < i + 78 && ok; ++k) ok = isHex(text[k]) || text[k] == '-';
      if (ok) {
        out += placeholder(s, text.substr(i, 78), "token");
        i += 78;
        continue;
      }
    }
    if (isLower(c) && (i == 0 || !isLower(text[i - 1]))) {
      std::size_t end = i;
      while (end < n && isLower(text[end])) ++end;
      if (end < n && text[end] == '_' && uuidAt(text, end + 1)) {
        const std::size_t stop = end + 1 + kUuid.size();
        out += placeholder(s, text.substr(i, stop - i), text.substr(i, end - i));
        i = stop;
        continue;
      }
    }
    if (isDigit(c) && shapeAt(text, i, "dddd-dd-ddTdd:dd:dd")) {
      std::size_t end = i + 19;
      if (end < n && text[end] == '.' && end + 1 < n && isDigit(text[end + 1])) {
        ++end;
        while (end < n && isDigit(text[end])) ++end;
      }
      if (end < n && text[end] == 'Z') {
        out += "<time>";
        i = end + 1;
        continue;
      }
    }
    if (c == '1') {
      if (std::size_t at = portAt(text, i); at != 0) {
        std::size_t end = at;
        while (end < n && isDigit(text[end])) ++end;
        out.append(text, i, at - i);
        out += "<port>";
        i = end;
        continue;
      }
    }
    // Launcher update signatures are made with a key generated for the test.
    if (c == '"' && shapeAt(text, i, "\"signature\":\"")) {
      const std::size_t value = i + 13;
      const std::size_t close = text.find('"', value);
      if (close != std::string::npos && close > value) {
        out += "\"signature\":\"<signature>\"";
        i = close + 1;
        continue;
      }
    }
    // How long a limited client is told to wait follows the clock: "Try again in 3 seconds."
    if (c == 'T' && shapeAt(text, i, "Try again in ") && i + 13 < n && isDigit(text[i + 13])) {
      std::size_t end = i + 13;
      while (end < n && isDigit(text[end])) ++end;
      out += "Try again in <n>";
      i = end;
      continue;
    }
    if (c == 'e' && shapeAt(text, i, "eyJ")) {
      if (std::size_t end = launchTokenEnd(text, i); end != 0) {
        out += placeholder(s, text.substr(i, end - i), "launch");
        i = end;
        continue;
      }
    }
    if (isDigit(c) && (i == 0 || !isDigit(text[i - 1]))) {
      std::size_t end = i;
      while (end < n && isDigit(text[end])) ++end;
      if (end == i + 6 && (end == n || !isAlnum(text[end])) && afterCodeName(text, i)) {
        out += placeholder(s, text.substr(i, 6), "code");
        i = end;
        continue;
      }
      // Tests make names unique with their process id: "srch1234alice", "tovek-economy-1234-".
      // Not inside a hex digest, where the same digits may turn up by chance.
      if (text.compare(i, end - i, pidText()) == 0 && i > 0 &&
          (isAlnum(text[i - 1]) || text[i - 1] == '-') && !insideHexDigest(text, i, end)) {
        out += "<pid>";
        i = end;
        continue;
      }
    }
    if (c == 't' && shapeAt(text, i, "tovek-")) {
      if (std::size_t at = tempSuffixAt(text, i); at != 0) {
        out.append(text, i, at - i);
        out += "XXXXXX";
        i = at + 6;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// Texts above this size (the size-limit tests send megabytes) are written as their first bytes,
// their size and a hash of the whole: a change still shows, without a megabyte line.
constexpr std::size_t kWhole = 16 * 1024;

std::string shortened(std::string text) {
  if (text.size() <= kWhole) return text;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char tail[80];
  std::snprintf(tail, sizeof tail, "...<%zu bytes, fnv1a %016llx>", text.size(),
                static_cast<unsigned long long>(hash));
  text.resize(256);
  return text + tail;
}

// A direct chat lists its two members, and names them in its title "A / B", in the order of their
// random user ids: put in order here, so that the record does not depend on which id came out
// smaller. Other answers are left as they are, byte for byte.
bool orderDirectChats(boost::json::value& value) {
  bool changed = false;
  if (auto* object = value.if_object()) {
    const auto* type = object->if_contains("type");
    if (type && type->is_string() && type->get_string() == "dm") {
      if (auto* title = object->if_contains("title"); title && title->is_string()) {
        const std::string text(title->get_string());
        const auto cut = text.find(" / ");
        if (cut != std::string::npos) {
          std::string a = text.substr(0, cut), b = text.substr(cut + 3);
          if (b < a) {
            *title = b + " / " + a;
            changed = true;
          }
        }
      }
      if (auto* members = object->if_contains("memberIds"); members && members->is_array()) {
        auto& list = members->get_array();
        std::vector<std::string> ids;
        for (const auto& id : list) {
          if (id.is_string()) ids.emplace_back(id.get_string());
        }
        if (ids.size() == list.size() && !std::is_sorted(ids.begin(), ids.end())) {
          std::sort(ids.begin(), ids.end());
          list.clear();
          for (const auto& id : ids) list.emplace_back(id);
          changed = true;
        }
      }
    }
    for (auto& member : *object) changed = orderDirectChats(member.value()) || changed;
  } else if (auto* array = value.if_array()) {
    for (auto& item : *array) changed = orderDirectChats(item) || changed;
  }
  return changed;
}

std::string withDirectChatsInOrder(std::string text) {
  if (text.find("\"dm\"") == std::string::npos) return text;
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec || !orderDirectChats(value)) return text;
  return boost::json::serialize(value);
}

// "http://127.0.0.1:PORT/api/x?y" -> "/api/x?y".
std::string pathOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

std::string normalise(const std::string& text) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  enterTest(s);
  return normaliseLocked(s, text);
}

void record(const std::string& method, const std::string& url, const std::string& body, long status,
            const std::string& answer) {
  const char* folder = std::getenv("TOVEK_GOLDEN_RECORD");
  if (!folder || !*folder) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  const bool fresh = enterTest(s);
  boost::json::object line;
  line["method"] = method;
  line["path"] = normaliseLocked(s, pathOf(url));
  line["body"] = shortened(normaliseLocked(s, body));
  line["status"] = status;
  line["answer"] = shortened(withDirectChatsInOrder(normaliseLocked(s, answer)));
  std::filesystem::create_directories(folder);
  std::string file = s.test;  // parameterised tests: "Prefix/Suite.Name/0"
  std::replace(file.begin(), file.end(), '/', '_');
  std::ofstream out(std::filesystem::path(folder) / (file + ".jsonl"),
                    fresh ? std::ios::trunc : std::ios::app);
  out << boost::json::serialize(line) << "\n";
}

}  // namespace tovek::testing::golden
