// Products and inventory, customers, versions, the business's own HS codes and its payment
// details.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "app/data/core_repository.h"
#include "app/data/core_repository_support.h"
#include "app/data/product_kinds.h"
#include "app/data/rounding.h"
#include "base/text.h"

namespace kestro::data {

using namespace repo;

namespace {

// Reads and writes the shop's catalogue rows: products, stock per branch, customers, the
// business's own HS codes and its payment details. Rows are turned into records by one reader per
// kind, with products having a second one for the bulk listing, and defaults are filled in there
// for columns that may be null. Product kinds pass through `productKind` both when read and when
// written. Versions are counted in SQL from the stored row, not from the record handed in. Stock
// is held twice, in thousandths and in units, and the writers here set both columns together. HS
// codes and payment details are switched off rather than deleted.
std::string kindOf(const std::string& kind) { return std::string(productKind(kind)); }

// The order is a contract with the `RowCursor` reader below, which takes columns by position from
// 0 (`id`) to 14 (`kind`). A column put in the middle would shift the later ones without an error,
// so add at the end or renumber there.
constexpr const char* PRODUCT_COLUMNS =
    "id, business_id, sku, barcode, name, category, cost_price, selling_price, vat_code, unit, "
    "active, track_expiry, hs_code, version, kind";

// Used for single products, reading by name. Its defaults ("standard", "each", version 1) must
// stay equal to those of the positional reader, or a product would differ between the list and a
// look-up by id.
Product readProduct(const Row& r) {
  Product p;
  p.id = r.text("id");
  p.businessId = r.text("business_id");
  p.sku = r.text("sku");
  p.barcode = r.optText("barcode");
  p.name = r.text("name");
  p.category = r.optText("category");
  p.costPrice = r.integer("cost_price");
  p.sellingPrice = r.integer("selling_price");
  p.vatCode = r.optText("vat_code").value_or("standard");
  p.unit = r.optText("unit").value_or("each");
  p.active = boolAt(r, "active");
  p.trackExpiry = boolAt(r, "track_expiry");
  p.hsCode = r.optText("hs_code");
  p.version = r.optInteger("version").value_or(1);
  p.kind = kindOf(r.text("kind"));
  return p;
}

// The same, from a row read as it comes; the columns in PRODUCT_COLUMNS' order.
Product readProduct(const RowCursor& r) {
  // Copies the text into a string of its own, because the product outlives the row the cursor
  // stands on.
  auto optText = [&](int column) -> std::optional<std::string> {
    if (auto v = r.optText(column)) return std::string(*v);
    return std::nullopt;
  };
  Product p;
  p.id = std::string(r.text(0));
  p.businessId = std::string(r.text(1));
  p.sku = std::string(r.text(2));
  p.barcode = optText(3);
  p.name = std::string(r.text(4));
  p.category = optText(5);
  p.costPrice = r.integer(6);
  p.sellingPrice = r.integer(7);
  p.vatCode = optText(8).value_or("standard");
  p.unit = optText(9).value_or("each");
  // The value has to equal 1 exactly; another number reads as false.
  p.active = r.real(10) == 1.0;  // a null reads as 0
  p.trackExpiry = r.real(11) == 1.0;
  p.hsCode = optText(12);
  p.version = r.optInteger(13).value_or(1);
  p.kind = kindOf(std::string(r.text(14)));
  return p;
}

// Thousandths win when present, even if the units column disagrees. Otherwise the units are
// converted, 1.25 becoming 1250, and two nulls read as 0. A value that does not fit throws rather
// than giving a wrong quantity.
std::int64_t milliOf(const Row& r, std::string_view milli, std::string_view units) {
  if (auto v = r.optInteger(milli)) return *v;
  if (r.isNull(units)) return 0;
  // The old REAL column of a row written before thousandths were kept.
  if (auto milliFromUnits = roundedInt64(r.real(units) * 1000.0)) return *milliFromUnits;
  throw std::invalid_argument("The column " + std::string(units) + " holds a number too large to work with.");
}

InventoryRow readInventory(const Row& r) {
  // The values go in by position, and the two quantities have the same type, so swapping them
  // would still compile.
  return {r.text("product_id"), r.text("branch_id"),
          milliOf(r, "quantity_on_hand_milli", "quantity_on_hand"),
          milliOf(r, "reorder_level_milli", "reorder_level"), r.optText("last_counted_at")};
}

// `readCustomer` goes by name, so the order here is free, but each column it reads must be listed.
constexpr const char* CUSTOMER_COLUMNS =
    "id, business_id, name, phone, email, vat_number, tin, address_line1, city, credit_limit, "
    "active, created_at, version, updated_at, updated_by";

Customer readCustomer(const Row& r) {
  Customer c;
  c.id = r.text("id");
  c.businessId = r.text("business_id");
  c.name = r.text("name");
  c.phone = r.optText("phone");
  c.email = r.optText("email");
  c.vatNumber = r.optText("vat_number");
  c.tin = r.optText("tin");
  c.addressLine1 = r.optText("address_line1");
  c.city = r.optText("city");
  // A null limit reads as 0 and, below, a null version as 1, the number `upsertCustomer` also
  // counts on from.
  c.creditLimit = r.optInteger("credit_limit").value_or(0);
  c.active = boolAt(r, "active");
  c.createdAt = r.optText("created_at");
  c.version = r.optInteger("version").value_or(1);
  c.updatedAt = r.optText("updated_at");
  c.updatedBy = r.optText("updated_by");
  return c;
}

PaymentDetail readPaymentDetail(const Row& r) {
  PaymentDetail d;
  d.id = r.text("id");
  d.businessId = r.text("business_id");
  auto heading = r.text("heading");
  // The same default is applied on saving; this one covers rows stored with an empty heading.
  d.heading = heading.empty() ? "Banking Details" : heading;
  d.accountName = r.optText("account_name");
  d.bankName = r.optText("bank_name");
  d.branch = r.optText("branch");
  d.branchCode = r.optText("branch_code");
  d.swiftCode = r.optText("swift_code");
  d.accounts = parsePaymentAccounts(r.text("accounts_json"));
  d.note = r.optText("note");
  d.showOnInvoice = boolAt(r, "show_on_invoice");
  d.showOnStatement = boolAt(r, "show_on_statement");
  d.showOnEstimate = boolAt(r, "show_on_estimate");
  d.sortOrder = r.integer("sort_order");
  d.active = boolAt(r, "active");
  return d;
}

std::string accountsJson(const std::vector<PaymentAccount>& accounts) {
  // Starting from an array makes an empty list "[]", which reads back as a list. `dump` throws on
  // text that is not valid UTF-8, and since it runs before the statement, such a save writes
  // nothing.
  auto out = nlohmann::json::array();
  for (const auto& a : accounts) out.push_back({{"label", a.label}, {"number", a.number}});
  return out.dump();
}

}  // namespace

std::vector<PaymentAccount> parsePaymentAccounts(std::string_view json) {
  std::vector<PaymentAccount> out;
  if (json.empty()) return out;
  // With exceptions turned off, bad JSON comes back as a discarded value, so one damaged row does
  // not stop the whole list of payment details from loading.
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  // A missing or null key gives empty text, and a value that is not a string gives its JSON text:
  // a number stored as 12345 reads "12345".
  auto textOf = [](const nlohmann::json& item, const char* key) -> std::string {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
  };
  for (const auto& item : parsed) {
    // Elements that are not objects are passed over and the rest kept: [{"label":"A","number":1},
    // 7] gives one account.
    if (!item.is_object()) continue;
    out.push_back({textOf(item, "label"), textOf(item, "number")});
  }
  return out;
}

// --- Products ---

std::vector<Product> CoreRepository::listProducts(const std::string& businessId) {
  // Filters the full list, whose order the erase keeps. It therefore costs as much as
  // `listAllProducts`, however few products are active.
  std::vector<Product> all = listAllProducts(businessId);
  std::erase_if(all, [](const Product& p) { return !p.active; });
  return all;
}

// The table is read in its own order and sorted here: walking the name index instead reads the
// table's pages out of order, one look-up a product, which at a few hundred thousand products
// took seconds of every start and every reload after a product write.
std::vector<Product> CoreRepository::listAllProducts(const std::string& businessId) {
  std::vector<Product> read;
  // The count is just a hint for the reservation, sparing the vector repeated growth and moves of
  // large records. The list stays right if the number is off.
  if (auto count = db_.queryOne("SELECT count(*) AS n FROM product WHERE business_id = ?1", {businessId}))
    read.reserve(static_cast<std::size_t>(count->integer("n")));
  // The unary plus keeps SQLite from using an index on `business_id`, which is what makes it walk
  // the table in its own order.
  db_.queryEach(std::string("SELECT ") + PRODUCT_COLUMNS + " FROM product WHERE +business_id = ?1", {businessId},
                [&](const RowCursor& r) { read.push_back(readProduct(r)); });
  // By name, then id, as SQLite's binary order puts them (std::string compares its bytes
  // unsigned); the places are sorted rather than the products, which are large to move.
  std::vector<std::uint32_t> order(read.size());
  // After the sort, `order[k]` is the place in `read` of the product that belongs at place k.
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Product& x = read[a];
    const Product& y = read[b];
    const int byName = x.name.compare(y.name);
    // The id settles equal names, so the order is the same on each load; `std::sort` alone does
    // not keep equal elements in sequence.
    return byName != 0 ? byName < 0 : x.id < y.id;
  });
  // Each product is moved once, along the cycles of the order, so no second list is made.
  std::vector<bool> placed(read.size());
  // Names C, A, B give the order 1, 2, 0. C is lifted out of place 0, A moves from 1 to 0, B from
  // 2 to 1, and place 2 wants the product from 0, where the cycle began, so it gets the lifted C.
  for (std::size_t k = 0; k < read.size(); ++k) {
    // Places filled by an earlier cycle must be skipped: walking them again would move the
    // products out of order.
    if (placed[k] || order[k] == k) continue;
    Product first = std::move(read[k]);
    for (std::size_t at = k;;) {
      placed[at] = true;
      const std::size_t from = order[at];
      // Place k was overwritten at the start of the cycle, so its product has to come from
      // `first`, not from `read`.
      if (from == k) {
        read[at] = std::move(first);
        break;
      }
      read[at] = std::move(read[from]);
      at = from;
    }
  }
  return read;
}

