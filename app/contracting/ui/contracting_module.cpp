/*
 * Registers what contracting offers the rest of the program: actions, service methods, view
 * queries, screens and the hooks that sales calls at checkout. Each action joins a name and a
 * rule, which says who may call it and how it is audited, to a handler declared in one of the
 * included headers. contractingModule hands out one Module holding the contribute function, and
 * contribute fills the builder it is given. The handlers don't run during registration; they are
 * only handed over. The checkout hooks are the one place with business logic of its own, tying a
 * recalled estimate to its sale.
 */
#include "app/contracting/ui/contracting_module.h"

#include <stdexcept>

#include "app/contracting/estimates.h"
#include "app/contracting/ui/boq_actions.h"
#include "app/contracting/ui/boq_screens.h"
#include "app/contracting/ui/boq_tender_actions.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/contracting/ui/contract_report_actions.h"
#include "app/contracting/ui/contract_screens.h"
#include "app/contracting/ui/estimate_actions.h"
#include "app/contracting/ui/estimate_dialogs.h"
#include "app/contracting/ui/estimate_phone.h"
#include "app/contracting/ui/estimates_screen.h"
#include "app/contracting/ui/final_account_actions.h"
#include "app/contracting/ui/project_actions.h"
#include "app/contracting/ui/project_screens.h"
#include "app/contracting/ui/project_work.h"
#include "app/contracting/ui/valuation_actions.h"
#include "app/contracting/ui/tender_pack_actions.h"
#include "app/contracting/ui/tenderpack_screen.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/state/rules.h"

