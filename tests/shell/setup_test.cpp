/*
 * Checks that setting up a business writes a complete set of records to a real database, or none
 * at all. Answers go through setUpBusiness, and the tests read the result back through the
 * repository, plain SQL and the accounting service. Bad answers must be refused with the exact
 * sentence shown to the person. Sample products are checked twice over: as stock with layers, and
 * as opening journals that agree with those layers. A database takes one business, so a test that
 * needs several opens a new database for each.
 */
#include "app/shell/setup.h"

#include <gtest/gtest.h>

#include <set>

#include "app/books/accounting_service.h"
#include "app/data/core_repository.h"
#include "app/shell/setup_wizard.h"
#include "app/state/open_database.h"
#include "app/state/pins.h"
#include "tests/support/test_db.h"

namespace kestro::shell {
namespace {

// The query must return a row and name its number n, as an aggregate with AS n does.
std::int64_t count(data::DbHandle& db, const std::string& sql, const data::Params& params = {}) {
  return db.queryOne(sql, params)->integer("n");
}

// A full set of answers that setUpBusiness accepts. Tests change one thing in it, so a refusal can
// be traced to that change.
SetupAnswers answers(std::string industry = "general_retail", bool samples = false) {
  SetupAnswers a;
  a.businessName = "Zvomuya Hardware (Pvt) Ltd";
  a.tradingName = "Zvomuya Hardware";
  a.address = "12 Main Street, Gweru";
  a.baseCurrency = "USD";
  a.vatRegistered = false;
  a.industry = std::move(industry);
  // Reads a.industry and not the parameter, which was moved from on the line above.
  a.costingMethod = std::string(costingMethodForIndustry(a.industry));
  a.branchName = "Main Branch";
  a.ownerName = "Tendai Moyo";
  a.ownerPin = "2468";
  a.loadSamples = samples;
  return a;
}

class SetUpBusiness : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so each starts with an empty database. It is
  // declared before repos, which is built on its handle and must be destroyed first.
  testing::TempDatabase t;
  data::CoreRepository repos{t.db()};
};

TEST_F(SetUpBusiness, MakesTheBusinessWithItsBooksBranchTillAndOwner) {
  SetupAnswers a = answers("hardware");
  a.vatRegistered = true;
  a.vatNumber = "220123456";
  a.tillLabel = "";
  const SetupIds ids = setUpBusiness(t.db(), a);

  auto business = repos.getBusiness();
  ASSERT_TRUE(business);
  EXPECT_EQ(business->id, ids.businessId);
  EXPECT_EQ(business->name, "Zvomuya Hardware (Pvt) Ltd");
  EXPECT_EQ(business->vatNumber, "220123456");
  EXPECT_EQ(business->industry, "hardware");
  EXPECT_EQ(business->costingMethod, "fifo");
  EXPECT_EQ(business->incomeTaxBp, 2400);
  EXPECT_EQ(business->aidsLevyBp, 300);
  EXPECT_EQ(business->receiptWidthMm, 80);
  EXPECT_EQ(business->autoLockMinutes, 0);
  EXPECT_FALSE(business->tin);

  // A lower bound, so the chart of accounts can grow without breaking this test.
  EXPECT_GT(count(t.db(), "SELECT COUNT(*) AS n FROM account WHERE business_id = ?1", {ids.businessId}), 40);
  EXPECT_GT(count(t.db(), "SELECT COUNT(*) AS n FROM asset_class WHERE business_id = ?1", {ids.businessId}), 0);

  auto branch = repos.getBranch(ids.branchId);
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->timezone, "Africa/Harare");
  EXPECT_EQ(branch->address, "12 Main Street, Gweru");
  auto till = repos.getTill(ids.tillId);
  ASSERT_TRUE(till);
  EXPECT_EQ(till->deviceLabel, "Till 1");  // an empty label gets the first till's
  EXPECT_EQ(till->invoicePrefix, "INV");
  EXPECT_FALSE(till->fiscalDeviceId);

  auto staff = repos.listStaff(ids.businessId);
  ASSERT_EQ(staff.size(), 1u);
  EXPECT_EQ(staff[0].role, "owner");
  EXPECT_TRUE(staff[0].mayUseDesk);
  EXPECT_FALSE(staff[0].permissions);
  // The stored value must accept the PIN, yet not contain it as readable text.
  EXPECT_TRUE(state::verifyPin("2468", staff[0].pinHash));
  EXPECT_EQ(staff[0].pinHash.find("2468"), std::string::npos);

