// Kitchen units and buying units: the few units a kitchen converts between (kg, g, litre, ml,
// each), and the bag, bottle or crate a supplier sells a product in, with what one holds of the
// product's own unit. Pure functions over values; thread-safe. Quantities are thousandths of a
// unit, money cents, as everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::restaurant {

struct KitchenUnit {
  std::string_view name;
  std::string_view family;  // "weight", "volume" or "count"
  std::int64_t base;        // its size in the family's smallest unit
};
inline constexpr std::array<KitchenUnit, 5> KITCHEN_UNITS = {{
    {"kg", "weight", 1000},
    {"g", "weight", 1},
    {"litre", "volume", 1000},
    {"ml", "volume", 1},
    {"each", "count", 1},
}};

// The kitchen unit the text names (trimmed, any case, or one of its aliases), else none.
const KitchenUnit* kitchenUnitOf(std::string_view text);
// "weight", "volume", "count", or none.
std::optional<std::string_view> kitchenUnitFamily(std::string_view text);
// The kitchen units of the same family, in KITCHEN_UNITS order; empty for any other text.
std::vector<std::string_view> kitchenUnitsLike(std::string_view text);

struct Converted {
  bool ok = false;
  std::int64_t milli = 0;
  std::string error;
};
Converted convertKitchenQty(std::int64_t qtyMilli, std::string_view from, std::string_view to);

// "350 g" for 350 thousandths of a kg, "2 kg", "3" for each; any other unit as given.
std::string formatKitchenQty(std::int64_t qtyMilli, std::string_view unit);

// A `buying_unit` row as read.
struct BuyingUnit {
  std::string id;
  std::string businessId;
  std::string productId;
  std::string name;
  std::int64_t contentsMilli = 0;
  bool active = true;
  std::int64_t version = 1;
};

// "Bag of 10 kg".
std::string buyingUnitLabel(const BuyingUnit& unit, std::string_view productUnit);

struct BuyingUnitInput {
  std::string name;
  std::int64_t contentsMilli = 0;
  std::string contentsUnit;
};
struct CheckedBuyingUnit {
  bool ok = false;
  std::string name;
  std::int64_t contentsMilli = 0;  // in the product's own unit
  std::string error;
};
CheckedBuyingUnit checkBuyingUnit(const BuyingUnitInput& input, std::string_view productUnit,
                                  const std::vector<std::string>& otherNames);

struct ReceivedByUnit {
  bool ok = false;
  std::int64_t stockQtyMilli = 0;
  std::int64_t netMinor = 0;
  std::int64_t unitCostMinor = 0;
  std::string boughtAs;  // "3 x Bag of 10 kg at $9.00"
  std::string error;
};
ReceivedByUnit receiveByBuyingUnit(std::int64_t countMilli, const BuyingUnit& unit, std::int64_t priceMinor,
                                   std::string_view productUnit, std::string_view currency);

// Trimmed, with inner runs of blanks made one.
std::string squeezeSpaces(std::string_view text);
std::string lowerAscii(std::string_view text);

}  // namespace kestro::restaurant
