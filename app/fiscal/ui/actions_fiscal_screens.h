// The store actions behind the Fiscalisation and Tax Setup screens: a fiscal day's Z report, the
// receipt rule check of a day, and the save of the business's settings those screens (and
// Document Design) change.
//
// The two reads work on the till of the store's context only: a day id a page sends answers
// nothing when the day is another till's. `saveBusiness` writes the open business only, whatever
// id a page sends with it. `businessWithSettings` is the check the save makes, for the screens
// that show what a save would store before it is made.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/state/store.h"

namespace kestro::fiscal {

// The business as saveBusiness would store it: the given settings (the business view's keys)
// laid over the stored ones, each checked. Throws std::invalid_argument with the sentence that
// refuses a value.
data::Business businessWithSettings(data::Business stored, const nlohmann::json& given);

namespace actions {

// zReportFor(dayId) → the day's Z report (fiscal_screen.h), or null for no day of this till.
nlohmann::json zReportFor(state::Store& store, const nlohmann::json& args);
// validateFiscalDay(dayId) → the day's documents with their findings (fiscalDayCheck).
nlohmann::json validateFiscalDay(state::Store& store, const nlohmann::json& args);
// saveBusiness(settings) → {ok}; the context is loaded again after the save.
nlohmann::json saveBusiness(state::Store& store, const nlohmann::json& args);

}  // namespace actions

}  // namespace kestro::fiscal
