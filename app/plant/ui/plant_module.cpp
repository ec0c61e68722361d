/*
 * Registers the actions, view queries, screens and service methods of plant hire and job costing
 * with the application's module builder. An action or service method is a name, a permission rule
 * and either `read()` or `record(...)`, paired with its handler; a view query is a name and a
 * handler alone. The handlers live in the other plant sources, and nothing is computed here.
 * `plantModule` hands out one shared module object that carries `contribute`, which does the
 * registering when it is called with a builder.
 */
#include "app/plant/ui/plant_module.h"

#include "app/plant/ui/ct_reports_screen.h"
#include "app/plant/ui/equipment_actions.h"
#include "app/plant/ui/dispatch_screen.h"
#include "app/plant/ui/equipment_screen.h"
#include "app/plant/ui/hire_actions.h"
#include "app/plant/ui/hire_invoice_actions.h"
#include "app/plant/ui/hire_screen.h"
#include "app/plant/ui/hire_statement_view.h"
#include "app/plant/ui/hired_in_actions.h"
#include "app/plant/ui/hired_in_screen.h"
#include "app/plant/ui/job_costs_screen.h"
#include "app/plant/ui/notes_actions.h"
#include "app/plant/ui/plant_reports_actions.h"
#include "app/plant/ui/site_register_actions.h"
#include "app/plant/ui/site_register_screen.h"
#include "app/plant/ui/stock_issue_actions.h"
#include "app/plant/ui/yard_report_actions.h"
#include "app/state/rules.h"

