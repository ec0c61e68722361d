/*
 * Totals a day's sales in the base currency and writes the totals as CSV or JSON.
 * dailyExportInputFor reads the day's sales, lines and payments and works out a booked fraction
 * for each counted foreign-currency sale that has a usable journal; dailyExport then does the
 * arithmetic without the database. Sales must be handled before lines and payments, because these
 * find their fraction in the map the sales loop fills, and a line or payment whose sale is not in
 * it is left out. The two output forms share one DailyExport, so their figures agree.
 */
#include "app/books/daily_export.h"

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/data/core_repository.h"
#include "app/data/csv.h"
#include "app/data/money.h"
#include "app/data/rounding.h"

namespace kestro::books {

using nlohmann::json;

namespace {

// A sale of any other status is left out of the count, the gross and, through the fraction map,
// the tax and payment tables.
bool counted(const data::SaleRow& s) { return s.status == "completed" || s.status == "refunded"; }

// Searches in order and appends a zeroed row for a new key, which is what keeps the rows in order
// of first appearance. Use the returned reference before the next call on the same vector, since
// an append may move the rows.
template <class Row, class Key>
Row& entryFor(std::vector<Row>& rows, const Key& key, Key Row::*field) {
  for (auto& r : rows) {
    if (r.*field == key) return r;
  }
  Row added{};
  added.*field = key;
  rows.push_back(added);
  return rows.back();
}

// The sale's journal: the base-currency gross it booked (sales and output VAT credited) over its
// own grand total; none when it has no journal or a zero total.
std::optional<BookedFraction> bookedFrom(AccountingService& accounting, const data::SaleRow& sale,
                                         const std::string& businessId) {
  if (sale.grandTotal == 0) return std::nullopt;
  const auto entry = accounting.entryForSource("sale", sale.id, businessId);
  const auto draft = entry ? accounting.draftForEntry(*entry) : std::nullopt;
  if (!draft) return std::nullopt;
  std::int64_t base = 0;
  for (const auto& l : draft->lines) {
    if (l.account_code == SYSTEM_ACCOUNTS.SALES || l.account_code == SYSTEM_ACCOUNTS.VAT_OUTPUT) {
      // Credit less debit, so a reversing line takes away. Credits of 250000 to sales and 37500 to
      // output VAT on a sale of 10000 give the fraction 287500/10000.
      base += l.credit - l.debit;
    }
  }
  return BookedFraction{base, sale.grandTotal};
}

}  // namespace

DailyExport dailyExport(const DailyExportInput& in) {
  DailyExport e;
  e.business = in.businessName;
  e.branch = in.branchName;
  e.date = in.date;
  e.currency = in.baseCurrency.empty() ? "USD" : in.baseCurrency;
  std::map<std::string, BookedFraction> fraction;  // the counted sales
  for (const auto& s : in.sales) {
    if (!counted(s)) continue;
    BookedFraction f;
    if (s.currency != e.currency) {
      // A zero denominator is refused here because every later mulDiv divides by it; the fraction
      // then stays 1/1, which is face value.
      if (auto it = in.booked.find(s.id); it != in.booked.end() && it->second.own != 0) f = it->second;
    }
    fraction[s.id] = f;
    // A refunded sale adds its total to the gross below but not to the count.
    if (s.status == "completed") ++e.salesCount;
    e.grossTotal += data::mulDiv(s.grandTotal, f.base, f.own);
  }
  for (const auto& l : in.lines) {
    const auto f = fraction.find(l.saleId);
    if (f == fraction.end()) continue;
    const std::int64_t gross = data::mulDiv(l.lineTotal, f->second.base, f->second.own);
    const std::int64_t vat = data::mulDiv(l.vatAmount, f->second.base, f->second.own);
    TaxCodeTotals& t = entryFor(e.byTaxCode, l.vatCode, &TaxCodeTotals::vatCode);
    t.gross += gross;
    t.vat += vat;
    // Net is the converted gross less the converted VAT, not a third conversion, so net and VAT
    // add up to gross whatever the rounding did.
    t.net += gross - vat;
  }
  for (const auto& p : in.payments) {
    const auto f = fraction.find(p.saleId);
    if (f == fraction.end()) continue;
    // The payment's amountBase is preferred where it has one, and the sale's fraction is applied
    // to either.
    const std::int64_t own = p.amountBase.value_or(p.amount);
    entryFor(e.byPaymentMethod, p.method, &MethodTotal::method).amount +=
        data::mulDiv(own, f->second.base, f->second.own);
  }
  return e;
}

std::string dailyExportCsv(const DailyExport& e) {
  using data::formatMinor;
  std::vector<std::vector<std::string>> rows = {
      {"Kestro POS Daily Export"},
      {"Business", e.business},
      {"Branch", e.branch},
      {"Date", e.date},
      {"Currency", e.currency},
      {"Sales count", std::to_string(e.salesCount)},
      {"Gross total", formatMinor(e.grossTotal)},
      {},
      {"By tax code", "Net", "VAT", "Gross"},
  };
  for (const auto& t : e.byTaxCode) rows.push_back({t.vatCode, formatMinor(t.net), formatMinor(t.vat), formatMinor(t.gross)});
  rows.push_back({});
  rows.push_back({"By payment method", "Amount"});
  for (const auto& m : e.byPaymentMethod) rows.push_back({m.method, formatMinor(m.amount)});
  return data::toCsv(rows, false);
}

json dailyExportRecord(const DailyExport& e) {
  using data::formatMinor;
  json byTax = json::array();
  for (const auto& t : e.byTaxCode) {
    byTax.push_back({{"vat_code", t.vatCode}, {"net", formatMinor(t.net)}, {"vat", formatMinor(t.vat)},
                     {"gross", formatMinor(t.gross)}});
  }
  json byMethod = json::array();
  for (const auto& m : e.byPaymentMethod) byMethod.push_back({{"method", m.method}, {"amount", formatMinor(m.amount)}});
  return json{{"business", e.business},         {"branch", e.branch},
              {"date", e.date},                 {"currency", e.currency},
              {"sales_count", e.salesCount},    {"gross_total", formatMinor(e.grossTotal)},
              {"by_tax_code", byTax},           {"by_payment_method", byMethod}};
}

std::string dailyExportJson(const DailyExport& e) { return dailyExportRecord(e).dump(2); }

DailyExportInput dailyExportInputFor(data::DbHandle& db, const data::Business& business, const std::string& branchName,
                                     const std::string& date) {
  DailyExportInput in;
  in.businessName = business.tradingName && !business.tradingName->empty() ? *business.tradingName : business.name;
  in.branchName = branchName;
  in.date = date;
  in.baseCurrency = business.baseCurrency;
  data::CoreRepository repos(db);
  data::SalesBundle bundle = repos.salesForDay(business.id, date);
  AccountingService accounting(db);
  for (const auto& s : bundle.sales) {
    if (s.currency == business.baseCurrency || !counted(s)) continue;
    // A refund or debit note was posted at the rate its original was booked at.
    std::optional<data::SaleRow> booked = s;
    if (s.originalSaleId) booked = repos.saleById(*s.originalSaleId);
    if (!booked) continue;
    // The fraction is stored under the id of the sale in the day's list, even when it was read
    // from the original's journal, because dailyExport looks it up by that id.
    if (auto f = bookedFrom(accounting, *booked, business.id)) in.booked[s.id] = *f;
  }
  // The bundle is emptied only now, since the loop above still reads its sales.
  in.sales = std::move(bundle.sales);
  in.lines = std::move(bundle.lines);
  in.payments = std::move(bundle.payments);
  return in;
}

}  // namespace kestro::books
