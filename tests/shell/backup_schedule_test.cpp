/*
 * Checks the automatic backup from its pure rules up to the store's actions. The first group feeds
 * hand-built schedules and a fixed time to the functions that decide whether a run is due, what
 * the status says and what blocks switching on. The BackupActions fixture then builds a real store
 * over a test database, with a fake secret wrapper and a fake host that writes into folders beside
 * that database. Its tests save a schedule, run it, download and restore a backup, and read the
 * results back from the tables, the files and the audit trail. The last two check the view the
 * backup screen is drawn from.
 */
#include "app/shell/backup_module.h"
#include "app/shell/backup_schedule.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/fiscal/receipt_crypto.h"
#include "app/shell/backup_file.h"
#include "app/shell/backup_screen.h"
#include "base/base64.h"
#include "base/clock.h"
#include "tests/state/store_fixture.h"

namespace kestro::shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// In milliseconds, the unit of the clock and of DAY_MS, so the two can be mixed in one table of
// cases.
constexpr std::int64_t HOUR = 3'600'000;
// A fixed instant, so the rule tests give the same answer whatever the machine's own clock says.
const std::int64_t NOW = *base::instantMillis("2026-03-20T08:00:00.000Z");

// An enabled schedule with a folder, which a test then spoils in one field. lastRunAgo is
// milliseconds before NOW: 23 * HOUR stores 2026-03-19T09:00:00.000Z. Without it lastRunAt stays
// unset, which stands for a schedule that has never run.
BackupSchedule on(std::string frequency = "daily", std::optional<std::int64_t> lastRunAgo = std::nullopt) {
  BackupSchedule s;
  s.enabled = true;
  s.folder = "/media/cloud";
  s.frequency = std::move(frequency);
  if (lastRunAgo) s.lastRunAt = base::toIsoInstant(NOW - *lastRunAgo);
  return s;
}

// Covers both sides of the due boundary, and the states in which the time of the last run does not
// matter or cannot be read.
TEST(BackupScheduleRules, WhenABackupIsDue) {
  struct Case {
    std::string what;
    BackupSchedule schedule;
    bool due;
  };
  // Three schedules that on() cannot express: switched off, a folder of spaces only, which counts
  // as no folder, and a last run that does not parse. The last must come out as due, so that a
  // damaged time cannot stop backups for good.
  BackupSchedule off = on();
  off.enabled = false;
  BackupSchedule noFolder = on();
  noFolder.folder = "  ";
  BackupSchedule garbled = on();
  garbled.lastRunAt = "yesterday-ish";
  // The boundary itself is due: 23 hours after a daily run is too early and exactly 24 is enough,
  // as 6 and 7 days are for a weekly one.
  const std::vector<Case> cases = {
      {"off", off, false},
      {"no folder", noFolder, false},
      {"never run", on(), true},
      {"daily, 23 hours ago", on("daily", 23 * HOUR), false},
      {"daily, 24 hours ago", on("daily", 24 * HOUR), true},
      {"an unreadable time", garbled, true},
      {"weekly, 6 days ago", on("weekly", 6 * DAY_MS), false},
      {"weekly, 7 days ago", on("weekly", 7 * DAY_MS), true},
  };
  for (const Case& c : cases) EXPECT_EQ(isBackupDue(c.schedule, NOW), c.due) << c.what;
}

