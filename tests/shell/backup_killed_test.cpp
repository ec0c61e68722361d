// A backup or a restore killed with SIGKILL half-way leaves no plain copy of the shop once the
// program has started again: the run is a child process of its own (this program, started
// again on the one test below that does the run), killed while its plain copy is there; then
// the program's start-up runs over the same data folder. The download that was not killed is
// saved through the host's own file writer, readable by its owner alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/data/database.h"
#include "app/port/host_port.h"
#include "app/shell/actions_backup.h"
#include "app/shell/app_entry.h"
#include "app/shell/backup_file.h"
#include "app/shell/backup_module.h"
#include "app/state/catalogue.h"
#include "app/state/open_database.h"
#include "app/state/store.h"
#include "host/save_file.h"
#include "tests/support/test_db.h"

extern char** environ;

namespace kestro::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* KILLED_PASSPHRASE = "maize kettle river lamp";
constexpr std::int64_t KILLED_SALES = 30000;  // a backup of some 80 MB: long enough to be caught half-way

class KilledDownloads : public host::platform::Folders {
 public:
  explicit KilledDownloads(fs::path downloads) : downloads_(std::move(downloads)) {}
  fs::path app_data_folder() const override { return downloads_.parent_path(); }
  fs::path downloads_folder() const override { return downloads_; }
  fs::path autostart_folder() const override { return downloads_.parent_path(); }

 private:
  fs::path downloads_;
};

// The counter's store over the database file, the owner logged in, saving through the host's
// own save_file into `downloads`.
struct KilledCounter {
  KilledCounter(const fs::path& database, const fs::path& downloads) : folders(downloads) {
    db = data::QueuedDatabase::open(database.string());
    state::StoreOptions options;
    const state::Module* list[] = {&backupModule()};
    options.catalogue = state::Catalogue::gather(list);
    options.schedule = [](std::int64_t, std::function<void()>) {};
    options.host = std::make_shared<port::CommandPort>([this](const std::string& command, const json& args) {
      if (command != "save_file") throw std::runtime_error("Command " + command + " not found");
      const auto saved =
          host::save_file(folders, args.at("fileName").get<std::string>(), args.at("base64Content").get<std::string>());
      return json{{"path", saved.path}, {"location", saved.location}};
    });
    store = std::make_unique<state::Store>(std::move(options));
    auto ctx = std::make_shared<state::StoreContext>();
    ctx->database = db;
    ctx->existing = state::ExistingIds{"biz", "branch", "till"};
    store->setState([&](state::StoreState& s) {
      s.ctx = ctx;
      s.ready = true;
    });
    store->reloadContext();
    const data::Staff owner = store->state()->loaded().allStaff.at(0);
    store->setState([&](state::StoreState& s) { s.currentStaff = owner; });
  }
  json call(const std::string& action, const json& args) { return store->call(action, json::array({args})); }

  KilledDownloads folders;
  std::shared_ptr<data::QueuedDatabase> db;
  std::unique_ptr<state::Store> store;
};

// The shop: every sale with its fiscal receipt and an audit row.
void fillKilledShop(data::DbHandle& db) {
  db.exec(
      "INSERT INTO business (id, name, created_at) VALUES ('biz', 'Chipo''s Hardware', "
      "'2026-01-01T00:00:00.000Z'); INSERT INTO branch (id, business_id, name, address) VALUES ('branch', 'biz', "
      "'Main', '1 Samora Machel Ave'); INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES "
      "('till', 'branch', 'Till 1', 'fp'); INSERT INTO staff (id, business_id, name, pin_hash, role) VALUES "
      "('owner', 'biz', 'Tendai', 'not-a-pin', 'owner');");
  db.transaction([](data::DbHandle& tx) {
    const std::string series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) ";
    tx.run(series +
               "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
               "vat_total, grand_total) SELECT 'sale-' || i, 'biz', 'branch', 'till', 'owner', "
               "'2026-02-01T08:00:00.000Z', 'USD', i, 0, i FROM n",
           {KILLED_SALES});
    tx.run(series +
               "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, receipt_global_no, "
               "invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, created_at) SELECT "
               "'fr-' || i, 'sale-' || i, 'biz', 'till', i, i, 'INV-' || i, 'USD', i, '2026-02-01', "
               "'{\"lines\": \"' || hex(randomblob(300)) || '\"}', '2026-02-01T08:00:00.000Z' FROM n",
           {KILLED_SALES});
    tx.run(series +
               "INSERT INTO audit_log (id, business_id, at, action, staff_id, detail) SELECT 'a-' || i, 'biz', "
               "'2026-02-01T08:00:00.000Z', 'checkout', 'owner', hex(randomblob(200)) FROM n",
           {KILLED_SALES});
  });
}

// Started again as the child: runs the export or the restore the parent named, until killed.
TEST(BackupKilledChild, DISABLED_RunsTheExportOrRestoreItIsToldTo) {
  const char* run = std::getenv("KESTRO_KILLED_RUN");
  if (run == nullptr) GTEST_SKIP() << "run only as the child of BackupKilled";
  KilledCounter counter(std::getenv("KESTRO_KILLED_DATABASE"), std::getenv("KESTRO_KILLED_DOWNLOADS"));
  if (std::string(run) == "export") {
    counter.call("exportBackup",
                 {{"encrypt", true}, {"passphrase", KILLED_PASSPHRASE}, {"passphraseAgain", KILLED_PASSPHRASE}});
  } else {
    counter.call("restoreBackup", {{"path", std::getenv("KESTRO_KILLED_FILE")},
                                   {"passphrase", KILLED_PASSPHRASE},
                                   {"confirm", true},
                                   {"removeFiscalReceipts", KILLED_SALES}});
  }
}

