/*
 * Turns the figures already gathered for the dashboard into JSON cards of finished text, bar
 * lengths and chart coordinates, so amounts leave here formatted. One dispatcher takes a card id,
 * first checks whether an input behind that card failed to load, and only then calls the card's
 * builder. Each builder reads its own group of figures, fills in a common skeleton and returns
 * null when that group is absent. The charts share one fixed box and one vertical scale function.
 * Nothing is kept between calls: the context carries the figures, the currency, today's date and
 * the screens that can be opened.
 */
#include "app/shell/glance_cards.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/fiscal/vat.h"
#include "app/shell/glance_figures.h"
#include "base/clock.h"

namespace kestro::shell::cards {

using nlohmann::json;

namespace {

// Indexed by month number less one, so a month must be checked or known to be 1 to 12 before it is
// used here.
constexpr std::array<std::string_view, 12> SHORT_MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because weekdayOf computes its index with Sunday as 0.
constexpr std::array<std::string_view, 7> GLANCE_CARDS_WEEKDAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
// Used in rotation, so a fifth slice takes the first colour again. The expenses card walks the
// same lines in the same order for its rows, which keeps each row's colour equal to its slice's.
constexpr std::array<std::string_view, 4> RING_COLOURS = {"#0f6f80", "#1f9bb0", "#62bccb", "#a9dbe4"};

// The chart box and the plotting area inside it, room left for the value labels and the dates.
constexpr double BOX_W = 320, BOX_H = 130, LEFT = 48, RIGHT = 316, TOP = 8, BOTTOM = 108;

// Reads a whole number leniently: a missing key, a null or a fractional number all give 0. Where
// "not known" must look different from zero, the caller has to test the field itself first, as
// invoicesCard does for the amount received.
std::int64_t i64(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::int64_t absOf(std::int64_t v) { return v < 0 ? -v : v; }

// The contains test has to come first, because reading a missing key from a const json object is
// undefined rather than null.
bool present(const json& figures, const char* key) { return figures.contains(key) && !figures[key].is_null(); }

// Null when the tab is not among the openable ones, which leaves the card without its link. The
// label uses the name held in that map, not the tab id.
json openOf(const CardContext& c, std::string_view tab) {
  auto it = c.input.openable.find(tab);
  if (it == c.input.openable.end()) return nullptr;
  return {{"tab", tab}, {"label", "Open " + it->second}};
}

// One decimal place, used for both chart coordinates and percentages. The buffer holds 31
// characters, ample for those; anything longer would be cut short rather than overrun.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The skeleton under every card. A key a builder leaves alone stays null or an empty array instead
// of being absent, so new common keys belong here. Extras such as split, meter, fiscal and
// rowsHeading are added only by the cards that use them, and a reader has to allow for their
// absence.
json base(std::string_view id, std::string_view title, const CardContext& c, std::string_view tab) {
  return {{"id", id}, {"title", title}, {"picker", nullptr}, {"note", nullptr}, {"value", nullptr},
          {"caption", nullptr}, {"compare", nullptr}, {"bars", json::array()}, {"rows", json::array()},
          {"list", json::array()}, {"chart", nullptr}, {"paragraphs", json::array()}, {"empty", nullptr},
          {"foot", nullptr}, {"open", openOf(c, tab)}};
}

// The option is the name of the setting the choice belongs to, which lets two cards offer the same
// periods and still be set separately. The choices come from GLANCE_PERIOD_IDS, so a period added
// there appears here too.
json periodPicker(std::string_view value, std::string_view option) {
  json options = json::array();
  for (auto p : GLANCE_PERIOD_IDS) options.push_back({{"value", p}, {"label", glancePeriodLabel(p)}});
  return {{"option", option}, {"value", value}, {"options", std::move(options)}};
}

// The values are numbers, not strings, matching the day counts the takings and products cards read
// from their figures.
json daysPicker(int value, std::string_view option) {
  json options = json::array();
  for (int d : {7, 30, 90}) options.push_back({{"value", d}, {"label", "Last " + std::to_string(d) + " days"}});
  return {{"option", option}, {"value", value}, {"options", std::move(options)}};
}

// An empty direction becomes null, so a line with no rise or fall is told apart from one marked up
// or down.
json compareJson(const ComparisonLine& l) {
  return {{"text", l.text}, {"direction", l.direction.empty() ? json(nullptr) : json(l.direction)}};
}

// Changes only the first byte. The cast to unsigned char matters because toupper is undefined for
// a negative char.
std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Maps an amount to a height in the box, where y grows downwards: bottom lands on 108 and top on
// 8. With top 1000 and bottom 0, an amount of 250 gives 108 - 0.25 * 100 = 83. The top must be
// above the bottom, as their difference is the divisor.
double yOf(std::int64_t v, std::int64_t top, std::int64_t bottom) {
  const double span = static_cast<double>(top - bottom);
  return BOTTOM - (static_cast<double>(v - bottom) / span) * (BOTTOM - TOP);
}

// Counts days from 1 January 1970, a Thursday, hence the 4 with Sunday as 0. Three days later
// gives (3 + 4) % 7 = 0, Sunday. The second remainder keeps earlier dates in range: -5 gives -1,
// then 6, Saturday, where a single remainder would index before the array.
std::string weekdayOf(std::string_view date) {
  const std::int64_t days = daysBetween("1970-01-01", date);
  return std::string(GLANCE_CARDS_WEEKDAYS[static_cast<std::size_t>(((days + 4) % 7 + 7) % 7)]);
}

// ---- Charts ----

json takingsChart(const json& daily, const std::string& currency) {
  // Expects the days oldest first with today last, since the last point is labelled "Today" and
  // its amount is quoted in the description.
  const std::size_t n = daily.size();
  // Both extremes start at zero, so the zero line is inside the scale even when every day is
  // positive or every day is negative.
  std::int64_t hi = 0, lo = 0;
  for (const auto& d : daily) {
    hi = std::max(hi, i64(d, "grossMinor"));
    lo = std::min(lo, i64(d, "grossMinor"));
  }
  const std::int64_t top = chartCeiling(hi);
  // A day whose refunds outweigh its sales is negative. The floor is then rounded outwards the
  // same way as the ceiling, by rounding its size and putting the sign back.
  const std::int64_t bottom = lo < 0 ? -chartCeiling(-lo) : 0;
  json guides = json::array();
  auto guide = [&](std::int64_t v) {
    guides.push_back({{"y", yOf(v, top, bottom)}, {"label", axisLabel(v, currency)}});
  };
  // With negative days the middle guide marks zero, the line the shaded area rests on; otherwise
  // it marks half the ceiling.
  if (bottom < 0) {
    guide(top);
    guide(0);
    guide(bottom);
  } else {
    guide(top);
    guide(top / 2);
    guide(0);
  }
  // The points span the full width, so n points have n - 1 gaps: five days are 268 / 4 = 67 apart,
  // at 48, 115, 182, 249 and 316. A single day has no gap, and the test avoids dividing by zero.
  const double step = n > 1 ? (RIGHT - LEFT) / static_cast<double>(n - 1) : 0;
  std::string line, area;
  json hovers = json::array();
  json labels = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = LEFT + step * static_cast<double>(i);
    const double y = yOf(i64(daily[i], "grossMinor"), top, bottom);
    line += (i ? " " : "") + num(x) + "," + num(y);
    const std::string date = daily[i].value("date", "");
    const double w = n > 1 ? step : RIGHT - LEFT;
    // Each hover band is centred on its point. The first would begin half a step left of the plot,
    // over the value labels, so its start is held at LEFT.
    hovers.push_back({{"x", std::max(LEFT, x - w / 2)}, {"width", w}, {"title",
                      shortDay(date) + ": " + money(i64(daily[i], "grossMinor"), currency)}});
  }
  const double zeroY = yOf(0, top, bottom);
  // Closes the line into a shape for shading: down to zero under the first point, along the line,
  // then back to zero under the last. It rests on the zero line, not the bottom of the box, so
  // negative days are shaded below zero.
  if (n > 0) area = num(LEFT) + "," + num(zeroY) + " " + line + " " + num(LEFT + step * static_cast<double>(n - 1)) + "," + num(zeroY);
  // Labels the start, the two thirds and the end: 30 days give 0, 10, 20 and 29. For an empty
  // series the last entry is 0 instead of a wrapped-round n - 1, and the bound check then skips
  // them all.
  for (std::size_t i : {std::size_t{0}, n / 3, 2 * n / 3, n ? n - 1 : 0}) {
    if (i >= n) continue;
    // Short series repeat an index: two days give 0, 0, 1 and 1. The indices never go down, so
    // comparing with the label just added is enough to drop repeats.
    if (!labels.empty() && labels.back()["index"] == i) continue;
    labels.push_back({{"index", i}, {"x", LEFT + step * static_cast<double>(i)},
                      {"text", i == n - 1 ? std::string("Today") : shortDay(daily[i].value("date", ""))}});
  }
  json last = nullptr;
  if (n > 0) last = {{"x", LEFT + step * static_cast<double>(n - 1)}, {"y", yOf(i64(daily[n - 1], "grossMinor"), top, bottom)}};
  return {{"kind", "line"}, {"width", BOX_W}, {"height", BOX_H}, {"top", TOP}, {"bottom", BOTTOM},
          {"left", LEFT}, {"right", RIGHT}, {"line", line}, {"area", area}, {"last", std::move(last)},
          {"guides", std::move(guides)}, {"labels", std::move(labels)}, {"hovers", std::move(hovers)},
          {"description", "Takings each day for " + std::to_string(n) + " days, today " +
                              money(n ? i64(daily[n - 1], "grossMinor") : 0, currency)}};
}

// Draws two bars a week on one shared scale from zero, so money in and money out can be compared
// by eye. The last week given is taken as the current one.
json cashFlowChart(const json& weeks, const std::string& currency) {
  const std::size_t n = weeks.size();
  std::int64_t hi = 0;
  for (const auto& w : weeks) hi = std::max({hi, i64(w, "inMinor"), i64(w, "outMinor")});
  const std::int64_t top = chartCeiling(hi);
  json guides = json::array();
  for (int q = 4; q >= 0; --q) {
    // Multiplies before dividing so whole-number division loses as little as possible. A ceiling
    // of 1000 gives guides at 1000, 750, 500, 250 and 0, and only the top, middle and zero ones
    // carry a label.
    const std::int64_t v = top * q / 4;
    guides.push_back({{"y", yOf(v, top, 0)}, {"label", q == 0 || q == 2 || q == 4 ? json(axisLabel(v, currency)) : json(nullptr)}});
  }
  // Counting at least one week keeps the division valid when the list is empty. Six weeks get
  // about 44.7 units each.
  const double weekW = (RIGHT - LEFT) / static_cast<double>(std::max<std::size_t>(n, 1));
  const double barW = weekW * 0.28;
  json bars = json::array();
  json labels = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const double x0 = LEFT + weekW * static_cast<double>(i);
    const std::string monday = weeks[i].value("monday", "");
    // Offsets and bar width are fractions of the week's width: money in covers 0.18 to 0.46 and
    // money out 0.5 to 0.78, so the bars do not touch. Changing the 0.28 width means checking
    // these offsets too.
    for (const auto& [key, word, offset, kind] :
         {std::tuple{"inMinor", "in", 0.18, "in"}, std::tuple{"outMinor", "out", 0.5, "out"}}) {
      const std::int64_t v = i64(weeks[i], key);
      const double y = yOf(v, top, 0);
      // The y is the bar's upper edge, and the height runs from there down to the baseline, so an
      // amount of zero gives a bar of no height.
      bars.push_back({{"kind", kind}, {"x", x0 + weekW * offset}, {"y", y}, {"width", barW}, {"height", BOTTOM - y},
                      {"title", "Week of " + shortDay(monday) + ": " + word + " " + money(v, currency)}});
    }
    labels.push_back({{"x", x0 + weekW / 2}, {"text", i == n - 1 ? std::string("This week") : shortDay(monday)}});
  }
  return {{"kind", "bars"}, {"width", BOX_W}, {"height", BOX_H}, {"left", LEFT}, {"right", RIGHT}, {"bottom", BOTTOM},
          {"guides", std::move(guides)}, {"bars", std::move(bars)}, {"labels", std::move(labels)},
          {"legend", {"Money in", "Money out"}},
          {"description", "Money in and money out for each of the last " + std::to_string(n) + " weeks"}};
}

// Describes each slice as a dash pattern on a circle whose length counts as 100. Amounts of 6000,
// 3000 and 1000 give dashes "60.0 40.0", "30.0 70.0" and "10.0 90.0", with the second shifted by
// -60.0 and the third by -90.0 so that each starts where the one before ended. The centre then
// reads "60%".
json ringChart(const json& lines) {
  std::int64_t total = 0, largest = 0;
  for (const auto& l : lines) {
    // An account with a net credit counts as nothing, both here and in its own share. Otherwise it
    // would shrink the total and push the other slices past a full circle.
    total += std::max<std::int64_t>(0, i64(l, "amountMinor"));
    largest = std::max(largest, i64(l, "amountMinor"));
  }
  json arcs = json::array();
  double start = 0;
  std::size_t i = 0;
  for (const auto& l : lines) {
    // When nothing positive was spent, every share is 0 instead of a division by zero.
    const double share = total > 0 ? static_cast<double>(std::max<std::int64_t>(0, i64(l, "amountMinor"))) * 100.0 / static_cast<double>(total) : 0;
    arcs.push_back({{"colour", RING_COLOURS[i % RING_COLOURS.size()]},
                    {"dash", num(share) + " " + num(100.0 - share)},
                    {"offset", num(-start)}});
    start += share;
    ++i;
  }
  const double largestShare = total > 0 ? static_cast<double>(largest) * 100.0 / static_cast<double>(total) : 0;
  return {{"kind", "ring"}, {"arcs", std::move(arcs)}, {"centre", std::to_string(static_cast<int>(std::lround(largestShare))) + "%"},
          {"under", "the largest"}};
}

// ---- Cards ----

json plCard(const CardContext& c) {
  if (!present(c.figures, "month")) return nullptr;
  const json& m = c.figures["month"];
  const std::string period = m.value("period", "month");
  const json& span = m["span"];
  json card = base("pl", "Profit and loss", c, "financials");
  card["picker"] = periodPicker(period, "pl");
  const std::int64_t net = i64(m["netProfit"], "nowMinor");
  card["value"] = money(net, c.currency);
  card["caption"] = std::string("Net ") + (net < 0 ? "loss" : "profit") + ", " +
                    glanceRangeText(period, span.value("from", ""), span.value("to", ""));
  const std::int64_t income = i64(m["revenue"], "nowMinor"), cost = i64(m, "costOfSalesMinor"),
                     expenses = i64(m["expenses"], "nowMinor");
  // Bars are scaled to the largest of the three by size, ignoring sign. Income of 1000, cost of
  // 600 and expenses of 250 give 100, 60 and 25 percent. The floor of 1 avoids dividing by zero in
  // a period with no activity, and a negative figure keeps its sign in the text.
  const std::int64_t most = std::max({absOf(income), absOf(cost), absOf(expenses), std::int64_t{1}});
  for (const auto& [label, v] : {std::pair{"Income", income}, std::pair{"Cost of sales", cost}, std::pair{"Expenses", expenses}}) {
    card["bars"].push_back({{"label", label}, {"value", money(v, c.currency)},
                            {"pct", static_cast<double>(absOf(v)) * 100.0 / static_cast<double>(most)}});
  }
  card["compare"] = compareJson(comparisonLine("Income", m["revenue"], glanceCompareRangeText(period, c.today)));
  card["foot"] = "Gross margin " + pct(m.value("grossMarginPct", 0.0));
  return card;
}

json expensesCard(const CardContext& c) {
  if (!present(c.figures, "expenses")) return nullptr;
  const json& e = c.figures["expenses"];
  const std::string period = e.value("period", "month");
  json card = base("expenses", "Expenses", c, "expenses");
  card["picker"] = periodPicker(period, "expenses");
  card["value"] = money(i64(e["total"], "nowMinor"), c.currency);
  card["caption"] = "Spent, " + glanceRangeText(period, e["span"].value("from", ""), e["span"].value("to", "")) + ", by account";
  // An empty period shows a sentence in place of a ring with no slices; the total and the
  // comparison in the foot are still given.
  if (e["lines"].empty()) {
    card["empty"] = "No expenses in this period.";
  } else {
    card["chart"] = ringChart(e["lines"]);
    std::size_t i = 0;
    for (const auto& l : e["lines"]) {
      // The colour index advances once per row, in step with ringChart's own count over the same
      // lines. Sorting or skipping rows here alone would mismatch the colours.
      card["rows"].push_back({{"label", l["name"]}, {"value", money(i64(l, "amountMinor"), c.currency)},
                              {"colour", RING_COLOURS[i++ % RING_COLOURS.size()]}});
    }
  }
  card["foot"] = capitalised(glanceCompareRangeText(period, c.today)) + ": " + money(i64(e["total"], "thenMinor"), c.currency);
  return card;
}

json takingsCard(const CardContext& c) {
  // The daily list can be null while the rest of trends is there, because the products card shares
  // that group. Only this card drops out then.
  if (!present(c.figures, "trends") || c.figures["trends"]["daily"].is_null()) return nullptr;
  const json& t = c.figures["trends"];
  const json& daily = t["daily"];
  const int days = t.value("takingsDays", 30);
  json card = base("takings", "Takings", c, "financials");
  card["picker"] = daysPicker(days, "takingsDays");
  std::int64_t total = 0, withSales = 0, best = 0;
  std::string bestDay;
  for (const auto& d : daily) {
    const std::int64_t v = i64(d, "grossMinor");
    total += v;
    // Counts days whose takings are not zero, so a day that ends negative through refunds still
    // counts as a day with sales.
    if (v != 0) ++withSales;
    // Starting from 0 with a strict comparison means a day of zero or negative takings is never
    // the best, and of two equal days the earlier is kept. If no day was positive, the foot stays
    // null.
    if (v > best) {
      best = v;
      bestDay = d.value("date", "");
    }
  }
  card["value"] = money(total, c.currency);
  card["caption"] = "Including VAT, sales on " + std::to_string(withSales) + " of " + std::to_string(days) + " days";
  if (withSales == 0) card["empty"] = "No sales in the last " + std::to_string(days) + " days.";
  else card["chart"] = takingsChart(daily, c.currency);
  if (present(c.figures, "today")) {
    const json& today = c.figures["today"];
    std::string line = "Today " + money(i64(today["takings"], "nowMinor"), c.currency) + " from " +
                       plural(i64(today, "salesCount"), "sale", "sales");
    std::string direction;
    const json& change = today["takings"]["changePct"];
    // A percentage that is not a number means no comparison could be made, and zero means no
    // change. Both leave the plain "Today ..." sentence with a null direction. Otherwise the sign
    // becomes the word, so the size is printed without it: -12.5 reads "down 12.5%".
    if (change.is_number() && change.get<double>() != 0) {
      const double v = change.get<double>();
      direction = v > 0 ? "up" : "down";
      line += ", " + direction + " " + pct(std::fabs(v)) + " on last " + weekdayOf(c.today);
    }
    card["compare"] = {{"text", line}, {"direction", direction.empty() ? json(nullptr) : json(direction)}};
  }
  if (best > 0) card["foot"] = "Best day " + shortDay(bestDay) + ", " + money(best, c.currency);
  return card;
}

json cashFlowCard(const CardContext& c) {
  if (!present(c.figures, "cashFlow")) return nullptr;
  const json& f = c.figures["cashFlow"];
  json card = base("cashflow", "Cash flow", c, "financials");
  // This text is fixed, while the chart draws however many weeks it is given, so the two must be
  // changed together.
  card["note"] = "Last 6 weeks";
  card["value"] = money(i64(f, "balanceMinor"), c.currency);
  card["caption"] = "Cash, bank and mobile money together";
  card["chart"] = cashFlowChart(f["weeks"], c.currency);
  std::int64_t net = 0;
  // The last week is the current one. The test matters because asking an empty array for its last
  // element is undefined.
  if (!f["weeks"].empty()) net = i64(f["weeks"].back(), "inMinor") - i64(f["weeks"].back(), "outMinor");
  // Only a gain gets an explicit plus sign; the amount formatter deals with a loss.
  card["foot"] = "Net this week " + std::string(net > 0 ? "+" : "") + money(net, c.currency);
  return card;
}

json invoicesCard(const CardContext& c) {
  if (!present(c.figures, "invoices")) return nullptr;
  const json& v = c.figures["invoices"];
  json card = base("invoices", "Customer invoices", c, "accounts");
  card["note"] = "As at today";
  card["value"] = money(i64(v, "totalMinor"), c.currency);
  const std::int64_t over60 = i64(v, "over60Minor");
  card["caption"] = over60 > 0 ? "Customers owe you, " + money(over60, c.currency) + " of it over 60 days"
                               : std::string("Customers owe you, none of it over 60 days");
  const std::int64_t older = i64(v, "olderMinor"), current = i64(v, "currentMinor");
  // The floor of 1 keeps the percentages defined when nothing is owed. With 3000 older than 30
  // days and 9000 current, the parts come to 25 and 75 percent.
  const std::int64_t sum = std::max<std::int64_t>(older + current, 1);
  card["split"] = json::array({{{"label", "Over 30 days"}, {"value", money(older, c.currency)},
                                {"pct", static_cast<double>(std::max<std::int64_t>(older, 0)) * 100.0 / static_cast<double>(sum)}},
                               {{"label", "Current"}, {"value", money(current, c.currency)},
                                {"pct", static_cast<double>(std::max<std::int64_t>(current, 0)) * 100.0 / static_cast<double>(sum)}}});
  // Tested directly because i64 would turn an unknown amount into zero; the row is left out
  // instead of claiming nothing was received.
  if (v["receivedMinor"].is_number()) {
    card["rows"].push_back({{"label", "Received on account, last 30 days"}, {"value", money(i64(v, "receivedMinor"), c.currency)}});
  }
  card["foot"] = "Owed to suppliers " + money(i64(v, "creditorsMinor"), c.currency);
  return card;
}

json moneyCard(const CardContext& c) {
  if (!present(c.figures, "money")) return nullptr;
  const json& m = c.figures["money"];
  json card = base("money", "Money accounts", c, "bankrec");
  card["note"] = "As the ledger stands";
  card["rows"].push_back({{"label", "Cash"}, {"value", money(i64(m, "cashMinor"), c.currency)}});
  json bank = {{"label", "Bank"}, {"value", money(i64(m, "bankMinor"), c.currency)}};
  // The tag and the reconciling detail are added only when they apply, so the keys are absent on
  // an ordinary bank row.
  if (i64(m, "bankMinor") < 0) bank["tag"] = "Overdrawn";
  if (i64(m, "bankToReconcile") > 0) {
    bank["detail"] = plural(i64(m, "bankToReconcile"), "statement line", "statement lines") + " to reconcile";
  }
  card["rows"].push_back(std::move(bank));
  card["rows"].push_back({{"label", "Mobile money"}, {"value", money(i64(m, "mobileMinor"), c.currency)}});
  card["foot"] = "In " + c.currency + ", the base currency";
  return card;
}

// Local hours and minutes as "HH:MM", or an empty string when the instant cannot be parsed.
std::string timeOf(std::string_view instant) {
  const auto ms = base::instantMillis(instant);
  if (!ms) return "";
  const std::tm t = base::civil::localFields(*ms);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.tm_hour, t.tm_min);
  return buf;
}

