/*
 * Builds the whole Glance screen as one JSON view, with its wording, from figures already worked
 * out and a GlanceScreenInput. glanceScreen puts it together: the header, tabs, quick actions,
 * attention list and set-up steps come from helpers here, and the cards are drawn by cards::card
 * in the order of the person's layout. Buttons depend on in.openable, so a screen the person
 * cannot open gets no button to it. The chart, range and comparison helpers turn numbers and dates
 * into short text and keep no state.
 */
#include "app/shell/glance_screen.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/shell/glance_cards.h"
#include "app/shell/glance_figures.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first because dateLine's weekday sum gives 0 for Sunday.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// Expects YYYY-MM-DD; std::stoi throws on anything without digits there, so text from outside is
// tested with isCalendarDate before it gets here.
int monthOf(std::string_view date) { return std::stoi(std::string(date.substr(5, 2))); }
int dayOf(std::string_view date) { return std::stoi(std::string(date.substr(8, 2))); }
std::string_view monthName(int month) { return MONTHS[static_cast<std::size_t>(month - 1)]; }

// Skips leading spaces; a blank name gives empty text, which the greeting uses to leave the name
// out.
std::string firstWord(std::string_view name) {
  const auto start = name.find_first_not_of(' ');
  if (start == std::string_view::npos) return "";
  const auto end = name.find(' ', start);
  return std::string(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string openLabel(const GlanceScreenInput& in, std::string_view tab) {
  auto it = in.openable.find(tab);
  return it == in.openable.end() ? std::string() : "Open " + it->second;
}

// Null, not an empty object, means no button: attentionView tests for it to decide whether to say
// where else the matter is dealt with.
json glanceScreenOpenOf(const GlanceScreenInput& in, std::string_view tab) {
  auto it = in.openable.find(tab);
  if (it == in.openable.end()) return nullptr;
  return {{"tab", tab}, {"label", "Open " + it->second}};
}

std::string_view severityLabel(std::string_view s) {
  if (s == "urgent") return "Urgent";
  if (s == "soon") return "Soon";
  return "For information";
}

json attentionView(const json& figures, const GlanceScreenInput& in) {
  json items = json::array();
  for (const auto& a : figures["attention"]) {
    const std::string tab = a.value("tab", "");
    json open = glanceScreenOpenOf(in, tab);
    json elsewhere = nullptr;
    // These three can be pointed to the counter when the person has no screen for them here. For
    // other tabs that cannot be opened, both members stay null and the item is text only.
    if (open.is_null() && (tab == "fiscal" || tab == "backup" || tab == "health")) elsewhere = "At the counter";
    items.push_back({{"id", a["id"]},
                     {"severity", a["severity"]},
                     {"severityLabel", severityLabel(a.value("severity", ""))},
                     {"title", a["title"]},
                     {"detail", a["detail"]},
                     {"open", std::move(open)},
                     {"elsewhere", std::move(elsewhere)}});
  }
  // Counted before the list is moved into the answer, since the heading texts below need the
  // number.
  const std::size_t n = items.size();
  // An empty list has two readings: with unread inputs it may only look empty, so the text says so
  // and does not claim that nothing needs the person. "Show all" appears from the fourth item on,
  // as the first three are shown anyway.
  return {{"heading", "Needs your attention"},
          {"empty", n > 0 ? json(nullptr)
                    : figures.contains("unread") && figures["unread"].is_array() && !figures["unread"].empty()
                        ? json("Some figures could not be read, so this list may be missing what needs you.")
                        : json("Nothing needs you today.")},
          {"items", std::move(items)},
          {"firstCount", 3},
          {"showAll", n > 3 ? json("Show all " + std::to_string(n)) : json(nullptr)},
          {"showFewer", "Show fewer"}};
}

json setupView(const json& figures, const GlanceScreenInput& in) {
  // Null when the figures carry no set-up list, and glanceScreen then makes no tabs.
  if (!figures.contains("setup") || !figures["setup"].is_array()) return nullptr;
  std::int64_t done = 0;
  json items = json::array();
  for (const auto& s : figures["setup"]) {
    const bool isDone = s.value("done", false);
    done += isDone ? 1 : 0;
    const std::string tab = s.value("tab", "");
    json action = nullptr;
    if (in.openable.contains(tab)) {
      action = {{"tab", tab}, {"label", isDone ? std::string("View") : openLabel(in, tab)}};
    }
    items.push_back({{"id", s["id"]},
                     {"done", isDone},
                     {"mark", isDone ? "Done" : "Not done yet"},
                     {"title", s["title"]},
                     {"detail", s["detail"]},
                     {"action", std::move(action)},
                     {"words", action.is_null() ? json(isDone ? "Done" : "At the counter") : json(nullptr)}});
  }
  const std::int64_t total = static_cast<std::int64_t>(items.size());
  const std::int64_t left = total - done;
  // The ring's share is cut down to a whole percent, so 3 of 8 gives "37 100" and a full 100
  // appears only when every step is done. An empty list counts as complete, which also avoids
  // dividing by zero.
  return {{"done", done},
          {"total", total},
          {"ringDash", std::to_string(total == 0 ? 100 : done * 100 / total) + " 100"},
          {"heading", left == 0 ? std::string("Everything is set up")
                                : cards::plural(left, "step", "steps") + " left before the books run themselves"},
          {"text", left == 0 ? "Glance fills in as the shop trades."
                             : "Each one takes a few minutes. Glance fills in as the shop trades."},
          {"items", std::move(items)}};
}

json quickActions(const GlanceScreenInput& in) {
  json out = json::array();
  if (in.newSale) out.push_back({{"label", "New sale"}, {"newSale", true}, {"tab", nullptr}});
  // A fixed order of label and tab; pairs whose tab the person cannot open are dropped, and the
  // rest keep their order.
  for (const auto& [label, tab] : {std::pair{"Record expense", "expenses"}, std::pair{"Receive delivery", "stocktake"},
                                   std::pair{"New estimate", "estimates"}, std::pair{"Record payment", "accounts"},
                                   std::pair{"Run payroll", "payroll"}}) {
    if (in.openable.contains(tab)) out.push_back({{"label", label}, {"newSale", false}, {"tab", tab}});
  }
  return out;
}

std::string dateLine(const std::string& asAt, std::int64_t readAtMs) {
  const std::tm t = base::civil::localFields(readAtMs);
  // Five characters and the closing zero fit in the eight.
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", t.tm_hour, t.tm_min);
  std::string day = "Today";
  if (data::isCalendarDate(asAt)) {
    const std::int64_t days = base::civil::daysFromCivil({std::stoi(asAt.substr(0, 4)), monthOf(asAt), dayOf(asAt)});
    // Day 0 must land on Thursday, index 4 in WEEKDAYS, hence the 4. The second + 7 is for dates
    // before 1970, where % gives a negative remainder: day -1 gives 3, Wednesday.
    const std::size_t weekday = static_cast<std::size_t>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    day = std::string(WEEKDAYS[weekday]) + " " + glanceLongDate(asAt);
  }
  return day + ", as the books stood at " + time;
}

// These three exist only when the figures carry a value for them. The other cards are offered even
// if drawing one may still come to nothing.
bool offeredCard(const json& figures, std::string_view id) {
  if (id == "contracts" || id == "plant" || id == "kitchen") {
    return figures.contains(std::string(id)) && !figures[std::string(id)].is_null();
  }
  return true;
}

}  // namespace

// Finds a round top for a chart's axis that is not below the largest value. `p` ends as the
// highest power of ten within the value, and the steps tried are 1, 2, 2.5, 5 and 10 times it:
// 34,500 gives p = 10,000, passes over 10,000, 20,000 and 25,000, and answers 50,000. The floor of
// 100 gives a chart of zeros or negatives a height, and keeps p at 100 or more, so dividing by 10
// is exact.
std::int64_t chartCeiling(std::int64_t largest) {
  const std::int64_t v = std::max<std::int64_t>(largest, 100);
  std::int64_t p = 1;
  while (p <= v / 10) p *= 10;
  for (const std::int64_t tenthsOf : {10, 20, 25, 50, 100}) {
    const std::int64_t top = p * tenthsOf / 10;
    if (top >= v) return top;
  }
  return p * 10;
}

std::string axisLabel(std::int64_t cents, std::string_view currency) {
  const std::string symbol = currency == "USD" ? "$" : std::string(currency) + " ";
  const bool negative = cents < 0;
  // Works on the amount without its sign, so that rounding is the same on both sides of zero and
  // the minus can stand before the symbol.
  const std::int64_t a = negative ? -cents : cents;
  std::string body;
  if (a >= 1'000'000) {
    // Thousands of units with one place: cents / 100 / 1000, rounded half away from zero.
    const std::int64_t tenthsOfK = (a + 5'000) / 10'000;
    // 1,234,567 cents gives (1,234,567 + 5,000) / 10,000 = 123 tenths, shown as "$12.3k". The last
    // digit is always printed, so 1,000,000 reads "10.0k".
    body = data::groupThousands(std::to_string(tenthsOfK / 10)) + "." + std::to_string(tenthsOfK % 10) + "k";
  } else {
    body = data::formatAmount(a);
    // Whole amounts lose their cents to keep the axis narrow, while others keep both places.
    if (body.size() > 3 && body.ends_with(".00")) body.resize(body.size() - 3);
  }
  return (negative ? "-" : "") + symbol + body;
}

// The month is written once when both ends share it: "1 to 14 March", but "28 February to 5
// March". Years are never written, and a date that is not a calendar date gives empty text. The
// same-month test compares the year as well, so March of two years is not taken for one month.
std::string glanceRangeText(std::string_view period, std::string_view from, std::string_view to) {
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to)) return "";
  if (period == "lastMonth") return std::string(monthName(monthOf(from)));
  const bool sameMonth = from.substr(0, 7) == to.substr(0, 7);
  const std::string start = sameMonth ? std::to_string(dayOf(from))
                                      : std::to_string(dayOf(from)) + " " + std::string(monthName(monthOf(from)));
  return start + " to " + std::to_string(dayOf(to)) + " " + std::string(monthName(monthOf(to)));
}

