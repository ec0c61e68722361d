// The customer and supplier import: headings, TINs, credit limits, matching and blank cells kept.
#include "app/stock/party_import.h"

#include <gtest/gtest.h>

#include "app/stock/import_text.h"

namespace kestro::testing {
namespace {

// Takes the same path as an import: text to rows, then rows to a preview. The reader's ok flag is
// not looked at, so a refused text would show up here as a preview without rows.
stock::PartyImportPreview readParties(const std::string& text, std::vector<stock::Party> existing = {},
                                      stock::PartyKind kind = stock::PartyKind::Customer) {
  stock::PartyImportOptions o;
  o.kind = kind;
  o.existing = std::move(existing);
  return stock::readPartyRows(stock::readImportText(text).rows, o);
}

TEST(PartyImportReadTest, CellsAndHeadingsAreReadAsPeopleWriteThem) {
  // Headings match whatever their case, outer blanks, hyphens or underscores; one that matches no
  // field gives nothing.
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
  // Amounts are in cents, so 1.5 gives 150. An empty cell means a limit of 0, while no value means
  // the cell cannot be read, as with 1.500,00, where the comma stands after the point.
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
  // The first row carries the name of c-name but the TIN of c-tin, and the TIN decides. The third
  // row repeats that TIN and the fourth that name in other case; the repeats are the errors, not
  // the first use.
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
  // New Shop matches nobody and would be a create, but its credit limit cannot be read, so it
  // counts among the five errors.
  EXPECT_EQ(p.creates, 0);
  EXPECT_EQ(p.updates, 1);
  EXPECT_EQ(p.errors, 5);
  EXPECT_EQ(readParties("name,tin\n").rows.size(), 0u);
}

}  // namespace
}  // namespace kestro::testing
