// The backup's store actions: a download of the whole shop, plain or sealed, and a restore from
// a file this machine opens. The page never holds a backup: the file is written here and saved
// through the host, and a chosen file is read here, once for its summary and again to restore.
#include "app/shell/actions_backup.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/documents/print_helpers.h"
#include "app/data/dates.h"
#include "app/shell/backup_file.h"
#include "app/shell/backup_restore.h"
#include "app/shell/backup_schedule.h"
#include "app/state/audit.h"
#include "app/state/failure_sentence.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/local_time.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

constexpr std::string_view STARTING_UP = "The till is still starting up.";
constexpr std::string_view PASSPHRASES_DIFFER = "The two passphrases do not match.";
constexpr std::string_view ASK_PASSPHRASE = "This backup is encrypted. Enter its passphrase.";
constexpr std::string_view FILE_UNREADABLE = "That file could not be opened.";
constexpr std::string_view RESTORED = "Restore complete - reloading…";
// Far above any shop's books; a file beyond it is refused before it is read.
constexpr std::uintmax_t MAX_BACKUP_BYTES = std::uintmax_t{8} << 30;

// The answer for a failure the page shows as a sentence: the actions return it rather than throw.
json refused(std::string_view sentence) { return json{{"ok", false}, {"error", std::string(sentence)}}; }

std::string givenText(const json& given, const char* key) {
  if (!given.is_object() || !given.contains(key) || !given[key].is_string()) return {};
  return given[key].get<std::string>();
}

// Null both when no context is loaded and when the database is of another kind. Callers need the
// QueuedDatabase for its path, which the backup is written from and the scratch folder is worked
// out from.
data::QueuedDatabase* counterDatabase(const state::StoreState& st) {
  if (!st.ctx) return nullptr;
  return dynamic_cast<data::QueuedDatabase*>(&st.ctx->db());
}

// Writes the entry under the business and person of the state passed in. The restore doesn't use
// it, since its entry takes the business from the state after the reopening and the person from a
// check against it.
void audit(state::Store& store, const state::StoreState& st, std::string action, std::string detail) {
  state::LegacyAuditEntry entry;
  entry.action = std::move(action);
  entry.detail = std::move(detail);
  state::writeLegacyAudit(st.ctx, st.businessId(),
                          st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt, entry,
                          store.clock());
}

// Adds a plain "s" unless n is 1: "0 sales", "1 sale", "2 sales". It suits nouns with a regular
// plural.
std::string counted(std::int64_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// The second question, asked when a restore would take fiscal receipts away.
std::string removalQuestion(const RestoreRemoval& r) {
  // With 2 receipts and 1 sale it reads "removes 2 fiscal receipts and 1 sale that are on this
  // till"; with no sales that part is left out.
  return "Restoring this backup removes " + counted(r.fiscalReceipts, "fiscal receipt") +
         (r.sales > 0 ? " and " + counted(r.sales, "sale") : std::string()) +
         " that are on this till but not in the backup. ZIMRA may already hold those receipts, and once removed "
         "they cannot be issued again. Remove them and restore?";
}

// The count goes out as removeFiscalReceipts, and the page sends it back under the same name with
// `confirm` as the number agreed to. The sentence is given as both `question` and `error`, so a
// page that reads just the error still shows it.
json secondQuestion(const RestoreRemoval& r) {
  return json{{"ok", false},
              {"needsSecondConfirm", true},
              {"question", removalQuestion(r)},
              {"error", removalQuestion(r)},
              {"removeFiscalReceipts", r.fiscalReceipts},
              {"confirmButton", "Remove them and restore"},
              {"cancel", "Cancel"}};
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the buffer directly and leave the stream's own flags alone, so what this
  // catches is a file that did not open: that sets the fail flag without end of file. An empty
  // file gives an empty string.
  if (!in && !in.eof()) throw BackupError("The backup could not be read back for saving.");
  return text;
}

}  // namespace

json exportBackupAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  data::QueuedDatabase* db = counterDatabase(*st);
  if (!db) return refused(STARTING_UP);
  const json given = arguments.is_array() && !arguments.empty() ? arguments[0] : json::object();
  // Encrypts unless the page sends the boolean false. A missing key, null, 0 or the text "false"
  // all still encrypt, so a plain file has to be asked for outright.
  const bool encrypt = !(given.is_object() && given.contains("encrypt") && given["encrypt"] == false);
  const std::string passphrase = givenText(given, "passphrase");
  if (encrypt) {
    // Both passphrase checks come before any file is written. The comparison goes first, so a
    // mistyped pair is answered as such and not by a rule about passphrases.
    if (passphrase != givenText(given, "passphraseAgain")) return refused(PASSPHRASES_DIFFER);
    if (auto problem = checkPassphrase(passphrase)) return refused(*problem);
  }
  try {
    // Read once, so the time written into the backup and the day in the file's name agree even
    // when the writing runs past midnight.
    const std::int64_t now = store.clock().now();
    ScratchFolder scratch(scratchHome(db->path()));
    const auto plainPath = scratch.file("backup.json");
    BackupSummary summary;
    {
      // The block closes the stream, which flushes it; without that the encryption or readWhole
      // below could miss the end of the file.
      std::ofstream out(plainPath, std::ios::binary);
      summary = writeBackup(db->path(), out, base::toLocalIsoWithOffset(now));
    }
    auto filePath = plainPath;
    if (encrypt) {
      filePath = scratch.file("backup-encrypted.json");
      std::ifstream in(plainPath, std::ios::binary);
      std::ofstream out(filePath, std::ios::binary);
      encryptBackup(in, out, passphrase, base::toLocalIsoWithOffset(store.clock().now()));
    }
    const documents::SaveResult saved =
        documents::saveTextFile(store.host(), downloadFileName(data::localDate(now), encrypt),
                              readWhole(filePath), "application/json");
    // Leaves before the trail entry, so a save that did not go through is not recorded as a
    // backup.
    if (!saved.ok) return refused(documents::savedMessage(saved, "The backup"));
    audit(store, *st, "backup",
          std::to_string(summary.sales) + " sales" + (encrypt ? ", encrypted" : ", NOT encrypted"));
    const std::string message =
        documents::savedMessage(saved, "Backup") +
        (encrypt ? " Keep the passphrase somewhere that is not with the backup: without it the file cannot be "
                   "opened by anyone, including us."
                 : " This file is not encrypted. Anyone who gets it can read every sale and customer.");
    return json{{"ok", true}, {"message", message}, {"save", documents::toJson(saved)}};
  } catch (const BackupError& e) {
    return refused(e.what());
  }
}

json restoreBackupAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  data::QueuedDatabase* db = counterDatabase(*st);
  if (!db) return refused(STARTING_UP);
  const json given = arguments.is_array() && !arguments.empty() ? arguments[0] : json::object();
  const std::filesystem::path path = givenText(given, "path");
  std::error_code ec;
  // The error_code forms are used so that a path that cannot be examined is answered with a
  // sentence instead of an exception.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return refused(FILE_UNREADABLE);
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_BACKUP_BYTES) return refused(FILE_UNREADABLE);
  // Without `confirm` the call only describes the backup; with it the call restores. Each call
  // opens the file afresh, so for an encrypted backup the passphrase has to be sent both times.
  const bool confirm = given.is_object() && given.value("confirm", false) == true;
  try {
    ScratchFolder scratch(scratchHome(db->path()));
    // For a plain backup this stays the chosen file itself; an encrypted one is replaced by its
    // decrypted copy in the scratch folder.
    std::filesystem::path plainPath = path;
    bool encrypted = false;
    {
      std::ifstream in(path, std::ios::binary);
      if (!in) return refused(FILE_UNREADABLE);
      encrypted = isEncryptedBackup(in);
    }
    if (encrypted) {
      const std::string passphrase = givenText(given, "passphrase");
      if (passphrase.empty()) {
        // Answers with needsPassphrase and a prompt in place of an error, so the page can ask and
        // call again with the same path.
        return json{{"ok", false}, {"needsPassphrase", true}, {"prompt", std::string(ASK_PASSPHRASE)}};
      }
      plainPath = scratch.file("opened.json");
      // A second stream, because the one above was already read from to tell whether the file is
      // encrypted; this one starts at the first byte.
      std::ifstream in(path, std::ios::binary);
      std::ofstream out(plainPath, std::ios::binary);
      decryptBackup(in, out, passphrase);
    }
    if (!confirm) {
      BackupSummary summary;
      // Compares the backup with the live database and fills `summary` on the way, so one pass
      // serves both the text and the second question.
      const RestoreRemoval removal = restoreWouldRemove(*db, plainPath, &summary);
      json answer{
          {"ok", true},
          {"summary", json{{"sales", summary.sales}, {"products", summary.products}, {"tables", summary.tables}}},
          {"text", "This backup contains " + std::to_string(summary.sales) + " sales and " +
                       std::to_string(summary.products) + " products across " + std::to_string(summary.tables) +
                       " tables."}};
      // Asked once more before the restore, with the count the person agrees to.
      if (removal.fiscalReceipts > 0) answer["second"] = secondQuestion(removal);
      return answer;
    }
    // The number of fiscal receipts the person agreed to see removed: none unless said.
    std::int64_t agreed = 0;
    if (given.is_object() && given.contains("removeFiscalReceipts") &&
        given["removeFiscalReceipts"].is_number_integer()) {
      // A negative number counts as 0, which agrees to no removal.
      agreed = std::max<std::int64_t>(0, given["removeFiscalReceipts"].get<std::int64_t>());
    }
    RestoreOutcome outcome;
    try {
      // The agreed number goes with the restore because the till may have issued more receipts
      // since the summary. When FiscalReceiptsWouldGo is thrown, the page gets the question again
      // with the counts the exception carries.
      outcome = restoreBackupFile(*db, plainPath, agreed);
    } catch (const FiscalReceiptsWouldGo& e) {
      return secondQuestion(e.removal);
    }
    const BackupSummary& summary = outcome.summary;
    // The store knew the data that was replaced: who is logged in, the business, its till and
    // quantities. It is rebuilt from the restored file, the person logged out to its login.
    const std::optional<data::Staff> restoredBy = st->currentStaff;
    store.reopenAfterRestore();
    // In the name of the person who restored it when the restored data knows them; else nobody's,
    // rather than an id the file holds no person for.
    const auto after = store.state();
    // The id is set only if the restored staff list holds it; otherwise the entry below is written
    // without a person.
    std::optional<std::string> staffId;
    for (const data::Staff& s : after->loaded().allStaff) {
      if (restoredBy && s.id == restoredBy->id) staffId = s.id;
    }
    state::LegacyAuditEntry entry;
    entry.action = "restore";
    entry.detail = std::to_string(summary.sales) + " sales; the restore removed " +
                   counted(outcome.removed.sales, "sale") + " and " +
                   counted(outcome.removed.fiscalReceipts, "fiscal receipt") + " not in the backup";
    // Written through the context opened after the restore, so the entry lands in the restored
    // data. One written earlier would have gone into the data being replaced.
    state::writeLegacyAudit(after->ctx, after->businessId(), staffId, entry, store.clock());
    const json counts{{"sales", summary.sales}, {"products", summary.products}, {"tables", summary.tables}};
    return json{{"ok", true}, {"message", std::string(RESTORED)}, {"summary", counts}};
  } catch (const BackupError& e) {
    // A BackupError already carries a sentence for the person, so it is shown as it is; a database
    // error first goes through caughtFailure.
    return refused(e.what());
  } catch (const data::SqlError& e) {
    return refused(state::caughtFailure("restoreBackup", e));
  }
}

