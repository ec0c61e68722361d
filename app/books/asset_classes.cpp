/*
 * Seeds a business's asset classes from DEFAULT_ASSET_CLASSES in one transaction, adding just
 * those whose names it lacks.
 */
#include "app/books/asset_classes.h"

#include "app/data/ids.h"
#include "base/clock.h"

namespace kestro::books {

// Can be run again at will: a class already there under a default's name keeps its own rates and
// active flag.
int ensureAssetClasses(data::DbHandle& db, const std::string& businessId) {
  return db.transaction([&](data::DbHandle& tx) {
    // Read once, so the classes added together carry the same time.
    const std::string createdAt = data::nowIso(tx);
    int added = 0;
    for (const auto& c : DEFAULT_ASSET_CLASSES) {
      // The unique index on (business_id, name) decides, so two seedings at once cannot both
      // insert a class.
      auto result = tx.run(
          "INSERT INTO asset_class (id, business_id, name, depreciation_bp, "
          "depreciation_method, initial_allowance_bp, annual_allowance_bp, cost_cap_minor, active, "
          "created_at) VALUES (?1, ?2, ?3, ?4, 'straight_line', ?5, ?6, ?7, 1, ?8) "
          "ON CONFLICT (business_id, name) DO NOTHING",
          {data::newId(), businessId, std::string(c.name), c.depreciationBp,
           c.initialAllowanceBp, c.annualAllowanceBp, data::optionalValue(c.costCapMinor), createdAt});
      // A skipped insert affects 0 rows, so a second run adds nothing here.
      added += static_cast<int>(result.rowsAffected);
    }
    return added;
  });
}

}  // namespace kestro::books
