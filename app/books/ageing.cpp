#include "app/books/ageing.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/wide_int.h"

namespace kestro::books {

namespace {

std::optional<std::int64_t> dayNumber(std::string_view date) {
  if (!data::isCalendarDate(date)) return std::nullopt;
  const auto digits = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (date[at + i] - '0');
    return v;
  };
  return base::civil::daysFromCivil({digits(0, 4), digits(5, 2), digits(8, 2)});
}

bool byDateThenId(const AccountItem* a, const AccountItem* b) {
  return a->date != b->date ? a->date < b->date : a->id < b->id;
}

// One party's items settled against each other on a day: the items kept (dated on or before
// it) in date order, what is left of each charge, and the credit applied to nothing. The items
// are pointed at, never copied, so they must outlive it.
struct SettledItems {
  std::vector<const AccountItem*> kept;
  std::vector<std::int64_t> left;
  std::vector<char> isCharge;
  std::int64_t unapplied = 0;
};

// With `spendCredit`, the credit applied to nothing then settles the open charges oldest
// first; without it, that is left to the caller, which has charges of its own to spend it on.
SettledItems settleItems(const std::vector<AccountItem>& items, std::string_view asAt, bool spendCredit = true) {
  SettledItems s;
  s.kept.reserve(items.size());
  for (const AccountItem& item : items) {
    if (item.date <= asAt) s.kept.push_back(&item);
  }
  std::sort(s.kept.begin(), s.kept.end(), byDateThenId);
  const std::vector<const AccountItem*>& kept = s.kept;

  std::unordered_map<std::string_view, std::size_t> chargeAt;  // open charge id → index in `left`
  chargeAt.reserve(kept.size());
  s.left.assign(kept.size(), 0);
  s.isCharge.assign(kept.size(), 0);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const AccountItem& item = *kept[i];
    if (item.amountMinor > 0 && !item.appliesTo) {
      s.isCharge[i] = 1;
      s.left[i] = item.amountMinor;
      chargeAt.emplace(item.id, i);
    }
  }
  // A positive item that applies to a charge in the list (an undone write-off) is added back
  // to it; one that applies to nothing here is a charge of its own.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const AccountItem& item = *kept[i];
    if (item.amountMinor > 0 && item.appliesTo && !chargeAt.count(*item.appliesTo)) {
      s.isCharge[i] = 1;
      s.left[i] = item.amountMinor;
      chargeAt.emplace(item.id, i);
    }
  }

  std::int64_t unapplied = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const AccountItem& item = *kept[i];
    if (s.isCharge[i] || item.amountMinor == 0) continue;
    const auto target = item.appliesTo ? chargeAt.find(*item.appliesTo) : chargeAt.end();
    if (item.amountMinor > 0) {
      s.left[target->second] += item.amountMinor;
      continue;
    }
    std::int64_t settling = -item.amountMinor;
    if (target != chargeAt.end()) {
      const std::int64_t taken = std::min(settling, std::max<std::int64_t>(0, s.left[target->second]));
      s.left[target->second] -= taken;
      settling -= taken;
    }
    unapplied += settling;
  }
  for (std::size_t i = 0; spendCredit && i < kept.size() && unapplied > 0; ++i) {
    if (!s.isCharge[i] || s.left[i] <= 0) continue;
    const std::int64_t taken = std::min(unapplied, s.left[i]);
    s.left[i] -= taken;
    unapplied -= taken;
  }
  s.unapplied = unapplied;
  return s;
}

// The age in days of an item dated `date` on the day numbered `asAtDay` (none: not a date).
std::int64_t itemAgeDays(std::string_view date, std::optional<std::int64_t> asAtDay, std::int64_t termDays) {
  const auto day = dayNumber(date);
  const std::int64_t days = day && asAtDay ? *asAtDay - *day : 0;
  return std::max<std::int64_t>(0, days - termDays);
}

using PlainCharge = AgeingTally::PlainCharge;

// The day of a date written "YYYY-MM-DD" in digits (a calendar day or not), as a number that
// sorts as the text does; none for any other text.
std::optional<std::uint32_t> plainDay(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  std::uint32_t day = 0;
  for (std::size_t i = 0; i < date.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
    day = day * 10 + static_cast<std::uint32_t>(date[i] - '0');
  }
  return day;
}

