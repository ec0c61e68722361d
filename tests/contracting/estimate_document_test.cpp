// The estimate page and the editor's draft: what the customer's copy shows and hides, that
// nothing typed can become markup, and the editor's merge, prefill and percent rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/contracting/estimate_document.h"
#include "app/contracting/estimate_draft.h"

namespace kestro::testing {
namespace {

using namespace contracting;

bool has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

// One row of the page test: the business and estimate values that vary, then the pieces of HTML
// that must be present and those that must be absent.
struct DocumentCase {
  const char* what;
  bool registered;
  std::optional<std::string> customerName;
  std::string status;
  std::optional<std::string> validUntil;
  std::int64_t revision;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
};

TEST(EstimateDocument, WhatThePageShowsFollowsTheBusinessAndTheEstimate) {
  // Lapsing is judged by the date even when the status is accepted: 1 March is before the 5 March
  // the page is made for. A first revision gets no revision row, and a later one is dated from the
  // last update, not the creation. The hidden mark is matched with its closing quote and bracket,
  // so the class name alone does not count.
  const std::vector<DocumentCase> cases = {
      {"not registered: one total, no Tax column", false, "Chipo", "open", std::nullopt, 1,
       {"Estimated total", "<strong>Chipo</strong>"}, {"Total excluding VAT", ">VAT<", ">Tax<", "Revision"}},
      {"registered: the VAT rows and the rate", true, std::nullopt, "open", std::nullopt, 1,
       {"Total excluding VAT", ">VAT<", ">Tax<", "15.5%", "<div>Enquiry</div>"}, {"expired-mark\">"}},
      {"accepted but lapsed: marked expired", true, "Chipo", "accepted", "2026-03-01", 1,
       {"expired-mark\">expired<", "The prices above are held until 1 Mar 2026."}, {}},
      {"revision 3: its row with the last save's day", true, "Chipo", "open", std::nullopt, 3,
       {"<th>Revision</th><td>Revision 3, 5 Mar 2026</td>"}, {}},
  };
  for (const auto& c : cases) {
    data::Business business;
    business.name = "Mbare Hardware";
    business.vatRegistered = c.registered;
    // The number is set in every case, so the unregistered case shows that registration, not a
    // number on file, brings in the VAT rows.
    business.vatNumber = "220123456";
    Estimate e;
    e.number = "EST-000003";
    e.currency = "USD";
    e.customerName = c.customerName;
    e.status = c.status;
    e.validUntil = c.validUntil;
    e.revision = c.revision;
    e.createdAt = "2026-03-01T08:00:00.000Z";
    e.updatedAt = "2026-03-05T09:00:00.000Z";
    EstimateLine line;
    line.name = "Nails";
    // 2.500 at 4.50 is 11.25. The page must print the quantity as 2.5, without the trailing zeros.
    line.quantityMilli = 2500;
    line.unitPrice = 450;
    line.lineTotal = 1125;
    e.lines = {line};
    const std::string html = estimateDocumentHtml(estimateDocumentModel({e, business, nullptr, "2026-03-05", {}, {}}));
    for (const auto& s : c.shown) EXPECT_TRUE(has(html, s)) << c.what << ": " << s;
    for (const auto& s : c.hidden) EXPECT_FALSE(has(html, s)) << c.what << ": " << s;
    EXPECT_TRUE(has(html, "<td class=\"num\">2.5</td><td class=\"num\">4.50</td>")) << c.what;
    EXPECT_TRUE(has(html, "This is an estimate, not a tax invoice.")) << c.what;
  }
}

TEST(EstimateDocument, TypedTextIsPrintedAsTextAndOnlyImageLogosAreTaken) {
  data::Business business;
  business.name = "A & B <Builders>";
  // An image type that is not accepted as a logo. The page must drop it whole, which the check for
  // "svg+xml" confirms.
  business.logo = "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=";
  Estimate e;
  e.number = "EST-000001";
  e.currency = "USD";
  e.customerName = "<script>alert(1)</script>";
  e.notes = "Line one\n\"quoted\"";
  EstimateLine line;
  line.name = "<img src=x onerror=alert(2)>";
  e.lines = {line};
  const std::string html = estimateDocumentHtml(estimateDocumentModel({e, business, nullptr, "2026-03-05", {}, {}}));
  EXPECT_FALSE(has(html, "<script>"));
  EXPECT_TRUE(has(html, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_FALSE(has(html, "<img src=x"));
  EXPECT_TRUE(has(html, "A &amp; B &lt;Builders&gt;"));
  EXPECT_TRUE(has(html, "&quot;quoted&quot;"));
  EXPECT_FALSE(has(html, "svg+xml"));

  // PNG and JPEG data are returned unchanged. The next value starts correctly but holds a quote
  // that would end the image's attribute and start another, so the whole text has to be checked
  // and not just its prefix. A web address is refused as well.
  EXPECT_EQ(acceptedLogo(std::string("data:image/png;base64,iVBORw0KGgo=")), "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(acceptedLogo(std::string("data:image/jpeg;base64,/9j/4A==")), "data:image/jpeg;base64,/9j/4A==");
  EXPECT_EQ(acceptedLogo(std::string("data:image/png;base64,AA\" onload=\"x")), std::nullopt);
  EXPECT_EQ(acceptedLogo(std::string("https://example.com/logo.png")), std::nullopt);
  // Zero-rated and exempt both charge nothing but must read differently. For an unregistered
  // business even a standard item shows 0%.
  EXPECT_EQ(estimateTaxRate("zero-rated", true), "0%");
  EXPECT_EQ(estimateTaxRate("exempt", true), "Exempt");
  EXPECT_EQ(estimateTaxRate("standard", false), "0%");
}

TEST(EstimateDraft, AddingMergesOnlyALineAtTheCatalogueTerms) {
  data::Product nails;
  nails.id = "nails";
  nails.sellingPrice = 450;
  // A new draft is valid for 30 days, so 5 March gives 4 April.
  EstimateDraft d = addToDraft(newDraft("2026-03-05"), nails, "2");
  EXPECT_EQ(d.validUntil, "2026-04-04");
  // Same product at an unchanged price, so the quantities are added, 2 and 1.5 making 3.5, and no
  // second line appears.
  d = addToDraft(d, nails, "1.5");
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].quantity, "3.5");
  d.lines[0].price = "4.00";  // typed over: a new line at the catalogue price
  d = addToDraft(d, nails, "1");
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[1].price, "4.50");
  // A quantity of 0 adds no line.
  EXPECT_EQ(addToDraft(d, nails, "0").lines.size(), 2u);

  // The draft holds typed text and the request holds whole numbers: "3.5" becomes 3500 thousandths
  // and "4.00" becomes 400 minor units. No id is sent because this draft is not editing a saved
  // estimate.
  const nlohmann::json request = draftRequest(d);
  EXPECT_EQ(request["items"][0]["quantityMilli"], 3500);
  EXPECT_EQ(request["items"][0]["unitPrice"], 400);
  EXPECT_FALSE(request.contains("id"));
}

TEST(EstimateDraft, EditAndCopyPrefillAndLeaveOffWhatIsNoLongerSold) {
  data::Product nails, gone;
  nails.id = "nails";
  nails.name = "Nails";
  nails.sellingPrice = 500;
  gone.id = "gone";
  gone.active = false;
  Estimate e;
  e.id = "e1";
  e.number = "EST-000004";
  e.currency = "ZWG";
  e.revision = 2;
  e.customerId = "c1";
  e.validUntil = "2026-03-20";
  EstimateLine quoted;
  quoted.productId = "nails";
  quoted.quantityMilli = 3000;
  // 100.00 for 3 does not divide evenly. The unit price is rounded up to 33.34, which makes
  // 100.02, and a discount of 2 brings the line back to the 100.00 quoted. Rounding down would
  // fall short, and a discount could not make that up.
  quoted.lineTotal = 10000;
  EstimateLine other = quoted;
  other.productId = "gone";
  e.lines = {quoted, other};
  data::Customer chipo;
  chipo.id = "c1";
  chipo.name = "Chipo Dube";

  // The false asks for an edit, which keeps the quoted price, currency and revision even though
  // the catalogue now says 5.00 and the currency passed in is USD. The name comes from the
  // customer's record, as the estimate holds only the id.
  const OpenedDraft edit = openDraft(e, false, {nails, gone}, {chipo}, true, "USD", "2026-03-05");
  EXPECT_EQ(edit.leftOff, 1);
  EXPECT_EQ(edit.draft.editingId, "e1");
  EXPECT_EQ(edit.draft.name, "Chipo Dube");
  ASSERT_EQ(edit.draft.lines.size(), 1u);
  EXPECT_EQ(edit.draft.lines[0].price, "33.34");
  EXPECT_EQ(edit.draft.lines[0].discount, 2);
  EXPECT_EQ(edit.draft.lines[0].pricedIn, "ZWG");
  EXPECT_EQ(draftRequest(edit.draft)["revision"], 2);
  EXPECT_EQ(draftRequest(edit.draft)["currency"], "ZWG");
  EXPECT_EQ(leftOffMessage(1), "1 line is no longer sold, so it was left off. Saving takes it off the estimate.");

  // A copy is a new offer: no id, a fresh 30 days, the catalogue's 5.00 in place of the quoted
  // price, and neither discount nor quoted currency carried over.
  const OpenedDraft copy = openDraft(e, true, {nails, gone}, {chipo}, true, "USD", "2026-03-05");
  EXPECT_FALSE(copy.draft.editingId);
  EXPECT_EQ(copy.draft.validUntil, "2026-04-04");
  EXPECT_EQ(copy.draft.lines[0].price, "5.00");
  EXPECT_EQ(copy.draft.lines[0].discount, 0);
  EXPECT_FALSE(copy.draft.lines[0].pricedIn);

  // The message compares the draft's revision with the saved one. Equal revisions mean the save
  // changed nothing, so the user is not told to print again.
  Estimate saved = e;
  EXPECT_EQ(savedMessage(edit.draft, saved), "Nothing was changed, so EST-000004 is still revision 2.");
  saved.revision = 3;
  EXPECT_EQ(savedMessage(edit.draft, saved),
            "EST-000004 saved as revision 3. Print it again for the customer; what changed is under History.");
}

TEST(EstimateDraft, ATypedDepositBecomesBasisPoints) {
  struct Case {
    const char* typed;
    std::optional<std::int64_t> bp;
  };
  // Percent times 100 gives basis points, so 12.5 becomes 1250. A deposit of 0 counts as no
  // deposit, and text that is empty, not a number or above 100 gives no value either; 100 itself
  // is allowed.
  for (const Case& c : {Case{"12.5", 1250}, Case{"30", 3000}, Case{"100", 10000}, Case{"0", std::nullopt},
                        Case{"101", std::nullopt}, Case{"", std::nullopt}, Case{"abc", std::nullopt}}) {
    EXPECT_EQ(depositBasisPoints(c.typed), c.bp) << c.typed;
  }
  // The way back for showing a stored deposit, with a whole percentage written without decimals.
  EXPECT_EQ(percentText(1250), "12.5");
  EXPECT_EQ(percentText(3000), "30");
}

}  // namespace
}  // namespace kestro::testing
