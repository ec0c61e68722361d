// The store actions of the dispatch and return notes: each reads the open business, its staff and
// branch and runs the note's domain function over the transaction's handle. A read gives null
// with no business open, a write "No business is open."; a write answers {ok: true, …} or
// {ok: false, error}. The counter's actions take no phone origin: only a phone's own note, read
// by the relay, carries one.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/plant/notes.h"
#include "app/state/store.h"

namespace kestro::plant {

// dispatchList() → [{note, destination, lines [{line, equipment, back, lost, outstanding}], returns, overdue}].
nlohmann::json dispatchListAction(state::Store& store, const nlohmann::json& args);
// createDispatch(DispatchInput) → {ok, id, number}.
nlohmann::json createDispatchAction(state::Store& store, const nlohmann::json& args);
// createReturn(ReturnInput) → {ok, id, number, repairNumber}.
nlohmann::json createReturnAction(state::Store& store, const nlohmann::json& args);
// writeOffEquipment(dispatch line id, {date, qty, reason}) → {ok, asset, notInRegister}.
nlohmann::json writeOffEquipmentAction(state::Store& store, const nlohmann::json& args);
// notePhotos(owner kind, owner id) → [{id, src, at, caption}], empty with no business open.
nlohmann::json notePhotosAction(state::Store& store, const nlohmann::json& args);

DispatchInput dispatchInputFrom(const nlohmann::json& given);
ReturnInput returnInputFrom(const nlohmann::json& given);
nlohmann::json toJson(const DispatchView& v);

}  // namespace kestro::plant
