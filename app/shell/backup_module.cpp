/*
 * Ties the backup actions and the Backup & Restore screen to their handler functions through one
 * shared module object, which carries the function that registers them on a builder.
 */
#include "app/shell/backup_module.h"

#include "app/shell/actions_backup.h"
#include "app/shell/backup_screen.h"
#include "app/shell/shell_texts.h"
#include "app/state/rules.h"

namespace kestro::shell {

namespace {

using namespace state::rules;

void contributeBackups(state::ModuleBuilder& m) {
  m.action({"backupSchedule", counter(P("settings")), read()}, backupScheduleAction);
  m.action({"saveBackupSchedule", counter(P("settings")), record("system", "Backup schedule")},
           saveBackupScheduleAction);
  // Unlike the other four actions, this one passes no "settings" to counter().
  m.action({"runScheduledBackup", counter(), record("system", "Automatic backup").describedBy(describeAutomaticBackup)},
           runScheduledBackupAction);
  m.action({"exportBackup", counter(P("settings")), self("system", "Backup exported")}, exportBackupAction);
  m.action({"restoreBackup", counter(P("settings")), self("system", "Backup restored")}, restoreBackupAction);

  m.screen({"backup", "Backup & Restore", "settings", "settings", true, state::Feature::Always, 510}, backupScreenView);
}

}  // namespace

const state::Module& backupModule() {
  // Built once, on the first call, even when several threads arrive together, and kept until the
  // program exits, so callers may hold on to the reference.
  static const state::Module module{"backups", contributeBackups};
  return module;
}

}  // namespace kestro::shell
