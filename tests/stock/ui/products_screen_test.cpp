// The Products & Pricing view and the product editor's, over the store fixture's business; and
// the product search with and without its trigram index.
#include "app/stock/ui/products_screen.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/data/speed_structures.h"
#include "app/stock/product_search.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Products are added through the store's own actions, so the loaded context that the views read is
// kept up as in use.
class ProductsScreenTest : public SubsystemActionsTest {
 protected:
  // Amounts are in cents and quantities in thousandths, so a qtyMilli of 2000 is 2 units. The
  // default HS code keeps a product complete for tests that register the business for VAT.
  void add(const std::string& sku, const std::string& name, std::optional<std::string> category, std::int64_t cost,
           std::int64_t price, std::int64_t qtyMilli, std::int64_t reorderMilli, std::optional<std::string> hs = "82052000",
           bool active = true) {
    json p{{"sku", sku}, {"name", name}, {"cost_price", cost}, {"selling_price", price}, {"vat_code", "standard"},
           {"unit", "each"}, {"hs_code", hs ? json(*hs) : json(nullptr)}, {"category", category ? json(*category) : json(nullptr)}};
    const json saved = store->call("saveProduct", json::array({p, qtyMilli, reorderMilli}));
    if (!active) {
      // Switching off takes the product's version along with its id, so the saved row is read back
      // first.
      const auto product = repo.productById(saved["id"].get<std::string>());
      store->call("setProductActive", json::array({{{"id", product->id}, {"version", product->version}}, false}));
    }
  }
  json screen(json args = json::object()) { return stock::productsScreenView(*store->state(), args); }
  // The pointer refers into v, so v must outlive it. It is null when no row has the name, and the
  // callers use it without checking, so a missing row stops the test.
  const json* row(const json& v, const std::string& name) {
    for (const json& r : v["rows"]) {
      if (r["name"] == name) return &r;
    }
    return nullptr;
  }
};

TEST_F(ProductsScreenTest, FiguresChipsMarginsAndStockTexts) {
  // The five products are chosen to part the rules: one below its level, one with a thin margin,
  // one without a cost or category, one sold at a loss and one switched off.
  add("H1", "Claw hammer", "Tools", 1000, 1500, 2000, 5000);
  add("N1", "Nails 1kg", "Tools", 200, 210, 9000, 0);
  add("S1", "Sugar 2kg", std::nullopt, 0, 300, 0, 0);
  add("P1", "Paint white", "Building", 900, 800, 1000, 0, std::nullopt);
  add("O1", "Old stock", "building", 100, 200, 0, 0, "82052000", false);
  const json v = screen();
  // Four of the five are on sale. Just the hammer is at or below its reorder level, with 2 in
  // stock against 5; a level of 0 never counts. The last figure is the one switched off.
  EXPECT_EQ(v["figures"][0]["value"], "4");
  EXPECT_EQ(v["figures"][0]["hint"], "In 3 categories");
  EXPECT_EQ(v["figures"][1]["value"], "1");
  EXPECT_EQ(v["figures"][3]["value"], "1");
  EXPECT_TRUE(v["head"]["loadSamples"].is_null());

  // Margin is the profit as a share of the price: (1500 - 1000) / 1500 is 33%, while (210 - 200) /
  // 210 is under 5% and gets a warning.
  EXPECT_EQ(row(v, "Claw hammer")->at("margin"), (json{{"text", "33%"}, {"tone", "good"}}));
  EXPECT_EQ(row(v, "Nails 1kg")->at("margin")["tone"], "warning");
  // (800 - 900) / 800 is -12.5%, which is rounded away from zero to -13%.
  EXPECT_EQ(row(v, "Paint white")->at("margin"), (json{{"text", "-13%"}, {"tone", "bad"}}));
  // A product with no cost has no margin to show, since a figure of 100% would mislead.
  EXPECT_TRUE(row(v, "Sugar 2kg")->at("margin").is_null());
  EXPECT_EQ(row(v, "Claw hammer")->at("stock"), (json{{"text", "2, reorder at 5"}, {"warn", true}}));
  EXPECT_EQ(row(v, "Old stock")->at("sub"), "O1, not on sale (disabled)");
  EXPECT_TRUE(row(v, "Old stock")->at("dimmed").get<bool>());

  const json& chips = v["chips"];
  ASSERT_EQ(chips.size(), 5u);
  // The chips count products that are switched off too, so All is 5 where the first figure is 4.
  // Building and building differ in case and stay two categories.
  EXPECT_EQ(chips[0]["label"], "All (5)");
  EXPECT_EQ(chips[1]["label"], "Building (1)");
  EXPECT_EQ(chips[2]["label"], "building (1)");
  EXPECT_EQ(chips[3]["label"], "Tools (2)");
  EXPECT_EQ(chips[4]["label"], "No category (1)");

  // The new name is a category already in use, so the move is also a merge and the view has to say
  // so. Without a new name the button is disabled.
  const json tools = screen({{"category", "Tools"}, {"renameTo", "Building"}});
  EXPECT_EQ(tools["rows"].size(), 2u);
  EXPECT_EQ(tools["rename"]["button"], "Move 2 products");
  EXPECT_TRUE(tools["rename"]["merges"].get<bool>());
  EXPECT_FALSE(screen({{"category", "Tools"}})["rename"]["enabled"].get<bool>());
  EXPECT_EQ(screen({{"moved", {{"products", 2}, {"to", ""}, {"merged", false}}}})["movedNote"],
            "2 products moved to no category.");
  EXPECT_EQ(screen({{"search", "NAIL"}})["rows"].size(), 1u);
  // The search looks at categories as well and ignores case: "build" is in neither name but finds
  // Paint white and Old stock.
  EXPECT_EQ(screen({{"search", "build"}})["rows"].size(), 2u);
}

