#include "support/golden.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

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

std::string normaliseLocked(State& s, const std::string& text) {
  static const std::regex kToken("tovek_[0-9a-f-]{72}");
  static const std::regex kId(
      "([a-z]+)_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  static const std::regex kTime(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z");
  static const std::regex kPort("127\\.0\\.0\\.1:[0-9]+");
  auto replaceEach = [&](const std::string& in, const std::regex& re, auto&& with) {
    std::string out;
    auto last = in.cbegin();
    for (std::sregex_iterator m(in.begin(), in.end(), re), end; m != end; ++m) {
      out.append(last, (*m)[0].first);
      out += with(*m);
      last = (*m)[0].second;
    }
    out.append(last, in.cend());
    return out;
  };
  std::string out = replaceEach(
      text, kToken, [&](const std::smatch& m) { return placeholder(s, m.str(), "token"); });
  out = replaceEach(out, kId,
                    [&](const std::smatch& m) { return placeholder(s, m.str(), m[1].str()); });
  out = std::regex_replace(out, kTime, "<time>");
  return std::regex_replace(out, kPort, "127.0.0.1:<port>");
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
  line["body"] = normaliseLocked(s, body);
  line["status"] = status;
  line["answer"] = normaliseLocked(s, answer);
  std::filesystem::create_directories(folder);
  std::ofstream out(std::filesystem::path(folder) / (s.test + ".jsonl"),
                    fresh ? std::ios::trunc : std::ios::app);
  out << boost::json::serialize(line) << "\n";
}

}  // namespace tovek::testing::golden
