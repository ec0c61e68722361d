/*
 * Builds the Reports & Export dialog as one JSON value from the store's state, the page's
 * arguments and the current time. The entry point checks that the till is loaded, settles the tab
 * and the shift to close, then has a helper build that one tab. X and Z take their figures from
 * shiftTotals and pass the same figures to the rows on screen and to the print report, so the two
 * agree. Nothing typed is kept between calls: counts, PIN and last answers come back in the
 * arguments each time. The tab helpers dereference the loaded business, till or staff unchecked
 * and rely on the entry point's guard.
 */
#include "app/sales/ui/reports_export.h"

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/books/daily_export.h"
#include "app/documents/documents.h"
#include "app/documents/escpos.h"
#include "app/documents/print_helpers.h"
#include "app/sales/shifts.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/rounding.h"
#include "app/data/typed_input.h"
#include "app/data/number_text.h"
#include "app/data/permissions.h"
#include "base/base64.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Caps how many drawer currencies the Z tab reads a typed count for and gives a field to.
constexpr std::size_t MAX_CURRENCIES = 8;

// Reads page input without throwing: a value that is no object, a missing key and a non-string all
// give an empty text, so callers need only test for empty. Longer texts are cut to 200 bytes, not
// characters.
std::string reportsExportTextOf(const json& j, const char* key) {
  if (!j.is_object()) return "";
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>().substr(0, 200) : std::string();
}

// Returns a reference so that lookups can be nested without checks: a missing field gives one
// shared null, and looking inside that gives the null again. A found field belongs to `j`, so `j`
// must outlive the reference; don't pass a temporary.
const json& fieldOf(const json& j, const char* key) {
  static const json none;
  if (!j.is_object()) return none;
  const auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// Only a JSON boolean true counts; the text "true" or the number 1 reads as false.
bool flagOf(const json& j, const char* key) {
  const json& v = fieldOf(j, key);
  return v.is_boolean() && v.get<bool>();
}

// A timestamp that can't be parsed is shown as it was stored rather than dropped.
std::string reportsExportTimeText(const std::string& iso) {
  const auto ms = base::instantMillis(iso);
  return ms ? documents::enGbDateTime(*ms) : iso;
}

// The sign is written by hand and the amount formatted without one, so a gain carries a visible
// plus: 250 gives "+" and the text for 250, -250 gives "-" and the same text, and 0 gets no sign.
std::string signedMoney(std::int64_t v, const std::string& currency) {
  return (v > 0 ? "+" : v < 0 ? "-" : "") + data::formatMoney(std::llabs(v), currency);
}

}  // namespace

// The business is dereferenced unchecked, so callers must have one loaded.
json reportPrintJobs(const state::StoreState& s, const documents::PrintReport& report, std::int64_t nowMs) {
  return documents::reportPrintJobs(*s.loaded().business, report, nowMs);
}

