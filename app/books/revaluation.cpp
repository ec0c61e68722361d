/*
 * Restates what a business holds and owes in a foreign currency at a closing rate, and turns the
 * change into a journal draft. Control runs from foreignBalances, which sums the ledger, through
 * revaluationPreview, which converts the balances of one currency, to revaluationLines and
 * revaluationSummary, which both work from the finished preview. Nothing here posts the draft:
 * recordRevaluation stores a row naming an entry by id, and revaluationsAt reads those rows back.
 * Amounts are signed integers in minor units, debit positive, so one subtraction serves assets and
 * debts alike.
 */
#include "app/books/revaluation.h"

#include <algorithm>
#include <limits>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/wide_int.h"
#include "base/clock.h"

namespace kestro::books {

namespace {

bool isMonetary(std::string_view code) {
  return std::find(MONETARY_ACCOUNTS.begin(), MONETARY_ACCOUNTS.end(), code) != MONETARY_ACCOUNTS.end();
}

std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

std::vector<ForeignBalance> foreignBalances(data::DbHandle& db, const std::string& businessId,
                                            const std::string& asAt) {
  std::vector<ForeignBalance> out;
  for (const data::Row& r : db.query(
           "SELECT a.code, a.name, l.currency, SUM(l.fc_amount) AS fc, SUM(l.debit - l.credit) AS carrying "
           "FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id JOIN account a ON a.id = l.account_id "
           "WHERE e.business_id = ?1 AND e.date <= ?2 AND l.currency IS NOT NULL AND l.fc_amount IS NOT NULL "
           "GROUP BY a.code, a.name, l.currency ORDER BY a.code, l.currency",
           {businessId, asAt})) {
    // The values are in the order ForeignBalance declares its fields, since this is aggregate
    // initialisation; fc and carrying are both integers, so swapping them would still compile.
    out.push_back({r.text("code"), r.text("name"), r.text("currency"), r.integer("fc"), r.integer("carrying")});
  }
  return out;
}

std::vector<PostedRevaluation> revaluationsAt(data::DbHandle& db, const std::string& businessId,
                                              const std::string& asAt) {
  std::vector<PostedRevaluation> out;
  // Several revaluations may share a date; they come back in the order recorded, with the id
  // settling equal times.
  for (const data::Row& r : db.query(
           "SELECT currency, as_at, difference_minor FROM fx_revaluation WHERE business_id = ?1 AND as_at = ?2 "
           "ORDER BY created_at, id",
           {businessId, asAt})) {
    out.push_back({r.text("currency"), r.text("as_at"), r.integer("difference_minor")});
  }
  return out;
}

// Writes only the fx_revaluation row, so v.entryId must already be known. The rate is stored as
// its two integers, which keeps it exact.
void recordRevaluation(data::DbHandle& db, const NewRevaluation& v) {
  db.run(
      "INSERT INTO fx_revaluation (id, business_id, as_at, currency, numerator, denominator, difference_minor, "
      "entry_id, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {data::newId(), v.businessId, v.asAt, v.currency, v.numerator, v.denominator, v.differenceMinor,
       v.entryId, data::nowIso(db), data::optionalValue(v.staffId)});
}

// For example, 1050 at 5/4 is 1312.5 and gives 1313, while -1050 gives -1313, so an asset and an
// equal debt convert to the same size.
std::int64_t convertAtRate(std::int64_t fcMinor, RateFraction rate) {
  if (rate.denominator == 0) throw AccountingError("An exchange rate cannot have a zero denominator.");
  // The cast comes before the multiplication, so the product of two 64-bit values is formed in 128
  // bits and cannot overflow.
  const data::wide::i128 v = data::wide::divRoundHalfAway(
      static_cast<data::wide::i128>(fcMinor) * rate.numerator, rate.denominator);
  // The range is checked while the value is still wide; after the narrowing cast an overflow could
  // no longer be seen.
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min()) {
    throw AccountingError("The converted amount is too large to hold.");
  }
  return static_cast<std::int64_t>(v);
}

