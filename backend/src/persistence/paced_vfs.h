// A file layer for SQLite that hands large writes to the disk as they are made.
//
// A checkpoint writes the whole snapshot row (tens of megabytes) into the main file's log and,
// later, into the main file itself, each followed by one sync. Left to that final sync, the disk
// takes all of it at once, and the small syncs of journal appends (another file, same disk) queue
// behind it: a request's commit then waits for the row. Through this layer, a file that has had
// `step` bytes written since its last sync is synced right away, so the disk never has much more
// than `step` of the row ahead of an append. Syncing early only makes data durable sooner; SQLite
// still syncs where it always does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovek::persistence {

// The name of the layer (registered on first use, over SQLite's default one), to pass to
// sqlite3_open_v2.
const char* pacedVfsName();

// Bytes written to one file between two syncs of it.
constexpr std::size_t kPacedWriteStep = 2u << 20;

// How many syncs the layer has added in this process (beside those SQLite asks for).
std::uint64_t pacedEarlySyncs();

}  // namespace tovek::persistence
