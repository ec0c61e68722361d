// Estimates' store actions over a real database file (the number series, revisions, the refusals
// that write nothing, ringing up at the till and the one sale a quotation may become), and the
// recall dialog and the list beside them. Their pure rules are tested in
// tests/contracting/estimate_rules_test.cpp.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "app/contracting/estimates.h"
#include "app/contracting/ui/contracting_module.h"
#include "app/contracting/ui/estimate_dialogs.h"
#include "app/contracting/ui/estimates_screen.h"
#include "app/sales/cart.h"
#include "app/sales/ui/sales_module.h"
#include "app/sales/ui/till_sale.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Drives the estimate actions through the store as a VAT-registered shop's manager, with two
// products in stock. save, edit and load go through the store's actions. The estimates service
// works on the same database directly, which lets a test read a stored row or set up a state, such
// as a sale made at another till, that the actions under test did not produce.
class EstimatesTest : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, sales::salesModule());
    add(list, contracting::contractingModule());
    return list;
  }
  // The business and the products are written to the database first, and the store's context is
  // reloaded last so that it knows them. Prices are in minor units for one whole unit: nails 450,
  // glue 1000.
  void SetUp() override {
    CheckoutTest::SetUp();
    setBusiness([](data::Business& b) { b.vatRegistered = true; });
    logIn(*store, "manager");
    nails = stocked("nails", 450);
    glue = stocked("glue", 1000);
    store->reloadContext();
  }

  // A refused save throws, so a test that expects success simply fails on the exception.
  json save(const json& fields) { return store->call("saveEstimate", json::array({fields})); }
  // Gives the refusal's sentence, or an empty string when the save went through. In that case the
  // estimate really has been written.
  std::string saveRefusal(const json& fields) {
    try {
      save(fields);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Quantities are in thousandths, so 3000 is three units.
  static json item(const std::string& product, std::int64_t qty) {
    return {{"productId", product}, {"quantityMilli", qty}};
  }
  // Three nails at 450 and one glue at 1000: 1350 + 1000 = 2350, the total the tests below rely
  // on.
  json quote() { return save({{"customerName", "Chipo Dube"}, {"items", {item("nails", 3000), item("glue", 1000)}}}); }
  // Saves over an estimate as the caller last saw it. The id and revision come from that copy, so
  // passing an older copy sends a stale revision. Items and customer name are filled in when left
  // out, which makes an edit with no fields an unchanged save of quote().
  json edit(const json& estimate, json fields) {
    fields["id"] = estimate["id"];
    fields["revision"] = estimate["revision"];
    if (!fields.contains("items")) fields["items"] = {item("nails", 3000), item("glue", 1000)};
    if (!fields.contains("customerName")) fields["customerName"] = estimate["customer_name"];
    return save(fields);
  }
  std::int64_t revisionsKept(const std::string& id) {
    return count("SELECT COUNT(*) AS n FROM estimate_revision WHERE estimate_id = ?1", {id});
  }
  // Unlike save, this reports a refusal in the answer, as an error beside ok, and does not throw.
  json load(const std::string& id) { return store->call("loadEstimateIntoCart", json::array({id})); }

  data::Product nails, glue;
  contracting::EstimatesService estimates{t.db()};
};

// The business row holds the next number to give out, so it reads 2 once EST-000001 is taken, and
// the second quote at the end takes EST-000002.
TEST_F(EstimatesTest, TheFirstEstimateTakesNumberOneAndIsPricedAsASale) {
  const json e = quote();
  EXPECT_EQ(e["number"], "EST-000001");
  EXPECT_EQ(count("SELECT next_estimate_no AS n FROM business WHERE id = 'biz'"), 2);
  EXPECT_EQ(e["revision"], 1);
  EXPECT_EQ(e["status"], "open");
  EXPECT_EQ(e["customer_id"], nullptr);  // a name is enough
  EXPECT_EQ(e["customer_name"], "Chipo Dube");
  EXPECT_EQ(e["total_minor"], 2350);
  // 3000 thousandths at 450 is 1350. The unit price stays the price of one whole unit.
  EXPECT_EQ(e["lines"][0]["lineTotal"], 1350);
  EXPECT_EQ(e["lines"][0]["cartUnitPrice"], 450);
  EXPECT_EQ(e["lines"][0]["hsCode"], "84713000");
  // VAT is contained in the total, not added to it: the two parts add back to the 2350 of the
  // shelf prices.
  EXPECT_EQ(e["vat_minor"].get<std::int64_t>() + e["subtotal_minor"].get<std::int64_t>(), 2350);
  EXPECT_EQ(revisionsKept(e["id"]), 1);
  // Nothing is sold, posted or declared.
  EXPECT_EQ(written(), (Written{0, 0, 0, 0, 0, 0}));
  const auto audit = auditOf("saveEstimate");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].detail, "Wrote estimate EST-000001");
  EXPECT_EQ(quote()["number"], "EST-000002");
}

