/*
 * Builds the void, refund and debit note dialogs as JSON from the stored sale and what the cashier
 * has typed so far. No correction is carried out here: each view names the action to run and hands
 * back its arguments ready made. The input is read from the page's arguments first, then the view
 * loads the sale, asks whether it can be corrected, and works out lines, totals and which buttons
 * are on. The outcome of the action comes back in through `answer` on a later call, and turns into
 * either an error sentence or a done panel. Quantities are whole thousandths and money is whole
 * minor units, so sums stay exact.
 */
#include "app/sales/ui/correction_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "app/sales/corrections.h"
#include "app/sales/credit_notes.h"
#include "app/documents/documents.h"
#include "base/civil_time.h"
#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/data/typed_input.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Bounds how many typed line entries correctionDialogInput keeps. The length limits on the texts
// themselves are separate numbers in that function.
constexpr std::size_t MAX_TYPED = 500;
constexpr std::size_t PIN_MAX = 6;
// The void and refund dialogs keep their submit button off until the PIN has this many digits.
constexpr std::size_t PIN_MIN = 4;

constexpr std::string_view APPROVAL_NOTE_VOID =
    "Manager or owner approval required. A supervisor must enter their PIN to authorise this void.";
constexpr std::string_view APPROVAL_NOTE_REFUND =
    "Manager or owner approval required. Returns are refunded at the price originally paid.";
constexpr std::string_view APPROVAL_NOTE_DEBIT =
    "Manager or owner approval required. The reason is printed on the document and sent to ZIMRA - it is what "
    "explains the extra charge to anyone who audits it. VAT is applied at the rate each original line carried, not "
    "today's rate. No stock moves.";
// The five minutes are fixed wording. The time askedRequest shows comes from the request's own
// expiry, so a change to how long requests last has to be made in this text as well.
constexpr std::string_view ASK_DESKS_TEXT =
    "An owner or manager logged in at a desk approves it from there, without a PIN. The first to answer decides it. "
    "A request nobody answers lapses after five minutes.";

// Drops everything but digits and stops taking them at PIN_MAX, so "12-34 5678" becomes "123456".
// The cleaned text is what the dialog shows, what the button's length test counts and what goes
// into the action's arguments.
std::string digitsOnly(const std::string& typed) {
  std::string out;
  for (char c : typed) {
    if (c >= '0' && c <= '9' && out.size() < PIN_MAX) out.push_back(c);
  }
  return out;
}

// The id stays the list's own entry even when a friendlier label is shown, because it is the id
// that comes back as the choice. If `chosen` is not in the list, no entry is marked selected.
template <std::size_t N>
json choices(const std::array<std::string_view, N>& list, const std::string& chosen, bool labelled) {
  json out = json::array();
  for (const auto& item : list) {
    const std::string id(item);
    out.push_back({{"id", id},
                   {"label", labelled ? documents::paymentMethodLabel(item) : id},
                   {"selected", id == chosen}});
  }
  return out;
}

// Only an exact match counts; an empty or unknown text falls back to the first entry, so the
// result is always a member of the list. The list must not be empty, since front() has nothing to
// return then.
template <std::size_t N>
std::string chosenOf(const std::array<std::string_view, N>& list, const std::string& typed) {
  for (const auto& item : list) {
    if (item == typed) return typed;
  }
  return std::string(list.front());
}

std::optional<data::SaleRow> saleOf(data::DbHandle& db, const CorrectionDialogInput& in) {
  if (in.saleId.empty()) return std::nullopt;
  auto sale = data::CoreRepository(db).saleById(in.saleId);
  // A sale of another business is answered as if it did not exist, so the dialog gives the same
  // sentence as for an unknown id.
  if (sale && !in.businessId.empty() && sale->businessId != in.businessId) return std::nullopt;
  return sale;
}

std::string cashierName(data::DbHandle& db, const std::string& staffId) {
  const auto staff = data::CoreRepository(db).staffById(staffId);
  // The fallback keeps the "Requested by" sentence whole when the staff record cannot be found.
  return staff ? staff->name : "Somebody";
}

std::string correctionDialogsProductName(data::DbHandle& db, const std::string& productId) {
  const auto product = data::CoreRepository(db).productById(productId);
  return product ? product->name : "Item";
}

