// The accountant pack's notes and files as pure functions: which note appears under which
// condition, the wrapping of the notes file, and what the manifest says is missing.
#include <gtest/gtest.h>

#include "app/books/accountant_pack.h"

namespace kestro::books {
namespace {

// The baseline the other tests start from: a month with nothing to warn about. The sign-off falls
// on the last day of the period with no difference, and VAT registration is left unset, so the
// business counts as unregistered. Each test changes a copy, so a note that appears can be put
// down to that change.
PackNotes cleanNotes() {
  PackNotes n;
  n.businessName = "Musa Hardware";
  n.from = "2026-03-01";
  n.to = "2026-03-31";
  n.currency = "USD";
  // One figure in cents goes to both sides, so the books balance; the out-of-balance case takes
  // 100 from the credit side alone.
  n.trialBalanceDebit = n.trialBalanceCredit = 123456789;
  n.lastBankReconciliation = BankSignoff{"2026-03-31", 0};
  n.taxChargePosted = true;
  n.openingBalancesEntered = true;
  n.preparedAt = "2026-04-01 08:30";
  return n;
}

std::vector<std::string> headings(const std::vector<PackNoteItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.heading);
  return out;
}

// The match is on the whole heading, so one that begins with a count, such as "3 products", has to
// carry the right number as well.
bool hasHeading(const std::vector<PackNoteItem>& items, std::string_view heading) {
  for (const auto& i : items) {
    if (i.heading == heading) return true;
  }
  return false;
}

// The list is compared whole and in order: three standing limitations first, then three
// confirmations. The index 3 used below is therefore the first confirmation.
TEST(AccountantPack, ACleanPeriodHasOnlyTheStandingLimitationsAndTheConfirmations) {
  const auto items = packNoteItems(cleanNotes());
  EXPECT_EQ(headings(items), (std::vector<std::string>{"These figures are unreviewed", "Stock is perpetual, not counted",
                                                       "One till, one database", "The trial balance balances",
                                                       "Both subledgers agree with their control accounts",
                                                       "Everything has been declared to ZIMRA"}));
  // Amounts in the notes carry the currency and no grouping.
  EXPECT_EQ(items[3].detail, "Debits and credits both come to USD 1234567.89.");
}

TEST(AccountantPack, EachConditionBringsItsNote) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer; it edits the copy of the
    // clean notes it is handed.
    void (*change)(PackNotes&);
    const char* heading;  // present
    const char* detail;   // its detail, when checked exactly
  };
  const Case cases[] = {
      {"a bank reconciled only before the period",
       [](PackNotes& n) { n.lastBankReconciliation = BankSignoff{"2026-02-28", 0}; },
       "The bank was last reconciled before this period",
       "The most recent reconciliation is dated 2026-02-28, which is before the period in this pack. Nothing since "
       "then has been checked against a statement."},
      {"a sign-off with a difference", [](PackNotes& n) { n.lastBankReconciliation = BankSignoff{"2026-03-31", -1250}; },
       "The bank reconciliation was signed off with a difference",
       "USD 12.50 was left unexplained at 2026-03-31. The operator was required to record a reason; it is in the "
       "reconciliation record."},
      {"assets never depreciated", [](PackNotes& n) { n.registerHoldsAssets = true; },
       "Depreciation has never been run", nullptr},
      {"depreciation a month behind",
       [](PackNotes& n) {
         // The run is named by month and the period end by day: 2026-02 falls short of the month
         // of 2026-03-31, so the note is due.
         n.registerHoldsAssets = true;
         n.depreciationRunTo = "2026-02";
       },
       "Depreciation is not charged up to the period end",
       "The last run was to 2026-02. The months between that and 2026-03-31 are not in these figures."},
      {"foreign balances not revalued", [](PackNotes& n) { n.unrevaluedCurrencies = {"ZWG", "ZAR"}; },
       "Foreign currency balances are still at historic rates", nullptr},
      {"VAT registered with products lacking codes",
       [](PackNotes& n) {
         // The product note depends on registration as well as on the count; the unregistered
         // business further down lacks the same three codes and gets no note.
         n.vatRegistered = true;
         n.productsWithoutHsCode = 3;
         n.purchasesRecorded = 7;
       },
       "3 products cannot be lawfully invoiced", nullptr},
      {"unsent receipts", [](PackNotes& n) { n.unsentFiscalReceipts = 4; }, "4 fiscal receipts have not reached ZIMRA",
       nullptr},
      {"out of balance", [](PackNotes& n) { n.trialBalanceCredit -= 100; }, "The trial balance does not balance", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackNotes n = cleanNotes();
    c.change(n);
    const auto items = packNoteItems(n);
    // A missing heading has to stop the test here, because the loop below would find nothing to
    // compare and pass silently.
    ASSERT_TRUE(hasHeading(items, c.heading));
    if (c.detail) {
      for (const auto& i : items) {
        if (i.heading == c.heading) {
          EXPECT_EQ(i.detail, c.detail);
        }
      }
    }
  }
  // Depreciation charged to the month of `to` needs no note.
  PackNotes upToDate = cleanNotes();
  upToDate.registerHoldsAssets = true;
  upToDate.depreciationRunTo = "2026-03";
  EXPECT_FALSE(hasHeading(packNoteItems(upToDate), "Depreciation is not charged up to the period end"));
  // A business that is not registered gets neither VAT note, whatever its products lack.
  PackNotes unregistered = cleanNotes();
  unregistered.productsWithoutHsCode = 3;
  const auto items = packNoteItems(unregistered);
  EXPECT_FALSE(hasHeading(items, "3 products cannot be lawfully invoiced"));
  EXPECT_FALSE(hasHeading(items, "Input tax covers only what was recorded here"));
}