// At 5/4, a holding of 10000 carried at 12000 is revalued to 12500, a difference of 500. A debt of
// -10000 carried at -12000 becomes -12500, a difference of -500.
RevaluationPreview revaluationPreview(const std::vector<ForeignBalance>& balances, std::string_view currency,
                                      RateFraction rate, std::string_view asAt) {
  RevaluationPreview preview;
  preview.asAt = std::string(asAt);
  preview.currency = std::string(currency);
  preview.rate = rate;
  for (const ForeignBalance& b : balances) {
    if (b.currency != currency || !isMonetary(b.accountCode)) continue;
    // Both must be 0 to skip. An account with no foreign balance left but a carrying amount of 30
    // goes on, converts to 0 and gets a difference of -30, which clears the remainder.
    if (b.fcBalanceMinor == 0 && b.carryingMinor == 0) continue;
    const std::int64_t revalued = convertAtRate(b.fcBalanceMinor, rate);
    const std::int64_t difference = revalued - b.carryingMinor;
    if (difference == 0) continue;
    preview.lines.push_back({b, revalued, difference});
  }
  std::sort(preview.lines.begin(), preview.lines.end(), [](const RevaluationLine& a, const RevaluationLine& b) {
    const auto ma = magnitude(a.differenceMinor);
    const auto mb = magnitude(b.differenceMinor);
    return ma != mb ? ma > mb : a.balance.accountCode < b.balance.accountCode;
  });
  for (const RevaluationLine& line : preview.lines) preview.differenceMinor += line.differenceMinor;
  return preview;
}

std::vector<JournalDraftLine> revaluationLines(const RevaluationPreview& p) {
  std::vector<JournalDraftLine> lines;
  if (p.lines.empty() || p.differenceMinor == 0) return lines;
  // Each line moves its account by its own difference, and the last line takes the net to the
  // other side so the draft balances: differences of 500 and -200 give a debit of 500, a credit of
  // 200 and a credit of 300 to the gain account.
  for (const RevaluationLine& l : p.lines) {
    const std::string memo = p.currency + " " + data::formatMinor(l.balance.fcBalanceMinor) + " at the closing rate";
    JournalDraftLine line = l.differenceMinor > 0 ? debitLine(l.balance.accountCode, l.differenceMinor, memo)
                                                  : creditLine(l.balance.accountCode, -l.differenceMinor, memo);
    // Held in the currency with no foreign amount of its own: the next revaluation counts the
    // difference in what the balance is carried at.
    line.currency = p.currency;
    line.fc_amount = 0;
    lines.push_back(std::move(line));
  }
  const std::string memo = "Exchange difference on " + p.currency + " balances at " + p.asAt;
  lines.push_back(p.differenceMinor > 0 ? creditLine(std::string(EXCHANGE_GAIN_ACCOUNT), p.differenceMinor, memo)
                                        : debitLine(std::string(EXCHANGE_LOSS_ACCOUNT), -p.differenceMinor, memo));
  return lines;
}

std::string revaluationSummary(const RevaluationPreview& p, const std::function<std::string(std::int64_t)>& format) {
  if (p.lines.empty()) {
    return "Nothing to restate. Either no " + p.currency + " balances are held, or they are already carried at this rate.";
  }
  const std::size_t n = p.lines.size();
  // The word gain or loss carries the sign, so the amount is formatted without one.
  return std::string("A net exchange ") + (p.differenceMinor > 0 ? "gain" : "loss") + " of " +
         format(magnitude(p.differenceMinor)) + " across " + std::to_string(n) + (n == 1 ? " account" : " accounts") +
         ". Money held gains when the currency strengthens; money owed loses by the same move, so both can "
         "appear on one revaluation.";
}

}  // namespace kestro::books
