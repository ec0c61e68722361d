/*
 * Turns payroll rates into JSON and back, and PAYE tables and payslips into JSON only. An unset
 * optional is written as null, which the reader treats like a missing key. ratesFromJson starts
 * from the defaults of PayrollRates and overwrites what it finds, so an object may carry just some
 * of the keys. It judges types, not ranges, which are left to checkPayrollRates.
 */
#include "app/payroll/payroll_json.h"

#include <nlohmann/json.hpp>

namespace kestro::payroll {

using nlohmann::json;

namespace {

template <class T>
json payrollJsonOrNull(const std::optional<T>& v) {
  // The key stays in the output with null when nothing is set, instead of dropping out.
  return v ? json(*v) : json(nullptr);
}

// Reads an optional whole number into `into`; false when it is there but not whole.
bool wholeAt(const json& o, const char* key, std::int64_t& into) {
  // Missing or null leaves `into` as it was, so the default stands. contains has to come first,
  // because operator[] on a const object must not be given a missing key.
  if (!o.contains(key) || o[key].is_null()) return true;
  // Text and fractions fail, and so does 450.0, which the library holds as a floating-point
  // number.
  if (!o[key].is_number_integer()) return false;
  into = o[key].get<std::int64_t>();
  return true;
}
bool optionalWholeAt(const json& o, const char* key, std::optional<std::int64_t>& into) {
  // A container that is not an object counts as one with nothing set, so a null
  // "nssaCeilingByFrequency" is accepted.
  if (!o.is_object() || !o.contains(key) || o[key].is_null()) return true;
  if (!o[key].is_number_integer()) return false;
  into = o[key].get<std::int64_t>();
  return true;
}

}  // namespace

std::optional<PayrollRates> ratesFromJson(const json& g) {
  if (!g.is_object()) return std::nullopt;
  PayrollRates r;
  // The chain stops at the first bad number and leaves r partly filled, but then none is returned
  // and r is dropped.
  bool ok = wholeAt(g, "aidsLevyBp", r.aidsLevyBp) && wholeAt(g, "nssaEmployeeBp", r.nssaEmployeeBp) &&
            wholeAt(g, "nssaEmployerBp", r.nssaEmployerBp) && wholeAt(g, "nssaCeilingMinor", r.nssaCeilingMinor) &&
            wholeAt(g, "zimdefBp", r.zimdefBp) && wholeAt(g, "medicalAidCreditBp", r.medicalAidCreditBp) &&
            wholeAt(g, "bonusExemptionMinor", r.bonusExemptionMinor) &&
            optionalWholeAt(g, "wcifRateBp", r.wcifRateBp) && optionalWholeAt(g, "payeMethodYear", r.payeMethodYear);
  if (g.contains("nssaCeilingByFrequency")) {
    const json& by = g["nssaCeilingByFrequency"];
    ok = ok && optionalWholeAt(by, "daily", r.nssaCeilingDailyMinor) &&
         optionalWholeAt(by, "weekly", r.nssaCeilingWeeklyMinor) &&
         optionalWholeAt(by, "fortnightly", r.nssaCeilingFortnightlyMinor);
  }
  if (!ok) return std::nullopt;
  // Texts are treated more leniently than numbers: one of the wrong type is ignored and the
  // default stays.
  if (g.contains("payeMethod") && g["payeMethod"].is_string()) r.payeMethod = g["payeMethod"].get<std::string>();
  // The pairs hold pointers to the fields of r, so writing through `into` fills r itself.
  for (auto [key, into] : {std::pair{"ratesConfirmedOn", &r.ratesConfirmedOn}, std::pair{"nssaSsrNumber", &r.nssaSsrNumber},
                           std::pair{"nssaIndustryCode", &r.nssaIndustryCode}}) {
    if (g.contains(key) && g[key].is_string()) *into = g[key].get<std::string>();
  }
  return r;
}

// The key names must match those in ratesFromJson; as they stand, the output reads back as equal
// rates. A renamed key would be taken as missing and quietly fall back to its default.
json ratesJson(const PayrollRates& c) {
  return {{"aidsLevyBp", c.aidsLevyBp},
          {"nssaEmployeeBp", c.nssaEmployeeBp},
          {"nssaEmployerBp", c.nssaEmployerBp},
          {"nssaCeilingMinor", c.nssaCeilingMinor},
          {"nssaCeilingByFrequency",
           {{"daily", payrollJsonOrNull(c.nssaCeilingDailyMinor)},
            {"weekly", payrollJsonOrNull(c.nssaCeilingWeeklyMinor)},
            {"fortnightly", payrollJsonOrNull(c.nssaCeilingFortnightlyMinor)}}},
          {"zimdefBp", c.zimdefBp},
          {"medicalAidCreditBp", c.medicalAidCreditBp},
          {"bonusExemptionMinor", c.bonusExemptionMinor},
          {"ratesConfirmedOn", payrollJsonOrNull(c.ratesConfirmedOn)},
          {"payeMethod", c.payeMethod},
          {"payeMethodYear", payrollJsonOrNull(c.payeMethodYear)},
          {"nssaSsrNumber", payrollJsonOrNull(c.nssaSsrNumber)},
          {"nssaIndustryCode", payrollJsonOrNull(c.nssaIndustryCode)},
          {"wcifRateBp", payrollJsonOrNull(c.wcifRateBp)}};
}

// Bands keep their order, lowest first as taxByBands needs them, and the open band shows as a null
// "upToMinor".
json tableJson(const PayeTable& t) {
  json bands = json::array();
  for (const auto& b : t.bands) bands.push_back({{"upToMinor", payrollJsonOrNull(b.upToMinor)}, {"rateBp", b.rateBp}});
  return {{"currency", t.currency}, {"period", t.period}, {"effectiveFrom", t.effectiveFrom}, {"bands", bands}};
}

// Copies the stored figures and computes nothing. A field added to Payslip appears here only when
// it is listed by hand.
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
