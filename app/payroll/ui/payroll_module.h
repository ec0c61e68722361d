// Payroll and tax returns: pay runs and payslips, amounts owed, the PAYE and NSSA returns and their files, income tax
// and the QPD returns, and the Payroll, Amounts Owed and Returns screens.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::payroll {

const state::Module& payrollModule();

}  // namespace kestro::payroll
