// The words and figures the VAT schedules share between the printed paper and the Tax Reports
// screen, written once here. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fiscal/vat_schedules.h"

namespace kestro::fiscal {

std::string longDate(std::string_view date);   // "3 March 2026"
std::string tableDate(std::string_view date);  // "03 Mar 2026"
std::string monthYear(std::string_view date);  // "March 2026"
// Two digits after the point, thousands separated, a negative amount in brackets.
std::string usd(std::int64_t cents);
// "$1,234.56", and "$25,000" for a whole number of dollars when asked.
std::string dollars(std::int64_t cents, bool dropZeroCents = false);
// The watch's share of the threshold reached, in whole per cent rounded down.
std::int64_t sharePercent(const VatWatch& w);
std::string classLabel(std::string_view cls);  // "Standard", "Zero", "Exempt", "Mixed"
std::vector<std::string> salesTags(const VatSalesLine& line);

std::optional<std::string> unconvertedSalesNote(const VatSchedules& s);
std::optional<std::string> unconvertedPurchasesNote(const VatSchedules& s);
// "No VAT number on record for <n> supplier(s) (<up to four names>, and more), so nothing bought
// from them counts as claimable."
std::optional<std::string> suppliersNote(const std::vector<std::string>& suppliers);

struct Figures {
  std::int64_t standard = 0;
  std::int64_t zero = 0;
  std::int64_t taxable = 0;
  std::int64_t exempt = 0;
  std::int64_t purchases = 0;
  std::int64_t fromRegistered = 0;
  std::int64_t salesDocuments = 0;
  std::int64_t purchaseDocuments = 0;
};
Figures figuresOf(const VatSchedules& s);

// When sales after the registration date carried no VAT: the heading and what it means.
struct WithoutVatNote {
  std::string heading;
  std::string text;
};
std::optional<WithoutVatNote> withoutVatNote(const VatSchedules& s);
// The same as one paragraph, for the printed summary.
std::optional<std::string> withoutVatWarning(const VatSchedules& s, bool print);
// "Against the registration threshold: …" for the screen.
std::string watchSentence(const VatWatch& w);

}  // namespace kestro::fiscal
