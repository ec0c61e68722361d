// What the Glance screen shows of the figures (`buildGlance`): the greeting, the tabs, the quick
// actions, the attention list, the set-up view and each card's texts, bars and chart geometry,
// all worded and measured here so that the page only lays them out.
//
// Pure functions of the figures and what the caller says about the person and the moment of
// the read; the local hour and dates follow the machine's zone. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/shell/glance_layout.h"

namespace kestro::shell {

// The top of a chart's scale: the first of 1, 2, 2.5, 5 and 10 times the power of ten at or
// below the largest value that reaches it, the value taken as at least 100.
std::int64_t chartCeiling(std::int64_t largest);
// A scale label: the amount without a trailing ".00"; from 1,000,000 cents up in thousands with
// one place and a "k".
std::string axisLabel(std::int64_t cents, std::string_view currency);

// "1 to 14 March", "1 January to 14 March"; the month's name for last month.
std::string glanceRangeText(std::string_view period, std::string_view from, std::string_view to);
// "the same days of February", "the same days last year", or last month's prior month by name.
std::string glanceCompareRangeText(std::string_view period, std::string_view today);
// "Income up 12.5% on …", "… level with …", "No income either time", "Nothing to compare with in …";
// `direction` is "up", "down" or empty.
struct ComparisonLine {
  std::string text;
  std::string direction;
};
ComparisonLine comparisonLine(std::string_view what, const nlohmann::json& comparison, std::string_view range);

// "Good morning", "Good afternoon" or "Good evening" by the local hour, with ", <first name>".
std::string glanceGreeting(std::int64_t readAtMs, std::string_view personName);

struct GlanceScreenInput {
  std::string personName;
  std::int64_t readAtMs = 0;
  std::map<std::string, std::string, std::less<>> openable;  // screen id → label the person may open
  bool newSale = false;  // opened from the till on the counter
  GlanceLayout layout;
};
nlohmann::json glanceScreen(const nlohmann::json& figures, const GlanceScreenInput& in);

}  // namespace kestro::shell
