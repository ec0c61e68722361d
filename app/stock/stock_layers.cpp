/*
 * Keeps stock as layers, each a remaining quantity at one unit cost, and moves goods in and out of
 * them. A draw lowers layers and writes consumption rows under the caller's key; a restore follows
 * those rows back to the same layers. When a draw exceeds the stock, the shortfall becomes an
 * oversold layer below 0, which later receipts refill first. Draws and restores answer the change
 * in the rounded value of the layers. None of the movements updates the inventory table, so
 * callers run syncQuantity afterwards.
 */
#include "app/stock/stock_layers.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/data/ids.h"
#include "app/data/rounding.h"
#include "app/data/wide_int.h"
#include "base/clock.h"

namespace kestro::stock {

namespace {

using data::DbHandle;
using data::Row;
using data::Value;
using data::wide::i128;

constexpr const char* kTooLarge = "The stock value is too large to work with.";

// The legacy REAL column beside a thousandths one.
double units(std::int64_t milli) { return static_cast<double>(milli) / 1000.0; }

// readLayer fetches these columns by name, so the list and that function have to change together.
constexpr const char* kLayerColumns =
    "id, product_id, branch_id, received_at, expiry_date, batch_ref, qty_received_milli, "
    "qty_remaining_milli, unit_cost, source";

// Quantities are read from the thousandths columns, not from the REAL ones beside them. A null
// source reads as "purchase", the same default insertLayer writes for an empty one.
StockLayer readLayer(const Row& r) {
  StockLayer l;
  l.id = r.text("id");
  l.product_id = r.text("product_id");
  l.branch_id = r.text("branch_id");
  l.received_at = r.text("received_at");
  l.expiry_date = r.optText("expiry_date");
  l.batch_ref = r.optText("batch_ref");
  l.qty_received = r.integer("qty_received_milli");
  l.qty_remaining = r.integer("qty_remaining_milli");
  l.unit_cost = r.integer("unit_cost");
  l.source = r.optText("source").value_or("purchase");
  return l;
}

std::vector<StockLayer> readLayers(const data::Rows& rows) {
  std::vector<StockLayer> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(readLayer(r));
  return out;
}

// Takes the new quantity, not a difference, and writes both columns together so that they cannot
// drift apart. Other statements that change the remaining quantity have to set both as well, as
// the bulk update in receiveLayer does.
void setRemaining(DbHandle& db, const std::string& layerId, std::int64_t remainingMilli) {
  db.run("UPDATE stock_layer SET qty_remaining_milli = ?2, qty_remaining = ?3 WHERE id = ?1",
         {layerId, remainingMilli, units(remainingMilli)});
}

// The sale_line_id column holds whatever key the draw was made under, including the prefixed keys
// of issues and stocktakes. The unit cost is the one the draw was priced at, which under wac can
// differ from the layer's own.
void insertConsumption(DbHandle& db, const std::string& key, const std::string& layerId,
                       std::int64_t qtyMilli, std::int64_t unitCost) {
  db.run(
      "INSERT INTO stock_consumption (id, sale_line_id, layer_id, qty_milli, qty, unit_cost) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {data::newId(), key, layerId, qtyMilli, units(qtyMilli), unitCost});
}

// The open layers a draw of `quantity` can reach, in drawing order. Under fifo and fefo the
// first layers in order decide the whole plan, so they are read a page at a time until they
// cover the quantity (or run out); under wac every open layer prices the draw, so all are read.
std::vector<StockLayer> layersToDraw(DbHandle& db, const std::string& productId,
                                     const std::string& branchId, std::int64_t quantity,
                                     std::string_view method) {
  if (method == "wac") {
    return readLayers(db.query(std::string("SELECT ") + kLayerColumns +
                                   " FROM stock_layer WHERE product_id = ?1 AND branch_id = ?2 "
                                   "AND qty_remaining_milli > 0 ORDER BY received_at, rowid",
                               {productId, branchId}));
  }
  // The term "expiry_date IS NULL" is 0 for a dated layer and 1 for an undated one, so dated
  // layers are drawn first; without it SQLite would put the nulls in front. The rowid settles
  // equal times, which paging by offset needs to neither repeat nor skip a layer.
  const std::string sql =
      std::string("SELECT ") + kLayerColumns +
      " FROM stock_layer WHERE product_id = ?1 AND branch_id = ?2 AND qty_remaining_milli > 0 " +
      (method == "fefo" ? "ORDER BY expiry_date IS NULL, expiry_date, received_at, rowid "
                        : "ORDER BY received_at, rowid ") +
      "LIMIT ?3 OFFSET ?4";
  std::vector<StockLayer> out;
  std::int64_t covered = 0;
  std::int64_t page = 16;
  // Pages grow from 16 to 64 to 256, and the offset is the number of layers read so far. If the
  // first page holds 6000 and the draw wants 5000, one query is enough. No layer may be changed
  // between pages, because the filter on the remaining quantity would shift the offsets;
  // consumeForSaleLine writes after the whole list is read.
  while (covered < quantity) {
    const data::Rows rows =
        db.query(sql, {productId, branchId, page, static_cast<std::int64_t>(out.size())});
    for (const Row& r : rows) {
      out.push_back(readLayer(r));
      covered += out.back().qty_remaining;
    }
    // A short page means that no open layers are left. Whatever is still uncovered shows up as the
    // shortfall of the plan.
    if (static_cast<std::int64_t>(rows.size()) < page) break;
    page *= 4;
  }
  return out;
}

// A layer given back to: its remaining quantity before and after, and its unit cost.
struct GivenBack {
  std::int64_t before = 0;
  std::int64_t after = 0;
  std::int64_t unitCost = 0;
};

// A consumption row with its layer as it stood when read. layerRemaining does not follow later
// changes, so giveBack keeps a running figure of its own.
struct ConsumptionWithLayer {
  std::string id;
  std::string layerId;
  std::int64_t qtyMilli = 0;
  std::int64_t layerRemaining = 0;
  std::int64_t layerCost = 0;
};

// The whole list is read before giveBack writes anything. The inner join leaves out rows whose
// layer no longer exists.
std::vector<ConsumptionWithLayer> consumptionsWithLayers(DbHandle& db, const std::string& key) {
  std::vector<ConsumptionWithLayer> out;
  for (const Row& r :
       db.query("SELECT c.id AS id, c.layer_id AS layer_id, c.qty_milli AS qty_milli, "
                "l.qty_remaining_milli AS remaining, l.unit_cost AS layer_cost "
                "FROM stock_consumption c JOIN stock_layer l ON l.id = c.layer_id "
                "WHERE c.sale_line_id = ?1 ORDER BY c.rowid",
                {key})) {
    out.push_back({r.text("id"), r.text("layer_id"), r.integer("qty_milli"), r.integer("remaining"),
                   r.integer("layer_cost")});
  }
  return out;
}

// Gives `give(row)` back from each of the key's rows (in the order written): raises the rows'
// layers, deletes rows given back whole and shortens the others. Answers the rise in value of
// the layers given back to.
template <class GiveFn>
std::int64_t giveBack(DbHandle& db, const std::string& key, GiveFn give) {
  // Collected per layer because rows of one key may share a layer. With 2000 left and rows of 1000
  // and 500 given back, the layer must end at 3500; writing row by row from the figures read would
  // leave it at 2500.
  std::map<std::string, GivenBack> layers;
  std::vector<std::string> layerOrder;
  for (const ConsumptionWithLayer& c : consumptionsWithLayers(db, key)) {
    if (c.qtyMilli <= 0) continue;
    // Whatever the callback answers, a row gives back between nothing and its own quantity, so a
    // layer cannot gain more than was drawn from it.
    const std::int64_t qty = std::clamp<std::int64_t>(give(c.qtyMilli), 0, c.qtyMilli);
    if (qty <= 0) continue;
    // The first row of a layer fixes its starting quantity. For later rows try_emplace leaves the
    // entry as it is, and they just add to it.
    auto [it, fresh] =
        layers.try_emplace(c.layerId, GivenBack{c.layerRemaining, c.layerRemaining, c.layerCost});
    if (fresh) layerOrder.push_back(c.layerId);
    it->second.after += qty;
    // Rows shrink by what was returned, so a later return under the same key works on what is
    // still out and cannot give the same goods back twice.
    if (qty == c.qtyMilli) {
      db.run("DELETE FROM stock_consumption WHERE id = ?1", {c.id});
    } else {
      const std::int64_t left = c.qtyMilli - qty;
      db.run("UPDATE stock_consumption SET qty_milli = ?2, qty = ?3 WHERE id = ?1",
             {c.id, left, units(left)});
    }
  }
  std::int64_t rise = 0;
  for (const std::string& id : layerOrder) {
    const GivenBack& g = layers.at(id);
    setRemaining(db, id, g.after);
    // Takes the difference of rounded values once per layer, which is exactly what the stock value
    // gains. At 5 cents a unit, a rise from 0 to 500 thousandths adds 3 cents (2.5 rounded) and
    // the rise from 500 to 1000 adds the other 2.
    rise += data::lineAmount(g.after, g.unitCost) - data::lineAmount(g.before, g.unitCost);
  }
  return rise;
}

// round(n ÷ d) with halves upward, as the revaluation rounds its shares and costs.
std::int64_t roundHalfUp(i128 n, i128 d) {
  return data::wide::narrow(data::wide::divRoundHalfUp(n, d), kTooLarge);
}

}  // namespace

// Answers the listed entry and not the argument, so the view does not depend on the caller's
// string. The match is exact, and unknown or empty text gives the first entry. Movements pass
// their method through here before comparing it with "wac" or "fefo".
std::string_view costingMethod(std::string_view method) {
  for (std::string_view m : COSTING_METHODS) {
    if (m == method) return m;
  }
  return COSTING_METHODS[0];
}

// Each call makes a different key, so a caller that may want to restore the draw has to keep it.
// issueKey instead builds the same key from the same line id, so it can be worked out again later.
std::string newConsumptionKey(std::string_view prefix) {
  return std::string(prefix) + data::newId();
}

std::string issueKey(const std::string& issueLineId) {
  return std::string(ISSUE_KEY_PREFIX) + issueLineId;
}

// Builds the record without storing it; that takes insertLayer. The layer starts full and has
// neither an expiry date nor a batch.
StockLayer openingLayer(const std::string& productId, const std::string& branchId,
                        std::int64_t qtyMilli, std::int64_t unitCost,
                        const std::string& receivedAt) {
  StockLayer l;
  l.id = data::newId();
  l.product_id = productId;
  l.branch_id = branchId;
  l.received_at = receivedAt;
  l.qty_received = qtyMilli;
  l.qty_remaining = qtyMilli;
  l.unit_cost = unitCost;
  l.source = "opening";
  return l;
}

// --- Reading layers ---

std::vector<StockLayer> StockLayerService::layersFor(const std::string& productId,
                                                     const std::string& branchId) {
  // Oversold layers are left out, so the quantities listed here can add up to more than
  // quantityHeld answers.
  return readLayers(db_.query(std::string("SELECT ") + kLayerColumns +
                                  " FROM stock_layer WHERE product_id = ?1 AND branch_id = ?2 "
                                  "AND qty_remaining_milli > 0 ORDER BY received_at, rowid",
                              {productId, branchId}));
}

std::vector<StockLayer> StockLayerService::allLayers(const std::string& branchId) {
  // SQLite sorts nulls first, so undated layers lead this list. That is not the order in which
  // fefo draws.
  return readLayers(
      db_.query(std::string("SELECT ") + kLayerColumns +
                    " FROM stock_layer WHERE branch_id = ?1 AND qty_remaining_milli > 0 "
                    "ORDER BY expiry_date, received_at, rowid",
                {branchId}));
}

std::vector<StockLayer> StockLayerService::layersExpiringBy(const std::string& branchId, const std::string& lastDay) {
  // The bound includes lastDay itself, and layers already past their date are listed too.
  return readLayers(db_.query(std::string("SELECT ") + kLayerColumns +
                                  " FROM stock_layer WHERE branch_id = ?1 AND qty_remaining_milli > 0 "
                                  "AND expiry_date IS NOT NULL AND expiry_date <= ?2 "
                                  "ORDER BY expiry_date, received_at, rowid",
                              {branchId, lastDay}));
}

std::vector<ConsumptionRow> StockLayerService::consumptionsFor(const std::string& key) {
  std::vector<ConsumptionRow> out;
  // There is no join to the layers, so rows whose layer is gone appear here although giveBack
  // passes over them.
  for (const Row& r : db_.query("SELECT id, sale_line_id, layer_id, qty_milli, unit_cost "
                                "FROM stock_consumption WHERE sale_line_id = ?1 ORDER BY rowid",
                                {key})) {
    out.push_back({r.text("id"), r.text("sale_line_id"), r.text("layer_id"), r.integer("qty_milli"),
                   r.integer("unit_cost")});
  }
  return out;
}

std::vector<std::string> StockLayerService::productsConsumedBy(const std::string& key) {
  std::vector<std::string> out;
  // Grouping names a product once even when several of its layers were drawn, and the smallest
  // rowid keeps the products in the order they were first drawn.
  for (const Row& r : db_.query("SELECT l.product_id AS product_id FROM stock_consumption c "
                                "JOIN stock_layer l ON l.id = c.layer_id WHERE c.sale_line_id = ?1 "
                                "GROUP BY l.product_id ORDER BY MIN(c.rowid)",
                                {key})) {
    out.push_back(r.text("product_id"));
  }
  return out;
}

// --- Values and quantities ---

// The value of one layer in SQL, exactly `lineAmount(qty_remaining_milli, unit_cost)` as long
// as the product of the two fits in 64 bits.
constexpr const char* kLayerValueSql =
    "CASE WHEN qty_remaining_milli * COALESCE(unit_cost, 0) >= 0 "
    "THEN (qty_remaining_milli * COALESCE(unit_cost, 0) + 500) / 1000 "
    "ELSE -((-(qty_remaining_milli * COALESCE(unit_cost, 0)) + 500) / 1000) END";

// SQLite carries on in floating point once an integer product passes 2^63, and the total would
// come back as a wrong figure. So SQL's sum is taken only when the largest quantity times the
// largest cost, and that many layers of it, stay within int64; otherwise the rows are added up
// here in 128 bits.
std::int64_t StockLayerService::valueOfRows(const std::string& sqlTail, const data::Params& params) {
  // One scan gives the sum and the bounds that say whether SQL could add it exactly.
  std::optional<data::Row> r;
  try {
    // The CASE rounds as lineAmount does: 2500 × 199 is 497500, plus 500 and divided by 1000 in
    // whole numbers gives 498. A negative product is turned positive first because integer
    // division cuts toward zero; otherwise -2500 at 199 would give -497 instead of -498.
    r = db_.queryOne(std::string("SELECT SUM(") + kLayerValueSql +
                         ") AS v, MAX(ABS(qty_remaining_milli)) AS q, MAX(ABS(COALESCE(unit_cost, 0))) AS c, "
                         "COUNT(*) AS n FROM stock_layer " + sqlTail,
                     params);
  } catch (const std::exception&) {
    r.reset();  // SQLite's own integer overflow of the sum: added up below instead
  }
  if (r) {
    const std::int64_t n = r->integer("n");
    // Without matching rows the sum and the maxima are null, so the count is tested before they
    // are read. The test also keeps n from being 0 in the division below.
    if (n == 0) return 0;
    const std::int64_t maxQty = r->integer("q");
    const std::int64_t maxCost = r->integer("c");
    // Each product, with the 500 added for rounding, below 2^63; and n values of at most
    // (2^63 - 1) / n each.
    if (!data::lineAmountBeyond(maxQty, maxCost, INT64_MAX / 1000 - 1) &&
        !data::lineAmountBeyond(maxQty, maxCost, (INT64_MAX - 1) / n)) {
      return r->integer("v");
    }
  }
  // The same tail and parameters select the same rows, and a null cost counts as 0 here too, so
  // both routes value the same stock.
  std::vector<std::pair<std::int64_t, std::int64_t>> parts;
  for (const data::Row& row :
       db_.query("SELECT qty_remaining_milli AS q, COALESCE(unit_cost, 0) AS c FROM stock_layer " + sqlTail, params)) {
    parts.emplace_back(row.integer("q"), row.integer("c"));
  }
  return data::sumLineAmounts(parts);
}

std::int64_t StockLayerService::layerValue(const std::vector<std::string>& layerIds) {
  constexpr std::size_t kChunk = 500;
  std::vector<std::pair<std::int64_t, std::int64_t>> parts;
  for (std::size_t at = 0; at < layerIds.size(); at += kChunk) {
    // Ids go in groups of at most 500 because SQLite limits the number of parameters in one
    // statement. The last group takes what is left.
    const std::size_t n = std::min(kChunk, layerIds.size() - at);
    data::Params params(layerIds.begin() + static_cast<std::ptrdiff_t>(at),
                        layerIds.begin() + static_cast<std::ptrdiff_t>(at + n));
    std::string marks;
    // Numbering starts again at 1 in each group, matching its own parameter list: three ids give
    // "?1, ?2, ?3".
    for (std::size_t i = 0; i < n; ++i) marks += (i ? ", ?" : "?") + std::to_string(i + 1);
    for (const data::Row& r : db_.query(
             "SELECT qty_remaining_milli AS q, COALESCE(unit_cost, 0) AS c FROM stock_layer WHERE id IN (" + marks + ")",
             params)) {
      parts.emplace_back(r.integer("q"), r.integer("c"));
    }
  }
  return data::sumLineAmounts(parts);
}

std::int64_t StockLayerService::stockValue(const std::string& branchId) {
  // The test is <> 0 and not > 0 so that oversold layers lower the total with their negative
  // value. Used-up layers are worth nothing and are skipped.
  return valueOfRows("WHERE branch_id = ?1 AND qty_remaining_milli <> 0", {branchId});
}

std::int64_t StockLayerService::productStockValue(const std::string& productId,
                                                  const std::string& branchId) {
  return valueOfRows("WHERE product_id = ?1 AND branch_id = ?2 AND qty_remaining_milli <> 0", {productId, branchId});
}

std::int64_t StockLayerService::quantityHeld(const std::string& productId,
                                             const std::string& branchId) {
  // An aggregate without GROUP BY answers one row even when no layer matches, and COALESCE turns
  // its null into 0, so the row can be used without a test. Oversold layers count as negative:
  // 5000 open and -2000 oversold make 3000.
  return db_
      .queryOne(
          "SELECT COALESCE(SUM(qty_remaining_milli), 0) AS q FROM stock_layer "
          "WHERE product_id = ?1 AND branch_id = ?2",
          {productId, branchId})
      ->integer("q");
}

void StockLayerService::syncQuantity(const std::string& productId, const std::string& branchId) {
  const std::int64_t held = quantityHeld(productId, branchId);
  // Overwrites the quantity instead of adding to it, so running it twice does no harm. On an
  // existing row the reorder level and the time of the last count stay as they were; a new row
  // starts with level 0 and no count.
  db_.run(
      "INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, quantity_on_hand, "
      "reorder_level_milli, reorder_level, last_counted_at) VALUES (?1, ?2, ?3, ?4, 0, 0, NULL) "
      "ON CONFLICT (product_id, branch_id) DO UPDATE SET "
      "quantity_on_hand_milli = excluded.quantity_on_hand_milli, "
      "quantity_on_hand = excluded.quantity_on_hand",
      {productId, branchId, held, units(held)});
}

// --- Movements ---

void StockLayerService::insertLayer(const StockLayer& l) {
  // Writes the layer as given, a remaining quantity below 0 included, since oversold layers are
  // stored through here as well.
  db_.run(
      "INSERT INTO stock_layer (id, product_id, branch_id, received_at, expiry_date, batch_ref, "
      "qty_received_milli, qty_received, qty_remaining_milli, qty_remaining, unit_cost, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {l.id, l.product_id, l.branch_id, l.received_at, data::optionalValue(l.expiry_date),
       data::optionalValue(l.batch_ref), l.qty_received, units(l.qty_received), l.qty_remaining,
       units(l.qty_remaining), l.unit_cost, l.source.empty() ? std::string("purchase") : l.source});
}

std::int64_t StockLayerService::receiveLayer(const std::string& productId,
                                             const std::string& branchId, std::int64_t qtyMilli,
                                             std::int64_t unitCost, std::string_view method,
                                             const ReceiveOptions& options) {
  if (qtyMilli <= 0) return 0;
  method = costingMethod(method);
  return db_.transaction([&](DbHandle& tx) -> std::int64_t {
    StockLayerService in(tx);
    std::int64_t left = qtyMilli;
    // Oversold layers are filled before anything new goes on the shelf, oldest first. Receiving
    // 5000 against a layer at -2000 brings it to 0 and leaves 3000 for a new layer. The filled
    // layer keeps its own unit cost, so those 2000 are not valued at the cost of this receipt.
    for (const Row& r :
         tx.query("SELECT id, qty_remaining_milli FROM stock_layer WHERE product_id = ?1 AND "
                  "branch_id = ?2 AND qty_remaining_milli < 0 ORDER BY received_at, rowid",
                  {productId, branchId})) {
      if (left <= 0) break;
      const std::int64_t remaining = r.integer("qty_remaining_milli");
      const std::int64_t fill = std::min(-remaining, left);
      setRemaining(tx, r.text("id"), remaining + fill);
      left -= fill;
    }
    if (left <= 0) return 0;

    data::LayerReceipt receipt;
    receipt.id = data::newId();
    receipt.receivedAt = options.receivedAt.value_or(data::nowIso(db_));
    receipt.expiry = options.expiry;
    receipt.batchRef = options.batchRef;
    receipt.qty = left;
    receipt.unitCost = unitCost;
    const std::string source = options.source.value_or("purchase");

    if (method == "wac") {
      // The merge must be worked out after the refills, which reduce what is left to receive, and
      // before the update below, after which layersFor would find no open layers.
      const data::ReceiveResult merged =
          data::receiveIntoLayers(in.layersFor(productId, branchId), receipt, method);
      // The old layers are emptied rather than deleted, because consumption rows still point at
      // them and a later restore has to find them.
      tx.run(
          "UPDATE stock_layer SET qty_remaining_milli = 0, qty_remaining = 0 "
          "WHERE product_id = ?1 AND branch_id = ?2 AND qty_remaining_milli > 0",
          {productId, branchId});
      // The receipt given to the merge has no product, branch or source, so they are filled in
      // before the layer is stored.
      StockLayer layer = *merged.merged;
      layer.product_id = productId;
      layer.branch_id = branchId;
      layer.source = source;
      in.insertLayer(layer);
      return merged.roundingMinor;
    }
    // Under fifo and fefo the open layers stay as they are, so they need not be read.
    StockLayer layer = data::receiveIntoLayers({}, receipt, method).keep.back();
    layer.product_id = productId;
    layer.branch_id = branchId;
    layer.source = source;
    in.insertLayer(layer);
    return 0;
  });
}

std::int64_t StockLayerService::consumeForSaleLine(const std::string& key,
                                                   const std::string& productId,
                                                   const std::string& branchId,
                                                   std::int64_t qtyMilli, std::string_view method,
                                                   std::int64_t fallbackCost) {
  if (qtyMilli <= 0) return 0;
  method = costingMethod(method);
  return db_.transaction([&](DbHandle& tx) -> std::int64_t {
    StockLayerService in(tx);
    // The state before the draw. It must stay unchanged, because byId points into it and the
    // shortfall below is priced from it.
    const std::vector<StockLayer> open = layersToDraw(tx, productId, branchId, qtyMilli, method);
    const data::ConsumeResult plan = data::consumeLayers(open, qtyMilli, method, fallbackCost);

    std::map<std::string, const StockLayer*> byId;
    for (const StockLayer& l : open) byId.emplace(l.id, &l);
    std::int64_t before = 0;
    std::int64_t after = 0;
    for (const data::LayerConsumption& part : plan.consumptions) {
      const StockLayer& layer = *byId.at(part.layer_id);
      // Worked out from the list read at the start, so it relies on the plan naming a layer no
      // more than once.
      const std::int64_t remaining = layer.qty_remaining - part.qty;
      // The cost of the draw is the fall in layer value, not the sum of the parts' costs, so the
      // books can follow the shelves to the cent. One unit at 5 cents drawn in two halves costs 2
      // (5 down to 3) and then 3.
      before += data::lineAmount(layer.qty_remaining, layer.unit_cost);
      after += data::lineAmount(remaining, layer.unit_cost);
      setRemaining(tx, layer.id, remaining);
      insertConsumption(tx, key, layer.id, part.qty, part.unit_cost);
    }
    // Drawing more than is held is not refused. Under fifo, with 5000 at 200 cents, a draw of 7000
    // and a fallback cost of 210, the open layer loses 1000 cents and the oversold layer of -2000
    // is worth -420, so the answer is 1000 + 420 = 1420.
    if (plan.shortfall > 0) {
      // The average that priced the draw is the one before it: after the draw the open layers
      // may hold nothing, and an average of nothing would cost the shortfall differently from
      // what the plan charged.
      const std::int64_t average = method == "wac" ? data::weightedAverageCost(open) : 0;
      StockLayer oversold;
      oversold.id = data::newId();
      oversold.product_id = productId;
      oversold.branch_id = branchId;
      oversold.received_at = data::nowIso(db_);
      oversold.qty_received = 0;
      oversold.qty_remaining = -plan.shortfall;
      oversold.unit_cost = average > 0 ? average : fallbackCost;
      oversold.source = "oversold";
      in.insertLayer(oversold);
      // The row holds the shortfall as a positive quantity on the oversold layer, so a restore
      // raises that layer back toward 0 like any other.
      insertConsumption(tx, key, oversold.id, plan.shortfall, oversold.unit_cost);
      after += data::lineAmount(oversold.qty_remaining, oversold.unit_cost);
    }
    return before - after;
  });
}

std::int64_t StockLayerService::restoreQtyForSaleLine(const std::string& key,
                                                      std::int64_t qtyMilli) {
  if (qtyMilli <= 0) return 0;
  return db_.transaction([&](DbHandle& tx) {
    // Runs down across the rows, earliest first. Returning 1500 against rows of 1000 and 800 gives
    // the first back whole and 500 of the second, which keeps 300. Anything beyond what the key
    // still has out goes nowhere.
    std::int64_t still = qtyMilli;
    return giveBack(tx, key, [&](std::int64_t rowQty) {
      const std::int64_t give = std::min(rowQty, still);
      still -= std::max<std::int64_t>(give, 0);
      return give;
    });
  });
}

std::int64_t StockLayerService::restoreShareForSaleLine(const std::string& key, std::int64_t part,
                                                        std::int64_t whole) {
  if (part <= 0 || whole <= 0) return 0;
  return db_.transaction([&](DbHandle& tx) {
    return giveBack(tx, key, [&](std::int64_t rowQty) {
      if (part >= whole) return rowQty;
      // Rows are rounded one by one: a third of rows of 1000 and 500 gives back 333 and 167. The
      // share is taken of what a row holds now, not of what was first drawn.
      return std::min(rowQty, data::mulDiv(rowQty, part, whole));
    });
  });
}

std::int64_t StockLayerService::restoreForSaleLine(const std::string& key) {
  return db_.transaction([&](DbHandle& tx) {
    // Has to run before the DELETE, because the rows are the link from the key to its layers.
    const std::int64_t rise = giveBack(tx, key, [](std::int64_t rowQty) { return rowQty; });
    // Rows whose layer is gone gave nothing back, but the key is forgotten whole.
    tx.run("DELETE FROM stock_consumption WHERE sale_line_id = ?1", {key});
    return rise;
  });
}

void StockLayerService::revalueStock(const std::string& productId, const std::string& branchId,
                                     std::int64_t qtyMilli, std::int64_t deltaMinor,
                                     std::string_view method) {
  if (deltaMinor == 0 || qtyMilli <= 0) return;
  method = costingMethod(method);
  db_.transaction([&](DbHandle& tx) {
    StockLayerService in(tx);
    const std::vector<StockLayer> open = in.layersFor(productId, branchId);
    // With no open layer there is no stock left to carry the difference, so nothing is written.
    if (open.empty()) return;
    auto setCost = [&](const std::string& id, std::int64_t cost) {
      tx.run("UPDATE stock_layer SET unit_cost = ?2 WHERE id = ?1", {id, cost});
    };
    // (value of `qty` at `cost` + share) × 1000 ÷ qty, to the nearest cent, never below 0.
    auto newCost = [](std::int64_t qty, std::int64_t cost, std::int64_t share) {
      // 2000 at 120 cents are worth 240; a share of 200 makes 440, and 440 × 1000 ÷ 2000 is a new
      // cost of 220. The share may be negative, and a cut larger than the value stops at a cost of
      // 0.
      const i128 value = static_cast<i128>(data::lineAmount(qty, cost)) + share;
      return std::max<std::int64_t>(0, roundHalfUp(value * 1000, qty));
    };

    if (method == "wac") {
      // Under wac the difference is spread over all open layers by quantity, whatever qtyMilli
      // says. A difference of 400 on 3000 at 100 cents and 1000 at 200 cents splits into 300 and
      // 100, giving costs of 200 and 300.
      const i128 total = data::layerQtyRemaining(open);
      for (const StockLayer& l : open) {
        const std::int64_t share =
            roundHalfUp(static_cast<i128>(deltaMinor) * l.qty_remaining, total);
        setCost(l.id, newCost(l.qty_remaining, l.unit_cost, share));
      }
      return;
    }
    std::int64_t still = qtyMilli;
    // Walks from the latest receipt backwards until the quantity is used up. Under fefo too, this
    // goes by the time received and not by expiry.
    for (auto it = open.rbegin(); it != open.rend() && still > 0; ++it) {
      const StockLayer& l = *it;
      const std::int64_t taken = std::min(l.qty_remaining, still);
      // Divided by the full qtyMilli and not by what is still open, so units already gone do not
      // load their share onto the rest. With 1000 left of 3000 and a difference of 300, the stock
      // takes 100.
      const std::int64_t share = roundHalfUp(static_cast<i128>(deltaMinor) * taken, qtyMilli);
      const std::int64_t cost = newCost(taken, l.unit_cost, share);
      if (taken == l.qty_remaining) {
        setCost(l.id, cost);
      } else {
        // Just part of the layer is affected, so it is split: revaluing 1000 of a 5000 layer
        // leaves 4000 at the old cost and adds a layer of 1000 at the new one. The copy keeps the
        // receipt time, expiry and batch, and with them its place in the drawing order.
        setRemaining(tx, l.id, l.qty_remaining - taken);
        StockLayer part = l;
        part.id = data::newId();
        part.qty_received = taken;
        part.qty_remaining = taken;
        part.unit_cost = cost;
        part.source = "correction";
        in.insertLayer(part);
      }
      still -= taken;
    }
  });
}

std::int64_t StockLayerService::seedOpeningLayers(const std::string& businessId,
                                                  const std::optional<std::string>& branchId) {
  if (!branchId || branchId->empty()) return 0;
  return db_.transaction([&](DbHandle& tx) {
    StockLayerService in(tx);
    const std::string now = data::nowIso(db_);
    std::int64_t made = 0;
    // Picks products that show stock in the inventory table but have no open layer in the branch.
    // A layer made here fails the NOT EXISTS test next time, so a second run adds nothing for that
    // product. The quantity comes from the inventory row itself, and no journal is posted.
    for (const Row& r :
         tx.query("SELECT p.id AS id, COALESCE(p.cost_price, 0) AS cost, i.quantity_on_hand_milli "
                  "AS qty "
                  "FROM product p JOIN inventory i ON i.product_id = p.id AND i.branch_id = ?2 "
                  "WHERE p.business_id = ?1 AND i.quantity_on_hand_milli > 0 AND NOT EXISTS ("
                  "SELECT 1 FROM stock_layer l WHERE l.product_id = p.id AND l.branch_id = ?2 "
                  "AND l.qty_remaining_milli > 0) ORDER BY p.rowid",
                  {businessId, *branchId})) {
      in.insertLayer(
          openingLayer(r.text("id"), *branchId, r.integer("qty"), r.integer("cost"), now));
      ++made;
    }
    return made;
  });
}

}  // namespace kestro::stock
