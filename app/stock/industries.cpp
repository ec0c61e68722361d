/*
 * Keeps the industry templates as fixed tables and answers lookups by id. The arrays of
 * categories, units and samples come first, and kIndustries ties them together: a template holds
 * spans that point at those arrays and own nothing. The lookups at the end walk kIndustries from
 * the front. Nothing is written after start-up, so the references and spans handed out stay valid
 * until the program ends. A new kind of business needs its arrays, an entry in kIndustries and a
 * higher INDUSTRY_COUNT.
 */
#include "app/stock/industries.h"

#include <algorithm>

namespace kestro::stock {

namespace {

using std::string_view;

// Order counts here, because a template's first category is a new product's default. The size is
// written by hand: one name too many does not compile, but one too few leaves an empty name at the
// end of the list.
constexpr std::array<string_view, 6> kGeneralRetailCategories = {"General",    "Household", "Stationery",
                                                                 "Toiletries", "Snacks",    "Airtime"};
constexpr std::array<string_view, 7> kGroceryCategories = {
    "Basic Commodities", "Bread & Bakery", "Dairy", "Fresh Produce", "Beverages", "Cleaning", "Frozen"};
constexpr std::array<string_view, 7> kHardwareCategories = {"Tools", "Fasteners",          "Plumbing", "Electrical",
                                                            "Paint", "Building Materials", "Safety"};
constexpr std::array<string_view, 6> kPharmacyCategories = {"Medicines", "Prescription", "First Aid",
                                                            "Hygiene",   "Supplements",  "Services"};
constexpr std::array<string_view, 6> kLiquorCategories = {"Beer", "Wine", "Spirits", "Ciders", "Mixers", "Cigarettes"};
constexpr std::array<string_view, 5> kRestaurantCategories = {"Mains", "Sides", "Drinks", "Combos", "Desserts"};
constexpr std::array<string_view, 5> kElectronicsCategories = {"Phones", "Accessories", "Chargers", "Audio", "Repairs"};
constexpr std::array<string_view, 5> kClothingCategories = {"Menswear", "Womenswear", "Kids", "Footwear",
                                                            "Accessories"};
constexpr std::array<string_view, 2> kOtherCategories = {"General", "Services"};

// Repeats the twelve entries of UNITS in their order, then adds "length", "sheet" and "bar". A
// unit added to UNITS does not appear here until it is added by hand.
constexpr std::array<string_view, 15> kHardwareUnits = {"each",   "pack",    "box",    "kg",    "g",
                                                        "litre",  "ml",      "metre",  "roll",  "bag",
                                                        "carton", "service", "length", "sheet", "bar"};
// A shorter list replaces UNITS and is not added to it, so the template's default unit, "each",
// has to be in it.
constexpr std::array<string_view, 4> kRestaurantUnits = {"each", "plate", "combo", "service"};
constexpr std::array<string_view, 2> kElectronicsUnits = {"each", "service"};
constexpr std::array<string_view, 2> kClothingUnits = {"each", "pair"};

// The values follow the field order of SampleProduct, and swapping two of the same type still
// compiles. GEN-001 costs 0.35, sells at 0.70, and has a quantity of 200 with a reorder level of
// 40.
constexpr std::array<SampleProduct, 3> kGeneralRetailSamples = {{
    {"GEN-001", "Exercise Book A4 (72pg)", "Stationery", "48201000", "0.35", "0.70", "standard", "each", 200, 40},
    {"GEN-002", "Bar Soap 200g", "Toiletries", "34011100", "0.55", "1.00", "standard", "each", 150, 30},
    {"GEN-003", "Airtime $1 Voucher", "Airtime", "99001000", "0.95", "1.00", "exempt", "each", 500, 100},
}};
// A sample carries its own VAT code, which may differ from the template's default: bread is
// zero-rated here, while the grocery default is standard.
constexpr std::array<SampleProduct, 5> kGrocerySamples = {{
    {"GRO-001", "Maize Meal 10kg", "Basic Commodities", "11022021", "6.50", "8.00", "zero-rated", "bag", 80, 15},
    {"GRO-002", "Bread Loaf", "Bread & Bakery", "19059010", "0.80", "1.10", "zero-rated", "each", 60, 20},
    {"GRO-003", "Fresh Milk 500ml", "Dairy", "04012000", "0.70", "1.00", "standard", "each", 90, 24},
    {"GRO-004", "Cooking Oil 2L", "Basic Commodities", "15121910", "3.20", "4.20", "standard", "each", 70, 15},
    {"GRO-005", "Sugar 2kg", "Basic Commodities", "17019900", "1.90", "2.60", "standard", "each", 100, 25},
}};
// Quantities count the sample's own unit: the cable is priced per metre, so its 500 means 500
// metres and its reorder level is 100 metres.
constexpr std::array<SampleProduct, 5> kHardwareSamples = {{
    {"HW-001", "Cement 50kg", "Building Materials", "25232900", "7.50", "9.50", "standard", "bag", 120, 20},
    {"HW-002", "Wood Screws 4x40 (100s)", "Fasteners", "73181500", "1.80", "3.20", "standard", "box", 60, 15},
    {"HW-003", "PVC Pipe 20mm x 3m", "Plumbing", "39172310", "2.40", "4.00", "standard", "length", 90, 20},
    {"HW-004", "Claw Hammer 16oz", "Tools", "82052000", "4.50", "8.00", "standard", "each", 35, 8},
    {"HW-005", "Electrical Cable 2.5mm (per m)", "Electrical", "85446091", "0.60", "1.10", "standard", "metre", 500,
     100},
}};
// The category is plain text with no link to kPharmacyCategories, so a category renamed there has
// to be renamed here too.
constexpr std::array<SampleProduct, 4> kPharmacySamples = {{
    {"PARA-500", "Paracetamol 500mg (24s)", "Medicines", "30049090", "0.80", "1.50", "exempt", "pack", 120, 24},
    {"ORS-01", "Oral Rehydration Salts", "Medicines", "30049090", "0.30", "0.60", "zero-rated", "sachet", 200, 40},
    {"SANI-250", "Hand Sanitiser 250ml", "Hygiene", "38089490", "1.40", "2.90", "standard", "each", 70, 15},
    {"VITC-100", "Vitamin C 100mg (30s)", "Supplements", "29362700", "1.60", "3.20", "standard", "bottle", 55, 12},
}};
constexpr std::array<SampleProduct, 3> kLiquorSamples = {{
    {"LIQ-001", "Lager 340ml Can", "Beer", "22030019", "0.65", "1.00", "standard", "each", 240, 48},
    {"LIQ-002", "Whisky 750ml", "Spirits", "22083090", "12.00", "18.00", "standard", "each", 30, 6},
    {"LIQ-003", "Red Wine 750ml", "Wine", "22042112", "5.50", "9.00", "standard", "each", 40, 10},
}};
// Dishes are prepared to order, so the burger and chips carry no stock and no reorder level; the
// soft drink is stocked and has both.
constexpr std::array<SampleProduct, 3> kRestaurantSamples = {{
    {"FOOD-001", "Beef Burger", "Mains", "16025000", "1.80", "4.00", "standard", "each", 0, 0},
    {"FOOD-002", "Chips (Large)", "Sides", "20041000", "0.70", "2.00", "standard", "each", 0, 0},
    {"FOOD-003", "Soft Drink 500ml", "Drinks", "22021090", "0.60", "1.20", "standard", "each", 120, 24},
}};
constexpr std::array<SampleProduct, 3> kElectronicsSamples = {{
    {"ELE-001", "USB-C Charger 20W", "Chargers", "85044000", "3.50", "7.00", "standard", "each", 60, 12},
    {"ELE-002", "Earphones (Wired)", "Audio", "85183000", "1.20", "3.50", "standard", "each", 80, 16},
    {"ELE-003", "Screen Replacement", "Repairs", "99002000", "8.00", "20.00", "standard", "service", 0, 0},
}};
constexpr std::array<SampleProduct, 2> kClothingSamples = {{
    {"CLO-001", "T-Shirt (Plain)", "Menswear", "61091000", "3.00", "7.00", "standard", "each", 100, 20},
    {"CLO-002", "Sneakers", "Footwear", "64041100", "12.00", "25.00", "standard", "pair", 40, 8},
}};

// "general_retail" must stay first, because industryById falls back to the front entry. An entry
// too few would leave a last template with an empty id, which isIndustry would then accept. The {}
// that closes the last entry is an empty span: that template has no samples.
const std::array<IndustryTemplate, INDUSTRY_COUNT> kIndustries = {{
    {"general_retail", "General Retail", "Mixed-goods shop selling a bit of everything.", "standard", "each",
     kGeneralRetailCategories, UNITS, kGeneralRetailSamples},
    {"grocery", "Grocery / Supermarket", "Food, fresh produce, and household essentials.", "standard", "each",
     kGroceryCategories, UNITS, kGrocerySamples},
    {"hardware", "Hardware / Building Supplies", "Tools, fasteners, building and electrical materials.", "standard",
     "each", kHardwareCategories, kHardwareUnits, kHardwareSamples},
    {"pharmacy", "Pharmacy", "Medicines, first aid, hygiene, and health services.", "exempt", "pack",
     kPharmacyCategories, UNITS, kPharmacySamples},
    {"liquor", "Bottle Store / Liquor", "Beers, wines, spirits, and mixers.", "standard", "each", kLiquorCategories,
     UNITS, kLiquorSamples},
    {"restaurant", "Restaurant / Takeaway", "Prepared food and drinks sold to order.", "standard", "each",
     kRestaurantCategories, kRestaurantUnits, kRestaurantSamples},
    {"electronics", "Electronics / Phones", "Phones, accessories, and small electronics.", "standard", "each",
     kElectronicsCategories, kElectronicsUnits, kElectronicsSamples},
    {"clothing", "Clothing / Boutique", "Apparel, footwear, and accessories.", "standard", "each", kClothingCategories,
     kClothingUnits, kClothingSamples},
    {"other",
     "Other / Custom",
     "Start from a blank slate and build your own catalogue.",
     "standard",
     "each",
     kOtherCategories,
     UNITS,
     {}},
}};

}  // namespace

std::span<const IndustryTemplate> industries() { return kIndustries; }

const IndustryTemplate& industryById(std::string_view id) {
  for (const IndustryTemplate& t : kIndustries) {
    // The match is exact, case included: "grocery" finds the second template, "Grocery" finds
    // none.
    if (t.id == id) return t;
  }
  // A caller cannot tell this answer from a real match on "general_retail"; isIndustry tells the
  // two apart.
  return kIndustries.front();
}

bool isIndustry(std::string_view id) {
  return std::any_of(kIndustries.begin(), kIndustries.end(), [&](const IndustryTemplate& t) { return t.id == id; });
}

}  // namespace kestro::stock