TEST_F(EstimatesTest, ARevisionKeepsTheOldCopyAnUnchangedSaveWritesNothing) {
  const json first = quote();
  // No fields are given, so edit() sends the same items and customer again. Nothing differs, and
  // neither the revision, the kept copies nor the audit may grow.
  const json same = edit(first, {});
  EXPECT_EQ(same["revision"], 1);
  EXPECT_EQ(revisionsKept(first["id"]), 1);
  EXPECT_EQ(auditOf("saveEstimate").size(), 1u);

  // Still based on the first copy, which is current because the unchanged save left the revision
  // at 1. Five nails and one glue now come to 3250.
  const json second = edit(first, {{"items", {item("nails", 5000), item("glue", 1000)}}});
  EXPECT_EQ(second["revision"], 2);
  EXPECT_EQ(second["number"], "EST-000001");
  EXPECT_EQ(revisionsKept(first["id"]), 2);
  const auto audit = auditOf("saveEstimate");
  ASSERT_EQ(audit.size(), 2u);
  // One quantity was altered by the caller, yet the audit counts three changes.
  EXPECT_EQ(audit[1].detail, "Revised estimate EST-000001 to revision 2: 3 changes");
  // Revisions come back oldest first. The first one must still carry the old total of 2350, not
  // the revised figure.
  const json revisions = store->call("estimateRevisions", json::array({first["id"]}));
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(revisions[0]["estimate"]["total_minor"], 2350);
  EXPECT_EQ(revisions[1]["saved_by_name"], "Farai");
}

// The row is inserted straight into the table at revision 1, with no copy in estimate_revision.
// The next save must therefore keep the old state as revision 1 as well as the new one as revision
// 2, or the 900 first quoted would be lost.
TEST_F(EstimatesTest, AnEstimateFromBeforeRevisionsKeepsItsFirstCopy) {
  t.db().run(
      "INSERT INTO estimate (id, business_id, branch_id, number, currency, lines_json, total_minor, status, "
      "created_at, updated_at, revision) VALUES ('old', 'biz', 'branch', 'EST-000009', 'USD', ?1, 900, 'open', "
      "'2026-03-01T08:00:00.000Z', '2026-03-01T08:00:00.000Z', 1)",
      {json::array({{{"productId", "nails"}, {"name", "Nails"}, {"quantityMilli", 2000}, {"unitPrice", 450},
                     {"lineTotal", 900}}})
           .dump()});
  const json saved = save({{"id", "old"}, {"revision", 1}, {"items", {item("nails", 4000)}}});
  EXPECT_EQ(saved["revision"], 2);
  const json revisions = store->call("estimateRevisions", json::array({"old"}));
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(revisions[0]["revision"], 1);
  EXPECT_EQ(revisions[0]["estimate"]["total_minor"], 900);
  EXPECT_EQ(revisions[1]["revision"], 2);
}