// The width is inclusive: "one two" is exactly 7 characters and stays on one line, while adding "
// three" would make 13.
TEST(AccountantPack, WrappingFillsLinesGreedilyAndLetsALongWordStandAlone) {
  EXPECT_EQ(wrapText("one two three", 7), (std::vector<std::string>{"one two", "three"}));
  // Twelve letters cannot fit a width of 5, so the word is kept uncut on its own line and the
  // short words around it are not joined to it.
  EXPECT_EQ(wrapText("a " + std::string(12, 'x') + " b", 5),
            (std::vector<std::string>{"a", std::string(12, 'x'), "b"}));
  // Runs of spaces shrink to one, and those at either end vanish.
  EXPECT_EQ(wrapText("  spaced   out  ", 80), (std::vector<std::string>{"spaced out"}));
  const std::string text = packNotesText(cleanNotes(), packNoteItems(cleanNotes()));
  std::size_t start = 0;
  while (start < text.size()) {
    // The last line has no line break after it, so the search returns npos and the minimum turns
    // that into the end of the text. The step of 2 then passes the end and stops the loop. The
    // limit of 78 leaves out the line break itself.
    const std::size_t end = std::min(text.find("\r\n", start), text.size());
    EXPECT_LE(end - start, 78u) << text.substr(start, end - start);
    start = end + 2;
  }
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
}

TEST(AccountantPack, TheManifestSaysWhatIsMissing) {
  AccountantPackInput in;
  in.notes = cleanNotes();
  in.debtors.asAt = in.creditors.asAt = "2026-03-31";
  in.cumulativeBalances = {{"1000", "Cash on Hand", "asset", "current_asset", 123456789, 0},
                           {"3000", "Owner's Capital", "equity", std::nullopt, 0, 123456789}};
  const auto files = accountantPack(in);
  // Nine files come back although the last is named 10, so the number in a name is not the file's
  // position in the list.
  ASSERT_EQ(files.size(), 9u);
  EXPECT_EQ(files.back().name, "10-manifest.txt");
  const std::string& manifest = files.back().content;
  for (const char* line : {"  No fixed asset register: no assets are recorded.",
                           "  No journals file: nothing was posted by hand in this period.",
                           "  No VAT return: this business is not registered for VAT.",
                           "  No cash flow statement for this pack."}) {
    EXPECT_NE(manifest.find(line), std::string::npos) << line;
  }
  // Amounts carry no grouping.
  EXPECT_NE(files[1].content.find("1000,Cash on Hand,1234567.89,0.00\r\n"), std::string::npos) << files[1].content;
  EXPECT_EQ(accountantPackFileName("2026-03-01", "2026-03-31"), "accountant-pack-2026-03-01-to-2026-03-31.zip");
}

}  // namespace
}  // namespace kestro::books
