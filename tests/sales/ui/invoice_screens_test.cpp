// The views of Invoice Copies and Document Design over the store fixture's shop.
#include "app/sales/ui/invoice_screens.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/state/store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Checks two view builders by handing them the store's state and a json form, then comparing the
// json that comes back. The design half saves nothing: it reads the proposed changes and the
// preview built from unsaved input. The invoice half writes one sale straight to the repository,
// then asks for that day and the next.
class DocumentScreensTest : public StoreTest {};

TEST_F(DocumentScreensTest, DesignChecksTheColourAndPreviewsUnsavedChoices) {
  struct Case {
    const char* colour;
    json note;
    json accent;
  };
  const Case cases[] = {
      {"#1F3A5F", nullptr, "#1f3a5f"},
      {"#ffff00", "This colour is pale on white paper and may not print clearly.", "#ffff00"},
      {"navy", "Write it as # and six hex digits.", nullptr},
      {"#000000", nullptr, nullptr},  // black is no accent at all
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const json v = sales::documentDesignView(*store->state(), json{{"colour", c.colour}, {"font", "serif"},
                                                                     {"invoiceTerms", "  Pay within 7 days <net>  "}});
    EXPECT_EQ(v["colourNote"], c.note) << c.colour;
    EXPECT_EQ(v["changes"]["doc_accent"], c.accent) << c.colour;
    // Only a malformed colour blocks saving. The pale #ffff00 carries a note too, yet its
    // saveRefusal stays null and its accent goes through.
    EXPECT_EQ(v["saveRefusal"].is_null(), c.note != "Write it as # and six hex digits.") << c.colour;
  }
  const json v = sales::documentDesignView(*store->state(), json{{"colour", "#1f3a5f"}, {"font", "serif"},
                                                                   {"invoiceTerms", "  Pay within 7 days <net>  "}});
  EXPECT_EQ(v["changes"]["doc_font"], "serif");
  // The outer spaces are trimmed, while the angle brackets stay raw in the change and are escaped
  // in the preview.
  EXPECT_EQ(v["changes"]["invoice_terms"], "Pay within 7 days <net>");
  EXPECT_TRUE(v["changes"]["estimate_terms"].is_null());
  const std::string preview = v["previewHtml"];
  EXPECT_NE(preview.find("Georgia, Cambria"), std::string::npos);
  EXPECT_NE(preview.find(".doc-title { color: #1f3a5f; }"), std::string::npos);
  EXPECT_NE(preview.find("Pay within 7 days &lt;net&gt;"), std::string::npos);
  EXPECT_NE(preview.find("Sample Customer (Pvt) Ltd"), std::string::npos);
}

TEST_F(DocumentScreensTest, InvoiceCopiesListsTheDaysSales) {
  addProduct("cement", "Cement", 1155);
  data::SaleDocument d;
  d.sale = {.id = "abcdef12-0000-4000-8000-000000000000", .businessId = "biz", .branchId = "branch", .tillId = "till",
            .staffId = "cashier", .timestamp = "2026-03-05T07:30:00.000Z", .currency = "USD", .subtotal = 1000,
            .vatTotal = 155, .grandTotal = 1155};
  // The amounts are in cents and agree with the sale: 1000 net plus 155 VAT makes 1155, worded
  // below as $11.55.
  d.lines = {{"l", d.sale.id, "cement", 1000, 1155, 0, "standard", 155, 1155, 0, 1550, {}, {}, {}}};
  repo.saveSale(d, std::nullopt, {});
  const json v = sales::invoiceCopiesView(*store->state(), json{{"date", "2026-03-05"}});
  ASSERT_EQ(v["sales"].size(), 1u);
  // The stored 07:30 UTC is shown two hours later, as local time.
  EXPECT_EQ(v["sales"][0]["time"], "09:30:00");
  // The receipt number is the first eight characters of the sale's id.
  EXPECT_EQ(v["sales"][0]["receiptNo"], "abcdef12");
  EXPECT_EQ(v["sales"][0]["printedText"], "A copy of the invoice for $11.55 went to the printer.");
  EXPECT_TRUE(sales::invoiceCopiesView(*store->state(), json{{"date", "2026-03-06"}})["sales"].empty());
}

}  // namespace
}  // namespace kestro::testing