json taxCard(const CardContext& c) {
  if (!present(c.figures, "tax")) return nullptr;
  const json& t = c.figures["tax"];
  json card = base("tax", "Tax and ZIMRA", c, "owed");
  card["note"] = "Coming up";
  if (t["fiscal"].is_object()) {
    const json& f = t["fiscal"];
    std::string line;
    // The most pressing state wins: refused days hide a count of waiting receipts, and waiting
    // receipts hide the state of the last fiscal day. The sentences saying ZIMRA has every receipt
    // are reached only once neither applies, so this order must be kept.
    if (!f["refusedDays"].empty()) {
      std::string days;
      for (const auto& d : f["refusedDays"]) days += (days.empty() ? "" : ", ") + std::to_string(d.get<std::int64_t>());
      line = "ZIMRA refused fiscal day " + days;
    } else if (i64(f, "pending") > 0) {
      line = plural(i64(f, "pending"), "receipt", "receipts") + " waiting to go to ZIMRA";
    } else if (f["lastDay"].is_object()) {
      line = "Fiscal day " + std::to_string(i64(f["lastDay"], "no")) +
             (f["lastDay"].value("closed", false) ? " closed" : " open") + ", ZIMRA has every receipt";
    } else {
      line = "ZIMRA has every receipt";
    }
    json last = nullptr;
    if (f["lastReceiptAt"].is_string()) {
      const std::string at = f["lastReceiptAt"];
      // The instant is turned into a local date before it is compared with today, and timeOf is
      // local too, so the day and the time shown agree around midnight.
      const std::string day = data::toLocalDate(at);
      last = "Last receipt " + (day == c.today ? std::string("today") : shortDay(day)) + " at " + timeOf(at);
    }
    // openOf is used here only to learn whether the fiscal screen can be opened; the link gets the
    // shorter label "Open" because it sits beside the sentence.
    card["fiscal"] = {{"text", line}, {"last", std::move(last)}, {"open", openOf(c, "fiscal").is_null() ? json(nullptr) : json({{"tab", "fiscal"}, {"label", "Open"}})}};
  }
  for (const auto& o : t["comingUp"]) {
    const std::string state = o.value("state", "");
    // The state decides the badge first. Only an item that is not overdue, owed or to file falls
    // through to the kind, where "qpd" has its own wording for nothing due.
    std::string badge = state == "overdue" ? "Overdue" : state == "owed" ? "To pay" : state == "file" ? "To file"
                        : o.value("kind", "") == "qpd" ? "Nothing more to pay" : "Nothing owed";
    json date = nullptr;
    if (o["dueDate"].is_string()) {
      const std::string d = o["dueDate"];
      // Splits a YYYY-MM-DD date for the calendar tile: "2025-03-07" gives day "7", losing the
      // leading zero through the number, and month index 3 - 1 = 2, "Mar". The text is not checked
      // here, so a due date must be either null or a real date in that form.
      date = {{"day", std::to_string(std::stoi(d.substr(8, 2)))}, {"month", SHORT_MONTHS[static_cast<std::size_t>(std::stoi(d.substr(5, 2)) - 1)]}};
    }
    // An amount of zero or less is sent as null, so an item with nothing to pay shows no figure.
    card["list"].push_back({{"date", std::move(date)}, {"noDate", "No date"}, {"label", o["label"]}, {"detail", o["detail"]},
                            {"amount", i64(o, "amountMinor") > 0 ? json(money(i64(o, "amountMinor"), c.currency)) : json(nullptr)},
                            {"badge", badge}, {"state", state}, {"tab", o["tab"]}});
  }
  if (t["comingUp"].empty()) card["empty"] = "Nothing falls due that Kestro knows the date of.";
  return card;
}

