/*
 * Stores imported bank statements with their lines, links those lines to journal entries, and
 * records or withdraws sign-offs. The free functions below the service work only on data handed to
 * them, so a caller reads lines, book entries and existing matches first, passes them to the
 * matcher or the summary, and saves accepted pairs through the service. Amounts are signed
 * throughout: positive is money into the account, negative is money out, on both the bank's and
 * the books' side. The service keeps no state beyond the database handle. A signed-off statement
 * must be reopened before it can be signed off again or deleted.
 */
#include "app/books/bank_rec.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/number_text.h"
#include "base/clock.h"

namespace kestro::books {

namespace {

constexpr std::string_view SIGNED_OFF_NOT_DELETABLE =
    "This statement has been reconciled and signed off, so it cannot be deleted.";

// Expects the columns STATEMENT_SELECT names, so a column added there or here must be added in
// both. The sign-off columns come from subqueries that give null when the statement has no
// sign-off, which is why completed_at and difference_minor are read as optional.
BankStatementView statementFrom(const data::Row& r) {
  BankStatementView s;
  s.id = r.text("id");
  s.businessId = r.text("business_id");
  s.accountCode = r.text("account_code");
  s.currency = r.text("currency");
  s.periodFrom = r.text("period_from");
  s.periodTo = r.text("period_to");
  s.closingMinor = r.integer("closing_minor");
  s.openingMinor = r.optInteger("opening_minor");
  s.filename = r.optText("filename");
  s.importedAt = r.text("imported_at");
  s.completedAt = r.optText("completed_at");
  s.differenceMinor = r.optInteger("difference_minor");
  return s;
}

// The statement's columns with those of its latest sign-off.
constexpr std::string_view STATEMENT_SELECT =
    "SELECT s.id, s.business_id, s.account_code, s.currency, s.period_from, s.period_to, s.closing_minor, "
    "s.opening_minor, s.filename, s.imported_at, "
    "(SELECT r.completed_at FROM bank_reconciliation r WHERE r.statement_id = s.id "
    "  ORDER BY r.completed_at DESC LIMIT 1) AS completed_at, "
    "(SELECT r.difference_minor FROM bank_reconciliation r WHERE r.statement_id = s.id "
    "  ORDER BY r.completed_at DESC LIMIT 1) AS difference_minor "
    "FROM bank_statement s ";

// Takes the handle as a parameter so that callers can pass the one of their open transaction; the
// answer then still holds when they write.
bool signedOff(data::DbHandle& db, const std::string& statementId) {
  return db.queryOne("SELECT 1 AS x FROM bank_reconciliation WHERE statement_id = ?1", {statementId}).has_value();
}

// Words too common in bank wording to tell one payment from another. They are compared after
// lower-casing, so an entry here must be lower case, and one shorter than three letters would have
// no effect because matchingWords drops those anyway.
const std::set<std::string_view> STOP_WORDS = {"the", "and",     "for",      "from",        "ref", "txn",
                                               "trf", "pmt",     "payment",  "transfer",    "transaction",
                                               "inv", "acc",     "account",  "via",         "was", "not"};

// Splits at whatever is not an ASCII letter or digit, and keeps lower-case words of three
// characters or more that are not stop words. "Payment INV-2041 for paper" gives {"2041",
// "paper"}. Being a set, a repeated word counts once.
std::set<std::string> matchingWords(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  auto flush = [&] {
    if (word.size() >= 3 && !STOP_WORDS.contains(word)) out.insert(word);
    word.clear();
  };
  for (char c : text) {
    const char l = data::asciiLower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      word += l;
    } else {
      flush();
    }
  }
  // The last word has no separator after it, so without this call it would be lost.
  flush();
  return out;
}

// The calendar check comes first because std::stoi throws on text that is not a number. After it
// the fixed positions can be cut out: "2024-03-05" gives 2024, 3 and 5.
std::optional<base::civil::Date> civilOf(std::string_view d) {
  if (!data::isCalendarDate(d)) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(d.substr(at, n))); };
  return base::civil::Date{num(0, 4), num(5, 2), num(8, 2)};
}