TEST_F(ProductsScreenTest, TheEditorPricesFromAMarginAndHelpsWithTheHsCode) {
  // Registers the business in a copy of the loaded context, which then replaces the old one. The
  // database is not written, so this holds for the state alone.
  store->setState([](state::StoreState& st) {
    auto loaded = std::make_shared<state::LoadedContext>(st.loaded());
    loaded->business->vatRegistered = true;
    st.context = loaded;
  });
  const json fresh = stock::productEditorView(*store->state(), json{{"fields", {{"name", "Claw hammer"}, {"sku", "H1"}, {"cost", "10"}, {"margin", "20"}}},
                                                                     {"marginTyped", true}, {"hsSearch", "hammer"}});
  EXPECT_EQ(fresh["title"], "Add product");
  // The price is the cost divided by what the margin leaves over: 10 / (1 - 0.20) = 12.50.
  EXPECT_EQ(fresh["marginPrice"], "12.50");
  EXPECT_EQ(fresh["pricing"]["readout"][0]["value"], "20.0%");
  EXPECT_EQ(fresh["hs"]["label"], "HS / tariff code *");
  EXPECT_EQ(fresh["hs"]["hits"][0]["code"], "82052000");
  // Searching for a code does not choose it. The hs field is still empty, so a registered business
  // gets the error and cannot save.
  EXPECT_EQ(fresh["hs"]["error"], "HS code is required for VAT-registered businesses");
  EXPECT_FALSE(fresh["saveEnabled"].get<bool>());
  EXPECT_EQ(fresh["hs"]["searchPlaceholder"], "Search 6,636 ZIMRA codes by name, e.g. \"hammer\"");

  const json hundred = stock::productEditorView(*store->state(), json{{"fields", {{"cost", "10"}, {"price", "11"}, {"margin", "100"}}}, {"marginTyped", true}});
  // A margin of 100% would divide by zero, so there is no price. A margin below zero is allowed:
  // 10 / 1.10 = 9.09.
  EXPECT_TRUE(hundred["marginPrice"].is_null());
  const json below = stock::productEditorView(*store->state(), json{{"fields", {{"cost", "10"}, {"margin", "-10"}}}, {"marginTyped", true}});
  EXPECT_EQ(below["marginPrice"], "9.09");
  const json zero = stock::productEditorView(*store->state(), json{{"fields", {{"cost", "0"}, {"price", "5"}}}});
  // With a cost of zero there is nothing to work a percentage from, and both readouts show 0.0%.
  EXPECT_EQ(zero["pricing"]["readout"][0]["value"], "0.0%");
  EXPECT_EQ(zero["pricing"]["readout"][1]["value"], "0.0%");

  const json own = stock::productEditorView(*store->state(), json{{"fields", {{"name", "Airtime"}, {"sku", "A1"}, {"hs", "12345678"}}}});
  // A code of eight digits that is not in the list can be kept as the business's own, with the
  // product's name offered as its description.
  EXPECT_EQ(own["hs"]["custom"]["button"], "Save 12345678 as one of our codes");
  EXPECT_EQ(own["hs"]["custom"]["description"], "Airtime");
  store->call("addCustomHsCode", json::array({"12345678", "Cellphone airtime"}));
  const json after = stock::productEditorView(*store->state(), json{{"fields", {{"hs", "12345678"}}}, {"hsSearch", "airtime"}});
  EXPECT_EQ(after["hs"]["found"], "12345678 is Cellphone airtime (a code you added)");
  EXPECT_EQ(after["hs"]["hits"][0]["mark"], "yours");
  // Removing a code must leave it free to be added again, and the new description must be the one
  // found.
  store->call("removeCustomHsCode", json::array({"12345678"}));
  store->call("addCustomHsCode", json::array({"12345678", "Prepaid airtime"}));
  EXPECT_EQ(store->state()->loaded().customHsCodes.at(0).description, "Prepaid airtime");

  // Editing only the price keeps the reorder level.
  add("H1", "Claw hammer", "Tools", 1000, 1500, 2000, 5000);
  const std::string id = store->state()->loaded().allProducts.front().id;
  // Just the price is passed, so the view fills in the other fields from the stored product.
  const json edit = stock::productEditorView(*store->state(), json{{"id", id}, {"fields", {{"price", "16"}}}});
  EXPECT_EQ(edit["title"], "Edit product");
  EXPECT_EQ(edit["stock"]["value"], "2");
  // The quantity and level to save come from the view. Sending zeros here instead would put the
  // reorder level of 5000 at risk.
  store->call("saveProduct", json::array({edit["save"]["product"], edit["save"]["qtyMilli"], edit["save"]["reorderMilli"]}));
  EXPECT_EQ(store->state()->loaded().reorder.at(id), 5000);
  EXPECT_EQ(store->state()->loaded().allProducts.front().sellingPrice, 1600);
}

