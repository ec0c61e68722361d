#include "app/books/opening_balances.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "app/books/posting_rules.h"
#include "app/data/dates.h"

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
    if (line.currency || line.fc_amount) refuse();
    if (openingBalancesAmong(OPENING_ASSET_ACCOUNTS, line.account_code)) {
      if (line.credit != 0) refuse();
      in.debits.push_back({line.account_code, line.debit});
    } else if (openingBalancesAmong(OPENING_LIABILITY_ACCOUNTS, line.account_code)) {
      if (line.debit != 0) refuse();
      in.credits.push_back({line.account_code, line.credit});
    } else if (line.account_code != "3000") {
      refuse();
    }
  }
  JournalDraft draft = openingBalancesJournal(in);
  if (draft.lines.empty()) refuse();
  // What was sent must be what the figures give, capital line included, so that nothing but
  // the figures themselves reaches the books.
  auto sorted = [](std::vector<JournalDraftLine> lines) {
    std::sort(lines.begin(), lines.end(), [](const JournalDraftLine& a, const JournalDraftLine& b) {
      return std::tie(a.account_code, a.debit, a.credit) < std::tie(b.account_code, b.debit, b.credit);
    });
    for (JournalDraftLine& l : lines) l.memo.reset();
    return lines;
  };
  std::vector<JournalDraftLine> sent;
  for (const JournalDraftLine& l : given.lines) {
    if (l.debit != 0 || l.credit != 0) sent.push_back(l);
  }
  if (sorted(draft.lines) != sorted(sent)) refuse();
  return draft;
}

}  // namespace kestro::books
