#include "app/stock/ui/products_screen.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/typed_input.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/vat.h"
#include "app/data/permissions.h"
#include "app/state/store.h"
#include "app/state/view.h"
#include "app/stock/hs_tariff.h"
#include "app/stock/industries.h"
#include "app/stock/product_search.h"
#include "app/stock/products.h"
#include "app/stock/stock_layers.h"
#include "base/text.h"
#include "base/json_args.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

constexpr int PRODUCTS_STANDARD_BP = 1550;
constexpr std::array<std::string_view, 5> EDITOR_KITCHEN_UNITS = {"kg", "g", "litre", "ml", "each"};

std::string productsArgText(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                         : std::string();
}

std::string productsLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string countOf(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string groupOf(const data::Product& p) { return p.category ? base::trimmed(*p.category) : std::string(); }

// Category order: by name ignoring case, the uncategorised group as if named "~".
bool categoryBefore(const std::string& a, const std::string& b) {
  const std::string ka = a.empty() ? "~" : productsLower(a);
  const std::string kb = b.empty() ? "~" : productsLower(b);
  return ka != kb ? ka < kb : a < b;
}

std::string percentText(double pct, int places) {
  const double factor = places == 0 ? 1.0 : 10.0;
  const double r = std::round(pct * factor) / factor;
  char buf[32];
  std::snprintf(buf, sizeof buf, places == 0 ? "%.0f%%" : "%.1f%%", r == 0 ? 0.0 : r);
  return buf;
}

json stockCell(const data::Product& p, std::int64_t qty, std::int64_t reorder) {
  if (p.unit == "service") return json{{"text", "Service"}, {"warn", false}};
  if (data::productKind(p) == "menu") return json{{"text", "Made to order"}, {"warn", false}};
  if (qty < 0) return json{{"text", "Oversold by " + data::formatQty(-qty)}, {"warn", true}};
  if (reorder > 0 && qty <= reorder) {
    return json{{"text", data::formatQty(qty) + ", reorder at " + data::formatQty(reorder)}, {"warn", true}};
  }
  return json{{"text", data::formatQty(qty)}, {"warn", false}};
}

std::int64_t heldOf(const std::map<std::string, std::int64_t>& m, const std::string& id) {
  const auto it = m.find(id);
  return it == m.end() ? 0 : it->second;
}

// A typed quantity in thousandths; below 0 or unreadable is 0.
std::int64_t typedQuantity(const std::string& text) {
  const auto q = data::parseQtyInput(base::trimmed(text));
  return q && *q > 0 ? *q : 0;
}

std::int64_t typedMoney(const std::string& text) {
  const data::TypedReading r = data::readMoneyText(text);
  return r.value ? *r.value : 0;
}

std::string moneyText(std::int64_t cents) { return data::formatMinor(cents); }

// A typed margin in percent ("30", "-5", "12.5") as basis points; none when it is not such a
// number (at most two decimals, and a size that fits).
std::optional<std::int64_t> marginBasisPoints(const std::string& text) {
  std::string_view t = text;
  bool negative = false;
  if (t.starts_with('-')) {
    negative = true;
    t.remove_prefix(1);
  }
  const std::size_t point = t.find('.');
  const std::string_view whole = t.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  auto digits = [](std::string_view d) { return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(frac) || frac.size() > 2) return std::nullopt;
  std::int64_t bp = 0;
  for (char c : whole) bp = bp * 10 + (c - '0');
  bp *= 100;
  if (frac.size() >= 1) bp += (frac[0] - '0') * 10;
  if (frac.size() == 2) bp += frac[1] - '0';
  return negative ? -bp : bp;
}

char kindCode(std::string_view kind) {
  if (kind == "menu") return 'm';
  if (kind == "ingredient") return 'i';
  return 's';
}

// The products' places by id, in one table of (hash, place) pairs probed in a line: a node
// apiece, as a hash map keeps them, made the first keystroke after a write cost a walk of the
// heap. The first product of an id keeps it.
class ProductPlaces {
 public:
  // `hashes`: each product's hash as `hashOf` makes it, where already known (as many as `all`).
  void build(const std::vector<data::Product>& all, std::vector<std::uint32_t> hashes = {}) {
    all_ = &all;
    unique_ = true;
    if (hashes.size() != all.size()) {
      hashes.resize(all.size());
      for (std::size_t i = 0; i < all.size(); ++i) hashes[i] = hashOf(all[i].id);
    }
    std::size_t size = 16;
    while (size < all.size() * 2) size <<= 1;
    auto made = std::make_shared<std::vector<Slot>>(size);
    std::vector<Slot>& slots = *made;
    mask_ = size - 1;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto hash = hashes[i];
      std::size_t at = hash & mask_;
      bool taken = false;
      for (; slots[at].place != 0; at = (at + 1) & mask_) {
        if (slots[at].hash == hash && all[slots[at].place - 1].id == all[i].id) {
          taken = true;
          break;
        }
      }
      if (taken) {
        unique_ = false;
      } else {
        slots[at] = {hash, static_cast<std::uint32_t>(i + 1)};
      }
    }
    slots_ = std::move(made);
    hashes_ = std::make_shared<const std::vector<std::uint32_t>>(std::move(hashes));
  }
  // The same places over another list whose every product has the id hash it has here (one
  // changed in place, say): a look-up compares the ids of the list it is given.
  ProductPlaces over(const std::vector<data::Product>& all) const {
    ProductPlaces out = *this;
    out.all_ = &all;
    return out;
  }
  std::uint32_t hashAt(std::size_t place) const { return (*hashes_)[place]; }
  // Whether no two products of the list share an id.
  bool unique() const { return unique_; }
  static std::uint32_t hashOf(std::string_view id) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id));
  }
  std::optional<std::uint32_t> find(std::string_view id) const {
    if (!slots_ || slots_->empty()) return std::nullopt;
    const std::vector<Slot>& slots = *slots_;
    const auto hash = hashOf(id);
    for (std::size_t at = hash & mask_; slots[at].place != 0; at = (at + 1) & mask_) {
      if (slots[at].hash == hash && (*all_)[slots[at].place - 1].id == id) return slots[at].place - 1;
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t place = 0;  // from 1; 0 is empty
  };
  const std::vector<data::Product>* all_ = nullptr;
  // Shared between the facts of lists with the same places; never changed once built.
  std::shared_ptr<const std::vector<std::uint32_t>> hashes_;  // by place
  std::shared_ptr<const std::vector<Slot>> slots_;
  std::size_t mask_ = 0;
  bool unique_ = true;
};

