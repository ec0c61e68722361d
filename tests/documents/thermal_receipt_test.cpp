// The thermal receipt and the report on the roll, byte for byte against golden files.
#include <gtest/gtest.h>

#include "app/documents/receipt_print.h"
#include "tests/documents/golden.h"

namespace kestro::documents {
namespace {

using kestro::testing::expectGolden;
using kestro::testing::readableBytes;

ReceiptPrintData fullReceipt() {
  ReceiptPrintData d;
  d.businessName = "Mbare Hardware (Pvt) Ltd";
  d.tradingName = "Mbare Tools";
  d.address = "12 Kaguvi Street, Harare";
  d.vatNumber = "220123456";
  d.showsVat = true;
  d.tillLabel = "Till 1";
  d.staffName = "Rudo";
  d.timestamp = "05/03/2026, 10:15:42";
  // Each line holds name, quantity, unit price, line total and tax code, already formatted as
  // text: 2 × 11.55 = 23.10. The é in the last name takes two bytes but one column, which matters
  // to the alignment.
  d.lines = {{"Cement 50kg", "2", "11.55", "23.10", "S"},
             {"Maize meal 10kg (bag torn)", "1.5", "8.00", "12.00", "Z"},
             {"Caf\xC3\xA9 au lait", "1", "2.00", "2.00", "E"}};
  d.taxLines = {{"Standard 15.5%", "3.10"}, {"Zero-rated 0%", "0.00"}, {"Exempt", "0.00"}};
  d.subtotal = "$34.00";
  d.vatTotal = "$3.10";
  d.grandTotal = "$37.10";
  // The third field is a payment reference, printed in brackets after the method; empty means
  // there is none.
  d.payments = {{"cash", "$20.00", ""}, {"ecocash (Paynow)", "$17.10", "MP123456"}};
  d.changeDue = "$0.00";
  d.fiscalReceiptNo = "INV-000042";
  d.interim = false;
  d.footer = "Thank you for shopping with us";
  d.verificationCode = "4C8A-2F11-90B3-7D6E";
  d.qrLink = "https://fdms.zimra.co.zw/0000012345050320260000000042/4C8A2F1190B37D6E";
  return d;
}

TEST(ThermalReceipt, FullReceiptOnEightyMillimetres) {
  expectGolden("receipt_80mm.txt", readableBytes(thermalReceiptBytes(fullReceipt(), 42)));
}

TEST(ThermalReceipt, FullReceiptOnFiftyEightMillimetres) {
  // 32 columns, and a TOTAL row of 16 characters that double width spreads over the roll.
  const auto text = readableBytes(thermalReceiptBytes(fullReceipt(), 32));
  expectGolden("receipt_58mm.txt", text);
  // TOTAL is 5 characters and $37.10 is 6, so 5 spaces fill the 16; at double width that makes the
  // full 32 columns.
  EXPECT_NE(text.find("TOTAL     $37.10"), std::string::npos);
}

TEST(ThermalReceipt, CopyStartsWithItsHeader) {
  ReceiptPrintData d = fullReceipt();
  d.reprint = true;
  d.reprintedAt = "06/03/2026, 09:00:00";
  const auto text = readableBytes(thermalReceiptBytes(d, 42));
  expectGolden("receipt_copy.txt", text);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // copy header must come straight after the printer reset, centred and bold, before the shop's
  // name.
  EXPECT_EQ(text.rfind("<ESC @><ESC a 1><ESC E 1>*** COPY ***\nCopy issued 06/03/2026, 09:00:00\n<ESC E 0>\n", 0), 0u);
}

TEST(ThermalReceipt, NotVatRegisteredHasNoTaxRows) {
  ReceiptPrintData d = fullReceipt();
  // The tax lines and the VAT total stay filled in, so it is this flag that must keep them off the
  // paper.
  d.showsVat = false;
  d.vatNumber.clear();
  d.tradingName.clear();
  d.verificationCode.clear();
  d.qrLink.clear();
  d.fiscalReceiptNo.clear();
  d.interim = true;
  d.footer.clear();
  const auto text = readableBytes(thermalReceiptBytes(d, 42));
  expectGolden("receipt_not_vat.txt", text);
  EXPECT_EQ(text.find("VAT"), std::string::npos);
  // With footer, verification code and QR link empty, the interim line must follow the rule
  // directly, with no blank line left in their place.
  EXPECT_NE(text.find("------\n<ESC a 1>Interim receipt - not fiscalised\nPowered by"), std::string::npos);
  // The search is case-sensitive: it catches a "Fiscal Receipt" row but not "fiscalised" in the
  // interim line.
  EXPECT_EQ(text.find("Fiscal"), std::string::npos);
}

TEST(ThermalReceipt, CreditNoteShowsNegativeAmounts) {
  ReceiptPrintData d = fullReceipt();
  // The sign sits on the quantity and the line total while the unit price stays positive: -1 ×
  // 11.55 = -11.55. The totals put the minus before the currency sign.
  d.lines = {{"Cement 50kg", "-1", "11.55", "-11.55", "S"}};
  d.taxLines = {{"Standard 15.5%", "-1.55"}};
  d.subtotal = "-$10.00";
  d.vatTotal = "-$1.55";
  d.grandTotal = "-$11.55";
  d.payments = {{"cash", "-$11.55", ""}};
  d.fiscalReceiptNo = "INV-000043";
  expectGolden("receipt_credit_note.txt", readableBytes(thermalReceiptBytes(d, 42)));
}

TEST(ThermalReceipt, FiscalNumberWithoutInterimLine) {
  ReceiptPrintData d = fullReceipt();
  // `interim` is already false in the full receipt, so a fiscal number alone must give its row and
  // no interim line.
  d.fiscalReceiptNo = "42";
  const auto text = readableBytes(thermalReceiptBytes(d, 42));
  EXPECT_NE(text.find("Fiscal Receipt: 42\n"), std::string::npos);
  EXPECT_EQ(text.find("Interim"), std::string::npos);
}

TEST(ThermalReceipt, NamesCannotCarryPrinterCommands) {
  ReceiptPrintData d = fullReceipt();
  d.lines = {{"Bolt\x1Bp\x01\x19\xFA", "1", "1.00", "1.00", "S"}};
  d.payments = {{"cash", "$1.00", "\x1D" "V"}};
  const Bytes bytes = thermalReceiptBytes(d, 42);
  const std::string text = readableBytes(bytes);
  EXPECT_EQ(text.find("<ESC p"), std::string::npos);
  EXPECT_NE(text.find("Bolt?p???\n"), std::string::npos);
  EXPECT_NE(text.find("cash (?V)"), std::string::npos);
  // The only cut is the receipt's own, at its very end.
  EXPECT_EQ(text.find("<GS V"), text.rfind("<GS V"));
}

// Mixes the row shapes the layout must handle: a heading without values, a label of 40 characters,
// a blank row and a row with both figures.
PrintReport sampleReport() {
  PrintReport r;
  r.businessName = "Mbare Hardware";
  r.branchName = "Main branch";
  r.title = "Profit and loss";
  r.subtitle = {"1 Mar 2026 to 31 Mar 2026"};
  r.columnHeadings = std::pair<std::string, std::string>{"Mar", "Feb"};
  r.lines = {{"Income", std::nullopt, std::nullopt, true, false},
             {"Sales of goods and services to customers", "1200.00", "980.00", false, false},
             {"", std::nullopt, std::nullopt, false, false},
             {"Net profit", "300.00", "210.50", true, true}};
  r.notes = {"Unreviewed figures prepared from the books; not a return."};
  return r;
}

TEST(ReportOnTheRoll, TwoValueColumnsWhenTheLabelKeepsFourteen) {
  // Widest value 7 characters: 42 − 14 − 2 = 26 ≥ 14, so two columns.
  const auto text = readableBytes(reportEscPos(sampleReport(), 42, "31/03/2026, 18:00:00"));
  expectGolden("report_42.txt", text);
  // The label takes 26 columns, then each value a space and 7 columns: Mar ends at column 34 and
  // Feb at 42.
  EXPECT_NE(text.find("                               Mar     Feb\n"), std::string::npos);
}

TEST(ReportOnTheRoll, OneColumnWithPriorRowsWhenNarrow) {
  PrintReport r = sampleReport();
  // Row 3 is the net profit; this one longer value decides the layout of the whole report.
  r.lines[3].value = "1234567.89";  // 10 characters: 32 − 20 − 2 = 10 < 14
  const auto text = readableBytes(reportEscPos(r, 32, "31/03/2026, 18:00:00"));
  expectGolden("report_32.txt", text);
  // With a single value column there is no room for the headings above it, so they become two
  // lines of their own.
  EXPECT_NE(text.find("This period: Mar\nCompared with: Feb\n"), std::string::npos);
  // The earlier figure gets its own indented row, set to the right edge: 7 characters of label, 19
  // spaces and 6 of value make 32.
  EXPECT_NE(text.find("  prior                   210.50\n"), std::string::npos);
}

}  // namespace
}  // namespace kestro::documents
