// The Journal Entries screen: the entry being typed read as cents and checked live, its totals
// and what it is out by, the note for statutory figures it moves, the correction under way,
// and the entries posted by hand with what each still allows.
#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/screen_support.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "base/text.h"

namespace kestro::books::screens {

using nlohmann::json;

namespace {

// The fewest lines the form shows, both for a new entry and for one loaded to be corrected.
constexpr std::size_t JOURNAL_FORM_LINES = 4;

// One form line exactly as text, so that an amount that cannot be read can be shown back as it was
// typed.
struct TypedJournalLine {
  std::string accountCode;
  std::string debitText;
  std::string creditText;
  std::string memo;
};

// Trims the account code, since it is later compared exactly with known codes, and leaves the
// amounts and note as they came. Missing or malformed lines give four blank ones; two typed lines
// are followed by two blanks, and six stay six.
std::vector<TypedJournalLine> typedJournalLines(const json& args) {
  std::vector<TypedJournalLine> out;
  if (args.is_object() && args.contains("lines") && args["lines"].is_array()) {
    // A page holds a few dozen lines at most; anything beyond is not read.
    for (const json& l : args["lines"]) {
      if (out.size() >= 200) break;
      out.push_back({base::trimmed(screenText(l, "accountCode")), screenText(l, "debit"),
                     screenText(l, "credit"), screenText(l, "memo")});
    }
  }
  while (out.size() < JOURNAL_FORM_LINES) out.push_back({});
  return out;
}

// An entry as the form holds it when it is loaded for correcting: amounts as plain figures,
// no line notes, padded to four lines.
json formOfEntry(const ListedManualJournal& j) {
  json lines = json::array();
  for (const ListedJournalLine& l : j.lines) {
    // A side that is zero is loaded as empty text, so a debit line comes back with its credit box
    // blank instead of showing a zero.
    lines.push_back({{"accountCode", l.code},
                     {"debit", l.debit != 0 ? data::formatMinor(l.debit) : std::string()},
                     {"credit", l.credit != 0 ? data::formatMinor(l.credit) : std::string()},
                     {"memo", ""}});
  }
  while (lines.size() < JOURNAL_FORM_LINES) lines.push_back({{"accountCode", ""}, {"debit", ""}, {"credit", ""}, {"memo", ""}});
  return {{"date", j.date}, {"memo", j.memo}, {"lines", std::move(lines)}};
}

}  // namespace

// Rebuilds the whole screen from the arguments on each call; nothing is posted here. The typed
// lines are read first, because the totals, the problem, the statutory note and the post button
// depend on them. The post block then becomes either a correction or a new entry, and carries the
// action and the data the posting needs.
json journalsView(const state::StoreState& st, const json& args) {
  json view{{"title", "Journal entries"}};
  const auto businessId = st.businessId();
  // Without the accounting permission the view stops at the refusal, before accounts or entries
  // are read.
  if (!data::hasPermission(st.currentStaff, "accounting")) {
    view["allowed"] = false;
    view["deniedHeading"] = "This screen is for the owner or a manager";
    view["deniedText"] = "A journal entry can move any figure in the accounts, including the VAT return. It sits with "
                         "the people who answer for those figures.";
    return view;
  }
  view["allowed"] = true;
  view["intro"] = "For what an accountant decides rather than what the till records: accruals, prepayments, provisions, "
                  "reclassifications and year end adjustments. Everything else in Kestro posts because something "
                  "happened.";
  const std::string today = screenToday(st);
  const std::string base = baseCurrencyOf(st);
  std::string date = screenText(args, "date");
  // Only an empty date is replaced by today; other text is kept and goes on to the checks as
  // typed.
  if (date.empty()) date = today;
  const std::string memo = screenText(args, "memo");
  view["dateLabel"] = "Date";
  view["date"] = date;
  view["dateHint"] = "The date the entry belongs to, which for a year end adjustment is the year end and not today.";
  view["memoLabel"] = "What is this entry for";
  view["memoPlaceholder"] = "Accrue June electricity, invoice not yet received";
  view["memoHint"] = "Required. In six months this is the only explanation there is.";
  view["columns"] = json::array({"Account", "Debit", "Credit", "Line note"});
  view["accountPlaceholder"] = "Choose an account";
  view["amountPlaceholder"] = "0.00";
  view["addLineLabel"] = "Add a line";
  view["totalsLabel"] = "Totals";

  std::map<std::string, std::string> names;
  json accounts = json::array();
  if (st.ctx && businessId) {
    for (const Account& a : AccountingService(st.ctx->db()).listAccounts(*businessId)) {
      names[a.code] = a.name;
      // Inactive accounts are left out of the choices for new lines.
      if (a.active) accounts.push_back({{"value", a.code}, {"label", a.code + " - " + a.name}});
    }
  }
  view["accounts"] = std::move(accounts);

  // The lines as typed, each amount read as cents; the first that cannot be read is the problem.
  std::optional<std::string> readingProblem;
  // Three copies of the lines are built side by side: this input for the checks, lines to redraw
  // the form with the text as typed, and send with the amounts in cents for posting. They must
  // stay in step, or what is checked would differ from what is posted.
  ManualJournalInput in;
  in.date = date;
  in.memo = memo;
  json lines = json::array();
  json send = json::array();
  std::int64_t debits = 0;
  std::int64_t credits = 0;
  std::vector<std::string> flagged;
  for (const TypedJournalLine& t : typedJournalLines(args)) {
    const data::TypedReading dr = typedAmount(t.debitText, false);
    const data::TypedReading cr = typedAmount(t.creditText, false);
    json line{{"accountCode", t.accountCode}, {"debit", t.debitText}, {"credit", t.creditText}, {"memo", t.memo}};
    // When both amounts on a line are unreadable, the debit's message is the one shown.
    if (!dr) line["problem"] = dr.error;
    else if (!cr) line["problem"] = cr.error;
    // Each line keeps its own message, while the screen's single problem is the first one met from
    // the top.
    if (line.contains("problem") && !readingProblem) readingProblem = line["problem"].get<std::string>();
    // An amount without a value counts as zero so the totals can still be drawn. If it was
    // unreadable, readingProblem keeps the entry from being posted with that zero.
    const std::int64_t d = dr.value.value_or(0);
    const std::int64_t c = cr.value.value_or(0);
    lines.push_back(std::move(line));
    ManualJournalLine ml{t.accountCode, d, c, std::nullopt};
    // A note of nothing but spaces is treated as no note, and is sent as null.
    const std::string noteText(base::trim(t.memo));
    if (!noteText.empty()) ml.memo = noteText;
    // Blank form lines are passed on too, both to the check and in send, so the code receiving
    // them has to cope with lines that have no account and zero amounts.
    in.lines.push_back(ml);
    send.push_back({{"accountCode", t.accountCode},
                    {"debitMinor", d},
                    {"creditMinor", c},
                    {"memo", ml.memo ? json(*ml.memo) : json(nullptr)}});
    // A line counts towards the totals once it has an account and an amount. With 100.00 debited
    // to an account and 100.00 credited on a line with none chosen, the totals are 100.00 and
    // 0.00, so the entry shows as out by 100.00.
    if (!t.accountCode.empty() && (d != 0 || c != 0)) {
      debits += d;
      credits += c;
    }
    // An account is noted as soon as it is chosen, even before an amount is typed, and using it
    // again on a later line does not repeat the note.
    if (!t.accountCode.empty() && std::find(flagged.begin(), flagged.end(), t.accountCode) == flagged.end()) {
      for (const StatutoryAccount& s : STATUTORY_FIGURE_ACCOUNTS) {
        if (s.code == t.accountCode) flagged.push_back(t.accountCode);
      }
    }
  }
  view["lines"] = std::move(lines);
  // The difference is shown without a sign, whichever side is larger: debits of 12000 cents
  // against credits of 10000 give out by 2000 cents. An untouched form has zero on both sides and
  // so reads as balanced.
  view["totals"] = {{"debit", data::formatAmount(debits)},
                    {"credit", data::formatAmount(credits)},
                    {"balance", debits == credits ? std::string("Balanced")
                                                  : "Out by " + data::formatAmount(debits > credits ? debits - credits
                                                                                                    : credits - debits)}};
  // The entry as a whole is checked only once its amounts could be read. Otherwise the zeros
  // standing in for unreadable amounts could raise a second, misleading complaint.
  std::optional<std::string> problem = readingProblem ? readingProblem : manualJournalProblem(in);
  view["problem"] = problem ? json(*problem) : json(nullptr);

  if (!flagged.empty()) {
    json items = json::array();
    for (const std::string& code : flagged) {
      for (const StatutoryAccount& s : STATUTORY_FIGURE_ACCOUNTS) {
        if (s.code == code) items.push_back(code + " affects " + std::string(s.affects) + ".");
      }
    }
    view["statutory"] = {{"heading", "This entry moves a statutory figure"},
                         {"items", std::move(items)},
                         {"text", "That is allowed and sometimes correct. It means the report will no longer agree with "
                                  "what the till produced on its own, so anyone reconciling it needs to know this entry "
                                  "exists."}};
  } else {
    view["statutory"] = nullptr;
  }

  // The entries posted by hand.
  std::vector<ListedManualJournal> listed;
  if (st.ctx && businessId) listed = AccountingService(st.ctx->db()).listManualJournals(*businessId);
  // Correcting needs its own permission on top of the accounting one that opened the screen.
  const bool mayCorrect = data::hasPermission(st.currentStaff, "correct");

  // A correction under way: the entry named must still be one that may be corrected.
  const json& correcting = screenObject(args, "correcting");
  const std::string correctingId = screenText(correcting, "entryId");
  // Points into listed, which must therefore stay unchanged for as long as this is used.
  const ListedManualJournal* corrected = nullptr;
  for (const ListedManualJournal& j : listed) {
    // An entry that has been reversed, or that is itself a reversal, no longer matches. If that
    // happens while someone is correcting it, the screen falls back to posting a new entry.
    if (j.id == correctingId && !j.reversed && !j.reversesId) corrected = &j;
  }
  const std::string reason(base::trim(screenText(correcting, "reason")));
  if (corrected && mayCorrect) {
    view["correcting"] = {{"entryId", corrected->id},
                          {"banner", "Correcting \"" + corrected->memo + "\" of " + corrected->date +
                                         ". Put the entry right above. Posting reverses the original and posts this in "
                                         "its place, linked to it, dated as the original unless that period is already "
                                         "filed or closed."},
                          {"reasonLabel", "Why it is being corrected"},
                          {"stopLabel", "Stop correcting"}};
    // The trimmed reason must be at least three bytes long: "no" keeps the button off, "VAT" is
    // enough. The entry itself must also be free of problems.
    view["post"] = {{"label", "Correct it"},
                    {"action", "correctManualJournal"},
                    {"mayPost", !problem && reason.size() >= 3},
                    {"send", {{"entryId", corrected->id}, {"reason", reason}, {"date", date}, {"memo", memo},
                              {"lines", send}}},
                    {"failedText", "The entry could not be corrected."}};
  } else {
    view["correcting"] = nullptr;
    // Dated into a signed-off bank reconciliation: said before posting, and posting it then
    // confirms breaking the sign-off, which everyone on this screen may do.
    std::optional<SignedOffReconciliation> reached;
    // The sign-off is looked up only for an entry without problems, because the lookup needs the
    // finished journal built from the typed input.
    if (!problem && st.ctx && businessId) {
      try {
        reached = signOffReachedBy(st.ctx->db(), *businessId, manualJournal(in));
      } catch (const std::exception&) {
        reached.reset();  // what cannot be read is refused by the posting itself
      }
    }
    json sendNow{{"date", date}, {"memo", memo}, {"lines", send}};
    // The confirmation is added only when a sign-off is actually reached, and the button's label
    // changes with it, so nobody confirms breaking one without being told.
    if (reached) sendNow["confirmSignedOff"] = true;
    // The done sentence is prepared before posting, from the debit total worked out above and the
    // sign-off found just now.
    view["post"] = {{"label", reached ? "Post it and break the sign-off" : "Post this entry"},
                    {"action", "postManualJournal"},
                    {"mayPost", !problem.has_value()},
                    {"send", std::move(sendNow)},
                    {"signOff", reached ? json(signOffRefusal(*reached, date)) : json(nullptr)},
                    {"doneText", "Posted. " + data::formatMoney(debits, base) + " each side." +
                                     (reached ? " The reconciliation of " + reached->accountCode + " to " +
                                                    data::formatDate(reached->asAt) + " is no longer signed off."
                                              : std::string())},
                    {"failedText", "The entry could not be posted."}};
  }

  view["listHeading"] = "Entries posted by hand";
  view["none"] = "None yet. Everything in the books so far came from a transaction.";
  view["listColumns"] = json::array({"Date", "What it was for", "Posted by", "Amount", ""});
  json entries = json::array();
  for (const ListedManualJournal& j : listed) {
    std::int64_t amount = 0;
    json entryLines = json::array();
    for (const ListedJournalLine& l : j.lines) {
      // Only debits are summed, as adding the credits would count the same money twice. Debits of
      // 5000 and 2500 against a credit of 7500 list as 7500.
      amount += l.debit;
      entryLines.push_back({{"account", l.code + " - " + l.name},
                            {"debit", l.debit != 0 ? data::formatAmount(l.debit) : std::string()},
                            {"credit", l.credit != 0 ? data::formatAmount(l.credit) : std::string()}});
    }
    // The same rule that decides whether a correction may go on: neither reversed nor a reversal.
    // Keep the two alike, or the list would offer a correction that the form then drops.
    const bool open = !j.reversed && !j.reversesId;
    // An entry that is both reversed and a reversal shows the first flag. Reverse sends today's
    // date, not the entry's own, and needs no further permission, whereas Correct does and carries
    // the form already filled in.
    entries.push_back(
        {{"id", j.id},
         {"date", j.date},
         {"memo", j.memo},
         {"postedBy", j.staffName.value_or("Not recorded")},
         {"amount", data::formatMoney(amount, base)},
         {"flag", j.reversed ? json("Reversed.") : j.reversesId ? json("This is a reversal.") : json(nullptr)},
         {"lines", std::move(entryLines)},
         {"showLinesLabel", "Show lines"},
         {"hideLinesLabel", "Hide lines"},
         {"reverse", open ? json{{"label", "Reverse"},
                                 {"send", json::array({j.id, today})},
                                 {"doneText", "Reversed. Both entries stay in the books, which is what an audit trail means."},
                                 {"failedText", "The entry could not be reversed."}}
                          : json(nullptr)},
         {"correct", open && mayCorrect ? json{{"label", "Correct"}, {"form", formOfEntry(j)}} : json(nullptr)}});
  }
  view["entries"] = std::move(entries);
  view["foot"] = "A journal is never deleted. Reversing one posts an opposite entry and leaves both in the books, because "
                 "an entry that vanished is one nobody can be asked about later.";
  return view;
}

}  // namespace kestro::books::screens
