/*
 * Turns the returns of the open business into the JSON the Returns screen draws: overview rows,
 * the employee upload panel and the return that is opened. returnsView is the entry; it checks
 * permission, lays down empty values, then lists the monthly and QPD rows and compares them with
 * the head and month asked for. A PAYE or NSSA return is laid out by openReturn from one
 * ReturnPosition, a QPD return by qpdReturnPanel, and a printable page is added. What the person
 * is typing comes in with the arguments of the call; nothing is kept here between calls.
 */
#include "app/payroll/ui/returns_screen.h"

#include <nlohmann/json.hpp>

#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/documents/print_helpers.h"
#include "app/payroll/return_paper.h"
#include "app/payroll/return_position.h"
#include "app/payroll/ui/tax_file_panels.h"
#include "app/payroll/tax_file_reads.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/data/permissions.h"

namespace kestro::payroll {

using nlohmann::json;

namespace {

// A missing key, a non-object or a value that is not a string reads as empty text instead of
// throwing.
std::string returnsScreenTextArg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// The last sentence is the answer for any state not listed above it, so a new state needs its own
// line or it shows as Filed and paid.
std::string_view statePill(std::string_view state) {
  if (state == "nothing") return "Nothing to file";
  if (state == "attention") return "Needs attention";
  if (state == "ready") return "Ready to review";
  if (state == "filed") return "Filed";
  return "Filed and paid";
}

// A typed amount read as money: {minor} or {problem}; nothing typed reads as none.
json typedAmount(const std::string& typed) {
  // Three outcomes are told apart by the two fields: both null when nothing but spaces or tabs is
  // typed, minor filled when the text reads as money, problem filled when it does not. The payment
  // form relies on the first to put in what is left.
  if (typed.find_first_not_of(" \t") == std::string::npos) return {{"minor", nullptr}, {"problem", nullptr}};
  const data::TypedReading r = data::readMoneyText(typed);
  if (!r) return {{"minor", nullptr}, {"problem", r.error}};
  return {{"minor", *r.value}, {"problem", nullptr}};
}

json methods(bool owing) {
  json m = json::array({{{"value", "bank"}, {"label", "Bank"}},
                        {{"value", "cash"}, {"label", "Cash"}},
                        {{"value", "mobile"}, {"label", "Mobile money"}}});
  if (owing) m.push_back({{"value", "owing"}, {"label", "Not paid yet"}});
  return m;
}

// Lays out one month's PAYE or NSSA return from its position, with no database reads of its own.
// p.head picks the side: for paye, p.paye has to be filled, for another head p.nssa. Parts that do
// not apply, such as the TaRMS comparison, the payment form or the unlinked payments, are left out
// of the JSON.
json openReturn(const ReturnPosition& p, const std::string& currency, const std::string& today, const json& typed) {
  const auto money = [&](std::int64_t minor) { return data::formatMoney(minor, currency); };
  const bool paye = p.head == "paye";
  const ReturnDue due = returnDueDates(p.month);
  json out{{"head", p.head}, {"month", p.month}, {"loadingText", "Building the return."}};
  out["heading"] = std::string(paye ? "PAYE" : "NSSA") + " return for " + p.label;
  out["dueText"] = paye ? "Return to ZIMRA on TaRMS by " + data::formatDate(due.returnBy) + ", paid by " +
                              data::formatDate(due.payBy) + "."
                        : "To NSSA's self-service portal by " + data::formatDate(due.payBy) +
                              ", with the P4A remittance advice.";
  out["paperText"] = "Prepared from the books; a working paper for review, not ZIMRA's or NSSA's own form.";
  // An overpaid return has a negative leftMinor; it is shown as nil to pay, and the payment form
  // below stays away. With -500 in leftMinor, left is 0.
  const std::int64_t left = std::max<std::int64_t>(0, p.leftMinor);
  json figures = json::array();
  const auto& checks = paye ? p.paye->checks : p.nssa->checks;
  if (paye) {
    figures.push_back({{"label", "employees"}, {"value", std::to_string(p.paye->employees)}});
    figures.push_back({{"label", "gross pay"}, {"value", money(p.paye->totals.grossMinor)}});
    figures.push_back({{"label", "PAYE and AIDS levy"}, {"value", money(p.paye->totals.payeMinor)}});
  } else {
    figures.push_back({{"label", "employees"}, {"value", std::to_string(p.nssa->lines.size())}});
    figures.push_back({{"label", "insurable earnings"}, {"value", money(p.nssa->insurableMinor)}});
    figures.push_back({{"label", "to pay, both shares"}, {"value", money(p.nssa->toPayMinor)}});
  }
  figures.push_back({{"label", "still to pay"}, {"value", money(left)}});
  out["figures"] = figures;

  json checkRows = json::array();
  for (const ReturnCheck& c : checks) {
    checkRows.push_back({{"pill", c.ok ? "Passed" : c.blocks ? "Stops filing" : "Note"},
                         {"kind", c.ok ? "ok" : c.blocks ? "blocks" : "note"},
                         {"text", c.text}});
  }
  out["checksHeading"] = "Checks";
  out["checks"] = checkRows;

  // Each row and the total are plain arrays matched to the columns by position: seven cells for
  // PAYE, five for NSSA. A column added or moved has to change in the heading, the rows and the
  // total together; the total's second cell is empty to keep the place of the TIN or NSSA number.
  json rows = json::array();
  json total;
  if (paye) {
    out["columns"] = json::array({"Employee", "TIN", "Gross", "NSSA", "Tax", "AIDS levy", "PAYE"});
    for (const PayeLine& l : p.paye->lines) {
      std::string name = l.name;
      // Both notes can follow the same name: two payslips with fds false give "Tendai (2 payslips)
      // (Non-FDS template)".
      if (l.slips > 1) name += " (" + std::to_string(l.slips) + " payslips)";
      if (!l.fds) name += " (Non-FDS template)";
      rows.push_back(json::array({name, l.tin.value_or("none"), money(l.sums.grossMinor), money(l.sums.nssaEmployeeMinor),
                                  money(l.sums.taxMinor), money(l.sums.aidsLevyMinor), money(l.sums.payeMinor)}));
    }
    const PayeSums& t = p.paye->totals;
    total = json::array({"Total", "", money(t.grossMinor), money(t.nssaEmployeeMinor), money(t.taxMinor),
                         money(t.aidsLevyMinor), money(t.payeMinor)});
  } else {
    out["columns"] = json::array({"Employee", "NSSA number", "Insurable", "Employee", "Employer"});
    for (const NssaLine& l : p.nssa->lines) {
      rows.push_back(json::array({l.name + (l.exempt ? " (not liable)" : ""), l.nssaNumber.value_or("none"),
                                  money(l.insurableMinor), money(l.employeeMinor), money(l.employerMinor)}));
    }
    total = json::array({"Total", "", money(p.nssa->insurableMinor), money(p.nssa->employeeMinor),
                         money(p.nssa->employerMinor)});
  }
  out["employeesHeading"] = "Employees";
  out["rows"] = rows;
  out["total"] = total;
  out["templateNote"] = paye ? std::string(PAYE_FILE_NOTE)
                             : std::string("The file to upload to NSSA's self-service portal is laid out in the columns "
                                           "of NSSA's P4 template once that template has been read into Kestro; until "
                                           "then, type these figures in from this page.");

  if (paye) {
    // `stored` is the figure saved earlier, `typed` the one now in the field. The comparison below
    // works on the saved one, so typing alone does not change it.
    json t{{"heading", "After uploading to TaRMS"},
           {"text", "TaRMS works the PAYE and AIDS levy out itself. Type in the total it shows, so Kestro can say "
                    "whether it agrees with what was deducted."},
           {"fieldLabel", "PAYE and AIDS levy on TaRMS (" + currency + ")"},
           {"stored", p.paye->tarms ? json(data::formatMinor(p.paye->tarms->minor)) : json("")},
           {"typed", typedAmount(returnsScreenTextArg(typed, "tarms"))},
           {"compareLabel", "Compare"},
           {"savedText", "TaRMS's figure saved."}};
    if (p.paye->tarms) {
      // Positive when TaRMS asks for more than was deducted, negative when it asks for less. With
      // 105000 on TaRMS and 100000 deducted it is 5000, and the staff are short by that; the other
      // way round it is -5000, and the pill drops the sign because the sentence tells the
      // direction.
      const std::int64_t diff = p.paye->tarms->differenceMinor;
      if (diff == 0) {
        t["pill"] = "Agrees";
        t["comparison"] = "TaRMS asks for " + money(p.paye->tarms->minor) + ", exactly what was deducted.";
      } else {
        t["pill"] = "TaRMS differs by " + money(diff < 0 ? -diff : diff);
        t["comparison"] = "TaRMS asks for " + money(p.paye->tarms->minor) + "; the payslips deducted " +
                          money(p.paye->totals.payeMinor) + "." +
                          (diff > 0 ? " The business owes TaRMS's figure. Recover the shortfall from the staff on a "
                                      "later run, or bear it, which counts as pay to them."
                                    : " Too much was deducted, and the excess is owed back to the staff.");
        t["advice"] = "Look first for a missing credit or a run not posted; post the difference once it is understood.";
        // An entry of kind difference means it was posted before; the buttons then give way to a
        // sentence, so the same difference is not offered for posting twice.
        const bool posted = std::any_of(p.entries.begin(), p.entries.end(),
                                        [](const FilingEntry& e) { return e.kind == "difference"; });
        if (posted) {
          t["postedText"] = "The difference is posted.";
        } else if (diff > 0) {
          // `how` is the choice postTarmsDifference takes. A shortfall can be recovered or borne,
          // so there are two buttons; an excess has one, which also sends recover, so `how` alone
          // does not tell which way the difference goes.
          t["buttons"] = json::array({{{"label", "Recover from staff"}, {"how", "recover"}, {"doneText", "Posted, to recover from staff."}},
                                      {{"label", "The business bears it"}, {"how", "bear"}, {"doneText", "Posted, borne by the business."}}});
        } else {
          t["buttons"] = json::array({{{"label", "Owe it back to staff"}, {"how", "recover"}, {"doneText", "Posted, owed back to staff."}}});
        }
        t["date"] = today;
      }
    }
    out["tarms"] = t;
  }

  const bool filed = p.filing && p.filing->filedOn;
  json f{{"heading", "Filed"}};
  if (filed) {
    f["text"] = "Filed on " + data::formatDate(*p.filing->filedOn) + ", reference " + p.filing->reference.value_or("none") + ".";
    f["clearLabel"] = "Clear";
    f["clearedText"] = "Filing cleared.";
  } else {
    f["dateLabel"] = "Filed on";
    f["date"] = today;
    f["referenceLabel"] = paye ? "ZIMRA's reference" : "NSSA's reference";
    f["referenceHint"] = "From the acknowledgement";
    f["markLabel"] = "Mark as filed";
    // Needs lines as well as cleared checks, so a month with nobody on it cannot be marked as
    // filed.
    f["mayMark"] = p.ready && p.hasLines;
    f["notReadyText"] = p.ready ? json(nullptr) : json("Clear what stops filing first.");
    f["markedText"] = "Marked filed.";
  }
  out["filed"] = f;

  json paid{{"heading", "Paid"}};
  json entries = json::array();
  for (const FilingEntry& e : p.entries) {
    if (e.kind == "difference") continue;
    entries.push_back({{"date", data::formatDate(e.date)},
                       {"what", e.kind == "penalty" ? "Penalty or interest: " + e.memo : e.memo},
                       {"amount", money(e.amountMinor)}});
  }
  paid["entries"] = entries;
  if (left > 0) {
    json pay = typedAmount(returnsScreenTextArg(typed, "payAmount"));
    // Nothing typed means paying the rest. Text that cannot be read keeps its null amount and its
    // problem, so the full sum is not put in behind a typing mistake.
    if (pay["minor"].is_null() && pay["problem"].is_null()) pay["minor"] = left;
    paid["form"] = {{"dateLabel", "Paid on"},       {"date", today},
                    {"amountLabel", "Amount (" + currency + ")"}, {"amountDefault", data::formatMinor(left)},
                    {"amount", pay},                {"fromLabel", "Paid from"},
                    {"methods", methods(false)},    {"referenceLabel", "Reference"},
                    {"referenceHint", "Transfer number"}, {"recordLabel", "Record the payment"},
                    {"recordedText", "Payment recorded and linked to the return."}};
    // Offered only along with the payment form, while something is left to pay. The entryId of the
    // row is what linkReturnPayment takes to tie that payment to this return.
    if (!p.unlinked.empty()) {
      json u = json::array();
      for (const UnlinkedPayment& x : p.unlinked) {
        u.push_back({{"entryId", x.entryId},
                     {"text", data::formatDate(x.date) + ", " + x.memo + ", " + money(x.amountMinor)}});
      }
      paid["unlinked"] = {{"intro", "Already paid from Amounts Owed or Bank Reconciliation? Link that payment instead "
                                    "of recording it twice:"},
                          {"rows", u},
                          {"linkLabel", "Link to this return"},
                          {"linkedText", "Payment linked."}};
    }
  } else if (p.hasLines) {
    paid["fullText"] = "Paid in full.";
  }
  out["paid"] = paid;

  // Stands apart from `left`, so a penalty can be recorded on a return already paid. Its amount
  // has no default: an empty field stays null.
  out["penalty"] = {{"heading", "A penalty or interest charged on this return"},
                    {"text", "Goes to Tax Penalties and Interest, which is never deducted for income tax, and never "
                             "into the return's own payment."},
                    {"amountLabel", "Amount (" + currency + ")"},
                    {"amount", typedAmount(returnsScreenTextArg(typed, "penaltyAmount"))},
                    {"fromLabel", "Paid from"},
                    {"methods", methods(true)},
                    {"date", today},
                    {"recordLabel", "Record the penalty"},
                    {"recordedText", "Penalty recorded."}};

  json liabilityRows = json::array();
  for (const PayableMonth& m : p.liability.rows) {
    liabilityRows.push_back({{"label", m.label + ", not yet paid"}, {"amount", money(m.leftMinor)}});
  }
  // Tested for not being zero, so an unexplained sum below zero is shown as well; the row is left
  // out when the returns explain the balance in full.
  if (p.liability.unexplainedMinor != 0) {
    liabilityRows.push_back({{"label", "Not explained by any return (an opening balance, or a payment not linked)"},
                             {"amount", money(p.liability.unexplainedMinor)}});
  }
  liabilityRows.push_back({{"label", "Balance in the books"}, {"amount", money(p.liability.balanceMinor)}, {"strong", true}});
  out["liability"] = {{"heading", std::string(paye ? "PAYE Payable" : "NSSA Payable") + " explained by its returns"},
                      {"rows", liabilityRows}};
  out["refusedText"] = "It was not recorded.";
  out["printFailedText"] = "It could not be printed.";
  return out;
}

}  // namespace

// `args` may hold open {head, month}, typed {tarms, payAmount, penaltyAmount} and
// includeRegistered; missing parts read as nothing open, typed or asked for. Permission comes
// first, and either of the two is enough; a person with neither gets back a title and a sentence
// before any return is read.
json returnsView(const state::StoreState& st, const json& args) {
  json view{{"title", "Returns"}};
  if (!data::hasPermission(st.currentStaff, "payroll") && !data::hasPermission(st.currentStaff, "accounting")) {
    view["allowed"] = false;
    view["deniedText"] = "Returns are for the owner or a manager with the payroll or accounting permission.";
    return view;
  }
  view["allowed"] = true;
  // A payment dated into a signed-off reconciliation is refused with a sentence ending so; a
  // person who may do the accounting may then confirm it.
  books::addSignOffConfirm(view, st.currentStaff);
  view["intro"] =
      "Each month's PAYE and NSSA returns, built from the payroll runs you posted and checked against the books. PAYE "
      "goes to ZIMRA on TaRMS: return by the 5th, payment by the 10th. NSSA's return goes to NSSA's own self-service "
      "portal, not TaRMS. The QPD return (ITF 12B) goes on TaRMS by each quarterly payment date, built from the tax "
      "computation's estimate. Kestro prepares and checks them; you upload, submit and pay, then record it here.";
  view["loadingText"] = "Reading the payroll.";
  view["columns"] = json::array({"Return", "Period", "Due", "State", "Amount", ""});
  const auto businessId = st.businessId();
  // These keys are set before the early return below, so a screen with no business open still
  // finds rows, open, upload and openQpd, empty or null.
  view["rows"] = json::array();
  view["open"] = nullptr;
  view["upload"] = nullptr;
  view["openQpd"] = nullptr;
  if (!st.ctx || !businessId) return view;
  ReturnsService returns(st.ctx->db());
  PayrollService payroll(st.ctx->db());
  const std::string currency = st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
  const std::string today = data::todayLocal(st.clock());
  // The conditional makes a copy, as one branch is a temporary, and the reference keeps that copy
  // alive. Without an open entry both texts below come out empty, and no QPD row is opened.
  const json& open = args.is_object() && args.contains("open") ? args["open"] : json(nullptr);
  const std::string openHead = returnsScreenTextArg(open, "head"), openMonth = returnsScreenTextArg(open, "month");

  json rows = json::array();
  for (const OverviewRow& r : returnsOverview(returns, payroll, *businessId, today, currency)) {
    const bool isOpen = r.head == openHead && r.month == openMonth;
    // The note is dropped for ready and nothing, and a month with nothing to file has no label to
    // open it: attention gives the pill, the note and Open, while nothing gives the pill without
    // either.
    rows.push_back({{"head", r.head},
                    {"month", r.month},
                    {"returnName", r.head == "paye" ? "PAYE" : "NSSA"},
                    {"period", r.label},
                    {"due", data::formatDate(r.due)},
                    {"state", r.state},
                    {"pill", statePill(r.state)},
                    {"note", r.state == "ready" || r.state == "nothing" ? json(nullptr) : json(r.note)},
                    {"amount", r.amountMinor ? data::formatMoney(*r.amountMinor, currency) : std::string()},
                    {"openLabel", r.state == "nothing" ? json(nullptr) : json(isOpen ? "Close" : "Open")},
                    {"isOpen", isOpen}});
  }
  // The year's QPD returns, read from the tax computation; one opens from its due month.
  for (const json& q : qpdOverviewRows(st, today)) {
    const bool isOpen = openHead == "qpd" && q["month"] == openMonth;
    const std::string rowState = q["state"];
    rows.push_back({{"head", "qpd"},
                    {"month", q["month"]},
                    {"returnName", "QPD (ITF 12B)"},
                    {"period", q["label"]},
                    {"due", data::formatDate(q["due"].get<std::string>())},
                    {"state", rowState},
                    {"pill", statePill(rowState)},
                    {"note", rowState == "ready" || rowState == "nothing" ? json(nullptr) : q["note"]},
                    {"amount", q["amountMinor"].is_null() ? std::string() : data::formatMoney(q["amountMinor"], currency)},
                    {"openLabel", rowState == "nothing" ? json(nullptr) : json(isOpen ? "Close" : "Open")},
                    {"isOpen", isOpen}});
    if (isOpen) {
      // Built for the open row only, as the panel works the whole year's tax computation. The row
      // supplies the year and quarter, since the screen sends just the month.
      json panel = qpdReturnPanel(st, q["year"], q["quarter"],
                                         args.is_object() && args.contains("typed") ? args["typed"] : json(nullptr));
      // The panel may be null, and then goes out as it is, without a print entry. Otherwise the
      // paper is rendered here and its source removed, so the view carries the finished page
      // alone.
      if (panel.is_object() && panel.contains("paper")) {
        const documents::PrintResult printed =
            documents::printReportA4(documents::printReportFromJson(panel["paper"]), data::formatDate(today));
        panel["print"] = {{"label", panel["printLabel"]}, {"html", printed.dialogHtml}, {"jobName", printed.jobName}};
        panel.erase("paper");
        panel.erase("printLabel");
      }
      view["openQpd"] = std::move(panel);
    }
  }
  view["rows"] = rows;
  // Comparing with the JSON value true asks for a real boolean: a 1 or the text "true" counts as
  // false.
  const bool includeRegistered =
      args.is_object() && args.contains("includeRegistered") && args["includeRegistered"] == true;
  view["upload"] = employeeUploadPanel(employeeUploadFor(payroll, *businessId, includeRegistered), includeRegistered);
  // Without a position for that head and month `open` stays null. The position is read once and
  // serves both the page and its paper, so the two are worked from the same figures.
  if (auto p = returnPosition(returns, payroll, *businessId, openHead, openMonth)) {
    json opened = openReturn(*p, currency, today, args.is_object() && args.contains("typed") ? args["typed"] : json(nullptr));
    // A PAYE return may carry the TaRMS earnings panel and an NSSA one the P4A; each is added only
    // when its reader returns something, so neither key is certain to be there.
    if (p->head == "paye") {
      if (const auto earnings = tarmsEarningsFor(returns, payroll, *businessId, p->month)) {
        opened["earnings"] = earningsPanel(*earnings);
      }
    } else if (const auto p4a = nssaP4aFor(returns, payroll, *businessId, p->month,
                                           employerOf(st.loaded().business, st.loaded().branch))) {
      opened["p4a"] = p4aPanel(*p4a, currency);
    }
    const documents::PrintResult printed = documents::printReportA4(
        documents::printReportFromJson(paperJson(returnPaper(*p, returnPaperInputOf(st, currency, today)))),
        data::formatDate(today));
    opened["print"] = {{"label", "Print for review"}, {"html", printed.dialogHtml}, {"jobName", printed.jobName}};
    view["open"] = opened;
  }
  return view;
}

}  // namespace kestro::payroll