// The registration watch's rolling twelve-month total at each month end: solid to today,
// dashed on at the current pace, against the threshold.
json vatWatchChart(const json& w) {
  const json& points = w["points"];
  const std::size_t n = points.size();
  const std::int64_t threshold = i64(w, "threshold");
  // Starts a tenth above the threshold, rounded up, so that line sits below the top of the chart
  // even when sales are far lower. A threshold of 1000 gives 1100, and 1001 gives 1102.
  std::int64_t hi = threshold + (threshold + 9) / 10, lo = 0;
  for (const auto& p : points) {
    hi = std::max(hi, i64(p, "rolling"));
    lo = std::min(lo, i64(p, "rolling"));
  }
  const std::int64_t top = chartCeiling(hi);
  const std::int64_t bottom = lo < 0 ? -chartCeiling(-lo) : 0;
  json guides = json::array();
  // The threshold brings its own labelled line, so only the ends of the scale are marked here,
  // with zero added when the scale goes below it.
  for (std::int64_t v : {top, bottom}) guides.push_back({{"y", yOf(v, top, bottom)}, {"label", axisLabel(v, "USD")}});
  if (bottom < 0) guides.push_back({{"y", yOf(0, top, bottom)}, {"label", axisLabel(0, "USD")}});
  const double step = n > 1 ? (RIGHT - LEFT) / static_cast<double>(n - 1) : 0;
  std::string line, forecast;
  std::size_t today = 0;
  json hovers = json::array();
  json labels = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const json& p = points[i];
    const bool ahead = p.value("forecast", false);
    const std::string xy = num(LEFT + step * static_cast<double>(i)) + "," + num(yOf(i64(p, "rolling"), top, bottom));
    // Points not marked as forecast make the solid line, and the last of them is taken as today.
    // Forecast points are expected to follow all the others.
    if (!ahead) {
      line += (line.empty() ? "" : " ") + xy;
      today = i;
    }
    // The dashed part starts at today's point, so the two meet.
    if (ahead || (i + 1 < n && points[i + 1].value("forecast", false))) forecast += (forecast.empty() ? "" : " ") + xy;
    const double x = LEFT + step * static_cast<double>(i);
    const double width = n > 1 ? step : RIGHT - LEFT;
    hovers.push_back({{"x", std::max(LEFT, x - width / 2)}, {"width", width},
                      {"title", "Twelve months to " + glanceLongDate(p.value("date", "")) + ": " +
                                    money(i64(p, "rolling"), "USD") + (ahead ? ", at this pace" : "")}});
  }
  // Shortens a long date such as "30 June 2025" to "Jun 2025": the day goes at the first space,
  // then the month is cut to three letters and the year put back with its space. It needs day,
  // month and year parted by spaces, since the second cut throws if no space is found.
  auto monthYear = [](const std::string& date) {
    const std::string longDate = glanceLongDate(date);
    const std::string rest = longDate.substr(longDate.find(' ') + 1);
    return rest.substr(0, 3) + rest.substr(rest.find(' '));
  };
  std::vector<std::size_t> marked;
  // Today can fall anywhere from the first point to the last, so the marks are sorted and repeats
  // removed. With 13 points and no forecast, 0, 6, 12 and 12 become 0, 6 and 12. Where today is
  // also the first or last point, it is the "Today" label that shows.
  if (n > 0) marked = {0, (n - 1) / 2, today, n - 1};
  std::sort(marked.begin(), marked.end());
  marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
  for (std::size_t i : marked) {
    labels.push_back({{"index", i}, {"x", LEFT + step * static_cast<double>(i)},
                      {"text", i == today ? std::string("Today") : monthYear(points[i].value("date", ""))}});
  }
  json last = nullptr;
  if (n > 0) last = {{"x", LEFT + step * static_cast<double>(today)}, {"y", yOf(i64(points[today], "rolling"), top, bottom)}};
  return {{"kind", "watch"}, {"width", BOX_W}, {"height", BOX_H}, {"top", TOP}, {"bottom", BOTTOM}, {"left", LEFT},
          {"right", RIGHT}, {"line", line}, {"forecast", forecast.empty() ? json(nullptr) : json(forecast)},
          {"threshold", {{"y", yOf(threshold, top, bottom)}, {"label", axisLabel(threshold, "USD")}}},
          {"last", std::move(last)}, {"guides", std::move(guides)}, {"labels", std::move(labels)},
          {"hovers", std::move(hovers)},
          {"description", "Taxable sales in the twelve months to each month end, now " + money(i64(w, "taxable"), "USD") +
                              ", against a threshold of " + money(threshold, "USD")}};
}

