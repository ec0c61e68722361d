/*
 * Reads typed unit names as entries of KITCHEN_UNITS, then converts, words and checks quantities
 * with whole-number arithmetic. Unit text goes through `kitchenUnitOf`, so blanks, case and
 * aliases are handled in one place. `checkBuyingUnit` gives a buying unit's contents in the
 * product's own unit, and `receiveByBuyingUnit` relies on that when it turns a count of bags into
 * stock and cost. Quantities that do not come out in whole thousandths are refused, not rounded,
 * and a refusal comes back as `ok` false with a sentence in `error`.
 */
#include "app/restaurant/kitchen_units.h"

#include <algorithm>

#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"

namespace kestro::restaurant {

namespace {

// The alias must be lower case, because it is compared with a lowered key, and the unit must be
// spelled as in KITCHEN_UNITS, or the alias finds nothing.
struct Alias {
  std::string_view alias;
  std::string_view unit;
};
constexpr Alias ALIASES[] = {
    {"kilo", "kg"},          {"kilos", "kg"},         {"kilogram", "kg"},    {"kilograms", "kg"},
    {"kgs", "kg"},           {"gram", "g"},           {"grams", "g"},        {"gm", "g"},
    {"gms", "g"},            {"l", "litre"},          {"lt", "litre"},       {"ltr", "litre"},
    {"liter", "litre"},      {"liters", "litre"},     {"litres", "litre"},   {"millilitre", "ml"},
    {"millilitres", "ml"},   {"milliliter", "ml"},    {"milliliters", "ml"}, {"ea", "each"},
    {"piece", "each"},       {"pieces", "each"},      {"pc", "each"},        {"pcs", "each"},
    {"unit", "each"},        {"units", "each"},
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const KitchenUnit* byName(std::string_view name) {
  for (const auto& u : KITCHEN_UNITS) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string squeezeSpaces(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : trimmed(text)) {
    const bool isBlank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (isBlank) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

const KitchenUnit* kitchenUnitOf(std::string_view text) {
  const std::string key = lowerAscii(trimmed(text));
  if (const KitchenUnit* u = byName(key)) return u;
  for (const auto& a : ALIASES) {
    if (a.alias == key) return byName(a.unit);
  }
  return nullptr;
}

std::optional<std::string_view> kitchenUnitFamily(std::string_view text) {
  const KitchenUnit* u = kitchenUnitOf(text);
  return u ? std::optional<std::string_view>(u->family) : std::nullopt;
}

std::vector<std::string_view> kitchenUnitsLike(std::string_view text) {
  std::vector<std::string_view> out;
  const KitchenUnit* u = kitchenUnitOf(text);
  if (!u) return out;
  for (const auto& k : KITCHEN_UNITS) {
    if (k.family == u->family) out.push_back(k.name);
  }
  return out;
}

// Both quantities are thousandths, scaled through the family's smallest unit: 350 g is 350000,
// times 1, over 1000, which gives 350 thousandths of a kg.
Converted convertKitchenQty(std::int64_t qtyMilli, std::string_view from, std::string_view to) {
  const KitchenUnit* f = kitchenUnitOf(from);
  const KitchenUnit* t = kitchenUnitOf(to);
  // `from` is tested first, so it is the one named when both are unknown; past this loop neither
  // pointer is null.
  for (auto [unit, typed] : {std::pair{f, from}, std::pair{t, to}}) {
    if (!unit) {
      return {false, 0, quoted(typed) + " is not a unit the kitchen knows. Use kg, g, litre, ml or each."};
    }
  }
  if (f->family != t->family) {
    return {false, 0,
            std::string(f->name) + " and " + std::string(t->name) + " cannot be turned into each other: one is " +
                std::string(f->family) + ", the other " + std::string(t->family) + "."};
  }
  // A quantity times 1000 can pass 64 bits, so the product is held in 128 until the range check
  // below.
  __extension__ typedef __int128 i128;
  const i128 scaled = static_cast<i128>(qtyMilli) * f->base;
  // A remainder arises only when going to a larger unit: 2500 thousandths of a g leave 500 over
  // when divided by 1000 for kg. The division in the message is therefore whole, 1000 / 1.
  if (scaled % t->base != 0) {
    return {false, 0,
            data::formatQty(qtyMilli) + " " + std::string(f->name) + " is finer than the till keeps " +
                std::string(t->name) + " to. The smallest step is " + data::formatQty(t->base / f->base) + " " +
                std::string(f->name) + "."};
  }
  const i128 result = scaled / t->base;
  if (result > INT64_MAX || result < INT64_MIN) return {false, 0, "That quantity is too large to convert."};
  return {true, static_cast<std::int64_t>(result), {}};
}

std::string formatKitchenQty(std::int64_t qtyMilli, std::string_view unit) {
  const KitchenUnit* u = kitchenUnitOf(unit);
  if (!u) return data::formatQty(qtyMilli) + " " + std::string(unit);
  if (u->name == "each") return data::formatQty(qtyMilli);
  // Parts of a kg or litre, on either side of zero, are shown in the smaller unit: 350 becomes
  // 350000 thousandths of a g, "350 g". Zero stays in kg or litre.
  if ((u->name == "kg" || u->name == "litre") && qtyMilli != 0 && qtyMilli > -1000 && qtyMilli < 1000) {
    return data::formatQty(qtyMilli * 1000) + (u->name == "kg" ? " g" : " ml");
  }
  return data::formatQty(qtyMilli) + " " + std::string(u->name);
}

std::string buyingUnitLabel(const BuyingUnit& unit, std::string_view productUnit) {
  return unit.name + " of " + formatKitchenQty(unit.contentsMilli, productUnit);
}

// The first rule broken decides the error, and `ok` turns true only after the last. `otherNames`
// must leave out the unit being edited, or its own name counts as taken.
CheckedBuyingUnit checkBuyingUnit(const BuyingUnitInput& input, std::string_view productUnit,
                                  const std::vector<std::string>& otherNames) {
  CheckedBuyingUnit out;
  const std::string name = squeezeSpaces(input.name);
  auto refuse = [&](std::string error) {
    out.error = std::move(error);
    return out;
  };
  if (name.empty()) return refuse("Name it the way the supplier does: Bag, Bottle, Tray or Crate.");
  if (name.size() > 40) return refuse("Keep the name short, as it reads on the invoice.");
  for (const auto& other : otherNames) {
    // Both sides are squeezed and lowered, so "big  BAG" clashes with "Big bag".
    if (lowerAscii(squeezeSpaces(other)) == lowerAscii(name)) {
      return refuse("This product already has a buying unit called \"" + name + "\". Give this one another name, such as \"" +
                    name + " (large)\".");
    }
  }
  if (input.contentsMilli <= 0) return refuse("Say how much one holds, more than nothing.");
  if (!kitchenUnitOf(productUnit)) {
    return refuse("This product is kept in \"" + std::string(productUnit) +
                  "\". Keep it in kg, g, litre, ml or each first, so the till can work out how much a " + lowerAscii(name) +
                  " holds.");
  }
  const std::string typedUnit = input.contentsUnit.empty() ? std::string(productUnit) : input.contentsUnit;
  const Converted c = convertKitchenQty(input.contentsMilli, typedUnit, productUnit);
  if (!c.ok) return refuse(c.error);
  if (c.milli <= 0) return refuse("Say how much one holds, more than nothing.");
  out.ok = true;
  out.name = name;
  out.contentsMilli = c.milli;
  return out;
}

// Three bags of 10 kg at 900 cents: 3000 x 10000 is 30000000 millionths, or 30000 thousandths of a
// kg; the net is 2700 cents and the unit cost 2700 x 1000 / 30000, 90 cents a kg.
ReceivedByUnit receiveByBuyingUnit(std::int64_t countMilli, const BuyingUnit& unit, std::int64_t priceMinor,
                                   std::string_view productUnit, std::string_view currency) {
  ReceivedByUnit out;
  if (countMilli <= 0) {
    out.error = "Say how many arrived.";
    return out;
  }
  if (priceMinor < 0) {
    out.error = "A price cannot be below nothing.";
    return out;
  }
  __extension__ typedef __int128 i128;
  const i128 millionths = static_cast<i128>(countMilli) * unit.contentsMilli;
  const std::string lower = lowerAscii(unit.name);
  // Half of a unit holding 0.025 gives 500 x 25 = 12500 millionths, which is no whole number of
  // thousandths, so it is refused.
  if (millionths % 1000 != 0) {
    out.error = data::formatQty(countMilli) + " of a " + lower + " is a finer part than the till keeps. Book whole " +
                lower + "s, or book the part in " + std::string(productUnit) + ".";
    return out;
  }
  const i128 stock = millionths / 1000;
  // Also stops contents of zero or less, which keeps the divisor of the unit cost above zero.
  if (stock > data::MAX_SAFE_AMOUNT || stock <= 0) {
    out.error = "That delivery is too large to book.";
    return out;
  }
  out.stockQtyMilli = static_cast<std::int64_t>(stock);
  out.netMinor = data::lineAmount(countMilli, priceMinor);
  out.unitCostMinor = data::mulDiv(out.netMinor, 1000, out.stockQtyMilli);
  out.boughtAs = data::formatQty(countMilli) + " x " + buyingUnitLabel(unit, productUnit) + " at " +
                 data::formatMoney(priceMinor, currency);
  out.ok = true;
  return out;
}

}  // namespace kestro::restaurant