// The states are tried in the order in which they hide one another: off, no folder, never run,
// failed, and then the age of the last backup.
TEST(BackupScheduleRules, StatusTexts) {
  BackupSchedule off;
  auto t = backupStatusText(off, NOW);
  EXPECT_EQ(t.heading, "Automatic backup is off");
  EXPECT_FALSE(t.warning);

  BackupSchedule noFolder = on();
  noFolder.folder = "";
  t = backupStatusText(noFolder, NOW);
  EXPECT_EQ(t.heading, "No folder chosen");
  EXPECT_EQ(t.warning, "Choose a folder your cloud storage already syncs, or nothing is being backed up.");

  t = backupStatusText(on("weekly"), NOW);
  EXPECT_EQ(t.heading, "Set to back up every week");
  EXPECT_EQ(t.detail, "Backups will be written to /media/cloud.");
  EXPECT_EQ(t.warning, "Nothing has been written yet. The first backup runs the next time the till is opened.");
  // This schedule has no last run either, yet the warning is the stored error and not "Nothing has
  // been written yet", so a failure takes precedence over never having run.
  BackupSchedule failed = on();
  failed.lastError = "The backup folder is not there: /media/cloud";
  EXPECT_EQ(backupStatusText(failed, NOW).warning,
            "The last attempt failed: The backup folder is not there: /media/cloud");

  struct Case {
    BackupSchedule schedule;
    std::string heading;
    std::optional<std::string> warning;
  };
  // A backup may be late by one whole period before the warning appears. For a daily schedule 48
  // hours is still quiet and 49 hours warns, though both read "2 days ago". For a weekly one 10
  // days is quiet and 15 days, past twice seven, warns.
  const std::vector<Case> cases = {
      {on("daily", HOUR), "Backed up today", std::nullopt},
      {on("daily", 30 * HOUR), "Backed up yesterday", std::nullopt},
      {on("daily", 48 * HOUR), "Backed up 2 days ago", std::nullopt},
      {on("daily", 49 * HOUR), "Backed up 2 days ago",
       "No backup has been written for 2 days, though it is set to run every day. Check that the folder still "
       "exists and that this machine has been switched on."},
      {on("weekly", 10 * DAY_MS), "Backed up 10 days ago", std::nullopt},
      {on("weekly", 15 * DAY_MS), "Backed up 15 days ago",
       "No backup has been written for 15 days, though it is set to run every week. Check that the folder still "
       "exists and that this machine has been switched on."},
  };
  for (const Case& c : cases) {
    t = backupStatusText(c.schedule, NOW);
    EXPECT_EQ(t.heading, c.heading);
    // on() never sets keepCount, so the 14 here is the schedule's default.
    EXPECT_EQ(t.detail, "Written to /media/cloud, keeping the last 14.");
    EXPECT_EQ(t.warning, c.warning) << c.heading;
  }
}

// The second argument tells whether there is a passphrase. The third is the result of testing the
// folder for writing, where nullopt means it has not been tested.
TEST(BackupScheduleRules, WhatStopsSwitchingItOn) {
  BackupSchedule blank = on();
  blank.folder = " ";
  EXPECT_EQ(scheduleProblem(blank, true, std::nullopt), "Choose a folder to back up into.");
  EXPECT_EQ(scheduleProblem(on(), true, false),
            "That folder cannot be written to. Check the path, and that any network drive or cloud folder it points "
            "at is actually there.");
  // Only a fragment is looked for, so the rest of the sentence can change without breaking this
  // test.
  EXPECT_NE(scheduleProblem(on(), false, true)->find("Set a passphrase."), std::string::npos);
  BackupSchedule none = on();
  none.keepCount = 0;
  EXPECT_EQ(scheduleProblem(none, true, true), "Keep at least one backup.");
  // An untested folder is no obstacle: only a definite false blocks switching on.
  EXPECT_EQ(scheduleProblem(on(), true, std::nullopt), std::nullopt);
  // Reading from JSON repairs what scheduleProblem would refuse: an empty or zero keepCount
  // becomes 1, and an unknown frequency falls back to daily. A keepCount of 0 can therefore reach
  // scheduleProblem only from a schedule built directly, as above.
  EXPECT_EQ(scheduleFromJson(json{{"keepCount", ""}}).keepCount, 1);
  EXPECT_EQ(scheduleFromJson(json{{"keepCount", 0}}).keepCount, 1);
  EXPECT_EQ(scheduleFromJson(json{{"frequency", "hourly"}}).frequency, "daily");
}

// Wraps by marking; refuses when told to.
class MarkingSecrets : public port::SecretWrapper {
 public:
  // Makes protect throw, as on a machine with no key store. Tests switch it on and off while the
  // store holds this same object.
  bool refuse = false;
  // Counts the calls to protect, refused ones included, because it goes up before the throw. An
  // unchanged count proves that wrapping was never attempted.
  int protects = 0;
  bool available() override { return true; }
  std::string protect(const std::string& plaintextBase64) override {
    ++protects;
    if (refuse) throw std::runtime_error("no key store");
    return "sealed:" + plaintextBase64;
  }
  // Undoes protect by cutting off the 7 characters of "sealed:". A value without that prefix
  // throws, so a passphrase written to the table unwrapped would fail the run.
  std::string unprotect(const std::string& wrapped) override {
    if (wrapped.rfind("sealed:", 0) != 0) throw std::runtime_error("not ours");
    return wrapped.substr(7);
  }
};

