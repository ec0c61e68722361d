// The copy's runs against a plain sorted list: writes anywhere in a catalogue of many runs
// (at the front, between runs, past the end, enough in one place to cut a run in two, every
// product of a run gone) keep the runs in name order with each product once, and finding in
// them answers what matching each product of the list answers.
#include "app/stock/product_search_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace kestro::stock {
namespace {

struct Listed {
  std::int64_t rowid;
  std::string name, id, sku, category;
  SearchProductRow row() const { return {rowid, name, id, sku, category}; }
  bool operator<(const Listed& o) const { return std::tie(name, id) < std::tie(o.name, o.id); }
};

bool holds(const Listed& p, const std::string& lowered) {
  return searchLower(p.name).find(lowered) != std::string::npos || searchLower(p.sku).find(lowered) != std::string::npos ||
         searchLower(p.category).find(lowered) != std::string::npos;
}

void expectSame(const CatalogueRuns& runs, std::vector<Listed> list, const std::string& after) {
  std::sort(list.begin(), list.end());
  std::vector<std::tuple<std::int64_t, std::string, std::string>> inRuns, inList;
  for (const auto& run : runs) {
    ASSERT_GT(run->size(), 0u) << after;
    ASSERT_LE(run->size(), 2 * CATALOGUE_RUN_SIZE) << after;
    for (std::size_t i = 0; i < run->size(); ++i) inRuns.emplace_back(run->rowid(i), run->name(i), run->id(i));
  }
  for (const Listed& p : list) inList.emplace_back(p.rowid, p.name, p.id);
  ASSERT_EQ(inRuns, inList) << after;
  for (const std::string text : {"a", "ham", "7", "x1", "q", "\t", "b\tc", "zz"}) {
    for (std::size_t limit : {5u, 100000u}) {
      std::vector<std::string> found, expected;
      findInRuns(runs, text, limit, found);
      for (const Listed& p : list) {
        if (expected.size() < limit && holds(p, text)) expected.push_back(p.id);
      }
      EXPECT_EQ(found, expected) << "\"" << text << "\" at most " << limit << " after " << after;
    }
  }
}

TEST(ProductSearchCopyTest, RunsFollowWritesAnywhereAsASortedListWould) {
  std::mt19937 random(7);
  std::vector<Listed> list;
  std::int64_t nextRowid = 1;
  auto product = [&](const std::string& name) {
    const std::int64_t rowid = nextRowid++;
    // A tab inside a SKU: a text holding one is found there, never across two fields.
    return Listed{rowid, name, "id" + std::to_string(rowid), "b\tc-" + std::to_string(rowid % 97),
                  rowid % 5 == 0 ? "Hardware" : ""};
  };
  for (int i = 0; i < 20000; ++i) list.push_back(product("Item " + std::to_string(random() % 100000)));
  std::sort(list.begin(), list.end());
  CatalogueRuns runs;
  CatalogueRunCutter cutter(CATALOGUE_RUN_SIZE);
  for (const Listed& p : list) {
    if (auto full = cutter.add(p.row())) runs.push_back(std::move(full));
  }
  if (auto last = cutter.finish()) runs.push_back(std::move(last));
  ASSERT_GT(runs.size(), 4u);
  expectSame(runs, list, "the reading");

  // Each step takes out the listed products it picks and puts in new ones named by `names`.
  struct Step {
    const char* what;
    std::function<bool(const Listed&)> gone;
    std::function<std::string(int)> name;
    int added;
  };
  const std::vector<Step> steps = {
      {"names before every other", [](const Listed&) { return false; }, [](int i) { return "AAA " + std::to_string(i); }, 50},
      {"names past the end", [](const Listed&) { return false; }, [](int i) { return "zz " + std::to_string(i); }, 50},
      {"renames across runs", [](const Listed& p) { return p.rowid % 13 == 0; },
       [](int i) { return "Item ham " + std::to_string(i * 7919 % 100000); }, 1500},
      {"enough in one place to cut a run", [](const Listed&) { return false; },
       [](int i) { return "Item 5000" + std::to_string(i); }, 9000},
      {"every product of a stretch gone", [](const Listed& p) { return p.name >= "Item 3" && p.name < "Item 5"; },
       [](int i) { return "Item x1 " + std::to_string(i); }, 3},
      {"nothing left but the new", [](const Listed&) { return true; }, [](int i) { return "q" + std::to_string(i); }, 10},
  };
  for (const Step& step : steps) {
    std::unordered_set<std::int64_t> gone;
    std::vector<Listed> kept, added;
    for (const Listed& p : list) {
      if (step.gone(p)) {
        gone.insert(p.rowid);
      } else {
        kept.push_back(p);
      }
    }
    for (int i = 0; i < step.added; ++i) added.push_back(product(step.name(i)));
    std::shuffle(added.begin(), added.end(), random);
    std::vector<SearchProductRow> now;
    for (const Listed& p : added) now.push_back(p.row());
    patchRuns(runs, gone, now);
    kept.insert(kept.end(), added.begin(), added.end());
    list = kept;
    expectSame(runs, list, step.what);
  }
}

}  // namespace
}  // namespace kestro::stock
