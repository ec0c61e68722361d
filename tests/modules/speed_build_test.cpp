// The first start of a file whose journal and sales' speed tables were never counted (a file of an
// older build: no watermarks) opens with those tables empty and not read, and builds them
// afterwards a slice at a time on a connection of its own, while the till sells. Over a real file
// of a few thousand sales rung up by the checkout: the reads give the same figures before the build
// as the fast reads did, what the till writes meanwhile is counted once, the built tables equal a
// whole rebuild, and a build killed midway goes on at the next start.
#include "app/data/speed_build.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/data_checks.h"
#include "app/books/ledger_sums.h"
#include "app/data/core_repository.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/tax_service.h"
#include "app/fiscal/vat_schedules.h"
#include "app/modules/modules.h"
#include "app/sales/checkout.h"
#include "app/sales/corrections.h"
#include "app/state/open_database.h"
#include "app/state/store.h"
#include "app/stock/product_search.h"
#include "app/stock/stock_layers.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro::data {
namespace {

using kestro::testing::TempDatabase;

constexpr int SALES = 3000;
constexpr const char* PRODUCTS[][2] = {{"p1", "standard"}, {"p2", "zero-rated"}, {"p3", "exempt"}};
// The tables built after the window shows, those that follow them through triggers, and the
// receipts' tables, whose look over every receipt comes after it too.
constexpr const char* BUILT[] = {"speed_account_day", "speed_account_month", "speed_entry_net",   "speed_flow_day",
                                 "speed_sale_vat",    "speed_sale_vat_hour", "speed_receipt_vat", "speed_receipt_paid",
                                 "speed_sale_owing",  "speed_product_text",  "speed_takings_hour", "speed_product_hour",
                                 "speed_money_entry"};
// What an older build never made: the tables its start would fill whole, and an index on the
// journal, which has more lines than an index is made for at start.
constexpr const char* NEVER_MADE_TABLES[] = {"speed_product_text", "speed_sale_owing", "speed_receipt_paid"};
constexpr const char* NEVER_MADE_INDEX = "speed_journal_line_account_amounts";

void likeAnOlderBuild(const std::string& path) {
  auto db = QueuedDatabase::open(path);
  for (const char* table : NEVER_MADE_TABLES) db->exec(std::string("DROP TABLE ") + table);
  db->exec(std::string("DROP INDEX ") + NEVER_MADE_INDEX);
  db->exec("DELETE FROM speed_mark");
}

bool indexThere(DbHandle& db, const char* name) {
  return db.queryOne("SELECT 1 AS found FROM sqlite_master WHERE type = 'index' AND name = ?1", {std::string(name)})
      .has_value();
}

// The moment of the n-th sale: spread over 120 days from 5 January, in shop hours.
std::string saleInstant(int n) {
  using namespace std::chrono;
  const year_month_day day{sys_days{year{2026} / January / 5} + days{n % 120}};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), 6 + n % 11, n % 60, (n * 7) % 60);
  return text;
}

// The checkout's request for one sale of `n` units of each product, as the till makes it.
sales::CheckoutRequest requestFor(DbHandle& db, int n) {
  CoreRepository repos(db);
  sales::CheckoutRequest req;
  req.business = *repos.getBusiness();
  req.branchId = "branch";
  req.till = *repos.getTill("till");
  req.staff = *repos.staffById("cashier");
  for (const auto& [id, vat] : PRODUCTS) {
    sales::CartLine line;
    line.product = *repos.productById(id);
    line.quantityMilli = 1000 * (1 + n % 3);
    line.unitPrice = line.product.sellingPrice;
    req.cart.push_back(line);
  }
  req.timestamp = saleInstant(n);
  req.today = req.timestamp.substr(0, 10);
  return req;
}

std::string sell(DbHandle& db, int n) {
  std::vector<sales::Tender> tenders = {{"cash", "manual", 100000, "USD", std::nullopt}};
  if (n % 2) tenders = {{"card", "manual", 100, "USD", std::nullopt}, {"cash", "manual", 900000, "ZWG", std::nullopt}};
  return sales::checkout(db, requestFor(db, n), tenders).sale.id;
}

