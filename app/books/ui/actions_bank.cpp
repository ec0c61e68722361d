// The bank's store action (`bookBankLine`) and the JSON forms of the `bankRec` service methods
// the Bank Reconciliation screen calls through `operations`. Every method works on the store's
// own business whatever a page passes, reads a statement file itself from the bytes the page
// hands it, and works out every figure and sentence itself: the page sends no lines, pairs or
// balances of its own making.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/payroll/amounts_owed.h"
#include "app/books/ui/bank_work.h"
#include "app/books/ui/books_actions.h"
#include "app/books/signoffs.h"
#include "app/state/failure_sentence.h"
#include "base/text.h"
#include "base/json_args.h"
#include "base/base64.h"

namespace kestro::books {

using nlohmann::json;

namespace {

// Requests take one of two roads: `bookBankLine` turns a refusal into JSON with `ok` false, while
// the methods in `bankrec` throw `BankRecError` and leave the catching to their caller. Both take
// the business from the store's state, and a statement reached through an id from the page is
// compared with that business before anything of it is returned or changed. An import runs through
// `readStatementInput` into `saveStatement`. Matching and signing off both start from
// `loadStatementWorking`, which reads lines, book entries and matches afresh, so no working is
// kept here between calls.
constexpr std::string_view BANK_NO_BUSINESS = "No business is open.";
constexpr std::string_view GONE = "That statement is no longer here.";

// A typed balance in cents, grouping commas allowed, with a minus for an overdrawn account; an
// empty text is 0. None when it is no figure.
std::optional<std::int64_t> typedBalance(std::string_view text) {
  // The minus comes off before the reading and is put back on the result: "-1,234.56" is read as
  // "1,234.56", gives 123456 and is returned as -123456. Blanks are trimmed only ahead of the sign
  // test, so a minus after leading spaces is still seen.
  std::string_view t = base::trim(text);
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) t.remove_prefix(1);
  const data::TypedReading r = data::readMoneyText(t);
  if (!r) return std::nullopt;
  return negative ? -*r.value : *r.value;
}

constexpr std::string_view CLOSING_NOT_READ =
    "Type the closing balance as a figure, such as 1,234.56, with a minus for an overdrawn account.";

// The refusal form of the store action. The service methods don't use it; they throw the sentence
// instead.
json bankRefused(std::string_view sentence) { return json{{"ok", false}, {"error", std::string(sentence)}}; }

// Gives a reference, so the fallback has to be static: a local null would be gone by the time the
// caller read it. Arguments that are no array, or too short, read as null rather than throwing.
// Otherwise the reference points into `args` and is good only as long as `args` is.
const json& bankArg(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

// A missing argument and one of another type, such as a number, both come back as an empty text,
// so callers have one case to refuse instead of a JSON type error.
std::string textArg(const json& args, std::size_t i) {
  const json& v = bankArg(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// For the service methods, which need a business to go on. `bookBankLine` tests for one itself,
// because it answers with a refusal and its test stands outside its try block.
std::string businessOf(const state::StoreState& st) {
  if (auto id = st.businessId()) return *id;
  throw std::runtime_error(std::string(BANK_NO_BUSINESS));
}

std::optional<std::string> bankStaffOf(const state::StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

// Falls back on USD when the business record is not loaded, so an import still carries a currency.
std::string bankCurrencyOf(const state::StoreState& st) {
  const auto& b = st.loaded().business;
  return b ? b->baseCurrency : std::string("USD");
}

// The callers pass position 1 and leave position 0 unread, since the business comes from the
// store. Anything but a cash account's code is refused here, before it reaches a query.
std::string cashAccountArg(const json& args, std::size_t i) {
  const std::string code = textArg(args, i);
  if (!books::isCashAccountCode(code)) throw books::BankRecError("Choose the account the statement belongs to.");
  return code;
}

// A date that is missing or is no calendar date is not refused: it becomes today by the store's
// clock. The answer is then as at today, with no sign to the page that its date was dropped.
std::string asAtArg(const state::StoreState& st, const json& args, std::size_t i) {
  const std::string d = textArg(args, i);
  return data::isCalendarDate(d) ? d : data::todayLocal(st.clock());
}

// An absent value is written as null instead of being left out, so the key is present in the JSON
// either way.
json bankOrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json bankOrNull(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

// The business id is left out of this form. Amounts stay whole minor units, so 1,234.56 goes out
// as 123456.
json statementJson(const books::BankStatementView& s) {
  return {{"id", s.id},
          {"accountCode", s.accountCode},
          {"currency", s.currency},
          {"periodFrom", s.periodFrom},
          {"periodTo", s.periodTo},
          {"closingMinor", s.closingMinor},
          {"openingMinor", bankOrNull(s.openingMinor)},
          {"filename", bankOrNull(s.filename)},
          {"importedAt", s.importedAt},
          {"completedAt", bankOrNull(s.completedAt)},
          {"differenceMinor", bankOrNull(s.differenceMinor)}};
}

json lineJson(const books::BankStatementLine& l) {
  return {{"id", l.id},
          {"date", l.date},
          {"description", l.description},
          {"reference", l.reference},
          {"amountMinor", l.amountMinor},
          {"balanceMinor", bankOrNull(l.balanceMinor)},
          {"sourceRow", l.sourceRow}};
}

json bookLineJson(const books::BookLine& b) {
  return {{"entryId", b.entryId}, {"date", b.date}, {"memo", b.memo}, {"source", b.source},
          {"amountMinor", b.amountMinor}};
}

// Keeps the order of the items. Starting from `json::array()` makes an empty list come out as []
// and not as null.
template <class T, class F>
json bankListOf(const std::vector<T>& items, F view) {
  json out = json::array();
  for (const auto& item : items) out.push_back(view(item));
  return out;
}

// The statement line of the store's business, with its statement; none when it is not one.
std::optional<std::pair<books::BankStatementLine, books::BankStatementView>> ownLine(data::DbHandle& db,
                                                                                 const std::string& businessId,
                                                                                 const std::string& lineId) {
  // The line is looked up by its id alone, whoever it belongs to; ownership is settled two steps
  // on, by the business of its statement. An unknown line and another business's line both end in
  // none, so callers cannot tell them apart.
  auto row = db.queryOne("SELECT statement_id FROM bank_statement_line WHERE id = ?1", {lineId});
  if (!row) return std::nullopt;
  books::BankRecService bankRec(db);
  auto statement = bankRec.getStatement(row->text("statement_id"));
  if (!statement || statement->businessId != businessId) return std::nullopt;
  // The line is taken from the service's own list so that it arrives as a full
  // `BankStatementLine`; the query above fetched only the statement's id.
  for (const books::BankStatementLine& l : bankRec.linesFor(statement->id)) {
    if (l.id == lineId) return std::make_pair(l, *statement);
  }
  return std::nullopt;
}

}  // namespace

// bookBankLine({statementLineId, date, memo, lines}) → {ok} or {ok false, error}. The lines may
// be left out when `accountCode` names where the line belongs; they are then made here.
json bookBankLine(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return bankRefused(BANK_NO_BUSINESS);
  const json& given = args::at(arguments, 0);
  const std::string lineId = args::textOr(given, "statementLineId");
  // Dated into an earlier signed-off reconciliation: booked only when confirmed by somebody who
  // may do the accounting, and that sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  try {
    // The entry and its match are written in one transaction, so that an entry is not left posted
    // without the match that ties it to the line. The refusals inside return normally instead of
    // throwing, so they have to stay ahead of `post`, the first write: a refusal returned after it
    // would not undo the entry.
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      auto line = ownLine(tx, *businessId, lineId);
      if (!line) return bankRefused("That statement line is no longer here.");
      if (line->second.completedAt) return bankRefused("This statement is signed off. Reopen it to book its lines.");
      books::ManualJournalInput in;
      // A date left out falls back to the statement line's own date.
      in.date = args::textOr(given, "date", line->first.date);
      in.memo = args::textOr(given, "memo");
      in.source = "bankrec";
      if (st->loaded().branch) in.branchId = st->loaded().branch->id;
      // An array counts as given even when it is empty: the journal then has no lines and goes on
      // to the check below, and `accountCode` is not looked at.
      if (given.is_object() && given.contains("lines") && given["lines"].is_array()) {
        for (const json& l : given["lines"]) {
          books::ManualJournalLine m;
          m.accountCode = base::trimmed(args::textOr(l, "accountCode"));
          // An amount that is missing or no whole number counts as 0 in minor units. It is not
          // refused here; the journal check after the branches sees the line as it then stands.
          m.debitMinor = args::wholeField(l, "debitMinor").value_or(0);
          m.creditMinor = args::wholeField(l, "creditMinor").value_or(0);
          in.lines.push_back(std::move(m));
        }
      } else {
        const std::string chosen = base::trimmed(args::textOr(given, "accountCode"));
        if (chosen.empty()) return bankRefused("Choose where it should go.");
        // Both sides are made from the statement line, the statement's own account and the chosen
        // one, so the page never says which side is the debit.
        for (const auto& l : books::bankLineJournalLines(line->first, line->second.accountCode, chosen)) {
          books::ManualJournalLine m;
          m.accountCode = l.account_code;
          m.debitMinor = l.debit;
          m.creditMinor = l.credit;
          in.lines.push_back(std::move(m));
        }
      }
      // One check for both branches, so lines made here pass the same rules as lines the page
      // typed.
      if (auto problem = books::manualJournalProblem(in)) return bankRefused(*problem);
      const std::string entryId =
          books::AccountingService(tx).post(books::manualJournal(in), *businessId, bankStaffOf(*st));
      // Needs the id `post` returned, so it comes second. The match is recorded as "manual", which
      // sets it apart from those `addMatches` stores as "auto".
      books::BankRecService(tx).addMatch(lineId, entryId, "manual", bankStaffOf(*st));
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    // Caught outside the transaction, so the work has already been abandoned when the sentence is
    // made.
    return bankRefused(state::caughtFailure("bookBankLine", e));
  }
}

// --- Shared working ---

StatementReading readStatementInput(const json& input) {
  StatementReading r;
  std::string text = args::textOr(input, "text");
  const std::string file = args::textOr(input, "fileBase64");
  if (!file.empty()) {
    // A base64 text a third larger than the bytes it carries.
    if (file.size() > books::MAX_STATEMENT_BYTES / 3 * 4 + 8) {
      // Set even on failure, so that the caller reports this problem and not that no statement was
      // chosen.
      r.given = true;
      r.parsed.problem = "The file is larger than 10 MB, which is far more than a bank statement holds. Export a "
                         "shorter period.";
      return r;
    }
    auto bytes = base::decodeBase64(file, base::BlankLines::Allowed);
    r.given = true;
    if (!bytes) {
      r.parsed.problem = "The file could not be read. Choose it again.";
      return r;
    }
    books::DecodedStatement decoded = books::decodeStatementBytes(*bytes);
    if (decoded.problem) {
      r.parsed.problem = *decoded.problem;
      return r;
    }
    text = std::move(decoded.text);
    // Only a file has a name to keep; pasted text leaves `filename` unset even if the page sends
    // one.
    if (auto name = args::text(input, "filename"); name && !name->empty()) r.filename = *name;
  } else {
    // Text of nothing but blanks counts as no statement at all, not as one that failed to parse.
    r.given = !base::trim(text).empty();
  }
  if (!r.given) return r;
  books::StatementParseOptions options;
  const std::string order = args::textOr(input, "dateOrder");
  // Any other value is ignored and the parser's default options stand.
  if (order == "dmy" || order == "mdy") options.dateOrder = order;
  r.parsed = books::parseBankStatement(text, options);
  const std::string typed = base::trimmed(args::textOr(input, "closing"));
  if (!typed.empty()) {
    // A typed balance goes before the one found in the statement. If it cannot be read,
    // `closingMinor` stays empty and the statement's own figure is not used in its place, so a
    // typing slip is reported rather than hidden. A blank field here means "use the statement's
    // figure", unlike in `setClosingBalance`, where it means 0.
    r.closingMinor = typedBalance(typed);
    if (!r.closingMinor) r.closingProblem = std::string(CLOSING_NOT_READ);
  } else {
    r.closingMinor = r.parsed.closingBalanceMinor;
  }
  return r;
}

// An unknown id and another business's statement are refused with the same sentence, so the answer
// doesn't reveal that the other one exists. Methods that hand the service a bare statement id go
// through here first.
books::BankStatementView ownStatement(books::BankRecService& bankRec, const std::string& businessId,
                                      const std::string& id) {
  auto statement = bankRec.getStatement(id);
  if (!statement || statement->businessId != businessId) throw books::BankRecError(std::string(GONE));
  return *statement;
}

StatementWorking loadStatementWorking(books::BankRecService& bankRec, const std::string& businessId,
                                      const books::BankStatementView& statement, const std::string& today) {
  StatementWorking w;
  w.statement = statement;
  // The statement's last day is the cut-off for both the book entries and the ledger balance
  // below, so the two cover the same stretch. For a statement ending 31 January and opened in
  // mid-February, February's entries are in neither. Today serves only when the statement has no
  // end date.
  w.asAt = statement.periodTo.empty() ? today : statement.periodTo;
  w.lines = bankRec.linesFor(statement.id);
  w.bookLines = bankRec.bookLines(businessId, statement.accountCode, w.asAt);
  w.ledgerBalanceMinor = bankRec.ledgerBalance(businessId, statement.accountCode, w.asAt);
  w.matches = bankRec.matchesFor(statement.id);
  for (const auto& m : w.matches) w.matchedLineIds.insert(m.statementLineId);
  // Asked for the whole account, while the matched lines above are those of this statement alone.
  // An entry already matched to another statement of the account is therefore known as taken here
  // too.
  w.matchedEntryIds = bankRec.matchedEntryIds(businessId, statement.accountCode);
  books::SummaryInput in;
  in.statementClosingMinor = statement.closingMinor;
  in.ledgerBalanceMinor = w.ledgerBalanceMinor;
  in.statementLines = w.lines;
  in.bookLines = w.bookLines;
  in.matchedStatementIds = w.matchedLineIds;
  in.matchedEntryIds = w.matchedEntryIds;
  // The date of the account's first statement, not of this one.
  in.openingBefore = bankRec.firstStatementDate(businessId, statement.accountCode);
  w.summary = books::reconciliationSummary(in);
  return w;
}

// Keyed by account code, in minor units. Without an open business the map is empty and nothing is
// read. The amounts are only a help to the proposals, which is why a failure is logged and not
// passed on.
std::map<std::string, std::int64_t> owedByAccount(books::AccountingService& accounting, const state::StoreState& st,
                                                  const std::string& today) {
  std::map<std::string, std::int64_t> out;
  const auto businessId = st.businessId();
  if (!businessId) return out;
  try {
    const auto& business = st.loaded().business;
    const bool vat = business && business->vatRegistered;
    for (const payroll::OwedAmount& o :
         payroll::amountsOwedFrom(accounting.balances(*businessId, std::nullopt, today), vat)) {
      // The amounts come by kind and the callers look them up by account, so the kind is
      // translated through `OWED_KINDS`. A kind not listed there is left out.
      for (const payroll::OwedKind& k : payroll::OWED_KINDS) {
        if (k.kind == o.kind) out[std::string(k.account)] = o.owedMinor;
      }
    }
  } catch (const std::exception& e) {
    // Nothing is owed when the amounts cannot be read; the proposals fall back on the wording.
    std::cerr << "The amounts owed could not be read for a bank line: " << e.what() << '\n';
    // Drops whatever was filled in before the failure, so callers get the full set or none, not a
    // part of it.
    out.clear();
  }
  return out;
}

// --- The service methods ---

namespace bankrec {

json listCashAccounts(data::DbHandle& db, const json&, const state::StoreState& st) {
  return bankListOf(books::BankRecService(db).listCashAccounts(businessOf(st)),
                    [](const books::CashAccount& a) { return json{{"code", a.code}, {"name", a.name}}; });
}

json listStatements(data::DbHandle& db, const json& args, const state::StoreState& st) {
  return bankListOf(books::BankRecService(db).listStatements(businessOf(st), cashAccountArg(args, 1)), statementJson);
}

// Answers null for a statement that is missing or another business's, where the methods built on
// `ownStatement` throw.
json getStatement(data::DbHandle& db, const json& args, const state::StoreState& st) {
  auto statement = books::BankRecService(db).getStatement(textArg(args, 0));
  return statement && statement->businessId == businessOf(st) ? statementJson(*statement) : json(nullptr);
}

json linesFor(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  return bankListOf(bankRec.linesFor(ownStatement(bankRec, businessOf(st), textArg(args, 0)).id), lineJson);
}

// Entries are cut off at the date in position 2, or at today when that is no date.
json bookLines(data::DbHandle& db, const json& args, const state::StoreState& st) {
  return bankListOf(books::BankRecService(db).bookLines(businessOf(st), cashAccountArg(args, 1), asAtArg(st, args, 2)),
                    bookLineJson);
}

json ledgerBalance(data::DbHandle& db, const json& args, const state::StoreState& st) {
  return json(books::BankRecService(db).ledgerBalance(businessOf(st), cashAccountArg(args, 1), asAtArg(st, args, 2)));
}

json matchesFor(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  return bankListOf(bankRec.matchesFor(ownStatement(bankRec, businessOf(st), textArg(args, 0)).id),
                    [](const books::BankMatch& m) {
                      return json{{"id", m.id}, {"statementLineId", m.statementLineId}, {"entryId", m.entryId},
                                  {"matchedBy", m.matchedBy}, {"matchedAt", m.matchedAt}};
                    });
}

json matchedEntryIds(data::DbHandle& db, const json& args, const state::StoreState& st) {
  json out = json::array();
  for (const std::string& id : books::BankRecService(db).matchedEntryIds(businessOf(st), cashAccountArg(args, 1))) {
    out.push_back(id);
  }
  return out;
}

// Null when the account has no completed reconciliation to report.
json lastCompleted(data::DbHandle& db, const json& args, const state::StoreState& st) {
  auto last = books::BankRecService(db).lastCompleted(businessOf(st), cashAccountArg(args, 1));
  return last ? json{{"asAt", last->asAt}, {"differenceMinor", last->differenceMinor}} : json(nullptr);
}

json saveStatement(data::DbHandle& db, const json& args, const state::StoreState& st) {
  const std::string businessId = businessOf(st);
  const json& input = bankArg(args, 0);
  const std::string account = args::textOr(input, "accountCode");
  // Tested before the file is read, so a wrong account costs no decoding or parsing.
  if (!books::isCashAccountCode(account)) throw books::BankRecError("Choose the account the statement belongs to.");
  // Read again here, from the same bytes the preview was read from.
  const StatementReading reading = readStatementInput(input);
  // The order of these four checks matters. With nothing given the rest of the reading is empty,
  // and a balance that could not be read also leaves `closingMinor` unset, so its own sentence has
  // to come before the general one asking for a balance. After the last check `closingMinor` can
  // be dereferenced.
  if (!reading.given) throw books::BankRecError("Choose a statement file or paste the statement first.");
  if (reading.parsed.problem) throw books::BankRecError(*reading.parsed.problem);
  if (reading.closingProblem) throw books::BankRecError(*reading.closingProblem);
  if (!reading.closingMinor) throw books::BankRecError("Type the closing balance from the statement.");
  // Holds a pointer to `reading.parsed`, not a copy, so `reading` has to live until
  // `saveStatement` has returned.
  books::NewStatement statement{businessId,           account,          bankCurrencyOf(st), &reading.parsed,
                                *reading.closingMinor, reading.filename, bankStaffOf(st)};
  const std::string id = books::BankRecService(db).saveStatement(statement);
  const std::size_t n = reading.parsed.lines.size();
  return json{{"statementId", id},
              {"message", "Imported " + std::to_string(n) + (n == 1 ? " line." : " lines.")}};
}

json addMatches(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  const std::string businessId = businessOf(st);
  const json& input = bankArg(args, 0);
  const books::BankStatementView statement = ownStatement(bankRec, businessId, args::textOr(input, "statementId"));
  if (statement.completedAt) throw books::BankRecError("This statement is signed off. Reopen it to change its matches.");
  const std::string today = data::todayLocal(st.clock());
  const StatementWorking w = loadStatementWorking(bankRec, businessId, statement, today);
  // The pairs are worked out here from the lines and entries just loaded; any the page sends along
  // are ignored. What is already matched is passed in the options so that it is not proposed
  // again.
  if (args::textOr(input, "matchedBy") == "auto") {
    books::MatchOptions options;
    options.matchedStatementIds = w.matchedLineIds;
    options.matchedEntryIds = w.matchedEntryIds;
    const auto found = books::suggestBankMatches(w.lines, w.bookLines, options);
    if (found.empty()) return json{{"message", "Nothing else could be matched on amount and date. The rest needs a person."}};
    std::vector<books::MatchPair> pairs;
    std::size_t certain = 0;
    for (const auto& m : found) {
      pairs.push_back({m.statementLineId, m.entryId});
      // Splits the count for the message. With 5 found and 3 of them certain, `likely` is 2, and
      // the text reads "Matched 5. 3 could not have been anything else, and 2 had another entry
      // that fitted equally well. Check those."
      certain += m.confidence == "certain" ? 1 : 0;
    }
    bankRec.addMatches(pairs, "auto", bankStaffOf(st));
    const std::size_t likely = found.size() - certain;
    std::string message = "Matched " + std::to_string(found.size()) + ". " + std::to_string(certain) +
                          " could not have been anything else";
    message += likely == 0 ? std::string(".")
                           : ", and " + std::to_string(likely) + " had another entry that fitted equally well. Check those.";
    return json{{"message", message}};
  }
  // By hand: only lines of this statement and entries of its account's cash book.
  std::vector<books::MatchPair> pairs;
  if (input.is_object() && input.contains("pairs") && input["pairs"].is_array()) {
    for (const json& p : input["pairs"]) {
      const std::string line = args::textOr(p, "statementLineId");
      const std::string entry = args::textOr(p, "entryId");
      const bool lineHere = std::any_of(w.lines.begin(), w.lines.end(), [&](const auto& l) { return l.id == line; });
      // `bookLines` stops at the working's cut-off date, so an entry dated after the statement's
      // end is refused here even though it belongs to the account.
      const bool entryHere =
          std::any_of(w.bookLines.begin(), w.bookLines.end(), [&](const auto& b) { return b.entryId == entry; });
      // One wrong pair refuses the whole batch. The pairs are only gathered in this loop and
      // written after it, so nothing has been stored when this throws.
      if (!lineHere || !entryHere) throw books::BankRecError("Pick a line of the statement and an entry of the cash book.");
      pairs.push_back({line, entry});
    }
  }
  bankRec.addMatches(pairs, "manual", bankStaffOf(st));
  // With no pairs sent the message is empty, so the page doesn't claim a match that was not made.
  return json{{"message", pairs.empty() ? "" : "Matched."}};
}

// The page names the line and not the statement, so `ownLine` finds the statement behind it and
// gives both the ownership check and the signed-off test.
json removeMatch(data::DbHandle& db, const json& args, const state::StoreState& st) {
  auto line = ownLine(db, businessOf(st), textArg(args, 0));
  if (!line) throw books::BankRecError(std::string(GONE));
  if (line->second.completedAt) throw books::BankRecError("This statement is signed off. Reopen it to change its matches.");
  books::BankRecService(db).removeMatch(line->first.id, textArg(args, 1));
  return json{{"message", "Unmatched."}};
}

// The service call is handed the statement's id alone, so the business is checked here, before
// anything is undone.
json clearAutoMatches(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  bankRec.clearAutoMatches(ownStatement(bankRec, businessOf(st), textArg(args, 0)).id);
  return json{{"message", "Automatic matches undone. Anything matched by hand was left alone."}};
}

json setClosingBalance(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  const auto statement = ownStatement(bankRec, businessOf(st), textArg(args, 0));
  const std::string typed = base::trimmed(textArg(args, 1));
  const auto cents = typedBalance(typed);  // an empty field is 0
  if (!cents) throw books::BankRecError(std::string(CLOSING_NOT_READ));
  bankRec.setClosingBalance(statement.id, *cents);
  return json{{"message", "Closing balance updated."}};
}

// The figures signed off are worked out again at this moment and not taken from the page, so what
// is stored reflects the matches and entries as they stand now, even if the screen was opened
// earlier.
json complete(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  const std::string businessId = businessOf(st);
  const json& input = bankArg(args, 0);
  const books::BankStatementView statement = ownStatement(bankRec, businessId, args::textOr(input, "statementId"));
  const StatementWorking w = loadStatementWorking(bankRec, businessId, statement, data::todayLocal(st.clock()));
  const std::string note = base::trimmed(args::textOr(input, "note"));
  // A difference may be signed off, but only with a reason. The note is trimmed first, so blanks
  // don't count as one. A balanced statement may still carry a note, and an empty one is stored as
  // none.
  if (!w.summary.balanced && note.empty()) {
    throw books::BankRecError("It does not balance. Say what the difference is before signing it off.");
  }
  // Filled by position. The four amounts in a row are closing, ledger, adjusted bank and
  // difference; swapping two of them would still compile and would store the wrong figures.
  books::SignOff signOff{businessId,
                         statement.id,
                         statement.accountCode,
                         w.asAt,
                         statement.closingMinor,
                         w.ledgerBalanceMinor,
                         w.summary.adjustedBankMinor,
                         w.summary.differenceMinor,
                         note.empty() ? std::nullopt : std::optional<std::string>(note),
                         bankStaffOf(st)};
  bankRec.complete(signOff);
  return json{{"message", "Reconciled and signed off."}};
}

json reopen(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  bankRec.reopen(ownStatement(bankRec, businessOf(st), textArg(args, 0)).id);
  return json{{"message", "Reopened. The matches were left as they were."}};
}

// Ownership is settled before the delete, which gets nothing but the id to go by.
json deleteStatement(data::DbHandle& db, const json& args, const state::StoreState& st) {
  books::BankRecService bankRec(db);
  bankRec.deleteStatement(ownStatement(bankRec, businessOf(st), textArg(args, 0)).id);
  return json{{"message", "Import removed. Nothing in the books was touched."}};
}

}  // namespace bankrec


}  // namespace kestro::books
