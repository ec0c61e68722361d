// The reads behind the Fiscalisation and Tax Setup screens: a fiscal day's Z report, the receipt
// rule check of a day, and the two screens' views (every sentence, figure and enabled state the
// pages lay out).
//
// Pure reads of the state and its database, thread-safe; the store actions `zReportFor` and
// `validateFiscalDay` answer these, and the screens' views call them too.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/fiscal/fiscal_screen.h"
#include "app/state/state.h"

namespace kestro::fiscal {

// The Z report of a day of this till: the stored counters when the day has any, else those
// recomputed from its documents (an open day's preview). None for no such day.
std::optional<fiscal::FiscalZReport> zReportOf(const state::StoreState& st, const std::string& dayId);

// The day check: per document of the day that is not not_applicable, by global number, the
// gateway's findings then this device's. An empty list without a business or for another till's
// day. `nowMs` is the clock the future-date rule reads.
nlohmann::json fiscalDayCheck(const state::StoreState& st, const std::string& dayId, std::int64_t nowMs);

// The Fiscalisation screen. args {zReport: dayId, check: dayId, qrUrl: as typed,
// receipts: the answer of verifiableReceipts, after: {action, result, extra}, device: the device
// fields as typed, signature: dayId} each optional. The Z report's print page is the module's to
// add, where the screen is given.
nlohmann::json fiscalScreenView(const state::StoreState& st, const nlohmann::json& args);
// The screen's device sections (signing key, registration details, gateway, registration with
// ZIMRA) for the fields as typed (args.device), and the sentence after one of their actions
// (`extra`: the configuration fetched after a registration). None for another action.
nlohmann::json fiscalDeviceSections(const state::StoreState& st, const nlohmann::json& args);
nlohmann::json deviceAfterMessage(const std::string& action, const nlohmann::json& result, const nlohmann::json& extra);
// Tax Setup's VAT and threshold sections. args {threshold: as typed}.
nlohmann::json taxSetupView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::fiscal
