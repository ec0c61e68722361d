/*
 * Checks the backup file from its name to its restore: the passphrase rules, which tables it
 * covers, what it holds, how it is sealed and what makes it be refused. Most tests follow one
 * path: a seeded source database is written out as JSON text, the text is perhaps altered, and it
 * is restored into a second database whose tables are then compared with the source or with their
 * own earlier state. Refusals are compared by their full wording, since that is what tells the
 * causes apart. Two things stay with the machine and are checked throughout: a till's private key
 * and the backup schedule.
 */
#include "app/shell/backup_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/migrations.h"
#include "app/shell/backup_restore.h"
#include "tests/shell/backup_test_support.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro::shell {
namespace {

using testing::TempDatabase;

TEST(BackupNames, FolderFileNamesAndDownloadNames) {
  const std::int64_t nineThirty = 1772357400000;  // 2026-03-01T09:30:00Z
  struct Case {
    std::string business;
    std::string name;
  };
  // Apostrophes vanish, straight or curly, so "Bob's" becomes "Bobs", while a run of spaces
  // becomes one hyphen and spaces at the ends are dropped. A name with nothing usable left becomes
  // "kestro", and a long one is cut at 40 characters.
  const std::vector<Case> cases = {
      {"Bob's Shop!", "2026-03-01-0930-Bobs-Shop-backup.json"},
      {"&&&", "2026-03-01-0930-kestro-backup.json"},
      {"  Tariro   Foods  ", "2026-03-01-0930-Tariro-Foods-backup.json"},
      {"Chipo\xE2\x80\x99s Hardware", "2026-03-01-0930-Chipos-Hardware-backup.json"},
      {std::string(50, 'A'), "2026-03-01-0930-" + std::string(40, 'A') + "-backup.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(backupFileName(c.business, nineThirty), c.name) << c.business;
  // 15 characters of date and time, a hyphen, the one letter and the 12 of "-backup.json" make 29.
  EXPECT_EQ(backupFileName("B", nineThirty).size(), 29u);
  EXPECT_EQ(downloadFileName("2026-03-01", true), "kestro-pos-backup-2026-03-01-encrypted.json");
  EXPECT_EQ(downloadFileName("2026-03-01", false), "kestro-pos-backup-2026-03-01.json");
}

TEST(BackupPassphrase, RefusalsAndHints) {
  EXPECT_EQ(checkPassphrase(""), "Choose a passphrase for this backup.");
  // Eleven characters, one short of the limit.
  EXPECT_EQ(checkPassphrase("elevenchars"),
            "Use at least 12 characters. Four unrelated words are easier to remember than a short password and far "
            "harder to break.");
  // Thirteen characters, so the length is enough and the space at the end is what gets it refused.
  EXPECT_EQ(checkPassphrase("twelve chars "),
            "The passphrase starts or ends with a space, which is easy to lose when it is typed again. Remove it.");
  EXPECT_EQ(checkPassphrase(" twelve chars"), checkPassphrase("twelve chars "));
  // Exactly twelve characters, counting the space inside, which is allowed. No value means no
  // objection.
  EXPECT_EQ(checkPassphrase("twelve chars"), std::nullopt);
  EXPECT_EQ(passphraseHint("maize kettle river lamp"), "Good. Write it down somewhere that is not with the backup.");
  // A hint is advice and not a refusal: 21 letters without a space count as long enough, but the
  // warmer praise goes to the four words above.
  EXPECT_EQ(passphraseHint("abcdefghijklmnopqrstu"), "Long enough. Write it down somewhere safe.");
  EXPECT_EQ(passphraseHint("short one"), "Longer is better. Four unrelated words beat a short complicated password.");
}

TEST(BackupTables, EveryTableOfTheSchemaIsBackedUpOrLeftOutByName) {
  TempDatabase t;
  // The tables are read from the schema itself, so a migration that adds one makes this test fail
  // until the table is named in one of the two lists. SQLite's own tables and those starting with
  // "speed" are passed over.
  for (const data::Row& row : t->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                       "'sqlite_%' AND name NOT LIKE 'speed_%'")) {
    const std::string name = row.text("name");
    const bool machine = std::find(MACHINE_TABLES.begin(), MACHINE_TABLES.end(), name) != MACHINE_TABLES.end();
    EXPECT_TRUE(isBackupTable(name) || machine) << name;
  }
  // The other direction: a name in BACKUP_TABLES that the schema does not have, such as a dropped
  // or misspelt table, fails here.
  for (std::string_view table : BACKUP_TABLES) {
    EXPECT_FALSE(t->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1",
                          {std::string(table)})
                     .empty())
        << table;
  }
}

// Gives each test a source holding the sample shop and a target without it, so that whatever
// appears in the target came from the file or from the test itself.
class BackupRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { seedShop(source.db()); }
  TempDatabase source;
  TempDatabase target;
};

