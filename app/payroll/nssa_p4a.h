// NSSA's remittance advice, form P4A, for one month: the pension contributions (POBS) from the
// month's NSSA return and the WCIF premium (APWCS) on the whole cash wage bill, and where each
// figure and text sits on NSSA's own sheet. Pure functions, thread-safe; amounts are cents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/payroll/payroll_engine.h"
#include "app/payroll/returns.h"

namespace kestro::payroll {

struct P4aBlock {
  std::int64_t employees = 0;
  std::int64_t insurableMinor = 0;
  std::int64_t currentMinor = 0;
  std::int64_t arrearsMinor = 0;
  std::int64_t prepaymentsMinor = 0;
  std::int64_t surchargeMinor = 0;
  std::int64_t totalMinor = 0;

  bool operator==(const P4aBlock&) const = default;
};

struct P4aModel {
  std::string month;  // "YYYY-MM"
  std::string monthLabel;
  std::string employerName;
  std::string address;
  std::string phone;
  std::string ssrNumber;     // empty when not set
  std::string industryCode;  // empty when not set
  std::string wcifRate;      // "1.25%", empty when not set
  P4aBlock pobs;
  P4aBlock apwcs;
  std::int64_t grandTotalMinor = 0;
  std::vector<std::string> notes;
};

struct P4aInput {
  NssaReturn nssa;
  std::vector<ReturnSlip> slips;
  PayrollRates rates;
  std::string employerName;
  std::string address;
  std::string phone;
};

P4aModel nssaP4a(const P4aInput& in);
// A rate in basis points as a percentage with two places: 125 → "1.25%".
std::string percentText(std::int64_t bp);

// One cell of the P4A sheet, at a zero-based row and column.
struct P4aCell {
  enum class Kind { Text, Money, Count };
  int row = 0;
  int col = 0;
  Kind kind = Kind::Text;
  std::string text;
  std::int64_t value = 0;  // cents for money, a plain count for a count
};
struct P4aMerge {
  int firstRow, firstCol, lastRow, lastCol;
};
struct P4aLayout {
  std::vector<P4aCell> cells;
  std::vector<P4aMerge> merges;
  std::vector<double> widths;  // columns A to E, in characters
  int lastRow = 55;            // the sheet spans A1:H56
  int lastCol = 7;
};

P4aLayout p4aLayout(const P4aModel& model);

}  // namespace kestro::payroll
