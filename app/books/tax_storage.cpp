/*
 * Runs SQL over the tax tables and the journal and turns the rows into the header's structs.
 * Adding a record makes an id and hands it back, and that id is what the removals and the
 * single-payment lookup take. A tax year is found by business, year and currency instead, so
 * saving one again writes over its row. Amounts lose their sign on the way in, which leaves the
 * direction of an adjustment to its effect alone.
 */
#include "app/books/tax_storage.h"

#include "app/data/ids.h"
#include "base/clock.h"

namespace kestro::books {

namespace {

// The sign is dropped, not refused: -5000 is stored as 5000. Each amount written below passes
// through here.
std::int64_t absoluteOf(std::int64_t v) { return v < 0 ? -v : v; }

// The values are placed by position, so their order must follow the members of QpdPayment, and
// each name read must be among QPD_COLUMNS.
QpdPayment qpdFrom(const data::Row& r) {
  return {r.text("id"),         static_cast<int>(r.integer("year")), r.text("currency"),
          r.text("paid_on"),    r.integer("amount_minor"),           r.optText("reference"),
          r.optText("paid_from"), r.optText("entry_id"),             r.text("created_at")};
}

// Shared by the list and the single lookup, so both give qpdFrom the same names. A null amount
// reads as 0 and a null creation time as empty text; the reference, paid_from and entry_id may
// stay null.
constexpr std::string_view QPD_COLUMNS =
    "id, year, currency, paid_on, COALESCE(amount_minor, 0) AS amount_minor, reference, paid_from, entry_id, "
    "COALESCE(created_at, '') AS created_at";

}  // namespace

// Both ends of the year count, and the bounds compare correctly as text because dates are written
// year first. A credit on the account lowers the figure: debits of 12000 and credits of 2000 give
// 10000.
std::int64_t TaxRecordsService::depreciationChargedIn(const std::string& businessId, int year) {
  const std::string y = std::to_string(year);
  // Read from the business's depreciation account to its few lines, then their entries' dates:
  // started from the entries, the year's every line would be read to find those few. The join
  // order is held so that the plan cannot turn round.
  auto r = db_.queryOne(
      "SELECT COALESCE(SUM(l.debit), 0) - COALESCE(SUM(l.credit), 0) AS net FROM account a "
      "CROSS JOIN journal_line l ON l.account_id = a.id CROSS JOIN journal_entry e ON e.id = l.entry_id "
      "WHERE a.business_id = ?1 AND a.code = '6200' AND e.business_id = ?1 AND e.date >= ?2 AND e.date <= ?3",
      {businessId, y + "-01-01", y + "-12-31"});
  // A sum without grouping yields one row even when no line matches, and COALESCE makes that 0.
  return r ? r->integer("net") : 0;
}

std::vector<StoredTaxAdjustment> TaxRecordsService::listTaxAdjustments(const std::string& businessId, int year,
                                                                       const std::string& currency) {
  std::vector<StoredTaxAdjustment> out;
  for (const data::Row& r : db_.query("SELECT id, COALESCE(description, '') AS description, effect, "
                                      "COALESCE(amount_minor, 0) AS amount_minor, COALESCE(created_at, '') AS "
                                      "created_at FROM tax_adjustment WHERE business_id = ?1 AND year = ?2 AND "
                                      "currency = ?3 ORDER BY effect, created_at",
                                      {businessId, std::int64_t{year}, currency})) {
    out.push_back({r.text("id"), r.text("description"), r.text("effect"), r.integer("amount_minor"),
                   r.text("created_at")});
  }
  return out;
}

std::string TaxRecordsService::addTaxAdjustment(const NewTaxAdjustment& a) {
  const std::string id = data::newId();
  db_.run("INSERT INTO tax_adjustment (id, business_id, year, currency, description, effect, amount_minor, "
          "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {id, a.businessId, std::int64_t{a.year}, a.currency, a.description, a.effect, absoluteOf(a.amountMinor),
           data::nowIso(db_)});
  return id;
}

void TaxRecordsService::removeTaxAdjustment(const std::string& id) {
  db_.run("DELETE FROM tax_adjustment WHERE id = ?1", {id});
}

