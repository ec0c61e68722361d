// The figures of the three tax files read from the books for the open business: the employees
// to register on TaRMS, a month's TaRMS earnings (with each employee's bonus paid earlier in the
// year), and the month's P4A. Read through the services given; nothing is written.
#pragma once

#include <optional>
#include <string>

#include "app/data/core_repository_records.h"
#include "app/payroll/nssa_p4a.h"
#include "app/payroll/tarms_files.h"

namespace kestro::payroll {

TarmsEmployeeUpload employeeUploadFor(PayrollService& payroll, const std::string& businessId, bool includeRegistered);

// None for a month that is not "YYYY-MM".
std::optional<TarmsEarnings> tarmsEarningsFor(ReturnsService& returns, PayrollService& payroll,
                                              const std::string& businessId, const std::string& month);

struct Employer {
  std::string name;
  std::string address;
  std::string phone;
};
// The business's name and phone and the branch's address, as the P4A prints them.
Employer employerOf(const std::optional<data::Business>& business, const std::optional<data::Branch>& branch);

std::optional<P4aModel> nssaP4aFor(ReturnsService& returns, PayrollService& payroll, const std::string& businessId,
                                   const std::string& month, const Employer& employer);

}  // namespace kestro::payroll
