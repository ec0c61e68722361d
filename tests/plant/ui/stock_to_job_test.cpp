// The stock-to-job panel through the store: finding stock, the form's checks, the requests it
// makes and the sentences after each write, the issues list with what came back, and what a user
// with and without the stock or estimates permission is offered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/stock_issue_actions.h"
#include "app/stock/stock_layers.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Each test goes round the same loop: panel() gives the view for what the page holds, request()
// carries out what the view asks for, and the result goes back into panel() for its sentence.
class StockToJobTest : public PlantStoreTest {
 protected:
  void SetUp() override {
    PlantStoreTest::SetUp();
    t.db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
               "VALUES ('k1', 'biz', 'C-001', 'Clinic block', 'q1', 'rev', 100000, 'on_site')");
    t.db().run("INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', 'biz', 'BQ1', 'Clinic', "
               "'2026-01-01')");
    // The bills go in with number 2 first, so the form's list is right only if it is sorted.
    t.db().run("INSERT INTO boq_bill (id, boq_id, number, title, sort) VALUES ('b2', 'q1', 2, 'Walls', 2), "
               "('b1', 'q1', 1, 'Foundations', 1)");
    // All four names match "cem", but only the first should be found. The others each fail for one
    // reason: none on hand, a service, or no longer active.
    addProduct("cement", "Cement 50kg");
    addProduct("cemfix", "Cemfix tile glue");
    addProduct("cemcut", "Cement cutting");
    addProduct("cemold", "Cement, old stock");
    t.db().run("UPDATE product SET unit = 'service' WHERE id = 'cemcut'");
    t.db().run("UPDATE product SET active = 0 WHERE id = 'cemold'");
    t.db().run("UPDATE product SET barcode = '600123' WHERE id = 'cemfix'");
    stock::StockLayerService layers(t.db());
    // The service and the inactive product get stock as well, so an empty shelf cannot be why they
    // are left out. The glue gets none.
    for (const char* id : {"cement", "cemcut", "cemold"}) {
      // Quantities are in thousandths and costs in minor units: 12 bags at 3.00 each.
      layers.receiveLayer(id, "branch", 12000, 300, "fifo");
      // Follows the receipt, so that the product's quantity agrees with its layers.
      layers.syncQuantity(id, "branch");
    }
    // The rows above were written straight to the database, so the store is told to read its
    // context again before a test uses it.
    store->reloadContext();
  }
  // Takes its argument by value because it adds the contract to it, leaving the caller's json as
  // it was.
  json panel(json a = json::object()) {
    a["contractId"] = "k1";
    return plant::stockToJobView(*store->state(), a);
  }
  json request(const json& viewAnswer) {
    // A view that answered with an error instead of a request fails here, with the whole answer
    // printed.
    EXPECT_TRUE(viewAnswer.contains("request")) << viewAnswer.dump();
    return act(viewAnswer["request"]["action"], viewAnswer["request"]["args"]);
  }
  static std::vector<std::string> labels(const json& list, const char* key = "label") {
    std::vector<std::string> out;
    for (const json& o : list) out.push_back(o.at(key));
    return out;
  }
};

