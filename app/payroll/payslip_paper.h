// The printed payslip: a stored payslip laid out as the A4 report every paper of the system
// prints through (title, subtitle lines, labelled amounts, notes), and the same as plain text
// for a mail. Pure functions, thread-safe; the caller escapes nothing, the report's printer
// escapes every text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/payroll_service.h"

namespace kestro::payroll {

struct PaperLine {
  std::string label;
  std::optional<std::string> value;  // none: a heading
  bool strong = false;
  bool ruleAbove = false;
};

struct Paper {
  std::string businessName;
  std::string branchName;
  std::string title;
  std::vector<std::string> subtitle;
  std::vector<PaperLine> lines;
  std::vector<std::string> notes;
};

// The form the print helpers read a report from ({businessName, branchName, title, subtitle,
// lines [{label, value, strong, ruleAbove}], notes}).
nlohmann::json paperJson(const Paper& paper);
// The paper as text: the heading lines, then "label  value" a line, then the notes.
std::string paperText(const Paper& paper);

// A stored payslip made whole again: cash gross is gross less benefits, and the tax after
// credits is never below nothing.
Payslip payslipFromRow(const PayslipRow& row);

struct PayslipPaperInput {
  std::string businessName;  // the trading name, else the name
  std::string branchName;
  std::string frequency;  // the run's
  std::string currency;   // the run's
  std::optional<std::string> employeeNo;
  std::optional<std::string> nssaNumber;
  PayslipRow row;
};
Paper payslipDocument(const PayslipPaperInput& in);

}  // namespace kestro::payroll

namespace kestro::payroll {

struct PayPeriod {
  std::string start;
  std::string end;
};
// The period a run of the frequency opens on, from today's local date: the calendar month for
// monthly; the seven days ending on the coming Sunday (today on a Sunday) for weekly and daily;
// the fourteen days ending on that Sunday for fortnightly.
PayPeriod defaultPayPeriod(std::string_view frequency, std::string_view today);

}  // namespace kestro::payroll
