// The VAT schedules: every sale and every purchase of a period in US dollars, the VAT as charged
// and claimed once the business is registered and, before that, what registering would have
// meant; the positions they give, the Glance's VAT tile and the till's periodic check of the
// registration threshold.
//
// Each document converts at the exchange rate from its currency to USD in force on its own
// date; one without such a rate keeps no US-dollar values and counts nowhere. Reads go through
// the `tax` service only; everything else here is pure. Amounts are US cents, dates local
// "YYYY-MM-DD".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/rates.h"
#include "app/fiscal/tax_service.h"
#include "app/fiscal/vat.h"

namespace kestro::fiscal {

// A purchase line of the schedules: the input-tax line as entered, with its US-dollar values
// when its date has a rate.
struct VatPurchaseDoc : InputTaxDocument {
  std::optional<std::int64_t> usdNet;
  std::optional<std::int64_t> usdVat;
};

struct VatDocs {
  std::vector<VatDoc> sales;
  std::vector<VatPurchaseDoc> purchases;
};

// What the schedules need of the business.
struct VatBusiness {
  std::string id;
  std::string name;
  std::string tin;
  std::string vatNumber;
  std::string baseCurrency = "USD";
  VatRegistration registration;
  std::optional<VatCategory> category;
  std::int64_t threshold = 2500000;
  std::string thresholdChecked = "2026-10-07";
};

// The business's sales from `from` to `to` (local dates, inclusive) as documents of the watch.
std::vector<VatDoc> loadVatSalesDocs(TaxService& tax, std::string_view businessId,
                                     const std::vector<data::FxRate>& fxRates, std::string_view from,
                                     std::string_view to);
// The purchases of the base currency, USD and ZWG over the same days.
std::vector<VatPurchaseDoc> loadVatPurchaseDocs(TaxService& tax, const VatBusiness& business,
                                                const std::vector<data::FxRate>& fxRates, std::string_view from,
                                                std::string_view to);
VatDocs loadVatDocs(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                    std::string_view from, std::string_view to);

// The same date 24 months earlier (29 February becomes the 28th).
std::string twoYearsBefore(std::string_view date);

// ---- Sales ----

struct VatSalesLine {
  VatDoc doc;
  bool registered = false;
  std::string cls;  // "standard", "zero", "exempt" or "mixed"
  std::int64_t amount = 0;
  std::int64_t vat = 0;
  std::int64_t vatOnTop = 0;
  bool withoutVat = false;  // registered, yet standard-rated sales carried no VAT
};
struct VatWithoutVat {
  std::int64_t documents = 0;
  std::int64_t vat = 0;
};
struct VatSalesTotals {
  std::int64_t documents = 0;
  std::int64_t invoices = 0;
  std::int64_t creditNotes = 0;
  std::int64_t debitNotes = 0;
  std::int64_t voided = 0;
  std::int64_t standard = 0;  // less its VAT
  std::int64_t zero = 0;
  std::int64_t exempt = 0;
  std::int64_t taxable = 0;
  std::int64_t amount = 0;
  std::int64_t vat = 0;
  std::int64_t vatOnTop = 0;
  VatWithoutVat withoutVat;
};
struct VatSalesSchedule {
  std::string from;
  std::string to;
  std::vector<VatSalesLine> lines;  // by date, then invoice number
  VatSalesTotals before;            // dated before registration took effect
  VatSalesTotals registered;
  std::vector<VatDoc> unconverted;
};
VatSalesSchedule salesSchedule(const std::vector<VatDoc>& docs, const VatRegistration& registration,
                               std::string_view from, std::string_view to);

// What the sales of [history, to] give the watch (as of `to`), and the sales totals of
// [from, to] on either side of registration, as the schedules would add them up: summed by
// day in the database where the per-sale speed table serves, the rest read as documents.
struct VatSalesFigures {
  VatWatchTally tally;
  VatSalesTotals before;
  VatSalesTotals registered;
};
// `speed` is the handle the per-sale speed table is read on; without one every sale is read.
VatSalesFigures loadVatSalesFigures(TaxService& tax, data::DbHandle* speed, std::string_view businessId,
                                    const std::vector<data::FxRate>& fxRates, const VatRegistration& registration,
                                    std::string_view history, std::string_view from, std::string_view to);

// ---- Purchases ----

enum class PurchaseStatus { Claimable, NotSupported, NotClaimed, WouldBeClaimable, SupplierNotRegistered, ZeroRated, Exempt };
std::string_view purchaseStatusName(PurchaseStatus status);   // "claimable", "not supported", …
std::string_view purchaseStatusLabel(PurchaseStatus status);  // "Claimable", "Not supported", … "Yes", "No"

struct VatPurchaseLine {
  VatPurchaseDoc doc;
  bool registered = false;
  std::int64_t amount = 0;
  std::int64_t vat = 0;
  PurchaseStatus status = PurchaseStatus::NotClaimed;
  std::string why;
};
struct VatPurchaseTotals {
  std::int64_t documents = 0;
  std::int64_t amount = 0;
  std::int64_t claimableVat = 0;
  std::int64_t unsupportedVat = 0;
  std::int64_t fromRegistered = 0;
  std::int64_t fromUnregistered = 0;
  std::int64_t untaxedGoods = 0;
};
struct VatPurchasesSchedule {
  std::string from;
  std::string to;
  std::vector<VatPurchaseLine> lines;  // by date, then source id
  VatPurchaseTotals before;
  VatPurchaseTotals registered;
  std::vector<VatPurchaseDoc> unconverted;
  std::vector<std::string> suppliersWithoutVatNumber;  // distinct, in the order first met
};
VatPurchasesSchedule purchasesSchedule(const std::vector<VatPurchaseDoc>& docs, const VatRegistration& registration,
                                       std::string_view from, std::string_view to);

// ---- Positions and the whole ----

struct VatPosition {
  std::int64_t output = 0;
  std::int64_t input = 0;
  std::int64_t net = 0;  // output − input; above 0 is to pay
};
struct VatPositions {
  std::optional<VatPosition> registered;     // as charged and claimed
  std::optional<VatPosition> whatIf;         // before registering, prices unchanged
  std::optional<VatPosition> whatIfPricesUp;  // before registering, prices raised by the rate
};
VatPositions vatPositions(const VatSalesSchedule& sales, const VatPurchasesSchedule& purchases);

struct VatSchedules {
  std::string from;
  std::string to;
  std::string preparedAt;  // ISO instant
  VatBusiness business;    // its VAT number only when registered
  VatSalesSchedule sales;
  VatPurchasesSchedule purchases;
  VatPositions positions;
  std::optional<VatWatch> watch;  // only when not registered as of `to`
};
// The watch counts the sales from 24 months before `to` (or from `from` when earlier), so that
// it always sees a full history; the lines and purchases are of the period only.
VatSchedules buildVatSchedules(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                               std::string_view from, std::string_view to, std::string preparedAt,
                               data::DbHandle* speed = nullptr);

// Whether the schedules hold documents on both sides of the registration date.
bool spansRegistration(const VatSchedules& s);

// ---- The Glance's tile ----

struct VatGlance {
  std::string kind;  // "period" (registered) or "watch"
  // period
  CurrentVatPeriod period;
  VatPosition position;
  std::int64_t unsupportedVat = 0;
  std::int64_t unsupportedCount = 0;
  VatWithoutVat withoutVat;
  // watch
  std::optional<VatWatch> watch;
  std::optional<VatPosition> whatIf;
  std::optional<VatPosition> whatIfPricesUp;
  std::int64_t suppliersWithoutVatNumber = 0;
};
VatGlance vatGlanceFor(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                       std::string_view today, std::string preparedAt, data::DbHandle* speed = nullptr);

// ---- The till's threshold check ----

struct ThresholdCheck {
  std::string businessId;
  std::int64_t threshold = 2500000;
  std::string thresholdChecked = "2026-10-07";
  std::string today;
};
// The watch over 24 months of history to today: the watch of the schedules of the trailing
// year, read without their purchases, which do not bear on it. With `speed`, the handle the
// per-sale speed table is read on, its days are summed there instead of read sale by sale.
VatWatch thresholdWatch(TaxService& tax, const std::vector<data::FxRate>& fxRates, const ThresholdCheck& check,
                        data::DbHandle* speed = nullptr);

// ---- Outputs ----

// The printed schedules as one A4 HTML page set: `which` is "sales", "purchases" or "both"
// (the summary first, then both schedules). Every text from the records is escaped.
std::string vatSchedulesHtml(const VatSchedules& s, std::string_view which, std::string_view printedAt);
// The title of that print: "Sales schedule", "Purchases schedule" or "VAT schedules", then the dates.
std::string vatSchedulesTitle(const VatSchedules& s, std::string_view which);
// One header row, then a row per sales line and per purchase line, through the one CSV writer.
std::string vatSchedulesCsv(const VatSchedules& s);
std::string vatSchedulesFileName(std::string_view from, std::string_view to);

}  // namespace kestro::fiscal