// --- The schedule ---

namespace {

constexpr std::string_view NO_BUSINESS = "No business is open.";
constexpr std::string_view NO_FOLDER = "No backup folder is set.";
constexpr std::string_view NO_STORED_PASSPHRASE = "No passphrase is stored, so a backup cannot be encrypted.";
constexpr std::string_view CANNOT_WRAP =
    "This machine could not store the passphrase securely, so automatic backup cannot be switched on here. Take "
    "backups by hand instead.";

BackupSchedule scheduleFromRow(const data::Row& row) {
  BackupSchedule s;
  s.enabled = row.integer("enabled") != 0;
  s.folder = row.text("folder");
  // Anything other than "weekly" reads as daily, so the rest of the code meets just these two
  // words. An empty keep_count reads as 14.
  s.frequency = row.text("frequency") == "weekly" ? "weekly" : "daily";
  s.keepCount = row.optInteger("keep_count").value_or(14);
  s.lastRunAt = row.optText("last_run_at");
  s.lastError = row.optText("last_error");
  return s;
}

// The row of the business, made with its defaults when there is none.
data::Row scheduleRow(data::DbHandle& db, const std::string& businessId) {
  // The insert does nothing when the business already has its row, so calling this again changes
  // no setting. It also means the query below finds a row, which its dereference relies on.
  db.run("INSERT OR IGNORE INTO backup_schedule (business_id) VALUES (?1)", {businessId});
  return *db.queryOne("SELECT * FROM backup_schedule WHERE business_id = ?1", {businessId});
}

}  // namespace

json backupScheduleAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  // With no business open the page gets the default schedule rather than an error, so it can still
  // draw its form.
  if (!st->ctx || !businessId) return toJson(BackupSchedule{});
  return toJson(scheduleFromRow(scheduleRow(st->ctx->db(), *businessId)));
}

json saveBackupScheduleAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refused(NO_BUSINESS);
  const json list = state::argumentList(arguments);
  // The first argument is the schedule, the second an optional new passphrase.
  const BackupSchedule schedule = scheduleFromJson(list.size() > 0 ? list[0] : json());
  std::optional<std::string> wrapped;
  if (list.size() > 1 && list[1].is_string()) {
    const std::string passphrase = list[1].get<std::string>();
    if (auto problem = checkPassphrase(passphrase)) return refused(*problem);
    try {
      // Wrapped before the database is touched, so a failure here leaves the whole schedule as it
      // was. The base64 step is undone in writeScheduledBackup after unprotecting; the two must
      // change together, or stored passphrases stop opening.
      wrapped = store.secrets().protect(base::encodeBase64(passphrase));
    } catch (const std::exception&) {
      return refused(CANNOT_WRAP);
    }
  }
  data::DbHandle& db = st->ctx->db();
  // Makes the row if there is none; the UPDATE would otherwise match nothing and the settings
  // would be lost without an error.
  scheduleRow(db, *businessId);
  // COALESCE keeps the stored passphrase when ?6 is null. Changing just the folder therefore needs
  // no passphrase, and this call cannot clear one.
  db.run("UPDATE backup_schedule SET enabled = ?2, folder = ?3, frequency = ?4, keep_count = ?5, "
         "passphrase_wrapped = COALESCE(?6, passphrase_wrapped) WHERE business_id = ?1",
         {*businessId, std::int64_t{schedule.enabled ? 1 : 0}, schedule.folder, schedule.frequency, schedule.keepCount,
          data::optionalValue(wrapped)});
  return json{{"ok", true}};
}

