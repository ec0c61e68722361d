// The tender pack's alerts in the Glance's list of what needs attention: a company document about
// to expire and a bid closing unready, each with its urgency and the screen that deals with it,
// linked to that screen for whoever may open it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/contracting/ui/contracting_module.h"
#include "app/shell/shell_module.h"
#include "base/base64.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class GlanceTenderAlertsTest : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, contracting::contractingModule());
    add(list, shell::shellModule());
    return list;
  }
  json attention() {
    const json g = store->call("glance", json::array({json::object()}));
    EXPECT_TRUE(g.is_object()) << g.dump();
    json out = json::object();
    for (const auto& a : g["attention"]) out[a["id"].get<std::string>()] = a;
    return out;
  }
};

TEST_F(GlanceTenderAlertsTest, AnExpiringDocumentAndABidClosingTomorrowNeedAttention) {
  clock.set("2026-11-01T06:00:00.000Z");
  t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  store->reloadContext();
  const json doc = store->call(
      "saveCompanyDocument",
      json::array({{{"id", nullptr}, {"kind", "itf263"}, {"expires_on", "2026-11-11"},
                    {"file", {{"name", "tax.pdf"}, {"mime", "application/pdf"}, {"data", base::encodeBase64("%PDF")}}}}}));
  ASSERT_EQ(doc["ok"], true) << doc.dump();
  const json bid = store->call("saveTender", json::array({{{"id", nullptr}, {"title", "Clinic"},
                                                           {"closes_at", "2026-11-02T10:00"},
                                                           {"items", {{{"label", "Bid bond"}}}}}}));
  ASSERT_EQ(bid["ok"], true) << bid.dump();

  const json items = attention();
  const json& expiring = items["equipment-doc-" + doc["id"].get<std::string>()];
  EXPECT_EQ(expiring["severity"], "soon");
  EXPECT_EQ(expiring["tab"], "tenderpack");
  EXPECT_EQ(expiring["title"], "Tax clearance, ITF263 expires in 10 days.");
  EXPECT_EQ(expiring["detail"], "Open it under Tender Pack.");
  const json& closing = items["equipment-tender-" + bid["id"].get<std::string>()];
  EXPECT_EQ(closing["severity"], "urgent");
  EXPECT_EQ(closing["tab"], "tenderpack");
  EXPECT_EQ(closing["title"], "T-0001 Clinic closes in 1 day, with 1 thing not ready.");

  // The item opens Tender Pack for whoever may open the screen; accounting reads the alert but not the bids' screen.
  const auto openOf = [&](const std::string& id) {
    const json g = store->call("glance", json::array({json::object()}));
    for (const auto& a : g["screen"]["attention"]["items"]) {
      if (a["id"] == id) return a["open"];
    }
    ADD_FAILURE() << id << " is not in " << g["screen"]["attention"].dump();
    return json();
  };
  const std::string closingId = "equipment-tender-" + bid["id"].get<std::string>();
  EXPECT_EQ(openOf(closingId), json({{"tab", "tenderpack"}, {"label", "Open Tender Pack"}}));
  logInWith(*store, {"manage", "accounting"});
  EXPECT_TRUE(openOf(closingId).is_null());
  logIn(*store, "owner");

  // A register that cannot be read is named as unread, never shown as nothing to do.
  t.db().exec("ALTER TABLE company_document RENAME TO company_document_away");
  const json g = store->call("glance", json::array({json::object()}));
  EXPECT_NE(std::find(g["unread"].begin(), g["unread"].end(), json("tender alerts")), g["unread"].end()) << g["unread"];
  t.db().exec("ALTER TABLE company_document_away RENAME TO company_document");
}

}  // namespace
}  // namespace kestro::testing