// The number the sale's slip shows (its fiscal invoice number, else its own receipt number); a
// sale without one is named by the short form of its id.
std::string documentNumber(data::DbHandle& db, const data::SaleRow& sale) {
  const auto doc = data::CoreRepository(db).saleForReprint(sale.id);
  // The sale row is used only when no reprint record is found. A reprint record whose number is
  // empty leads straight to the short id, not back to the row.
  const auto& number = doc ? doc->sale.fiscalReceiptNo : sale.fiscalReceiptNo;
  return number && !number->empty() ? *number : data::shortReference(sale.id);
}

// What the last answer means for the dialog: its refusal sentence, or that it went through.
struct Answered {
  // False together with an empty `error` means nothing has been answered yet, which is how a
  // dialog looks when it is first opened.
  bool ok = false;
  std::optional<std::string> error;
  // Filled only when `ok` is true.
  std::string approvedBy;
};
// Sorts the answer into three outcomes: missing or null is no answer yet, an object with ok true
// is a success, and anything else is a refusal. {"ok": false, "error": "Wrong PIN"} gives "Wrong
// PIN", a bare string is taken as the sentence itself, and an object without an error text gives
// `fallback`. A refusal therefore always has something to show.
Answered answered(const json* answer, std::string_view fallback) {
  Answered a;
  if (answer == nullptr || answer->is_null()) return a;
  if (answer->is_object() && answer->value("ok", false)) {
    a.ok = true;
    a.approvedBy = answer->value("approvedBy", "");
    return a;
  }
  std::string sentence = answer->is_object() ? answer->value("error", "") : std::string();
  if (sentence.empty() && answer->is_string()) sentence = answer->get<std::string>();
  a.error = sentence.empty() ? std::string(fallback) : sentence;
  return a;
}

// Carries none of the form's fields, so a reader of the view has to look at `blocked` before
// reaching for lines, reasons or arguments.
json blocked(std::string title, std::string sentence) {
  return json{{"title", std::move(title)}, {"blocked", std::move(sentence)}, {"canSubmit", false}, {"done", nullptr}};
}

json donePanel(std::string heading, std::string line, const std::string& approvedBy) {
  return json{{"heading", std::move(heading)},
              {"line", std::move(line)},
              {"approvedBy", "Approved by " + approvedBy},
              {"doneLabel", "Done"}};
}

// Only the void dialog ends in this short form. The refund and debit note dialogs put their done
// panel inside the full view instead.
json doneView(std::string title, json done) {
  return json{{"title", std::move(title)}, {"blocked", nullptr}, {"canSubmit", false}, {"done", std::move(done)}};
}

}  // namespace

// Returns the sentence that stops a correction, or nothing when the sale may be corrected. The
// missing sale is tested first because the later tests read it, and "voided" comes before the
// general status test so that it gets its own sentence. The refund and debit note dialogs compare
// against the voided sentence word for word to put their own in its place, so its wording must be
// changed in all three places together.
std::optional<std::string> correctionBlocker(const std::optional<data::SaleRow>& sale) {
  if (!sale) return "That sale is not on this till";
  if (sale->originalSaleId) return "That is a credit or debit note. Charge more against the original sale.";
  if (sale->status == "voided") return "That sale has already been voided.";
  if (sale->status != "completed") return "That sale has already been credited and cannot be voided.";
  return std::nullopt;
}

