#include "base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace kestro::base {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& step) {
  throw std::system_error(error, std::generic_category(), step);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now, answering errno (0 when closed cleanly): a delayed write error shows here.
  int close() {
    const int r = ::close(fd);
    fd = -1;
    return r == 0 ? 0 : errno;
  }
};

fs::path folderOf(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

void syncFile(const fs::path& file) {
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) fail(errno, "opening " + file.string() + " to flush it");
  if (::fsync(f.fd) != 0) fail(errno, "flushing " + file.string());
  if (const int e = f.close(); e != 0) fail(e, "closing " + file.string());
}

// Writes the bytes whole into a file made here, which must not be there yet, and flushes it.
void writeNew(const fs::path& path, std::string_view bytes, unsigned mode) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (f.fd < 0) fail(errno, "making " + path.string());
  const auto gone = [&](int error, const std::string& step) {
    ::unlink(path.c_str());
    fail(error, step);
  };
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) gone(errno, "setting the mode of " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) gone(n < 0 ? errno : EIO, "writing " + path.string());
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) gone(errno, "flushing " + path.string());
  if (const int e = f.close(); e != 0) gone(e, "closing " + path.string());
}

std::string uniqueSuffix() {
  static std::atomic<unsigned> next{0};
  return std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
}

// The rename and what follows it, for a staged file already flushed.
void putInPlace(const fs::path& staged, const fs::path& target, std::span<const fs::path> leftovers) {
  if (::rename(staged.c_str(), target.c_str()) != 0) fail(errno, "putting " + target.string() + " in place");
  const fs::path folder = folderOf(target);
  syncFolder(folder);
  if (leftovers.empty()) return;
  for (const fs::path& p : leftovers) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) fail(errno, "removing " + p.string());
  }
  syncFolder(folder);
}

}  // namespace

void syncFolder(const fs::path& folder) {
  Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) fail(errno, "opening the folder " + folder.string() + " to flush it");
  if (::fsync(d.fd) != 0 && errno != EINVAL && errno != ENOTSUP) fail(errno, "flushing the folder " + folder.string());
}

bool writeFileDurably(const fs::path& target, std::string_view bytes, const DurableWrite& how) {
  const fs::path folder = folderOf(target);
  const std::string name = target.filename().string();
  if (!how.keepExisting) {
    const fs::path staged = folder / ("." + name + ".partial");
    ::unlink(staged.c_str());  // one left by a write cut short, or whatever was put in its place
    writeNew(staged, bytes, how.mode);
    try {
      putInPlace(staged, target, {});
    } catch (...) {
      ::unlink(staged.c_str());
      throw;
    }
    return true;
  }
  // Racing writers each stage a file of their own; the first to link it in place wins.
  // The name holds this process's id, so one of that name is a leftover of a process gone.
  const fs::path staged = folder / ("." + name + "." + uniqueSuffix() + ".partial");
  ::unlink(staged.c_str());
  writeNew(staged, bytes, how.mode);
  const int linked = ::link(staged.c_str(), target.c_str());
  const int linkError = errno;
  ::unlink(staged.c_str());
  if (linked != 0 && linkError != EEXIST) fail(linkError, "putting " + target.string() + " in place");
  syncFolder(folder);
  return linked == 0;
}

void replaceFileDurably(const fs::path& staged, const fs::path& target, std::span<const fs::path> leftovers) {
  syncFile(staged);
  putInPlace(staged, target, leftovers);
}

}  // namespace kestro::base
