// The industry templates a business starts from: for each kind of shop its default VAT code and
// unit, the categories and units its product screens offer, and its sample catalogue. The set-up
// loads the samples (app/shell/setup.h); the product editor and the import take their defaults
// from the business's template. Constants only; everything here is thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::stock {

// The general list of selling units, in the order the product screens offer them.
inline constexpr std::array<std::string_view, 12> UNITS = {"each", "pack",  "box",  "kg",  "g",      "litre",
                                                           "ml",   "metre", "roll", "bag", "carton", "service"};

// One product of an industry's sample catalogue. Amounts are texts with two places in the base
// currency; quantities are whole units.
struct SampleProduct {
  std::string_view sku;
  std::string_view name;
  std::string_view category;
  std::string_view hsCode;
  std::string_view cost;
  std::string_view price;
  std::string_view vat;
  std::string_view unit;
  std::int64_t qty = 0;
  std::int64_t reorder = 0;
};

struct IndustryTemplate {
  std::string_view id;
  std::string_view label;
  std::string_view blurb;
  std::string_view defaultVat;  // "standard", "zero-rated" or "exempt"
  std::string_view defaultUnit;
  std::span<const std::string_view> categories;  // the first is a new product's default
  std::span<const std::string_view> units;
  std::span<const SampleProduct> samples;
};

// One template a kind of business; the first is the fallback for an unknown id.
std::span<const IndustryTemplate> industries();
inline constexpr std::size_t INDUSTRY_COUNT = 9;
// The template with that id, else the first ("general_retail").
const IndustryTemplate& industryById(std::string_view id);
// Whether the id names a template (not the fallback).
bool isIndustry(std::string_view id);

}  // namespace kestro::stock
