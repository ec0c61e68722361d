/*
 * Turns figures already gathered for a period into named texts and packs those into one base64
 * zip. accountantPack drives the work: the notes are decided and laid out first, then the
 * statement builders assemble rows for data::toCsv, and a manifest listing the earlier files comes
 * last. Statements that cover a span read the period balances, those that stand at a date the
 * cumulative ones. The general ledger can arrive ready made: a caller constructs a
 * GeneralLedgerFile, adds lines in ledger order, takes the text once and passes it in.
 * accountantPackArchiveBase64 is a separate final step that consumes the files.
 */
#include "app/books/accountant_pack.h"

#include <algorithm>
#include <cstdlib>

#include "app/books/statements.h"
#include "app/data/csv.h"
#include "app/data/money.h"
#include "app/data/zip_stored.h"
#include "base/base64.h"

namespace kestro::books {

namespace {

using AccountantPackRows = std::vector<std::vector<std::string>>;

// The parentheses matter: with braces this would be a string of two characters, the one with code
// 78 and '='. The length matches the width the notes' opening and closing paragraphs are wrapped
// to.
const std::string RULE(78, '=');
constexpr std::string_view CRLF = "\r\n";

// Keeps the sign, unlike noteAmount, so deductions and losses show as negative in the CSV files.
std::string plain(std::int64_t cents) { return data::formatMinor(cents); }

// "USD 1234.56": the currency, a space and the absolute amount.
std::string noteAmount(const PackNotes& n, std::int64_t cents) {
  // The sign is dropped because the notes use this for "differ by" sentences and totals, where the
  // direction is not stated. A difference of -1250 cents and one of 1250 read the same.
  return n.currency + " " + data::formatMinor(std::llabs(cents));
}

// The first row of each CSV file: title, business, date or span, currency. The currency is given
// here once, so the amount cells below carry none.
std::vector<std::string> head(std::string title, const PackNotes& n, std::string when) {
  return {std::move(title), n.businessName, std::move(when), n.currency};
}

std::string period(const PackNotes& n) { return n.from + " to " + n.to; }

// Breaks are placed by index rather than by whether anything has been written, so empty strings
// survive as blank lines: "A", "", "B" gives A, two line breaks, B. No break follows the last
// line.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += CRLF;
    out += lines[i];
  }
  return out;
}

// Glue depends on the text so far being non-empty, so empty parts at the front leave no stray
// glue. That is why joinLines does not use this: it would lose a leading blank line.
std::string accountantPackJoined(const std::vector<std::string>& parts, std::string_view glue) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += glue;
    out += p;
  }
  return out;
}

// Built from the cumulative balances, while the notes judge the balance from trialBalanceDebit and
// trialBalanceCredit in PackNotes. The caller has to fill both from the same figures, or the
// verdict in the last row and the notes it points to can disagree.
std::string trialBalanceCsv(const AccountantPackInput& in) {
  const TrialBalance tb = trialBalance(in.cumulativeBalances);
  // An empty {} among the rows is a spacer between the heading and the table.
  AccountantPackRows rows{head("Trial balance", in.notes, "as at " + in.notes.to), {}, {"Code", "Account", "Debit", "Credit"}};
  for (const auto& r : tb.rows) rows.push_back({r.code, r.name, plain(r.debit), plain(r.credit)});
  rows.push_back({});
  rows.push_back({"", "Total", plain(tb.totalDebit), plain(tb.totalCredit)});
  rows.push_back({"", tb.balanced ? "In balance" : "OUT OF BALANCE - see the notes", "", ""});
  return data::toCsv(rows);
}

// One cell as csvCell writes it: a text with nothing to guard or quote goes in as it is.
void appendCell(std::string& out, std::string_view text) {
  // This test must catch every text that csvCell would change, or the ledger would differ from
  // files written by toCsv. "12.00" is copied directly; "=A1", "-5.00" and "Rent, March" go
  // through csvCell. The empty check comes first because text[0] may not be read from an empty
  // view.
  const bool plainText = (text.empty() || std::string_view("=+-@\t\r").find(text[0]) == std::string_view::npos) &&
                         text.find_first_of("\",\r\n") == std::string_view::npos;
  if (plainText) {
    out += text;
  } else {
    out += data::csvCell(text);
  }
}