std::optional<Product> CoreRepository::productById(const std::string& id) {
  // Finds inactive products as well, and does not look at the business.
  auto row = db_.queryOne(std::string("SELECT ") + PRODUCT_COLUMNS + " FROM product WHERE id = ?1", {id});
  if (!row) return std::nullopt;
  return readProduct(*row);
}

void CoreRepository::insertProduct(const Product& p) {
  // The version in the record is ignored, and `updated_at` and `updated_by` are not set. There is
  // no conflict clause, so a clash with a unique key is an error and not an update.
  db_.run(
      "INSERT INTO product (id, business_id, sku, barcode, name, category, cost_price, selling_price, "
      "vat_code, unit, active, track_expiry, hs_code, kind, version) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 1)",
      {p.id, p.businessId, p.sku, text(p.barcode), p.name, text(p.category), p.costPrice,
       p.sellingPrice, p.vatCode, p.unit, flag(p.active), flag(p.trackExpiry), text(p.hsCode),
       kindOf(p.kind)});
}

// The version is raised from the stored one: 4 becomes 5 whatever `p.version` says, and a null
// becomes 2. An unknown id changes no row and raises no error.
void CoreRepository::updateProduct(const Product& p, const std::optional<std::string>& staffId) {
  db_.run(
      "UPDATE product SET sku = ?2, barcode = ?3, name = ?4, category = ?5, cost_price = ?6, "
      "selling_price = ?7, vat_code = ?8, unit = ?9, active = ?10, track_expiry = ?11, hs_code = ?12, "
      "kind = ?13, version = COALESCE(version, 1) + 1, updated_at = ?14, updated_by = ?15 WHERE id = ?1",
      {p.id, p.sku, text(p.barcode), p.name, text(p.category), p.costPrice, p.sellingPrice, p.vatCode,
       p.unit, flag(p.active), flag(p.trackExpiry), text(p.hsCode), kindOf(p.kind), nowIso(db_),
       text(staffId)});
}