TEST_F(BackupRoundTrip, KeepsEveryTableExactlyButTheSigningKey) {
  const std::string file = backupText(source.path());
  // The key is replaced by a marker and not left out, so the file still tells a till that had a
  // key from one that had none.
  EXPECT_NE(file.find("\"device_private_key\": \"withheld:not-in-backup\""), std::string::npos);
  EXPECT_EQ(file.find("PKCS8-SECRET"), std::string::npos);

  std::istringstream in(file);
  const BackupSummary summary = readBackup(in);
  EXPECT_EQ(summary.version, data::SCHEMA_VERSION);
  EXPECT_EQ(summary.products, 2);
  // Written out as a number so that a change in how many tables a backup carries cannot pass
  // unnoticed.
  EXPECT_EQ(summary.tables, 131);

  // The target starts with another shop, which shows that a restore replaces what is there and
  // does not add to it.
  target->run("INSERT INTO business (id, name, created_at) VALUES ('old', 'Old shop', '2025-01-01')");
  target->run("INSERT INTO backup_schedule (business_id, folder) VALUES ('old', '/media/cloud')");
  restoreText(target.db(), file);
  for (std::string_view table : BACKUP_TABLES) {
    std::vector<std::string> expected = dumpTable(source.db(), table);
    // The till table is the one place where the copy may differ: the expected rows get the marker
    // where the source has its key.
    if (table == "till") {
      for (std::string& row : expected) {
        const auto at = row.find("PKCS8-SECRET");
        // 12 is the length of "PKCS8-SECRET", so exactly the key is replaced and the rest of the
        // row must still match.
        if (at != std::string::npos) row.replace(at, 12, "withheld:not-in-backup");
      }
    }
    EXPECT_EQ(dumpTable(target.db(), table), expected) << table;
  }
  // The rate came back as the same double, not a rounded text.
  EXPECT_EQ(target->queryOne("SELECT rate FROM exchange_rate")->real("rate"), 0.1 + 0.2);
  EXPECT_TRUE(target->queryOne("SELECT typeof(rate) AS t FROM exchange_rate")->text("t") == "real");
  // This machine's schedule stays.
  EXPECT_EQ(target->queryOne("SELECT folder FROM backup_schedule")->text("folder"), "/media/cloud");
  // The audit trail is guarded again.
  EXPECT_EQ(target->queryOne("SELECT count(*) AS n FROM sqlite_master WHERE type = 'trigger' AND name IN "
                             "('audit_log_no_update', 'audit_log_no_delete')")
                ->integer("n"),
            2);
}

// The scratch folders beside a database.
std::vector<std::filesystem::path> scratchBeside(const TempDatabase& db) {
  std::vector<std::filesystem::path> out;
  // Looks just at the database's own folder and matches by the start of the name, because the rest
  // of a scratch folder's name is not known here.
  for (const auto& e : std::filesystem::directory_iterator(db.folder())) {
    if (e.path().filename().string().starts_with("kestro-backup-")) out.push_back(e.path());
  }
  return out;
}

// A stream that looks, at the first byte written to it, for the plain snapshot a backup is read
// from while it is written.
class Watching : public std::streambuf {
 public:
  explicit Watching(std::function<void()> look) : look_(std::move(look)) {}

