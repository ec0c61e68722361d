// Where the benchmarks find the shop fixture that bench/make_shop_fixture builds: a folder
// outside the repository, keyed by the schema version, the builder's own format number and the
// fixture's size, holding the database file and fixture.json (what was built and how long it
// took). Building a year of sales takes long, so it is built once and reused.
//
//   KESTRO_FIXTURE_CACHE   the cache folder; else $XDG_CACHE_HOME/kestro-bench, else
//                          ~/.cache/kestro-bench
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/data/migrations.h"

namespace kestro::bench {

// Raised whenever what the builder makes changes, so that an older fixture is never reused.
inline constexpr int kShopFixtureFormat = 1;

// The owner's PIN in every fixture.
inline constexpr const char* kShopOwnerPin = "2468";

inline std::filesystem::path fixtureCacheFolder() {
  if (const char* set = std::getenv("KESTRO_FIXTURE_CACHE"); set && *set) return set;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "kestro-bench";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "kestro-bench";
}

inline std::filesystem::path shopFixtureFolder(long long sales, long long products) {
  return fixtureCacheFolder() /
         ("shop-v" + std::to_string(kestro::data::SCHEMA_VERSION) + "-f" + std::to_string(kShopFixtureFormat) + "-s" +
          std::to_string(sales) + "-p" + std::to_string(products));
}

inline std::filesystem::path shopFixtureDatabase(long long sales, long long products) {
  return shopFixtureFolder(sales, products) / "kestro-pos.db";
}

// The fixture's description, when it has been built (a build that did not finish leaves none).
inline std::optional<nlohmann::json> shopFixtureInfo(long long sales, long long products) {
  std::ifstream in(shopFixtureFolder(sales, products) / "fixture.json");
  if (!in) return std::nullopt;
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace kestro::bench