// Used when no ready-made ledger text was passed in. It goes through the same class a streaming
// caller uses, so both routes give the same layout.
std::string generalLedgerCsv(const AccountantPackInput& in) {
  GeneralLedgerFile file(in.notes);
  for (const auto& l : in.ledgerLines) file.add(l);
  return file.take();
}

// Lines are written category by category in the order incomeStatementCategories returns them. The
// subtotals come from that result and are not added up here.
std::string profitOrLossCsv(const AccountantPackInput& in) {
  const IncomeStatementCategories s = incomeStatementCategories(in.periodBalances);
  AccountantPackRows rows{head("Statement of profit or loss (IFRS 18)", in.notes, period(in.notes)),
            {},
            {"Category", "Code", "Account", "Effect on profit"}};
  for (const auto& g : s.categories) {
    const std::string label(ifrs18CategoryLabel(g.category));
    for (const auto& l : g.lines) rows.push_back({label, l.code, l.name, plain(l.amount)});
    // Spacer rows on both sides set a subtotal apart from the account lines, and its name sits in
    // the Account column.
    const auto subtotal = [&](std::string_view name, std::int64_t amount) {
      rows.push_back({});
      rows.push_back({"", "", std::string(name), plain(amount)});
      rows.push_back({});
    };
    // Each subtotal is cumulative and belongs directly after the category that completes it, so it
    // is tied to the category's name. A category missing from the list, or renamed there, takes
    // its subtotal row with it.
    if (g.category == "operating") subtotal("Operating profit or loss", s.operatingProfit);
    if (g.category == "investing") subtotal("Profit or loss before financing and income taxes", s.profitBeforeFinancingAndTax);
    if (g.category == "financing") subtotal("Profit or loss before income taxes", s.profitBeforeTax);
  }
  rows.push_back({});
  rows.push_back({"", "", "Profit or loss for the period", plain(s.profitForThePeriod)});
  return data::toCsv(rows);
}

// The same period balances as the profit or loss statement, arranged by gross and net profit
// instead of by category. Sales returns, cost of sales and expenses are held as positive amounts
// and negated when written: an expense of 4500 cents appears as -45.00.
std::string incomeStatementCsv(const AccountantPackInput& in) {
  const ProfitOrLoss p = profitOrLoss(in.periodBalances);
  AccountantPackRows rows{head("Income statement", in.notes, period(in.notes)), {}};
  rows.push_back({"", "Revenue", plain(p.revenue)});
  rows.push_back({"", "Sales returns", plain(-p.salesReturns)});
  for (const auto& l : p.otherIncome) rows.push_back({l.code, l.name, plain(l.amount)});
  rows.push_back({"", "Net revenue", plain(p.netRevenue)});
  rows.push_back({});
  for (const auto& l : p.costOfSales) rows.push_back({l.code, l.name, plain(-l.amount)});
  rows.push_back({"", "Gross profit", plain(p.grossProfit)});
  rows.push_back({"", "Gross margin %", percentText(p.grossProfit, p.netRevenue, 2)});
  rows.push_back({});
  for (const auto& l : p.expenses) rows.push_back({l.code, l.name, plain(-l.amount)});
  rows.push_back({"", "Total expenses", plain(-p.totalExpenses)});
  rows.push_back({});
  rows.push_back({"", "Net profit", plain(p.netProfit)});
  return data::toCsv(rows);
}

