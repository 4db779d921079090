/*
 * Ranks two version texts by semantic-version precedence. Both are parsed first, then the three
 * core numbers decide, then the pre-release identifiers from left to right. Text that does not
 * parse gives nullopt, which callers must keep apart from 0 for equal.
 */
#include "updater/semver.h"

#include <cstdint>
#include <vector>

namespace tovek::launcher {

namespace {

struct Version {
  uint64_t core[3]{};
  std::vector<std::string> pre;
};

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    // Without a further separator the count is huge and substr clamps it to the rest of the text.
    parts.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

std::optional<Version> parse(std::string text) {
  if (!text.empty() && text.front() == 'v') text.erase(0, 1);
  // Build metadata goes first, so the dash in "1.2.3+a-b" does not start a pre-release.
  text = text.substr(0, text.find('+'));
  Version v;
  size_t dash = text.find('-');
  if (dash != std::string::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (const auto& id : v.pre) {
      if (id.empty()) return std::nullopt;
    }
    text.resize(dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    // Eighteen digits fit in uint64_t, so stoull cannot throw here.
    if (!all_digits(core[i]) || core[i].size() > 18) return std::nullopt;
    v.core[i] = std::stoull(core[i]);
  }
  return v;
}

int compare_ids(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Numbers are compared without conversion: "9" and "10" differ by length, "10" and "12" by
    // characters.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<int> compare_semver(const std::string& a, const std::string& b) {
  auto va = parse(a), vb = parse(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    if (int c = compare_ids(va->pre[i], vb->pre[i])) return c;
  }
  // With equal leading identifiers the shorter list ranks lower: 1.0.0-beta comes before
  // 1.0.0-beta.1.
  if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
  return 0;
}

}  // namespace tovek::launcher
