// Fiscal days: the stored day record, the day's counters and their declaration, and the warning
// about a day left open too long.
//
// Counters are always recomputed from the day's documents, never kept as a running tally, so a
// crash in the middle of a day cannot corrupt what is declared. Everything here is pure and
// thread-safe; FiscalService reads and writes the days.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fiscal/receipt.h"

namespace kestro::fiscal {

// One `fiscal_day` row.
struct FiscalDay {
  std::string id;
  std::string businessId;
  std::string tillId;
  std::int64_t fiscalDayNo = 0;
  std::string openedAt;  // ISO instant of the local opening
  std::optional<std::string> closedAt;
  std::string status = "open";  // "open" or "closed"
  bool openConfirmed = false;
  bool closeConfirmed = false;
  std::optional<std::string> closingTotalsJson;
  std::optional<std::string> lastError;
  std::optional<std::string> countersJson;
  std::optional<std::string> deviceSignature;
  std::optional<std::string> deviceSignatureHash;
  std::optional<std::string> serverSignature;
  std::optional<std::string> serverDate;
  std::optional<std::string> closeInitiatedAt;
  std::optional<std::string> closeErrorCode;
};

// In their fixed order; the two payout types are never produced.
enum class FiscalCounterType {
  SaleByTax,
  SaleTaxByTax,
  CreditNoteByTax,
  CreditNoteTaxByTax,
  DebitNoteByTax,
  DebitNoteTaxByTax,
  BalanceByMoneyType,
  PayoutByTax,
  PayoutTaxByTax,
};
inline constexpr std::array<FiscalCounterType, 9> FISCAL_COUNTER_TYPES = {
    FiscalCounterType::SaleByTax,          FiscalCounterType::SaleTaxByTax,
    FiscalCounterType::CreditNoteByTax,    FiscalCounterType::CreditNoteTaxByTax,
    FiscalCounterType::DebitNoteByTax,     FiscalCounterType::DebitNoteTaxByTax,
    FiscalCounterType::BalanceByMoneyType, FiscalCounterType::PayoutByTax,
    FiscalCounterType::PayoutTaxByTax};
std::string_view counterTypeName(FiscalCounterType t);
std::optional<FiscalCounterType> parseCounterType(std::string_view name);

struct FiscalCounter {
  FiscalCounterType fiscalCounterType = FiscalCounterType::SaleByTax;
  std::string fiscalCounterCurrency;
  std::optional<std::int64_t> fiscalCounterTaxID;   // by-tax counters
  std::optional<int> fiscalCounterTaxPercentBp;     // by-tax counters; absent for exempt
  std::optional<MoneyType> fiscalCounterMoneyType;  // balance counters
  std::int64_t fiscalCounterValueCents = 0;
  friend bool operator==(const FiscalCounter&, const FiscalCounter&) = default;
};

// One document as the counters see it.
struct CounterDocument {
  FiscalReceiptType type = FiscalReceiptType::FiscalInvoice;
  std::string currency;
  std::vector<ReceiptTax> taxes;
  std::vector<ReceiptPayment> payments;
};

// `dayCounters`: summed per type, currency, money type, tax id and percent; zero counters
// dropped; sorted. Credit-note amounts stay negative.
std::vector<FiscalCounter> dayCounters(const std::vector<CounterDocument>& documents);

// By type order; then by money type (missing first) when either has one, else by tax id (the
// percent when there is none; missing first); then by currency.
void sortCounters(std::vector<FiscalCounter>& counters);

// The CloseDay form: keys fiscalCounterType, fiscalCounterCurrency, fiscalCounterTaxPercent,
// fiscalCounterTaxID, fiscalCounterMoneyType, fiscalCounterValue (units); absent ones left out.
JsonValue wireCountersValue(const std::vector<FiscalCounter>& counters);
inline std::string wireCounters(const std::vector<FiscalCounter>& counters) {
  return wireCountersValue(counters).write();
}

// The stored `counters_json` form (values in minor units) and its reading; nullopt when the
// text is not such a list.
std::string countersJson(const std::vector<FiscalCounter>& counters);
std::optional<std::vector<FiscalCounter>> countersFromJson(std::string_view text);

// `daySignatureSource`: device id, day number, day date, then per non-zero counter in counter
// order its type and currency upper-cased, its money type upper-cased or its percent with two
// decimals (nothing for exempt), and its value in minor units.
std::string daySignatureSource(std::int64_t deviceId, std::int64_t fiscalDayNo,
                               std::string_view dayDate, std::vector<FiscalCounter> counters);

struct DayLengthWarning {
  double openHours = 0;
  std::optional<double> hoursRemaining;  // absent without a maximum
  bool overdue = false;
  bool shouldWarn = false;
  std::string message;  // empty unless shouldWarn
};
DayLengthWarning dayLengthWarning(TimePoint openedAt, TimePoint now,
                                  std::optional<std::int64_t> maxHours,
                                  std::optional<std::int64_t> notifyHours);

}  // namespace kestro::fiscal
