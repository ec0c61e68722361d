// A supplier invoice as it is being typed on the Expenses screen: each line's gross read from
// the amount (or quantity times price), its VAT worked out at the standard rate in force on the
// invoice date, the VAT printed on the invoice laid on the last line that carries VAT, the
// readout, the journal the save would post, and the lines the save sends. Every figure is read
// from the typed text by the one money and quantity reader, never through a float.
//
// Pure functions over values; nothing here reads the database or the clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/books/journal_draft.h"

namespace kestro::stock {

struct ExpenseDraftLineInput {
  std::string accountCode;
  std::string description;
  std::string qty;     // as typed, units
  std::string price;   // as typed
  std::string amount;  // the gross, as typed
  // The amount follows quantity times price (the user last typed a quantity or a price).
  bool amountFromQtyPrice = false;
  bool carriesVat = false;
};

struct ExpenseDraftInput {
  std::string date;  // "YYYY-MM-DD"; the VAT rate is the one in force then
  bool vatRegistered = false;
  std::string paidFrom;   // empty is "cash"
  std::string statedVat;  // as typed; empty: the worked-out VAT stands
  std::vector<ExpenseDraftLineInput> lines;
};

struct ExpenseDraftLine {
  std::string amountShown;  // what the Amount field shows
  std::int64_t grossMinor = 0;
  std::int64_t vatMinor = 0;
  std::int64_t netMinor = 0;
  std::optional<std::int64_t> qtyMilli;   // sent only when above 0
  std::optional<std::int64_t> unitPrice;  // sent only when above 0
  std::optional<std::string> problem;     // a figure that cannot be read
  bool vatClaimable = false;
};

struct ExpenseDraft {
  std::vector<ExpenseDraftLine> lines;  // one per line typed, in order
  int rateBp = 0;
  std::int64_t computedVatMinor = 0;  // at the rate, before the printed VAT
  std::optional<std::int64_t> statedVatMinor;
  std::int64_t netMinor = 0;
  std::int64_t vatMinor = 0;
  std::int64_t totalMinor = 0;
  std::int64_t linesWithAmount = 0;
  std::optional<std::string> warning;  // the printed VAT differs from the worked-out VAT
  std::optional<std::string> problem;  // why it cannot be saved as it stands
  bool canSave = false;
  books::JournalDraft journal;  // no lines when there is nothing to post
};

// VAT in a gross amount at a rate: gross - round(gross x 10000 / (10000 + bp)), halves away
// from zero.
std::int64_t vatInGross(std::int64_t grossMinor, int rateBp);

ExpenseDraft expenseDraft(const ExpenseDraftInput& input);

}  // namespace kestro::stock