// The form is built only for a sale that passes correctionBlocker. A success whose sale cannot be
// found has no total to show, so it falls through to the blocker and is answered with its
// sentence.
json voidDialogView(data::DbHandle& db, const CorrectionDialogInput& in) {
  const auto sale = saleOf(db, in);
  const Answered a = answered(in.answer, "Void was not approved");
  // Once voided the sale takes no further void: what is shown is what was done.
  if (a.ok && sale) {
    return doneView("Void sale", donePanel("Sale voided",
                                           data::formatMoney(sale->grandTotal, sale->currency) +
                                               " reversed. Stock has been returned and a reversing entry posted to the "
                                               "ledger.",
                                           a.approvedBy));
  }
  // This also covers the missing sale, so the code below can read the sale without another test.
  if (const auto why = correctionBlocker(sale)) return blocked("Void sale", *why);
  const std::string total = data::formatMoney(sale->grandTotal, sale->currency);
  const std::string reason = chosenOf(VOID_REASONS, in.reason);
  // A refusal empties the PIN so that it has to be typed again. It stays empty for as long as the
  // refusal is passed in, so the page must drop the old answer before a newly typed PIN counts.
  const std::string pin = a.error ? std::string() : digitsOnly(in.pin);
  // The PIN and reason in `args` are the cleaned values, the same ones shown and tested for
  // `canSubmit`. A PIN typed as "12 34" is shown, counted and sent as "1234".
  return json{{"title", "Void sale"},
              {"blocked", nullptr},
              {"saleTotalLabel", "Sale total"},
              {"saleTotal", total},
              {"requestedBy", "Requested by " + cashierName(db, sale->staffId) + " · " + documents::fiscalDateText(sale->timestamp)},
              {"reasonLabel", "Reason for void"},
              {"reasons", choices(VOID_REASONS, reason, false)},
              {"reason", reason},
              {"note", APPROVAL_NOTE_VOID},
              {"pinLabel", "Manager / owner PIN"},
              {"pin", pin},
              {"submitLabel", in.busy ? "Checking…" : "Approve & void"},
              {"canSubmit", !in.busy && !a.ok && pin.size() >= PIN_MIN},
              {"error", a.error ? json(*a.error) : json(nullptr)},
              {"action", "voidSale"},
              {"args", json::array({sale->id, pin, reason})},
              {"done", nullptr}};
}

// The request the desks were asked, as it stands now: waiting (with when it lapses), approved
// (with who decided, and the button that issues it) or why it cannot be issued.
json askedRequest(data::DbHandle& db, const CorrectionDialogInput& in) {
  if (in.askedId.empty()) return nullptr;
  // The current time is handed over with the lookup, and the business id limits it to this
  // business's requests.
  const auto found = data::CoreRepository(db).creditNotes(in.businessId, data::nowIso(db), in.askedId);
  if (found.empty()) return json{{"status", "gone"}, {"text", std::string(CREDIT_NOTE_GONE)}, {"pollMs", nullptr}};
  const data::CreditNoteRequest& r = found.front();
  // Starts from the answer for a request that can no longer be issued; the branches below then add
  // the text and switch on what their status allows. `pollMs` is set only while the request is
  // still waiting, and `canIssue` only once it is approved and no action is running.
  json out{{"id", r.id},
           {"status", r.status},
           {"pollMs", nullptr},
           {"canIssue", false},
           {"issueLabel", in.busy ? "Issuing..." : "Issue credit note"},
           {"issueAction", "issueCreditNote"},
           {"issueArgs", json::array({r.id})},
           {"usePin", r.status == "asking" || r.status == "approved" ? json("Use a PIN instead") : json(nullptr)},
           {"withdrawAction", "withdrawCreditNote"},
           {"withdrawArgs", json::array({r.id})}};
  if (r.status == "asking") {
    std::string text = "Waiting for an owner or manager at a desk to answer.";
    // Both a request without an expiry and an expiry that cannot be read leave the sentence
    // without its time, rather than failing the dialog.
    if (const auto ms = r.expiresAt ? base::instantMillis(*r.expiresAt) : std::nullopt) {
      const std::tm t = base::civil::localFields(*ms);
      // "23:59" and its terminator take six bytes, and snprintf cuts off anything that would not
      // fit.
      char hhmm[8];
      std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", t.tm_hour, t.tm_min);
      text += std::string(" It lapses at ") + hhmm + ".";
    }
    out["text"] = text;
    out["pollMs"] = CREDIT_NOTE_POLL_MS;
  } else if (r.status == "approved") {
    out["text"] = "Approved by " + whoWhere(r.decidedByName, r.decidedDeviceName) + ".";
    out["canIssue"] = !in.busy;
  } else {
    // The fallback sentence is for a status that creditNoteIssueBlocker has no reason for.
    out["text"] = creditNoteIssueBlocker(r).value_or("It cannot be issued.");
  }
  return out;
}

