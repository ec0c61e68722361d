// The print and save helpers' choices between the host and the page, over a host double that
// records what it was asked and answers or fails as told.
#include "app/documents/print_helpers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <vector>

#include "base/base64.h"

namespace kestro::documents {
namespace {

using nlohmann::json;

// Stands in for the host. `port` holds a lambda that captured `this`, so a copied or moved double
// would still record into the object it came from; each test builds its own and passes its
// address.
struct HostDouble {
  std::vector<std::pair<std::string, json>> calls;
  std::string failWith;  // print_receipt and save_file fail with this when set
  bool storageGranted = true;
  port::HostCommand invoke() {
    return [this](const std::string& name, const json& args) -> json {
      // Recorded before any answer or throw, so a call that fails can still be inspected:
      // PrintEscPos reads `calls[0]` after a broken pipe.
      calls.emplace_back(name, args);
      // Answered ahead of the `failWith` check, so a refused permission and a failing command can
      // be set independently.
      if (name == "storage_permission_granted") return storageGranted;
      if (!failWith.empty() && (name == "print_receipt" || name == "save_file")) throw std::runtime_error(failWith);
      // The path is built from the file name that was asked for, so the saved message in the test
      // of saveTextFile proves that the name reached the host.
      if (name == "save_file") return json{{"path", "/home/rudo/Downloads/" + args["fileName"].get<std::string>()},
                                           {"location", "/home/rudo/Downloads"}};
      return json{{"ok", true}};
    };
  }
  port::CommandPort port{invoke()};
};

// Gives equal data on each call, which lets a test work out the expected bytes from a second copy.
ReceiptPrintData smallReceipt() {
  ReceiptPrintData d;
  d.businessName = "Shop";
  d.grandTotal = "$1.00";
  return d;
}

TEST(PrintReceipt, NativeWhenThereIsAHostAndAPrinter) {
  HostDouble host;
  // The padded address must reach the host trimmed, and the 58 mm roll must be laid out in the 32
  // columns used for `expected` below.
  const PrintResult r = printReceipt(&host.port, smallReceipt(), "<page>", true, " 192.168.1.50 ", 58);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.native);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].first, "print_receipt");
  EXPECT_EQ(host.calls[0].second["target"], "192.168.1.50");
  EXPECT_EQ(host.calls[0].second["openDrawer"], true);
  const Bytes expected = thermalReceiptBytes(smallReceipt(), 32);
  // Compares the number of bytes and not their values; the layout itself is checked against the
  // golden files of the thermal receipt tests.
  EXPECT_EQ(host.calls[0].second["bytes"].size(), expected.size());
}

TEST(PrintReceipt, PrintDialogWithoutPrinterOrHost) {
  HostDouble host;
  // A target of spaces counts as no printer, just like an absent one. Neither is a fallback, since
  // nothing was tried: `fellBack` stays false.
  for (const auto& target : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    const PrintResult r = printReceipt(&host.port, smallReceipt(), "<page>", false, target);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.native);
    EXPECT_FALSE(r.fellBack);
    EXPECT_EQ(r.dialogHtml, "<page>");
  }
  EXPECT_TRUE(host.calls.empty());
  // The opposite case: a printer is named but the port is empty, so there is no host to print
  // through.
  EXPECT_FALSE(printReceipt({}, smallReceipt(), "<page>", false, "Thermal").native);
}

TEST(PrintReceipt, HostFailureFallsBackToTheDialog) {
  HostDouble host;
  host.failWith = "Cannot reach the printer at 10.0.0.9:9100: Connection refused. Check it is switched on and on the same Wi-Fi.";
  const PrintResult r = printReceipt(&host.port, smallReceipt(), "<page>", true, "10.0.0.9");
  // The receipt can still be printed from the dialog, so the result is ok; `fellBack` and `error`
  // carry what went wrong, and the message joins the host's words to its own sentence.
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.native);
  EXPECT_TRUE(r.fellBack);
  EXPECT_EQ(r.error, host.failWith);
  EXPECT_EQ(printOutcomeMessage(r), "Thermal printer unavailable, so the system print dialog was used instead. " + host.failWith);
}