void CoreRepository::updateProductCost(const std::string& productId, std::int64_t costCents) {
  // `updated_at` and `updated_by` stay as they are too, so a comparison of versions does not
  // notice a new cost.
  db_.run("UPDATE product SET cost_price = ?2 WHERE id = ?1", {productId, costCents});
}

std::vector<std::string> CoreRepository::existingProductIds(const std::vector<std::string>& ids) {
  // Keeps each statement under SQLite's cap on bound parameters: 1200 ids run as 500, 500 and 200.
  // An empty list runs no query.
  constexpr std::size_t CHUNK = 500;
  std::set<std::string> found;
  for (std::size_t at = 0; at < ids.size(); at += CHUNK) {
    std::size_t n = std::min(CHUNK, ids.size() - at);
    Params params(ids.begin() + static_cast<std::ptrdiff_t>(at),
                  ids.begin() + static_cast<std::ptrdiff_t>(at + n));
    for (const auto& r : db_.query("SELECT id FROM product WHERE id IN (" + placeholders(n) + ")", params)) {
      found.insert(r.text("id"));
    }
  }
  std::vector<std::string> out;
  // Walks the caller's list because the queries promise no order. An id given twice is therefore
  // answered twice.
  for (const auto& id : ids) {
    if (found.count(id)) out.push_back(id);
  }
  return out;
}