// The editor's price at each point of typing, on a cost of 2.00: only a key in the margin sets
// it, and the price shown is what the page keeps once another field is typed (after a margin of
// 33.33 a cost changed to 4.00 leaves it at 3.00). A price typed after the margin is the price
// saved, in the database.
TEST_F(ProductsScreenTest, TheMarginSetsThePriceOnlyWhileItIsTyped) {
  // Price is compared as the text shown, and the same text must be in the record to save, so the
  // two cannot drift apart.
  struct Case {
    const char* what;
    json fields;
    bool marginTyped;
    const char* price;   // shown, and sent by the save
    const char* margin;  // the readout
  };
  // On a cost of 2.00 a margin of 33.33 gives 2 / 0.6667 = 3.00. An emptied margin counts as 0 and
  // sets the price to the cost. A margin of 100, one that is not a number or a cost of zero sets
  // nothing, and the typed 3.50 stays. The readout is worked from the rounded price: -10 gives
  // 1.82, and (1.82 - 2) / 1.82 is -9.9%.
  const std::vector<Case> cases = {
      {"margin typed", {{"cost", "2"}, {"margin", "33.33"}}, true, "3.00", "33.3%"},
      {"price typed after it", {{"cost", "2"}, {"margin", "33.33"}, {"price", "3.50"}}, false, "3.50", "42.9%"},
      {"margin left for the cost", {{"cost", "4"}, {"margin", "33.33"}, {"price", "3.00"}}, false, "3.00", "-33.3%"},
      {"margin emptied", {{"cost", "2"}, {"margin", ""}, {"price", "3.50"}}, true, "2.00", "0.0%"},
      {"margin of 100", {{"cost", "2"}, {"margin", "100"}, {"price", "3.50"}}, true, "3.50", "42.9%"},
      {"margin not a number", {{"cost", "2"}, {"margin", "3O"}, {"price", "3.50"}}, true, "3.50", "42.9%"},
      {"negative margin", {{"cost", "2"}, {"margin", "-10"}, {"price", "3.50"}}, true, "1.82", "-9.9%"},
      {"no cost", {{"cost", "0"}, {"margin", "50"}, {"price", "3.50"}}, true, "3.50", "0.0%"},
  };
  for (const auto& c : cases) {
    json fields = c.fields;
    fields["name"] = "Sugar 1kg";
    fields["sku"] = "SU1";
    const json v = stock::productEditorView(*store->state(), json{{"fields", fields}, {"marginTyped", c.marginTyped}});
    EXPECT_EQ(v["pricing"]["price"], c.price) << c.what;
    EXPECT_EQ(v["save"]["product"]["selling_price"], c.price) << c.what;
    EXPECT_EQ(v["pricing"]["readout"][0]["value"], c.margin) << c.what;
  }
  // The margin of 33.33 is still in its field and would give 3.00, but marginTyped is false, so
  // the 3.50 typed last is what reaches the database.
  const json typed = stock::productEditorView(
      *store->state(), json{{"fields", {{"name", "Sugar 1kg"}, {"sku", "SU1"}, {"cost", "2"}, {"margin", "33.33"}, {"price", "3.50"}}},
                            {"marginTyped", false}});
  const json saved = store->call("saveProduct", json::array({typed["save"]["product"], 0, 0}));
  EXPECT_EQ(repo.productById(saved["id"].get<std::string>())->sellingPrice, 350);
}

TEST_F(ProductsScreenTest, SearchFindsTheSameWithAndWithoutItsIndex) {
  add("H1", "Claw hammer", "Tools", 1000, 1500, 0, 0);
  add("S1", "Sledge HAMMER 5kg", "Tools", 1000, 1500, 0, 0);
  add("N1", "Nails 100% steel", "Fixings", 200, 210, 0, 0);
  // Turns ids into names in the order found, so the comparisons below check the sorting as well as
  // the matches.
  auto names = [&](const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(repo.productById(id)->name);
    return out;
  };
  // The first round runs before the index is there and the second after it is made, with the same
  // expectations, so a search may not depend on which of the two it finds.
  for (int indexed = 0; indexed < 2; ++indexed) {
    if (indexed) {
      ASSERT_EQ(data::ensureSpeedStructures(t.db()), 0);
    }
    // Both functions have the same signature, so the indexed search and the plain scan can be put
    // through identical queries.
    for (auto* search : {&stock::searchProducts, &stock::scanProducts}) {
      EXPECT_EQ(names(search(t.db(), "biz", "hammer", 10)), (std::vector<std::string>{"Claw hammer", "Sledge HAMMER 5kg"}));
      // Two letters are too few for a trigram, so this text has to be answered in some way other
      // than from that index.
      EXPECT_EQ(names(search(t.db(), "biz", "ha", 10)), (std::vector<std::string>{"Claw hammer", "Sledge HAMMER 5kg"}));
      // Characters that mean something in a LIKE pattern or a full-text query may be typed too:
      // the percent sign finds its product, and a lone quote finds nothing instead of failing.
      EXPECT_EQ(names(search(t.db(), "biz", "0% s", 10)), (std::vector<std::string>{"Nails 100% steel"}));
      EXPECT_EQ(names(search(t.db(), "biz", "fix", 10)), (std::vector<std::string>{"Nails 100% steel"}));
      EXPECT_TRUE(search(t.db(), "biz", "\"", 10).empty());
      // Two products match, so this shows that the limit is kept.
      EXPECT_EQ(search(t.db(), "biz", "hammer", 1).size(), 1u);
    }
  }
  // The index and the short-text catalogue follow renames.
  EXPECT_TRUE(stock::searchProducts(t.db(), "biz", "ll", 10).empty());
  // The search is expected to find exactly this product. With no result, front() on an empty list
  // would be undefined.
  auto claw = *repo.productById(stock::searchProducts(t.db(), "biz", "claw", 1).front());
  claw.name = "Claw mallet";
  repo.updateProduct(claw);
  EXPECT_EQ(names(stock::searchProducts(t.db(), "biz", "hammer", 10)), (std::vector<std::string>{"Sledge HAMMER 5kg"}));
  EXPECT_EQ(names(stock::searchProducts(t.db(), "biz", "mallet", 10)), (std::vector<std::string>{"Claw mallet"}));
  // "ll" found nothing before the rename and is now in "mallet". The old name must be gone from
  // the index as well, so "hammer" finds the sledge alone.
  EXPECT_EQ(names(stock::searchProducts(t.db(), "biz", "LL", 10)), (std::vector<std::string>{"Claw mallet"}));
  EXPECT_EQ(names(stock::searchProducts(t.db(), "biz", "q", 10)), (std::vector<std::string>{}));
  // The letter is in all three names, so again it is the limit that stops the list at two.
  EXPECT_EQ(stock::searchProducts(t.db(), "biz", "l", 2).size(), 2u);
  EXPECT_TRUE(stock::searchProducts(t.db(), "other-business", "mallet", 10).empty());
}