TEST_F(StockToJobTest, StockGoesToTheJobAndPartComesBackWithTheSentencesOfEachStep) {
  json v = panel();
  EXPECT_EQ(v.at("heading"), "Stock from the shop to this job");
  EXPECT_EQ(v.at("openLabel"), "Issue stock to the job");
  EXPECT_EQ(v.at("note"),
            "Not a sale: no fiscal invoice and no VAT. It leaves the shelves at the till's own cost and is a cost of "
            "the job; brought back unused, it returns at the same cost.");
  const json& form = v.at("form");
  EXPECT_EQ(labels(form.at("bill").at("options")), (std::vector<std::string>{"1. Foundations", "2. Walls", "No bill"}));
  // The first bill in order is chosen to begin with, not "No bill".
  EXPECT_EQ(form.at("bill").at("value"), "1");
  // The date starts as today by the store's clock.
  EXPECT_EQ(form.at("date").at("value"), "2026-03-05");
  EXPECT_EQ(form.at("find").at("placeholder"), "Name, SKU or scan the barcode");
  EXPECT_EQ(form.at("emptyText"), "Find each item and add it.");
  EXPECT_EQ(v.at("issues").at("emptyText"), "No stock issued to this job yet.");
  // Only active stock that is on the shelves, by name, SKU or barcode, case ignored.
  EXPECT_EQ(labels(panel({{"find", "CEM"}}).at("form").at("matches")),
            (std::vector<std::string>{"Cement 50kg, 12 on hand"}));
  EXPECT_TRUE(panel({{"find", "6001"}}).at("form").at("matches").empty());  // nothing on hand of the glue
  // Quantities are typed as text in whole units, so "10" has to become 10000 thousandths on the
  // way to the action. No bill is typed.
  const json typed = {{"lines", json::array({{{"productId", "cement"}, {"qty", "10"}}})}, {"collectedBy", "Farai"}};
  const json withLine = panel({{"find", "cem"}, {"typed", typed}}).at("form");
  EXPECT_TRUE(withLine.at("matches").empty());  // added once
  EXPECT_EQ(withLine.at("lines")[0].at("onHand"), "12");
  EXPECT_EQ(withLine.at("emptyText"), nullptr);

  json bad = typed;
  // Zero and words get the same sentence, which names the product rather than the line.
  bad["lines"][0]["qty"] = "0";
  EXPECT_EQ(panel({{"typed", bad}, {"send", "issue"}}).at("error"), "Cement 50kg: say how many.");
  bad["lines"][0]["qty"] = "lots";
  EXPECT_EQ(panel({{"typed", bad}, {"send", "issue"}}).at("error"), "Cement 50kg: say how many.");

  const json issued = request(panel({{"typed", typed}, {"send", "issue"}}));
  ASSERT_TRUE(issued.value("ok", false)) << issued.dump();
  EXPECT_EQ(issued.at("number"), "IS-000001");
  // 10 bags at the layer's cost of 3.00 each.
  EXPECT_EQ(panel({{"result", issued}}).at("doneText"),
            "IS-000001: $30.00 of stock to C-001, at cost. No sale, no VAT, no fiscal invoice.");
  EXPECT_EQ(auditOf("createStockIssue").size(), 1u);
  // The bill was left untyped, so the form's starting choice is what gets stored.
  EXPECT_EQ(t.db().queryOne("SELECT bill_no FROM stock_issue")->integer("bill_no"), 1);
  // The store's stock figures follow.
  EXPECT_EQ(labels(panel({{"find", "cement 5"}}).at("form").at("matches")),
            (std::vector<std::string>{"Cement 50kg, 2 on hand"}));
  json row = panel().at("issues").at("rows")[0];
  EXPECT_EQ(row.at("lines"), json::array({"10 Cement 50kg"}));
  EXPECT_EQ(row.at("bill"), "Bill 1");
  EXPECT_EQ(row.at("cost"), "$30.00");
  EXPECT_EQ(row.at("backLabel"), "Bring back unused");

  const std::string id = issued.at("id");
  const json back = panel({{"backFrom", id}}).at("back");
  ASSERT_EQ(back.at("boxes").size(), 1u);
  EXPECT_EQ(back.at("boxes")[0].at("label"), "Cement 50kg, 10 still on the job");
  EXPECT_EQ(back.at("date").at("label"), "Back on");
  // What came back is typed against the id of the issued line, not against the product.
  const std::string lineId = back.at("boxes")[0].at("lineId");
  // Text and a negative number are both stopped by the view, before any request is made.
  for (const char* typedBack : {"abc", "-1"}) {
    EXPECT_EQ(panel({{"backFrom", id}, {"back", {{"qty", {{lineId, typedBack}}}}}, {"send", "return"}}).at("error"),
              "Say how many came back.")
        << typedBack;
  }
  // 4 bags return at the 3.00 they went out at, which gives the 12.00 below.
  const json returned = request(panel({{"backFrom", id}, {"back", {{"qty", {{lineId, "4"}}}}}, {"send", "return"}}));
  ASSERT_TRUE(returned.value("ok", false)) << returned.dump();
  EXPECT_EQ(panel({{"backFrom", id}, {"result", returned}}).at("doneText"),
            "IS-000002: $12.00 back into stock, off the job.");
  EXPECT_EQ(auditOf("returnStockIssue").size(), 1u);
  const json rows = panel().at("issues").at("rows");
  // A return is a row of its own with the next number. The newest comes first, its cost is in
  // brackets because it comes off the job, and it cannot itself be brought back.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("number"), "IS-000002");
  EXPECT_EQ(rows[0].at("notes"), "Back from IS-000001");
  EXPECT_EQ(rows[0].at("cost"), "($12.00)");
  EXPECT_EQ(rows[0].at("backLabel"), nullptr);
  // The first issue keeps its 10 and notes the 4 that came back, which leaves 6 for the next
  // return.
  EXPECT_EQ(rows[1].at("lines"), json::array({"10 Cement 50kg, 4 back"}));
  EXPECT_EQ(panel({{"backFrom", id}}).at("back").at("boxes")[0].at("label"), "Cement 50kg, 6 still on the job");
  // The action's own refusal reaches the page as its sentence.
  const json tooMany = request(panel({{"backFrom", id}, {"back", {{"qty", {{lineId, "7"}}}}}, {"send", "return"}}));
  EXPECT_EQ(tooMany.at("error"), "No more can come back than went: 6 still on the job.");
}

