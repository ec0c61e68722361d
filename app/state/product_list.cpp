#include "app/state/product_list.h"

#include <tuple>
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

namespace {

// Every field of the two products equal. The binding names each field, so a field added to
// the record fails to compile here until it is compared too.
bool sameProduct(const data::Product& a, const data::Product& b) {
  const auto fields = [](const data::Product& p) {
    const auto& [id, businessId, sku, barcode, name, category, costPrice, sellingPrice, vatCode, unit, active,
                 trackExpiry, hsCode, version, kind] = p;
    return std::tie(id, businessId, sku, barcode, name, category, costPrice, sellingPrice, vatCode, unit, active,
                    trackExpiry, hsCode, version, kind);
  };
  return fields(a) == fields(b);
}

}  // namespace

ProductList ProductList::following(const ProductList& before, std::vector<data::Product> fresh) {
  const std::vector<data::Product>& old = before.items();
  std::vector<std::int32_t> carried(fresh.size(), -1);
  // Both lists come in the order they are read in (name, then id), so one walk pairs them: a
  // product found unchanged is carried over, one of the same name and id but other fields is
  // changed, and the smaller of two others was taken out or put in. Only products equal in
  // every field are carried, so an order that differs from this one costs reuse, never truth.
  const auto key = [](const data::Product& p) { return std::tie(p.name, p.id); };
  std::size_t i = 0, j = 0, same = 0;
  while (i < old.size() && j < fresh.size()) {
    if (sameProduct(old[i], fresh[j])) {
      carried[j++] = static_cast<std::int32_t>(i++);
      ++same;
    } else if (key(old[i]) == key(fresh[j])) {
      ++i, ++j;
    } else if (key(old[i]) < key(fresh[j])) {
      ++i;
    } else {
      ++j;
    }
  }
  if (same == old.size() && same == fresh.size()) return before;
  ProductList out(std::move(fresh));
  auto held = std::const_pointer_cast<Held>(out.held_);  // not yet shared with anyone
  held->before = before.held_;
  held->carried = std::move(carried);
  return out;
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