// The figures and chips are kept from the loaded catalogue, not worked out per keystroke: after
// every write they equal what plain SQL says of the same file, and the written product is in
// (or out of) the very next keystroke's answer.
TEST_F(ProductsScreenTest, EachWriteShowsInTheNextKeystrokeAndTheFiguresAgreeWithTheFile) {
  add("H1", "Claw hammer", "Tools", 1000, 1500, 2000, 5000);
  // The blanks around this category are deliberate: it must be counted with the plain "Tools".
  add("N1", "Nails 1kg", " Tools ", 200, 210, 9000, 0);
  add("P1", "Paint white", "Building", 900, 800, 1000, 0, std::nullopt);
  // Binds the business id as ?1, so each query given to it must use that parameter and name its
  // result n.
  const auto sqlCount = [&](const std::string& sql) { return t.db().queryOne(sql, {"biz"})->integer("n"); };
  // Compares the figures with SQL and returns the chip labels for the caller to check. A search is
  // set during the reading, yet figures and chips must still cover the whole catalogue.
  const auto agrees = [&](const std::string& step) {
    const json v = screen({{"search", "a"}});
    EXPECT_EQ(v["figures"][0]["value"],
              std::to_string(sqlCount("SELECT count(*) AS n FROM product WHERE business_id = ?1 AND active = 1 "
                                      "AND coalesce(kind, 'stock') <> 'ingredient'")))
        << step;
    // Categories are trimmed before they are told apart, and products that are switched off count
    // here, unlike in the first figure.
    const std::int64_t categories = sqlCount(
        "SELECT count(DISTINCT trim(category)) AS n FROM product WHERE business_id = ?1 AND trim(category) <> ''");
    EXPECT_EQ(v["figures"][0]["hint"],
              "In " + std::to_string(categories) + (categories == 1 ? " category" : " categories"))
        << step;
    // At the level counts as low, not just below it, and a level of 0 means that none was set.
    EXPECT_EQ(v["figures"][1]["value"],
              std::to_string(sqlCount("SELECT count(*) AS n FROM product p JOIN inventory i ON i.product_id = p.id "
                                      "WHERE p.business_id = ?1 AND p.active = 1 AND i.reorder_level_milli > 0 AND "
                                      "coalesce(i.quantity_on_hand_milli, 0) <= i.reorder_level_milli")))
        << step;
    EXPECT_EQ(v["figures"][3]["value"],
              std::to_string(sqlCount("SELECT count(*) AS n FROM product WHERE business_id = ?1 AND active = 0")))
        << step;
    std::vector<std::string> chips;
    for (const json& c : v["chips"]) chips.push_back(c["label"]);
    return chips;
  };
  const auto names = [&](const json& v) {
    std::vector<std::string> out;
    for (const json& r : v["rows"]) out.push_back(r["name"]);
    return out;
  };
  EXPECT_EQ(agrees("at first"), (std::vector<std::string>{"All (3)", "Building (1)", "Tools (2)"}));

  add("G1", "Garden rake", "Garden", 500, 900, 0, 0);
  EXPECT_EQ(names(screen({{"search", "rake"}})), (std::vector<std::string>{"Garden rake"}));
  EXPECT_EQ(agrees("added"), (std::vector<std::string>{"All (4)", "Building (1)", "Garden (1)", "Tools (2)"}));

  // The product is read for its id and current version, which the save sends back with the changed
  // fields.
  auto rake = *repo.productById(stock::searchProducts(t.db(), "biz", "rake", 1).front());
  json changed{{"id", rake.id},          {"version", rake.version}, {"sku", "G1"},
               {"name", "Leaf rake"},    {"cost_price", 500},       {"selling_price", 900},
               {"vat_code", "standard"}, {"unit", "each"},          {"hs_code", "82052000"},
               {"category", "Tools"}};
  store->call("saveProduct", json::array({changed, 0, 0}));
  EXPECT_EQ(names(screen({{"search", "leaf"}})), (std::vector<std::string>{"Leaf rake"}));
  // Both the name and the category have lost the word, so a match here would come from an answer
  // kept from before the save.
  EXPECT_TRUE(names(screen({{"search", "garden"}})).empty());
  // Garden had this one product, so its chip disappears and Tools goes from 2 to 3.
  EXPECT_EQ(agrees("changed"), (std::vector<std::string>{"All (4)", "Building (1)", "Tools (3)"}));
  EXPECT_EQ(screen({{"category", "Tools"}})["rename"]["button"], "Move 3 products");

  // Read again because the save above moved the version on, and the switch-off needs the current
  // one.
  rake = *repo.productById(rake.id);
  store->call("setProductActive", json::array({{{"id", rake.id}, {"version", rake.version}}, false}));
  EXPECT_EQ(screen({{"search", "leaf"}})["rows"][0]["sub"], "G1, not on sale (disabled)");
  agrees("switched off");

  // Stock counted down to the reorder level, then the inventory loaded again.
  t.db().run(
      "UPDATE inventory SET quantity_on_hand_milli = 1000 WHERE product_id = (SELECT id FROM product WHERE sku = "
      "'N1')");
  t.db().run(
      "UPDATE inventory SET reorder_level_milli = 4000 WHERE product_id = (SELECT id FROM product WHERE sku = 'N1')");
  // The two updates went past the store, so the loaded inventory has to be read again before the
  // view can show them. Nails now has 1 against a level of 4 and joins the hammer, which makes 2.
  store->refreshInventory();
  EXPECT_EQ(screen()["figures"][1]["value"], "2");
  agrees("stock moved");
}

