#include "app/payroll/payroll_json.h"

#include <nlohmann/json.hpp>

namespace kestro::payroll {

using nlohmann::json;

namespace {

template <class T>
json orNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

json ratesJson(const PayrollRates& c) {
  return {{"aidsLevyBp", c.aidsLevyBp},
          {"nssaEmployeeBp", c.nssaEmployeeBp},
          {"nssaEmployerBp", c.nssaEmployerBp},
          {"nssaCeilingMinor", c.nssaCeilingMinor},
          {"nssaCeilingByFrequency",
           {{"daily", orNull(c.nssaCeilingDailyMinor)},
            {"weekly", orNull(c.nssaCeilingWeeklyMinor)},
            {"fortnightly", orNull(c.nssaCeilingFortnightlyMinor)}}},
          {"zimdefBp", c.zimdefBp},
          {"medicalAidCreditBp", c.medicalAidCreditBp},
          {"bonusExemptionMinor", c.bonusExemptionMinor},
          {"ratesConfirmedOn", orNull(c.ratesConfirmedOn)},
          {"payeMethod", c.payeMethod},
          {"payeMethodYear", orNull(c.payeMethodYear)},
          {"nssaSsrNumber", orNull(c.nssaSsrNumber)},
          {"nssaIndustryCode", orNull(c.nssaIndustryCode)},
          {"wcifRateBp", orNull(c.wcifRateBp)}};
}

json tableJson(const PayeTable& t) {
  json bands = json::array();
  for (const auto& b : t.bands) bands.push_back({{"upToMinor", orNull(b.upToMinor)}, {"rateBp", b.rateBp}});
  return {{"currency", t.currency}, {"period", t.period}, {"effectiveFrom", t.effectiveFrom}, {"bands", bands}};
}

json payslipJson(const Payslip& s) {
  return {{"employeeName", s.employeeName},
          {"periodStart", s.periodStart},
          {"periodEnd", s.periodEnd},
          {"basicMinor", s.basicMinor},
          {"overtimeMinor", s.overtimeMinor},
          {"allowancesMinor", s.allowancesMinor},
          {"bonusMinor", s.bonusMinor},
          {"bonusTaxableMinor", s.bonusTaxableMinor},
          {"benefitsMinor", s.benefitsMinor},
          {"grossMinor", s.grossMinor},
          {"cashGrossMinor", s.cashGrossMinor},
          {"nssaEmployeeMinor", s.nssaEmployeeMinor},
          {"pensionMinor", s.pensionMinor},
          {"taxableMinor", s.taxableMinor},
          {"taxBeforeCreditsMinor", s.taxBeforeCreditsMinor},
          {"creditsMinor", s.creditsMinor},
          {"taxAfterCreditsMinor", s.taxAfterCreditsMinor},
          {"aidsLevyMinor", s.aidsLevyMinor},
          {"payeMinor", s.payeMinor},
          {"medicalAidMinor", s.medicalAidMinor},
          {"otherDeductionsMinor", s.otherDeductionsMinor},
          {"netPayMinor", s.netPayMinor},
          {"nssaEmployerMinor", s.nssaEmployerMinor},
          {"zimdefMinor", s.zimdefMinor},
          {"employerCostMinor", s.employerCostMinor}};
}

}  // namespace kestro::payroll
