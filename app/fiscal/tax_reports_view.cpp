/*
 * Turns VAT figures that have already been worked out into JSON, in two styles. The `toJson`
 * overloads pass the values on unformatted, while the screen functions return headings, rows,
 * sentences and money already worded for display. No tax is calculated here: totals, positions and
 * verdicts are read from the structures passed in, and the code picks wording, drops rows that do
 * not apply and builds default periods. An absent optional generally becomes JSON null, so its key
 * stays present. The functions share no state and can be called in any order, but the period ids
 * from `scheduleQuickPeriods` must match the default named in `taxReportsScreen`.
 */
#include "app/fiscal/tax_reports_view.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/data/money.h"
#include "app/fiscal/vat_schedules_text.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

// Keeps absent and empty apart: no value gives null, an empty string stays an empty string. Both
// branches are spelled as `json` because the conditional needs one common type.
json taxReportsViewOptText(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Used for both halves of the sales schedule, before registration and registered, so the two
// objects have the same keys and can be read by the same code.
json salesTotals(const VatSalesTotals& t) {
  return {{"documents", t.documents}, {"invoices", t.invoices}, {"creditNotes", t.creditNotes},
          {"debitNotes", t.debitNotes}, {"voided", t.voided}, {"standard", t.standard}, {"zero", t.zero},
          {"exempt", t.exempt}, {"taxable", t.taxable}, {"amount", t.amount}, {"vat", t.vat},
          {"vatOnTop", t.vatOnTop},
          {"withoutVat", {{"documents", t.withoutVat.documents}, {"vat", t.withoutVat.vat}}}};
}

json purchaseTotals(const VatPurchaseTotals& t) {
  return {{"documents", t.documents}, {"amount", t.amount}, {"claimableVat", t.claimableVat},
          {"unsupportedVat", t.unsupportedVat}, {"fromRegistered", t.fromRegistered},
          {"fromUnregistered", t.fromUnregistered}, {"untaxedGoods", t.untaxedGoods}};
}

json saleDoc(const VatDoc& d) {
  // Stays null when the document carries no dollar values, so a reader can tell a missing
  // conversion from a document whose amounts are zero.
  json usdValues = nullptr;
  if (d.usd) {
    usdValues = {{"standard", d.usd->standard}, {"standardVat", d.usd->standardVat}, {"zero", d.usd->zero},
                 {"exempt", d.usd->exempt}};
  }
  return {{"id", d.id}, {"date", d.date}, {"invoiceNo", d.invoiceNo}, {"kind", d.kind}, {"voided", d.voided},
          {"customerName", d.customerName}, {"customerVatNumber", d.customerVatNumber}, {"currency", d.currency},
          {"usd", std::move(usdValues)}};
}

// The dollar net and dollar VAT are tested separately, so one can be null while the other has a
// figure.
json purchaseDoc(const VatPurchaseDoc& d) {
  return {{"source", d.source}, {"sourceId", d.sourceId}, {"date", d.date}, {"supplierName", d.supplierName},
          {"supplierVatNumber", d.supplierVatNumber}, {"invoiceNo", d.invoiceNo}, {"description", d.description},
          {"currency", d.currency}, {"usdNet", d.usdNet ? json(*d.usdNet) : json(nullptr)},
          {"usdVat", d.usdVat ? json(*d.usdVat) : json(nullptr)}, {"claimable", d.claimable},
          {"vatCode", taxReportsViewOptText(d.vatCode)}};
}

// A null position means that it does not apply, which differs from a position whose net is zero.
json position(const std::optional<VatPosition>& p) {
  if (!p) return nullptr;
  return {{"output", p->output}, {"input", p->input}, {"net", p->net}};
}

// Drops the sign before formatting because the words that `positionFigure` puts after the amount
// say which way the money goes.
std::string abs(std::int64_t v) { return dollars(v < 0 ? -v : v); }

// The position as a figure of the screen.
json positionFigure(const std::string& title, const VatPosition& p, bool whatIf) {
  // The sign of `net` picks the words, and zero counts as payable. A net of -12345 gives the
  // amount for 12345 followed by " to get back", or " would have come back" for a what-if
  // position.
  const std::string how = whatIf ? (p.net >= 0 ? " would have been paid" : " would have come back")
                                 : (p.net >= 0 ? " to pay" : " to get back");
  return {{"title", title},
          {"value", abs(p.net) + how},
          {"detail", dollars(p.output) + " out, " + dollars(p.input) + " claimable"}};
}

// Reads fixed positions: year at 0 to 3, month at 5 to 6, day at 8 to 9. The separators are not
// looked at, and text that is too short or has no digits in a field makes `substr` or `stoi`
// throw. The result is not tested for being a real calendar date.
std::chrono::year_month_day ymd(std::string_view date) {
  return {std::chrono::year{std::stoi(std::string(date.substr(0, 4)))},
          std::chrono::month{static_cast<unsigned>(std::stoi(std::string(date.substr(5, 2))))},
          std::chrono::day{static_cast<unsigned>(std::stoi(std::string(date.substr(8, 2))))}};
}

std::string dateText(std::chrono::year_month_day d) {
  // Ten characters and the terminator fit for a four-digit year. The zero padding matters because
  // `ymd` and `monthStart` cut dates by position, and `taxReportsScreen` compares them as text.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// The day after the same date `months` earlier (a missing day counts as the month's last).
std::string monthsBackStart(std::string_view today, int months) {
  using namespace std::chrono;
  const year_month_day t = ymd(today);
  // Subtracting from a year and month borrows from the year when needed: 2024-01 less 3 gives
  // 2023-10. The type is written in full because the parameter `months` hides the name brought in
  // by the using directive.
  const year_month back = year_month{t.year(), t.month()} - std::chrono::months{months};
  year_month_day same{back.year(), back.month(), t.day()};
  // For today 2024-05-31 and 3 months, 2024-02-31 does not exist, so it becomes 2024-02-29. This
  // must come before the conversion to `sys_days`, which would otherwise count the surplus days on
  // into March.
  if (!same.ok()) same = year_month_day{year_month_day_last{back.year(), month_day_last{back.month()}}};
  // The extra day keeps the first day from being counted twice: a period ending 2024-05-15 starts
  // on 2024-02-16, not 2024-02-15. Going through `sys_days` carries the addition over month and
  // year ends, so 2024-02-29 gives 2024-03-01.
  return dateText(year_month_day{sys_days{same} + days{1}});
}

// The first eight characters include the second hyphen: "2024-05-15" gives "2024-05-" and then
// "2024-05-01".
std::string monthStart(std::string_view today) { return std::string(today.substr(0, 8)) + "01"; }

std::string monthEnd(std::string_view today) {
  using namespace std::chrono;
  // The calendar type finds the last day, so leap years need no special case: any day in February
  // 2024 gives 2024-02-29.
  const year_month_day t = ymd(today);
  return dateText(year_month_day{year_month_day_last{t.year(), month_day_last{t.month()}}});
}

}  // namespace

// Also nested by the schedules and glance overloads below, so a key changed here changes in all
// three results.
json toJson(const VatWatch& w) {
  // Starts as an explicit array because a default `json` is null; with no points the reader still
  // gets an empty list.
  json points = json::array();
  for (const auto& p : w.points) points.push_back({{"date", p.date}, {"rolling", p.rolling}, {"forecast", p.forecast}});
  json unconverted = json::array();
  for (const auto& d : w.unconverted) unconverted.push_back(saleDoc(d));
  return {{"today", w.today}, {"threshold", w.threshold}, {"thresholdChecked", w.thresholdChecked},
          {"windowFrom", w.windowFrom}, {"taxable", w.taxable}, {"standard", w.standard}, {"zero", w.zero},
          {"exempt", w.exempt}, {"share", w.share}, {"toGo", w.toGo}, {"paceDays", w.paceDays},
          {"pacePerMonth", w.pacePerMonth}, {"passedOn", taxReportsViewOptText(w.passedOn)}, {"crossesOn", taxReportsViewOptText(w.crossesOn)},
          {"applyBy", taxReportsViewOptText(w.applyBy)}, {"expectedToExceed", w.expectedToExceed},
          {"level", std::string(vatWatchLevelName(w.level))}, {"points", std::move(points)},
          {"unconverted", std::move(unconverted)}};
}

// Documents without a conversion go in their own `unconverted` arrays, beside the lines and not
// among them. They carry the document alone, with no schedule amount, VAT or class, so a reader
// that wants every document must take both arrays.
json toJson(const VatSchedules& s) {
  json salesLines = json::array();
  for (const auto& l : s.sales.lines) {
    salesLines.push_back({{"doc", saleDoc(l.doc)}, {"registered", l.registered}, {"cls", l.cls}, {"amount", l.amount},
                          {"vat", l.vat}, {"vatOnTop", l.vatOnTop}, {"withoutVat", l.withoutVat}});
  }
  json salesUnconverted = json::array();
  for (const auto& d : s.sales.unconverted) salesUnconverted.push_back(saleDoc(d));
  json purchaseLines = json::array();
  for (const auto& l : s.purchases.lines) {
    purchaseLines.push_back({{"doc", purchaseDoc(l.doc)}, {"registered", l.registered}, {"amount", l.amount},
                             {"vat", l.vat}, {"status", std::string(purchaseStatusName(l.status))}, {"why", l.why}});
  }
  json purchasesUnconverted = json::array();
  for (const auto& d : s.purchases.unconverted) purchasesUnconverted.push_back(purchaseDoc(d));
  // Refers into `s` and is read while the result is being built; nothing is kept after the return.
  const auto& reg = s.business.registration;
  return {
      {"from", s.from},
      {"to", s.to},
      {"preparedAt", s.preparedAt},
      {"business",
       {{"name", s.business.name},
        {"tin", s.business.tin},
        {"vatNumber", s.business.vatNumber},
        {"registration", {{"registered", reg.registered}, {"from", taxReportsViewOptText(reg.from)}}}}},
      {"sales",
       {{"from", s.sales.from}, {"to", s.sales.to}, {"lines", std::move(salesLines)},
        {"before", salesTotals(s.sales.before)}, {"registered", salesTotals(s.sales.registered)},
        {"unconverted", std::move(salesUnconverted)}}},
      {"purchases",
       {{"from", s.purchases.from}, {"to", s.purchases.to}, {"lines", std::move(purchaseLines)},
        {"before", purchaseTotals(s.purchases.before)}, {"registered", purchaseTotals(s.purchases.registered)},
        {"unconverted", std::move(purchasesUnconverted)},
        {"suppliersWithoutVatNumber", s.purchases.suppliersWithoutVatNumber}}},
      {"positions",
       {{"registered", position(s.positions.registered)}, {"whatIf", position(s.positions.whatIf)},
        {"whatIfPricesUp", position(s.positions.whatIfPricesUp)}}},
      {"watch", s.watch ? toJson(*s.watch) : json(nullptr)},
  };
}

json toJson(const VatGlance& g) {
  // `kind` decides the shape of the result. Any value other than "period" gives the "watch" shape,
  // and the two have different keys, so a reader must look at `kind` before anything else.
  if (g.kind == "period") {
    return {{"kind", "period"},
            {"period", {{"label", g.period.label}, {"from", g.period.from}, {"to", g.period.to},
                        {"dueOn", taxReportsViewOptText(g.period.dueOn)}}},
            {"position", position(g.position)},
            {"unsupportedVat", g.unsupportedVat},
            {"unsupportedCount", g.unsupportedCount},
            {"withoutVat", {{"documents", g.withoutVat.documents}, {"vat", g.withoutVat.vat}}}};
  }
  // The watch may be absent even in this shape, in which case its key holds null.
  return {{"kind", "watch"},
          {"watch", g.watch ? toJson(*g.watch) : json(nullptr)},
          {"whatIf", position(g.whatIf)},
          {"whatIfPricesUp", position(g.whatIfPricesUp)},
          {"suppliersWithoutVatNumber", g.suppliersWithoutVatNumber}};
}

json vatSchedulesScreen(const VatSchedules& s) {
  const auto& reg = s.business.registration;
  // True when the schedule covers time on both sides of registration; it switches the note and the
  // figure titles below to their before-and-since wording.
  const bool both = spansRegistration(s);
  std::string note;
  // Each optional sentence ends with a space because the closing sentences are always appended. A
  // registered business whose schedule does not span registration gets the closing sentences
  // alone.
  if (!reg.registered) {
    note += "Not registered for VAT. The VAT figures are what registering would have meant for these sales and "
            "purchases. ";
  } else if (both && reg.from) {
    note += "Registered from " + longDate(*reg.from) +
            ": before that date the figures are what registering would have meant, from it the VAT actually charged "
            "and claimed. ";
  }
  note += "Everything is in US dollars, a ZWG document converted at the rate on its own date. A working paper, not a "
          "return; nothing here is sent to ZIMRA.";

  // The three sales and purchase figures are always shown. Up to three VAT positions follow, so
  // the list holds between three and six entries, in a fixed order.
  const Figures f = figuresOf(s);
  json figures = json::array();
  figures.push_back({{"title", "Taxable sales"},
                     {"value", dollars(f.taxable)},
                     {"detail", "Standard " + dollars(f.standard) + ", zero rated " + dollars(f.zero)}});
  figures.push_back({{"title", "Exempt sales"},
                     {"value", dollars(f.exempt)},
                     {"detail", "Not taxable, and not counted towards the threshold"}});
  figures.push_back({{"title", "Purchases"},
                     {"value", dollars(f.purchases)},
                     {"detail", dollars(f.fromRegistered) + " from suppliers with a VAT number"}});
  const VatPositions& p = s.positions;
  // Presence of a position decides whether it is shown, and `both` decides its title alone. A
  // schedule that spans registration can therefore show what was actually charged next to the
  // what-if figures for the earlier part.
  if (p.registered) figures.push_back(positionFigure(both ? "VAT since registering" : "VAT for the period", *p.registered, false));
  if (p.whatIf) {
    figures.push_back(positionFigure(both ? "Before registering, prices unchanged" : "If registered, prices unchanged",
                                     *p.whatIf, true));
  }
  if (p.whatIfPricesUp) {
    figures.push_back(positionFigure(both ? "Before registering, prices raised" : "If registered, prices raised",
                                     *p.whatIfPricesUp, true));
  }
  json withoutVat = nullptr;
  if (const auto n = withoutVatNote(s)) withoutVat = {{"heading", n->heading}, {"text", n->text}};
  // Sales come before purchases; the array is empty when neither note applies.
  json notes = json::array();
  if (const auto n = unconvertedSalesNote(s)) notes.push_back(*n);
  if (const auto n = unconvertedPurchasesNote(s)) notes.push_back(*n);

  // Unconverted documents are added to the lines because the sentence speaks of every document.
  // With 1 sales line, 3 purchase lines and 1 unconverted purchase it reads "1 sales document and
  // 4 purchases in the period, every one on the paper."
  const std::int64_t salesCount = static_cast<std::int64_t>(s.sales.lines.size() + s.sales.unconverted.size());
  const std::int64_t purchaseCount =
      static_cast<std::int64_t>(s.purchases.lines.size() + s.purchases.unconverted.size());
  const std::string count = std::to_string(salesCount) + (salesCount == 1 ? " sales document and " : " sales documents and ") +
                            std::to_string(purchaseCount) + (purchaseCount == 1 ? " purchase" : " purchases") +
                            " in the period, every one on the paper.";
  // The watch appears here as a finished sentence or null, unlike `toJson`, which sends its
  // figures and points as an object.
  return {{"note", note},
          {"figures", std::move(figures)},
          {"withoutVat", std::move(withoutVat)},
          {"watch", s.watch ? json(watchSentence(*s.watch)) : json(nullptr)},
          {"suppliers", taxReportsViewOptText(suppliersNote(s.purchases.suppliersWithoutVatNumber))},
          {"notes", std::move(notes)},
          {"prints",
           json::array({{{"which", "sales"}, {"label", "Print sales schedule"}},
                        {{"which", "purchases"}, {"label", "Print purchases schedule"}},
                        {{"which", "both"}, {"label", "Print both with the summary"}}})},
          {"saveLabel", "Save as a spreadsheet"},
          {"fileName", vatSchedulesFileName(s.from, s.to)},
          {"count", count}};
}

// Builds the return for one currency: the output side, the input side, the net position and the
// reconciliation. The formatting helpers take the currency from the report, so figures in another
// currency must not be mixed in.
json vatReturnScreen(const VatReturnFigures& f) {
  const OutputTaxReport& r = f.report;
  const std::string& cur = r.currency;
  auto money = [&](std::int64_t cents) { return data::formatMoney(cents, cur); };
  // Brackets mark a deduction. They go round the amount as given, without changing its sign, so
  // the caller passes the size of the deduction.
  auto bracketed = [&](std::int64_t cents) { return "(" + data::formatMoney(cents, cur) + ")"; };
  auto row = [](std::string label, std::string exclusive, std::string vat, bool total = false) {
    return json{{"label", std::move(label)}, {"exclusive", std::move(exclusive)}, {"vat", std::move(vat)}, {"total", total}};
  };
  // Zero rated and exempt supplies carry no tax, so their VAT cell is a fixed zero. The total row
  // is read from the report, not added up from the rows above it, so a new row here does not alter
  // the total.
  json output = {
      {"heading", "Output tax, " + cur},
      {"rows", json::array({row("Standard rated", money(r.standardRated.exclusiveCents), money(r.standardRated.vatCents)),
                            row("Zero rated", money(r.zeroRated.exclusiveCents), money(0)),
                            row("Exempt", money(r.exempt.exclusiveCents), money(0)),
                            row("Less credit notes", bracketed(r.creditNotes.exclusiveCents), bracketed(r.creditNotes.vatCents)),
                            row("Add debit notes", money(r.debitNotes.exclusiveCents), money(r.debitNotes.vatCents)),
                            row("Output tax for the period", money(r.netSuppliesExclusiveCents), money(r.netOutputTaxCents), true)})}};
  json input = {{"heading", "Input tax, " + cur}};
  // Both branches set `rows`, `problem` and `none`, so the reader finds the same keys either way.
  // Having no input summary is different from a summary of zeros: it gives an empty table with an
  // explanation.
  if (f.input) {
    const InputTaxSummary& s = *f.input;
    json rows = json::array({row("Claimable, supported by a tax invoice", money(s.claimable.netCents), money(s.claimable.vatCents))});
    // Either amount is enough to show the row, so a net of 0 with VAT of 50 cents still appears.
    if (s.unsupported.netCents != 0 || s.unsupported.vatCents != 0) {
      rows.push_back(row("Claimed but not supported, excluded", money(s.unsupported.netCents), money(s.unsupported.vatCents)));
    }
    rows.push_back(row("Purchases carrying no claimable VAT", money(s.notClaimed.netCents), money(0)));
    // Repeats the claimable figures on purpose: unsupported and unclaimed purchases are listed
    // above but do not count towards the deduction.
    rows.push_back(row("Input tax deducted", money(s.claimable.netCents), money(s.claimable.vatCents), true));
    input["rows"] = std::move(rows);
    input["none"] = nullptr;
    // The warning follows the summary's own `clean` flag, not the amount test used for the row
    // above.
    if (!s.clean) {
      input["problem"] = {{"heading", money(s.unsupported.vatCents) + " of input tax cannot be supported"},
                          {"text", "It has been left out of the position below. A claim needs the supplier's VAT "
                                   "number on their tax invoice; without it ZIMRA will disallow it."},
                          {"list", s.problems}};
    } else {
      input["problem"] = nullptr;
    }
  } else {
    input["rows"] = json::array();
    input["problem"] = nullptr;
    input["none"] = "No purchases were recorded in Kestro POS for this period, so there is no input side. Record "
                    "expenses and goods received here and they will appear on the return.";
  }
  json positionView = nullptr;
  // Needs the input side as well as the position. Without recorded purchases the position is null
  // even if one was supplied, since output tax alone is not a net figure.
  if (f.input && f.position) {
    const NetVatPosition& p = *f.position;
    json rows = json::array({row("Output tax on supplies", "", money(p.outputTaxCents))});
    // This row breaks down the output tax above it and is not a further amount; nothing is added
    // or subtracted here.
    if (f.recovered) rows.push_back(row("of which, on bad debts recovered (section 22(3))", "", money(f.recovered->outputTaxCents)));
    rows.push_back(row("Less input tax deducted", "", bracketed(p.inputTaxCents)));
    // `payable` chooses the words and the sign is dropped from the amount. A net of -5000 cents
    // with `payable` false reads "Refundable by ZIMRA" with the amount for 5000 cents.
    rows.push_back(row(p.payable ? "Payable to ZIMRA" : "Refundable by ZIMRA", "",
                       money(p.netCents < 0 ? -p.netCents : p.netCents), true));
    positionView = {{"heading", "Net VAT position, " + cur}, {"rows", std::move(rows)}};
  }

  const DocumentRegister& reg = r.reconciliation;
  json details = json::array();
  // Puts the separator before each part once there is text, so none is left at the end: two parts
  // "a" and "b" give "a; b".
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
  };
  auto invoice = [](const std::string& no) { return no.empty() ? std::string("Unnumbered document") : no; };
  // The detail rows depend on the same `clean` flag as the verdict, so a register that ties shows
  // none. Otherwise each list that has entries adds one row, and a document can appear under
  // several headings.
  if (!reg.clean) {
    if (!reg.unaccepted.empty()) {
      std::vector<std::string> parts;
      for (const auto& e : reg.unaccepted) {
        // Reads like "INV-7 (no. 57, " followed by the status and a bracket. The global number
        // still identifies a document that has no invoice number.
        parts.push_back(invoice(e.invoiceNo) + " (no. " + std::to_string(e.receiptGlobalNo) + ", " + e.status + ")");
      }
      details.push_back({{"what", "Not accepted by ZIMRA"}, {"detail", join(parts)}});
    }
    if (!reg.preRegistration.empty()) {
      std::vector<std::string> parts;
      for (const auto& e : reg.preRegistration) {
        parts.push_back(invoice(e.invoiceNo) + " (no. " + std::to_string(e.receiptGlobalNo) + ")");
      }
      details.push_back({{"what", "Issued before registration"},
                         {"detail", join(parts) + ". These are supplies and are included above, but can never be "
                                                  "tied to a fiscal record."}});
    }
    if (!reg.gaps.empty()) {
      std::string list;
      // Gaps are written out one by one, not as ranges: 41, 42 and 45 give "Receipt numbers 41,
      // 42, 45".
      for (auto g : reg.gaps) list += (list.empty() ? "" : ", ") + std::to_string(g);
      details.push_back({{"what", "Missing from the sequence"}, {"detail", "Receipt numbers " + list}});
    }
    if (!reg.voidedInBooks.empty()) {
      std::vector<std::string> parts;
      for (const auto& e : reg.voidedInBooks) {
        // The tax is shown for each document because it is the amount by which the books and the
        // return differ, and so what a credit note would have to clear.
        parts.push_back(invoice(e.invoiceNo) + " (no. " + std::to_string(e.receiptGlobalNo) + ", " + money(e.taxCents) +
                        " tax)");
      }
      details.push_back({{"what", "Voided in the books"},
                         {"detail", join(parts) + ". A void reverses the books but cannot withdraw a fiscal invoice, "
                                                  "so these are still declared above. The books and this return "
                                                  "differ by their tax until a credit note is raised against each."}});
    }
    if (!reg.daysNotConfirmed.empty()) {
      std::vector<std::string> parts;
      for (const auto& d : reg.daysNotConfirmed) {
        // The error code is added in brackets if there is one; otherwise the day number stands
        // alone, as in "day 12".
        parts.push_back("day " + std::to_string(d.fiscalDayNo) + (d.closeErrorCode ? " (" + *d.closeErrorCode + ")" : ""));
      }
      details.push_back({{"what", "Fiscal days not confirmed closed"},
                         {"detail", join(parts) + ". A day that is not closed can still gain or lose receipts."}});
    }
    if (!reg.unreadable.empty()) {
      std::vector<std::string> parts;
      for (const auto& e : reg.unreadable) {
        parts.push_back("Receipt number " + std::to_string(e.receiptGlobalNo) +
                        " could not be read, so its tax is not in these figures.");
      }
      std::string text;
      // These parts are full sentences ending in a full stop, so they are joined with a space
      // instead of through `join`, which would add semicolons.
      for (const auto& p : parts) text += (text.empty() ? "" : " ") + p;
      details.push_back({{"what", "Could not be read"}, {"detail", text}});
    }
  }
  // Given whether or not the register ties. The plural follows the number of documents read, not
  // the number accepted, so one document reads "1 fiscal document read, of which 1 accepted by
  // ZIMRA."
  const std::string docs = std::to_string(reg.documentCount) +
                           (reg.documentCount == 1 ? " fiscal document read, of which " : " fiscal documents read, of which ") +
                           std::to_string(reg.acceptedCount) +
                           " accepted by ZIMRA. Figures come from the receipts as submitted, not recomputed from the "
                           "sales behind them.";
  // `ties` and `verdict` come from the same flag and cannot disagree. The print text mentions
  // purchases only when there is an input summary, matching what the input table shows.
  return {{"output", std::move(output)},
          {"input", std::move(input)},
          {"position", std::move(positionView)},
          {"reconciliation",
           {{"heading", "Reconciliation to ZIMRA"},
            {"ties", reg.clean},
            {"verdict", reg.clean ? "Ties to the fiscal record" : "Does not tie"},
            {"summary", f.registerSummary},
            {"columns", json::array({"What", "Detail"})},
            {"rows", std::move(details)}}},
          {"print",
           {{"label", "Print for a practitioner"},
            {"title", f.workingPaperTitle},
            {"text", std::string("An A4 page carrying the figures, the reconciliation, the schedules and a basis of "
                                 "preparation") +
                         (f.input ? ", including the purchases and what supports them" : "") + ". Marked unreviewed."}}},
          {"count", docs}};
}

