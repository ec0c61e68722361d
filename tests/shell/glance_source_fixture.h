// A Glance source for the Glance's own tests: every read answers nothing (no sales, no lines,
// empty stock, no fiscal days), so a test overrides only the reads it is about.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/glance_inputs.h"

namespace kestro::testing {

// Stands in for the real reads behind the Glance, so a test can compute figures without a
// database. Lists come back empty and sums come back 0, while the optional reads differ: some hold
// an empty value and others hold no value at all. A test derives from this class and overrides the
// reads it needs, leaving the rest neutral.
class EmptyGlanceSource : public shell::GlanceSource {
 public:
  shell::TakingsSummary daySales(const std::string&, const std::optional<std::string>&) override { return {}; }
  std::vector<data::DayTakings> takingsByDay(const std::string&, const std::string&) override { return {}; }
  std::vector<books::BalanceRow> balances(const std::optional<std::string>&, const std::string&) override { return {}; }
  std::vector<books::LedgerLine> moneyEntries(const std::string&, const std::string&) override { return {}; }
  std::vector<books::LedgerLine> ledgerByDay(const std::string&, const std::string&) override { return {}; }
  std::vector<books::GrossProfitInputLine> productLines(const std::string&, const std::string&) override { return {}; }
  shell::AgeingInput ageing(const std::string&, const std::string&) override { return {}; }
  std::int64_t receivedOnAccount(const std::string&, const std::string&) override { return 0; }
  std::int64_t bankLinesToReconcile() override { return 0; }
  std::vector<shell::ReturnDueInput> returnsDue(const std::string&) override { return {}; }
  // No value here means there is no card at all, which differs from a card with empty contents.
  std::optional<nlohmann::json> vatCard() override { return std::nullopt; }
  std::optional<payroll::QpdSchedule> qpdSchedule(const std::string&) override { return std::nullopt; }
  // An engaged optional: the read succeeded and found nothing. Returning `std::nullopt` instead
  // would tell the caller that there is no fiscal input, a different case.
  std::optional<shell::FiscalInput> fiscal() override { return shell::FiscalInput{}; }
  std::optional<shell::StockReconciliationInput> stockReconciliation() override {
    return shell::StockReconciliationInput{};
  }
  std::vector<shell::StockLine> stockLines() override { return {}; }
  // Also engaged, so the caller gets a list with no batches in it rather than no list.
  std::optional<std::vector<data::StockLayer>> layers() override { return std::vector<data::StockLayer>{}; }
  shell::SetupInput setup() override { return {}; }
  shell::BackupInput backup() override { return {}; }
  std::optional<std::int64_t> healthFindings() override { return std::nullopt; }
};

}  // namespace kestro::testing
