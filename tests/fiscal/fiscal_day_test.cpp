/*
 * Checks how the documents of a fiscal day are summed into counters, how those counters are
 * written out, and when an open day draws a warning. The same counters take three forms: a source
 * text for the day's signature, a JSON list for the wire, and a stored form that reads back. The
 * day-length checks take the clock as an argument, so their result does not depend on when they
 * run.
 */
#include "app/fiscal/fiscal_day.h"

#include <gtest/gtest.h>

namespace kestro::fiscal {
namespace {

using namespace std::chrono;

TEST(DayCounters, SummedPerKeyZeroDroppedCreditNotesNegativeAndSorted) {
  // Amounts are in cents, and each tax group ends with its rate in basis points, its tax and its
  // gross. Tax id 3 is sold twice at 1155, giving 2310 with 310 tax; the credit note fills
  // counters of its own instead of lowering them.
  const std::vector<CounterDocument> docs = {
      {FiscalReceiptType::FiscalInvoice, "USD",
       {{3, std::nullopt, 1550, 155, 1155}, {1, std::nullopt, std::nullopt, 0, 300}},
       {{MoneyType::Card, 1000}, {MoneyType::Cash, 455}}},
      {FiscalReceiptType::FiscalInvoice, "USD", {{3, std::nullopt, 1550, 155, 1155}}, {{MoneyType::Cash, 1155}}},
      {FiscalReceiptType::CreditNote, "USD", {{3, std::nullopt, 1550, -155, -1155}}, {{MoneyType::Cash, -1155}}},
      {FiscalReceiptType::FiscalInvoice, "ZWG", {{2, std::nullopt, 0, 0, 5000}}, {{MoneyType::Cash, 5000}}},
  };
  const auto counters = dayCounters(docs);
  // The order is part of what is checked: counter type first, then tax id or money type, and
  // currency last. That puts ZWG under tax id 2 between the USD counters of ids 1 and 3.
  std::vector<std::string> seen;
  for (const auto& c : counters) {
    seen.push_back(std::string(counterTypeName(c.fiscalCounterType)) + " " + c.fiscalCounterCurrency +
                   " " + (c.fiscalCounterMoneyType ? std::string(moneyTypeName(*c.fiscalCounterMoneyType))
                                                   : std::to_string(c.fiscalCounterTaxID.value_or(-1))) +
                   " " + std::to_string(c.fiscalCounterValueCents));
  }
  // Zero tax of the exempt and zero-rated groups is dropped; the cash balance nets the refund.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "SaleByTax USD 1 300",
                      "SaleByTax ZWG 2 5000",
                      "SaleByTax USD 3 2310",
                      "SaleTaxByTax USD 3 310",
                      "CreditNoteByTax USD 3 -1155",
                      "CreditNoteTaxByTax USD 3 -155",
                      "BalanceByMoneyType USD Cash 455",
                      "BalanceByMoneyType ZWG Cash 5000",
                      "BalanceByMoneyType USD Card 1000",
                  }));
}

