/*
 * Builds, searches and patches runs of products kept in name order, each run packing its products
 * into two shared string buffers with five offsets per product. Rows come in through a cutter,
 * which hands out a run whenever its current size is reached, and searches go through the runs in
 * order, so hits come out already sorted. Patching merges changed rows into the runs they fall in
 * and shares the untouched runs by pointer. Rows given to the cutter must already be sorted,
 * because nothing in it orders them.
 */
#include "app/stock/product_search_copy.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kestro::stock {

namespace {

constexpr std::size_t RUN_BOUNDS = 5;  // SKU start, category start, end; name end, id end
// The marks part neighbouring fields: without them a search for "ab" would hit a name ending in
// "a" followed by a SKU starting with "b".
constexpr char FIELD_END = '\x1f';
constexpr char PRODUCT_END = '\x1e';

void appendRunLower(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.append(s);
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

// Offsets are held in 32 bits, so each buffer of a run must stay under 4 GiB.
std::uint32_t runOffset(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Bytes compare as unsigned, so UTF-8 bytes from 0x80 up sort after ASCII.
int compareRunKeys(std::string_view aName, std::string_view aId, std::string_view bName, std::string_view bId) {
  if (const int c = aName.compare(bName); c != 0) return c;
  return aId.compare(bId);
}

}  // namespace

std::string searchLower(std::string_view s) {
  std::string out;
  appendRunLower(out, s);
  return out;
}

// The keys keep their original case because the order of the runs depends on it. Name "Tea", SKU
// "T1", category "Hot" and id "p1" in an empty run give the bounds 4, 7, 11 in the text and 3, 5
// in the keys.
void CatalogueRun::add(const SearchProductRow& p) {
  appendRunLower(text_, p.name);
  text_ += FIELD_END;
  bounds_.push_back(runOffset(text_.size()));
  appendRunLower(text_, p.sku);
  text_ += FIELD_END;
  bounds_.push_back(runOffset(text_.size()));
  appendRunLower(text_, p.category);
  text_ += PRODUCT_END;
  bounds_.push_back(runOffset(text_.size()));
  keys_.append(p.name);
  bounds_.push_back(runOffset(keys_.size()));
  keys_.append(p.id);
  bounds_.push_back(runOffset(keys_.size()));
  rowids_.push_back(p.rowid);
}

void CatalogueRun::addFrom(const CatalogueRun& from, std::size_t i) {
  const std::uint32_t* b = &from.bounds_[i * RUN_BOUNDS];
  // Three back from this product's bounds is the previous product's text end; one back is its id
  // end.
  const std::size_t textStart = i == 0 ? 0 : from.bounds_[i * RUN_BOUNDS - 3];
  const std::size_t keyStart = i == 0 ? 0 : from.bounds_[i * RUN_BOUNDS - 1];
  // Taken before the appends below. The shift may wrap below zero, yet the sums come out right:
  // moving from 30 to 10, a bound of 35 becomes 15.
  const std::size_t textShift = text_.size() - textStart;
  const std::size_t keyShift = keys_.size() - keyStart;
  text_.append(from.text_, textStart, b[2] - textStart);
  keys_.append(from.keys_, keyStart, b[4] - keyStart);
  for (std::size_t k = 0; k < 3; ++k) bounds_.push_back(runOffset(b[k] + textShift));
  for (std::size_t k = 3; k < RUN_BOUNDS; ++k) bounds_.push_back(runOffset(b[k] + keyShift));
  rowids_.push_back(from.rowids_[i]);
}

std::string_view CatalogueRun::name(std::size_t i) const {
  const std::size_t start = i == 0 ? 0 : bounds_[i * RUN_BOUNDS - 1];
  return std::string_view(keys_).substr(start, bounds_[i * RUN_BOUNDS + 3] - start);
}

std::string_view CatalogueRun::id(std::size_t i) const {
  const std::size_t start = bounds_[i * RUN_BOUNDS + 3];
  return std::string_view(keys_).substr(start, bounds_[i * RUN_BOUNDS + 4] - start);
}

void CatalogueRun::find(std::string_view lowered, std::size_t limit, std::vector<std::string>& out,
                        std::size_t first) const {
  const std::string_view text(text_);
  const std::size_t count = size();
  if (first >= count) return;
  std::size_t product = first;  // the product holding `from`
  std::size_t from = first == 0 ? 0 : bounds_[first * RUN_BOUNDS - 3];
  while (out.size() < limit) {
    // One pass over the whole buffer serves all fields; the product and field are worked out only
    // for a hit.
    const std::size_t at = text.find(lowered, from);
    if (at == std::string_view::npos) return;
    while (bounds_[product * RUN_BOUNDS + 2] <= at) ++product;
    const std::uint32_t* b = &bounds_[product * RUN_BOUNDS];
    // The field holding the first byte found, by where it ends (its end mark included): a text
    // that runs past that mark is not in one field. A text holding the marks themselves (a
    // control character typed) can be found across fields, so it is checked here.
    const std::size_t fieldEnd = at < b[0] ? b[0] : (at < b[1] ? b[1] : b[2]);
    // The end counts the mark, hence the strict comparison: "tea" as a whole name has its end at
    // 4, and 0 + 3 < 4 passes.
    if (at + lowered.size() < fieldEnd) {
      out.emplace_back(id(product));
      if (++product == count) return;
      // `b` still points at the product just reported, so the search resumes after it and its id
      // is not added twice.
      from = b[2];
    } else {
      from = at + 1;
    }
  }
}

bool sortsBefore(std::string_view name, std::string_view id, const CatalogueRun& run, std::size_t i) {
  return compareRunKeys(name, id, run.name(i), run.id(i)) < 0;
}

std::shared_ptr<const CatalogueRun> CatalogueRunCutter::add(const SearchProductRow& p) {
  if (!filling_) filling_ = std::make_unique<CatalogueRun>();
  filling_->add(p);
  if (filling_->size() < next_) return nullptr;
  // With a run size of 4096 the runs hold 256, 512, 1024, 2048, then 4096 products each.
  next_ = std::min(runSize_, next_ * 2);
  // The move leaves `filling_` null, so the next row starts a new run.
  return std::shared_ptr<const CatalogueRun>(std::move(filling_));
}

std::shared_ptr<const CatalogueRun> CatalogueRunCutter::finish() {
  if (!filling_ || filling_->size() == 0) return nullptr;
  return std::shared_ptr<const CatalogueRun>(std::move(filling_));
}

void findInRuns(const CatalogueRuns& runs, std::string_view lowered, std::size_t limit,
                std::vector<std::string>& out, std::size_t skip) {
  for (const auto& run : runs) {
    if (out.size() >= limit) return;
    // Whole runs are passed over by their size alone: with runs of 256 and 512, a skip of 300
    // starts at product 44 of the second.
    if (skip >= run->size()) {
      skip -= run->size();
      continue;
    }
    run->find(lowered, limit, out, skip);
    skip = 0;
  }
}

std::size_t productsIn(const CatalogueRuns& runs) {
  std::size_t n = 0;
  for (const auto& run : runs) n += run->size();
  return n;
}

void patchRuns(CatalogueRuns& runs, const std::unordered_set<std::int64_t>& gone,
               const std::vector<SearchProductRow>& now) {
  std::vector<const SearchProductRow*> incoming;
  incoming.reserve(now.size());
  for (const SearchProductRow& p : now) incoming.push_back(&p);
  // Both the cutter and the merge below rely on this order.
  std::sort(incoming.begin(), incoming.end(), [](const SearchProductRow* a, const SearchProductRow* b) {
    return compareRunKeys(a->name, a->id, b->name, b->id) < 0;
  });
  if (runs.empty()) {
    CatalogueRunCutter cutter(CATALOGUE_RUN_SIZE);
    for (const SearchProductRow* p : incoming) {
      if (auto full = cutter.add(*p)) runs.push_back(std::move(full));
    }
    if (auto last = cutter.finish()) runs.push_back(std::move(last));
    return;
  }
  CatalogueRuns out;
  out.reserve(runs.size() + 1);
  auto next = incoming.begin();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const CatalogueRun& run = *runs[r];
    // This run takes the incoming products that sort before its last one (the last run, all
    // that are left), so the runs stay in order whatever this run loses.
    auto upTo = incoming.end();
    if (r + 1 < runs.size()) {
      upTo = std::partition_point(next, incoming.end(), [&](const SearchProductRow* p) {
        // Needs a run with at least one product, which holds because empty runs are never kept.
        return sortsBefore(p->name, p->id, run, run.size() - 1);
      });
    }
    bool loses = false;
    if (!gone.empty()) {
      for (std::size_t i = 0; i < run.size() && !loses; ++i) loses = gone.count(run.rowid(i)) != 0;
    }
    if (!loses && next == upTo) {
      // Shares the same run, with no copying of its text.
      out.push_back(runs[r]);
      continue;
    }
    auto made = std::make_unique<CatalogueRun>();
    for (std::size_t i = 0; i < run.size(); ++i) {
      while (next != upTo && sortsBefore((*next)->name, (*next)->id, run, i)) made->add(**next++);
      // A changed product must have its rowid in `gone` as well as its row in `now`, or it would
      // appear twice.
      if (gone.count(run.rowid(i)) == 0) made->addFrom(run, i);
    }
    while (next != upTo) made->add(**next++);
    if (made->size() == 0) continue;
    // 8192 products still stay as one run; 8193 are cut into 4096 and 4097.
    if (made->size() <= 2 * CATALOGUE_RUN_SIZE) {
      out.push_back(std::move(made));
      continue;
    }
    // Grown to twice its size: cut in two, so a later write makes a run of the usual size again.
    auto first = std::make_unique<CatalogueRun>();
    auto second = std::make_unique<CatalogueRun>();
    const std::size_t half = made->size() / 2;
    for (std::size_t i = 0; i < made->size(); ++i) (i < half ? *first : *second).addFrom(*made, i);
    out.push_back(std::move(first));
    out.push_back(std::move(second));
  }
  // Replaced runs live on for as long as a search still holds pointers to them.
  runs = std::move(out);
}

}  // namespace kestro::stock