// The words follow the earlier range that glancePeriodRange gives for the period, so they name the
// same month that the balances were compared with. "year" is settled before the general case
// because a month's name would mislead there.
std::string glanceCompareRangeText(std::string_view period, std::string_view today) {
  const GlancePeriodRange r = glancePeriodRange(period, today);
  if (period == "lastMonth") return std::string(monthName(monthOf(r.priorFrom)));
  if (period == "year") return "the same days last year";
  return "the same days of " + std::string(monthName(monthOf(r.priorFrom)));
}

ComparisonLine comparisonLine(std::string_view what, const json& c, std::string_view range) {
  const std::string w(what);
  // A null change means that no percentage could be given. Two zeros are told apart from a missing
  // earlier figure, because "nothing to compare with" would be wrong when both times simply had
  // none.
  if (!c.is_object() || c["changePct"].is_null()) {
    const bool bothZero = c.is_object() && c.value("nowMinor", std::int64_t{0}) == 0 && c.value("thenMinor", std::int64_t{0}) == 0;
    if (bothZero) {
      std::string lower = w;
      // The cast to unsigned char is required: std::tolower is undefined for negative values,
      // which a plain char can hold for non-ASCII bytes.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return {"No " + lower + " either time", ""};
    }
    return {"Nothing to compare with in " + std::string(range), ""};
  }
  const double change = c["changePct"].get<double>();
  if (change == 0) return {w + " level with " + std::string(range), ""};
  // The percentage is passed without its sign because "up" or "down" already says it. The second
  // member repeats the direction on its own, and is empty when there is none.
  return {w + (change > 0 ? " up " : " down ") + cards::pct(change < 0 ? -change : change) + " on " + std::string(range),
          change > 0 ? "up" : "down"};
}

