// The built-in tariff as generated from the published file, and its ranked search and lookup.
#include "app/stock/hs_tariff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kestro::stock {
namespace {

double scoreOf(std::string_view code, std::string_view description, std::string_view query) {
  std::vector<std::string> words;
  const std::string norm = normaliseHsText(query);
  std::size_t at = 0;
  while (at < norm.size()) {
    std::size_t end = norm.find(' ', at);
    if (end == std::string::npos) end = norm.size();
    if (end - at > 1) words.push_back(norm.substr(at, end - at));
    at = end + 1;
  }
  return hsMatchScore(code, description, query, words);
}

TEST(HsTariffTest, TheTableIsTheTariffsEightDigitRowsInOrder) {
  const auto tariff = hsTariff();
  ASSERT_EQ(tariff.size(), 6633u);
  EXPECT_EQ(hsCodeCount(), 6636u);
  EXPECT_STREQ(tariff.front().code, "01012100");
  EXPECT_STREQ(tariff.front().description, "Pure-bred breeding animals");
  for (std::size_t i = 1; i < tariff.size(); ++i) {
    ASSERT_LT(std::string_view(tariff[i - 1].code), std::string_view(tariff[i].code));
    const std::string_view d = tariff[i].description;
    const auto characters = std::count_if(d.begin(), d.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    ASSERT_LE(characters, 110) << tariff[i].code;
  }
  const auto hammer = lookupHsCode("82052000");
  ASSERT_TRUE(hammer);
  EXPECT_EQ(hammer->description, "Hammers and sledge hammers");
  // The code's own line only, never its heading after the dash.
  EXPECT_EQ(lookupHsCode("30049090")->description, "Other");
  EXPECT_FALSE(lookupHsCode("98090090"));
}

TEST(HsTariffTest, SearchRanksAsTheRulesSay) {
  const auto hammer = searchHsCodes("hammer");
  ASSERT_FALSE(hammer.empty());
  EXPECT_EQ(hammer.front().code, "82052000");
  EXPECT_DOUBLE_EQ(scoreOf("82052000", "Hammers and sledge hammers", "hammer"), 115);

  const auto heading = searchHsCodes("3004", {}, 100);
  ASSERT_EQ(heading.size(), 21u);
  EXPECT_EQ(heading.front().code, "30041000");
  EXPECT_EQ(heading.back().code, "30049090");
  EXPECT_DOUBLE_EQ(scoreOf("30041000", "x", "3004"), 996);
  EXPECT_EQ(searchHsCodes("8205.20").front().code, "82052000");
  EXPECT_DOUBLE_EQ(scoreOf("82052000", "x", "8205.20"), 999);

  EXPECT_TRUE(searchHsCodes("h").empty());
  EXPECT_TRUE(searchHsCodes("a b c").empty());
  EXPECT_TRUE(searchHsCodes("  ").empty());
  EXPECT_EQ(searchHsCodes("tools", {}, 3).size(), 3u);
}

// A shop types what it sells; the tariff names the heading once and its eight-digit lines by
// packing or fat content, and calls some goods by other words.
TEST(HsTariffTest, EverydayGoodsAreFoundUnderTheHeadingsThatNameThem) {
  struct Case {
    const char* query;
    const char* heading;  // every one of the first hits starts so (0401 has four eight-digit codes)
    std::size_t first;
  };
  for (const Case& c : {Case{"rice", "1006", 5}, Case{"maize meal", "110", 3}, Case{"fresh milk", "0401", 4},
                        Case{"mealie meal", "110220", 2}}) {
    const auto hits = searchHsCodes(c.query, {}, 25);
    ASSERT_GE(hits.size(), c.first) << c.query;
    for (std::size_t i = 0; i < c.first; ++i) {
      EXPECT_TRUE(hits[i].code.starts_with(c.heading)) << c.query << ": " << hits[i].code << " " << hits[i].description;
    }
  }
  // Meal of maize itself, not only its flour.
  const auto maize = searchHsCodes("maize meal", {}, 5);
  EXPECT_TRUE(std::any_of(maize.begin(), maize.end(), [](const HsCodeHit& h) { return h.code == "11031320"; }));
  // A word inside another is a weak hint, never a whole match: "rice" is not "liquorice" or "price".
  EXPECT_LT(scoreOf("1", "Liquorice", "rice"), 100);
  EXPECT_DOUBLE_EQ(hsMatchScore("10063020", "Pre-packed for retail sale", "rice", {"rice"}, "Rice / wholly milled rice"),
                   100 + 12 - 6);
}

TEST(HsTariffTest, OwnAndServiceCodesRankAboveAndLookUpFirst) {
  const std::vector<data::HsCodeEntry> own = {{"82052000", "Hammers and sledge hammers"}, {"12345678", "Cellphone airtime"}};
  const auto hits = searchHsCodes("hammer", own);
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0], (HsCodeHit{"82052000", "Hammers and sledge hammers", true, false}));
  EXPECT_EQ(hits[1], (HsCodeHit{"82052000", "Hammers and sledge hammers", false, false}));

  const auto services = searchHsCodes("services exempt");
  ASSERT_FALSE(services.empty());
  EXPECT_EQ(services.front(), (HsCodeHit{"99003000", "Services exempt from VAT", false, true}));

  EXPECT_EQ(lookupHsCode(" 12345678 ", own)->description, "Cellphone airtime");
  EXPECT_TRUE(lookupHsCode("82052000", own)->custom);
  EXPECT_TRUE(lookupHsCode("99001000")->service);
  const auto four = lookupHsCode("3004");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->code, "3004");
  EXPECT_EQ(four->description, lookupHsCode("30041000")->description);
  EXPECT_FALSE(lookupHsCode("3099"));
  EXPECT_FALSE(lookupHsCode(""));
}

TEST(HsTariffTest, NormalisesTextToWordsOfLettersAndDigits) {
  EXPECT_EQ(normaliseHsText("  Hammers, AND--sledge   hammers! "), "hammers and sledge hammers");
  EXPECT_EQ(normaliseHsText("8205.20"), "8205 20");
  EXPECT_EQ(normaliseHsText("***"), "");
}

}  // namespace
}  // namespace kestro::stock