// The text a plain day was read from.
struct DayText {
  char text[10];
  std::string_view view() const { return {text, sizeof text}; }
};

DayText dayText(std::uint32_t day) {
  DayText t{};
  for (int i = 9; i >= 0; --i) {
    if (i == 4 || i == 7) {
      t.text[i] = '-';
      continue;
    }
    t.text[i] = static_cast<char>('0' + day % 10);
    day /= 10;
  }
  return t;
}

// One party's row of the report, or none when nothing is open and no credit is left over. The
// held items are settled against each other; the credit applied to nothing, theirs and the plain
// credit, then settles the open charges oldest first, held and plain alike. `plain` is in day
// order and is spent from.
std::optional<AgedParty> ageParty(const std::vector<AccountItem>& items, std::vector<PlainCharge>& plain,
                                  std::int64_t plainCreditMinor, std::string_view asAt,
                                  std::optional<std::int64_t> asAtDay, std::int64_t termDays) {
  SettledItems s = settleItems(items, asAt, false);
  std::int64_t unapplied = s.unapplied + plainCreditMinor;
  const auto heldOpen = [&](std::size_t i) { return s.isCharge[i] && s.left[i] > 0; };
  // Two charges of one day fall in one bucket, so which of them is spent first changes nothing.
  for (std::size_t h = 0, p = 0; unapplied > 0;) {
    while (h < s.kept.size() && !heldOpen(h)) ++h;
    const bool held = h < s.kept.size();
    if (!held && p == plain.size()) break;
    const bool heldFirst = held && (p == plain.size() || s.kept[h]->date <= dayText(plain[p].day).view());
    std::int64_t& left = heldFirst ? s.left[h++] : plain[p++].amountMinor;
    const std::int64_t taken = std::min(unapplied, left);
    left -= taken;
    unapplied -= taken;
  }

  AgedParty row;
  std::optional<std::string_view> oldest;
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    if (!heldOpen(i)) continue;
    if (!oldest) oldest = s.kept[i]->date;
    const std::size_t b = bucketIndex(itemAgeDays(s.kept[i]->date, asAtDay, termDays));
    row.bucketsMinor[b] += s.left[i];
    row.totalMinor += s.left[i];
  }
  bool plainOpen = false;
  for (const PlainCharge& c : plain) {
    if (c.amountMinor <= 0) continue;
    const DayText text = dayText(c.day);
    if (!plainOpen) {
      plainOpen = true;
      if (!oldest || text.view() < *oldest) row.oldestItemDate = std::string(text.view());
    }
    const std::size_t b = bucketIndex(itemAgeDays(text.view(), asAtDay, termDays));
    row.bucketsMinor[b] += c.amountMinor;
    row.totalMinor += c.amountMinor;
  }
  if (!oldest && !plainOpen && unapplied == 0) return std::nullopt;
  if (oldest && !row.oldestItemDate) row.oldestItemDate = std::string(*oldest);
  row.unappliedCreditMinor = unapplied;
  return row;
}

// Adds the party's row, if it has one, to the report's sums and list.
void addToReport(AgeingReport& report, std::optional<AgedParty> aged, const std::string& partyId,
                 const std::string& partyName) {
  if (!aged) return;
  AgedParty& row = *aged;
  row.partyId = partyId;
  row.partyName = partyName;
  for (std::size_t b = 0; b < report.bucketsMinor.size(); ++b) report.bucketsMinor[b] += row.bucketsMinor[b];
  report.totalMinor += row.totalMinor;
  report.unappliedCreditMinor += row.unappliedCreditMinor;
  report.parties.push_back(std::move(row));
}

void sortReport(AgeingReport& report) {
  std::stable_sort(report.parties.begin(), report.parties.end(),
                   [](const AgedParty& a, const AgedParty& b) {
                     return a.totalMinor != b.totalMinor ? a.totalMinor > b.totalMinor
                                                         : a.partyName < b.partyName;
                   });
}

std::string numbered(std::string_view prefix, std::int64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(n));
  return std::string(prefix) + digits;
}

}  // namespace

std::int64_t daysBetween(std::string_view from, std::string_view to) { return data::calendarDaysBetween(from, to); }

std::size_t bucketIndex(std::int64_t ageDays) {
  for (std::size_t i = 0; i < AGEING_BUCKET_DAYS.size(); ++i) {
    if (ageDays <= AGEING_BUCKET_DAYS[i]) return i;
  }
  return AGEING_BUCKETS.size() - 1;
}

