#include "app/fiscal/sale_vat_days.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/speed_structures.h"

namespace kestro::fiscal {

namespace {

// The sales the day sums leave out, found through their own small index: the planner would
// rather walk the whole span by the table's key, every row of which it then tests.
#define KESTRO_SALE_VAT_ODD_ROWS                                                                      \
  "speed_sale_vat INDEXED BY speed_sale_vat_odd WHERE business_id = ?1 AND timestamp >= ?2 AND "       \
  "timestamp < ?3 AND " KESTRO_SPEED_SALE_VAT_ODD

// The table with its index of the sales it leaves out.
bool hasSaleVat(data::DbHandle& db) {
  try {
    db.query("SELECT 1 FROM " KESTRO_SALE_VAT_ODD_ROWS " LIMIT 0", {std::string(), std::string(), std::string()});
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

// The hours of each day summed, one row of `speed_sale_vat_hour` an hour: `off` counts the hours
// kept at another rate than the day's, whose day is then summed sale by sale.
constexpr std::string_view HOUR_DAYS_SQL =
    "WITH d AS MATERIALIZED (SELECT CAST(key AS INTEGER) AS n, value ->> 0 AS lo, value ->> 1 AS hi, value ->> 2 AS bp "
    "FROM json_each(?2)) "
    "SELECT n, SUM(h.bp <> d.bp) AS off, SUM(documents) AS documents, SUM(invoices) AS invoices, "
    "SUM(credit_notes) AS credit_notes, SUM(debit_notes) AS debit_notes, SUM(voided) AS voided, "
    "SUM(standard) AS standard, SUM(sv) AS sv, SUM(all_sv) AS all_sv, SUM(zero) AS zero, SUM(exempt) AS exempt, "
    "SUM(inside) AS inside, SUM(on_top) AS on_top, SUM(without) AS without, SUM(without_inside) AS without_inside "
    "FROM d CROSS JOIN speed_sale_vat_hour h WHERE h.business_id = ?1 AND h.hour >= d.lo AND h.hour < d.hi "
    "GROUP BY n ORDER BY n";

bool tableThere(data::DbHandle& db, std::string_view name) {
  return db.queryOne("SELECT 1 AS n FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(name)})
      .has_value();
}

// The hour an instant written as the till writes it begins, when it begins one.
std::optional<std::string> wholeHour(const std::string& instant) {
  if (instant.size() != 24 || instant.compare(13, 11, ":00:00.000Z") != 0) return std::nullopt;
  return instant.substr(0, 13);
}

// The day and its document counts, as both readings of a day name them.
SaleVatDay countedDay(const data::Row& r) {
  SaleVatDay d;
  d.day = static_cast<std::size_t>(r.integer("n"));
  d.documents = r.integer("documents");
  d.invoices = r.integer("invoices");
  d.creditNotes = r.integer("credit_notes");
  d.debitNotes = r.integer("debit_notes");
  d.voided = r.integer("voided");
  return d;
}

SaleVatDay saleVatDayOf(const data::Row& r) {
  SaleVatDay d = countedDay(r);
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
  return d;
}

// The days' sums read sale by sale from the per-sale table.
std::vector<SaleVatDay> salesSummed(data::DbHandle& db, std::string_view businessId,
                                    const std::vector<SaleVatDayTerms>& days) {
  std::vector<SaleVatDay> out;
  for (const auto& r : db.query(SALE_DAYS_SQL, {std::string(businessId), *saleVatDaysTerms(days, false)})) {
    SaleVatDay d = saleVatDayOf(r);
    if (d.day < days.size()) out.push_back(d);
  }
  return out;
}

// A day's sums made of its hours' (all kept at the day's rate): the VAT as declared once
// registered, unless a sale declared none; inside the price before.
SaleVatDay hoursSummed(const data::Row& r, bool registered) {
  SaleVatDay d = countedDay(r);
  const std::int64_t standard = r.integer("standard"), sv = r.integer("sv");
  d.zero = r.integer("zero");
  d.exempt = r.integer("exempt");
  d.watchStandard = standard - sv;
  d.watchTaxable = standard - sv + d.zero;
  d.amount = standard + d.zero + d.exempt;
  if (registered) {
    d.withoutVatDocuments = r.integer("without");
    d.withoutVat = r.integer("without_inside");
    d.vat = r.integer("all_sv") + d.withoutVat;
    d.standard = standard - sv - d.withoutVat;
  } else {
    d.vat = r.integer("inside");
    d.vatOnTop = r.integer("on_top");
    d.standard = standard - d.vat;
  }
  d.taxable = d.standard + d.zero;
  return d;
}

// The days' sums from the hours' table, or none when it cannot give them all: the table is not
// there, a day does not begin and end on the hour, or it does not hold every sale of the span.
std::optional<std::vector<SaleVatDay>> hoursOfDays(data::DbHandle& db, std::string_view businessId,
                                                   const std::vector<SaleVatDayTerms>& days) {
  if (!tableThere(db, "speed_sale_vat_hour")) return std::nullopt;
  const auto terms = saleVatDaysTerms(days, true);
  if (!terms) return std::nullopt;
  const std::string start = days.front().start, end = days.back().end;
  const auto count = db.queryOne(
      "SELECT (SELECT COUNT(*) FROM sale WHERE business_id = ?1 AND timestamp >= ?2 AND timestamp < ?3) - "
      "(SELECT COALESCE(SUM(documents), 0) FROM speed_sale_vat_hour WHERE business_id = ?1 AND hour >= ?4 AND "
      "hour < ?5) - (SELECT COUNT(*) FROM " KESTRO_SALE_VAT_ODD_ROWS ") AS n",
      {std::string(businessId), start, end, start.substr(0, 13), end.substr(0, 13)});
  if (!count || count->integer("n") != 0) return std::nullopt;
  std::vector<SaleVatDay> out;
  std::vector<SaleVatDayTerms> offDays;
  std::vector<std::size_t> offIndex;
  for (const auto& r : db.query(HOUR_DAYS_SQL, {std::string(businessId), *terms})) {
    const auto n = static_cast<std::size_t>(r.integer("n"));
    if (n >= days.size()) continue;
    if (r.integer("off") != 0) {
      offDays.push_back(days[n]);
      offIndex.push_back(n);
      continue;
    }
    out.push_back(hoursSummed(r, days[n].registered));
  }
  if (!offDays.empty()) {
    for (SaleVatDay d : salesSummed(db, businessId, offDays)) {
      d.day = offIndex[d.day];
      out.push_back(d);
    }
    std::sort(out.begin(), out.end(), [](const SaleVatDay& a, const SaleVatDay& b) { return a.day < b.day; });
  }
  return out;
}

}  // namespace

std::string_view saleVatDaysSql(bool byHour) { return byHour ? HOUR_DAYS_SQL : SALE_DAYS_SQL; }

std::optional<std::string> saleVatDaysTerms(const std::vector<SaleVatDayTerms>& days, bool byHour) {
  nlohmann::json terms = nlohmann::json::array();
  for (const auto& d : days) {
    if (!byHour) {
      terms.push_back({d.start, d.end, d.bp, d.registered ? 1 : 0});
      continue;
    }
    const auto lo = wholeHour(d.start), hi = wholeHour(d.end);
    if (!lo || !hi) return std::nullopt;
    terms.push_back({*lo, *hi, d.bp});
  }
  return terms.dump();
}

std::optional<SaleVatDays> saleVatDays(data::DbHandle& db, std::string_view businessId,
                                       const std::vector<SaleVatDayTerms>& days, bool byHour) {
  if (days.empty() || !hasSaleVat(db)) return std::nullopt;
  const std::string start = days.front().start, end = days.back().end;
  const data::Params span{std::string(businessId), start, end};
  SaleVatDays out;
  if (auto hours = byHour ? hoursOfDays(db, businessId, days) : std::nullopt) {
    out.days = std::move(*hours);
  } else {
    // Every sale of the span has its row, or the rows are read instead.
    const auto count = db.queryOne(
        "SELECT (SELECT COUNT(*) FROM sale WHERE business_id = ?1 AND timestamp >= ?2 AND timestamp < ?3) - "
        "(SELECT COUNT(*) FROM speed_sale_vat WHERE business_id = ?1 AND timestamp >= ?2 AND timestamp < ?3) AS n",
        span);
    if (!count || count->integer("n") != 0) return std::nullopt;
    out.days = salesSummed(db, businessId, days);
  }
  for (const auto& r : db.query("SELECT sale_id, timestamp FROM " KESTRO_SALE_VAT_ODD_ROWS " ORDER BY timestamp, sale_id",
                                 span)) {
    out.others.push_back(SaleVatOther{r.text("sale_id"), r.text("timestamp")});
  }
  return out;
}

#undef KESTRO_SALE_VAT_ODD_ROWS

}  // namespace kestro::fiscal