namespace {

// One run past the due test: every failure is kept in last_error and answered.
std::string writeScheduledBackup(state::Store& store, const state::StoreState& st, const BackupSchedule& schedule,
                                 const std::string& wrapped, std::int64_t now) {
  data::QueuedDatabase* db = counterDatabase(st);
  // Failures are thrown rather than returned, since the returned string is taken as the path of a
  // finished backup.
  if (wrapped.empty()) throw BackupError(std::string(NO_STORED_PASSPHRASE));
  const auto bytes = base::decodeBase64(store.secrets().unprotect(wrapped), base::BlankLines::Allowed);
  if (!bytes) throw BackupError("The stored passphrase could not be read back.");
  const std::string& passphrase = *bytes;
  // Tested again on use, so a stored passphrase that no longer meets the rules stops the run
  // before anything is written.
  if (auto problem = checkPassphrase(passphrase)) throw BackupError(*problem);
  if (!db) throw BackupError(std::string(STARTING_UP));
  ScratchFolder scratch(scratchHome(db->path()));
  // Both copies are made in the scratch folder, and the host is handed the sealed one alone.
  const auto plainPath = scratch.file("backup.json");
  const auto sealedPath = scratch.file("sealed.json");
  {
    std::ofstream out(plainPath, std::ios::binary);
    writeBackup(db->path(), out, base::toLocalIsoWithOffset(now));
  }
  {
    std::ifstream in(plainPath, std::ios::binary);
    std::ofstream out(sealedPath, std::ios::binary);
    encryptBackup(in, out, passphrase, base::toLocalIsoWithOffset(now));
  }
  const data::Business* business = st.loaded().business ? &*st.loaded().business : nullptr;
  // The trading name when there is one, else the business's name, else an empty string;
  // backupFileName builds the file name from it.
  std::string name = business && business->tradingName && !business->tradingName->empty() ? *business->tradingName
                     : business                                                       ? business->name
                                                                                      : std::string();
  if (!store.host()) throw BackupError("This build has no host to write the backup into a folder.");
  // The content crosses to the host as base64 text inside JSON, a third larger than the file: 3 MB
  // becomes 4 MB. keepCount goes along with the same command.
  const json answer = store.host()->command(
      "backup_write_to_folder", json{{"folder", schedule.folder},
                                     {"fileName", backupFileName(name, now)},
                                     {"base64Content", base::encodeBase64(readWhole(sealedPath))},
                                     {"keepCount", schedule.keepCount}});
  return answer.value("path", std::string());
}

}  // namespace

json runScheduledBackupAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refused(NO_BUSINESS);
  const json list = state::argumentList(arguments);
  // The boolean true skips the due test, but not the folder check or the passphrase.
  const bool force = !list.empty() && list[0] == true;
  data::DbHandle& db = st->ctx->db();
  const data::Row row = scheduleRow(db, *businessId);
  const BackupSchedule schedule = scheduleFromRow(row);
  const std::int64_t now = store.clock().now();
  // Not being due is a success without a `path`, which is how a caller can tell it from a run that
  // wrote a file.
  if (!force && !isBackupDue(schedule, now)) return json{{"ok", true}};
  // Catches an empty folder and one of spaces and tabs alone, before the work of writing and
  // sealing a backup.
  if (schedule.folder.find_first_not_of(" \t") == std::string::npos) return refused(NO_FOLDER);
  std::string error;
  try {
    const std::string path =
        writeScheduledBackup(store, *st, schedule, row.optText("passphrase_wrapped").value_or(""), now);
    // Stands inside the try, so a run whose result cannot be recorded is answered as a failure.
    // Success also clears the error left by an earlier run.
    db.run("UPDATE backup_schedule SET last_run_at = ?2, last_error = NULL, last_path = ?3 WHERE business_id = ?1",
           {*businessId, base::toIsoInstant(now), path});
    return json{{"ok", true}, {"path", path}};
  } catch (const std::exception& e) {
    error = state::caughtFailure("runScheduledBackup", e);
  }
  // last_run_at is left alone, so the due test goes on measuring from the last backup that
  // succeeded.
  db.run("UPDATE backup_schedule SET last_error = ?2 WHERE business_id = ?1", {*businessId, error});
  return refused(error);
}

}  // namespace kestro::shell