AgedItems ageOpenItems(const std::vector<AccountItem>& items, std::string_view asAt,
                       AgeingOptions options) {
  const SettledItems s = settleItems(items, asAt);
  const auto asAtDay = dayNumber(asAt);
  AgedItems aged;
  aged.unappliedCreditMinor = s.unapplied;
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    if (!s.isCharge[i] || s.left[i] <= 0) continue;
    OpenItem open;
    open.item = *s.kept[i];
    open.outstandingMinor = s.left[i];
    open.ageDays = itemAgeDays(s.kept[i]->date, asAtDay, options.termDays);
    const std::size_t b = bucketIndex(open.ageDays);
    open.bucket = std::string(AGEING_BUCKETS[b]);
    aged.bucketsMinor[b] += s.left[i];
    aged.totalMinor += s.left[i];
    aged.openItems.push_back(std::move(open));
  }
  return aged;
}

AgeingReport ageingReport(const std::vector<AgeingParty>& parties, std::string_view asAt,
                          AgeingOptions options) {
  AgeingReport report;
  report.asAt = std::string(asAt);
  const auto asAtDay = dayNumber(asAt);
  // The same sums as ageOpenItems gives each party, without copying its open items.
  std::vector<PlainCharge> none;
  for (const AgeingParty& party : parties) {
    addToReport(report, ageParty(party.items, none, 0, asAt, asAtDay, options.termDays), party.id, party.name);
  }
  sortReport(report);
  return report;
}

AgeingTally::AgeingTally(std::string_view asAt, AgeingOptions options) : asAt_(asAt), options_(options) {}

std::size_t AgeingTally::addParty(std::string id, std::string name) {
  parties_.push_back({std::move(id), std::move(name), {}, {}, 0});
  return parties_.size() - 1;
}

void AgeingTally::addItem(std::size_t party, AccountItem item) {
  parties_.at(party).items.push_back(std::move(item));
}

void AgeingTally::addPlainItem(std::size_t party, std::string_view id, std::string_view date,
                               std::int64_t amountMinor) {
  Party& p = parties_.at(party);
  // As the ageing reads an item that applies to nothing and that nothing applies to: after
  // the day it is not read, a charge stays open until credit settles it, and anything else is
  // credit applied to nothing.
  if (date > asAt_ || amountMinor == 0) return;
  if (amountMinor < 0) {
    p.plainCreditMinor -= amountMinor;
    return;
  }
  if (const auto day = plainDay(date)) {
    p.plain.push_back({*day, amountMinor});
  } else {
    p.items.push_back({std::string(id), std::string(date), amountMinor, "", "", std::nullopt, std::nullopt});
  }
}

AgeingReport AgeingTally::report() const {
  AgeingReport report;
  report.asAt = asAt_;
  const auto asAtDay = dayNumber(asAt_);
  std::vector<PlainCharge> plain;
  for (const Party& party : parties_) {
    plain.assign(party.plain.begin(), party.plain.end());
    std::sort(plain.begin(), plain.end(), [](const PlainCharge& a, const PlainCharge& b) { return a.day < b.day; });
    addToReport(report, ageParty(party.items, plain, party.plainCreditMinor, asAt_, asAtDay, options_.termDays),
                party.id, party.name);
  }
  sortReport(report);
  return report;
}

ControlAgreement controlAgreement(const AgeingReport& ageing, std::int64_t controlBalanceMinor) {
  const std::int64_t difference = ageing.totalMinor - ageing.unappliedCreditMinor - controlBalanceMinor;
  if (difference == 0) return {true, 0, "This agrees with the control account in the ledger."};
  return {false, difference,
          "This does not agree with the control account in the ledger. The usual cause is a journal "
          "posted straight to the control account rather than through a customer or supplier, which "
          "the ledger sees and this report cannot."};
}

InvoiceStanding invoiceStanding(const StandingInput& in) {
  InvoiceStanding s;
  s.totalMinor = in.totalMinor;
  s.paidAtIssueMinor = std::min(in.totalMinor, std::max<std::int64_t>(0, in.paidAtIssueMinor));
  s.balanceMinor = std::max<std::int64_t>(0, in.outstandingMinor);
  s.writtenOffMinor = in.writtenOffMinor;
  s.recoveredMinor = in.recoveredMinor;
  s.paidSinceMinor = std::max<std::int64_t>(
      0, in.totalMinor - s.paidAtIssueMinor - s.balanceMinor - in.writtenOffMinor);
  s.state = s.balanceMinor > 0 ? "owing" : in.writtenOffMinor > 0 ? "written off" : "paid";
  return s;
}