// A store with the backup actions, logged in as the owner, whose secrets and host are fakes the
// tests can steer. Downloads and scheduled backups land in separate folders, so a test can tell
// which way a file went.
class BackupActions : public testing::StoreTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, shell::backupModule());
    return list;
  }

  // Replaces the base fixture's store with one built from its own options. The base SetUp runs
  // first because the clock and the counter's context are taken from it.
  void SetUp() override {
    StoreTest::SetUp();
    fs::create_directories(cloud());
    fs::create_directories(downloads());
    state::StoreOptions options;
    options.catalogue = catalogue();
    options.clock = &clock;
    // Drops whatever the store asks to have run later, so a backup happens here only when a test
    // calls for one.
    options.schedule = [](std::int64_t, std::function<void()>) {};
    options.secrets = secrets;
    // Goes through host(), which looks at writeInstead on each call, so a test can change the
    // host's behaviour after the store has been built.
    options.host = std::make_shared<port::CommandPort>([this](const std::string& command, const json& args) { return host(command, args); });
    store = std::make_unique<state::Store>(std::move(options));
    // The context has to be in the state before reloadContext runs, and the owner can be logged in
    // only once the shop's data is loaded.
    store->setState([&](state::StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    store->reloadContext();
    logIn(*store, "owner");
  }

  // The host's two file commands, writing where the test looks.
  json host(const std::string& command, const json& args) {
    // Only the folder command is replaced; save_file keeps working while a test makes scheduled
    // runs fail.
    if (writeInstead && command == "backup_write_to_folder") return writeInstead();
    const std::string bytes = *base::decodeBase64(args.at("base64Content").get<std::string>());
    fs::path path;
    if (command == "backup_write_to_folder") {
      path = fs::path(args.at("folder").get<std::string>()) / args.at("fileName").get<std::string>();
    } else if (command == "save_file") {
      path = downloads() / args.at("fileName").get<std::string>();
    } else {
      throw std::runtime_error("Command " + command + " not found");
    }
    // An ofstream on a missing folder would fail without a word, so the folder is checked first
    // and the failure thrown, as the host reports it.
    if (!fs::is_directory(path.parent_path())) throw std::runtime_error("The backup folder is not there: x");
    std::ofstream(path, std::ios::binary) << bytes;
    // "pruned" stays empty because this host deletes no older backups, whatever keepCount says.
    return json{{"path", path.string()}, {"location", path.parent_path().string()}, {"pruned", json::array()}};
  }

  fs::path cloud() const { return t.folder() / "cloud"; }
  fs::path downloads() const { return t.folder() / "Downloads"; }
  json call(const std::string& action, const json& args = json::array()) { return store->call(action, args); }
  json schedule(bool enabled, std::string folder) {
    return json{{"enabled", enabled}, {"folder", std::move(folder)}, {"frequency", "daily"}, {"keepCount", 3}};
  }
  // Reads a column of the saved schedule straight from the table, past the actions under test.
  // NULL comes back as nullopt and a number as text, so enabled reads "0". The row for 'biz' must
  // exist, and the column name goes into the SQL as it is.
  std::optional<std::string> stored(const std::string& column) {
    return t.db().queryOne("SELECT " + column + " AS v FROM backup_schedule WHERE business_id = 'biz'")->optText("v");
  }

  std::shared_ptr<MarkingSecrets> secrets = std::make_shared<MarkingSecrets>();
  const std::string passphrase = "maize kettle river lamp";
  std::function<json()> writeInstead;  // what the host does in place of writing into the folder
};

// Follows one schedule through its life: defaults, two refused saves, a good save, a run, a call
// that is too early, and switching off. The steps build on one another, so their order matters.
TEST_F(BackupActions, TheScheduleIsSavedWithAWrappedPassphraseAndRunsWhenDue) {
  EXPECT_EQ(call("backupSchedule")["keepCount"], 14);
  // A forced run with no folder leaves last_error alone.
  EXPECT_EQ(call("runScheduledBackup", json::array({true}))["error"], "No backup folder is set.");
  EXPECT_EQ(stored("last_error"), std::nullopt);

  // A short passphrase is refused before anything is wrapped or written.
  const int protects = secrets->protects;
  // The count of protect calls is compared with the one taken just before, so the check holds even
  // if something was wrapped earlier.
  auto r = call("saveBackupSchedule", json::array({schedule(true, cloud().string()), "short one"}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(secrets->protects, protects);
  EXPECT_EQ(stored("enabled"), "0");

  // The passphrase is long enough this time, so the save gets as far as the wrapper, which throws.
  // The answer is a sentence for the user and not the wrapper's "no key store", and no passphrase
  // is stored.
  secrets->refuse = true;
  r = call("saveBackupSchedule", json::array({schedule(true, cloud().string()), passphrase}));
  EXPECT_EQ(r["error"],
            "This machine could not store the passphrase securely, so automatic backup cannot be switched on here. "
            "Take backups by hand instead.");
  EXPECT_EQ(stored("passphrase_wrapped"), std::nullopt);
  secrets->refuse = false;

  ASSERT_EQ(call("saveBackupSchedule", json::array({schedule(true, cloud().string()), passphrase}))["ok"], true);
  const std::string wrapped = *stored("passphrase_wrapped");
  EXPECT_EQ(wrapped.find(passphrase), std::string::npos);

  // Called without the forcing argument: the schedule has never run, so it is due.
  r = call("runScheduledBackup");
  ASSERT_EQ(r["ok"], true) << r;
  const std::string path = r["path"];
  EXPECT_EQ(fs::path(path).filename().string(), backupFileName("Chipo's Hardware", clock.now()));
  EXPECT_EQ(stored("last_path"), path);
  EXPECT_EQ(stored("last_run_at"), base::toIsoInstant(clock.now()));
  // Opening the file with the passphrase as typed proves the whole round trip: it was wrapped,
  // stored, unwrapped and used to seal this backup.
  std::ifstream sealed(path, std::ios::binary);
  std::ostringstream plain;
  decryptBackup(sealed, plain, passphrase);
  std::istringstream plainIn(plain.str());
  EXPECT_EQ(readBackup(plainIn).version, data::SCHEMA_VERSION);

  // An hour later it is not due, and the run records nothing.
  const auto audited = auditRows().size();
  clock.advance(HOUR);
  // The whole answer is compared: a run that is not due succeeds with no path, which is how a
  // caller can tell that nothing was written.
  EXPECT_EQ(call("runScheduledBackup"), (json{{"ok", true}}));
  EXPECT_EQ(auditRows().size(), audited);
  EXPECT_EQ(auditRows().back().detail, "Automatic backup: " + path);

  // Turning it off keeps the passphrase.
  ASSERT_EQ(call("saveBackupSchedule", json::array({schedule(false, cloud().string()), nullptr}))["ok"], true);
  EXPECT_EQ(stored("passphrase_wrapped"), wrapped);
}

TEST_F(BackupActions, AStoredShortPassphraseFailsEveryRunAndTheFailureIsKept) {
  // Written straight into the table because saveBackupSchedule would refuse a passphrase this
  // short. It carries the "sealed:" mark and base64 that MarkingSecrets expects, so unwrapping
  // succeeds and the length check is what fails the run.
  t.db().run("INSERT INTO backup_schedule (business_id, enabled, folder, passphrase_wrapped) VALUES ('biz', 1, ?1, ?2)",
             {cloud().string(), "sealed:" + base::encodeBase64("8letters")});
  const auto r = call("runScheduledBackup");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], *checkPassphrase("8letters"));
  EXPECT_EQ(stored("last_error"), *checkPassphrase("8letters"));
  EXPECT_TRUE(fs::is_empty(cloud()));
}

// A run that fails keeps and answers a sentence: the host's own as it is, and in place of an
// internal text (the JSON reader's on an answer it cannot read, the system's) the sentence naming
// the run or the disk's, the detail in the log only.
TEST_F(BackupActions, AFailedRunKeepsTheSentenceShownNeverAnInternalText) {
  ASSERT_EQ(call("saveBackupSchedule", json::array({schedule(true, cloud().string()), passphrase}))["ok"], true);
  const std::string internal = "Kestro POS could not run the scheduled backup. Nothing was changed.";
  struct Case {
    const char* what;
    std::function<json()> host;
    std::string shown;
    std::string logged;  // empty: nothing
  };
  // Each host either throws or answers badly. The number in {"path", 3} makes the JSON library
  // throw a type error when the path is read as a string, which stands for an answer of the wrong
  // shape.
  const std::vector<Case> cases = {
      {"the host's sentence", []() -> json { throw std::runtime_error("The backup folder is not there: /media/cloud"); },
       "The backup folder is not there: /media/cloud", ""},
      {"an answer the JSON reader cannot take", [] { return json{{"path", 3}}; }, internal, "type must be string"},
      {"the system's text",
       []() -> json { throw fs::filesystem_error("rename", std::make_error_code(std::errc::permission_denied)); },
       internal, "Permission denied"},
      {"a full disk",
       []() -> json { throw fs::filesystem_error("write", std::make_error_code(std::errc::no_space_on_device)); },
       "The disk is full, so Kestro POS could not save this. Free some space on this computer's disk, then try again. "
       "Nothing was changed.",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeInstead = c.host;
    ::testing::internal::CaptureStderr();
    const json r = call("runScheduledBackup", json::array({true}));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // Comparing the whole object also proves that no extra field carries the internal text out.
    EXPECT_EQ(r, (json{{"ok", false}, {"error", c.shown}}));
    EXPECT_EQ(stored("last_error"), c.shown);
    if (c.logged.empty()) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find("The action runScheduledBackup failed: "), std::string::npos) << logged;
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
  }
  // None of the failures counted as a run. With the last run still unset the schedule stays due,
  // so the next unforced call tries again.
  EXPECT_EQ(stored("last_run_at"), std::nullopt);
}

// Takes a backup, adds sales after it, and walks the restore through its questions: passphrase,
// first confirmation, then a second one that names how many fiscal receipts will go. Nothing may
// be removed until the number agreed to matches what would be lost.
TEST_F(BackupActions, ADownloadedBackupRestoresAndTheLaterSaleIsGone) {
  EXPECT_EQ(call("exportBackup", json::array({{{"passphrase", passphrase}, {"passphraseAgain", "other"}}}))["error"],
            "The two passphrases do not match.");
  auto r = call("exportBackup", json::array({{{"passphrase", passphrase}, {"passphraseAgain", passphrase}}}));
  ASSERT_EQ(r["ok"], true) << r;
  const fs::path file = downloads() / "kestro-pos-backup-2026-03-05-encrypted.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(r["message"].get<std::string>().rfind("Backup saved to " + file.string() + ". Keep the passphrase", 0),
            0u)
      << r;
  EXPECT_EQ(auditRows().back().action, "backup");
  EXPECT_EQ(auditRows().back().detail, "0 sales, encrypted");

  // Since the backup: a sale with its fiscal receipt, and an audit row; and a row dated before
  // the backup that it does not hold (a clock set back), which goes with the rest.
  clock.advance(HOUR);
  // Adds a sale and its fiscal receipt directly, with n as both receipt numbers, so each call
  // needs a new n. It writes no audit row, which keeps the trail compared below predictable.
  const auto sell = [&](const std::string& n) {
    t.db().run(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
        "vat_total, grand_total) VALUES (?1, 'biz', 'branch', 'till', 'owner', '2026-03-05', 'USD', 0, 0, 100)",
        {"s" + n});
    t.db().run(
        "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, receipt_global_no, "
        "invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, created_at) VALUES "
        "(?1, ?2, 'biz', 'till', ?3, ?3, ?1, 'USD', 100, '2026-03-05', '{}', ?4)",
        {"fr" + n, "s" + n, std::int64_t{std::stoi(n)}, base::toIsoInstant(clock.now())});
  };
  sell("1");
  t.db().run(
      "INSERT INTO audit_log (id, business_id, at, action, detail) VALUES ('later', 'biz', ?1, 'checkout', "
      "'Sale s1'), ('skewed', 'biz', '2026-03-04T08:00:00.000Z', 'checkout', 'Sale s0')",
      {base::toIsoInstant(clock.now())});

  // The first two calls only ask: one without a passphrase, one with it but without "confirm". The
  // sale count after them shows that the database is still as it was.
  r = call("restoreBackup", json::array({{{"path", file.string()}}}));
  EXPECT_EQ(r["needsPassphrase"], true);
  EXPECT_EQ(r["prompt"], "This backup is encrypted. Enter its passphrase.");
  r = call("restoreBackup", json::array({{{"path", file.string()}, {"passphrase", passphrase}}}));
  // The number of tables is spelled out, so this line has to follow when the tables a backup
  // covers change.
  EXPECT_EQ(r["text"], "This backup contains 0 sales and 0 products across 131 tables.");
  const std::string oneReceipt =
      "Restoring this backup removes 1 fiscal receipt and 1 sale that are on this till but not in the backup. ZIMRA "
      "may already hold those receipts, and once removed they cannot be issued again. Remove them and restore?";
  EXPECT_EQ(r["second"]["question"], oneReceipt);
  EXPECT_EQ(r["second"]["removeFiscalReceipts"], 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM sale"), 1);

  // The first confirmation alone removes no fiscal receipt; nor does agreeing to fewer than go.
  const json confirmed{{"path", file.string()}, {"passphrase", passphrase}, {"confirm", true}};
  r = call("restoreBackup", json::array({confirmed}));
  EXPECT_EQ(r["needsSecondConfirm"], true) << r;
  EXPECT_EQ(r["question"], oneReceipt);
  // The owner was asked about one receipt, and now a second exists. Agreeing to 1 while 2 would go
  // must bring the question back with the new number, or a receipt issued in between would vanish
  // unseen.
  sell("2");
  json agreed = confirmed;
  agreed["removeFiscalReceipts"] = 1;
  r = call("restoreBackup", json::array({agreed}));
  EXPECT_EQ(r["needsSecondConfirm"], true) << r;
  EXPECT_EQ(r["removeFiscalReceipts"], 2);
  EXPECT_EQ(
      r["question"].get<std::string>().rfind("Restoring this backup removes 2 fiscal receipts and 2 sales that", 0), 0u)
      << r;
  EXPECT_EQ(count("SELECT count(*) AS n FROM fiscal_receipt"), 2);
  // Taken after the attempts that stopped to ask, so that their own audit rows are among those
  // expected to survive the restore.
  const auto trailBefore = auditRows();

  agreed["removeFiscalReceipts"] = 2;
  r = call("restoreBackup", json::array({agreed}));
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["message"], "Restore complete - reloading…");
  EXPECT_EQ(count("SELECT count(*) AS n FROM sale"), 0);
  EXPECT_EQ(count("SELECT count(*) AS n FROM fiscal_receipt"), 0);

  // The trail: the restored rows, then every row from the backup's time on in the order written
  // (the export's own, the later sale's, the attempts that stopped to ask), then the restore's;
  // the row dated before the backup is gone with the rest of what the file replaced.
  std::vector<std::string> expected;
  // "Sale s0" is the row dated 2026-03-04, a day before the backup, and the only one expected to
  // be lost.
  for (const auto& line : trailBefore) {
    if (line.detail != "Sale s0") expected.push_back(line.action + "|" + line.detail);
  }
  std::vector<std::string> after;
  for (const auto& line : auditRows()) after.push_back(line.action + "|" + line.detail);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "restore|0 sales; the restore removed 2 sales and 2 fiscal receipts not in the backup");
  // The restore's own row has just been checked; without it the rest must match the earlier trail
  // row by row, in the same order.
  after.pop_back();
  EXPECT_EQ(after, expected);
  // The context was loaded again from the restored data, and whoever restored it is logged out
  // to the restored business's login, the shift with them.
  EXPECT_TRUE(store->state()->loaded().business);
  EXPECT_FALSE(store->state()->currentStaff);
  EXPECT_FALSE(store->state()->shift);
  ASSERT_TRUE(store->state()->ctx->existing);
  EXPECT_EQ(store->state()->ctx->existing->businessId, store->state()->loaded().business->id);

  // The restore logged the owner out, so a new login comes before the next action.
  logIn(*store, "owner");
  r = call("restoreBackup", json::array({{{"path", file.string()}, {"passphrase", "wrong passphrase here"}}}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("That passphrase does not open this backup."), std::string::npos);
}

}  // namespace
}  // namespace kestro::shell