 protected:
  int_type overflow(int_type c) override {
    // The callback is taken out before it is called, so it runs once however many bytes follow.
    // not_eof then gives a value that means success, or the stream would count as failed.
    if (look_) std::exchange(look_, nullptr)();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    // A block of text arrives here and not in overflow, so both need the same one-time look.
    // Returning `n` claims the whole block was written although the bytes are dropped.
    if (look_) std::exchange(look_, nullptr)();
    return n;
  }

 private:
  std::function<void()> look_;
};

TEST_F(BackupRoundTrip, PlainCopiesLiveBesideTheDatabaseOwnerOnlyAndGoWhenDone) {
  std::vector<std::filesystem::path> during;
  std::filesystem::perms mode{};
  bool snapshotThere = false;
  Watching watching([&] {
    during = scratchBeside(source);
    // Returns before indexing an empty list. The assertion after the write then reports how many
    // folders there were.
    if (during.size() != 1) return;
    // The mask keeps the permission bits alone, so the comparison with owner_all below is exact.
    mode = std::filesystem::status(during[0]).permissions() & std::filesystem::perms::all;
    snapshotThere = std::filesystem::exists(during[0] / "snapshot.db");
  });
  std::ostream out(&watching);
  // Writing to `out` is what sets off the look, so the folder is inspected while the backup is
  // still being made.
  writeBackup(source.path(), out, "2026-03-01T09:30:00.000Z");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(snapshotThere);
  // The snapshot is readable without a passphrase, so its folder must give the group and others no
  // access.
  EXPECT_EQ(mode, std::filesystem::perms::owner_all);
  // The same search that found one folder during the write must find none once it has returned.
  EXPECT_TRUE(scratchBeside(source).empty());

  restoreText(target.db(), backupText(source.path()));
  EXPECT_TRUE(scratchBeside(target).empty());
  EXPECT_TRUE(scratchBeside(source).empty());
}

TEST_F(BackupRoundTrip, ATillWithoutAKeyStaysNullAndThisMachinesKeyIsKeptForItsOwnDevice) {
  // The insert names no private key, so this till's key is NULL in the source.
  source->run("INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES ('t2', 'branch', "
              "'Till 2', 'fp2')");
  const std::string file = backupText(source.path());
  // This machine holds the same till with its key: restoring keeps that key.
  restoreText(source.db(), file);
  // The file holds just the marker for this till, so the key can only have come from the database
  // being restored into.
  EXPECT_EQ(source->queryOne("SELECT device_private_key AS k FROM till WHERE id = 'till'")->text("k"),
            "PKCS8-SECRET");
  // A till that had no key must not gain the marker, which would say that one had been withheld.
  EXPECT_TRUE(source->queryOne("SELECT device_private_key AS k FROM till WHERE id = 't2'")->isNull("k"));
  // Another machine gets the marker, never a key.
  restoreText(target.db(), file);
  EXPECT_EQ(target->queryOne("SELECT device_private_key AS k FROM till WHERE id = 'till'")->text("k"),
            "withheld:not-in-backup");
}

TEST_F(BackupRoundTrip, AMissingTableRestoresEmpty) {
  std::string file = backupText(source.path());
  // Has the same id as the shop in the file, so the schedule below belongs to a business that is
  // there before and after the restore.
  target->run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Same shop', '2025-01-01')");
  target->run("INSERT INTO backup_schedule (business_id, folder) VALUES ('biz', '/media/cloud')");
  restoreText(target.db(), file);
  // Shows that products did arrive the first time; without this the zero below would prove
  // nothing.
  ASSERT_EQ(target->queryOne("SELECT count(*) AS n FROM product")->integer("n"), 2);
  restoreText(target.db(), withoutTable(file, "product"));
  // A table the file does not mention is emptied, not left with its old rows, so the shop never
  // mixes two states.
  EXPECT_EQ(target->queryOne("SELECT count(*) AS n FROM product")->integer("n"), 0);
  EXPECT_EQ(target->queryOne("SELECT count(*) AS n FROM business")->integer("n"), 1);
  EXPECT_EQ(target->queryOne("SELECT folder FROM backup_schedule")->text("folder"), "/media/cloud");
}

