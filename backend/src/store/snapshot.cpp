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
