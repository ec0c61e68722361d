// One program per data folder: an exclusive lock (flock) on the file "kestro-pos.lock" in the
// folder, held for the life of the process and released by the kernel however it ends, a crash
// and SIGKILL included. The holder writes its process id and what it runs ("window",
// "preview" or "migrate") into the file, so a second start can tell who is there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestro::host::platform {

inline constexpr const char* kLockFileName = "kestro-pos.lock";

struct LockHolder {
  pid_t pid = 0;     // 0 when the holder has not said yet
  std::string kind;  // "window", "preview", "migrate" or ""
};

class InstanceLock {
 public:
  // Takes the lock in `folder` (which must exist). Answers it, or none when another process
  // holds it, and then `holder` says who, as far as it has written. Throws std::runtime_error
  // with the system's description when the lock file cannot be opened at all.
  static std::unique_ptr<InstanceLock> take(const std::filesystem::path& folder, LockHolder* holder);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Writes this process as the holder, running `kind`.
  void announce(const std::string& kind);

  // The holder of the lock in `folder` as its file says; {} when nobody has written it.
  static LockHolder read_holder(const std::filesystem::path& folder);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Makes the data folder owner-only: creates it when missing, sets it to 0700 and every file of
// `files` in it that exists to 0600 (files made later are created owner-only by their writers).
// Throws std::runtime_error with the system's description when the folder cannot be made.
void make_owner_only(const std::filesystem::path& folder, std::initializer_list<std::string> files);

}  // namespace kestro::host::platform
