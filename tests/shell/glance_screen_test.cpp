// The Glance screen's wording and geometry, and the card layout: normalising what is stored,
// the editor's moves, the chart scales and the texts of ranges, comparisons and the greeting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/shell/glance_figures.h"
#include "app/shell/glance_layout.h"
#include "app/shell/glance_screen.h"
#include "base/clock.h"

namespace kestro::shell {
namespace {

using nlohmann::json;

// Turning the literals into std::string makes EXPECT_EQ compare text, element by element and in
// order, with a layout's own lists.
std::vector<std::string> ids(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(GlanceLayout, NormalisingPutsMissingCardsAfterTheirNearestStandardNeighbour) {
  // Only tax and pl are stored, in the reverse of their standard order, and that order is kept.
  // Each missing card ends up behind all the cards that precede it in the standard order: vat
  // stands right after tax there, yet it lands behind money here, because money also comes before
  // it.
  EXPECT_EQ(normaliseGlanceLayout(json{{"order", {"tax", "pl"}}}).order,
            ids({"tax", "pl", "expenses", "takings", "cashflow", "invoices", "money", "vat", "stock", "products",
                 "contracts", "plant", "kitchen"}));
  struct Case {
    const char* name;
    json stored;
    GlanceLayout want;
  };
  const GlanceLayout standard = standardGlanceLayout();
  // The variant the cases below expect: the first two standard cards swapped, so expenses leads
  // pl, and stock hidden.
  GlanceLayout moved = standard;
  std::swap(moved.order[0], moved.order[1]);
  moved.hidden = {"stock"};
  // Stored layouts are repaired and not rejected. A value that is not an object gives the standard
  // layout, unknown ids are dropped and repeats collapse to one, in the order and in the hidden
  // list alike. The last case lacks only kitchen, which is put back at the end without disturbing
  // the swapped pair.
  const Case cases[] = {
      {"not an object", json::array({"pl"}), standard},
      {"unknown and repeated ids", json{{"order", {"nope", "pl", "pl"}}, {"hidden", {"x", "stock", "stock"}}},
       GlanceLayout{standard.order, {"stock"}}},
      {"a kept order and hidden card", json{{"order", moved.order}, {"hidden", {"stock"}}}, moved},
      {"a card added later goes to its standard place",
       json{{"order", {"expenses", "pl", "takings", "cashflow", "invoices", "money", "tax", "vat", "stock", "products",
                       "contracts", "plant"}}},
       GlanceLayout{moved.order, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseGlanceLayout(c.stored), c.want) << c.name;
}

TEST(GlanceLayout, TheEditorMovesAmongOfferedCardsAndHidesByTicking) {
  const json offered = {"pl", "expenses", "takings", "cashflow", "invoices", "money", "tax", "vat", "stock", "products"};
  // The editor works from its arguments: each call takes a layout and returns the changed one, so
  // the test feeds every result into the next call. Without an op it only describes the rows, one
  // for each offered card.
  json e = glanceLayoutEditor({{"layout", toJson(standardGlanceLayout())}, {"offered", offered}});
  ASSERT_EQ(e["rows"].size(), 10u);
  EXPECT_FALSE(e["rows"][0]["canUp"]);
  EXPECT_FALSE(e["rows"][9]["canDown"]);
  EXPECT_EQ(e["rows"][9]["downLabel"], "Move Top products down");

  // Stock goes from index 8 to 7 and trades places with vat.
  e = glanceLayoutEditor({{"layout", e["layout"]}, {"offered", offered}, {"op", "up"}, {"card", "stock"}});
  e = glanceLayoutEditor({{"layout", e["layout"]}, {"offered", offered}, {"op", "toggle"}, {"card", "pl"}});
  const GlanceLayout l = normaliseGlanceLayout(e["layout"]);
  // Still index 7 after pl was hidden: hiding records the id in the hidden list and leaves the
  // card in the order, so ticking it again can bring it back to its place.
  EXPECT_EQ(l.order[7], "stock");
  EXPECT_EQ(l.order[8], "vat");
  EXPECT_EQ(l.hidden, ids({"pl"}));
  EXPECT_EQ(e["visible"][0], "expenses");
  // The last offered card moves down past nothing: the cards not offered keep their places.
  e = glanceLayoutEditor({{"layout", e["layout"]}, {"offered", offered}, {"op", "down"}, {"card", "products"}});
  // Contracts, plant and kitchen follow products in the full order but have no row here, so
  // products may not step over them.
  EXPECT_EQ(normaliseGlanceLayout(e["layout"]).order.back(), "kitchen");
  EXPECT_EQ(normaliseGlanceLayout(glanceLayoutEditor({{"standard", true}})["layout"]), standardGlanceLayout());
}

TEST(GlanceScreen, ChartCeilingsAndAxisLabels) {
  struct Case {
    std::int64_t largest, top;
  };
  // Ceilings go up by 1, 2, 2.5 and 5 times a power of ten, and a figure already on a step keeps
  // it: 100 stays 100, while 101 goes to 200. Zero and negative figures get 100, so the scale
  // never has a zero height.
  const Case cases[] = {{0, 100}, {-5, 100}, {100, 100}, {101, 200}, {201, 250}, {251, 500},
                        {501, 1000}, {1000, 1000}, {1001, 2000}, {2400, 2500}, {2600, 5000}, {730000, 1000000}};
  for (const auto& c : cases) EXPECT_EQ(chartCeiling(c.largest), c.top) << c.largest;
  // Amounts are in minor units. Cents show only when there are some, and 1000000 (10,000.00) is
  // already shortened to thousands with one decimal.
  EXPECT_EQ(axisLabel(250000, "USD"), "$2,500");
  EXPECT_EQ(axisLabel(12550, "USD"), "$125.50");
  EXPECT_EQ(axisLabel(0, "USD"), "$0");
  EXPECT_EQ(axisLabel(2500000, "USD"), "$25.0k");
  EXPECT_EQ(axisLabel(1000000, "ZWG"), "ZWG 10.0k");
  EXPECT_EQ(axisLabel(-500000, "USD"), "-$5,000");
}

TEST(GlanceScreen, RangeComparisonAndGreetingTexts) {
  EXPECT_EQ(glanceRangeText("month", "2026-03-01", "2026-03-14"), "1 to 14 March");
  EXPECT_EQ(glanceRangeText("year", "2026-01-01", "2026-03-14"), "1 January to 14 March");
  EXPECT_EQ(glanceRangeText("lastMonth", "2026-02-01", "2026-02-28"), "February");
  EXPECT_EQ(glanceCompareRangeText("month", "2026-03-14"), "the same days of February");
  // The date passed is today, not the range's end: in March last month is February, so it is
  // compared with January.
  EXPECT_EQ(glanceCompareRangeText("lastMonth", "2026-03-14"), "January");
  EXPECT_EQ(glanceCompareRangeText("year", "2026-03-14"), "the same days last year");

  struct Case {
    json comparison;
    const char* text;
    const char* direction;
  };
  // The sign of changePct becomes the word and the direction. It is null when the earlier figure
  // is zero, as no percentage can be taken of nothing; nowMinor then decides between no income at
  // all and nothing to compare with.
  const Case cases[] = {
      {{{"nowMinor", 1125}, {"thenMinor", 1000}, {"changePct", 12.5}}, "Income up 12.5% on February", "up"},
      {{{"nowMinor", 500}, {"thenMinor", 1000}, {"changePct", -50.0}}, "Income down 50.0% on February", "down"},
      {{{"nowMinor", 1000}, {"thenMinor", 1000}, {"changePct", 0.0}}, "Income level with February", ""},
      {{{"nowMinor", 0}, {"thenMinor", 0}, {"changePct", nullptr}}, "No income either time", ""},
      {{{"nowMinor", 700}, {"thenMinor", 0}, {"changePct", nullptr}}, "Nothing to compare with in February", ""},
  };
  for (const auto& c : cases) {
    const ComparisonLine l = comparisonLine("Income", c.comparison, "February");
    EXPECT_EQ(l.text, c.text);
    EXPECT_EQ(l.direction, c.direction);
  }
  // Harare is two hours ahead of UTC (the tests run there).
  EXPECT_EQ(glanceGreeting(*base::instantMillis("2026-12-16T09:59:00Z"), "Tendai Moyo"), "Good morning, Tendai");
  // 10:00 UTC is noon in Harare, so the afternoon starts exactly at twelve, and 09:59 is still
  // morning. An empty name drops the comma too.
  EXPECT_EQ(glanceGreeting(*base::instantMillis("2026-12-16T10:00:00Z"), ""), "Good afternoon");
  EXPECT_EQ(glanceGreeting(*base::instantMillis("2026-12-16T15:00:00Z"), "Rudo"), "Good evening, Rudo");
}

// The first item points to a tab the caller leaves out of openable, the others to one it includes,
// so both wordings can be checked.
json attention(int n) {
  json items = json::array();
  for (int i = 0; i < n; ++i) {
    items.push_back({{"id", "i" + std::to_string(i)}, {"severity", "soon"}, {"tab", i == 0 ? "backup" : "stocktake"},
                     {"title", "t"}, {"detail", "d"}});
  }
  return items;
}

TEST(GlanceScreen, ShowAllOnlyPastThreeItemsAndSetUpOnlyWithItsChecklist) {
  GlanceScreenInput in;
  in.readAtMs = *base::instantMillis("2026-12-16T08:00:00Z");
  in.layout = standardGlanceLayout();
  in.openable = {{"stocktake", "Stock Take"}};
  json figures = {{"asAt", "2026-12-16"}, {"currency", "USD"}, {"attention", attention(3)}, {"setup", nullptr}};
  json s = glanceScreen(figures, in);
  EXPECT_TRUE(s["attention"]["showAll"].is_null());
  EXPECT_TRUE(s["tabs"].empty());
  EXPECT_EQ(s["attention"]["items"][0]["elsewhere"], "At the counter");
  EXPECT_EQ(s["attention"]["items"][1]["open"]["label"], "Open Stock Take");
  EXPECT_EQ(s["header"]["dateLine"], "Wednesday 16 December 2026, as the books stood at 10:00");

  figures["attention"] = attention(4);
  // One of the two steps is done, which gives both "1 of 2" on the tab and "1 step left" in the
  // heading.
  figures["setup"] = json::array({{{"id", "backup"}, {"tab", "backup"}, {"done", true}, {"title", "x"}, {"detail", "y"}},
                                  {{"id", "staff"}, {"tab", "users"}, {"done", false}, {"title", "x"}, {"detail", "y"}}});
  s = glanceScreen(figures, in);
  EXPECT_EQ(s["attention"]["showAll"], "Show all 4");
  ASSERT_EQ(s["tabs"].size(), 2u);
  EXPECT_EQ(s["tabs"][1]["label"], "Get set up 1 of 2");
  EXPECT_EQ(s["setup"]["heading"], "1 step left before the books run themselves");
  EXPECT_EQ(s["setup"]["items"][0]["words"], "Done");
}

TEST(GlanceScreen, CardsFollowTheLayoutAndAbsentFiguresDrawNoCard) {
  GlanceInputs in;
  in.today = "2026-12-16";
  in.nowMs = *base::instantMillis("2026-12-16T08:00:00Z");
  // Income of 100000 less rent of 30000 gives the $700.00 profit. The comparison is of income
  // alone: 100000 against 80000 is up 25%.
  in.plBalances = std::vector<books::BalanceRow>{{"4000", "Sales", "income", {}, 0, 100000},
                                                 {"6100", "Rent", "expense", {}, 30000, 0}};
  in.plPrior = std::vector<books::BalanceRow>{{"4000", "Sales", "income", {}, 0, 80000}};
  in.takingsByDay = std::vector<data::DayTakings>{{"2026-12-16", "USD", 11600}, {"2026-12-01", "USD", 5000}};
  GlanceScreenInput screen;
  screen.readAtMs = in.nowMs;
  screen.layout = normaliseGlanceLayout(json{{"order", {"takings", "pl"}}, {"hidden", {"expenses"}}});
  screen.openable = {{"financials", "Financial Reports"}};
  const json s = glanceScreen(buildGlance(in), screen);
  // Expenses is missing because it is hidden, although the balances include rent; the other cards
  // are missing because they were given no figures.
  EXPECT_EQ(s["visible"], json({"takings", "pl"}));
  const json& pl = s["cards"]["pl"];
  EXPECT_EQ(pl["value"], "$700.00");
  EXPECT_EQ(pl["caption"], "Net profit, 1 to 16 December");
  EXPECT_EQ(pl["compare"]["text"], "Income up 25.0% on the same days of November");
  EXPECT_EQ(pl["open"]["label"], "Open Financial Reports");
  const json& takings = s["cards"]["takings"];
  EXPECT_EQ(takings["caption"], "Including VAT, sales on 2 of 30 days");
  EXPECT_EQ(takings["foot"], "Best day 16 Dec, $116.00");
  // The best day, 11600, rounds up to a ceiling of 20000, the $200 of the top guide.
  EXPECT_EQ(takings["chart"]["guides"][0]["label"], "$200");
  EXPECT_EQ(takings["chart"]["hovers"].size(), 30u);
  // Days without sales get a hover too, oldest first, so index 29 is today.
  EXPECT_EQ(takings["chart"]["hovers"][29]["title"], "16 Dec: $116.00");
  EXPECT_EQ(takings["chart"]["labels"].back()["text"], "Today");
  EXPECT_EQ(takings["chart"]["description"], "Takings each day for 30 days, today $116.00");
}

}  // namespace
}  // namespace kestro::shell
