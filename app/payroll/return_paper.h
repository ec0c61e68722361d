// The printed working paper of a monthly PAYE or NSSA return, laid out as the A4 report every
// paper of the system prints through. Pure, thread-safe.
#pragma once

#include <optional>
#include <string>

#include "app/payroll/payslip_paper.h"
#include "app/payroll/return_position.h"

namespace kestro::payroll {

struct ReturnPaperInput {
  std::string businessName;
  std::string branchName;
  std::optional<std::string> businessTin;
  std::string currency;
  std::string printedOn;  // the local date
};
Paper returnPaper(const ReturnPosition& position, const ReturnPaperInput& in);

}  // namespace kestro::payroll
