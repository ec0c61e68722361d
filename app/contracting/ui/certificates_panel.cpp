// The certificates panel's view. A draft's figures are worked by `figuresOf` from the entries as
// typed, so the preview and the certificate cannot disagree; a certified certificate shows the
// figures frozen on its row.
#include "app/contracting/ui/certificates_panel.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "app/contracting/contract_print.h"
#include "app/contracting/valuations.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/typed_input.h"
#include "app/fiscal/vat.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

// Named rather than anonymous: the contracting views share one unity build.
namespace certificates_view {

// Answers a reference into `args`, so `args` must outlive it. The empty object is static because a
// reference to a local one would dangle; callers can then read keys without asking whether the
// form was sent at all.
const json& formOf(const json& args, const char* id) {
  static const json empty = json::object();
  if (!args.is_object() || !args.contains("forms") || !args["forms"].is_object()) return empty;
  const json& forms = args["forms"];
  return forms.contains(id) && forms[id].is_object() ? forms[id] : empty;
}
// An empty string counts as typed. A field the user has cleared therefore stays empty and does not
// spring back to the stored value; `otherwise` is for a key that was not sent.
std::string typedText(const json& form, const char* key, const std::string& otherwise = "") {
  return form.contains(key) && form[key].is_string() ? form[key].get<std::string>() : otherwise;
}
bool shownIn(const json& args, const char* id) {
  if (!args.is_object() || !args.contains("shown") || !args["shown"].is_object()) return false;
  return args["shown"].value(id, false) == true;
}

json request(const std::string& action, json args) { return {{"action", action}, {"args", std::move(args)}}; }
// A button sending one request, or several in turn (stopping at the first refusal), or stopped
// by a sentence.
json button(const std::string& label, json req, const std::string& doneText = "") {
  // The JSON type of `req` decides what the button does: a string is the sentence that stops it,
  // an array is several requests, and an object is one. Callers rely on this to pass a `save`
  // value straight through, whether it came out as a request or a refusal.
  json b{{"label", label}, {"doneText", doneText}};
  if (req.is_string()) {
    b["problem"] = std::move(req);
  } else if (req.is_array()) {
    b["requests"] = std::move(req);
  } else {
    b["request"] = std::move(req);
  }
  return b;
}
json field(const std::string& key, const std::string& label, const std::string& value, const char* type = "text",
           const std::string& hint = "") {
  json f{{"key", key}, {"label", label}, {"value", value}, {"type", type}};
  if (!hint.empty()) f["hint"] = hint;
  return f;
}
json row(const std::string& label, const std::string& value, bool bold = false) {
  return {{"label", label}, {"value", value}, {"bold", bold}};
}

// A stored date as the screens show it; anything else as it is.
std::string shownDate(const std::string& date) { return data::isCalendarDate(date) ? data::formatDate(date) : date; }
std::string plain(std::int64_t cents) { return data::formatAmount(cents); }
// A deduction in brackets; a nil one as "0.00".
std::string deduction(std::int64_t cents) { return cents == 0 ? std::string("0.00") : "(" + plain(cents) + ")"; }
std::string blankWhenNil(std::int64_t cents) { return cents == 0 ? std::string() : plain(cents); }

// At most `n` bytes, never cutting a character in two.
std::string clipped(const std::string& text, std::size_t n) {
  if (text.size() <= n) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back until it stands
  // before a starting byte. "m²" is three bytes; cut to two, it steps back to one and gives "m".
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}
// Works byte by byte, and the cast matters because `tolower` is undefined for a negative `char`.
// It serves the search, where both sides pass through it.
std::string lowered(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Any kind other than an advance or a release is named as an interim certificate.
std::string certificateName(const Valuation& v) {
  const std::string n = std::to_string(v.number);
  if (v.kind == "advance") return "Advance (certificate " + n + ")";
  if (v.kind == "release") return "Retention release (certificate " + n + ")";
  return "IPC " + n;
}
// The last line catches every status not tested above it, so a newly added status would show as
// cancelled until it is given a line.
json certificatePill(const std::string& status) {
  if (status == "draft") return {{"label", "Draft"}, {"tone", "warn"}};
  if (status == "valued") return {{"label", "Valued, revenue taken"}, {"tone", "info"}};
  if (status == "certified") return {{"label", "Certified and invoiced"}, {"tone", "ok"}};
  return {{"label", "Cancelled"}, {"tone", "grey"}};
}

// One key names a line everywhere in the editor: in the typed entries, in the maps and on the rows
// sent to the page. The "vo:" prefix keeps variations apart from bill items and is cut off again
// in `readEntries`.
std::string keyOf(const ValuationLine& l) { return l.boqLineId ? *l.boqLineId : "vo:" + l.variationId.value_or(""); }
// A stored line as its entry is typed back.
std::string entryOf(const ValuationLine& l) {
  // The text made here goes back through `readWorkDoneEntry` when the user has not touched the
  // field, so both forms must stay readable there. The percentage is tried first; a line with
  // neither reads as blank.
  if (l.pctDoneBp) return shareText(*l.pctDoneBp);
  if (l.qtyDoneMilli) return data::formatQty(*l.qtyDoneMilli);
  return "";
}

// Absent values are sent as null, so each line carries the same four keys.
json lineJson(const ValuationLine& l) {
  const auto opt = [](const auto& o) { return o ? json(*o) : json(nullptr); };
  return {{"boq_line_id", opt(l.boqLineId)},
          {"variation_id", opt(l.variationId)},
          {"qty_done_milli", opt(l.qtyDoneMilli)},
          {"pct_done_bp", opt(l.pctDoneBp)}};
}

// What the panel works every certificate from, read once.
struct Context {
  // Held by reference, so the context must not outlive the panel call that made it.
  const CertificatesPanelInput& in;
  // `lastCertifiedBefore` hands out pointers into this list, so it must not change once it is
  // filled.
  std::vector<Valuation> all;
  std::unordered_map<std::string, std::vector<ValuationLine>> linesByValuation;
  // Empty when the bill could not be loaded. Whatever works a figure from the bill has to ask
  // first; the editor then shows a problem and the list leaves those columns out.
  std::optional<FiguresBasis> basis;
  std::optional<std::int64_t> vatBp;
  std::string basisName;
  std::string employer;
  // The full value of each variation in cents, whatever its status; approval is tested separately
  // in `valueOf`.
  std::map<std::string, std::int64_t, std::less<>> variationWhole;
  std::vector<WhtSuffered> wht;

  // A certificate without lines gets a shared static empty list, which keeps the returned
  // reference valid.
  const std::vector<ValuationLine>& linesOf(const std::string& id) const {
    static const std::vector<ValuationLine> none;
    const auto it = linesByValuation.find(id);
    return it == linesByValuation.end() ? none : it->second;
  }
  // The pointer is into `basis` and is null for a variation that is unknown or not approved.
  const Variation* approvedVariation(const std::string& id) const {
    if (!basis) return nullptr;
    for (const auto& v : basis->variations) {
      if (v.id == id && v.status == "approved") return &v;
    }
    return nullptr;
  }
  // The value to date of one line, as the figures count it; none when the figures leave it out.
  std::optional<std::int64_t> valueOf(const ValuationLine& l) const {
    // A bill item is valued from its amount and rate, a variation as a share of its whole. A
    // variation worth 2,000.00 at 4000 basis points (40%) counts as 800.00. None is different from
    // nil: it means the item is gone or the variation is not approved.
    if (!basis) return std::nullopt;
    if (l.boqLineId) {
      const WorkedItem* item = basis->bill.item(*l.boqLineId);
      if (!item) return std::nullopt;
      return itemValueToDate(item->amountMinor, item->rateMinor, l);
    }
    if (!l.variationId || !approvedVariation(*l.variationId)) return std::nullopt;
    const auto whole = variationWhole.find(*l.variationId);
    return shareOf(whole == variationWhole.end() ? 0 : whole->second, l.pctDoneBp.value_or(0));
  }
  // No rate means the business is not registered and the VAT row is left out, which is not the
  // same as a rate of zero.
  std::optional<std::int64_t> vatRateOn(const std::string& date) const {
    if (!in.terms.vatRegistered) return std::nullopt;
    return fiscal::standardVatBpOn(date);
  }
  std::string money(std::int64_t cents) const { return data::formatMoney(cents, in.contract.currency); }
  std::string employerPossessive() const { return (employer.empty() ? std::string("the employer") : employer) + "'s"; }
};

// The last certified interim certificate numbered below this one.
const Valuation* lastCertifiedBefore(const Context& cx, const Valuation& v) {
  // Goes by number and not by place, so the order of the list does not matter. If 1 is certified
  // and 2 is cancelled, certificate 3 is set against 1.
  const Valuation* last = nullptr;
  for (const auto& x : cx.all) {
    if (x.kind == "interim" && x.status == "certified" && x.number < v.number && (!last || x.number > last->number)) {
      last = &x;
    }
  }
  return last;
}

json printButton(const Valuation& v, const std::string& label) {
  json b = button(label, request("printPaymentCertificate", json::array({v.id})));
  b["prints"] = true;
  return b;
}

// The certify box: who certified, and the question before the invoice is made. `save` is the
// request that saves a draft first (none for a valued certificate).
json certifyBox(const Context& cx, const Valuation& v, const json& form, const json& save, std::int64_t totalMinor) {
  // The saving and the certifying travel as one list, so a draft is certified on the figures just
  // shown and not on what was last stored. When `save` is a sentence, it replaces the whole list
  // and stops the button.
  const std::string name = certificateName(v);
  const std::string by = typedText(form, "by", cx.in.contract.qsName.value_or(""));
  const std::string total = cx.money(totalMinor);
  json requests = json::array();
  if (!save.is_null()) requests.push_back(save);
  requests.push_back(request("certifyValuation", json::array({v.id, base::trimmed(by)})));
  json b = button("Certify and invoice", save.is_string() ? save : requests,
                  name + " certified: tax invoice " + total + " on " + cx.employerPossessive() +
                      " account, in the fiscal queue.");
  b["confirm"] = "Certify " + name + "? Its fiscal tax invoice for " + total + " goes on " + cx.employerPossessive() +
                 " account. An invoice is never taken back: a mistake is corrected on the next certificate.";
  return {{"field", field("by", "Certified by", by, "text", "Certified by: the QS or architect")},
          {"button", std::move(b)}};
}

// Withholding tax the employer kept back from a certified certificate's invoice.
json whtBox(const Context& cx, const Valuation& v, const json& args) {
  // Without a sale there is no invoice that tax could have been withheld from.
  if (!v.saleId) return nullptr;
  std::int64_t withheld = 0;
  // Withheld tax is tied to the certificate through its invoice, and several records against one
  // invoice are added up.
  for (const auto& w : cx.wht) {
    if (w.saleId == *v.saleId) withheld += w.amountMinor;
  }
  // Someone who cannot edit sees the box only when there is an amount to tell; otherwise it would
  // put a question they cannot answer.
  if (!cx.in.canEdit && withheld == 0) return nullptr;
  json box{{"text", withheld > 0 ? plain(withheld) +
                                        " withheld by the employer from this invoice, held as tax paid in advance."
                                  : std::string("Did the employer withhold tax when paying this invoice?")}};
  if (!cx.in.canEdit) return box;
  box["recordLabel"] = "Record tax they withheld";
  if (!shownIn(args, "wht")) return box;
  const json& typed = formOf(args, "wht");
  const std::int64_t due = v.dueMinor.value_or(0);
  const std::string date = typedText(typed, "date", cx.in.today);
  // The suggestion is worked on the amount before VAT: 154,000.00 due at 300 basis points gives
  // 4,620.00. It is replaced as soon as the form sends an amount.
  const std::string amount = typedText(typed, "amount", data::formatMinor(shareOf(due, cx.in.terms.whtBp)));
  const std::string number = typedText(typed, "certificateNo");
  // Starts as the refusal and becomes a request only when the amount can be read and is above
  // zero, so the button is never without one or the other.
  json req = "Give the tax withheld, such as 4,620.00.";
  const data::TypedReading read = data::readMoneyText(amount);
  if (read && *read.value > 0) {
    // The certificate number is optional; a blank one is sent as null.
    const std::string no = base::trimmed(number);
    req = request("recordWhtSuffered",
                  json::array({v.id, {{"date", date},
                                      {"amountMinor", *read.value},
                                      {"certificateNo", no.empty() ? json(nullptr) : json(no)}}}));
  }
  box["form"] = {
      {"id", "wht"},
      {"fields", json::array({field("date", "Date", date, "date"), field("amount", "Tax withheld", amount),
                              field("certificateNo", "Their withholding certificate no.", number)})},
      {"text", "Suggested: " + shareText(cx.in.terms.whtBp) + " of the " + plain(due) +
                   " before VAT. Receive the cash they did pay as a normal receipt on their account."},
      {"cancelLabel", "Cancel"},
      {"buttons",
       json::array({button("Record it", req,
                           "Withholding tax recorded: it is off the employer's account and held as tax paid in "
                           "advance.")})}};
  return box;
}

// --- The valuation editor (an interim certificate) ---

struct Entries {
  std::vector<ValuationLine> lines;  // as the entries read, in bill order then the variations
  // What each field shows: the stored entries with the typed ones laid over them, including those
  // that cannot be read.
  std::map<std::string, std::string> text;
  // Holds only the entries that were read without error, so a key may be in `text` and missing
  // here.
  std::map<std::string, ValuationLine> byKey;
  // The first one in bill order; an empty string means every entry could be read.
  std::string firstProblem;
};

Entries readEntries(const Context& cx, const Valuation& v, const json& form) {
  Entries e;
  const auto& stored = cx.linesOf(v.id);
  // Stored entries go in first so that a typed one replaces it under the same key. A field the
  // page did not send keeps its stored figure, and one sent empty drops the line.
  for (const auto& l : stored) e.text[keyOf(l)] = entryOf(l);
  if (form.contains("entries") && form["entries"].is_object()) {
    for (const auto& [key, value] : form["entries"].items()) {
      if (value.is_string()) e.text[key] = value.get<std::string>();
    }
  }
  // Collects every key the bill offers, with or without an entry. The last loop needs this to tell
  // a line whose item has gone from one the user has just cleared.
  std::set<std::string> seen;
  const auto take = [&](const std::string& key, bool variation) {
    seen.insert(key);
    const auto it = e.text.find(key);
    if (it == e.text.end()) return;
    const EntryReading r = readWorkDoneEntry(it->second, variation);
    if (!r.error.empty()) {
      // The bad entry makes no line, but its text stays in `text`, so the user sees what they
      // typed beside the complaint.
      if (e.firstProblem.empty()) e.firstProblem = r.error;
      return;
    }
    if (r.empty) return;
    // Both ids start empty and exactly one is filled below, according to the kind of key.
    ValuationLine l{v.id, std::nullopt, std::nullopt, r.qtyMilli, r.pctBp};
    if (variation) {
      // Cuts off the three characters of "vo:" to get back to the variation's id.
      l.variationId = key.substr(3);
    } else {
      l.boqLineId = key;
    }
    // The copy must come before the move on the next line, which may empty `l`.
    e.byKey[key] = l;
    e.lines.push_back(std::move(l));
  };
  if (cx.basis) {
    for (const auto& item : cx.basis->bill.itemList) take(item.line.id, false);
    for (const auto& var : cx.basis->variations) {
      if (var.status == "approved") take("vo:" + var.id, true);
    }
  }
  // Lines naming what is no longer in the bill are kept as they were stored; the figures leave them out.
  for (const auto& l : stored) {
    if (!seen.count(keyOf(l))) e.lines.push_back(l);
  }
  return e;
}

// Reads from the gross down to the invoice. It works out no figure of its own beyond the two
// limits quoted in the labels, so a draft and a certified certificate can both pass through it
// with figures of different origin.
json figuresTable(const Context& cx, const Valuation& v, const CertificateFigures& f, bool certified) {
  const Contract& c = cx.in.contract;
  json rows = json::array();
  rows.push_back(row("Gross valuation to date", plain(f.grossMinor)));
  // The limit is a share of the contract sum, not of the gross: 5% of 1,000,000.00 caps the
  // retention at 50,000.00 however much work is done.
  std::string retention = "Less retention at " + shareText(c.retentionBp) + ", limited to " +
                          shareText(c.retentionLimitBp) + " of the contract sum (limit " +
                          plain(shareOf(c.contractSumMinor, c.retentionLimitBp)) + ")";
  if (f.retentionCapped) retention += ", the limit reached";
  rows.push_back(row(retention, deduction(f.retentionMinor)));
  // A contract without an advance gets no recovery row, rather than one reading nil.
  const std::int64_t advance = shareOf(c.contractSumMinor, c.advanceBp);
  if (advance > 0) {
    rows.push_back(row("Less advance recovered at " + shareText(c.advanceRecoveryBp) + " of the gross, up to the " +
                           plain(advance) + " advanced",
                       deduction(f.advanceMinor)));
  }
  rows.push_back(row("Net to date", plain(f.netMinor), true));
  std::string before;
  // These numbers only label the row; the amount beside them is `previousNetMinor`. The test is
  // the same as in `lastCertifiedBefore`.
  for (const auto& x : cx.all) {
    if (x.kind == "interim" && x.status == "certified" && x.number < v.number) {
      before += (before.empty() ? "" : ", ") + std::to_string(x.number);
    }
  }
  rows.push_back(row(before.empty() ? std::string("Less certified before") : "Less certificates " + before,
                     deduction(f.previousNetMinor)));
  rows.push_back(row("Due on this certificate, before VAT", plain(f.dueMinor), true));
  // A certified certificate is labelled with the rate of the day it was certified, an open one
  // with today's, so a later change of rate does not relabel an old invoice.
  const auto rate = cx.vatRateOn(certified && v.certifiedOn ? *v.certifiedOn : cx.in.today);
  if (rate) rows.push_back(row("VAT at " + shareText(*rate), plain(f.vatMinor)));
  rows.push_back(row("Fiscal tax invoice for this certificate", cx.money(f.totalMinor), true));
  return rows;
}

// Everything shown is worked again from the form on each call. The order matters: the entries are
// read first, the rows and figures come from them, and the buttons then send the same entries. A
// certified certificate goes through the same steps with the typed entries ignored.
json valuationEditor(const Context& cx, const Valuation& v, const json& form, const json& args) {
  const bool certified = v.status == "certified";
  const bool editable = cx.in.canEdit && v.status == "draft";
  const std::string name = certificateName(v);
  json ed{{"kind", "valuation"}, {"id", v.id}, {"name", name}, {"editable", editable}};
  if (!cx.basis) {
    ed["problem"] = "That certificate could no longer be found.";
    return ed;
  }
  const std::string date = typedText(form, "valued_to", v.valuedTo);
  const std::string materialsText = typedText(form, "materials", data::formatMinor(v.materialsMinor));
  const std::string notes = typedText(form, "notes", v.notes.value_or(""));
  ed["fields"] = json::array({field("valued_to", name + ": work valued to", date, "date"),
                              field("materials", "Materials on site, unfixed", materialsText),
                              field("notes", "Notes", notes, "text", "Measured on site with the QS")});
  ed["help"] =
      "Type what is done TO DATE: a quantity, such as 410, or a share, such as 40%. Last month's figures are already "
      "in.";
  // Passing an empty form for a certified certificate keeps leftover typing in the page from
  // showing as if it had been certified.
  const Entries entries = readEntries(cx, v, certified ? json::object() : form);
  // A valuation with no stored lines opens on the whole bill so that there is something to
  // measure; otherwise it opens on the items with work.
  const std::string filter = typedText(form, "filter", cx.linesOf(v.id).empty() ? "all" : "done");
  const std::string find = lowered(base::trimmed(typedText(form, "find")));
  ed["find"] = field("find", "Find an item", typedText(form, "find"));
  ed["filter"] = {{"key", "filter"},
                  {"label", "Show"},
                  {"value", filter},
                  {"type", "select"},
                  {"options", json::array({{{"value", "done"}, {"label", "Items with work done"}},
                                           {{"value", "all"}, {"label", "Every item in the bill"}}})}};

  // What each thing was worth on the last certificate before this one.
  std::map<std::string, std::int64_t> before;
  // Both certificates are valued with the bill as it stands now, and lines sharing a key are added
  // together. Lines the figures leave out add nothing.
  if (const Valuation* last = lastCertifiedBefore(cx, v)) {
    for (const auto& l : cx.linesOf(last->id)) {
      if (const auto value = cx.valueOf(l)) before[keyOf(l)] += *value;
    }
  }
  // The column shows movement since the last certificate: 41,000.00 to date against 30,000.00
  // before gives 11,000.00. An item that has not moved is blank, and one measured lower than
  // before comes out negative.
  const auto thisCertificate = [&](const std::string& key, std::int64_t value) {
    const auto it = before.find(key);
    return blankWhenNil(value - (it == before.end() ? 0 : it->second));
  };
  const auto matches = [&](const std::string& ref, const std::string& text) {
    return find.empty() || lowered(ref).find(find) != std::string::npos ||
           lowered(text).find(find) != std::string::npos;
  };
  const auto entryText = [&](const std::string& key) {
    const auto it = entries.text.find(key);
    return it == entries.text.end() ? std::string() : it->second;
  };

  json rows = json::array();
  std::vector<std::string> overRefs;
  bool anyListed = false;
  for (const auto& item : cx.basis->bill.itemList) {
    // A line with neither amount nor rate cannot be given a value, so it is not offered for
    // measuring.
    if (!item.amountMinor && !item.rateMinor) continue;
    const std::string& key = item.line.id;
    const std::string typed = entryText(key);
    const auto measured = entries.byKey.find(key);
    // Tests the text and not the reading, so an entry that cannot be read stays in view under
    // "Items with work done" and can be corrected.
    const bool hasWork = !base::trimmed(typed).empty();
    if (certified && measured == entries.byKey.end()) continue;
    if (!certified && filter == "done" && !hasWork) continue;
    // Set before the search is applied, so the empty text can tell a valuation with no work from a
    // search that found nothing.
    anyListed = true;
    bool over = false;
    std::int64_t value = 0;
    if (measured != entries.byKey.end()) {
      const ValuationLine& l = measured->second;
      value = itemValueToDate(item.amountMinor, item.rateMinor, l);
      // Over means more than the billed quantity, or more than 10000 basis points (100%). It warns
      // and does not block, so the figures still count the whole measurement.
      over = (l.qtyDoneMilli && item.qtyMilli && *l.qtyDoneMilli > *item.qtyMilli) ||
             (l.pctDoneBp && *l.pctDoneBp > 10000);
    }
    // Noted before the search is applied, so the warning below also names items the search has
    // hidden.
    if (over) overRefs.push_back(item.ref);
    if (!matches(item.ref, item.line.text)) continue;
    json r{{"key", key},
           {"ref", item.ref},
           {"description", clipped(item.line.text, 80)},
           {"billQty", item.qtyMilli ? base::trimmed(data::formatQty(*item.qtyMilli) + " " + item.line.unit.value_or(""))
                                     : std::string()},
           {"entry", typed},
           {"rate", item.rateMinor ? plain(*item.rateMinor) : std::string()},
           {"value", plain(value)},
           {"thisCertificate", thisCertificate(key, value)}};
    if (over) r["over"] = {{"label", "over the bill"}, {"tone", "warn"}};
    rows.push_back(std::move(r));
  }
  // Variations follow the bill and pass the same tests in the same order, but they are measured by
  // percentage alone, so they have no quantity or rate to show.
  for (const auto& var : cx.basis->variations) {
    if (var.status != "approved") continue;
    const std::string key = "vo:" + var.id;
    const std::string typed = entryText(key);
    const auto measured = entries.byKey.find(key);
    if (certified && measured == entries.byKey.end()) continue;
    if (!certified && filter == "done" && base::trimmed(typed).empty()) continue;
    anyListed = true;
    const std::string ref = "VO " + std::to_string(var.number);
    std::int64_t value = 0;
    bool over = false;
    if (measured != entries.byKey.end()) {
      // `valueOf` may answer none in general; the approval tested at the top of the loop leaves
      // that case to a missing basis, which the editor has already turned away.
      value = cx.valueOf(measured->second).value_or(0);
      over = measured->second.pctDoneBp.value_or(0) > 10000;
    }
    if (over) overRefs.push_back(ref);
    if (!matches(ref, var.title)) continue;
    json r{{"key", key},          {"ref", ref},          {"description", var.title + ", approved"},
           {"entry", typed},      {"hint", "%"},         {"variation", true},
           {"value", plain(value)}, {"thisCertificate", thisCertificate(key, value)}};
    if (over) r["over"] = {{"label", "over the bill"}, {"tone", "warn"}};
    rows.push_back(std::move(r));
  }
  ed["columns"] = json::array({"Item", "Description", "Bill qty", "Done to date", "Rate", "Value to date",
                               "This certificate"});
  ed["rows"] = rows;
  if (rows.empty()) {
    ed["emptyText"] = !anyListed && filter == "done" && !certified
                          ? "No work entered yet. Show every item in the bill to start measuring."
                          : "No priced item matches.";
  }
  if (!overRefs.empty()) {
    std::string refs;
    for (const auto& r : overRefs) refs += (refs.empty() ? "" : ", ") + r;
    ed["overText"] = refs + ": measured beyond the bill. Check the measurement; work beyond the bill is usually a variation.";
  }

  // The figures: worked from the entries while a draft, frozen once certified.
  const data::TypedReading materials = data::readMoneyText(materialsText);
  // One sentence at a time, with unreadable entries ahead of the materials amount. While it is not
  // empty a draft gets no figures, no saving and no certify box.
  std::string problem;
  if (!entries.firstProblem.empty()) {
    problem = entries.firstProblem;
  } else if (!materials) {
    problem = "Give materials on site as an amount, such as 3,150.00, or 0.";
  }
  std::optional<CertificateFigures> figures;
  if (certified) {
    // The run through `figuresOf` supplies the parts that are not overwritten below, such as the
    // bill and variation subtotals. The totals are then replaced by those frozen on the row, so a
    // later change to the bill cannot move an issued certificate.
    figures = figuresOf(*cx.basis, cx.in.contract, v, cx.all, cx.linesOf(v.id), std::nullopt);
    figures->grossMinor = v.grossToDateMinor.value_or(0);
    figures->retentionMinor = v.retentionToDateMinor.value_or(0);
    figures->advanceMinor = v.advanceToDateMinor.value_or(0);
    figures->netMinor = v.netToDateMinor.value_or(0);
    figures->dueMinor = v.dueMinor.value_or(0);
    figures->vatMinor = v.vatMinor.value_or(0);
    // Worked backwards so that the table still adds up: a frozen net of 90,000.00 with 30,000.00
    // due means 60,000.00 was certified before.
    figures->previousNetMinor = figures->netMinor - figures->dueMinor;
    figures->totalMinor = figures->dueMinor + figures->vatMinor;
  } else if (problem.empty()) {
    // A copy takes the typed materials, so the preview works from what is on screen while the
    // stored valuation stays as it was.
    Valuation typed = v;
    typed.materialsMinor = *materials.value;
    figures = figuresOf(*cx.basis, cx.in.contract, typed, cx.all, entries.lines, cx.vatBp);
  }
  if (!entries.firstProblem.empty()) {
    ed["figuresProblem"] = "The figures cannot be worked until every entry is a quantity or a percentage.";
  }
  if (figures) {
    json footer = json::array();
    footer.push_back({{"label", "Work done to date, from the bill"}, {"value", plain(figures->billMinor)}});
    // A draft without variations or materials shows neither row; the gross row is always there.
    if (figures->variationsMinor != 0) {
      footer.push_back({{"label", "Approved variations done"}, {"value", plain(figures->variationsMinor)}});
    }
    if (figures->materialsMinor != 0) {
      footer.push_back({{"label", "Materials on site"}, {"value", plain(figures->materialsMinor)}});
    }
    footer.push_back({{"label", "Gross valuation to date"},
                      {"value", plain(figures->grossMinor)},
                      {"increment", blankWhenNil(figures->increment.grossMinor)},
                      {"bold", true}});
    // The increment comes from the fresh run and is not among the frozen figures, so it is blanked
    // rather than shown beside them.
    if (certified) footer.back()["increment"] = "";
    ed["footer"] = footer;
    ed["figures"] = figuresTable(cx, v, *figures, certified);
  }

  // The buttons.
  json save = problem.empty() ? json(nullptr) : json(problem);
  // From here `save` is either the sentence that stops saving or the finished request, and the
  // buttons below accept both. The date is tested last, so an entry or materials problem is told
  // first.
  if (problem.empty()) {
    if (!data::isCalendarDate(date)) {
      save = "Give the date the work is valued to.";
    } else {
      json lines = json::array();
      // Lines kept for items no longer in the bill are sent too, as they are part of
      // `entries.lines`.
      for (const auto& l : entries.lines) lines.push_back(lineJson(l));
      const std::string trimmedNotes = base::trimmed(notes);
      save = request("saveValuation",
                     json::array({v.id, {{"valued_to", date},
                                         {"materials_minor", *materials.value},
                                         {"release_minor", 0},
                                         {"notes", trimmedNotes.empty() ? json(nullptr) : json(trimmedNotes)},
                                         {"lines", std::move(lines)}}}));
    }
  }
  json buttons = json::array({printButton(v, certified ? "Print the certificate" : "Print the valuation")});
  if (editable) {
    buttons.push_back(button("Save the valuation", save, name + " saved."));
    // Offered only where revenue is taken by stage of completion. The save goes first in the list,
    // so what is valued is what is on screen, and a refused save stops the valuing.
    if (cx.basisName == "completion") {
      buttons.push_back(button("Value it at the month end",
                               save.is_string() ? save : json::array({save, request("valueValuation", json::array({v.id}))}),
                               "Work valued to " + shownDate(date) +
                                   ": its revenue is in that month, waiting to be certified."));
    }
    json cancel = button("Cancel it", request("cancelValuation", json::array({v.id})), name + " cancelled.");
    cancel["confirm"] = "Cancel " + name + "? Nothing has been invoiced on it.";
    buttons.push_back(cancel);
  }
  // A valued certificate is not editable, so it gets this way back to a draft in place of the save
  // and cancel buttons.
  if (v.status == "valued" && cx.in.canEdit) {
    buttons.push_back(button("Undo the valuing", request("unvalueValuation", json::array({v.id})),
                             "Taken back to a draft: the revenue taken has been reversed."));
  }
  ed["buttons"] = buttons;
  // A draft is saved before it is certified, while a valued one is certified as stored and passes
  // null. Without figures there is no total to put in the question, so the box is left out.
  if (cx.in.canEdit && (v.status == "draft" || v.status == "valued") && figures) {
    ed["certify"] = certifyBox(cx, v, form, v.status == "draft" ? save : json(nullptr), figures->totalMinor);
  }
  if (certified) ed["wht"] = whtBox(cx, v, args);
  return ed;
}

// --- The single-amount editor (an advance or a release) ---

json amountEditor(const Context& cx, const Valuation& v, const json& form, const json& args) {
  // The counterpart of `valuationEditor` for certificates that carry one typed amount and no
  // measured lines. Its answer has the same outer keys for buttons, certify box and withheld tax,
  // but its kind is "amount".
  const bool certified = v.status == "certified";
  const bool editable = cx.in.canEdit && v.status == "draft";
  const std::string name = certificateName(v);
  const bool advance = v.kind == "advance";
  const std::string date = typedText(form, "valued_to", v.valuedTo);
  // An advance keeps its amount in `releaseMinor` as well, so both kinds share this field and the
  // save request below.
  const std::string amountText = typedText(form, "amount", data::formatMinor(v.releaseMinor));
  json ed{{"kind", "amount"}, {"id", v.id}, {"name", name}, {"editable", editable}};
  ed["fields"] = json::array(
      {field("valued_to", name + ", dated", date, "date"),
       field("amount",
             advance ? "Advance, " + shareText(cx.in.contract.advanceBp) + " of the contract sum, before VAT"
                     : std::string("Retention released, before VAT"),
             amountText)});
  const data::TypedReading read = data::readMoneyText(amountText);
  // Once certified, the frozen amount counts and the typed one is ignored. An amount that cannot
  // be read is worked as 0, so the table still shows while `save` holds the refusal.
  const std::int64_t amount = certified ? v.dueMinor.value_or(v.releaseMinor) : (read ? *read.value : 0);
  const auto rate = cx.vatRateOn(certified && v.certifiedOn ? *v.certifiedOn : cx.in.today);
  // A draft's VAT is worked on today's rate, since that is when certifying would make the invoice;
  // a certified one shows the VAT stored with it.
  const std::int64_t vat = certified ? v.vatMinor.value_or(0) : (rate ? shareOf(amount, *rate) : 0);
  std::string label = advance ? "Advance payment, recovered from the interim certificates" : "Retention released";
  if (!advance && !certified && retentionPosition(cx.in.contract, cx.all).nextReleaseIs == "practical") {
    label += " at practical completion";
  }
  json rows = json::array({row(label, plain(amount))});
  if (rate) rows.push_back(row("VAT at " + shareText(*rate), plain(vat)));
  rows.push_back(row("Fiscal tax invoice for this certificate", cx.money(amount + vat), true));
  ed["figures"] = rows;
  ed["text"] = advance ? "In the books it is owed back as work, under Advances from clients, not revenue: each interim "
                         "certificate recovers part of it."
                       : "Its revenue was taken when the work was certified or valued, so a release is never revenue "
                         "twice.";
  // Stands as the refusal until the amount reads as more than zero and the date is a real one; a
  // zero advance or release cannot be saved.
  json save = "Give the amount of this certificate, before VAT.";
  if (read && *read.value > 0) {
    if (!data::isCalendarDate(date)) {
      save = "Give the date the work is valued to.";
    } else {
      // This editor has no notes field, so the stored notes are sent back as they are; leaving
      // them out would not carry them over. Materials and lines belong to interim certificates and
      // go as zero and empty.
      save = request("saveValuation", json::array({v.id, {{"valued_to", date},
                                                          {"materials_minor", 0},
                                                          {"release_minor", *read.value},
                                                          {"notes", v.notes ? json(*v.notes) : json(nullptr)},
                                                          {"lines", json::array()}}}));
    }
  }
  json buttons = json::array({printButton(v, "Print the certificate")});
  if (editable) {
    buttons.push_back(button("Save", save, name + " saved."));
    json cancel = button("Cancel it", request("cancelValuation", json::array({v.id})), name + " cancelled.");
    cancel["confirm"] = "Cancel " + name + "?";
    buttons.push_back(cancel);
  }
  ed["buttons"] = buttons;
  if (cx.in.canEdit && (v.status == "draft" || v.status == "valued")) {
    ed["certify"] = certifyBox(cx, v, form, v.status == "draft" ? save : json(nullptr), amount + vat);
  }
  if (certified) ed["wht"] = whtBox(cx, v, args);
  return ed;
}

}  // namespace certificates_view

// A trailing percent sign makes it a share, in basis points; a bare number is a quantity, in
// thousandths. Exactly one of three things comes back: `empty`, an error, or one figure. Blank
// text is no error, as it means the item has not been measured.
EntryReading readWorkDoneEntry(const std::string& typed, bool variation) {
  EntryReading r;
  std::string t;
  for (char ch : typed) {
    // Thousands commas are dropped wherever they stand, so "1,250" reads as 1250.
    if (ch != ',') t += ch;
  }
  t = base::trimmed(t);
  if (t.empty()) {
    r.empty = true;
    return r;
  }
  // Quotes the text with its commas still in, so the user recognises what they typed.
  const std::string refused = "\"" + base::trimmed(typed) + "\" is not a quantity, nor a percentage such as 40%.";
  if (t.back() == '%') {
    const std::string number = base::trimmed(t.substr(0, t.size() - 1));
    // Two places of a percentage are whole basis points.
    const data::TypedReading share = data::readMoneyText(number);
    // The ceiling of 20000 is 200%: "40%" gives 4000, "12.5%" gives 1250, and "200.01%" is
    // refused. A lone "%" leaves no number and is refused as well.
    if (number.empty() || !share || *share.value > 20000) {
      r.error = refused;
    } else {
      r.pctBp = *share.value;
    }
    return r;
  }
  const data::TypedReading qty = data::readQuantityText(t);
  if (!qty || *qty.value < 0) {
    r.error = refused;
  } else if (variation) {
    // For a variation a bare number is a percentage too. "40" reads as 40000 thousandths and,
    // divided by ten, 4000 basis points, the same as "40%". "12.345" is refused, because its last
    // digit is finer than a basis point and would be lost.
    if (*qty.value % 10 != 0 || *qty.value / 10 > 20000) {
      r.error = refused;
    } else {
      r.pctBp = *qty.value / 10;
    }
  } else {
    r.qtyMilli = *qty.value;
  }
  return r;
}

json certificatesPanel(const CertificatesPanelInput& in, const json& args) {
  namespace cv = certificates_view;
  // The members are filled by position, so a field added to the middle of `Context` must be added
  // here in the same place.
  cv::Context cx{in, {}, {}, std::nullopt, std::nullopt, {}, {}, {}, {}};
  const Contract& c = in.contract;
  ValuationsService valuations(in.db);
  cx.all = valuations.valuations(c.id);
  // Lines for all the contract's certificates are read in one go and grouped, so the list and the
  // editor need no query of their own per certificate.
  for (auto& l : valuations.valuationLines(c.id)) cx.linesByValuation[l.valuationId].push_back(std::move(l));
  cx.basis = loadFiguresBasis(in.db, c);
  if (cx.basis) {
    // Adds up the lines of every variation, approved or not; the approval test is made where the
    // total is used.
    for (const auto& l : cx.basis->variationLines) cx.variationWhole[l.variationId] += contractLineAmount(l);
  }
  cx.vatBp = certificateVatBp(in.terms, in.today);
  cx.basisName = revenueBasis(c, in.terms.contractRevenue);
  if (c.customerId) {
    // The name is looked up within the contract's own business. If it is not found, the texts fall
    // back to "the employer's".
    if (auto r = in.db.queryOne("SELECT name FROM customer WHERE id = ?1 AND business_id = ?2",
                                {*c.customerId, c.businessId})) {
      cx.employer = r->text("name");
    }
  }
  cx.wht = valuations.whtSuffered(c.id);

  json panel{{"title", "Valuations and certificates"}};
  bool open = false;
  bool advanceInvoiced = false;
  bool interimCertified = false;
  for (const auto& v : cx.all) {
    // A draft or valued certificate of any kind holds back all the start buttons, so this panel
    // offers a new one only when the last is certified or cancelled.
    if (v.status == "draft" || v.status == "valued") open = true;
    // Only a certified advance counts, so cancelling a drafted one lets it be offered again.
    if (v.kind == "advance" && v.status == "certified") advanceInvoiced = true;
    if (v.kind == "interim" && v.status == "certified") interimCertified = true;
  }
  const RetentionPosition retention = retentionPosition(c, cx.all);
  const std::int64_t advance = shareOf(c.contractSumMinor, c.advanceBp);

  json start = json::array();
  if (in.canEdit && c.status != "final" && c.status != "cancelled" && !open) {
    // The "{number}" in the finished text is not filled in here; it goes out as it stands, since
    // the number is not known until the certificate has been added.
    const auto starting = [&](const std::string& label, const char* kind, const std::string& doneText) {
      json b = cv::button(label, cv::request("addValuation", json::array({c.id, kind, in.today})), doneText);
      b["opensCertificate"] = true;
      start.push_back(std::move(b));
    };
    starting("Value the work done", "interim",
             interimCertified
                 ? "Valuation {number} started from the work done to date on the last certificate. Measure what is "
                   "done now."
                 : "Valuation {number} started. Enter the work done to date.");
    if (advance > 0 && !advanceInvoiced) {
      starting("Invoice the advance, " + cx.money(advance), "advance",
               "Certificate {number} drawn up. Check it, then certify it.");
    }
    // Both conditions are needed: the contract may hold money due for release before practical
    // completion, but the button waits until the contract's status says so.
    if (retention.nextReleaseMinor > 0 && c.status == "practical") {
      starting("Release retention, " + cx.money(retention.nextReleaseMinor), "release",
               "Certificate {number} drawn up. Check it, then certify it.");
    }
  }
  panel["start"] = start;
  // The final account reads the last measurement, certified or not, so any interim certificate
  // still standing gives it something to print.
  if (std::any_of(cx.all.begin(), cx.all.end(),
                  [](const Valuation& v) { return v.kind == "interim" && v.status != "cancelled"; })) {
    panel["finalAccount"] = {{"label", "Print the final account"},
                             {"view", "finalAccountPrint"},
                             {"args", {{"id", c.id}}}};
  }
  panel["basisText"] =
      std::string(cx.basisName == "completion"
                      ? "Revenue on this contract is taken by stage of completion: when the work is valued at the "
                        "month end"
                      : "Revenue on this contract is taken when a certificate is issued") +
      ". Each certificate is its own fiscal tax invoice on " + cx.employerPossessive() + " account, issued at the counter.";

  // Empty when the page has no certificate open, and then no row reads "Close" and no editor is
  // built.
  const std::string openId = cv::typedText(cv::formOf(args, "cert"), "id");
  json rows = json::array();
  for (const auto& v : cx.all) {
    json r{{"id", v.id},
           {"name", cv::certificateName(v)},
           {"to", cv::shownDate(v.valuedTo)},
           {"stage", cv::certificatePill(v.status)}};
    if (v.status == "certified") {
      const std::string by = v.certifiedBy.value_or("");
      const std::string on = cv::shownDate(v.certifiedOn.value_or(""));
      // With either part missing, joining them gives the other alone; the comma appears only
      // between two.
      r["below"] = by.empty() || on.empty() ? by + on : by + ", " + on;
    }
    // A cancelled certificate keeps its row, name and stage, but has no figures and no button to
    // open it.
    if (v.status != "cancelled") {
      if (v.status == "certified") {
        if (v.kind == "interim") r["gross"] = cv::plain(v.grossToDateMinor.value_or(0));
        r["due"] = cv::plain(v.dueMinor.value_or(0));
        r["vat"] = cv::plain(v.vatMinor.value_or(0));
        r["invoice"] = cv::plain(v.dueMinor.value_or(0) + v.vatMinor.value_or(0));
      } else if (v.kind == "interim") {
        if (cx.basis) {
          // Worked from the stored lines, not from what is being typed, so this row can differ
          // from the open editor until the valuation is saved.
          const auto f = figuresOf(*cx.basis, c, v, cx.all, cx.linesOf(v.id), cx.vatBp);
          r["gross"] = cv::plain(f.grossMinor);
          r["due"] = cv::plain(f.dueMinor);
          r["vat"] = cv::plain(f.vatMinor);
        }
      } else {
        // An advance or release that is not yet certified has no gross to date, so its saved
        // amount is the one figure shown.
        r["due"] = cv::plain(v.releaseMinor);
      }
      r["openLabel"] = v.id == openId ? "Close" : "Open";
    }
    rows.push_back(std::move(r));
  }
  panel["columns"] =
      json::array({"Certificate", "To", "Stage", "Gross to date", "Due, before VAT", "VAT", "Invoice", ""});
  panel["rows"] = rows;
  if (rows.empty()) {
    panel["emptyText"] = std::string("No certificates yet. Value the work done at the month end") +
                         (advance > 0 ? ", or invoice the advance first" : "") + ".";
  }

  // The certificate the page has open.
  for (const auto& v : cx.all) {
    // The status is asked again here because the page may still hold the id of a certificate that
    // has since been cancelled.
    if (v.id != openId || v.status == "cancelled") continue;
    const json& form = cv::formOf(args, "cert");
    panel["editor"] = v.kind == "interim" ? cv::valuationEditor(cx, v, form, args) : cv::amountEditor(cx, v, form, args);
  }

  // Retention.
  std::string retentionText;
  // The wording follows which release comes next. Any value other than the two tested here reads
  // as retention still building up.
  if (retention.nextReleaseIs == "practical") {
    retentionText = cx.money(retention.nextReleaseMinor) + " is released at practical completion" +
                    (c.status == "practical" ? ", which is recorded: release it above." : ".");
  } else if (retention.nextReleaseIs == "defects") {
    retentionText =
        "The remaining " + cx.money(retention.nextReleaseMinor) + " is released at the end of the defects period.";
  } else {
    retentionText = "Retention builds up here as certificates are issued.";
  }
  retentionText += " Its VAT is charged on the release invoice, when it becomes due.";
  // Held less released leaves what is still held; the released amount is put in brackets as a
  // deduction, and a nil one shows as "0.00".
  panel["retention"] = {{"rows", json::array({cv::row("Held on the certificates", cv::plain(retention.heldMinor)),
                                              cv::row("Released", cv::deduction(retention.releasedMinor)),
                                              cv::row("Still held", cv::plain(retention.outstandingMinor), true)})},
                        {"text", retentionText}};

  // Where the job stands.
  const bool finalAccount = c.status == "practical" || c.status == "final";
  const Valuation* last = lastCertifiedInterim(cx.all);
  // With no interim certificate certified the gross counts as zero, and the whole adjusted sum is
  // still to certify.
  const std::int64_t certifiedGross = last ? last->grossToDateMinor.value_or(0) : 0;
  // Gross is set against gross, before retention and VAT: an adjusted sum of 1,050,000.00 with
  // 800,000.00 certified leaves 250,000.00. It goes negative when more has been certified than the
  // adjusted sum.
  const std::int64_t toCertify = in.adjustedMinor - certifiedGross;
  json job{{"title", finalAccount ? "The final account" : "Where the job stands"},
           {"rows",
            json::array({cv::row("Contract sum", cv::plain(c.contractSumMinor)),
                         cv::row("Approved variations", cv::plain(in.approvedMinor)),
                         cv::row(finalAccount ? "Final account, before VAT" : "Adjusted contract sum, before VAT",
                             cv::plain(in.adjustedMinor)),
                         cv::row(std::string("Certified to date, gross") +
                                 (last ? ", to IPC " + std::to_string(last->number) : ""),
                             cv::deduction(certifiedGross)),
                         cv::row("Still to certify", cv::plain(toCertify)),
                         cv::row("Retention still held, released by its own certificates",
                             cv::plain(retention.outstandingMinor))})}};
  // Shown for a difference in either direction, and only once the job is at practical completion
  // or final; before that a remainder is simply work not yet done.
  if (finalAccount && toCertify != 0) {
    job["note"] =
        "Remeasured provisional work and prime cost sums adjusted to the nominated accounts go in through variations, "
        "so the final account and the last certificate agree.";
  }
  panel["job"] = job;

  // Withholding tax suffered.
  if (!cx.wht.empty()) {
    json whtRows = json::array();
    std::int64_t total = 0;
    for (const auto& w : cx.wht) {
      std::string against;
      // The certificate is found through its invoice; a record whose sale matches none keeps an
      // empty name but still counts in the total.
      for (const auto& v : cx.all) {
        if (v.saleId && *v.saleId == w.saleId) against = cv::certificateName(v);
      }
      total += w.amountMinor;
      whtRows.push_back({{"id", w.id},
                         {"paidOn", cv::shownDate(w.receivedOn)},
                         {"against", against},
                         {"certificate", w.certificateNo.value_or("")},
                         {"tax", cv::plain(w.amountMinor)}});
    }
    panel["whtSuffered"] = {{"title", "Withholding tax suffered"},
                            {"columns", json::array({"Paid on", "Against", "Their certificate", "Tax withheld"})},
                            {"rows", whtRows},
                            {"totalLabel", "Tax paid in advance, for the income tax computation"},
                            {"total", cv::plain(total)}};
  }
  return panel;
}

}  // namespace kestro::contracting
