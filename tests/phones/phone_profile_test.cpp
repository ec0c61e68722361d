// The phone profile: its members in order, the active products in the collator's order, and a
// stamp that changes with a price and not with the time it was made.
#include <gtest/gtest.h>

#include "app/phones/phone_profile.h"

namespace kestro::phones {
namespace {

using nlohmann::json;

// Sets only what these tests look at; the remaining members keep the defaults of `data::Product`.
data::Product product(const std::string& id, const std::string& name, std::int64_t price, bool active = true) {
  data::Product p;
  p.id = id;
  p.name = name;
  p.sku = "SKU-" + id;
  p.sellingPrice = price;
  p.active = active;
  return p;
}

TEST(PhoneProfile, ActiveProductsByNameAndAStampThatFollowsThePrices) {
  data::Business b;
  b.id = "biz";
  b.name = "Chipo's Hardware";
  data::Branch branch{"br", "biz", "Main", "12 Speke Ave", "Africa/Harare"};
  // Given out of name order, with an inactive product at the end. The accented É must sort among
  // the E names; by plain bytes it would come after "nails".
  std::vector<data::Product> products = {product("p1", "nails", 450), product("p2", "Émulsion paint", 2000),
                                         product("p3", "Bolts", 100), product("p4", "Old stock", 1, false)};
  // This is Bolts, third here but first once sorted, which is why its code is looked for at index
  // 0 below.
  products[2].hsCode = "7318.15";
  const json details = json::array({{{"id", "d1"}, {"heading", "Banking Details"}}});
  const std::string profile = buildPhoneProfile({b, branch, details, products, "2026-12-17T08:00:00.000Z"});
  // `rfind` with position 0 can match only at the very start, so this is a test of the prefix. It
  // works on the raw text because parsing would lose the order of the members.
  EXPECT_EQ(profile.rfind(R"({"kind":"kestro.phone-profile","version":1,"exportedAt":"2026-12-17T08:00:00.000Z","standardRateBp":1550,"business":{"id":"biz","name":"Chipo's Hardware",)", 0), 0u)
      << profile;
  const json parsed = json::parse(profile);
  std::vector<std::string> names;
  for (const auto& p : parsed["products"]) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Bolts", "Émulsion paint", "nails"}));
  EXPECT_EQ(parsed["products"][0]["hs_code"], "7318.15");
  EXPECT_EQ(parsed["products"][1]["hs_code"], nullptr);
  EXPECT_EQ(parsed["branch"], json({{"id", "br"}, {"name", "Main"}, {"address", "12 Speke Ave"}}));
  EXPECT_EQ(parsed["paymentDetails"], details);
  EXPECT_EQ(parsed["business"]["vat_registered_from"], nullptr);

  // Only the time differs, so the text must change while the stamp stays the same.
  const std::string later = buildPhoneProfile({b, branch, details, products, "2026-12-18T09:00:00.000Z"});
  EXPECT_NE(later, profile);
  EXPECT_EQ(phoneProfileStamp(later), phoneProfileStamp(profile));
  EXPECT_EQ(phoneProfileStamp(profile).size(), 64u);
  // The profile is made again with the first time, so the price going from 450 to 500 is the only
  // thing that can move the stamp.
  products[0].sellingPrice = 500;
  EXPECT_NE(phoneProfileStamp(buildPhoneProfile({b, branch, details, products, "2026-12-17T08:00:00.000Z"})),
            phoneProfileStamp(profile));
}

}  // namespace
}  // namespace kestro::phones
