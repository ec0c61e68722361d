/*
 * Saves customers and suppliers through the service calls, then reads the rows back to see what
 * was stored or left untouched. A save passes through checks on the open business, the name, the
 * tax numbers, the owning business and the record's version, and a refusal comes back as a result
 * with an error text. The tests share the fixture's database and scope, so the order of saves
 * within a test matters: a second save of a record raises its stored version, and a copy opened
 * earlier then counts as stale. The lookups by name and by tax number work on the rows these saves
 * leave behind.
 */
#include "app/stock/parties.h"

#include <gtest/gtest.h>

#include "tests/stock/purchases_fixture.h"

namespace kestro::stock {
namespace {

using testing::PurchasesTest;

// The builders fill in only id and name, so whatever else a stored row holds comes from the test
// itself, from the scope or from defaults.
class PartiesTest : public PurchasesTest {
 protected:
  data::Customer customer(const std::string& id, const std::string& name) {
    data::Customer c;
    c.id = id;
    c.name = name;
    return c;
  }
  Supplier supplier(const std::string& id, const std::string& name) {
    Supplier s;
    s.id = id;
    s.name = name;
    return s;
  }
  // ASSERT_TRUE in a helper returns from the helper only. After a failed save the test carries on,
  // so later failures in the same test may just follow from this one.
  void saveOk(const data::Customer& c) { ASSERT_TRUE(saveCustomer(db(), scope, c).ok); }
};

TEST_F(PartiesTest, RefusalsComeInOrderAndWriteNothing) {
  struct Case {
    std::string name;
    std::string tin;
    std::string vat;
    std::int64_t creditLimit;
    std::string error;
  };
  // The case with TIN 123 and VAT number 12 has two faults and expects the TIN's text, which fixes
  // the order: only the first fault is reported. The other cases have one fault each.
  const Case cases[] = {
      {"  ", "", "", 0, "A customer needs a name."},
      {"Moyo", "12345 67890", "", 0, "TIN must be digits only"},
      {"Moyo", "123456789", "", 0, "TIN must be exactly 10 digits (this one has 9)"},
      {"Moyo", "", "12345678a", 0, "VAT number must be digits only"},
      {"Moyo", "", "1234567890", 0, "VAT number must be exactly 9 digits (this one has 10)"},
      {"Moyo", "123", "12", 0, "TIN must be exactly 10 digits (this one has 3)"},
      {"Moyo", "", "", -1, "A credit limit cannot be negative."},
  };
  for (const Case& c : cases) {
    data::Customer record = customer("c1", c.name);
    record.tin = c.tin;
    record.vatNumber = c.vat;
    record.creditLimit = c.creditLimit;
    const PartySaveResult r = saveCustomer(db(), scope, record);
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.error.value_or(""), c.error);
  }
  // Counted after the whole loop: the cases share the id c1, so a single one that slipped through
  // would leave a row here.
  EXPECT_EQ(rows("customer"), 0);

  const PartySaveResult noName = saveSupplier(db(), scope, supplier("s1", ""));
  EXPECT_EQ(noName.error.value_or(""), "A supplier needs a name.");
  Supplier badVat = supplier("s1", "Bulawayo Cement");
  badVat.vatNumber = "12345";
  EXPECT_EQ(saveSupplier(db(), scope, badVat).error.value_or(""),
            "VAT number must be exactly 9 digits (this one has 5)");
  // A default scope names no business, and the save is refused even though the record itself is
  // good.
  EXPECT_EQ(saveCustomer(db(), StockScope{}, customer("c1", "Moyo")).error.value_or(""),
            "No business is open.");
  EXPECT_EQ(rows("supplier"), 0);
  EXPECT_EQ(rows("customer"), 0);
}

TEST_F(PartiesTest, NewCustomerIsStoredTrimmedWithEmptyNumbersAsNull) {
  // Only the outer blanks go. The three inside the name are kept, unlike in supplierForName, which
  // closes them up when it adds a supplier.
  data::Customer c = customer("c1", "  Tendai   Moyo ");
  c.tin = "";
  // A lone blank is trimmed to nothing and then stored as null, the same as the empty TIN, so
  // neither reaches the check on digits.
  c.vatNumber = " ";
  c.phone = " 0772 123 456 ";
  c.creditLimit = 50000;
  saveOk(c);
  const auto stored = repos.customerById("c1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Tendai   Moyo");
  // The record sets neither businessId nor updatedBy; both come from the scope of the save.
  EXPECT_EQ(stored->businessId, "biz");
  EXPECT_FALSE(stored->tin);
  EXPECT_FALSE(stored->vatNumber);
  EXPECT_EQ(stored->phone.value_or(""), "0772 123 456");
  EXPECT_EQ(stored->creditLimit, 50000);
  EXPECT_EQ(stored->updatedBy.value_or(""), "owner");
}

TEST_F(PartiesTest, SaveFromAnOlderVersionIsRefusedAndWritesNothing) {
  saveOk(customer("c1", "Moyo"));  // version 1
  // Both copies are taken at version 1. The counter's save moves the row to version 2, while desk
  // still carries 1 and no longer matches.
  data::Customer desk = *repos.customerById("c1");
  data::Customer counter = desk;
  counter.name = "Moyo Traders";
  // Saving as another user lets the refusal show who made the change: it gives the display name of
  // the last user to save, not the id "clerk".
  const StockScope clerk{"biz", "branch", "clerk"};
  ASSERT_TRUE(saveCustomer(db(), clerk, counter).ok);  // now version 2

  desk.name = "Moyo & Sons";
  const PartySaveResult r = saveCustomer(db(), scope, desk);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.value_or(""),
            "Rudo Dube changed this customer on 5 Mar 2026, 10:00, after you opened it, so your "
            "changes were not saved. Close it and open it again to see what changed, then make "
            "your change again.");
  const auto stored = repos.customerById("c1");
  EXPECT_EQ(stored->name, "Moyo Traders");
  EXPECT_EQ(stored->version, 2);

