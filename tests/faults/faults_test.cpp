// Faults as SQLite's own tests make them, over a real database file: a test VFS under every
// connection fails the Nth write, the Nth sync, reports a full disk or a read-only file, while
// the counter rings up a sale, receives goods, takes a backup, restores one and while
// `--migrate` brings an old file up. Each operation must say what happened in its own sentence,
// leave nothing of itself behind (every table as it was, the file whole), and work once the
// fault clears.
#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <sstream>

#include "app/data/migrate_command.h"
#include "app/data/migrations.h"
#include "app/shell/backup_file.h"
#include "app/shell/backup_module.h"
#include "app/state/failure_sentence.h"
#include "base/base64.h"
#include "tests/faults/fault_vfs.h"
#include "tests/sales/checkout_fixture.h"
#include "tests/support/table_digests.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Before any connection opens, so that every one goes through it.
FaultVfs& vfs = FaultVfs::install();

constexpr std::string_view DISK_FAILING =
    "The disk that holds the shop's database could not be read or written, so Kestro POS could not finish this. "
    "Check the disk, then try again. Nothing was changed.";
constexpr std::string_view DISK_FULL =
    "The disk is full, so Kestro POS could not save this. Free some space on this computer's disk, then try again. "
    "Nothing was changed.";
constexpr std::string_view DISK_READ_ONLY =
    "The shop's database is read-only on this computer, so Kestro POS could not save this. Check that Kestro POS "
    "may write to its data folder, then try again. Nothing was changed.";

struct FaultCase {
  const char* what;
  Fault fault;
  int nth;
  std::string_view sentence;  // what the store's operations say
  const char* sqlite;         // SQLite's own words, which `--migrate` quotes
};
const std::vector<FaultCase>& faultCases() {
  static const std::vector<FaultCase> cases = {
      {"the first write fails", Fault::WriteFails, 1, DISK_FAILING, "disk I/O error"},
      {"the third write fails", Fault::WriteFails, 3, DISK_FAILING, "disk I/O error"},
      {"the first sync fails", Fault::SyncFails, 1, DISK_FAILING, "disk I/O error"},
      {"the disk is full", Fault::DiskFull, 1, DISK_FULL, "database or disk is full"},
      {"the disk fills mid-write", Fault::DiskFull, 4, DISK_FULL, "database or disk is full"},
      {"the file is read-only", Fault::ReadOnly, 1, DISK_READ_ONLY, "attempt to write a readonly database"},
  };
  return cases;
}

class Faults : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, shell::backupModule());
    return list;
  }

  void SetUp() override {
    CheckoutTest::SetUp();
    // The store again, with a host that saves the backup where the test looks.
    state::StoreOptions options;
    options.catalogue = catalogue();
    options.clock = &clock;
    options.schedule = [](std::int64_t, std::function<void()>) {};
    options.host = std::make_shared<port::CommandPort>([this](const std::string& command, const json& args) {
      if (command != "save_file") throw std::runtime_error("Command " + command + " not found");
      const fs::path path = t.folder() / args.at("fileName").get<std::string>();
      std::ofstream(path, std::ios::binary) << *base::decodeBase64(args.at("base64Content").get<std::string>());
      return json{{"path", path.string()}, {"location", t.folder().string()}};
    });
    store = std::make_unique<state::Store>(std::move(options));
    store->setState([&](state::StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    store->reloadContext();
    logIn(*store, "owner");
    salt = stocked("salt", 150, 1'000'000, 90);
  }
  void TearDown() override {
    vfs.clear();
    CheckoutTest::TearDown();
  }

  // What the page is shown for the action: "" when it was done, else its sentence.
  std::string sentenceOf(const std::string& action, const json& args) {
    try {
      const json answer = store->call(action, args);
      if (answer.is_object() && answer.value("ok", true) == false) return answer.value("error", "(no sentence)");
      return "";
    } catch (const std::exception& e) {
      return state::failureSentence(action, e);
    }
  }

  // Runs the action under each fault: the sentence `expected` gives for it, nothing of the
  // action in the database, the file whole; then, the fault cleared, the action again, done. An
  // action `expected` answers "" for is done despite that fault.
  void underEveryFault(const std::string& action, const std::function<json()>& args,
                       const std::function<std::string(const FaultCase&)>& expected,
                       const std::function<void()>& expectDone) {
    for (const FaultCase& c : faultCases()) {
      SCOPED_TRACE(std::string(action) + ", " + c.what);
      const json given = args();
      const auto before = tableDigests(t.db());
      vfs.arm(c.fault, c.nth, t.path());
      const std::string said = sentenceOf(action, given);
      const int fired = vfs.fired();
      vfs.clear();
      EXPECT_GT(fired, 0) << "the fault was never reached";
      EXPECT_EQ(said, expected(c));
      if (said.empty()) {
        expectDone();
        continue;
      }
      EXPECT_EQ(tableDigests(t.db()), before) << "a failed " << action << " left part of itself";
      EXPECT_NO_THROW(t.db().exec("BEGIN; ROLLBACK;")) << "a failed " << action << " left its transaction open";
      EXPECT_EQ(count("SELECT foreign_keys AS n FROM pragma_foreign_keys"), 1);
      {
        auto fresh = data::QueuedDatabase::open(t.path());
        EXPECT_EQ(fresh->queryOne("PRAGMA integrity_check")->text("integrity_check"), "ok");
        EXPECT_EQ(tableDigests(*fresh), before) << "another connection sees part of a failed " << action;
      }
      EXPECT_EQ(sentenceOf(action, args()), "") << "once the fault cleared";
      expectDone();
    }
  }

  // What the store's own operations say: the sentence of the fault.
  static std::string storeSentence(const FaultCase& c) { return std::string(c.sentence); }

  data::Product salt;
};

TEST_F(Faults, ACheckoutIsWholeOrAbsentAndTheTillCarriesOn) {
  std::int64_t sales = 0;
  underEveryFault(
      "checkout",
      [&] {
        ring({{salt, 2000}});
        return json::array({json::array({tender("cash", 1000)})});
      },
      storeSentence,
      [&] {
        ++sales;
        const Written w = written();
        EXPECT_EQ(w.sales, sales);
        EXPECT_EQ(w.lines, sales);
        EXPECT_EQ(w.payments, sales);
        EXPECT_EQ(w.consumptions, sales);
        EXPECT_EQ(w.entries, sales);
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM (SELECT entry_id FROM journal_line GROUP BY entry_id "
                        "HAVING SUM(debit) <> SUM(credit))"),
                  0);
        EXPECT_EQ(count("SELECT quantity_on_hand_milli AS n FROM inventory WHERE product_id = 'salt'"),
                  1'000'000 - 2000 * sales);
      });
}