namespace {

json printJobs(const state::StoreState& s, const documents::PrintReport& report, std::int64_t nowMs) {
  return reportPrintJobs(s, report, nowMs);
}

// The A4 label and the A4 refusal are opposites: exactly one of them is null, depending on
// `seeAll`.
json printTexts(bool seeAll) {
  return json{{"rollLabel", "Print on receipt roll"},
              {"a4Label", seeAll ? json("Print on A4") : json(nullptr)},
              {"a4Refusal", seeAll ? json(nullptr) : json("A4 printing needs a manager or owner.")},
              {"printing", "Printing..."},
              {"printed", "Printed."},
              {"fellBack", "No thermal printer, so the print dialog was used."},
              {"toDialog", "Sent to the print dialog."},
              {"failed", "Nothing was printed."},
              {"clearAfterMs", 5000}};
}

// The cashier's name and opening time are passed in rather than taken from the signed-in person,
// because the shift reported on may have been opened by somebody else. An empty trading name
// counts as none and falls back to the business name; a missing branch or till gives an empty
// text.
ShiftReportContext contextFor(const state::StoreState& s, const std::string& cashierName, const std::string& openedAt) {
  const data::Business& b = *s.loaded().business;
  ShiftReportContext c;
  c.businessName = b.tradingName && !b.tradingName->empty() ? *b.tradingName : b.name;
  c.branchName = s.loaded().branch ? s.loaded().branch->name : "";
  c.cashierName = cashierName;
  c.tillLabel = s.loaded().till ? s.loaded().till->till.deviceLabel : "";
  c.openedAt = openedAt;
  return c;
}

// Turns one set of shift figures into label and value rows, used by both the X and the Z tab.
// Sales, VAT, corrections and the float are in the base currency; the drawer rows are in each
// drawer's own.
json figureRows(const ShiftFigures& f) {
  const std::string& base = f.baseCurrency;
  // Once somebody else sold from this drawer, the figures are the drawer's, each person's below.
  const bool shared = f.sharedDrawer();
  json rows = json::array(
      {{{"label", shared ? "Sales this shift" : "Your sales this shift"}, {"value", std::to_string(f.salesCount)}},
       {{"label", shared ? "Gross takings this shift" : "Your gross takings"},
        {"value", data::formatMoney(f.grossTotal, base)}},
       {{"label", "VAT collected"}, {"value", data::formatMoney(f.vatTotal, base)}}});
  for (const auto& [label, c] : correctionRows(f)) rows.push_back({{"label", label}, {"value", countAndMoney(c, base)}});
  if (shared) {
    // A heading row carries no value, so the page has to tell it by its `heading` flag.
    rows.push_back({{"label", "Takings by person"}, {"heading", true}});
    for (const auto& p : f.byPerson) rows.push_back({{"label", p.name}, {"value", personTakingsText(p, base)}});
  }
  rows.push_back({{"label", "Opening float"}, {"value", data::formatMoney(f.openingFloat, base)}});
  for (const auto& d : f.drawer) {
    // Only a foreign drawer is named in its labels: with a USD base, the USD row reads "Cash
    // sales" and the rand row "Cash sales (ZAR)".
    const std::string in = d.currency == base ? "" : " (" + d.currency + ")";
    rows.push_back({{"label", "Cash sales" + in}, {"value", data::formatMoney(d.cashSales, d.currency)}});
    // Refunds are negated for display, so a stored 300 shows as minus 300 between the cash sales
    // and the expected cash. A drawer without refunds gets no such row.
    if (d.cashRefunds != 0) {
      rows.push_back({{"label", "Cash refunds" + in}, {"value", data::formatMoney(-d.cashRefunds, d.currency)}});
    }
    rows.push_back({{"label", "Expected cash in drawer" + in},
                    {"value", data::formatMoney(d.expected, d.currency)},
                    {"strong", true}});
  }
  // These sales are listed with their count and gross in their own currency; nothing is converted
  // here.
  for (const auto& o : f.otherSales) {
    rows.push_back({{"label", "Sales in " + o.currency},
                    {"value", std::to_string(o.count) + " · " + data::formatMoney(o.grossTotal, o.currency)}});
  }
  return rows;
}

// The shift the Z tab closes: the caller's own, or another open one on this till chosen by a
// manager or owner.
struct ShiftToClose {
  std::string id;
  std::string cashierName;
  std::string openedAt;
  // In minor units of the base currency; shiftTotals starts the drawer from it.
  std::int64_t openingFloat = 0;
  bool own = true;
};

// Works in two passes: the first totals, taken without a count, tell which currencies the drawer
// holds and so which fields to read; the second, with the counts, gives the variances. From those
// follow whether a PIN is needed, whether the button is enabled and the exact arguments it sends.
json zTab(const state::StoreState& s, const json& args, const std::optional<ShiftToClose>& target, std::int64_t nowMs,
          bool seeAll) {
  if (!target) return json{{"noShift", "There is no open shift to close."}};
  const std::string& base = s.loaded().business->baseCurrency;
  std::map<std::string, std::int64_t> counted;
  json fields = json::array();
  const ShiftFigures plain = shiftTotals(s.ctx->db(), target->id, base, target->openingFloat);
  const json& typed = fieldOf(args, "counted");
  bool anyTyped = false;
  bool problem = false;
  for (const auto& d : plain.drawer) {
    if (fields.size() >= MAX_CURRENCIES) break;
    const std::string text = reportsExportTextOf(typed, d.currency.c_str());
    const data::TypedReading r = data::readMoneyText(text);
    if (!text.empty()) anyTyped = true;
    // A blank field is not a count of zero: typing 0 enters the currency in the map with 0,
    // leaving it blank keeps it out.
    if (!text.empty() && r) counted[d.currency] = *r.value;
    // One unreadable amount holds back every count: the figures stay the uncounted ones and the
    // shift can't be closed until it is corrected. The field keeps the typed text beside its
    // error.
    if (!r) problem = true;
    fields.push_back({{"currency", d.currency},
                      {"label", "Cash counted in drawer (" + d.currency + ")"},
                      {"text", text},
                      {"problem", r ? json(nullptr) : json(r.error)}});
  }
  // The totals are worked out again only when something was typed and all of it could be read;
  // otherwise the first result serves.
  const ShiftFigures f = anyTyped && !problem ? shiftTotals(s.ctx->db(), target->id, base, target->openingFloat, counted)
                                              : plain;
  json variances = json::array();
  bool over = false, shortBy = false;
  for (const auto& d : f.drawer) {
    // A currency without a variance in the figures gets no row; a variance of zero does get one.
    if (!d.variance) continue;
    variances.push_back({{"currency", d.currency}, {"label", "Variance"}, {"value", signedMoney(*d.variance, d.currency)}});
    // Both flags can be set when currencies differ: 500 over in one and 200 under in another sets
    // both, and the note below then says "short", which it tests first.
    over = over || *d.variance > 0;
    shortBy = shortBy || *d.variance < 0;
  }
  // Before anything is counted there is no variance to approve, so no PIN is asked for; a balanced
  // count needs none either.
  const bool needsPin = f.counted && !f.balanced();
  const std::string pin = reportsExportTextOf(args, "pin");
  const bool busy = flagOf(args, "busy");
  const json& answer = fieldOf(args, "closeAnswer");
  // An answer without `ok` counts as a refusal. After one the PIN goes back to the page blank, so
  // it has to be typed again, while the counted amounts stay in their fields.
  const bool refusedAnswer = answer.is_object() && !answer.value("ok", false);

  json closeArgs = json{{"counted", counted}, {"shiftId", target->id}};
  // The base currency's count is sent a second time on its own. It is looked up with `count` first
  // because `[]` on a missing key would insert a zero and send a count nobody made.
  if (counted.count(base)) closeArgs["countedMinor"] = counted[base];
  if (needsPin) closeArgs["approverPin"] = pin;

  ShiftReportContext context = contextFor(s, target->cashierName, target->openedAt);
  const documents::PrintReport report = shiftReport(ShiftReportKind::Z, f, context);
  // Only the PIN's length is tested here, to enable the button; whether it is the right one shows
  // in the answer to the close. `busy` keeps the button off while a close is under way.
  const bool canClose = !busy && f.counted && !problem && (!needsPin || pin.size() >= 4);
  return json{{"noShift", nullptr},
              {"rows", figureRows(f)},
              {"fields", fields},
              {"variances", variances},
              {"varianceNote", needsPin ? json(std::string("The drawer is ") + (shortBy ? "short" : over ? "over" : "out") +
                                               ". A manager or owner has to approve the variance with their PIN "
                                               "before this shift can close, and their name is kept with the Z report "
                                               "and on the audit trail.")
                                        : json(nullptr)},
              {"pinLabel", needsPin ? json("Manager or owner PIN") : json(nullptr)},
              {"pin", refusedAnswer ? std::string() : pin},
              {"closeLabel", needsPin ? "Approve variance and close shift (Z)" : "Close shift & reconcile (Z)"},
              {"canClose", canClose},
              {"closeArgs", json::array({closeArgs})},
              {"error", refusedAnswer ? json(answer.value("error", "The shift could not be closed.")) : json(nullptr)},
              {"print", printJobs(s, report, nowMs)},
              {"printTexts", printTexts(seeAll)}};
}

json shiftSaleRow(const data::SaleRow& sale) {
  // A row that points to an original sale is a note, and its status tells which kind: "completed"
  // makes it a debit note, anything else a credit note. So a voided row is tagged VOIDED only when
  // it has no original.
  const bool note = sale.originalSaleId.has_value();
  const bool credit = note && sale.status != "completed";
  const bool debit = note && sale.status == "completed";
  json tags = json::array();
  if (sale.status == "voided" && !note) tags.push_back("VOIDED");
  if (credit) tags.push_back("CREDIT NOTE");
  if (debit) tags.push_back("DEBIT NOTE");
  json actions = json::array();
  // Only a completed sale that is not itself a note can be acted on; a refunded or voided one, and
  // both kinds of note, get an empty list.
  if (!note && sale.status == "completed") {
    actions = json::array({{{"id", "refund"}, {"label", "Refund"}},
                           {{"id", "debitNote"}, {"label", "Charge more"}},
                           {{"id", "void"}, {"label", "Void"}}});
  }
  // The number the slip shows; a sale that has none keeps the short form of its id.
  const bool numbered = sale.fiscalReceiptNo && !sale.fiscalReceiptNo->empty();
  const std::string number = numbered ? *sale.fiscalReceiptNo : data::shortReference(sale.id);
  return json{{"id", sale.id},
              {"amount", data::formatMoney(sale.grandTotal, sale.currency)},
              {"time", documents::fiscalDateText(sale.timestamp)},
              {"ref", number + (credit ? " · credit note" : debit ? " · debit note" : "")},
              {"tags", tags},
              {"actions", actions}};
}

json pastZTab(const state::StoreState& s, bool seeAll) {
  data::ClosedShiftsFilter filter;
  filter.tillId = s.loaded().till->till.id;
  // Without the wider permission the query itself is narrowed to the person's own shifts, so other
  // people's rows are never read for the page.
  if (!seeAll) filter.staffId = s.currentStaff->id;
  const std::string& base = s.loaded().business->baseCurrency;
  json rows = json::array();
  for (const auto& c : data::CoreRepository(s.ctx->db()).closedShifts(filter)) {
    std::string variance = "-";
    // Three cases: no stored variance shows "-", zero shows "Balanced", and any other shows the
    // signed amount, followed by the approver's name in brackets when one was kept.
    if (c.variance) {
      variance = *c.variance == 0 ? "Balanced" : signedMoney(*c.variance, base);
      if (*c.variance != 0 && c.approvedByName) variance += " (" + *c.approvedByName + ")";
    }
    // A closed shift without stored Z figures is still listed, with dashes for its sales and
    // gross.
    rows.push_back({{"id", c.id},
                    {"closed", c.closedAt ? reportsExportTimeText(*c.closedAt) : std::string()},
                    {"cashier", c.staffName},
                    {"sales", c.z ? std::to_string(c.z->salesCount) : std::string("-")},
                    {"gross", c.z ? data::formatMoney(c.z->grossTotal, base) : std::string("-")},
                    {"variance", variance}});
  }
  return json{{"intro", std::string("Each Z report as it was closed.") +
                            (seeAll ? " Every cashier's shifts are listed." : " Only your own shifts are listed.")},
              {"columns", json::array({"Closed", "Cashier", "Sales", "Gross", "Variance"})},
              {"rows", rows},
              {"rollLabel", "Roll"},
              {"a4Label", seeAll ? json("A4") : json(nullptr)},
              {"notReprinted", "That shift could not be reprinted."},
              {"empty", rows.empty() ? json("No shifts have been closed yet.") : json(nullptr)}};
}

// A file for the host's save_file (base64 of the UTF-8 text), or the page's own download.
json fileJson(const std::string& name, const std::string& mime, const std::string& text) {
  return json{{"fileName", name}, {"mimeType", mime}, {"base64Content", base::encodeBase64(text)}};
}

json dailyTab(const state::StoreState& s, const books::DailyExportInput& input) {
  // The tables and both files come from this one export, so what is shown and what is downloaded
  // agree. The table amounts carry no currency, which is why the heading names it.
  const books::DailyExport e = books::dailyExport(input);
  json tax = json::array();
  for (const auto& t : e.byTaxCode) {
    tax.push_back(json::array({t.vatCode, data::formatMinor(t.net), data::formatMinor(t.vat), data::formatMinor(t.gross)}));
  }
  json methods = json::array();
  for (const auto& m : e.byPaymentMethod) {
    methods.push_back(json::array({documents::paymentMethodLabel(m.method), data::formatMinor(m.amount)}));
  }
  (void)s;
  return json{{"heading", "Daily export for " + e.date + " (" + e.currency + ")"},
              {"taxColumns", json::array({"Tax code", "Net", "VAT", "Gross"})},
              {"taxRows", tax},
              {"methodColumns", json::array({"Payment method", "Amount"})},
              {"methodRows", methods},
              {"csvLabel", "Download CSV"},
              {"jsonLabel", "Download JSON"},
              {"csv", fileJson("kestro-pos-" + e.date + ".csv", "text/csv", books::dailyExportCsv(e))},
              {"json", fileJson("kestro-pos-" + e.date + ".json", "application/json", books::dailyExportJson(e))},
              {"what", "Export"}};
}

// Adds up the day's sales per person in the base currency, with grand totals kept in the same loop
// so they match the rows. People appear in the order of their first sale in the input.
json byCashierTab(const state::StoreState& s, const books::DailyExportInput& input) {
  struct Takings {
    std::string name;
    std::int64_t count = 0, gross = 0, vat = 0;
  };
  std::vector<Takings> people;
  std::map<std::string, std::size_t> at;
  std::int64_t count = 0, gross = 0, vat = 0;
  for (const auto& sale : input.sales) {
    // Other statuses, such as "voided", count toward neither the money nor the number of sales.
    if (sale.status != "completed" && sale.status != "refunded") continue;
    books::BookedFraction f;
    // `own` is the divisor below, so an entry with 0 there is passed over and the default fraction
    // stays in use, as it does for a sale with no entry.
    if (auto it = input.booked.find(sale.id); it != input.booked.end() && it->second.own != 0) f = it->second;
    // Scales the sale's own currency to the base one as total times `base` over `own`: with `base`
    // 50 and `own` 1000, a total of 2000 becomes 100.
    const std::int64_t g = data::mulDiv(sale.grandTotal, f.base, f.own);
    const std::int64_t v = data::mulDiv(sale.vatTotal, f.base, f.own);
    // The index offered is the slot the next person will take. If the id is already known, emplace
    // changes nothing and returns the earlier index, so `push_back` must follow exactly when
    // `added` is true.
    auto [it, added] = at.emplace(sale.staffId, people.size());
    if (added) {
      std::string name = "Somebody";
      for (const auto& p : s.loaded().allStaff) {
        if (p.id == sale.staffId) name = p.name;
      }
      people.push_back({name});
    }
    // Taken after the `push_back` above, which may move the vector's elements and leave an earlier
    // reference dangling.
    Takings& t = people[it->second];
    // A refunded row adds its amounts but not to the number of sales: one completed and one
    // refunded row give a count of 1 and the money of both.
    if (sale.status == "completed") {
      ++t.count;
      ++count;
    }
    t.gross += g;
    t.vat += v;
    gross += g;
    vat += v;
  }
  const std::string& base = input.baseCurrency;
  json rows = json::array();
  for (const auto& t : people) {
    rows.push_back(json::array({t.name, std::to_string(t.count), data::formatMoney(t.gross, base), data::formatMoney(t.vat, base)}));
  }
  return json{{"heading", "Takings by cashier for " + input.date},
              {"totals", json::array({{{"label", "Sales (all cashiers)"}, {"value", std::to_string(count)}},
                                      {{"label", "Consolidated takings"}, {"value", data::formatMoney(gross, base)}},
                                      {{"label", "VAT collected"}, {"value", data::formatMoney(vat, base)}}})},
              {"columns", json::array({"Cashier", "Sales", "Takings", "VAT"})},
              {"rows", rows},
              {"empty", rows.empty() ? json("No sales today.") : json(nullptr)}};
}

}  // namespace

