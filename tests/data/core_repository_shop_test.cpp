/*
 * Checks how the repository reads and saves the shop's settings, a till's fiscal counters and
 * staff rights. Values outside their range are put straight into the table and must come back as
 * defaults, so a damaged row still gives a usable record. Saves go through the repository and are
 * read back, which shows where it keeps, clears, raises or filters a value instead of storing what
 * it was given.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

using data::Business;
using ::testing::ElementsAre;

// These overloads turn plain and optional fields into text, so that one table of cases can compare
// fields of different types. An unset optional becomes the word null, which keeps it apart from an
// empty string or a zero.
std::string show(const std::optional<std::string>& v) { return v ? *v : "null"; }
std::string show(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }
std::string show(std::int64_t v) { return std::to_string(v); }
std::string show(bool v) { return v ? "true" : "false"; }
// Has to stand after the plain bool overload: without that one in sight, show(*v) would convert
// the bool to an integer and give 1 instead of true.
std::string show(const std::optional<bool>& v) { return v ? show(*v) : "null"; }

using ShopTest = RepoTest;

TEST_F(ShopTest, NoBusinessReadsNone) {
  // A second database without a business row is needed here, because the fixture's own repository
  // already holds the business biz.
  TempDatabase empty;
  data::CoreRepository r(empty.db());
  EXPECT_FALSE(r.getBusiness().has_value());
}

TEST_F(ShopTest, FreshBusinessReadsItsDefaults) {
  auto b = repo.getBusiness();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, "biz");
  EXPECT_EQ(b->industry, "general_retail");
  EXPECT_EQ(b->costingMethod, "fifo");
  EXPECT_EQ(b->discountThresholdPct, 10);
  EXPECT_EQ(b->receiptWidthMm, 80);
  EXPECT_EQ(b->incomeTaxBp, 2400);
  EXPECT_EQ(b->aidsLevyBp, 300);
  EXPECT_EQ(b->vatThresholdMinor, 2500000);
  EXPECT_EQ(b->vatThresholdChecked, "2026-10-07");
  EXPECT_EQ(b->vatCategory, std::nullopt);
  EXPECT_EQ(b->contracting, false);
  EXPECT_EQ(b->restaurant, false);
  EXPECT_EQ(b->foodCostTargetBp, 3500);
  EXPECT_EQ(b->fiscalCloseWithShift, "ask");
  EXPECT_EQ(b->contractRevenue, "certificate");
  EXPECT_EQ(b->whtBp, 3000);
  EXPECT_EQ(b->whtThresholdMinor, 100000);
  EXPECT_EQ(b->legalForm, std::nullopt);
  EXPECT_TRUE(b->pricesIncludeVat);
  EXPECT_FALSE(b->vatRegistered);
}

// Each case overwrites one column of the same business row and then reads that column alone, so
// values left by earlier cases do no harm. Columns often come in pairs, a refused value and an
// accepted one: a receipt width of 70 reads as 80, while 58 is kept. The UPDATE itself succeeds in
// the refused cases too, so the default is chosen when the row is read.
TEST_F(ShopTest, GetBusinessReadsOutOfRangeValuesAsDefaults) {
  struct Case {
    const char* column;
    data::Value stored;
    std::function<std::string(const Business&)> read;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fiscal_close_with_shift", "sometimes", [](const Business& b) { return show(b.fiscalCloseWithShift); }, "ask"},
      {"fiscal_close_with_shift", "always", [](const Business& b) { return show(b.fiscalCloseWithShift); }, "always"},
      {"vat_category", "E", [](const Business& b) { return show(b.vatCategory); }, "null"},
      {"vat_category", "C", [](const Business& b) { return show(b.vatCategory); }, "C"},
      {"legal_form", "llc", [](const Business& b) { return show(b.legalForm); }, "null"},
      {"legal_form", "pbc", [](const Business& b) { return show(b.legalForm); }, "pbc"},
      {"contract_revenue", "other", [](const Business& b) { return show(b.contractRevenue); }, "certificate"},
      {"contract_revenue", "completion", [](const Business& b) { return show(b.contractRevenue); }, "completion"},
      {"costing_method", "lifo", [](const Business& b) { return b.costingMethod; }, "fifo"},
      {"costing_method", "wac", [](const Business& b) { return b.costingMethod; }, "wac"},
      {"industry", "", [](const Business& b) { return b.industry; }, "general_retail"},
      {"receipt_width_mm", std::int64_t{70}, [](const Business& b) { return show(b.receiptWidthMm); }, "80"},
      {"receipt_width_mm", std::int64_t{58}, [](const Business& b) { return show(b.receiptWidthMm); }, "58"},
      {"income_tax_bp", std::int64_t{-5}, [](const Business& b) { return show(b.incomeTaxBp); }, "2400"},
      {"income_tax_bp", std::int64_t{20000}, [](const Business& b) { return show(b.incomeTaxBp); }, "2400"},
      {"income_tax_bp", std::int64_t{2500}, [](const Business& b) { return show(b.incomeTaxBp); }, "2500"},
      {"aids_levy_bp", std::int64_t{10001}, [](const Business& b) { return show(b.aidsLevyBp); }, "300"},
      {"discount_threshold_pct", 150.0, [](const Business& b) { return std::to_string(b.discountThresholdPct); }, "10.000000"},
      {"discount_threshold_pct", 12.5, [](const Business& b) { return std::to_string(b.discountThresholdPct); }, "12.500000"},
      {"cash_rounding", std::int64_t{-5}, [](const Business& b) { return show(b.cashRounding); }, "0"},
      {"auto_lock_minutes", std::int64_t{-3}, [](const Business& b) { return show(b.autoLockMinutes); }, "0"},
      {"food_cost_target_bp", std::int64_t{0}, [](const Business& b) { return show(b.foodCostTargetBp); }, "3500"},
      {"wht_bp", std::int64_t{-1}, [](const Business& b) { return show(b.whtBp); }, "3000"},
      {"wht_threshold_minor", std::int64_t{-1}, [](const Business& b) { return show(b.whtThresholdMinor); }, "100000"},
      {"vat_threshold_minor", std::int64_t{0}, [](const Business& b) { return show(b.vatThresholdMinor); }, "2500000"},
      {"contracting", std::int64_t{2}, [](const Business& b) { return show(b.contracting); }, "false"},
      {"restaurant", std::int64_t{1}, [](const Business& b) { return show(b.restaurant); }, "true"},
      {"vat_registered", "1", [](const Business& b) { return show(b.vatRegistered); }, "true"},
  };
  for (const auto& c : cases) {
    // Many cases share the same check, so the trace names the column in a failure. SQL cannot bind
    // a column name as a parameter, which is why it is joined into the statement and only the
    // value is bound.
    SCOPED_TRACE(std::string(c.column));
    // The column names are this test's own constants.
    t->run(std::string("UPDATE business SET ") + c.column + " = ?1", {c.stored});
    auto b = repo.getBusiness();
    ASSERT_TRUE(b);
    EXPECT_EQ(c.read(*b), c.expected);
  }
}

// An unset optional means that the caller does not know the setting, and updateBusiness then keeps
// the stored value. This lets an older or smaller form save the name without wiping the VAT
// category, threshold, check date or legal form.
TEST_F(ShopTest, UpdateBusinessKeepsVatSettingsASaveDoesNotCarry) {
  auto b = *repo.getBusiness();
  b.vatCategory = "B";
  b.vatThresholdMinor = 3000000;
  b.vatThresholdChecked = "2026-05-01";
  b.legalForm = "company";
  repo.updateBusiness(b);

  // A settings screen that knows nothing of them saves a record without them.
  Business save = *repo.getBusiness();
  save.name = "Chipo's Hardware (Pvt) Ltd";
  save.vatCategory.reset();
  save.vatThresholdMinor.reset();
  save.vatThresholdChecked.reset();
  save.legalForm.reset();
  repo.updateBusiness(save);

  auto after = *repo.getBusiness();
  EXPECT_EQ(after.name, "Chipo's Hardware (Pvt) Ltd");
  EXPECT_EQ(after.vatCategory, "B");
  EXPECT_EQ(after.vatThresholdMinor, 3000000);
  EXPECT_EQ(after.vatThresholdChecked, "2026-05-01");
  EXPECT_EQ(after.legalForm, "company");

  // Given empty, a nullable setting is cleared.
  save.vatCategory = "";
  // The other three settings are still unset in this record, so this save clears the category
  // alone. Empty text is the way to clear, as unset already means keep.
  repo.updateBusiness(save);
  EXPECT_EQ(repo.getBusiness()->vatCategory, std::nullopt);
}

TEST_F(ShopTest, UpdateBusinessClearsRegistrationDateWhenNotRegistered) {
  auto b = *repo.getBusiness();
  b.vatRegistered = true;
  b.vatRegisteredFrom = "2025-07-01";
  repo.updateBusiness(b);
  EXPECT_EQ(repo.getBusiness()->vatRegisteredFrom, "2025-07-01");

  b.vatRegistered = false;
  // The record still carries 2025-07-01 at this second save. The date goes because the
  // registration flag is false, not because the caller removed it.
  repo.updateBusiness(b);
  EXPECT_EQ(repo.getBusiness()->vatRegisteredFrom, std::nullopt);
}

// Each counter moves on its own to the larger of the stored and the given number, and an unset one
// stays. The cases build on one another, so their order matters: the 9 expected for the invoice in
// the third case was stored by the first. Letting a counter fall would give out a number a second
// time.
TEST_F(ShopTest, FiscalCountersNeverGoDown) {
  repo.setFiscalCounters("till", {5, 3, 7});
  struct Case {
    data::FiscalCounters given;
    std::int64_t receipt, day, invoice;
  };
  const std::vector<Case> cases = {
      {{2, std::nullopt, 9}, 5, 3, 9},   // a lower receipt number leaves the stored one
      {{std::nullopt, std::nullopt, std::nullopt}, 5, 3, 9},
      {{6, 1, 1}, 6, 3, 9},
      {{100, 4, 10}, 100, 4, 10},
  };
  for (const auto& c : cases) {
    repo.setFiscalCounters("till", c.given);
    auto till = repo.getTill("till");
    ASSERT_TRUE(till);
    EXPECT_EQ(till->nextReceiptGlobalNo, c.receipt);
    EXPECT_EQ(till->nextFiscalDayNo, c.day);
    EXPECT_EQ(till->nextInvoiceNo, c.invoice);
  }
}

TEST_F(ShopTest, StaffPermissionsAreKnownKeysInCanonicalOrderAndOwnersMayUseDesks) {
  auto s = *repo.staffById("owner");
  // The unknown key is dropped and the other two change places, so the result does not depend on
  // the order given. The raw column is read below to show that this happens on saving, not just on
  // reading.
  s.permissions = std::vector<std::string>{"approve", "bogus", "manage"};
  s.mayUseDesk = false;
  repo.updateStaff(s);
  EXPECT_EQ(t->queryOne("SELECT permissions FROM staff WHERE id = 'owner'")->text("permissions"),
            "[\"manage\",\"approve\"]");
  auto read = *repo.staffById("owner");
  EXPECT_THAT(*read.permissions, ElementsAre("manage", "approve"));
  // The record was saved with false, yet an owner reads as allowed. The cashier on the next line
  // shows that this does not hold for other staff.
  EXPECT_TRUE(read.mayUseDesk);
  EXPECT_FALSE(repo.staffById("cashier")->mayUseDesk);
  // Unset permissions stay apart from an empty list.
  EXPECT_FALSE(repo.staffById("cashier")->permissions.has_value());
}

}  // namespace
}  // namespace kestro::testing