// A rate in basis points as a percentage: 1550 gives "15.5%".
std::string ratePercent(int bp) {
  std::string whole = std::to_string(bp / 100);
  if (bp % 100 == 0) return whole + "%";
  // Adding 100 before taking the text keeps a leading zero: 1505 leaves 5, becomes "105", then
  // "05", giving "15.05%". Without it the result would read "15.5%", which is what 1550 should
  // give.
  std::string part = std::to_string(bp % 100 + 100).substr(1);
  if (part.back() == '0') part.pop_back();
  return whole + "." + part + "%";
}

// Builds one of two cards under the same id. A "period" figure shows the tax position of the
// current VAT period, and anything else shows how near taxable sales are to the registration
// threshold. Amounts are formatted in USD throughout, whatever the base currency.
json vatCard(const CardContext& c) {
  if (!present(c.figures, "vat")) return nullptr;
  const json& v = c.figures["vat"];
  json card = base("vat", "VAT watch", c, "taxreports");
  if (v.value("kind", "") == "period") {
    const json& p = v["period"];
    const json& pos = v["position"];
    // Without a position the net is taken as 0 and the three rows are left out, but the heading
    // and any notes still appear.
    const std::int64_t net = pos.is_object() ? i64(pos, "net") : 0;
    card["title"] = "VAT this period";
    card["note"] = p["label"];
    card["value"] = glanceAmount(net, "USD");
    card["caption"] = std::string(net < 0 ? "Likely to get back from ZIMRA" : "Likely to pay ZIMRA") + ", " +
                      glanceLongDate(p.value("from", "")) + " to today";
    if (pos.is_object()) {
      card["rows"].push_back({{"label", "Output VAT on sales, less credit notes"}, {"value", money(i64(pos, "output"), "USD")}});
      card["rows"].push_back({{"label", "Less input VAT you can claim"}, {"value", "(" + money(i64(pos, "input"), "USD") + ")"}});
      card["rows"].push_back({{"label", net < 0 ? "To get back" : "To pay"}, {"value", glanceAmount(net, "USD")}});
    }
    // The group is optional, so it is looked for before it is read. This VAT is already part of
    // the net above, and the paragraph explains it without adding it again.
    const std::int64_t without = v.contains("withoutVat") ? i64(v["withoutVat"], "vat") : 0;
    if (without > 0) {
      card["paragraphs"].push_back(money(without, "USD") + " of VAT inside sales made without VAT since registering is counted above and is still due.");
    }
    if (i64(v, "unsupportedVat") > 0) {
      card["paragraphs"].push_back("Purchases lack a supplier VAT number or invoice number, so " +
                                   money(i64(v, "unsupportedVat"), "USD") + " of input VAT is left out.");
    }
    // No due date is taken to mean the VAT category has not been entered, so the card asks for it
    // in place of a foot.
    if (p["dueOn"].is_string()) {
      card["foot"] = "Return and payment due " + glanceLongDate(p["dueOn"].get<std::string>());
    } else {
      card["paragraphs"].push_back("Enter the VAT category from the registration letter in Business Settings to see the period and its due date.");
    }
    return card;
  }
  // With neither a period nor a watch there is nothing to show, so the card is dropped even though
  // its group of figures is present.
  if (!v["watch"].is_object()) return nullptr;
  const json& w = v["watch"];
  const std::int64_t threshold = i64(w, "threshold");
  card["title"] = "VAT registration watch";
  card["note"] = "Last 12 months";
  card["value"] = money(i64(w, "taxable"), "USD");
  card["caption"] = "Taxable sales, " + glanceLongDate(w.value("windowFrom", "")) + " to " + glanceLongDate(w.value("today", ""));
  const double share = w.value("share", 0.0);
  // The bar stops at 100 but the text does not, so a share of 1.25 fills the bar and reads "125%
  // of the threshold". Rounding down means 0.996 reads 99%, and 100% is not claimed before it is
  // reached.
  card["meter"] = {{"pct", std::min(share * 100.0, 100.0)}, {"mark", 80},
                   {"text", std::to_string(static_cast<int>(std::floor(share * 100.0))) + "% of the threshold"},
                   {"after", w.value("level", "") == "passed" ? std::string("Threshold passed")
                                                               : money(i64(w, "toGo"), "USD") + " to go"}};
  // Ends in a comma because it is joined into a longer sentence, by either the branch that
  // foresees passing the threshold or the one that does not.
  const std::string pace = "At " + money(i64(w, "pacePerMonth"), "USD") + " a month, the pace of the last " +
                           plural(w.value("paceDays", 1), "day", "days") + ",";
  if (w.value("level", "") == "passed" && w["passedOn"].is_string()) {
    const std::string applyBy = w.value("applyBy", "");
    card["paragraphs"].push_back("Over " + money(threshold, "USD") + " since " + glanceLongDate(w["passedOn"].get<std::string>()) +
                                 ". ZIMRA expects the application " + (applyBy < c.today ? "was due on " : "by ") +
                                 glanceLongDate(applyBy) + ".");
    card["paragraphs"].push_back("If a one-off sale of a capital asset or a month out of the ordinary took you over, say so to ZIMRA; Kestro does not decide that.");
  } else if (w["crossesOn"].is_string()) {
    const std::string d = w["crossesOn"];
    // Everything after the first space of the long date is kept, so "14 June 2025" becomes "June
    // 2025"; an estimate is given to the month, not the day.
    card["paragraphs"].push_back("At this pace you would pass " + money(threshold, "USD") + " in " +
                                 glanceLongDate(d).substr(glanceLongDate(d).find(' ') + 1) + ". " + pace +
                                 " once you pass it, ZIMRA expects the application within 30 days.");
  } else {
    card["paragraphs"].push_back(pace + " you would stay under " + money(threshold, "USD") + " for the next twelve months.");
  }
  // The what-if rows are optional, and the version with raised prices is read only inside this
  // block, so it does not appear without the first comparison above it.
  if (v["whatIf"].is_object()) {
    const std::int64_t net = i64(v["whatIf"], "net");
    card["rows"].push_back({{"label", "VAT on your standard rated sales, prices unchanged"}, {"value", money(i64(v["whatIf"], "output"), "USD")}});
    card["rows"].push_back({{"label", "Less VAT on purchases you could have claimed"}, {"value", "(" + money(i64(v["whatIf"], "input"), "USD") + ")"}});
    card["rows"].push_back({{"label", net < 0 ? "ZIMRA would have paid you" : "VAT you would have paid ZIMRA"}, {"value", glanceAmount(net, "USD")}});
    card["rowsHeading"] = "If you had been registered these 12 months";
    if (v["whatIfPricesUp"].is_object()) {
      const std::int64_t up = i64(v["whatIfPricesUp"], "net");
      // The rate is the standard one in force on today's date, looked up rather than written in,
      // so the sentence follows a change of rate.
      card["paragraphs"].push_back("With prices raised by " + ratePercent(fiscal::standardVatBpOn(c.today)) +
                                   " instead, so the customer pays the VAT: " +
                                   (up < 0 ? "ZIMRA would have paid you " : "VAT you would have paid ZIMRA ") +
                                   glanceAmount(up, "USD") + ".");
    }
    if (net < 0) {
      card["paragraphs"].push_back("Registering would have brought money back. ZIMRA sets a minimum turnover for registering voluntarily; ask ZIMRA or your accountant whether you qualify.");
    }
  }
  // One point makes no line, so a chart needs at least two.
  if (w["points"].is_array() && w["points"].size() > 1) card["chart"] = vatWatchChart(w);
  if (const std::int64_t suppliers = i64(v, "suppliersWithoutVatNumber"); suppliers > 0) {
    card["paragraphs"].push_back("No VAT number on record for " + plural(suppliers, "supplier", "suppliers") +
                                 ", so nothing bought from " + (suppliers == 1 ? "it" : "them") +
                                 " counts as claimable.");
  }
  // Sales with no exchange rate are missing from the total above, which may therefore be too low.
  // The card says how many were left out and where to enter the rates.
  if (w["unconverted"].is_array() && !w["unconverted"].empty()) {
    const std::size_t k = w["unconverted"].size();
    card["paragraphs"].push_back(plural(static_cast<std::int64_t>(k), "sale", "sales") +
                                 " in another currency " + (k == 1 ? "has" : "have") +
                                 " no exchange rate for " + (k == 1 ? "its date" : "their dates") + ", so " +
                                 (k == 1 ? "it is" : "they are") +
                                 " not counted here. Enter the rates under Exchange Rates.");
  }
  card["foot"] = "Threshold " + money(threshold, "USD") + " in any 12 months, checked " + glanceLongDate(w.value("thresholdChecked", ""));
  return card;
}

