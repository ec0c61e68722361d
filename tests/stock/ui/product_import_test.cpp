// The product import over a real database through the store: the reading shown, the rows
// written, the reading imported twice, a reading that no longer holds, and hostile files, each
// refused leaving the database as it was.
#include "app/stock/product_import.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/stock/ui/import_screens.h"
#include "app/stock/import_text.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Adds to the store fixture a preview, an import of what was just previewed, and a text copy of
// the tables for comparing before and after.
class ProductImportTest : public SubsystemActionsTest {
 protected:
  json preview(const std::string& text) { return stock::productImportView(*store->state(), json{{"text", text}}); }
  // Reads and imports in one go, so the reading is always fresh. Tests of stale readings call the
  // store themselves.
  json import(const std::string& text) {
    const json v = preview(text);
    return store->call("importProducts", json::array({text, v["reading"]}));
  }
  // Everything an import could have written.
  std::string snapshot() {
    std::string out;
    // Each query has a fixed order, so two snapshots of the same data are equal as strings.
    // Version is included, so even a write that changes no other value would show.
    for (const char* sql : {"SELECT id, sku, name, cost_price, selling_price, vat_code, version, hs_code FROM product ORDER BY sku",
                            "SELECT product_id, quantity_on_hand FROM inventory ORDER BY product_id",
                            "SELECT product_id, qty_remaining_milli, unit_cost FROM stock_layer ORDER BY product_id"}) {
      for (const auto& r : t.db().query(sql)) {
        for (const std::string& c : r.columns()) out += r.text(c) + "|";
        out += "\n";
      }
    }
    return out;
  }
};