TEST_F(BackupRoundTrip, TheAuditTrailKeepsWhatWasWrittenFromTheBackupsTimeOn) {
  // Dated half an hour before the backup is made, so this is the one entry of the trail that the
  // file itself brings.
  source->run(
      "INSERT INTO audit_log (id, business_id, at, action) VALUES ('in-file', 'biz', "
      "'2026-03-01T09:00:00.000Z', 'login')");
  const std::string file = backupText(source.path());  // made at 2026-03-01T09:30:00.000Z
  std::string untimed = file;
  // Cuts from the created_at line up to the start of the tables line. The two leading spaces are
  // part of both searches, so they depend on how the file is indented.
  untimed.erase(untimed.find("  \"created_at\""), untimed.find("  \"tables\"") - untimed.find("  \"created_at\""));
  // The trail after: the restored row first, then the kept ones in the order they were written.
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> trail;
  };
  // The limit is the file's time, 09:30, and it counts as inside: 'at-the-time' stays and
  // 'before', from 09:10, goes.
  const std::vector<Case> cases = {
      {"timed", file, {"in-file", "after", "at-the-time"}},
      // Without its time nothing the file lacks can be told apart: all of it stays.
      {"without its time", untimed, {"in-file", "after", "before", "at-the-time"}},
  };
  for (const Case& c : cases) {
    TempDatabase live;
    // A fresh database for each case, since a restore changes the trail that the next case would
    // start from. It holds the same business 'biz' as the file.
    seedShop(live.db());
    live->run("INSERT INTO business (id, name, created_at) VALUES ('old', 'Old shop', '2025-01-01')");
    // Written in this order; a row of a business the file does not hold has nothing to belong to.
    live->run(
        "INSERT INTO audit_log (id, business_id, at, action) VALUES ('after', 'biz', '2026-03-01T10:00:00.000Z', "
        "'checkout'), ('before', 'biz', '2026-03-01T09:10:00.000Z', 'checkout'), ('at-the-time', 'biz', "
        "'2026-03-01T09:30:00.000Z', 'backup'), ('old-shop', 'old', '2026-03-01T11:00:00.000Z', 'checkout')");
    ScratchFolder scratch(scratchHome(live.path()));
    {
      // The braces around this close the stream, so the whole text is on disk before the restore
      // opens the file.
      std::ofstream out(scratch.file("in.json"), std::ios::binary);
      out << c.text;
    }
    const RestoreOutcome outcome = restoreBackupFile(live.db(), scratch.file("in.json"));
    std::vector<std::string> trail;
    // Sorted by rowid and not by time, because the order of writing is what is checked: 'after'
    // comes before 'at-the-time' although its time is later.
    for (const data::Row& row : live->query("SELECT id FROM audit_log ORDER BY rowid")) trail.push_back(row.text("id"));
    EXPECT_EQ(trail, c.trail) << c.what;
    // One less than the trail, as 'in-file' came from the backup and was not kept: 2 for the timed
    // file and 3 for the untimed one.
    EXPECT_EQ(outcome.keptAuditRows, static_cast<std::int64_t>(c.trail.size() - 1)) << c.what;
  }
}

TEST_F(BackupRoundTrip, ANewerFileIsRefusedAndAnOlderOneIsBroughtForward) {
  const std::string file = backupText(source.path());
  std::string newer = file;
  // `"version": 97` is 13 characters long. The 97 must follow data::SCHEMA_VERSION: when the text
  // is not found, replace throws instead of testing anything.
  newer.replace(newer.find("\"version\": 97"), 13, "\"version\": 98");
  EXPECT_EQ(restoreError(target.db(), newer),
            "This backup was made by a newer version (schema v98). Update the app before restoring.");

  // A file written at version 60, before later migrations added their tables and columns.
  TempDatabase old(TempDatabase::Schema::Empty);
  // Applying just the first 60 migrations to an empty database gives the schema as it stood at
  // version 60.
  data::migrate(old.db(), std::span(data::MIGRATIONS).first(60));
  old->run("INSERT INTO business (id, name, created_at) VALUES ('b60', 'Sixty', '2024-01-01T00:00:00.000Z')");
  old->run("INSERT INTO product (id, business_id, sku, name, selling_price) VALUES ('p', 'b60', 'S1', 'Salt', 150)");
  std::string oldFile = backupText(old.path());
  // The backup is stamped with the current version even when its tables are older, so the number
  // is set back to 60 by hand.
  oldFile.replace(oldFile.find("\"version\": 97"), 13, "\"version\": 60");
  restoreText(target.db(), oldFile);
  // The target has the current schema, so these values show that rows from the older layout found
  // their way into it.
  EXPECT_EQ(target->queryOne("SELECT name FROM business")->text("name"), "Sixty");
  EXPECT_EQ(target->queryOne("SELECT selling_price FROM product")->integer("selling_price"), 150);
}