// Section totals are added up here from the lines shown, while the capital-letter totals and total
// liabilities come from financialPosition.
std::string financialPositionCsv(const AccountantPackInput& in) {
  const FinancialPosition f = financialPosition(in.cumulativeBalances);
  AccountantPackRows rows{head("Statement of financial position", in.notes, "as at " + in.notes.to),
            {},
            {"Section", "Code", "Account", "Amount"}};
  // Writes one block: the lines under the section name, their total and a spacer. An empty section
  // still gets its total row, at zero, so the layout stays the same from one pack to the next.
  const auto section = [&](const std::string& name, const std::vector<StatementLine>& lines) {
    std::int64_t total = 0;
    for (const auto& l : lines) {
      rows.push_back({name, l.code, l.name, plain(l.amount)});
      total += l.amount;
    }
    std::string lower = name;
    // "Current assets" becomes "Total current assets". The character is taken as unsigned char
    // because tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    rows.push_back({"", "", "Total " + lower, plain(total)});
    rows.push_back({});
  };
  section("Current assets", f.currentAssets);
  section("Non current assets", f.nonCurrentAssets);
  rows.push_back({"", "", "TOTAL ASSETS", plain(f.totalAssets)});
  rows.push_back({});
  section("Current liabilities", f.currentLiabilities);
  section("Non current liabilities", f.nonCurrentLiabilities);
  rows.push_back({"", "", "Total liabilities", plain(f.totalLiabilities)});
  rows.push_back({});
  rows.push_back({"Equity", "", "Profit for the period", plain(f.profitForPeriod)});
  section("Equity", f.equity);
  rows.push_back({"", "", "TOTAL EQUITY AND LIABILITIES", plain(f.totalLiabilitiesAndEquity)});
  return data::toCsv(rows);
}

// One layout serves both sides, and the flag picks the report and the wording. The heading uses
// the report's own asAt, not the end of the period in the notes, so it states the date the ageing
// was really struck at.
std::string ageingCsv(const AccountantPackInput& in, bool debtors) {
  const AgeingReport& a = debtors ? in.debtors : in.creditors;
  AccountantPackRows rows{head(debtors ? "Debtors ageing" : "Creditors ageing", in.notes, "as at " + a.asAt),
            {},
            {"Receipts are applied to the oldest invoice first. Where a party disputed one invoice and"},
            {"paid the rest, the total is right and the ageing is not."},
            {}};
  std::vector<std::string> columns{debtors ? "Customer" : "Supplier"};
  // The bucket headings come from AGEING_BUCKETS and the figures from Buckets, matched by position
  // alone, so both must keep the same order and length.
  for (std::string_view b : AGEING_BUCKETS) columns.emplace_back(b);
  columns.emplace_back("Total");
  columns.emplace_back("Unapplied credit");
  rows.push_back(std::move(columns));
  // Shared by the party rows and the closing total row, which keeps them under the same columns:
  // name, buckets, total, unapplied credit. The totals are taken from the report and not
  // recomputed.
  const auto figures = [](std::string first, const Buckets& buckets, std::int64_t total, std::int64_t unapplied) {
    std::vector<std::string> row{std::move(first)};
    for (const std::int64_t b : buckets) row.push_back(plain(b));
    row.push_back(plain(total));
    row.push_back(plain(unapplied));
    return row;
  };
  for (const auto& p : a.parties) rows.push_back(figures(p.partyName, p.bucketsMinor, p.totalMinor, p.unappliedCreditMinor));
  rows.push_back({});
  rows.push_back(figures("Total", a.bucketsMinor, a.totalMinor, a.unappliedCreditMinor));
  return data::toCsv(rows);
}

// The carrying amount is derived here, not stored: cost 120000 less accumulated 45000 cents gives
// 750.00. An asset with a disposal date is added to the totals like the others.
std::string registerCsv(const AccountantPackInput& in) {
  AccountantPackRows rows{head("Fixed asset register", in.notes, "as at " + in.notes.to),
            {},
            {"Asset", "Class", "Acquired", "Cost", "Accumulated depreciation", "Carrying amount", "Disposed"}};
  std::int64_t cost = 0, accumulated = 0;
  for (const auto& a : in.assets) {
    rows.push_back({a.description, a.className, a.acquired, plain(a.cost), plain(a.accumulated),
                    plain(a.cost - a.accumulated), a.disposed.value_or("")});
    cost += a.cost;
    accumulated += a.accumulated;
  }
  rows.push_back({});
  rows.push_back({"", "", "Total", plain(cost), plain(accumulated), plain(cost - accumulated), ""});
  return data::toCsv(rows);
}

