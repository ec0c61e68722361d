// The industry templates: the defaults a kind of shop starts from, and sample catalogues whose
// codes are unique and whose tariff codes are whole eight-digit codes.
#include "app/stock/industries.h"

#include <gtest/gtest.h>

#include <set>

namespace kestro::stock {
namespace {

TEST(Industries, TemplatesAndTheirSamples) {
  ASSERT_EQ(industries().size(), INDUSTRY_COUNT);
  EXPECT_EQ(industryById("nope").id, "general_retail");
  EXPECT_EQ(industryById("hardware").units.size(), UNITS.size() + 3);
  EXPECT_EQ(industryById("hardware").units.back(), "bar");
  EXPECT_EQ(industryById("pharmacy").defaultUnit, "pack");
  EXPECT_EQ(industryById("pharmacy").defaultVat, "exempt");
  EXPECT_EQ(industryById("restaurant").categories.front(), "Mains");
  std::set<std::string_view> skus;
  std::size_t total = 0;
  for (const IndustryTemplate& t : industries()) {
    for (const SampleProduct& s : t.samples) {
      skus.insert(s.sku);
      ++total;
      EXPECT_EQ(s.hsCode.size(), 8u) << s.sku;
    }
  }
  EXPECT_EQ(total, 28u);
  EXPECT_EQ(skus.size(), total);
}

}  // namespace
}  // namespace kestro::stock