TEST_F(BackupRoundTrip, CraftedFilesAreRefusedWithTheTablesUnchanged) {
  const std::string file = backupText(source.path());
  // Fills the target first, so that a refusal which had already cleared or half filled a table
  // would show in the comparison.
  restoreText(target.db(), file);
  const auto before = dumpTable(target.db(), "product");
  const std::string row = "\"sku\": \"S1\"";
  // The cases below swap this text for another. If the sample shop no longer held it, they would
  // stop with an exception instead of a clear failure.
  ASSERT_NE(file.find(row), std::string::npos);
  struct Case {
    std::string what;
    std::string text;
    std::string error;
  };
  // Changes the first occurrence alone. That is why the orphan case is reported for the table
  // branch, the first in the file to carry that business_id.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string f = file;
    f.replace(f.find(from), from.size(), to);
    return f;
  };
  // Each case changes one thing, and column and table names are checked against the known schema,
  // so SQL in a key ends as a name in the message. The null sku at the end has a valid form and is
  // turned down later, by the database itself.
  const std::vector<Case> cases = {
      {"SQL in a key", replaced(row, "\"sku\\\") VALUES (1); DROP TABLE product; --\": \"S1\""),
       "The backup's table product has a column this version does not know: sku\") VALUES (1); DROP TABLE "
       "product; --."},
      {"unknown column", replaced(row, "\"colour\": \"S1\""),
       "The backup's table product has a column this version does not know: colour."},
      {"unknown table", replaced("\"product\": [", "\"sqlite_master\": ["),
       "The backup holds a table this version does not know: sqlite_master."},
      {"nested value", replaced(row, "\"sku\": {\"a\": 1}"),
       "The backup's table product has a value in column sku that is not text, a number or empty."},
      {"a list value", replaced(row, "\"sku\": [1]"),
       "The backup's table product has a value in column sku that is not text, a number or empty."},
      {"a true value", replaced(row, "\"sku\": true"),
       "The backup's table product has a value in column sku that is not text, a number or empty."},
      {"orphan", replaced("\"business_id\": \"biz\"", "\"business_id\": \"nobody\""),
       "The backup's table branch holds a row whose business is not in the backup, so the file is incomplete and "
       "nothing was restored."},
      {"not a backup", replaced("\"kestro-pos-backup\"", "\"other\""), "Not a Kestro POS backup file"},
      {"no tables", replaced("\"tables\": {", "\"rows\": {"), "Backup file is missing table data"},
      {"a constraint", replaced(row, "\"sku\": null"), ""},
  };
  for (const Case& c : cases) {
    const std::string error = restoreError(target.db(), c.text);
    // An empty expected text means that the restore must fail but its wording is not fixed here.
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty()) << c.what;
    } else {
      EXPECT_EQ(error, c.error) << c.what;
    }
    // Checked after each case, since the target is shared and one leftover would blur all the
    // cases after it.
    EXPECT_EQ(dumpTable(target.db(), "product"), before) << c.what;
  }
  // Foreign keys are back on after a refusal.
  EXPECT_EQ(target->queryOne("PRAGMA foreign_keys")->integer("foreign_keys"), 1);
}