// Builds the panel from two answers: the closed shift's offer decides the question and buttons,
// and the fiscal answer, once there is one, adds the outcome or failure. Texts are read
// tolerantly, so a missing offer simply becomes kind "none".
json fiscalCloseOfferPanel(const json& closeAnswer, const json& fiscalAnswer, bool running) {
  const json& offer = fieldOf(closeAnswer, "fiscal");
  const std::string kind = reportsExportTextOf(offer, "kind").empty() ? "none" : reportsExportTextOf(offer, "kind");
  const std::string drawer = reportsExportTextOf(closeAnswer, "drawer");
  json panel{{"closedLine", "Shift closed. " + drawer + "."}, {"kind", kind}, {"running", running},
             {"runningText", running ? json("Talking to ZIMRA. This can take a minute; keep the till on.") : json(nullptr)},
             {"printZLabel", "Print the Z"}, {"doneLabel", "Done"}};
  if (kind == "none") {
    panel["why"] = reportsExportTextOf(offer, "why").empty() ? json(nullptr) : json(reportsExportTextOf(offer, "why"));
  } else {
    // The day number is used only when it is a whole number; anything else leaves its text empty.
    const json& dayNo = fieldOf(offer, "dayNo");
    const std::string day = dayNo.is_number_integer() ? std::to_string(dayNo.get<std::int64_t>()) : std::string();
    panel["question"] = std::string("This was the last open shift on this till. ") +
                        (kind == "ask" ? "Close fiscal day " + day + " with ZIMRA as well?"
                                       : "Closing fiscal day " + day + " with ZIMRA.");
    panel["steps"] = json::array({"Send every receipt still waiting to ZIMRA.",
                                  "If any cannot be sent, stop and keep the day open, saying which and why.",
                                  "With nothing waiting, sign the day's declaration and close the day with ZIMRA.",
                                  "Show ZIMRA's answer, and keep it on this shift's Z report."});
    // The two buttons belong to "ask" alone. For "auto" both labels are null and `startAtOnce` is
    // true instead, so the page starts without waiting for a press.
    panel["closeLabel"] = kind == "ask" ? json("Close the fiscal day") : json(nullptr);
    panel["notNowLabel"] = kind == "ask" ? json("Not now") : json(nullptr);
    panel["startAtOnce"] = kind == "auto";
    panel["args"] = json::array({reportsExportTextOf(closeAnswer, "shiftId")});
  }
  // The answer's JSON type tells the cases apart: an object is a result, a string is a failure
  // message, and null means no answer yet, which adds neither key.
  if (fiscalAnswer.is_object()) {
    const std::string state = reportsExportTextOf(fiscalAnswer, "state");
    const std::int64_t sent = fiscalAnswer.value("sent", 0);
    panel["outcome"] = {
        {"heading", state == "closed" || state == "sent" || state == "queued" ? "Done"
                    : state == "nothing"                                     ? "Nothing to close"
                                                                             : "The day is still open"},
        {"line", reportsExportTextOf(fiscalAnswer, "line")},
        {"sent", sent == 0   ? json(nullptr)
                 : sent == 1 ? json("1 receipt sent on the way.")
                             : json(std::to_string(sent) + " receipts sent on the way.")}};
  } else if (fiscalAnswer.is_string()) {
    panel["failure"] = fiscalAnswer.get<std::string>();
  }
  return panel;
}

