// The statement of cash flows, by the direct and the indirect method, from the journal lines of
// a period: each entry that moves cash explains the movement by its other lines, and each that
// does not is either a working-capital change, a depreciation charge or a non-cash purchase
// or financing, disclosed.
//
// Pure functions over values; nothing here reads the database or the clock. Amounts are cents
// of the base currency, positive for cash in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/accounting_service.h"

namespace kestro::books {

struct CashFlowLine {
  std::string label;
  std::int64_t amount = 0;
  bool operator==(const CashFlowLine&) const = default;
};

struct CashFlowStatement {
  std::string from;
  std::string to;
  struct Direct {
    std::vector<CashFlowLine> operating;
    std::int64_t operatingTotal = 0;
  } direct;
  struct Indirect {
    std::int64_t profit = 0;
    std::vector<CashFlowLine> adjustments;
    std::vector<CashFlowLine> workingCapital;
    std::int64_t operatingTotal = 0;
  } indirect;
  std::vector<CashFlowLine> investing;
  std::int64_t investingTotal = 0;
  std::vector<CashFlowLine> financing;
  std::int64_t financingTotal = 0;
  std::int64_t net = 0;
  std::int64_t openingCash = 0;
  std::int64_t closingCash = 0;
  std::int64_t nonCash = 0;  // bought or financed with no cash in the period
  struct Checks {
    bool methodsAgree = false;
    bool tiesToCash = false;
  } checks;
};

struct CashFlowInput {
  std::string from;
  std::string to;
  std::vector<PeriodLine> lines;
  std::int64_t openingCash = 0;
  std::int64_t closingCash = 0;
};

// An asset account whose code is "10" and two more digits: cash, bank, mobile money, card
// clearing. A transfer between two of them is not a cash flow.
bool isCashAccount(std::string_view type, std::string_view code);
template <class Row>
bool isCashAccount(const Row& row) {
  return isCashAccount(row.type, row.code);
}

CashFlowStatement cashFlows(const CashFlowInput& input);

}  // namespace kestro::books