  // The supplier is never read back, so its version stays as it was built. That matches the stored
  // 1 on the second save, which raises the row to 2, and the third save is then refused.
  Supplier s = supplier("s1", "Bulawayo Cement");
  ASSERT_TRUE(saveSupplier(db(), scope, s).ok);
  s.name = "Bulawayo Cement (Pvt) Ltd";
  ASSERT_TRUE(saveSupplier(db(), scope, s).ok);  // opened at 1, stored 1: goes through
  s.name = "Stale";
  EXPECT_NE(saveSupplier(db(), scope, s).error.value_or("").find("changed this supplier"), std::string::npos);
}

TEST_F(PartiesTest, RecordsOfAnotherBusinessAreNotOverwritten) {
  // These rows go in by plain SQL, since a save files its record under the business of the scope
  // and could not place one with another business.
  db().run("INSERT INTO business (id, name, created_at) VALUES ('other', 'Other', '2026-01-01')");
  db().run("INSERT INTO customer (id, business_id, name) VALUES ('c9', 'other', 'Theirs')");
  db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s9', 'other', 'Theirs')");
  // The id alone decides: the record in hand is new to this business, but a row with that id
  // exists elsewhere, so the save must neither update it nor add another.
  EXPECT_EQ(saveCustomer(db(), scope, customer("c9", "Ours")).error.value_or(""),
            "That customer is on another business's records, so it was not saved.");
  EXPECT_EQ(saveSupplier(db(), scope, supplier("s9", "Ours")).error.value_or(""),
            "That supplier is on another business's records, so it was not saved.");
  EXPECT_EQ(db().queryOne("SELECT name FROM customer WHERE id = 'c9'")->text("name"), "Theirs");
  EXPECT_EQ(db().queryOne("SELECT name FROM supplier WHERE id = 's9'")->text("name"), "Theirs");
}

TEST_F(PartiesTest, SupplierSaveLeavesItsTaxClearanceAlone) {
  ASSERT_TRUE(saveSupplier(db(), scope, supplier("s1", "Bulawayo Cement")).ok);
  // Written past the service, this leaves the version at 1. The save below therefore matches, and
  // it alone brings the version to 2.
  db().run(
      "UPDATE supplier SET clearance_number = 'ITF263/1', clearance_to = '2026-12-31', "
      "clearance_source = 'contracting' WHERE id = 's1'");
  SupplierService suppliers(db());
  Supplier opened = *suppliers.supplierById("s1");
  opened.clearanceNumber = "forged";  // whatever the editor sends back is not written
  opened.phone = "0292 123";
  ASSERT_TRUE(saveSupplier(db(), scope, opened).ok);
  const Supplier stored = *suppliers.supplierById("s1");
  EXPECT_EQ(stored.clearanceNumber.value_or(""), "ITF263/1");
  EXPECT_EQ(stored.clearanceTo.value_or(""), "2026-12-31");
  EXPECT_EQ(stored.phone.value_or(""), "0292 123");
  EXPECT_EQ(stored.version, 2);
}