  // A later look-up by business must arrive at the same till that set-up returned.
  EXPECT_EQ(state::existingIds(t.db(), ids.businessId).tillId, ids.tillId);
  EXPECT_EQ(count(t.db(), "SELECT COUNT(*) AS n FROM product"), 0);  // no samples asked for
}

TEST_F(SetUpBusiness, NotRegisteredForVatStoresNoVatNumber) {
  SetupDraft draft;
  draft.businessName = "  Rudo's Grocer  ";
  draft.address = "Stand 4, Chitungwiza";
  draft.vatRegistered = false;
  draft.vatNumber = "220999999";  // typed before registration was switched off
  draft.tradingName = "   ";
  draft.ownerName = "Rudo";
  draft.ownerPin = draft.confirmPin = "1357";
  // Turning a draft into answers trims the names, turns a blank optional name into no value, and
  // drops a VAT number once registration is off.
  const SetupAnswers a = answersFromDraft(draft);
  EXPECT_EQ(a.businessName, "Rudo's Grocer");
  EXPECT_FALSE(a.tradingName);
  EXPECT_FALSE(a.vatNumber);
  EXPECT_EQ(a.tillLabel, "Till 1");

  // The second half skips the draft, so setUpBusiness has to drop the number by itself.
  SetupAnswers sent = answers();
  sent.vatNumber = "220999999";  // a caller that kept the number anyway
  setUpBusiness(t.db(), sent);
  EXPECT_FALSE(repos.getBusiness()->vatNumber);
}

TEST_F(SetUpBusiness, AFailingInsertLeavesNothingAndTheRetryMakesOneBusiness) {
  // In SQLite, ABORT undoes just the failing statement and leaves earlier ones in place. Empty
  // tables below therefore show that set-up rolls back its other inserts itself.
  t.db().exec("CREATE TRIGGER refuse_staff BEFORE INSERT ON staff BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  EXPECT_THROW(setUpBusiness(t.db(), answers("grocery", true)), data::SqlError);
  for (const char* table : {"business", "account", "asset_class", "branch", "till", "staff", "product", "inventory",
                            "stock_layer"}) {
    // A table name cannot be a bound parameter in SQL, so it is joined into the text from the
    // fixed list above.
    EXPECT_EQ(count(t.db(), std::string("SELECT COUNT(*) AS n FROM ") + table), 0) << table;
  }

  t.db().exec("DROP TRIGGER refuse_staff;");
  // Succeeds only because nothing was left behind: a surviving business row would bring the
  // refusal that the next call expects.
  setUpBusiness(t.db(), answers("grocery", true));
  try {
    setUpBusiness(t.db(), answers());
    FAIL() << "a second business was made";
  } catch (const SetupError& e) {
    EXPECT_STREQ(e.what(), "A business is already set up on this machine.");
  }
  EXPECT_EQ(count(t.db(), "SELECT COUNT(*) AS n FROM business"), 1);
  EXPECT_EQ(count(t.db(), "SELECT COUNT(*) AS n FROM staff"), 1);
}

TEST_F(SetUpBusiness, RefusesAPinThatIsNotFourToSixDigits) {
  // Covers both sides of the length limit, a letter, and a leading space, which is not trimmed
  // away. The last entry is four full-width digits, which look like numbers but are not ASCII
  // digits.
  for (const char* pin : {"", "123", "1234567", "12a4", " 1234", "１２３４"}) {
    SetupAnswers a = answers();
    a.ownerPin = pin;
    try {
      setUpBusiness(t.db(), a);
      // Records the failure and carries on, so the remaining PINs are still tried; FAIL would
      // leave the test here.
      ADD_FAILURE() << "accepted the PIN \"" << pin << "\"";
    } catch (const SetupError& e) {
      EXPECT_STREQ(e.what(), "The owner's PIN must be 4 to 6 digits.");
    }
  }
  EXPECT_EQ(count(t.db(), "SELECT COUNT(*) AS n FROM business"), 0);
  SetupAnswers six = answers();
  // Six digits is the longest PIN allowed.
  six.ownerPin = "000000";
  EXPECT_NO_THROW(setUpBusiness(t.db(), six));
}

TEST_F(SetUpBusiness, RefusesWhatTheWizardWouldNotLetThrough) {
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(SetupAnswers&);
    const char* sentence;
  };
  const Case cases[] = {
      {[](SetupAnswers& a) { a.businessName = "  "; }, "Enter the registered business name."},
      {[](SetupAnswers& a) { a.branchName = ""; }, "Enter the branch or shop name."},
      {[](SetupAnswers& a) { a.address = "\t"; }, "Enter the shop's address."},
      {[](SetupAnswers& a) { a.baseCurrency = "EUR"; }, "Choose USD or ZWG as the base currency."},
      {[](SetupAnswers& a) { a.vatRegistered = true; a.vatNumber.reset(); }, "Enter the ZIMRA VAT number."},
      {[](SetupAnswers& a) { a.costingMethod = "lifo"; }, "Choose how stock should be costed."},
      {[](SetupAnswers& a) { a.ownerName = ""; }, "Enter the owner's name."},
      // The parties' own check of a VAT number, and the caps on names.
      {[](SetupAnswers& a) { a.vatRegistered = true; a.vatNumber = "abc"; }, "VAT number must be digits only."},
      {[](SetupAnswers& a) { a.businessName = std::string(121, 'B'); },
       "The business name can be at most 120 characters."},
      {[](SetupAnswers& a) { a.branchName = std::string(121, 'b'); }, "The branch name can be at most 120 characters."},
      {[](SetupAnswers& a) { a.ownerName = std::string(121, 'o'); },
       "The owner's name can be at most 120 characters."},
      {[](SetupAnswers& a) { a.branchName = "Main\nBranch"; },
       "The branch name must be one line of text, without line breaks, tabs or other control characters."},
      {[](SetupAnswers& a) { a.email = "rudo@example.com\r\nBcc: x@example.com"; },
       "The email address must be one line of text, without line breaks, tabs or other control characters."},
  };
  for (const Case& c : cases) {
    // Each row starts again from good answers, so the sentence can come only from its own edit.
    // setupProblem takes no database, so the rules are checked without writing anything.
    SetupAnswers a = answers();
    c.edit(a);
    EXPECT_EQ(setupProblem(a), c.sentence);
  }
  // The unedited answers must pass, or the rows above would prove nothing about their edits.
  EXPECT_FALSE(setupProblem(answers()));
  // 120 characters, counted as characters rather than bytes, are kept.
  SetupAnswers longest = answers();
  // Each \xc3\xa9 pair is one two-byte character: 118 + 2 makes 120 characters but 122 bytes,
  // which a byte count would refuse.
  longest.businessName = std::string(118, 'B') + "\xc3\xa9\xc3\xa9";
  EXPECT_FALSE(setupProblem(longest));
}