std::string dayWord(std::int64_t gap) { return gap == 1 ? " day" : " days"; }

// A plain substring test, not a whole-word one: "charge" is also found in "charges". The text must
// already be lower case, as the words looked for are.
bool bankRecContains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return bankRecContains(text, w); });
}

// Order matters: suggestBankLineAccount takes the first rule that has a word in the text and an
// account for the line's direction. "imtt charge" going out therefore lands on 6120, not on the
// bank charges account 6040. Words must be lower case. The first account is for money in, the
// second for money out, and nullopt means the rule does not speak for that direction.
const std::vector<BankLineRule> RULES = {
    {"IMTT", {"imtt", "intermediated", "2% tax", "transfer tax"}, std::nullopt, "6120"},
    {"Bank Charges",
     {"charge", "chg", "fee", "commission", "comm", "ledger fee", "maintenance", "service fee", "sms alert",
      "sms notification", "admin fee", "monthly fee"},
     std::nullopt,
     "6040"},
    {"Interest", {"interest"}, "4300", "6130"},
    {"Salaries & Wages", {"salary", "salaries", "wages", "payroll"}, std::nullopt, "6010"},
    {"Electricity & Water", {"zesa", "electricity", "power", "water", "council", "zinwa"}, std::nullopt, "6020"},
    {"Rent", {"rent", "lease"}, std::nullopt, "6000"},
    {"Telephone & Internet",
     {"econet", "netone", "telone", "liquid", "airtime", "data bundle", "internet", "wifi"},
     std::nullopt,
     "6100"},
    {"Transport & Fuel", {"fuel", "petrol", "diesel", "zuva", "puma", "total garage"}, std::nullopt, "6030"},
    {"Other Expenses", {"insurance", "premium"}, std::nullopt, "6900"},
};

}  // namespace

bool isCashAccountCode(std::string_view code) {
  return std::find(CASH_ACCOUNT_CODES.begin(), CASH_ACCOUNT_CODES.end(), code) != CASH_ACCOUNT_CODES.end();
}

// --- The service ---

std::vector<CashAccount> BankRecService::listCashAccounts(const std::string& businessId) {
  // The query spells out the same codes as CASH_ACCOUNT_CODES, so a change to that array has to be
  // made here too.
  std::vector<CashAccount> out;
  for (const data::Row& r : db_.query("SELECT code, name FROM account WHERE business_id = ?1 AND active = 1 AND code "
                                      "IN ('1000', '1010', '1020', '1030', '1040') ORDER BY code",
                                      {businessId})) {
    out.push_back({r.text("code"), r.text("name")});
  }
  return out;
}

std::string BankRecService::saveStatement(const NewStatement& s) {
  // An empty statement is refused before anything else, since the period below starts from the
  // first line.
  if (s.parsed == nullptr || s.parsed->lines.empty()) throw BankRecError("There is nothing to import.");
  const auto& lines = s.parsed->lines;
  // The period is taken from the lines, which need not be in date order. Dates are compared as
  // text, which agrees with calendar order for "YYYY-MM-DD".
  std::string from = lines.front().date, to = lines.front().date;
  for (const ParsedStatementLine& l : lines) {
    from = std::min(from, l.date);
    to = std::max(to, l.date);
  }
  // Made outside the transaction because the lines refer to it and it is also the return value.
  const std::string id = data::newId();
  db_.transaction([&](data::DbHandle& tx) {
    tx.run("INSERT INTO bank_statement (id, business_id, account_code, currency, period_from, period_to, "
           "closing_minor, opening_minor, filename, imported_at, imported_by) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
           {id, s.businessId, s.accountCode, s.currency, from, to, s.closingMinor,
            data::optionalValue(s.parsed->openingBalanceMinor), data::optionalValue(s.filename), data::nowIso(db_),
            data::optionalValue(s.staffId)});
    // Numbers the lines from 1 in the order they were parsed. linesFor and matchesFor sort by this
    // number, so it is what preserves the statement's own order.
    std::int64_t lineNo = 0;
    for (const ParsedStatementLine& l : lines) {
      tx.run("INSERT INTO bank_statement_line (id, statement_id, line_no, date, description, reference, "
             "amount_minor, balance_minor, source_row) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
             {data::newId(), id, ++lineNo, l.date, l.description, l.reference, l.amountMinor,
              data::optionalValue(l.balanceMinor), std::int64_t{l.sourceRow}});
    }
  });
  return id;
}

