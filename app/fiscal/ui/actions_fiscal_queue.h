// The store actions of the fiscal submission queue: the submission run, the device's status at
// the gateway, carrying the till's counters forward, and closing the fiscal day with the last
// shift.
//
// Every action works on the till of the store's context. Gateway calls are made outside any
// transaction, one callback statement at a time, so a slow gateway holds up no other action;
// the submission run is single flight per database, whoever starts it. The close with the last
// shift never waits for its follow-up runs: they are scheduled on the store's scheduler.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::fiscal::actions {

// → {submitted, failed, offline, daysOpened, daysClosed, ...}: what the run sent and what stopped it.
nlohmann::json submitFiscalQueue(state::Store& store, const nlohmann::json& args);
// → {ok, status, lastReceiptGlobalNo, lastFiscalDayNo, closingErrorCode, confirmed, queueStopped}, or
// {ok: false, error}; days the gateway reports closed are recorded as confirmed.
nlohmann::json fiscalDeviceStatus(state::Store& store, const nlohmann::json& args);
// → {ok, message}: the till's numbers carried forward to where the gateway is, never back. Asks
// what the Fiscalisation screen asks: the management area and `fiscal`.
nlohmann::json resyncFiscalCounters(state::Store& store, const nlohmann::json& args);
// closeFiscalDayWithShift(shiftId) → {state, dayNo, sent, waiting, code, why, line}, the line also
// noted on the shift's Z record.
nlohmann::json closeFiscalDayWithShift(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::fiscal::actions