// A typed quantity above what is left to return on its line.
std::string cappedText(std::int64_t typedMilli, std::int64_t returnableMilli) {
  // 1000 thousandths is exactly one unit and takes "is"; any other amount, 500 or 2000 alike,
  // takes "are".
  const std::string left = data::formatQty(returnableMilli);
  return "Only " + left + " " + (returnableMilli == 1000 ? "is" : "are") + " left to return on this line, so " + left +
         " will be refunded, not " + data::formatQty(typedMilli) + ".";
}

// Serves two ways of approval from one form: a PIN typed here, sent with `refundSale`, or a
// request to the desks, sent with `askDesksToApprove`. Both are given the same lines, reason and
// method, and the form's state decides which of the two buttons is on.
json refundDialogView(data::DbHandle& db, const CorrectionDialogInput& in) {
  const auto sale = saleOf(db, in);
  if (const auto why = correctionBlocker(sale)) {
    return blocked("Refund", *why == "That sale has already been voided."
                                 ? std::string("That sale was voided, so there is nothing to return against it.")
                                 : *why);
  }
  const std::string reason = chosenOf(RETURN_REASONS, in.reason);
  // A method counts only when it is in the list. Otherwise refundMethodFor picks one for this
  // sale, where the reason simply falls back to the first in its list.
  const bool methodChosen = std::find(REFUND_METHODS.begin(), REFUND_METHODS.end(), in.method) != REFUND_METHODS.end();
  const std::string method = methodChosen ? in.method : refundMethodFor(db, sale->id);
  // Only the exact word "desks" chooses the desks; an absent or different value means the PIN.
  const bool desks = in.approval && *in.approval == "desks";
  const Answered a = answered(in.answer, "Refund was not approved");

  json lines = json::array();
  // Runs beside `lines`: that one is for display, with names and messages, while this holds just
  // the ids and quantities the action needs.
  json requested = json::array();
  std::int64_t total = 0;
  bool anyQty = false;
  bool anyProblem = false;
  for (const ReturnableLine& r : returnableLines(db, sale->id)) {
    const auto typed = in.typed.find(r.line.id);
    const std::string text = typed == in.typed.end() ? std::string() : typed->second;
    // Text that cannot be read counts as a quantity of 0 and sets `anyProblem`, which keeps both
    // buttons off even when other lines are good.
    const data::TypedReading reading = data::readQuantityText(text);
    const bool locked = r.returnableMilli <= 0;
    const std::int64_t qty = reading ? std::clamp<std::int64_t>(*reading.value, 0, r.returnableMilli) : 0;
    if (!reading) anyProblem = true;
    // More than is left is taken down to what is left, and said, so the refund total is not a surprise.
    const bool capped = reading && !locked && *reading.value > r.returnableMilli;
    // The sign is dropped so that the share below is measured against a positive quantity.
    const std::int64_t sold = std::llabs(r.line.quantityMilli);
    // The refund is the returned share of what the line cost in total. With a line total of 900
    // for 3000 sold, 2000 left and 5000 typed, the quantity is taken down to 2000 and 900 × 2000 /
    // 3000 adds 600. The test on `sold` prevents a division by zero, and `anyQty` is set only
    // here, so a form with nothing to return cannot be sent.
    if (qty > 0 && sold > 0) {
      total += data::mulDiv(r.line.lineTotal, qty, sold);
      anyQty = true;
    }
    // Every line is listed, also those with a quantity of 0.
    requested.push_back({{"saleLineId", r.line.id}, {"qty", qty}});
    lines.push_back({{"id", r.line.id},
                     {"name", correctionDialogsProductName(db, r.line.productId)},
                     {"sold", data::formatQty(r.soldMilli)},
                     {"returnable", data::formatQty(r.returnableMilli)},
                     {"qtyText", text},
                     {"qtyMilli", qty},
                     {"locked", locked},
                     {"problem", reading ? json(nullptr) : json(reading.error)},
                     {"capped", capped ? json(cappedText(*reading.value, r.returnableMilli)) : json(nullptr)}});
  }
  const std::string totalText = data::formatMoney(total, sale->currency);
  // Emptied after a refusal, as in the void dialog.
  const std::string pin = a.error ? std::string() : digitsOnly(in.pin);
  const json refundLines = requested;
  // `canSubmit` and `canAsk` can never both be true, since one needs `desks` off and the other
  // needs it on; asking the desks needs no PIN. The done panel prefers the refund total in the
  // answer and uses the one worked out here only when the answer has none. Reading `in.answer`
  // there is sound because `a.ok` is true only for an answer that is an object.
  return json{{"title", "Refund"},
              {"blocked", nullptr},
              {"heading", "Original sale " + documentNumber(db, *sale) + " · " +
                              documents::fiscalDateText(sale->timestamp) + " · " +
                              data::formatMoney(sale->grandTotal, sale->currency)},
              {"columns", json::array({"Item", "Sold", "Returnable", "Return qty"})},
              {"lines", lines},
              {"reasonLabel", "Reason"},
              {"reasons", choices(RETURN_REASONS, reason, false)},
              {"reason", reason},
              {"methodLabel", "Refund by"},
              {"methods", choices(REFUND_METHODS, method, true)},
              {"method", method},
              {"totalLabel", "Refund total"},
              {"total", totalText},
              {"totalMinor", total},
              {"note", APPROVAL_NOTE_REFUND},
              {"approvals",
               json::array({{{"id", "pin"}, {"label", "PIN here"}, {"selected", !desks}},
                            {{"id", "desks"}, {"label", "Ask the desks"}, {"selected", desks}}})},
              {"approval", desks ? "desks" : "pin"},
              {"pinLabel", "Manager / owner PIN"},
              {"pin", pin},
              {"submitLabel", in.busy ? "Processing…" : "Approve & refund"},
              {"canSubmit", !desks && !in.busy && !a.ok && anyQty && !anyProblem && pin.size() >= PIN_MIN},
              {"action", "refundSale"},
              {"args", json::array({sale->id, refundLines, pin, reason, method})},
              {"askText", ASK_DESKS_TEXT},
              {"askLabel", in.busy ? "Asking..." : "Ask the desks"},
              {"canAsk", desks && !in.busy && anyQty && !anyProblem},
              {"askAction", "askDesksToApprove"},
              {"askWaiting", "Waiting for an owner or manager at a desk to answer."},
              {"asked", askedRequest(db, in)},
              {"askFailed", "The desks could not be asked."},
              {"askArgs", json::array({{{"saleId", sale->id},
                                        {"lines", refundLines},
                                        {"reason", reason},
                                        {"refundMethod", method}}})},
              {"error", a.error ? json(*a.error) : json(nullptr)},
              {"done", a.ok ? donePanel("Refund processed",
                                        data::formatMoney(in.answer->value("refundTotal", total), sale->currency) +
                                            " refunded by " + documents::paymentMethodLabel(method) +
                                            ". Stock returned and posted to Sales Returns.",
                                        a.approvedBy)
                            : json(nullptr)}};
}