std::vector<std::string> CoreRepository::listCategories(const std::string& businessId) {
  std::vector<std::string> out;
  // Inactive products count too, so a category stays listed after its last product is switched
  // off.
  for (const auto& r : db_.query(
           "SELECT DISTINCT category FROM product WHERE business_id = ?1 AND category IS NOT NULL "
           "AND category <> '' ORDER BY category",
           {businessId})) {
    out.push_back(r.text("category"));
  }
  return out;
}

// --- Inventory ---

std::vector<InventoryRow> CoreRepository::inventoryFor(const std::string& branchId) {
  std::vector<InventoryRow> out;
  // The rows come in no promised order, and a product without a row for the branch is simply
  // absent.
  for (const auto& r : db_.query("SELECT * FROM inventory WHERE branch_id = ?1", {branchId})) {
    out.push_back(readInventory(r));
  }
  return out;
}

void CoreRepository::setInventory(const InventoryRow& row) {
  // Both forms of each quantity are written together, so the units column does not go stale beside
  // the thousandths. The record's `lastCountedAt` takes effect on insert alone.
  db_.run(
      "INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, quantity_on_hand, "
      "reorder_level_milli, reorder_level, last_counted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT (product_id, branch_id) DO UPDATE SET "
      "quantity_on_hand_milli = excluded.quantity_on_hand_milli, "
      "quantity_on_hand = excluded.quantity_on_hand, "
      "reorder_level_milli = excluded.reorder_level_milli, reorder_level = excluded.reorder_level",
      {row.productId, row.branchId, row.quantityOnHandMilli, milliToUnits(row.quantityOnHandMilli),
       row.reorderLevelMilli, milliToUnits(row.reorderLevelMilli), text(instant(row.lastCountedAt))});
}

