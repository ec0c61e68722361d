/*
 * Checks the set-up answers and writes the rows they stand for. setupAnswersFromJson tests only
 * the shape of the JSON; setupProblem tests the content, and setUpBusiness calls it itself before
 * writing. The field checks return a sentence or none, so the wizard can show the same refusals
 * step by step. Inside the transaction the business comes first, because its id goes into the
 * accounts, asset classes, branch and owner, and the branch's id goes into the till and the sample
 * stock. insertSamples opens no transaction of its own and relies on the one its caller holds.
 */
#include "app/shell/setup.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/asset_classes.h"
#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/text_input.h"
#include "app/fiscal/receipt.h"
#include "app/state/pins.h"
#include "app/stock/industries.h"
#include "app/stock/products.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::shell {

namespace {

// Empty text counts as blank, since all_of holds for an empty range. The unsigned char parameter
// matters: isspace is undefined for negative values, which the bytes of UTF-8 letters can be in a
// plain char.
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Compares bytes with '0' to '9', so the locale plays no part and signs, spaces and non-ASCII
// digits fail: "1234" passes, "123" and "12 45" do not.
bool isPinOfDigits(std::string_view pin) {
  return pin.size() >= 4 && pin.size() <= 6 &&
         std::all_of(pin.begin(), pin.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// An absent key and a null both give none, while an empty string comes back as a value. Any other
// type makes get throw, which setupAnswersFromJson turns into its SetupError.
std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
  if (!json.contains(key) || json.at(key).is_null()) return std::nullopt;
  return json.at(key).get<std::string>();
}

// Must run inside a transaction: each sample takes several writes, and a failure between them is
// undone only by the caller's rollback. The result counts the products inserted, not the ones
// skipped.
int insertSamples(data::DbHandle& tx, const std::string& businessId, const std::string& branchId,
                  std::string_view industry) {
  data::CoreRepository repos(tx);
  const stock::IndustryTemplate& chosen = stock::industryById(industry);
  // Asks about the id of the template found, not the argument, so expiry tracking follows the
  // samples that are really loaded.
  const bool expiry = tracksExpiry(chosen.id);
  // Read once before the loop, so the opening layers of one load share the same time.
  const std::string now = data::nowIso(tx);
  int inserted = 0;
  for (const stock::SampleProduct& sample : chosen.samples) {
    // A catalogue loaded once already (or a product the owner added under a sample's SKU) is
    // kept as it is: a second load must not leave two products answering to one code.
    if (tx.queryOne("SELECT 1 FROM product WHERE business_id = ?1 AND sku = ?2",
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
    repos.insertProduct(product);

    // Quantities are kept in thousandths of a unit: a sample quantity of 12 becomes 12000, and the
    // reorder level is scaled the same way.
    const std::int64_t qtyMilli = sample.qty * 1000;
    repos.setInventory({.productId = product.id,
                        .branchId = branchId,
                        .quantityOnHandMilli = qtyMilli,
                        .reorderLevelMilli = sample.reorder * 1000,
                        .lastCountedAt = std::nullopt});
    // A sample with no stock still gets its product and inventory row, but neither a layer nor a
    // posting. The two are made together from the same quantity, so that stock and books agree.
    if (qtyMilli > 0) {
      stock::StockLayerService(tx).insertLayer(
          stock::openingLayer(product.id, branchId, qtyMilli, product.costPrice, now));
      stock::postOpeningStock(tx, businessId, product, branchId, qtyMilli, std::nullopt);
    }
    ++inserted;
  }
  return inserted;
}

}  // namespace

bool tracksExpiry(std::string_view industry) { return industry == "pharmacy" || industry == "grocery"; }

// A grocery gets "fifo" although its samples are tracked by expiry. Both results are ids in
// COSTING_METHODS, so isCostingMethod accepts them.
std::string_view costingMethodForIndustry(std::string_view industry) {
  return industry == "pharmacy" ? "fefo" : "fifo";
}

// The match is exact and on the id, not the label: "fifo" is accepted, "FIFO" is not.
bool isCostingMethod(std::string_view id) {
  return std::any_of(COSTING_METHODS.begin(), COSTING_METHODS.end(),
                     [&](const CostingMethodChoice& m) { return m.id == id; });
}

// Required keys are read with at, which throws when the key is missing, and get throws on a wrong
// type, so the single catch covers both. Nothing here judges the values.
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
    // Assigned only when present, so an absent or null label leaves the default from SetupAnswers.
    // An empty string does replace it, and setUpBusiness handles that case.
    if (auto till = optionalText(json, "tillLabel")) a.tillLabel = *till;
    a.ownerName = json.at("ownerName").get<std::string>();
    a.ownerPin = json.at("ownerPin").get<std::string>();
    // The false stands in for an absent key only; a value that is present but not a boolean throws
    // like the other fields.
    a.loadSamples = json.value("loadSamples", false);
    return a;
  } catch (const nlohmann::json::exception&) {
    throw SetupError("The set-up answers could not be read.");
  }
}

// A missing optional text is written as null, which optionalText reads back as none, so answers
// survive the trip through JSON.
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

// Continuation bytes have the form 10xxxxxx, so the mask 0xC0 leaves 0x80 for them and they are
// skipped. "é" is C3 A9: C3 counts, A9 does not, giving 1. A combining accent counts as a
// character of its own.
std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;  // UTF-8: count the lead bytes
  }
  return n;
}

