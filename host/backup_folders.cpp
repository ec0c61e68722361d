/*
 * Saves a decoded backup into a chosen folder and prunes old ones, tests whether a folder can take
 * backups, and suggests folders to choose from. The registration at the end connects each of these
 * to a command that reads JSON arguments and answers JSON. Saving reports failure by exceptions,
 * while the folder test puts every outcome in its answer. The test works on open directory
 * descriptors rather than paths, so its steps stay in the folder it first opened. No state is kept
 * between calls.
 */
#include "host/backup_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/durable_file.h"
#include "host/command_registry.h"
#include "host/host_app.h"
#include "base/text.h"
#include "base/utf8.h"
#include "host/http/ascii_text.h"

namespace kestro::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view BACKUP_SUFFIX = "-backup.json";
constexpr const char* SUGGESTED_SUBFOLDER = "Kestro backups";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

bool backup_name_matches(std::string_view name) {
  // The stamp takes 15 bytes and the suffix 12, so a minimum of 29 asks for at least two more
  // between them: "2024-05-31-183000-backup.json" passes, "2024-05-31-1830-backup.json" does not.
  // Those extra bytes are not checked, nor is the date itself.
  if (name.size() < 29 || !name.ends_with(BACKUP_SUFFIX)) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    const bool hyphen = i == 4 || i == 7 || i == 10;
    if (hyphen ? name[i] != '-' : !is_digit(name[i])) return false;
  }
  return true;
}

BackupWriteResult backup_write_to_folder(const std::string& folder, const std::string& fileName,
                                         std::string_view base64Content, std::uint64_t keepCount) {
  // The name rule leaves the bytes between stamp and suffix open, so separators are refused
  // separately; with one, the name could lead out of the folder. The name, the folder and the
  // encoding are all checked before anything is written.
  if (!backup_name_matches(fileName) || fileName.find_first_of("/\\") != std::string::npos) {
    throw std::runtime_error("Refusing to write a file that is not named like a Kestro backup.");
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw std::runtime_error("The backup folder is not there: " + folder);
  std::string bytes;
  try {
    bytes = base::decodeBase64OrThrow(base64Content);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("The backup could not be decoded: ") + e.what());
  }

  const fs::path target = fs::path(folder) / fileName;
  // Staged under a name that is not a backup's, so neither pruning nor a later listing ever
  // counts a half-written one, and on the disk before it takes its name.
  try {
    base::writeFileDurably(target, bytes);
  } catch (const std::system_error& e) {
    throw std::runtime_error("The backup could not be written: " + e.code().message());
  }

  BackupWriteResult result;
  result.path = target.string();
  std::vector<std::string> names;
  // Listed after the write, so the new backup is itself counted towards keepCount.
  fs::directory_iterator it(folder, ec);
  if (ec) throw std::runtime_error("The folder could not be listed: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (backup_name_matches(name)) names.push_back(name);
  }
  // A failed increment turns the iterator into the end one, which can finish the loop without
  // reaching the break. Testing again here keeps a partial list from being pruned.
  if (ec) throw std::runtime_error("The folder could not be listed: " + ec.message());
  // The stamp has fixed width and runs from year downwards, so byte order is age order, oldest
  // first.
  std::sort(names.begin(), names.end());
  // A keepCount of 0 turns pruning off. With five backups and a keepCount of 3 the surplus is 2,
  // and the first two names are candidates.
  if (keepCount > 0 && names.size() > keepCount) {
    const std::size_t surplus = names.size() - keepCount;
    for (std::size_t i = 0; i < surplus; ++i) {
      // A clock set back names the new file older than the rest: it is kept all the same.
      if (names[i] == fileName) continue;
      const fs::path old = fs::path(folder) / names[i];
      // symlink_status looks at the entry itself, so a link or folder named like a backup is left
      // in place.
      if (!fs::is_regular_file(fs::symlink_status(old, ec))) continue;
      // A file that cannot be removed does not fail the call, since the new backup is already
      // written; it is merely absent from the pruned list.
      if (fs::remove(old, ec) && !ec) result.pruned.push_back(names[i]);
    }
  }
  return result;
}

