// What the Tax Reports screen shows of the VAT return and of the VAT schedules: every figure,
// label, note and sentence, computed here so that the page only lays them out. Pure functions
// over the results of the return and the schedules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/fiscal/vat_return.h"
#include "app/fiscal/vat_schedules.h"

namespace kestro::fiscal {

// The schedules as data (amounts in US cents), for the page and for tests.
nlohmann::json toJson(const VatSchedules& s);
nlohmann::json toJson(const VatWatch& w);
nlohmann::json toJson(const VatGlance& g);

// The "VAT schedules" view's figures, notes and buttons for the schedules just read.
nlohmann::json vatSchedulesScreen(const VatSchedules& s);

struct VatReturnFigures {
  const OutputTaxReport& report;
  const InputTaxSummary* input = nullptr;  // none: no purchases recorded
  const NetVatPosition* position = nullptr;
  std::optional<BadDebtsRecovered> recovered;
  std::string registerSummary;
  std::string workingPaperTitle;
};
// The "VAT return" view's tables, notes, the reconciliation and the print's text.
nlohmann::json vatReturnScreen(const VatReturnFigures& f);

// The fixed parts of the screen: the title, its three views, the fields' labels and the
// sentences shown before anything is read. `registered` chooses the schedules' quick periods;
// `currencies` are the till's currencies of the period asked about.
struct TaxReportsContext {
  bool registered = false;
  std::optional<VatCategory> category;
  std::string today;
  std::string baseCurrency = "USD";
  std::vector<std::string> currencies;
  std::string from;  // the VAT return's period as the fields stand (empty: the current month)
  std::string to;
};
nlohmann::json taxReportsScreen(const TaxReportsContext& c);

// The quick periods of the schedules: {id, label, from, to}, the VAT period only when registered.
struct QuickPeriod {
  std::string id;
  std::string label;
  std::string from;
  std::string to;
};
std::vector<QuickPeriod> scheduleQuickPeriods(bool registered, std::optional<VatCategory> category,
                                              std::string_view today);

}  // namespace kestro::fiscal
