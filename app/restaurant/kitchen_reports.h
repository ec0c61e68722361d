// The kitchen's reports that need no database: the menu classes (does a plate sell, does it
// make money) and what a plate keeps of its price before and after the business registers for
// VAT. Pure and thread-safe; amounts in cents, shares and food costs in basis points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::restaurant {

struct MenuClass {
  std::string_view id;
  std::string_view label;
  std::string_view advice;
};
// MENU_CLASS_LABELS and MENU_CLASS_ADVICE together.
inline constexpr std::array<MenuClass, 4> MENU_CLASSES = {{
    {"backbone", "Popular and profitable", "Keep it as it is, and keep it consistent."},
    {"thin", "Popular but thin", "It sells. Look at its price, or its portion."},
    {"slow", "Profitable but slow", "It earns well. Put it where it is seen, or suggest it."},
    {"neither", "Neither", "Rework it, or take it off the menu."},
}};
const MenuClass& menuClass(std::string_view id);

struct MenuPlateIn {
  std::string productId;
  std::string name;
  std::int64_t qtyMilli = 0;
  std::int64_t netMinor = 0;
  std::int64_t costMinor = 0;
};
struct MenuPlateRow {
  std::string productId;
  std::string name;
  std::int64_t qtyMilli = 0;
  std::int64_t netMinor = 0;
  std::int64_t costMinor = 0;
  std::int64_t grossProfitMinor = 0;
  std::int64_t profitPerPlateMinor = 0;
  std::int64_t shareBp = 0;
  bool popular = false;
  bool profitable = false;
  std::string_view menuClass;
  std::optional<std::int64_t> foodCostBp;
};
struct MenuEngineering {
  std::vector<MenuPlateRow> rows;
  std::int64_t averageProfitPerPlateMinor = 0;
  std::int64_t popularAtBp = 0;
};
MenuEngineering menuEngineering(const std::vector<MenuPlateIn>& plates);

// The smallest multiple of 10 not below `cents`.
std::int64_t roundUpToTenCents(std::int64_t cents);

struct PriceSuggestion {
  std::int64_t priceMinor = 0;
  std::int64_t costMinor = 0;
  std::int64_t nowNetMinor = 0;
  std::optional<std::int64_t> nowFoodCostBp;
  std::int64_t thenNetMinor = 0;
  std::int64_t thenVatMinor = 0;
  std::optional<std::int64_t> thenFoodCostBp;
  std::int64_t keepProfitPriceMinor = 0;
  std::optional<std::int64_t> targetPriceMinor;
};
// A plate's price today, unregistered, and on the day the business registers. With prices
// that include VAT the VAT comes out of the same price; with prices before VAT it is added on
// top at the till, so the price keeps what it keeps now.
PriceSuggestion priceSuggestion(std::int64_t priceMinor, std::int64_t costMinor, std::string_view vatCode,
                                std::int64_t targetBp, bool pricesIncludeVat = true);

}  // namespace kestro::restaurant
