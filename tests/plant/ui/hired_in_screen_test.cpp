/*
 * Checks plant hired in from a supplier, from its entry under equipment to the supplier's invoice
 * for it. The Hire screen works out what the hire should cost, the form turns a typed invoice into
 * a request, and the store's answer is fed back for its closing sentence. The entered invoice is
 * then looked for in the alerts, the list, the audit and the ledger.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/hired_in_screen.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The store's clock stands on 5 March 2026: an excavator hired in on 1 March has run 4 days.
class HiredInScreenTest : public PlantStoreTest {
 protected:
  // The hire terms are saved with the equipment itself: owned is false, and the supplier, the
  // dates and the supplier's rates go with it. No separate hire record is made.
  void SetUp() override {
    PlantStoreTest::SetUp();
    t.db().run("INSERT INTO supplier (id, business_id, name, active) VALUES ('sup', 'biz', 'Mabvazuva Hire', 1)");
    const json r = act("saveEquipment", json::array({{{"fleet_no", "EX-07"},
                                                      {"name", "Excavator 20 t"},
                                                      {"owned", false},
                                                      {"supplier_id", "sup"},
                                                      {"supplier_ref", "HC 88"},
                                                      {"on_hire_on", "2026-03-01"},
                                                      {"off_hire_due_on", "2026-04-30"},
                                                      {"their_day_rate_minor", 10000},
                                                      {"their_week_rate_minor", 50000}}}));
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    id = r.at("id");
  }
  json screen(json args) { return plant::hireScreenView(*store->state(), args); }
  json form(json args) { return plant::hiredInFormView(*store->state(), args); }
  std::string id;
};

TEST_F(HiredInScreenTest, TheirInvoiceIsEnteredFromTheHireScreenAndItsDifferenceShown) {
  // Opening the row by its id adds the detail. The references taken from this answer must not be
  // used after v is assigned again below.
  json v = screen({{"open", id}});
  ASSERT_TRUE(v.at("allowed").get<bool>());
  EXPECT_TRUE(v.at("alerts").empty());
  const json& row = v.at("hiredIn").at("rows").at(0);
  EXPECT_EQ(row.at("theirRef"), "their HC 88");
  EXPECT_EQ(row.at("onHire"), "1 Mar 2026 to 5 Mar 2026");
  EXPECT_EQ(row.at("stillOnHire"), "still on hire");
  // Four days at 100.00 make 400.00, less than the week rate of 500.00.
  EXPECT_EQ(row.at("byTheirRates"), "4 days");
  EXPECT_EQ(row.at("expected"), "400.00");
  EXPECT_EQ(row.at("openLabel"), "Close");
  const json& d = v.at("hiredIn").at("detail");
  EXPECT_EQ(d.at("heading"), "EX-07, hired in from Mabvazuva Hire");
  EXPECT_EQ(d.at("summary"), "1 Mar 2026 to 5 Mar 2026, still on hire: 4 days, by their rates 4 days, 400.00");
  EXPECT_EQ(d.at("where").at(0).at("name"), "In our yard");
  EXPECT_EQ(d.at("enterLabel"), "Enter their invoice");

  const json f = form({{"id", id}});
  EXPECT_EQ(f.at("note"), "Owed to Mabvazuva Hire like any invoice, to Plant hire costs.");
  // The invoice date offered is the store's day.
  EXPECT_EQ(f.at("fields").at(0).at("value"), "2026-03-05");
  // An unreadable amount stops at the form, before the store is asked.
  EXPECT_EQ(form({{"id", id}, {"typed", {{"net", "4,50.5x"}}}, {"send", true}}).at("error"),
            "Give their invoice before VAT, and its VAT, as amounts such as 7,100.00.");
  // The VAT is left out here, and the form still gives a request.
  const json sent = form({{"id", id}, {"typed", {{"reference", "EPH 4471"}, {"net", "450"}}}, {"send", true}});
  ASSERT_TRUE(sent.contains("request")) << sent.dump();
  const json r = act(sent.at("request").at("action"), sent.at("request").at("args"));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  // 450.00 invoiced against 400.00 expected leaves 50.00, kept in minor units.
  EXPECT_EQ(r.at("differenceMinor"), 5000);
  EXPECT_EQ(form({{"id", id}, {"result", r}}).at("doneText"),
            "Their invoice is entered against Mabvazuva Hire, to Plant hire costs. It is 50.00 more than its dates "
            "say: accept it, or query it before paying.");
  EXPECT_EQ(auditOf("matchHireInInvoice").at(0).category, "contracting");

  // Read again, because the alert and the pill come from the invoice just stored. Without an id to
  // open, the detail is null.
  v = screen(json::object());
  EXPECT_EQ(v.at("alerts").at(0).at("text"), "Mabvazuva Hire's invoices for EX-07 are 50.00 more than its dates say.");
  EXPECT_EQ(v.at("hiredIn").at("rows").at(0).at("pill").at("text"), "50.00 more");
  EXPECT_EQ(v.at("hiredIn").at("rows").at(0).at("invoiced"), "450.00");
  EXPECT_TRUE(v.at("hiredIn").at("detail").is_null());

  const json list = act("hireList", json::array());
  // Hires to customers are listed apart from plant hired in, and none were made here.
  EXPECT_TRUE(list.at("hires").empty());
  EXPECT_EQ(list.at("hiredIn").at(0).at("differenceMinor"), 5000);
  EXPECT_EQ(list.at("hiredIn").at(0).at("invoices").at(0).at("reference"), "EPH 4471");
  // The net of 450.00 is what reaches account 5210.
  EXPECT_EQ(balanceOf("5210"), 45000);

  // Those who may read the hire but not enter invoices see no form, and the store refuses them.
  logInWith(*store, {"stock"});
  // The stock key still opens the detail, but without the label that leads to the form.
  EXPECT_TRUE(screen({{"open", id}}).at("hiredIn").at("detail").at("enterLabel").is_null());
  EXPECT_TRUE(form({{"id", id}}).is_null());
  // The store is asked directly, since a hidden form alone would not stop the action. A refusal is
  // a text that is not empty.
  EXPECT_NE(refusal(*store, "matchHireInInvoice", json::array({id, {{"date", "2026-03-05"}, {"netMinor", 100}}})), "");
}

TEST_F(HiredInScreenTest, WithNothingHiredInTheScreenSaysWhereToAddIt) {
  // The set-up has already added an excavator, so it has to go before the screen can be empty.
  t.db().run("DELETE FROM equipment");
  const json v = screen(json::object());
  EXPECT_EQ(v.at("hiredIn").at("emptyText"), "No plant hired in. Add it under Equipment, Hired in from a supplier.");
}

}  // namespace
}  // namespace kestro::testing