// One row per journal, without its lines; those are in the general ledger and can be found there
// by the entry id. A missing staff name or reversed entry leaves its cell blank.
std::string journalsCsv(const AccountantPackInput& in) {
  AccountantPackRows rows{head("Hand posted journals", in.notes, period(in.notes)),
            {},
            {"These are entries somebody typed rather than entries a transaction produced. They are"},
            {"the ones worth reading before relying on any figure they touch."},
            {},
            {"Date", "Entry", "Memo", "Posted by", "Reversed", "Is a reversal of"}};
  for (const auto& j : in.journals) {
    rows.push_back({j.date, j.id, j.memo, j.staffName.value_or(""), j.reversed ? "Yes" : "", j.reversesId.value_or("")});
  }
  return data::toCsv(rows);
}

// The caller must have checked that cashFlow holds a value, since it is dereferenced at once;
// accountantPack does so.
std::string cashFlowsCsv(const AccountantPackInput& in) {
  const CashFlowStatement& c = *in.cashFlow;
  AccountantPackRows rows{head("Statement of cash flows", in.notes, period(in.notes)), {}};
  // Leaves the first column blank, so the method and section titles, which are written there,
  // stand out to the left of their figures.
  const auto line = [&](const std::string& label, std::int64_t amount) { rows.push_back({"", label, plain(amount)}); };
  const auto lines = [&](const std::vector<CashFlowLine>& list) {
    for (const auto& l : list) line(l.label, l.amount);
  };
  rows.push_back({"Indirect method"});
  line("Profit for the period", c.indirect.profit);
  lines(c.indirect.adjustments);
  lines(c.indirect.workingCapital);
  line("Net cash from operating activities", c.indirect.operatingTotal);
  rows.push_back({});
  rows.push_back({"Direct method"});
  lines(c.direct.operating);
  line("Net cash from operating activities", c.direct.operatingTotal);
  rows.push_back({});
  rows.push_back({"Investing"});
  lines(c.investing);
  line("Net cash from investing activities", c.investingTotal);
  rows.push_back({"Financing"});
  lines(c.financing);
  line("Net cash from financing activities", c.financingTotal);
  rows.push_back({});
  line("Net change in cash and cash equivalents", c.net);
  line("Cash and cash equivalents at the start", c.openingCash);
  line("Cash and cash equivalents at the end", c.closingCash);
  rows.push_back({});
  // Both checks must hold for the reassuring sentence: the two methods agree with each other, and
  // the net ties to cash. If either fails, the CHECK row is written and the figures above are left
  // as they are.
  rows.push_back({"", c.checks.methodsAgree && c.checks.tiesToCash
                          ? "Both methods give the same operating cash flow, and the net equals the movement in cash "
                            "and bank."
                          : "CHECK: the methods or the movement in cash and bank do not agree."});
  return data::toCsv(rows);
}

// Lists the files it is given, so it must run after the others are built, and it does not list
// itself. The conditions for a missing register, journals file or cash flow statement mirror those
// in accountantPack; change them together, or the manifest will deny a file that is present.
std::string manifestText(const AccountantPackInput& in, const std::vector<PackFile>& files) {
  const PackNotes& n = in.notes;
  std::vector<std::string> lines{"WHAT IS IN THIS PACK", "", n.businessName, period(n) + ", in " + n.currency, ""};
  for (const auto& f : files) lines.push_back("  " + f.name);
  lines.insert(lines.end(), {"", "WHAT IS NOT IN IT", ""});
  if (in.assets.empty()) lines.emplace_back("  No fixed asset register: no assets are recorded.");
  if (in.journals.empty()) lines.emplace_back("  No journals file: nothing was posted by hand in this period.");
  if (!n.vatRegistered) lines.emplace_back("  No VAT return: this business is not registered for VAT.");
  lines.emplace_back("  No payslips. Payroll runs are posted to the ledger here; the payslips themselves are under Payroll.");
  if (!in.cashFlow) lines.emplace_back("  No cash flow statement for this pack.");
  lines.emplace_back("  No notes to the financial statements. Those are yours.");
  lines.insert(lines.end(), {"", "Read 00-READ-ME-notes-to-the-accountant.txt first. It is generated from this",
                             "business's own data and lists what still needs your hand."});
  return joinLines(lines);
}

}  // namespace

