// The VAT return's figures from fiscal documents as submitted, the register that ties them to
// the fiscal record, the input tax and its support, and the working paper's escaping.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/fiscal/vat_return.h"

namespace kestro::fiscal {
namespace {

// Builds a receipt as it was submitted. Each tax group gives, after its first number, the rate in
// hundredths of a percent, the tax and the total including tax in cents: 1550, 1550, 11550 is
// 15.50 of tax at 15.5 % within 115.50. A group without a rate is exempt, which is not the same as
// a rate of 0.
Vat7Document doc(std::int64_t globalNo, std::string type, std::vector<Vat7TaxGroup> taxes,
                 std::string status = "accepted") {
  Vat7Document d;
  d.receiptType = std::move(type);
  d.receiptGlobalNo = globalNo;
  d.invoiceNo = "INV-" + std::to_string(globalNo);
  d.receiptDate = "2026-03-10T10:00:00";
  d.status = std::move(status);
  d.taxes = std::move(taxes);
  return d;
}

// The default is one fiscal day confirmed closed, so a test about documents does not fail to tie
// because of its days. Passing other days replaces it.
Vat7Input period(std::vector<Vat7Document> docs, std::vector<Vat7Day> days = {{1, true, std::nullopt}}) {
  return Vat7Input{"2026-03-01", "2026-03-31", "USD", std::move(docs), std::move(days)};
}

TEST(VatReturn, BucketsFollowTheDeclaredRateAndNotesAddTheirAbsoluteValues) {
  // The global numbers run from 1 to 4 without a gap and each status is accepted, which the clean
  // register at the end depends on.
  const auto in = period({
      doc(1, "FiscalInvoice", {{1, 1550, 1550, 11550}, {2, 0, 0, 500}, {3, std::nullopt, 0, 300}}),
      doc(2, "CreditNote", {{1, 1550, -155, -1155}}),
      doc(3, "DebitNote", {{1, 1550, 31, 231}}),
      doc(4, "SomethingNew", {{1, 1500, 150, 1150}}),  // read as an invoice
  });
  const auto r = outputTaxReport(in);
  // Documents 1 and 4 add up to 10000 + 1000 net and 1550 + 150 tax. They have different rates,
  // 15.5 % and 15 %, yet share the standard bucket.
  EXPECT_EQ(r.standardRated, (VatBucket{11000, 1700}));
  EXPECT_EQ(r.zeroRated, (VatBucket{500, 0}));
  EXPECT_EQ(r.exempt, (VatBucket{300, 0}));
  // A -11.55 credit note adds 10.00 and 1.55, both positive.
  EXPECT_EQ(r.creditNotes, (VatBucket{1000, 155}));
  EXPECT_EQ(r.debitNotes, (VatBucket{200, 31}));
  // Since the note buckets hold positive values, the sign is applied here: credit notes are taken
  // off and debit notes added, 1576 in all.
  EXPECT_EQ(r.netOutputTaxCents, 1700 - 155 + 31);
  // The supplies follow the same rule, without tax: 11800 less 1000 plus 200 is 11000.
  EXPECT_EQ(r.netSuppliesExclusiveCents, 11000 + 500 + 300 - 1000 + 200);
  EXPECT_TRUE(r.reconciliation.clean);
  EXPECT_EQ(registerSummary(r.reconciliation, 321),
            "4 fiscal documents, all accepted by ZIMRA against device 321, receipt global numbers 1 to 4 inclusive, "
            "with no gaps.");
}

TEST(VatReturn, TheRegisterNamesEveryReasonItDoesNotTie) {
  struct Case {
    const char* name;
    Vat7Input input;
    std::string summary;
  };
  // Voided in the books but still accepted by ZIMRA, so only the flag tells this document from a
  // normal one.
  auto voided = doc(102, "FiscalInvoice", {{1, 1550, 155, 1155}});
  voided.voided = true;
  auto unreadable = doc(7, "FiscalInvoice", {});
  unreadable.readable = false;
  // The checks after the loop pick the gap and voided cases by position, so a new case belongs at
  // the end. In the case with everything, a pending document counts as not accepted, while one
  // marked not applicable counts as issued before the device was registered.
  const std::vector<Case> cases = {
      {"none", period({}), "No fiscal documents were issued in this period."},
      {"one", period({doc(5, "FiscalInvoice", {})}),
       "1 fiscal document, all accepted by ZIMRA against this device, receipt global number 5, with no gaps."},
      {"gap",
       period({doc(101, "FiscalInvoice", {}), doc(102, "FiscalInvoice", {}), doc(104, "FiscalInvoice", {})}),
       "3 fiscal documents against this device, receipt global numbers 101 to 104 inclusive. This does not tie: 1 "
       "missing from the sequence. Details below."},
      {"voided", period({doc(101, "FiscalInvoice", {}), voided}),
       "2 fiscal documents against this device, receipt global numbers 101 to 102 inclusive. This does not tie: 1 "
       "voided in the books but still declared (1.55 of tax). Details below."},
      {"everything",
       period({doc(1, "FiscalInvoice", {}, "pending"), doc(2, "FiscalInvoice", {}, "not_applicable")},
              {{3, false, std::string("CountersMismatch")}, {4, false, std::nullopt}}),
       "2 fiscal documents against this device, receipt global numbers 1 to 2 inclusive. This does not tie: 1 not "
       "accepted by ZIMRA, 1 issued before the device was registered, 2 fiscal days not confirmed closed. Details "
       "below."},
      {"unreadable", period({unreadable}),
       "1 fiscal document against this device, receipt global number 7. This does not tie: 1 that could not be "
       "read. Details below."},
  };
  for (const auto& c : cases) {
    const auto reg = documentRegister(c.input);
    // Without a device number the sentence says "this device"; the test above covers the one with
    // a number.
    EXPECT_EQ(registerSummary(reg, std::nullopt), c.summary) << c.name;
  }
  // Receipts 101, 102 and 104 leave out 103, and one missing number is enough for the register not
  // to be clean.
  const auto gap = documentRegister(cases[2].input);
  EXPECT_EQ(gap.gaps, std::vector<std::int64_t>{103});
  EXPECT_FALSE(gap.clean);
  // A voided sale stays declared: its tax is in the buckets and listed with the register.
  const auto r = outputTaxReport(cases[3].input);
  // The 1.55 comes from the voided sale alone, because the other document in that case has no tax
  // groups.
  EXPECT_EQ(r.standardRated.vatCents, 155);
  ASSERT_EQ(r.reconciliation.voidedInBooks.size(), 1u);
  EXPECT_EQ(r.reconciliation.voidedInBooks[0].taxCents, 155);
  EXPECT_EQ(r.reconciliation.voidedInBooks[0].invoiceNo, "INV-102");
}

// Makes one purchase line, claimable and from an expense unless told otherwise. The net amount is
// without VAT.
InputTaxDocument purchase(std::string supplier, std::string vatNo, std::string invoice, std::int64_t net,
                          std::int64_t vat, bool claimable = true, std::string source = "expense") {
  InputTaxDocument d;
  d.source = std::move(source);
  // Has to come before the supplier and invoice are moved from below. The net amount is part of
  // the id so that two lines from one supplier without an invoice number still get different ids.
  d.sourceId = supplier + invoice + std::to_string(net);
  d.date = "2026-03-04";
  d.supplierName = std::move(supplier);
  d.supplierVatNumber = std::move(vatNo);
  d.invoiceNo = std::move(invoice);
  d.currency = "USD";
  d.netCents = net;
  d.vatCents = vat;
  d.claimable = claimable;
  return d;
}

TEST(VatReturn, AClaimNeedsTheSuppliersVatNumberInvoiceNumberAndName) {
  struct Case {
    InputTaxDocument doc;
    std::optional<std::string> problem;
  };
  // Only a line that claims some VAT has to be supported: one not claimed, one without VAT and a
  // bad debt relief each pass without a supplier VAT number. An invoice number of blanks counts as
  // none.
  const std::vector<Case> cases = {
      {purchase("Acme", "123456789", "A1", 1000, 155), std::nullopt},
      {purchase("Acme", "", "A1", 1000, 155),
       "no supplier VAT number recorded, so there is no valid tax invoice to support the claim"},
      {purchase("Acme", "123456789", " ", 1000, 155), "no supplier invoice number recorded"},
      {purchase("", "123456789", "A1", 1000, 155), "no supplier name recorded"},
      {purchase("Acme", "", "A1", 1000, 155, false), std::nullopt},  // not claimed at all
      {purchase("Acme", "", "A1", 1000, 0), std::nullopt},           // no VAT
      {purchase("Mrs Moyo", "", "INV-9", 1000, 155, true, "bad_debt"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inputTaxProblem(c.doc), c.problem) << c.doc.supplierName << c.doc.invoiceNo;
}

TEST(VatReturn, InputTaxMergesAnInvoicesLinesAndLeavesUnsupportedClaimsOut) {
  // Lines are merged when supplier and invoice number match apart from capitals and outer spaces.
  // Without an invoice number there is nothing to match on, so the two Cafe lines must stay
  // separate.
  InputTaxInput in{"2026-03-01", "2026-03-31", "USD",
                   {purchase("Acme Ltd", "123456789", "INV-7", 1000, 155),
                    purchase(" acme ltd", "123456789", "inv-7", 2000, 310),  // the same invoice, typed otherwise
                    purchase("Bolt", "", "B-1", 500, 78),                  // claimable, no VAT number
                    purchase("Cafe", "", "", 300, 0, false),
                    purchase("Cafe", "", "", 200, 0, false)}};
  const auto s = inputTaxSummary(in);
  EXPECT_EQ(s.claimable, (NetAndVat{3000, 465}));
  EXPECT_EQ(s.unsupported, (NetAndVat{500, 78}));
  EXPECT_EQ(s.notClaimed, (NetAndVat{500, 0}));
  // The three groups above add up to the total: 3000 + 500 + 500 net and 465 + 78 + 0 VAT.
  EXPECT_EQ(s.totalSpend, (NetAndVat{4000, 543}));
  ASSERT_EQ(s.invoices.size(), 4u);  // the two unnumbered lines stay apart
  // The merged invoice keeps the number as its first line had it, INV-7 and not inv-7.
  const auto acme = std::find_if(s.invoices.begin(), s.invoices.end(), [](auto& i) { return i.invoiceNo == "INV-7"; });
  ASSERT_NE(acme, s.invoices.end());
  EXPECT_EQ(acme->lines, 2);
  EXPECT_EQ(acme->vatCents, 465);
  // Only the Bolt line is a problem. The Cafe lines lack a VAT number and an invoice number too,
  // but nothing is claimed on them.
  EXPECT_EQ(s.problems, std::vector<std::string>{
                            "Bolt, invoice B-1 dated 2026-03-04: no supplier VAT number recorded, so there is no "
                            "valid tax invoice to support the claim."});
  EXPECT_FALSE(s.clean);
  const auto pos = netVatPosition(400, &s);
  // 400 of output less 465 of claimable input is -65, a refund; Bolt's unsupported 78 is not taken
  // off.
  EXPECT_EQ(pos.netCents, 400 - 465);
  EXPECT_FALSE(pos.payable);
  // Input tax may be left out altogether, and a position of exactly zero counts as payable.
  EXPECT_TRUE(netVatPosition(0, nullptr).payable);
}

TEST(VatReturn, TheWorkingPaperEscapesEveryRecordAndSaysWhatCouldNotBeVerified) {
  // This document tests two things at once: its pending status, and markup in the invoice number
  // and customer name.
  auto d = doc(101, "FiscalInvoice", {{1, 1550, 155, 1155}}, "pending");
  d.invoiceNo = "<b>INV&1</b>";
  d.customer = Vat7Customer{"<script>alert(1)</script>", "", ""};
  // Number 103 after 101 also leaves 102 missing, so one period yields three reasons not to tie.
  auto bad = doc(103, "FiscalInvoice", {});
  bad.readable = false;
  const auto in = period({d, bad});
  WorkingPaperInput w;
  w.business = {"Moyo & Sons <Pvt>", "", "2000123456", "", "1 Main St"};
  w.report = outputTaxReport(in);
  // The paper takes the documents beside the report worked out from them, so both have to come
  // from the same period.
  w.documents = in.documents;
  w.gatewayIsTest = true;
  w.producedAt = "2026-04-02";
  // The purchase has no supplier VAT number, and its name holds quotes, which must come out as
  // entities.
  InputTaxInput input{"2026-03-01", "2026-03-31", "USD", {purchase("\"Quote\" Ltd", "", "Q1", 100, 15)}};
  w.input = inputTaxSummary(input);
  const std::string html = vatWorkingPaper(w);
  // Searches for any script tag, so the paper cannot contain one of its own either.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>INV"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;INV&amp;1&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(html.find("Moyo &amp; Sons &lt;Pvt&gt;"), std::string::npos);
  EXPECT_NE(html.find("&quot;Quote&quot; Ltd"), std::string::npos);
  EXPECT_NE(html.find("VAT WORKING PAPER"), std::string::npos);
  EXPECT_NE(html.find("Does not tie"), std::string::npos);
  EXPECT_NE(html.find("Receipt number 103 could not be read, so its tax is not in these figures."), std::string::npos);
  EXPECT_NE(html.find("Receipt number 102 is missing from the sequence in this period."), std::string::npos);
  EXPECT_NE(html.find("has not been accepted by ZIMRA (pending)"), std::string::npos);
  EXPECT_NE(html.find("test gateway. Nothing in this period is a real fiscal document"), std::string::npos);

  // Output tax only, on a clean period.
  WorkingPaperInput clean;
  // Neither documents nor input tax are set here. The paper is then headed as an output tax
  // schedule and not as a VAT working paper.
  clean.business.name = "Shop";
  clean.report = outputTaxReport(period({doc(1, "FiscalInvoice", {{1, 1550, 155, 1155}})}));
  const std::string paper = vatWorkingPaper(clean);
  EXPECT_NE(paper.find("OUTPUT TAX SCHEDULE"), std::string::npos);
  EXPECT_NE(paper.find("Ties to the fiscal record"), std::string::npos);
  EXPECT_NE(paper.find("Nothing. Every document in this period is accepted by ZIMRA"), std::string::npos);
}

TEST(VatReturn, OnlyAnotherGatewayThanProductionIsATestOne) {
  constexpr std::string_view prod = "https://fdmsapi.zimra.co.zw";
  // No address and a blank one both count as production, and a slash at the end makes no
  // difference.
  EXPECT_FALSE(gatewayIsTest(std::nullopt, prod));
  EXPECT_FALSE(gatewayIsTest(std::string("  "), prod));
  EXPECT_FALSE(gatewayIsTest(std::string("https://fdmsapi.zimra.co.zw/"), prod));
  EXPECT_TRUE(gatewayIsTest(std::string("https://fdmsapitest.zimra.co.zw"), prod));
}

}  // namespace
}  // namespace kestro::fiscal
