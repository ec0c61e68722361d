// The fixed-asset actions through the store: saving an asset with its purchase posted, charging
// a closed month once for each currency, disposing of an asset into each account, a register in
// another currency posted at its rates, and the Fixed Assets screen's view of it.
#include <gtest/gtest.h>

#include "app/books/ui/books_module.h"
#include "app/books/ui/books_screens.h"
#include "app/books/asset_classes.h"
#include "app/books/fx_rates.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class AssetActionsTest : public testing::SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    return list;
  }

  void SetUp() override {
    SubsystemActionsTest::SetUp();
    // The classes have to exist before a test builds an asset, because classId looks them up by
    // name and uses the row without checking for none.
    books::ensureAssetClasses(t.db(), "biz");
  }

  std::string classId(const std::string& name) {
    return t.db().queryOne("SELECT id FROM asset_class WHERE business_id = 'biz' AND name = ?1", {name})->text("id");
  }

  // A valid purchase that the tests alter one field at a time. The cost is 12,000.00 in minor
  // units with nothing left at the end, so the whole of it is written off.
  json bakkie(const std::string& paidFrom = "bank", const std::string& currency = "USD") {
    return {{"description", "Toyota Hilux delivery bakkie"},
            {"assetClassId", classId("Motor vehicles (commercial)")},
            {"costMinor", 1200000},
            {"residualMinor", 0},
            {"currency", currency},
            {"acquiredOn", "2025-12-10"},
            {"broughtIntoUse", "2025-12-10"},
            {"supplierName", "Croco Motors"},
            {"paidFrom", paidFrom}};
  }

  // The action's answer is not used; the id is read back as the newest row, and rowid decides
  // between rows created at the same moment. When an asset is saved again this is still the newest
  // row, not necessarily the one saved.
  std::string save(const json& input) {
    store->call("saveFixedAsset", json::array({input}));
    return t.db().queryOne("SELECT id FROM fixed_asset ORDER BY created_at DESC, rowid DESC LIMIT 1")->text("id");
  }

  // Saving refuses by throwing, while charging and disposing answer with an error field, so only
  // the former needs this. An empty string means nothing was thrown.
  std::string thrown(const std::string& action, const json& args) {
    try {
      store->call(action, args);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  json view(const json& args) { return books::assetsScreenView(*store->state(), args); }
};

TEST_F(AssetActionsTest, SaveChargeAndDispose) {
  const std::string id = save(bakkie());
  // Paying from the bank debits 1500 and credits 1010. balanceOf gives debit less credit, so the
  // bank is negative.
  EXPECT_EQ(balanceOf("1500"), 1200000);
  EXPECT_EQ(balanceOf("1010"), -1200000);

  // February 2026 is the last closed month; March (today's) is refused.
  EXPECT_EQ(store->call("runDepreciation", json::array({"2026-03-15", "USD"}))["error"],
            "This month has not ended yet. Depreciation is charged once a month has closed.");
  // The day within the month does not matter: the 15th stands for all of February. Months not
  // charged before are caught up in the same run, here 1200000 × 20 % / 12 = 20000 for each of
  // three.
  const json done = store->call("runDepreciation", json::array({"2026-02-15", "USD"}));
  EXPECT_EQ(done["charged"], 60000);  // December to February: 3 months of 20 % a year
  EXPECT_EQ(done["message"], "$600.00 charged for February 2026 and posted to the ledger.");
  EXPECT_EQ(balanceOf("6200"), 60000);
  EXPECT_EQ(store->call("runDepreciation", json::array({"2026-02-15", "USD"}))["error"],
            "2026-02 has already been charged. Charging it again would double the expense.");
  // The other currency's register is charged on its own.
  EXPECT_EQ(store->call("runDepreciation", json::array({"2026-02-15", "ZWG"})),
            json({{"ok", true}, {"charged", 0}, {"message", "Nothing to charge for February 2026."}}));

  // Saving it again keeps its disposal and posts nothing.
  json again = bakkie();
  // Carrying the id makes this a change to the existing asset. Without it a second purchase would
  // be posted and 1500 would double.
  again["id"] = id;
  again["description"] = "Hilux bakkie";
  save(again);
  EXPECT_EQ(balanceOf("1500"), 1200000);

  const json sold = store->call("disposeFixedAsset", json::array({{{"assetId", id},
                                                                    {"disposedOn", "2026-03-01"},
                                                                    {"proceedsMinor", 1000000},
                                                                    {"receivedInto", "payable"}}}));
  // The asset stands at 1200000 - 60000 = 1140000, so selling it for 1000000 loses 140000.
  EXPECT_EQ(sold["gainOrLossMinor"], -140000);
  EXPECT_EQ(sold["message"], "Disposed of. $1,400.00 loss on disposal, charged against the profit.");
  EXPECT_EQ(balanceOf("1100"), 1000000);  // owed by the buyer: a receivable
  // "payable" means owed to the supplier when buying, but on a disposal it must not touch 2000.
  EXPECT_EQ(balanceOf("2000"), 0);
  EXPECT_EQ(balanceOf("1500"), 0);
  EXPECT_EQ(balanceOf("6300"), 140000);
  // The input has no disposal date, and saving it must not wipe the stored one, or a sold asset
  // would return to the register.
  save(again);
  EXPECT_EQ(t.db().queryOne("SELECT disposed_on FROM fixed_asset WHERE id = ?1", {id})->text("disposed_on"),
            "2026-03-01");
  EXPECT_EQ(store->call("disposeFixedAsset", json::array({{{"assetId", id}, {"disposedOn", "2026-03-02"}}}))["error"],
            "It was already disposed of on 2026-03-01.");
}

TEST_F(AssetActionsTest, RefusalsOfSavingAndDisposing) {
  json noName = bakkie();
  noName["description"] = " ";
  EXPECT_EQ(thrown("saveFixedAsset", json::array({noName})),
            "Give the asset a description, so the register says what it is.");
  json credit = bakkie("payable");
  credit["supplierName"] = "";
  EXPECT_EQ(thrown("saveFixedAsset", json::array({credit})),
            "Name the supplier. An asset bought on credit is owed to them, and their account needs to show it.");
  json high = bakkie();
  // A residual equal to the cost is already refused; it has to be strictly lower, or there is no
  // amount to depreciate.
  high["residualMinor"] = 1200000;
  EXPECT_EQ(thrown("saveFixedAsset", json::array({high})),
            "The expected value at the end must be below the cost, or nothing is ever written off and the profit "
            "stays overstated.");
  // All three refusals come before anything is written, so no asset is left without its posting.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fixed_asset"), 0);

  const std::string id = save(bakkie("payable"));
  EXPECT_EQ(balanceOf("2000"), -1200000);
  // The supplier was given only as a name, and saving on credit has to tie the asset to a supplier
  // record.
  EXPECT_FALSE(t.db().queryOne("SELECT supplier_id FROM fixed_asset WHERE id = ?1", {id})->isNull("supplier_id"));
  EXPECT_EQ(store->call("disposeFixedAsset", json::array({{{"assetId", id}, {"disposedOn", "2025-12-01"}}}))["error"],
            "It cannot be disposed of on 2025-12-01, before it was first used on 2025-12-10.");
  EXPECT_EQ(store->call("disposeFixedAsset", json::array({{{"assetId", "nope"}, {"disposedOn", "2026-01-01"}}}))["error"],
            "That asset is no longer on the register.");
}

TEST_F(AssetActionsTest, ARegisterInAnotherCurrencyPostsBaseAmountsAtItsRates) {
  EXPECT_EQ(thrown("saveFixedAsset", json::array({bakkie("bank", "ZWG")})),
            "There is no ZWG rate on 2025-12-10. Enter one first.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fixed_asset"), 0);
  // The rate is dated nine days before the purchase and still applies, so a rate holds for later
  // days until a newer one is entered.
  books::setFxRate(t.db(), "biz", "2025-12-01", "USD", "ZWG", "25", std::nullopt);
  const std::string id = save(bakkie("bank", "ZWG"));
  EXPECT_EQ(balanceOf("1500"), 48000);  // ZWG 12,000.00 at 25 to the dollar
  const auto ppe = t.db().queryOne("SELECT l.currency, l.fc_amount FROM journal_line l JOIN account a ON a.id = "
                                   "l.account_id WHERE a.code = '1500'");
  // The journal line keeps the original currency and amount beside the converted one: 1200000 in
  // ZWG next to 48000 in the base currency.
  EXPECT_EQ(ppe->text("currency"), "ZWG");
  EXPECT_EQ(ppe->integer("fc_amount"), 1200000);
  const json run = store->call("runDepreciation", json::array({"2026-02-15", "ZWG"}));
  // The answer is in the register's currency while the ledger gets the converted sum: 60000 / 25 =
  // 2400.
  EXPECT_EQ(run["charged"], 60000);
  EXPECT_EQ(balanceOf("6200"), 2400);
  const json v = view({{"currency", "ZWG"}});
  EXPECT_EQ(v["register"]["rows"][0]["cost"], "ZWG 12,000.00");
  EXPECT_EQ(v["reconciliation"]["heading"], "The register agrees with the ledger");
  // The proceeds equal what is left after depreciation, 1200000 - 60000 = 1140000, so there is
  // neither gain nor loss.
  EXPECT_EQ(store->call("disposeFixedAsset", json::array({{{"assetId", id}, {"disposedOn", "2026-03-01"},
                                                           {"proceedsMinor", 1140000}}}))["gainOrLossMinor"],
            0);
  EXPECT_EQ(balanceOf("1500"), 0);
  // A disposal has to clear the accumulated depreciation along with the cost, or 1510 would keep a
  // balance for an asset that is gone.
  EXPECT_EQ(balanceOf("1510"), 0);
}

