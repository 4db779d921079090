#include "store/snapshot.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>

#include "store/records/matches.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

std::int64_t newestTimestamp(const boost::json::value& record) {
  const auto* obj = record.if_object();
  if (!obj) return 0;
  for (std::string_view member : {"updatedAt", "createdAt", "endedAt", "startedAt", "reportedAt",
                                  "completedAt", "expiresAt"}) {
    auto it = obj->find(member);
    if (it == obj->end() || !it->value().is_string()) continue;
    // Text that is not a date falls through to the next member, so an unreadable updatedAt still
    // lets createdAt decide. A record that ends at 0 ranks behind those with later times.
    if (auto t = parseTimestamp(it->value().get_string())) return *t;
  }
  return 0;
}

namespace {

// newestTimestamp of a match kept as a struct, without making its JSON.
std::int64_t newestMatchTimestamp(const records::Match& match) {
  for (std::string_view member : {"updatedAt", "createdAt", "endedAt", "startedAt", "reportedAt",
                                  "completedAt", "expiresAt"}) {
    std::optional<std::string_view> text;
    if (member == "createdAt" || member == "completedAt") {
      const auto& known = member == "createdAt" ? match.createdAt : match.completedAt;
      if (known) text = *known;
    } else if (const auto* kept = match.layout.unknown.if_contains(member); kept && kept->is_string()) {
      text = kept->get_string();
    }
    if (!text) continue;
    if (auto t = parseTimestamp(*text)) return *t;
  }
  return 0;
}

// The positions of the `limit` newest of records with these times (see recentPositions).
std::vector<std::size_t> newestPositions(const std::vector<std::int64_t>& times, std::size_t limit) {
  std::vector<std::size_t> order(times.size());
  std::iota(order.begin(), order.end(), 0);
  if (times.size() <= limit) return order;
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

}  // namespace

std::vector<std::size_t> recentPositions(const std::vector<const boost::json::value*>& records,
                                         std::size_t limit) {
  std::vector<std::int64_t> times(records.size());
  if (records.size() <= limit) return newestPositions(times, limit);
  for (std::size_t i = 0; i < records.size(); ++i) times[i] = newestTimestamp(*records[i]);
  return newestPositions(times, limit);
}

boost::json::array keepRecentEntries(const boost::json::array& entries, std::size_t limit) {
  if (entries.size() <= limit) return entries;
  static const boost::json::value kNull;
  std::vector<const boost::json::value*> records;
  records.reserve(entries.size());
  for (const auto& e : entries) {
    const auto* pair = e.if_array();
    // A malformed entry is ranked as null, with time 0, rather than skipped, so that positions in
    // `records` still match those in `entries`.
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

void TovekStore::applyRetention() {
  const std::int64_t nowMs = nowMillis();
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  // When a record kept as live stops being live (kNever: not kept as live).
  auto matchDue = [](const boost::json::value& match) {
    const auto* obj = match.if_object();
    if (!obj) return kNever;
    const auto* status = obj->if_contains("status");
    if (status && status->is_string() && status->get_string() == "completed") return kNever;
    return newestTimestamp(match) + kLaunchTokenLifetimeMs;
  };
  // The same of a stored match (kept as a struct).
  auto storedMatchDue = [](const records::Match& match) {
    if (records::Match::textOf(match.status) == "completed") return kNever;
    return newestMatchTimestamp(match) + kLaunchTokenLifetimeMs;
  };
  // The stored match decides (a launch keeps the copy it was made with); a launch whose match
  // is no longer stored goes by that copy.
  auto launchDue = [&](const boost::json::value& launch) {
    const auto* obj = launch.if_object();
    const auto* match = obj ? obj->if_contains("match") : nullptr;
    if (!match || !match->is_object()) return kNever;
    const auto* id = match->get_object().if_contains("id");
    if (id && id->is_string()) {
      if (const auto* stored = matches_.find(id->get_string())) {
        return storedMatchDue(*stored);
      }
    }
    return matchDue(*match);
  };
  for (const auto& spec : collectionSpecs()) {
    Collection& c = collection(spec);
    if (spec.cap == 0 || c.size() <= spec.cap) continue;
    const bool launches = spec.name == "lobbyLaunches" || spec.name == "rankedLaunches";
    const std::uint64_t related = launches ? matches_.version() : 0;
    // Nothing changed since the last look and nothing kept as live has run out: the same
    // records would be kept.
    if (c.retention.version == c.version() && c.retention.related == related &&
        nowMs < c.retention.due) {
      continue;
    }
    // Matches are read as their structs; the records of any other collection as JSON.
    const bool isMatches = spec.name == "matches";
    std::vector<const Collection::Entry*> entries;
    std::vector<boost::json::value> scratch(isMatches ? 0 : c.size());  // typed records, as JSON
    std::vector<const boost::json::value*> records;
    std::vector<std::int64_t> matchTimes;
    entries.reserve(c.size());
    records.reserve(isMatches ? 0 : c.size());
    for (const auto& e : c) {
      if (isMatches) {
        matchTimes.push_back(newestMatchTimestamp(Table<records::Match>::of(e)));
      } else {
        records.push_back(&e.readRecord(scratch[entries.size()]));
      }
      entries.push_back(&e);
    }
    std::vector<bool> keep(entries.size(), false);
    const auto recent =
        isMatches ? newestPositions(matchTimes, spec.cap) : recentPositions(records, spec.cap);
    for (auto i : recent) keep[i] = true;
    std::vector<std::string> cut;
    std::int64_t due = kNever;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (keep[i]) continue;
      std::int64_t until = kNever;  // live until then
      if (isMatches) {
        until = storedMatchDue(Table<records::Match>::of(*entries[i]));
      } else if (launches) {
        until = launchDue(*records[i]);
      } else if (spec.name == "emailVerifications" || spec.name == "steamAuthAttempts" ||
                 spec.name == "accountCodes") {
        const auto* obj = records[i]->if_object();
        const auto* expires = obj ? obj->if_contains("expiresAt") : nullptr;
        if (expires && expires->is_string()) {
          if (auto t = parseTimestamp(expires->get_string())) until = *t;
        }
      }
      if (until != kNever && nowMs < until) {
        due = std::min(due, until);
      } else {
        cut.push_back(entries[i]->key);
      }
    }
    for (const auto& key : cut) c.erase(key);
    c.retention = {c.version(), launches ? matches_.version() : 0, due};
  }

  // Records that only wait out the retention period, the longest finished first. At most so
  // many per commit, so that a large backlog (a first start after an upgrade) is spread over
  // commits rather than paid in one.
  constexpr std::size_t kMostPerCommit = 4096;
  const std::int64_t cutoff = nowMs - retention_ms_;
  ranked_.eraseFinishedTickets(cutoff, kMostPerCommit);
  for (const auto& lobbyId : lobbies_.completedBefore(cutoff, kMostPerCommit)) {
    social_.eraseThread(std::string(SocialStore::kLobbyThreadPrefix) + lobbyId);
    lobbies_.erase(lobbyId);
  }
}

}  // namespace tovek::store