// Quantities are held in thousandths and the fraction is dropped, not rounded: 2750 gives "2", and
// 999 gives "0".
std::string wholeUnits(std::int64_t milli) { return std::to_string(milli / 1000); }

json stockCard(const CardContext& c) {
  if (!present(c.figures, "stock")) return nullptr;
  const json& s = c.figures["stock"];
  json card = base("stock", "Stock", c, "stocktake");
  card["note"] = "As at today";
  card["value"] = money(i64(s, "valueMinor"), c.currency);
  // Compares the stock's cost with the ledger's Inventory figure. Only an exact zero counts as
  // agreement; a difference of one cent is reported.
  const std::int64_t diff = i64(s, "differenceMinor");
  card["caption"] = diff == 0 ? std::string("On the shelves at cost, agrees with Inventory")
                              : "On the shelves at cost, " + glanceAmount(diff, c.currency) + " apart from Inventory";
  card["rows"].push_back({{"label", "At or below reorder level"}, {"value", std::to_string(s["low"].size())}});
  const std::int64_t expired = i64(s, "expiredCount");
  card["rows"].push_back({{"label", expired > 0 ? "Expiring, and " + std::to_string(expired) + " expired" : std::string("Expiring in 30 days")},
                          {"value", std::to_string(i64(s, "expiringCount"))}});
  std::size_t i = 0;
  for (const auto& l : s["low"]) {
    // Lists the first three in the order given. The foot counts the rest, so five low items show
    // three and "and 2 more"; this limit and the 3 used there must change together.
    if (i++ == 3) break;
    card["list"].push_back({{"label", l["name"]},
                            {"detail", wholeUnits(i64(l, "qtyMilli")) + " left, reorder at " + wholeUnits(i64(l, "reorderMilli"))}});
  }
  if (s["low"].size() > 3) card["foot"] = "and " + std::to_string(s["low"].size() - 3) + " more at their reorder level";
  return card;
}

