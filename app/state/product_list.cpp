#include "app/state/product_list.h"

#include <utility>

namespace kestro::state {

ProductList::ProductList() : ProductList(std::vector<data::Product>{}) {}

ProductList::ProductList(std::vector<data::Product> products) {
  auto held = std::make_shared<Held>();
  held->items = std::move(products);
  held_ = std::move(held);
}

ProductList& ProductList::operator=(std::vector<data::Product> products) {
  *this = ProductList(std::move(products));
  return *this;
}

const ProductList::Held& ProductList::indexed() const {
  const Held& h = *held_;
  std::call_once(h.indexed, [&h] {
    h.byId.reserve(h.items.size());
    for (std::size_t i = 0; i < h.items.size(); ++i) {
      const data::Product& p = h.items[i];
      // The first of two rows with one id wins, as a walk from the front would find it.
      h.byId.emplace(p.id, i);
      if (p.barcode && !p.barcode->empty()) h.byBarcode[*p.barcode].push_back(i);
    }
  });
  return h;
}

const data::Product* ProductList::find(std::string_view id) const {
  const Held& h = indexed();
  auto it = h.byId.find(id);
  return it == h.byId.end() ? nullptr : &h.items[it->second];
}

std::span<const std::size_t> ProductList::withBarcode(std::string_view barcode) const {
  const Held& h = indexed();
  auto it = h.byBarcode.find(barcode);
  if (it == h.byBarcode.end()) return {};
  return it->second;
}

}  // namespace kestro::state