class BackupKilled : public ::testing::Test {
 protected:
  // One shop and its sealed backup for every case, copied for each.
  static void SetUpTestSuite() {
    shared_ = new testing::TempDatabase();
    fillKilledShop(shared_->db());
    shared_->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const fs::path plain = shared_->folder() / "plain.json";
    {
      std::ofstream out(plain, std::ios::binary);
      writeBackup(shared_->path(), out, "2026-03-01T09:30:00.000Z");
    }
    {
      std::ifstream in(plain, std::ios::binary);
      std::ofstream out(shared_->folder() / "sealed.json", std::ios::binary);
      encryptBackup(in, out, KILLED_PASSPHRASE, "2026-03-01T09:30:00.000Z", 1000);
    }
    fs::remove(plain);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    fs::create_directories(data() / "Downloads");
    fs::create_directories(tmp());
    fs::create_directories(stick());
    shared_->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    fs::copy_file(shared_->path(), database());
    fs::copy_file(shared_->folder() / "sealed.json", stick() / "kestro-pos-backup-2026-03-01-encrypted.json");
  }

  fs::path data() const { return home.folder() / "data"; }
  fs::path database() const { return data() / "kestro-pos.db"; }
  fs::path tmp() const { return home.folder() / "tmp"; }
  fs::path stick() const { return home.folder() / "usb-stick"; }

  // The scratch folders beside the database.
  std::vector<fs::path> scratch() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data())) {
      if (e.path().filename().string().starts_with("kestro-backup-")) out.push_back(e.path());
    }
    return out;
  }

  // Starts the child on `run` and kills it once `file` in its scratch folder has bytes in it.
  // Answers false when the child ended before that.
  bool killWhenWriting(const std::string& run, const std::string& file) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
    }
    env.push_back("TMPDIR=" + tmp().string());
    env.push_back("KESTRO_KILLED_RUN=" + run);
    env.push_back("KESTRO_KILLED_DATABASE=" + database().string());
    env.push_back("KESTRO_KILLED_DOWNLOADS=" + (data() / "Downloads").string());
    env.push_back("KESTRO_KILLED_FILE=" + (stick() / "kestro-pos-backup-2026-03-01-encrypted.json").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=BackupKilledChild.*";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

    const pid_t child = ::fork();
    if (child == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
      ::execve(self.c_str(), argv, envp.data());
      ::_exit(127);
    }
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int status = 0;
    while (!caught && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      for (const fs::path& folder : scratch()) {
        std::error_code ec;
        if (fs::file_size(folder / file, ec) > 0 && !ec) caught = true;
      }
      if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return caught && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Every file under `folder`, relative to it.
  static std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDatabase home{testing::TempDatabase::Schema::Empty};
  static testing::TempDatabase* shared_;
};

testing::TempDatabase* BackupKilled::shared_ = nullptr;

TEST_F(BackupKilled, AKilledExportOrRestoreLeavesNoPlainCopyAfterTheNextStart) {
  struct Case {
    std::string run;
    std::string killedWhile;  // the file in the scratch folder being written at the kill
  };
  const std::vector<Case> cases = {
      {"export", "backup.json"},            // the plain backup
      {"export", "backup-encrypted.json"},  // sealing it, the plain copy beside
      {"restore", "opened.json"},           // opening the sealed file
      {"restore", "staged.db-wal"},         // loading the opened copy into the scratch database
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run + " killed while writing " + c.killedWhile);
    fs::remove_all(data());
    fs::remove_all(tmp());
    fs::remove_all(stick());
    SetUp();
    ASSERT_TRUE(killWhenWriting(c.run, c.killedWhile)) << "the run ended before it could be killed";
    // The plain copies are there, the owner's alone (an export's snapshot has a folder of its own).
    ASSERT_FALSE(scratch().empty());
    for (const fs::path& folder : scratch()) {
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }

    {
      AppEntryOptions o;
      o.databasePath = database().string();
      o.runTimers = false;
      AppEntry started(std::move(o));
    }
    EXPECT_TRUE(scratch().empty());
    // Nothing of the shop anywhere but its database: no copy in the data folder, none saved,
    // none in the temporary folder.
    for (const std::string& f : filesUnder(data())) {
      EXPECT_TRUE(f == "kestro-pos.db" || f == "kestro-pos.db-wal" || f == "kestro-pos.db-shm") << f;
    }
    EXPECT_TRUE(filesUnder(tmp()).empty());
    // The shop is whole, the killed restore changed nothing.
    auto db = data::QueuedDatabase::open(database().string());
    EXPECT_EQ(db->queryOne("PRAGMA quick_check")->text("quick_check"), "ok");
    EXPECT_EQ(db->queryOne("SELECT count(*) AS n FROM sale")->integer("n"), KILLED_SALES);
  }
}

TEST_F(BackupKilled, ADownloadedBackupIsTheOwnersAloneAndLeavesNoCopyBehind) {
  const mode_t mask = ::umask(0);
  json r;
  {
    KilledCounter counter(database(), data() / "Downloads");
    r = counter.call("exportBackup", {{"encrypt", false}});
  }
  ::umask(mask);
  ASSERT_EQ(r["ok"], true) << r;
  std::vector<std::string> files = filesUnder(data());
  const auto download = std::find_if(files.begin(), files.end(), [](const std::string& f) {
    return f.starts_with("Downloads/kestro-pos-backup-") && f.ends_with(".json");
  });
  ASSERT_NE(download, files.end());
  struct stat st {};
  ASSERT_EQ(::stat((data() / *download).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  files.erase(download);
  for (const std::string& f : files) {
    EXPECT_TRUE(f == "kestro-pos.db" || f == "kestro-pos.db-wal" || f == "kestro-pos.db-shm") << f;
  }
}

}  // namespace
}  // namespace kestro::shell