TEST(DayCounters, WireFormAndDaySignatureSource) {
  const std::vector<FiscalCounter> counters = {
      {FiscalCounterType::SaleByTax, "USD", 1, std::nullopt, std::nullopt, 300},
      {FiscalCounterType::SaleByTax, "USD", 3, 1550, std::nullopt, 2310},
      {FiscalCounterType::CreditNoteByTax, "USD", 3, 1550, std::nullopt, -1155},
      {FiscalCounterType::BalanceByMoneyType, "USD", std::nullopt, std::nullopt, MoneyType::Cash, 1455},
      {FiscalCounterType::BalanceByMoneyType, "USD", std::nullopt, std::nullopt, MoneyType::Card, 0},
  };
  // The zero Card counter adds nothing to the source. A rate is written with two decimals, 1550 as
  // 15.50, while an exempt counter has none, so its 300 follows USD directly.
  EXPECT_EQ(daySignatureSource(321, 4, "2026-03-01", counters),
            "32142026-03-01SALEBYTAXUSD300SALEBYTAXUSD15.502310CREDITNOTEBYTAXUSD15.50-1155"
            "BALANCEBYMONEYTYPEUSDCASH1455");
  // On the wire cents become plain numbers, 2310 turning into 23.1, and fields a counter does not
  // have are left out.
  EXPECT_EQ(wireCounters({counters[1], counters[3]}),
            R"([{"fiscalCounterType":"SaleByTax","fiscalCounterCurrency":"USD","fiscalCounterTaxPercent":15.5,)"
            R"("fiscalCounterTaxID":3,"fiscalCounterValue":23.1},{"fiscalCounterType":"BalanceByMoneyType",)"
            R"("fiscalCounterCurrency":"USD","fiscalCounterMoneyType":"Cash","fiscalCounterValue":14.55}])");
  // The stored form reads back to the same counters, exempt percent included.
  EXPECT_EQ(countersFromJson(countersJson(counters)), counters);
  // An object in place of the list gives no value, which a caller can tell apart from an empty
  // list.
  EXPECT_FALSE(countersFromJson("{}"));
}

TEST(DayLength, WarnsNearTheEndAndWhenOverdue) {
  const TimePoint opened = sys_days{year{2026} / 3 / 1} + hours{6};
  struct Case {
    double hoursOpen;
    std::optional<std::int64_t> max, notify;
    bool warn, overdue;
    const char* message;
  };
  // At 17 of 24 hours 7 remain, within the notice of 8, so the day warns. At 24.5 the excess is
  // under a whole hour and goes unnamed; at 23.8 the remaining 0.2 is shown as 1 hour. A missing
  // or zero limit turns the warning off.
  const Case cases[] = {
      {17, 24, 8, true, false,
       "This fiscal day closes in about 7 hours. Receipts issued after that are marked invalid by "
       "ZIMRA, so close the day before then."},
      {25, 24, 8, true, true,
       "This fiscal day has been open 25 hours, past the 24 ZIMRA allows by 1 hour. Receipts issued "
       "now are accepted but marked invalid, and that cannot be undone afterwards. Close the fiscal day."},
      {24.5, 24, 8, true, true,
       "This fiscal day has been open 24 hours, past the 24 ZIMRA allows. Receipts issued now are "
       "accepted but marked invalid, and that cannot be undone afterwards. Close the fiscal day."},
      {27.2, 24, 8, true, true,
       "This fiscal day has been open 27 hours, past the 24 ZIMRA allows by 3 hours. Receipts issued "
       "now are accepted but marked invalid, and that cannot be undone afterwards. Close the fiscal day."},
      {23.8, 24, std::nullopt, true, false,
       "This fiscal day closes in about 1 hour. Receipts issued after that are marked invalid by "
       "ZIMRA, so close the day before then."},
      {22.5, 24, 0, false, false, ""},  // notice defaults to 1 hour
      {10, 24, 8, false, false, ""},
      {100, std::nullopt, 8, false, false, ""},
      {100, 0, 8, false, false, ""},
  };
  for (const auto& c : cases) {
    const auto now = opened + duration_cast<system_clock::duration>(duration<double, std::ratio<3600>>(c.hoursOpen));
    const auto w = dayLengthWarning(opened, now, c.max, c.notify);
    EXPECT_EQ(w.shouldWarn, c.warn) << c.hoursOpen;
    EXPECT_EQ(w.overdue, c.overdue) << c.hoursOpen;
    EXPECT_EQ(w.message, c.message) << c.hoursOpen;
  }
  // A clock that stands before the opening counts as 0 hours open, not -2.
  EXPECT_EQ(dayLengthWarning(opened, opened - hours{2}, 24, 8).openHours, 0);
}

}  // namespace
}  // namespace kestro::fiscal
