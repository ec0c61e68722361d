/*
 * Runs the customer and supplier screen views and the two pickers against a real store and
 * database. A view hands out editor fields, a test changes some of them and passes them back under
 * "editor", and the view answers with field errors and a finished record. That record goes to
 * saveCustomer or saveSupplier, and the outcome is read from the next view or straight from SQL.
 * The order matters because a record carries the state its fields were read from, so one built
 * from old fields is refused once another save has gone through.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/stock/ui/parties_screen.h"
#include "app/stock/ui/party_picker_views.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::stock {
namespace {

using nlohmann::json;

// The helpers ask the store for its state on each call, so a view taken after a save already shows
// that save. A json returned earlier stays as it was, which the stale editor test depends on.
class PartiesScreenTest : public kestro::testing::SubsystemActionsTest {
 protected:
  json customers(json args = json::object()) {
    return partiesScreenView(*store->state(), args, PartyKind::Customer);
  }
  json suppliers(json args = json::object()) {
    return partiesScreenView(*store->state(), args, PartyKind::Supplier);
  }
  // Wraps fields in the shape the view expects back, whether they came from blankEditor or from a
  // row's editFields.
  json editing(const json& fields) { return json{{"editor", fields}}; }

  // Adds a customer the way the screen does, by having the view turn typed fields into a record. A
  // failed ASSERT here leaves this helper but not the calling test, which then runs on without the
  // customer.
  void addCustomer(const std::string& name, const std::string& tin, bool active = true) {
    json blank = customers()["blankEditor"];
    blank["name"] = name;
    blank["tin"] = tin;
    const json record = customers(editing(blank))["editor"]["record"];
    ASSERT_EQ(store->call("saveCustomer", json::array({record})), (json{{"ok", true}}));
    if (!active) {
      // A party is switched off by a second save, so the view is read again to get the row the
      // first save made. The row is found by name, so names must be unique within a test.
      const json view = customers();
      for (const json& row : view["rows"]) {
        if (row["name"] == name) {
          ASSERT_EQ(store->call("saveCustomer", json::array({row["toggleRecord"]})), (json{{"ok", true}}));
        }
      }
    }
  }
};

TEST_F(PartiesScreenTest, ANewCustomerIsCheckedAsTypedAndSavedWithEmptiesAsNone) {
  json fields = customers()["blankEditor"];
  fields["name"] = "  Chipo Foods ";
  fields["credit_limit"] = "1,500";

  // The expected errors are json rather than strings so that nullptr can stand for a field with no
  // error.
  struct Case {
    std::string tin;
    std::string vat;
    json tinError;
    json vatError;
    bool mayAdd;
  };
  // "12345 67890" holds ten digits, yet the blank inside gets the digits-only message and not the
  // one about length. Empty numbers are allowed, so the first case may be added.
  const std::vector<Case> cases = {
      {"", "", nullptr, nullptr, true},
      {"12345 67890", "", "TIN must be digits only", nullptr, false},
      {"123456789", "", "TIN must be exactly 10 digits (this one has 9)", nullptr, false},
      {"", "12345678", nullptr, "VAT number must be exactly 9 digits (this one has 8)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tin + "/" + c.vat);
    fields["tin"] = c.tin;
    fields["vat_number"] = c.vat;
    const json editor = customers(editing(fields))["editor"];
    // Fields are checked by position: 2 is the TIN, 3 the VAT number and, further down, 7 the
    // credit limit. Putting a field in before them shifts these indexes.
    EXPECT_EQ(editor["fields"][2]["error"], c.tinError);
    EXPECT_EQ(editor["fields"][3]["error"], c.vatError);
    EXPECT_EQ(editor["mayAdd"], c.mayAdd);
  }

  // The last case left a VAT number that is too short, so both numbers are emptied before the
  // save.
  fields["tin"] = "";
  fields["vat_number"] = "";
  const json editor = customers(editing(fields))["editor"];
  EXPECT_EQ(editor["heading"], "A new customer");
  EXPECT_EQ(editor["saveLabel"], "Add customer");
  EXPECT_EQ(editor["fields"][7]["label"], "Credit limit (USD)");
  // The typed "1,500" is dollars and the record holds cents: 1500 * 100 = 150000.
  EXPECT_EQ(editor["record"]["credit_limit"], 150000);
  ASSERT_EQ(store->call("saveCustomer", json::array({editor["record"]})), (json{{"ok", true}}));
  EXPECT_EQ(editor["savedText"], "Saved Chipo Foods.");

  const auto row = t.db().queryOne("SELECT name, tin, vat_number, credit_limit FROM customer");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("name"), "Chipo Foods");
  // An empty field must reach the database as NULL, not as an empty string, so optText has no
  // value here.
  EXPECT_FALSE(row->optText("tin"));
  EXPECT_FALSE(row->optText("vat_number"));
  EXPECT_EQ(row->integer("credit_limit"), 150000);

  // A comma followed by two digits is not read as a thousands separator, so "15,00" is refused
  // instead of becoming 1500 dollars.
  fields["credit_limit"] = "15,00";
  const json bad = customers(editing(fields))["editor"];
  EXPECT_FALSE(bad["mayAdd"]);
  EXPECT_EQ(bad["fields"][7]["error"], "Use a point for cents, for example 50.00.");
}

// A repeated TIN is a warning, not an error: mayAdd stays true and the save goes through. The
// party on file is switched off here, to show that hidden parties are compared too.
TEST_F(PartiesScreenTest, ATinAlreadyOnFileIsWarnedOfAndStillSaved) {
  addCustomer("Harare Hardware", "1234567890", false);
  json fields = customers()["blankEditor"];
  fields["name"] = "Harare Hardware Ltd";
  fields["tin"] = "1234567890";
  const json editor = customers(editing(fields))["editor"];
  EXPECT_EQ(editor["duplicateWarning"],
            "TIN 1234567890 is already on file for Harare Hardware (switched off). If this is the same customer, "
            "change Harare Hardware instead, so everything with them stays on one account.");
  EXPECT_TRUE(editor["mayAdd"]);
  EXPECT_EQ(store->call("saveCustomer", json::array({editor["record"]})), (json{{"ok", true}}));
}

// Switching off changes what is listed, not what is stored: the row count in the database stays at
// 2 throughout.
TEST_F(PartiesScreenTest, ASwitchedOffPartyIsKeptButHiddenUntilAskedFor) {
  addCustomer("Beta Stores", "");
  addCustomer("Alpha Traders", "", false);
  json view = customers();
  EXPECT_EQ(view["showOffLabel"], "Show 1 switched off");
  ASSERT_EQ(view["rows"].size(), 1u);
  EXPECT_EQ(view["rows"][0]["name"], "Beta Stores");
  EXPECT_EQ(view["rows"][0]["statement"]["label"], "Statement");

  // With showOff the hidden party comes back in its place by name, so Alpha Traders is now ahead
  // of Beta Stores at index 0. It has no statement to offer while it is off.
  view = customers({{"showOff", true}});
  ASSERT_EQ(view["rows"].size(), 2u);
  EXPECT_EQ(view["rows"][0]["status"], "Switched off");
  EXPECT_EQ(view["rows"][0]["toggleLabel"], "Switch on");
  EXPECT_TRUE(view["rows"][0]["statement"].is_null());

  // A search that finds nothing and a kind with no parties at all get different texts.
  EXPECT_EQ(customers({{"query", "zzz"}})["emptyText"], "Nothing matches.");
  EXPECT_EQ(suppliers()["emptyText"], "No suppliers yet.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer"), 2);
}

// A long list is cut at a screenful, counting the rest; a search narrows it below that.
TEST_F(PartiesScreenTest, ALongListShowsAScreenfulAndCountsTheRest) {
  // The rows are written past the store and no reload follows, so the view has to find them in the
  // database itself.
  t.db().transaction([](data::DbHandle& tx) {
    for (int i = 0; i < 501; ++i) {
      // Starting at 1000 gives each name four digits, so sorting as text is also sorting by
      // number. The names run from 1000 to 1500, which leaves "customer 150" a single match,
      // Customer 1500.
      tx.run("INSERT INTO customer (id, business_id, name, created_at) VALUES (?1, 'biz', ?2, '2026-01-01')",
             {"c" + std::to_string(i), "Customer " + std::to_string(1000 + i)});
    }
  });
  json view = customers();
  EXPECT_EQ(view["rows"].size(), PARTIES_SHOWN);
  EXPECT_EQ(view["rows"][0]["name"], "Customer 1000");
  EXPECT_EQ(view["more"], "Showing the first 500 of 501. Type in the search to narrow them down.");
  view = customers({{"query", "customer 150"}});
  EXPECT_EQ(view["rows"].size(), 1u);
  EXPECT_TRUE(view["more"].is_null());
}

TEST_F(PartiesScreenTest, AnEditorOpenedBeforeAnotherSaveIsRefusedAndWritesNothing) {
  addCustomer("Gamma", "");
  // Both edits start from this one copy, which stands for two people opening the same customer at
  // the same time.
  const json opened = customers()["rows"][0]["editFields"];
  json other = opened;
  other["phone"] = "0772 000 000";
  ASSERT_EQ(store->call("saveCustomer", json::array({customers(editing(other))["editor"]["record"]})),
            (json{{"ok", true}}));
  json mine = opened;
  mine["phone"] = "0773 111 111";
  // The view is asked again after the other save, but the fields it gets are the old ones, so the
  // record is still stale and must be refused.
  const json answer = store->call("saveCustomer", json::array({customers(editing(mine))["editor"]["record"]}));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_NE(answer["error"].get<std::string>().find("changed this customer on"), std::string::npos);
  EXPECT_EQ(t.db().queryOne("SELECT phone FROM customer")->text("phone"), "0772 000 000");
}

TEST_F(PartiesScreenTest, ASupplierSavedThroughTheScreenKeepsItsClearance) {
  json fields = suppliers()["blankEditor"];
  fields["name"] = "Bolt Supplies";
  ASSERT_EQ(store->call("saveSupplier", json::array({suppliers(editing(fields))["editor"]["record"]})),
            (json{{"ok", true}}));
  // This writes the clearance past the screen and leaves version alone. The two saves through the
  // store therefore account for the version of 2 checked at the end.
  t.db().run("UPDATE supplier SET clearance_number = 'TC-9', clearance_to = '2026-12-31'");
  json edit = suppliers()["rows"][0]["editFields"];
  edit["address"] = "4 Coventry Rd, Harare";
  ASSERT_EQ(store->call("saveSupplier", json::array({suppliers(editing(edit))["editor"]["record"]})),
            (json{{"ok", true}}));
  const auto row = t.db().queryOne("SELECT address, clearance_number, clearance_to, version FROM supplier");
  EXPECT_EQ(row->text("address"), "4 Coventry Rd, Harare");
  EXPECT_EQ(row->text("clearance_number"), "TC-9");
  EXPECT_EQ(row->text("clearance_to"), "2026-12-31");
  EXPECT_EQ(row->integer("version"), 2);
}

TEST_F(PartiesScreenTest, TheSupplierPickerOffersNewNamesAndCarriesChangesToTheRecord) {
  json fields = suppliers()["blankEditor"];
  fields["name"] = "Harvest Seeds";
  fields["tin"] = "2000000001";
  ASSERT_EQ(store->call("saveSupplier", json::array({suppliers(editing(fields))["editor"]["record"]})),
            (json{{"ok", true}}));
  const std::string id = suppliers()["rows"][0]["id"];

  // A name typed in part offers both ways on: the supplier it matches and a new one under the text
  // as typed.
  json typed = supplierPickerView(*store->state(), {{"choice", {{"name", "Harv"}}}});
  ASSERT_EQ(typed["field"]["suggestions"].size(), 1u);
  EXPECT_EQ(typed["field"]["suggestions"][0]["line"], "TIN 2000000001");
  EXPECT_EQ(typed["field"]["newEntry"]["text"], "Save \"Harv\" as a new supplier");
  EXPECT_EQ(typed["note"], "New supplier. Saved with these details when this is saved.");
  EXPECT_EQ(typed["fields"][1]["label"], "Supplier VAT number");

  // The details are compared with the stored supplier. The phone differs from an empty one and
  // becomes a change, while the blank TIN must not wipe out 2000000001.
  json choice{{"name", "Harvest Seeds"},
              {"supplierId", id},
              {"details", {{"tin", ""}, {"vat_number", ""}, {"address", ""}, {"phone", "0771 234 567"}}},
              {"updateRecord", true}};
  json view = supplierPickerView(*store->state(), {{"choice", choice}});
  EXPECT_TRUE(view["note"].is_null());
  ASSERT_EQ(view["changes"]["rows"].size(), 1u);  // a blank TIN is no change
  EXPECT_EQ(view["changes"]["rows"][0], (json{{"label", "Phone"}, {"from", "(none)"}, {"to", "0771 234 567"}}));
  EXPECT_EQ(view["changes"]["checkLabel"], "Update Harvest Seeds's record too (kept in the audit trail)");
  ASSERT_EQ(store->call("saveSupplier", json::array({view["updateRecord"]["record"]})), (json{{"ok", true}}));
  EXPECT_EQ(t.db().queryOne("SELECT phone, tin FROM supplier")->text("phone"), "0771 234 567");
  EXPECT_EQ(t.db().queryOne("SELECT phone, tin FROM supplier")->text("tin"), "2000000001");

  // The record changed since the picker read it: the stale update is refused.
  const json stale = view["updateRecord"]["record"];
  // This is the very record saved a moment ago. That save moved the supplier on, so sending it a
  // second time is refused.
  EXPECT_EQ(store->call("saveSupplier", json::array({stale}))["ok"], false);

  // The id of Harvest Seeds stays in the choice while the name no longer fits it, so the TIN
  // shared with that supplier is reported as a clash.
  choice["name"] = "Someone Else";
  choice["details"] = {{"tin", "2000000001"}};
  view = supplierPickerView(*store->state(), {{"choice", choice}});
  EXPECT_EQ(view["clash"]["text"], "TIN 2000000001 is already on file for Harvest Seeds. One supplier entered twice "
                                   "splits what is owed to them across two accounts.");
  EXPECT_EQ(view["clash"]["useLabel"], "Use Harvest Seeds");
}

TEST_F(PartiesScreenTest, TheCustomerPickerNotesTheChosenAccount) {
  addCustomer("Moyo Builders", "3000000001");
  const std::string id = customers()["rows"][0]["id"];
  json view = customerPickerView(*store->state(), {{"typed", "Moyo Builders"}, {"customerId", id}});
  EXPECT_EQ(view["note"], "On this customer's account. TIN 3000000001");
  EXPECT_TRUE(view["field"]["hideList"]);
  // Typed text without a customerId counts as new even though a customer is suggested for it.
  // Unlike the supplier picker, this one offers no entry for saving a new name.
  view = customerPickerView(*store->state(), {{"typed", "moyo"}});
  EXPECT_TRUE(view["isNew"]);
  EXPECT_TRUE(view["field"]["newEntry"].is_null());
  EXPECT_EQ(view["field"]["exact"], nullptr);
  EXPECT_EQ(view["field"]["suggestions"][0]["name"], "Moyo Builders");
}

}  // namespace
}  // namespace kestro::stock
