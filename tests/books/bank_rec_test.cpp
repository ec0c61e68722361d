// Bank reconciliation: the matcher, the summary and its advice, the account proposed for a bank
// line, and the service over a real database (saving, the opening position, sign-off races).
#include <gtest/gtest.h>

#include "app/books/bank_rec.h"
#include "tests/books/books_fixture.h"

namespace kestro::books {
namespace {

// The amount is signed as the bank sees it, positive for money in and negative for money out.
BankStatementLine sl(std::string id, std::string date, std::int64_t amount, std::string description = "") {
  return {std::move(id), std::move(date), std::move(description), "", amount, std::nullopt, 0};
}

// Uses the same sign as a statement line, so a pair can match only when the two signed amounts are
// equal.
BookLine bl(std::string id, std::string date, std::int64_t amount, std::string memo = "") {
  return {std::move(id), std::move(date), std::move(memo), "manual", amount};
}

// Whole suggestions are compared, so the wording of the reason and the gap in days are fixed along
// with the pair. Where two statement lines want one entry, only the better one gets a suggestion
// and the other gets none. The nearer date, closer wording and then the lower id are each shown
// deciding such a contest, and a contested match is never more than likely.
TEST(BankMatcher, CertainLikelyAndNever) {
  struct Case {
    std::string name;
    std::vector<BankStatementLine> lines;
    std::vector<BookLine> books;
    MatchOptions options;
    std::vector<MatchSuggestion> expected;
  };
  const std::string likelyDate = "Same amount and close in date, but another entry fits just as well. Worth a look.";
  const std::vector<Case> cases = {
      {"same day",
       {sl("a", "2026-03-01", 5000)},
       {bl("e1", "2026-03-01", 5000)},
       {},
       {{"a", "e1", "certain", "Same amount, same date, and nothing else it could be.", 0}}},
      {"one day",
       {sl("a", "2026-03-02", -700)},
       {bl("e1", "2026-03-01", -700)},
       {},
       {{"a", "e1", "certain", "Same amount, 1 day apart, and nothing else it could be.", 1}}},
      {"7 days is inside the window",
       {sl("a", "2026-03-08", 100)},
       {bl("e1", "2026-03-01", 100)},
       {},
       {{"a", "e1", "certain", "Same amount, 7 days apart, and nothing else it could be.", 7}}},
      {"8 days apart", {sl("a", "2026-03-09", 100)}, {bl("e1", "2026-03-01", 100)}, {}, {}},
      {"opposite signs", {sl("a", "2026-03-01", 100)}, {bl("e1", "2026-03-01", -100)}, {}, {}},
      {"already matched elsewhere", {sl("a", "2026-03-01", 100)}, {bl("e1", "2026-03-01", 100)}, {7, {}, {"e1"}}, {}},
      {"two lines, one entry: the lower id wins on a tie",
       {sl("b", "2026-03-03", 5000), sl("a", "2026-03-01", 5000)},
       {bl("e1", "2026-03-02", 5000)},
       {},
       {{"a", "e1", "likely", likelyDate, 1}}},
      {"two lines, one entry: the wording decides",
       {sl("a", "2026-03-01", 5000, "CASH"), sl("b", "2026-03-03", 5000, "INV-2041 ACME")},
       {bl("e1", "2026-03-02", 5000, "Invoice 2041 acme")},
       {},
       {{"b", "e1", "likely", "Same amount and the wording agrees, but another entry fits just as well. Worth a look.",
         1}}},
      {"two lines, one entry: the gap decides",
       {sl("a", "2026-03-01", 5000), sl("b", "2026-03-04", 5000)},
       {bl("e1", "2026-03-03", 5000)},
       {},
       {{"b", "e1", "likely", likelyDate, 1}}},
  };
  // Non-fatal and labelled with the case name, so one run reports every case that fails.
  for (const Case& c : cases) EXPECT_EQ(suggestBankMatches(c.lines, c.books, c.options), c.expected) << c.name;
}

TEST(BankMatcher, WordingScore) {
  // The two words that count are 2041 and ACME; INV is too short, and it need not equal Invoice
  // for the score to be full.
  BankStatementLine line = sl("a", "2026-03-01", 1, "INV-2041 ACME");
  const WordScore s = wordingScore(line, "Invoice 2041 acme");
  EXPECT_EQ(s.shared, 2);
  EXPECT_EQ(s.of, 2);
  line.description = "Payment transfer to";
  // Even identical text gives nothing out of nothing here, so anything that divides by this count
  // must allow for zero.
  EXPECT_EQ(wordingScore(line, "payment transfer to").of, 0);  // stop words and short words count for nothing
}

TEST(BankSummary, OutstandingUnbookedAndTheOpeningPosition) {
  SummaryInput in;
  in.statementClosingMinor = 100000;
  in.ledgerBalanceMinor = 108000;
  in.statementLines = {sl("a", "2026-03-02", 50000), sl("b", "2026-03-10", -250, "SMS ALERT FEE"),
                       sl("c", "2026-03-20", 1250, "INTEREST")};
  // Each entry plays its own part: open is dated before the opening cut-off, e1 and old are
  // matched already, and only e2 and e3 are left waiting for the bank.
  in.bookLines = {bl("open", "2026-02-28", 60000, "Opening balance"), bl("e1", "2026-03-02", 50000, "Sale"),
                  bl("e2", "2026-03-30", 9000, "Banked cash"), bl("e3", "2026-03-31", -2000, "Cheque 101"),
                  bl("old", "2026-03-01", -100, "Matched last month")};
  in.matchedStatementIds = {"a"};
  // Holds entries matched to any statement, not just this one. Without old here, last month's
  // payment would count as unpresented again.
  in.matchedEntryIds = {"e1", "old"};
  in.openingBefore = "2026-03-01";
  const ReconciliationSummary s = reconciliationSummary(in);
  ASSERT_EQ(s.outstandingDeposits.size(), 1u);  // the opening entry is in the bank's opening balance
  EXPECT_EQ(s.outstandingDeposits[0].entryId, "e2");
  ASSERT_EQ(s.unpresentedPayments.size(), 1u);
  EXPECT_EQ(s.unbookedReceipts.size(), 1u);
  EXPECT_EQ(s.unbookedCharges.size(), 1u);
  // The bank side is corrected for what the books know and the bank does not yet: 107000.
  EXPECT_EQ(s.adjustedBankMinor, 100000 + 9000 - 2000);
  // The book side is corrected for what the bank knows and the books do not, the interest and the
  // fee: 109000. The difference is bank less book, hence -2000.
  EXPECT_EQ(s.adjustedBookMinor, 108000 + 1250 - 250);
  EXPECT_EQ(s.differenceMinor, -2000);
  EXPECT_FALSE(s.balanced);
  // The 4 items are e2, e3, the fee and the interest, counting both sides together.
  EXPECT_EQ(reconciliationAdvice(s),
            "The two columns are apart and 4 items are still unmatched. Check, in this order: the closing balance "
            "typed in matches the statement; every match pairs figures of the same amount; the opening position was "
            "reconciled last time; and no entry was posted to this account twice.");
  // Its lists are empty, which selects the other wording: with nothing left unmatched, the advice
  // cannot send the reader to unmatched items.
  ReconciliationSummary none;
  none.differenceMinor = 5;
  EXPECT_EQ(reconciliationAdvice(none)->substr(0, 61), "The two columns are apart and everything has been matched. Ch");
  // The flag alone silences the advice; the difference of 5 is still set.
  none.balanced = true;
  EXPECT_FALSE(reconciliationAdvice(none));
}

TEST(BankLineAccount, RulesAndWhatIsOwed) {
  struct Case {
    std::string text;
    std::int64_t amount;
    // What the business owes, by account code. A payment that names a debt goes to that account
    // only if something is owed on it, and 1 is enough for an NSSA payment of 5000. With nothing
    // owed, PAYE gets no proposal, while salaries fall back to the expense account 6010.
    std::map<std::string, std::int64_t> owed;
    // Empty when no account can be proposed, as for a plain cash deposit. The direction counts
    // too: interest is 4300 coming in and 6130 going out, and IMTT coming in matches no rule.
    std::optional<AccountProposal> proposal;
  };
  const std::vector<Case> cases = {
      {"SMS ALERT FEE", -250, {}, AccountProposal{"6040", "Bank Charges"}},
      {"INTEREST", 1250, {}, AccountProposal{"4300", "Interest"}},
      {"INTEREST", -1250, {}, AccountProposal{"6130", "Interest"}},
      {"IMTT", 100, {}, std::nullopt},
      {"IMTT", -100, {}, AccountProposal{"6120", "IMTT"}},
      {"PAYE MAY", -90000, {{"2300", 90000}}, AccountProposal{"2300", "PAYE owed to ZIMRA"}},
      {"PAYE MAY", -90000, {}, std::nullopt},
      {"NSSA APRIL", -5000, {{"2310", 1}}, AccountProposal{"2310", "NSSA owed"}},
      {"ZIMRA QPD", -5000, {}, AccountProposal{"2410", "Income tax paid in advance"}},
      {"ZIMRA VAT", -5000, {{"2100", 5000}}, AccountProposal{"2100", "VAT owed to ZIMRA"}},
      {"SALARIES MARCH", -5000, {{"2330", 5000}}, AccountProposal{"2330", "Net pay owed to staff"}},
      {"SALARIES MARCH", -5000, {}, AccountProposal{"6010", "Salaries & Wages"}},
      {"ZESA PREPAID", -5000, {}, AccountProposal{"6020", "Electricity & Water"}},
      {"CASH DEPOSIT", 5000, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggestBankLineAccount(sl("a", "2026-03-01", c.amount, c.text), c.owed), c.proposal) << c.text;
  }
}

// The debit line comes first both ways. Money out debits the chosen account and credits the bank,
// money in does the reverse, and the amounts are written without a sign, so -250 becomes 250 on
// each side.
TEST(BankLineAccount, JournalLinesFollowTheDirection) {
  const auto out = bankLineJournalLines(sl("a", "2026-03-01", -250), "1010", "6040");
  EXPECT_EQ(out[0].account_code, "6040");
  EXPECT_EQ(out[0].debit, 250);
  EXPECT_EQ(out[1].account_code, "1010");
  EXPECT_EQ(out[1].credit, 250);
  const auto in = bankLineJournalLines(sl("a", "2026-03-01", 1250), "1010", "4300");
  EXPECT_EQ(in[0].account_code, "1010");
  EXPECT_EQ(in[0].debit, 1250);
  EXPECT_EQ(in[1].account_code, "4300");
}

// Puts the bank service on the same database as the fixture's books, so an entry posted through
// one can be read and matched through the other.
class BankRecServiceTest : public testing::BooksTest {
 protected:
  // The base class is built before this member, so temp is ready when its database is taken here.
  BankRecService bank{temp.db()};