// What each product counts towards in the figures.
// STOCKED: switched on and keeping stock, so counted when at its reorder level.
constexpr std::uint8_t ON_SALE = 1, OFF = 2, UNSELLABLE = 4, STOCKED = 8;

// What the screen shows of the products themselves, worked out once for each list of them. A
// sale makes a new loaded context with new stock figures but the very same list, so these are
// kept for the list and not worked out again after every sale; after a write, the products the
// new list carries over unchanged keep theirs.
// The products' groups ("" is no category).
struct ProductGroups {
  std::vector<std::string> categories;  // the non-empty groups, by bytes
  // Group → its products' places in `allProducts`, in that order.
  std::map<std::string, std::vector<std::uint32_t>> groups;
  std::vector<const std::pair<const std::string, std::vector<std::uint32_t>>*> groupOrder;  // as the chips go
  std::vector<const std::string*> groupOfIndex;                                             // each product's group key
};

struct ProductFacts {
  // The list these were made from (`byId` points into it), held weakly: a context that asks
  // for them holds its list, and an old list is not kept alive by its facts.
  std::weak_ptr<const void> list;
  bool registered = false;           // for VAT, as the business was when they were made
  std::int64_t onSale = 0, off = 0, unsellable = 0;
  std::vector<std::string> unsellableNames;  // the first eight
  // Shared with the facts of the list before when every product kept its place and group.
  std::shared_ptr<const ProductGroups> grouping;
  std::vector<char> kinds;                                                                  // each product's kind code
  std::vector<std::uint8_t> counted;  // each product's ON_SALE, OFF, UNSELLABLE and STOCKED bits
  ProductPlaces byId;
  // When these were made from the facts of the list before by working out only the products
  // changed in place: that list, and the changed places with what they counted towards there.
  bool madeInPlace = false;
  std::weak_ptr<const void> inPlaceOf;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> changedInPlace;
  std::int64_t countOfKind(char k) const { return std::count(kinds.begin(), kinds.end(), k); }
};

// What the screen shows of the whole catalogue, worked out once for each loaded context. The
// context is never changed once made: a write that touches products or stock puts a new one in
// the store, so these facts follow the writes without walking the catalogue per keystroke.
struct CatalogueFacts {
  std::shared_ptr<const ProductFacts> products;
  std::int64_t low = 0;  // at reorder level: from the context's stock figures
  // By place in the list: whether the product there is one of `low`, so that a later list that
  // carries it over, or drops it, moves the count on without reading the figures again. Shared
  // between facts whose marks are the same, so that facts worked out again over the same
  // products and figures (a desk's context read after the counter's) copy nothing.
  std::shared_ptr<const std::vector<bool>> lowAt;
  std::weak_ptr<const void> stock;  // the context's `stockRead`
};

// Whether two names are of one thing, even once nothing holds it.
bool sameOwner(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// What the product counts towards.
std::uint8_t countsOf(const data::Product& p, bool registered) {
  if (!p.active) return OFF;
  const std::uint8_t stocked = data::keepsStock(p) ? STOCKED : 0;
  if (!data::isSellable(p)) return stocked;
  // As `hsCodeReadiness` decides, without copying the product's texts.
  const auto declared = fiscal::declaredTaxPercent(p.vatCode, registered, PRODUCTS_STANDARD_BP);
  return stocked | (fiscal::checkHsCode(p.hsCode.value_or(std::string()), registered, declared).ok
                        ? ON_SALE
                        : ON_SALE | UNSELLABLE);
}

// The figures from what each product counts towards.
void tally(ProductFacts& f, const std::vector<data::Product>& all) {
  for (std::size_t i = 0; i < f.counted.size(); ++i) {
    const std::uint8_t counts = f.counted[i];
    if (counts & OFF) ++f.off;
    if (counts & ON_SALE) ++f.onSale;
    if (counts & UNSELLABLE) {
      if (f.unsellableNames.size() < 8) f.unsellableNames.push_back(all[i].name);
      ++f.unsellable;
    }
  }
}

// Whether every product of the list stands where it stood in the list the facts `before` were
// made from, with the same id hash and group: carried over there, or changed in place.
bool inPlace(const std::vector<data::Product>& all, std::span<const std::int32_t> carried, const ProductFacts& before) {
  if (all.size() != before.kinds.size()) return false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (carried[i] == static_cast<std::int32_t>(i)) continue;
    if (carried[i] >= 0) return false;
    const data::Product& p = all[i];
    const std::string_view group = p.category ? base::trim(*p.category) : std::string_view();
    if (ProductPlaces::hashOf(p.id) != before.byId.hashAt(i) || group != *before.grouping->groupOfIndex[i]) return false;
  }
  return true;
}