json productsCard(const CardContext& c) {
  if (!present(c.figures, "trends") || c.figures["trends"]["topProducts"].is_null()) return nullptr;
  const json& t = c.figures["trends"];
  const int days = t.value("productsDays", 30);
  json card = base("products", "Top products", c, "financials");
  card["picker"] = daysPicker(days, "productsDays");
  card["caption"] = "By gross profit";
  const json& top = t["topProducts"];
  if (top.empty()) {
    card["empty"] = "Nothing sold in the last " + std::to_string(days) + " days.";
  } else {
    // Bars are measured against the first product, so the list must arrive with the largest gross
    // profit first. Profits of 400 and 100 give 100 and 25 percent. The floor of 1 avoids dividing
    // by zero, and a product sold at a loss gets an empty bar while its text still shows the loss.
    const std::int64_t first = std::max<std::int64_t>(absOf(i64(top[0], "grossProfitMinor")), 1);
    for (const auto& p : top) {
      card["bars"].push_back({{"label", p["name"]}, {"value", money(i64(p, "grossProfitMinor"), c.currency)},
                              {"pct", static_cast<double>(std::max<std::int64_t>(i64(p, "grossProfitMinor"), 0)) * 100.0 / static_cast<double>(first)},
                              {"detail", pct(p.value("marginPct", 0.0)) + " margin"}});
    }
  }
  // The total across all products can be unknown, and the foot is then left null instead of
  // quoting zero.
  if (t["productsGrossProfitMinor"].is_number()) {
    card["foot"] = "Of " + money(i64(t, "productsGrossProfitMinor"), c.currency) + " across all products";
  }
  return card;
}

}  // namespace

