/*
 * Builds the JSON the Fiscalisation and Tax Setup screens draw from, along with the Z report and
 * the check of a fiscal day. A view takes the loaded store state and the screen's arguments; the
 * arguments say which optional panels are open, and a panel not asked for stays null. Day panels
 * pass through ownDay, so an id from another till gives nothing. Figures come from a FiscalService
 * made on the open database for each use, and the check joins findings saved from the gateway with
 * those of the local rules.
 */
#include "app/fiscal/ui/fiscal_screens.h"

#include <chrono>
#include <iostream>
#include <map>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/fiscal/device_identity.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/gateway_client.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/receipt_rules.h"
#include "app/fiscal/tax_setup.h"
#include "app/payroll/payroll_service.h"
#include "app/payroll/tax_setup_payroll.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

// Looks up a key without throwing: a non-object or a missing key gives a shared static null. The
// result is a reference into args, so args must outlive it; passing a temporary would leave it
// dangling.
const json& member(const json& args, const char* key) {
  static const json none;
  if (!args.is_object()) return none;
  const auto it = args.find(key);
  return it == args.end() ? none : *it;
}

// Absent, null and wrongly typed values all become empty text, which callers treat as "not given".
std::string fiscalScreensTextOf(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// A fiscal service on the state's database, which must be open.
fiscal::FiscalService fiscalServiceOf(const state::StoreState& st) {
  // The clock comes from the database too, so the service and its data share one source of time.
  return fiscal::FiscalService(st.ctx->db(), fiscal::clockOf(st.ctx->db().clock()));
}

// Null when there is no context or no till is loaded. The pointer aims into the loaded state and
// is only good while that state stays in place.
const data::ContextTill* tillOf(const state::StoreState& st) {
  return st.ctx && st.loaded().till ? &*st.loaded().till : nullptr;
}

// The day when it is this till's.
std::optional<fiscal::FiscalDay> ownDay(const state::StoreState& st, const std::string& dayId) {
  const auto* till = tillOf(st);
  // An empty id means no day was chosen, so it returns before touching the database. The
  // missing-till test also guards fiscalServiceOf, which dereferences the context.
  if (!till || dayId.empty()) return std::nullopt;
  auto day = fiscalServiceOf(st).dayById(dayId);
  // Day ids come from the screen's arguments, so the owner is compared here; a day of another till
  // looks the same to callers as one that does not exist.
  if (!day || day->tillId != till->till.id) return std::nullopt;
  return day;
}

// The trading name wins when it is set and not empty; otherwise the business's name is used. No
// loaded business gives empty text.
std::string businessName(const state::StoreState& st) {
  const auto& b = st.loaded().business;
  if (!b) return "";
  return b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
}

// Falls back to USD only when no business is loaded; a loaded business's own value is used as it
// stands.
std::string baseCurrency(const state::StoreState& st) {
  const auto& b = st.loaded().business;
  return b ? b->baseCurrency : std::string("USD");
}

// These keys are read back by checkPanel, which expects the four texts to be strings, so the two
// must change together. A finding about the whole receipt has a null lineNo.
json findingJson(const fiscal::ValidationFinding& f) {
  return {{"code", f.code},
          {"colour", f.colour},
          {"rule", f.rule},
          {"detail", f.detail},
          {"lineNo", f.lineNo ? json(*f.lineNo) : json(nullptr)}};
}

json messageJson(const fiscal::ScreenMessage& m) { return {{"text", m.text}, {"error", m.error}}; }

// Turns the action's JSON answer back into the struct that submissionMessage takes. Missing keys
// leave zeros, false or empty values, and an answer that is not an object gives a result with
// nothing sent and nothing failed.
fiscal::FiscalDrainResult drainResultOf(const json& j) {
  fiscal::FiscalDrainResult r;
  if (!j.is_object()) return r;
  r.submitted = j.value("submitted", std::int64_t{0});
  r.failed = j.value("failed", std::int64_t{0});
  r.offline = j.value("offline", false);
  r.daysOpened = j.value("daysOpened", std::int64_t{0});
  r.daysClosed = j.value("daysClosed", std::int64_t{0});
  r.awaitingClose = j.value("awaitingClose", false);
  // Each entry pairs a fiscal day number with a count. The array test matters because an absent or
  // null value simply means no entries.
  if (j.contains("stranded") && j["stranded"].is_array()) {
    for (const json& s : j["stranded"]) {
      r.stranded.push_back({s.value("fiscalDayNo", std::int64_t{0}), s.value("count", std::int64_t{0})});
    }
  }
  // Left unset unless an object is present, so the message can tell "no blocking close" from one
  // with an empty code or reason.
  if (j.contains("blockedByFailedClose") && j["blockedByFailedClose"].is_object()) {
    const json& b = j["blockedByFailedClose"];
    r.blockedByFailedClose =
        fiscal::BlockedByFailedClose{b.value("fiscalDayNo", std::int64_t{0}), b.value("code", ""), b.value("reason", "")};
  }
  if (j.contains("unavailable") && j["unavailable"].is_string()) r.unavailable = j["unavailable"].get<std::string>();
  return r;
}

// The sentence after one of the screen's actions, from what the action answered.
json afterMessage(const state::StoreState& st, const json& after) {
  // The "after" argument holds the action's name, its result and an optional "extra". When the
  // screen is first opened none of them is there, the name is empty, and control falls through to
  // deviceAfterMessage on the last line.
  const std::string action = fiscalScreensTextOf(member(after, "action"));
  const json& result = member(after, "result");
  // Prefers the error text the action returned and uses the given sentence only when there is
  // none.
  auto failure = [&](const char* otherwise) {
    const std::string error = fiscalScreensTextOf(member(result, "error"));
    return messageJson({error.empty() ? std::string(otherwise) : error, true});
  };
  if (action == "submitFiscalQueue") return messageJson(fiscal::submissionMessage(drainResultOf(result)));
  if (action == "closeFiscalDay") {
    // A result that is not an object means no close was reported, which is passed on as a missing
    // receipt count rather than as zero receipts.
    if (!result.is_object()) return messageJson(fiscal::closeDayMessage(std::nullopt, "", false));
    return messageJson(fiscal::closeDayMessage(result.value("receipts", std::int64_t{0}),
                                               data::formatMoney(result.value("totalCents", std::int64_t{0}),
                                                                 baseCurrency(st)),
                                               result.value("signed", false)));
  }
  if (action == "submitFiscalDayFile") {
    // Success needs both an object and ok set to true; a missing ok counts as failure, so a
    // malformed answer never claims an upload.
    if (result.is_object() && result.value("ok", false)) {
      return messageJson({"Uploaded as " + std::to_string(result.value("files", std::int64_t{0})) +
                              " file(s). FDMS processes them in the background - check the file status before "
                              "treating the day as filed.",
                          false});
    }
    return failure("Upload failed");
  }
  if (action == "resignFiscalDay") {
    if (result.is_object() && result.value("ok", false)) {
      return messageJson({"Declaration re-signed. Press Submit to FDMS to send it again.", false});
    }
    return failure("Could not re-sign the day");
  }
  if (action == "saveBusiness") return messageJson({"Saved.", false});
  // Any other action, the device ones among them, gets its sentence here, and it alone receives
  // the extra value.
  return deviceAfterMessage(action, result, member(after, "extra"));
}

// The value is one of ask, always or never. A business that has not chosen, or no loaded business,
// shows as "ask", so nothing is closed silently by default.
json closeWithShiftSetting(const state::StoreState& st) {
  const auto& b = st.loaded().business;
  return {{"label", "When the last shift on this till closes"},
          {"value", b ? b->fiscalCloseWithShift.value_or("ask") : std::string("ask")},
          {"options", json::array({{{"value", "ask"}, {"label", "Ask whether to close the fiscal day too"}},
                                   {{"value", "always"}, {"label", "Close the fiscal day too, without asking"}},
                                   {{"value", "never"}, {"label", "Leave the day open; close it here"}}})},
          {"note",
           "Every receipt still waiting is sent to ZIMRA first, and the day is kept open if any cannot go, so no "
           "receipt is ever left behind."},
          {"savedText", "Saved."}};
}

// Has two states: receipts stays null until the screen sends its accepted receipts, and becomes an
// array afterwards. An empty array therefore means "looked and found none", which is not the same
// as "not loaded yet".
json verificationSection(const state::StoreState& st, const json& args) {
  json section{
      {"heading", "Verification code check"},
      {"note",
       "If a customer says ZIMRA's portal cannot find their invoice, check it here. Only receipts ZIMRA has accepted "
       "are listed: one that never reached them reports \"invoice not found\" whatever code is used. The first link "
       "is the code this till prints and is the one that should open the invoice."},
      {"button", "Show accepted receipts"},
      {"loading", "Loading"},
      {"emptyHeading", "No accepted receipts yet"},
      {"emptyText",
       "Only a receipt ZIMRA has accepted can be tested. One it never received reports \"invoice not found\" whatever "
       "code is put in front of it, which looks exactly like a wrong code and is not. Submit the queue, let the day "
       "close, then come back."},
      {"receipts", nullptr}};
  const json& given = member(args, "receipts");
  if (!given.is_array()) return section;
  const auto* till = tillOf(st);
  // The portal address is taken from the first source that is not blank: the value given on the
  // screen, then the till's stored one, then the default. Trimming comes before each test, so an
  // address of spaces falls through instead of making a broken link.
  std::string site = base::trimmed(fiscalScreensTextOf(member(args, "qrUrl")));
  if (site.empty() && till && till->till.qrUrl) site = base::trimmed(*till->till.qrUrl);
  if (site.empty()) site = std::string(fiscal::DEFAULT_VERIFICATION_SITE);
  // A till without a device id uses 0, so the links are still built but carry no registered
  // device.
  const std::int64_t deviceId = till ? till->till.fiscalDeviceId.value_or(0) : 0;
  json receipts = json::array();
  for (const json& r : given) {
    // An entry that is not an object is skipped, leaving the rest of the list usable.
    if (!r.is_object()) continue;
    const std::int64_t no = r.value("receiptGlobalNo", std::int64_t{0});
    std::string heading = "Receipt " + std::to_string(no);
    // The day is named only when its number is an integer. Receipt 118 of day 7 that is still open
    // reads "Receipt 118 on fiscal day 7 (day not closed at ZIMRA yet)".
    if (r.contains("fiscalDayNo") && r["fiscalDayNo"].is_number_integer()) {
      heading += " on fiscal day " + std::to_string(r["fiscalDayNo"].get<std::int64_t>());
    }
    if (!r.value("dayClosed", false)) heading += " (day not closed at ZIMRA yet)";
    // The invoice number is passed with the global number so that a note can explain the two; when
    // there is none, counterNote goes out as null.
    const auto counterNote = fiscal::invoiceCounterNote(fiscalScreensTextOf(member(r, "invoiceNo")), no);
    // An unreadable date gives no value, and every link below then becomes null, since the address
    // cannot be built without it. The codes are still listed.
    const auto date = fiscal::readLocalDateTime(fiscalScreensTextOf(member(r, "receiptDate")));
    const std::string stored = fiscalScreensTextOf(member(r, "qrData"));
    // Kept optional so that a missing device signature stays distinct from an empty one.
    std::optional<std::string> signature;
    if (r.contains("deviceSignature") && r["deviceSignature"].is_string()) signature = r["deviceSignature"].get<std::string>();
    json readings = json::array();
    for (const auto& reading : fiscal::verificationCodeReadings(fiscalScreensTextOf(member(r, "signatureHex")), signature)) {
      // Marks the reading equal to the stored code as the one printed. The empty test comes first,
      // so that a receipt with no stored code cannot match a reading whose code is also empty.
      const bool printed = !stored.empty() && reading.code == stored;
      readings.push_back({{"label", reading.label + (printed ? " (printed)" : "")},
                          {"note", reading.note},
                          {"code", reading.code},
                          {"link", date ? json(fiscal::verificationUrl(site, deviceId, *date, no, reading.code))
                                        : json(nullptr)}});
    }
    receipts.push_back({{"heading", heading},
                        {"counterNote", counterNote ? json(*counterNote) : json(nullptr)},
                        {"readings", readings}});
  }
  section["receipts"] = receipts;
  return section;
}

// Lists this till's days in the order the service returns them; without a till the table is empty
// and shows its empty text.
json daysSection(const state::StoreState& st) {
  json rows = json::array();
  if (const auto* till = tillOf(st)) {
    for (const fiscal::FiscalDay& d : fiscalServiceOf(st).listDays(till->till.id)) {
      // The flags below decide which buttons a row gets. An open day has none of the four. A
      // closed day always offers its signature detail, and upload and re-sign only while the close
      // is unconfirmed. Closed, unconfirmed and refused with ReceiptsWithValidationErrors sets all
      // four; "why" depends on that error code and not on the confirmation.
      const bool closed = d.status == "closed";
      rows.push_back({{"id", d.id},
                      {"day", "#" + std::to_string(d.fiscalDayNo)},
                      {"opened", fiscal::enGbDateTimeText(d.openedAt)},
                      {"closed", d.closedAt ? fiscal::enGbDateTimeText(*d.closedAt) : std::string("-")},
                      {"status", fiscal::dayStatusText(d)},
                      {"upload", closed && !d.closeConfirmed},
                      {"resign", closed && !d.closeConfirmed},
                      {"signature", closed},
                      {"why", closed && d.closeErrorCode && *d.closeErrorCode == "ReceiptsWithValidationErrors"}});
    }
  }
  return {{"heading", "Fiscal days"},
          {"columns", json::array({"Day", "Opened", "Closed", "Status"})},
          {"rows", rows},
          {"empty", "No fiscal days yet."},
          {"zReportLabel", "Z-Report"},
          {"uploadLabel", "Upload"},
          {"resignLabel", "Re-sign"},
          {"signatureLabel", "Signature detail"},
          {"whyLabel", "Why was it refused?"}};
}

// Turns the result of fiscalDayCheck into the window's texts: one summary over all findings, then
// one block for each receipt. Gives null for a day that is not this till's.
json checkPanel(const state::StoreState& st, const std::string& dayId, std::int64_t nowMs) {
  const auto day = ownDay(st, dayId);
  if (!day) return nullptr;
  const json results = fiscalDayCheck(st, dayId, nowMs);
  // Collected across all receipts for the summary line. Line numbers are dropped in this copy,
  // because a line means nothing without its receipt; the rows below keep them.
  std::vector<fiscal::ValidationFinding> all;
  json receipts = json::array();
  for (const json& r : results) {
    json rows = json::array();
    // Reads exactly the keys findingJson writes; a missing one would not be caught here.
    for (const json& f : r["findings"]) {
      all.push_back({f["code"].get<std::string>(), f["colour"].get<std::string>(), f["rule"].get<std::string>(),
                     f["detail"].get<std::string>(), std::nullopt});
      rows.push_back({{"code", f["code"]},
                      {"colour", f["colour"]},
                      {"detail", f["detail"]},
                      {"rule", "ZIMRA's rule: " + f["rule"].get<std::string>() +
                                   (f["lineNo"].is_number_integer()
                                        ? " (line " + std::to_string(f["lineNo"].get<std::int64_t>()) + ")"
                                        : std::string())}});
    }
    // A receipt without findings is still shown, with "nothing found" text, so the reader can see
    // it was checked.
    receipts.push_back({{"heading", "Receipt " + std::to_string(r["receiptGlobalNo"].get<std::int64_t>())},
                        {"nothing", rows.empty() ? json(" nothing found on this one.") : json(nullptr)},
                        {"findings", rows}});
  }
  return {{"heading", "Day " + std::to_string(day->fiscalDayNo) + ", checked against ZIMRA's own rules"},
          {"summary", fiscal::findingsSummary(all)},
          {"receipts", receipts},
          {"closing",
           "A receipt already at ZIMRA cannot be corrected: FDMS knows a receipt by its hash, so a fixed one is a "
           "different receipt and the flagged one stands. Fix the cause so the next day is clean, and close this day "
           "at ZIMRA's Public Portal."},
          {"closeLabel", "Close"}};
}

// The "Signature detail" window: what the till hashed and signed for the day's declaration.
json signaturePanel(const state::StoreState& st, const std::string& dayId) {
  // Must stay ahead of the next line: once it passes, tillOf is known to be non-null and can be
  // dereferenced.
  if (!ownDay(st, dayId)) return nullptr;
  const auto d = fiscalServiceOf(st).daySignatureDetail(dayId, tillOf(st)->till.fiscalDeviceId);
  if (!d) return nullptr;
  // Parsed without exceptions, only to indent it for reading. If it does not parse, the raw text
  // is shown instead, so the window still opens.
  const json wire = json::parse(d->wireCounters, nullptr, false);
  return {{"title", "Fiscal day " + std::to_string(d->fiscalDayNo) + " signature"},
          {"intro",
           "Exactly what this till hashed and signed for the day's declaration. When ZIMRA refuses a close for a bad "
           "signature, it is disagreeing with this string."},
          {"dateLabel", "Fiscal day date used in the hash"},
          {"date", d->fiscalDayDate},
          {"opened", "Opened " + fiscal::enGbDateTimeText(d->openedAt)},
          {"sourceLabel", "Hashed string"},
          {"source", d->source},
          {"hashLabel", "SHA-256 of that string, base64"},
          {"hash", d->recomputedHash},
          // A day closed without a key stored no hash, so there is nothing it could disagree with.
          {"mismatch", d->hashMatchesStored || !d->storedHash
                           ? json(nullptr)
                           : json("This does not match the hash stored at close (" + d->storedHash.value_or("none") +
                                  "). The counters have changed since the declaration was signed, which on its own "
                                  "explains a refused close.")},
          {"signatureLabel", "Signature sent to ZIMRA"},
          {"signature", d->signature.value_or("not signed")},
          {"countersLabel", "Counters as they go on the wire"},
          {"counters", wire.is_discarded() ? d->wireCounters : wire.dump(2)},
          {"countersNote",
           "ZIMRA rebuilds the hashed string from these, so anything here that disagrees with the string above is the "
           "fault."},
          {"closeLabel", "Close"}};
}

}  // namespace

