// The store actions of the hire charges: the preview of a note's next invoice, a customer's hire
// terms and an hour-meter reading, each over the open business and, for a write, the
// transaction's handle. A read gives null with no business open, a write "No business is open.";
// a write answers {ok: true, …} or {ok: false, error}. The counter's reading takes no phone
// origin: only a phone's own message, read by the relay, carries one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/plant/charges.h"
#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::plant {

// hirePreview(dispatch id, day) → HireInvoiceBuild or null.
nlohmann::json hirePreviewAction(state::Store& store, const nlohmann::json& args);
// saveHireTerms(customer id, Sundays free) → {ok} or {ok false, error}.
nlohmann::json saveHireTermsAction(state::Store& store, const nlohmann::json& args);
// recordMeterReading(dispatch line id, {readAt, hoursTenths, notes}) → {ok, id, done} or {ok false, error}.
nlohmann::json recordMeterReadingAction(state::Store& store, const nlohmann::json& args);
// takeHireDeposit(dispatch id, {date, amountMinor, paidFrom}) → {ok, id} or {ok false, error}.
nlohmann::json takeHireDepositAction(state::Store& store, const nlohmann::json& args);
// refundHireDeposit(deposit id, {date, paidFrom}) → {ok, refundedMinor} or {ok false, error}.
nlohmann::json refundHireDepositAction(state::Store& store, const nlohmann::json& args);

nlohmann::json toJson(const HireInvoiceBuild& b);
// Hire invoices and their lines by their column names.
nlohmann::json toJson(const HireInvoiceRow& i);
nlohmann::json toJson(const HireInvoiceLineRow& l);
// The line's hour-meter note of the opened hire, with the reading form for editors; null unless
// it is a machine charged by the meter that is still out.
nlohmann::json meterReadingView(const HireBuildLine& l, bool editor, const std::string& nowMinute);
// The hire service's reads: `hire.readings`, `hire.sundaysFree`, `hire.invoices` and
// `hire.invoiceLines`.
std::vector<std::pair<const char*, state::ServiceMethod>> hireServiceMethods();

}  // namespace kestro::plant