// After a write the catalogue read again carries the unchanged products over from the list
// before, and the figures and chips are worked from those and the changed ones alone: for each
// kind of write, every answer equals the one worked out afresh from the same products.
TEST_F(ProductsScreenTest, AfterAWriteTheCarriedFactsAnswerAsAFreshReadingDoes) {
  add("H1", "Claw hammer", "Tools", 1000, 1500, 2000, 5000);
  add("N1", "Nails 1kg", " Tools ", 200, 210, 9000, 0);
  add("P1", "Paint white", "Building", 900, 800, 1000, 0, std::nullopt);
  add("S1", "Sugar 2kg", std::nullopt, 0, 300, 0, 0);
  add("M1", "Mallet", "Tools", 700, 1100, 3000, 0);
  // Registered for VAT since, so that a product without an HS code cannot be sold.
  t.db().run("UPDATE business SET vat_registered = 1 WHERE id = 'biz'");
  // The flag was written straight to the database, and the loaded context does not have it until
  // this reload.
  store->reloadContext();
  // One set of arguments for each way the view uses its worked-out facts: the whole list, a
  // search, a category, no category, a kind and a merging rename.
  const std::vector<json> asked = {json::object(), {{"search", "a"}}, {{"category", "Tools"}}, {{"category", ""}},
                                   {{"kind", "stock"}}, {{"category", "Building"}, {"renameTo", "Tools"}}};
  const auto sameAsFresh = [&](const std::string& step) {
    // The answers are thrown away. The views are asked so that facts exist for the present list,
    // which the next write can then carry over.
    for (const json& args : asked) screen(args);  // the facts of this list, carried where they can be
    state::StoreState fresh = *store->state();
    auto loaded = std::make_shared<state::LoadedContext>(fresh.loaded());
    // A list built from a plain vector has no link to the one before, and without a stockRead the
    // figures have no earlier count to start from. The copy therefore has to work everything out
    // afresh.
    loaded->allProducts = state::ProductList(std::vector<data::Product>(loaded->allProducts.items()));
    loaded->stockRead.reset();
    fresh.context = loaded;
    for (const json& args : asked) EXPECT_EQ(screen(args), stock::productsScreenView(fresh, args)) << step << " " << args;
  };
  const auto product = [&](const std::string& sku) {
    return *repo.productById(t.db().queryOne("SELECT id FROM product WHERE sku = ?1", {sku})->text("id"));
  };
  // Builds the record from the row in the database and lets the caller change one part of it, so a
  // step differs from the stored product only in what it names, apart from the zeros passed for
  // quantity and level.
  const auto save = [&](const std::string& sku, const std::function<void(json&)>& edit) {
    const data::Product p = product(sku);
    json j{{"id", p.id},          {"version", p.version},   {"sku", p.sku},
           {"name", p.name},      {"cost_price", p.costPrice}, {"selling_price", p.sellingPrice},
           {"vat_code", p.vatCode}, {"unit", p.unit},         {"hs_code", p.hsCode ? json(*p.hsCode) : json(nullptr)},
           {"category", p.category ? json(*p.category) : json(nullptr)}, {"barcode", p.barcode ? json(*p.barcode) : json(nullptr)}};
    edit(j);
    store->call("saveProduct", json::array({j, 0, 0}));
  };
  // A second connection to the same file. Writes made on it go past the store, which learns of
  // them at reloadContext.
  auto other = data::QueuedDatabase::open(t.path());
  const struct {
    const char* step;
    std::function<void()> write;
  } writes[] = {
      {"a new product", [&] { add("R1", "Garden rake", "Garden", 500, 900, 0, 0); }},
      {"a new product below its reorder level", [&] { add("K1", "Knife", "Tools", 400, 650, 0, 3000); }},
      {"a price change", [&] { save("H1", [](json& j) { j["selling_price"] = 1700; }); }},
      {"a barcode change", [&] { save("N1", [](json& j) { j["barcode"] = "6001234567890"; }); }},
      {"a category change", [&] { save("M1", [](json& j) { j["category"] = "Garden"; }); }},
      {"a rename that moves it", [&] { save("S1", [](json& j) { j["name"] = "Brown sugar 2kg"; }); }},
      {"an HS code taken away from another connection",
       [&] {
         // No save code runs on this connection, so the statement raises the version itself.
         other->run("UPDATE product SET hs_code = NULL, version = version + 1 WHERE sku = 'H1'");
         store->reloadContext();
       }},
      {"an HS code given", [&] { save("P1", [](json& j) { j["hs_code"] = "32091000"; }); }},
      {"a deactivation",
       [&] {
         const data::Product p = product("N1");
         store->call("setProductActive", json::array({{{"id", p.id}, {"version", p.version}}, false}));
       }},
      {"a deletion from another connection",
       [&] {
         const std::string id = product("R1").id;
         // The inventory row goes first because it refers to the product by its id.
         other->run("DELETE FROM inventory WHERE product_id = ?1", {id});
         other->run("DELETE FROM product WHERE id = ?1", {id});
         store->reloadContext();
       }},
      {"one below its level deleted from another connection",
       [&] {
         // K1 had nothing in stock against a level of 3, so taking it away must also lower the
         // count at reorder level.
         const std::string id = product("K1").id;
         other->run("DELETE FROM inventory WHERE product_id = ?1", {id});
         other->run("DELETE FROM product WHERE id = ?1", {id});
         store->reloadContext();
       }},
      {"a category change from another connection",
       [&] {
         other->run("UPDATE product SET category = 'Building', version = version + 1 WHERE sku = 'M1'");
         store->reloadContext();
       }},
  };
  sameAsFresh("at first");
  for (const auto& w : writes) {
    // Kept from before the write, to check afterwards that the new list knows which list it came
    // from.
    const auto listBefore = store->state()->loaded().allProducts.identity();
    w.write();
    const state::ProductList& list = store->state()->loaded().allProducts;
    // Two handles share an owner when neither is ordered before the other, so this compares which
    // list is meant without needing the older one to be locked.
    EXPECT_FALSE(list.before().owner_before(listBefore) || listBefore.owner_before(list.before())) << w.step;
    // An entry of zero or more marks a product carried over. Without this check the answers could
    // agree simply because everything had been read anew.
    EXPECT_GE(std::count_if(list.carried().begin(), list.carried().end(), [](std::int32_t c) { return c >= 0; }), 3)
        << w.step;
    sameAsFresh(w.step);
  }
  // A reload that finds nothing changed keeps the very list, and with it what was worked out.
  const auto listBefore = store->state()->loaded().allProducts.identity();
  store->reloadContext();
  // The same identity means the same list object, not an equal copy, so nothing worked out from it
  // is lost.
  EXPECT_EQ(store->state()->loaded().allProducts.identity(), listBefore);
}