// `field` as a sentence names it after "The ": "branch name".
std::optional<std::string> nameProblem(std::string_view field, std::string_view name) {
  if (auto problem = data::textProblem(field, name)) return problem;
  // Measured on the trimmed name and in characters, so outer spaces cost nothing and 120 two-byte
  // letters still pass at 240 bytes.
  if (characterCount(base::trim(name)) > MAX_SETUP_NAME_CHARS) {
    return "The " + std::string(field) + " can be at most " + std::to_string(MAX_SETUP_NAME_CHARS) + " characters.";
  }
  return std::nullopt;
}

// The first problem in field order wins. The length limit covers the three names; address, phone
// and email go through textProblem alone.
std::optional<std::string> businessStepProblem(std::string_view businessName, std::string_view tradingName,
                                               std::string_view branchName, std::string_view address,
                                               std::string_view phone, std::string_view email) {
  if (auto p = nameProblem("business name", businessName)) return p;
  if (auto p = nameProblem("trading name", tradingName)) return p;
  if (auto p = nameProblem("branch name", branchName)) return p;
  if (auto p = data::textProblem("address", address)) return p;
  if (auto p = data::textProblem("phone number", phone)) return p;
  if (auto p = data::textProblem("email address", email)) return p;
  return std::nullopt;
}

// A blank number passes even for a registered business, because the wizard asks while the person
// is still typing; setupProblem refuses the blank separately. For an unregistered business a
// leftover number is not looked at.
std::optional<std::string> vatNumberProblem(bool registered, std::string_view vatNumber) {
  if (!registered || isBlank(vatNumber)) return std::nullopt;
  const fiscal::FieldCheck check = fiscal::checkVatNumber(base::trim(vatNumber));
  // The parties' sentence, ended as the wizard's others are.
  if (!check.ok) return check.error.ends_with('.') ? check.error : check.error + ".";
  return std::nullopt;
}

std::optional<std::string> ownerNameProblem(std::string_view ownerName) {
  return nameProblem("owner's name", ownerName);
}

