// Checkouts survive the process being killed at any moment: a child process rings up sales in
// a loop on a real database file and is killed with SIGKILL at random; after each kill the file
// is opened again, as a restart would, and every sale in it must be whole (lines, payments,
// stock drawn, fiscal receipt, a balanced journal), nothing may be left of a sale that did not
// commit, and the stock layers must still equal the Inventory account.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/sales/checkout.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/migrations.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "tests/support/sample_shop.h"

namespace kestro::testing {
namespace {

constexpr const char* PRODUCTS[] = {"p1", "p2", "p3"};

void seed(const std::string& path) {
  auto db = data::QueuedDatabase::open(path);
  data::migrate(*db);
  data::CoreRepository repos(*db);
  books::AccountingService accounting(*db);
  stock::StockLayerService stock(*db);
  insertSampleShop(repos);
  data::Staff cashier;
  cashier.id = "cashier";
  cashier.businessId = "biz";
  cashier.name = "Rudo";
  cashier.pinHash = "x";
  repos.insertStaff(cashier);
  accounting.ensureChartOfAccounts("biz");
  std::int64_t value = 0;
  for (const char* id : PRODUCTS) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = std::string("Product ") + id;
    p.costPrice = 37;
    p.sellingPrice = 123;
    repos.insertProduct(p);
    stock.receiveLayer(id, "branch", 100'000'000, 37, "fifo");
    stock.syncQuantity(id, "branch");
    value += 37 * 100'000;
  }
  // The opening stock on the books, so the Inventory account starts equal to the layers.
  books::JournalDraft opening{"2026-01-01", "Opening stock", "manual", std::nullopt, "branch",
                              {{"1200", value, 0, std::nullopt, std::nullopt, std::nullopt},
                               {"3000", 0, value, std::nullopt, std::nullopt, std::nullopt}}};
  accounting.post(opening, "biz", std::nullopt);
  db->run(
      "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, effective_from, "
      "created_at) VALUES ('r', 'biz', 'USD', 'ZWG', 53, 2, '2000-01-01', '2000-01-01T00:00:00.000Z')");
}

// The child: sells until it is killed, saying on `ready` once its first sale has committed, so
// that the kill lands in the middle of selling however slow the machine is.
[[noreturn]] void sellForever(const std::string& path, unsigned seedValue, int ready) {
  try {
    auto db = data::QueuedDatabase::open(path);
    data::CoreRepository repos(*db);
    sales::CheckoutRequest req;
    req.business = *repos.getBusiness();
    req.branchId = "branch";
    req.till = *repos.getTill("till");
    req.staff = *repos.staffById("cashier");
    std::vector<data::Product> products;
    for (const char* id : PRODUCTS) products.push_back(*repos.productById(id));
    std::mt19937 rng(seedValue);
    for (;;) {
      req.cart.clear();
      for (const auto& p : products) {
        sales::CartLine line;
        line.product = p;
        line.quantityMilli = 1000 * static_cast<std::int64_t>(1 + rng() % 4);
        line.unitPrice = p.sellingPrice;
        req.cart.push_back(line);
      }
      req.timestamp = data::nowIso(*db);
      req.today = data::todayLocal(db->clock());
      std::vector<sales::Tender> tenders = {{"cash", "manual", 5000, "USD", std::nullopt}};
      if (rng() % 2) tenders = {{"card", "manual", 100, "USD", std::nullopt}, {"cash", "manual", 40000, "ZWG", std::nullopt}};
      sales::checkout(*db, req, tenders);
      if (ready >= 0) {
        const char byte = 1;
        (void)!::write(ready, &byte, 1);
        ::close(ready);
        ready = -1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash worker stopped: %s\n", e.what());
  }
  _exit(3);
}

// Every sale whole, nothing of a sale that is not there, layers equal to the books.
void expectWhole(const std::string& path, std::int64_t& sales) {
  auto db = data::QueuedDatabase::open(path);
  auto n = [&](const char* sql) { return db->queryOne(sql)->integer("n"); };
  sales = n("SELECT COUNT(*) AS n FROM sale");
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM sale_line_item WHERE sale_id NOT IN (SELECT id FROM sale)"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM payment WHERE sale_id NOT IN (SELECT id FROM sale)"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM stock_consumption WHERE sale_line_id NOT IN (SELECT id FROM sale_line_item)"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE sale_id NOT IN (SELECT id FROM sale)"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'sale' AND source_id NOT IN (SELECT id FROM sale)"), 0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM sale s WHERE (SELECT COUNT(*) FROM sale_line_item l WHERE l.sale_id = s.id) <> 3 "
              "OR (SELECT COUNT(*) FROM payment p WHERE p.sale_id = s.id) = 0 "
              "OR (SELECT COUNT(*) FROM fiscal_receipt r WHERE r.sale_id = s.id) <> 1 "
              "OR (SELECT COUNT(*) FROM journal_entry e WHERE e.source = 'sale' AND e.source_id = s.id) <> 1"),
            0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM sale_line_item l WHERE NOT EXISTS "
              "(SELECT 1 FROM stock_consumption c WHERE c.sale_line_id = l.id)"),
            0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM (SELECT entry_id FROM journal_line GROUP BY entry_id "
              "HAVING SUM(debit) <> SUM(credit))"),
            0);
  EXPECT_EQ(n("SELECT COUNT(*) AS n FROM inventory i WHERE i.quantity_on_hand_milli <> "
              "(SELECT COALESCE(SUM(qty_remaining_milli), 0) FROM stock_layer l WHERE l.product_id = i.product_id "
              "AND l.branch_id = i.branch_id)"),
            0);
  EXPECT_EQ(stock::StockLayerService(*db).stockValue("branch"), books::AccountingService(*db).balanceOf("biz", "1200"));
}

TEST(CheckoutCrashTest, EveryCommittedSaleIsWholeAfterAKill) {
  char pattern[] = "/tmp/kestro-crash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string path = (folder / "kestro-pos.db").string();
  seed(path);  // closed again before any fork: no connection crosses into a child

  std::mt19937 rng(20260316);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  int kills = 0;
  std::int64_t sales = 0;
  std::int64_t lastSales = 0;
  int grew = 0;
  while (kills < 60 && std::chrono::steady_clock::now() < deadline) {
    const unsigned childSeed = rng();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeEnds[0]);
      sellForever(path, childSeed, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    pollfd first{pipeEnds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 20'000), 1) << "the worker committed no sale within 20 s";
    ::close(pipeEnds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the worker stopped by itself";
    ++kills;
    expectWhole(path, sales);
    if (::testing::Test::HasFailure()) break;
    if (sales > lastSales) ++grew;
    lastSales = sales;
  }
  EXPECT_GE(kills, 50);
  EXPECT_GT(grew, kills / 2) << "most runs should commit sales before the kill";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kestro::testing
