// The store actions of the subsystems beyond the store's own: one registering function each,
// called once at start-up where the store's registry is built, before any store is made.
#pragma once

#include "app/state/store.h"

namespace kestro::state {

class ServiceMethodTable;

// Books: chartOfAccounts, addAccount, updateAccount.
void registerBooksActions(ActionRegistry& registry);
// Bank reconciliation: bookBankLine.
void registerBankActions(ActionRegistry& registry);
// The JSON forms of the `bankRec` service methods, added to the table screens call.
void addBankRecServiceMethods(ServiceMethodTable& table);
// The Bank Reconciliation screen's view ("bankrec"): every text, figure and enabled state.
nlohmann::json bankRecScreenView(const StoreState& state, const nlohmann::json& args);
// Fixed assets: assetRegister, assetReconciliation, previewDepreciation, runDepreciation,
// saveFixedAsset, disposeFixedAsset.
void registerAssetActions(ActionRegistry& registry);
// The Fixed Assets screen's view ("assets"): every text, figure and enabled state.
nlohmann::json assetsScreenView(const StoreState& state, const nlohmann::json& args);
// Ledgers, rates and revaluation: ageParties, saveFxRate, previewRevaluation, postRevaluation.
void registerLedgersActions(ActionRegistry& registry);
// Hand-posted journals: postManualJournal, listManualJournals, reverseManualJournal,
// correctManualJournal.
void registerJournalActions(ActionRegistry& registry);
// The sales report: salesReport.
void registerSalesReportActions(ActionRegistry& registry);
// The financial statements: cashFlowStatement, statementChecks, buildAccountantPack.
void registerStatementActions(ActionRegistry& registry);
// Stock: saveProduct, setProductActive, renameCategory, stockOnHand, adjustStock,
// stockReconciliation.
void registerStockActions(ActionRegistry& registry);
// The imports and the business's own tariff codes (called by registerStockActions):
// importProducts, importParties, addCustomHsCode, removeCustomHsCode.
void registerStockImportActions(ActionRegistry& registry);
// Estimates: listEstimates, saveEstimate, estimateRevisions, setEstimateStatus, deleteEstimate,
// loadEstimateIntoCart, markEstimateConverted.
void registerEstimateActions(ActionRegistry& registry);
// Parties and purchases: saveCustomer, saveSupplier, customersOnFile, addExpenseInvoice,
// addExpense, reverseExpense, editExpenseDetails, correctExpense, receiveGoods,
// editDeliveryDetails, correctDelivery.
void registerPartiesActions(ActionRegistry& registry);
// Party accounts and their corrections (app/stock/screens, registered by the application):
// recordSettlement, customerStatement, paymentReceipt, partyHistory, historyDetail,
// customerAccount, editSettlementDetails, correctSettlement.
void registerAccountsActions(ActionRegistry& registry);
// Projects: listProjects, projectDetail, startProject, saveProject, setProjectStatus,
// invoiceProject (and the checkout's project step), with registerProjectMoneyActions.
void registerProjectsActions(ActionRegistry& registry);
// Money on an invoice issued on account: recordInvoicePayment, writeOffInvoice,
// claimBadDebtRelief, recoverBadDebt, undoWriteOff.
void registerProjectMoneyActions(ActionRegistry& registry);
// The Projects screen's view ("projects"): the list, the start form and one project's page.
nlohmann::json projectsScreenView(const StoreState& state, const nlohmann::json& args);
// Fiscal device and its days: signPendingReceipts, verifiableReceipts, currentFiscalDay,
// fiscalDays, fiscalQueue, closeFiscalDay, resignFiscalDay, daySignatureDetail, saveFiscalDevice,
// generateDeviceKey, verifyTaxpayer, registerFiscalDevice, fetchFiscalConfig,
// submitFiscalDayFile.
void registerFiscalActions(ActionRegistry& registry);
// The Fiscalisation and Tax Setup screens: zReportFor, validateFiscalDay, saveBusiness.
void registerFiscalScreenActions(ActionRegistry& registry);
// The business as saveBusiness would store it: the given settings (the business view's keys)
// laid over the stored ones, each checked. Throws std::invalid_argument with the sentence that
// refuses a value.
data::Business businessWithSettings(data::Business stored, const nlohmann::json& given);
// Business settings, banking details, the Audit Trail and record history (app/shell,
// registered by the application): saveBranch, savePaymentDetail, retirePaymentDetail,
// auditTrail, recordHistory.
void registerAdminActions(ActionRegistry& registry);
// Receipt reprints (app/counter, registered by the application): recentSalesForReprint,
// loadSaleForReprint, reprintLastSale.
void registerReprintActions(ActionRegistry& registry);
// The till's cart (app/counter): addToCart, setQty, setDiscount, setPrice, removeFromCart,
// clearCart, setSaleCustomer, setTakeaway, setInvoiceCurrency.
void registerTillActions(ActionRegistry& registry);
// The fiscal submission queue: submitFiscalQueue, fiscalDeviceStatus, resyncFiscalCounters,
// closeFiscalDayWithShift.
void registerFiscalQueueActions(ActionRegistry& registry);
// Payroll: payrollRates, savePayrollRates, savePayeTable, previewPayroll, postPayrollRun,
// openingYtdFor, saveOpeningYtd, amountsOwed, payOwed.
void registerPayrollActions(ActionRegistry& registry);
// The PAYE and NSSA returns: payeReturnFor, nssaReturnFor, returnsOverview, saveTarmsPaye,
// markReturnFiled, payReturn, linkReturnPayment, postTarmsDifference, recordReturnPenalty.
void registerReturnsActions(ActionRegistry& registry);
// The TaRMS and NSSA files: tarmsEmployeeUpload, tarmsEarningsFor, nssaP4aFor.
void registerTaxFileActions(ActionRegistry& registry);
// Income tax and the QPD returns: taxComputation, postIncomeTax, reverseIncomeTax,
// recordTaxAssessment, saveTaxYear, addTaxAdjustment, removeTaxAdjustment, addQpdPayment,
// removeQpdPayment, qpdReturnFor, markQpdFiled, itf12bFor, adoptQpdEstimate.
void registerIncomeTaxActions(ActionRegistry& registry);
// The Income tax view of the Tax Reports screen: {year, currency} → every figure, sentence and
// enabled state of the panel, and with `print` its print job.
nlohmann::json incomeTaxPanelView(const StoreState& state, const nlohmann::json& args);
// Last month's PAYE and NSSA returns with their states, for the dashboard: [{head, label,
// fileBy, state}]; empty without a business.
nlohmann::json returnsDue(Store& store, const std::string& today);
// Backups (app/shell, registered by the application): exportBackup, restoreBackup,
// backupSchedule, saveBackupSchedule, runScheduledBackup.
void registerBackupActions(ActionRegistry& registry);
// The VAT return, the VAT schedules and the till's threshold check: vat7, taxCurrencies,
// vatSchedules, vatGlance, vatThresholdPassed.
void registerVatActions(ActionRegistry& registry);
// The counter's side of the desk link (app/desk, registered by the application):
// deskServiceView, setDeskServiceOn, beginDeskPairing, cancelDeskPairing, removeDesk.
void registerDeskActions(ActionRegistry& registry);
// The Tax Reports screen's view ("taxreports"): its views, fields, defaults and currencies.
nlohmann::json taxReportsScreenView(const StoreState& state, const nlohmann::json& args);
// The Glance (registered by the application, beside the actions it reads through): glance,
// glanceLayout, saveGlanceLayout.
void registerGlanceActions(ActionRegistry& registry);
// The Glance's layout editor ("view.glanceLayoutEditor"): {layout, offered, op, card, standard}
// → the edited layout and its rows.
nlohmann::json glanceLayoutEditorView(const StoreState& state, const nlohmann::json& args);
// The Financial Reports screen's view ("financials"): {from, to, tab, compare, by, method, account,
// print} → the tab's statement, every text and figure written, and with `print` its print job.
nlohmann::json financialsScreenView(const StoreState& state, const nlohmann::json& args);

// Data Health: dataHealth, applyDataFix.
void registerDataHealthActions(ActionRegistry& registry);
// What dataHealth answers: {checks, customers, debtors, creditors}, null without a business.
nlohmann::json dataHealthFor(const StoreState& state, const std::string& today);
// One row of the corrections log (a new id, `appliedAt`, the person), on the handle given.
void recordCorrection(data::DbHandle& db, const std::string& businessId, const std::string& checkId,
                      const std::string& targetTable, const std::string& targetId, const std::string& beforeJson,
                      const std::string& afterJson, const std::string& note, const std::optional<std::string>& staffId,
                      const std::string& appliedAt);

}  // namespace kestro::state
