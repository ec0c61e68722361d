/*
 * Assembles the JSON for the Backup & Restore screen from the stored schedule row, the store's
 * clock and whatever the page sends in its arguments. Two schedules run side by side: the status
 * text describes the stored one, while the problem text judges the fields as they stand on the
 * page. The section on database encryption depends only on the host's answer passed in by the
 * page. The database is read here and not written, so the view can be asked for again after each
 * edit.
 */
#include "app/shell/backup_screen.h"

#include <nlohmann/json.hpp>

#include "app/shell/backup_file.h"
#include "app/shell/backup_schedule.h"
#include "base/clock.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

// A missing key, a value that is not text and arguments that are not an object all come back as
// empty text, so callers test for emptiness alone.
std::string textArg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// Without an open context, a business or a stored row the answer is the default schedule, which is
// switched off, daily and keeps 14. The screen therefore has something to show before anything was
// ever saved.
BackupSchedule storedSchedule(const state::StoreState& st) {
  BackupSchedule s;
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return s;
  const auto row = st.ctx->db().queryOne("SELECT * FROM backup_schedule WHERE business_id = ?1", {*businessId});
  if (!row) return s;
  s.enabled = row->integer("enabled") != 0;
  s.folder = row->text("folder");
  // Normalised to the two words the page offers, so an unexpected value in the column selects
  // "daily" instead of matching neither choice.
  s.frequency = row->text("frequency") == "weekly" ? "weekly" : "daily";
  // A NULL count falls back to 14, the same figure as the struct's default. A stored 0 is not NULL
  // and stays 0.
  s.keepCount = row->optInteger("keep_count").value_or(14);
  s.lastRunAt = row->optText("last_run_at");
  s.lastError = row->optText("last_error");
  return s;
}

// "The database on this machine", from what the host's at_rest_status last answered; null
// hides the section (the host did not answer).
json atRestSection(const json& status) {
  if (!status.is_object() || !status.contains("platform") || !status["platform"].is_string()) return nullptr;
  const bool encrypted = status.value("encrypted", false) == true;
  const bool available = status.value("available", false) == true;
  // Decides which wording applies. The section is marked good only on Windows with encryption on;
  // for another platform the host's own detail text is passed along, since the fixed texts below
  // speak of Windows accounts.
  const bool windows = status["platform"] == "windows";
  json section{{"heading", "The database on this machine"},
               {"good", windows && encrypted},
               {"whatToDo", nullptr},
               {"availableText", nullptr},
               {"encrypt", nullptr},
               {"remove", nullptr},
               {"detail", status.contains("detail") && status["detail"].is_string() && !windows ? status["detail"] : json(nullptr)},
               {"encryptedText", "The database is now encrypted against this Windows account."},
               {"removedText", "Encryption removed. The database is readable by anyone with the file again."},
               {"backupNote",
                "Whatever protects the machine, the backup is what gets a shop trading again after a theft or a "
                "failure. Kestro's backups are encrypted with a passphrase you choose and can be restored onto any "
                "machine. Take one, keep it off the premises, and keep the passphrase somewhere else again."},
               {"osNote",
                "This is the operating system's encryption, not encryption inside the database file itself. The "
                "stronger form is SQLCipher, which encrypts the database whatever account or machine reads it. Kestro "
                "does not use it: fitting it means rebuilding the database engine and migrating every existing till "
                "in a step that runs once and cannot be undone, and getting that wrong leaves a shop unable to open "
                "its own books. What is here protects against the threat that actually happens, which is a till "
                "carried out of a shop."}};
  if (windows && encrypted) {
    section["state"] = "Encrypted against this Windows account";
    section["text"] =
        "Taking the machine, or taking its disk out and reading it elsewhere, gets nothing. It does not protect against "
        "somebody who can log in to Windows as the shop, so the Windows password still matters.";
  } else if (windows) {
    section["state"] = "The database is stored in the clear";
    section["text"] =
        "Anyone who takes this machine, or takes the disk out, can read every sale, every customer, every price and "
        "the whole fiscal archive.";
    section["whatToDo"] = {{"label", "What to do:"},
                           {"text", "Encrypt it. It takes a second, changes nothing about how the till works, and can "
                                    "be turned off again."}};
  } else {
    // Reached for each platform other than "windows", even when the host reports encryption there,
    // so no claim is made about what protects the file.
    section["state"] = "Not known";
    section["text"] = "This build cannot tell what is protecting the database.";
  }
  // The offers to encrypt and to remove encryption exclude each other, and neither is made unless
  // the host says encryption is available. The caution about losing the account goes with the
  // offer to encrypt, so it is read before the button is pressed.
  if (available && !encrypted) {
    section["availableText"] =
        "Windows encrypts the file against this user account. If the account is lost - a reinstall, a new machine, a "
        "wiped profile - the file cannot be read even on the same computer. Take a backup first and keep it somewhere "
        "else. This can be turned off again at any time.";
    section["encrypt"] = "Encrypt the database";
  }
  if (available && encrypted) section["remove"] = "Remove encryption";
  return section;
}

}  // namespace