namespace kestro::contracting {

namespace {

using namespace state::rules;

// The records pictured before and after, and where their ids come from.
constexpr state::AuditEntity ESTIMATE_BY_TEXT{"estimate", "", state::EntityIdFrom::FirstArgText};
// These three entries differ only in where the audit looks for the project's id: the id within the
// first argument, the first argument itself as text, or the action's result. The choice must match
// the shape of the action's arguments, or the wrong record, or none, is pictured.
constexpr state::AuditEntity PROJECT_BY_ID{"project", "", state::EntityIdFrom::FirstArgId};
constexpr state::AuditEntity PROJECT_BY_TEXT{"project", "", state::EntityIdFrom::FirstArgText};
constexpr state::AuditEntity PROJECT_FROM_RESULT{"project", "", state::EntityIdFrom::ResultId};


// The names registered here are the ones requests are made by, so renaming one means changing its
// callers too. A read() rule carries no audit heading, while record() gives an area and a title,
// and may add pictures of the record or a describer that writes a sentence.
void contribute(state::ModuleBuilder& m) {
  using state::AtCounter;
  m.action({"listProjects", management(P("accounting", "estimates")), read()}, listProjects);
  m.action({"projectDetail", management(P("accounting", "estimates")), read()}, projectDetail);
  // A new project has no id in the request, so the record to picture is found from the result.
  m.action(
      {"startProject", management(P("estimates")), record("projects", "Project started").pictures(PROJECT_FROM_RESULT)},
      startProject);
  m.action({"saveProject", management(P("estimates")), record("projects", "Project changed").pictures(PROJECT_BY_ID)},
           saveProject);
  m.action(
      {"setProjectStatus", management(P("estimates")), record("projects", "Project status").pictures(PROJECT_BY_TEXT)},
      setProjectStatus);
  // This one is ruled by selling() and not by a management permission like the project actions
  // around it, as it raises a charge on a customer. The project's id is the first argument as
  // plain text, hence PROJECT_BY_TEXT.
  m.action({"invoiceProject", selling(), record("projects", "Project invoiced").pictures(PROJECT_BY_TEXT)},
           invoiceProject);
  // The invoice and debt actions from here to recoverBadDebt ask for accounting and not estimates.
  // They are recorded under a title alone, with neither pictures nor a describer.
  m.action({"recordInvoicePayment", management(P("accounting")), record("projects", "Payment against an invoice")},
           recordInvoicePayment);
  m.action({"writeOffInvoice", management(P("accounting")), record("projects", "Debt written off")}, writeOffInvoice);
  m.action({"undoWriteOff", management(P("accounting")), record("projects", "Write off undone")}, undoWriteOff);
  m.action({"claimBadDebtRelief", management(P("accounting")), record("projects", "Bad debt relief claimed")},
           claimBadDebtRelief);
  m.action({"recoverBadDebt", management(P("accounting")), record("projects", "Bad debt recovered")}, recoverBadDebt);
  // The phone's estimate actions are added to the same builder by their own function, so a name
  // used there must not be used again here.
  contributeEstimatePhoneActions(m);
  // The five quotation actions that pass SameAsManagement (list, save, revisions, status and
  // delete) state their counter rule explicitly. Leaving the argument out would give them the
  // builder's default, as the other actions here have.
  m.action({"listEstimates", management(P("estimates")), read()}, listEstimates, AtCounter::SameAsManagement);
  m.action({"saveEstimate", management(P("estimates")), self("documents", "Quotation saved")}, saveEstimate,
           AtCounter::SameAsManagement);
  m.action({"estimateRevisions", management(P("estimates")), read()}, estimateRevisions, AtCounter::SameAsManagement);
  m.action({"setEstimateStatus", management(P("estimates")),
            record("documents", "Quotation status").pictures(ESTIMATE_BY_TEXT)},
           setEstimateStatus, AtCounter::SameAsManagement);
  m.action({"deleteEstimate", management(P("estimates")),
            record("documents", "Quotation deleted").pictures(ESTIMATE_BY_TEXT)},
           deleteEstimate, AtCounter::SameAsManagement);
  // Ringing up a quotation and marking it as sold belong to the sale, so both are ruled by
  // selling() and not by the estimates permission that editing a quotation asks for.
  m.action({"loadEstimateIntoCart", selling(), record("documents", "Quotation rung up")}, loadEstimateIntoCart);
  m.action({"markEstimateConverted", selling(), self("documents", "Quotation became a sale")}, markEstimateConverted);
  m.action({"listBoqs", management(P("accounting", "estimates")), read()}, listBoqs);
  m.action({"boqDetail", management(P("accounting", "estimates")), read()}, boqDetail);
  // From here on the recorded actions use describers instead of pictures. A describer gets the
  // arguments and the answer and returns the sentence for the trail, so a change to either shape
  // has to be followed in its describer.
  m.action({"createBoq", management(P("estimates")),
            record("contracting", "Bill of quantities created").describedBy(boq_texts::describeCreate)},
           createBoq);
  m.action({"saveBoq", management(P("estimates")),
            record("contracting", "Bill of quantities changed").describedBy(boq_texts::describeSave)},
           saveBoq);
  m.action({"setBoqStatus", management(P("estimates")),
            record("contracting", "Bill of quantities stage").describedBy(boq_texts::describeStage)},
           setBoqStatus);
  m.action({"deleteBoq", management(P("estimates")),
            record("contracting", "Bill of quantities deleted").describedBy(boq_texts::describeDelete)},
           deleteBoq);
  m.action({"addBoqBill", management(P("estimates")),
            record("contracting", "Bill added").describedBy(boq_texts::describeAddBill)},
           addBoqBill);
  m.action({"saveBoqBill", management(P("estimates")),
            record("contracting", "Bill changed").describedBy(boq_texts::describeSaveBill)},
           saveBoqBill);
  m.action({"deleteBoqBill", management(P("estimates")),
            record("contracting", "Bill deleted").describedBy(boq_texts::describeDeleteBill)},
           deleteBoqBill);
  m.action({"addBoqLine", management(P("estimates")),
            record("contracting", "Line added").describedBy(boq_texts::describeAddLine)},
           addBoqLine);
  m.action({"saveBoqLine", management(P("estimates")),
            record("contracting", "Line changed").describedBy(boq_texts::describeSaveLine)},
           saveBoqLine);
  m.action({"deleteBoqLine", management(P("estimates")),
            record("contracting", "Line deleted").describedBy(boq_texts::describeDeleteLine)},
           deleteBoqLine);
  m.action({"setBoqRates", management(P("estimates")),
            record("contracting", "Rates set").describedBy(boq_texts::describeSetRates)},
           setBoqRates);
  m.action({"listBoqResources", management(P("accounting", "estimates")), read()}, listBoqResources);
  // Reading a workbook changes nothing and isn't recorded, yet it asks for estimates alone, unlike
  // the export and print beside it, which list accounting as well.
  m.action({"readQsWorkbook", management(P("estimates")), read()}, readQsWorkbook);
  m.action({"exportBoqWorkbook", management(P("accounting", "estimates")), read()}, exportBoqWorkbook);
  m.action({"printBoq", management(P("accounting", "estimates")), read()}, printBoq);
  // Saving and retiring a resource share the title "Price list", so only the describer's sentence
  // tells them apart in the trail. The same holds for any new action put under this title.
  m.action({"saveBoqResource", management(P("estimates")),
            record("contracting", "Price list").describedBy(boq_texts::describeSaveResource)},
           saveBoqResource);
  m.action({"retireBoqResource", management(P("estimates")),
            record("contracting", "Price list").describedBy(boq_texts::describeRetireResource)},
           retireBoqResource);
  m.action({"saveRateBuildUp", management(P("estimates")),
            record("contracting", "Rate build-up").describedBy(boq_texts::describeBuildUp)},
           saveRateBuildUp);
  m.action({"saveMeasuringSheet", management(P("estimates")),
            record("contracting", "Measuring sheet").describedBy(boq_texts::describeSheet)},
           saveMeasuringSheet);
  m.action({"boqRevision", management(P("accounting", "estimates")), read()}, boqRevision);
  m.action({"takeBoqRevision", management(P("estimates")),
            record("contracting", "Revision kept").describedBy(boq_texts::describeTakeRevision)},
           takeBoqRevision);
  m.action({"addBoqTender", management(P("estimates")),
            record("contracting", "Tender received").describedBy(boq_tender_texts::describeAdd)},
           addBoqTender);
  m.action({"useTenderRates", management(P("estimates")),
            record("contracting", "Tender accepted").describedBy(boq_tender_texts::describeUse)},
           useTenderRates);
  m.action({"deleteBoqTender", management(P("estimates")),
            record("contracting", "Tender taken off").describedBy(boq_tender_texts::describeDelete)},
           deleteBoqTender);
  m.action({"boqTenderComparison", management(P("accounting", "estimates")), read()}, boqTenderComparison);
  m.action({"printTenderComparison", management(P("accounting", "estimates")), read()}, printTenderComparison);
  // Company documents list the settings permission too, since they belong to the business and not
  // to one bill or tender. Changing them, below, drops accounting from the list.
  m.action({"companyDocuments", management(P("accounting", "estimates", "settings")), read()}, companyDocuments);
  m.action({"saveCompanyDocument", management(P("estimates", "settings")),
            record("contracting", "Company document").describedBy(tender_pack_texts::describeSaveDocument)},
           saveCompanyDocument);
  m.action({"removeCompanyDocument", management(P("estimates", "settings")),
            record("contracting", "Company document removed").describedBy(tender_pack_texts::describeRemoveDocument)},
           removeCompanyDocument);
  m.action({"packFile", management(P("accounting", "estimates", "settings")), read()}, packFile);
  m.action({"tenderList", management(P("accounting", "estimates")), read()}, tenderList);
  m.action({"tenderDetail", management(P("accounting", "estimates")), read()}, tenderDetail);
  m.action({"saveTender", management(P("estimates")),
            record("contracting", "Tender").describedBy(tender_pack_texts::describeSaveTender)},
           saveTender);
  // This action and saveTenderPack use the same title and describer, so describePack must suit the
  // arguments and answers of both.
  m.action({"tenderPack", management(P("estimates")),
            record("contracting", "Tender pack saved").describedBy(tender_pack_texts::describePack)},
           tenderPack);
  m.action({"tenderAlerts", management(P("accounting", "estimates", "settings")), read()}, tenderAlerts);
  m.action({"printTenderIndex", management(P("accounting", "estimates")), read()}, printTenderIndex);
  m.action({"saveTenderPack", management(P("estimates")),
            record("contracting", "Tender pack saved").describedBy(tender_pack_texts::describePack)},
           saveTenderPack);
  m.action({"saveTenderCopy", management(P("accounting", "estimates", "settings")), read()}, saveTenderCopy);
  // The tender service methods share one read rule. A method added to tenderServiceMethods gets
  // these permissions without any change here, so one that needs a narrower rule has to be
  // registered separately.
  for (auto& [name, method] : tenderServiceMethods()) {
    m.serviceMethod({name, management(P("accounting", "estimates", "settings")), read()}, std::move(method));
  }
  m.action({"listContracts", management(P("accounting", "estimates")), read()}, listContracts);
  m.action({"contractDetail", management(P("accounting", "estimates")), read()}, contractDetail);
  m.action({"createContract", management(P("estimates")),
            record("contracting", "Contract made").describedBy(contract_texts::describeCreate)},
           createContract);
  m.action({"saveContract", management(P("estimates")),
            record("contracting", "Contract changed").describedBy(contract_texts::describeSave)},
           saveContract);
  m.action({"saveContractCover", management(P("estimates")),
            record("contracting", "Contract cover").describedBy(contract_texts::describeCover)},
           saveContractCover);
  m.action({"deleteContractCover", management(P("estimates")),
            record("contracting", "Contract cover removed").describedBy(contract_texts::describeCoverRemoved)},
           deleteContractCover);
  m.action({"addVariation", management(P("estimates")),
            record("contracting", "Variation proposed").describedBy(contract_texts::describeAddVariation)},
           addVariation);
  m.action({"saveVariation", management(P("estimates")),
            record("contracting", "Variation priced").describedBy(contract_texts::describeSaveVariation)},
           saveVariation);
  m.action({"decideVariation", management(P("estimates")),
            record("contracting", "Variation decided").describedBy(contract_texts::describeDecideVariation)},
           decideVariation);
  m.action({"saveSubcontract", management(P("estimates")),
            record("contracting", "Subcontract").describedBy(contract_texts::describeSubcontract)},
           saveSubcontract);
  // A clearance may be recorded with the permissions of those who let subcontracts and of those
  // who pay them, so this list joins estimates with accounting and expenses.
  m.action({"saveSubcontractorClearance", management(P("accounting", "estimates", "expenses")),
            record("contracting", "Tax clearance").describedBy(contract_texts::describeClearance)},
           saveSubcontractorClearance);
  // Paying leaves estimates out of the list, while saveSubcontract asks for estimates alone:
  // letting the work and paying for it stand under different permissions.
  m.action({"paySubcontractor", management(P("accounting", "expenses")),
            record("contracting", "Subcontractor paid").describedBy(contract_texts::describePayment)},
           paySubcontractor);
  m.action({"printContractSummary", management(P("accounting", "estimates")), read()}, printContractSummary);
  m.action({"printVariationOrder", management(P("accounting", "estimates")), read()}, printVariationOrder);
  m.action({"printWhtCertificate", management(P("accounting", "estimates", "expenses")), read()}, printWhtCertificate);
  m.textAction({"certificateDetail", management(P("accounting", "estimates")), read()}, certificateDetail);
  m.action({"addValuation", management(P("estimates")),
            record("contracting", "Certificate started").describedBy(valuation_texts::describeAdd)},
           addValuation);
  m.action({"saveValuation", management(P("estimates")),
            record("contracting", "Valuation measured").describedBy(valuation_texts::describeSave)},
           saveValuation);
  // The sentence is fixed, so the input goes unnamed. The written return type gives the lambda the
  // same signature as the named describers; without it the literal would make it return a const
  // char*.
  m.action({"valueValuation", management(P("accounting", "estimates")),
            record("contracting", "Work valued")
                .describedBy([](const state::DescribeInput&) -> std::optional<std::string> {
                  return "Took the revenue on work valued at the month end (stage of completion)";
                })},
           valueValuation);
  // This is the counterpart of valueValuation and carries the same permissions, so whoever may
  // take the revenue on a valuation may also reverse it. Keep the two lists in step.
  m.action({"unvalueValuation", management(P("accounting", "estimates")),
            record("contracting", "Valuation reopened")
                .describedBy([](const state::DescribeInput&) -> std::optional<std::string> {
                  return "Took a valuation back to a draft and reversed its revenue";
                })},
           unvalueValuation);
  m.action({"cancelValuation", management(P("estimates")),
            record("contracting", "Certificate cancelled")
                .describedBy([](const state::DescribeInput&) -> std::optional<std::string> {
                  return "Cancelled a draft certificate";
                })},
           cancelValuation);
  // Issuing a certificate is ruled by selling(), as invoiceProject is, although measuring and
  // cancelling the draft ask for estimates.
  m.action({"certifyValuation", selling(),
            record("contracting", "Certificate issued").describedBy(valuation_texts::describeCertify)},
           certifyValuation);
  m.action({"recordWhtSuffered", management(P("accounting")),
            record("contracting", "Withholding tax suffered").describedBy(valuation_texts::describeWht)},
           recordWhtSuffered);
  m.action({"printPaymentCertificate", management(P("accounting", "estimates")), read()}, printPaymentCertificate);
  m.action({"finalAccountFor", management(P("accounting", "estimates")), read()}, finalAccountAction);
  // contractServiceMethods returns its vector by value, and the range-for keeps that temporary
  // alive until the loop ends. The reference binding isn't const, so each method can be moved out
  // of it; the names point to string literals and stay valid afterwards.
  for (auto& [name, method] : contractServiceMethods()) {
    m.serviceMethod({name, management(P("accounting", "estimates")), read()}, std::move(method));
  }
  m.action({"contractsSchedule", management(P("accounting", "estimates", "financialReports")), read()},
           contractsScheduleAction);
  m.action({"retentionReport", management(P("accounting", "financialReports")), read()}, retentionReportAction);
  m.action({"whtReport", management(P("accounting", "financialReports")), read()}, whtReportAction);
  // The schedule, retention and withholding reports are each offered twice, as an action above and
  // as a service method here, with matching permission lists. Change both together, or the same
  // figures would be open under two different rules.
  m.serviceMethod({"contracts.schedule", management(P("accounting", "estimates", "financialReports")), read()},
                  contractsScheduleMethod);
  m.serviceMethod({"contracts.retention", management(P("accounting", "financialReports")), read()},
                  retentionReportMethod);
  m.serviceMethod({"contracts.wht", management(P("accounting", "financialReports")), read()}, whtReportMethod);
  // The print views are registered under full names beginning with "view.", which must match the
  // names they are asked for by.
  m.viewQuery("view.contractsSchedulePrint", contractsSchedulePrintView);
  m.viewQuery("view.retentionPrint", retentionPrintView);
  m.viewQuery("view.whtReportPrint", whtReportPrintView);
  m.viewQuery("view.finalAccountPrint", finalAccountPrintView);
  // Projects and Estimates sit in the selling group with Feature::Always, so they don't depend on
  // the contracting feature. The four screens after them are in the contracting group and tied to
  // Feature::Contracting.
  m.screen({"projects", "Projects", "selling", "estimates", false, state::Feature::Always, 10}, projectsScreenView);
  m.screen({"estimates", "Estimates", "selling", "estimates", false, state::Feature::Always, 200}, estimatesScreenView);
  m.screen({"boq", "Bills of Quantities", "contracting", "estimates", false, state::Feature::Contracting, 20},
           boqScreenView);
  m.screen({"contracts", "Contracts", "contracting", "estimates", false, state::Feature::Contracting, 30},
           contractsScreenView);
  m.screen({"subcontracts", "Subcontracts", "contracting", "estimates", false, state::Feature::Contracting, 40},
           subcontractsScreenView);
  m.screen({"tenderpack", "Tender Pack", "contracting", "estimates", false, state::Feature::Contracting, 110},
           tenderpackScreenView);
  for (auto& [name, query] : estimateDialogViewQueries()) m.viewQuery(name, query);
  m.viewQuery("view.estimateRevisions", estimateRevisionsView);
  m.viewQuery("view.boqTenders", boqTendersPanelView);
  // Sales calls contracting through these functions, so the link between the two is made on this
  // side. Both hooks work on what checkout gives them while the sale is being made.
  sales::CheckoutHooks hooks;
  hooks.invoiceProject = invoiceProjectWithinSale;
  // A quotation becomes at most one sale. An estimate deleted since it was recalled leaves the
  // sale standing on its own.
  hooks.linkRecalledEstimate = [](data::DbHandle& tx, const std::string& businessId, const std::string& estimateId,
                                  const std::string& saleId) {
    // The service is built on the handle checkout passes in, not on one of its own, so the
    // estimate's change is made through the same handle as the sale's work.
    EstimatesService estimates(tx);
    const auto estimate = estimates.get(estimateId);
    // An estimate of another business is treated like a deleted one: the hook returns quietly and
    // the sale goes on without a link.
    if (!estimate || estimate->businessId != businessId) return;
    // The order matters: an estimate that already has a sale fails the first test and setStatus is
    // never called, so its link isn't overwritten. If E has no sale, setStatus(E, "accepted", S1)
    // runs; once E carries S1, a later sale S2 throws here. A false from setStatus is refused in
    // the same way, so checkout never goes on believing in a link that wasn't made.
    if (estimate->convertedSaleId || !estimates.setStatus(estimateId, "accepted", saleId)) {
      throw std::runtime_error("This estimate has already been turned into a sale.");
    }
  };
  // The hooks are moved into the builder, so any further hook has to be set before this line.
  m.extend(sales::CHECKOUT_HOOKS, std::move(hooks));
  m.extend(state::GLANCE_ALERTS, state::GlanceAlerts{"tender alerts", tenderGlanceAlerts});
  // This runs for till sales once the sale exists, and gets the store instead of a database
  // handle. It is separate from linkRecalledEstimate, which can still stop a sale by throwing.
  m.extend(sales::AFTER_TILL_SALE, sales::AfterTillSale([](state::Store& store, const sales::SaleView& sale,
                                                           const std::optional<std::string>& estimateId) {
             // A sale that didn't start from a quotation carries no estimate id and needs nothing
             // noted.
             if (estimateId) noteEstimateRungUp(store, *estimateId, sale.sale.id);
           }));
}

}  // namespace

// The module is built on the first call and kept until the program ends, so callers may hold the
// reference. C++ makes this first construction happen once even when several threads call
// together. Only the pointer to contribute is stored here; registration waits until a builder is
// supplied.
const state::Module& contractingModule() {
  static const state::Module module{"contracting", contribute};
  return module;
}

}  // namespace kestro::contracting
