// A loaded list of products, shared between the store's snapshots and never changed once made.
//
// Every change of the stock on hand makes a new loaded context; copying a catalogue of several
// hundred thousand products into each of them cost a second a sale. The list therefore sits
// behind a `shared_ptr<const>`: copying a `ProductList` shares it, assigning one replaces the
// whole list, and nothing edits it in place. It reads as a `const std::vector<data::Product>&`
// (and converts to one), so readers walk it as they walked the vector.
//
// Looking a product up by id or barcode is served from an index made on the first look-up of
// each list and kept with it, so a scan costs a hash look-up however large the catalogue.
// Thread-safe: the index is made once under `std::call_once`.
//
// A list read again after a write knows the list before it: which of its products are the very
// same as there, and where they stood. A reader that keeps work made from each product can
// then carry the unchanged ones over and work out only what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/data/core_repository_records.h"

namespace kestro::state {

class ProductList {
 public:
  using value_type = data::Product;
  using const_iterator = std::vector<data::Product>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  ProductList();
  ProductList(std::vector<data::Product> products);  // NOLINT(google-explicit-constructor): reads as the vector
  ProductList& operator=(std::vector<data::Product> products);

  // The list read again: `before` itself when nothing in it changed, so that what readers keep
  // for it still holds; otherwise a new list that records which products it carries over.
  static ProductList following(const ProductList& before, std::vector<data::Product> fresh);

  const std::vector<data::Product>& items() const { return held_->items; }
  operator const std::vector<data::Product>&() const { return held_->items; }  // NOLINT(google-explicit-constructor)

  const_iterator begin() const { return held_->items.begin(); }
  const_iterator end() const { return held_->items.end(); }
  std::size_t size() const { return held_->items.size(); }
  bool empty() const { return held_->items.empty(); }
  const data::Product& operator[](std::size_t i) const { return held_->items[i]; }
  const data::Product& front() const { return held_->items.front(); }
  const data::Product& back() const { return held_->items.back(); }

  // The product with this id; null when there is none.
  const data::Product* find(std::string_view id) const;
  // The positions in the list of the products with this barcode, in the list's order.
  std::span<const std::size_t> withBarcode(std::string_view barcode) const;

  // Whether both name the very same list (not merely equal ones): a reader that keeps
  // something worked out from a list can tell whether it still holds.
  bool sameAs(const ProductList& other) const { return held_ == other.held_; }
  // The list's storage, for a reader that keeps work made from it without keeping it alive
  // (a `weak_ptr` to it).
  std::shared_ptr<const void> identity() const { return held_; }

  // The list this one was read after (as `identity()` named it; expired once nothing holds it),
  // and for each product its place there when it is the very same product, or -1 when it is new
  // or changed. Both empty for a list read on its own.
  const std::weak_ptr<const void>& before() const { return held_->before; }
  std::span<const std::int32_t> carried() const { return held_->carried; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Held {
    std::vector<data::Product> items;
    std::weak_ptr<const void> before;
    std::vector<std::int32_t> carried;
    mutable std::once_flag indexed;
    mutable std::unordered_map<std::string_view, std::size_t, Hash, std::equal_to<>> byId;
    mutable std::unordered_map<std::string_view, std::vector<std::size_t>, Hash, std::equal_to<>> byBarcode;
  };
  const Held& indexed() const;

  std::shared_ptr<const Held> held_;
};

}  // namespace kestro::state