TEST_F(Faults, AGoodsReceiptIsWholeOrAbsent) {
  std::int64_t receipts = 0;
  underEveryFault(
      "receiveGoods",
      [] {
        return json::array({"salt", 5000, 80, json{{"paidFrom", "bank"}}});
      },
      storeSentence,
      [&] {
        ++receipts;
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_layer WHERE product_id = 'salt'"), 1 + receipts);
        EXPECT_EQ(count("SELECT quantity_on_hand_milli AS n FROM inventory WHERE product_id = 'salt'"),
                  1'000'000 + 5000 * receipts);
      });
}

// The backup's snapshot is a file of its own: its sentence quotes SQLite's words for the fault,
// and a read-only database is still backed up whole.
TEST_F(Faults, ABackupSaysSoAndTheNextOneIsWhole) {
  underEveryFault(
      "exportBackup",
      [] {
        return json::array({json{{"encrypt", false}}});
      },
      [](const FaultCase& c) {
        return c.fault == Fault::ReadOnly ? std::string()
                                          : std::string("The snapshot for the backup failed: ") + c.sqlite;
      },
      [&] {
        int files = 0;
        for (const auto& e : fs::directory_iterator(t.folder())) {
          if (e.path().extension() == ".json") {
            ++files;
            std::ifstream in(e.path(), std::ios::binary);
            EXPECT_EQ(shell::readBackup(in).version, data::SCHEMA_VERSION);
            fs::remove(e.path());
          }
        }
        EXPECT_EQ(files, 1);
      });
}

TEST_F(Faults, ARestoreIsWholeOrNotAtAll) {
  ASSERT_EQ(sentenceOf("exportBackup", json::array({json{{"encrypt", false}}})), "");
  fs::path backup;
  for (const auto& e : fs::directory_iterator(t.folder())) {
    if (e.path().extension() == ".json") backup = e.path();
  }
  ASSERT_FALSE(backup.empty());
  const auto added = [&] {
    addProduct("later-" + std::to_string(count("SELECT COUNT(*) AS n FROM product")), "Later");
  };
  added();
  underEveryFault(
      "restoreBackup",
      [&] {
        return json::array({json{{"path", backup.string()}, {"confirm", true}}});
      },
      storeSentence,
      [&] {
        // The products added after the backup went with it, and the next attempt has one again.
        // A restore ends the session, so the owner logs in to the restored books first.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM product WHERE id LIKE 'later-%'"), 0);
        logIn(*store, "owner");
        added();
      });
}

// `--migrate` over a file a few versions old: refused with SQLite's words quoted, the file left
// byte for byte as it was and no copy beside it; then migrated once the fault clears. A copy of a
// read-only file is read-only too, and SQLite cannot open it for its write-ahead log.
TEST(FaultsMigrate, AFileLeftAsItWasOrMigratedWhole) {
  const fs::path folder = detail::makeTempFolder("kestro-faults-migrate-");
  const fs::path old = folder / "old.db";
  {
    auto db = data::QueuedDatabase::open(old.string());
    data::migrate(*db, std::span(data::MIGRATIONS).first(data::SCHEMA_VERSION - 5));
  }
  const auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string original = bytes(old);
  for (const FaultCase& c : faultCases()) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder / "kestro-pos.db";
    fs::copy_file(old, file, fs::copy_options::overwrite_existing);
    std::ostringstream out, err;
    vfs.arm(c.fault, c.nth, file.string());
    const int status = data::migrateFileCommand(file.string(), out, err);
    const int fired = vfs.fired();
    vfs.clear();
    EXPECT_GT(fired, 0);
    EXPECT_EQ(status, 1);
    const std::string why = c.fault == Fault::ReadOnly ? "unable to open database file" : c.sqlite;
    EXPECT_EQ(err.str(),
              "The database " + file.string() + " could not be migrated, and it was left as it was: " + why + "\n");
    EXPECT_EQ(bytes(file), original);
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_EQ(e.path().string().find(".migrating"), std::string::npos) << e.path();
    }
    std::ostringstream again, none;
    EXPECT_EQ(data::migrateFileCommand(file.string(), again, none), 0) << none.str();
    EXPECT_EQ(again.str(), std::to_string(data::SCHEMA_VERSION) + "\n");
    auto db = data::QueuedDatabase::open(file.string());
    EXPECT_EQ(db->queryOne("PRAGMA user_version")->integer("user_version"), data::SCHEMA_VERSION);
    EXPECT_EQ(db->queryOne("PRAGMA integrity_check")->text("integrity_check"), "ok");
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kestro::testing