json reportsExportView(const state::StoreState& s, const json& args, std::int64_t nowMs) {
  const state::LoadedContext& loaded = s.loaded();
  // Must stay first: everything below dereferences the context, business, till and staff member
  // without asking again.
  if (!s.ctx || !loaded.business || !loaded.till || !s.currentStaff) {
    return json{{"title", "Reports & Export"}, {"notReady", "Till is not ready"}};
  }
  const data::Staff& me = *s.currentStaff;
  const bool seeAll = data::hasPermission(&me, "seeAllTakings");
  const bool mayApprove = data::hasPermission(&me, "approve");
  const std::string& base = loaded.business->baseCurrency;
  const std::string tillId = loaded.till->till.id;
  data::CoreRepository repos(s.ctx->db());

  std::string tab = reportsExportTextOf(args, "tab");
  json tabs = json::array();
  bool known = false;
  for (const auto& t : REPORT_TABS) {
    // Skipped before `known` is updated, so asking for this tab by id without the permission lands
    // on the X tab, just as an unknown or empty id does.
    if (t.id == "byCashier" && !seeAll) continue;
    known = known || t.id == tab;
    tabs.push_back({{"id", t.id}, {"label", t.label}});
  }
  if (!known) tab = "x";
  for (auto& t : tabs) t["selected"] = t["id"] == tab;

  // The other shifts left open on this till, which a manager or owner may close.
  json others = json::array();
  std::optional<ShiftToClose> target;
  // The shift at this till may be one somebody else opened and this person carries on: its
  // reports name the person who opened it.
  std::string openedBy = me.name;
  bool carried = false;
  if (s.shift) {
    // Looked up to learn who opened the shift. If the row isn't found, the signed-in person's name
    // stands; if the opener is no longer in the staff list, "Somebody" does.
    const auto row = repos.openShiftById(s.shift->id, tillId);
    if (row && row->staffId != me.id) {
      carried = true;
      openedBy = "Somebody";
      for (const auto& p : loaded.allStaff) {
        if (p.id == row->staffId) openedBy = p.name;
      }
    }
    // The shift in use is the default target; only a permitted choice in the loop below replaces
    // it.
    target = ShiftToClose{s.shift->id, openedBy, s.shift->openedAt, s.shift->openingFloat, true};
  }
  const std::string chosen = reportsExportTextOf(args, "shiftId");
  for (const auto& o : repos.openShiftsOnTill(tillId)) {
    if (s.shift && o.id == s.shift->id) continue;
    // Read again for the opening time and float, which the label and the close need; a shift no
    // longer found open is left out.
    const auto row = repos.openShiftById(o.id, tillId);
    if (!row) continue;
    others.push_back({{"id", o.id},
                      {"label", o.staffName + "'s shift, opened " + reportsExportTimeText(row->openedAt)},
                      {"selected", o.id == chosen},
                      {"mayClose", mayApprove}});
    // The sent id takes effect only if it matches another shift open on this till and the person
    // may approve. Otherwise the target stays the person's own shift, or none.
    if (mayApprove && o.id == chosen) target = ShiftToClose{o.id, o.staffName, row->openedAt, row->openingFloat, false};
  }

  json view{{"title", "Reports & Export"}, {"notReady", nullptr}, {"tabs", tabs}, {"tab", tab},
            {"printTexts", printTexts(seeAll)}};
  view["otherShifts"] = {{"heading", "Other open shifts on this till"},
                         {"note", mayApprove ? json("A manager or owner can count and close a shift somebody left open.")
                                             : json("Only a manager or owner can close somebody else's shift.")},
                         {"ownLabel", s.shift ? json("My shift") : json(nullptr)},
                         {"rows", others}};
  if (s.shift) {
    view["header"] = me.name + " · " + loaded.till->till.deviceLabel + " · " +
                     (carried ? openedBy + "'s shift" : std::string("shift")) + " opened " +
                     reportsExportTimeText(s.shift->openedAt);
  } else {
    view["header"] = me.name + " · " + loaded.till->till.deviceLabel;
  }

  // The open orders the page read from the restaurant's openOrders: "table 4", "takeaway order 12".
  const bool restaurant = loaded.business->restaurant.value_or(false);
  view["readsOpenOrders"] = restaurant;
  std::string stillOpen;
  json openTexts = json::array();
  const json& openOrders = fieldOf(args, "openOrders");
  if (restaurant && openOrders.is_array()) {
    for (const auto& o : openOrders) {
      // Bounds the list, since its length comes from the page.
      if (openTexts.size() >= 200) break;
      const json& order = fieldOf(o, "order");
      const json& table = fieldOf(o, "table");
      const std::string number = order.is_object() && order.contains("number") && order["number"].is_number_integer()
                                     ? std::to_string(order["number"].get<std::int64_t>())
                                     : std::string("?");
      // An order without a table is worded like a takeaway: number 7 with no table reads "takeaway
      // order 7". A number that is missing or not whole shows as "?".
      const std::string text = reportsExportTextOf(order, "kind") == "takeaway" || !table.is_object()
                                   ? "takeaway order " + number
                                   : "table " + reportsExportTextOf(table, "name");
      stillOpen += (stillOpen.empty() ? "" : ", ") + text;
      openTexts.push_back(text);
    }
  }
  view["openOrders"] = openTexts;

  // Only the selected tab is built, so the queries and totals of the others are not run.
  if (tab == "x") {
    if (!s.shift) {
      view["x"] = {{"noShift", "There is no open shift."}};
    } else {
      const ShiftFigures f = shiftTotals(s.ctx->db(), s.shift->id, base, s.shift->openingFloat);
      const documents::PrintReport report = shiftReport(ShiftReportKind::X, f, contextFor(s, openedBy, s.shift->openedAt));
      view["x"] = {{"noShift", nullptr}, {"rows", figureRows(f)}, {"print", printJobs(s, report, nowMs)},
                   {"printTexts", printTexts(seeAll)}};
    }
  } else if (tab == "z") {
    view["z"] = zTab(s, args, target, nowMs, seeAll);
    // Set only when there is a shift to close; the open orders are a notice and do not affect
    // `canClose`.
    view["z"]["stillOpen"] = stillOpen.empty() || !target
                                 ? json(nullptr)
                                 : json("Still open: " + stillOpen + ". Their bills stay on the tables and carry into the next shift.");
    const json& answer = fieldOf(args, "closeAnswer");
    // Depends on the answer alone, not on the target, so the panel still shows once the closed
    // shift is gone and the tab itself says there is none. A refused answer is shown by zTab
    // instead.
    if (answer.is_object() && answer.value("ok", false)) {
      view["fiscalPanel"] = fiscalCloseOfferPanel(answer, fieldOf(args, "fiscalAnswer"), flagOf(args, "fiscalBusy"));
    }
  } else if (tab == "voidRefund") {
    json sales = json::array();
    if (s.shift) {
      for (const auto& sale : repos.salesForShift(s.shift->id)) sales.push_back(shiftSaleRow(sale));
    }
    view["voidRefund"] = {
        {"intro",
         "All three require a manager or owner PIN, and none of them alters the original invoice. Void cancels a sale "
         "that should never have happened - it is reversed in full. Refund takes goods back from the customer, in "
         "whole or in part, and issues a credit note. Charge more issues a debit note when the invoice undercharged, "
         "without any goods moving."},
        {"sales", sales},
        {"empty", sales.empty() ? json("No sales in this shift yet.") : json(nullptr)}};
  } else if (tab == "pastZ") {
    view["pastZ"] = pastZTab(s, seeAll);
  } else {
    // The day is the local date of `nowMs`. Both remaining tabs read the same input for it, so the
    // export and the takings by cashier start from the same sales.
    const std::string today = data::localDate(nowMs);
    const std::string branch = loaded.branch ? loaded.branch->name : "";
    const books::DailyExportInput input = books::dailyExportInputFor(s.ctx->db(), *loaded.business, branch, today);
    if (tab == "daily") view["daily"] = dailyTab(s, input);
    if (tab == "byCashier") view["byCashier"] = byCashierTab(s, input);
  }
  return view;
}

}  // namespace kestro::sales