// Written straight into one text: a year's ledger is hundreds of thousands of rows.
GeneralLedgerFile::GeneralLedgerFile(const PackNotes& notes)
    : text_(data::toCsv(AccountantPackRows{head("General ledger", notes, period(notes)),
                             {},
                             {"Date", "Entry", "Source", "Code", "Account", "Debit", "Credit", "Entry memo",
                              "Line memo", "Currency", "Foreign amount"}})) {}

// Appends one row and its line break. Nothing is written before the row, so the text so far must
// already end a line. Rows appear in the order they are added.
void GeneralLedgerFile::add(const GeneralLedgerLine& l) {
  // A foreign amount means nothing without its currency, and the reverse, so both cells stay blank
  // unless both values are there.
  const bool foreign = l.currency && l.fcAmount;
  const std::string debit = plain(l.debit), credit = plain(l.credit);
  const std::string fc = foreign ? plain(*l.fcAmount) : std::string();
  // The views point into the line and the local strings above, which outlive the loop. The order
  // must match the column headings given in the constructor.
  const std::string_view cells[] = {l.date, l.entryId, l.source, l.code, l.name, debit, credit, l.memo,
                                    l.lineMemo, foreign ? std::string_view(*l.currency) : std::string_view(), fc};
  for (std::size_t c = 0; c < std::size(cells); ++c) {
    if (c > 0) text_ += ',';
    appendCell(text_, cells[c]);
  }
  text_ += "\r\n";
}

// One matching line is enough, and codes are compared whole, so a longer code that starts with a
// listed one does not count. A journal without lines gives false.
bool touchesReturns(const ListedManualJournal& journal) {
  // Being static, the list can be used in the lambda without a capture. The size must follow the
  // list: a spare slot would be an empty code.
  static constexpr std::array<std::string_view, 7> codes = {"2100", "1300", "4000", "4100", "5000", "1500", "1510"};
  return std::any_of(journal.lines.begin(), journal.lines.end(), [](const ListedJournalLine& l) {
    return std::find(codes.begin(), codes.end(), l.code) != codes.end();
  });
}

