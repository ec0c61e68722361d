/*
 * Looks up a business's product by its code and, when there is none, inserts an inactive service
 * product under it, both in one transaction.
 */
#include "app/stock/till_products.h"

#include "app/data/core_repository.h"
#include "app/data/ids.h"

namespace kestro::stock {

data::Product ensureTillProduct(data::DbHandle& db, const std::string& businessId, const std::string& sku,
                                const std::string& name, const std::string& category) {
  return db.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    // The lowest rowid wins, so a code held twice still gives the same product on each call. One
    // already there comes back as it stands; `name` and `category` count only when it is made.
    if (auto r = tx.queryOne("SELECT id FROM product WHERE business_id = ?1 AND sku = ?2 ORDER BY rowid LIMIT 1",
                             {businessId, sku})) {
      if (auto p = repos.productById(r->text("id"))) return *p;
    }
    data::Product p;
    p.id = data::newId();
    p.businessId = businessId;
    p.sku = sku;
    p.name = name;
    p.category = category;
    p.unit = "service";
    p.vatCode = "standard";
    p.hsCode = "99001000";
    p.costPrice = 0;
    p.sellingPrice = 0;
    p.barcode = std::nullopt;
    p.active = false;
    p.trackExpiry = false;
    repos.insertProduct(p);
    return p;
  });
}

}  // namespace kestro::stock
