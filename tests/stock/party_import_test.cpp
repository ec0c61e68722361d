// The customer and supplier import: headings, TINs, credit limits, matching, blank cells kept,
// and the write through the store.
#include "app/stock/party_import.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/stock/import_screens.h"
#include "app/stock/import_text.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

stock::PartyImportPreview readParties(const std::string& text, std::vector<stock::Party> existing = {},
                                      stock::PartyKind kind = stock::PartyKind::Customer) {
  stock::PartyImportOptions o;
  o.kind = kind;
  o.existing = std::move(existing);
  return stock::readPartyRows(stock::readImportText(text).rows, o);
}

TEST(PartyImportReadTest, CellsAndHeadingsAreReadAsPeopleWriteThem) {
  EXPECT_EQ(stock::partyImportField("E_Mail"), "email");
  EXPECT_EQ(stock::partyImportField(" Credit-Limit "), "credit");
  EXPECT_FALSE(stock::partyImportField("Notes"));
  EXPECT_EQ(stock::importTin("20 0012 3456").value, "2000123456");
  EXPECT_EQ(stock::importTin("200012345").error, "TIN \"200012345\" must be exactly 10 digits");
  EXPECT_FALSE(stock::importTin("").error);
  struct Credit {
    std::string cell;
    std::optional<std::int64_t> cents;
  };
  for (const Credit& c : std::vector<Credit>{{"$1,500.00", 150000}, {"1500", 150000}, {"", 0}, {"1.500,00", std::nullopt},
                                             {"-5", std::nullopt}, {"12.", std::nullopt}, {"1.5", 150}}) {
    EXPECT_EQ(stock::importCreditLimit(c.cell), c.cents) << c.cell;
  }
}

TEST(PartyImportReadTest, RowsAreCheckedMatchedAndKeepWhatIsStored) {
  stock::Party byTin;
  byTin.id = "c-tin";
  byTin.name = "Chipo Stores";
  byTin.tin = "2000123456";
  byTin.phone = "0772 000 000";
  byTin.active = false;
  byTin.version = 3;
  stock::Party byName;
  byName.id = "c-name";
  byName.name = "Musa Hardware";
  const auto p = readParties(
      "Name,TIN,VAT number,Phone,Credit-Limit,Notes\n"
      "Musa Hardware,2000123456,,,1500,x\n"
      "Baba Tendai,200012345,,,,\n"
      "Other,2000123456,,,,\n"
      "musa hardware,,,,,\n"
      "Gogo,,12345678,,,\n"
      "New Shop,,,,\"1.500,00\"\n",
      {byTin, byName});
  EXPECT_EQ(p.unknownColumns, std::vector<std::string>{"Notes"});
  ASSERT_EQ(p.rows.size(), 6u);
  EXPECT_EQ(p.rows[0].action, "update");
  EXPECT_EQ(p.rows[0].existingId, "c-tin");
  EXPECT_EQ(p.rows[0].matchedOn, "tin");
  EXPECT_EQ(p.rows[0].party->phone, "0772 000 000");  // blank cell keeps the stored phone
  EXPECT_TRUE(p.rows[0].party->active);              // a switched-off party comes back on
  EXPECT_EQ(p.rows[0].party->credit_limit, 150000);
  EXPECT_EQ(p.rows[1].errors, std::vector<std::string>{"TIN \"200012345\" must be exactly 10 digits"});
  EXPECT_EQ(p.rows[2].errors, std::vector<std::string>{"TIN 2000123456 appears more than once in this file"});
  EXPECT_EQ(p.rows[3].errors, std::vector<std::string>{"\"musa hardware\" appears more than once in this file"});
  EXPECT_EQ(p.rows[4].errors, std::vector<std::string>{"VAT number must be exactly 9 digits (this one has 8)"});
  EXPECT_EQ(p.rows[5].line, 7);
  EXPECT_EQ(p.creates, 0);
  EXPECT_EQ(p.updates, 1);
  EXPECT_EQ(p.errors, 5);
  EXPECT_EQ(readParties("name,tin\n").rows.size(), 0u);
}

class PartyImportTest : public SubsystemActionsTest {
 protected:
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
  const json done = store->call("importParties", json::array({"customer", customers, v["reading"]}));
  EXPECT_EQ(done["message"], "2 customers added.");
  EXPECT_EQ(count("SELECT count(*) AS n FROM customer WHERE credit_limit = 50000 AND tin = '2000123456'"), 1);
  EXPECT_EQ(count("SELECT count(*) AS n FROM audit_log WHERE detail = 'Bulk import: 2 customers added, 0 updated'"), 1);
  const json twice = store->call("importParties", json::array({"customer", customers, v["reading"]}));
  EXPECT_EQ(twice["alreadyImported"], true);
  EXPECT_EQ(count("SELECT count(*) AS n FROM customer"), 2);
  const json again = preview("customer", customers);
  EXPECT_EQ(again["rows"][0]["matched"], "matched on same TIN");
  EXPECT_EQ(again["rows"][1]["matched"], "matched on same name");

  const std::string suppliers = "name,address,city\nMukuru Wholesalers,1 Coventry Road,Harare\n";
  const json s = preview("supplier", suppliers);
  store->call("importParties", json::array({"supplier", suppliers, s["reading"]}));
  EXPECT_EQ(count("SELECT count(*) AS n FROM supplier WHERE address = '1 Coventry Road, Harare'"), 1);
  const std::string blank = "name,phone\nMukuru Wholesalers,0242 700 100\n";
  store->call("importParties", json::array({"supplier", blank, preview("supplier", blank)["reading"]}));
  EXPECT_EQ(count("SELECT count(*) AS n FROM supplier WHERE address = '1 Coventry Road, Harare' AND phone = '0242 700 100'"), 1);

  // A hostile file or a stale reading writes nothing.
  EXPECT_THROW(store->call("importParties", json::array({"customer", "name\n\"Open", v["reading"]})), std::exception);
  EXPECT_THROW(store->call("importParties", json::array({"customer", customers, again["reading"].dump()})), std::exception);
  EXPECT_EQ(count("SELECT count(*) AS n FROM customer"), 2);
}

}  // namespace
}  // namespace kestro::testing