// Width is counted in bytes. Runs of white space, line breaks included, collapse to one space, and
// blank text gives no lines. With width 5, "aa bb cc" gives "aa bb" and "cc": the first two words
// need 2 + 1 + 2 = 5, which still fits.
std::vector<std::string> wrapText(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Only trailing white space was left, so there is no word to add.
    if (start == i) break;
    const std::string_view word = text.substr(start, i - start);
    // The extra 1 is the joining space. The empty check stops an over-long first word from pushing
    // a blank line ahead of itself.
    if (!current.empty() && current.size() + 1 + word.size() > width) {
      lines.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next line
      // starts.
      current.clear();
    }
    if (!current.empty()) current += ' ';
    current += word;
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Decides what the notes say, leaving layout to packNotesText. Each item depends on the figures in
// PackNotes alone. Items come out as actions, then limitations, then confirmations, and their
// order within a severity is the order they are printed in.
std::vector<PackNoteItem> packNoteItems(const PackNotes& n) {
  std::vector<PackNoteItem> items;
  const auto action = [&](std::string heading, std::string detail) {
    items.push_back({"action", std::move(heading), std::move(detail)});
  };
  // Compared to the cent, with no tolerance. The same flag drives the action here and the
  // confirmation near the end, so exactly one of them appears.
  const bool balanced = n.trialBalanceDebit == n.trialBalanceCredit;
  if (!balanced) {
    action("The trial balance does not balance",
           "Debits are " + noteAmount(n, n.trialBalanceDebit) + " and credits are " + noteAmount(n, n.trialBalanceCredit) +
               ". Every entry Kestro posts is balanced by construction, so a difference here points at a restore, a "
               "manual edit of the database, or a report period that cuts through an entry. Nothing else in this "
               "pack can be relied on until it is explained.");
  }
  if (!n.taxChargePosted) {
    action("No income tax charge is in the ledger",
           "Kestro prepares the income tax computation as a working paper and never posts the liability, so profit "
           "before tax and profit for the period are the same figure throughout this pack. The charge and the "
           "deferred tax, if any, are yours to journal.");
  }
  // The branches exclude each other: an old reconciliation is reported as old even if it also
  // carried a difference. Dates are compared as text, which works while they are written year
  // first with fixed widths.
  if (const auto& bank = n.lastBankReconciliation) {
    if (bank->asAt < n.from) {
      action("The bank was last reconciled before this period",
             "The most recent reconciliation is dated " + bank->asAt +
                 ", which is before the period in this pack. Nothing since then has been checked against a statement.");
    } else if (bank->differenceMinor != 0) {
      action("The bank reconciliation was signed off with a difference",
             noteAmount(n, bank->differenceMinor) + " was left unexplained at " + bank->asAt +
                 ". The operator was required to record a reason; it is in the reconciliation record.");
    }
  } else {
    action("The bank has never been reconciled",
           "No reconciliation has been completed on this till. The bank balance in these accounts is what the books "
           "say, not what the bank says, and the two have never been compared.");
  }
  if (n.debtorsDifferenceMinor != 0) {
    action("Debtors do not agree with the control account",
           "The ageing and Trade Receivables differ by " + noteAmount(n, n.debtorsDifferenceMinor) +
               ". The usual cause is a journal posted straight to the control account, which the ledger sees and the "
               "subledger cannot.");
  }
  if (n.creditorsDifferenceMinor != 0) {
    action("Creditors do not agree with the control account",
           "The ageing and Trade Payables differ by " + noteAmount(n, n.creditorsDifferenceMinor) +
               ", for the same class of reason.");
  }
  if (!n.unrevaluedCurrencies.empty()) {
    action("Foreign currency balances are still at historic rates",
           "No revaluation has been posted at " + n.to + " for " + accountantPackJoined(n.unrevaluedCurrencies, ", ") +
               ". Monetary balances in those currencies are carried at the rate of each transaction rather than the "
               "closing rate, which IAS 21 requires. Kestro can post this: Currency Revaluation, under the admin "
               "screens.");
  }
  // The never-run warning needs assets in the register, since without them there is nothing to
  // depreciate. Once a run exists, the second test applies whatever the register holds.
  if (n.registerHoldsAssets && !n.depreciationRunTo) {
    action("Depreciation has never been run",
           "The fixed asset register holds assets but no depreciation has been charged, so the profit and the "
           "carrying amounts in this pack are both overstated.");
  } else if (n.depreciationRunTo && *n.depreciationRunTo < n.to.substr(0, 7)) {
    action("Depreciation is not charged up to the period end",
           "The last run was to " + *n.depreciationRunTo + ". The months between that and " + n.to +
               " are not in these figures.");
  }
  if (!n.openingBalancesEntered) {
    action("No opening balances were entered",
           "This ledger starts from the day the till was installed. If the business traded before that, its opening "
           "position is not in here and the comparatives will not agree to last year's accounts.");
  }
  // The count matters only to a VAT registered business; for others it is ignored even when above
  // zero.
  if (n.vatRegistered && n.productsWithoutHsCode > 0) {
    action(std::to_string(n.productsWithoutHsCode) + " products cannot be lawfully invoiced",
           "They have no HS code, which ZIMRA requires on every line of a fiscal tax invoice from a VAT registered "
           "operator. The till refuses to sell them, so they are not distorting these figures - but the shop cannot "
           "trade them until the codes are added.");
  }
  if (n.unsentFiscalReceipts > 0) {
    action(std::to_string(n.unsentFiscalReceipts) + " fiscal receipts have not reached ZIMRA",
           "They are in these accounts as sales, correctly, but ZIMRA does not have them. The shop's declared "
           "turnover and its recorded turnover will not agree until the queue is submitted.");
  }
  if (n.unconfirmedFiscalDays > 0) {
    action(std::to_string(n.unconfirmedFiscalDays) + " fiscal days are closed here but not at ZIMRA",
           "A day closed on the device is not a day closed at the gateway. Check the fiscalisation screen before "
           "treating the period as declared.");
  }

  const auto limitation = [&](std::string heading, std::string detail) {
    items.push_back({"limitation", std::move(heading), std::move(detail)});
  };
  limitation("These figures are unreviewed",
             "Everything here was recorded by a shopkeeper at a till. No period end adjustment, cut-off test, accrual, "
             "prepayment or provision has been made unless somebody journalled it by hand. This pack is a starting "
             "point for your work, not a set of accounts.");
  if (n.vatRegistered) {
    limitation("Input tax covers only what was recorded here",
               "Only purchases entered into Kestro appear on the input side - " + std::to_string(n.purchasesRecorded) +
                   " were recorded in this period. Invoices that never reached the till are not in the VAT figures, "
                   "and a supplier invoice with no VAT number is listed separately because it does not support a claim.");
  }
  limitation("Stock is perpetual, not counted",
             "Inventory is carried at what the costing engine says remains, not at a physical count, unless a "
             "stocktake was performed and posted. Shrinkage that was never counted is still sitting in stock rather "
             "than in cost of sales.");
  limitation("One till, one database",
             "Kestro does not consolidate. If the business trades from more than one place, this pack covers this "
             "device only.");
  // The count of journals that touch a return is taken as given, not worked out from the list. The
  // text refers to the journals file, which accountantPack writes from its own journals list, so
  // the caller must fill both from the same journals.
  if (!n.manualJournals.empty()) {
    const std::int64_t m = n.manualJournalsTouchingReturns;
    limitation(std::to_string(n.manualJournals.size()) + " hand posted journals in the period",
               m > 0 ? std::to_string(m) +
                           " of them touch an account that moves a statutory return. They are listed in full in the "
                           "journals file and are worth reading before you rely on the VAT figures."
                     : "None of them touch an account that moves a statutory return. They are listed in full in the "
                       "journals file.");
  }

  const auto confirmation = [&](std::string heading, std::string detail) {
    items.push_back({"confirmation", std::move(heading), std::move(detail)});
  };
  if (balanced) {
    confirmation("The trial balance balances", "Debits and credits both come to " + noteAmount(n, n.trialBalanceDebit) + ".");
  }
  // Needs both differences to be zero. If only one side disagrees, that side gets its action and
  // the other gets no confirmation.
  if (n.debtorsDifferenceMinor == 0 && n.creditorsDifferenceMinor == 0) {
    confirmation("Both subledgers agree with their control accounts",
                 "The debtors and creditors ageings reconcile to Trade Receivables and Trade Payables.");
  }
  if (n.unsentFiscalReceipts == 0 && n.unconfirmedFiscalDays == 0) {
    confirmation("Everything has been declared to ZIMRA",
                 "No receipts are outstanding and every closed fiscal day has been confirmed by the gateway.");
  }
  return items;
}

// Regroups the items by severity, so callers may pass them in mixed order; within a group the
// given order is kept.
std::string packNotesText(const PackNotes& n, const std::vector<PackNoteItem>& items) {
  std::vector<std::string> lines{RULE, "NOTES TO THE ACCOUNTANT", RULE, ""};
  lines.push_back("Business      " + n.businessName);
  lines.push_back("Period        " + period(n));
  lines.push_back("Currency      " + n.currency);
  lines.push_back(std::string("VAT           ") + (n.vatRegistered ? "Registered" : "Not registered"));
  lines.push_back("Prepared      " + n.preparedAt + " by Kestro POS");
  lines.emplace_back("");
  // The temporary vector lives as long as the loop, so its strings can be moved out instead of
  // copied.
  for (auto& l : wrapText("This is generated from the data in the accompanying files, not from a template. Every item "
                          "below was true of this business at the time the pack was produced.",
                          78)) {
    lines.push_back(std::move(l));
  }
  lines.emplace_back("");
  // Fixes the order of the sections and their titles. An item whose severity is not listed here is
  // left out of the text without any error, so a new severity needs an entry.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SEVERITIES = {{
      {"action", "NEEDS YOUR ATTENTION"},
      {"limitation", "WHAT THIS SYSTEM DOES NOT DO"},
      {"confirmation", "CHECKED AND CLEAN"},
  }};
  for (const auto& [severity, title] : SEVERITIES) {
    // A section with no items is skipped whole, so no title stands over an empty space.
    if (std::none_of(items.begin(), items.end(), [&](const PackNoteItem& i) { return i.severity == severity; })) continue;
    lines.insert(lines.end(), {RULE, std::string(title), RULE, ""});
    for (const auto& item : items) {
      if (item.severity != severity) continue;
      lines.push_back("* " + item.heading);
      // Wrapped at 74 and indented by 2, a detail line takes at most 76 columns and stays inside
      // the 78 of the rule, unless a single word is longer. Headings are not wrapped.
      for (const auto& l : wrapText(item.detail, 74)) lines.push_back("  " + l);
      lines.emplace_back("");
    }
  }
  lines.push_back(RULE);
  for (auto& l : wrapText("Kestro POS prepares working papers. It does not prepare, review or sign accounts, and it "
                          "does not file returns. That remains yours.",
                          78)) {
    lines.push_back(std::move(l));
  }
  lines.push_back(RULE);
  return joinLines(lines);
}