// Works in three steps: word the status of the stored schedule, test the edited one, then lay out
// the texts. The passphrases typed on the page serve the hint, the mismatch check and the test for
// a known passphrase; they are not copied into the answer as fields.
json backupScreenView(const state::StoreState& st, const json& args) {
  const std::string passphrase = textArg(args, "passphrase");
  const std::string again = textArg(args, "passphraseAgain");
  const BackupSchedule stored = storedSchedule(st);
  const BackupStatusText status = backupStatusText(stored, st.clock().now());

  // The schedule as the fields stand, for the check before switching on or saving.
  BackupSchedule edited = stored;
  // When the page sends a schedule it replaces the stored copy whole: a field it leaves out takes
  // scheduleFromJson's default, not the stored value. Without one, the stored schedule is what
  // gets tested.
  if (args.is_object() && args.contains("schedule")) edited = scheduleFromJson(args["schedule"]);
  edited.enabled = true;
  // A passphrase counts as known when one is typed now or when a run is on record. A schedule that
  // has run can thus be changed without typing the passphrase again, while one with no run asks
  // for it.
  const bool passphraseKnown = !textArg(args, "schedulePassphrase").empty() || stored.lastRunAt.has_value();
  std::optional<bool> writable;
  // Taken only when it is a real true or false. Otherwise it stays none, and scheduleProblem
  // passes over the folder check instead of calling the folder unwritable.
  if (args.is_object() && args.contains("writable") && args["writable"].is_boolean()) writable = args["writable"].get<bool>();
  const auto problem = scheduleProblem(edited, passphraseKnown, writable);

  // The mismatch text waits until something is in the second passphrase field, so typing the first
  // raises no complaint. The automatic section is good only when the stored schedule is on and has
  // no warning; one just switched on is not yet good, because a schedule with no run carries a
  // warning. A null problem means the fields would pass.
  return json{
      {"download",
       {{"heading", "Download a backup"},
        {"text",
         "Saves every sale, product, ledger entry and setting to a single file. Keep it somewhere off this device - an "
         "email to yourself, a USB stick, or cloud storage. Because it goes to those places, it is encrypted before "
         "it leaves."},
        {"encryptLabel", "Encrypt this backup with a passphrase"},
        {"passphraseLabel", "Passphrase"},
        {"placeholder", "Four unrelated words"},
        {"hint", passphraseHint(passphrase)},
        {"againLabel", "Type it again"},
        {"mismatch", !again.empty() && again != passphrase ? json("These do not match yet.") : json(nullptr)},
        {"lostBold", "A lost passphrase is a lost backup."},
        {"lostRest",
         " There is no reset and no recovery, by us or by anyone. Write it down and keep it somewhere that is not "
         "with the backup file."},
        {"plainWarning",
         "An unencrypted backup can be read by anyone who gets the file: every sale, every customer, every price and "
         "the whole fiscal archive. Only do this if you are keeping it somewhere you control completely."},
        {"button", "Download backup file"}}},
      {"automatic",
       {{"heading", "Automatic backup"},
        {"status", {{"heading", status.heading}, {"detail", status.detail},
                    {"warning", status.warning ? json(*status.warning) : json(nullptr)}}},
        {"good", stored.enabled && !status.warning},
        {"schedule", toJson(stored)},
        {"folderLabel", "Folder to back up into"},
        {"folderPlaceholder", "A folder your cloud storage already syncs"},
        {"foundLabel", "Found on this machine:"},
        {"check", "Check this folder"},
        {"frequencyLabel", "How often"},
        {"frequencies", json::array({{{"value", "daily"}, {"label", "Every day"}},
                                     {{"value", "weekly"}, {"label", "Every week"}}})},
        {"keepLabel", "How many to keep"},
        {"keepNote", "Older ones are deleted after a new one is safely written. Nothing else in the folder is ever touched."},
        {"passphraseLabel", "Passphrase for these backups"},
        {"passphrasePlaceholder", "Four unrelated words"},
        {"warning", std::string(PASSPHRASE_WARNING)},
        {"problem", problem ? json(*problem) : json(nullptr)},
        {"turnOn", "Turn on automatic backup"},
        {"save", "Save changes"},
        {"now", "Back up now"},
        {"turnOff", "Turn off"},
        {"onText", "Automatic backup is on."},
        {"offText", "Automatic backup is off."},
        {"notSaved", "It could not be saved."},
        {"didNotRun", "The backup did not run."},
        {"backedUpTo", "Backed up to "}}},
      {"atRest", atRestSection(args.is_object() && args.contains("atRest") ? args["atRest"] : json(nullptr))},
      {"restore",
       {{"heading", "Restore from a backup"},
        {"textBefore", "Restoring "},
        {"textBold", "replaces everything"},
        {"textAfter",
         " currently on this till with the contents of the backup file. Only do this on a fresh device or after a "
         "data loss."},
        {"choose", "Choose a backup file…"},
        {"chooserTitle", "Choose a backup file"},
        {"filterName", "Kestro POS backups (.json)"},
        {"noChooser", "This window cannot show a file chooser. Type the path of the backup file on this machine."},
        {"pathLabel", "The backup file on this machine"},
        {"button", "Open the backup"},
        {"passphrasePlaceholder", "The passphrase this backup was made with"},
        {"cancel", "Cancel"},
        {"replace", "Replace all data with this backup"}}},
  };
}

}  // namespace kestro::shell
