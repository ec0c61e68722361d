#include "app/fiscal/receipt_vat_speed.h"

#include <charconv>
#include <cstdlib>

#include "app/data/speed_structures.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/receipt_json.h"

namespace kestro::fiscal {

namespace {

constexpr std::string_view TABLE = "speed_receipt_vat";

// The buyer exactly as the document named them; none when it names nobody.
std::optional<Vat7Customer> buyerOf(const JsonValue& payload) {
  const JsonValue* buyer = payload.find("buyerData");
  if (!buyer || !buyer->isObject()) return std::nullopt;
  Vat7Customer c;
  c.name = buyer->stringAt("buyerRegisterName").value_or("");
  c.tin = buyer->stringAt("buyerTIN").value_or("");
  c.vatNumber = buyer->stringAt("VATNumber").value_or("");
  if (c.name.empty() && c.tin.empty() && c.vatNumber.empty()) return std::nullopt;
  return c;
}

bool readInteger(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

data::Value optValue(const std::string& s, bool present) { return present ? data::Value(s) : data::Value(std::monostate{}); }

// The receipt's own columns come from its row, so they are exactly what the receipt holds.
constexpr std::string_view INSERT_ROW =
    "INSERT OR REPLACE INTO speed_receipt_vat (sale_id, receipt_id, receipt_type, invoice_no, readable, tax_groups, "
    "declared_vat, taxes, buyer_name, buyer_tin, buyer_vat) SELECT fr.sale_id, fr.id, fr.receipt_type, fr.invoice_no, "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8 FROM fiscal_receipt fr WHERE fr.id = ?1";

// The same row from the receipt's own columns as its writer holds them, before the receipt's row
// is written.
constexpr std::string_view INSERT_NEW_ROW =
    "INSERT OR REPLACE INTO speed_receipt_vat (sale_id, receipt_id, receipt_type, invoice_no, readable, tax_groups, "
    "declared_vat, taxes, buyer_name, buyer_tin, buyer_vat) VALUES (?9, ?1, ?10, ?11, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

data::Params rowParams(const std::string& receiptId, const ReceiptVatFacts& f) {
  const bool buyer = f.customer.has_value();
  const Vat7Customer none;
  const Vat7Customer& c = buyer ? *f.customer : none;
  return {receiptId, std::int64_t{f.readable ? 1 : 0}, static_cast<std::int64_t>(f.taxes.size()),
          f.declaredVat(), encodeTaxGroups(f.taxes), optValue(c.name, buyer), optValue(c.tin, buyer),
          optValue(c.vatNumber, buyer)};
}

void insertRow(data::DbHandle& db, const std::string& receiptId, const ReceiptVatFacts& f) {
  db.run(INSERT_ROW, rowParams(receiptId, f));
}

}  // namespace

std::int64_t ReceiptVatFacts::declaredVat() const {
  std::int64_t vat = 0;
  for (const auto& t : taxes) {
    if (t.percentBp && *t.percentBp > 0) vat += std::llabs(t.taxCents);
  }
  return vat;
}

ReceiptVatFacts receiptVatFacts(std::string_view payloadJson) {
  ReceiptVatFacts out;
  // Parsed once: the tax groups and the buyer are both read from the one tree.
  const auto json = parseJson(payloadJson);
  if (!json) return out;
  const auto facts = readPayloadFacts(*json);
  if (!facts) return out;
  out.readable = true;
  out.taxes.reserve(facts->taxes.size());
  for (const auto& t : facts->taxes) {
    out.taxes.push_back(Vat7TaxGroup{t.taxId, t.taxPercentBp, t.taxAmountCents, t.salesAmountWithTaxCents});
  }
  out.customer = buyerOf(*json);
  return out;
}

std::string encodeTaxGroups(const std::vector<Vat7TaxGroup>& taxes) {
  std::string out;
  for (const auto& t : taxes) {
    if (!out.empty()) out += ';';
    out += std::to_string(t.taxId);
    out += ',';
    if (t.percentBp) out += std::to_string(*t.percentBp);
    out += ',';
    out += std::to_string(t.taxCents);
    out += ',';
    out += std::to_string(t.inclusiveCents);
  }
  return out;
}

std::optional<std::vector<Vat7TaxGroup>> decodeTaxGroups(std::string_view text) {
  std::vector<Vat7TaxGroup> out;
  if (text.empty()) return out;
  for (bool more = true; more;) {
    const std::size_t end = text.find(';');
    std::string_view group = text.substr(0, end);
    more = end != std::string_view::npos;
    if (more) text = text.substr(end + 1);  // an empty group after a ';' is refused below
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
      const std::size_t comma = group.find(',');
      if ((comma == std::string_view::npos) != (i == 3)) return std::nullopt;
      parts[i] = group.substr(0, comma);
      group = comma == std::string_view::npos ? std::string_view() : group.substr(comma + 1);
    }
    Vat7TaxGroup g;
    std::int64_t bp = 0;
    if (!readInteger(parts[0], g.taxId) || !readInteger(parts[2], g.taxCents) ||
        !readInteger(parts[3], g.inclusiveCents)) {
      return std::nullopt;
    }
    if (!parts[1].empty()) {
      if (!readInteger(parts[1], bp)) return std::nullopt;
      g.percentBp = static_cast<int>(bp);
    }
    out.push_back(g);
  }
  return out;
}

bool hasReceiptVat(data::DbHandle& db) {
  // A prepared statement is kept, so while the table is there this costs almost nothing on a
  // receipt's write; once it is gone the statement no longer prepares.
  try {
    db.query("SELECT 1 FROM speed_receipt_vat LIMIT 0");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void keepNewReceiptVat(data::DbHandle& db, const NewReceiptVatRow& receipt) {
  if (!hasReceiptVat(db)) return;
  data::Params params = rowParams(receipt.receiptId, receiptVatFacts(receipt.payloadJson));
  params.emplace_back(receipt.saleId);
  params.emplace_back(receipt.receiptType);
  params.emplace_back(receipt.invoiceNo);
  db.run(INSERT_NEW_ROW, params);
}

void fillReceiptVat(data::DbHandle& db) {
  db.transaction([&](data::DbHandle& tx) {
    tx.run("DELETE FROM speed_receipt_vat WHERE NOT EXISTS (SELECT 1 FROM fiscal_receipt fr "
           "WHERE fr.sale_id = speed_receipt_vat.sale_id AND fr.id = speed_receipt_vat.receipt_id)");
    // In slices by id, so a long history is never held in memory at once.
    std::string after;
    for (;;) {
      const auto rows = tx.query(
          "SELECT fr.id, fr.payload_json FROM fiscal_receipt fr WHERE fr.id > ?1 AND NOT EXISTS "
          "(SELECT 1 FROM speed_receipt_vat v WHERE v.sale_id = fr.sale_id) ORDER BY fr.id LIMIT 2000",
          {after});
      if (rows.empty()) break;
      for (const auto& r : rows) {
        after = r.text("id");
        insertRow(tx, after, receiptVatFacts(r.text("payload_json")));
      }
    }
  });
}

namespace {

// The builder's slice of the same look: the receipts of rowids above `after` up to `upto`.
void fillReceiptVatRange(data::DbHandle& db, std::int64_t after, std::int64_t upto) {
  if (after == 0) {
    db.run("DELETE FROM speed_receipt_vat WHERE NOT EXISTS (SELECT 1 FROM fiscal_receipt fr "
           "WHERE fr.sale_id = speed_receipt_vat.sale_id AND fr.id = speed_receipt_vat.receipt_id)");
  }
  for (const auto& r : db.query(
           "SELECT fr.id, fr.payload_json FROM fiscal_receipt fr WHERE fr.rowid > ?1 AND fr.rowid <= ?2 AND NOT "
           "EXISTS (SELECT 1 FROM speed_receipt_vat v WHERE v.sale_id = fr.sale_id) ORDER BY fr.rowid",
           {after, upto})) {
    insertRow(db, r.text("id"), receiptVatFacts(r.text("payload_json")));
  }
}

}  // namespace

void installReceiptVatFiller() {
  data::installSpeedFiller(TABLE, &fillReceiptVat);
  data::installSpeedRangeFiller(TABLE, &fillReceiptVatRange);
}

}  // namespace kestro::fiscal