TEST(BackupCutFiles, ACutFileIsRefusedAtEveryLengthPlainOrEncrypted) {
  TempDatabase source;
  source->run("INSERT INTO business (id, name, created_at) VALUES ('b', 'Tiny', '2026-01-01T00:00:00.000Z')");
  const std::string plain = backupText(source.path());
  std::ostringstream sealedOut;
  {
    std::istringstream in(plain);
    // Uses the same passphrase as the attempts below, so a failure to open can be due to the cut
    // alone.
    encryptBackup(in, sealedOut, "maize kettle river lamp", "2026-01-01T00:00:00.000Z", 1000);
  }
  const std::string sealed = sealedOut.str();
  TempDatabase target;
  seedShop(target.db());
  const auto before = dumpTable(target.db(), "business");
  // Takes each length from nothing to one byte short. For the last of these to be refused, the
  // file has to end in a character it cannot do without, so a closing line break must not be added
  // to it.
  for (std::size_t n = 0; n < plain.size(); ++n) {
    std::istringstream in(plain.substr(0, n));
    EXPECT_THROW(readBackup(in), BackupError) << n;
  }
  // A restore of a cut file stops before anything is staged; a few lengths go the whole way.
  for (std::size_t n : {std::size_t{0}, plain.size() / 2, plain.size() - 1}) {
    EXPECT_FALSE(restoreError(target.db(), plain.substr(0, n)).empty()) << n;
  }
  // Forty bytes in, the file has already said that it is a backup, so the answer is that it is
  // damaged and not that it is something else.
  std::istringstream cutIn(plain.substr(0, 40));
  try {
    readBackup(cutIn);
  } catch (const BackupError& e) {
    EXPECT_NE(std::string(e.what()).find("That file is damaged or cut short. Parse error at line"),
              std::string::npos)
        << e.what();
    // The JSON library's own message quotes the text it stopped at after the words "last read".
    // That part must be removed, as it could show the shop's data.
    EXPECT_EQ(std::string(e.what()).find("last read"), std::string::npos) << e.what();
  }
  // A file that never said it was a backup is not one, and nothing of what it holds is shown.
  for (const char* other : {"readme: the shop's notes", "{\"notes\": rudo", "\xEF\xBB\xBF<html>"}) {
    std::istringstream in(other);
    try {
      readBackup(in);
      // Reached when nothing was thrown, which would mean that the text was accepted as a backup.
      ADD_FAILURE() << other;
    } catch (const BackupError& e) {
      EXPECT_STREQ(e.what(), "This file is not a Kestro POS backup.") << other;
    }
  }
  // Tries every seventh length; each try has its own streams because a stream that was read to its
  // end cannot be used again.
  for (std::size_t n = 0; n < sealed.size(); n += 7) {
    std::istringstream in(sealed.substr(0, n));
    std::ostringstream out;
    EXPECT_THROW(decryptBackup(in, out, "maize kettle river lamp"), BackupError) << n;
  }
  // The target has been through the three refused restores above and must hold the same business
  // as before them.
  EXPECT_EQ(dumpTable(target.db(), "business"), before);
}

// Gives the message of a refusal, or an empty text when the backup opened. Any exception other
// than BackupError passes through and fails the test that called it.
std::string decryptError(const std::string& sealed, const std::string& passphrase) {
  std::istringstream in(sealed);
  std::ostringstream out;
  try {
    decryptBackup(in, out, passphrase);
  } catch (const BackupError& e) {
    return e.what();
  }
  return {};
}

