// The printed job cost report, A4 landscape, every text escaped. Pure.
#pragma once

#include <string>
#include <string_view>

#include "app/plant/job_costing.h"

namespace kestro::plant {

std::string jobCostReportHtml(const JobCostReport& r, const std::string& day, std::string_view businessName);

}  // namespace kestro::plant
