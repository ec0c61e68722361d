// The backups' store actions: a download of the whole shop, plain or sealed, a restore from a
// file this machine opens, and the automatic backups' schedule and runs. The page never holds a
// backup: a file is written here and saved through the host, and a chosen file is read here.
// Refusals a person can act on are answered as {ok false, error} and change nothing. The bodies
// run in the counter's store that calls them, on its thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::shell {

// exportBackup({encrypt, passphrase, passphraseAgain}) → {ok, message, save} or {ok false, error}.
nlohmann::json exportBackupAction(state::Store& store, const nlohmann::json& args);
// restoreBackup({path, passphrase, confirm, removeFiscalReceipts}) → without confirm the summary
// of the file {ok, summary, text, second?}; with it the restore {ok, message, summary}; {ok false,
// error}, {ok false, needsPassphrase, prompt} or, when it would remove more fiscal receipts than
// `removeFiscalReceipts` agrees to, the second question {ok false, needsSecondConfirm, question,
// removeFiscalReceipts, confirmButton, cancel} (also given ahead as `second` with the summary).
// Nothing changes unless the restore succeeds; its audit row counts the sales and fiscal
// receipts it removed.
nlohmann::json restoreBackupAction(state::Store& store, const nlohmann::json& args);
// backupSchedule() → the schedule; the default without an open business.
nlohmann::json backupScheduleAction(state::Store& store, const nlohmann::json& args);
// saveBackupSchedule(schedule, new passphrase or null) → {ok} or {ok false, error}. A new
// passphrase is checked and wrapped before anything is written; the plain text is never stored.
nlohmann::json saveBackupScheduleAction(state::Store& store, const nlohmann::json& args);
// runScheduledBackup(force) → {ok} when not due, {ok, path} when written, {ok false, error};
// every failure of a run is kept in the schedule's last error.
nlohmann::json runScheduledBackupAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::shell
