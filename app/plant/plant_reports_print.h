// The A4 prints of the plant reads: site labour, a dispatch note's hire agreement and a week of a
// site's registers. Pure functions from the read (and the issuer: the business's trading name,
// else its name) to a whole HTML page in the report style; every text taken from data is escaped.
#pragma once

#include <string>

#include "app/documents/report_page.h"
#include "app/plant/plant_reports.h"

namespace kestro::plant {

// Thousands grouped, two places, a negative in brackets: -123456 gives "(1,234.56)".
using documents::reportAmount;

// "Site labour".
std::string labourReportHtml(const LabourReport& report, const std::string& issuer);
// "<note number> hire agreement".
std::string hireAgreementTitle(const HireAgreementData& data);
std::string hireAgreementHtml(const HireAgreementData& data, const std::string& issuer);
// "<contract number> site register".
std::string siteRegisterWeekTitle(const SiteRegisterWeek& week);
std::string siteRegisterWeekHtml(const SiteRegisterWeek& week, const std::string& weekStart,
                                 const std::string& issuer);

}  // namespace kestro::plant