std::vector<QuickPeriod> scheduleQuickPeriods(bool registered, std::optional<VatCategory> category,
                                              std::string_view today) {
  std::vector<QuickPeriod> out;
  if (registered) {
    const CurrentVatPeriod period = currentVatPeriod(category, today);
    // Takes the start of the VAT period but ends today, not at the period's own end, so this
    // choice covers the period so far.
    out.push_back({"period", "This VAT period", period.from, std::string(today)});
  }
  // Both of these are offered whether or not the business is registered, and both end today. With
  // today 2024-05-15 the quarter runs from 2024-02-16.
  out.push_back({"quarter", "Last 3 months", monthsBackStart(today, 3), std::string(today)});
  out.push_back({"year", "Last 12 months", trailingYearStart(today), std::string(today)});
  return out;
}

json taxReportsScreen(const TaxReportsContext& c) {
  // Each end falls back on its own to the current month. With today 2024-05-15, two empty ends
  // give 2024-05-01 to 2024-05-31, and a given start with an empty end runs to 2024-05-31.
  const std::string from = c.from.empty() ? monthStart(c.today) : c.from;
  const std::string to = c.to.empty() ? monthEnd(c.today) : c.to;
  std::vector<std::string> currencies;
  for (const auto& cur : c.currencies) {
    // Keeps the caller's order, which matters because the first entry can become the selected
    // currency below.
    if (cur == "USD" || cur == "ZWG") currencies.push_back(cur);
  }
  // Must come before the choice below: `front()` on an empty vector is undefined, and this ensures
  // there is an entry to take.
  if (currencies.empty()) currencies = {"USD", "ZWG"};
  // The base currency is selected if it survived the filter. With USD and ZWG on offer and any
  // other base currency, USD is selected.
  const std::string currency =
      std::find(currencies.begin(), currencies.end(), c.baseCurrency) != currencies.end() ? c.baseCurrency : currencies.front();

  json quick = json::array();
  for (const auto& q : scheduleQuickPeriods(c.registered, c.category, c.today)) {
    quick.push_back({{"id", q.id}, {"label", q.label}, {"from", q.from}, {"to", q.to}});
  }
  // `periodError` compares the dates as text, which matches calendar order while both are
  // zero-padded year-month-day; a one-day period, with equal ends, is accepted. `quickDefault`
  // tests the same registered flag as `scheduleQuickPeriods`, because the "period" choice exists
  // only for a registered business and the default must name an entry in the list.
  return {
      {"title", "Tax reports"},
      {"views", json::array({{{"id", "vat"}, {"label", "VAT return"}, {"enabled", true}},
                             {{"id", "schedules"}, {"label", "VAT schedules"}, {"enabled", true}},
                             {{"id", "income"}, {"label", "Income tax"}, {"enabled", true}}})},
      {"vat",
       {{"warning",
         "These figures are unreviewed and no period-end adjustment has been made, so they are a working paper for a "
         "practitioner rather than a VAT7 and cannot be filed on their own. Only purchases recorded in Kestro POS "
         "appear on the input side."},
        {"fromLabel", "From"},
        {"toLabel", "To"},
        {"from", from},
        {"to", to},
        {"currencyLabel", "Currency"},
        {"currencies", currencies},
        {"currency", currency},
        {"currencyNote",
         "A separate return per currency. Which currency a supply was invoiced in is what counts, not what the "
         "customer paid with."},
        {"produce", "Produce report"},
        {"producing", "Reading the fiscal documents."},
        {"periodError", from > to ? json("The period ends before it starts.") : json(nullptr)}}},
      {"schedules",
       {{"fromLabel", "From"},
        {"toLabel", "To"},
        {"quick", std::move(quick)},
        {"quickDefault", c.registered ? "period" : "year"},
        {"reading", "Reading the sales and purchases."},
        {"backwards", "The period ends before it starts."},
        {"saved", "Saved to "},
        {"savedPlain", "Saved."},
        {"notSaved", "The file was not saved."}}},
  };
}

}  // namespace kestro::fiscal
