#include "app/fiscal/vat_schedules.h"

#include <algorithm>

#include "app/data/dates.h"
#include "app/data/instants.h"
#include "app/data/local_days.h"
#include "app/data/rounding.h"
#include "app/data/number_text.h"

namespace kestro::fiscal {

namespace {

std::int64_t vatInside(std::int64_t amount, int bp) { return data::mulDiv(amount, bp, 10000 + bp); }
std::int64_t vatOnTopOf(std::int64_t amount, int bp) { return data::mulDiv(amount, bp, 10000); }

bool vatSchedulesBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool untaxedGoods(const VatPurchaseDoc& d) {
  return d.source == "goods" && d.vatCode && (*d.vatCode == "zero-rated" || *d.vatCode == "exempt");
}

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
  if (line.doc.voided) {
    t.voided += 1;
  } else {
    t.standard += usd.standard - line.vat;
    t.zero += usd.zero;
    t.exempt += usd.exempt;
    t.amount += line.amount;
    t.taxable += usd.standard - line.vat + usd.zero;
  }
  t.vat += line.vat;
  t.vatOnTop += line.vatOnTop;
  if (line.withoutVat) {
    t.withoutVat.documents += 1;
    t.withoutVat.vat += line.vat;
  }
}

}  // namespace

std::vector<VatDoc> loadVatSalesDocs(TaxService& tax, std::string_view businessId,
                                     const std::vector<data::FxRate>& fxRates, std::string_view from,
                                     std::string_view to) {
  const data::DayRange range = data::dayRange(from, to);
  std::vector<VatDoc> docs;
  // Sales of one day share a rate; a two-year read asks for each day's rate once.
  std::string rateDay;
  std::string rateCurrency;
  std::optional<data::RateChoice> dayRate;
  data::LocalDays days;  // the sales come in time order
  for (auto& row : tax.salesByVatClass(businessId, range.start, range.end)) {
    VatDoc d;
    d.id = std::move(row.id);
    d.date = days.of(row.timestamp);
    d.invoiceNo = std::move(row.invoiceNo);
    if (!row.originalSaleId) {
      d.kind = "invoice";
    } else {
      d.kind = row.receiptType == "DebitNote" ? "debit note" : "credit note";
    }
    d.voided = row.status == "voided";
    d.customerName = std::move(row.customerName);
    d.customerVatNumber = std::move(row.customerVatNumber);
    d.currency = std::move(row.currency);
    if (d.date != rateDay || d.currency != rateCurrency) {
      rateDay = d.date;
      rateCurrency = d.currency;
      dayRate = data::rateFor(fxRates, d.currency, "USD", d.date);
    }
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

std::vector<VatPurchaseDoc> loadVatPurchaseDocs(TaxService& tax, const VatBusiness& business,
                                                const std::vector<data::FxRate>& fxRates, std::string_view from,
                                                std::string_view to) {
  std::vector<std::string> currencies{business.baseCurrency};
  for (const char* c : {"USD", "ZWG"}) {
    if (std::find(currencies.begin(), currencies.end(), c) == currencies.end()) currencies.emplace_back(c);
  }
  std::vector<VatPurchaseDoc> out;
  for (const auto& currency : currencies) {
    for (auto& line : tax.inputTaxInput(business.id, from, to, currency, business.baseCurrency).documents) {
      VatPurchaseDoc d;
      static_cast<InputTaxDocument&>(d) = std::move(line);
      d.date = d.date.substr(0, 10);
      if (d.currency.empty()) d.currency = currency;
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
  if (out.substr(5) == "02-29") out = out.substr(0, 5) + "02-28";
  return out;
}

VatSalesSchedule salesSchedule(const std::vector<VatDoc>& docs, const VatRegistration& registration,
                               std::string_view from, std::string_view to) {
  VatSalesSchedule s;
  s.from = std::string(from);
  s.to = std::string(to);
  std::vector<const VatDoc*> inPeriod;
  for (const auto& d : docs) {
    if (d.date >= from && d.date <= to) inPeriod.push_back(&d);
  }
  std::stable_sort(inPeriod.begin(), inPeriod.end(), [](const VatDoc* a, const VatDoc* b) {
    return a->date != b->date ? a->date < b->date : a->invoiceNo < b->invoiceNo;
  });
  for (const VatDoc* d : inPeriod) {
    if (!d->usd) {
      s.unconverted.push_back(*d);
      continue;
    }
    const VatDocUsd& usd = *d->usd;
    VatSalesLine line;
    line.doc = *d;
    line.registered = registeredOn(registration, d->date);
    line.amount = usd.standard + usd.zero + usd.exempt;
    line.withoutVat = line.registered && !d->voided && usd.standard != 0 && usd.standardVat == 0;
    const int bp = standardVatBpOn(d->date);
    if (line.withoutVat) {
      line.vat = vatInside(usd.standard, bp);
    } else if (line.registered) {
      line.vat = usd.standardVat;
    } else if (!d->voided) {
      line.vat = vatInside(usd.standard, bp);
    }
    if (!line.registered && !d->voided) line.vatOnTop = vatOnTopOf(usd.standard, bp);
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
    addSale(line.registered ? s.registered : s.before, line);
    s.lines.push_back(std::move(line));
  }
  return s;
}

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
    VatPurchaseTotals& t = line.registered ? s.registered : s.before;
    const bool badDebt = d->source == "bad_debt";
    const bool hasVatNumber = !vatSchedulesBlank(d->supplierVatNumber);
    if (!badDebt && !hasVatNumber) {
      const std::string name = vatSchedulesBlank(d->supplierName) ? "A supplier with no name" : std::string(data::trimBlanks(d->supplierName));
      if (std::find(s.suppliersWithoutVatNumber.begin(), s.suppliersWithoutVatNumber.end(), name) ==
          s.suppliersWithoutVatNumber.end()) {
        s.suppliersWithoutVatNumber.push_back(name);
      }
    }
    if (untaxedGoods(*d)) {
      line.status = *d->vatCode == "zero-rated" ? PurchaseStatus::ZeroRated : PurchaseStatus::Exempt;
      line.vat = line.registered ? *d->usdVat : 0;
      t.untaxedGoods += line.amount;
    } else if (line.registered) {
      line.vat = *d->usdVat;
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
      line.vat = vatInside(line.amount, standardVatBpOn(d->date));
      t.claimableVat += line.vat;
    } else {
      line.status = PurchaseStatus::SupplierNotRegistered;
      line.why = "the supplier has no VAT number on record";
    }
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
  if (sales.registered.documents > 0 || purchases.registered.documents > 0) {
    p.registered = position(sales.registered.vat, purchases.registered.claimableVat);
  }
  if (sales.before.documents > 0 || purchases.before.documents > 0) {
    p.whatIf = position(sales.before.vat, purchases.before.claimableVat);
    p.whatIfPricesUp = position(sales.before.vatOnTop, purchases.before.claimableVat);
  }
  return p;
}

VatSchedules buildVatSchedules(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                               std::string_view from, std::string_view to, std::string preparedAt) {
  VatSchedules s;
  s.from = std::string(from);
  s.to = std::string(to);
  s.preparedAt = std::move(preparedAt);
  s.business = business;
  if (!business.registration.registered) s.business.vatNumber.clear();
  const std::string history = std::min(std::string(from), twoYearsBefore(to));
  const std::vector<VatDoc> sales = loadVatSalesDocs(tax, business.id, fxRates, history, to);
  const std::vector<VatPurchaseDoc> purchases = loadVatPurchaseDocs(tax, business, fxRates, from, to);
  s.sales = salesSchedule(sales, business.registration, from, to);
  s.purchases = purchasesSchedule(purchases, business.registration, from, to);
  s.positions = vatPositions(s.sales, s.purchases);
  if (!registeredOn(business.registration, to)) {
    VatWatchInput input;
    input.docs = sales;
    input.today = std::string(to);
    input.threshold = business.threshold;
    input.thresholdChecked = business.thresholdChecked;
    s.watch = buildVatWatch(input);
  }
  return s;
}

bool spansRegistration(const VatSchedules& s) {
  const bool before = s.sales.before.documents > 0 || s.purchases.before.documents > 0;
  const bool after = s.sales.registered.documents > 0 || s.purchases.registered.documents > 0;
  return before && after;
}

VatGlance vatGlanceFor(TaxService& tax, const VatBusiness& business, const std::vector<data::FxRate>& fxRates,
                       std::string_view today, std::string preparedAt) {
  VatGlance g;
  if (business.registration.registered) {
    g.kind = "period";
    g.period = currentVatPeriod(business.category, today);
    const VatSchedules s = buildVatSchedules(tax, business, fxRates, g.period.from, today, std::move(preparedAt));
    if (s.positions.registered) g.position = *s.positions.registered;
    g.unsupportedVat = s.purchases.registered.unsupportedVat;
    for (const auto& line : s.purchases.lines) {
      if (line.registered && line.status == PurchaseStatus::NotSupported) g.unsupportedCount += 1;
    }
    g.withoutVat = s.sales.registered.withoutVat;
    return g;
  }
  g.kind = "watch";
  const VatSchedules s =
      buildVatSchedules(tax, business, fxRates, trailingYearStart(today), today, std::move(preparedAt));
  g.watch = s.watch;
  g.whatIf = s.positions.whatIf;
  g.whatIfPricesUp = s.positions.whatIfPricesUp;
  g.suppliersWithoutVatNumber = static_cast<std::int64_t>(s.purchases.suppliersWithoutVatNumber.size());
  return g;
}

VatWatch thresholdWatch(TaxService& tax, const std::vector<data::FxRate>& fxRates, const ThresholdCheck& check) {
  VatWatchInput input;
  input.docs = loadVatSalesDocs(tax, check.businessId, fxRates, twoYearsBefore(check.today), check.today);
  input.today = check.today;
  input.threshold = check.threshold;
  input.thresholdChecked = check.thresholdChecked;
  return buildVatWatch(input);
}

std::string vatSchedulesFileName(std::string_view from, std::string_view to) {
  return "vat-schedules-" + std::string(from) + "-to-" + std::string(to) + ".csv";
}

}  // namespace kestro::fiscal
