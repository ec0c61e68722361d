// The Audit Trail through the store over a real database: paging, the export's cap and note,
// a literal search, where an entry was made, the formula guard of the CSV, the print and the
// filters' description; and the Kiosk Mode note whatever the host answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/shell/shell_module.h"
#include "app/data/csv.h"
#include "app/shell/audit_trail.h"
#include "app/shell/kiosk.h"
#include "tests/state/store_fixture.h"
#include "base/base64.h"

namespace kestro::shell::audit_trail_test {
namespace {

using nlohmann::json;

// Runs the "auditTrail" call against an audit_log that holds just the rows a test writes itself,
// so the tests can state exact counts. Rows go in by SQL, which lets a test choose the detail,
// device and outcome of its entries directly.
class AuditTrailTest : public testing::StoreTest {
 protected:
  std::vector<const state::Module*> modules() override {
    // Extends StoreTest's list instead of replacing it, so the modules the fixture already
    // supplies stay in the store beside the shell's.
    auto list = StoreTest::modules();
    add(list, shell::shellModule());
    return list;
  }
  void SetUp() override {
    StoreTest::SetUp();
    // Runs after the base set-up because it needs the open database. A row left here would upset
    // exact counts such as "100 entries".
    t.db().run("DELETE FROM audit_log");
    logIn(*store, "owner");
  }
  // `n` entries a second apart on 5 March 2026, the newest last.
  void addEntries(int n, const std::string& detail = "Price changed", const std::string& device = "",
                  const data::Value& outcome = data::Value(std::string("done"))) {
    // One transaction holds the whole batch, so 7000 inserts make one commit and not 7000.
    t.db().transaction([&](data::DbHandle& tx) {
      for (int i = 0; i < n; ++i) {
        // Taken from the fixture's counter, so a second call in the same test gets new ids and
        // later times than the first. The number also ends the detail, which is how a test tells
        // entries apart.
        const int s = seq++;
        char at[40];
        // The hours start at 06 UTC. Entry 6999 gets 6 + 1 hours, 116 % 60 = 56 minutes and 39
        // seconds, so 07:56:39.
        std::snprintf(at, sizeof at, "2026-03-05T%02d:%02d:%02d.000Z", 6 + s / 3600, (s / 60) % 60, s % 60);
        // An empty device is stored as NULL, not as an empty text; a NULL device is what the trail
        // shows as "Counter".
        tx.run("INSERT INTO audit_log (id, business_id, at, action, staff_id, detail, device, category, outcome) "
               "VALUES (?1, 'biz', ?2, 'config_change', 'cashier', ?3, ?4, 'settings', ?5)",
               {"a" + std::to_string(s), std::string(at), detail + " " + std::to_string(s),
                device.empty() ? data::Value() : data::Value(device), outcome});
      }
      return 0;
    });
  }
  // `p` counts from zero: the default 0 is what the pager calls "Page 1".
  json page(const json& filters = json::object(), int p = 0) {
    return store->call("auditTrail", json::array({{{"filters", filters}, {"page", p}}}));
  }
  int seq = 0;
};

TEST_F(AuditTrailTest, APagerShowsOnlyBeyondAHundredEntries) {
  addEntries(100);
  json v = page();
  EXPECT_EQ(v["count"], "100 entries");
  EXPECT_TRUE(v["pager"].is_null());
  EXPECT_EQ(v["rows"].size(), 100u);
  // The counter stands at 100 here, so this entry is "Price changed 100" and tips the trail over
  // the hundred rows a page holds.
  addEntries(1);
  v = page();
  EXPECT_EQ(v["count"], "101 entries");
  EXPECT_EQ(v["pager"]["text"], "Page 1 of 2");
  EXPECT_FALSE(v["pager"]["newerEnabled"].get<bool>());
  EXPECT_TRUE(v["pager"]["olderEnabled"].get<bool>());
  EXPECT_EQ(v["rows"][0]["detail"], "Price changed 100");  // newest first
  v = page(json::object(), 1);
  // 101 entries leave one for the second page, and with the newest first that is the very first
  // one written.
  EXPECT_EQ(v["rows"].size(), 1u);
  EXPECT_EQ(v["rows"][0]["detail"], "Price changed 0");
  EXPECT_FALSE(v["pager"]["olderEnabled"].get<bool>());
  EXPECT_EQ(page({{"text", "nothing like it"}})["count"], "Nothing matches.");
}

TEST_F(AuditTrailTest, AnExportKeepsTheNewestFiveThousandAndSaysSo) {
  // Entries 0 to 6999, of which the export keeps 6999 down to 2000.
  addEntries(7000);
  const json res = store->call("auditTrail", json::array({{{"mode", "export"}}}));
  ASSERT_TRUE(res["ok"].get<bool>());
  EXPECT_EQ(res["save"]["path"], "audit-trail-2026-03-05.csv");
  // Just the end of the message is compared; the leading space parts the note from the sentence
  // before it.
  EXPECT_TRUE(res["message"].get<std::string>().ends_with(
      " Only the newest 5000 entries were included; narrow the dates for the rest."));
  const auto text = base::decodeBase64(res["save"]["download"]["base64"].get<std::string>());
  ASSERT_TRUE(text);
  const auto rows = data::parseCsvCells(*text);
  // 5000 entries and the heading row. The size is asserted because the lines below index straight
  // into the rows.
  ASSERT_EQ(rows.size(), 5001u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"When", "Who", "Role", "Where", "Area", "What", "Detail", "Outcome",
                                               "Approved by", "Changes"}));
  EXPECT_EQ(rows[1][6], "Price changed 6999");
  EXPECT_EQ(rows[1][0], "2026-03-05T09:56:39.000+02:00") << "the shop's own time, with its offset";
  // Row 1 is entry 6999, so row 5000 is 6999 - 4999 = 2000.
  EXPECT_EQ(rows[5000][6], "Price changed 2000");
  EXPECT_EQ(rows[1][7], "Done");