// `before`: the facts of the list this one was read after, when held; the products it carries
// over unchanged take their facts from there, so a write costs the work of what it changed.
std::shared_ptr<const ProductFacts> productFactsOf(const state::LoadedContext& loaded,
                                                   const ProductFacts* before = nullptr) {
  auto out = std::make_shared<ProductFacts>();
  ProductFacts& f = *out;
  const std::vector<data::Product>& all = loaded.allProducts;
  const bool registered = loaded.business && loaded.business->vatRegistered;
  const std::span<const std::int32_t> carried =
      before && before->registered == registered ? loaded.allProducts.carried() : std::span<const std::int32_t>();
  f.list = loaded.allProducts.identity();
  f.registered = registered;
  if (!carried.empty() && inPlace(all, carried, *before)) {
    // Every product kept its place, its id and its group (a price, a barcode or an HS code
    // changed): the groups and the places are shared, and only the changed products are read.
    f.grouping = before->grouping;
    f.byId = before->byId.over(all);
    f.kinds = before->kinds;
    f.counted = before->counted;
    f.madeInPlace = true;
    f.inPlaceOf = before->list;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (carried[i] >= 0) continue;
      f.changedInPlace.emplace_back(static_cast<std::uint32_t>(i), f.counted[i]);
      f.kinds[i] = kindCode(data::productKind(all[i]));
      f.counted[i] = countsOf(all[i], registered);
    }
    tally(f, all);
    return out;
  }
  f.kinds.reserve(all.size());
  f.counted.reserve(all.size());
  std::vector<std::uint32_t> hashes;
  if (!carried.empty()) hashes.reserve(all.size());
  // Groups first by views of the texts (the products' own, or the group names of the facts
  // before), so that no text is copied per product; a product of the group of the one before
  // it is not even looked up.
  std::unordered_map<std::string_view, std::uint32_t> groupAt;
  std::vector<std::string_view> groupText;
  std::vector<std::vector<std::uint32_t>> members;
  std::vector<std::uint32_t> groupNo(all.size());
  std::string_view lastText;
  std::uint32_t lastGroup = static_cast<std::uint32_t>(-1);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const data::Product& p = all[i];
    const auto at = static_cast<std::uint32_t>(i);
    const std::int32_t was = carried.empty() ? -1 : carried[i];
    const std::string_view text = was >= 0 ? std::string_view(*before->grouping->groupOfIndex[was])
                                  : p.category ? base::trim(*p.category)
                                               : std::string_view();
    if (lastGroup == static_cast<std::uint32_t>(-1) || text != lastText) {
      const auto [it, fresh] = groupAt.try_emplace(text, static_cast<std::uint32_t>(groupText.size()));
      if (fresh) {
        groupText.push_back(text);
        members.emplace_back();
      }
      lastGroup = it->second;
      lastText = text;
    }
    members[lastGroup].push_back(at);
    groupNo[i] = lastGroup;
    std::uint8_t counts = 0;
    if (was >= 0) {
      f.kinds.push_back(before->kinds[was]);
      counts = before->counted[was];
      hashes.push_back(before->byId.hashAt(static_cast<std::size_t>(was)));
    } else {
      f.kinds.push_back(kindCode(data::productKind(p)));
      counts = countsOf(p, registered);
      if (!carried.empty()) hashes.push_back(ProductPlaces::hashOf(p.id));
    }
    f.counted.push_back(counts);
  }
  tally(f, all);
  f.byId.build(all, std::move(hashes));
  auto grouping = std::make_shared<ProductGroups>();
  ProductGroups& gr = *grouping;
  std::vector<const std::string*> keyOf(groupText.size());
  for (std::size_t g = 0; g < groupText.size(); ++g) {
    const auto it = gr.groups.emplace(std::string(groupText[g]), std::move(members[g])).first;
    keyOf[g] = &it->first;
  }
  gr.groupOfIndex.reserve(all.size());
  for (const std::uint32_t g : groupNo) gr.groupOfIndex.push_back(keyOf[g]);
  for (const auto& g : gr.groups) {
    if (!g.first.empty()) gr.categories.push_back(g.first);
    gr.groupOrder.push_back(&g);
  }

  std::sort(gr.groupOrder.begin(), gr.groupOrder.end(),
            [](const auto* a, const auto* b) { return categoryBefore(a->first, b->first); });
  f.grouping = std::move(grouping);
  return out;
}

// The product facts of the last few lists, so that the context a sale makes (new stock figures,
// the same list) finds them made. Held for the list they were made from, and for the business's
// VAT registration, which decides what can be sold.
std::shared_ptr<const ProductFacts> sharedProductFactsOf(const state::LoadedContext& loaded) {
  static std::mutex mutex;
  static auto* held = new std::deque<std::shared_ptr<const ProductFacts>>;  // never destroyed, as FactsCache
  const std::shared_ptr<const void> list = loaded.allProducts.identity();
  const bool registered = loaded.business && loaded.business->vatRegistered;
  const std::weak_ptr<const void>& listBefore = loaded.allProducts.before();
  std::shared_ptr<const ProductFacts> before;
  {
    std::lock_guard lock(mutex);
    for (const auto& f : *held) {
      if (sameOwner(f->list, list) && !f->list.expired() && f->registered == registered) return f;
      // The list before may be gone by now: what is carried over is read from its facts alone.
      if (sameOwner(f->list, listBefore)) before = f;
    }
  }
  auto made = productFactsOf(loaded, before.get());
  std::lock_guard lock(mutex);
  std::erase_if(*held, [](const auto& f) { return f->list.expired(); });
  held->push_back(made);
  if (held->size() > 2) held->pop_front();
  return made;
}

// Whether the product at `place` counts at its reorder level in the context's figures: the
// first product of its id, keeping stock, at or below a level set.
bool countsLowAt(const state::LoadedContext& loaded, const ProductFacts& f, std::size_t place) {
  const data::Product& p = loaded.allProducts[place];
  if (!(f.counted[place] & STOCKED) || f.byId.find(p.id) != place) return false;
  const std::int64_t level = heldOf(loaded.reorder, p.id);
  return level > 0 && heldOf(loaded.inventory, p.id) <= level;
}

// Marks the products at `places` as the context's figures put them, moving the count on; the
// marks are copied, once, only when one of them changes.
void mark(const state::LoadedContext& loaded, const ProductFacts& f, CatalogueFacts& facts,
          const std::vector<std::size_t>& places) {
  std::shared_ptr<std::vector<bool>> marks;
  for (const std::size_t place : places) {
    const bool now = countsLowAt(loaded, f, place);
    if ((*facts.lowAt)[place] == now) continue;
    if (!marks) marks = std::make_shared<std::vector<bool>>(*facts.lowAt);
    (*marks)[place] = now;
    facts.low += now ? 1 : -1;
  }
  if (marks) facts.lowAt = std::move(marks);
}