// Takes an extra amount of money for each line of the original sale, where the refund takes
// quantities. The amounts are not compared with what the line was first charged; that figure is
// only shown beside them.
json debitNoteDialogView(data::DbHandle& db, const CorrectionDialogInput& in) {
  const auto sale = saleOf(db, in);
  if (const auto why = correctionBlocker(sale)) {
    return blocked("Debit note", *why == "That sale has already been voided."
                                     ? std::string("That sale was voided, so nothing more can be charged against it.")
                                     : *why);
  }
  const std::string reason = chosenOf(DEBIT_REASONS, in.reason);
  // An unknown or missing method becomes the first in the list; the sale's own payments are not
  // looked at here.
  const std::string method = chosenOf(REFUND_METHODS, in.method);
  const Answered a = answered(in.answer, "Could not issue the debit note");
  json lines = json::array();
  json charged = json::array();
  std::int64_t total = 0;
  bool anyProblem = false;
  for (const auto& line : data::CoreRepository(db).lineItemsForSale(sale->id)) {
    const auto typed = in.typed.find(line.id);
    const std::string text = typed == in.typed.end() ? std::string() : typed->second;
    const data::TypedReading reading = data::readMoneyText(text);
    // An unreadable amount adds nothing to the total but still keeps the button off. With 150 and
    // 250 typed beside one bad entry, the total shows 400 and the note cannot be issued until the
    // entry is corrected.
    const std::int64_t amount = reading ? *reading.value : 0;
    if (!reading) anyProblem = true;
    total += amount;
    // Lines with no extra charge are sent too, with an amount of 0.
    charged.push_back({{"saleLineId", line.id}, {"amount", amount}});
    lines.push_back({{"id", line.id},
                     {"name", correctionDialogsProductName(db, line.productId)},
                     {"charged", data::formatMoney(line.lineTotal, sale->currency)},
                     {"amountText", text},
                     {"amount", data::formatAmount(amount)},
                     {"problem", reading ? json(nullptr) : json(reading.error)}});
  }
  const std::string pin = a.error ? std::string() : digitsOnly(in.pin);
  // The total must be above zero, so a form left at zero cannot be issued. As with the refund, the
  // done panel shows the answer's own total when it has one.
  return json{{"title", "Debit note"},
              {"blocked", nullptr},
              {"heading", "Original invoice " + documentNumber(db, *sale) + " · " +
                              documents::fiscalDateText(sale->timestamp) + " · " +
                              data::formatMoney(sale->grandTotal, sale->currency)},
              {"columns", json::array({"Item", "Charged", "Additional (" + sale->currency + ")"})},
              {"lines", lines},
              {"reasonLabel", "Reason"},
              {"reasons", choices(DEBIT_REASONS, reason, false)},
              {"reason", reason},
              {"methodLabel", "Collected by"},
              {"methods", choices(REFUND_METHODS, method, true)},
              {"method", method},
              {"totalLabel", "Additional charge"},
              {"total", data::formatMoney(total, sale->currency)},
              {"totalMinor", total},
              {"note", APPROVAL_NOTE_DEBIT},
              {"pinLabel", "Manager / owner PIN"},
              {"pin", pin},
              {"submitLabel", "Approve & charge"},
              {"canSubmit", !in.busy && !a.ok && total > 0 && !anyProblem && !pin.empty()},
              {"action", "issueDebitNote"},
              {"args", json::array({sale->id, charged, pin, reason, method})},
              {"error", a.error ? json(*a.error) : json(nullptr)},
              {"done", a.ok ? donePanel("Debit note issued",
                                        data::formatMoney(in.answer->value("total", total), sale->currency) +
                                            " charged against the original invoice, and posted to sales and output "
                                            "VAT. The original invoice is unchanged.",
                                        a.approvedBy)
                            : json(nullptr)}};
}

