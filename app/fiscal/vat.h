// VAT vocabulary: the standard rate by date, the VAT codes, splitting amounts into net and VAT,
// the business's VAT category with its return periods and due dates, and the registration watch
// of a business that is not registered.
//
// Dates are local dates as "YYYY-MM-DD" text, amounts integer cents, rates basis points. A date
// that does not read as one throws FiscalError. Everything here is pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::fiscal {

struct VatRatePeriod {
  std::string_view from;  // first date the rate applies
  int bp = 0;
};
inline constexpr std::array<VatRatePeriod, 3> VAT_STANDARD_RATES = {{
    {"2020-01-01", 1450},
    {"2023-01-01", 1500},
    {"2026-01-01", 1550},
}};
// The rate the till charges on standard-rated lines, whatever the sale's date: the newest row.
inline constexpr int CURRENT_STANDARD_VAT_BP = 1550;

// The standard rate in force on a date (text comparison); 1450 before the table begins.
int standardVatBpOn(std::string_view date);
// The rate a line of this VAT code is charged at: the current standard rate for "standard"
// when registered, else 0.
int vatRateFor(std::string_view vatCode, bool registered = true);
// The same at the standard rate in force on a date (`standardVatBpOn`): what a document dated
// then is charged, whatever today's rate.
int vatRateFor(std::string_view vatCode, bool registered, std::string_view date);

struct VatSplit {
  std::int64_t net = 0;
  std::int64_t vat = 0;
  std::int64_t gross = 0;
  friend bool operator==(const VatSplit&, const VatSplit&) = default;
};
VatSplit splitVat(std::int64_t amount, std::string_view vatCode, bool pricesInclusive,
                  bool registered = true);
// At a rate in basis points; absent or 0 means no VAT.
VatSplit splitVatAtBp(std::int64_t amount, std::optional<int> bp, bool pricesInclusive);

enum class VatCategory { A, B, C, D };
std::optional<VatCategory> parseVatCategory(std::string_view text);
std::string_view vatCategoryText(VatCategory category);

struct VatPeriod {
  std::string taxHead = "vat7";
  std::string periodLabel;
  std::string periodStart;
  std::string periodEnd;
  std::string returnDue;
  std::string paymentDue;
  std::string effectiveReturnDue;
  std::string effectivePaymentDue;
  std::optional<std::string> movedBecause;
};
struct VatPeriodOptions {
  int returnDay = 10;                 // statutory day of the month after the period
  int paymentDay = 15;
  std::vector<std::string> holidays;  // dates that are not business days; none by default
};
// The periods ending in `year`; none for category D.
std::vector<VatPeriod> vatPeriods(VatCategory category, int year, const VatPeriodOptions& options = {});

struct CurrentVatPeriod {
  std::string label;
  std::string from;
  std::string to;
  std::optional<std::string> dueOn;  // the statutory payment date
};
// The period holding today; for D or no category, the calendar month without a due date.
CurrentVatPeriod currentVatPeriod(std::optional<VatCategory> category, std::string_view today);

// The day after the same date twelve months earlier (a missing 29 February counts as the 28th).
std::string trailingYearStart(std::string_view date);

struct VatRegistration {
  bool registered = false;
  std::optional<std::string> from;  // absent: registered since before the records began
};
bool registeredOn(const VatRegistration& registration, std::string_view date);

enum class VatWatchLevel { Passed, Near, Clear };
std::string_view vatWatchLevelName(VatWatchLevel level);  // "passed", "near", "clear"
bool vatApplies(bool registered, VatWatchLevel level);

// A sales document of the VAT schedules, with its amounts in US cents when it could be converted.
struct VatDocUsd {
  std::int64_t standard = 0;
  std::int64_t standardVat = 0;
  std::int64_t zero = 0;
  std::int64_t exempt = 0;
};
struct VatDoc {
  std::string id;
  std::string date;
  std::string invoiceNo;
  std::string kind;  // "invoice", "credit note" or "debit note"
  bool voided = false;
  std::string customerName;
  std::string customerVatNumber;
  std::string currency;
  std::optional<VatDocUsd> usd;
};

struct VatWatchPoint {
  std::string date;
  std::int64_t rolling = 0;
  bool forecast = false;
};
struct VatWatch {
  std::string today;
  std::int64_t threshold = 0;
  std::string thresholdChecked;
  std::string windowFrom;
  std::int64_t taxable = 0;
  std::int64_t standard = 0;
  std::int64_t zero = 0;
  std::int64_t exempt = 0;
  double share = 0;  // taxable / threshold, for display
  std::int64_t toGo = 0;
  int paceDays = 1;
  std::int64_t pacePerMonth = 0;
  std::optional<std::string> passedOn;
  std::optional<std::string> crossesOn;
  std::optional<std::string> applyBy;
  bool expectedToExceed = false;
  VatWatchLevel level = VatWatchLevel::Clear;
  std::vector<VatWatchPoint> points;
  std::vector<VatDoc> unconverted;
};
struct VatWatchTerms {
  std::string today;
  std::int64_t threshold = 2500000;
  std::string thresholdChecked = "2026-10-07";
  std::optional<std::string> tradingBegan;
};
struct VatWatchInput : VatWatchTerms {
  std::vector<VatDoc> docs;
};

// What the watch takes from the documents up to today: each day's taxable total (a day that
// holds any document is listed, even at 0), and over the window of today the amounts of the
// documents not voided and the documents without a US-dollar value, in the order met. Tallies
// of parts of the documents add up to the tally of all of them.
struct VatWatchTally {
  std::map<std::string, std::int64_t> taxableByDay;
  std::int64_t standard = 0;  // less its VAT
  std::int64_t zero = 0;
  std::int64_t exempt = 0;
  std::vector<VatDoc> unconverted;
};
// Adds the documents dated up to `today` to the tally.
void tallyVatDocs(const std::vector<VatDoc>& docs, std::string_view today, VatWatchTally& into);
// The taxable supplies of one document: nothing for a voided one or one without US dollars.
std::int64_t vatTaxableOf(const VatDoc& doc);

inline constexpr int VAT_APPLY_WITHIN_DAYS = 30;
inline constexpr int VAT_PACE_MAX_DAYS = 90;
inline constexpr int VAT_NEAR_DAYS = 92;

VatWatch buildVatWatch(const VatWatchInput& input);
// The same from a tally of the documents already made.
VatWatch buildVatWatch(const VatWatchTally& tally, const VatWatchTerms& terms);

}  // namespace kestro::fiscal
