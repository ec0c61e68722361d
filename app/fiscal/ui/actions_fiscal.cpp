/*
 * Each action takes a snapshot of the store's state, finds the till in it, lets the fiscal service
 * or a device step do the work, and turns the result into JSON for the page. Actions that change
 * something also leave an audit row, written from the same snapshot after the work succeeded, and
 * reload the context where the loaded till may have gone stale. Expected obstacles, such as no
 * till, come back as null, empty or failed answers, while missing rights and malformed settings
 * are thrown.
 */
#include "app/fiscal/ui/actions_fiscal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <stdexcept>

#include "app/data/text_input.h"
#include "app/fiscal/device_actions.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/gateway_transport.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/ui/fiscal_module.h"
#include "app/state/audit.h"
#include "app/state/operation_rules.h"
#include "base/text.h"

namespace kestro::fiscal::actions {

using nlohmann::json;

namespace {

// Used as an answer to the page, also when there is no database at all. The form texts and
// SETTINGS_MISSING are thrown as invalid_argument instead, and RESIGNED is the detail of an audit
// row.
inline constexpr std::string_view TILL_NOT_READY = "Till is not ready";
inline constexpr std::string_view DEVICE_ID_FORM = "Device ID must be the whole number ZIMRA issued.";
inline constexpr std::string_view GATEWAY_FORM = "Gateway URL must start with https:// and name a host.";
inline constexpr std::string_view ENCODING_FORM = "The signature encoding must be raw or der.";
inline constexpr std::string_view SETTINGS_MISSING = "Enter the fiscal device settings to save.";
inline constexpr std::string_view RESIGNED =
    "Re-signed the fiscal day declaration; counters unchanged, ready to resubmit.";

// A missing argument reads as JSON null, so callers need no length check. The result is a
// reference, either into args or to the static null, and must not outlive args.
const json& fiscalArg(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

// An argument that is missing or not a string becomes an empty text rather than an error; ownDay
// takes an empty day id as no day.
std::string fiscalTextArg(const json& args, std::size_t i) {
  const json& v = fiscalArg(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Writes null instead of leaving the key out, so an answer has the same keys whether or not the
// value is known.
json fiscalOpt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
template <class T>
json fiscalOptNumber(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// --- Who may, and where ---

// The Fiscalisation screen opens only for a person with the management area and `fiscal`; its
// actions ask the same here, so no page can run them for somebody the screen would not show.
void requireFiscalScreen(std::string_view action, const state::StoreState& st) {
  static constexpr state::OperationRule screen{state::Place::Management, data::permissionBit("fiscal")};
  // Thrown rather than answered, and called first in the actions that need it, so a refused caller
  // gets no data and causes no change.
  if (auto why = state::whyNotPermitted(screen, st)) throw state::NotAllowedHere(std::string(action), *why);
}

// The till of the store's context with what signing needs, and a fiscal service on the store's
// database. Holds the state it was read from, so its pointers stay valid however the state moves
// on.
struct TillHere {
  // Declared first because the constructor reads everything else through it, and because context
  // and key() point into what it keeps alive.
  std::shared_ptr<const state::StoreState> st;
  const data::ContextTill* context = nullptr;      // null: no database or no till
  std::unique_ptr<fiscal::FiscalService> service;  // null: no database

  explicit TillHere(const state::Store& store) : st(store.state()) {
    // Leaves three cases: no database (both pointers null), a database without a till (service
    // only), or both.
    if (!st->ctx) return;
    service = std::make_unique<fiscal::FiscalService>(st->ctx->db(), fiscal::clockOf(st->ctx->db().clock()));
    if (st->loaded().till) context = &*st->loaded().till;
  }
  // True also means service is set, since context is only filled after the service was made. Check
  // it before till(), id(), deviceId(), encoding(), fiscal() or ownDay(), which dereference
  // without looking.
  bool ready() const { return context != nullptr; }
  const data::Till& till() const { return context->till; }
  const std::string& id() const { return context->till.id; }
  std::optional<std::int64_t> deviceId() const { return context->till.fiscalDeviceId; }
  // Null when the context holds no signing key. The pointer is borrowed from the loaded state, so
  // use it only while this TillHere lives.
  const fiscal::SigningKey* key() const { return st->loaded().slots.get(fiscal::SIGNING_KEY).get(); }
  fiscal::SignatureEncoding encoding() const {
    return fiscal::signatureEncodingOf(context->till.receiptSignatureEncoding.value_or(""));
  }
  fiscal::FiscalService& fiscal() const { return *service; }
  // The day when it is this till's; none for another till's or no day.
  std::optional<fiscal::FiscalDay> ownDay(const std::string& dayId) const {
    if (dayId.empty()) return std::nullopt;
    auto day = fiscal().dayById(dayId);
    // A day of another till gives the same result as an unknown id, so a caller cannot tell from
    // the answer that such a day exists.
    if (!day || day->tillId != id()) return std::nullopt;
    return day;
  }
};

// The row an action that records its own success leaves, in the name of whoever is logged in.
void recordDone(const state::Store& store, const state::StoreState& st, std::string_view action, std::string entity,
                std::string entityId, std::string detail) {
  // Business and staff come from the snapshot the action started with, not from the store's
  // present state, so a login change while the action ran does not put the row in someone else's
  // name. Without a logged-in person the staff id stays empty.
  state::LegacyAuditEntry entry;
  entry.action = std::string(action);
  entry.entity = std::move(entity);
  entry.entityId = std::move(entityId);
  entry.detail = std::move(detail);
  state::writeLegacyAudit(st.ctx, st.businessId(),
                          st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt, entry,
                          store.clock());
}

json fiscalFailed(std::string_view error) { return json{{"ok", false}, {"error", std::string(error)}}; }

// --- Views ---

json dayView(const fiscal::FiscalDay& d) {
  // The keys are in snake_case here, unlike the camelCase of the other answers; a page reads them
  // by these names, so the two styles cannot be swapped freely.
  return {{"id", d.id},
          {"business_id", d.businessId},
          {"till_id", d.tillId},
          {"fiscal_day_no", d.fiscalDayNo},
          {"opened_at", d.openedAt},
          {"closed_at", fiscalOpt(d.closedAt)},
          {"status", d.status},
          {"open_confirmed", d.openConfirmed},
          {"close_confirmed", d.closeConfirmed},
          {"closing_totals_json", fiscalOpt(d.closingTotalsJson)},
          {"last_error", fiscalOpt(d.lastError)},
          {"counters_json", fiscalOpt(d.countersJson)},
          {"device_signature", fiscalOpt(d.deviceSignature)},
          {"device_signature_hash", fiscalOpt(d.deviceSignatureHash)},
          {"server_signature", fiscalOpt(d.serverSignature)},
          {"server_date", fiscalOpt(d.serverDate)},
          {"close_initiated_at", fiscalOpt(d.closeInitiatedAt)},
          {"close_error_code", fiscalOpt(d.closeErrorCode)}};
}

}  // namespace

// --- Days and documents ---

json signPendingReceipts(state::Store& store, const json&) {
  requireFiscalScreen("signPendingReceipts", *store.state());
  const TillHere here(store);
  json none{{"signed", 0}, {"unsubmittable", 0}};
  // No till and no key both answer zero counts, not an error. The till is tested first because
  // key() is only asked once a till is known.
  if (!here.ready() || !here.key()) return none;
  const auto r = here.fiscal().signUnsigned(here.id(), here.key(), here.till().qrUrl, here.deviceId(),
                                            here.encoding());
  return json{{"signed", r.signedCount}, {"unsubmittable", r.unsubmittable}};
}

json verifiableReceipts(state::Store& store, const json&) {
  requireFiscalScreen("verifiableReceipts", *store.state());
  const TillHere here(store);
  json out = json::array();
  // An empty list rather than null, so the page can walk the answer without a special case.
  if (!here.ready()) return out;
  for (const auto& v : here.fiscal().verifiableReceipts(here.id())) {
    out.push_back({{"receiptGlobalNo", v.receiptGlobalNo},
                   {"receiptDate", v.receiptDate},
                   {"signatureHex", v.signatureHex},
                   {"deviceSignature", fiscalOpt(v.deviceSignature)},
                   {"qrData", fiscalOpt(v.qrData)},
                   {"invoiceNo", v.invoiceNo},
                   {"fiscalDayNo", fiscalOptNumber(v.fiscalDayNo)},
                   {"dayClosed", v.dayClosed}});
  }
  return out;
}

json currentFiscalDay(state::Store& store, const json&) {
  const TillHere here(store);
  if (!here.ready()) return nullptr;
  const auto day = here.fiscal().openDay(here.id());
  return day ? dayView(*day) : json(nullptr);
}

json fiscalDays(state::Store& store, const json&) {
  requireFiscalScreen("fiscalDays", *store.state());
  const TillHere here(store);
  json out = json::array();
  if (!here.ready()) return out;
  for (const auto& d : here.fiscal().listDays(here.id())) out.push_back(dayView(d));
  return out;
}

json fiscalQueue(state::Store& store, const json&) {
  const TillHere here(store);
  // Without a till the summary keeps its initial values and stopped is null, so the answer still
  // carries all its keys.
  fiscal::FiscalQueueSummary q;
  std::optional<std::string> stopped;
  if (here.ready()) {
    q = here.fiscal().queueSummary(here.id());
    stopped = here.fiscal().queueStoppedReason(here.id());
  }
  return json{{"pending", q.pending},
              {"accepted", q.accepted},
              {"rejected", q.rejected},
              {"lastReceiptDate", fiscalOpt(q.lastReceiptDate)},
              {"lastServerTime", fiscalOpt(q.lastServerTime)},
              {"stopped", fiscalOpt(stopped)}};
}

json closeFiscalDay(state::Store& store, const json&) {
  requireFiscalScreen("closeFiscalDay", *store.state());
  const TillHere here(store);
  if (!here.ready()) return nullptr;
  // Carries both halves out of the transaction: the day as read before it was closed, for its id
  // and number, and the result of closing, for the totals.
  struct Closed {
    fiscal::FiscalDay day;
    fiscal::CloseDayResult result;
  };
  // Finding the open day and closing it are one transaction, so two closes cannot meet half way.
  const auto closed = here.st->ctx->db().transaction([&](data::DbHandle& tx) -> std::optional<Closed> {
    // A service of its own on the transaction's handle. The one in here was built on the context's
    // database handle, so using it would put the lookup and the close outside the handle this
    // transaction hands out.
    fiscal::FiscalService fiscal(tx, fiscal::clockOf(tx.clock()));
    auto day = fiscal.openDay(here.id());
    if (!day) return std::nullopt;
    // A missing device key does not stop the close at this point: the null pointer is passed on,
    // and isSigned in the result tells which way it went.
    auto result = fiscal.closeDay(day->id, here.deviceId(), here.key(), here.encoding());
    return Closed{*day, result};
  });
  if (!closed) return nullptr;

  const auto& r = closed->result;
  // Written after the transaction returned, so a close that threw leaves no row claiming success.
  // Day 12 with 40 receipts and a key that signed reads "Closed fiscal day 12: 40 receipts,
  // signed".
  recordDone(store, *here.st, "closeFiscalDay", "fiscal_day", closed->day.id,
             "Closed fiscal day " + std::to_string(closed->day.fiscalDayNo) + ": " + std::to_string(r.receipts) +
                 " receipts, " + (r.isSigned ? "signed" : "unsigned (no device key)"));
  return json{{"fiscalDayNo", closed->day.fiscalDayNo},
              {"receipts", r.receipts},
              {"totalCents", r.totalCents},
              {"signed", r.isSigned}};
}

json resignFiscalDay(state::Store& store, const json& args) {
  requireFiscalScreen("resignFiscalDay", *store.state());
  const TillHere here(store);
  if (!here.ready()) return fiscalFailed(TILL_NOT_READY);
  const std::string dayId = fiscalTextArg(args, 0);
  fiscal::ResignResult r;
  if (!here.key()) {
    r = here.fiscal().resignDayDeclaration(dayId, here.deviceId(), nullptr, here.encoding());
  } else if (!here.ownDay(dayId)) {
    // Covers an unknown id, an empty one and a day of another till with the same text.
    r = fiscal::ResignResult{false, "Fiscal day not found."};
  } else {
    r = here.fiscal().resignDayDeclaration(dayId, here.deviceId(), here.key(), here.encoding());
  }
  // A refusal goes back with its reason before anything is recorded or reloaded.
  if (!r.ok) return fiscalFailed(r.reason);
  recordDone(store, *here.st, "resignFiscalDay", "fiscal_day", dayId, std::string(RESIGNED));
  // Comes after the audit row. It refreshes the store, not here, which keeps the older snapshot
  // until the action ends.
  store.call("reloadContext");
  return json{{"ok", true}};
}

json daySignatureDetail(state::Store& store, const json& args) {
  requireFiscalScreen("daySignatureDetail", *store.state());
  const TillHere here(store);
  if (!here.ready()) return nullptr;
  const std::string dayId = fiscalTextArg(args, 0);
  // The ownership test must stay ahead of the detail lookup, which is given only the day id and
  // the device id and not the till.
  if (!here.ownDay(dayId)) return nullptr;
  const auto d = here.fiscal().daySignatureDetail(dayId, here.deviceId());
  if (!d) return nullptr;
  // countersJson returns text, so it is parsed back to nest the counters as JSON; without that the
  // page would receive them as one quoted string.
  return json{{"fiscalDayNo", d->fiscalDayNo},
              {"fiscalDayDate", d->fiscalDayDate},
              {"openedAt", d->openedAt},
              {"source", d->source},
              {"storedHash", fiscalOpt(d->storedHash)},
              {"recomputedHash", d->recomputedHash},
              {"hashMatchesStored", d->hashMatchesStored},
              {"signature", fiscalOpt(d->signature)},
              {"counters", json::parse(fiscal::countersJson(d->counters))},
              {"wireCounters", d->wireCounters}};
}

// --- The device's identity ---

namespace {

// Bundles what a device step needs from the store. The transport is chosen when a step asks for
// one, not here: with a host it goes through that host, without one the preview transport takes
// its place. The clock is likewise read at each call, in milliseconds, so a long step sees time
// move on.
fiscal::FiscalDeviceServices deviceServices(state::Store& store, data::DbHandle& db) {
  port::HostPort* host = store.host();
  const base::Clock& clock = store.clock();
  return fiscal::FiscalDeviceServices{
      db, store.secrets(),
      [host](const fiscal::FdmsCredentials& c) {
        return host ? fiscal::fdmsTransport(c, *host) : fiscal::previewFdmsTransport();
      },
      [&clock] { return fiscal::TimePoint(std::chrono::milliseconds(clock.now())); }};
}

using DeviceStep =
    std::function<fiscal::DeviceActionResult(fiscal::FiscalDeviceServices&, const std::optional<std::string>& tillId)>;

// Runs one step of the device's identity on the context's till: records its success, reloads the
// context when the till changed, and answers what the step answers. `notReady` is the answer
// without a database.
json runDeviceStep(state::Store& store, std::string_view action, const json& notReady, const DeviceStep& step) {
  // One snapshot serves the whole step, so the till handed to it and the till named in the audit
  // row are the same even if the store moves on during a gateway call.
  const TillHere here(store);
  if (!here.st->ctx) return notReady;
  // A database without a till is not refused here: the step is run with no till id and gives its
  // own answer.
  const std::optional<std::string> tillId = here.ready() ? std::optional<std::string>(here.id()) : std::nullopt;
  auto services = deviceServices(store, here.st->ctx->db());
  const fiscal::DeviceActionResult r = step(services, tillId);
  // The step decides whether there is something to record by filling auditDetail; the row also
  // needs a till to be filed under. It is written before the reload.
  if (r.auditDetail && tillId) recordDone(store, *here.st, action, "till", *tillId, *r.auditDetail);
  if (r.reloadContext) store.call("reloadContext");
  // Going through text converts the step's answer into the json type these actions return.
  return json::parse(r.answer.dump());
}

std::string trimmedText(const json& v) {
  if (!v.is_string()) return {};
  return base::trimmed(v.get<std::string>());
}

// Missing, not a string, empty and only blanks all count as not given. The contains test is needed
// because operator[] on a const object must not be used with an absent key.
std::optional<std::string> optionalText(const json& object, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  std::string text = trimmedText(object[key]);
  if (text.empty()) return std::nullopt;
  return text;
}

// Null and blank text mean no device id; a positive whole number is accepted as a JSON number or
// as digits. " 007 " gives 7, while 0, -3, 1.5, "12a" and true all end in the throw at the bottom.
std::optional<std::int64_t> deviceIdFrom(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_integer()) {
    const auto id = v.get<std::int64_t>();
    if (id > 0) return id;
  } else if (v.is_string()) {
    const std::string text = trimmedText(v);
    if (text.empty()) return std::nullopt;
    // Fifteen digits at most keeps stoll within 64 bits, and the digit test rules out signs,
    // points and inner blanks that it would otherwise accept or stop at.
    const bool digits = text.size() <= 15 && std::all_of(text.begin(), text.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (digits && std::stoll(text) > 0) return std::stoll(text);
  }
  throw std::invalid_argument(std::string(DEVICE_ID_FORM));
}

// Gives the address without trailing slashes, or none when the field is blank. Only a lowercased
// copy of the scheme is compared, so the address keeps the case it was typed in.
std::optional<std::string> gatewayFrom(const json& object) {
  auto address = optionalText(object, "baseUrl");
  if (!address) return std::nullopt;
  // A line break in the address would reach the request line and its headers.
  data::requireText("gateway address", *address);
  while (!address->empty() && address->back() == '/') address->pop_back();
  std::string scheme = address->substr(0, 8);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The scheme with its slashes is 8 characters long, so index 8 is the first of the host and must
  // not already start a path, query, fragment or port. The size is tested first to keep that index
  // in range. The bare scheme has lost its two slashes by now, is 6 characters long and is
  // refused.
  const bool names = address->size() > 8 && std::string_view("/?#:").find((*address)[8]) == std::string_view::npos;
  if (scheme != "https://" || !names) throw std::invalid_argument(std::string(GATEWAY_FORM));
  return address;
}

// The settings as the Fiscalisation screen sends them, checked as the screen checks them.
data::FiscalDeviceSettings deviceSettingsFrom(const json& given) {
  // Every check here throws, so a caller gets either complete settings or none. Fields left out or
  // blank stay unset in the result.
  if (!given.is_object()) throw std::invalid_argument(std::string(SETTINGS_MISSING));
  data::FiscalDeviceSettings s;
  s.deviceId = deviceIdFrom(given.contains("deviceId") ? given["deviceId"] : json());
  s.baseUrl = gatewayFrom(given);
  s.serial = optionalText(given, "serial");
  s.qrUrl = optionalText(given, "qrUrl");
  s.invoicePrefix = optionalText(given, "invoicePrefix");
  s.modelName = optionalText(given, "modelName");
  s.modelVersion = optionalText(given, "modelVersion");
  // The pairs hold references to the fields of s, so the texts are checked in place after
  // trimming. The gateway address is not in the list because gatewayFrom has checked it already.
  for (const auto& [field, text] : {std::pair<std::string_view, const std::optional<std::string>&>{"device serial number", s.serial},
                                    {"QR address", s.qrUrl},
                                    {"invoice prefix", s.invoicePrefix},
                                    {"device model name", s.modelName},
                                    {"device model version", s.modelVersion}}) {
    data::requireText(field, text);
  }
  // Compared and stored in lower case, so "DER" is kept as "der". Left unset when the field is
  // missing or blank.
  if (auto encoding = optionalText(given, "signatureEncoding")) {
    for (auto& c : *encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (*encoding != "raw" && *encoding != "der") throw std::invalid_argument(std::string(ENCODING_FORM));
    s.signatureEncoding = encoding;
  }
  return s;
}

// The key is made once and the activation key sent once: a second call while one runs waits for
// it and shares its outcome instead of making a second key or a second registration.
const char GENERATING_KEY = 0;
// The two constants hold the same value; singleFlight is given their addresses. Being separate
// objects they have different addresses, so making a key and registering do not wait for each
// other.
const char REGISTERING = 0;

}  // namespace

json saveFiscalDevice(state::Store& store, const json& args) {
  requireFiscalScreen("saveFiscalDevice", *store.state());
  // Read and checked before the step starts, so a malformed value throws before the till or the
  // database is touched.
  const data::FiscalDeviceSettings settings = deviceSettingsFrom(fiscalArg(args, 0));
  return runDeviceStep(store, "saveFiscalDevice", nullptr, [&](auto& s, const auto& tillId) {
    return fiscal::saveFiscalDevice(s, tillId, settings);
  });
}

json generateDeviceKey(state::Store& store, const json&) {
  requireFiscalScreen("generateDeviceKey", *store.state());
  // The permission is asked outside the flight, for each caller by itself; inside, a second caller
  // could receive the outcome of a first one without having the right to it.
  return state::singleFlight(&GENERATING_KEY, [&] {
    return runDeviceStep(store, "generateDeviceKey", nullptr,
                         [](auto& s, const auto& tillId) { return fiscal::generateDeviceKey(s, tillId); });
  });
}

json verifyTaxpayer(state::Store& store, const json& args) {
  requireFiscalScreen("verifyTaxpayer", *store.state());
  const std::string activationKey = fiscalTextArg(args, 0);
  // Without a database this answers a failed result with a reason, where saving the settings and
  // making the key answer null.
  return runDeviceStep(store, "verifyTaxpayer", fiscalFailed(TILL_NOT_READY), [&](auto& s, const auto& tillId) {
    return fiscal::verifyTaxpayer(s, tillId, activationKey);
  });
}

json registerFiscalDevice(state::Store& store, const json& args) {
  requireFiscalScreen("registerFiscalDevice", *store.state());
  const std::string activationKey = fiscalTextArg(args, 0);
  // The flight is told apart by REGISTERING alone, not by the activation key: a second call made
  // meanwhile shares the first one's outcome even if it brought a different key.
  return state::singleFlight(&REGISTERING, [&] {
    return runDeviceStep(store, "registerFiscalDevice", fiscalFailed(TILL_NOT_READY), [&](auto& s, const auto& tillId) {
      return fiscal::registerFiscalDevice(s, tillId, activationKey);
    });
  });
}

json fetchFiscalConfig(state::Store& store, const json&) {
  requireFiscalScreen("fetchFiscalConfig", *store.state());
  return runDeviceStep(store, "fetchFiscalConfig", fiscalFailed(TILL_NOT_READY),
                       [](auto& s, const auto& tillId) { return fiscal::fetchFiscalConfig(s, tillId); });
}

json submitFiscalDayFile(state::Store& store, const json& args) {
  requireFiscalScreen("submitFiscalDayFile", *store.state());
  const TillHere here(store);
  // Follows the same path as runDeviceStep but is written out, because its audit row belongs to
  // the fiscal day and not to the till, and no reload follows. Only the database is required here;
  // the till id may be empty and is passed on as such.
  if (!here.st->ctx) return fiscalFailed(TILL_NOT_READY);
  const std::string dayId = fiscalTextArg(args, 0);
  auto services = deviceServices(store, here.st->ctx->db());
  const auto tillId = here.ready() ? std::optional<std::string>(here.id()) : std::nullopt;
  const fiscal::DayFileUpload upload = fiscal::submitFiscalDayFile(services, tillId, dayId);
  // Recorded only for an upload that succeeded and has something to say; the page gets the answer
  // either way.
  if (upload.ok && upload.auditDetail) {
    recordDone(store, *here.st, "submitFiscalDayFile", "fiscal_day", dayId, *upload.auditDetail);
  }
  return json::parse(upload.answer().dump());
}

}  // namespace kestro::fiscal::actions
