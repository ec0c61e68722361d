/*
 * Gathers one business's slips, employees, opening balances and rates, and hands them to the pure
 * builders of the TaRMS files and the P4A, which do the laying out. A month's own slips travel
 * apart from the bonuses of earlier months, which are summed by employee id first. A month that
 * cannot be read, or a position without NSSA figures, gives none instead of a half-filled result.
 */
#include "app/payroll/tax_file_reads.h"

#include "app/payroll/return_position.h"

namespace kestro::payroll {

TarmsEmployeeUpload employeeUploadFor(PayrollService& payroll, const std::string& businessId, bool includeRegistered) {
  return tarmsEmployeeRows(payroll.listEmployees(businessId, true), includeRegistered);
}

std::optional<TarmsEarnings> tarmsEarningsFor(ReturnsService& returns, PayrollService& payroll,
                                              const std::string& businessId, const std::string& month) {
  const auto range = monthRange(month);
  if (!range) return std::nullopt;
  TarmsEarningsInput in;
  in.month = month;
  in.slips = returns.slipsFor(businessId, range->first, range->second);
  in.employees = payroll.listEmployees(businessId, true);
  const std::int64_t year = std::stoll(month.substr(0, 4));
  const std::int64_t monthNo = std::stoll(month.substr(5, 2));
  // January has no earlier month in its year, so slips add nothing; for "2025-04" the slips from 1
  // January to the end of March are summed.
  if (monthNo > 1) {
    const auto before = monthRange(previousMonth(month));
    for (const ReturnSlip& s : returns.slipsFor(businessId, month.substr(0, 4) + "-01-01", before->second)) {
      in.bonusEarlierMinor[s.employeeId] += s.bonusMinor;
    }
  }
  for (const auto& [employeeId, opening] : payroll.openingsOf(businessId, year)) {
    // An opening running through month 3 counts for April but not for March, and is added to the
    // slips' sum.
    if (opening.throughMonth < monthNo && opening.bonusMinor > 0) in.bonusEarlierMinor[employeeId] += opening.bonusMinor;
  }
  return tarmsEarnings(in);
}

Employer employerOf(const std::optional<data::Business>& business, const std::optional<data::Branch>& branch) {
  Employer e;
  if (business) {
    e.name = business->name;
    e.phone = business->phone.value_or("");
  }
  // A missing business or branch leaves its fields empty.
  if (branch) e.address = branch->address;
  return e;
}

std::optional<P4aModel> nssaP4aFor(ReturnsService& returns, PayrollService& payroll, const std::string& businessId,
                                   const std::string& month, const Employer& employer) {
  const auto position = returnPosition(returns, payroll, businessId, "nssa", month);
  if (!position || !position->nssa) return std::nullopt;
  const auto range = monthRange(month);
  P4aInput in;
  in.nssa = *position->nssa;
  in.slips = returns.slipsFor(businessId, range->first, range->second);
  in.rates = payroll.config(businessId);
  in.employerName = employer.name;
  in.address = employer.address;
  in.phone = employer.phone;
  return nssaP4a(in);
}

}  // namespace kestro::payroll