std::string money(std::int64_t cents, std::string_view currency) { return data::formatMoney(cents, currency); }
std::string pct(double value) { return num(value) + "%"; }
// "2025-03-07" gives "7 Mar". Text that is not a calendar date comes back unchanged, and that
// check also keeps the month index within the array.
std::string shortDay(std::string_view date) {
  if (!data::isCalendarDate(date)) return std::string(date);
  return std::to_string(std::stoi(std::string(date.substr(8, 2)))) + " " +
         std::string(SHORT_MONTHS[static_cast<std::size_t>(std::stoi(std::string(date.substr(5, 2))) - 1)]);
}
// Only exactly 1 takes the singular, so zero reads as "0 sales".
std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

namespace {

// Ties a card to the names of the inputs it depends on, with the title and tab needed to draw it
// when they fail. Unused places in the array of five stay empty and are skipped, and a card with
// more inputs needs a larger array. The names must match the text in the "unread" list exactly, or
// a failed input goes unnoticed.
struct CardInputs {
  std::string_view card;
  std::string_view title;
  std::string_view tab;
  std::array<std::string_view, 5> inputs;
};
// Which gathered inputs each card's figures come from.
constexpr std::array<CardInputs, 12> CARD_INPUTS = {{
    {"pl", "Profit and loss", "financials", {"profit and loss balances"}},
    {"expenses", "Expenses", "expenses", {"expenses balances", "profit and loss balances"}},
    {"takings", "Takings", "financials", {"today's sales", "daily takings"}},
    {"cashflow", "Cash flow", "financials", {"money lines", "cumulative balances"}},
    {"invoices", "Customer invoices", "accounts", {"customer ageing", "supplier ageing", "received on account"}},
    {"money", "Money accounts", "bankrec",
     {"cumulative balances", "bank lines to reconcile", "customer ageing", "supplier ageing"}},
    {"tax", "Tax and ZIMRA", "owed",
     {"ledger 2300", "ledger 2310", "ledger 2320", "returns due", "provisional tax schedule"}},
    {"vat", "VAT watch", "taxreports", {"VAT card", "ledger 2100", "ledger 1300"}},
    {"stock", "Stock", "stocktake", {"stock reconciliation", "stock lines", "stock layers"}},
    {"products", "Top products", "financials", {"product gross profit"}},
    {"contracts", "Contracts", "ctreports", {"contracts schedule"}},
    {"plant", "Plant", "ctreports", {"equipment register", "plant utilisation", "plant exceptions"}},
}};

// A card one of whose inputs could not be read: it says so, and shows none of its figures.
json unreadCard(std::string_view id, const CardContext& c) {
  // The usual case: nothing failed, so every card goes on to its own builder.
  if (!c.figures.contains("unread") || !c.figures["unread"].is_array() || c.figures["unread"].empty()) return nullptr;
  for (const CardInputs& k : CARD_INPUTS) {
    if (k.card != id) continue;
    for (const json& name : c.figures["unread"]) {
      for (std::string_view input : k.inputs) {
        // One match is enough to withhold the whole card, since its other figures could mislead
        // beside a missing one. A card with no entry in the table, such as the kitchen one, is
        // never caught here and relies on its own "failed" flag.
        if (input.empty() || !name.is_string() || name.get<std::string>() != input) continue;
        json out = base(k.card, k.title, c, k.tab);
        out["value"] = "Could not be read";
        out["caption"] = "Its figures could not be read just now, so none are shown rather than a wrong one. Open "
                         "the screen behind it, or look again in a moment.";
        out["unread"] = true;
        return out;
      }
    }
  }
  return nullptr;
}

}  // namespace

