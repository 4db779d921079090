/*
 * Registers an extra SQLite file layer that passes file and system calls on to the default layer
 * and adds syncs of its own during long runs of writes. pacedVfsName() sets up the layer once and
 * gives the name to open a database with. From then on pacedOpen() wraps each file SQLite opens,
 * and the method table it picks leads later calls on that file through the forwarding functions.
 * Only writes and syncs touch the byte count that decides when an extra sync is due.
 */
#include "persistence/paced_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace tovek::persistence {

namespace {

constexpr const char* kName = "tovek-paced";

// The file handed to SQLite: ours first, the base layer's right after it in the same block.
struct PacedFile {
  // Must stay the first member: SQLite knows the file only by a pointer to this part, and the
  // methods cast that pointer back to PacedFile.
  sqlite3_file base;
  sqlite3_file* real;
  // Bytes written since the last sync, whether SQLite asked for it or pacedWrite() added it. A
  // page written twice counts twice.
  std::size_t unsynced;
  bool paced;  // the database file or its log (not temporary files)
};

sqlite3_vfs g_vfs;
// Shared by all files and connections, which may be on different threads; relaxed order is enough
// because no other data is published through it.
std::atomic<std::uint64_t> g_early_syncs{0};
// Set before the layer is registered and not changed afterwards, so the forwarding functions read
// it without a lock.
sqlite3_vfs* g_real = nullptr;

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<PacedFile*>(f)->real; }

int pacedClose(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  // The base file has no methods when its open failed before setting them; there is nothing to
  // close then.
  return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int pacedRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  sqlite3_file* r = real(f);
  return r->pMethods->xRead(r, out, amount, offset);
}
int pacedWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  auto* p = reinterpret_cast<PacedFile*>(f);
  sqlite3_file* r = p->real;
  int rc = r->pMethods->xWrite(r, data, amount, offset);
  if (rc != SQLITE_OK) return rc;
  if (!p->paced) return SQLITE_OK;
  p->unsynced += static_cast<std::size_t>(amount);
  // With writes of 4096 bytes the 512th brings the count to 2097152, the step, and triggers a
  // sync; counting then starts again from zero.
  if (p->unsynced >= kPacedWriteStep) {
    // Cleared before the outcome is known, so a failing early sync is tried again only after
    // another full step, not on each following write.
    p->unsynced = 0;
    g_early_syncs.fetch_add(1, std::memory_order_relaxed);
    rc = r->pMethods->xSync(r, SQLITE_SYNC_NORMAL);
    // An early sync that fails says nothing about the data SQLite will sync itself: the sync it
    // asks for reports the failure that counts.
    (void)rc;
  }
  return SQLITE_OK;
}
int pacedTruncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* r = real(f);
  return r->pMethods->xTruncate(r, size);
}
int pacedSync(sqlite3_file* f, int flags) {
  auto* p = reinterpret_cast<PacedFile*>(f);
  // SQLite's own sync restarts the count too, so a file synced often in small amounts never
  // reaches the step.
  p->unsynced = 0;
  return p->real->pMethods->xSync(p->real, flags);
}
int pacedFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = real(f);
  return r->pMethods->xFileSize(r, size);
}
int pacedLock(sqlite3_file* f, int level) {
  sqlite3_file* r = real(f);
  return r->pMethods->xLock(r, level);
}
int pacedUnlock(sqlite3_file* f, int level) {
  sqlite3_file* r = real(f);
  return r->pMethods->xUnlock(r, level);
}
int pacedCheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* r = real(f);
  return r->pMethods->xCheckReservedLock(r, out);
}
int pacedFileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = real(f);
  return r->pMethods->xFileControl(r, op, arg);
}
int pacedSectorSize(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  return r->pMethods->xSectorSize(r);
}
int pacedDeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  return r->pMethods->xDeviceCharacteristics(r);
}
// The four shared-memory calls are reachable only through the version 2 and 3 tables, so the base
// file is known to have them.
int pacedShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  sqlite3_file* r = real(f);
  return r->pMethods->xShmMap(r, region, size, extend, out);
}
int pacedShmLock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* r = real(f);
  return r->pMethods->xShmLock(r, offset, n, flags);
}
void pacedShmBarrier(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  r->pMethods->xShmBarrier(r);
}
int pacedShmUnmap(sqlite3_file* f, int deleteFlag) {
  sqlite3_file* r = real(f);
  return r->pMethods->xShmUnmap(r, deleteFlag);
}
int pacedFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* r = real(f);
  return r->pMethods->xFetch(r, offset, amount, out);
}
int pacedUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  sqlite3_file* r = real(f);
  return r->pMethods->xUnfetch(r, offset, page);
}