// The count at reorder level moved from facts `c` over to the products of `f`, over the same
// figures: none when the one cannot be worked from the other. Of the same products, the count
// stands; of the list before, each product carried over keeps what it counted there and only
// those new or changed are read. Where two products shared an id, which of them counts could
// move with any other product, so such lists are read afresh.
std::optional<CatalogueFacts> movedOver(const state::LoadedContext& loaded, const ProductFacts& f,
                                        const CatalogueFacts& c) {
  const ProductFacts& g = *c.products;
  if (g.registered != f.registered || !c.lowAt || c.lowAt->size() != g.counted.size()) return std::nullopt;
  CatalogueFacts out;
  out.low = c.low;
  out.lowAt = c.lowAt;
  if (&g == &f) return out;
  if (f.madeInPlace && sameOwner(g.list, f.inPlaceOf)) {
    // The same ids in the same places: only the products changed in place are read.
    std::vector<std::size_t> places;
    for (const auto& changed : f.changedInPlace) places.push_back(changed.first);
    mark(loaded, f, out, places);
    return out;
  }
  const std::span<const std::int32_t> carried = loaded.allProducts.carried();
  if (!sameOwner(g.list, loaded.allProducts.before()) || carried.size() != f.counted.size() ||
      !f.byId.unique() || !g.byId.unique()) {
    return std::nullopt;
  }
  // The count is that of the products marked, so those dropped are gone from it with their marks.
  const std::vector<bool>& before = *c.lowAt;
  auto marks = std::make_shared<std::vector<bool>>(carried.size());
  out.low = 0;
  for (std::size_t j = 0; j < carried.size(); ++j) {
    const std::int32_t was = carried[j];
    const bool low = was >= 0 ? before[static_cast<std::size_t>(was)] : countsLowAt(loaded, f, j);
    (*marks)[j] = low;
    if (low) ++out.low;
  }
  out.lowAt = std::move(marks);
  return out;
}

// The count at reorder level without reading every stock figure, from facts worked out before:
// over the very same figures, or over figures these were made from by changing a few products'
// (a sale's, a save's), moved on by those products alone; and of the same products, or of the
// list before this one (`movedOver`). Reading the figures is a walk of two maps of a node per
// product, most of what the first keystroke after a write would otherwise wait for.
std::optional<CatalogueFacts> lowFromBefore(const state::LoadedContext& loaded, const ProductFacts& f,
                                            const std::vector<std::shared_ptr<const CatalogueFacts>>& made) {
  // Walking back along the names of the figures these were made from, `changed` gathers the
  // products whose figures may differ from those of the name reached.
  std::set<std::string_view> changed;
  for (std::shared_ptr<const state::StockRead> name = loaded.stockRead; name; name = name->from) {
    const std::weak_ptr<const void> named = name;
    for (const auto& c : made) {
      if (!sameOwner(c->stock, named)) continue;
      auto out = movedOver(loaded, f, *c);
      if (!out) continue;
      std::vector<std::size_t> places;
      for (const std::string_view id : changed) {
        if (const auto place = f.byId.find(id)) places.push_back(*place);
      }
      mark(loaded, f, *out, places);
      return out;
    }
    for (const auto& entry : name->was) changed.insert(entry.first);
  }
  return std::nullopt;
}

std::shared_ptr<const CatalogueFacts> factsOf(const state::LoadedContext& loaded,
                                              const std::vector<std::shared_ptr<const CatalogueFacts>>& made) {
  auto products = sharedProductFactsOf(loaded);
  const ProductFacts& f = *products;
  auto out = std::make_shared<CatalogueFacts>();
  if (loaded.stockRead) {
    if (auto moved = lowFromBefore(loaded, f, made)) *out = std::move(*moved);
  }
  out->products = std::move(products);
  out->stock = loaded.stockRead;
  if (out->lowAt && out->lowAt->size() == f.counted.size()) return out;
  // At reorder level: only products with a level set can be, so the walk is over the levels,
  // beside the quantities in the same (id) order rather than looking each one up.
  out->low = 0;
  auto marks = std::make_shared<std::vector<bool>>(f.counted.size());
  auto held = loaded.inventory.begin();
  for (const auto& [id, level] : loaded.reorder) {
    if (level <= 0) continue;
    while (held != loaded.inventory.end() && held->first < id) ++held;
    const std::int64_t quantity = held != loaded.inventory.end() && held->first == id ? held->second : 0;
    if (quantity > level) continue;
    const auto place = f.byId.find(id);
    if (place && (f.counted[*place] & STOCKED)) {
      ++out->low;
      (*marks)[*place] = true;
    }
  }
  out->lowAt = std::move(marks);
  return out;
}

// The facts of the last few contexts asked about (a desk session's store shares the counter's),
// each a future so that a keystroke arriving while they are worked out waits for that work
// rather than doing it again. Never destroyed: a store's timer may still be working them out
// as the program ends.
struct FactsCache {
  struct Held {
    std::weak_ptr<const state::LoadedContext> context;
    std::shared_future<std::shared_ptr<const CatalogueFacts>> facts;
  };
  std::mutex mutex;
  std::deque<Held> held;
  // The facts last worked out, whatever context they were for: what a new context's facts can
  // be worked from.
  std::deque<std::shared_ptr<const CatalogueFacts>> made;

  static FactsCache& get() {
    static FactsCache* cache = new FactsCache;
    return *cache;
  }
  static bool same(const Held& h, const std::shared_ptr<const state::LoadedContext>& context) {
    return !h.context.owner_before(context) && !context.owner_before(h.context) && !h.context.expired();
  }
};