// The order of the pushes is the order in the archive, whatever the numbers in the names suggest:
// the 05b file is added after 09. Files 08, 09 and 05b appear only when there is something to put
// in them.
std::vector<PackFile> accountantPack(AccountantPackInput in) {
  std::vector<PackFile> files;
  // manifestText tells the reader to open this file by name, so a rename has to be made there too.
  files.push_back({"00-READ-ME-notes-to-the-accountant.txt", packNotesText(in.notes, packNoteItems(in.notes))});
  files.push_back({"01-trial-balance.csv", trialBalanceCsv(in)});
  // A ready-made text wins even when ledgerLines is filled. It is moved out, which avoids a second
  // copy of a large file, so nothing after this line may read generalLedgerFile.
  files.push_back({"02-general-ledger.csv", in.generalLedgerFile ? std::move(*in.generalLedgerFile) : generalLedgerCsv(in)});
  files.push_back({"03-profit-or-loss.csv", profitOrLossCsv(in)});
  files.push_back({"04-income-statement.csv", incomeStatementCsv(in)});
  files.push_back({"05-financial-position.csv", financialPositionCsv(in)});
  files.push_back({"06-debtors-ageing.csv", ageingCsv(in, true)});
  files.push_back({"07-creditors-ageing.csv", ageingCsv(in, false)});
  if (!in.assets.empty()) files.push_back({"08-fixed-asset-register.csv", registerCsv(in)});
  if (!in.journals.empty()) files.push_back({"09-hand-posted-journals.csv", journalsCsv(in)});
  if (in.cashFlow) files.push_back({"05b-cash-flows.csv", cashFlowsCsv(in)});
  // The manifest text is complete before push_back changes the list, so passing the same vector is
  // well defined.
  files.push_back({"10-manifest.txt", manifestText(in, files)});
  return files;
}

// Names and contents are moved into the entries, leaving the caller's vector unchanged only if it
// was passed as a copy. Base64 turns each 3 bytes into 4 characters, so the result is about a
// third larger than the zip.
std::string accountantPackArchiveBase64(std::vector<PackFile> files, const std::string& modified) {
  std::vector<data::ZipEntry> entries;
  entries.reserve(files.size());
  for (PackFile& f : files) entries.push_back({std::move(f.name), std::move(f.content)});
  return base::encodeBase64(data::zipStored(entries, modified));
}

// The bounds go into the name exactly as given, so they must hold only characters a file name
// allows. They are turned into strings first because adding a string_view to a string with + is
// not generally available.
std::string accountantPackFileName(std::string_view from, std::string_view to) {
  return "accountant-pack-" + std::string(from) + "-to-" + std::string(to) + ".zip";
}

}  // namespace kestro::books