json kitchenCard(const CardContext& c) {
  if (!present(c.figures, "kitchen")) return nullptr;
  const json& k = c.figures["kitchen"];
  json card = base("kitchen", "Kitchen", c, "foodcost");
  card["note"] = "Today";
  // A failed read still gives a card, with a sentence and no figures, whereas absent figures give
  // no card at all.
  if (k.value("failed", false)) {
    card["empty"] = "Today's kitchen figures could not be read. Open Food Cost to try again.";
    return card;
  }
  // Hides the file's pct within this function. It takes basis points that may be null: 2830 gives
  // "28.3%", and null gives the caller's own words, so an unknown cost is not shown as 0%.
  const auto pct = [](const json& bp, const char* none) {
    return bp.is_number() ? num(static_cast<double>(bp.get<std::int64_t>()) / 100.0) + "%" : std::string(none);
  };
  card["value"] = pct(k["realBp"], "None yet");
  // The target is rounded to a whole percent by adding half before dividing: 3250 gives 3300 / 100
  // = 33.
  card["caption"] = "food cost today, against " + pct(k["recipeBp"], "-") + " by the recipes and a " +
                    std::to_string((i64(k, "targetBp") + 50) / 100) + "% target";
  card["rows"].push_back({{"label", "Plates sold"}, {"value", wholeUnits(i64(k, "platesMilli"))}});
  card["rows"].push_back({{"label", "Tables open"}, {"value", std::to_string(i64(k, "openTables"))}});
  card["rows"].push_back({{"label", "Still owed on them"}, {"value", money(i64(k, "owedMinor"), c.currency)}});
  card["rows"].push_back({{"label", "Written off"}, {"value", money(i64(k, "wasteMinor"), c.currency)}});
  for (const auto& t : k["top"]) card["list"].push_back({{"label", t["name"]}, {"detail", wholeUnits(i64(t, "qtyMilli"))}});
  return card;
}

json contractsCard(const CardContext& c) {
  if (!present(c.figures, "contracts")) return nullptr;
  const json& k = c.figures["contracts"];
  json card = base("contracts", "Contracts", c, "ctreports");
  card["note"] = "As at today";
  if (k.value("failed", false)) {
    card["empty"] = "The contracts schedule could not be read just now. Look again in a moment.";
    return card;
  }
  card["value"] = money(i64(k, "owedMinor"), c.currency);
  const std::int64_t late = i64(k, "lateCount");
  // The label naming what is late is optional. The card speaks of late bills only when it has both
  // a count and a label.
  card["caption"] = late > 0 && k.contains("lateLabel") && k["lateLabel"].is_string()
                        ? "Owed by clients, " + std::to_string(late) + " past due: " + k["lateLabel"].get<std::string>()
                        : std::string("Owed by clients, none past due");
  card["rows"].push_back({{"label", "Retention held by clients"}, {"value", money(i64(k, "retentionMinor"), c.currency)}});
  card["rows"].push_back({{"label", "Certified this month"}, {"value", money(i64(k, "certifiedThisMonthMinor"), c.currency)}});
  // A missing or malformed list is treated as empty. The choice yields a temporary copy, which
  // this const reference keeps alive to the end of the function.
  const json& contracts = k.contains("contracts") && k["contracts"].is_array() ? k["contracts"] : json::array();
  std::size_t shown = 0;
  for (const json& r : contracts) {
    // Three contracts at most get a bar, and the foot below counts the remainder.
    if (shown++ == 3) break;
    const bool over = r.value("overBudget", false);
    const std::int64_t certifiedBp = i64(r, "certifiedBp");
    // The bar and its text both come from the certified share in basis points: 4560 draws 45.6
    // percent and reads "46% certified". A contract with no forecast margin gets an empty value,
    // not a margin of zero.
    card["bars"].push_back(
        {{"label", r.value("number", "") + " " + r.value("title", "")},
         {"value", r.contains("forecastMarginBp") && r["forecastMarginBp"].is_number()
                       ? pct(static_cast<double>(i64(r, "forecastMarginBp")) / 100.0) + " forecast margin"
                       : std::string()},
         {"pct", static_cast<double>(certifiedBp) / 100.0},
         {"marked", over},
         {"detail", std::to_string((certifiedBp + 50) / 100) + "% certified of " +
                        money(i64(r, "adjustedMinor"), c.currency) + (over ? ", a bill over budget" : "")}});
  }
  if (contracts.size() > 3) {
    card["foot"] = "and " + std::to_string(contracts.size() - 3) + " more on the Contracts schedule";
  }
  return card;
}

json plantCard(const CardContext& c) {
  if (!present(c.figures, "plant")) return nullptr;
  const json& p = c.figures["plant"];
  json card = base("plant", "Plant", c, "ctreports");
  card["note"] = "This month";
  if (p.value("failed", false)) {
    card["empty"] = "The yard's figures could not be read just now. Look again in a moment.";
    return card;
  }
  // "None" stands for a share that is not known or does not apply, kept apart from a real 0%.
  // Otherwise it is rounded to a whole percent, so 6250 reads "63%".
  card["value"] = p["usedBp"].is_number() ? std::to_string((i64(p, "usedBp") + 50) / 100) + "%" : "None";
  card["caption"] = "of the days available out on hire or on our sites, and " +
                    money(i64(p, "hireEarnedMinor"), c.currency) + " of hire invoiced";
  card["rows"].push_back({{"label", "On hire"}, {"value", std::to_string(i64(p, "onHire"))}});
  card["rows"].push_back({{"label", "On our sites"}, {"value", std::to_string(i64(p, "onSite"))}});
  card["rows"].push_back({{"label", "In the yard"}, {"value", std::to_string(i64(p, "inYard"))}});
  card["rows"].push_back({{"label", "In for repair"}, {"value", std::to_string(i64(p, "inRepair"))}});
  // Joins at most the given number of entries from a list of texts, and gives an empty string when
  // the list is missing or empty. Entries past the limit are dropped with no mark that there were
  // more.
  const auto joined = [&](const char* key, std::size_t first, std::string_view between) {
    std::string out;
    std::size_t n = 0;
    for (const json& t : p.contains(key) && p[key].is_array() ? p[key] : json::array()) {
      if (n++ == first) break;
      if (!out.empty()) out += between;
      out += t.is_string() ? t.get<std::string>() : std::string();
    }
    return out;
  };
  // The row is added only when there is something to name, so a yard with nothing overdue has no
  // blank line.
  if (const std::string late = joined("overdue", 3, "; "); !late.empty()) {
    card["rows"].push_back({{"label", "Overdue back"}, {"value", late}});
  }
  if (const std::string due = joined("serviceDue", 4, ", "); !due.empty()) {
    card["rows"].push_back({{"label", "Service due"}, {"value", due}});
  }
  return card;
}

// The unread check must stay ahead of the builders, because they read missing numbers as zero and
// would present a failed input as a real figure. Null comes back for an unknown id as well as for
// a card without figures, so a caller cannot tell the two apart. A new card needs a line here and,
// if its inputs can be reported unread, an entry in CARD_INPUTS.
json card(std::string_view id, const CardContext& c) {
  if (json unread = unreadCard(id, c); !unread.is_null()) return unread;
  if (id == "pl") return plCard(c);
  if (id == "expenses") return expensesCard(c);
  if (id == "takings") return takingsCard(c);
  if (id == "cashflow") return cashFlowCard(c);
  if (id == "invoices") return invoicesCard(c);
  if (id == "money") return moneyCard(c);
  if (id == "tax") return taxCard(c);
  if (id == "vat") return vatCard(c);
  if (id == "stock") return stockCard(c);
  if (id == "products") return productsCard(c);
  if (id == "kitchen") return kitchenCard(c);
  if (id == "plant") return plantCard(c);
  if (id == "contracts") return contractsCard(c);
  return nullptr;
}

}  // namespace kestro::shell::cards
