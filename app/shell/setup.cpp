#include "app/shell/setup.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/books/asset_classes.h"
#include "app/data/ids.h"
#include "app/data/instants.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/data/text_input.h"
#include "app/fiscal/receipt.h"
#include "app/state/pins.h"
#include "app/stock/stock_layers.h"

namespace kestro::shell {

namespace {

using std::string_view;

constexpr std::array<string_view, 6> kGeneralRetailCategories = {
    "General", "Household", "Stationery", "Toiletries", "Snacks", "Airtime"};
constexpr std::array<string_view, 7> kGroceryCategories = {
    "Basic Commodities", "Bread & Bakery", "Dairy", "Fresh Produce", "Beverages", "Cleaning", "Frozen"};
constexpr std::array<string_view, 7> kHardwareCategories = {
    "Tools", "Fasteners", "Plumbing", "Electrical", "Paint", "Building Materials", "Safety"};
constexpr std::array<string_view, 6> kPharmacyCategories = {
    "Medicines", "Prescription", "First Aid", "Hygiene", "Supplements", "Services"};
constexpr std::array<string_view, 6> kLiquorCategories = {"Beer",    "Wine",   "Spirits",
                                                          "Ciders", "Mixers", "Cigarettes"};
constexpr std::array<string_view, 5> kRestaurantCategories = {"Mains", "Sides", "Drinks", "Combos", "Desserts"};
constexpr std::array<string_view, 5> kElectronicsCategories = {"Phones", "Accessories", "Chargers", "Audio",
                                                               "Repairs"};
constexpr std::array<string_view, 5> kClothingCategories = {"Menswear", "Womenswear", "Kids", "Footwear",
                                                            "Accessories"};
constexpr std::array<string_view, 2> kOtherCategories = {"General", "Services"};

constexpr std::array<string_view, 15> kHardwareUnits = {"each",  "pack",   "box",     "kg",     "g",
                                                        "litre", "ml",     "metre",   "roll",   "bag",
                                                        "carton", "service", "length", "sheet", "bar"};
constexpr std::array<string_view, 4> kRestaurantUnits = {"each", "plate", "combo", "service"};
constexpr std::array<string_view, 2> kElectronicsUnits = {"each", "service"};
constexpr std::array<string_view, 2> kClothingUnits = {"each", "pair"};

constexpr std::array<SampleProduct, 3> kGeneralRetailSamples = {{
    {"GEN-001", "Exercise Book A4 (72pg)", "Stationery", "48201000", "0.35", "0.70", "standard", "each", 200, 40},
    {"GEN-002", "Bar Soap 200g", "Toiletries", "34011100", "0.55", "1.00", "standard", "each", 150, 30},
    {"GEN-003", "Airtime $1 Voucher", "Airtime", "99001000", "0.95", "1.00", "exempt", "each", 500, 100},
}};
constexpr std::array<SampleProduct, 5> kGrocerySamples = {{
    {"GRO-001", "Maize Meal 10kg", "Basic Commodities", "11022021", "6.50", "8.00", "zero-rated", "bag", 80, 15},
    {"GRO-002", "Bread Loaf", "Bread & Bakery", "19059010", "0.80", "1.10", "zero-rated", "each", 60, 20},
    {"GRO-003", "Fresh Milk 500ml", "Dairy", "04012000", "0.70", "1.00", "standard", "each", 90, 24},
    {"GRO-004", "Cooking Oil 2L", "Basic Commodities", "15121910", "3.20", "4.20", "standard", "each", 70, 15},
    {"GRO-005", "Sugar 2kg", "Basic Commodities", "17019900", "1.90", "2.60", "standard", "each", 100, 25},
}};
constexpr std::array<SampleProduct, 5> kHardwareSamples = {{
    {"HW-001", "Cement 50kg", "Building Materials", "25232900", "7.50", "9.50", "standard", "bag", 120, 20},
    {"HW-002", "Wood Screws 4x40 (100s)", "Fasteners", "73181500", "1.80", "3.20", "standard", "box", 60, 15},
    {"HW-003", "PVC Pipe 20mm x 3m", "Plumbing", "39172310", "2.40", "4.00", "standard", "length", 90, 20},
    {"HW-004", "Claw Hammer 16oz", "Tools", "82052000", "4.50", "8.00", "standard", "each", 35, 8},
    {"HW-005", "Electrical Cable 2.5mm (per m)", "Electrical", "85446091", "0.60", "1.10", "standard", "metre", 500,
     100},
}};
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

const std::array<IndustryTemplate, INDUSTRY_COUNT> kIndustries = {{
    {"general_retail", "General Retail", "Mixed-goods shop selling a bit of everything.", "standard", "each",
     kGeneralRetailCategories, UNITS, kGeneralRetailSamples},
    {"grocery", "Grocery / Supermarket", "Food, fresh produce, and household essentials.", "standard", "each",
     kGroceryCategories, UNITS, kGrocerySamples},
    {"hardware", "Hardware / Building Supplies", "Tools, fasteners, building and electrical materials.",
     "standard", "each", kHardwareCategories, kHardwareUnits, kHardwareSamples},
    {"pharmacy", "Pharmacy", "Medicines, first aid, hygiene, and health services.", "exempt", "pack",
     kPharmacyCategories, UNITS, kPharmacySamples},
    {"liquor", "Bottle Store / Liquor", "Beers, wines, spirits, and mixers.", "standard", "each",
     kLiquorCategories, UNITS, kLiquorSamples},
    {"restaurant", "Restaurant / Takeaway", "Prepared food and drinks sold to order.", "standard", "each",
     kRestaurantCategories, kRestaurantUnits, kRestaurantSamples},
    {"electronics", "Electronics / Phones", "Phones, accessories, and small electronics.", "standard", "each",
     kElectronicsCategories, kElectronicsUnits, kElectronicsSamples},
    {"clothing", "Clothing / Boutique", "Apparel, footwear, and accessories.", "standard", "each",
     kClothingCategories, kClothingUnits, kClothingSamples},
    {"other", "Other / Custom", "Start from a blank slate and build your own catalogue.", "standard", "each",
     kOtherCategories, UNITS, {}},
}};

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool isPinOfDigits(std::string_view pin) {
  return pin.size() >= 4 && pin.size() <= 6 &&
         std::all_of(pin.begin(), pin.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
  if (!json.contains(key) || json.at(key).is_null()) return std::nullopt;
  return json.at(key).get<std::string>();
}

int insertSamples(state::Services& services, const std::string& businessId, const std::string& branchId,
                  std::string_view industry) {
  const IndustryTemplate& chosen = industryById(industry);
  const bool expiry = tracksExpiry(chosen.id);
  const std::string now = data::nowIso();
  int inserted = 0;
  for (const SampleProduct& sample : chosen.samples) {
    // A catalogue loaded once already (or a product the owner added under a sample's SKU) is
    // kept as it is: a second load must not leave two products answering to one code.
    if (services.db.queryOne("SELECT 1 FROM product WHERE business_id = ?1 AND sku = ?2",
                             {businessId, std::string(sample.sku)})) {
      continue;
    }
    data::Product product;
    product.id = data::newId();
    product.businessId = businessId;
    product.sku = sample.sku;
    product.name = sample.name;
    product.category = std::string(sample.category);
    product.costPrice = data::parseMoney(sample.cost);
    product.sellingPrice = data::parseMoney(sample.price);
    product.vatCode = sample.vat;
    product.unit = sample.unit;
    product.active = true;
    product.trackExpiry = expiry;
    product.hsCode = std::string(sample.hsCode);
    services.repos.insertProduct(product);

    const std::int64_t qtyMilli = sample.qty * 1000;
    services.repos.setInventory({.productId = product.id,
                                 .branchId = branchId,
                                 .quantityOnHandMilli = qtyMilli,
                                 .reorderLevelMilli = sample.reorder * 1000,
                                 .lastCountedAt = std::nullopt});
    if (qtyMilli > 0) {
      services.stock.insertLayer(stock::openingLayer(product.id, branchId, qtyMilli, product.costPrice, now));
    }
    ++inserted;
  }
  return inserted;
}

}  // namespace

std::span<const IndustryTemplate> industries() { return kIndustries; }

const IndustryTemplate& industryById(std::string_view id) {
  for (const IndustryTemplate& t : kIndustries) {
    if (t.id == id) return t;
  }
  return kIndustries.front();
}

bool isIndustry(std::string_view id) {
  return std::any_of(kIndustries.begin(), kIndustries.end(), [&](const IndustryTemplate& t) { return t.id == id; });
}

bool tracksExpiry(std::string_view industry) { return industry == "pharmacy" || industry == "grocery"; }

std::string_view costingMethodForIndustry(std::string_view industry) {
  return industry == "pharmacy" ? "fefo" : "fifo";
}

bool isCostingMethod(std::string_view id) {
  return std::any_of(COSTING_METHODS.begin(), COSTING_METHODS.end(),
                     [&](const CostingMethodChoice& m) { return m.id == id; });
}

SetupAnswers setupAnswersFromJson(const nlohmann::json& json) {
  try {
    SetupAnswers a;
    a.businessName = json.at("businessName").get<std::string>();
    a.tradingName = optionalText(json, "tradingName");
    a.address = json.at("address").get<std::string>();
    a.phone = optionalText(json, "phone");
    a.email = optionalText(json, "email");
    a.baseCurrency = json.at("baseCurrency").get<std::string>();
    a.vatRegistered = json.at("vatRegistered").get<bool>();
    a.vatNumber = optionalText(json, "vatNumber");
    a.pricesIncludeVat = json.at("pricesIncludeVat").get<bool>();
    a.industry = json.at("industry").get<std::string>();
    a.costingMethod = json.at("costingMethod").get<std::string>();
    a.branchName = json.at("branchName").get<std::string>();
    if (auto till = optionalText(json, "tillLabel")) a.tillLabel = *till;
    a.ownerName = json.at("ownerName").get<std::string>();
    a.ownerPin = json.at("ownerPin").get<std::string>();
    a.loadSamples = json.value("loadSamples", false);
    return a;
  } catch (const nlohmann::json::exception&) {
    throw SetupError("The set-up answers could not be read.");
  }
}

nlohmann::json toJson(const SetupAnswers& a) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return {{"businessName", a.businessName},
          {"tradingName", opt(a.tradingName)},
          {"address", a.address},
          {"phone", opt(a.phone)},
          {"email", opt(a.email)},
          {"baseCurrency", a.baseCurrency},
          {"vatRegistered", a.vatRegistered},
          {"vatNumber", opt(a.vatNumber)},
          {"pricesIncludeVat", a.pricesIncludeVat},
          {"industry", a.industry},
          {"costingMethod", a.costingMethod},
          {"branchName", a.branchName},
          {"tillLabel", a.tillLabel},
          {"ownerName", a.ownerName},
          {"ownerPin", a.ownerPin},
          {"loadSamples", a.loadSamples}};
}

std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // UTF-8: count the lead bytes
  }
  return n;
}

