/*
 * Turns a backup schedule and a clock reading into decisions and wording: whether a run is owed,
 * what the status panel says, and what stops automatic backup being switched on. The due check and
 * the status text read the last run through the same helper, so an unreadable time counts as no
 * run in both. Nothing is stored here; the JSON functions carry a schedule to and from the page.
 */
#include "app/shell/backup_schedule.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace kestro::shell {

// Any text but "weekly" gives a day, so an unknown frequency runs daily.
std::int64_t backupPeriodMs(std::string_view frequency) { return frequency == "weekly" ? 7 * DAY_MS : DAY_MS; }

namespace {

std::optional<std::int64_t> lastRunMs(const BackupSchedule& s) {
  if (!s.lastRunAt) return std::nullopt;
  return base::instantMillis(*s.lastRunAt);
}

bool hasFolder(const BackupSchedule& s) {
  return s.folder.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

bool isBackupDue(const BackupSchedule& s, std::int64_t nowMs) {
  if (!s.enabled || !hasFolder(s)) return false;
  const auto last = lastRunMs(s);
  if (!last) return true;
  // A last run later than now gives a negative difference and is not due until the clock catches
  // up.
  return nowMs - *last >= backupPeriodMs(s.frequency);
}

BackupStatusText backupStatusText(const BackupSchedule& s, std::int64_t nowMs) {
  const std::string unit = s.frequency == "weekly" ? "week" : "day";
  const auto failed = [&]() -> std::optional<std::string> {
    if (s.lastError && !s.lastError->empty()) return "The last attempt failed: " + *s.lastError;
    return std::nullopt;
  };
  if (!s.enabled) {
    return {"Automatic backup is off",
            "Backups only happen when somebody remembers to take one. That is how shops lose their records: not to a "
            "burglar, to a dead machine and a backup last taken in March.",
            std::nullopt};
  }
  if (!hasFolder(s)) {
    return {"No folder chosen", "Automatic backup is switched on but has nowhere to write.",
            "Choose a folder your cloud storage already syncs, or nothing is being backed up."};
  }
  const auto last = lastRunMs(s);
  if (!s.lastRunAt || !last) {
    auto warning = failed();
    if (!warning) warning = "Nothing has been written yet. The first backup runs the next time the till is opened.";
    return {"Set to back up every " + unit, "Backups will be written to " + s.folder + ".", warning};
  }
  const std::int64_t elapsed = nowMs - *last;
  // Days are spans of 24 hours, not calendar dates: a run at 23:00 seen at 08:00 is 9 hours old
  // and reads "today". A last run in the future also counts as 0.
  const std::int64_t days = elapsed > 0 ? elapsed / DAY_MS : 0;
  const std::string when = days == 0 ? "today" : days == 1 ? "yesterday" : std::to_string(days) + " days ago";
  BackupStatusText out{"Backed up " + when,
                       "Written to " + s.folder + ", keeping the last " + std::to_string(s.keepCount) + ".", failed()};
  // A failure text takes precedence. Otherwise a daily schedule warns after more than 48 hours and
  // a weekly one after more than 14 days, so one late run raises nothing.
  if (!out.warning && elapsed > 2 * backupPeriodMs(s.frequency)) {
    out.warning = "No backup has been written for " + std::to_string(days) + " days, though it is set to run every " +
                  unit + ". Check that the folder still exists and that this machine has been switched on.";
  }
  return out;
}

std::optional<std::string> scheduleProblem(const BackupSchedule& s, bool passphraseKnown, std::optional<bool> writable) {
  if (!hasFolder(s)) return "Choose a folder to back up into.";
  // An unchecked folder passes; a check that answered no stops it.
  if (writable && !*writable) {
    return "That folder cannot be written to. Check the path, and that any network drive or cloud folder it points "
           "at is actually there.";
  }
  if (!passphraseKnown) {
    return "Set a passphrase. An automatic backup has to encrypt itself without anybody present, so the passphrase "
           "is stored on this machine, wrapped so that only this machine can read it.";
  }
  if (s.keepCount < 1) return "Keep at least one backup.";
  return std::nullopt;
}

nlohmann::json toJson(const BackupSchedule& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return {{"enabled", s.enabled},   {"folder", s.folder},          {"frequency", s.frequency},
          {"keepCount", s.keepCount}, {"lastRunAt", opt(s.lastRunAt)}, {"lastError", opt(s.lastError)}};
}

// The last run and last error are not taken from the page, so they come back as none.
BackupSchedule scheduleFromJson(const nlohmann::json& given) {
  BackupSchedule s;
  if (!given.is_object()) return s;
  if (given.contains("enabled") && given["enabled"].is_boolean()) s.enabled = given["enabled"].get<bool>();
  if (given.contains("folder") && given["folder"].is_string()) s.folder = given["folder"].get<std::string>();
  if (given.contains("frequency") && given["frequency"] == "weekly") s.frequency = "weekly";
  if (given.contains("keepCount")) {
    const auto& k = given["keepCount"];
    std::int64_t count = 0;
    if (k.is_number_integer()) count = k.get<std::int64_t>();
    if (k.is_string()) {
      try {
        // "7" gives 7, while "abc" or a number too large throws and ends as 1. A negative count is
        // kept, for scheduleProblem to refuse.
        count = std::stoll(k.get<std::string>());
      } catch (const std::exception&) {
        count = 0;
      }
    }
    s.keepCount = count == 0 ? 1 : count;
  }
  return s;
}

}  // namespace kestro::shell
