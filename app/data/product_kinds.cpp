/*
 * Answers questions about a product's kind and unit, treating an unknown kind as "stock"
 * throughout.
 */
#include "app/data/product_kinds.h"

namespace kestro::data {

std::string_view productKind(std::string_view kind) {
  for (std::string_view k : PRODUCT_KINDS) {
    // Returns the table's own text and not the argument, so the view stays valid after the
    // caller's string is gone.
    if (k == kind) return k;
  }
  return PRODUCT_KINDS[0];
}

std::string_view productKindLabel(std::string_view kind) {
  const std::string_view k = productKind(kind);
  for (const ProductKindLabel& l : PRODUCT_KIND_LABELS) {
    if (l.kind == k) return l.label;
  }
  return PRODUCT_KIND_LABELS[0].label;
}

bool isSellable(std::string_view kind) { return productKind(kind) != "ingredient"; }

bool isTimeUnit(std::string_view unit) { return unit == "service" || unit == "hour"; }

bool keepsStock(std::string_view kind, std::string_view unit) {
  return productKind(kind) != "menu" && !isTimeUnit(unit);
}

}  // namespace kestro::data