std::string receiptNumber(std::int64_t n) { return numbered("RCT-", n); }
std::string projectNumber(std::int64_t n) { return numbered("PRJ-", n); }

std::int64_t depositDue(std::int64_t totalMinor, std::int64_t depositBp) {
  if (totalMinor <= 0 || depositBp <= 0) return 0;
  const data::wide::i128 product = static_cast<data::wide::i128>(totalMinor) * depositBp;
  const auto due = static_cast<std::int64_t>((product + 9999) / 10000);
  return std::min(totalMinor, due);
}

std::optional<std::string> depositProblem(std::int64_t depositBp) {
  if (depositBp < 100 || depositBp > 10000) return "A deposit is between 1% and 100% of the job.";
  return std::nullopt;
}

std::int64_t proportionalShare(std::int64_t part, std::int64_t whole, std::int64_t amount) {
  if (part <= 0 || whole <= 0 || amount <= 0) return 0;
  return static_cast<std::int64_t>(
      data::wide::divRoundHalfAway(static_cast<data::wide::i128>(part) * amount, whole));
}

std::optional<std::string> reliefTimingProblem(const ReliefTiming& t) {
  if (t.claimOn.substr(0, 7) <= t.invoicedOn.substr(0, 7)) {
    return "Relief cannot be claimed yet. The invoice is dated " + t.invoicedOn +
           ", and section 22(1)(b) of the VAT Act allows relief only once the return for the period it "
           "fell in has been furnished, which cannot be before that month has ended. Write it off now "
           "without relief, and claim the relief once that return is in.";
  }
  if (!t.returnFurnished) {
    return "Relief can be claimed only once the VAT return for the period of the invoice has been "
           "furnished with the output tax on it (section 22(1)(b) of the VAT Act). Confirm that it "
           "has, or claim the relief later.";
  }
  return std::nullopt;
}

std::int64_t recoveryOutputTax(const RecoveryInput& in) {
  if (in.reliefMinor <= 0 || in.writtenOffMinor <= 0 || in.amountMinor <= 0) return 0;
  if (in.recoveredBeforeMinor + in.amountMinor >= in.writtenOffMinor) {
    return std::max<std::int64_t>(0, in.reliefMinor - in.outputTaxBeforeMinor);
  }
  return static_cast<std::int64_t>(data::wide::divRoundHalfAway(
      static_cast<data::wide::i128>(in.reliefMinor) * in.amountMinor, in.writtenOffMinor));
}

namespace {

// What was sold to a party or bought from it: its documents, never the money that settled them,
// a write off or an estimate.
bool isTrade(std::string_view kind) {
  for (std::string_view k : {"invoice", "credit note", "debit note", "delivery", "supplier invoice",
                             "supplier invoice reversed", "asset"}) {
    if (k == kind) return true;
  }
  return false;
}

}  // namespace

StatementPeriod statementPeriod(std::vector<StatementRow> rows, std::string_view from,
                                std::string_view to) {
  // On one date charges come first, then rows that change nothing, then settlements.
  const auto rank = [](const StatementRow& r) { return r.effectMinor > 0 ? 0 : r.effectMinor == 0 ? 1 : 2; };
  std::sort(rows.begin(), rows.end(), [&](const StatementRow& a, const StatementRow& b) {
    if (a.date != b.date) return a.date < b.date;
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.id < b.id;
  });
  StatementPeriod out;
  out.from = std::string(from);
  out.to = std::string(to);
  std::int64_t running = 0;
  for (StatementRow& row : rows) {
    if (row.date > to) continue;
    running += row.effectMinor;
    if (row.date < from) {
      out.opening = running;
      continue;
    }
    row.balanceMinor = running;
    if (row.effectMinor > 0) out.charged += row.effectMinor;
    if (row.effectMinor < 0) out.settled -= row.effectMinor;
    if (isTrade(row.kind)) out.dealt += row.amountMinor;
    out.rows.push_back(row);
  }
  out.closing = running;
  return out;
}

}  // namespace kestro::books