std::shared_ptr<const CatalogueFacts> catalogueFactsOf(const std::shared_ptr<const state::LoadedContext>& context) {
  FactsCache& cache = FactsCache::get();
  std::promise<std::shared_ptr<const CatalogueFacts>> promise;
  std::vector<std::shared_ptr<const CatalogueFacts>> made;
  {
    std::unique_lock<std::mutex> lock(cache.mutex);
    for (const FactsCache::Held& h : cache.held) {
      if (FactsCache::same(h, context)) {
        auto facts = h.facts;
        lock.unlock();
        return facts.get();
      }
    }
    std::erase_if(cache.held, [](const FactsCache::Held& h) { return h.context.expired(); });
    cache.held.push_back({context, promise.get_future().share()});
    if (cache.held.size() > 4) cache.held.pop_front();
    made.assign(cache.made.rbegin(), cache.made.rend());  // the latest first
  }
  try {
    auto facts = factsOf(*context, made);
    made.clear();
    {
      std::lock_guard<std::mutex> lock(cache.mutex);
      cache.made.push_back(facts);
      if (cache.made.size() > 4) cache.made.pop_front();
    }
    promise.set_value(facts);
    return facts;
  } catch (...) {
    promise.set_exception(std::current_exception());
    throw;
  }
}

bool factsAskedFor(const std::shared_ptr<const state::LoadedContext>& context) {
  if (!context) return false;
  FactsCache& cache = FactsCache::get();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return std::any_of(cache.held.begin(), cache.held.end(),
                     [&](const FactsCache::Held& h) { return FactsCache::same(h, context); });
}

}  // namespace

json productsScreenView(const state::StoreState& st, const json& args) {
  json view{{"title", "Products & Pricing"},
            {"intro",
             "What you sell, its price and its cost. A change of price takes effect at the till straight away and "
             "is kept in the record's history."},
            {"allowed", false}};
  const auto& loaded = st.loaded();
  const auto& business = loaded.business;
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId || !data::hasPermission(st.currentStaff, "products")) return view;
  view["allowed"] = true;
  const bool restaurant = business && business->restaurant.value_or(false);
  const std::string currency = business ? business->baseCurrency : std::string("USD");
  const std::vector<data::Product>& all = loaded.allProducts;
  const std::shared_ptr<const CatalogueFacts> facts = catalogueFactsOf(st.context);
  const ProductFacts& f = *facts->products;
  const ProductGroups& gr = *f.grouping;
  const std::int64_t low = facts->low;

  view["head"] = {{"loadSamples", all.empty() ? json("Load sample catalogue") : json(nullptr)},
                  {"bulk", "Bulk add / Import CSV"},
                  {"add", "+ Add product"}};

  // Figures.
  const std::int64_t n = f.unsellable;
  view["figures"] = json::array(
      {{{"label", "Products on sale"},
        {"value", std::to_string(f.onSale)},
        {"hint", "In " + countOf(static_cast<std::int64_t>(gr.categories.size()), "category", "categories")}},
       {{"label", "At reorder level"},
        {"value", std::to_string(low)},
        {"hint", low > 0 ? "Order before they run out" : "Nothing running low"},
        {"tone", low > 0 ? "warning" : ""}},
       {{"label", "Cannot be sold"},
        {"value", std::to_string(n)},
        {"hint", n > 0 ? "No valid HS code" : "Every product can be fiscalised"},
        {"tone", n > 0 ? "bad" : ""}},
       {{"label", "Not on sale"}, {"value", std::to_string(f.off)}, {"hint", "Switched off, kept for history"}}});
  view["unsellableNote"] = nullptr;
  if (n > 0) {
    std::string names;
    for (std::size_t i = 0; i < f.unsellableNames.size(); ++i) names += (i == 0 ? "" : ", ") + f.unsellableNames[i];
    if (n > 8) names += " and " + std::to_string(n - 8) + " more";
    view["unsellableNote"] = {
        {"lead", countOf(n, "product", "products") + " cannot be sold"},
        {"text",
         "- ZIMRA requires an HS code on every line of a fiscal tax invoice, and these have none or an invalid one. "
         "The till will refuse them until it is filled in."},
        {"names", names + "."}};
  }

  // Category chips.
  const bool categoryChosen = args.is_object() && args.contains("category") && args["category"].is_string();
  std::string chosen = categoryChosen ? args["category"].get<std::string>() : std::string();
  const auto chosenGroup = categoryChosen ? gr.groups.find(chosen) : gr.groups.end();
  if (chosenGroup == gr.groups.end()) chosen.clear();
  const bool filterCategory = chosenGroup != gr.groups.end();
  view["chips"] = nullptr;
  if (gr.groups.size() > 1) {
    json chips = json::array({{{"key", nullptr}, {"label", "All (" + std::to_string(all.size()) + ")"},
                               {"chosen", !filterCategory}}});
    for (const auto* g : gr.groupOrder) {
      chips.push_back({{"key", g->first},
                       {"label", (g->first.empty() ? std::string("No category") : g->first) + " (" +
                                     std::to_string(g->second.size()) + ")"},
                       {"chosen", filterCategory && g->first == chosen}});
    }
    view["chips"] = chips;
  }

  // Kind filter (restaurants).
  std::string kind = productsArgText(args, "kind");
  if (kind != "menu" && kind != "ingredient" && kind != "stock") kind = "all";
  view["kinds"] = nullptr;
  if (restaurant) {
    json kinds = json::array();
    for (const auto& [k, label] : std::array<std::pair<std::string_view, std::string_view>, 4>{
             {{"all", "All"}, {"menu", "Menu"}, {"ingredient", "Ingredients"}, {"stock", "Sold as bought"}}}) {
      const std::int64_t count = k == "all" ? static_cast<std::int64_t>(all.size()) : f.countOfKind(kindCode(k));
      kinds.push_back({{"key", k}, {"label", std::string(label) + " (" + std::to_string(count) + ")"}, {"chosen", k == kind}});
    }
    view["kinds"] = kinds;
  } else {
    kind = "all";
  }

  // Search, then the filters, in name order: only the screenful (and one more, to tell that
  // there are more) is kept, and the rest only counted.
  const std::string search = productsArgText(args, "search");
  const char kindWanted = kind == "all" ? '\0' : kindCode(kind);
  std::vector<const data::Product*> listed;
  std::size_t listedCount = 0;
  auto take = [&](std::size_t i) {
    if (kindWanted != '\0' && f.kinds[i] != kindWanted) return;
    if (listed.size() <= PRODUCTS_SHOWN) listed.push_back(&all[i]);
    ++listedCount;
  };
  if (base::trim(search).empty()) {
    if (filterCategory) {
      for (const std::uint32_t i : chosenGroup->second) take(i);
    } else if (kindWanted != '\0') {
      for (std::size_t i = 0; i < all.size(); ++i) take(i);
    } else {
      listedCount = all.size();
      for (std::size_t i = 0; i < all.size() && i <= PRODUCTS_SHOWN; ++i) listed.push_back(&all[i]);
    }
  } else {
    // A filter beside the search needs every match; the search alone only the screenful.
    const std::size_t limit = filterCategory || kind != "all" ? all.size() + 1 : PRODUCTS_SHOWN + 1;
    for (const std::string& id : searchProducts(st.ctx->db(), *businessId, search, limit)) {
      const auto place = f.byId.find(id);
      if (!place) continue;
      if (filterCategory && gr.groupOfIndex[*place] != &chosenGroup->first) continue;
      take(*place);
    }
  }
  view["searchPlaceholder"] = "Search products…";

  // Rename row.
  view["rename"] = nullptr;
  if (filterCategory) {
    const bool typed = args.is_object() && args.contains("renameTo") && args["renameTo"].is_string();
    const std::string to = typed ? base::trimmed(args["renameTo"].get<std::string>()) : chosen;
    const bool merges = to != chosen && !to.empty() && gr.groups.count(to) > 0;
    view["rename"] = {{"label", "Rename this category, or type another category's name to merge them:"},
                      {"value", chosen},
                      {"options", json(gr.categories)},
                      {"from", chosen},
                      {"to", to},
                      {"merges", merges},
                      {"button", "Move " + countOf(static_cast<std::int64_t>(listedCount), "product", "products")},
                      {"enabled", to != chosen}};
  }
  view["movedNote"] = nullptr;
  if (args.is_object() && args.contains("moved") && args["moved"].is_object()) {
    const json& m = args["moved"];
    const std::int64_t moved = args::wholeField(m, "products").value_or(0);
    const std::string to = args::textOr(m, "to");
    const bool merged = args::flag(m, "merged").value_or(false);
    view["movedNote"] = std::to_string(moved) + " products moved to " + (to.empty() ? std::string("no category") : "\"" + to + "\"") +
                        (merged ? ", merged with the products already there" : "") + ".";
  }

  // Rows.
  view["columns"] = json::array({"Product", "Category", "Cost", "Price", "Margin", "In stock", "VAT", ""});
  json rows = json::array();
  for (std::size_t i = 0; i < listed.size() && i < PRODUCTS_SHOWN; ++i) {
    const data::Product& p = *listed[i];
    const std::string_view k = data::productKind(p);
    std::string sub = p.sku;
    if (p.barcode && !p.barcode->empty()) sub += ", " + *p.barcode;
    if (!p.active) sub += ", not on sale (disabled)";
    json margin = nullptr;
    if (p.costPrice != 0 && k != "ingredient") {
      const double pct = marginPct(p.costPrice, p.sellingPrice);
      margin = {{"text", percentText(pct, 0)}, {"tone", pct < 0 ? "bad" : pct < 10 ? "warning" : "good"}};
    }
    rows.push_back({{"id", p.id},
                    {"name", p.name},
                    {"kindPill", restaurant && k != "stock" ? json(data::productKindLabel(k)) : json(nullptr)},
                    {"sub", sub},
                    {"dimmed", !p.active},
                    {"category", groupOf(p)},
                    {"cost", data::formatMoney(p.costPrice, currency)},
                    {"price", k == "ingredient" ? std::string("-") : data::formatMoney(p.sellingPrice, currency)},
                    {"margin", margin},
                    {"stock", stockCell(p, heldOf(loaded.inventory, p.id), heldOf(loaded.reorder, p.id))},
                    {"vat", vatCodePill(p.vatCode)},
                    {"edit", "Edit"}});
  }
  view["rows"] = rows;
  view["empty"] = rows.empty() ? json("No products. Add one or load the sample catalogue.") : json(nullptr);
  view["more"] = nullptr;
  if (listedCount > PRODUCTS_SHOWN) {
    view["more"] = base::trim(search).empty()
                       ? "Showing the first " + std::to_string(PRODUCTS_SHOWN) + " of " + std::to_string(listedCount) +
                             ". Type in the search to narrow the list down."
                       : "Showing the first " + std::to_string(PRODUCTS_SHOWN) +
                             " matches. Type more of the name to narrow them down.";
  }
  return view;
}