std::vector<BankStatementView> BankRecService::listStatements(const std::string& businessId,
                                                              const std::string& accountCode) {
  std::vector<BankStatementView> out;
  for (const data::Row& r :
       db_.query(std::string(STATEMENT_SELECT) +
                     "WHERE s.business_id = ?1 AND s.account_code = ?2 ORDER BY s.period_to DESC, s.imported_at DESC",
                 {businessId, accountCode})) {
    out.push_back(statementFrom(r));
  }
  return out;
}

std::optional<BankStatementView> BankRecService::getStatement(const std::string& id) {
  auto r = db_.queryOne(std::string(STATEMENT_SELECT) + "WHERE s.id = ?1", {id});
  if (!r) return std::nullopt;
  return statementFrom(*r);
}

// Missing wording becomes an empty string and a missing source row becomes 0, while a missing
// balance stays empty, so that it is not mistaken for a balance of zero.
std::vector<BankStatementLine> BankRecService::linesFor(const std::string& statementId) {
  std::vector<BankStatementLine> out;
  for (const data::Row& r : db_.query("SELECT id, date, COALESCE(description, '') AS description, "
                                      "COALESCE(reference, '') AS reference, amount_minor, balance_minor, "
                                      "COALESCE(source_row, 0) AS source_row FROM bank_statement_line "
                                      "WHERE statement_id = ?1 ORDER BY line_no",
                                      {statementId})) {
    out.push_back({r.text("id"), r.text("date"), r.text("description"), r.text("reference"),
                   r.integer("amount_minor"), r.optInteger("balance_minor"),
                   static_cast<int>(r.integer("source_row"))});
  }
  return out;
}

void BankRecService::setClosingBalance(const std::string& statementId, std::int64_t cents) {
  db_.run("UPDATE bank_statement SET closing_minor = ?2 WHERE id = ?1", {statementId, cents});
}

void BankRecService::deleteStatement(const std::string& statementId) {
  db_.transaction([&](data::DbHandle& tx) {
    // Decided inside the transaction, so a sign-off from a desk cannot slip in between.
    if (signedOff(tx, statementId)) throw BankRecError(std::string(SIGNED_OFF_NOT_DELETABLE));
    // Matches go first because they are found through the statement's lines; once the lines were
    // gone this subquery would find nothing. With the matches removed, matchedEntryIds no longer
    // reports those entries on this statement's account and they can be suggested again.
    tx.run("DELETE FROM bank_match WHERE statement_line_id IN "
           "(SELECT id FROM bank_statement_line WHERE statement_id = ?1)",
           {statementId});
    tx.run("DELETE FROM bank_statement_line WHERE statement_id = ?1", {statementId});
    tx.run("DELETE FROM bank_statement WHERE id = ?1", {statementId});
  });
}

// Debits less credits on the account, summed per entry, so an entry with several lines on it comes
// back as one figure. Debits of 700 and credits of 200 give 500, money in; an entry that debits
// and credits the account by the same sum is left out, as it moved nothing.
std::vector<BookLine> BankRecService::bookLines(const std::string& businessId, const std::string& accountCode,
                                                const std::string& asAt) {
  std::vector<BookLine> out;
  for (const data::Row& r :
       db_.query("SELECT e.id AS entry_id, e.date AS date, COALESCE(e.memo, '') AS memo, "
                 "COALESCE(e.source, '') AS source, SUM(l.debit) - SUM(l.credit) AS amount "
                 "FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
                 "JOIN account a ON a.id = l.account_id "
                 "WHERE e.business_id = ?1 AND a.business_id = ?1 AND a.code = ?2 AND e.date <= ?3 "
                 "GROUP BY e.id HAVING SUM(l.debit) - SUM(l.credit) <> 0 ORDER BY e.date, e.created_at, e.id",
                 {businessId, accountCode, asAt})) {
    out.push_back({r.text("entry_id"), r.text("date"), r.text("memo"), r.text("source"), r.integer("amount")});
  }
  return out;
}

