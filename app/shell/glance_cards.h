// The Glance's cards, one function each, over the figures of `buildGlance`. Internal to the
// Glance screen (glance_screen.cpp); each answers null when its figures are absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell/glance_screen.h"

namespace kestro::shell::cards {

struct CardContext {
  const nlohmann::json& figures;
  const GlanceScreenInput& input;
  std::string currency;
  std::string today;
};

nlohmann::json card(std::string_view id, const CardContext& c);

// Shared wording.
std::string money(std::int64_t cents, std::string_view currency);  // signed, "$1,234.56"
std::string pct(double value);                                     // "12.5%"
std::string shortDay(std::string_view date);                       // "5 Mar"
std::string plural(std::int64_t n, std::string_view one, std::string_view many);

}  // namespace kestro::shell::cards
