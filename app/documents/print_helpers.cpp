/*
 * Turns receipts, reports and files into result records, using the host where it can and otherwise
 * handing the page something to print or download. A thermal print needs a host and a non-blank
 * printer name; ESC/POS bytes then go to the host, and an exception from it becomes an error text
 * or a page for the dialog. Both save calls end in saveThroughHost, which settles the storage
 * permission before writing. A report starts as one PrintReport, often built by
 * printReportFromJson, and is rendered from it as roll bytes or as HTML.
 */
#include "app/documents/print_helpers.h"

#include <nlohmann/json.hpp>

#include "app/documents/documents.h"
#include "app/data/core_repository_records.h"
#include "app/data/html.h"
#include "base/text.h"
#include "base/base64.h"

namespace kestro::documents {

using nlohmann::json;

namespace {

std::string printHelpersEsc(std::string_view s) { return data::escapeHtml(s); }

// A name made only of spaces counts as no printer, and the host is given the trimmed copy, so "
// POS " is sent as "POS".
std::optional<std::string> usableTarget(const std::optional<std::string>& target) {
  if (!target) return std::nullopt;
  std::string t(base::trim(*target));
  if (t.empty()) return std::nullopt;
  return t;
}

// The object test comes first because indexing a const json that is not an object throws, and
// indexing a missing key is undefined. A number or null under the key reads as empty text, just
// like a missing key.
std::string printHelpersTextOf(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Keeps absent apart from empty: a present "" comes back as a value, which later makes a report
// line a figure row and not a heading.
std::optional<std::string> printHelpersOptTextOf(const json& j, const char* key) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return std::nullopt;
}

bool printHelpersFlagOf(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_boolean() && j[key].get<bool>();
}

SaveResult saveThroughHost(port::HostPort* host, std::string_view fileName, const std::string& base64,
                           std::string_view mimeType) {
  SaveResult r;
  // Without a host, ok means only that the page has a download to carry out. The path is then the
  // bare file name, and the fixed location text is what toJson tests for.
  if (!host) {
    r.ok = true;
    r.path = std::string(fileName);
    r.location = std::string(BROWSER_DOWNLOADS);
    r.downloadBase64 = base64;
    r.mimeType = std::string(mimeType);
    return r;
  }
  // Asking for the storage permission only ever refuses on a phone; an error counts as granted.
  try {
    // The answer to the request is not waited for: this call ends unsaved and the user has to save
    // again. If either host call throws, the empty catch lets control go on to saveFile.
    if (!host->storagePermissionGranted()) {
      host->requestStoragePermission();
      r.error = std::string(STORAGE_PERMISSION_REFUSAL);
      return r;
    }
  } catch (const std::exception&) {
  }
  try {
    const port::SavedFile saved =
        host->saveFile({std::string(fileName), base64, std::string(mimeType)});
    r.ok = true;
    r.path = saved.path;
    r.location = saved.location;
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

}  // namespace

json toJson(const PrintResult& r) {
  return json{{"ok", r.ok},           {"native", r.native},   {"fellBack", r.fellBack},
              {"error", r.error},     {"dialogHtml", r.dialogHtml}, {"jobName", r.jobName},
              {"message", printOutcomeMessage(r)}};
}

json toJson(const SaveResult& r) {
  json out{{"ok", r.ok}, {"path", r.path}, {"location", r.location}, {"error", r.error}};
  // Base64 of an empty text is itself empty, so the bytes alone cannot show that a download is
  // due. With the second test, saving "" without a host still gives the page a download object.
  if (!r.downloadBase64.empty() || (r.ok && r.location == BROWSER_DOWNLOADS)) {
    out["download"] = {{"fileName", r.path}, {"base64", r.downloadBase64}, {"mimeType", r.mimeType}};
  }
  return out;
}

PrintResult printReceipt(port::HostPort* host, const ReceiptPrintData& data, std::string_view receiptPageHtml,
                         bool openDrawer, const std::optional<std::string>& target, std::int64_t paperWidthMm) {
  // Built before anything is tried because two exits return it: unchanged when there is no host or
  // printer, and with fellBack and the error set when the host throws. In both, ok stays true
  // because the page can still print.
  PrintResult dialog{.ok = true, .native = false, .fellBack = false, .error = {},
                     .dialogHtml = std::string(receiptPageHtml), .jobName = "Receipt"};
  const auto printer = usableTarget(target);
  if (!host || !printer) return dialog;
  try {
    host->printReceipt({thermalReceiptBytes(data, receiptColumns(paperWidthMm)), openDrawer, *printer});
    return PrintResult{.ok = true, .native = true};
  } catch (const std::exception& e) {
    dialog.fellBack = true;
    dialog.error = e.what();
    return dialog;
  }
}

// No page is at hand to fall back on, so a failure is final here. The native flag tells the two
// kinds apart: false when nothing was sent, true when the host threw.
PrintResult printEscPos(port::HostPort* host, const Bytes& bytes, const std::optional<std::string>& target) {
  const auto printer = usableTarget(target);
  if (!host || !printer) return PrintResult{.ok = false, .native = false, .error = std::string(NO_THERMAL_PRINTER)};
  try {
    host->printReceipt({bytes, false, *printer});
    return PrintResult{.ok = true, .native = true};
  } catch (const std::exception& e) {
    return PrintResult{.ok = false, .native = true, .error = e.what()};
  }
}

// Every report is laid out for A4, whatever paper the printer would pick by itself.
const std::string_view REPORT_CSS = R"(@page { size: A4; margin: 12mm; }
@media print { body { padding: 0 !important; } }
body { margin: 0; padding: 12mm; color: #000; background: #fff; font-family: "Segoe UI", Roboto, Helvetica, Arial, sans-serif; font-size: 11pt; }
.report-head { text-align: center; margin-bottom: 6mm; }
.report-head .business { font-weight: bold; font-size: 13pt; }
.report-head h1 { font-size: 14pt; margin: 3mm 0 1mm; }
table.report { width: 100%; border-collapse: collapse; }
table.report td, table.report th { padding: 1mm 2mm; }
table.report td.value, table.report th.value { text-align: right; }
table.report td.prior, table.report th.prior { text-align: right; color: #666; }
table.report tr.strong td { font-weight: bold; }
table.report tr.rule td { border-top: 1px solid #000; }
table.report tr.heading td { font-weight: bold; padding-top: 3mm; }
.report-notes { margin-top: 5mm; font-size: 9pt; }
.report-foot { margin-top: 8mm; text-align: center; font-size: 9pt; color: #444; }
)";

std::string reportHtml(const PrintReport& report, const std::string& printedAt) {
  // A single prior figure gives the whole table a third column, so this has to be known before the
  // first row is written.
  bool anyPrior = false;
  for (const auto& l : report.lines) anyPrior = anyPrior || l.prior.has_value();
  std::string h = "<div class=\"report-head\"><div class=\"business\">" + printHelpersEsc(report.businessName) + "</div>";
  if (!report.branchName.empty()) h += "<div>" + printHelpersEsc(report.branchName) + "</div>";
  h += "<h1>" + printHelpersEsc(report.title) + "</h1>";
  for (const auto& s : report.subtitle) h += "<div>" + printHelpersEsc(s) + "</div>";
  h += "</div><table class=\"report\">";
  if (anyPrior && report.columnHeadings) {
    h += "<thead><tr><th></th><th class=\"value\">" + printHelpersEsc(report.columnHeadings->first) + "</th><th class=\"prior\">" +
         printHelpersEsc(report.columnHeadings->second) + "</th></tr></thead>";
  }
  h += "<tbody>";
  for (const auto& l : report.lines) {
    std::string cls;
    if (l.strong) cls += "strong";
    if (l.ruleAbove) cls += cls.empty() ? "rule" : " rule";
    const std::string open = cls.empty() ? "<tr>" : "<tr class=\"" + cls + "\">";
    const std::string span = std::to_string(anyPrior ? 3 : 2);
    // A line is sorted by what it holds: no value and no label is a spacer, a label alone is a
    // heading, and a value, even an empty one, makes a figure row. A prior without a value is not
    // printed.
    if (!l.value && l.label.empty()) {
      h += "<tr class=\"spacer\"><td colspan=\"" + span + "\">&nbsp;</td></tr>";
    } else if (!l.value) {
      h += "<tr class=\"heading" + (cls.empty() ? "" : " " + cls) + "\"><td colspan=\"" + span + "\">" + printHelpersEsc(l.label) +
           "</td></tr>";
    } else {
      h += open + "<td>" + printHelpersEsc(l.label) + "</td><td class=\"value\">" + printHelpersEsc(*l.value) + "</td>";
      // A line without a prior still gets its cell, or its row would be one column short.
      if (anyPrior) h += "<td class=\"prior\">" + printHelpersEsc(l.prior.value_or("")) + "</td>";
      h += "</tr>";
    }
  }
  h += "</tbody></table>";
  if (!report.notes.empty()) {
    h += "<div class=\"report-notes\">";
    for (const auto& n : report.notes) h += "<p>" + printHelpersEsc(n) + "</p>";
    h += "</div>";
  }
  h += "<div class=\"report-foot\">Printed " + printHelpersEsc(printedAt) + " by Kestro POS</div>";
  return h;
}

PrintResult printReportA4(const PrintReport& report, const std::string& printedAt) {
  return PrintResult{.ok = true, .native = false, .dialogHtml = htmlPage(report.title, reportHtml(report, printedAt), REPORT_CSS),
                     .jobName = report.title};
}

PrintResult printReport(port::HostPort* host, const PrintReport& report, std::string_view format,
                        const std::optional<std::string>& target, std::int64_t paperWidthMm,
                        const std::string& printedAt) {
  if (format == "a4") return printReportA4(report, printedAt);
  PrintResult thermal = printEscPos(host, reportEscPos(report, receiptColumns(paperWidthMm), printedAt), target);
  if (thermal.ok) return thermal;
  PrintResult a4 = printReportA4(report, printedAt);
  // The A4 result keeps ok true and fellBack false, so printOutcomeMessage returns nothing for it;
  // a caller that wants the thermal reason reads error.
  a4.error = thermal.error;
  return a4;
}

// Prints nothing itself: it prepares the roll and A4 forms together, with one printedAt so that
// they all show the same moment.
json reportPrintJobs(const data::Business& business, const PrintReport& report, std::int64_t nowMs) {
  const std::string printedAt = enGbDateTime(nowMs);
  const std::string target(base::trim(business.receiptPrinter.value_or("")));
  const PrintResult a4 = printReportA4(report, printedAt);
  json thermal = nullptr;
  if (!target.empty()) {
    json bytes = json::array();
    for (const auto b : reportEscPos(report, receiptColumns(business.receiptWidthMm), printedAt)) {
      bytes.push_back(static_cast<int>(b));
    }
    thermal = json{{"bytes", std::move(bytes)}, {"target", target}, {"openDrawer", false}};
  }
  return json{{"thermal", std::move(thermal)},
              {"rollPage", reportHtml(report, printedAt)},
              {"a4Page", a4.dialogHtml},
              {"jobName", a4.jobName}};
}

PrintReport printReportFromJson(const json& g) {
  PrintReport r;
  r.businessName = printHelpersTextOf(g, "businessName");
  r.branchName = printHelpersTextOf(g, "branchName");
  r.title = printHelpersTextOf(g, "title");
  if (g.is_object() && g.contains("subtitle") && g["subtitle"].is_array()) {
    for (const auto& s : g["subtitle"]) {
      if (s.is_string()) r.subtitle.push_back(s.get<std::string>());
    }
  }
  // Headings count only as an array of exactly two strings; in any other shape they stay unset and
  // reportHtml leaves out the header row.
  if (g.is_object() && g.contains("columnHeadings") && g["columnHeadings"].is_array() &&
      g["columnHeadings"].size() == 2 && g["columnHeadings"][0].is_string() && g["columnHeadings"][1].is_string()) {
    r.columnHeadings = {g["columnHeadings"][0].get<std::string>(), g["columnHeadings"][1].get<std::string>()};
  }
  if (g.is_object() && g.contains("lines") && g["lines"].is_array()) {
    for (const auto& l : g["lines"]) {
      // An entry that is not an object is kept: all its fields read as missing, so it becomes a
      // blank spacer line.
      r.lines.push_back({printHelpersTextOf(l, "label"), printHelpersOptTextOf(l, "value"), printHelpersOptTextOf(l, "prior"), printHelpersFlagOf(l, "strong"),
                         printHelpersFlagOf(l, "ruleAbove")});
    }
  }
  if (g.is_object() && g.contains("notes") && g["notes"].is_array()) {
    for (const auto& n : g["notes"]) {
      if (n.is_string()) r.notes.push_back(n.get<std::string>());
    }
  }
  return r;
}

SaveResult saveTextFile(port::HostPort* host, std::string_view fileName, std::string_view text,
                        std::string_view mimeType) {
  return saveThroughHost(host, fileName, base::encodeBase64(text), mimeType);
}

SaveResult saveBase64File(port::HostPort* host, std::string_view fileName, std::string_view base64,
                          std::string_view mimeType) {
  return saveThroughHost(host, fileName, std::string(base64), mimeType);
}

std::string savedMessage(const SaveResult& r, std::string_view what) {
  if (!r.ok) return base::trimmed(std::string(what) + " could not be saved. " + r.error);
  // A slash or backslash marks a full path, which needs no folder beside it. A bare name such as
  // "z.csv" is joined with its location instead.
  if (r.path.find_first_of("/\\") != std::string::npos) return std::string(what) + " saved to " + r.path + ".";
  if (!r.path.empty() && !r.location.empty()) {
    return std::string(what) + " saved to " + r.location + " as " + r.path + ".";
  }
  return std::string(what) + " saved to " + (r.location.empty() ? std::string("Downloads") : r.location) + ".";
}

std::string printOutcomeMessage(const PrintResult& r) {
  if (!r.ok) return r.error.empty() ? std::string("Print failed") : r.error;
  if (r.fellBack) {
    return base::trimmed("Thermal printer unavailable, so the system print dialog was used instead. " + r.error);
  }
  return "";
}

}  // namespace kestro::documents