// A refund of one line of a sale and a debit note on another, as the till's corrections make them,
// and a sale left owing part of its total.
void correct(DbHandle& db, int n) {
  CoreRepository repos(db);
  const std::string refunded = sell(db, n), noted = sell(db, n + 1);
  sales::CorrectionPlace place;
  place.business = *repos.getBusiness();
  place.branchId = "branch";
  place.till = *repos.getTill("till");
  place.cashier = *repos.staffById("cashier");
  place.nowMs = db.clock().now();
  sales::issueRefund(db, place, refunded, {{repos.lineItemsForSale(refunded).at(0).id, 1000}}, place.cashier,
                     "Faulty / damaged goods", "cash");
  sales::issueDebitNote(db, place, noted, {{repos.lineItemsForSale(noted).at(0).id, 50}}, place.cashier,
                        "Undercharged at the till", "cash");
  SaleDocument owed;
  owed.sale = *repos.saleById(noted);
  owed.sale.id = noted + "-owed";
  owed.sale.timestamp = saleInstant(n + 2);
  owed.sale.originalSaleId.reset();
  for (SaleLineRow line : repos.lineItemsForSale(noted)) {
    line.id += "-owed";
    line.saleId = owed.sale.id;
    owed.lines.push_back(line);
  }
  PaymentRow part;
  part.id = owed.sale.id + "-p";
  part.saleId = owed.sale.id;
  part.method = "cash";
  part.currency = owed.sale.currency;
  part.amount = part.amountBase.emplace(owed.sale.grandTotal / 3);
  owed.payments = {part};
  repos.saveSale(owed, std::nullopt, {});
}

// A shop of SALES sales made by the checkout over a file with every speed structure, then made to
// look like a file of an older build: its watermarks gone. Made once, copied by each test.
class Shop {
 public:
  static const Shop& get() {
    static const Shop shop;
    return shop;
  }
  const std::filesystem::path& file() const { return file_; }

 private:
  Shop() : folder_(TempDatabase::Schema::Empty), file_(folder_.folder() / "shop.db") {
    {
      auto opened = state::openDatabase(file_.string(), *modules::catalogue());
      DbHandle& db = *opened.database;
      // A fixture's commits need not reach the disk one by one.
      db.exec("PRAGMA synchronous = OFF");
      CoreRepository repos(db);
      testing::insertSampleShop(repos);
      Staff cashier;
      cashier.id = "cashier";
      cashier.businessId = "biz";
      cashier.name = "Rudo";
      cashier.pinHash = "x";
      repos.insertStaff(cashier);
      books::AccountingService(db).ensureChartOfAccounts("biz");
      stock::StockLayerService layers(db);
      for (const auto& [id, vat] : PRODUCTS) {
        Product p;
        p.id = id;
        p.businessId = "biz";
        p.sku = id;
        p.name = std::string("Product ") + id;
        p.costPrice = 37;
        p.sellingPrice = 123;
        p.vatCode = vat;
        p.hsCode = "84713000";
        repos.insertProduct(p);
        layers.receiveLayer(id, "branch", 100'000'000, 37, "fifo");
        layers.syncQuantity(id, "branch");
      }
      db.run(
          "INSERT INTO fx_rate (id, business_id, from_currency, "
          "to_currency, numerator, denominator, "
          "effective_from, created_at) VALUES ('r', 'biz', 'USD', 'ZWG', "
          "53, 2, '2000-01-01', "
          "'2000-01-01T00:00:00.000Z')");
      for (int n = 0; n < SALES; ++n) sell(db, n);
      // A void, so that the kept rows are not all alike.
      db.run("UPDATE sale SET status = 'voided' WHERE rowid % 97 = 0");
      // Sales left owing and receipts whose payments differ from their totals, for Data Health.
      db.run("DELETE FROM payment WHERE rowid % 89 = 0");
      db.run("UPDATE fiscal_receipt SET receipt_total_cents = receipt_total_cents + 1 WHERE rowid % 83 = 0");
      db.run("DELETE FROM speed_mark");
    }
  }

  TempDatabase folder_;
  std::filesystem::path file_;
};

// A copy of the shop's file in a folder of its own.
class ShopCopy {
 public:
  ShopCopy() : folder_(TempDatabase::Schema::Empty), file_(folder_.folder() / "copy.db") {
    std::filesystem::copy_file(Shop::get().file(), file_);
  }
  std::string path() const { return file_.string(); }

 private:
  TempDatabase folder_;
  std::filesystem::path file_;
};