// Uses the same joins and date limit as bookLines. The entries that one drops net to zero, so they
// make no difference between its total and this balance.
std::int64_t BankRecService::ledgerBalance(const std::string& businessId, const std::string& accountCode,
                                           const std::string& asAt) {
  auto r = db_.queryOne(
      "SELECT COALESCE(SUM(l.debit), 0) - COALESCE(SUM(l.credit), 0) AS balance "
      "FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id JOIN account a ON a.id = l.account_id "
      "WHERE e.business_id = ?1 AND a.business_id = ?1 AND a.code = ?2 AND e.date <= ?3",
      {businessId, accountCode, asAt});
  return r ? r->integer("balance") : 0;
}

// A link with no recorded origin is reported as "manual". clearAutoMatches treats it the same way,
// since it deletes only rows marked 'auto'.
std::vector<BankMatch> BankRecService::matchesFor(const std::string& statementId) {
  std::vector<BankMatch> out;
  for (const data::Row& r : db_.query("SELECT m.id, m.statement_line_id, m.entry_id, "
                                      "COALESCE(NULLIF(m.matched_by, ''), 'manual') AS matched_by, "
                                      "COALESCE(m.matched_at, '') AS matched_at FROM bank_match m "
                                      "JOIN bank_statement_line l ON l.id = m.statement_line_id "
                                      "WHERE l.statement_id = ?1 ORDER BY l.line_no, m.matched_at, m.id",
                                      {statementId})) {
    out.push_back({r.text("id"), r.text("statement_line_id"), r.text("entry_id"), r.text("matched_by"),
                   r.text("matched_at")});
  }
  return out;
}

// Looks across all statements of the account, not just one, so that an entry matched on an earlier
// statement is not offered again. It is limited to one account because a transfer between two cash
// accounts is a single entry that appears on both banks' statements and needs a match on each.
std::set<std::string> BankRecService::matchedEntryIds(const std::string& businessId, const std::string& accountCode) {
  std::set<std::string> out;
  for (const data::Row& r : db_.query("SELECT DISTINCT m.entry_id FROM bank_match m "
                                      "JOIN bank_statement_line l ON l.id = m.statement_line_id "
                                      "JOIN bank_statement s ON s.id = l.statement_id "
                                      "WHERE s.business_id = ?1 AND s.account_code = ?2",
                                      {businessId, accountCode})) {
    out.insert(r.text("entry_id"));
  }
  return out;
}

std::optional<std::string> BankRecService::firstStatementDate(const std::string& businessId,
                                                              const std::string& accountCode) {
  // MIN over no rows still answers one row, holding null, so the value itself is read as optional.
  auto r = db_.queryOne("SELECT MIN(period_from) AS first FROM bank_statement WHERE business_id = ?1 AND "
                        "account_code = ?2",
                        {businessId, accountCode});
  return r ? r->optText("first") : std::nullopt;
}

