/*
 * Rebuilds an opening balances journal sent in by a page, and splits such a journal into a main
 * entry plus one entry for each listed customer or supplier. Both jobs reduce the given lines to
 * plain debit and credit figures and pass them to openingBalancesJournal, so the capital line is
 * worked out afresh rather than copied. Nothing is kept between calls, and drafts are handed back
 * unposted. A refusal is thrown before a result is returned, so a caller never holds part of a
 * set.
 */
#include "app/books/opening_balances.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "app/books/posting_rules.h"
#include "app/data/dates.h"
#include "app/data/money.h"

namespace kestro::books {

namespace {

template <std::size_t N>
bool openingBalancesAmong(const std::array<std::string_view, N>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

[[noreturn]] void refuse() { throw AccountingError(std::string(OPENING_ONLY)); }

}  // namespace

JournalDraft openingDraftFromOutside(const JournalDraft& given, const std::optional<std::string>& branchId) {
  if (given.source != "opening" || !data::isCalendarDate(given.date)) refuse();
  OpeningBalancesInput in;
  in.date = given.date;
  in.branchId = branchId;
  for (const JournalDraftLine& line : given.lines) {
    // OpeningBalanceLine has no field for a foreign leg, so the rebuild would drop it silently.
    if (line.currency || line.fc_amount) refuse();
    if (openingBalancesAmong(OPENING_ASSET_ACCOUNTS, line.account_code)) {
      // An overdrawn bank account has to come as a debit of -500; a credit of 500 is refused.
      if (line.credit != 0) refuse();
      in.debits.push_back({line.account_code, line.debit});
    } else if (openingBalancesAmong(OPENING_LIABILITY_ACCOUNTS, line.account_code)) {
      if (line.debit != 0) refuse();
      in.credits.push_back({line.account_code, line.credit});
    } else if (line.account_code != "3000") {
      refuse();
    }
  }
  // Lines on 3000 were passed over above without reading their amounts. Assets of 1000 and
  // liabilities of 300 give a credit of 700 to 3000 here, and the comparison below holds the sent
  // line to that.
  JournalDraft draft = openingBalancesJournal(in);
  if (draft.lines.empty()) refuse();
  // What was sent must be what the figures give, capital line included, so that nothing but
  // the figures themselves reaches the books.
  auto sorted = [](std::vector<JournalDraftLine> lines) {
    // Sorting both sides makes the order in which the lines were sent irrelevant.
    std::sort(lines.begin(), lines.end(), [](const JournalDraftLine& a, const JournalDraftLine& b) {
      return std::tie(a.account_code, a.debit, a.credit) < std::tie(b.account_code, b.debit, b.credit);
    });
    for (JournalDraftLine& l : lines) l.memo.reset();
    return lines;
  };
  std::vector<JournalDraftLine> sent;
  // openingBalancesJournal leaves out figures of 0, so lines of 0 must go from this side too or a
  // blank field would count as a mismatch.
  for (const JournalDraftLine& l : given.lines) {
    if (l.debit != 0 || l.credit != 0) sent.push_back(l);
  }
  if (sorted(draft.lines) != sorted(sent)) refuse();
  // The rebuilt draft goes back, so the memos and source id that were sent are dropped.
  return draft;
}

std::optional<std::string> openingListProblem(bool customers, std::int64_t listedMinor, std::int64_t figureMinor,
                                              const std::string& currency) {
  if (listedMinor == figureMinor) return std::nullopt;
  return std::string(customers ? "The customers listed add up to " : "The suppliers listed add up to ") +
         data::formatMoney(listedMinor, currency) + ", but " +
         (customers ? "1100 Trade Receivables" : "2000 Trade Payables") + " is " +
         data::formatMoney(figureMinor, currency) + ". Make the list add up to the figure, or leave the list out.";
}

std::vector<JournalDraft> openingDraftsWithParties(const JournalDraft& opening,
                                                   const std::vector<OpeningPartyAmount>& customers,
                                                   const std::vector<OpeningPartyAmount>& suppliers,
                                                   const std::string& currency) {
  // These depend on position: index 3 is "1100" and index 0 below is "2000". Reordering the arrays
  // in the header would move the party entries to other accounts.
  const std::string receivables(OPENING_ASSET_ACCOUNTS[3]);
  const std::string payables(OPENING_LIABILITY_ACCOUNTS[0]);
  OpeningBalancesInput rest{opening.date, opening.branch_id, std::nullopt, {}, {}};
  std::int64_t owedBy = 0;
  std::int64_t owedTo = 0;
  for (const JournalDraftLine& l : opening.lines) {
    if (l.account_code == receivables) {
      owedBy += l.debit - l.credit;
      // With a list given, the control line stays out of the main entry because the party entries
      // replace it; without one it is carried over whole.
      if (!customers.empty()) continue;
    } else if (l.account_code == payables) {
      owedTo += l.credit - l.debit;
      if (!suppliers.empty()) continue;
    } else if (l.account_code == "3000") {
      continue;  // worked out again below
    }
    if (l.debit != 0) rest.debits.push_back({l.account_code, l.debit});
    if (l.credit != 0) rest.credits.push_back({l.account_code, l.credit});
  }
  const auto check = [&](bool ofCustomers, const std::vector<OpeningPartyAmount>& list, std::int64_t figure) {
    if (list.empty()) return;
    std::int64_t listed = 0;
    std::vector<std::string> seen;
    for (const OpeningPartyAmount& p : list) {
      if (p.amountMinor == 0) {
        throw AccountingError((ofCustomers ? "Give what " + p.name + " owes" : "Give what is owed to " + p.name) +
                              ", or take them off the list.");
      }
      // Compared by id, not name, since the id becomes the entry's source id.
      if (std::find(seen.begin(), seen.end(), p.partyId) != seen.end()) {
        throw AccountingError(p.name + " is listed twice. Give each one amount.");
      }
      seen.push_back(p.partyId);
      listed += p.amountMinor;
    }
    // Credits count against the total: 700 and -200 match a figure of 500.
    if (auto problem = openingListProblem(ofCustomers, listed, figure, currency)) throw AccountingError(*problem);
  };
  check(true, customers, owedBy);
  check(false, suppliers, owedTo);

  std::vector<JournalDraft> out;
  // Capital is shared out with the figures. Bank 1000 and receivables 500 give 1000 to capital
  // here and 500 through the customers' entries.
  JournalDraft main = openingBalancesJournal(rest);
  if (!main.lines.empty()) out.push_back(std::move(main));
  const auto party = [&](bool ofCustomers, const OpeningPartyAmount& p) {
    JournalDraft d;
    d.date = opening.date;
    d.branch_id = opening.branch_id;
    d.memo = "Opening balance: " + p.name;
    d.source = "opening";
    d.source_id = std::string(ofCustomers ? OPENING_CUSTOMER_PREFIX : OPENING_SUPPLIER_PREFIX) + p.partyId;
    const std::string& control = ofCustomers ? receivables : payables;
    // A customer's charge is a debit on Trade Receivables, a supplier's a credit on Trade Payables.
    const std::int64_t debitSide = ofCustomers ? p.amountMinor : -p.amountMinor;
    // A customer in credit by 200 gives -200, so 3000 is debited and 1100 credited with a positive
    // 200. The checks above have already refused 0.
    if (debitSide > 0) {
      d.lines = {debitLine(control, debitSide, "Opening balance"), creditLine("3000", debitSide, "Capital introduced")};
    } else {
      d.lines = {debitLine("3000", -debitSide, "Capital withdrawn"),
                 creditLine(control, -debitSide, "Opening balance")};
    }
    out.push_back(std::move(d));
  };
  for (const OpeningPartyAmount& p : customers) party(true, p);
  for (const OpeningPartyAmount& p : suppliers) party(false, p);
  return out;
}

}  // namespace kestro::books
