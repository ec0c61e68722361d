/*
 * Turns sales rows and input-tax lines into US-dollar documents, sorts each into before or after
 * registration, and adds up VAT on both sides. The loaders read through the tax service and
 * convert; salesSchedule and purchasesSchedule then work on plain documents, and vatPositions
 * needs only the totals they leave. Where just sales totals are wanted, loadVatSalesFigures takes
 * sums by day and sends the remaining sales through the same salesSchedule, so both routes must
 * follow the same rules. Dates are compared as text throughout, which holds only for zero-padded
 * "YYYY-MM-DD".
 */
#include "app/fiscal/vat_schedules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "app/data/dates.h"
#include "app/data/local_days.h"
#include "app/data/rounding.h"
#include "app/fiscal/sale_vat_days.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::fiscal {

namespace {

// The VAT contained in an amount that already includes it, with the rate in basis points: 11500 at
// 1500 gives 11500 * 1500 / 11500 = 1500.
std::int64_t vatInside(std::int64_t amount, int bp) { return data::mulDiv(amount, bp, 10000 + bp); }
// The VAT added to an amount taken as net: 10000 at 1500 gives 1500, and 11500 at 1500 gives 1725.
std::int64_t vatOnTopOf(std::int64_t amount, int bp) { return data::mulDiv(amount, bp, 10000); }

// True for empty text as well as for spaces, tabs and line ends, since both find no other
// character.
bool vatSchedulesBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Goods without a VAT code count as taxed, and so does a line from any other source, whatever its
// code.
bool untaxedGoods(const VatPurchaseDoc& d) {
  return d.source == "goods" && d.vatCode && (*d.vatCode == "zero-rated" || *d.vatCode == "exempt");
}

// Needs a line whose document has US-dollar values, as it reads them unchecked; salesSchedule sets
// the others aside first. The caller picks the totals for the line's side of registration.
void addSale(VatSalesTotals& t, const VatSalesLine& line) {
  const VatDocUsd& usd = *line.doc.usd;
  t.documents += 1;
  if (line.doc.kind == "credit note") {
    t.creditNotes += 1;
  } else if (line.doc.kind == "debit note") {
    t.debitNotes += 1;
  } else {
    t.invoices += 1;
  }
  // A voided document is still counted, under its kind and as voided, but its amounts stay out of
  // the sums.
  if (line.doc.voided) {
    t.voided += 1;
  } else {
    // The standard figure includes its VAT, so the VAT comes off here: 11500 with 1500 of VAT adds
    // 10000 to standard and, with no zero-rated part, 10000 to taxable, while amount grows by the
    // full 11500.
    t.standard += usd.standard - line.vat;
    t.zero += usd.zero;
    t.exempt += usd.exempt;
    t.amount += line.amount;
    t.taxable += usd.standard - line.vat + usd.zero;
  }
  // Added for voided documents too: after registration such a line keeps the VAT its document
  // carries, and before registration salesSchedule leaves it at 0.
  t.vat += line.vat;
  t.vatOnTop += line.vatOnTop;
  if (line.withoutVat) {
    t.withoutVat.documents += 1;
    t.withoutVat.vat += line.vat;
  }
}

}  // namespace