TEST_F(AssetActionsTest, TheScreenShowsTheRegisterThePreviewAndTheForms) {
  // With no arguments the screen picks the currency itself and offers the last closed month, not
  // the current one.
  json v = view({});
  EXPECT_EQ(v["currency"], "USD");
  EXPECT_EQ(v["charge"]["month"], "2026-02");
  EXPECT_EQ(v["charge"]["chargeLabel"], "Charge February 2026 to the ledger");
  EXPECT_TRUE(v["register"]["rows"].empty());
  const json blank = view({{"formOpen", true}, {"form", {{"description", "Till PC"}, {"cost", "0"}}}})["form"];
  EXPECT_EQ(blank["problem"], "Enter what the asset cost. An asset with no cost has nothing to write off.");
  // The date was not given, so the form fills in today's.
  EXPECT_EQ(blank["firstUsedOn"], "2026-03-05");
  EXPECT_EQ(blank["classes"][0]["label"], "Commercial buildings (2.50% a year)");
  const json form = view({{"formOpen", true},
                          {"form", {{"description", "Till PC"}, {"cost", "800"}, {"boughtOn", "2026-01-10"},
                                    {"firstUsedOn", "2026-01-10"}}}})["form"];
  // The form turns typed text into a finished request, "800" into 80000 cents. The request is then
  // passed to the action unchanged, which shows that the two agree on the field names.
  EXPECT_EQ(form["request"]["costMinor"], 80000);
  EXPECT_EQ(form["request"]["acquiredOn"], "2026-01-10");
  store->call("saveFixedAsset", json::array({form["request"]}));
  // An asset marked as already recorded joins the register without a ledger posting. That is the
  // cause of the $12,000.00 difference checked below; the Till PC is in both and adds nothing to
  // it.
  json land = bakkie("already_recorded");
  land["assetClassId"] = classId("Land");
  land["description"] = "Stand 4410";
  save(land);

  v = view({{"preview", true}});
  EXPECT_EQ(v["charge"]["preview"]["skippedHeading"], "1 asset was not charged");
  // One skipped asset does not block the month, because the other can still be charged.
  EXPECT_TRUE(v["charge"]["mayCharge"]);
  EXPECT_EQ(v["warning"]["heading"], "1 asset is not being depreciated");
  EXPECT_EQ(v["reconciliation"]["heading"], "The register and the ledger differ by $12,000.00");
  const std::string pc = v["register"]["rows"][1]["assetId"];
  const json disposal = view({{"disposing", pc}, {"disposal", {{"proceeds", "100"}}}})["disposal"];
  EXPECT_EQ(disposal["request"]["proceedsMinor"], 10000);
  // Only the proceeds were typed, so the account that receives them falls back to the bank.
  EXPECT_EQ(disposal["request"]["receivedInto"], "bank");
}

}  // namespace
}  // namespace kestro::state