// The samples as stored, by SKU.
struct StoredSample {
  std::int64_t cost;
  std::int64_t price;
  bool trackExpiry;
  // Quantities are in thousandths of a unit, so 200'000 means 200.
  std::int64_t onHand;
  std::int64_t reorder;
  // Counts every layer of the product, whatever its source or cost.
  std::int64_t layers;
  // Sums just the opening layers whose unit cost equals the product's cost price, so a layer at a
  // wrong cost shows up as a shortfall against onHand.
  std::int64_t layerQty;
};

std::map<std::string, StoredSample> storedSamples(data::DbHandle& db, const std::string& branchId) {
  std::map<std::string, StoredSample> out;
  // The inner join leaves out a product with no inventory row in this branch, so a check on the
  // number of samples also covers their inventory rows. COALESCE turns the empty sum of a product
  // without layers into 0.
  for (const data::Row& r : db.query(
           "SELECT p.sku, p.cost_price, p.selling_price, p.track_expiry, i.quantity_on_hand_milli AS on_hand, "
           "i.reorder_level_milli AS reorder, "
           "(SELECT COUNT(*) FROM stock_layer l WHERE l.product_id = p.id) AS layers, "
           "(SELECT COALESCE(SUM(l.qty_remaining_milli), 0) FROM stock_layer l WHERE l.product_id = p.id AND "
           " l.source = 'opening' AND l.unit_cost = p.cost_price) AS layer_qty "
           "FROM product p JOIN inventory i ON i.product_id = p.id AND i.branch_id = ?1",
           {branchId})) {
    // The values must follow the field order of StoredSample, as nothing here names them.
    out[r.text("sku")] = {r.integer("cost_price"), r.integer("selling_price"), r.integer("track_expiry") == 1,
                          r.integer("on_hand"),    r.integer("reorder"),       r.integer("layers"),
                          r.integer("layer_qty")};
  }
  return out;
}