// A row that would break a uniqueness rule of the table is skipped silently. Nothing is returned,
// so the caller cannot tell a new link from one that was already there.
void BankRecService::addMatch(const std::string& statementLineId, const std::string& entryId,
                              const std::string& matchedBy, const std::optional<std::string>& staffId) {
  db_.run("INSERT OR IGNORE INTO bank_match (id, statement_line_id, entry_id, matched_by, matched_at, staff_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          {data::newId(), statementLineId, entryId, matchedBy, data::nowIso(db_), data::optionalValue(staffId)});
}

void BankRecService::addMatches(const std::vector<MatchPair>& pairs, const std::string& matchedBy,
                                const std::optional<std::string>& staffId) {
  // Returns before a transaction is opened for nothing.
  if (pairs.empty()) return;
  // Read once, so the whole batch carries the same time. The pairs are saved together or, if one
  // fails with an error, not at all.
  const std::string now = data::nowIso(db_);
  db_.transaction([&](data::DbHandle& tx) {
    for (const MatchPair& p : pairs) {
      tx.run("INSERT OR IGNORE INTO bank_match (id, statement_line_id, entry_id, matched_by, matched_at, staff_id) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
             {data::newId(), p.statementLineId, p.entryId, matchedBy, now, data::optionalValue(staffId)});
    }
  });
}

void BankRecService::removeMatch(const std::string& statementLineId, const std::string& entryId) {
  db_.run("DELETE FROM bank_match WHERE statement_line_id = ?1 AND entry_id = ?2", {statementLineId, entryId});
}

void BankRecService::clearAutoMatches(const std::string& statementId) {
  db_.run("DELETE FROM bank_match WHERE matched_by = 'auto' AND statement_line_id IN "
          "(SELECT id FROM bank_statement_line WHERE statement_id = ?1)",
          {statementId});
}

// Stores the figures exactly as handed in; nothing is recalculated, and a difference other than
// zero is recorded, not refused. They are copies, so a later change to the statement or the ledger
// does not alter what was signed.
void BankRecService::complete(const SignOff& s) {
  db_.transaction([&](data::DbHandle& tx) {
    // Decided inside the transaction, so a desk and the counter cannot both sign one off.
    if (signedOff(tx, s.statementId)) {
      throw BankRecError("This statement has already been signed off. Reopen it first to sign it off again.");
    }
    tx.run("INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, "
           "statement_closing_minor, ledger_balance_minor, adjusted_minor, difference_minor, note, completed_at, "
           "completed_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
           {data::newId(), s.businessId, s.statementId, s.accountCode, s.asAt, s.statementClosingMinor,
            s.ledgerBalanceMinor, s.adjustedMinor, s.differenceMinor, data::optionalValue(s.note), data::nowIso(db_),
            data::optionalValue(s.staffId)});
  });
}

// Removes the sign-off but leaves the matches in place, so work can go on from where it stood.
// Afterwards complete and deleteStatement accept the statement again, and lastCompleted falls back
// to an earlier sign-off if there is one.
void BankRecService::reopen(const std::string& statementId) {
  db_.run("DELETE FROM bank_reconciliation WHERE statement_id = ?1", {statementId});
}

std::optional<LastSignOff> BankRecService::lastCompleted(const std::string& businessId,
                                                         const std::string& accountCode) {
  // Latest by the date reconciled to, not by when the work was done: signing off an older period
  // late does not displace a newer one. The completion time only settles ties.
  auto r = db_.queryOne("SELECT as_at, difference_minor FROM bank_reconciliation WHERE business_id = ?1 AND "
                        "account_code = ?2 ORDER BY as_at DESC, completed_at DESC LIMIT 1",
                        {businessId, accountCode});
  if (!r) return std::nullopt;
  return LastSignOff{r->text("as_at"), r->integer("difference_minor")};
}

// --- Pure working ---

std::int64_t dayGap(std::string_view a, std::string_view b) {
  const auto x = civilOf(a);
  const auto y = civilOf(b);
  // An unreadable date counts as very far apart instead of throwing, so the pair falls outside an
  // ordinary matching window.
  if (!x || !y) return std::numeric_limits<int>::max();
  const std::int64_t d = base::civil::daysFromCivil(*x) - base::civil::daysFromCivil(*y);
  return d < 0 ? -d : d;
}

// Counts shared words against the smaller set, so a long memo is not marked down for its extra
// words. "Paper supplies 4411" against "Office paper supplies March" shares 2 words out of 3. The
// shared count cannot exceed the smaller set, which keeps the fraction at 1 or below.
WordScore wordingScore(const BankStatementLine& line, const std::string& memo) {
  const auto mine = matchingWords(line.description + " " + line.reference);
  const auto theirs = matchingWords(memo);
  if (mine.empty() || theirs.empty()) return {0, 0};
  std::int64_t shared = 0;
  for (const std::string& w : mine) shared += theirs.contains(w) ? 1 : 0;
  return {shared, static_cast<std::int64_t>(std::min(mine.size(), theirs.size()))};
}

// Works in two passes over pairs with equal signed amounts and dates within the window. The first
// takes pairs with no rival on either side as "certain"; the second ranks what is left and hands
// out the best as "likely". Nothing is saved here: the caller decides which suggestions become
// matches.
std::vector<MatchSuggestion> suggestBankMatches(const std::vector<BankStatementLine>& statementLines,
                                                const std::vector<BookLine>& bookLines, const MatchOptions& options) {
  std::vector<const BankStatementLine*> open;
  for (const BankStatementLine& s : statementLines) {
    // Keeps pointers into the caller's vectors, which must stay unchanged during the call. Zero
    // amounts are left out on both sides, since they would pair with one another without meaning
    // anything.
    if (s.amountMinor != 0 && !options.matchedStatementIds.contains(s.id)) open.push_back(&s);
  }
  std::vector<const BookLine*> books;
  for (const BookLine& b : bookLines) {
    if (b.amountMinor != 0 && !options.matchedEntryIds.contains(b.entryId)) books.push_back(&b);
  }
  std::vector<std::vector<const BookLine*>> candidates(open.size());
  // How many open lines could take the entry. A line's own candidate list cannot show that another
  // line wants the same entry.
  std::map<std::string, int> listedBy;
  for (std::size_t i = 0; i < open.size(); ++i) {
    for (const BookLine* b : books) {
      // Signs are compared too, so a deposit never pairs with a payment of the same size. The
      // window is inclusive: with 7 days, a gap of 7 still counts.
      if (b->amountMinor == open[i]->amountMinor && dayGap(open[i]->date, b->date) <= options.windowDays) {
        candidates[i].push_back(b);
        ++listedBy[b->entryId];
      }
    }
  }
  std::vector<MatchSuggestion> out;
  std::set<std::string> takenLines, takenEntries;
  for (std::size_t i = 0; i < open.size(); ++i) {
    // Certain only if the line has one candidate and that entry has one line. Two bank lines of
    // -5000 and a single entry of -5000 give each line one candidate, but the entry is listed
    // twice, so both go on to the second pass.
    if (candidates[i].size() != 1 || listedBy[candidates[i][0]->entryId] != 1) continue;
    const BookLine* b = candidates[i][0];
    const std::int64_t gap = dayGap(open[i]->date, b->date);
    const std::string reason = gap == 0 ? "Same amount, same date, and nothing else it could be."
                                        : "Same amount, " + std::to_string(gap) + dayWord(gap) +
                                              " apart, and nothing else it could be.";
    out.push_back({open[i]->id, b->entryId, "certain", reason, gap});
    takenLines.insert(open[i]->id);
    takenEntries.insert(b->entryId);
  }
  struct Likely {
    const BankStatementLine* line;
    const BookLine* book;
    std::int64_t gap;
    WordScore score;
  };
  // Holds every remaining line and entry combination, so a line or entry can appear several times
  // until the loop after the sort settles who gets what.
  std::vector<Likely> likely;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (takenLines.contains(open[i]->id)) continue;
    for (const BookLine* b : candidates[i]) {
      if (takenEntries.contains(b->entryId)) continue;
      likely.push_back({open[i], b, dayGap(open[i]->date, b->date), wordingScore(*open[i], b->memo)});
    }
  }
  std::stable_sort(likely.begin(), likely.end(), [](const Likely& x, const Likely& y) {
    // Scores compared as fractions, exactly: x.shared/x.of against y.shared/y.of.
    const std::int64_t xs = x.score.of == 0 ? 0 : x.score.shared, xo = x.score.of == 0 ? 1 : x.score.of;
    // A score with no words to compare becomes 0/1. Left as 0/0, both cross products would be zero
    // and it would tie with every other score, which breaks the consistent order the sort relies
    // on.
    const std::int64_t ys = y.score.of == 0 ? 0 : y.score.shared, yo = y.score.of == 0 ? 1 : y.score.of;
    // Cross-multiplied to avoid rounding: 2/3 against 1/2 compares 2*2 = 4 with 1*3 = 3, so 2/3
    // comes first.
    if (xs * yo != ys * xo) return xs * yo > ys * xo;
    // With equal wording the nearer date wins, then the ids, so the same data gives the same
    // suggestions whatever order it was read in.
    return std::tie(x.gap, x.line->id, x.book->entryId) < std::tie(y.gap, y.line->id, y.book->entryId);
  });
  for (const Likely& l : likely) {
    // Best pair first, each line and entry used once. If S1 and S2 both fit E1 and E2 and S1 with
    // E1 scores highest, that pair is taken, the other pairs holding S1 or E1 are passed over, and
    // S2 gets E2. A line whose candidates are all taken gets no suggestion.
    if (takenLines.contains(l.line->id) || takenEntries.contains(l.book->entryId)) continue;
    out.push_back({l.line->id, l.book->entryId, "likely",
                   l.score.shared > 0 ? "Same amount and the wording agrees, but another entry fits just as well. "
                                        "Worth a look."
                                      : "Same amount and close in date, but another entry fits just as well. Worth "
                                        "a look.",
                   l.gap});
    takenLines.insert(l.line->id);
    takenEntries.insert(l.book->entryId);
  }
  return out;
}

