/*
 * Declares what the payroll adds to the application: store actions, service methods, screens and a
 * panel among the tax reports. Each action or service method is registered as a name, a rule and a
 * body; the rule joins the permissions asked for with how the call is recorded, and the body lives
 * in the headers included here. The module object carries contribute, which makes these
 * registrations on the builder it is given. Nothing is calculated or posted here, so a change to
 * this list alters who may call a body and what is recorded, not what the body does.
 */
#include "app/payroll/ui/payroll_module.h"

#include "app/fiscal/ui/tax_reports_panels.h"
#include "app/payroll/ui/income_tax_actions.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/payroll/ui/owed_screen.h"
#include "app/payroll/ui/payroll_actions.h"
#include "app/payroll/ui/payroll_screen.h"
#include "app/payroll/ui/payroll_service_methods.h"
#include "app/payroll/ui/payroll_texts.h"
#include "app/payroll/ui/payslip_actions.h"
#include "app/payroll/ui/returns_actions.h"
#include "app/payroll/ui/returns_screen.h"
#include "app/payroll/ui/tax_file_actions.h"
#include "app/state/rules.h"

namespace kestro::payroll {

namespace {

using namespace state::rules;
using state::AtCounter;

// The records pictured before and after, and where their ids come from.
constexpr state::AuditEntity EMPLOYEE_FROM_RESULT_OR_SECOND{"employee", "",
                                                            state::EntityIdFrom::ResultTextElseSecondArgId};

// The quoted name is the action's own and may differ from the function's: "previewPayroll" runs
// previewPayrollAction. Actions registered with read() fetch or work out figures, while those that
// change something carry record() or self() with a category and a label. Every action here passes
// AtCounter::SameAsManagement, so a new one should state its counter rule as well.
void contribute(state::ModuleBuilder& m) {
  // The counter checks who may run these as the management area does.
  m.action({"payrollRates", management(P("payroll", "settings")), read()}, payrollRates, AtCounter::SameAsManagement);
  // Saving rates names the settings permission alone, while reading them through payrollRates also
  // names payroll. The payroll needs to see the rates it works with, but changing them is a matter
  // of settings.
  m.action({"savePayrollRates", management(P("settings")), record("settings", "Payroll rates saved")}, savePayrollRates,
           AtCounter::SameAsManagement);
  m.action({"savePayeTable", management(P("settings")), record("settings", "PAYE table saved")}, savePayeTable,
           AtCounter::SameAsManagement);
  // This names the same two permissions that owedView checks for itself. Keep the two in step, or
  // the screen may offer a payment that the action refuses.
  m.action({"amountsOwed", management(P("accounting", "payroll")), read()}, amountsOwed, AtCounter::SameAsManagement);
  m.action({"payOwed", management(P("accounting", "payroll")), record("money", "Amount owed paid")}, payOwed,
           AtCounter::SameAsManagement);
  m.action({"payeReturnFor", management(P("accounting", "payroll")), read()}, payeReturnFor,
           AtCounter::SameAsManagement);
  m.action({"nssaReturnFor", management(P("accounting", "payroll")), read()}, nssaReturnFor,
           AtCounter::SameAsManagement);
  m.action({"returnsOverview", management(P("accounting", "payroll")), read()}, returnsOverviewAction,
           AtCounter::SameAsManagement);
  m.action({"saveTarmsPaye", management(P("accounting", "payroll")), record("money", "TaRMS PAYE typed in")},
           saveTarmsPaye, AtCounter::SameAsManagement);
  m.action({"markReturnFiled", management(P("accounting", "payroll")), record("money", "Return marked filed")},
           markReturnFiled, AtCounter::SameAsManagement);
  m.action({"payReturn", management(P("accounting", "payroll")), record("money", "Return paid")}, payReturn,
           AtCounter::SameAsManagement);
  m.action({"linkReturnPayment", management(P("accounting", "payroll")), record("money", "Payment linked to a return")},
           linkReturnPayment, AtCounter::SameAsManagement);
  // From here to itf12bFor the rules name financialReports beside accounting in place of payroll,
  // since these actions concern income tax and not the staff's pay.
  m.action({"qpdReturnFor", management(P("accounting", "financialReports")), read()}, qpdReturnFor,
           AtCounter::SameAsManagement);
  m.action(
      {"markQpdFiled", management(P("accounting", "financialReports")), record("money", "QPD return marked filed")},
      markQpdFiled, AtCounter::SameAsManagement);
  m.action({"itf12bFor", management(P("accounting", "financialReports")), read()}, itf12bFor,
           AtCounter::SameAsManagement);
  // Reading the ITF 12B also names accounting, but adopting its estimate changes the tax figures
  // and names financialReports alone.
  m.action({"adoptQpdEstimate", management(P("financialReports")), record("money", "QPD estimate from the ITF 12B")},
           adoptQpdEstimate, AtCounter::SameAsManagement);
  m.action({"tarmsEmployeeUpload", management(P("accounting", "payroll")), read()}, tarmsEmployeeUpload,
           AtCounter::SameAsManagement);
  m.action({"tarmsEarningsFor", management(P("accounting", "payroll")), read()}, tarmsEarningsForAction,
           AtCounter::SameAsManagement);
  m.action({"nssaP4aFor", management(P("accounting", "payroll")), read()}, nssaP4aForAction,
           AtCounter::SameAsManagement);
  m.action({"openingYtdFor", management(P("accounting", "payroll")), read()}, openingYtdFor,
           AtCounter::SameAsManagement);
  m.action({"saveOpeningYtd", management(P("accounting", "payroll")), record("money", "Pay before Kestro")},
           saveOpeningYtd, AtCounter::SameAsManagement);
  // This action and recordReturnPenalty name accounting alone, unlike the other actions on the
  // payroll's returns, which name payroll too.
  m.action({"postTarmsDifference", management(P("accounting")), record("money", "TaRMS PAYE difference posted")},
           postTarmsDifference, AtCounter::SameAsManagement);
  m.action({"recordReturnPenalty", management(P("accounting")), record("money", "Penalty on a return")},
           recordReturnPenalty, AtCounter::SameAsManagement);
  // Preview and posting name the same permission, so whoever can see a run worked out can also
  // post it. Only the posting is recorded.
  m.action({"previewPayroll", management(P("payroll")), read()}, previewPayrollAction, AtCounter::SameAsManagement);
  m.action({"postPayrollRun", management(P("payroll")), record("money", "Payroll posted")}, postPayrollRunAction,
           AtCounter::SameAsManagement);
  // The one action whose record is marked failuresReportedBySelf, leaving word of a failed mailing
  // to the body. It is also filed under "documents", where the other payroll run actions that
  // change something use "money".
  m.action({"mailPayslip", management(P("payroll")), record("documents", "Payslip mailed").failuresReportedBySelf()}, mailPayslipAction,
           AtCounter::SameAsManagement);
  m.action({"taxComputation", management(P("financialReports")), read()}, taxComputation, AtCounter::SameAsManagement);
  m.action({"saveTaxYear", management(P("financialReports")), record("money", "Tax year")}, saveTaxYear,
           AtCounter::SameAsManagement);
  // Posting, reversing and recording an assessment use self() where the other changing actions use
  // record(). Keep that difference when copying one of these lines for a new action.
  m.action({"postIncomeTax", management(P("financialReports")), self("money", "Income tax posted")}, postIncomeTax,
           AtCounter::SameAsManagement);
  m.action({"reverseIncomeTax", management(P("financialReports")), self("money", "Income tax reversed")},
           reverseIncomeTax, AtCounter::SameAsManagement);
  m.action({"recordTaxAssessment", management(P("financialReports")), self("money", "Tax assessment recorded")},
           recordTaxAssessment, AtCounter::SameAsManagement);
  m.action({"addQpdPayment", management(P("financialReports")), record("money", "QPD payment")}, addQpdPayment,
           AtCounter::SameAsManagement);
  m.action({"removeQpdPayment", management(P("financialReports")), record("money", "QPD payment removed")},
           removeQpdPayment, AtCounter::SameAsManagement);
  m.action({"addTaxAdjustment", management(P("financialReports")), record("money", "Tax adjustment")}, addTaxAdjustment,
           AtCounter::SameAsManagement);
  m.action({"removeTaxAdjustment", management(P("financialReports")), record("money", "Tax adjustment removed")},
           removeTaxAdjustment, AtCounter::SameAsManagement);

  // Service methods go by a dotted name with the module's prefix and take no counter argument,
  // unlike the actions above.
  m.serviceMethod({"payroll.listEmployees", management(P("payroll")), read()}, listEmployeesMethod);
  m.serviceMethod({"payroll.listRuns", management(P("payroll")), read()}, listRunsMethod);
  m.serviceMethod({"payroll.payslipsFor", management(P("payroll")), read()}, payslipsForMethod);
  // The audit picture needs the employee's id. It is taken from the result's text first, and from
  // the id in the second argument otherwise, so a change to what saveEmployeeMethod returns or to
  // the order of its arguments also affects which employee is pictured.
  m.serviceMethod(
      {"payroll.saveEmployee", management(P("payroll")),
       record("money", "Employee saved").pictures(EMPLOYEE_FROM_RESULT_OR_SECOND).describedBy(describeSaveEmployee)},
      saveEmployeeMethod);
  m.screen({"payroll", "Payroll", "money", "payroll", false, state::Feature::Always, 340}, payrollView);
  // owedView makes its own check for accounting or payroll and answers with "allowed" false when
  // the person has neither, so the view does not rest on this registration alone.
  m.screen({"owed", "Amounts Owed", "money", "accounting", false, state::Feature::Always, 350}, owedView);
  m.screen({"returns", "Returns", "money", "payroll", false, state::Feature::Always, 360}, returnsView);
  // The income tax view joins the fiscal module's tax reports as a panel under the key "income",
  // instead of being a screen of its own.
  m.extend(fiscal::TAX_REPORTS_PANELS, fiscal::TaxReportsPanel{"income", incomeTaxPanelView});
}

}  // namespace

// The module is built on the first call and lives until the program ends, so callers may keep the
// reference. Being local to the function, it doesn't depend on the order in which statics of other
// source files are initialised, and C++ guarantees that it is built once even when threads call
// together.
const state::Module& payrollModule() {
  static const state::Module module{"payroll", contribute};
  return module;
}

}  // namespace kestro::payroll