// Gathers what the Z report needs from the stored day and falls back to recomputing from its
// receipts where nothing usable was stored. Gives no value when the day is not this till's.
std::optional<fiscal::FiscalZReport> zReportOf(const state::StoreState& st, const std::string& dayId) {
  const auto day = ownDay(st, dayId);
  if (!day) return std::nullopt;
  auto service = fiscalServiceOf(st);
  std::vector<fiscal::FiscalCounter> counters;
  // Counters stored with the day come first, so a later look at the day shows those figures again.
  if (day->countersJson) {
    if (auto stored = fiscal::countersFromJson(*day->countersJson)) counters = std::move(*stored);
  }
  // Covers a day with no stored counters, with stored text that could not be read, and with a
  // stored list that is empty.
  if (counters.empty()) counters = service.countersForDay(day->id);
  fiscal::ZReportInput in;
  in.fiscalDayNo = day->fiscalDayNo;
  in.openedAt = day->openedAt;
  in.closedAt = day->closedAt;
  in.confirmed = day->closeConfirmed;
  in.deviceSignatureHash = day->deviceSignatureHash;
  // The Z reads the count the day closed with, documents kept only on this till included, so
  // that it agrees with what the close reported.
  in.localOnlyCount = service.localOnlyCountForDay(day->id);
  // Accepts both kinds of document: 40 counted receipts and 2 kept only on this till give 42. This
  // is the starting figure, used as it is when no closing totals replace it.
  in.receiptCount = service.receiptCountForDay(day->id) + in.localOnlyCount;
  if (day->closingTotalsJson) {
    // Unreadable totals are discarded, not thrown, and the counted figure stands. When the totals
    // hold an integer "receipts", it wins: a stored 41 replaces the 42 above.
    const json closing = json::parse(*day->closingTotalsJson, nullptr, false);
    if (closing.is_object() && closing.contains("receipts") && closing["receipts"].is_number_integer()) {
      in.receiptCount = closing["receipts"].get<std::int64_t>();
    }
  }
  in.counters = std::move(counters);
  return fiscal::fiscalZReport(std::move(in));
}