// Every row of the built tables, as text, in a fixed order.
std::vector<std::string> builtRows(DbHandle& db) {
  std::vector<std::string> out;
  for (const char* table : BUILT) {
    std::vector<std::string> rows;
    for (const Row& r : db.query(std::string("SELECT * FROM ") + table)) {
      std::string line = table;
      for (const Value& v : r.values()) {
        line += '|';
        if (const auto* i = std::get_if<std::int64_t>(&v)) line += std::to_string(*i);
        if (const auto* s = std::get_if<std::string>(&v)) line += *s;
      }
      rows.push_back(std::move(line));
    }
    std::sort(rows.begin(), rows.end());
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

// The built tables against what a whole rebuild makes of the same rows.
void expectAsRebuilt(DbHandle& db) {
  ASSERT_FALSE(speedBuildProgress(db)) << "the build is not finished";
  const auto built = builtRows(db);
  rebuildDerivedSpeedStructures(db);
  const auto rebuilt = builtRows(db);
  EXPECT_EQ(built.size(), rebuilt.size());
  EXPECT_TRUE(built == rebuilt) << "the built tables differ from a rebuild";
}

std::int64_t count(DbHandle& db, const std::string& sql) { return db.queryOne(sql)->integer("n"); }

// What the books and the VAT reads answer: the chart's balances whole and over a span of part
// months, and the VAT figures of three months.
struct Figures {
  std::vector<books::BalanceRow> balances, span;
  std::map<std::string, std::int64_t> taxableByDay;
  std::vector<std::int64_t> vat;
  // What Data Health and the product search name.
  std::vector<std::string> owed, receiptFaults, found;
  // The Glance's money in and out: each entry's net on the money accounts.
  std::vector<std::string> money;
  bool operator==(const Figures&) const = default;
};

Figures figures(DbHandle& db) {
  Figures f;
  books::AccountingService accounting(db);
  f.balances = accounting.balances("biz", std::nullopt, std::nullopt);
  f.span = accounting.balances("biz", "2026-02-10", "2026-04-20");
  fiscal::TaxService tax(db);
  const auto vat = fiscal::loadVatSalesFigures(tax, &db, "biz", CoreRepository(db).listFxRates("biz"),
                                               fiscal::VatRegistration{true, "2026-03-01"}, "2026-01-01", "2026-02-01",
                                               "2026-04-30");
  f.taxableByDay = vat.tally.taxableByDay;
  for (const auto* t : {&vat.before, &vat.registered}) {
    f.vat.insert(f.vat.end(), {t->documents, t->invoices, t->voided, t->standard, t->zero, t->exempt, t->taxable,
                               t->amount, t->vat});
  }
  f.vat.insert(f.vat.end(), {vat.tally.standard, vat.tally.zero, vat.tally.exempt});
  for (const auto& o : books::findSalesOwedByNobody(db, "biz")) f.owed.push_back(o.id + " " + std::to_string(o.paidCents));
  for (const auto& r : books::findReceiptPaymentFaults(db, "biz")) f.receiptFaults.push_back(r.id);
  for (const auto& l : books::moneyByEntry(db, "biz", "2026-01-01", "2026-12-31")) {
    f.money.push_back(l.entry_id + " " + l.date + " " + std::to_string(l.debit) + " " + std::to_string(l.credit));
  }
  std::sort(f.money.begin(), f.money.end());
  for (const char* text : {"duct p", "p2", "Product"}) {
    for (auto& id : stock::searchProducts(db, "biz", text, 10)) f.found.push_back(text + (" " + id));
  }
  return f;
}

TEST(SpeedBuildTest, AnOlderFileOpensWithItsTablesUnbuiltAndReadsTheSameFiguresBeforeAndAfter) {
  ShopCopy copy;
  // What the fast reads answer on the shop as its checkout left it (a start that builds whole).
  Figures fast;
  {
    auto opened = state::openDatabase(copy.path(), *modules::catalogue());
    ASSERT_TRUE(hasAccountDay(*opened.database));
    fast = figures(*opened.database);
    ASSERT_FALSE(fast.taxableByDay.empty());
    ASSERT_FALSE(fast.money.empty());
    opened.database->run("DELETE FROM speed_mark");
  }
  auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
  DbHandle& db = *opened.database;
  const auto progress = speedBuildProgress(db);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->done, 0);
  EXPECT_GT(progress->total, SALES);
  // Those built in slices wait empty; the receipts' tables keep their rows.
  for (const char* table : BUILT) {
    if (std::string_view(table).starts_with("speed_receipt") || table == std::string_view("speed_sale_owing") ||
        table == std::string_view("speed_product_text"))
      continue;
    EXPECT_EQ(count(db, std::string("SELECT COUNT(*) AS n FROM ") + table), 0) << table;
  }
  EXPECT_FALSE(hasAccountDay(db));
  EXPECT_FALSE(hasAccountMonth(db));
  EXPECT_FALSE(speedReady(db, "speed_flow_day"));
  // The look over every receipt is the builder's too: until it has looked, the receipts' mark stays
  // away, so the reads that trust it look at every receipt.
  EXPECT_FALSE(speedMark(db, RECEIPT_MARK));

  EXPECT_EQ(figures(db), fast) << "the reads while the tables wait differ";
  auto builder = QueuedDatabase::open(copy.path());
  int slices = 0;
  while (buildSpeedSlice(*builder, 1000)) {
    ++slices;
    if (slices == 5) {
      EXPECT_EQ(figures(db), fast) << "the reads halfway through the build differ";
    }
  }
  EXPECT_GT(slices, 10);
  EXPECT_EQ(speedMark(db, RECEIPT_MARK), count(db, "SELECT MAX(rowid) AS n FROM fiscal_receipt"));
  EXPECT_TRUE(hasAccountDay(db));
  EXPECT_TRUE(hasAccountMonth(db));
  EXPECT_EQ(figures(db), fast);
  expectAsRebuilt(db);
}

TEST(SpeedBuildTest, TablesAndAnIndexAnOlderBuildNeverMadeAreBuiltAfterTheStart) {
  ShopCopy copy;
  Figures fast;
  {
    auto opened = state::openDatabase(copy.path(), *modules::catalogue());
    fast = figures(*opened.database);
    ASSERT_FALSE(fast.owed.empty());
    ASSERT_FALSE(fast.receiptFaults.empty());
    ASSERT_EQ(fast.found.size(), 7u);
  }
  likeAnOlderBuild(copy.path());
  auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
  DbHandle& db = *opened.database;
  for (const char* table : NEVER_MADE_TABLES) {
    EXPECT_FALSE(speedReady(db, table)) << table;
    EXPECT_FALSE(hasSpeedTable(db, table)) << table;
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM speed_sale_owing"), 0);
  EXPECT_FALSE(indexThere(db, NEVER_MADE_INDEX));
  EXPECT_TRUE(speedBuildPending(db, NEVER_MADE_INDEX));
  EXPECT_EQ(figures(db), fast) << "the reads while the tables wait differ";

  // Written meanwhile: a sale, a payment taken from a sale not yet built, a product.
  auto builder = QueuedDatabase::open(copy.path());
  builder->exec("PRAGMA synchronous = OFF");
  int slices = 0;
  Figures during;
  while (buildSpeedSlice(*builder, 400)) {
    if (++slices == 3) {
      sell(db, 7);
      db.run("DELETE FROM payment WHERE rowid = (SELECT MAX(p.rowid) - 40 FROM payment p)");
      Product p;
      p.id = "p4";
      p.businessId = "biz";
      p.sku = "p4";
      p.name = "Product p4";
      p.costPrice = 5;
      p.sellingPrice = 10;
      p.vatCode = "standard";
      p.hsCode = "84713000";
      CoreRepository(db).insertProduct(p);
    }
    if (slices == 20) during = figures(db);
  }
  EXPECT_GT(slices, 20);
  EXPECT_TRUE(indexThere(db, NEVER_MADE_INDEX));
  for (const char* table : NEVER_MADE_TABLES) EXPECT_TRUE(hasSpeedTable(db, table)) << table;
  // The fast reads once every table is built, against the plain reads while they were not.
  const Figures built = figures(db);
  EXPECT_EQ(built.found.size(), 9u);
  EXPECT_NE(built.owed, fast.owed);
  EXPECT_EQ(built, during) << "the reads during the build differ";
  expectAsRebuilt(db);
}

// What happens to the file while its tables are built: made once the build of `table` has read past
// `doneAtLeast` (or finished); with no table, before the first slice.
struct Change {
  const char* what;
  const char* table;
  std::int64_t doneAtLeast;
  std::function<void(DbHandle&)> make;
};

bool reached(DbHandle& db, const Change& c) {
  if (!c.table) return true;
  const auto row = db.queryOne("SELECT done FROM speed_build WHERE name = ?1", {std::string(c.table)});
  return !row || row->integer("done") >= c.doneAtLeast;
}

TEST(SpeedBuildTest, WhatIsWrittenDuringTheBuildIsCountedOnce) {
  const Change changes[] = {
      {"a sale before the first slice", nullptr, 0, [](DbHandle& db) { sell(db, 4); }},
      {"sales while the journal is built", "speed_entry_net", 1,
       [](DbHandle& db) {
         for (int n = 0; n < 5; ++n) sell(db, 40 + n);
       }},
      {"sales while the sales are built", "speed_sale_vat", 500,
       [](DbHandle& db) {
         for (int n = 0; n < 5; ++n) sell(db, 70 + n);
       }},
      {"corrections and a sale left owing while the sales are built", "speed_sale_vat", 500,
       [](DbHandle& db) { correct(db, 80); }},
      {"corrections and a sale left owing while what the sales owe is built", "speed_sale_owing", 500,
       [](DbHandle& db) { correct(db, 90); }},
      {"a built sale voided", "speed_sale_vat", 100,
       [](DbHandle& db) { db.run("UPDATE sale SET status = 'voided' WHERE rowid = 3"); }},
      {"a sale not yet built voided", "speed_sale_vat", 1,
       [](DbHandle& db) {
         db.run(
             "UPDATE sale SET status = 'voided' WHERE rowid = (SELECT "
             "MAX(rowid) - 2 FROM sale)");
       }},
      {"an entry's date corrected while its day totals are built", "speed_account_day", 1000,
       [](DbHandle& db) { db.run("UPDATE journal_entry SET date = '2026-03-03' WHERE rowid = 40"); }},
      {"an entry's date corrected once its day totals are built", "speed_flow_day", 1000,
       [](DbHandle& db) { db.run("UPDATE journal_entry SET date = '2026-03-04' WHERE rowid = 50"); }},
      {"a line removed by hand", "speed_entry_net", 2000,
       [](DbHandle& db) { db.run("DELETE FROM journal_line WHERE rowid = 77"); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    ShopCopy copy;
    auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
    DbHandle& db = *opened.database;
    auto builder = QueuedDatabase::open(copy.path());
    builder->exec("PRAGMA synchronous = OFF");  // the slices' commits need not reach the disk here
    bool made = false;
    do {
      if (!made && reached(db, c)) {
        c.make(db);
        made = true;
      }
    } while (buildSpeedSlice(*builder, 500));
    EXPECT_TRUE(made);
    EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM speed_sale_vat"), count(db, "SELECT COUNT(*) AS n FROM sale"));
    expectAsRebuilt(db);
  }
}

TEST(SpeedBuildTest, TheTillSellsWhileTheBuilderRunsOnItsOwnThread) {
  ShopCopy copy;
  auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
  DbHandle& db = *opened.database;
  const std::int64_t before = count(db, "SELECT COUNT(*) AS n FROM sale");
  std::mutex seen;
  std::vector<std::optional<int>> shown;
  SpeedBuilderOptions options;
  options.sliceRows = 400;
  options.restMs = 0;
  options.onProgress = [&](std::optional<int> percent) {
    std::lock_guard lock(seen);
    shown.push_back(percent);
  };
  SpeedBuilder builder(copy.path(), options);
  for (int n = 0; n < 30; ++n) sell(db, 1000 + n);
  builder.wait();
  EXPECT_TRUE(builder.finished());
  EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM sale"), before + 30);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.front(), 0);
  EXPECT_EQ(shown.back(), std::nullopt);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end() - 1));
  expectAsRebuilt(db);
}

TEST(SpeedBuildTest, ABuildKilledMidwayGoesOnAtTheNextStart) {
  ShopCopy copy;
  likeAnOlderBuild(copy.path());
  state::openDatabase(copy.path(), *modules::catalogue(), {},
                      SpeedFill::Later);  // closed before the fork
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    try {
      auto db = QueuedDatabase::open(copy.path());
      for (int slice = 0; buildSpeedSlice(*db, 100); ++slice) {
        if (slice == 8) {
          const char byte = 1;
          (void)!::write(ends[1], &byte, 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } catch (...) {
    }
    _exit(3);
  }
  ::close(ends[1]);
  pollfd ready{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20'000), 1) << "the builder built nothing within 20 s";
  ::close(ends[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the builder finished before it was killed";

  {
    // The next start leaves the build where it was, and a builder finishes it.
    auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
    DbHandle& db = *opened.database;
    const auto progress = speedBuildProgress(db);
    ASSERT_TRUE(progress);
    EXPECT_GE(progress->done, 800);
    EXPECT_FALSE(hasAccountDay(db));
    EXPECT_FALSE(hasSpeedTable(db, "speed_sale_owing"));
    SpeedBuilder builder(copy.path(), {.sliceRows = 2000, .restMs = 0});
    builder.wait();
    EXPECT_TRUE(builder.finished());
    EXPECT_TRUE(indexThere(db, NEVER_MADE_INDEX));
    expectAsRebuilt(db);
  }
}

TEST(SpeedBuildTest, TheReceiptsAreLookedOverASliceAtATimeAndALookCutShortGoesOn) {
  ShopCopy copy;
  likeAnOlderBuild(copy.path());
  QueuedDatabase::open(copy.path())->exec("DELETE FROM speed_receipt_vat");  // every receipt to read again
  const auto receiptLook = [](DbHandle& db) {
    return db.queryOne("SELECT done FROM speed_build WHERE name = 'speed_receipt_vat'");
  };
  std::int64_t looks = 0;
  std::int64_t doneAtCut = 0;
  {
    auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
    DbHandle& db = *opened.database;
    ASSERT_TRUE(receiptLook(db));
    // The builds before it in name order, then the look a slice of receipts at a time, each one
    // short: cut off after a few, as a kill would.
    while (buildSpeedSlice(db, 800)) {
      const auto look = receiptLook(db);
      if (!look) break;
      if (look->integer("done") == 0) continue;
      ++looks;
      doneAtCut = look->integer("done");
      EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM speed_receipt_vat"), doneAtCut);
      if (looks == 3) break;
    }
  }
  ASSERT_EQ(looks, 3) << "the look took fewer than four slices";
  EXPECT_EQ(doneAtCut, 3 * 800 / 8);
  // The next start goes on from where the look stood, and the rest is built.
  auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
  DbHandle& db = *opened.database;
  ASSERT_TRUE(receiptLook(db));
  EXPECT_EQ(receiptLook(db)->integer("done"), doneAtCut);
  while (buildSpeedSlice(db, 800)) {
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM speed_receipt_vat"),
            count(db, "SELECT COUNT(*) AS n FROM fiscal_receipt"));
  expectAsRebuilt(db);
}

TEST(SpeedBuildTest, AStartThatBuildsWholeFinishesABuildLeftUnfinished) {
  ShopCopy copy;
  {
    auto opened = state::openDatabase(copy.path(), *modules::catalogue(), {}, SpeedFill::Later);
    auto builder = QueuedDatabase::open(copy.path());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(buildSpeedSlice(*builder, 500));
  }
  auto db = QueuedDatabase::open(copy.path());
  EXPECT_EQ(ensureSpeedStructures(*db), 0);
  expectAsRebuilt(*db);
  EXPECT_TRUE(hasAccountDay(*db));
}

TEST(SpeedBuildTest, TheStoreStartsAtOnceShowsHowFarTheBuildIsAndClearsItWhenDone) {
  ShopCopy copy;
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::optional<int>> shown;
  state::StoreOptions options;
  options.catalogue = modules::catalogue();
  options.databasePath = copy.path();
  state::Store store(std::move(options));
  store.subscribe([&](const state::StoreState& next, const state::StoreState& previous) {
    if (next.speedBuildPercent == previous.speedBuildPercent) return;
    std::lock_guard lock(m);
    shown.push_back(next.speedBuildPercent);
    changed.notify_all();
  });
  store.init();
  const auto st = store.state();
  ASSERT_TRUE(st->ready);
  EXPECT_FALSE(st->error) << *st->error;
  EXPECT_TRUE(st->loaded().business);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] {
      return !shown.empty() && shown.back() == std::nullopt;
    })) << "the build did not finish";
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), 0);
  }
  EXPECT_TRUE(hasAccountDay(store.state()->ctx->db()));
  expectAsRebuilt(store.state()->ctx->db());
}

}  // namespace
}  // namespace kestro::data
