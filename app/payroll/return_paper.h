// The printed working papers of the returns: a monthly PAYE or NSSA return, and a quarter's QPD
// return with its ITF 12B, each laid out as the A4 report every paper of the system prints
// through. Pure, thread-safe.
#pragma once

#include <optional>
#include <string>

#include "app/books/tax_storage.h"
#include "app/payroll/payslip_paper.h"
#include "app/payroll/qpd_return.h"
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

// `payments` are the year's QPD payments; those made after the previous date are listed as
// paid towards this one.
Paper qpdReturnPaper(const QpdReturn& r, const Itf12bReturn& itf, const std::optional<TaxFiling>& filing,
                     const std::vector<books::QpdPayment>& payments, const ReturnPaperInput& in);

}  // namespace kestro::payroll
