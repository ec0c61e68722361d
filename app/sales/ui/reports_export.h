// The till's Reports & Export dialog as a view: the X and Z reports of the open shift, closing a
// shift on a drawer counted per currency (the caller's own, or, for a manager or owner, another
// left open on this till), the fiscal close offered after the last shift, the shift's sales to
// void, refund or charge more on, past Z reports, the day's export and the takings by cashier.
//
// The view reads on the store's handle and writes nothing; the page sends what was typed and
// the last answers of `closeShift` and `closeFiscalDayWithShift`, and hands the buttons'
// arguments, bytes and files the view worked out to the actions and the host.
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/documents/receipt_print.h"
#include "app/state/state.h"

namespace kestro::sales {

struct ReportTab {
  std::string_view id;
  std::string_view label;
};
// "By Cashier" only for somebody with seeAllTakings.
inline constexpr std::array<ReportTab, 6> REPORT_TABS = {{{"x", "X-Report"},
                                                          {"z", "Z-Report"},
                                                          {"voidRefund", "Void / Refund"},
                                                          {"pastZ", "Past Z Reports"},
                                                          {"daily", "Daily Export"},
                                                          {"byCashier", "By Cashier"}}};

// args: {tab, shiftId (the shift to close; none: the caller's own), counted: {currency: text},
// pin, busy, closeAnswer, fiscalAnswer, fiscalBusy}. `nowMs` dates the day's export and prints.
nlohmann::json reportsExportView(const state::StoreState& s, const nlohmann::json& args, std::int64_t nowMs);

// The report's print jobs for the open business (documents::reportPrintJobs).
nlohmann::json reportPrintJobs(const state::StoreState& s, const documents::PrintReport& report, std::int64_t nowMs);

// The fiscal close panel after a shift was closed: the offer in `closeAnswer.fiscal`, and the
// outcome of `closeFiscalDayWithShift` once there is one.
nlohmann::json fiscalCloseOfferPanel(const nlohmann::json& closeAnswer, const nlohmann::json& fiscalAnswer,
                                     bool running);

}  // namespace kestro::sales