// Version 3 methods, for a base layer that speaks version 3 (the default Unix one does); a file of
// an older version gets these with the newer entries left out.
const sqlite3_io_methods kMethods[4] = {
    {},
    {1, pacedClose, pacedRead, pacedWrite, pacedTruncate, pacedSync, pacedFileSize, pacedLock,
     pacedUnlock, pacedCheckReservedLock, pacedFileControl, pacedSectorSize,
     pacedDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, pacedClose, pacedRead, pacedWrite, pacedTruncate, pacedSync, pacedFileSize, pacedLock,
     pacedUnlock, pacedCheckReservedLock, pacedFileControl, pacedSectorSize,
     pacedDeviceCharacteristics, pacedShmMap, pacedShmLock, pacedShmBarrier, pacedShmUnmap,
     nullptr, nullptr},
    {3, pacedClose, pacedRead, pacedWrite, pacedTruncate, pacedSync, pacedFileSize, pacedLock,
     pacedUnlock, pacedCheckReservedLock, pacedFileControl, pacedSectorSize,
     pacedDeviceCharacteristics, pacedShmMap, pacedShmLock, pacedShmBarrier, pacedShmUnmap,
     pacedFetch, pacedUnfetch},
};

int pacedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* p = reinterpret_cast<PacedFile*>(f);
  // The base layer's file begins just past this struct; the room for it comes from szOsFile, set
  // in pacedVfsName().
  p->real = reinterpret_cast<sqlite3_file*>(p + 1);
  p->unsynced = 0;
  // Other kinds, such as rollback journals and temporary files, still pass through this layer but
  // get no added syncs.
  p->paced = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0;
  // SQLite calls xClose even after a failed open if the methods are set, so they stay null unless
  // the base layer set its own.
  p->base.pMethods = nullptr;
  const int rc = g_real->xOpen(g_real, name, p->real, flags, outFlags);
  if (p->real->pMethods) {
    const int version = p->real->pMethods->iVersion;
    // The version doubles as the index into kMethods, clamped to 1 to 3: a base file of version 4
    // gets table 3, and entry 0 is never picked.
    p->base.pMethods = &kMethods[version < 1 ? 1 : version > 3 ? 3 : version];
  }
  return rc;
}

int pacedDelete(sqlite3_vfs*, const char* name, int syncDir) {
  return g_real->xDelete(g_real, name, syncDir);
}
int pacedAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int pacedFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* pacedDlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void pacedDlError(sqlite3_vfs*, int size, char* out) { g_real->xDlError(g_real, size, out); }
void (*pacedDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_real->xDlSym(g_real, handle, symbol);
}
void pacedDlClose(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int pacedRandomness(sqlite3_vfs*, int size, char* out) {
  return g_real->xRandomness(g_real, size, out);
}
int pacedSleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int pacedCurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int pacedGetLastError(sqlite3_vfs*, int size, char* out) {
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, size, out) : 0;
}
int pacedCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

std::uint64_t pacedEarlySyncs() { return g_early_syncs.load(std::memory_order_relaxed); }

const char* pacedVfsName() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The default layer is registered during initialization, so this comes before the lookup.
    sqlite3_initialize();
    g_real = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    // Version 2: the base layer's version 3 calls (system call overrides) are for its own tests.
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per open file. If PacedFile takes 32 bytes and the base
    // layer asks for 120, each block is 152, with the base file at offset 32.
    g_vfs.szOsFile = static_cast<int>(sizeof(PacedFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = kName;
    g_vfs.xOpen = pacedOpen;
    g_vfs.xDelete = pacedDelete;
    g_vfs.xAccess = pacedAccess;
    g_vfs.xFullPathname = pacedFullPathname;
    g_vfs.xDlOpen = pacedDlOpen;
    g_vfs.xDlError = pacedDlError;
    g_vfs.xDlSym = pacedDlSym;
    g_vfs.xDlClose = pacedDlClose;
    g_vfs.xRandomness = pacedRandomness;
    g_vfs.xSleep = pacedSleep;
    g_vfs.xCurrentTime = pacedCurrentTime;
    g_vfs.xGetLastError = pacedGetLastError;
    g_vfs.xCurrentTimeInt64 = pacedCurrentTimeInt64;
    // The 0 keeps the existing default layer: only connections that name this one use it. SQLite
    // keeps the pointer, so g_vfs must live as long as the process.
    sqlite3_vfs_register(&g_vfs, 0);
  });
  return kName;
}

}  // namespace tovek::persistence
