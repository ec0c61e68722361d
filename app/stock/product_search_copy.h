// The product search's copy of a business's catalogue in memory: the products in name order
// (then id, both by bytes, as SQLite's ORDER BY name, id gives them), held in runs of a few
// thousand, each run one lower-cased text buffer with the offsets of its products' fields.
// A run is never changed once made: a write makes the runs it touches again, so a search may
// go on reading the runs it took while the copy is patched or replaced. Matching is the app's
// own: ASCII letters fold to lower case, every other byte must be the same, and the text must
// lie inside one field (name, SKU or category). Not thread-safe itself; the runs are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestro::stock {

// The text with ASCII letters in lower case, every other byte as it is.
std::string searchLower(std::string_view s);

// One product as the copy takes it in (views valid only for the call).
struct SearchProductRow {
  std::int64_t rowid = 0;
  std::string_view name;
  std::string_view id;
  std::string_view sku;
  std::string_view category;
};

class CatalogueRun {
 public:
  void add(const SearchProductRow& p);
  // Product i of `from`, as it is there.
  void addFrom(const CatalogueRun& from, std::size_t i);
  std::size_t size() const { return rowids_.size(); }
  std::int64_t rowid(std::size_t i) const { return rowids_[i]; }
  std::string_view name(std::size_t i) const;
  std::string_view id(std::size_t i) const;
  // Appends the ids of the products from `first` on whose fields hold `lowered` (already
  // lower-cased, not empty) until `out` holds `limit`.
  void find(std::string_view lowered, std::size_t limit, std::vector<std::string>& out, std::size_t first = 0) const;
  std::size_t bytes() const { return text_.size() + keys_.size(); }

 private:
  std::string text_;  // per product: name, 0x1f, SKU, 0x1f, category, 0x1e (lower-cased)
  std::string keys_;  // per product: name then id, as stored
  // Per product: where its SKU and category start in text_, where it ends there, and where its
  // name and its id end in keys_.
  std::vector<std::uint32_t> bounds_;
  std::vector<std::int64_t> rowids_;
};

// Whether (name, id) sorts before run product i's.
bool sortsBefore(std::string_view name, std::string_view id, const CatalogueRun& run, std::size_t i);

// Takes rows in name order and cuts them into runs of `runSize`; the first runs are shorter,
// so that a reading hands out its first products soon.
class CatalogueRunCutter {
 public:
  explicit CatalogueRunCutter(std::size_t runSize) : runSize_(runSize), next_(std::min<std::size_t>(runSize, 256)) {}
  // A run that has just been filled, else none.
  std::shared_ptr<const CatalogueRun> add(const SearchProductRow& p);
  // The run being filled, if it holds anything.
  std::shared_ptr<const CatalogueRun> finish();

 private:
  std::size_t runSize_;
  std::size_t next_;
  std::unique_ptr<CatalogueRun> filling_;
};

inline constexpr std::size_t CATALOGUE_RUN_SIZE = 4096;

using CatalogueRuns = std::vector<std::shared_ptr<const CatalogueRun>>;

// Appends the ids of the runs' products that match, in order, until `out` holds `limit`,
// passing over the first `skip` products.
void findInRuns(const CatalogueRuns& runs, std::string_view lowered, std::size_t limit, std::vector<std::string>& out,
                std::size_t skip = 0);

std::size_t productsIn(const CatalogueRuns& runs);

// Takes out every product whose rowid is in `gone` and puts in `now` (each product's row as it
// is now, in any order), making again only the runs that change.
void patchRuns(CatalogueRuns& runs, const std::unordered_set<std::int64_t>& gone,
               const std::vector<SearchProductRow>& now);

}  // namespace kestro::stock