  // "changed 69" finds 69, 690 to 699 and 6900 to 6999, 111 entries in all. The cap is judged on
  // what the filter leaves, not on the 7000 in the table.
  const json fewer = store->call("auditTrail", json::array({{{"mode", "export"}, {"filters", {{"text", "changed 69"}}}}}));
  EXPECT_EQ(fewer["message"].get<std::string>().find("Only the newest"), std::string::npos);
}

TEST_F(AuditTrailTest, SearchIsLiteralAndEachEntrySaysWhereItWasMade) {
  // Entries name a desk by its id alone, so this row is what turns "d1" into "Desk: Office".
  t.db().run("INSERT INTO paired_desk (id, business_id, name, token_hash, paired_at) "
             "VALUES ('d1', 'biz', 'Office', 'x', '2026-01-01')");
  addEntries(1, "Discount 50% off");
  addEntries(1, "Discount 50 off", "d1");
  addEntries(1, "=HYPERLINK(\"x\")", "gone-desk", data::Value());  // written before outcomes existed
  // Were the % a wildcard, "Discount 50 off 1" would match too and there would be two rows.
  json v = page({{"text", "50%"}});
  ASSERT_EQ(v["rows"].size(), 1u);
  EXPECT_EQ(v["rows"][0]["detail"], "Discount 50% off 0");
  EXPECT_EQ(v["rows"][0]["where"], "Counter");
  EXPECT_EQ(v["filters"]["showEverything"], "Show everything");
  v = page();
  // The way back to everything is offered just while a filter is set.
  EXPECT_TRUE(v["filters"]["showEverything"].is_null());
  EXPECT_EQ(v["rows"][1]["where"], "Desk: Office");
  // No paired_desk row has the id "gone-desk", so the entry falls back to a general name and is
  // still listed.
  EXPECT_EQ(v["rows"][0]["where"], "A desk");
  EXPECT_EQ(v["rows"][0]["who"], "Rudo");
  EXPECT_EQ(v["rows"][0]["role"], "Cashier");

  // No cell of the export can run as a formula, and an entry from before outcomes counts as done.
  EXPECT_TRUE(v["rows"][0]["outcome"].is_null());
  const json res = store->call("auditTrail", json::array({{{"mode", "export"}}}));
  const auto rows = data::parseCsvCells(*base::decodeBase64(res["save"]["download"]["base64"].get<std::string>()));
  // The leading apostrophe makes a spreadsheet take the cell as text. The final 2 is the entry's
  // number.
  EXPECT_EQ(rows[1][6], "'=HYPERLINK(\"x\") 2");
  EXPECT_EQ(rows[1][7], "Done");
}