std::optional<std::string> nameProblem(std::string_view field, std::string_view name) {
  if (auto problem = data::textProblem(field, name)) return problem;
  if (characterCount(data::trimBlanks(name)) > MAX_SETUP_NAME_CHARS) {
    std::string sentence(field);
    sentence.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence.front())));
    return sentence + " can be at most " + std::to_string(MAX_SETUP_NAME_CHARS) + " characters.";
  }
  return std::nullopt;
}

std::optional<std::string> businessStepProblem(std::string_view businessName, std::string_view tradingName,
                                               std::string_view branchName, std::string_view address,
                                               std::string_view phone, std::string_view email) {
  if (auto p = nameProblem("the business name", businessName)) return p;
  if (auto p = nameProblem("the trading name", tradingName)) return p;
  if (auto p = nameProblem("the branch name", branchName)) return p;
  if (auto p = data::textProblem("address", address)) return p;
  if (auto p = data::textProblem("phone number", phone)) return p;
  if (auto p = data::textProblem("email address", email)) return p;
  return std::nullopt;
}

std::optional<std::string> vatNumberProblem(bool registered, std::string_view vatNumber) {
  if (!registered || isBlank(vatNumber)) return std::nullopt;
  const fiscal::FieldCheck check = fiscal::checkVatNumber(data::trimBlanks(vatNumber));
  // The parties' sentence, ended as the wizard's others are.
  if (!check.ok) return check.error.ends_with('.') ? check.error : check.error + ".";
  return std::nullopt;
}