namespace kestro::shell {
namespace {

// The view is built from the store's state and the values typed on the screen, passed as JSON. A
// value left out means that field has not been touched or tested yet.
TEST_F(BackupActions, TheScreensViewCarriesTheStatusTheHintAndTheCheckBeforeSwitchingOn) {
  auto v = backupScreenView(*store->state(), json{{"passphrase", "maize kettle river lamp"}, {"passphraseAgain", "m"}});
  EXPECT_EQ(v["download"]["hint"], "Good. Write it down somewhere that is not with the backup.");
  EXPECT_EQ(v["download"]["mismatch"], "These do not match yet.");
  EXPECT_EQ(v["automatic"]["status"]["heading"], "Automatic backup is off");
  EXPECT_EQ(v["automatic"]["problem"], "Choose a folder to back up into.");
  // No passphrase is given here either, yet the folder is what gets reported, so an unwritable
  // folder comes before a missing passphrase.
  v = backupScreenView(*store->state(), json{{"schedule", schedule(true, cloud().string())}, {"writable", false}});
  EXPECT_EQ(v["automatic"]["problem"].get<std::string>().rfind("That folder cannot be written to.", 0), 0u);
  // "typed" is far too short to be saved, but the view only asks whether something was entered;
  // the length is judged on saving. With "writable" left out, the folder does not block either.
  v = backupScreenView(*store->state(),
                       json{{"schedule", schedule(true, cloud().string())}, {"schedulePassphrase", "typed"}});
  EXPECT_TRUE(v["automatic"]["problem"].is_null());
  EXPECT_EQ(v["download"]["mismatch"], nullptr);
}

// "atRest" is the host's report on how the database file is protected. The section depends on that
// report alone, and without one it is hidden.
TEST_F(BackupActions, TheDatabaseSectionFollowsWhatTheHostAnswered) {
  struct Case {
    json status;
    json state;  // null: the section is hidden
    bool good;
    bool encrypt;
    bool remove;
    bool detailShown;
  };
  // Encrypting is offered only where it is available and not yet done, and removing it only where
  // it is in place. The host's detail is shown only when encryption is not available; the other
  // two states leave it out even though the host sent one.
  const std::vector<Case> cases = {
      {nullptr, nullptr, false, false, false, false},
      {{{"platform", "linux"}, {"encrypted", false}, {"available", false}, {"detail", "What protects it."}},
       "Not known", false, false, false, true},
      {{{"platform", "windows"}, {"encrypted", false}, {"available", true}, {"detail", "In the clear."}},
       "The database is stored in the clear", false, true, false, false},
      {{{"platform", "windows"}, {"encrypted", true}, {"available", true}, {"detail", "Encrypted."}},
       "Encrypted against this Windows account", true, false, true, false},
  };
  for (const auto& c : cases) {
    const auto v = backupScreenView(*store->state(), c.status.is_null() ? json::object() : json{{"atRest", c.status}});
    SCOPED_TRACE(c.status.dump());
    if (c.state.is_null()) {
      EXPECT_TRUE(v["atRest"].is_null());
      continue;
    }
    const auto& t = v["atRest"];
    EXPECT_EQ(t["state"], c.state);
    EXPECT_EQ(t["good"], c.good);
    // An action that is not offered is null in the view, so these checks compare presence and
    // leave the wording free.
    EXPECT_EQ(!t["encrypt"].is_null(), c.encrypt);
    EXPECT_EQ(!t["remove"].is_null(), c.remove);
    EXPECT_EQ(!t["detail"].is_null(), c.detailShown);
    // Advice goes only with a database stored in the clear that could be encrypted; the other
    // states must carry none.
    EXPECT_EQ(t["whatToDo"].is_null(), c.state != "The database is stored in the clear");
  }
}

}  // namespace
}  // namespace kestro::shell
