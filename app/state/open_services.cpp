#include "app/state/open_services.h"

#include "app/books/asset_classes.h"
#include "app/data/migrations.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/receipt_vat_speed.h"

namespace kestro::state {

ExistingIds existingIds(Services& services, const std::string& businessId) {
  ExistingIds ids{businessId, "", ""};
  auto branch = services.db.queryOne(
      "SELECT id FROM branch WHERE business_id = ?1 ORDER BY name, id LIMIT 1", {businessId});
  if (branch) ids.branchId = branch->text("id");
  // A fixed order: which till is the counter's decides the fiscal device's numbering, so it
  // must be the same on every start, whatever order the rows happen to be stored in.
  auto till = services.db.queryOne(
      "SELECT t.id AS id FROM till t JOIN branch b ON b.id = t.branch_id WHERE b.business_id = ?1 "
      "ORDER BY (t.branch_id = ?2) DESC, t.id LIMIT 1",
      {businessId, ids.branchId});
  if (till) ids.tillId = till->text("id");
  return ids;
}

OpenedServices openServices(const std::string& path, data::QueuedDatabaseOptions options) {
  OpenedServices opened;
  opened.database = data::QueuedDatabase::open(path, options);
  data::migrate(*opened.database);
  fiscal::installReceiptVatFiller();
  data::ensureSpeedStructures(*opened.database);
  opened.services = createServices(*opened.database);
  Services& services = *opened.services;

  if (auto business = services.repos.getBusiness()) {
    opened.existing = existingIds(services, business->id);
    services.accounting.ensureChartOfAccounts(business->id);
    books::ensureAssetClasses(services.db, business->id);
    // Stock on hand that no layer holds (older data, an import) gets an opening layer at the
    // product's cost, so that selling it has a cost; a start with nothing to do adds nothing.
    services.stock.seedOpeningLayers(business->id, opened.existing->branchId);
  }

  services.fiscal.repairVerificationCodes();
  return opened;
}

}  // namespace kestro::state
