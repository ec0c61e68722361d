// The store actions of the fiscal device: its days and waiting documents, and its identity with
// the tax authority's gateway.
//
// Every action works on the till of the store's context, never on one a page names: a day id a
// page sends is only used when that day belongs to this till. The signing key is the one the
// context load imported; it is handed to the fiscal service and goes nowhere else. Gateway calls
// go over the database queue one statement at a time and never inside a transaction, so a slow
// gateway holds up no other action. All but `currentFiscalDay` and `fiscalQueue` (which the till
// reads for whoever is selling) ask what the Fiscalisation screen asks before they run: the
// management area and `fiscal`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::fiscal::actions {

// --- Days and documents ---

// → {signed, unsubmittable}: the till's receipts still unsigned, signed with the context's key.
nlohmann::json signPendingReceipts(state::Store& store, const nlohmann::json& args);
// → the till's last 10 signed receipts sent to the gateway: [{receiptGlobalNo, receiptDate, signatureHex,
// deviceSignature, qrData, invoiceNo, fiscalDayNo, dayClosed}].
nlohmann::json verifiableReceipts(state::Store& store, const nlohmann::json& args);
// → the till's open day, or null.
nlohmann::json currentFiscalDay(state::Store& store, const nlohmann::json& args);
// → the till's last 30 days, newest first.
nlohmann::json fiscalDays(state::Store& store, const nlohmann::json& args);
// → {pending, accepted, rejected, lastReceiptDate, lastServerTime, stopped}.
nlohmann::json fiscalQueue(state::Store& store, const nlohmann::json& args);
// → {fiscalDayNo, receipts, totalCents, signed}, or null without an open day.
nlohmann::json closeFiscalDay(state::Store& store, const nlohmann::json& args);
// resignFiscalDay(dayId) → {ok} or {ok: false, error}.
nlohmann::json resignFiscalDay(state::Store& store, const nlohmann::json& args);
// daySignatureDetail(dayId) → what the till hashed and signed for the day, or null.
nlohmann::json daySignatureDetail(state::Store& store, const nlohmann::json& args);

// --- The device's identity ---

// saveFiscalDevice(settings as the screen sends them); throws std::invalid_argument for a value
// the screen would refuse.
nlohmann::json saveFiscalDevice(state::Store& store, const nlohmann::json& args);
// → {commonName, publicKey}; single flight, so two calls never make two keys.
nlohmann::json generateDeviceKey(state::Store& store, const nlohmann::json& args);
// verifyTaxpayer(activationKey) → {ok, info} or {ok: false, error}.
nlohmann::json verifyTaxpayer(state::Store& store, const nlohmann::json& args);
// registerFiscalDevice(activationKey) → {ok, validTill} or {ok: false, error}; single flight.
nlohmann::json registerFiscalDevice(state::Store& store, const nlohmann::json& args);
// → {ok, taxes, qrUrl} or {ok: false, error}.
nlohmann::json fetchFiscalConfig(state::Store& store, const nlohmann::json& args);
// submitFiscalDayFile(dayId): the closed day uploaded as files.
nlohmann::json submitFiscalDayFile(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::fiscal::actions
