// The Bank Reconciliation screen's view: the accounts and their statements, the import panel
// read from the file or text as it stands, and the chosen statement's two sides, its booking
// form and its reconciliation. The page keeps only what was chosen and typed; everything shown
// is worked out here from the books as they stand now.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/books/ui/bank_work.h"
#include "app/books/ui/books_screens.h"
#include "app/data/permissions.h"
#include "app/state/failure_sentence.h"
#include "base/text.h"
#include "base/json_args.h"

namespace kestro::books {

using nlohmann::json;

namespace {

std::string bankrecScreenTextOf(const json& args, const char* key) { return args::textOr(args, key); }

// Drops the sign where the sentence already says what the figure is: a difference of -250 minor
// units is told as "Out by" the money text for 250.
std::int64_t absolute(std::int64_t v) { return v < 0 ? -v : v; }

// Falls from description to reference to a fixed phrase, so a row always has something to read
// even when the bank gave neither.
std::string lineText(const books::BankStatementLine& l) {
  if (!l.description.empty()) return l.description;
  if (!l.reference.empty()) return l.reference;
  return "(no description)";
}

// The panel starts with both "problem" and "reading" null, and at most one of them is filled. With
// nothing given both stay null, a file that cannot be read fills "problem", and a parsed one fills
// "reading". The input is read afresh on each call, so a change of date order shows in the preview
// at once.
json importPanel(const json& input, const std::string& currency) {
  json panel{{"heading", "Import a bank statement"},
             {"intro", "A CSV from your bank's internet banking. It needs a date column and either an amount column "
                       "or separate debit and credit columns. Nothing is saved until you have looked at what was "
                       "read."},
             {"accept", ".csv,.txt,text/csv"},
             {"filename", args::textOr(input, "filename")},
             {"placeholder", "or paste the statement here"},
             {"problem", nullptr},
             {"reading", nullptr}};
  const StatementReading r = readStatementInput(input);
  if (!r.given) return panel;
  // A parse problem ends the work here, so no preview or import button is offered beside it.
  if (r.parsed.problem) {
    panel["problem"] = *r.parsed.problem;
    return panel;
  }
  const auto& lines = r.parsed.lines;
  json preview = json::array();
  // Only the first 8 lines are previewed and the rest are counted under "more": 11 lines show 8
  // and then "and 3 more", while exactly 8 leave "more" null.
  for (std::size_t i = 0; i < lines.size() && i < 8; ++i) {
    preview.push_back({{"id", lines[i].id},
                       {"date", lines[i].date},
                       {"description", lines[i].description.empty() ? lines[i].reference : lines[i].description},
                       {"amount", data::formatMoney(lines[i].amountMinor, currency)}});
  }
  // Trimmed so that a box holding only spaces counts as empty and the balance read from the file
  // is shown instead. Typed text wins and is handed back as typed even when it cannot be read, so
  // the person sees it next to "closingProblem" and can correct it.
  const std::string typed = base::trimmed(args::textOr(input, "closing"));
  const bool read = r.parsed.closingBalanceMinor.has_value();
  json reading{{"warnings", r.parsed.warnings},
               {"dateOrderLabel", "Dates are written"},
               {"dateOrders", json::array({{{"value", "dmy"}, {"label", "Day first (03/07 is 3 July)"}},
                                           {{"value", "mdy"}, {"label", "Month first (03/07 is 7 March)"}}})},
               {"dateOrder", r.parsed.dateOrder},
               {"closingLabel", "Closing balance on the statement"},
               {"closing", !typed.empty() ? typed
                           : read         ? data::formatMinor(*r.parsed.closingBalanceMinor)
                                          : std::string()},
               {"closingHint", read ? "Read from the statement. Change it if it does not match your paper copy."
                                    : "The file carried no balance column, so type it from the statement."},
               {"closingProblem", r.closingProblem ? json(*r.closingProblem) : json(nullptr)},
               {"columns", json::array({"Date", "Description", "Amount"})},
               {"preview", preview},
               {"more", lines.size() > 8 ? json("and " + std::to_string(lines.size() - 8) + " more") : json(nullptr)},
               {"checkNote", "Check the first and last line against the statement before importing. A sign or a "
                             "month read the wrong way round is much easier to find now than later."},
               {"importLabel", "Import " + std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines")},
               {"mayImport", !r.closingProblem}};
  panel["reading"] = reading;
  return panel;
}

// The memo of an entry among the loaded book lines, or "an entry".
std::string entryName(const StatementWorking& w, const std::string& entryId) {
  for (const auto& b : w.bookLines) {
    // An entry with no memo goes by its source, the same fallback the cash book table uses, so a
    // link and its row carry the same name.
    if (b.entryId == entryId) return b.memo.empty() ? b.source : b.memo;
  }
  return "an entry";
}

// Lays out the working already done in the summary. The totals are taken from it and not added up
// from the rows here, so a new kind of adjustment must be added to the summary's own figures as
// well as to these lists.
json bankrecScreenSummaryView(const books::ReconciliationSummary& s, const std::string& currency) {
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  json left = json::array({{{"label", "Balance per bank statement"}, {"amount", money(s.statementClosingMinor)}}});
  for (const auto& b : s.outstandingDeposits) {
    left.push_back({{"label", "Add: banked, not yet on the statement - " + b.memo}, {"amount", money(b.amountMinor)}});
  }
  for (const auto& b : s.unpresentedPayments) {
    left.push_back({{"label", "Less: paid out, not yet presented - " + b.memo}, {"amount", money(b.amountMinor)}});
  }
  json right = json::array({{{"label", "Balance per cash book"}, {"amount", money(s.ledgerBalanceMinor)}}});
  // These rows are statement lines, not book entries, so they are named through lineText and not
  // by a memo.
  for (const auto& l : s.unbookedReceipts) {
    right.push_back({{"label", "Add: received, not yet in the books - " + lineText(l)}, {"amount", money(l.amountMinor)}});
  }
  for (const auto& l : s.unbookedCharges) {
    right.push_back({{"label", "Less: charged, not yet in the books - " + lineText(l)}, {"amount", money(l.amountMinor)}});
  }
  json out{{"heading", "The reconciliation"},
           {"left", left},
           {"leftTotal", {{"label", "Adjusted bank balance"}, {"amount", money(s.adjustedBankMinor)}}},
           {"right", right},
           {"rightTotal", {{"label", "Adjusted cash book balance"}, {"amount", money(s.adjustedBookMinor)}}},
           {"balanced", s.balanced}};
  // Once balanced, the adjusted bank figure stands for both columns in the sentence. Otherwise the
  // size of the difference becomes the heading, and the advice, when there is any, the text below
  // it.
  if (s.balanced) {
    out["resultHeading"] = "It balances";
    out["resultText"] = "Both columns come to " + money(s.adjustedBankMinor) +
                        ". Everything on the statement is either in the books or listed above as still to arrive.";
  } else {
    out["resultHeading"] = "Out by " + money(absolute(s.differenceMinor));
    out["resultText"] = books::reconciliationAdvice(s).value_or("");
  }
  return out;
}

// Loads the statement's working once and builds every part from that one load, so the tables, the
// booking form and the summary agree with each other. The two tables come first because the loops
// that build them also find the picked line and entry that the buttons, warning and pick depend
// on.
json statementView(data::DbHandle& db, const state::StoreState& st, const std::string& businessId,
                   const books::BankStatementView& statement, const json& args, const std::string& currency,
                   const std::string& today) {
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  books::BankRecService bankRec(db);
  books::AccountingService accounting(db);
  const StatementWorking w = loadStatementWorking(bankRec, businessId, statement, today);
  // The absence of a completion mark is what makes a statement editable. Picking, unmatching, the
  // buttons, booking, the closing balance and sign-off all hang on this one flag; a signed-off
  // statement keeps its tables and summary for reading, with an offer to reopen it.
  const bool open = !statement.completedAt;
  const std::string pickLine = bankrecScreenTextOf(args, "pickLine");
  const std::string pickEntry = bankrecScreenTextOf(args, "pickEntry");

  json out{{"id", statement.id}, {"open", open}, {"signedOff", nullptr}};
  if (!open) {
    std::string text = "This statement was reconciled and signed off.";
    // The difference may be absent as well as zero, and in both cases the sentence about an
    // unexplained amount is left out.
    if (statement.differenceMinor && *statement.differenceMinor != 0) {
      text += " It was left with " + money(absolute(*statement.differenceMinor)) + " unexplained.";
    }
    out["signedOff"] = {{"heading", "Signed off"}, {"text", text}, {"reopenLabel", "Reopen it"}};
  }

  // Both pointers reach into the vectors held by w, which is const and lives to the end of this
  // method. They stay null when the page's id is not among the loaded rows, as after a change of
  // statement.
  const books::BankStatementLine* pickedLine = nullptr;
  const books::BookLine* pickedBook = nullptr;
  json rows = json::array();
  for (const auto& l : w.lines) {
    const bool matched = w.matchedLineIds.contains(l.id);
    // A line that is already matched can still be picked, unlike a cleared entry below. Together
    // with the list of links this leaves room for one statement line answering to several entries,
    // such as a single deposit of 300 made up of entries of 100 and 200.
    const bool picked = open && l.id == pickLine;
    if (picked) pickedLine = &l;
    json links = json::array();
    for (const auto& m : w.matches) {
      if (m.statementLineId != l.id) continue;
      links.push_back({{"entryId", m.entryId},
                       {"text", "matched to " + entryName(w, m.entryId) +
                                    (m.matchedBy == "auto" ? " (found automatically)" : " (matched by hand)")},
                       {"unmatchLabel", open ? json("unmatch") : json(nullptr)}});
    }
    rows.push_back({{"id", l.id},
                    {"date", l.date},
                    {"description", lineText(l)},
                    {"amount", money(l.amountMinor)},
                    {"matched", matched},
                    {"picked", picked},
                    {"pickable", open},
                    {"recordLabel", open && !matched ? json("record this") : json(nullptr)},
                    {"links", links}});
  }
  out["statementTable"] = {{"heading", "On the statement"},
                           {"columns", json::array({"Date", "Description", "Amount"})},
                           {"rows", rows},
                           {"empty", "No lines."}};

  json books = json::array();
  for (const auto& b : w.bookLines) {
    // The matched set covers all statements of the account, so an entry matched on another month's
    // statement shows as cleared here although no line in this table links to it.
    const bool cleared = w.matchedEntryIds.contains(b.entryId);
    // Cleared entries are refused even when the page still sends their id, so a choice left over
    // from just before a match cannot be used a second time.
    const bool picked = open && !cleared && b.entryId == pickEntry;
    if (picked) pickedBook = &b;
    books.push_back({{"entryId", b.entryId},
                     {"date", b.date},
                     {"entry", (b.memo.empty() ? b.source : b.memo) + (cleared ? " (cleared)" : "")},
                     {"amount", money(b.amountMinor)},
                     {"cleared", cleared},
                     {"picked", picked},
                     {"pickable", open && !cleared}});
  }
  out["bookTable"] = {{"heading", "In the cash book"},
                      {"columns", json::array({"Date", "Entry", "Amount"})},
                      {"rows", books},
                      {"empty", "Nothing has been posted to this account."}};

  const bool bothPicked = pickedLine && pickedBook;
  // Unequal amounts do not disable matching; they only take away the highlight and bring up the
  // warning below.
  out["buttons"] = {
      {"find", {{"label", "Find matches"}, {"enabled", open}}},
      {"undo", {{"label", "Undo automatic matches"}, {"enabled", open}}},
      {"matchTwo",
       {{"label", "Match the two selected"},
        {"enabled", open && bothPicked},
        {"highlighted", bothPicked && pickedLine->amountMinor == pickedBook->amountMinor}}}};
  out["pickWarning"] = nullptr;
  // The comparison keeps the signs: a line of -4500 against an entry of 4500 counts as different,
  // although the figures look alike.
  if (bothPicked && pickedLine->amountMinor != pickedBook->amountMinor) {
    out["pickWarning"] = "Those two are different amounts: " + money(pickedLine->amountMinor) + " against " +
                         money(pickedBook->amountMinor) + ". Matching them anyway will leave a difference.";
  }
  // The two ids to be matched, given only when both sides were found above. On a signed-off
  // statement neither can be picked, so this stays null.
  out["pick"] = bothPicked ? json{{"statementLineId", pickedLine->id}, {"entryId", pickedBook->entryId}} : json(nullptr);

  // The booking form under a line.
  out["booking"] = nullptr;
  const std::string bookingLine = bankrecScreenTextOf(args, "bookingLine");
  for (const auto& l : w.lines) {
    // The form appears only for an unmatched line of an open statement. If the line has been
    // matched since the page asked, "booking" stays null and the form closes.
    if (!open || l.id != bookingLine || w.matchedLineIds.contains(l.id)) continue;
    json accounts = json::array();
    std::map<std::string, std::string> names;
    for (const books::Account& a : accounting.listAccounts(businessId)) {
      // The statement's own account is left out because posting a line from that account to itself
      // would move nothing. The codes kept in names also serve as the list of permitted choices
      // further down.
      if (!a.active || a.code == statement.accountCode) continue;
      accounts.push_back({{"code", a.code}, {"label", a.code + " " + a.name}});
      names[a.code] = a.name;
    }
    std::string chosen;
    // Any text sent by the page wins over the suggestion, even an empty one, so clearing the
    // account does not bring the suggestion back. The amounts owed are worked out only when the
    // page has sent no choice.
    if (args.is_object() && args.contains("bookingAccount") && args["bookingAccount"].is_string()) {
      chosen = args["bookingAccount"].get<std::string>();
    } else if (auto p = books::suggestBankLineAccount(l, owedByAccount(accounting, st, today));
               p && names.contains(p->accountCode)) {
      chosen = p->accountCode;
    }
    // A code that is not on offer, such as an account made inactive since it was chosen, is
    // dropped, and the form asks for a choice again.
    if (!names.contains(chosen)) chosen.clear();
    std::string memo = l.description.empty() ? (l.reference.empty() ? "Bank statement item" : l.reference) : l.description;
    // Typed text replaces the default even when it is empty, so someone clearing the box does not
    // see the bank's wording return.
    if (args.is_object() && args.contains("bookingMemo") && args["bookingMemo"].is_string()) {
      memo = args["bookingMemo"].get<std::string>();
    }
    // Exactly one of "problem" and "request" is filled: without an account the form explains what
    // is needed, and with one it carries the finished request.
    json booking{{"lineId", l.id},
                 {"question", "Where does " + money(absolute(l.amountMinor)) + " belong?"},
                 {"choosePrompt", "Choose an account"},
                 {"accounts", accounts},
                 {"accountCode", chosen},
                 {"memoLabel", "What it was for"},
                 {"memo", memo},
                 {"recordLabel", "Record it"},
                 {"cancelLabel", "Cancel"},
                 {"problem", chosen.empty() ? json("Choose where it should go.") : json(nullptr)},
                 {"request", nullptr},
                 {"doneText", nullptr}};
    if (!chosen.empty()) {
      json lines = json::array();
      for (const auto& jl : books::bankLineJournalLines(l, statement.accountCode, chosen)) {
        lines.push_back({{"accountCode", jl.account_code}, {"debitMinor", jl.debit}, {"creditMinor", jl.credit}});
      }
      // The entry takes the date of the statement line, not today's, so it falls on the day the
      // bank shows. The debit and credit sides come from bankLineJournalLines, and the page does
      // not have to work out which way round they go.
      booking["request"] = {{"statementLineId", l.id}, {"date", l.date}, {"memo", memo}, {"lines", lines}};
      booking["doneText"] = "Recorded " + money(absolute(l.amountMinor)) + " to " + names[chosen] + ".";
    }
    out["booking"] = booking;
  }

  out["summary"] = bankrecScreenSummaryView(w.summary, currency);
  out["closing"] = nullptr;
  out["signOff"] = nullptr;
  if (open) {
    // What was typed only fills the box. The summary above was worked from the loaded statement
    // and does not move with it.
    std::string typed = data::formatMinor(statement.closingMinor);
    if (args.is_object() && args.contains("closingTyped") && args["closingTyped"].is_string()) {
      typed = args["closingTyped"].get<std::string>();
    }
    out["closing"] = {{"label", "Closing balance on the statement"},
                      {"value", typed},
                      {"updateLabel", "Update"},
                      {"hint", "The figure the bank printed. Check it against the paper before signing off."}};
    // Sign-off is offered whether or not the columns agree; being out turns the optional note into
    // a required explanation.
    const bool balanced = w.summary.balanced;
    out["signOff"] = {
        {"noteLabel", balanced ? "Note (optional)" : "What is the difference?"},
        {"placeholder", balanced ? json("Anything worth recording about this month") : json(nullptr)},
        {"hint", balanced ? json(nullptr) : json("Required. Say what you could not explain.")},
        {"signLabel", "Sign off this reconciliation"},
        {"removeLabel", "Remove this import"}};
  }
  return out;
}

}  // namespace

// Works from the outside in: permission, then the account, then its statement, then that
// statement's detail. Each choice sent by the page is checked against what the books hold and
// replaced when it no longer fits, and the choice actually used is handed back in the view.
json bankRecScreenView(const state::StoreState& st, const json& args) {
  json view{{"title", "Bank reconciliation"},
            {"intro", "Bring the bank statement and the cash book to the same figure. What the bank knows and the "
                      "books do not is a charge to record; what the books know and the bank does not is money in "
                      "transit. Anything left over is an error worth finding."},
            {"allowed", false}};
  const auto businessId = st.businessId();
  // This must stay ahead of everything below, since the context and the business id are
  // dereferenced without further checks. A person without the accounting permission gets the title
  // and introduction and no figures.
  if (!st.ctx || !businessId || !data::hasPermission(st.currentStaff, "accounting")) return view;
  view["allowed"] = true;
  // A statement line dated into an earlier signed-off reconciliation is refused with a sentence
  // ending so, and may then be confirmed here, since whoever books it may do the accounting.
  books::addSignOffConfirm(view, st.currentStaff);
  data::DbHandle& db = st.ctx->db();
  books::BankRecService bankRec(db);
  // Amounts are shown in the business's base currency, with USD only when no business is loaded.
  const std::string currency = st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
  const std::string today = data::todayLocal(st.clock());

  // The accounts, starting at the bank account.
  json accounts = json::array();
  std::string accountCode = bankrecScreenTextOf(args, "accountCode");
  bool known = false;
  std::string firstBank;
  for (const books::CashAccount& a : bankRec.listCashAccounts(*businessId)) {
    accounts.push_back({{"code", a.code}, {"label", a.code + " " + a.name}});
    known = known || a.code == accountCode;
    // Codes are compared as text, not as numbers, and the first in list order at or past "1010" is
    // kept: with "1000" and "1010" listed, the screen opens on "1010".
    if (firstBank.empty() && a.code >= "1010") firstBank = a.code;
  }
  // An unknown or missing choice falls back to that account, then to the first one listed, and is
  // left empty when there are none.
  if (!known) accountCode = !firstBank.empty() ? firstBank : (accounts.empty() ? "" : accounts[0]["code"].get<std::string>());
  view["accountLabel"] = "Account";
  view["accounts"] = accounts;
  view["accountCode"] = accountCode;
  view["lastReconciled"] = nullptr;
  // With no cash account there is nothing to list, so the view ends here without the statement and
  // import keys.
  if (accountCode.empty()) return view;
  if (auto last = bankRec.lastCompleted(*businessId, accountCode)) {
    view["lastReconciled"] = last->differenceMinor == 0
                                 ? "Last reconciled to " + last->asAt + "."
                                 : "Last reconciled to " + last->asAt + ", with " +
                                       data::formatMoney(absolute(last->differenceMinor), currency) + " unexplained.";
  }

  // The statements; a choice not among them becomes the latest.
  const auto statements = bankRec.listStatements(*businessId, accountCode);
  json list = json::array();
  std::string statementId = bankrecScreenTextOf(args, "statementId");
  const bool importOpen = args::flag(args, "importOpen").value_or(false);
  // Points into statements, which is const and outlives every use below.
  const books::BankStatementView* chosen = nullptr;
  for (const auto& s : statements) {
    list.push_back({{"id", s.id}, {"label", s.periodFrom + " to " + s.periodTo + (s.completedAt ? " (signed off)" : "")}});
    if (s.id == statementId) chosen = &s;
  }
  // Only an empty id together with "noneChosen" leaves the screen without a statement. An id that
  // is not found, for instance one belonging to the account shown before, opens the latest
  // statement of this account even if that flag is set.
  if (!chosen && !statements.empty() && !(statementId.empty() && args::flag(args, "noneChosen").value_or(false))) {
    chosen = &statements.front();
  }
  view["statementLabel"] = "Statement";
  view["noneLabel"] = "No statement selected";
  view["statements"] = list;
  view["statementId"] = chosen ? json(chosen->id) : json("");
  view["importLink"] = importOpen ? "Cancel import" : "Import a statement";
  // The file is parsed only while the panel is open; otherwise the page gets null and no reading
  // is done.
  view["import"] = importOpen ? importPanel(args.is_object() && args.contains("import") ? args["import"] : json(nullptr),
                                            currency)
                              : json(nullptr);
  // The prompt to start gives way as soon as there is either a statement or an open import panel
  // to look at.
  view["empty"] = !chosen && !importOpen ? json{{"heading", "No statement loaded"},
                                                {"text", "Import a bank statement to start, or pick one you have "
                                                         "imported before."}}
                                         : json(nullptr);
  view["statement"] = nullptr;
  if (chosen) {
    // A failure while working one statement is caught here so that the accounts, the statement
    // list and the import panel still reach the page. "statement" then stays null and "problem"
    // carries the sentence; that key is not set here otherwise.
    try {
      view["statement"] = statementView(db, st, *businessId, *chosen, args, currency, today);
    } catch (const std::exception& e) {
      view["problem"] = state::caughtFailure("view.bankReconciliation", e);
    }
  }
  return view;
}

}  // namespace kestro::books
