#include "app/fiscal/sale_vat_days.h"

#include <nlohmann/json.hpp>

#include "app/data/speed_structures.h"

namespace kestro::fiscal {

namespace {

bool hasSaleVat(data::DbHandle& db) {
  try {
    db.query("SELECT 1 FROM speed_sale_vat LIMIT 0");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A sale's amount × the day's rate, rounded half away from zero document by document, as the
// schedules round it: VAT inside the price (over 10000 + bp) and VAT on top (over 10000).
#define KESTRO_SALE_DAYS_ROUNDED(OVER)                                                              \
  "CASE WHEN v.standard >= 0 THEN (2 * v.standard * d.bp + " OVER ") / (2 * (" OVER ")) "           \
  "ELSE -((2 * -v.standard * d.bp + " OVER ") / (2 * (" OVER "))) END"

constexpr std::string_view SALE_DAYS_SQL =
    // The days are made once, so that each sale reads a day's terms and not its JSON.
    "WITH d AS MATERIALIZED (SELECT CAST(key AS INTEGER) AS n, value ->> 0 AS lo, value ->> 1 AS hi, value ->> 2 AS bp, "
    "value ->> 3 AS reg FROM json_each(?2)) "
    "SELECT n, COUNT(*) AS documents, SUM(kind = 0) AS invoices, SUM(kind = 1) AS credit_notes, "
    "SUM(kind = 2) AS debit_notes, SUM(voided) AS voided, "
    "SUM(CASE WHEN voided THEN 0 ELSE standard - sv + zero END) AS watch_taxable, "
    "SUM(CASE WHEN voided THEN 0 ELSE standard - sv END) AS watch_standard, "
    "SUM(CASE WHEN voided THEN 0 ELSE zero END) AS zero, SUM(CASE WHEN voided THEN 0 ELSE exempt END) AS exempt, "
    "SUM(CASE WHEN voided THEN 0 ELSE standard - vat END) AS standard, "
    "SUM(CASE WHEN voided THEN 0 ELSE standard - vat + zero END) AS taxable, "
    "SUM(CASE WHEN voided THEN 0 ELSE standard + zero + exempt END) AS amount, "
    "SUM(vat) AS vat, SUM(on_top) AS on_top, SUM(without) AS without_documents, "
    "SUM(CASE WHEN without THEN vat ELSE 0 END) AS without_vat "
    "FROM (SELECT n, voided, standard, zero, exempt, sv, kind, on_top, without, "
    "  CASE WHEN without THEN inside WHEN reg THEN sv WHEN voided = 0 THEN inside ELSE 0 END AS vat "
    "  FROM (SELECT n, reg, voided, standard, zero, exempt, sv, kind, inside, on_top, "
    "    reg <> 0 AND voided = 0 AND standard <> 0 AND sv = 0 AS without "
    "    FROM (SELECT d.n AS n, d.reg AS reg, v.voided AS voided, v.standard AS standard, v.zero AS zero, "
    "      v.exempt AS exempt, "
    "      CASE WHEN v.receipt = 1 AND v.receipt_vat IS NOT NULL THEN v.receipt_vat ELSE v.standard_vat END AS sv, "
    "      CASE WHEN v.original THEN CASE WHEN v.receipt_type IS 'DebitNote' THEN 2 ELSE 1 END ELSE 0 END AS kind, "
    "      " KESTRO_SALE_DAYS_ROUNDED("10000 + d.bp") " AS inside, "
    "      CASE WHEN d.reg = 0 AND v.voided = 0 THEN " KESTRO_SALE_DAYS_ROUNDED("10000") " ELSE 0 END AS on_top "
    "      FROM d CROSS JOIN speed_sale_vat v "
    "      WHERE v.business_id = ?1 AND v.timestamp >= d.lo AND v.timestamp < d.hi "
    "      AND NOT " KESTRO_SPEED_SALE_VAT_ODD "))) "
    "GROUP BY n ORDER BY n";

#undef KESTRO_SALE_DAYS_ROUNDED

}  // namespace

std::optional<SaleVatDays> saleVatDays(data::DbHandle& db, std::string_view businessId,
                                       const std::vector<SaleVatDayTerms>& days) {
  if (days.empty() || !hasSaleVat(db)) return std::nullopt;
  const std::string start = days.front().start, end = days.back().end;
  const data::Params span{std::string(businessId), start, end};
  // Every sale of the span has its row, or the rows are read instead.
  const auto count = db.queryOne(
      "SELECT (SELECT COUNT(*) FROM sale WHERE business_id = ?1 AND timestamp >= ?2 AND timestamp < ?3) - "
      "(SELECT COUNT(*) FROM speed_sale_vat WHERE business_id = ?1 AND timestamp >= ?2 AND timestamp < ?3) AS n",
      span);
  if (!count || count->integer("n") != 0) return std::nullopt;

  nlohmann::json terms = nlohmann::json::array();
  for (const auto& d : days) terms.push_back({d.start, d.end, d.bp, d.registered ? 1 : 0});
  SaleVatDays out;
  for (const auto& r : db.query(SALE_DAYS_SQL, {std::string(businessId), terms.dump()})) {
    SaleVatDay d;
    d.day = static_cast<std::size_t>(r.integer("n"));
    d.documents = r.integer("documents");
    d.invoices = r.integer("invoices");
    d.creditNotes = r.integer("credit_notes");
    d.debitNotes = r.integer("debit_notes");
    d.voided = r.integer("voided");
    d.watchTaxable = r.integer("watch_taxable");
    d.watchStandard = r.integer("watch_standard");
    d.zero = r.integer("zero");
    d.exempt = r.integer("exempt");
    d.standard = r.integer("standard");
    d.taxable = r.integer("taxable");
    d.amount = r.integer("amount");
    d.vat = r.integer("vat");
    d.vatOnTop = r.integer("on_top");
    d.withoutVatDocuments = r.integer("without_documents");
    d.withoutVat = r.integer("without_vat");
    if (d.day < days.size()) out.days.push_back(d);
  }
  for (const auto& r : db.query("SELECT sale_id, timestamp FROM speed_sale_vat WHERE business_id = ?1 AND timestamp >= ?2 AND "
                                 "timestamp < ?3 AND " KESTRO_SPEED_SALE_VAT_ODD " ORDER BY timestamp, sale_id",
                                 span)) {
    out.others.push_back(SaleVatOther{r.text("sale_id"), r.text("timestamp")});
  }
  return out;
}

}  // namespace kestro::fiscal
