/*
 * Copies stored sale records field by field into flat JSON objects, with no lookups and no checks
 * on the values. The four converters are independent: none nests another's result, so lines and
 * payments point to their sale only through sale_id. Optional columns mostly pass through rowOpt,
 * which keeps a key present even when its value is absent.
 */
#include "app/data/sale_rows_json.h"

#include <nlohmann/json.hpp>

namespace kestro::data {

using nlohmann::json;

namespace {

// Tests presence, not content: an empty string that is set stays "", and only an unset one becomes
// null.
json rowOpt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
// A stored 0 stays 0, so a VAT rate of 0 basis points remains distinct from an unrecorded one.
json rowOpt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

json saleRowJson(const SaleRow& s) {
  // The library builds an object only while every inner list is a pair starting with a string; one
  // malformed entry would turn the whole result into an array.
  return json{{"id", s.id},
              {"business_id", s.businessId},
              {"branch_id", s.branchId},
              {"till_id", s.tillId},
              {"staff_id", s.staffId},
              {"timestamp", s.timestamp},
              {"currency", s.currency},
              {"exchange_rate", s.exchangeRate ? json(*s.exchangeRate) : json(nullptr)},
              {"subtotal", s.subtotal},
              {"vat_total", s.vatTotal},
              {"grand_total", s.grandTotal},
              {"discount_total", s.discountTotal},
              {"fiscal_receipt_no", rowOpt(s.fiscalReceiptNo)},
              {"status", s.status},
              {"sync_status", s.syncStatus},
              {"shift_id", rowOpt(s.shiftId)},
              {"voided_by", rowOpt(s.voidedBy)},
              {"approved_by", rowOpt(s.approvedBy)},
              {"void_reason", rowOpt(s.voidReason)},
              {"voided_at", rowOpt(s.voidedAt)},
              {"original_sale_id", rowOpt(s.originalSaleId)},
              {"customer_id", rowOpt(s.customerId)}};
}

json lineRowJson(const SaleLineRow& l) {
  // Dividing by 1000.0 keeps the fraction: 1500 gives 1.5. The integer quantity_milli goes out
  // beside it, so exact sums need not use the double.
  return json{{"id", l.id},
              {"sale_id", l.saleId},
              {"product_id", l.productId},
              {"quantity", static_cast<double>(l.quantityMilli) / 1000.0},
              {"quantity_milli", l.quantityMilli},
              {"unit_price", l.unitPrice},
              {"discount", l.discount},
              {"vat_code", l.vatCode},
              {"vat_amount", l.vatAmount},
              {"line_total", l.lineTotal},
              {"cogs", l.cogs},
              {"vat_rate_basis_points", rowOpt(l.vatRateBasisPoints)},
              {"hs_code", rowOpt(l.hsCode)},
              {"note", rowOpt(l.note)},
              {"credited_line_id", rowOpt(l.creditedLineId)}};
}

// A null amount_base must stay distinguishable from 0: the speed_sale_owing sum falls back to
// amount only when it is null.
json paymentRowJson(const PaymentRow& p) {
  return json{{"id", p.id},
              {"sale_id", p.saleId},
              {"method", p.method},
              {"channel", p.channel},
              {"amount", p.amount},
              {"currency", p.currency},
              {"reference", rowOpt(p.reference)},
              {"fx_rate_id", rowOpt(p.fxRateId)},
              {"amount_base", rowOpt(p.amountBase)}};
}

json productRowJson(const Product& p) {
  return {{"id", p.id},
          {"business_id", p.businessId},
          {"sku", p.sku},
          {"barcode", rowOpt(p.barcode)},
          {"name", p.name},
          {"category", rowOpt(p.category)},
          {"cost_price", p.costPrice},
          {"selling_price", p.sellingPrice},
          {"vat_code", p.vatCode},
          {"unit", p.unit},
          {"active", p.active},
          {"track_expiry", p.trackExpiry},
          {"hs_code", rowOpt(p.hsCode)},
          {"version", p.version},
          {"kind", p.kind}};
}

}  // namespace kestro::data