TEST_F(StockToJobTest, OnlyStockOrEstimatesMayIssueAndBringBack) {
  // Made before any of the logins below, so that every user looks at the same issue of one bag and
  // there is something to bring back.
  const json issued = act("createStockIssue", json::array({{{"contractId", "k1"},
                                                            {"date", "2026-03-05"},
                                                            {"lines", json::array({{{"productId", "cement"},
                                                                                    {"qtyMilli", 1000}}})}}}));
  ASSERT_TRUE(issued.value("ok", false)) << issued.dump();
  struct Case {
    std::vector<std::string> keys;
    // Whether the panel is shown at all, and below it whether stock may be moved. Accounting has
    // the first without the second.
    bool reads;
    bool issues;
  };
  const Case cases[] = {
      {{"stock", "manage"}, true, true},
      {{"estimates", "manage"}, true, true},
      {{"accounting", "manage"}, true, false},
      {{"sales", "manage"}, false, false}};
  for (const Case& c : cases) {
    logInWith(*store, c.keys);
    // Asks for the bring-back form every time, so its absence is down to the user's permissions
    // and not to the request.
    const json v = panel({{"backFrom", issued.at("id")}});
    ASSERT_EQ(!v.is_null(), c.reads) << c.keys[0];
    // An empty issue will do, since only the permission is in question here.
    EXPECT_EQ(refusal(*store, "createStockIssue", json::array({json::object()})).empty(), c.issues) << c.keys[0];
    // The panel is null for this user, so there is nothing further to read from it.
    if (!c.reads) continue;
    EXPECT_EQ(v.at("issues").at("rows").size(), 1u);
    // Without the permission the forms are left out of the answer altogether, while the button
    // labels stay as null.
    EXPECT_EQ(v.contains("form"), c.issues) << c.keys[0];
    EXPECT_EQ(v.contains("back"), c.issues) << c.keys[0];
    EXPECT_EQ(v.at("openLabel").is_null(), !c.issues) << c.keys[0];
    EXPECT_EQ(v.at("issues").at("rows")[0].at("backLabel").is_null(), !c.issues) << c.keys[0];
  }
}

}  // namespace
}  // namespace kestro::testing