TEST_F(AuditTrailTest, ThePrintAndTheFilterDescription) {
  addEntries(2, "A <b>bold</b> move");
  const json res = store->call("auditTrail", json::array({{{"mode", "print"}, {"filters", {{"staffId", "cashier"}}}}}));
  const std::string html = res["html"];
  EXPECT_EQ(res["jobName"], "Audit trail");
  EXPECT_NE(html.find("Rudo. 2 entries. Printed "), std::string::npos);
  // The detail is escaped on its way into the page, so markup typed into an entry prints as text.
  EXPECT_NE(html.find("A &lt;b&gt;bold&lt;/b&gt; move"), std::string::npos);
  EXPECT_NE(html.find("size: A4 landscape; margin: 12mm"), std::string::npos);

  // "someone" is not among these people, so that case below is described as "one person" instead
  // of by name.
  const std::vector<AuditPersonName> people = {{"cashier", "Rudo"}};
  struct Case {
    json filters;
    std::string described;
  };
  const std::vector<Case> cases = {
      {json::object(), "everything"},
      {{{"to", "2026-03-01"}}, "the start to 2026-03-01"},
      {{{"from", "2026-03-01"}}, "2026-03-01 to 2026-03-05"},
      {{{"staffId", "someone"}, {"category", "sales"}}, "one person, Sales, voids and refunds"},
      {{{"outcome", "failed"}, {"attention", true}, {"text", "50%"}},
       "Did not go through, needing a look, containing \"50%\""},
  };
  for (const auto& c : cases) {
    // The last argument closes an open range: a filter with just "from" runs to 2026-03-05, while
    // one with just "to" begins at "the start".
    EXPECT_EQ(describeAuditFilters(auditFiltersFrom(c.filters), people, "2026-03-05"), c.described);
  }
  EXPECT_EQ(auditCountText(7000), "7,000 entries");
  EXPECT_EQ(auditCountText(1), "1 entry");
}

TEST(KioskScreen, AnythingButAKioskStateGivesTheNote) {
  struct Case {
    const char* what;
    port::HostCommand host;
    bool available;
  };
  // Blanks around the host's answer are ignored, and a host that throws counts as having no kiosk
  // mode, so the exception must not leave kioskView.
  const std::vector<Case> cases = {
      {"no host", nullptr, false},
      {"unsupported with blanks", [](const std::string&, const json&) { return json(" \nunsupported "); }, false},
      {"empty", [](const std::string&, const json&) { return json(""); }, false},
      {"failing", [](const std::string&, const json&) -> json { throw std::runtime_error("Command not found"); }, false},
      {"not a text", [](const std::string&, const json&) { return json(true); }, false},
      {"a state", [](const std::string&, const json&) { return json("off"); }, true},
  };
  for (const auto& c : cases) {
    port::CommandPort port(c.host);
    // The first case has no host function, so the view gets a null port and must cope with it.
    const json v = kioskView(c.host ? &port : nullptr);
    EXPECT_EQ(v["available"], c.available) << c.what;
    // The note and availability exclude each other: the note is null exactly when kiosk mode is
    // available.
    EXPECT_EQ(v["note"].is_null(), c.available) << c.what;
    if (!c.available) {
      EXPECT_EQ(v["note"]["heading"], "Kiosk mode is for Android tablets") << c.what;
    }
  }
}

}  // namespace
}  // namespace kestro::shell::audit_trail_test