std::optional<std::string> ownerNameProblem(std::string_view ownerName) {
  return nameProblem("the owner's name", ownerName);
}

std::optional<std::string> setupProblem(const SetupAnswers& a) {
  if (isBlank(a.businessName)) return "Enter the registered business name.";
  if (isBlank(a.branchName)) return "Enter the branch or shop name.";
  if (isBlank(a.address)) return "Enter the shop's address.";
  if (auto p = businessStepProblem(a.businessName, a.tradingName.value_or(""), a.branchName, a.address,
                                   a.phone.value_or(""), a.email.value_or(""))) {
    return p;
  }
  if (!data::isCurrency(a.baseCurrency)) return "Choose USD or ZWG as the base currency.";
  if (a.vatRegistered && (!a.vatNumber || isBlank(*a.vatNumber))) return "Enter the ZIMRA VAT number.";
  if (auto p = vatNumberProblem(a.vatRegistered, a.vatNumber.value_or(""))) return p;
  if (!isCostingMethod(a.costingMethod)) return "Choose how stock should be costed.";
  if (auto p = data::textProblem("till's name", a.tillLabel)) return p;
  if (isBlank(a.ownerName)) return "Enter the owner's name.";
  if (auto p = ownerNameProblem(a.ownerName)) return p;
  if (!isPinOfDigits(a.ownerPin)) return std::string(OWNER_PIN_DIGITS);
  return std::nullopt;
}

