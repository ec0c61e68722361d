/*
 * Keeps a data folder to one holder through a flock on an open descriptor, and uses the same
 * file's text to say who that is. take() creates the object that owns the descriptor, announce()
 * then writes the process id and kind, and read_holder() parses them for a start that was refused.
 * The lock alone decides; the text is only information and can still be empty between take() and
 * announce().
 */
#include "host/platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kestro::host::platform {

std::unique_ptr<InstanceLock> InstanceLock::take(const std::filesystem::path& folder, LockHolder* holder) {
  const auto path = folder / kLockFileName;
  // O_CLOEXEC keeps the descriptor out of programs this process executes; one that inherited it
  // would share the lock and could hold it after this process has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  ::fchmod(fd, 0600);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved before close, which may overwrite errno. Only EWOULDBLOCK means the lock is taken;
    // other errors are thrown.
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) throw std::runtime_error(std::strerror(err));
    if (holder) *holder = read_holder(folder);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Emptying comes before the close that gives up the lock; the other way round it could wipe the
// next holder's text.
InstanceLock::~InstanceLock() {
  // The text goes with the lock, so a later reader never takes a stale id for a holder.
  if (::ftruncate(fd_, 0) != 0) {
    // Nothing to do: the next holder writes over it.
  }
  ::close(fd_);
}

void InstanceLock::announce(const std::string& kind) {
  const std::string text = std::to_string(::getpid()) + " " + kind + "\n";
  if (::ftruncate(fd_, 0) != 0) return;
  [[maybe_unused]] const ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
}

LockHolder InstanceLock::read_holder(const std::filesystem::path& folder) {
  LockHolder out;
  const int fd = ::open((folder / kLockFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  char buf[64] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  if (n <= 0) return out;
  const std::string text(buf, static_cast<std::size_t>(n));
  const auto space = text.find(' ');
  const auto end = text.find('\n');
  // Both marks must be present and in order, so "4711 window" without its line end is treated as
  // not yet written and gives pid 0.
  if (space == std::string::npos || end == std::string::npos || end < space) return out;
  try {
    std::size_t used = 0;
    const long pid = std::stol(text.substr(0, space), &used);
    // stol stops quietly at the first character that is no digit, so "12x window" would pass as 12
    // if used were not compared with the space's position.
    if (used != space || pid <= 0) return out;
    out.pid = static_cast<pid_t>(pid);
    out.kind = text.substr(space + 1, end - space - 1);
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

void make_owner_only(const std::filesystem::path& folder, std::initializer_list<std::string> files) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error(ec.message());
  // Set separately because create_directories leaves an existing folder's mode alone.
  if (::chmod(folder.c_str(), 0700) != 0) throw std::runtime_error(std::strerror(errno));
  for (const auto& name : files) {
    const auto path = folder / name;
    struct stat st {};
    // Only the user's own regular files; a link is left as it is.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      ::chmod(path.c_str(), st.st_mode & 0700);
    }
  }
}

}  // namespace kestro::host::platform
