// The Glance's VAT registration-watch card: its rolling twelve-month chart, solid to today and
// dashed at this pace to the crossing, against the threshold; and its notes.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/fiscal/tax_reports_view.h"
#include "app/fiscal/vat.h"
#include "app/fiscal/vat_schedules.h"
#include "app/fiscal/vat_schedules_text.h"
#include "app/shell/glance_layout.h"
#include "app/shell/glance_screen.h"
#include "base/clock.h"

namespace kestro::shell {
namespace {

using nlohmann::json;

// Builds VAT figures from a handful of made-up sales, turns them into JSON and draws the Glance
// screen from them, then checks the card's chart, labels and notes. `sale` makes an invoice with a
// dollar amount unless a currency is given, in which case it has no dollar amount and stands for a
// sale without a rate. `vatCard` takes the figures the rest of the way to the card. The day is
// fixed at 10 June 2026 in the figures, the watch input and the time of reading, and the three
// must agree.
fiscal::VatDoc sale(const std::string& date, std::int64_t standard, std::optional<std::string> currency = {}) {
  fiscal::VatDoc d;
  d.id = "s" + date;
  d.date = date;
  d.kind = "invoice";
  d.currency = currency.value_or("USD");
  if (!currency) d.usd = fiscal::VatDocUsd{standard, 0, 0, 0};
  return d;
}

// Supplies just the parts of the Glance this card needs, with an empty attention list and no
// setup, and returns the one card from the finished screen.
json vatCard(const fiscal::VatGlance& g) {
  GlanceScreenInput in;
  in.readAtMs = *base::instantMillis("2026-06-10T08:00:00Z");
  in.layout = standardGlanceLayout();
  const json figures = {{"asAt", "2026-06-10"}, {"currency", "USD"}, {"attention", json::array()},
                        {"setup", nullptr}, {"vat", fiscal::toJson(g)}};
  return glanceScreen(figures, in)["cards"]["vat"];
}

// The sales add up to 1000000 + 31 × 20000 = 1620000, the $16,200.00 expected at today's point.
// The ZWG sale has no dollar amount, so it shows up only in a note.
TEST(GlanceVatCard, TheWatchChartRunsToTodayAndOnAtThisPaceToTheCrossing) {
  fiscal::VatWatchInput in;
  in.today = "2026-06-10";
  in.docs.push_back(sale("2025-08-15", 1000000));
  for (int d = 1; d <= 31; ++d) {  // US$200 a day lately
    char date[16];
    std::snprintf(date, sizeof date, "2026-05-%02d", d);
    in.docs.push_back(sale(date, 20000));
  }
  in.docs.push_back(sale("2026-06-01", 5000, "ZWG"));
  fiscal::VatGlance g;
  g.kind = "watch";
  g.watch = fiscal::buildVatWatch(in);
  g.whatIf = fiscal::VatPosition{100, 300, -200};
  g.whatIfPricesUp = fiscal::VatPosition{1550, 300, 1250};
  g.suppliersWithoutVatNumber = 2;
  // A crossing date is required before the rest makes sense, since the dashed line and the fourth
  // label come from it.
  ASSERT_TRUE(g.watch->crossesOn);
  const std::size_t n = g.watch->points.size();
  ASSERT_GT(n, 13u);  // twelve month ends and today, then the months at this pace

  const json card = vatCard(g);
  const json& chart = card["chart"];
  EXPECT_EQ(chart["kind"], "watch");
  EXPECT_EQ(chart["hovers"].size(), n);
  // Points 0 to 11 are the month ends from June 2025 to May 2026, and point 12 is today. The first
  // is $0.00 because the earliest sale is in August 2025.
  EXPECT_EQ(chart["hovers"][0]["title"], "Twelve months to 30 June 2025: $0.00");
  EXPECT_EQ(chart["hovers"][12]["title"], "Twelve months to 10 June 2026: $16,200.00");
  EXPECT_NE(chart["hovers"][n - 1]["title"].get<std::string>().find(", at this pace"), std::string::npos);
  // The solid line ends at today, where the dashed one begins.
  const std::string line = chart["line"], forecast = chart["forecast"];
  // Points are separated by spaces, so this compares the last point of the solid line with the
  // first of the dashed one. A difference would leave a gap at today.
  EXPECT_EQ(line.substr(line.rfind(' ') + 1), forecast.substr(0, forecast.find(' ')));
  // The scale reaches past 1.1 times the threshold, which has its own line.
  EXPECT_EQ(chart["guides"][0]["label"], axisLabel(5000000, "USD"));
  EXPECT_EQ(chart["threshold"]["label"], axisLabel(2500000, "USD"));
  EXPECT_LT(chart["threshold"]["y"].get<double>(), chart["guides"][1]["y"].get<double>());
  std::vector<std::string> labels;
  for (const auto& l : chart["labels"]) labels.push_back(l["text"]);
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0], "Jun 2025");
  EXPECT_EQ(labels[2], "Today");
  const std::string crossing = fiscal::monthYear(g.watch->points.back().date);  // "March 2027"
  // Shortens the month to three letters and keeps the year, so "March 2027" becomes "Mar 2027".
  EXPECT_EQ(labels[3], crossing.substr(0, 3) + crossing.substr(crossing.find(' ')));
  EXPECT_EQ(chart["description"],
            "Taxable sales in the twelve months to each month end, now $16,200.00, against a threshold of $25,000.00");

  const json& notes = card["paragraphs"];
  // Looks for a paragraph with exactly this text, wherever it stands among the notes.
  auto said = [&](const std::string& text) {
    for (const auto& p : notes) {
      if (p == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(said("With prices raised by 15.5% instead, so the customer pays the VAT: VAT you would have paid "
                   "ZIMRA $12.50."));
  EXPECT_TRUE(said("No VAT number on record for 2 suppliers, so nothing bought from them counts as claimable."));
  EXPECT_TRUE(said("1 sale in another currency has no exchange rate for its date, so it is not counted here. Enter "
                   "the rates under Exchange Rates."));
}

TEST(GlanceVatCard, OnePointDrawsNoChartAndNothingToNoteSaysNothing) {
  fiscal::VatGlance g;
  g.kind = "watch";
  fiscal::VatWatchInput in;
  in.today = "2026-06-10";
  g.watch = fiscal::buildVatWatch(in);
  // Cut to one point by hand, since a line needs at least two.
  g.watch->points.resize(1);
  const json card = vatCard(g);
  EXPECT_TRUE(card["chart"].is_null());
  // With no suppliers lacking a number and no sale lacking a rate, these notes must be left out
  // altogether, not shown with a count of 0.
  for (const auto& p : card["paragraphs"]) {
    EXPECT_EQ(p.get<std::string>().find("No VAT number"), std::string::npos);
    EXPECT_EQ(p.get<std::string>().find("exchange rate"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestro::shell