namespace {

// Starts with a dot where a backup name needs a digit, so a leftover test file is not counted or
// pruned as a backup.
constexpr const char* WRITE_TEST_NAME = ".kestro-write-test";

std::string not_created(const std::string& reason) {
  return "That folder is not there and could not be created: " + reason +
         ". If it is on a network drive or a cloud folder, check that it is connected.";
}

BackupFolderCheck cannot_write(const std::string& reason) {
  return {true, false, "The folder is there but cannot be written to: " + reason};
}

constexpr const char* IS_A_LINK =
    "it is a link to another place, and backups are never written through a link. Choose the folder it points to";

// Owns one descriptor and closes it on every return path; -1 means none is held. It must not be
// copied, or two objects would close the same number.
struct DirFd {
  int fd = -1;
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder as written, without a trailing separator (which would make the system follow a
// link in the last place).
std::string without_trailing_slash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/mnt/usb//" has become "/mnt/usb" by now, while "/" is still itself, because the loop stops
  // at one character.
  return folder;
}

// lstat describes the link rather than its target. A path that cannot be examined counts as no
// link.
bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes the test file with an exclusive create that follows no link, then removes it. A test
// file left by a check that was cut short is removed first; anything else of that name (a link,
// a folder) is left alone and the folder refused.
BackupFolderCheck write_test(int dir) {
  // The second pass exists only for the case where the first removed a leftover test file. If the
  // name is taken again by then, the folder is refused instead of looping on.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(dir, WRITE_TEST_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Saved at once, because the calls below may overwrite errno.
      const int error = errno;
      if (error != EEXIST || attempt > 0) return cannot_write(os_error(error));
      struct stat st {};
      if (::fstatat(dir, WRITE_TEST_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return cannot_write(std::string("something other than Kestro POS's own test file is named ") + WRITE_TEST_NAME +
                            " there");
      }
      if (::unlinkat(dir, WRITE_TEST_NAME, 0) != 0) return cannot_write(os_error(errno));
      continue;
    }
    constexpr std::string_view content = "kestro";
    ssize_t n;
    do {
      n = ::write(fd, content.data(), content.size());
    } while (n < 0 && errno == EINTR);
    // A short write sets no errno, so it is reported as EIO. The value is taken before close,
    // whose own failure also counts: some file systems, network ones among them, report a failed
    // write only then.
    const int error = n < 0 ? errno : n != static_cast<ssize_t>(content.size()) ? EIO : 0;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    ::unlinkat(dir, WRITE_TEST_NAME, 0);  // a failure to remove it is ignored
    if (error != 0 || closed != 0) return cannot_write(os_error(error != 0 ? error : closed));
    return {true, true, "The folder is there and can be written to."};
  }
  return cannot_write(os_error(EEXIST));
}

}  // namespace

// Opens the folder, makes it if it is the suggested subfolder and missing, then writes a test file
// through the descriptor obtained.
BackupFolderCheck backup_folder_check(const std::string& given) {
  if (base::trimmed(given).empty()) return {false, false, "No folder given."};
  const std::string folder = without_trailing_slash(given);
  // O_NOFOLLOW concerns the last part of the path only; links further up are still followed. A
  // link in the last place makes the open fail, and is_link then tells that case from the others.
  DirFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) {
    const int error = errno;
    if (is_link(folder)) return cannot_write(IS_A_LINK);
    if (error != ENOENT) return {false, false, not_created(os_error(error))};
    // Only Kestro's own folder is made, one level down in a folder that is there.
    const fs::path path(folder);
    if (path.filename() != SUGGESTED_SUBFOLDER) {
      return {false, false,
              not_created(std::string("only a folder named \"") + SUGGESTED_SUBFOLDER +
                          "\" is made, inside a folder that is there")};
    }
    // The folder it goes in may be reached through a link (a cloud folder moved to another disk);
    // nothing is written there but the new folder itself.
    const std::string parent = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    DirFd above{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (above.fd < 0) {
      const int parentError = errno;
      // A missing parent gets the same answer as a wrong name, as no chain of folders is created.
      if (parentError == ENOENT) {
        return {false, false,
                not_created(std::string("only a folder named \"") + SUGGESTED_SUBFOLDER +
                            "\" is made, inside a folder that is there")};
      }
      return {false, false, not_created(os_error(parentError))};
    }
    // EEXIST is accepted because something may have taken the name since the first open. The
    // openat below then decides whether it is a real folder. Mode 0700 keeps a new folder to its
    // owner.
    if (::mkdirat(above.fd, SUGGESTED_SUBFOLDER, 0700) != 0 && errno != EEXIST) {
      return {false, false, not_created(os_error(errno))};
    }
    dir.fd = ::openat(above.fd, SUGGESTED_SUBFOLDER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0) {
      const int made = errno;
      if (made == ELOOP || made == ENOTDIR) return cannot_write(IS_A_LINK);
      return {false, false, not_created(os_error(made))};
    }
  }
  return write_test(dir.fd);
}

