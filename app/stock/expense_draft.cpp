/*
 * Works out an invoice from typed text in three passes. The first reads each line into a gross
 * amount and a VAT share at the rate for the date; the second lays any difference from the printed
 * VAT on the last line that carries VAT; the third derives net figures, totals and the journal
 * from the adjusted lines. The order matters, since totals taken before the adjustment would miss
 * it. Only the first problem found is kept, and it blocks both the journal and saving.
 */
#include "app/stock/expense_draft.h"

#include "app/books/posting_rules.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/data/wide_int.h"
#include "app/fiscal/vat.h"

namespace kestro::stock {

namespace {

// Only spaces and tabs count as blank, and an empty string is blank too.
bool draftBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// a x b / d rounded half away from zero, for non-negative figures within the entered bounds.
std::int64_t draftRoundedShare(std::int64_t a, std::int64_t b, std::int64_t d) {
  // The product is widened before multiplying so it cannot overflow 64 bits. Adding half the
  // divisor rounds halves up: 5 x 1 / 2 becomes (5 + 1) / 2 = 3.
  const data::wide::i128 p = static_cast<data::wide::i128>(a) * b;
  return static_cast<std::int64_t>((p + d / 2) / d);
}

}  // namespace

std::int64_t vatInGross(std::int64_t grossMinor, int rateBp) {
  if (grossMinor <= 0 || rateBp <= 0) return 0;
  // The net is rounded and the VAT is what remains, so the two add up to the gross exactly. At
  // 1500 basis points a gross of 100 has a net of 87 and VAT of 13.
  return grossMinor - draftRoundedShare(grossMinor, 10000, 10000 + rateBp);
}

ExpenseDraft expenseDraft(const ExpenseDraftInput& input) {
  ExpenseDraft d;
  d.rateBp = input.vatRegistered ? fiscal::standardVatBpOn(input.date) : 0;
  std::optional<std::size_t> lastVatLine;
  for (std::size_t i = 0; i < input.lines.size(); ++i) {
    const ExpenseDraftLineInput& in = input.lines[i];
    ExpenseDraftLine line;
    const std::string n = std::to_string(i + 1);
    const data::TypedReading qty = data::readQuantityText(in.qty);
    const data::TypedReading price = data::readMoneyText(in.price);
    if (!qty) line.problem = "Line " + n + ": " + qty.error;
    // A quantity error is kept over a price error, so a line reports one problem at a time.
    if (!price && !line.problem) line.problem = "Line " + n + ": " + price.error;
    if (qty && *qty.value > 0) line.qtyMilli = *qty.value;
    if (price && *price.value > 0) line.unitPrice = *price.value;
    if (in.amountFromQtyPrice && line.qtyMilli && line.unitPrice) {
      // The quantity is in thousandths, hence the 1000: 2.5 units at 4.00 is 2500 x 400 / 1000 =
      // 1000, shown as 10.00.
      line.grossMinor = draftRoundedShare(*line.qtyMilli, *line.unitPrice, 1000);
      if (auto p = data::amountProblem(line.grossMinor)) {
        line.problem = "Line " + n + ": " + *p;
        // A refused amount is zeroed so that it stays out of the VAT and the totals below.
        line.grossMinor = 0;
      }
      line.amountShown = data::formatMinor(line.grossMinor);
    } else {
      // The typed text is shown back unchanged, even when it cannot be read.
      line.amountShown = in.amount;
      const data::TypedReading amount = data::readMoneyText(in.amount);
      if (amount) {
        line.grossMinor = *amount.value;
      } else if (!line.problem) {
        line.problem = "Line " + n + ": " + amount.error;
      }
    }
    line.vatClaimable = input.vatRegistered && in.carriesVat;
    if (line.vatClaimable) line.vatMinor = vatInGross(line.grossMinor, d.rateBp);
    if (line.vatClaimable && line.grossMinor > 0) lastVatLine = i;
    d.computedVatMinor += line.vatMinor;
    d.lines.push_back(std::move(line));
  }
  for (const ExpenseDraftLine& l : d.lines) {
    if (l.problem && !d.problem) d.problem = l.problem;
  }

  if (input.vatRegistered && !draftBlank(input.statedVat)) {
    const data::TypedReading stated = data::readMoneyText(input.statedVat);
    if (!stated) {
      if (!d.problem) d.problem = "VAT as printed: " + stated.error;
    } else if (!lastVatLine) {
      if (!d.problem) {
        d.problem = "No line carries VAT, so the VAT printed on the invoice has nowhere to go. Tick VAT on the lines "
                    "that carry it.";
      }
    } else {
      d.statedVatMinor = *stated.value;
      const std::int64_t diff = *stated.value - d.computedVatMinor;
      if (diff != 0) {
        ExpenseDraftLine& last = d.lines[*lastVatLine];
        // Lines with VAT of 300 and 200 against a printed 510 differ by 10, so the last line goes
        // to 210. A result below zero or above the line's gross is refused and the line keeps its
        // worked-out VAT.
        const std::int64_t vat = last.vatMinor + diff;
        const std::string n = std::to_string(*lastVatLine + 1);
        if (vat < 0) {
          if (!d.problem) {
            d.problem = "The VAT printed on the invoice would leave line " + n +
                        " with VAT below nothing. Check the figure against the invoice.";
          }
        } else if (vat > last.grossMinor) {
          if (!d.problem) {
            d.problem = "The VAT printed on the invoice would give line " + n +
                        " more VAT than its whole amount. Check the figure against the invoice.";
          }
        } else {
          last.vatMinor = vat;
          d.warning = data::formatAmount(diff < 0 ? -diff : diff) + (diff > 0 ? " more" : " less") +
                      " than the rate works out to. The invoice is what is claimed, so the difference goes on the "
                      "last line that carries VAT.";
        }
      }
    }
  }

  books::ExpenseInvoiceInput journal;
  journal.date = input.date;
  journal.paidFrom = draftBlank(input.paidFrom) ? std::string("cash") : input.paidFrom;
  for (ExpenseDraftLine& l : d.lines) {
    // The net is taken here because the printed VAT may have changed `vatMinor` above.
    l.netMinor = l.grossMinor - l.vatMinor;
    if (l.grossMinor <= 0) continue;
    ++d.linesWithAmount;
    d.netMinor += l.netMinor;
    d.vatMinor += l.vatMinor;
    d.totalMinor += l.grossMinor;
  }
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const ExpenseDraftLine& l = d.lines[i];
    if (l.grossMinor <= 0) continue;
    // `d.lines` has one entry per input line, so the index `i` finds the account and description
    // of the same line.
    journal.lines.push_back({input.lines[i].accountCode, l.netMinor, l.vatMinor, l.vatClaimable,
                             draftBlank(input.lines[i].description) ? std::nullopt
                                                                    : std::optional<std::string>(input.lines[i].description)});
  }
  if (!d.problem && d.linesWithAmount > 0 && books::isPaidFrom(journal.paidFrom)) {
    d.journal = books::expenseInvoiceJournal(journal);
  }
  d.canSave = !d.problem && d.linesWithAmount > 0 && d.vatMinor >= 0 && d.vatMinor <= d.totalMinor;
  return d;
}

}  // namespace kestro::stock