// The blank checks come before the shared field checks because those let blanks through. An
// optional text that is none is passed on as "", which raises no problem.
std::optional<std::string> setupProblem(const SetupAnswers& a) {
  if (isBlank(a.businessName)) return "Enter the registered business name.";
  if (isBlank(a.branchName)) return "Enter the branch or shop name.";
  if (isBlank(a.address)) return "Enter the shop's address.";
  if (auto p = businessStepProblem(a.businessName, a.tradingName.value_or(""), a.branchName, a.address,
                                   a.phone.value_or(""), a.email.value_or(""))) {
    return p;
  }
  if (!data::isCurrency(a.baseCurrency)) return "Choose USD or ZWG as the base currency.";
  // Has to stand beside vatNumberProblem, which would accept none or a blank here.
  if (a.vatRegistered && (!a.vatNumber || isBlank(*a.vatNumber))) return "Enter the ZIMRA VAT number.";
  if (auto p = vatNumberProblem(a.vatRegistered, a.vatNumber.value_or(""))) return p;
  if (!isCostingMethod(a.costingMethod)) return "Choose how stock should be costed.";
  if (auto p = data::textProblem("till's name", a.tillLabel)) return p;
  if (isBlank(a.ownerName)) return "Enter the owner's name.";
  if (auto p = ownerNameProblem(a.ownerName)) return p;
  if (!isPinOfDigits(a.ownerPin)) return std::string(OWNER_PIN_DIGITS);
  return std::nullopt;
}

SetupIds setUpBusiness(data::DbHandle& db, const SetupAnswers& answers) {
  // Refused answers stop here, before the cost of hashing and before a transaction is opened.
  if (auto problem = setupProblem(answers)) throw SetupError(*problem);
  // Hashing takes a noticeable moment; it is done before the transaction holds the queue.
  const std::string pinHash = state::hashPin(answers.ownerPin);

  return db.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    // Looked up in the same transaction as the insert, so no other set-up can slip in between the
    // two. The throw rolls the transaction back.
    if (repos.getBusiness()) throw SetupError(std::string(ALREADY_SET_UP));
    const std::string now = data::nowIso(db);

    data::Business business;
    business.id = data::newId();
    business.name = answers.businessName;
    business.tradingName = answers.tradingName;
    business.vatRegistered = answers.vatRegistered;
    business.tin = std::nullopt;
    business.businessPartnerNo = std::nullopt;
    // A number sent along with registration switched off is left out of the row.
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
    repos.insertBusiness(business);

    // Needs the business row's id, and runs before the samples, whose opening stock is posted to
    // the books.
    books::AccountingService(tx).ensureChartOfAccounts(business.id);
    books::ensureAssetClasses(tx, business.id);

    data::Branch branch;
    branch.id = data::newId();
    branch.businessId = business.id;
    branch.name = answers.branchName;
    branch.address = answers.address;
    branch.timezone = std::string(BRANCH_TIME_ZONE);
    repos.insertBranch(branch);

    data::Till till;
    till.id = data::newId();
    till.branchId = branch.id;
    // An empty label falls back to "Till 1", so the till's row has a name to show.
    till.deviceLabel = answers.tillLabel.empty() ? std::string(FIRST_TILL_LABEL) : answers.tillLabel;
    till.platform = "desktop";
    // A freshly made id; nothing is read from the machine to build it.
    till.deviceFingerprint = data::newId();
    till.invoicePrefix = "INV";
    till.nextFiscalDayNo = 1;
    till.nextReceiptGlobalNo = 1;
    till.nextInvoiceNo = 1;
    repos.insertTill(till);

    data::Staff owner;
    owner.id = data::newId();
    owner.businessId = business.id;
    owner.name = answers.ownerName;
    // Only the hash made before the transaction is stored, not the PIN.
    owner.pinHash = pinHash;
    owner.role = "owner";
    owner.active = true;
    owner.permissions = std::nullopt;
    owner.mayUseDesk = true;
    repos.insertStaff(owner);

    // Comes last because the products need the business and branch ids. A sample that fails undoes
    // the whole set-up, business included.
    if (answers.loadSamples) insertSamples(tx, business.id, branch.id, answers.industry);
    return SetupIds{business.id, branch.id, till.id};
  });
}

// The transaction also keeps a retry honest: were half a sample left behind, its SKU would be
// found next time and the product skipped without its stock.
int loadSampleProducts(data::DbHandle& db, const std::string& businessId, const std::string& branchId,
                       std::string_view industry) {
  return db.transaction([&](data::DbHandle& tx) { return insertSamples(tx, businessId, branchId, industry); });
}

}  // namespace kestro::shell
