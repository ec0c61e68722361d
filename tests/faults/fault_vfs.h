// A test VFS registered over SQLite's default one, so every connection the program opens reads
// and writes through it, as SQLite's own fault tests do. Armed with a fault, it lets the first
// writes (or syncs) through and fails the Nth and every one after it until the fault is cleared:
//
//   Fault::WriteFails  xWrite answers SQLITE_IOERR_WRITE (a failing disk)
//   Fault::SyncFails   xSync answers SQLITE_IOERR_FSYNC (the disk would not flush)
//   Fault::DiskFull    xWrite answers SQLITE_FULL (no space left)
//   Fault::ReadOnly    the files whose names begin with the path armed (the database, its log,
//                      a copy beside it) are read-only: opened for writing, they are opened
//                      read-only instead, as SQLite does for a file it may not write; on a
//                      connection already open, writes to them answer SQLITE_READONLY
//
// Everything else goes to the real VFS unchanged, on the real files. Thread-safe: the counts are
// atomic, so connections on the database's own threads see the fault as soon as it is armed.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::testing {

enum class Fault { None, WriteFails, SyncFails, DiskFull, ReadOnly };

class FaultVfs {
 public:
  // Registers the VFS as the default the first time; the same one after.
  static FaultVfs& install() {
    static FaultVfs vfs;
    return vfs;
  }

  // The `nth` write (or sync) from now fails, and every one after it, until `clear`.
  // `readOnly` is the path whose files a ReadOnly fault makes read-only.
  void arm(Fault fault, int nth = 1, std::string readOnly = {}) {
    {
      std::lock_guard lock(mutex_);
      readOnly_ = std::move(readOnly);
    }
    seen_ = 0;
    fired_ = 0;
    nth_ = nth;
    fault_ = fault;
  }
  void clear() { fault_ = Fault::None; }
  // How many writes or syncs the fault has refused since it was armed.
  int fired() const { return fired_; }
  // The writes or syncs counted since it was armed (refused or not).
  int seen() const { return seen_; }

 private:
  struct File {
    sqlite3_file base;
    const char* name;    // as SQLite opened it; none for a temporary file
    sqlite3_file* real;  // the real VFS's file, just after this one in the same memory
  };

  bool readOnly(const char* name) {
    if (name == nullptr) return false;
    std::lock_guard lock(mutex_);
    return !readOnly_.empty() && std::string_view(name).starts_with(readOnly_);
  }

  FaultVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    if (real_ == nullptr) throw std::runtime_error("SQLite has no default VFS");
    vfs_ = *real_;
    vfs_.zName = "kestro-faults";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &FaultVfs::open;
    vfs_.pNext = nullptr;
    methods_ = sqlite3_io_methods{};
    methods_.iVersion = 3;
    methods_.xClose = [](sqlite3_file* f) {
      sqlite3_file* real = inner(f);
      const int rc = real->pMethods->xClose(real);
      f->pMethods = nullptr;
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
      return inner(f)->pMethods->xRead(inner(f), out, n, at);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
      const Fault fault = self().fault_;
      if (fault == Fault::WriteFails || fault == Fault::DiskFull ||
          (fault == Fault::ReadOnly && self().readOnly(reinterpret_cast<File*>(f)->name))) {
        if (++self().seen_ >= self().nth_) {
          ++self().fired_;
          return fault == Fault::DiskFull   ? SQLITE_FULL
                 : fault == Fault::ReadOnly ? SQLITE_READONLY
                                            : SQLITE_IOERR_WRITE;
        }
      }
      return inner(f)->pMethods->xWrite(inner(f), in, n, at);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return inner(f)->pMethods->xTruncate(inner(f), size);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      if (self().fault_ == Fault::SyncFails && ++self().seen_ >= self().nth_) {
        ++self().fired_;
        return SQLITE_IOERR_FSYNC;
      }
      return inner(f)->pMethods->xSync(inner(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return inner(f)->pMethods->xFileSize(inner(f), size);
    };
    methods_.xLock = [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xLock(inner(f), lock); };
    methods_.xUnlock = [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xUnlock(inner(f), lock); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return inner(f)->pMethods->xFileControl(inner(f), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
    };
    methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
    };
    methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int remove) { return inner(f)->pMethods->xShmUnmap(inner(f), remove); };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
      return inner(f)->pMethods->xFetch(inner(f), at, n, out);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
      return inner(f)->pMethods->xUnfetch(inner(f), at, p);
    };
    if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("The fault VFS was not registered");
  }

  static FaultVfs& self() { return install(); }
  static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    FaultVfs& me = self();
    File* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->name = name;
    std::memset(f->real, 0, static_cast<std::size_t>(me.real_->szOsFile));
    if (me.fault_ == Fault::ReadOnly && me.readOnly(name) && (flags & SQLITE_OPEN_READWRITE) != 0) {
      ++me.fired_;
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    const int rc = me.real_->xOpen(me.real_, name, f->real, flags, outFlags);
    file->pMethods = f->real->pMethods != nullptr ? &me.methods_ : nullptr;
    return rc;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::mutex mutex_;
  std::string readOnly_;
  std::atomic<Fault> fault_{Fault::None};
  std::atomic<int> nth_{1};
  std::atomic<int> seen_{0};
  std::atomic<int> fired_{0};
};

}  // namespace kestro::testing
