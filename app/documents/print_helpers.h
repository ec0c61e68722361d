// The print and save helpers every screen goes through. They choose between the host's native
// path (raw ESC/POS bytes to the receipt printer, a file in the Downloads folder) and the
// page's own (the print dialog, a browser download), fall back from the first to the second,
// and turn every outcome into one result record and one sentence.
//
// The helpers never open the print dialog themselves: a result that is not native carries the
// page to print (`dialogHtml`), which the page hands to the dialog. Without a host (outside the
// installed application) only the page's path exists. No helper throws for a printing or
// saving failure. Thread-safe; the host function is called as it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/documents/receipt_print.h"
#include "app/port/host_port.h"

namespace kestro::data {
struct Business;
}

namespace kestro::documents {

struct PrintResult {
  bool ok = false;
  bool native = false;    // the host printed the bytes
  bool fellBack = false;  // the thermal print failed and the print dialog is used instead
  std::string error;
  std::string dialogHtml;  // not native and ok: the page the print dialog prints
  std::string jobName;
};
nlohmann::json toJson(const PrintResult& result);

struct SaveResult {
  bool ok = false;
  std::string path;      // full path, or the bare file name of a browser download
  std::string location;  // the folder, or "your Downloads folder" for a browser download
  std::string error;
  // A browser download: the page saves these bytes (base64) under `path`.
  std::string downloadBase64;
  std::string mimeType;
};
nlohmann::json toJson(const SaveResult& result);

inline constexpr std::string_view NO_THERMAL_PRINTER = "No thermal printer is set up on this till.";
inline constexpr std::string_view BROWSER_DOWNLOADS = "your Downloads folder";
inline constexpr std::string_view STORAGE_PERMISSION_REFUSAL =
    "Android needs permission to save files. Allow it, then tap save again.";

// The receipt: natively as ESC/POS when there is a host and a printer target, the print dialog
// (`receiptPageHtml`) otherwise or when the host fails (then fellBack with the host's sentence).
PrintResult printReceipt(port::HostPort* host, const ReceiptPrintData& data, std::string_view receiptPageHtml,
                         bool openDrawer, const std::optional<std::string>& target, std::int64_t paperWidthMm = 80);
// Ready bytes to the receipt printer; refused without a host or a target.
PrintResult printEscPos(port::HostPort* host, const Bytes& bytes, const std::optional<std::string>& target);
// The report on A4 through the print dialog.
PrintResult printReportA4(const PrintReport& report, const std::string& printedAt);
// "a4", or "thermal" with an A4 fall-back that carries the thermal failure in `error`.
PrintResult printReport(port::HostPort* host, const PrintReport& report, std::string_view format,
                        const std::optional<std::string>& target, std::int64_t paperWidthMm,
                        const std::string& printedAt);
// The report's body as HTML, every text escaped.
std::string reportHtml(const PrintReport& report, const std::string& printedAt);
extern const std::string_view REPORT_CSS;
// A report as a page sends it ({businessName, branchName, title, subtitle, columnHeadings,
// lines, notes}); missing fields are empty.
PrintReport printReportFromJson(const nlohmann::json& given);
// A report on the receipt roll ({thermal: bytes for the host's print_receipt when the business
// names a receipt printer, else null; rollPage}) and on A4 ({a4Page, jobName}), for the print
// dialog, printed at `nowMs`.
nlohmann::json reportPrintJobs(const data::Business& business, const PrintReport& report, std::int64_t nowMs);

// The text as UTF-8, through the host's save_file; without a host a browser download.
SaveResult saveTextFile(port::HostPort* host, std::string_view fileName, std::string_view text,
                        std::string_view mimeType);
SaveResult saveBase64File(port::HostPort* host, std::string_view fileName, std::string_view base64,
                          std::string_view mimeType);
// "<what> saved to <path>.", "<what> saved to <location> as <name>.", or "<what> could not be
// saved. <error>".
std::string savedMessage(const SaveResult& result, std::string_view what);
// What the receipt dialog says after printing: nothing for a plain success, the fall-back
// sentence, or the failure ("Print failed" when none was given).
std::string printOutcomeMessage(const PrintResult& result);

}  // namespace kestro::documents