// Checks each submittable receipt of a day against the rules and lists the findings by receipt
// number. The answer is an empty array when there is no business or the day is not this till's, so
// callers can loop over it without testing for null. Nothing is written.
json fiscalDayCheck(const state::StoreState& st, const std::string& dayId, std::int64_t nowMs) {
  json out = json::array();
  const auto& business = st.loaded().business;
  if (!business || !ownDay(st, dayId)) return out;
  auto& db = st.ctx->db();
  fiscal::ReceiptRuleContext context;
  context.vatRegistered = business->vatRegistered;
  context.now = fiscal::TimePoint(std::chrono::milliseconds(nowMs));
  // Without a stored tax table the context keeps its default; a table that cannot be parsed counts
  // as an empty list.
  if (const auto& table = tillOf(st)->till.applicableTaxesJson) {
    context.applicableTaxes = fiscal::parseApplicableTaxes(*table).value_or(std::vector<fiscal::ApplicableTax>{});
  }
  // Gateway findings keyed by global receipt number, read in one query so the loop below needs no
  // query for each receipt.
  std::map<std::int64_t, std::string> reported;
  try {
    for (const auto& row : db.query("SELECT receipt_global_no, zimra_findings FROM fiscal_receipt "
                                    "WHERE fiscal_day_id = ?1 AND zimra_findings IS NOT NULL",
                                    {dayId})) {
      reported[row.integer("receipt_global_no")] = row.text("zimra_findings");
    }
  } catch (const std::exception& e) {
    // The gateway's findings are a copy beside the acceptance; without them the local check stands alone.
    std::cerr << "The gateway's findings of a fiscal day could not be read: " << e.what() << '\n';
    // Rows read before the failure are dropped too, so the check never shows gateway findings for
    // some receipts and silently lacks them for others.
    reported.clear();
  }
  for (const fiscal::QueuedDocument& doc : fiscalServiceOf(st).submittableForDay(dayId)) {
    json findings = json::array();
    // The gateway's findings come first, then the local ones. They are not merged, so a fault that
    // both report appears twice.
    if (const auto it = reported.find(doc.receiptGlobalNo); it != reported.end()) {
      for (const auto& f : fiscal::gatewayFindings(it->second)) findings.push_back(findingJson(f));
    }
    // A payload that does not parse is checked as an empty object, so the receipt stays in the
    // list with whatever findings the rules give for missing fields.
    const json payload = json::parse(doc.payloadJson, nullptr, false);
    for (const auto& f : fiscal::checkReceiptRules(payload.is_discarded() ? json::object() : payload, context)) {
      findings.push_back(findingJson(f));
    }
    // Added even with no findings, which is what lets checkPanel say that nothing was found.
    out.push_back({{"receiptGlobalNo", doc.receiptGlobalNo}, {"findings", findings}});
  }
  return out;
}

