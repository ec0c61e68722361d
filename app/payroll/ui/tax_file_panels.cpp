/*
 * Turns the figures of the tax-file reads into JSON for the page: headings, sentences, held-back
 * people, counts and button states. Each of the three builders reads one model and returns a fresh
 * object, so they share no state and can be called in any order. Both employee panels word a
 * person's gaps through the same helper, while the P4A panel formats its amounts in the currency
 * it is given. Nothing is saved or recalculated here.
 */
#include "app/payroll/ui/tax_file_panels.h"

#include <nlohmann/json.hpp>

#include "app/data/money.h"

namespace kestro::payroll {

using nlohmann::json;

// The included header declares this extern, which gives it external linkage; a const at namespace
// scope would otherwise be visible in this file alone.
const std::string_view PAYE_FILE_NOTE =
    "The file to upload to TaRMS is laid out in the columns of ZIMRA's Employee Earnings Upload template.";

namespace {

// Puts "no" before each fact and a comma between them, so "TIN" and "birth date" give "no TIN, no
// birth date". With nothing missing the result is empty.
std::string missingList(const HeldEmployee& h) {
  std::string out;
  for (const std::string& fact : h.missing) out += (out.empty() ? "no " : ", no ") + fact;
  return out;
}

}  // namespace

json employeeUploadPanel(const TarmsEmployeeUpload& upload, bool includeRegistered) {
  std::string text =
      "TaRMS takes PAYE only for employees it has registered. This makes TaRMS's own employee upload, filled in from "
      "Payroll: national ID, names, birth date, dates employed and position.";
  // The sentence tells why the count is lower than the payroll, so it appears only when registered
  // people exist and are being left off.
  if (upload.registered > 0 && !includeRegistered) {
    text += " " + std::to_string(upload.registered) +
            (upload.registered == 1 ? " already has a TIN and is left off." : " already have a TIN and are left off.");
  }
  // Started as an explicit array so that a list with nobody in it reaches the page as [] and not
  // as null, which a default json value would be.
  json held = json::array();
  for (const HeldEmployee& h : upload.held) {
    held.push_back({{"pill", "Held back"}, {"text", h.name + ": " + missingList(h) + ". Fill it in under Payroll."}});
  }
  // One count drives both the label and the enabled state: 0 gives "Nobody to register" and a
  // disabled button, 1 gives "1 employee", 2 gives "2 employees".
  const std::size_t n = upload.rows.size();
  return {{"heading", "Register employees on TaRMS"},
          {"text", text},
          {"held", held},
          {"includeLabel", "Include people who already have a TIN"},
          {"include", includeRegistered},
          {"saveLabel", n == 0 ? std::string("Nobody to register")
                               : "Save the upload for " + std::to_string(n) + (n == 1 ? " employee" : " employees")},
          {"saveEnabled", n > 0},
          {"failedText", "The file was not saved."}};
}

json earningsPanel(const TarmsEarnings& e) {
  json held = json::array();
  for (const HeldEmployee& h : e.held) {
    held.push_back({{"pill", "Left off"}, {"text", h.name + ": " + missingList(h) + ". TaRMS needs them registered first."}});
  }
  json notes = json::array();
  for (const std::string& n : e.notes) notes.push_back({{"pill", "Note"}, {"text", n}});
  // The two files are counted and enabled apart, so a month with no Non-FDS rows still offers its
  // FDS file. The "which" values are the ones the earnings action takes as its save option.
  return {{"heading", "Earnings for TaRMS"},
          {"text", "TaRMS's own PAYE template, filled in from this month's payslips. FDS and Non-FDS employees go in "
                   "separate uploads, because TaRMS's upload screen has a Non-FDS box for the whole file."},
          {"held", held},
          {"notes", notes},
          {"files", json::array({{{"which", "fds"},
                                  {"label", "FDS file (" + std::to_string(e.fds.size()) + ")"},
                                  {"enabled", !e.fds.empty()}},
                                 {{"which", "nonFds"},
                                  {"label", "Non-FDS file (" + std::to_string(e.nonFds.size()) + ")"},
                                  {"enabled", !e.nonFds.empty()}}})},
          {"failedText", "The file was not saved."}};
}

json p4aPanel(const P4aModel& p, const std::string& currency) {
  const auto orNotSet = [](const std::string& s) { return s.empty() ? std::string("not set") : s; };
  const auto money = [&](std::int64_t minor) { return data::formatMoney(minor, currency); };
  // Each row holds its label, then POBS, then APWCS; the column headings below rely on that order.
  json rows = json::array({
      json::array({"Number of employees", std::to_string(p.pobs.employees), std::to_string(p.apwcs.employees)}),
      json::array({"Total insurable earnings", money(p.pobs.insurableMinor), money(p.apwcs.insurableMinor)}),
      json::array({"Current contributions", money(p.pobs.currentMinor), money(p.apwcs.currentMinor)}),
      json::array({"Total payment", money(p.pobs.totalMinor), money(p.apwcs.totalMinor)}),
  });
  json notes = json::array();
  for (const std::string& n : p.notes) notes.push_back({{"pill", "Note"}, {"text", n}});
  return {{"heading", "NSSA remittance advice (P4A)"},
          {"text", "NSSA's own form, filled in: pension contributions (POBS) and the WCIF premium (APWCS). SSR " +
                       orNotSet(p.ssrNumber) + ", industry code " + orNotSet(p.industryCode) + ", WCIF rate " +
                       orNotSet(p.wcifRate) + "."},
          {"columns", json::array({"", "POBS", "APWCS"})},
          {"rows", rows},
          {"grandTotal", {{"label", "Grand total"}, {"value", money(p.grandTotalMinor)}}},
          {"notes", notes},
          {"saveLabel", "Save the P4A"},
          {"failedText", "The file was not saved."}};
}

}  // namespace kestro::payroll
