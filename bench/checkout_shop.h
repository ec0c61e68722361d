// The shop the checkout benchmarks sell in: 200,000 earlier sales (each with its line, payment,
// fiscal receipt in a closed fiscal day and journal entry; KESTRO_BENCH_SALES sets another
// number, 1000000 for the target at a million), ten products with deep stock, and the request of
// a 10-line cash sale. Built once per run, on a database file of its own, with the speed
// structures as every start makes them; a copy of the same file taken before they were made
// (`bare()`: no speed structure at all, so no trigger of theirs fires) is the baseline's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/sales/checkout.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/speed_structures.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro::bench {

using kestro::data::DbHandle;
namespace sales = kestro::sales;
namespace documents = kestro::documents;

inline int oldSales() {
  const char* text = std::getenv("KESTRO_BENCH_SALES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 200'000;
}
inline constexpr int kSalesADay = 1'000;
inline constexpr int kLines = 10;

inline std::string instant(std::int64_t n) { return kestro::base::toIsoInstant(1735689600000LL + n * 60000); }

class CheckoutShop {
 public:
  static CheckoutShop& get() {
    static CheckoutShop shop;
    return shop;
  }
  kestro::data::QueuedDatabase& db() { return temp_.db(); }
  kestro::data::QueuedDatabase& bare() { return *bare_; }
  std::string path() const { return temp_.path(); }
  const sales::CheckoutRequest& request() const { return request_; }
  std::string account(const std::string& code) const { return accounts_.at(code); }

 private:
  CheckoutShop() {
    kestro::data::CoreRepository repos(db());
    kestro::books::AccountingService accounting(db());
    kestro::testing::insertSampleShop(repos);
    kestro::data::Staff cashier;
    cashier.id = "cashier";
    cashier.businessId = "biz";
    cashier.name = "Rudo";
    cashier.pinHash = "x";
    repos.insertStaff(cashier);
    accounting.ensureChartOfAccounts("biz");
    for (const auto& a : accounting.listAccounts("biz")) accounts_[a.code] = a.id;
    db().transaction([&](DbHandle& tx) {
      kestro::data::CoreRepository txRepos(tx);
      kestro::stock::StockLayerService txStock(tx);
      for (int p = 0; p < kLines; ++p) {
        kestro::data::Product product;
        product.id = "p" + std::to_string(p);
        product.businessId = "biz";
        product.sku = product.id;
        product.name = "Product " + product.id;
        product.costPrice = 60;
        product.sellingPrice = 199;
        txRepos.insertProduct(product);
        txStock.receiveLayer(product.id, "branch", 1'000'000'000'000LL, 60, "fifo");
        txStock.syncQuantity(product.id, "branch");
        request_.cart.push_back({product, 2000, 199, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      }
      // The history: closed fiscal days of 1,000 receipts, each sale with its rows.
      for (int d = 0; d < oldSales() / kSalesADay; ++d) {
        tx.run("INSERT INTO fiscal_day (id, business_id, till_id, fiscal_day_no, opened_at, closed_at, status) "
               "VALUES (?1, 'biz', 'till', ?2, ?3, ?3, 'closed')",
               {"day-" + std::to_string(d), d + 1, instant(d * kSalesADay)});
      }
      for (int i = 0; i < oldSales(); ++i) {
        const std::string id = "old-" + std::to_string(i);
        const std::string at = instant(i);
        tx.run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
               "vat_total, grand_total, status, sync_status) VALUES (?1, 'biz', 'branch', 'till', 'cashier', ?2, 'USD', "
               "1000, 0, 1000, 'completed', 'synced')",
               {id, at});
        tx.run("INSERT INTO sale_line_item (id, sale_id, product_id, quantity, quantity_milli, unit_price, vat_code, "
               "vat_amount, line_total, cogs) VALUES (?1, ?2, 'p0', 1, 1000, 1000, 'standard', 0, 1000, 60)",
               {id + "-l", id});
        tx.run("INSERT INTO payment (id, sale_id, method, amount, currency, amount_base) "
               "VALUES (?1, ?2, 'cash', 1000, 'USD', 1000)",
               {id + "-p", id});
        tx.run("INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_type, "
               "receipt_counter, receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, "
               "receipt_hash, payload_json, status, submission_attempts, created_at) VALUES (?1, ?2, 'biz', 'till', "
               "?3, 'FiscalInvoice', ?4, ?5, ?6, 'USD', 1000, ?7, 'h', '{}', 'accepted', 1, ?8)",
               {id + "-r", id, "day-" + std::to_string(i / kSalesADay), i % kSalesADay + 1, i + 1,
                std::to_string(i + 1), at.substr(0, 19), at});
        tx.run("INSERT INTO journal_entry (id, business_id, branch_id, date, memo, source, source_id, created_at) "
               "VALUES (?1, 'biz', 'branch', ?2, 'Sale', 'sale', ?3, ?4)",
               {id + "-j", at.substr(0, 10), id, at});
        tx.run("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, 1000, 0)",
               {id + "-j1", id + "-j", accounts_.at("1000")});
        tx.run("INSERT INTO journal_line (id, entry_id, account_id, debit, credit) VALUES (?1, ?2, ?3, 0, 1000)",
               {id + "-j2", id + "-j", accounts_.at("4000")});
      }
      tx.run("INSERT INTO fiscal_day (id, business_id, till_id, fiscal_day_no, opened_at, closed_at, status) "
             "VALUES ('bench-day', 'biz', 'till', 0, ?1, ?1, 'closed')",
             {instant(0)});
      tx.run("UPDATE till SET next_receipt_global_no = ?1, next_invoice_no = ?1, next_fiscal_day_no = ?2 "
             "WHERE id = 'till'",
             {oldSales() + 1, oldSales() / kSalesADay + 1});
    });
    request_.business = *repos.getBusiness();
    request_.branchId = "branch";
    request_.till = *repos.getTill("till");
    request_.staff = *repos.staffById("cashier");
    request_.today = kestro::data::todayLocal(db().clock());
    const std::string barePath = (std::filesystem::path(temp_.path()).parent_path() / "bare.db").string();
    db().run("VACUUM INTO ?1", {barePath});
    bare_ = kestro::data::QueuedDatabase::open(barePath);
    // As at every start of the program.
    kestro::data::ensureSpeedStructures(db());
  }

  kestro::testing::TempDatabase temp_;
  std::unique_ptr<kestro::data::QueuedDatabase> bare_;  // in temp_'s folder, so closed before it goes
  sales::CheckoutRequest request_;
  std::map<std::string, std::string> accounts_;
};

}  // namespace kestro::bench
