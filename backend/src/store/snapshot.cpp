#include "store/snapshot.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "store/tovek_store.h"

namespace tovek::store {

std::int64_t newestTimestamp(const boost::json::value& record) {
  const auto* obj = record.if_object();
  if (!obj) return 0;
  for (std::string_view member : {"updatedAt", "createdAt", "endedAt", "startedAt", "reportedAt",
                                  "completedAt", "expiresAt"}) {
    auto it = obj->find(member);
    if (it == obj->end() || !it->value().is_string()) continue;
    if (auto t = parseTimestamp(it->value().get_string())) return *t;
  }
  return 0;
}

std::vector<std::size_t> recentPositions(const std::vector<const boost::json::value*>& records,
                                         std::size_t limit) {
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  if (records.size() <= limit) return order;
  std::vector<std::int64_t> times(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) times[i] = newestTimestamp(*records[i]);
  // Newest first; the later position wins a tie.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     if (times[a] != times[b]) return times[a] > times[b];
                     return a > b;
                   });
  order.resize(limit);
  std::sort(order.begin(), order.end());
  return order;
}

boost::json::array keepRecentEntries(const boost::json::array& entries, std::size_t limit) {
  if (entries.size() <= limit) return entries;
  static const boost::json::value kNull;
  std::vector<const boost::json::value*> records;
  records.reserve(entries.size());
  for (const auto& e : entries) {
    const auto* pair = e.if_array();
    records.push_back(pair && pair->size() > 1 ? &(*pair)[1] : &kNull);
  }
  boost::json::array out;
  for (auto i : recentPositions(records, limit)) out.push_back(entries[i]);
  return out;
}

boost::json::object compactSnapshot(const boost::json::object& snapshot) {
  boost::json::object out = snapshot;
  for (const auto& spec : TovekStore::collectionSpecs()) {
    if (spec.cap == 0) continue;
    auto it = out.find(spec.name);
    if (it != out.end() && it->value().is_array()) {
      it->value() = keepRecentEntries(it->value().get_array(), spec.cap);
    }
  }
  return out;
}

}  // namespace tovek::store

namespace tovek::store {

namespace {

bool expiresLater(const boost::json::value& record, std::int64_t nowMs) {
  const auto* obj = record.if_object();
  if (!obj) return false;
  const auto* expires = obj->if_contains("expiresAt");
  if (!expires || !expires->is_string()) return false;
  auto t = parseTimestamp(expires->get_string());
  return t && *t > nowMs;
}

bool liveMatch(const boost::json::value& match, std::int64_t nowMs) {
  const auto* obj = match.if_object();
  if (!obj) return false;
  const auto* status = obj->if_contains("status");
  if (status && status->is_string() && status->get_string() == "completed") return false;
  return nowMs - newestTimestamp(match) < kLaunchTokenLifetimeMs;
}

}  // namespace

void TovekStore::applyRetention() {
  const std::int64_t nowMs = nowMillis();
  // The stored match decides (a launch keeps the copy it was made with); a launch whose match
  // is no longer stored goes by that copy.
  auto liveLaunch = [&](const boost::json::value& launch) {
    const auto* obj = launch.if_object();
    const auto* match = obj ? obj->if_contains("match") : nullptr;
    if (!match || !match->is_object()) return false;
    const auto* id = match->get_object().if_contains("id");
    if (id && id->is_string()) {
      if (const auto* stored = matches.find(id->get_string())) return liveMatch(*stored, nowMs);
    }
    return liveMatch(*match, nowMs);
  };
  for (const auto& spec : collectionSpecs()) {
    Collection& c = this->*spec.member;
    if (spec.cap == 0 || c.size() <= spec.cap) continue;
    std::vector<const Collection::Entry*> entries;
    std::vector<const boost::json::value*> records;
    entries.reserve(c.size());
    records.reserve(c.size());
    for (const auto& e : c) {
      entries.push_back(&e);
      records.push_back(&e.record);
    }
    std::vector<bool> keep(entries.size(), false);
    for (auto i : recentPositions(records, spec.cap)) keep[i] = true;
    std::vector<std::string> cut;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (keep[i]) continue;
      const auto& record = entries[i]->record;
      bool live = false;
      if (&c == &matches) live = liveMatch(record, nowMs);
      else if (&c == &lobbyLaunches || &c == &rankedLaunches) live = liveLaunch(record);
      else if (&c == &emailVerifications || &c == &steamAuthAttempts) live = expiresLater(record, nowMs);
      if (!live) cut.push_back(entries[i]->key);
    }
    for (const auto& key : cut) c.erase(key);
  }
}

}  // namespace tovek::store