// Reads the page's arguments leniently: a missing field or one of the wrong type is left at its
// default instead of throwing. The business id is not read from the arguments; the caller fills it
// in afterwards. `answer` points into `args`, so `args` must outlive the returned input.
CorrectionDialogInput correctionDialogInput(const json& args) {
  CorrectionDialogInput in;
  if (!args.is_object()) return in;
  const auto text = [&](const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>().substr(0, 500) : std::string();
  };
  in.saleId = text("saleId");
  in.reason = text("reason");
  in.method = text("method");
  in.pin = text("pin");
  in.askedId = text("askedId");
  if (const auto it = args.find("busy"); it != args.end() && it->is_boolean()) in.busy = it->get<bool>();
  // Left unset when empty, which the refund dialog treats as approval by PIN.
  if (const std::string approval = text("approval"); !approval.empty()) in.approval = approval;
  if (const auto it = args.find("typed"); it != args.end() && it->is_object()) {
    for (const auto& [lineId, value] : it->items()) {
      // Tested before each insert, so at most MAX_TYPED entries are kept and the rest are ignored.
      // Values that are not strings are skipped and do not count towards the limit.
      if (in.typed.size() >= MAX_TYPED) break;
      if (value.is_string()) in.typed[lineId] = value.get<std::string>().substr(0, 40);
    }
  }
  // A JSON null is treated like no answer at all, so the pointer stays null. Otherwise it is the
  // address of the value inside `args`, not a copy.
  if (const auto it = args.find("answer"); it != args.end() && !it->is_null()) in.answer = &*it;
  return in;
}

}  // namespace kestro::sales