std::string glanceGreeting(std::int64_t readAtMs, std::string_view personName) {
  const int hour = base::civil::localFields(readAtMs).tm_hour;
  // Local hours: 11:59 is still morning, 12:00 is afternoon and 17:00 is evening.
  std::string g = hour < 12 ? "Good morning" : hour < 17 ? "Good afternoon" : "Good evening";
  const std::string first = firstWord(personName);
  if (!first.empty()) g += ", " + first;
  return g;
}

// The figures must hold an "attention" list, as it is read without a test; the currency, the date
// and the set-up list may be missing.
json glanceScreen(const json& figures, const GlanceScreenInput& in) {
  const std::string asAt = figures.value("asAt", "");
  const bool hasSetup = figures.contains("setup") && figures["setup"].is_array();
  json tabs = json::array();
  json setup = setupView(figures, in);
  if (hasSetup) {
    tabs.push_back({{"id", "overview"}, {"label", "Overview"}});
    tabs.push_back({{"id", "setup"},
                    {"label", "Get set up " + std::to_string(setup["done"].get<std::int64_t>()) + " of " +
                                  std::to_string(setup["total"].get<std::int64_t>())}});
  }
  const cards::CardContext ctx{figures, in, figures.value("currency", "USD"), asAt};
  // Every card drawn, by id, so that the layout being edited can be shown before it is saved;
  // `visible` is the saved layout's order without its hidden cards.
  json byId = json::object();
  json visible = json::array();
  json offered = json::array();
  for (const auto& id : in.layout.order) {
    if (!offeredCard(figures, id)) continue;
    // Added before the card is drawn, so a card that comes back null can still be arranged in the
    // editor although it is in neither `cards` nor `visible`.
    offered.push_back(id);
    json c = cards::card(id, ctx);
    if (c.is_null()) continue;
    // Hidden cards are stored too; hiding only keeps the id out of `visible`.
    byId[id] = std::move(c);
    if (std::find(in.layout.hidden.begin(), in.layout.hidden.end(), id) == in.layout.hidden.end()) visible.push_back(id);
  }
  return {{"header",
           {{"greeting", glanceGreeting(in.readAtMs, in.personName)},
            {"dateLine", dateLine(asAt, in.readAtMs)},
            {"privacy", "Privacy"},
            {"privacyTitle", "Blurs every figure, for a screen a customer can see"},
            {"customise", "Customise"},
            {"refresh", "Refresh"},
            {"reading", "Reading"}}},
          {"tabs", std::move(tabs)},
          {"quick", {{"heading", "Start something"}, {"actions", quickActions(in)}}},
          {"attention", attentionView(figures, in)},
          {"attentionCount", figures["attention"].size()},
          {"cardsHeading", "Your business at a glance"},
          {"cardsNote", "Every figure is the one on the screen it opens, to the cent"},
          {"cards", std::move(byId)},
          {"visible", std::move(visible)},
          {"offered", std::move(offered)},
          {"layout", toJson(in.layout)},
          {"setup", std::move(setup)}};
}

}  // namespace kestro::shell
