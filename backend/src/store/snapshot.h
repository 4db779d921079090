// Pure helpers over snapshots: the record time used to rank entries, keeping the most recent
// entries of a capped collection, and compaction of a whole snapshot before it is written.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tovek::store {

// The first of updatedAt, createdAt, endedAt, startedAt, reportedAt, completedAt, expiresAt that
// holds a date text gives the time in milliseconds (the first usable member wins, not the
// latest); 0 when none does or the record is not an object.
std::int64_t newestTimestamp(const boost::json::value& record);

// Positions (ascending) of the `limit` newest records; between equal times the later position
// counts as newer. All positions when there are at most `limit` records.
std::vector<std::size_t> recentPositions(const std::vector<const boost::json::value*>& records,
                                         std::size_t limit);

// `entries` is a collection's [key, record] list; returns it cut to the `limit` newest entries,
// in their original order.
boost::json::array keepRecentEntries(const boost::json::array& entries, std::size_t limit);

// The snapshot with every capped collection cut to its cap; other members unchanged.
boost::json::object compactSnapshot(const boost::json::object& snapshot);

}  // namespace tovek::store