// Each case fails for a different reason, and afterwards the table is empty and the number series
// has not moved. The last save then takes EST-000001, which shows that the refusals left no gap.
TEST_F(EstimatesTest, RefusedSavesWriteNothingAndUseNoNumber) {
  // Switched off in the database, so the store has to reload its context before the cases run.
  t.db().run("UPDATE product SET active = 0 WHERE id = 'glue'");
  store->reloadContext();
  struct Case {
    const char* what;
    json fields;
    std::string sentence;
  };
  // The first case has a line, but its quantity is 0 and it is dropped, which leaves none. The
  // others are refused for a product, a currency rate and an id that cannot be used.
  const std::vector<Case> cases = {
      {"only a quantity 0", {{"items", {item("nails", 0)}}}, "An estimate needs at least one line."},
      {"a product switched off", {{"items", {item("nails", 1000), item("glue", 1000)}}},
       "A product on this estimate is no longer sold. Take it off and save again."},
      {"ZWG with no rate today", {{"currency", "ZWG"}, {"items", {item("nails", 1000)}}},
       "No exchange rate captured for USD to ZWG. Capture today's rate under Admin > Exchange Rates before "
       "quoting in ZWG."},
      {"an id not on record", {{"id", "nope"}, {"revision", 1}, {"items", {item("nails", 1000)}}},
       "That estimate is no longer on record."},
  };
  for (const Case& c : cases) EXPECT_EQ(saveRefusal(c.fields), c.sentence) << c.what;
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM estimate"), 0);
  EXPECT_EQ(count("SELECT next_estimate_no AS n FROM business WHERE id = 'biz'"), 1);
  // A line of quantity 0 among others is dropped.
  const json kept = save({{"items", {item("nails", 0), item("nails", 2000)}}});
  EXPECT_EQ(kept["lines"].size(), 1u);
  EXPECT_EQ(kept["number"], "EST-000001");
}

