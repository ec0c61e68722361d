// The Returns screen's three file panels: registering employees on TaRMS, the month's TaRMS
// earnings (on the PAYE return) and NSSA's P4A (on the NSSA return). Each lays out the
// figures the tax-file reads give, with every sentence, count and enabled state; saving is the
// store action named in the panel, which answers the sentence to show.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/nssa_p4a.h"
#include "app/payroll/tarms_files.h"

namespace kestro::payroll {

nlohmann::json employeeUploadPanel(const TarmsEmployeeUpload& upload, bool includeRegistered);
nlohmann::json earningsPanel(const TarmsEarnings& earnings);
nlohmann::json p4aPanel(const P4aModel& p4a, const std::string& currency);

// The PAYE return's note under its employees, now that its file is built.
extern const std::string_view PAYE_FILE_NOTE;

}  // namespace kestro::payroll
