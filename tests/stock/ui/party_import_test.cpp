// The customer and supplier import through the store: the dialog's reading, the rows written
// once, and hostile files or stale readings refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/stock/ui/import_screens.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Shares the store fixture, so each test starts from its own business and an import is checked in
// the tables it writes.
class PartyImportTest : public SubsystemActionsTest {
 protected:
  // Returns the dialog's view, whose "reading" has to be handed back together with the same text
  // when importing.
  json preview(const std::string& kind, const std::string& text) {
    return stock::partyImportView(*store->state(), json{{"kind", kind}, {"text", text}});
  }
};

TEST_F(PartyImportTest, ImportsCustomersAndSuppliersOnceAndNamesTheOutcome) {
  const std::string customers = std::string(stock::CUSTOMER_IMPORT_TEMPLATE);
  const json v = preview("customer", customers);
  EXPECT_EQ(v["title"], "Add customers in bulk");
  EXPECT_EQ(v["importLabel"], "Import 2 customers");
  EXPECT_EQ(v["rows"][0]["credit"], "$500.00");
  // The import takes the text as well as the reading made from it. The credit shown as $500.00 is
  // stored as 50000 cents.
  const json done = store->call("importParties", json::array({"customer", customers, v["reading"]}));
  EXPECT_EQ(done["message"], "2 customers added.");
  EXPECT_EQ(count("SELECT count(*) AS n FROM customer WHERE credit_limit = 50000 AND tin = '2000123456'"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM audit_log WHERE detail = 'Bulk import: 2 customers added, 0 updated'"), 1);
  // Sending the same reading a second time is answered, not thrown, and the count of customers
  // stays at 2.
  const json twice = store->call("importParties", json::array({"customer", customers, v["reading"]}));
  EXPECT_EQ(twice["alreadyImported"], true);
  EXPECT_EQ(count("SELECT count(*) AS n FROM customer"), 2);
  // A new reading of the same text now finds the stored customers and says for each row what it
  // was matched on.
  const json again = preview("customer", customers);
  EXPECT_EQ(again["rows"][0]["matched"], "matched on same TIN");
  EXPECT_EQ(again["rows"][1]["matched"], "matched on same name");

  const std::string suppliers = "name,address,city\nMukuru Wholesalers,1 Coventry Road,Harare\n";
  const json s = preview("supplier", suppliers);
  store->call("importParties", json::array({"supplier", suppliers, s["reading"]}));
  // The address and city columns are joined into the one stored address, with a comma between
  // them.
  EXPECT_EQ(count("SELECT count(*) AS n FROM supplier WHERE address = '1 Coventry Road, Harare'"), 1);
  // This file has no address column, so the update may add the phone but must leave the stored
  // address alone.
  const std::string blank = "name,phone\nMukuru Wholesalers,0242 700 100\n";
  store->call("importParties", json::array({"supplier", blank, preview("supplier", blank)["reading"]}));
  EXPECT_EQ(
      count("SELECT count(*) AS n FROM supplier WHERE address = '1 Coventry Road, Harare' AND phone = '0242 700 100'"),
      1);

  // A hostile file or a stale reading writes nothing.
  EXPECT_THROW(store->call("importParties", json::array({"customer", "name\n\"Open", v["reading"]})), std::exception);
  EXPECT_THROW(store->call("importParties", json::array({"customer", customers, again["reading"].dump()})),
               std::exception);
  EXPECT_EQ(count("SELECT count(*) AS n FROM customer"), 2);
}

}  // namespace
}  // namespace kestro::testing