void keepProductsScreenReady(state::Store& store) {
  state::Store* const s = &store;
  store.subscribe([s](const state::StoreState& next, const state::StoreState& previous) {
    if (!next.context || next.context == previous.context || !factsAskedFor(previous.context)) return;
    // Held weakly: a catalogue already replaced again by the time the timer runs is passed over.
    std::weak_ptr<const state::LoadedContext> context = next.context;
    s->schedule(0, [context] {
      if (auto loaded = context.lock()) catalogueFactsOf(loaded);
    });
  });
}

json productEditorView(const state::StoreState& st, const json& args) {
  const auto& loaded = st.loaded();
  const auto& business = loaded.business;
  const auto businessId = st.businessId();
  json view{{"allowed", false}};
  if (!st.ctx || !businessId || !data::hasPermission(st.currentStaff, "products")) return view;
  view["allowed"] = true;
  const bool registered = business && business->vatRegistered;
  const bool restaurant = business && business->restaurant.value_or(false);
  const bool fefo = business && costingMethod(business->costingMethod) == "fefo";
  const bool inclusive = !business || business->pricesIncludeVat;
  const std::string currency = business ? business->baseCurrency : std::string("USD");
  const IndustryTemplate& industry = industryById(business ? business->industry : "");

  // The product as opened.
  const std::string id = productsArgText(args, "id");
  std::optional<data::Product> stored;
  if (!id.empty()) {
    const std::shared_ptr<const CatalogueFacts> facts = catalogueFactsOf(st.context);
    if (const auto place = facts->products->byId.find(id)) stored = loaded.allProducts[*place];
  }
  data::Product opened;
  if (stored) {
    opened = *stored;
  } else {
    opened.id = data::newId();
    opened.businessId = *businessId;
    opened.category = industry.categories.empty() ? std::string("General") : std::string(industry.categories.front());
    opened.vatCode = std::string(industry.defaultVat);
    opened.unit = std::string(industry.defaultUnit);
    opened.trackExpiry = fefo;
    opened.kind = "stock";
  }
  const std::int64_t onHand = stored ? heldOf(loaded.inventory, opened.id) : 0;
  const std::int64_t reorderStored = stored ? heldOf(loaded.reorder, opened.id) : 0;
  view["title"] = stored ? "Edit product" : "Add product";
  view["initial"] = {{"id", opened.id},
                     {"version", opened.version},
                     {"name", opened.name},
                     {"sku", opened.sku},
                     {"barcode", opened.barcode.value_or("")},
                     {"category", opened.category.value_or("")},
                     {"unit", opened.unit},
                     {"cost", moneyText(opened.costPrice)},
                     {"price", moneyText(opened.sellingPrice)},
                     {"margin", ""},
                     {"vat", opened.vatCode},
                     {"qty", "0"},
                     {"reorder", data::formatQty(reorderStored)},
                     {"hs", opened.hsCode.value_or("")},
                     {"trackExpiry", opened.trackExpiry},
                     {"kind", std::string(data::productKind(opened))},
                     {"active", opened.active}};

  // What has been typed (the opened values where nothing is).
  const json fields = args.is_object() && args.contains("fields") && args["fields"].is_object() ? args["fields"] : json::object();
  auto typed = [&](const char* key) {
    if (fields.contains(key) && fields[key].is_string()) return fields[key].get<std::string>();
    return view["initial"][key].is_string() ? view["initial"][key].get<std::string>() : std::string();
  };
  std::string kind = restaurant ? typed("kind") : std::string(data::productKind(opened));
  kind = std::string(data::productKind(kind));
  std::string unit = typed("unit");
  const std::int64_t cost = typedMoney(typed("cost"));
  std::int64_t price = typedMoney(typed("price"));
  const std::string vat = std::string(vatCode(typed("vat")));
  const std::string hs = base::trimmed(typed("hs"));
  const bool trackExpiry = fields.contains("trackExpiry") && fields["trackExpiry"].is_boolean()
                               ? fields["trackExpiry"].get<bool>()
                               : opened.trackExpiry;

  view["labels"] = {{"name", "Product name"},       {"sku", "SKU / stock code"}, {"barcode", "Barcode"},
                    {"category", "Category"},       {"unit", kind == "ingredient" ? "Kept in" : "Unit"},
                    {"vat", kind == "ingredient" ? "VAT on what the supplier charges" : "VAT treatment"},
                    {"reorder", "Reorder level"}};
  std::set<std::string> categoryOptions(loaded.categories.begin(), loaded.categories.end());
  for (std::string_view c : industry.categories) categoryOptions.emplace(c);
  view["categoryOptions"] = std::vector<std::string>(categoryOptions.begin(), categoryOptions.end());
  json units = json::array();
  if (kind == "ingredient") {
    for (std::string_view u : EDITOR_KITCHEN_UNITS) units.push_back(u);
  } else {
    for (std::string_view u : industry.units) units.push_back(u);
  }
  view["unitOptions"] = units;
  view["unitHint"] = kind == "ingredient" ? json("Counted and costed in this. Recipes can use grams or millilitres of it.") : json(nullptr);

  // Kinds (restaurants): the rules of changing a kind, and what the unit becomes.
  view["kinds"] = nullptr;
  view["kindUnit"] = nullptr;
  if (restaurant) {
    json kinds = json::array();
    for (const auto& k : data::PRODUCT_KIND_LABELS) {
      kinds.push_back({{"kind", k.kind},
                       {"label", k.label},
                       {"disabled", k.kind == "menu" && stored && onHand != 0 && data::productKind(opened) != "menu"},
                       {"chosen", k.kind == kind}});
    }
    view["kinds"] = kinds;
    std::string explanation = kind == "menu" ? "Made to order and sold at the till. It is never kept on a shelf: its ingredients are."
                              : kind == "ingredient" ? "Kept in stock and used in the kitchen. Never on the till's screen."
                                                     : "Bought and sold as it is, like a bottle of Coke.";
    if (kind != "menu" && stored && onHand != 0) explanation += " To make it a menu item, count it down to nothing in Stock & Receiving first.";
    view["kindExplanation"] = explanation;
    if (kind == "menu" && (unit == "each" || unit.empty())) view["kindUnit"] = "plate";
    if (kind == "ingredient" &&
        std::find(EDITOR_KITCHEN_UNITS.begin(), EDITOR_KITCHEN_UNITS.end(), unit) == EDITOR_KITCHEN_UNITS.end()) {
      view["kindUnit"] = "kg";
    }
    if (view["kindUnit"].is_string()) unit = view["kindUnit"].get<std::string>();
  }

  // Pricing and its readout. Only a key in the margin sets the price (`marginTyped`: the key
  // just typed went to the margin); the first key anywhere else keeps the price the field
  // shows (`pricing.price`) as the price typed, and a key in the price field is the price.
  const std::string cur = " (" + currency + ")";
  std::string priceText = typed("price");
  view["marginPrice"] = nullptr;
  if (args.is_object() && args.value("marginTyped", false) && kind != "ingredient") {
    const std::string m = base::trimmed(typed("margin"));
    const auto bp = marginBasisPoints(m.empty() ? std::string("0") : m);
    if (bp && *bp < 10000 && cost > 0) {
      price = priceFromMargin(cost, static_cast<int>(*bp));
      priceText = moneyText(price);
      view["marginPrice"] = priceText;
    }
  }
  if (kind == "ingredient") {
    view["pricing"] = {{"ingredient", true},
                       {"costLabel", "Cost per " + unit + " (" + currency + " excluding VAT)"},
                       {"costHint", "Moves to what each delivery cost as it is received."}};
  } else {
    const fiscal::VatSplit split = fiscal::splitVat(price, vat, inclusive, registered);
    view["pricing"] = {{"ingredient", false},
                       {"costLabel", (kind == "menu" ? std::string("Cost of a plate, for now") : std::string("Cost price")) + cur},
                       {"priceLabel", "Selling price" + cur},
                       {"price", priceText},
                       {"marginLabel", "Target margin %"},
                       {"marginPlaceholder", "e.g. 30"},
                       {"readout",
                        json::array({{{"label", "Margin"}, {"value", percentText(cost == 0 ? 0 : marginPct(cost, price), 1)}},
                                     {{"label", "Markup"}, {"value", percentText(cost == 0 ? 0 : markupPct(cost, price), 1)}},
                                     {{"label", "Profit/unit"}, {"value", data::formatMoney(price - cost, currency)}},
                                     {{"label", "VAT"}, {"value", data::formatMoney(split.vat, currency)}}})},
                       {"menuNote", kind == "menu" ? json("Worked out from its recipe once recipes are in.") : json(nullptr)}};
  }
  json vats = json::array();
  for (const VatCodeLabel& v : VAT_CODE_LABELS) vats.push_back({{"code", v.code}, {"label", v.label}});
  view["vatOptions"] = vats;

  // Stock.
  view["stock"] = nullptr;
  if (kind != "menu") {
    view["stock"] = stored ? json{{"label", "Stock on hand"},
                                  {"readOnly", true},
                                  {"value", data::formatQty(onHand)},
                                  {"hint", "Derived from the stock ledger. Change it in Stock & Receiving, where the adjustment is costed and posted."}}
                           : json{{"label", "Opening stock"},
                                  {"readOnly", false},
                                  {"hint", "Costed in at the cost price above, so the first sale reports real cost of sales."}};
  }

  // HS code.
  const bool required = registered && kind != "ingredient";
  const fiscal::HsCodeCheck check =
      fiscal::checkHsCode(hs, required, fiscal::declaredTaxPercent(vat, registered, PRODUCTS_STANDARD_BP));
  const std::string count = data::groupThousands(std::to_string(hsCodeCount()));
  json hsView{{"label", std::string("HS / tariff code") + (required ? " *" : " (optional)")},
              {"placeholder", required ? "4 or 8 digits, e.g. 30049099" : "Not required for your business"},
              {"searchPlaceholder", "Search " + count + " ZIMRA codes by name, e.g. \"hammer\""},
              {"hits", json::array()},
              {"noHits", nullptr},
              {"found", nullptr},
              {"custom", nullptr},
              {"error", check.ok ? json(nullptr) : json(check.error)},
              {"hint", nullptr}};
  const std::string search = productsArgText(args, "hsSearch");
  for (const HsCodeHit& h : searchHsCodes(search, loaded.customHsCodes, 8)) {
    hsView["hits"].push_back({{"code", h.code},
                              {"description", h.description},
                              {"mark", h.custom ? json("yours") : h.service ? json("service") : json(nullptr)}});
  }
  if (base::trimmed(search).size() >= 2 && hsView["hits"].empty()) {
    hsView["noHits"] = "Nothing matches. Try a plainer word, or add your own code below if the tariff does not cover what you sell.";
  }
  if (!hs.empty() && check.ok) {
    if (const auto found = lookupHsCode(hs, loaded.customHsCodes)) {
      hsView["found"] = found->code + " is " + found->description + (found->custom ? " (a code you added)" : "");
    } else {
      const std::string name = base::trimmed(typed("name"));
      const std::string described = base::trimmed(productsArgText(args, "customDescription"));
      hsView["custom"] = {{"placeholder", "What " + hs + " covers, e.g. \"" + (name.empty() ? std::string("cellphone airtime") : name) + "\""},
                          {"button", "Save " + hs + " as one of our codes"},
                          {"code", hs},
                          {"description", !described.empty() ? described : !name.empty() ? name : "Code " + hs}};
    }
  }
  if (check.ok && hsView["found"].is_null() && hsView["custom"].is_null()) {
    hsView["hint"] = required ? "ZIMRA requires a Harmonized System code on every line of a fiscal tax invoice. Zero-rated and exempt items need the full 8 digits."
                              : "Only required once the business is registered for VAT. Leave it blank until then.";
  }
  view["hs"] = hsView;

  view["trackExpiry"] = kind == "menu" ? json(nullptr)
                                       : json(std::string("Track batch & expiry for this product") + (fefo ? " (required for FEFO)" : ""));

  // Footer and what saving sends.
  const std::string name = base::trimmed(typed("name"));
  const std::string sku = base::trimmed(typed("sku"));
  view["toggle"] = stored ? json{{"label", opened.active ? "Disable" : "Enable"}, {"active", !opened.active}} : json(nullptr);
  view["saveLabel"] = "Save product";
  view["saveEnabled"] = !name.empty() && !sku.empty() && check.ok;
  auto orNull = [](const std::string& s) { return s.empty() ? json(nullptr) : json(s); };
  json product{{"id", opened.id},
               {"version", opened.version},
               {"name", name},
               {"sku", sku},
               {"barcode", orNull(base::trimmed(typed("barcode")))},
               {"category", orNull(base::trimmed(typed("category")))},
               {"unit", unit},
               {"vat_code", vat},
               {"cost_price", typed("cost")},
               {"selling_price", kind == "ingredient" ? std::string("0") : priceText},
               {"track_expiry", kind == "menu" ? false : trackExpiry},
               {"hs_code", orNull(hs)},
               {"kind", kind}};
  view["save"] = {{"product", product},
                  {"qtyMilli", kind == "menu" || stored ? 0 : typedQuantity(typed("qty"))},
                  {"reorderMilli", kind == "menu" ? 0 : typedQuantity(typed("reorder"))}};
  return view;
}

}  // namespace kestro::stock
