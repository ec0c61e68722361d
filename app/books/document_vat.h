// What the journal of a fiscal document (a sale, a void's credit note, a refund, a debit note,
// and any document issued later) books: the VAT its receipt declares, each tax group as the
// receipt states it, converted to the base currency at the rate its original was booked at,
// with the rest of its total to revenue. Every such journal takes its figures from here, so the
// books hold the very tax the VAT return declares.
//
// `documentFigures` is pure; `bookedRate` reads the original's journal and the recorded rates
// over the handle it is given, and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/data/rates.h"
#include "app/fiscal/receipt.h"

namespace kestro::books {

// The tax a receipt declares, signed as its groups are (negative on a credit note).
std::int64_t declaredVat(const std::vector<fiscal::ReceiptTax>& taxes);

struct DocumentFigures {
  std::int64_t gross = 0;  // base currency, signed like the document
  std::int64_t vat = 0;    // the declared tax in the base currency
  std::int64_t net = 0;    // gross − vat: what goes to revenue
};
// `gross` and the declared tax of a document in its own currency, converted with `toBase` (none:
// the document is in the base currency), each rounded half away from zero.
DocumentFigures documentFigures(std::int64_t gross, const std::vector<fiscal::ReceiptTax>& taxes,
                                const std::optional<data::ExchangeRate>& toBase);

// The rate a sale in another currency was booked at, from its currency to the base one: the
// recorded rate of its day when it converts the sale's total to what its journal holds, else
// the journal's own ratio of the two. None for a sale in the base currency, or one with no
// journal.
std::optional<data::ExchangeRate> bookedRate(data::DbHandle& db, const std::string& businessId,
                                             const std::string& baseCurrency, const std::string& saleId);

}  // namespace kestro::books
