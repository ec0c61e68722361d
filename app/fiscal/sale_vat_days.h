// The day sums of the per-sale VAT speed table (`speed_sale_vat`, app/data/speed_structures.h)
// for the VAT watch, the threshold check and the Glance's VAT card: a long run of local days
// read as one range sum a day instead of sale by sale. Reads only, on the caller's handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"

namespace kestro::fiscal {

// One local day of the read: the instants it holds, [start, end), the standard rate of its
// date and whether the business was registered on it.
struct SaleVatDayTerms {
  std::string start;
  std::string end;
  int bp = 0;
  bool registered = false;
};

// What one day's US-dollar sales come to. The watch's figures count each sale's VAT as its
// receipt declared it; the schedule's count it as the schedules do on that day (inside the
// price before registration, as charged after).
struct SaleVatDay {
  std::size_t day = 0;  // its index among the terms
  std::int64_t documents = 0;
  std::int64_t invoices = 0;
  std::int64_t creditNotes = 0;
  std::int64_t debitNotes = 0;
  std::int64_t voided = 0;
  std::int64_t watchTaxable = 0;
  std::int64_t watchStandard = 0;  // less its VAT
  std::int64_t zero = 0;
  std::int64_t exempt = 0;
  std::int64_t standard = 0;  // less the schedule's VAT
  std::int64_t taxable = 0;
  std::int64_t amount = 0;
  std::int64_t vat = 0;
  std::int64_t vatOnTop = 0;
  std::int64_t withoutVatDocuments = 0;
  std::int64_t withoutVat = 0;
};

// A sale the sums leave out, to be read as a document: another currency, a receipt whose facts
// are not kept, a time not written as the till writes it, or an amount too large to multiply.
struct SaleVatOther {
  std::string saleId;
  std::string timestamp;
};

struct SaleVatDays {
  std::vector<SaleVatDay> days;  // the days holding a sale summed here, in order
  std::vector<SaleVatOther> others;
};

// The consecutive days' sums, or none when the table is not there or does not hold every sale
// of the span (the caller then reads the sales themselves). The days are added up from the
// hours' table (`speed_sale_vat_hour`) where it serves them, else sale by sale; `byHour` false
// always sums sale by sale, so that a test can hold one way against the other.
std::optional<SaleVatDays> saleVatDays(data::DbHandle& db, std::string_view businessId,
                                       const std::vector<SaleVatDayTerms>& days, bool byHour = true);

// The statements the sums run, over the business (?1) and the days (?2, as `saleVatDaysTerms`
// writes them), so that a benchmark times the very statements on a bare connection: sale by sale
// from the per-sale table, or (`byHour`) from the hours' table, whose terms are none when a day
// does not begin and end on the hour.
std::string_view saleVatDaysSql(bool byHour);
std::optional<std::string> saleVatDaysTerms(const std::vector<SaleVatDayTerms>& days, bool byHour);

}  // namespace kestro::fiscal
