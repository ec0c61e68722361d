#include "app/fiscal/vat_schedules.h"

#include "app/data/dates.h"
#include "app/data/instants.h"

namespace kestro::fiscal {

std::vector<VatDoc> loadVatSalesDocs(TaxService& tax, std::string_view businessId,
                                     const std::vector<data::FxRate>& fxRates, std::string_view from,
                                     std::string_view to) {
  const data::DayRange range = data::dayRange(from, to);
  std::vector<VatDoc> docs;
  for (const auto& row : tax.salesByVatClass(businessId, range.start, range.end)) {
    VatDoc d;
    d.id = row.id;
    d.date = data::toLocalDate(row.timestamp);
    d.invoiceNo = row.invoiceNo;
    if (!row.originalSaleId) {
      d.kind = "invoice";
    } else {
      d.kind = row.receiptType == "DebitNote" ? "debit note" : "credit note";
    }
    d.voided = row.status == "voided";
    d.customerName = row.customerName;
    d.customerVatNumber = row.customerVatNumber;
    d.currency = row.currency;
    if (const auto rate = data::rateFor(fxRates, row.currency, "USD", d.date)) {
      VatDocUsd usd;
      usd.standard = data::convertMinor(row.standard, rate->rate);
      // The VAT the fiscal document declared, when it declared any; else the lines'.
      usd.standardVat = data::convertMinor(row.receiptVat.value_or(row.standardVat), rate->rate);
      usd.zero = data::convertMinor(row.zero, rate->rate);
      usd.exempt = data::convertMinor(row.exempt, rate->rate);
      d.usd = usd;
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

std::string twoYearsBefore(std::string_view date) {
  const int year = std::stoi(std::string(date.substr(0, 4)));
  std::string out = std::to_string(year - 2) + std::string(date.substr(4));
  if (out.substr(5) == "02-29") out = out.substr(0, 5) + "02-28";
  return out;
}

VatWatch thresholdWatch(TaxService& tax, const std::vector<data::FxRate>& fxRates, const ThresholdCheck& check) {
  VatWatchInput input;
  input.docs = loadVatSalesDocs(tax, check.businessId, fxRates, twoYearsBefore(check.today), check.today);
  input.today = check.today;
  input.threshold = check.threshold;
  input.thresholdChecked = check.thresholdChecked;
  return buildVatWatch(input);
}

}  // namespace kestro::fiscal
