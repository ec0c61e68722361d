#include "app/state/open_database.h"

#include "app/data/core_repository.h"
#include "app/data/migrations.h"
#include "app/data/speed_structures.h"
#include "app/state/catalogue.h"

namespace kestro::state {

ExistingIds existingIds(data::DbHandle& db, const std::string& businessId) {
  ExistingIds ids{businessId, "", ""};
  auto branch = db.queryOne("SELECT id FROM branch WHERE business_id = ?1 ORDER BY name, id LIMIT 1", {businessId});
  if (branch) ids.branchId = branch->text("id");
  // A fixed order: which till is the counter's decides the fiscal device's numbering, so it
  // must be the same on every start, whatever order the rows happen to be stored in.
  auto till = db.queryOne(
      "SELECT t.id AS id FROM till t JOIN branch b ON b.id = t.branch_id WHERE b.business_id = ?1 "
      "ORDER BY (t.branch_id = ?2) DESC, t.id LIMIT 1",
      {businessId, ids.branchId});
  if (till) ids.tillId = till->text("id");
  return ids;
}

OpenedDatabase openDatabase(const std::string& path, const Catalogue& catalogue, data::QueuedDatabaseOptions options,
                            data::SpeedFill fill) {
  OpenedDatabase opened;
  opened.database = data::QueuedDatabase::open(path, options);
  data::QueuedDatabase& db = *opened.database;
  data::migrate(db);
  for (const OpenStep* step : catalogue.openSteps(OpenStage::BeforeSpeedStructures)) (*step)(db, nullptr);
  data::ensureSpeedStructures(db, fill);

  if (auto business = data::CoreRepository(db).getBusiness()) {
    opened.existing = existingIds(db, business->id);
    for (const OpenStep* step : catalogue.openSteps(OpenStage::WithBusiness)) (*step)(db, &*opened.existing);
  }
  const ExistingIds* existing = opened.existing ? &*opened.existing : nullptr;
  for (const OpenStep* step : catalogue.openSteps(OpenStage::Always)) (*step)(db, existing);
  return opened;
}

}  // namespace kestro::state