TEST_F(ProductImportTest, ReadsEveryCellRuleAndNamesTheSourceLineOfEachProblem) {
  const std::string text =
      "SKU,Product_Name,Cost-Price,RRP,Tax,UOM,On Hand,Min Stock,HS Code,Notes\n"
      "B10,Bolt 10mm,\"$1,200.50\",2000,zero,box,\"1,500\",10,73181500,shelf 3\n"
      "\n"
      "N5,Nut 5mm,abc,1.00,maybe,,-2,x,12,\n"
      ",,1,1,,,,,,\n"
      "b10,Bolt again,1,1,,,,,,\n"
      ",Hand Sanitiser 250ml,1.80,2.90,standard,each,70,15,,\n";
  const json v = preview(text);
  EXPECT_EQ(v["unknown"]["columns"], json::array({"Notes"}));
  // B10 and the hand sanitiser can be added. The row of wrong values, the row without a name and
  // the repeated code are the three problems.
  EXPECT_EQ(v["summary"], "2 to add · 0 to update · 3 with problems");
  const json& rows = v["rows"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["line"], 2);
  EXPECT_EQ(rows[0]["action"], "add");
  EXPECT_EQ(rows[0]["cost"], "$1,200.50");
  EXPECT_EQ(rows[0]["price"], "$2,000.00");
  EXPECT_EQ(rows[0]["vat"], "Zero rated");
  EXPECT_EQ(rows[0]["qty"], "1500");
  EXPECT_EQ(rows[1]["line"], 4);
  // A row collects all its problems in one text instead of stopping at the first, so the file can
  // be put right in one round.
  EXPECT_EQ(rows[1]["errors"],
            "Cost \"abc\" is not a valid amount; VAT \"maybe\" must be standard, zero-rated or exempt; Quantity \"-2\" is not a "
            "valid number; Reorder level \"x\" is not a valid number; HS code must be 4 or 8 digits");
  EXPECT_EQ(rows[2]["errors"], "Name is required");
  EXPECT_EQ(rows[3]["line"], 6);
  EXPECT_EQ(rows[3]["errors"], "Duplicate code \"b10\" - it appears earlier in this file");
  // A row with no code gets one made from its name, in capitals with hyphens for blanks.
  EXPECT_EQ(rows[4]["code"], "HAND-SANITISER-250ML");
  EXPECT_EQ(v["importLabel"], "Import 2 products");

  const json done = store->call("importProducts", json::array({text, v["reading"]}));
  EXPECT_EQ(done["created"], 2);
  EXPECT_EQ(done["message"], "2 products added.");
  // The cost of $1,200.50 is stored as 120050 cents and the quantity of 1,500 as 1500000
  // thousandths.
  EXPECT_EQ(count("SELECT count(*) AS n FROM stock_layer WHERE source = 'opening' AND unit_cost = 120050 AND "
                  "qty_remaining_milli = 1500000"),
            1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM audit_log WHERE detail = 'Bulk import: 2 added, 0 updated'"), 1);
  // The loaded catalogue must show the new products straight after the import, without a reload by
  // the caller.
  EXPECT_EQ(store->state()->loaded().allProducts.size(), 2u);

  // The same reading again adds nothing; reading the file again turns its rows into updates.
  const std::string before = snapshot();
  const json twice = store->call("importProducts", json::array({text, v["reading"]}));
  EXPECT_EQ(twice["alreadyImported"], true);
  EXPECT_EQ(twice["message"], "This file was already imported. Nothing was added a second time.");
  EXPECT_EQ(snapshot(), before);
  const json again = preview(text);
  EXPECT_EQ(again["summary"], "0 to add · 2 to update · 3 with problems");
  // An update never touches stock, so its quantity is shown as a dash although the file still says
  // 1,500.
  EXPECT_EQ(again["rows"][0]["qty"], "-");
  EXPECT_TRUE(again["updatesNote"].is_string());
  const json updated = store->call("importProducts", json::array({text, again["reading"]}));
  EXPECT_EQ(updated["updated"], 2);
  EXPECT_EQ(count("SELECT count(*) AS n FROM stock_layer"), 2);  // stock untouched by updates
}

TEST_F(ProductImportTest, RefusesAReadingThatNoLongerHoldsAndWritesNothing) {
  const std::string text = "sku,name,price\nA1,Apples,1\nB1,Bananas,2\n";
  // Taken while the catalogue is empty, so both rows are creates with ids already chosen. It is
  // used again at the end of the test.
  const json first = preview(text);

  // A matched product that changed since the reading.
  const std::string update = "sku,name,price\nA1,Apples,1\n";
  import(update);
  const json reading = preview(update)["reading"];
  data::Product apples = store->state()->loaded().allProducts.front();
  // The price goes from 100 to 999 cents through the repository, after the reading was made, so
  // the reading describes a product that has moved on.
  apples.sellingPrice = 999;
  repo.updateProduct(apples);
  // Taken after the change of price, so that what it guards is the refused imports alone.
  std::string before = snapshot();
  EXPECT_THROW(store->call("importProducts", json::array({update, reading})), std::exception);
  EXPECT_EQ(snapshot(), before);

  // New ids partly present: a product of the reading was added meanwhile.
  json partial = first["reading"];
  // One of the two new ids now exists and the other does not. If all were present the file would
  // count as already imported; a part of them is a clash and must be refused.
  partial["creates"][1]["id"] = apples.id;
  try {
    store->call("importProducts", json::array({text, partial}));
    ADD_FAILURE() << "a partial clash was imported";
  } catch (const std::exception& e) {
    // The exact message is compared, which is why this case catches the exception itself instead
    // of using EXPECT_THROW.
    EXPECT_STREQ(e.what(), std::string(stock::PRODUCTS_ADDED_SINCE).c_str());
  }
  // A text edited after the reading.
  EXPECT_THROW(store->call("importProducts", json::array({text + "C1,Cherries,3\n", first["reading"]})), std::exception);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ProductImportTest, HostileFilesLeaveTheDatabaseUnchanged) {
  const std::string good = "sku,name\nA1,Apples\n";
  // A valid reading of another text is sent along with each bad file, so a refusal cannot be put
  // down to a missing reading.
  const json reading = preview(good)["reading"];
  const std::string before = snapshot();
  // The three files have a quote never closed, a byte that is not valid UTF-8 and a zero byte. The
  // last needs its length given, because a string made from the literal alone would end at the
  // zero.
  for (const std::string& bad : {std::string("sku,name\nA1,\"Apples\n"), std::string("sku,name\nA1,App\xFFles\n"),
                                 std::string("sku,name\nA1,App\0les\n", 19)}) {
    const json v = preview(bad);
    EXPECT_TRUE(v["fileError"].is_string()) << bad;
    EXPECT_FALSE(v["importEnabled"].get<bool>());
    EXPECT_THROW(store->call("importProducts", json::array({bad, reading})), std::exception);
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(preview("sku,name\nA1,\"Apples\n")["fileError"], "Line 2: a quoted cell is never closed, so nothing was read.");
}

TEST_F(ProductImportTest, AWorkbookChosenForTextIsRefusedBeforeItsBytesAreRead) {
  struct Case {
    const char* what;
    std::vector<int> head;
    bool refused;
  };
  // The leading bytes decide, not the letters P and K alone: a CSV whose first cell is "PK" is
  // still accepted.
  for (const Case& c : {Case{"xlsx (zip)", {'P', 'K', 3, 4, 20, 0, 6, 0}, true},
                        Case{"old xls", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, true},
                        Case{"CSV", {'s', 'k', 'u', ',', 'n', 'a', 'm', 'e'}, false},
                        Case{"CSV with a BOM", {0xEF, 0xBB, 0xBF, 'n', 'a', 'm', 'e'}, false},
                        Case{"PK as a word", {'P', 'K', ',', 'n'}, false},
                        Case{"empty", {}, false}}) {
    // Just the first bytes are passed and the text is empty. Import therefore stays disabled in
    // the accepted cases too, since there are no rows.
    const json v = stock::productImportView(*store->state(), json{{"text", ""}, {"fileHead", c.head}});
    if (c.refused) {
      EXPECT_EQ(v["fileRefused"], stock::IMPORT_WORKBOOK_REFUSAL) << c.what;
      EXPECT_EQ(v["fileError"], v["fileRefused"]) << c.what;
    } else {
      EXPECT_FALSE(v.contains("fileRefused")) << c.what;
    }
    EXPECT_FALSE(v["importEnabled"].get<bool>()) << c.what;
  }
}

TEST_F(ProductImportTest, PureReadingFollowsTheWordsAndTheMatchedProduct) {
  EXPECT_EQ(stock::vatCodeFromWord(" Z ", "standard"), "zero-rated");
  EXPECT_EQ(stock::vatCodeFromWord("15.5%", "exempt"), "standard");
  // An empty word takes the fallback, while a word that is not known gives no value, so a typing
  // mistake is not taken for the default.
  EXPECT_EQ(stock::vatCodeFromWord("", "exempt"), "exempt");
  EXPECT_FALSE(stock::vatCodeFromWord("half", "exempt"));
  EXPECT_TRUE(stock::isYesWord(" T "));
  EXPECT_FALSE(stock::isYesWord("no"));
  // Money is returned in cents: 1,234.5 is read as 1234.50 and gives 123450.
  EXPECT_EQ(stock::parseImportMoney(" $ 1,234.5 "), 123450);
  EXPECT_FALSE(stock::parseImportMoney("-1"));
  EXPECT_FALSE(stock::parseImportMoney("1,23"));
  // Quantities are in thousandths, so 2.5 gives 2500. An empty cell counts as 0, not as an error.
  EXPECT_EQ(stock::parseImportNumber("2.5"), 2500);
  EXPECT_EQ(stock::parseImportNumber(""), 0);
  EXPECT_FALSE(stock::parseImportNumber("1e3"));

  data::Product stored;
  stored.id = "p1";
  stored.sku = "A1";
  stored.barcode = "600123";
  stored.name = "Apples";
  stored.costPrice = 50;
  stored.vatCode = "exempt";
  stored.kind = "ingredient";
  stored.hsCode = "08081000";
  stock::ProductImportOptions o;
  // The one stored product is found by barcode, as the file has no sku column. Fields without a
  // column must then come from it unchanged.
  o.existing = {stored};
  o.vatRegistered = true;
  const auto text = stock::readImportText("barcode,name,price\n600123,Green apples,1.20\n,Pears,1\n");
  const stock::ProductImportPreview p = stock::readProductRows(text.rows, o);
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].action, "update");
  EXPECT_EQ(p.rows[0].product->sku, "A1");
  EXPECT_EQ(p.rows[0].product->kind, "ingredient");
  EXPECT_EQ(p.rows[0].product->costPrice, 50);
  EXPECT_EQ(p.rows[0].product->hsCode, "08081000");
  // Pears matches nothing and the file gives no HS code, so it fails for a VAT-registered
  // business. Green apples passes because the code is carried over from the stored product.
  EXPECT_EQ(p.rows[1].action, "error");
  EXPECT_EQ(p.rows[1].errors, std::vector<std::string>{"HS code is required for VAT-registered businesses"});
}

}  // namespace
}  // namespace kestro::testing
