// The day's export of a business's takings: the count and gross of the day's sales, by tax code
// and by payment method, every amount in the base currency. A sale invoiced in another currency
// is counted at the rate it was booked at (its journal's base total over its own total), and a
// refund or debit note at its original's, so the export agrees with the books.
//
// `dailyExport` is a pure function of its input; `dailyExportFor` reads the day's sales and the
// booked rates on the handle given and writes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::books {

// What one unit of a sale's currency was booked at in the base currency, as a fraction.
struct BookedFraction {
  std::int64_t base = 1;
  std::int64_t own = 1;
};

struct DailyExportInput {
  std::string businessName;
  std::string branchName;
  std::string date;  // local "YYYY-MM-DD"
  std::string baseCurrency = "USD";
  std::vector<data::SaleRow> sales;
  std::vector<data::SaleLineRow> lines;
  std::vector<data::PaymentRow> payments;
  // Per sale id, for sales not in the base currency; a sale missing here counts at face value.
  std::map<std::string, BookedFraction> booked;
};

struct TaxCodeTotals {
  std::string vatCode;
  std::int64_t net = 0, vat = 0, gross = 0;
};
struct MethodTotal {
  std::string method;
  std::int64_t amount = 0;
};
struct DailyExport {
  std::string business, branch, date, currency;
  std::int64_t salesCount = 0;   // completed sales
  std::int64_t grossTotal = 0;   // completed and refunded sales' totals
  std::vector<TaxCodeTotals> byTaxCode;    // in order of first appearance
  std::vector<MethodTotal> byPaymentMethod;  // in order of first appearance
};

DailyExport dailyExport(const DailyExportInput& input);
// "Kestro POS Daily Export" and its rows, cells through the CSV writer, CR LF, no byte-order mark.
std::string dailyExportCsv(const DailyExport& e);
// {business, branch, date, currency, sales_count, gross_total, by_tax_code [{vat_code, net, vat,
// gross}], by_payment_method [{method, amount}]}, amounts as units with two places.
nlohmann::json dailyExportRecord(const DailyExport& e);
// The record indented by two spaces.
std::string dailyExportJson(const DailyExport& e);

// The business's sales of that local day with their booked rates.
DailyExportInput dailyExportInputFor(data::DbHandle& db, const data::Business& business, const std::string& branchName,
                                     const std::string& date);

}  // namespace kestro::books
