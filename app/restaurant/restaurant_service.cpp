/*
 * Reads and writes the rows behind buying units, recipes and cooked batches, turning rows into
 * structs and structs into bound parameters. A recipe is spread over four tables, which readBook
 * gathers into flat lists linked by id. The insert methods put in one row each and leave the ids
 * and the order of calls to the caller. Edits count the version up in SQL, and the creation and
 * update stamps come from the clock of the database handle.
 */
#include "app/restaurant/restaurant_service.h"

#include "base/clock.h"

namespace kestro::restaurant {

namespace {

// A missing value is bound as std::monostate, while a present but empty string is still bound as a
// string. That is why readBook folds empty text back to none for notes and option ids.
data::Value opt(const std::optional<std::string>& v) {
  return v ? data::Value(*v) : data::Value(std::monostate{});
}

// Reads columns by name, so a query feeding it must select everything in UNIT_COLUMNS.
BuyingUnit buyingUnitFrom(const data::Row& r) {
  BuyingUnit u;
  u.id = r.text("id");
  u.businessId = r.text("business_id");
  u.productId = r.text("product_id");
  u.name = r.text("name");
  u.contentsMilli = r.integer("contents_milli");
  // A row without an active value reads as active, and one without a version reads as version 1,
  // the same start that COALESCE gives in updateBuyingUnit.
  u.active = r.optInteger("active").value_or(1) != 0;
  u.version = r.optInteger("version").value_or(1);
  return u;
}

// Shared by both SELECTs below. A new field has to be added here, in buyingUnitFrom and in the
// insert and update statements.
constexpr const char* UNIT_COLUMNS = "id, business_id, product_id, name, contents_milli, active, version";

}  // namespace

std::vector<BuyingUnit> RestaurantService::buyingUnits(const std::string& businessId) {
  std::vector<BuyingUnit> out;
  for (const auto& r : db_.query(std::string("SELECT ") + UNIT_COLUMNS +
                                     " FROM buying_unit WHERE business_id = ?1 AND active = 1 "
                                     "ORDER BY product_id, contents_milli, name",
                                 {businessId})) {
    out.push_back(buyingUnitFrom(r));
  }
  return out;
}

// Looks up by id alone, so a unit that was switched off is still found, and the caller has to
// compare businessId itself.
std::optional<BuyingUnit> RestaurantService::buyingUnit(const std::string& id) {
  auto r = db_.queryOne(std::string("SELECT ") + UNIT_COLUMNS + " FROM buying_unit WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return buyingUnitFrom(*r);
}

// Active and version are written as the literal 1, so those two fields of the struct play no part
// here.
void RestaurantService::insertBuyingUnit(const BuyingUnit& u, const std::optional<std::string>& staffId) {
  db_.run(
      "INSERT INTO buying_unit (id, business_id, product_id, name, contents_milli, active, version, created_at, "
      "created_by) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, ?7)",
      {u.id, u.businessId, u.productId, u.name, u.contentsMilli, base::nowIso(db_.clock()), opt(staffId)});
}

// The new version is counted from the stored row, not from u.version: a stored 3 becomes 4 and a
// NULL becomes 2. Business and product stay as they were inserted.
void RestaurantService::updateBuyingUnit(const BuyingUnit& u, const std::optional<std::string>& staffId) {
  db_.run(
      "UPDATE buying_unit SET name = ?2, contents_milli = ?3, active = ?4, version = COALESCE(version, 1) + 1, "
      "updated_at = ?5, updated_by = ?6 WHERE id = ?1",
      {u.id, u.name, u.contentsMilli, std::int64_t{u.active ? 1 : 0}, base::nowIso(db_.clock()), opt(staffId)});
}

// recipeWhere is SQL text joined into all four queries, so it must be a fixed condition using the
// alias r and the one parameter ?1. The value itself goes in key.
RecipeBook RestaurantService::readBook(const std::string& recipeWhere, const std::string& key) {
  RecipeBook book;
  for (const auto& r : db_.query("SELECT id, business_id, product_id, makes_milli, notes, version FROM recipe r WHERE " +
                                     recipeWhere + " ORDER BY id",
                                 {key})) {
    Recipe rec;
    rec.id = r.text("id");
    rec.businessId = r.text("business_id");
    rec.productId = r.text("product_id");
    rec.makesMilli = r.integer("makes_milli");
    rec.notes = r.optText("notes");
    if (rec.notes && rec.notes->empty()) rec.notes.reset();
    rec.version = r.optInteger("version").value_or(1);
    book.recipes.push_back(std::move(rec));
  }
  if (book.recipes.empty()) return book;
  // Repeating the condition as a subquery lets the same key bind everywhere and keeps the reads at
  // four, however many recipes match.
  const std::string inRecipes = "recipe_id IN (SELECT id FROM recipe r WHERE " + recipeWhere + ")";
  // Here and below, rowid settles equal sort numbers, so the order does not change between reads.
  for (const auto& r : db_.query("SELECT id, recipe_id, name, pick, sort FROM recipe_option_group WHERE " + inRecipes +
                                     " ORDER BY sort, rowid",
                                 {key})) {
    // Only the exact text "any" counts as any; a missing or different pick reads as "one".
    book.groups.push_back({r.text("id"), r.text("recipe_id"), r.text("name"),
                           r.optText("pick").value_or("") == "any" ? "any" : "one", r.optInteger("sort").value_or(0)});
  }
  // Options point at a group and not at a recipe, so the condition sits one level deeper.
  for (const auto& r : db_.query("SELECT id, group_id, name, price_minor, sort FROM recipe_option WHERE group_id IN "
                                 "(SELECT id FROM recipe_option_group WHERE " +
                                     inRecipes + ") ORDER BY sort, rowid",
                                 {key})) {
    book.options.push_back({r.text("id"), r.text("group_id"), r.text("name"), r.integer("price_minor"),
                            r.optInteger("sort").value_or(0)});
  }
  for (const auto& r : db_.query("SELECT id, recipe_id, option_id, ingredient_id, qty_milli, unit, yield_bp, "
                                 "takeaway_only, sort FROM recipe_line WHERE " +
                                     inRecipes + " ORDER BY sort, rowid",
                                 {key})) {
    RecipeLine l;
    l.id = r.text("id");
    l.recipeId = r.text("recipe_id");
    l.optionId = r.optText("option_id");
    // An empty option id is treated as none, so users of the book need only test whether it is
    // set.
    if (l.optionId && l.optionId->empty()) l.optionId.reset();
    l.ingredientId = r.text("ingredient_id");
    l.qtyMilli = r.integer("qty_milli");
    l.unit = r.text("unit");
    l.yieldBp = r.integer("yield_bp");
    l.takeawayOnly = r.optInteger("takeaway_only").value_or(0) != 0;
    l.sort = r.optInteger("sort").value_or(0);
    book.lines.push_back(std::move(l));
  }
  return book;
}

RecipeBook RestaurantService::recipeBook(const std::string& businessId) { return readBook("r.business_id = ?1", businessId); }

RecipeBook RestaurantService::recipeBookOf(const std::string& productId) { return readBook("r.product_id = ?1", productId); }

// Reads just the recipe row with one query, for callers that need neither groups nor lines.
std::optional<Recipe> RestaurantService::recipeOf(const std::string& productId) {
  auto r = db_.queryOne("SELECT id, business_id, product_id, makes_milli, notes, version FROM recipe WHERE product_id = ?1",
                        {productId});
  if (!r) return std::nullopt;
  Recipe rec;
  rec.id = r->text("id");
  rec.businessId = r->text("business_id");
  rec.productId = r->text("product_id");
  rec.makesMilli = r->integer("makes_milli");
  rec.notes = r->optText("notes");
  rec.version = r->optInteger("version").value_or(1);
  return rec;
}

// Options must go before their groups: they are found through recipe_option_group, and with the
// groups gone the subquery would match nothing and leave them behind. The recipe row stays, so new
// contents can be inserted under the same id.
void RestaurantService::clearRecipe(const std::string& recipeId) {
  db_.run("DELETE FROM recipe_line WHERE recipe_id = ?1", {recipeId});
  db_.run("DELETE FROM recipe_option WHERE group_id IN (SELECT id FROM recipe_option_group WHERE recipe_id = ?1)",
          {recipeId});
  db_.run("DELETE FROM recipe_option_group WHERE recipe_id = ?1", {recipeId});
}

void RestaurantService::insertRecipe(const Recipe& r, const std::optional<std::string>& staffId) {
  db_.run(
      "INSERT INTO recipe (id, business_id, product_id, makes_milli, notes, version, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7)",
      {r.id, r.businessId, r.productId, r.makesMilli, opt(r.notes), base::nowIso(db_.clock()), opt(staffId)});
}

// Changes the recipe row only. Groups, options and lines are replaced through clearRecipe and the
// insert methods.
void RestaurantService::updateRecipe(const Recipe& r, const std::optional<std::string>& staffId) {
  db_.run(
      "UPDATE recipe SET makes_milli = ?2, notes = ?3, version = COALESCE(version, 1) + 1, updated_at = ?4, "
      "updated_by = ?5 WHERE id = ?1",
      {r.id, r.makesMilli, opt(r.notes), base::nowIso(db_.clock()), opt(staffId)});
}

// The contents go first, so no group or line is left naming a recipe that is gone.
void RestaurantService::deleteRecipe(const std::string& recipeId) {
  clearRecipe(recipeId);
  db_.run("DELETE FROM recipe WHERE id = ?1", {recipeId});
}

void RestaurantService::insertGroup(const OptionGroup& g) {
  db_.run("INSERT INTO recipe_option_group (id, recipe_id, name, pick, sort) VALUES (?1, ?2, ?3, ?4, ?5)",
          {g.id, g.recipeId, g.name, g.pick, g.sort});
}

void RestaurantService::insertOption(const RecipeOption& o) {
  db_.run("INSERT INTO recipe_option (id, group_id, name, price_minor, sort) VALUES (?1, ?2, ?3, ?4, ?5)",
          {o.id, o.groupId, o.name, o.priceMinor, o.sort});
}

void RestaurantService::insertLine(const RecipeLine& l) {
  db_.run(
      "INSERT INTO recipe_line (id, recipe_id, option_id, ingredient_id, qty_milli, unit, yield_bp, takeaway_only, "
      "sort) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      {l.id, l.recipeId, opt(l.optionId), l.ingredientId, l.qtyMilli, l.unit, l.yieldBp,
       std::int64_t{l.takeawayOnly ? 1 : 0}, l.sort});
}

// Unlike the other stamped inserts, the time comes from the caller in madeAt and not from the
// clock.
void RestaurantService::insertBatch(const PrepBatch& b) {
  db_.run(
      "INSERT INTO prep_batch (id, business_id, branch_id, product_id, batches_milli, made_milli, cost_minor, made_at, "
      "made_by, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {b.id, b.businessId, b.branchId, b.productId, b.batchesMilli, b.madeMilli, b.costMinor, b.madeAt, opt(b.madeBy),
       opt(b.note)});
}

std::vector<PrepBatch> RestaurantService::batches(const std::string& productId, int limit) {
  std::vector<PrepBatch> out;
  for (const auto& r : db_.query(
           "SELECT id, business_id, branch_id, product_id, batches_milli, made_milli, cost_minor, made_at, made_by, note "
           "FROM prep_batch WHERE product_id = ?1 ORDER BY made_at DESC, rowid DESC LIMIT ?2",
           {productId, std::int64_t{limit}})) {
    // Filled by position, so these values must keep the field order of PrepBatch.
    out.push_back({r.text("id"), r.text("business_id"), r.text("branch_id"), r.text("product_id"),
                   r.integer("batches_milli"), r.integer("made_milli"), r.integer("cost_minor"), r.text("made_at"),
                   r.optText("made_by"), r.optText("note")});
  }
  return out;
}

}  // namespace kestro::restaurant