// Brings both sides to one figure: the bank's closing balance plus what only the books know, and
// the ledger balance plus what only the bank knows. With a closing balance of 95000, an
// outstanding deposit of 10000, a ledger balance of 110000 and an unbooked charge of -5000, both
// come to 105000 and the difference is 0.
ReconciliationSummary reconciliationSummary(const SummaryInput& in) {
  ReconciliationSummary s;
  s.statementClosingMinor = in.statementClosingMinor;
  s.ledgerBalanceMinor = in.ledgerBalanceMinor;
  std::int64_t openBooks = 0, openStatement = 0;
  for (const BookLine& b : in.bookLines) {
    // Matched items are skipped without comparing their amounts. A line of -5500 matched to an
    // entry of -5000 therefore leaves a difference of -500 with nothing listed as open, a case
    // reconciliationAdvice words separately.
    if (in.matchedEntryIds.contains(b.entryId)) continue;
    // Before the first statement the bank's opening balance already holds it.
    if (in.openingBefore && b.date < *in.openingBefore) continue;
    // The amount is signed, so one running sum covers deposits and payments alike; the two lists
    // are only for showing them apart.
    openBooks += b.amountMinor;
    if (b.amountMinor > 0) s.outstandingDeposits.push_back(b);
    if (b.amountMinor < 0) s.unpresentedPayments.push_back(b);
  }
  for (const BankStatementLine& l : in.statementLines) {
    if (in.matchedStatementIds.contains(l.id)) continue;
    openStatement += l.amountMinor;
    if (l.amountMinor > 0) s.unbookedReceipts.push_back(l);
    if (l.amountMinor < 0) s.unbookedCharges.push_back(l);
  }
  s.adjustedBankMinor = in.statementClosingMinor + openBooks;
  s.adjustedBookMinor = in.ledgerBalanceMinor + openStatement;
  s.differenceMinor = s.adjustedBankMinor - s.adjustedBookMinor;
  s.balanced = s.differenceMinor == 0;
  return s;
}

