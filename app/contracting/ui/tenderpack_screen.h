// The Tender Pack screen ("tenderpack"): the register of company documents with their copies,
// the business's bids, and one bid's checklist with its index and pack. The view works out
// every text, pill, enabled state and the request each button sends from the rows and what the
// page has typed; the page keeps only what is being typed and the bytes of the files chosen.
// The view is read-only; the actions beside it print the index and save copies and packs
// through the file-save helper.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"
#include "app/state/store.h"

namespace kestro::contracting {

// args {open?: bid id, doc?: the document form as typed, bid?: the bid as edited}. A file the
// page has chosen is named in the typed form as `chosen` {name, size, mime}; its request then
// carries `file` {key, name, mime}, whose `data` the page fills from the bytes it read.
nlohmann::json tenderpackScreenView(const state::StoreState& state, const nlohmann::json& args);

// printTenderIndex(bid id) → {ok, print: {dialogHtml, jobName}}.
nlohmann::json printTenderIndex(state::Store& store, const nlohmann::json& args);
// saveTenderPack(bid id) → {ok, message, name, missing, save}: the pack through the file-save helper.
nlohmann::json saveTenderPack(state::Store& store, const nlohmann::json& args);
// saveTenderCopy("document" or another word, id) → {ok, message, save}: a stored copy saved under its own name.
nlohmann::json saveTenderCopy(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::contracting