void CoreRepository::setReorderLevel(const std::string& productId, const std::string& branchId,
                                     std::int64_t levelMilli) {
  // A row made here has a null `last_counted_at`, so it reads as never counted and not as counted
  // at zero.
  db_.run(
      "INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, quantity_on_hand, "
      "reorder_level_milli, reorder_level, last_counted_at) VALUES (?1, ?2, 0, 0.0, ?3, ?4, NULL) "
      "ON CONFLICT (product_id, branch_id) DO UPDATE SET "
      "reorder_level_milli = excluded.reorder_level_milli, reorder_level = excluded.reorder_level",
      {productId, branchId, levelMilli, milliToUnits(levelMilli)});
}

void CoreRepository::markCounted(const std::string& productId, const std::string& branchId,
                                 const std::string& at) {
  // The quantities of an existing row are left alone, just as `setInventory` leaves its count time
  // alone. Recording a count on such a row takes both calls.
  db_.run(
      "INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, quantity_on_hand, "
      "reorder_level_milli, reorder_level, last_counted_at) VALUES (?1, ?2, 0, 0.0, 0, 0.0, ?3) "
      "ON CONFLICT (product_id, branch_id) DO UPDATE SET last_counted_at = excluded.last_counted_at",
      {productId, branchId, instant(at)});
}

// --- Customers ---

std::vector<Customer> CoreRepository::listCustomers(const std::string& businessId) {
  std::vector<Customer> out;
  // Sorted by the database, unlike the products; the id settles equal names.
  for (const auto& r : db_.query(std::string("SELECT ") + CUSTOMER_COLUMNS +
                                     " FROM customer WHERE business_id = ?1 AND active = 1 ORDER BY name, id",
                                 {businessId})) {
    out.push_back(readCustomer(r));
  }
  return out;
}

std::vector<Customer> CoreRepository::listAllCustomers(const std::string& businessId) {
  std::vector<Customer> out;
  for (const auto& r : db_.query(std::string("SELECT ") + CUSTOMER_COLUMNS +
                                     " FROM customer WHERE business_id = ?1 ORDER BY name, id",
                                 {businessId})) {
    out.push_back(readCustomer(r));
  }
  return out;
}

std::optional<Customer> CoreRepository::customerById(const std::string& id) {
  // Inactive customers are found too, so a record that still points at one can be resolved.
  auto row = db_.queryOne(std::string("SELECT ") + CUSTOMER_COLUMNS + " FROM customer WHERE id = ?1", {id});
  if (!row) return std::nullopt;
  return readCustomer(*row);
}

void CoreRepository::upsertCustomer(const Customer& c, const std::optional<std::string>& staffId) {
  // Read once, so a new customer's `created_at` and `updated_at` are the same instant.
  std::string at = nowIso(db_);
  // In the update part `customer.version` is the stored number: 3 becomes 4 and a null 2, while
  // `excluded.version` would be the 1 of the insert. `business_id` is not updated, so a customer
  // stays with its business, and the record's own `version` and `createdAt` are ignored.
  db_.run(
      "INSERT INTO customer (id, business_id, name, phone, email, vat_number, tin, address_line1, "
      "city, credit_limit, active, created_at, version, updated_at, updated_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 1, ?12, ?13) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, phone = excluded.phone, "
      "email = excluded.email, vat_number = excluded.vat_number, tin = excluded.tin, "
      "address_line1 = excluded.address_line1, city = excluded.city, "
      "credit_limit = excluded.credit_limit, active = excluded.active, "
      "version = COALESCE(customer.version, 1) + 1, updated_at = excluded.updated_at, "
      "updated_by = excluded.updated_by",
      {c.id, c.businessId, c.name, text(c.phone), text(c.email), text(c.vatNumber), text(c.tin),
       text(c.addressLine1), text(c.city), c.creditLimit, flag(c.active), at, text(staffId)});
}

std::optional<VersionInfo> CoreRepository::versionOf(VersionedTable table, const std::string& id) {
  // The qualifier is needed: inside the class the plain name finds this method, which hides the
  // free function.
  return data::versionOf(db_, table, id);
}