// One opening journal per sample with stock, balanced, and Inventory worth exactly the layers.
void expectSampleStockInTheBooks(data::DbHandle& db, const std::string& businessId) {
  books::AccountingService books(db);
  // Each layer is rounded half up before the sum, not the total afterwards. For 200 units at 30
  // this gives (200000 * 30 + 500) / 1000 = 6000 in integer division.
  const std::int64_t layers =
      count(db, "SELECT COALESCE(SUM((qty_remaining_milli * unit_cost + 500) / 1000), 0) AS n FROM stock_layer");
  EXPECT_EQ(books.balanceOf(businessId, "1200"), layers);
  // Owner's Capital is credited, and balanceOf gives a credit balance as a negative number.
  EXPECT_EQ(books.balanceOf(businessId, "3000"), -layers);
  // An opening journal carries the product's id as its source_id. Layers that cost nothing are
  // left out on both sides, since they have no value to post.
  EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'opening' AND source_id IN "
                      "(SELECT product_id FROM stock_layer WHERE unit_cost > 0)"),
            count(db, "SELECT COUNT(*) AS n FROM stock_layer WHERE unit_cost > 0"));
  EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM journal_entry WHERE source <> 'opening'"), 0);
}

TEST_F(SetUpBusiness, SamplesOfEachIndustry) {
  // Pharmacy: FEFO chosen, expiry tracked, every sample on the shelf at cost.
  const SetupIds ids = setUpBusiness(t.db(), answers("pharmacy", true));
  EXPECT_EQ(repos.getBusiness()->costingMethod, "fefo");
  auto stored = storedSamples(t.db(), ids.branchId);
  ASSERT_EQ(stored.size(), 4u);
  const StoredSample& ors = stored.at("ORS-01");
  EXPECT_EQ(ors.cost, 30);
  EXPECT_EQ(ors.price, 60);
  EXPECT_TRUE(ors.trackExpiry);
  EXPECT_EQ(ors.onHand, 200'000);
  EXPECT_EQ(ors.reorder, 40'000);
  EXPECT_EQ(ors.layers, 1);
  EXPECT_EQ(ors.layerQty, 200'000);
  EXPECT_EQ(repos.listProducts(ids.businessId).front().hsCode.has_value(), true);
  // The books take in what the samples put on the shelf: each product's opening stock, posted
  // against Owner's Capital on the day the shop was set up.
  expectSampleStockInTheBooks(t.db(), ids.businessId);

  struct Case {
    const char* industry;
    std::size_t samples;
    bool trackExpiry;
  };
  // An unknown industry still gets three samples, while "other" gets none; its books must then
  // balance at zero.
  for (const Case& c : {Case{"grocery", 5, true}, Case{"hardware", 5, false}, Case{"restaurant", 3, false},
                        Case{"other", 0, false}, Case{"no-such-industry", 3, false}}) {
    // The fixture's database already holds the pharmacy, and a second business there would be
    // refused.
    testing::TempDatabase other;
    SetupAnswers a = answers(c.industry, true);
    const SetupIds made = setUpBusiness(other.db(), a);
    auto rows = storedSamples(other.db(), made.branchId);
    EXPECT_EQ(rows.size(), c.samples) << c.industry;
    expectSampleStockInTheBooks(other.db(), made.businessId);
    for (const auto& [sku, row] : rows) EXPECT_EQ(row.trackExpiry, c.trackExpiry) << c.industry << " " << sku;
    if (std::string(c.industry) == "restaurant") {
      // Made to order: an inventory row with nothing on hand and no layer.
      for (const char* sku : {"FOOD-001", "FOOD-002"}) {
        EXPECT_EQ(rows.at(sku).onHand, 0) << sku;
        EXPECT_EQ(rows.at(sku).layers, 0) << sku;
      }
      EXPECT_EQ(rows.at("FOOD-003").layers, 1);
    }
  }
}

TEST_F(SetUpBusiness, LoadingSamplesAgainAddsNoSecondProductUnderASku) {
  const SetupIds ids = setUpBusiness(t.db(), answers("liquor", true));
  // The return value is the number of products added, so a repeat for the same industry gives 0.
  EXPECT_EQ(loadSampleProducts(t.db(), ids.businessId, ids.branchId, "liquor"), 0);
  EXPECT_EQ(count(t.db(), "SELECT COUNT(*) AS n FROM product"), 3);
  EXPECT_EQ(count(t.db(), "SELECT COUNT(*) AS n FROM stock_layer"), 3);
  // Another industry's samples still go in, once.
  EXPECT_EQ(loadSampleProducts(t.db(), ids.businessId, ids.branchId, "clothing"), 2);
  EXPECT_EQ(loadSampleProducts(t.db(), ids.businessId, ids.branchId, "clothing"), 0);
  EXPECT_EQ(loadSampleProducts(t.db(), ids.businessId, ids.branchId, "other"), 0);
  // Three liquor and two clothing SKUs make five.
  EXPECT_EQ(count(t.db(), "SELECT COUNT(DISTINCT sku) AS n FROM product"), 5);
  // Nothing is taken into the books twice.
  expectSampleStockInTheBooks(t.db(), ids.businessId);
}

}  // namespace
}  // namespace kestro::shell