// A write that leaves the stock figures as they were keeps their name, and one that changes a
// few products' names them after the figures before; the count at reorder level is then worked
// from the one before and the products added, taken away or changed alone: after each write it
// is what the file says and what a reading of every figure says.
TEST_F(ProductsScreenTest, TheReorderCountAfterAWriteOverTheSameStockFigures) {
  // The hammer (2 against 5) and the nails (1 against 4) start out low. The mallet has no level
  // yet, so the first count is 2.
  add("H1", "Claw hammer", "Tools", 1000, 1500, 2000, 5000);
  add("N1", "Nails 1kg", "Tools", 200, 210, 1000, 4000);
  add("M1", "Mallet", "Tools", 700, 1100, 3000, 0);
  auto other = data::QueuedDatabase::open(t.path());
  const auto low = [&] { return screen({{"search", "a"}})["figures"][1]["value"].get<std::string>(); };
  // Works on a copy of the state with its stockRead removed, so the count cannot be moved on from
  // an earlier one and has to come from all the figures.
  const auto readingEveryFigure = [&] {
    state::StoreState fresh = *store->state();
    auto loaded = std::make_shared<state::LoadedContext>(fresh.loaded());
    loaded->stockRead.reset();
    fresh.context = loaded;
    return stock::productsScreenView(fresh, json::object())["figures"][1]["value"].get<std::string>();
  };
  // What the figures read after the write are named: as those before, after them with the
  // products that changed, or anew.
  enum Named { Same, After, Anew };
  // The text is copied into the function returned, since that runs later, when the argument is
  // gone. The connection is held by reference and outlives the table.
  const auto sql = [&](std::string text) {
    return [&other, text] { other->run(text); };
  };
  // The steps build on each other, so low is the count after all writes so far. Receiving 9
  // hammers takes it from 2 to 1, and a level of 3 for the mallet, which has exactly 3, brings it
  // back to 2. A product that is switched off or a service is left out even while its stock is
  // low.
  const struct {
    const char* step;
    std::function<void()> write;
    const char* low;
    Named named;
  } writes[] = {
      {"a price change", sql("UPDATE product SET selling_price = 1600, version = version + 1 WHERE sku = 'H1'"), "2",
       Same},
      {"one at its level switched off", sql("UPDATE product SET active = 0, version = version + 1 WHERE sku = 'H1'"),
       "1", Same},
      {"switched on again", sql("UPDATE product SET active = 1, version = version + 1 WHERE sku = 'H1'"), "2", Same},
      {"one at its level now a service",
       sql("UPDATE product SET unit = 'service', version = version + 1 WHERE sku = 'N1'"), "1", Same},
      {"one at its level renamed to another place",
       sql("UPDATE product SET name = 'Awl nails', unit = 'each', version = version + 1 WHERE sku = 'N1'"), "2", Same},
      {"stock received",
       sql("UPDATE inventory SET quantity_on_hand_milli = 9000 WHERE product_id = "
           "(SELECT id FROM product WHERE sku = 'H1')"),
       "1", After},
      {"a level set",
       sql("UPDATE inventory SET reorder_level_milli = 3000 WHERE product_id = "
           "(SELECT id FROM product WHERE sku = 'M1')"),
       "2", After},
      {"a new product at its level", [&] { add("A1", "Anvil", "Tools", 2000, 3000, 2000, 2000); }, "3", After},
      {"a new product below its level", [&] { add("C1", "Chisel", "Tools", 300, 500, 0, 2000); }, "4", After},
      {"a new product above its level", [&] { add("D1", "Drill", "Tools", 5000, 8000, 5000, 2000); }, "4", After},
      {"one below its level deleted from another connection",
       [&] {
         // Here both the product and its stock row go, so the count must drop by one although no
         // figure of another product changed.
         other->run("DELETE FROM inventory WHERE product_id = (SELECT id FROM product WHERE sku = 'C1')");
         other->run("DELETE FROM product WHERE sku = 'C1'");
       },
       "3", After},
      {"one at its level renamed ahead of every other",
       sql("UPDATE product SET name = 'Aardvark anvil', version = version + 1 WHERE sku = 'A1'"), "3", Same},
      {"one at its level moved to another category",
       sql("UPDATE product SET category = 'Garden', version = version + 1 WHERE sku = 'M1'"), "3", Same},
      {"one at its level moved to no category and renamed",
       sql("UPDATE product SET category = NULL, name = 'Zinc mallet', version = version + 1 WHERE sku = 'M1'"), "3",
       Same},
      {"a new product at its level and another's stock sold down, from another connection",
       [&] {
         other->run(
             "INSERT INTO product (id, business_id, sku, name, category, cost_price, selling_price, active, kind, "
             "hs_code, version) VALUES ('e1', 'biz', 'E1', 'Epoxy', 'Tools', 100, 200, 1, 'stock', '82052000', 1)");
         // The branch is taken from a row already there, so the new stock row belongs to the same
         // branch as the others. It holds 1 against a level of 1 and is therefore low.
         other->run(
             "INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, reorder_level_milli) "
             "SELECT 'e1', branch_id, 1000, 1000 FROM inventory LIMIT 1");
         // The hammer goes from 9 down to its level of 5, so this one reload brings two more low
         // products, from 3 to 5.
         other->run("UPDATE inventory SET quantity_on_hand_milli = 5000 WHERE product_id = "
                    "(SELECT id FROM product WHERE sku = 'H1')");
       },
       "5", After},
      {"every product's stock at once", sql("UPDATE inventory SET quantity_on_hand_milli = 0"), "6", After},
  };
  // Also works out the first count, which the steps below can then be moved on from.
  EXPECT_EQ(low(), "2");
  for (const auto& w : writes) {
    // Holding the pointer keeps the earlier name alive, so no new one can take its address and
    // look the same.
    const auto before = store->state()->loaded().stockRead;
    w.write();
    // Needed for writes on the other connection. For those made through add it is a further
    // reload, which must not lose the link to the figures before.
    store->reloadContext();
    const auto& named = store->state()->loaded().stockRead;
    EXPECT_EQ(named == before, w.named == Same) << w.step;
    // After means a new name whose from is the old one. That link is what allows the count to be
    // moved on instead of worked out again.
    EXPECT_EQ(named != before && named->from == before, w.named == After) << w.step;
    EXPECT_EQ(low(), w.low) << w.step;
    // The same expected number is checked by the long way round, so a wrong carried count cannot
    // hide behind a wrong full one.
    EXPECT_EQ(readingEveryFigure(), w.low) << w.step;
  }
  // A copy whose figures were changed and named anew (as a sale's) is read again.
  store->setState([&](state::StoreState& s) {
    auto next = std::make_shared<state::LoadedContext>(*s.context);
    // All stock was 0 with a level set on each of the six products. Raising the nails to 9 against
    // a level of 4 leaves 5 low.
    next->inventory[repo.productById(stock::searchProducts(t.db(), "biz", "nails", 1).front())->id] = 9000;
    // This name has no link to the figures before, so the earlier count of 6 may not be used and
    // the figures are read in full.
    next->stockRead = state::newStockRead();
    s.context = std::move(next);
  });
  EXPECT_EQ(low(), "5");
}

