// The business profile a phone gets, and its stamp, for a price list of 10,000 products
// (KESTRO_BENCH_PRODUCTS=N for another size), beside a plain read of the same product rows in
// the same run: the bare SELECT of the columns the profile lists, every value read, on a
// connection of its own. Every relay round works out the stamp, so it must stay a small
// multiple of reading the rows. Target: the profile and stamp within 3 times the plain read.
// The repository's read of the products, which sorts by name and makes a record of each row, is
// shown beside them for scale.
//
//   kestro-bench --benchmark_filter=PhoneProfile
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/phones/phone_profile.h"
#include "app/phones/phone_profile_read.h"
#include "bench/bare_sqlite.h"
#include "bench/targets.h"
#include "tests/support/test_db.h"

namespace kestro_bench_phone_profile {
namespace {

using kestro::data::DbHandle;

int productCount() {
  const char* n = std::getenv("KESTRO_BENCH_PRODUCTS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 10'000;
}
const int kProducts = productCount();
const std::string kBusiness = "profile-business";

const std::vector<std::string> kItems = {"Roofing Nails", "Claw Hammer", "Cement 50kg", "Paint White 5L", "Padlock",
                                         "Maize Meal 10kg", "Cooking Oil 2L", "Tea Bags", "Ëlite Screws", "Drill Bits"};

class ProfileShop {
 public:
  static ProfileShop& get() {
    static ProfileShop shop;
    return shop;
  }
  kestro::data::QueuedDatabase& db() { return temp_.db(); }
  std::string path() const { return temp_.path(); }
  const kestro::data::Business& business() const { return business_; }
  const kestro::data::Branch& branch() const { return branch_; }

 private:
  ProfileShop() {
    business_.id = kBusiness;
    business_.name = "Chipo's Hardware";
    business_.baseCurrency = "USD";
    business_.createdAt = "2026-01-01T00:00:00.000Z";
    branch_ = {"profile-branch", kBusiness, "Main", "1 Samora Machel Ave", "Africa/Harare"};
    kestro::data::CoreRepository repo(db());
    repo.insertBusiness(business_);
    repo.insertBranch(branch_);
    db().transaction([](DbHandle& tx) {
      for (int i = 0; i < kProducts; ++i) {
        char sku[16];
        std::snprintf(sku, sizeof sku, "SKU-%06d", i);
        tx.run("INSERT INTO product (id, business_id, sku, name, category, unit, cost_price, selling_price, vat_code, "
               "hs_code, active, kind, version) VALUES (?1, ?2, ?3, ?4, 'Hardware', 'each', 100, ?5, 'standard', ?6, "
               "?7, 'stock', 1)",
               {kestro::bench::benchId(static_cast<std::uint64_t>(i), 'p'), kBusiness, std::string(sku),
                kItems[i % kItems.size()] + " " + std::to_string(i), std::int64_t{150 + i % 900},
                i % 3 == 0 ? kestro::data::Value() : kestro::data::Value(std::string("73170000")),
                std::int64_t{i % 50 == 0 ? 0 : 1}});
      }
    });
    db().exec("ANALYZE");
    // Read once, so that neither side pays for the first reading of the file.
    benchmark::DoNotOptimize(kestro::data::CoreRepository(db()).listAllProducts(kBusiness).size());
  }
  kestro::testing::TempDatabase temp_;
  kestro::data::Business business_;
  kestro::data::Branch branch_;
};

void BM_PhoneProfile_Baseline_PlainRead(benchmark::State& state) {
  kestro::bench::runBareStatements(state, ProfileShop::get().path(),
                                   {"SELECT id, name, sku, barcode, category, unit, selling_price, vat_code, hs_code "
                                    "FROM product WHERE business_id = 'profile-business' AND active = 1"},
                                   true);
}
BENCHMARK(BM_PhoneProfile_Baseline_PlainRead)->Unit(benchmark::kMillisecond);

void BM_PhoneProfile_RepositoryRead(benchmark::State& state) {
  ProfileShop& shop = ProfileShop::get();
  for (auto _ : state) {
    auto rows = kestro::data::CoreRepository(shop.db()).listAllProducts(kBusiness);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["products"] = kProducts;
}
BENCHMARK(BM_PhoneProfile_RepositoryRead)->Unit(benchmark::kMillisecond);

void BM_PhoneProfile_ProfileAndStamp(benchmark::State& state) {
  ProfileShop& shop = ProfileShop::get();
  const auto build = [&] {
    return kestro::phones::buildStampedPhoneProfile({.business = shop.business(),
                                                     .branch = shop.branch(),
                                                     .paymentDetails = nlohmann::json::array(),
                                                     .nowIso = "2026-12-17T08:00:00.000Z"},
                                                    kestro::phones::readProfileProducts(shop.db(), kBusiness));
  };
  // A fast profile that lost a product or its stamp would measure nothing worth having.
  const auto once = build();
  const std::size_t bytes = once.text.size();
  const auto active = static_cast<std::size_t>(kProducts - (kProducts + 49) / 50);  // every 50th is inactive
  if (nlohmann::json::parse(once.text)["products"].size() != active ||
      once.stamp != kestro::phones::phoneProfileStamp(once.text)) {
    state.SkipWithError("The profile read for the benchmark is not the profile the till sends.");
    return;
  }
  for (auto _ : state) {
    const auto profile = build();
    benchmark::DoNotOptimize(profile.stamp.data());
  }
  state.counters["products"] = kProducts;
  state.counters["profile_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PhoneProfile_ProfileAndStamp)->Unit(benchmark::kMillisecond);
KESTRO_TIME_TARGET("BM_PhoneProfile_ProfileAndStamp", 0, "BM_PhoneProfile_Baseline_PlainRead", 3);

}  // namespace
}  // namespace kestro_bench_phone_profile
