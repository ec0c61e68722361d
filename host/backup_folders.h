// The backup folder commands: writing a sealed backup into the folder the shop chose (one a
// cloud client syncs), keeping only the newest few, and helping to choose and test the folder.
//
// A backup is written under a temporary name in the folder, flushed to the disk and renamed into
// place (base/durable_file.h), so a sync client never uploads half a file, a power cut never
// leaves a backup's name on a file that is not whole, and a failed write leaves the older
// backups as they were. Pruning only ever deletes files named like a backup, oldest
// first, and never the one just written. Stateless; each call runs to completion on its thread.
//
// The folder check is the page's to call, so it follows no link (neither the folder given nor
// its test file, which is created exclusively), creates no folder but Kestro's own "Kestro
// backups" one level inside a folder that is there, and answers "Log in first." while nobody is
// logged in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

class CommandRegistry;

// At least 29 bytes, "-backup.json" at the end, and "dddd-dd-dd-dddd" (ASCII digits) first.
bool backup_name_matches(std::string_view name);

struct BackupWriteResult {
  std::string path;
  std::vector<std::string> pruned;  // oldest first
};
// Throws std::runtime_error with the sentence for the user.
BackupWriteResult backup_write_to_folder(const std::string& folder, const std::string& fileName,
                                         std::string_view base64Content, std::uint64_t keepCount);

struct BackupFolderCheck {
  bool exists = false;
  bool writable = false;
  std::string detail;
};
// Never throws: every outcome is in the answer.
BackupFolderCheck backup_folder_check(const std::string& folder);

// The environment as the suggestions read it: the value of a variable, or none.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::vector<std::string> backup_folder_suggestions(const EnvLookup& env);

// backup_write_to_folder, backup_folder_check, backup_folder_suggestions.
void register_backup_folder_commands(CommandRegistry& registry);

}  // namespace kestro::host