namespace kestro::plant {

namespace {

using namespace state::rules;

void contribute(state::ModuleBuilder& m) {
  // One rule shared by many of the reads below, by `recordMeterReading` and by the equipment and
  // hire service methods. Changing it moves all of them at once; a call that needs other
  // permissions spells out its own list, as `jobCostOptions` does by adding expenses.
  const auto reads = management(P("accounting", "estimates", "stock"));
  m.action({"equipmentRegister", reads, read()}, equipmentRegisterAction);
  m.action({"equipmentDetail", reads, read()}, equipmentDetailAction);
  // Changes are registered with `record(...)`, which takes an area and a label, where reads pass
  // `read()`. The permissions are narrower as well: accounting may read the equipment through
  // `reads` but is not named for saving it.
  m.action({"saveEquipment", management(P("estimates", "stock")), record("contracting", "Equipment")},
           saveEquipmentAction);
  m.action({"recordEquipmentService", management(P("estimates", "stock")), record("contracting", "Equipment service")},
           recordEquipmentServiceAction);
  // Retiring, like the write-off further down, names accounting and stock, where saving, booking
  // and sending out name estimates and stock.
  m.action({"retireEquipment", management(P("accounting", "stock")), record("contracting", "Equipment retired")},
           retireEquipmentAction);
  m.action({"equipmentBookings", reads, read()}, equipmentBookingsAction);
  m.action({"saveBooking", management(P("estimates", "stock")), record("contracting", "Equipment booked")},
           saveBookingAction);
  m.action({"cancelBooking", management(P("estimates", "stock")), record("contracting", "Booking cancelled")},
           cancelBookingAction);
  m.action({"jobCostOptions", management(P("accounting", "estimates", "expenses", "stock")), read()},
           jobCostOptionsAction);
  m.action({"dispatchList", reads, read()}, dispatchListAction);
  m.action({"createDispatch", management(P("estimates", "stock")), record("contracting", "Dispatch note")},
           createDispatchAction);
  m.action({"createReturn", management(P("estimates", "stock")), record("contracting", "Return note")},
           createReturnAction);
  m.action({"writeOffEquipment", management(P("accounting", "stock")), record("contracting", "Equipment written off")},
           writeOffEquipmentAction);
  m.action({"notePhotos", reads, read()}, notePhotosAction);
  m.action({"hirePreview", reads, read()}, hirePreviewAction);
  m.action({"saveHireTerms", management(P("accounting", "estimates")), record("contracting", "Hire terms")},
           saveHireTermsAction);
  // A write under the `reads` rule: whoever may look at the equipment may also enter a meter
  // reading, and it is still recorded.
  m.action({"recordMeterReading", reads, record("contracting", "Hour meter read")}, recordMeterReadingAction);
  m.action({"takeHireDeposit", management(P("accounting", "stock")), record("contracting", "Hire deposit")},
           takeHireDepositAction);
  // Narrower than taking the deposit: stock is named for receiving the money but not for paying it
  // back.
  m.action({"refundHireDeposit", management(P("accounting")), record("contracting", "Hire deposit paid back")},
           refundHireDepositAction);
  m.action({"hireList", reads, read()}, hireListAction);
  // The two actions that invoice a hire go by `selling()` and not by a `management` list, so
  // changes to the lists around them do not reach these.
  m.action({"invoiceHire", selling(), record("contracting", "Hire invoiced")}, invoiceHireAction);
  m.action({"invoiceMonthEndHires", selling(), record("contracting", "Month-end hires invoiced")},
           invoiceMonthEndHiresAction);
  m.action({"matchHireInInvoice", management(P("accounting", "expenses")), record("contracting", "Plant hired in invoiced")},
           matchHireInInvoiceAction);
  m.action({"saveSiteGrade", management(P("estimates", "payroll")), record("contracting", "Site grade")},
           saveSiteGradeAction);
  m.action({"siteRegister", management(P("estimates", "payroll", "stock")), read()}, siteRegisterAction);
  m.action({"saveSiteDay", management(P("estimates", "payroll", "stock")), record("contracting", "Site register")},
           saveSiteDayAction);
  m.action({"labourMonth", management(P("accounting", "payroll")), read()}, labourMonthAction);
  // Payroll is named for reading the labour month just above, but posting it names accounting
  // alone.
  m.action({"postLabourReclass", management(P("accounting")), record("contracting", "Site labour to jobs")},
           postLabourReclassAction);
  m.action({"plantUtilisation", management(P("accounting", "estimates", "financialReports", "stock")), read()},
           plantUtilisationAction);
  m.action({"plantExceptions", reads, read()}, plantExceptionsAction);
  // No permission rule is passed with a view query, so a handler that needs one tests it itself,
  // as `labourReportPrintView` does with `reportsMay`.
  m.viewQuery("view.plantUtilisationPrint", plantUtilisationPrintView);
  m.viewQuery("view.plantExceptionsPrint", plantExceptionsPrintView);
  // The fields are given by position. Each screen of this module carries `Feature::Contracting`,
  // and a new one should be tied to it in the same place.
  m.screen({"siteregister", "Site Register", "contracting", "estimates", false, state::Feature::Contracting, 60},
           siteRegisterScreenView);
  m.viewQuery("view.siteGradeForm", siteGradeFormView);
  m.viewQuery("view.labourMove", labourMoveView);
  m.screen({"equipment", "Equipment", "contracting", "stock", false, state::Feature::Contracting, 70},
           equipmentScreenView);
  m.screen({"dispatch", "Dispatch and Return", "contracting", "stock", false, state::Feature::Contracting, 80},
           dispatchScreenView);
  m.viewQuery("view.sendOutForm", sendOutFormView);
  m.viewQuery("view.returnForm", returnFormView);
  m.viewQuery("view.writeOffForm", writeOffFormView);
  m.viewQuery("view.notePrint", notePrintView);
  m.viewQuery("view.hireStatementPrint", hireStatementPrintView);
  m.viewQuery("view.equipmentLabels", equipmentLabelsView);
  m.viewQuery("view.equipmentEditor", equipmentEditorView);
  m.viewQuery("view.equipmentItemForm", equipmentItemFormView);
  m.viewQuery("view.bookingsCalendar", bookingsCalendarView);
  m.screen({"hire", "Hire", "contracting", "accounting", false, state::Feature::Contracting, 90}, hireScreenView);
  m.viewQuery("view.hiredInForm", hiredInFormView);
  m.viewQuery("view.hireForm", hireFormView);
  m.action({"createStockIssue", management(P("estimates", "stock")), record("contracting", "Stock to a job")},
           createStockIssueAction);
  m.action({"returnStockIssue", management(P("estimates", "stock")), record("contracting", "Stock back from a job")},
           returnStockIssueAction);
  m.viewQuery("view.stockToJob", stockToJobView);
  // The permissions of `labourReport`, `hireAgreementFor` and `siteRegisterWeek` are listed a
  // second time inside their print views. Change both places together, or someone could open a
  // report and not print it, or the reverse.
  m.action({"labourReport", management(P("accounting", "estimates", "payroll")), read()}, labourReportAction);
  m.action({"hireAgreementFor", management(P("accounting", "estimates", "stock")), read()}, hireAgreementForAction);
  m.action({"siteRegisterWeek", management(P("accounting", "estimates", "payroll")), read()}, siteRegisterWeekAction);
  m.viewQuery("view.hireAgreementPrint", hireAgreementPrintView);
  m.viewQuery("view.siteRegisterWeekPrint", siteRegisterWeekPrintView);
  m.viewQuery("view.labourReportPrint", labourReportPrintView);
  m.screen({"ctreports", "Reports", "contracting", "estimates", false, state::Feature::Contracting, 100},
           contractingReportsScreenView);
  m.viewQuery("view.ctReportPrint", contractingReportPrintView);
  // Registered with `read()` although its name says save, so unlike the other save actions here it
  // passes no area and label to record.
  m.action({"saveReportWorkbook", management(P("accounting", "estimates", "financialReports", "payroll", "stock")),
            read()},
           saveReportWorkbookAction);
  for (auto& [name, method] : equipmentServiceMethods()) m.serviceMethod({name, reads, read()}, std::move(method));
  for (auto& [name, method] : hireServiceMethods()) m.serviceMethod({name, reads, read()}, std::move(method));
  // Job costs leave stock out, so these do not use `reads`: someone with the stock permission
  // alone is named for the equipment but not for what a job costs.
  m.action({"jobCostReport", management(P("accounting", "estimates")), read()}, jobCostReportAction);
  m.action({"jobCostAlerts", management(P("accounting", "estimates")), read()}, jobCostAlertsAction);
  // Reading the report is open to accounting too, but changing the estimate names estimates only.
  m.action({"saveJobEstimate", management(P("estimates")), record("contracting", "Estimate to complete")},
           saveJobEstimateAction);
  m.screen({"jobcosts", "Job Costs", "contracting", "estimates", false, state::Feature::Contracting, 50},
           jobCostsScreenView);
  m.viewQuery("view.jobCostPrint", jobCostPrintView);
  // The vector comes back by value and the loop keeps it alive until its end, so each method can
  // be moved out of it. The rule is the one of the `jobCostReport` action, so the report has the
  // same permissions by either road.
  for (auto& [name, method] : jobCostServiceMethods()) {
    m.serviceMethod({name, management(P("accounting", "estimates")), read()}, std::move(method));
  }
}

}  // namespace

// The module is built on the first call, which C++ makes safe between threads, and each later call
// returns the same object. `contribute` is only stored here, not run.
const state::Module& plantModule() {
  static const state::Module module{"plant", contribute};
  return module;
}

}  // namespace kestro::plant