// Assembles the whole Fiscalisation screen. The fixed sections are always built; the Z report,
// signature and check panels are filled only when the arguments name a day, and stay null
// otherwise.
json fiscalScreenView(const state::StoreState& st, const json& args) {
  const auto* till = tillOf(st);
  std::optional<fiscal::FiscalDay> open;
  fiscal::FiscalQueueSummary queue;
  std::int64_t daysToClose = 0;
  // Without a till the defaults stand: no open day, an empty queue and nothing to close, so the
  // screen still draws with its buttons off.
  if (till) {
    auto service = fiscalServiceOf(st);
    open = service.openDay(till->till.id);
    queue = service.queueSummary(till->till.id);
    daysToClose = service.unconfirmedDayCount(till->till.id);
  }
  json status = json::array();
  status.push_back({{"label", "Fiscal day"}, {"value", open ? "#" + std::to_string(open->fiscalDayNo) + " open" : "none open"}});
  if (open) status.push_back({{"label", "Opened"}, {"value", fiscal::enGbDateTimeText(open->openedAt)}});
  status.push_back({{"label", "Queue"}, {"value", std::to_string(queue.pending) + " waiting"}});
  // Shown only above zero, as are rejected receipts below, so a till in order has a short status
  // list.
  if (daysToClose > 0) status.push_back({{"label", "Days to close"}, {"value", std::to_string(daysToClose)}});
  if (queue.rejected > 0) {
    status.push_back({{"label", "Rejected"}, {"value", std::to_string(queue.rejected)}, {"error", true}});
  }

  // Taken once and handed to the day check, so every receipt there is judged against the same
  // moment.
  const std::int64_t nowMs = st.clock().now();
  // Submit is enabled by waiting receipts or by unconfirmed days: with 0 waiting and 1 day to
  // close it stays on, because that day still has to be sent. Close needs an open day. The
  // unregistered notice disappears once the till has a device id.
  json view{
      {"title", "Fiscalisation"},
      {"intro",
       "Every sale is already numbered, hashed and chained on this till, whether or not the device is registered. "
       "Registering fills in the ZIMRA identity needed to submit the queue and to print a verifiable QR code; until "
       "then receipts print as interim documents."},
      {"status", status},
      {"submit", {{"label", "Submit to FDMS"}, {"enabled", queue.pending > 0 || daysToClose > 0}}},
      {"close", {{"label", "Close fiscal day"}, {"enabled", open.has_value()}}},
      {"refresh", {{"label", "Refresh"}, {"enabled", true}}},
      {"closeNote",
       "A day opens by itself at the first sale, so nobody has to remember. Closing declares the day's totals, "
       "recomputed from its receipts rather than from a running tally."},
      {"closeWithShift", closeWithShiftSetting(st)},
      {"unregistered",
       till && till->till.fiscalDeviceId
           ? json(nullptr)
           : json("This till is not yet registered with FDMS. Sales continue normally and every receipt is numbered "
                  "and chained, but they cannot be submitted and carry no verifiable QR code, so they do not yet "
                  "support an input tax claim for the buyer.")},
      {"device", fiscalDeviceSections(st, args)},
      {"verification", verificationSection(st, args)},
      {"days", daysSection(st)},
      {"message", afterMessage(st, member(args, "after"))},
      {"zReport", nullptr},
      {"check", nullptr}};
  if (const std::string dayId = fiscalScreensTextOf(member(args, "zReport")); !dayId.empty()) {
    // A day that is unknown or another till's leaves zReport null, which also keeps
    // fiscalScreenWithPrintPage from building a print page.
    if (const auto z = zReportOf(st, dayId)) {
      json report = fiscal::zReportJson(*z, businessName(st));
      report["printLabel"] = "Print";
      report["doneLabel"] = "Done";
      report["notPrepared"] = "The report could not be prepared for printing.";
      report["notPrinted"] = "Nothing was printed. ";
      view["zReport"] = report;
    }
  }
  view["signature"] = nullptr;
  if (const std::string dayId = fiscalScreensTextOf(member(args, "signature")); !dayId.empty()) {
    view["signature"] = signaturePanel(st, dayId);
  }
  // The check reads every submittable receipt of the day, so it runs only when asked for and not
  // on each redraw of the screen.
  if (const std::string dayId = fiscalScreensTextOf(member(args, "check")); !dayId.empty()) {
    view["check"] = checkPanel(st, dayId, nowMs);
  }
  return view;
}

