// The Buyer dialog's list and new-buyer checks.
#include "app/sales/ui/payment_buyer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestro::sales {
namespace {

// Calls buyerDialogView and checkNewBuyer on values built in place, with no store or database
// behind them. The first test reads the JSON the dialog shows for a customer list, a search text
// and the attached buyer; the second checks that a typed form becomes either an error or a
// customer.
TEST(BuyerDialogTest, ListsAndSearchesTheActiveBuyers) {
  data::Customer acme;
  acme.id = "1";
  acme.name = "Acme Hardware";
  acme.tin = "1234567890";
  acme.vatNumber = "123456789";
  data::Customer cash;
  cash.id = "2";
  cash.name = "Cash Customer";
  data::Customer gone;
  gone.id = "3";
  gone.name = "Gone Ltd";
  gone.active = false;
  const auto all = buyerDialogView({acme, cash, gone}, "", cash);
  ASSERT_EQ(all["rows"].size(), 2u);
  EXPECT_EQ(all["rows"][0]["detail"], "TIN 1234567890 · VAT 123456789");
  EXPECT_TRUE(all["rows"][0]["warning"].is_null());
  EXPECT_EQ(all["rows"][1]["detail"], "no TIN");
  EXPECT_EQ(all["rows"][1]["warning"], "Will not appear in the buyer block");
  EXPECT_EQ(all["attached"], "Currently attached: Cash Customer");
  // The search ignores case and surrounding spaces, and a run of digits from inside a number is
  // enough, as 4567 in 1234567890.
  EXPECT_EQ(buyerDialogView({acme, cash}, "  ACME ", std::nullopt)["rows"].size(), 1u);
  EXPECT_EQ(buyerDialogView({acme, cash}, "4567", std::nullopt)["rows"].size(), 1u);
  EXPECT_EQ(buyerDialogView({acme, cash}, "zzz", std::nullopt)["empty"], "No buyer matches that search.");
  // An inactive customer counts as no buyer at all, so this text differs from that of a search
  // without matches.
  EXPECT_EQ(buyerDialogView({gone}, "", std::nullopt)["empty"], "No buyers recorded yet.");
}

TEST(BuyerDialogTest, ANewBuyerNeedsANameAndAGoodTin) {
  struct Case {
    NewBuyerForm form;
    std::optional<std::string> error;
  };
  // 12345abcde has ten characters, so only the digit rule can refuse it; a blank TIN is accepted.
  const Case cases[] = {
      {{"  ", "", "", "", "", ""}, "A buyer needs a name."},
      {{"Acme", "12345abcde", "", "", "", ""}, "TIN must be digits only"},
      {{"Acme", "123456789", "", "", "", ""}, "TIN must be exactly 10 digits (this one has 9)"},
      {{"Acme", "", "", "", "", ""}, std::nullopt},
      {{" Acme ", " 1234567890 ", " 123456789 ", " 1 Main St ", " Harare ", " 0771 "}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form.name + "/" + c.form.tin);
    const NewBuyerCheck check = checkNewBuyer(c.form, "biz", "2026-03-05T08:00:00.000Z");
    EXPECT_EQ(check.error, c.error);
    EXPECT_EQ(check.customer.has_value(), !c.error.has_value());
  }
  const auto full = checkNewBuyer(cases[4].form, "biz", "2026-03-05T08:00:00.000Z").customer;
  EXPECT_EQ(full->name, "Acme");
  EXPECT_EQ(full->tin, "1234567890");
  EXPECT_EQ(full->city, "Harare");
  EXPECT_EQ(full->creditLimit, 0);
  EXPECT_FALSE(full->email);
  // A TIN left blank is stored as absent, not as an empty string.
  EXPECT_FALSE(checkNewBuyer(cases[3].form, "biz", "now").customer->tin);
}

}  // namespace
}  // namespace kestro::sales
