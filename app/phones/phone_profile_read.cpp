/*
 * Streams a business's active product rows into a ProfileProductList, reading only the columns the
 * profile lists.
 */
#include "app/phones/phone_profile_read.h"

namespace kestro::phones {

// The query names no order, so ties go by id. Ordered as added, two products with the same name
// could swap places between reads and give an unchanged price list another stamp.
ProfileProductList readProfileProducts(data::DbHandle& db, const std::string& businessId) {
  ProfileProductList out(ProfileProductList::Ties::byId);
  out.reserve(1024);
  db.queryEach(
      "SELECT id, name, sku, barcode, category, unit, selling_price, vat_code, hs_code FROM product "
      "WHERE business_id = ?1 AND active = 1",
      {businessId}, [&](const data::RowCursor& r) {
        // A missing class or unit reads as the record's own default.
        out.add({.id = r.text(0),
                 .name = r.text(1),
                 .sku = r.text(2),
                 .barcode = r.optText(3),
                 .category = r.optText(4),
                 .unit = r.isNull(5) ? std::string_view("each") : r.text(5),
                 .sellingPrice = r.integer(6),
                 .vatCode = r.isNull(7) ? std::string_view("standard") : r.text(7),
                 .hsCode = r.optText(8)});
      });
  return out;
}

}  // namespace kestro::phones
