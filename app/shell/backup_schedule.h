// The automatic backup's schedule as the screen and the hourly run see it, and the texts the
// Backup & Restore screen shows about it. Pure functions of the schedule and a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestro::shell {

struct BackupSchedule {
  bool enabled = false;
  std::string folder;
  std::string frequency = "daily";  // "daily" or "weekly"
  std::int64_t keepCount = 14;
  std::optional<std::string> lastRunAt;
  std::optional<std::string> lastError;
};

inline constexpr std::int64_t DAY_MS = 86'400'000;
std::int64_t backupPeriodMs(std::string_view frequency);

// Enabled, with a folder, and never run, or a time unreadable, or a period gone by.
bool isBackupDue(const BackupSchedule& schedule, std::int64_t nowMs);

struct BackupStatusText {
  std::string heading;
  std::string detail;
  std::optional<std::string> warning;
};
BackupStatusText backupStatusText(const BackupSchedule& schedule, std::int64_t nowMs);

// The sentence that stops automatic backup being switched on, or none. `writable` is the last
// folder check's answer, none when the folder was not checked.
std::optional<std::string> scheduleProblem(const BackupSchedule& schedule, bool passphraseKnown,
                                           std::optional<bool> writable);

inline constexpr std::string_view PASSPHRASE_WARNING =
    "Write this passphrase down and keep it somewhere that is not this machine and not the backup folder. The copy "
    "stored here is wrapped so only this computer can read it, which means it dies with the computer. If the "
    "machine is lost and the passphrase was never written down, the backups in your cloud folder cannot be opened "
    "by anyone, including us.";

nlohmann::json toJson(const BackupSchedule& schedule);
// A schedule as a page sends it; missing fields keep the defaults, an empty or zero count is 1.
BackupSchedule scheduleFromJson(const nlohmann::json& given);

}  // namespace kestro::shell