TEST_F(PartiesTest, DuplicateNumbersWarnButDoNotBlockTheSave) {
  data::Customer first = customer("c1", "Moyo Traders");
  first.tin = "2000123456";
  first.vatNumber = "100200300";
  saveOk(first);
  data::Customer off = customer("c2", "Old Moyo");
  off.tin = "2000999999";
  off.active = false;
  saveOk(off);
  // The list must hold switched-off customers too, or the clash with the one that is off would go
  // unseen.
  const std::vector<Party> list = partiesOfCustomers(repos.listAllCustomers("biz"));

  struct Case {
    std::string tin;
    std::string vat;
    // The id of the record being edited, which is left out of the comparison. The value "new"
    // matches no stored id, so nothing is left out.
    std::string editing;
    std::string expected;  // the warning, or "" for none
  };
  // Numbers are compared by their digits, so 2000 123 456 meets the stored 2000123456, while the
  // warning repeats the number as typed. In the second case both numbers clash with the same
  // customer, and the VAT number is the one reported.
  const Case cases[] = {
      {"2000 123 456", "", "new",
       "TIN 2000 123 456 is already on file for Moyo Traders. If this is the same customer, change "
       "Moyo Traders instead, so everything with them stays on one account."},
      {"2000123456", "100-200-300", "new",
       "VAT number 100-200-300 is already on file for Moyo Traders. If this is the same customer, "
       "change Moyo Traders instead, so everything with them stays on one account."},
      {"2000999999", "", "new",
       "TIN 2000999999 is already on file for Old Moyo (switched off). If this is the same "
       "customer, change Old Moyo instead, so everything with them stays on one account."},
      {"2000123456", "", "c1", ""},  // its own number
      {"", "", "new", ""},
      {"1111111111", "", "new", ""},
  };
  for (const Case& c : cases) {
    const auto clash = duplicateParty(list, c.tin, c.vat, c.editing);
    // The clash says which kind of number met, and this picks the matching typed text for the
    // warning.
    const std::string typed = clash && clash->word == "TIN" ? c.tin : c.vat;
    EXPECT_EQ(clash ? duplicateWarning(PartyKind::Customer, *clash, typed) : "", c.expected);
  }

  data::Customer twin = customer("c3", "Moyo T.");
  twin.tin = "2000123456";
  saveOk(twin);
  EXPECT_EQ(rows("customer"), 3);
}

TEST_F(PartiesTest, CustomerByNameFindsTheOneActiveCustomerMeant) {
  saveOk(customer("a1", "Tendai Moyo"));
  saveOk(customer("a2", "Tendai Moyo"));
  saveOk(customer("b1", "Rudo Dube"));
  data::Customer off = customer("b2", "Rudo Dube");
  off.active = false;
  saveOk(off);
  data::Customer gone = customer("c1", "Farai Ncube");
  gone.active = false;
  saveOk(gone);

  struct Case {
    std::string typed;
    std::string expectedId;  // "" for none
  };
  // A name has to match in full once case and blanks are evened out, so a first name alone finds
  // nobody. Two active matches give none rather than the first, as nothing tells which was meant.
  const Case cases[] = {
      {"Tendai Moyo", ""},      // two active customers of that name
      {"Rudo Dube", "b1"},      // the switched-off twin does not count
      {"  rudo   DUBE ", "b1"},  // case, outer and doubled inner blanks
      {"Farai Ncube", ""},      // only a switched-off match
      {"   ", ""},
      {"Rudo", ""},
  };
  for (const Case& c : cases) {
    const auto found = customerByName(repos, "biz", c.typed);
    EXPECT_EQ(found ? found->id : "", c.expectedId) << c.typed;
  }
}

TEST_F(PartiesTest, SwitchingOffKeepsTheRowButNotTheOffer) {
  saveOk(customer("c1", "Moyo"));
  // Read back first so that the record carries the stored version; the save compares the two.
  data::Customer c = *repos.customerById("c1");
  c.active = false;
  saveOk(c);
  EXPECT_EQ(rows("customer"), 1);
  EXPECT_TRUE(customersOnFile(db(), scope).empty());
  EXPECT_TRUE(customersOnFile(db(), StockScope{}).empty());
}

TEST_F(PartiesTest, SupplierForNameMatchesLooselyAndFillsAMissingVatNumber) {
  SupplierService suppliers(db());
  // The switched-off twin is saved first and has the lower id, so neither the order of saving nor
  // the id can be what picks s1.
  Supplier off = supplier("s0", "Bulawayo Cement");
  off.active = false;
  ASSERT_TRUE(saveSupplier(db(), scope, off).ok);
  ASSERT_TRUE(saveSupplier(db(), scope, supplier("s1", "Bulawayo Cement")).ok);

  EXPECT_EQ(suppliers.supplierForName("biz", "  bulawayo   CEMENT ", std::string("100200300"), std::nullopt),
            "s1");  // the active one before the switched-off one
  EXPECT_EQ(suppliers.supplierById("s1")->vatNumber.value_or(""), "100200300");
  EXPECT_EQ(suppliers.supplierForName("biz", "Bulawayo Cement", std::string("999999999"), std::nullopt), "s1");
  EXPECT_EQ(suppliers.supplierById("s1")->vatNumber.value_or(""), "100200300");  // never overwritten

  // No supplier has this name, so one is added and its id returned. Blanks inside the name are
  // closed up and the TIN is trimmed before they are stored.
  const std::string added = suppliers.supplierForName(
      "biz", " Mutare   Timber ", std::nullopt, NewSupplierDetails{std::string(" 2000123456 "), std::nullopt,
                                                                   std::string("020 6400")});
  const Supplier s = *suppliers.supplierById(added);
  EXPECT_EQ(s.name, "Mutare Timber");
  EXPECT_EQ(s.tin.value_or(""), "2000123456");
  EXPECT_EQ(s.phone.value_or(""), "020 6400");
  EXPECT_TRUE(s.active);
}

}  // namespace
}  // namespace kestro::stock