// --- HS codes ---

std::vector<HsCodeEntry> CoreRepository::listCustomHsCodes(const std::string& businessId) {
  std::vector<HsCodeEntry> out;
  for (const auto& r : db_.query(
           "SELECT code, description FROM hs_code WHERE business_id = ?1 AND active = 1 ORDER BY code",
           {businessId})) {
    out.push_back({r.text("code"), r.text("description")});
  }
  return out;
}

void CoreRepository::addCustomHsCode(const std::string& businessId, const std::string& code,
                                     const std::string& description) {
  // The conflict is on business and code, so the new id is used for a new code alone; a known one
  // keeps its id and `created_at`. Trimming first makes " 0101 " and "0101" the same code.
  db_.run(
      "INSERT INTO hs_code (id, business_id, code, description, active, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 1, ?5) "
      "ON CONFLICT (business_id, code) DO UPDATE SET description = excluded.description, active = 1",
      {newId(), businessId, base::trimmed(code), base::trimmed(description), nowIso(db_)});
}

void CoreRepository::removeCustomHsCode(const std::string& businessId, const std::string& code) {
  // The row stays, so adding the code again revives it. The trimming has to match that of
  // `addCustomHsCode`, or a code given with blanks would not be found.
  db_.run("UPDATE hs_code SET active = 0 WHERE business_id = ?1 AND code = ?2", {businessId, base::trimmed(code)});
}

// --- Payment details ---

std::vector<PaymentDetail> CoreRepository::paymentDetails(const std::string& businessId) {
  std::vector<PaymentDetail> out;
  // The id comes last so that details with the same sort order and creation time keep a steady
  // order.
  for (const auto& r : db_.query(
           "SELECT * FROM payment_detail WHERE business_id = ?1 AND active = 1 "
           "ORDER BY sort_order, created_at, id",
           {businessId})) {
    out.push_back(readPaymentDetail(r));
  }
  return out;
}

void CoreRepository::savePaymentDetail(const PaymentDetail& d) {
  std::string at = nowIso(db_);
  // `active` is taken from the record, so saving a retired detail with it set brings the detail
  // back. Unlike a customer, a detail also takes the record's `business_id` on update.
  db_.run(
      "INSERT INTO payment_detail (id, business_id, heading, account_name, bank_name, branch, "
      "branch_code, swift_code, accounts_json, note, show_on_invoice, show_on_statement, "
      "show_on_estimate, sort_order, active, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?16) "
      "ON CONFLICT (id) DO UPDATE SET business_id = excluded.business_id, heading = excluded.heading, "
      "account_name = excluded.account_name, bank_name = excluded.bank_name, branch = excluded.branch, "
      "branch_code = excluded.branch_code, swift_code = excluded.swift_code, "
      "accounts_json = excluded.accounts_json, note = excluded.note, "
      "show_on_invoice = excluded.show_on_invoice, show_on_statement = excluded.show_on_statement, "
      "show_on_estimate = excluded.show_on_estimate, sort_order = excluded.sort_order, "
      "active = excluded.active, updated_at = excluded.updated_at",
      {d.id, d.businessId, d.heading.empty() ? std::string("Banking Details") : d.heading,
       text(d.accountName), text(d.bankName), text(d.branch), text(d.branchCode), text(d.swiftCode),
       accountsJson(d.accounts), text(d.note), flag(d.showOnInvoice), flag(d.showOnStatement),
       flag(d.showOnEstimate), d.sortOrder, flag(d.active), at});
}

void CoreRepository::retirePaymentDetail(const std::string& id) {
  // The row is kept with its contents and drops out of `paymentDetails`, which asks for active
  // ones.
  db_.run("UPDATE payment_detail SET active = 0, updated_at = ?2 WHERE id = ?1", {id, nowIso(db_)});
}

}  // namespace kestro::data