namespace {

// The sales rows as documents of the schedules, each converted at its own day's rate.
std::vector<VatDoc> salesDocsOf(std::vector<SaleVatRow> rows, const std::vector<data::FxRate>& fxRates) {
  std::vector<VatDoc> docs;
  docs.reserve(rows.size());
  // Sales of one day share a rate; a two-year read asks for each day's rate once.
  std::string rateDay;
  std::string rateCurrency;
  std::optional<data::RateChoice> dayRate;
  data::LocalDays days;  // the sales come in time order
  for (auto& row : rows) {
    VatDoc d;
    d.id = std::move(row.id);
    d.date = days.of(row.timestamp);
    d.invoiceNo = std::move(row.invoiceNo);
    // The link to an original sale makes a row a correction, and the receipt type only tells the
    // two corrections apart. A linked row of any type but "DebitNote" becomes a credit note.
    if (!row.originalSaleId) {
      d.kind = "invoice";
    } else {
      d.kind = row.receiptType == "DebitNote" ? "debit note" : "credit note";
    }
    d.voided = row.status == "voided";
    d.customerName = std::move(row.customerName);
    d.customerVatNumber = std::move(row.customerVatNumber);
    d.currency = std::move(row.currency);
    // The currency is part of the key because one day can mix currencies. A failed lookup is
    // remembered as well, so a day without a rate is not asked for again on the next row.
    if (d.date != rateDay || d.currency != rateCurrency) {
      rateDay = d.date;
      rateCurrency = d.currency;
      dayRate = data::rateFor(fxRates, d.currency, "USD", d.date);
    }
    // Without a rate the document keeps no US-dollar values, and salesSchedule later lists it as
    // unconverted. A declared VAT of 0 is kept as 0 and does not fall back to the lines' VAT,
    // which is what lets salesSchedule spot standard-rated sales without VAT.
    if (dayRate) {
      VatDocUsd usd;
      usd.standard = data::convertMinor(row.standard, dayRate->rate);
      // The VAT the fiscal document declared, when it declared any; else the lines'.
      usd.standardVat = data::convertMinor(row.receiptVat.value_or(row.standardVat), dayRate->rate);
      usd.zero = data::convertMinor(row.zero, dayRate->rate);
      usd.exempt = data::convertMinor(row.exempt, dayRate->rate);
      d.usd = usd;
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

// Joins totals field by field. A field added to VatSalesTotals has to be carried here, in addDay
// and in addSale, or the figures would depend on which route read the sales.
void addTotals(VatSalesTotals& into, const VatSalesTotals& more) {
  into.documents += more.documents;
  into.invoices += more.invoices;
  into.creditNotes += more.creditNotes;
  into.debitNotes += more.debitNotes;
  into.voided += more.voided;
  into.standard += more.standard;
  into.zero += more.zero;
  into.exempt += more.exempt;
  into.taxable += more.taxable;
  into.amount += more.amount;
  into.vat += more.vat;
  into.vatOnTop += more.vatOnTop;
  into.withoutVat.documents += more.withoutVat.documents;
  into.withoutVat.vat += more.withoutVat.vat;
}

// The counterpart of addSale for a day already summed: the nets and VAT arrive worked out, so
// nothing is derived again.
void addDay(VatSalesTotals& into, const SaleVatDay& d) {
  into.documents += d.documents;
  into.invoices += d.invoices;
  into.creditNotes += d.creditNotes;
  into.debitNotes += d.debitNotes;
  into.voided += d.voided;
  into.standard += d.standard;
  into.zero += d.zero;
  into.exempt += d.exempt;
  into.taxable += d.taxable;
  into.amount += d.amount;
  into.vat += d.vat;
  into.vatOnTop += d.vatOnTop;
  into.withoutVat.documents += d.withoutVatDocuments;
  into.withoutVat.vat += d.withoutVat;
}

// Each local date from `from` to `to`.
std::vector<std::string> datesFromTo(std::string_view from, std::string_view to) {
  using namespace std::chrono;
  // Reads the parts by position, so the text must be in the full "YYYY-MM-DD" form; std::stoi
  // throws when a part holds no number.
  auto dayOf = [](std::string_view t) {
    return sys_days{year_month_day{year{std::stoi(std::string(t.substr(0, 4)))},
                                   month{static_cast<unsigned>(std::stoi(std::string(t.substr(5, 2))))},
                                   day{static_cast<unsigned>(std::stoi(std::string(t.substr(8, 2))))}}};
  };
  std::vector<std::string> out;
  // Steps through calendar days, so month ends and leap days come out right. Both ends are
  // included, and a start after the end gives an empty list.
  for (sys_days d = dayOf(from), last = dayOf(to); d <= last; d += days{1}) {
    const year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    out.emplace_back(buf);
  }
  return out;
}

// "Today" is the caller's choice: buildVatSchedules passes the last day of its period, so that its
// watch stands as of that day.
VatWatchTerms watchTerms(const VatBusiness& business, std::string_view today) {
  VatWatchTerms terms;
  terms.today = std::string(today);
  terms.threshold = business.threshold;
  terms.thresholdChecked = business.thresholdChecked;
  return terms;
}

}  // namespace

// Rows come back for the whole of both end days, because dayRange turns the two local dates into
// the time bounds of the read.
std::vector<VatDoc> loadVatSalesDocs(TaxService& tax, std::string_view businessId,
                                     const std::vector<data::FxRate>& fxRates, std::string_view from,
                                     std::string_view to) {
  const data::DayRange range = data::dayRange(from, to);
  return salesDocsOf(tax.salesByVatClass(businessId, range.start, range.end), fxRates);
}

// `history` must not be later than `from`: sales are read from `history` on, so earlier days of
// the totals would be missing. The tally covers the whole span, the before and registered totals
// only `from` to `to`.
VatSalesFigures loadVatSalesFigures(TaxService& tax, data::DbHandle* speed, std::string_view businessId,
                                    const std::vector<data::FxRate>& fxRates, const VatRegistration& registration,
                                    std::string_view history, std::string_view from, std::string_view to) {
  VatSalesFigures out;
  const std::vector<std::string> dates = datesFromTo(history, to);
  if (dates.empty()) return out;
  std::vector<SaleVatDayTerms> terms;
  terms.reserve(dates.size());
  // One entry per date in the same order, so a day's index serves both `dates` and `terms`. Rate
  // and registration are settled per day here, since either can change within the span.
  for (const auto& date : dates) {
    const data::DayRange day = data::dayRange(date, date);
    terms.push_back(SaleVatDayTerms{day.start, day.end, standardVatBpOn(date), registeredOn(registration, date)});
  }
  // Empty without a handle or when saleVatDays gives no result; the branch below then reads the
  // whole span sale by sale.
  const std::optional<SaleVatDays> sums = speed ? saleVatDays(*speed, businessId, terms) : std::nullopt;
  std::vector<VatDoc> docs;
  if (sums) {
    // The tally's split by class covers only the trailing year, while its taxable sales by day go
    // back to `history`.
    const std::string windowFrom = trailingYearStart(to);
    for (const SaleVatDay& d : sums->days) {
      const std::string& date = dates[d.day];
      out.tally.taxableByDay[date] += d.watchTaxable;
      if (date >= windowFrom) {
        out.tally.standard += d.watchStandard;
        out.tally.zero += d.zero;
        out.tally.exempt += d.exempt;
      }
      if (date >= from) addDay(terms[d.day].registered ? out.registered : out.before, d);
    }
    // The sales left out are read with the rest of their day (by the text of their time, as
    // a read of the whole span chooses them), in time order.
    std::set<std::string> others;
    std::vector<std::size_t> otherDays;
    for (const SaleVatOther& o : sums->others) {
      others.insert(o.saleId);
      // Finds the first day that starts after the sale; the day before it holds the sale. With
      // three days and a sale during the second, the search stops at index 2 and the day is 1. A
      // sale earlier than the first start belongs to no day and is passed over.
      const auto after = std::upper_bound(terms.begin(), terms.end(), o.timestamp,
                                          [](const std::string& t, const SaleVatDayTerms& d) { return t < d.start; });
      if (after == terms.begin()) continue;
      const std::size_t day = static_cast<std::size_t>(after - terms.begin()) - 1;
      // Skips repeats that follow each other; the sort and unique below remove the rest, so no day
      // is read twice and its sales are not doubled.
      if (otherDays.empty() || otherDays.back() != day) otherDays.push_back(day);
    }
    std::sort(otherDays.begin(), otherDays.end());
    otherDays.erase(std::unique(otherDays.begin(), otherDays.end()), otherDays.end());
    std::vector<SaleVatRow> rows;
    for (const std::size_t day : otherDays) {
      for (auto& row : tax.salesByVatClass(businessId, terms[day].start, terms[day].end)) {
        // The read returns the whole day, but its other sales are already in the day sums. Keeping
        // them here would count them twice.
        if (others.count(row.id) != 0) rows.push_back(std::move(row));
      }
    }
    docs = salesDocsOf(std::move(rows), fxRates);
  } else {
    docs = loadVatSalesDocs(tax, businessId, fxRates, history, to);
  }
  // Both routes meet here: `docs` holds either the sales left out of the day sums or every sale of
  // the span, and is added to what the sums have given so far.
  tallyVatDocs(docs, to, out.tally);
  // salesSchedule drops documents dated before `from`, so the older history reaches the tally but
  // not these totals.
  const VatSalesSchedule rest = salesSchedule(docs, registration, from, to);
  addTotals(out.before, rest.before);
  addTotals(out.registered, rest.registered);
  return out;
}

std::vector<VatPurchaseDoc> loadVatPurchaseDocs(TaxService& tax, const VatBusiness& business,
                                                const std::vector<data::FxRate>& fxRates, std::string_view from,
                                                std::string_view to) {
  // Each currency is listed once, or its purchases would be read and counted twice. A USD base
  // gives USD and ZWG; any base other than these two gives three reads.
  std::vector<std::string> currencies{business.baseCurrency};
  for (const char* c : {"USD", "ZWG"}) {
    if (std::find(currencies.begin(), currencies.end(), c) == currencies.end()) currencies.emplace_back(c);
  }
  std::vector<VatPurchaseDoc> out;
  for (const auto& currency : currencies) {
    for (auto& line : tax.inputTaxInput(business.id, from, to, currency, business.baseCurrency).documents) {
      VatPurchaseDoc d;
      // Moves the input-tax part into the derived document and leaves its two US-dollar values
      // empty until a rate is found.
      static_cast<InputTaxDocument&>(d) = std::move(line);
      // Any time of day is cut off because dates are compared as text: "2026-03-31T10:00" sorts
      // after "2026-03-31" and would fall outside a period ending that day.
      d.date = d.date.substr(0, 10);
      if (d.currency.empty()) d.currency = currency;
      // Net and VAT are set together or not at all; purchasesSchedule lists a line without them as
      // unconverted.
      if (const auto rate = data::rateFor(fxRates, d.currency, "USD", d.date)) {
        d.usdNet = data::convertMinor(d.netCents, rate->rate);
        d.usdVat = data::convertMinor(d.vatCents, rate->rate);
      }
      out.push_back(std::move(d));
    }
  }
  return out;
}

VatDocs loadVatDocs(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                    std::string_view from, std::string_view to) {
  return VatDocs{loadVatSalesDocs(tax, business.id, fxRates, from, to),
                 loadVatPurchaseDocs(tax, business, fxRates, from, to)};
}

std::string twoYearsBefore(std::string_view date) {
  const int year = std::stoi(std::string(date.substr(0, 4)));
  std::string out = std::to_string(year - 2) + std::string(date.substr(4));
  // 2028-02-29 becomes 2026-02-28. No leap year lies two years before another, so the day never
  // exists in the earlier year.
  if (out.substr(5) == "02-29") out = out.substr(0, 5) + "02-28";
  return out;
}

// Filters, orders and classifies the documents, then adds each converted one to the totals for its
// side of registration. An empty list gives zero totals.
VatSalesSchedule salesSchedule(const std::vector<VatDoc>& docs, const VatRegistration& registration,
                               std::string_view from, std::string_view to) {
  VatSalesSchedule s;
  s.from = std::string(from);
  s.to = std::string(to);
  std::vector<const VatDoc*> inPeriod;
  for (const auto& d : docs) {
    if (d.date >= from && d.date <= to) inPeriod.push_back(&d);
  }
  // Invoice numbers are compared as text, so "INV-10" comes before "INV-9". Documents equal in
  // both keep the order they came in.
  std::stable_sort(inPeriod.begin(), inPeriod.end(), [](const VatDoc* a, const VatDoc* b) {
    return a->date != b->date ? a->date < b->date : a->invoiceNo < b->invoiceNo;
  });
  for (const VatDoc* d : inPeriod) {
    // Set aside before any sum is touched, so the document is reported but appears in no line and
    // no total.
    if (!d->usd) {
      s.unconverted.push_back(*d);
      continue;
    }
    const VatDocUsd& usd = *d->usd;
    VatSalesLine line;
    line.doc = *d;
    line.registered = registeredOn(registration, d->date);
    line.amount = usd.standard + usd.zero + usd.exempt;
    // Tests for "not 0" rather than "above 0", so a negative standard-rated amount counts as well.
    line.withoutVat = line.registered && !d->voided && usd.standard != 0 && usd.standardVat == 0;
    const int bp = standardVatBpOn(d->date);
    // Registered lines use the VAT on the document, or, when a standard-rated sale carries none,
    // the VAT its price must contain: 11500 at 1500 basis points gives 1500. Before registration
    // the same sum shows what unchanged prices would have cost. A voided document from before
    // registration keeps 0.
    if (line.withoutVat) {
      line.vat = vatInside(usd.standard, bp);
    } else if (line.registered) {
      line.vat = usd.standardVat;
    } else if (!d->voided) {
      line.vat = vatInside(usd.standard, bp);
    }
    // The other what-if adds the VAT to the old price, so 11500 at 1500 basis points gives 1725,
    // against 1500 when the price stays as it was.
    if (!line.registered && !d->voided) line.vatOnTop = vatOnTopOf(usd.standard, bp);
    // Counts how many classes have an amount; two or more make the line mixed. A document with no
    // amount at all falls through to "standard".
    const int kinds = (usd.standard != 0) + (usd.zero != 0) + (usd.exempt != 0);
    if (kinds > 1) {
      line.cls = "mixed";
    } else if (usd.zero != 0) {
      line.cls = "zero";
    } else if (usd.exempt != 0) {
      line.cls = "exempt";
    } else {
      line.cls = "standard";
    }
    // Has to come before the move below, which empties the line.
    addSale(line.registered ? s.registered : s.before, line);
    s.lines.push_back(std::move(line));
  }
  return s;
}

// The switch has no default and ends in the Exempt text, so a value outside the enum would also
// read as exempt.
std::string_view purchaseStatusName(PurchaseStatus status) {
  switch (status) {
    case PurchaseStatus::Claimable: return "claimable";
    case PurchaseStatus::NotSupported: return "not supported";
    case PurchaseStatus::NotClaimed: return "not claimed";
    case PurchaseStatus::WouldBeClaimable: return "would be claimable";
    case PurchaseStatus::SupplierNotRegistered: return "supplier not registered";
    case PurchaseStatus::ZeroRated: return "zero rated";
    case PurchaseStatus::Exempt: break;
  }
  return "exempt";
}

// The two statuses from before registration read "Yes" and "No", as answers to whether the VAT
// could have been claimed.
std::string_view purchaseStatusLabel(PurchaseStatus status) {
  switch (status) {
    case PurchaseStatus::Claimable: return "Claimable";
    case PurchaseStatus::NotSupported: return "Not supported";
    case PurchaseStatus::NotClaimed: return "Not claimed";
    case PurchaseStatus::WouldBeClaimable: return "Yes";
    case PurchaseStatus::SupplierNotRegistered: return "No";
    case PurchaseStatus::ZeroRated: return "Zero rated goods";
    case PurchaseStatus::Exempt: break;
  }
  return "Exempt goods";
}

// Gives each purchase one status and adds it to the totals for its side of registration. The tests
// run in order: untaxed goods first, then registered purchases, then what a purchase from before
// registration would have allowed.
VatPurchasesSchedule purchasesSchedule(const std::vector<VatPurchaseDoc>& docs, const VatRegistration& registration,
                                       std::string_view from, std::string_view to) {
  VatPurchasesSchedule s;
  s.from = std::string(from);
  s.to = std::string(to);
  std::vector<const VatPurchaseDoc*> inPeriod;
  for (const auto& d : docs) {
    if (d.date >= from && d.date <= to) inPeriod.push_back(&d);
  }
  std::stable_sort(inPeriod.begin(), inPeriod.end(), [](const VatPurchaseDoc* a, const VatPurchaseDoc* b) {
    return a->date != b->date ? a->date < b->date : a->sourceId < b->sourceId;
  });
  for (const VatPurchaseDoc* d : inPeriod) {
    if (!d->usdNet || !d->usdVat) {
      s.unconverted.push_back(*d);
      continue;
    }
    VatPurchaseLine line;
    line.doc = *d;
    line.registered = registeredOn(registration, d->date);
    line.amount = *d->usdNet + *d->usdVat;
    // A reference, so the additions below go straight into the schedule's totals for that side.
    VatPurchaseTotals& t = line.registered ? s.registered : s.before;
    const bool badDebt = d->source == "bad_debt";
    const bool hasVatNumber = !vatSchedulesBlank(d->supplierVatNumber);
    if (!badDebt && !hasVatNumber) {
      // Suppliers with a blank name share one entry. Trimming makes "Acme " and "Acme" the same
      // supplier; a difference in letter case still makes two.
      const std::string name = vatSchedulesBlank(d->supplierName) ? "A supplier with no name" : base::trimmed(d->supplierName);
      if (std::find(s.suppliersWithoutVatNumber.begin(), s.suppliersWithoutVatNumber.end(), name) ==
          s.suppliersWithoutVatNumber.end()) {
        s.suppliersWithoutVatNumber.push_back(name);
      }
    }
    // Checked before anything else, so untaxed goods never reach the claimable or unsupported VAT.
    // After registration the line still shows the VAT that was entered.
    if (untaxedGoods(*d)) {
      line.status = *d->vatCode == "zero-rated" ? PurchaseStatus::ZeroRated : PurchaseStatus::Exempt;
      line.vat = line.registered ? *d->usdVat : 0;
      t.untaxedGoods += line.amount;
    } else if (line.registered) {
      line.vat = *d->usdVat;
      // A line not marked as claimable, or with no VAT, is settled here, so inputTaxProblem is
      // asked only about real claims and its text becomes the line's reason.
      if (!d->claimable || *d->usdVat == 0) {
        line.status = PurchaseStatus::NotClaimed;
        if (!hasVatNumber && !badDebt) line.why = "supplier has no VAT number";
      } else if (const auto problem = inputTaxProblem(*d)) {
        line.status = PurchaseStatus::NotSupported;
        line.why = *problem;
        t.unsupportedVat += line.vat;
      } else {
        line.status = PurchaseStatus::Claimable;
        t.claimableVat += line.vat;
      }
    } else if (hasVatNumber) {
      line.status = PurchaseStatus::WouldBeClaimable;
      // Works from the full price, not the VAT entered: net 10000 with VAT 1500 and net 11500 with
      // VAT 0 both give 1500 at 1500 basis points. In the totals from before registration,
      // claimableVat is therefore a what-if figure.
      line.vat = vatInside(line.amount, standardVatBpOn(d->date));
      t.claimableVat += line.vat;
    } else {
      // The line's VAT stays 0, so the purchase adds to the amounts but takes nothing off the
      // what-if position.
      line.status = PurchaseStatus::SupplierNotRegistered;
      line.why = "the supplier has no VAT number on record";
    }
    // Bad debts and untaxed goods stay out of the supplier split, so the two supplier sums can
    // come to less than the total amount.
    if (!badDebt && !untaxedGoods(*d)) (hasVatNumber ? t.fromRegistered : t.fromUnregistered) += line.amount;
    t.documents += 1;
    t.amount += line.amount;
    s.lines.push_back(std::move(line));
  }
  return s;
}

VatPositions vatPositions(const VatSalesSchedule& sales, const VatPurchasesSchedule& purchases) {
  auto position = [](std::int64_t output, std::int64_t input) { return VatPosition{output, input, output - input}; };
  VatPositions p;
  // A side without documents stays empty instead of showing zeros. One with purchases alone still
  // gets a position, with a net of 0 or less.
  if (sales.registered.documents > 0 || purchases.registered.documents > 0) {
    p.registered = position(sales.registered.vat, purchases.registered.claimableVat);
  }
  if (sales.before.documents > 0 || purchases.before.documents > 0) {
    p.whatIf = position(sales.before.vat, purchases.before.claimableVat);
    // Only the output changes between the two what-ifs. With input VAT of 500, output of 1500 nets
    // 1000, and with prices raised 1725 nets 1225.
    p.whatIfPricesUp = position(sales.before.vatOnTop, purchases.before.claimableVat);
  }
  return p;
}

VatSchedules buildVatSchedules(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                               std::string_view from, std::string_view to, std::string preparedAt,
                               data::DbHandle* speed) {
  VatSchedules s;
  s.from = std::string(from);
  s.to = std::string(to);
  s.preparedAt = std::move(preparedAt);
  s.business = business;
  // Clears the copy held by the schedules; the caller's business is untouched.
  if (!business.registration.registered) s.business.vatNumber.clear();
  // The period's documents for the lines; the watch (only while not registered) counts two
  // years of days, summed without reading each sale where it can be.
  const std::vector<VatDoc> sales = loadVatSalesDocs(tax, business.id, fxRates, from, to);
  const std::vector<VatPurchaseDoc> purchases = loadVatPurchaseDocs(tax, business, fxRates, from, to);
  s.sales = salesSchedule(sales, business.registration, from, to);
  s.purchases = purchasesSchedule(purchases, business.registration, from, to);
  s.positions = vatPositions(s.sales, s.purchases);
  if (!registeredOn(business.registration, to)) {
    // The smaller text is the earlier date, so a period longer than two years is counted in full.
    const std::string history = std::min(std::string(from), twoYearsBefore(to));
    // Only the tally is used, so the totals are asked for a single day, the last one.
    const VatSalesFigures figures = loadVatSalesFigures(tax, speed, business.id, fxRates, business.registration, history, to, to);
    s.watch = buildVatWatch(figures.tally, watchTerms(business, to));
  }
  return s;
}

// Unconverted documents are in no total, so they do not count for either side.
bool spansRegistration(const VatSchedules& s) {
  const bool before = s.sales.before.documents > 0 || s.purchases.before.documents > 0;
  const bool after = s.sales.registered.documents > 0 || s.purchases.registered.documents > 0;
  return before && after;
}

VatGlance vatGlanceFor(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                       std::string_view today, std::string /*preparedAt: the card shows no time*/,
                       data::DbHandle* speed) {
  VatGlance g;
  // Only the totals of the sales are shown, so they are summed by day, not listed.
  auto positionsOf = [&](const VatSalesFigures& figures, const VatPurchasesSchedule& purchases) {
    // A schedule with totals but no lines is enough, because vatPositions reads nothing else of
    // the sales.
    VatSalesSchedule sales;
    sales.before = figures.before;
    sales.registered = figures.registered;
    return vatPositions(sales, purchases);
  };
  if (business.registration.registered) {
    g.kind = "period";
    g.period = currentVatPeriod(business.category, today);
    const VatSalesFigures figures =
        loadVatSalesFigures(tax, speed, business.id, fxRates, business.registration, g.period.from, g.period.from, today);
    const VatPurchasesSchedule purchases = purchasesSchedule(
        loadVatPurchaseDocs(tax, business, fxRates, g.period.from, today), business.registration, g.period.from, today);
    const VatPositions positions = positionsOf(figures, purchases);
    // With no documents since registration the position keeps its zeros.
    if (positions.registered) g.position = *positions.registered;
    g.unsupportedVat = purchases.registered.unsupportedVat;
    // Counted from the lines, as the totals hold the unsupported VAT but not the number of
    // purchases behind it.
    for (const auto& line : purchases.lines) {
      if (line.registered && line.status == PurchaseStatus::NotSupported) g.unsupportedCount += 1;
    }
    g.withoutVat = figures.registered.withoutVat;
    return g;
  }
  g.kind = "watch";
  const std::string from = trailingYearStart(today);
  // The what-if positions and the suppliers cover the trailing year, while the sales for the watch
  // go back two years.
  const VatSalesFigures figures = loadVatSalesFigures(tax, speed, business.id, fxRates, business.registration,
                                                      std::min(from, twoYearsBefore(today)), from, today);
  const VatPurchasesSchedule purchases =
      purchasesSchedule(loadVatPurchaseDocs(tax, business, fxRates, from, today), business.registration, from, today);
  const VatPositions positions = positionsOf(figures, purchases);
  if (!registeredOn(business.registration, today)) g.watch = buildVatWatch(figures.tally, watchTerms(business, today));
  g.whatIf = positions.whatIf;
  g.whatIfPricesUp = positions.whatIfPricesUp;
  g.suppliersWithoutVatNumber = static_cast<std::int64_t>(purchases.suppliersWithoutVatNumber.size());
  return g;
}

VatWatch thresholdWatch(TaxService& tax, const std::vector<data::FxRate>& fxRates, const ThresholdCheck& check,
                        data::DbHandle* speed) {
  // Totals are asked for today alone because only the tally is used; the two years of history feed
  // the watch.
  const VatSalesFigures figures =
      loadVatSalesFigures(tax, speed, check.businessId, fxRates, VatRegistration{}, twoYearsBefore(check.today), check.today,
                          check.today);
  VatWatchTerms terms;
  terms.today = check.today;
  terms.threshold = check.threshold;
  terms.thresholdChecked = check.thresholdChecked;
  return buildVatWatch(figures.tally, terms);
}

// For January 2026 the name is "vat-schedules-2026-01-01-to-2026-01-31.csv".
std::string vatSchedulesFileName(std::string_view from, std::string_view to) {
  return "vat-schedules-" + std::string(from) + "-to-" + std::string(to) + ".csv";
}

}  // namespace kestro::fiscal