// A sale changes the quantities of the products it sold in a copy of the context and names
// them: the count at reorder level is then the count before moved on by those products alone,
// over one sale or several made between two keystrokes, also after a write to the catalogue,
// and agrees with a reading of every figure each time.
TEST_F(ProductsScreenTest, TheReorderCountAfterSalesFollowsTheProductsSold) {
  // The hammer and the nails start low and the bolts, 8 against 5, do not. The mallet has no level
  // and can never count, however far it is sold down.
  add("H1", "Claw hammer", "Tools", 1000, 1500, 2000, 5000);
  add("N1", "Nails 1kg", "Tools", 200, 210, 1000, 4000);
  add("M1", "Mallet", "Tools", 700, 1100, 3000, 0);
  add("B1", "Bolts", "Tools", 300, 450, 8000, 5000);
  const auto idOf = [&](const std::string& sku) {
    return t.db().queryOne("SELECT id FROM product WHERE sku = ?1", {sku})->text("id");
  };
  const auto low = [&] { return screen({{"search", "a"}})["figures"][1]["value"].get<std::string>(); };
  const auto readingEveryFigure = [&] {
    state::StoreState fresh = *store->state();
    auto loaded = std::make_shared<state::LoadedContext>(fresh.loaded());
    loaded->stockRead.reset();
    fresh.context = loaded;
    return stock::productsScreenView(fresh, json::object())["figures"][1]["value"].get<std::string>();
  };
  // Quantities by SKU; none takes the product's row away.
  const auto sell = [&](const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& sold) {
    // Stands in for a sale: a changed copy of the context replaces the old one, and the database
    // is not touched.
    store->setState([&](state::StoreState& s) {
      auto next = std::make_shared<state::LoadedContext>(*s.context);
      std::vector<std::string> ids;
      for (const auto& [sku, milli] : sold) {
        const std::string id = idOf(sku);
        if (milli) {
          next->inventory[id] = *milli;
        } else {
          // A product without a stock row counts as having none, so the bolts, which have a level
          // of 5, stay low when their row is taken away.
          next->inventory.erase(id);
        }
        // A product sold twice in one sale is listed twice here, and must still move the count by
        // one at most.
        ids.push_back(id);
      }
      // Has to run before the new context is moved into place, because it needs both the old
      // figures and the new ones to link them.
      state::nameChangedStock(*next, *s.context, ids);
      s.context = std::move(next);
    });
  };
  using Sale = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;
  auto other = data::QueuedDatabase::open(t.path());
  // The statements are copied into the function returned and run in the order given, so stock rows
  // can be deleted ahead of their product.
  const auto reloadAfter = [&](std::vector<std::string> sql) {
    return [&other, sql] {
      for (const std::string& text : sql) other->run(text);
    };
  };
  // Sales in a step are made without a view between them. Nails at 4000 and then 4001 end just
  // above the level, so the count falls to 1, and the hammer at 5000, 5001 and 0 crosses its level
  // and comes back, which must add one and not two.
  const struct {
    const char* step;
    std::vector<Sale> sales;  // made one after another before the keystroke
    const char* low;
    // A write to the catalogue before the sales, the context then read again from the file.
    std::function<void()> first = {};
  } steps[] = {
      {"one drops to its level", {{{"B1", 5000}}}, "3"},
      {"one rises above it, another stays below, in two sales", {{{"H1", 9000}}, {{"N1", 500}}}, "2"},
      {"one without a level, and one sold twice in a sale", {{{"M1", -1000}, {"B1", 4000}, {"B1", 3000}}}, "2"},
      {"one's row taken away", {{{"B1", std::nullopt}}}, "2"},
      {"exactly at its level, then just above it", {{{"N1", 4000}}, {{"N1", 4001}}}, "1"},
      {"one sold below, back above and below again", {{{"H1", 5000}}, {{"H1", 5001}}, {{"H1", 0}}}, "2"},
      {"a new product below its level, then oversold", {{{"W1", -1000}}}, "3",
       [&] { add("W1", "Wrench", "Tools", 500, 900, 0, 3000); }},
      {"one below its level deleted, then another sold above its level", {{{"H1", 9000}}}, "1",
       reloadAfter({"DELETE FROM inventory WHERE product_id = (SELECT id FROM product WHERE sku = 'W1')",
                    "DELETE FROM product WHERE sku = 'W1'"})},
      {"one renamed to another place, then sold to its level", {{{"B1", 5000}}}, "3",
       reloadAfter({"UPDATE product SET name = 'Zinc bolts', version = version + 1 WHERE sku = 'B1'"})},
      {"one moved to another category, then sold above its level", {{{"H1", 6000}}}, "1",
       reloadAfter({"UPDATE product SET category = 'Garden', version = version + 1 WHERE sku = 'H1'"})},
  };
  // Gives the first sale a count to be moved on from.
  EXPECT_EQ(low(), "2");
  for (const auto& s : steps) {
    if (s.first) {
      s.first();
      // Reading the file again drops the quantities sold in earlier steps. In the Wrench step this
      // puts the hammer and the nails back below their levels, and the new product makes 3.
      store->reloadContext();
    }
    // Several sales may pass before the count is asked for, so the changes of each have to add up
    // along the chain.
    for (const Sale& sale : s.sales) sell(sale);
    EXPECT_EQ(low(), s.low) << s.step;
    EXPECT_EQ(readingEveryFigure(), s.low) << s.step;
  }
  // The sales above were made in the context alone: read afresh, the figures are the file's.
  store->reloadContext();
  // The hammer is back at 2 and the nails at 1, both below their levels, and the bolts at 8 are
  // above theirs.
  EXPECT_EQ(low(), "2");
  EXPECT_EQ(readingEveryFigure(), "2");
}

}  // namespace
}  // namespace kestro::testing