TEST(BackupSealing, OpensWithItsPassphraseOnlyAndRefusesOtherParametersBeforeDerivingAKey) {
  // A small text is enough, because sealing is checked by getting the same characters back and not
  // by restoring them.
  const std::string plain = "{\"format\": \"kestro-pos-backup\", \"version\": 97, \"tables\": {}}";
  const std::string passphrase = "maize kettle river lamp";
  std::ostringstream out;
  {
    std::istringstream in(plain);
    encryptBackup(in, out, passphrase, "2026-01-01T00:00:00.000Z", 1000);
  }
  const std::string sealed = out.str();
  const nlohmann::json envelope = nlohmann::json::parse(sealed);
  EXPECT_EQ(envelope["format"], "kestro-pos-backup-encrypted");
  // The iteration count travels in the envelope, so a backup can be opened later without knowing
  // what count it was made with.
  EXPECT_EQ(envelope["kdf"]["iterations"], 1000);
  {
    // Each check has a stream of its own, so none depends on where an earlier one stopped reading.
    // Text that is not JSON gives false and does not throw.
    std::istringstream probe(sealed);
    EXPECT_TRUE(isEncryptedBackup(probe));
    std::istringstream plainProbe(plain);
    EXPECT_FALSE(isEncryptedBackup(plainProbe));
    std::istringstream junk("not json");
    EXPECT_FALSE(isEncryptedBackup(junk));
  }
  std::istringstream in(sealed);
  std::ostringstream opened;
  decryptBackup(in, opened, passphrase);
  EXPECT_EQ(opened.str(), plain);

  const std::string wrong =
      "That passphrase does not open this backup. The file itself is intact - a wrong passphrase and a damaged file "
      "fail the same way, and this is by far the more likely of the two. There is no way to recover or reset a "
      "backup passphrase.";
  EXPECT_EQ(decryptError(sealed, "another four words here"), wrong);
  nlohmann::json altered = envelope;
  std::string text = altered["ciphertext"];
  // Picks B when the character is A, and A otherwise, so the text is sure to change while staying
  // valid base64.
  text[4] = text[4] == 'A' ? 'B' : 'A';
  altered["ciphertext"] = text;
  // A changed ciphertext and a wrong passphrase give the same message, as opening the file cannot
  // tell them apart.
  EXPECT_EQ(decryptError(altered.dump(2), passphrase), wrong);
  // An empty passphrase has its own message, since nothing was tried yet that could have been
  // wrong.
  EXPECT_EQ(decryptError(sealed, ""), "Enter the passphrase this backup was made with.");

  const std::string notSealed = "That file is not an encrypted Kestro POS backup.";
  struct Case {
    std::string what;
    // Points at the one field of the envelope that the case replaces, such as /kdf/iterations.
    nlohmann::json::json_pointer at;
    nlohmann::json value;
    std::string error;
  };
  // Any version but the known one is reported as newer, 0 included. The other fields are held to
  // fixed names, lengths and a range of iterations, so a file cannot ask for a key derivation of
  // unlimited length.
  const std::vector<Case> cases = {
      {"version 0", nlohmann::json::json_pointer("/version"), 0,
       "This backup was written by a newer version of Kestro POS (format 0). Update the app before restoring it."},
      {"version 2", nlohmann::json::json_pointer("/version"), 2,
       "This backup was written by a newer version of Kestro POS (format 2). Update the app before restoring it."},
      {"over the iteration cap", nlohmann::json::json_pointer("/kdf/iterations"), 6000001, notSealed},
      {"no iterations", nlohmann::json::json_pointer("/kdf/iterations"), 0, notSealed},
      {"another hash", nlohmann::json::json_pointer("/kdf/hash"), "SHA-1", notSealed},
      {"another kdf", nlohmann::json::json_pointer("/kdf/name"), "scrypt", notSealed},
      {"another cipher", nlohmann::json::json_pointer("/cipher/name"), "AES-CBC", notSealed},
      {"a short salt", nlohmann::json::json_pointer("/kdf/salt"), "AAAA", notSealed},
      {"a long iv", nlohmann::json::json_pointer("/cipher/iv"), "AAAAAAAAAAAAAAAAAAAAAAAA", notSealed},
      {"another format", nlohmann::json::json_pointer("/format"), "kestro-pos-backup", notSealed},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so exactly one field differs from an envelope that does open.
    nlohmann::json e = envelope;
    e[c.at] = c.value;
    EXPECT_EQ(decryptError(e.dump(2), passphrase), c.error) << c.what;
  }
  // Broken JSON gets a different message from a readable file that is not a sealed backup.
  EXPECT_EQ(decryptError("{\"format\": ", passphrase), "That file is not a Kestro POS backup.");
  std::istringstream plainIn(plain);
  std::ostringstream ignored;
  // Sealing applies the rules of checkPassphrase itself and does not rely on the caller having
  // done so: here eleven characters, below a space at the end.
  EXPECT_THROW(encryptBackup(plainIn, ignored, "elevenchars", "x", 1000), BackupError);
  std::istringstream plainIn2(plain);
  EXPECT_THROW(encryptBackup(plainIn2, ignored, "twelve chars ", "x", 1000), BackupError);
}

}  // namespace
}  // namespace kestro::shell