// Gives no advice for a balanced summary. The count covers the four open lists, which hold no zero
// amounts, so an unmatched line of 0 is not counted as an item.
std::optional<std::string> reconciliationAdvice(const ReconciliationSummary& s) {
  if (s.balanced) return std::nullopt;
  const std::size_t n = s.outstandingDeposits.size() + s.unpresentedPayments.size() + s.unbookedReceipts.size() +
                        s.unbookedCharges.size();
  std::string out;
  if (n == 0) {
    out = "The two columns are apart and everything has been matched. ";
  } else if (n == 1) {
    out = "The two columns are apart and 1 item is still unmatched. ";
  } else {
    out = "The two columns are apart and " + std::to_string(n) + " items are still unmatched. ";
  }
  return out +
         "Check, in this order: the closing balance typed in matches the statement; every match pairs figures of the "
         "same amount; the opening position was reconciled last time; and no entry was posted to this account twice.";
}

const std::vector<BankLineRule>& bankLineRules() { return RULES; }

// For money out, debts the business has come first, then the general rules. "Payroll March"
// proposes 2330 while net pay is owed, so that the payment brings the debt down; with nothing owed
// there it falls through to RULES and proposes 6010.
std::optional<AccountProposal> suggestBankLineAccount(const BankStatementLine& line,
                                                      const std::map<std::string, std::int64_t>& owed) {
  const std::string text = data::asciiLower(line.description + " " + line.reference);
  const bool moneyIn = line.amountMinor > 0;
  // A balance of zero or below also counts as nothing owed.
  auto owes = [&](const char* code) {
    auto it = owed.find(code);
    return it != owed.end() && it->second > 0;
  };
  if (!moneyIn) {
    if (bankRecContains(text, "nssa") && owes("2310")) return AccountProposal{"2310", "NSSA owed"};
    if (bankRecContains(text, "zimdef") && owes("2320")) return AccountProposal{"2320", "ZIMDEF owed"};
    if (bankRecContains(text, "paye") && owes("2300")) return AccountProposal{"2300", "PAYE owed to ZIMRA"};
    // Unlike its neighbours this does not ask what is owed, because it proposes an account for tax
    // paid in advance.
    if (containsAny(text, {"qpd", "provisional tax", "income tax"})) {
      return AccountProposal{"2410", "Income tax paid in advance"};
    }
    // Both words are needed; with only one of them the text goes on to the later checks.
    if (bankRecContains(text, "vat") && bankRecContains(text, "zimra") && owes("2100")) {
      return AccountProposal{"2100", "VAT owed to ZIMRA"};
    }
    if (containsAny(text, {"salary", "salaries", "wages", "payroll", "net pay"}) && owes("2330")) {
      return AccountProposal{"2330", "Net pay owed to staff"};
    }
  }
  for (const BankLineRule& rule : RULES) {
    const bool matches =
        std::any_of(rule.words.begin(), rule.words.end(), [&](std::string_view w) { return bankRecContains(text, w); });
    if (!matches) continue;
    const auto& account = moneyIn ? rule.moneyIn : rule.moneyOut;
    // A rule without an account for this direction does not end the search. Money in worded
    // "interest fee refund" hits Bank Charges first, which has no account for receipts, then
    // reaches Interest and gets 4300.
    if (!account) continue;
    return AccountProposal{std::string(*account), std::string(rule.label)};
  }
  return std::nullopt;
}

// Both lines carry the amount without its sign; direction is shown by which account is debited. A
// line of -2500 on account 1010 booked to 6040 debits 6040 and credits 1010 with 2500. Once
// posted, bookLines reads that entry as -2500 on 1010, the same sign and size as the bank line, so
// the two can be matched.
std::vector<JournalDraftLine> bankLineJournalLines(const BankStatementLine& line, const std::string& statementAccount,
                                                   const std::string& chosenAccount) {
  const std::int64_t amount = line.amountMinor < 0 ? -line.amountMinor : line.amountMinor;
  JournalDraftLine debit, credit;
  debit.debit = amount;
  credit.credit = amount;
  if (line.amountMinor < 0) {
    debit.account_code = chosenAccount;
    credit.account_code = statementAccount;
  } else {
    debit.account_code = statementAccount;
    credit.account_code = chosenAccount;
  }
  return {debit, credit};
}

}  // namespace kestro::books
