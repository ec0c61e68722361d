// What the VAT reads take from a fiscal receipt's frozen payload, kept once per receipt in the
// speed table `speed_receipt_vat` (app/data/speed_structures.h) so that no read cuts it out of
// the payload again: whether the payload reads, its tax groups, the VAT it declared and its
// buyer.
//
// `receiptVatFacts` is the one reading of a payload for those reads: the table's rows are made
// by it and a read that meets a receipt without a row calls it on the payload, so a read gives
// the same answer with the table, without it, and after a rebuild. Functions here take the
// caller's handle (a transaction's inside one) and keep nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/fiscal/vat_return.h"

namespace kestro::fiscal {

struct ReceiptVatFacts {
  bool readable = false;  // false: the payload is not a JSON object, and nothing below is known
  std::vector<Vat7TaxGroup> taxes;
  std::optional<Vat7Customer> customer;
  // The absolute tax of the groups with a percent above 0.
  std::int64_t declaredVat() const;
};

ReceiptVatFacts receiptVatFacts(std::string_view payloadJson);

// The tax groups as the table keeps them ("id,bp,tax,inclusive" joined by ";", bp empty for
// an exempt group), and back; nullopt for a text that is not of that form.
std::string encodeTaxGroups(const std::vector<Vat7TaxGroup>& taxes);
std::optional<std::vector<Vat7TaxGroup>> decodeTaxGroups(std::string_view text);

// True when the table exists, so that it is kept and read.
bool hasReceiptVat(data::DbHandle& db);
// Adds the row of a receipt about to be written (inside its transaction, just before its row),
// from the columns it will have; nothing when the table is not there. Written first, it spares
// the sale's VAT row a round through "read it from the receipt".
struct NewReceiptVatRow {
  std::string receiptId;
  std::string saleId;
  std::string receiptType;
  std::string invoiceNo;
  std::string_view payloadJson;
};
void keepNewReceiptVat(data::DbHandle& db, const NewReceiptVatRow& receipt);
// Adds the rows of every receipt that has none and drops rows whose receipt is gone.
void fillReceiptVat(data::DbHandle& db);
// Names fillReceiptVat as the table's filler, for start-up and restores, and its form over a range of
// receipts for the builder's slices (once is enough).
void installReceiptVatFiller();

}  // namespace kestro::fiscal
