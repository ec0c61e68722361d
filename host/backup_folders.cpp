#include "host/backup_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "host/command_registry.h"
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

// Writes the bytes whole to a new file readable only by its owner; answers errno, 0 on success.
int write_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

bool backup_name_matches(std::string_view name) {
  if (name.size() < 29 || !name.ends_with(BACKUP_SUFFIX)) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    const bool hyphen = i == 4 || i == 7 || i == 10;
    if (hyphen ? name[i] != '-' : !is_digit(name[i])) return false;
  }
  return true;
}

BackupWriteResult backup_write_to_folder(const std::string& folder, const std::string& fileName,
                                         std::string_view base64Content, std::uint64_t keepCount) {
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
  // Not a backup name, so neither pruning nor a later listing ever counts it.
  const fs::path partial = fs::path(folder) / ("." + fileName + ".partial");
  if (const int error = write_file(partial, bytes); error != 0) {
    fs::remove(partial, ec);
    throw std::runtime_error("The backup could not be written: " + os_error(error));
  }
  const std::uintmax_t size = fs::file_size(partial, ec);
  if (ec || size != bytes.size()) {
    fs::remove(partial, ec);
    throw std::runtime_error("The backup did not write completely and has been removed.");
  }
  fs::rename(partial, target, ec);
  if (ec) {
    const std::string reason = ec.message();
    fs::remove(partial, ec);
    throw std::runtime_error("The backup could not be written: " + reason);
  }

  BackupWriteResult result;
  result.path = target.string();
  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  if (ec) throw std::runtime_error("The folder could not be listed: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (backup_name_matches(name)) names.push_back(name);
  }
  if (ec) throw std::runtime_error("The folder could not be listed: " + ec.message());
  std::sort(names.begin(), names.end());
  if (keepCount > 0 && names.size() > keepCount) {
    const std::size_t surplus = names.size() - keepCount;
    for (std::size_t i = 0; i < surplus; ++i) {
      // A clock set back names the new file older than the rest: it is kept all the same.
      if (names[i] == fileName) continue;
      const fs::path old = fs::path(folder) / names[i];
      if (!fs::is_regular_file(fs::symlink_status(old, ec))) continue;
      if (fs::remove(old, ec) && !ec) result.pruned.push_back(names[i]);
    }
  }
  return result;
}

BackupFolderCheck backup_folder_check(const std::string& folder) {
  if (base::trimmed(folder).empty()) return {false, false, "No folder given."};
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
      const std::string reason = ec ? ec.message() : os_error(ENOTDIR);
      return {false, false,
              "That folder is not there and could not be created: " + reason +
                  ". If it is on a network drive or a cloud folder, check that it is connected."};
    }
  }
  const fs::path probe = fs::path(folder) / ".kestro-write-test";
  if (const int error = write_file(probe, "kestro"); error != 0) {
    return {true, false, "The folder is there but cannot be written to: " + os_error(error)};
  }
  fs::remove(probe, ec);
  return {true, true, "The folder is there and can be written to."};
}

std::vector<std::string> backup_folder_suggestions(const EnvLookup& env) {
  std::vector<std::string> out;
  auto add = [&](const std::string& path) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  for (const char* name : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"}) {
    const auto value = env(name);
    if (value && !base::trimmed(*value).empty()) add((fs::path(*value) / SUGGESTED_SUBFOLDER).string());
  }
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
         .body = [](HostApp&, const json& a) {
           const auto check = backup_folder_check(a.at("folder").get<std::string>());
           return json{{"exists", check.exists}, {"writable", check.writable}, {"detail", check.detail}};
         },
         .exposure = Exposure::page});
  r.add({.name = "backup_folder_suggestions", .runs = Runs::main, .args = {}, .body = [](HostApp&, const json&) {
           return json(backup_folder_suggestions([](const char* name) -> std::optional<std::string> {
             const char* value = std::getenv(name);
             return value ? std::optional<std::string>(value) : std::nullopt;
           }));
         },
         .exposure = Exposure::page});
}

}  // namespace kestro::host