// Builds the VAT part for anyone who can open the screen and adds the payroll parts by permission.
// Gives null when no business is loaded.
json taxSetupView(const state::StoreState& st, const json& args) {
  const auto& business = st.loaded().business;
  if (!business) return nullptr;
  // Threshold text typed on the screen is passed on even when empty; no value at all means nothing
  // was typed.
  const json& typed = member(args, "threshold");
  json view = fiscal::taxSetupVatView(*business, typed.is_string() ? std::optional(typed.get<std::string>()) : std::nullopt,
                                      data::localDate(st.clock().now()));
  view["title"] = "Tax Setup";
  // Set to null first, so the keys exist for staff without access as well and the screen can test
  // them.
  view["payrollRates"] = nullptr;
  view["payeTables"] = nullptr;
  // Either permission is enough. The context is tested first because the payroll service needs its
  // database.
  if (st.ctx && (data::hasPermission(st.currentStaff, "settings") || data::hasPermission(st.currentStaff, "payroll"))) {
    payroll::PayrollService payroll(st.ctx->db());
    // The local date, not a UTC one, so that the date moves on at the store's midnight; both
    // payroll sections get the same day.
    const std::string today = data::localDate(st.clock().now());
    view["payrollRates"] =
        payroll::payrollRatesSection(payroll.config(business->id), member(args, "rates"), business->baseCurrency, today);
    view["payeTables"] =
        payroll::payeTablesSection(payroll.payeTables(business->id), member(args, "table"), business->baseCurrency, today);
  }
  return view;
}

}  // namespace kestro::fiscal