// Both edits start from the copy opened at revision 1. The first raises the stored revision to 2,
// so the second arrives with a stale number and must not overwrite the first editor's notes.
TEST_F(EstimatesTest, TheSecondOfTwoEditorsOnOneRevisionIsRefused) {
  const json opened = quote();
  edit(opened, {{"notes", "Delivered to site"}});
  logIn(*store, "owner");
  // saveRefusal takes bare fields, so the edit is wrapped here to turn its exception into text. An
  // empty string means it was wrongly accepted.
  const std::string refusal = [&] {
    try {
      edit(opened, {{"notes", "Collected"}});
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  // Finding the text at position 0 makes this a check on the start of the sentence. The time of
  // the change that follows is left open.
  EXPECT_EQ(refusal.rfind("Farai changed this estimate on ", 0), 0u) << refusal;
  const auto stored = estimates.get(opened["id"]);
  EXPECT_EQ(stored->notes, "Delivered to site");
  EXPECT_EQ(stored->revision, 2);
  EXPECT_EQ(revisionsKept(opened["id"]), 2);
}

// The fixture's day is 5 March 2026, so an estimate valid until the 4th has already lapsed when it
// is saved. Lapsing blocks edits, while the recall still brings its quantity and quoted price into
// the cart.
TEST_F(EstimatesTest, AnExpiredEstimateCannotBeEditedButCanBeRungUp) {
  const json e = save({{"validUntil", "2026-03-04"}, {"items", {item("nails", 3000)}}});
  EXPECT_EQ(saveRefusal({{"id", e["id"]}, {"revision", 1}, {"items", {item("nails", 1000)}}}),
            "The prices on EST-000001 have lapsed. Copy it as a new estimate to quote again at today's prices.");
  const json loaded = load(e["id"]);
  EXPECT_EQ(loaded["ok"], true) << loaded.dump();
  const auto cart = sales::tillSale(*store->state()).cart;
  ASSERT_EQ(cart.size(), 1u);
  EXPECT_EQ(cart[0].quantityMilli, 3000);
  EXPECT_EQ(cart[0].unitPrice, 450);
}

// Walks one estimate through the refusals in turn: declined, then reopened but with another sale
// in the cart, then free to load once the cart is cleared.
TEST_F(EstimatesTest, RingingUpRefusesADeclinedEstimateAndACartInUse) {
  const json e = quote();
  store->call("setEstimateStatus", json::array({e["id"], "declined"}));
  EXPECT_EQ(load(e["id"])["error"], "This estimate was marked as declined. Reopen it first.");
  store->call("setEstimateStatus", json::array({e["id"], "open"}));
  ring({{glue, 1000}});
  EXPECT_EQ(load(e["id"])["error"], "A sale is being rung up at the till. Finish it or clear it first.");
  // The refused recall must leave the sale in progress as it was, with its one glue line.
  EXPECT_EQ(sales::tillSale(*store->state()).cart.size(), 1u);
  store->call("clearCart");
  EXPECT_EQ(load(e["id"])["ok"], true);
  EXPECT_EQ(sales::tillSale(*store->state()).recalledEstimateId, e["id"].get<std::string>());
  // Clearing the cart also has to drop the link to the estimate, or the next sale rung up could be
  // recorded against it.
  store->call("clearCart");
  EXPECT_FALSE(sales::tillSale(*store->state()).recalledEstimateId);
}

TEST_F(EstimatesTest, ARecalledEstimateBecomesOneSaleOnly) {
  const json e = quote();
  ASSERT_EQ(load(e["id"])["ok"], true);
  // The tender matches the estimate's total of 2350. Paying marks the estimate accepted, stores
  // the sale's id on it and clears the link held by the till.
  const json sale = pay({tender("cash", 2350)});
  const auto stored = estimates.get(e["id"]);
  EXPECT_EQ(stored->status, "accepted");
  EXPECT_EQ(stored->convertedSaleId, sale["sale"]["id"].get<std::string>());
  EXPECT_FALSE(sales::tillSale(*store->state()).recalledEstimateId);
  EXPECT_EQ(auditOf("config_change").back().detail,
            "Estimate accepted and rung up as sale " + sale["sale"]["id"].get<std::string>());

  // A second till had recalled it before the first sale: its checkout is refused whole.
  const json other = quote();
  ASSERT_EQ(load(other["id"])["ok"], true);
  // Set through the service after the recall, so this till still holds the estimate in its cart
  // while the database says it is sold.
  estimates.setStatus(other["id"], "accepted", std::string("sale-at-the-other-till"));
  // Taken just before the checkout, so the comparison shows that a refusal at that point leaves
  // the counts of written records unchanged.
  const Written before = written();
  EXPECT_EQ(failure({tender("cash", 2350)}), "This estimate has already been turned into a sale.");
  EXPECT_EQ(written(), before);
  EXPECT_EQ(estimates.get(other["id"])->convertedSaleId, "sale-at-the-other-till");
  // And marking it converted never moves the link.
  EXPECT_THROW(store->call("markEstimateConverted", json::array({other["id"], sale["sale"]["id"]})), std::runtime_error);
  EXPECT_EQ(estimates.get(other["id"])->convertedSaleId, "sale-at-the-other-till");
}

// Two outcomes differ here. Deleting a converted estimate returns without an error and leaves it
// in place, while deleting one with a live project throws. Once the project is cancelled the
// estimate goes, together with its kept revisions.
TEST_F(EstimatesTest, DeletingKeepsAConvertedEstimateAndRefusesALiveProject) {
  const json converted = quote();
  estimates.setStatus(converted["id"], "accepted", std::string("sale-1"));
  // quote() has already kept revision 1, so the count of 1 below also shows that keeping the same
  // revision again adds no second copy.
  estimates.keepRevision(*estimates.get(converted["id"]), std::nullopt);
  store->call("deleteEstimate", json::array({converted["id"]}));
  EXPECT_TRUE(estimates.get(converted["id"]));
  EXPECT_EQ(revisionsKept(converted["id"]), 1);

  const json started = quote();
  t.db().run(
      "INSERT INTO project (id, business_id, number, name, estimate_id, status, created_at) VALUES ('p1', 'biz', "
      "'PRJ-000004', 'Roof', ?1, 'open', '2026-03-05T08:00:00.000Z')",
      {started["id"].get<std::string>()});
  try {
    store->call("deleteEstimate", json::array({started["id"]}));
    // Without this the test would pass if the delete went through, since the check on the sentence
    // sits in the catch block.
    ADD_FAILURE() << "deleted an estimate with a live project";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "This estimate is project PRJ-000004. Cancel the project first if the job is off.");
  }
  t.db().run("UPDATE project SET status = 'cancelled' WHERE id = 'p1'");
  store->call("deleteEstimate", json::array({started["id"]}));
  EXPECT_FALSE(estimates.get(started["id"]));
  EXPECT_EQ(revisionsKept(started["id"]), 0);
}

// Makes one estimate of each kind, numbered in this order: EST-000001 lapsed, 2 declined, 3
// converted to a sale, 4 started as a project. The dialog and the list are then read over the same
// four.
TEST_F(EstimatesTest, TheRecallDialogAndTheListOfferWhatEachEstimateAllows) {
  const json lapsed = save({{"customerName", "Chipo Dube"}, {"validUntil", "2026-03-01"}, {"items", {item("nails", 1000)}}});
  const json declined = quote();
  store->call("setEstimateStatus", json::array({declined["id"], "declined"}));
  const json converted = quote();
  estimates.setStatus(converted["id"], "accepted", std::string("sale-1"));
  const json started = quote();
  t.db().run(
      "INSERT INTO project (id, business_id, number, name, estimate_id, status, created_at) VALUES ('p1', 'biz', "
      "'PRJ-000002', 'Roof', ?1, 'open', '2026-03-05T08:00:00.000Z')",
      {started["id"].get<std::string>()});

  // The dialog's query is found by its view name, the way it is published, and is then called
  // directly with the state and arguments.
  contracting::EstimateViewQuery recall;
  for (auto& [name, query] : contracting::estimateDialogViewQueries()) {
    if (name == "view.recallEstimate") recall = query;
  }
  // An empty search filters nothing out. The later estimate comes first, so the project's row
  // stands above the lapsed one.
  const json offered = recall(*store->state(), json{{"search", ""}});
  std::vector<std::string> subs;
  for (const auto& r : offered["rows"]) subs.push_back(r["sub"]);
  // The project's estimate is still open and offered; declined and converted ones never are.
  EXPECT_EQ(subs, (std::vector<std::string>{"Chipo Dube · 5 Mar 2026", "Chipo Dube · 5 Mar 2026 · prices lapsed"}));
  EXPECT_EQ(recall(*store->state(), json{{"search", "EST-9"}})["empty"], "No estimate matches that search.");

  const json list = contracting::estimatesScreenView(*store->state(), json::object());
  // Keyed by id so that the checks do not depend on the list's order.
  std::map<std::string, json> rows;
  for (const auto& r : list["rows"]) rows[r["id"]] = r;
  const json& lapsedRow = rows[lapsed["id"]];
  // The word shown follows from the valid-until date of 1 March. No status was set on this
  // estimate.
  EXPECT_EQ(lapsedRow["status"], "Expired");
  EXPECT_EQ(lapsedRow["statusNote"], "prices lapsed");
  EXPECT_EQ(lapsedRow["editable"], false);
  EXPECT_EQ(lapsedRow["copyTooltip"],
            "The prices on EST-000001 have lapsed. Copy it as a new estimate to quote again at today's prices.");
  // The action is the opposite of the present state: a declined estimate offers "Reopen", while
  // the open one with a project, checked last, offers "Declined".
  EXPECT_EQ(rows[declined["id"]]["statusAction"]["label"], "Reopen");
  EXPECT_EQ(rows[declined["id"]]["canStart"], false);
  EXPECT_EQ(rows[converted["id"]]["canDelete"], false);
  EXPECT_EQ(rows[started["id"]]["projectText"], "Project PRJ-000002");
  // A project already exists for it, so a second one cannot be started even though the estimate is
  // still open.
  EXPECT_EQ(rows[started["id"]]["canStart"], false);
  EXPECT_EQ(rows[started["id"]]["statusAction"]["label"], "Declined");
}

// Each line of the editor is named as the file names its product, after a rename too, and a line
// whose product is gone says so.
TEST_F(EstimatesTest, TheEditorNamesEachLineAsTheFileNamesItsProduct) {
  const auto view = [&](const json& args) { return contracting::estimatesScreenView(*store->state(), args); };
  // The view keeps no draft between calls. Each operation takes the draft in its arguments and
  // hands the new one back in opResult, so the result has to be passed on to the next call.
  json draft = view({{"draft", json::object()}, {"op", {{"kind", "new"}}}})["opResult"]["draft"];
  for (const char* id : {"nails", "glue"}) {
    // The quantity is text, as typed into the editor, not thousandths as in item().
    const json add = {{"kind", "add"}, {"productId", id}, {"quantity", "2"}};
    draft = view({{"draft", draft}, {"op", add}})["opResult"]["draft"];
  }
  // Changed after the lines were added and without reloading the store's context, so the new name
  // can appear only if it is looked up again when the editor is drawn.
  t.db().run("UPDATE product SET name = 'Nails 75mm' WHERE id = 'nails'");
  draft["lines"][1]["productId"] = "gone";  // as a line of a product since removed reads
  // No operation is given this time: the draft is just drawn as it stands.
  const json lines = view({{"draft", draft}})["editor"]["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["item"], t.db().queryOne("SELECT name FROM product WHERE id = 'nails'")->text("name"));
  EXPECT_EQ(lines[1]["item"], "A product no longer listed");
}

}  // namespace
}  // namespace kestro::testing