  // The service gets a pointer to a local, which is valid only until this returns. closing is in
  // minor units although the CSV is not: 95 in the file is 9500 here.
  std::string save(const std::string& csv, std::int64_t closing) {
    const ParsedStatement parsed = parseBankStatement(csv);
    return bank.saveStatement({business, "1010", "USD", &parsed, closing, "march.csv", std::nullopt});
  }

  // Posts a balanced entry of two lines between the bank, 1010, and 3000. A positive amount debits
  // the bank and a negative one credits it, with the sign dropped, as a debit or credit is stored
  // by its size.
  std::string postBank(const std::string& date, std::int64_t amount, const std::string& memo) {
    JournalDraft d;
    d.date = date;
    d.memo = memo;
    d.source = "manual";
    JournalDraftLine bankLine, other;
    bankLine.account_code = "1010";
    other.account_code = "3000";
    (amount > 0 ? bankLine.debit : bankLine.credit) = amount > 0 ? amount : -amount;
    (amount > 0 ? other.credit : other.debit) = amount > 0 ? amount : -amount;
    d.lines = {bankLine, other};
    return books.post(d, business, std::nullopt);
  }
};

TEST_F(BankRecServiceTest, SavesWholeAndReadsBack) {
  // The file runs newest first, so the period has to come from the earliest and latest dates,
  // while the lines must read back in file order.
  const std::string id = save("Date,Description,Amount,Balance\n2026-03-05,b,-5,95\n2026-03-01,a,100,100\n", 9500);
  const auto s = bank.getStatement(id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->periodFrom, "2026-03-01");
  EXPECT_EQ(s->periodTo, "2026-03-05");
  EXPECT_EQ(s->closingMinor, 9500);
  EXPECT_EQ(s->openingMinor, 10000);  // the first balance read less its own line's amount
  EXPECT_EQ(s->filename, "march.csv");
  const auto lines = bank.linesFor(id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].description, "b");
  // Rows are counted from the top of the file, and the heading is row 1.
  EXPECT_EQ(lines[0].sourceRow, 2);
  EXPECT_EQ(lines[1].balanceMinor, 10000);
  const ParsedStatement empty;
  try {
    bank.saveStatement({business, "1010", "USD", &empty, 0, std::nullopt, std::nullopt});
    // Reached only if the save did not throw. Without it the test would pass when no error came.
    FAIL();
  } catch (const BankRecError& e) {
    EXPECT_STREQ(e.what(), "There is nothing to import.");
  }
  // A line that cannot be written leaves no statement behind.
  temp.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON bank_statement_line WHEN NEW.line_no = 2 "
                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_THROW(save("Date,Amount\n2026-04-01,1\n2026-04-02,2\n", 0), data::SqlError);
  // Still the counts of the first save: the statement row and anything written before the refused
  // line were undone together.
  EXPECT_EQ(testing::count(temp.db(), "bank_statement"), 1);
  EXPECT_EQ(testing::count(temp.db(), "bank_statement_line"), 2);
}

TEST_F(BankRecServiceTest, BookLinesMatchesAndSignOff) {
  const std::string opening = postBank("2026-02-20", 50000, "Opening balance");
  const std::string sale = postBank("2026-03-02", 10000, "Sale");
  // Dated after the statement ends, so it must stay out of bookLines and ledgerBalance at 31
  // March: 50000 + 10000 = 60000.
  postBank("2026-04-02", 700, "After the statement");
  const std::string id = save("Date,Amount\n2026-03-01,100\n2026-03-31,-2.5\n", 59750);
  const auto lines = bank.linesFor(id);
  const auto book = bank.bookLines(business, "1010", "2026-03-31");
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].entryId, opening);
  EXPECT_EQ(bank.ledgerBalance(business, "1010", "2026-03-31"), 60000);
  // The pair is repeated inside one call as well, and must still be stored once.
  bank.addMatches({{lines[0].id, sale}, {lines[0].id, sale}}, "auto", std::nullopt);
  bank.addMatch(lines[0].id, sale, "manual", std::nullopt);  // the same pair again is ignored
  EXPECT_EQ(bank.matchesFor(id).size(), 1u);
  EXPECT_EQ(bank.matchedEntryIds(business, "1010"), std::set<std::string>{sale});
  EXPECT_EQ(bank.firstStatementDate(business, "1010"), "2026-03-01");
  // Removes the pair even though it was also added by hand: the ignored repeat did not turn the
  // stored auto match into a manual one.
  bank.clearAutoMatches(id);
  EXPECT_TRUE(bank.matchesFor(id).empty());

  // Signs off with 250 still apart, 60000 against 59750, and a note to say why.
  SignOff off{business, id, "1010", "2026-03-31", 59750, 60000, 59750, 250, "Bank fee not booked", std::nullopt};
  bank.complete(off);
  EXPECT_THROW(bank.complete(off), BankRecError);  // a second sign-off of one statement is refused
  const auto last = bank.lastCompleted(business, "1010");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->differenceMinor, 250);
  EXPECT_TRUE(bank.getStatement(id)->completedAt);
  try {
    bank.deleteStatement(id);
    FAIL();
  } catch (const BankRecError& e) {
    EXPECT_STREQ(e.what(), "This statement has been reconciled and signed off, so it cannot be deleted.");
  }
  // Lifts the sign-off, after which the delete refused above goes through.
  bank.reopen(id);
  // Gives the statement a match again, so that the delete has both lines and a match to take with
  // it.
  bank.addMatch(lines[1].id, sale, "manual", std::nullopt);
  bank.deleteStatement(id);
  EXPECT_EQ(testing::count(temp.db(), "bank_statement_line"), 0);
  EXPECT_EQ(testing::count(temp.db(), "bank_match"), 0);
  // All three entries are still there, 50000 + 10000 + 700; this balance has no end date, so the
  // April one counts.
  EXPECT_EQ(books.balanceOf(business, "1010"), 60700);  // the books were not touched
  EXPECT_EQ(bank.listCashAccounts(business).front().code, "1000");
}

}  // namespace
}  // namespace kestro::books