std::vector<std::string> backup_folder_suggestions(const EnvLookup& env) {
  std::vector<std::string> out;
  // Keeps the order of discovery and drops repeats, as two of the OneDrive variables may hold the
  // same path.
  auto add = [&](const std::string& path) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  // These folders are suggested on the strength of the variable alone, while the ones under the
  // home folder must exist.
  for (const char* name : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"}) {
    const auto value = env(name);
    if (value && !base::trimmed(*value).empty()) add((fs::path(*value) / SUGGESTED_SUBFOLDER).string());
  }
  // USERPROFILE is the Windows variable and HOME the Unix one; with neither, only the OneDrive
  // suggestions remain.
  auto home = env("USERPROFILE");
  if (!home) home = env("HOME");
  if (!home) return out;
  for (const char* cloud : {"Google Drive", "My Drive", "Dropbox"}) {
    std::error_code ec;
    const fs::path folder = fs::path(*home) / cloud;
    if (fs::is_directory(folder, ec)) add((folder / SUGGESTED_SUBFOLDER).string());
  }
  return out;
}

void register_backup_folder_commands(CommandRegistry& r) {
  r.add({.name = "backup_write_to_folder",
         .runs = Runs::main,
         .args = {{.key = "folder", .type = ArgType::text},
                  {.key = "fileName", .type = ArgType::text},
                  {.key = "base64Content", .type = ArgType::text},
                  {.key = "keepCount",
                   .type = ArgType::integer,
                   .check = [](const json& v) {
                     // Without this, -1 would be read as 18446744073709551615 when converted to
                     // unsigned, and nothing would ever be pruned.
                     if (v.is_number_integer() && v.get<std::int64_t>() < 0) {
                       throw std::runtime_error("invalid value: integer `" + v.dump() + "`, expected u32");
                     }
                   }}},
         .body = [](HostApp&, const json& a) {
           const auto written =
               backup_write_to_folder(a.at("folder").get<std::string>(), a.at("fileName").get<std::string>(),
                                      a.at("base64Content").get<std::string>(), a.at("keepCount").get<std::uint64_t>());
           return json{{"path", written.path}, {"pruned", written.pruned}};
         }});
  r.add({.name = "backup_folder_check",
         .runs = Runs::main,
         .args = {{.key = "folder", .type = ArgType::text}},
         .body = [](HostApp& app, const json& a) {
           // Answered before the folder is touched, so without a login no folder or test file is
           // made. It is an ordinary answer, not an error.
           if (!app.session->loggedIn()) {
             return json{{"exists", false}, {"writable", false}, {"detail", LOG_IN_FIRST}};
           }
           const auto check = backup_folder_check(a.at("folder").get<std::string>());
           return json{{"exists", check.exists}, {"writable", check.writable}, {"detail", check.detail}};
         },
         .exposure = Exposure::page});
  // An unset variable becomes nullopt, which stays distinct from one set to empty text.
  r.add({.name = "backup_folder_suggestions", .runs = Runs::main, .args = {}, .body = [](HostApp&, const json&) {
           return json(backup_folder_suggestions([](const char* name) -> std::optional<std::string> {
             const char* value = std::getenv(name);
             return value ? std::optional<std::string>(value) : std::nullopt;
           }));
         },
         .exposure = Exposure::page});
}

}  // namespace kestro::host
