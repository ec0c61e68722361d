// Product kinds and units: what a product is sold as and whether it keeps stock.
// Each function takes the product's fields, or any record with `kind` / `unit` members.
#pragma once

#include <array>
#include <string_view>

namespace kestro::data {

inline constexpr std::array<std::string_view, 3> PRODUCT_KINDS = {"stock", "ingredient", "menu"};

struct ProductKindLabel {
  std::string_view kind;
  std::string_view label;
};
inline constexpr std::array<ProductKindLabel, 3> PRODUCT_KIND_LABELS = {
    {{"stock", "Sold as bought"}, {"ingredient", "Ingredient"}, {"menu", "Menu item"}}};

// The kind when it is "stock", "ingredient" or "menu"; anything else counts as "stock".
std::string_view productKind(std::string_view kind);
// "Sold as bought", "Ingredient" or "Menu item".
std::string_view productKindLabel(std::string_view kind);
// Everything but an ingredient is sold.
bool isSellable(std::string_view kind);
// The units "service" and "hour" measure time, not goods.
bool isTimeUnit(std::string_view unit);
// Stock is kept unless the product is a menu item or its unit is a time unit.
bool keepsStock(std::string_view kind, std::string_view unit);

template <class P>
  requires requires(const P& p) { std::string_view(p.kind); }
std::string_view productKind(const P& p) {
  return productKind(std::string_view(p.kind));
}
template <class P>
  requires requires(const P& p) { std::string_view(p.kind); }
bool isSellable(const P& p) {
  return isSellable(std::string_view(p.kind));
}
template <class P>
  requires requires(const P& p) { std::string_view(p.unit); }
bool isTimeUnit(const P& p) {
  return isTimeUnit(std::string_view(p.unit));
}
template <class P>
  requires requires(const P& p) { std::string_view(p.kind), std::string_view(p.unit); }
bool keepsStock(const P& p) {
  return keepsStock(std::string_view(p.kind), std::string_view(p.unit));
}

}  // namespace kestro::data
