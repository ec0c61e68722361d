/*
 * Works out what unsold food takes from stock and books its cost. writeOffItems turns a request
 * into products and quantities; writeOffFood draws each from the stock layers, writes a row for it
 * and posts a single journal for the sum. It opens no transaction, so the caller must already be
 * in one for a failure midway to undo the earlier draws. The last two functions are plain sums
 * over order lines and touch no data.
 */
#include "app/restaurant/write_offs.h"

#include <algorithm>
#include <stdexcept>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/product_kinds.h"
#include "app/data/rounding.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"

namespace kestro::restaurant {

namespace {

// The keys come from the table in the header, so one that is not found is a mistake in the code
// and throws logic_error, unlike the invalid_argument used for a bad request.
std::string accountCode(std::string_view key) {
  for (const auto& [k, code] : books::SYSTEM_ACCOUNT_KEYS) {
    if (k == key) return std::string(code);
  }
  throw std::logic_error("No system account " + std::string(key));
}

}  // namespace

// The match is exact, and the pointer leads into a constant table, so it stays valid. An unknown
// source gives null, which callers must check.
const WriteOffSource* writeOffSource(std::string_view source) {
  for (const auto& s : WRITE_OFF_SOURCES) {
    if (s.source == source) return &s;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::int64_t>> writeOffItems(const WriteOffRequest& r) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  const RecipeBook& book = r.book ? *r.book : EMPTY_RECIPE_BOOK;
  if (data::productKind(r.product.kind) == "menu") {
    const Recipe* recipe = recipeForProduct(book, r.product.id);
    // A menu product without a recipe has no known ingredients, so nothing is drawn and the
    // write-off costs 0.
    if (!recipe) return out;
    PlateChoice choice = r.options.empty() ? defaultChoice(book, recipe->id) : PlateChoice{r.options, false};
    // Set after the choice is made, so it applies to default and chosen options alike.
    choice.takeaway = r.takeaway;
    for (const auto& [id, qty] : ingredientsForPlates(book, *recipe, choice, r.qtyMilli, r.products)) {
      if (qty > 0) out.emplace_back(id, qty);
    }
    return out;
  }
  if (data::keepsStock(r.product)) out.emplace_back(r.product.id, r.qtyMilli);
  return out;
}

std::int64_t writeOffFood(data::DbHandle& tx, const WriteOffRequest& r) {
  const WriteOffSource* source = writeOffSource(r.source);
  // Both checks come before the first draw, so a bad request leaves stock untouched.
  if (!source) throw std::invalid_argument("Say whether it is waste, a staff meal or on the house.");
  if (!r.business) throw std::invalid_argument("No business is open.");
  stock::StockLayerService layers(tx);
  const std::string_view method = stock::costingMethod(r.business->costingMethod);
  const std::string now = base::nowIso(tx.clock());
  std::int64_t total = 0;
  for (const auto& [productId, qty] : writeOffItems(r)) {
    // The id is made before the draw because the layers are consumed under a key built from it,
    // which ties the draw to its waste_record row.
    const std::string id = data::newId();
    const data::Product* p = r.products ? r.products(productId) : nullptr;
    // The fallback cost is the looked-up product's cost price, then the request's own product if
    // it is the same one, and otherwise 0.
    const std::int64_t fallback = p ? p->costPrice : (productId == r.product.id ? r.product.costPrice : 0);
    const std::int64_t cost =
        layers.consumeForSaleLine(std::string(stock::WASTE_KEY_PREFIX) + id, productId, r.branchId, qty, method, fallback);
    // Has to follow the draw, so the quantity is brought into line with the layers as they now
    // stand.
    layers.syncQuantity(productId, r.branchId);
    tx.run(
        "INSERT INTO waste_record (id, business_id, branch_id, product_id, qty_milli, cost_minor, reason, source, "
        "source_id, recorded_at, recorded_by, approved_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        {id, r.business->id, r.branchId, productId, qty, cost, r.reason, r.source, data::optionalValue(r.sourceId), now,
         data::optionalValue(r.by), data::optionalValue(r.approvedBy)});
    total += cost;
  }
  // Food that cost nothing still has its rows, but no journal is posted for a zero amount.
  if (total > 0) {
    books::JournalDraft draft;
    draft.date = data::todayLocal(tx.clock());
    draft.branch_id = r.branchId;
    draft.source = "adjustment";
    draft.memo = std::string(source->label) + ": " + r.what;
    if (!r.reason.empty()) draft.memo += " (" + r.reason + ")";
    // One debit and one credit of the same total keep the journal balanced: ingredients costing
    // 120 and 380 give 500 to the source's account and 500 out of inventory.
    draft.lines.push_back({accountCode(source->accountKey), total, 0, std::nullopt, std::nullopt, std::nullopt});
    draft.lines.push_back(
        {std::string(books::SYSTEM_ACCOUNTS.INVENTORY), 0, total, std::nullopt, std::nullopt, std::nullopt});
    books::AccountingService(tx).post(draft, r.business->id, r.by);
  }
  return total;
}

// With 3000 ordered, 1000 paid and 500 taken off, 1500 is owed. The floor at 0 keeps a line from
// owing less than nothing and lowering the order's total.
std::int64_t orderLineOwed(const OrderLineAmounts& line) {
  return std::max<std::int64_t>(0, line.qtyMilli - line.paidMilli - line.voidMilli);
}

std::int64_t orderAmountOwed(const std::vector<OrderLineAmounts>& lines) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(lines.size());
  for (const auto& l : lines) pairs.emplace_back(orderLineOwed(l), l.unitPrice);
  return data::sumLineAmounts(pairs);
}

}  // namespace kestro::restaurant