// Raw bytes come with no page to show instead, so unlike printReceipt a failure here ends as not
// ok.
TEST(PrintEscPos, RefusesWithoutAPrinter) {
  const PrintResult r = printEscPos({}, {1, 2}, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, NO_THERMAL_PRINTER);
  HostDouble host;
  host.failWith = "Printer write failed: Broken pipe";
  const PrintResult failed = printEscPos(&host.port, {1, 2}, "/dev/usb/lp0");
  EXPECT_FALSE(failed.ok);
  // `native` tells which way was tried, not whether it worked: here the host was asked and failed.
  EXPECT_TRUE(failed.native);
  // The call names no drawer choice, and the host must then be told to leave it shut.
  EXPECT_EQ(host.calls[0].second["openDrawer"], false);
}

TEST(PrintReport, ThermalFailureEndsOnA4) {
  PrintReport report;
  report.businessName = "Shop";
  report.title = "X report <shift>";
  // The ampersand here and the angle brackets in the title must come out escaped in the A4 page.
  report.lines = {{"Cash & change", "10.00", std::nullopt, false, false}};
  HostDouble host;
  host.failWith = "Printer write failed: Broken pipe";
  const PrintResult r = printReport(&host.port, report, "thermal", "/dev/usb/lp0", 80, "05/03/2026, 10:00:00");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.native);
  EXPECT_EQ(r.error, host.failWith);
  EXPECT_NE(r.dialogHtml.find("<h1>X report &lt;shift&gt;</h1>"), std::string::npos);
  EXPECT_NE(r.dialogHtml.find("Cash &amp; change"), std::string::npos);
  EXPECT_NE(r.dialogHtml.find("Printed 05/03/2026, 10:00:00 by Kestro POS"), std::string::npos);
  // The host is still set to fail, so an empty error shows that the A4 choice did not go through a
  // failed thermal attempt first.
  const PrintResult a4 = printReport(&host.port, report, "a4", std::nullopt, 80, "now");
  EXPECT_TRUE(a4.ok);
  EXPECT_TRUE(a4.error.empty());
}

TEST(SaveHelpers, TextIsSavedAsUtf8ThroughTheHost) {
  HostDouble host;
  const SaveResult r = saveTextFile(&host.port, "notes.csv", "Caf\xC3\xA9,1\n", "text/csv");
  ASSERT_TRUE(r.ok);
  // The save is the last call recorded. This reference points into `calls`, so it must not be used
  // after the next helper call, which may make the vector grow and move its elements.
  const json& args = host.calls.back().second;
  // C3 A9 is é in UTF-8; getting the same two bytes back shows the text was neither re-encoded nor
  // cut.
  EXPECT_EQ(base::decodeBase64(args["base64Content"].get<std::string>()), "Caf\xC3\xA9,1\n");
  EXPECT_EQ(savedMessage(r, "The export"), "The export saved to /home/rudo/Downloads/notes.csv.");

  // `failWith` is empty, so the refusal below can come only from the permission answer.
  host.storageGranted = false;
  const SaveResult refused = saveTextFile(&host.port, "a.csv", "x", "text/csv");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, STORAGE_PERMISSION_REFUSAL);
}

TEST(SaveHelpers, SavedMessages) {
  // One case for each wording: a full path stands alone, a bare file name needs its location in
  // front, a result with neither says Downloads, and a failure adds its error only when it has
  // one.
  struct Case {
    SaveResult result;
    std::string message;
  };
  const Case cases[] = {
      {{.ok = true, .path = "C:\\Users\\Rudo\\Downloads\\z.csv", .location = "C:\\Users\\Rudo\\Downloads"},
       "Z report saved to C:\\Users\\Rudo\\Downloads\\z.csv."},
      {{.ok = true, .path = "z.csv", .location = "your Downloads folder"}, "Z report saved to your Downloads folder as z.csv."},
      {{.ok = true}, "Z report saved to Downloads."},
      {{.ok = false, .error = "The disk is full."}, "Z report could not be saved. The disk is full."},
      {{.ok = false}, "Z report could not be saved."},
  };
  for (const auto& c : cases) EXPECT_EQ(savedMessage(c.result, "Z report"), c.message);
  // Without a host the content is handed back for the page to download, so the JSON must carry the
  // base64 text unchanged.
  const SaveResult browser = saveBase64File({}, "book.xlsx", "UEsDBA==", "application/vnd.ms-excel");
  EXPECT_TRUE(browser.ok);
  EXPECT_EQ(browser.location, BROWSER_DOWNLOADS);
  EXPECT_EQ(toJson(browser)["download"]["base64"], "UEsDBA==");
}

}  // namespace
}  // namespace kestro::documents
