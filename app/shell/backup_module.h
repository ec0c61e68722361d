// Backups: exporting and restoring a backup file, the automatic backups to a folder on their
// schedule, and the Backup & Restore screen.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::shell {

const state::Module& backupModule();

}  // namespace kestro::shell