std::vector<QpdPayment> TaxRecordsService::listQpdPayments(const std::string& businessId, int year,
                                                           const std::string& currency) {
  std::vector<QpdPayment> out;
  for (const data::Row& r : db_.query("SELECT " + std::string(QPD_COLUMNS) +
                                          " FROM qpd_payment WHERE business_id = ?1 AND year = ?2 AND currency = ?3 "
                                          "ORDER BY paid_on, created_at",
                                      {businessId, std::int64_t{year}, currency})) {
    out.push_back(qpdFrom(r));
  }
  return out;
}

std::string TaxRecordsService::addQpdPayment(const NewQpdPayment& p) {
  const std::string id = data::newId();
  // How it was paid is kept only for a payment that was posted.
  db_.run("INSERT INTO qpd_payment (id, business_id, year, currency, paid_on, amount_minor, reference, created_at, "
          "paid_from, entry_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          {id, p.businessId, std::int64_t{p.year}, p.currency, p.paidOn, absoluteOf(p.amountMinor),
           data::optionalValue(p.reference), data::nowIso(db_),
           p.entryId ? data::optionalValue(p.paidFrom) : data::null(), data::optionalValue(p.entryId)});
  return id;
}

std::optional<QpdPayment> TaxRecordsService::qpdPayment(const std::string& id) {
  auto r = db_.queryOne("SELECT " + std::string(QPD_COLUMNS) + " FROM qpd_payment WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return qpdFrom(*r);
}

// Only the payment row is named here; a journal its entry_id points to is not reversed by this
// statement.
void TaxRecordsService::removeQpdPayment(const std::string& id) {
  db_.run("DELETE FROM qpd_payment WHERE id = ?1", {id});
}

// A null loss or QPD total reads as 0, while the estimate and the turnover keep null apart from 0.
// No row at all gives none, which a caller can tell from a year saved with zeros.
std::optional<TaxYear> TaxRecordsService::getTaxYear(const std::string& businessId, int year,
                                                     const std::string& currency) {
  auto r = db_.queryOne("SELECT COALESCE(loss_brought_forward_minor, 0) AS loss, COALESCE(qpds_paid_minor, 0) AS "
                        "qpds, estimated_tax_minor, turnover_minor, notes, trading_began FROM tax_year WHERE "
                        "business_id = ?1 AND year = ?2 AND currency = ?3",
                        {businessId, std::int64_t{year}, currency});
  if (!r) return std::nullopt;
  return TaxYear{businessId,           year,
                 currency,             r->integer("loss"),
                 r->integer("qpds"),   r->optInteger("estimated_tax_minor"),
                 r->optInteger("turnover_minor"), r->optText("notes"),
                 r->optText("trading_began")};
}

// When the year already exists, the conflict branch leaves its id and created_at alone, so the new
// ones made here go unused. An estimate not given is written as null over a stored one.
void TaxRecordsService::saveTaxYear(const TaxYear& y) {
  db_.transaction([&](data::DbHandle& tx) {
    tx.run("INSERT INTO tax_year (id, business_id, year, currency, loss_brought_forward_minor, qpds_paid_minor, "
           "estimated_tax_minor, turnover_minor, notes, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
           "ON CONFLICT (business_id, year, currency) DO UPDATE SET loss_brought_forward_minor = "
           "excluded.loss_brought_forward_minor, qpds_paid_minor = excluded.qpds_paid_minor, estimated_tax_minor = "
           "excluded.estimated_tax_minor, turnover_minor = excluded.turnover_minor, notes = excluded.notes",
           {data::newId(), y.businessId, std::int64_t{y.year}, y.currency, absoluteOf(y.lossBroughtForwardMinor),
            absoluteOf(y.qpdsPaidMinor), y.estimatedTaxMinor ? data::Value(absoluteOf(*y.estimatedTaxMinor)) : data::null(),
            absoluteOf(y.turnoverMinor.value_or(0)), data::optionalValue(y.notes), data::nowIso(db_)});
    // The statement above does not name trading_began, so a save without it keeps the stored
    // value. This runs second because a new year's row must exist before it can be updated.
    if (y.tradingBegan) {
      tx.run("UPDATE tax_year SET trading_began = ?4 WHERE business_id = ?1 AND year = ?2 AND currency = ?3",
             {y.businessId, std::int64_t{y.year}, y.currency,
              y.tradingBegan->empty() ? data::null() : data::Value(*y.tradingBegan)});
    }
  });
}

}  // namespace kestro::books
