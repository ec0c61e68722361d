/*
 * Keeps a dated history of exchange rates for each business and currency pair, and lists it newest
 * first. A rate entered is parsed, then the open earlier rate is ended, an unlocked one of the
 * same day removed and the new row inserted, in that order.
 */
#include "app/books/fx_rates.h"

#include "app/data/ids.h"
#include "base/clock.h"

namespace kestro::books {

void setFxRate(data::DbHandle& db, const std::string& businessId, const std::string& date,
               const std::string& from, const std::string& to, const std::string& rateText,
               const std::optional<std::string>& staffId) {
  // Parsed before the transaction opens, so text that is refused has touched nothing.
  const data::ExchangeRate rate = data::parseRate(rateText);
  db.transaction([&](data::DbHandle& tx) {
    // The comparison is strict: entering 2024-03-10 ends an open rate from 2024-03-01 on that day,
    // while one that began on 2024-03-10 itself is left to the delete below.
    tx.run(
        "UPDATE fx_rate SET effective_to = ?4 WHERE business_id = ?1 AND from_currency = ?2 "
        "AND to_currency = ?3 AND effective_to IS NULL AND effective_from < ?4",
        {businessId, from, to, date});
    // A rate a payment has used stays as the record of what was charged.
    tx.run(
        "DELETE FROM fx_rate WHERE business_id = ?1 AND from_currency = ?2 AND to_currency = ?3 "
        "AND effective_from = ?4 AND COALESCE(locked, 0) = 0",
        {businessId, from, to, date});
    // Beside a locked rate of the same day this is a second row, told apart by its later
    // `created_at`.
    tx.run(
        "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, "
        "effective_from, effective_to, source, entered_by, created_at, locked) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, 'manual', ?8, ?9, 0)",
        {data::newId(), businessId, from, to, rate.numerator, rate.denominator, date,
         data::optionalValue(staffId), data::nowIso(tx)});
  });
}

std::vector<ListedFxRate> listFxRates(data::DbHandle& db, const std::string& businessId, std::int64_t limit) {
  std::vector<ListedFxRate> out;
  for (const data::Row& r : db.query(
           "SELECT id, from_currency, to_currency, numerator, denominator, effective_from, effective_to, "
           "locked FROM fx_rate WHERE business_id = ?1 "
           "ORDER BY effective_from DESC, created_at DESC, rowid DESC LIMIT ?2",
           {businessId, limit})) {
    out.push_back({data::fxRateFromRow(r), r.integer("locked") != 0});
  }
  return out;
}

}  // namespace kestro::books
