// The memory a restore of a large backup takes, measured in a process of its own so that its
// peak is the restore's alone. Makes a shop whose plain backup file is about the size asked
// (sales, their fiscal receipts and audit rows), writes it plain and sealed, and restores each
// over a small shop in a fresh process through the restore action, printing the resident size
// before the restore, the process's peak (VmHWM) and the file's size. A measurement, not a timed
// test: nothing here fails on a figure.
//
//   kestro-restore-memory [folder] [megabytes]     (default: a folder under /tmp, 300)
#include <stdlib.h>  // mkdtemp
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/database.h"
#include "app/data/migrations.h"
#include "app/shell/backup_file.h"
#include "app/shell/backup_module.h"
#include "app/state/catalogue.h"
#include "app/state/open_database.h"
#include "app/state/store.h"

namespace {

namespace fs = std::filesystem;
using kestro::data::QueuedDatabase;

constexpr const char* PASSPHRASE = "maize kettle river lamp";

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

void seed(QueuedDatabase& db) {
  kestro::data::migrate(db);
  db.run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Chipo''s Hardware', '2026-01-01T00:00:00.000Z')");
  db.run("INSERT INTO branch (id, business_id, name, address) VALUES ('branch', 'biz', 'Main', '1 Samora Machel Ave')");
  db.run(
      "INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES ('till', 'branch', 'Till 1', 'fp')");
  db.run("INSERT INTO staff (id, business_id, name, pin_hash, role) VALUES ('owner', 'biz', 'Chipo', 'x', 'owner')");
}

// `sales` sales, each with its fiscal receipt and an audit row, all in one statement each.
void fill(QueuedDatabase& db, std::int64_t sales) {
  db.transaction([&](kestro::data::DbHandle& tx) {
    const std::string series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) ";
    tx.run(series +
               "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
               "vat_total, grand_total) SELECT 'sale-' || i, 'biz', 'branch', 'till', 'owner', "
               "'2026-02-01T08:00:00.000Z', 'USD', i, 0, i FROM n",
           {sales});
    tx.run(series +
               "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, receipt_global_no, "
               "invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, created_at) SELECT "
               "'fr-' || i, 'sale-' || i, 'biz', 'till', i, i, 'INV-' || i, 'USD', i, '2026-02-01', "
               "'{\"lines\": \"' || hex(randomblob(300)) || '\"}', '2026-02-01T08:00:00.000Z' FROM n",
           {sales});
    tx.run(series +
               "INSERT INTO audit_log (id, business_id, at, action, staff_id, detail) SELECT 'a-' || i, 'biz', "
               "'2026-02-01T08:00:00.000Z', 'checkout', 'owner', hex(randomblob(200)) FROM n",
           {sales});
  });
}

// As the Backup & Restore screen does it: the file opened for its summary, then restored, by the
// owner through the store's action (which reloads the context after).
int restoreHere(const std::string& target, const std::string& file) {
  std::shared_ptr<QueuedDatabase> db = QueuedDatabase::open(target);
  kestro::state::StoreOptions options;
  const kestro::state::Module* list[] = {&kestro::shell::backupModule()};
  options.catalogue = kestro::state::Catalogue::gather(list);
  options.schedule = [](std::int64_t, std::function<void()>) {};
  kestro::state::Store store(std::move(options));
  auto ctx = std::make_shared<kestro::state::StoreContext>();
  ctx->database = db;
  ctx->existing = kestro::state::ExistingIds{"biz", "branch", "till"};
  store.setState([&](kestro::state::StoreState& s) {
    s.ctx = ctx;
    s.ready = true;
  });
  store.reloadContext();
  const kestro::data::Staff owner = store.state()->loaded().allStaff.at(0);
  store.setState([&](kestro::state::StoreState& s) { s.currentStaff = owner; });
  const long start = statusKb("VmRSS");

  nlohmann::json asked{{"path", file}, {"passphrase", PASSPHRASE}};
  const nlohmann::json summary = store.call("restoreBackup", nlohmann::json::array({asked}));
  if (summary.value("ok", false) != true) throw std::runtime_error(summary.dump());
  asked["confirm"] = true;
  const nlohmann::json restored = store.call("restoreBackup", nlohmann::json::array({asked}));
  if (restored.value("ok", false) != true) throw std::runtime_error(restored.dump());
  const long peak = statusKb("VmHWM");
  std::cout << "  " << summary["text"].get<std::string>() << "\n  file " << fs::file_size(file) / 1000000
            << " MB, resident at start " << start / 1024 << " MiB, peak " << peak / 1024 << " MiB, above the start "
            << (peak - start) / 1024 << " MiB\n";
  return 0;
}

int restoreInChild(const char* self, const std::string& folder, const std::string& file) {
  const std::string target = folder + "/target.db";
  fs::remove(target);
  {
    auto db = QueuedDatabase::open(target);
    seed(*db);
  }
  std::cout << (fs::path(file).filename().string()) << ":\n" << std::flush;
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(self, self, "--restore", target.c_str(), file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--restore") return restoreHere(argv[2], argv[3]);
    std::string folder;
    if (argc > 1) {
      folder = argv[1];
      fs::create_directories(folder);
    } else {
      std::string pattern = (fs::temp_directory_path() / "kestro-restore-memory-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder");
      folder = pattern;
    }
    const std::int64_t megabytes = argc > 2 ? std::stoll(argv[2]) : 300;
    const std::string source = folder + "/source.db";
    const std::string plain = folder + "/backup.json";
    const std::string sealed = folder + "/backup-encrypted.json";
    if (!fs::exists(plain)) {
      fs::remove(source);
      auto db = QueuedDatabase::open(source);
      seed(*db);
      // About 2,600 bytes of backup per sale with its receipt and audit row.
      fill(*db, megabytes * 1024 * 1024 / 2600);
      std::ofstream out(plain, std::ios::binary);
      kestro::shell::writeBackup(source, out, "2026-03-01T09:30:00.000Z");
    }
    if (!fs::exists(sealed)) {
      std::ifstream in(plain, std::ios::binary);
      std::ofstream out(sealed, std::ios::binary);
      kestro::shell::encryptBackup(in, out, PASSPHRASE, "2026-03-01T09:30:00.000Z");
    }
    int rc = restoreInChild(argv[0], folder, plain);
    rc |= restoreInChild(argv[0], folder, sealed);
    return rc;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