SetupIds setUpBusiness(state::Services& services, const SetupAnswers& answers) {
  if (auto problem = setupProblem(answers)) throw SetupError(*problem);
  // Hashing takes a noticeable moment; it is done before the transaction holds the queue.
  const std::string pinHash = state::hashPin(answers.ownerPin);

  return state::inTransaction(services.db, [&](state::Services& tx) {
    if (tx.repos.getBusiness()) throw SetupError(std::string(ALREADY_SET_UP));
    const std::string now = data::nowIso();

    data::Business business;
    business.id = data::newId();
    business.name = answers.businessName;
    business.tradingName = answers.tradingName;
    business.vatRegistered = answers.vatRegistered;
    business.tin = std::nullopt;
    business.businessPartnerNo = std::nullopt;
    if (answers.vatRegistered) business.vatNumber = answers.vatNumber;
    business.baseCurrency = answers.baseCurrency;
    business.fiscalDeviceId = std::nullopt;
    business.pricesIncludeVat = answers.pricesIncludeVat;
    business.industry = answers.industry;
    business.incomeTaxBp = 2400;
    business.aidsLevyBp = 300;
    business.debtorTermsDays = 0;
    business.creditorTermsDays = 0;
    business.costingMethod = answers.costingMethod;
    business.discountThresholdPct = 10;
    business.cashRounding = 0;
    business.autoLockMinutes = 0;
    business.receiptWidthMm = 80;
    business.logoWidthMm = 0;
    business.phone = answers.phone;
    business.email = answers.email;
    business.createdAt = now;
    tx.repos.insertBusiness(business);

    tx.accounting.ensureChartOfAccounts(business.id);
    books::ensureAssetClasses(tx.db, business.id);

    data::Branch branch;
    branch.id = data::newId();
    branch.businessId = business.id;
    branch.name = answers.branchName;
    branch.address = answers.address;
    branch.timezone = std::string(BRANCH_TIME_ZONE);
    tx.repos.insertBranch(branch);

    data::Till till;
    till.id = data::newId();
    till.branchId = branch.id;
    till.deviceLabel = answers.tillLabel.empty() ? std::string(FIRST_TILL_LABEL) : answers.tillLabel;
    till.platform = "desktop";
    till.deviceFingerprint = data::newId();
    till.invoicePrefix = "INV";
    till.nextFiscalDayNo = 1;
    till.nextReceiptGlobalNo = 1;
    till.nextInvoiceNo = 1;
    tx.repos.insertTill(till);

    data::Staff owner;
    owner.id = data::newId();
    owner.businessId = business.id;
    owner.name = answers.ownerName;
    owner.pinHash = pinHash;
    owner.role = "owner";
    owner.active = true;
    owner.permissions = std::nullopt;
    owner.mayUseDesk = true;
    tx.repos.insertStaff(owner);

    if (answers.loadSamples) insertSamples(tx, business.id, branch.id, answers.industry);
    return SetupIds{business.id, branch.id, till.id};
  });
}

int loadSampleProducts(state::Services& services, const std::string& businessId, const std::string& branchId,
                       std::string_view industry) {
  return state::inTransaction(services.db, [&](state::Services& tx) {
    return insertSamples(tx, businessId, branchId, industry);
  });
}

}  // namespace kestro::shell
