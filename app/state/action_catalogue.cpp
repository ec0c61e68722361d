/*
 * Holds two fixed tables, one of store actions and one of service methods, that give each name the
 * place and permissions it asks for and the way it is audited. A row is put together at compile
 * time: a factory such as counter() makes the rule, P() turns permission keys into a mask, and
 * read(), cart(), self() or record() starts the audit part, which the modifiers of Spec then add
 * to. The two find functions look a name up in an index built on first use and answer a pointer
 * into the table, or null. No rule is enforced and no entry is written here; the rows are data for
 * the callers.
 */
#include "app/state/action_catalogue.h"

#include <string>
#include <unordered_map>

#include "app/state/action_texts.h"

namespace kestro::state {

namespace {

// The permissions of a rule: any one of the keys admits. A key that is no key does not compile.
template <class... Keys>
consteval PermissionMask P(Keys... keys) {
  // Starts with no bits, so the mask ends up holding the named keys and nothing else.
  // P("accounting", "payroll") goes round twice and ends with the bits of both; naming a key twice
  // would set the same bit again and change nothing, and the order of the keys does not matter.
  PermissionMask mask = 0;
  // The arguments arrive as character pointers and become string_views here, so permissionBit gets
  // each key as a text with its length. The list needs at least one element for its type to be
  // deduced, so P() with no key does not compile; a row that wants no permission calls its factory
  // without an argument instead.
  for (std::string_view key : {std::string_view(keys)...}) {
    const PermissionMask bit = permissionBit(key);
    // permissionBit answers 0 for a text it does not know, and a throw reached inside a consteval
    // function stops the build. Without this check the 0 would be merged in unnoticed, and a rule
    // whose single key was misspelt would end with mask 0, which is exactly what counter() without
    // a permission gives.
    if (bit == 0) throw "not a permission key";
    // Adding a key widens a rule. payrollRates names "payroll" and "settings", so either one is
    // enough to read the rates, while savePayrollRates names "settings" alone and is the narrower
    // of the two. A rule that needs two keys at once cannot be expressed by such a mask.
    mask |= bit;
  }
  return mask;
}

// Takes no permission argument, so a row under it cannot name one by accident. Invoicing that
// belongs to other subsystems uses it as well, for example invoiceProject, certifyValuation and
// invoiceHire beside checkout. Moving such a row to management() would change the place and bring
// in a permission at the same time.
constexpr OperationRule selling() { return {Place::Selling, 0}; }
// The default 0 is for rows that name no permission, such as runSetup, runScheduledBackup,
// currentFiscalDay and relayTick. Their neighbours pass a key under the same place: closeFiscalDay
// asks for "fiscal" while closeFiscalDayWithShift asks for none. Leaving the argument out is
// therefore a decision about who may call, not a shorthand.
constexpr OperationRule counter(PermissionMask permission = 0) { return {Place::Counter, permission}; }
// The widest rule: a place that is not narrowed and no permission. It carries login and init, the
// pairing of a desk (chooseInstallRole, pairDesk, reconnectDesk) and the kitchen's reads
// listStations and kitchenToday. Like selling() it has no parameter, so an action that needs a
// permission has to be given another place.
constexpr OperationRule anywhere() { return {Place::Anywhere, 0}; }
// Shares its shape with counter(), the default 0 included, so a row written as management() would
// compile and name no key. When a row is added here, pass P(...) with the keys meant. Reading rows
// often list more keys than the row that changes the same records: recipeBook takes "products" or
// "stock", saveRecipe only "products".
constexpr OperationRule management(PermissionMask permission = 0) { return {Place::Management, permission}; }

// An audit entry, built up by the modifiers a row needs.
struct Spec {
  // The entry under construction. Spec has no constructor and this is its only data member, so the
  // factories below can fill it with nested braces, the outer pair for Spec and the inner one for
  // AuditSpec. A data member put in front of it would receive those inner braces instead.
  AuditSpec spec;
  // Must stay implicit. A row hands over the Spec returned by its last modifier where its entry
  // takes an AuditSpec, and copy initialization inside braces does not use an explicit conversion.
  // It answers a copy, so nothing in a finished row refers back to the temporary it was built
  // from.
  constexpr operator AuditSpec() const { return spec; }  // NOLINT: the rows convert on purpose
  // Names the record to picture around the action and the source of its id, through one of the
  // AuditEntity constants below. There is room for one entity, so a second call in the same chain
  // would replace the first. It goes with either kind: saveBusiness adds it to self(), saveBranch
  // to record().
  constexpr Spec pictures(AuditEntity entity) const {
    // Works on a copy because the method is const and is called on the temporary the previous step
    // returned. Returning that copy by value lets the next modifier follow directly. Each modifier
    // writes a field of its own, so the order in a chain is free: saveStaff has pictures() before
    // describedBy(), and the other way round would give the same entry.
    Spec s = *this;
    s.spec.entity = entity;
    return s;
  }
  // Attaches one of the texts:: descriptions, which suits a row whose fixed label says too little
  // by itself, such as "Sale" for checkout or "Stock count" for adjustStock. In the tables it is
  // found on record() rows. A row without it keeps whatever AuditSpec holds by default, as
  // saveRecipe does.
  constexpr Spec describedBy(Describe describe) const {
    Spec s = *this;
    // Stored, not called: the description is chosen while compiling and the table only carries it.
    // That is what allows the whole row to be a constant, so whatever is passed here has to be
    // usable in a constant expression.
    s.spec.describe = describe;
    return s;
  }
  // The counterpart of describedBy() for the attempt field. In the tables it is found on self()
  // rows that close or undo something or add to a charge: closeShift, voidSale, refundSale and
  // issueDebitNote. The two fields are separate, so setting one neither fills nor clears the
  // other.
  constexpr Spec attempting(Attempt attempt) const {
    Spec s = *this;
    s.spec.attempt = attempt;
    return s;
  }
  // Used by login. There the person the entry should name is the one logged in once the action has
  // run, not whoever the state held before it. logout goes without it, because after a logout that
  // person is no longer the one to be found.
  constexpr Spec inNameOfPersonAfter() const {
    Spec s = *this;
    s.spec.whoAfter = true;
    return s;
  }
  // Also used by login, whose row is of kind Record. The flag sets failures apart without turning
  // the whole row into self(), so a login that succeeds is still treated as a record() row.
  // Replacing record() by self() in that row would therefore not be the same thing.
  constexpr Spec failuresReportedBySelf() const {
    Spec s = *this;
    s.spec.failuresSelf = true;
    return s;
  }
};

// Sets the kind and nothing more, so category and label stay at AuditSpec's defaults. The name
// speaks of auditing and is no promise that the call changes nothing: stopEcocashWait and
// forgetPhoneRole stand under it too. Look at the action itself before calling it repeatedly or in
// the background.
constexpr Spec read() { return {{AuditKind::Read}}; }
// A kind of its own for the steps of building a sale, such as addToCart, setQty, setDiscount and
// clearCart, all of them under selling(). It has no label, since the finished sale is labelled in
// checkout's row. loadEstimateIntoCart also fills the cart but is a record() row labelled
// "Quotation rung up".
constexpr Spec cart() { return {{AuditKind::Cart}}; }
// Differs from record() in the kind alone, so changing a row from one to the other keeps its
// category and label and alters only how it is treated. Both parameters are string_views and the
// entry keeps the views, not copies: pass literals, as the rows do, because the text must last as
// long as the table.
constexpr Spec self(std::string_view category, std::string_view label) {
  // The values are positional: kind, category, label. Category and label have the same type, so
  // swapping them would still compile and would file the entry under its own label.
  return {{AuditKind::Self, category, label}};
}
// The label need not be unique and cannot be used to find the action again. "Price list" serves
// saveBoqResource and retireBoqResource, "Phone kind" serves setPhoneRole and offerPhoneRole, and
// "Phones and pulse" stands under "settings" for relaySetEnabled but under "system" for relayTick.
// The category is also independent of the subsystem number: setPhoneRole is filed under
// "contracting" although its row carries 12.
constexpr Spec record(std::string_view category, std::string_view label) {
  // The category is free text as far as the compiler is concerned, unlike a permission key, which
  // P() checks. A misspelt one would build and simply form a category of its own, so copy the
  // spelling from a neighbouring row.
  return {{AuditKind::Record, category, label}};
}

// The records pictured before and after, and where their ids come from.
constexpr AuditEntity CUSTOMER_BY_ID{"customer", "", EntityIdFrom::FirstArgId};
// For saveSupplier. Constants like this keep the kind of record and the source of its id together,
// so rows that touch the same record cannot drift apart: the customer constant above is shared by
// the action saveCustomer and the service method repos.upsertCustomer, although their places and
// permissions differ.
constexpr AuditEntity SUPPLIER_BY_ID{"supplier", "", EntityIdFrom::FirstArgId};
// For startProject, which makes the project. The id is taken from the action's result, since the
// arguments of a call that creates a record cannot be relied on to name it. The two project
// constants below take it from the first argument, for actions on a project that already exists.
constexpr AuditEntity PROJECT_FROM_RESULT{"project", "", EntityIdFrom::ResultId};
// For saveProject. The first argument is read by its id here, not taken as the id itself.
constexpr AuditEntity PROJECT_BY_ID{"project", "", EntityIdFrom::FirstArgId};
// For setProjectStatus and invoiceProject, where the first argument is itself the id as a text.
// Which of the two to use depends on what the action receives: if its first argument changes from
// a text to a record, the constant in its row has to change with it.
constexpr AuditEntity PROJECT_BY_TEXT{"project", "", EntityIdFrom::FirstArgText};
// For savePaymentDetail; retirePaymentDetail uses the text form below. Both name the same kind of
// record, so changes from saving and from retiring belong to one record's history although the two
// calls pass the id differently.
constexpr AuditEntity PAYMENT_DETAIL_BY_ID{"payment_detail", "", EntityIdFrom::FirstArgId};
constexpr AuditEntity PAYMENT_DETAIL_BY_TEXT{"payment_detail", "", EntityIdFrom::FirstArgText};
// For saveBusiness. Its row is of kind Self and still pictures the record, which shows that the
// choice of an entity does not depend on the kind.
constexpr AuditEntity BUSINESS_BY_ID{"business", "", EntityIdFrom::FirstArgId};
constexpr AuditEntity BRANCH_BY_ID{"branch", "", EntityIdFrom::FirstArgId};
// Shared by saveProduct and setProductActive, so both have to keep a first argument from which
// FirstArgId can read the id. Compare setProjectStatus, which also switches a state but takes the
// id as a plain text and so needs the other constant.
constexpr AuditEntity PRODUCT_BY_ID{"product", "", EntityIdFrom::FirstArgId};
constexpr AuditEntity STAFF_BY_ID{"staff", "", EntityIdFrom::FirstArgId};
// For setEstimateStatus and deleteEstimate. After a deletion the id can still be read from the
// argument, which would not hold for a source that depended on the record being there.
constexpr AuditEntity ESTIMATE_BY_TEXT{"estimate", "", EntityIdFrom::FirstArgText};
// For importPhoneEstimate. It uses ResultEstimateId and not the ResultId of startProject, so the
// two results carry the id in different ways and the constants' sources cannot be exchanged.
constexpr AuditEntity ESTIMATE_FROM_RESULT{"estimate", "", EntityIdFrom::ResultEstimateId};
// For saveFiscalDevice. The id comes from the store's own till and not from the call, so the
// action's arguments can change shape without touching this constant.
constexpr AuditEntity STORE_TILL{"till", "till", EntityIdFrom::StoreTill};
// For disposeFixedAsset, whose first argument gives the asset's id under another name than
// saveFixedAsset's does. With FirstArgId in this row the id would be looked for in the wrong
// field.
constexpr AuditEntity ASSET_BY_ASSET_ID{"fixed_asset", "fixed_asset", EntityIdFrom::FirstArgAssetId};
// For saveFixedAsset, where the first argument is the asset itself. It names the same kind of
// record as the constant above; only the way to the id differs.
constexpr AuditEntity ASSET_BY_ID{"fixed_asset", "", EntityIdFrom::FirstArgId};
// For the service method payroll.saveEmployee. The result is tried first and the second argument
// is what remains when the result gives no text, so one row covers a call that returns the
// employee's id and one that does not. It is the second argument and not the first, so the order
// of that method's parameters matters here.
constexpr AuditEntity EMPLOYEE_FROM_RESULT_OR_SECOND{"employee", "", EntityIdFrom::ResultTextElseSecondArgId};

// Every store action, grouped by the subsystem whose work it is.
constexpr ActionEntry ACTIONS[] = {
    // 4. Application store and operation rules
    {"init", anywhere(), read(), 4},
    {"login", anywhere(),
     record("people", "Logged in").describedBy(texts::describeLogin)
         .inNameOfPersonAfter().failuresReportedBySelf(), 4},
    {"logout", anywhere(), record("people", "Logged out").describedBy(texts::describeLogout), 4},
    {"deskLockoutNotices", management(P("settings")), read(), 4},
    {"dismissDeskLockoutNotices", management(P("settings")),
     record("people", "Lockout notices dismissed").describedBy(texts::describeDismissLockouts), 4},
    {"verifyManager", selling(), read(), 4},
    {"logAudit", anywhere(), read(), 4},
    {"refreshInventory", anywhere(), read(), 4},
    {"reloadContext", anywhere(), read(), 4},
    // 5. Application shell and housekeeping
    {"runSetup", counter(), record("settings", "Business set up").describedBy(texts::describeRunSetup), 5},
    {"dataHealth", counter(P("settings")), read(), 5},
    {"glance", management(P("accounting", "financialReports", "fiscal", "payroll", "settings", "stock")),
     read(), 5},
    {"glanceLayout", management(P("accounting", "financialReports", "fiscal", "payroll", "settings", "stock")),
     read(), 5},
    {"saveGlanceLayout", management(P("accounting", "financialReports", "fiscal", "payroll", "settings", "stock")),
     record("settings", "Glance layout"), 5},
    {"applyDataFix", counter(P("settings")), record("system", "Data corrected").describedBy(texts::describeApplyDataFix), 5},
    {"savePaymentDetail", management(P("settings")),
     self("settings", "Banking details").pictures(PAYMENT_DETAIL_BY_ID), 5},
    {"retirePaymentDetail", management(P("settings")),
     self("settings", "Banking details removed").pictures(PAYMENT_DETAIL_BY_TEXT), 5},
    {"saveBusiness", management(P("settings")),
     self("settings", "Business settings").pictures(BUSINESS_BY_ID), 5},
    {"saveBranch", management(P("settings")),
     record("settings", "Branch details").pictures(BRANCH_BY_ID), 5},
    {"saveStaff", management(P("settings")),
     record("people", "User saved").pictures(STAFF_BY_ID).describedBy(texts::describeSaveStaff), 5},
    {"auditTrail", management(P("settings")), read(), 4},
    {"recordHistory",
     management(P("settings", "products", "accounting", "payroll", "expenses", "stock", "estimates")), read(), 5},
    {"loadSamples", management(P("products")), record("products", "Sample products loaded"), 5},
    {"vatGlance", management(P("accounting", "financialReports", "settings")), read(), 5},
    {"backupSchedule", counter(P("settings")), read(), 5},
    {"saveBackupSchedule", counter(P("settings")), record("system", "Backup schedule"), 5},
    {"runScheduledBackup", counter(), record("system", "Automatic backup").describedBy(texts::describeAutomaticBackup),
     5},
    {"exportBackup", counter(P("settings")), self("system", "Backup exported"), 5},
    {"restoreBackup", counter(P("settings")), self("system", "Backup restored"), 5},
    // 8. Counter sales
    {"ecocashAvailability", selling(), read(), 8},
    {"payWithEcocash", selling(),
     record("sales", "EcoCash payment").describedBy(texts::describePayWithEcocash), 8},
    {"linkEcocashPayment", selling(), record("sales", "EcoCash payment linked"), 8},
    {"followUpMobilePayments", counter(), record("sales", "EcoCash follow up"), 8},
    {"mobileMoneyReview", counter(P("settings")), read(), 8},
    {"refundEcocashPayment", counter(P("settings")), self("sales", "EcoCash refund"), 8},
    {"reconcileMobilePayment", counter(P("settings")), self("sales", "EcoCash payment accounted for"), 8},
    {"ecocashTotalsSince", selling(), read(), 8},
    // "Stop waiting" on a request-to-pay: only flags the wait to end; the payment's own record
    // tells what became of it.
    {"stopEcocashWait", selling(), read(), 8},
    {"openShift", selling(), self("shifts", "Shift opened"), 8},
    {"closeShift", selling(), self("shifts", "Shift closed").attempting(texts::attemptCloseShift), 8},
    {"closeFiscalDayWithShift", counter(), self("fiscal", "Fiscal day closed with the shift"), 8},
    {"closedShifts", selling(), read(), 8},
    {"shiftReprint", selling(), self("documents", "Z report reprinted"), 8},
    {"addToCart", selling(), cart(), 8},
    {"setQty", selling(), cart(), 8},
    {"setTakeaway", selling(), cart(), 8},
    {"setDiscount", selling(), cart(), 8},
    {"removeFromCart", selling(), cart(), 8},
    {"clearCart", selling(), cart(), 8},
    {"setSaleCustomer", selling(), cart(), 8},
    {"setInvoiceCurrency", selling(), cart(), 8},
    {"setPrice", selling(), cart(), 8},
    {"checkout", selling(), record("sales", "Sale").describedBy(texts::describeCheckout), 8},
    {"voidSale", selling(), self("sales", "Sale voided").attempting(texts::attemptVoidSale), 8},
    {"refundSale", selling(), self("sales", "Refund").attempting(texts::attemptRefundSale), 8},
    {"listCreditNotes", management(P("approve")), read(), 8},
    {"prepareCreditNote", management(P("approve")), self("sales", "Credit note prepared"), 8},
    {"approveCreditNote", management(P("approve")), self("sales", "Credit note approved"), 8},
    {"declineCreditNote", management(P("approve")), self("sales", "Credit note declined"), 8},
    {"withdrawCreditNote", management(P("approve")), self("sales", "Credit note withdrawn"), 8},
    {"askDesksToApprove", selling(), record("sales", "Credit note sent to the desks"), 8},
    {"creditNoteStatus", selling(), read(), 8},
    {"issueCreditNote", selling(), self("sales", "Credit note issued"), 8},
    {"issueDebitNote", selling(), self("sales", "Debit note").attempting(texts::attemptIssueDebitNote), 8},
    {"recentSalesForReprint", selling(), read(), 8},
    {"loadSaleForReprint", management(P("printA4")), self("documents", "Invoice copy"), 8},
    {"reprintLastSale", selling(), record("documents", "Last receipt reprinted"), 8},
    {"mobileMoneyStatus", counter(P("settings")), read(), 8},
    {"saveMobileMoneyConfig", counter(P("settings")),
     record("settings", "EcoCash settings").describedBy(texts::describeSaveMobileMoney), 8},
    {"clearMobileMoneyCredentials", counter(P("settings")),
     record("settings", "EcoCash credentials removed"), 8},
    // 9. Fiscal device and VAT
    {"saveFiscalDevice", counter(P("fiscal")),
     self("fiscal", "Fiscal device settings").pictures(STORE_TILL), 9},
    {"generateDeviceKey", counter(P("fiscal")), self("fiscal", "Signing key generated"), 9},
    {"verifyTaxpayer", counter(P("fiscal")), record("fiscal", "Activation key checked with ZIMRA"), 9},
    {"registerFiscalDevice", counter(P("fiscal")), self("fiscal", "Device registered with ZIMRA"), 9},
    {"fetchFiscalConfig", counter(P("fiscal")), self("fiscal", "Configuration fetched from ZIMRA"), 9},
    {"submitFiscalDayFile", counter(P("fiscal")), self("fiscal", "Fiscal day sent as a file"), 9},
    {"vat7", management(P("financialReports")), read(), 9},
    {"vatSchedules", management(P("financialReports")), read(), 9},
    {"taxCurrencies", management(P("financialReports")), read(), 9},
    {"verifiableReceipts", counter(P("fiscal")), read(), 9},
    {"validateFiscalDay", counter(P("fiscal")), read(), 9},
    {"resignFiscalDay", counter(P("fiscal")), self("fiscal", "Fiscal day signed again"), 9},
    {"zReportFor", counter(P("fiscal")), read(), 9},
    {"daySignatureDetail", counter(P("fiscal")), read(), 9},
    {"fiscalDeviceStatus", counter(P("fiscal")), record("fiscal", "Device status from ZIMRA"), 9},
    {"resyncFiscalCounters", counter(P("fiscal")), self("fiscal", "Counters carried forward"), 9},
    {"signPendingReceipts", counter(P("fiscal")), record("fiscal", "Waiting receipts signed"), 9},
    {"currentFiscalDay", counter(), read(), 9},
    {"closeFiscalDay", counter(P("fiscal")), self("fiscal", "Fiscal day closed"), 9},
    {"fiscalQueue", counter(), read(), 9},
    {"vatThresholdPassed", counter(), read(), 9},
    {"submitFiscalQueue", counter(P("fiscal")), self("fiscal", "Receipts sent to ZIMRA"), 9},
    {"fiscalDays", counter(P("fiscal")), read(), 9},
    // 10. Payroll and tax returns
    {"payrollRates", management(P("payroll", "settings")), read(), 10},
    {"savePayrollRates", management(P("settings")), record("settings", "Payroll rates saved"), 10},
    {"savePayeTable", management(P("settings")), record("settings", "PAYE table saved"), 10},
    {"amountsOwed", management(P("accounting", "payroll")), read(), 10},
    {"payOwed", management(P("accounting", "payroll")), record("money", "Amount owed paid"), 10},
    {"payeReturnFor", management(P("accounting", "payroll")), read(), 10},
    {"nssaReturnFor", management(P("accounting", "payroll")), read(), 10},
    {"returnsOverview", management(P("accounting", "payroll")), read(), 10},
    {"saveTarmsPaye", management(P("accounting", "payroll")), record("money", "TaRMS PAYE typed in"), 10},
    {"markReturnFiled", management(P("accounting", "payroll")), record("money", "Return marked filed"), 10},
    {"payReturn", management(P("accounting", "payroll")), record("money", "Return paid"), 10},
    {"linkReturnPayment", management(P("accounting", "payroll")),
     record("money", "Payment linked to a return"), 10},
    {"qpdReturnFor", management(P("accounting", "financialReports")), read(), 10},
    {"markQpdFiled", management(P("accounting", "financialReports")),
     record("money", "QPD return marked filed"), 10},
    {"itf12bFor", management(P("accounting", "financialReports")), read(), 10},
    {"adoptQpdEstimate", management(P("financialReports")),
     record("money", "QPD estimate from the ITF 12B"), 10},
    {"tarmsEmployeeUpload", management(P("accounting", "payroll")), read(), 10},
    {"tarmsEarningsFor", management(P("accounting", "payroll")), read(), 10},
    {"nssaP4aFor", management(P("accounting", "payroll")), read(), 10},
    {"openingYtdFor", management(P("accounting", "payroll")), read(), 10},
    {"saveOpeningYtd", management(P("accounting", "payroll")), record("money", "Pay before Kestro"), 10},
    {"postTarmsDifference", management(P("accounting")),
     record("money", "TaRMS PAYE difference posted"), 10},
    {"recordReturnPenalty", management(P("accounting")), record("money", "Penalty on a return"), 10},
    {"previewPayroll", management(P("payroll")), read(), 10},
    {"postPayrollRun", management(P("payroll")), record("money", "Payroll posted"), 10},
    {"mailPayslip", management(P("payroll")), record("documents", "Payslip mailed"), 10},
    {"capitalAllowances", management(P("accounting", "financialReports")), read(), 10},
    {"taxComputation", management(P("financialReports")), read(), 10},
    {"saveTaxYear", management(P("financialReports")), record("money", "Tax year"), 10},
    {"postIncomeTax", management(P("financialReports")), self("money", "Income tax posted"), 10},
    {"reverseIncomeTax", management(P("financialReports")), self("money", "Income tax reversed"), 10},
    {"recordTaxAssessment", management(P("financialReports")),
     self("money", "Tax assessment recorded"), 10},
    {"addQpdPayment", management(P("financialReports")), record("money", "QPD payment"), 10},
    {"removeQpdPayment", management(P("financialReports")), record("money", "QPD payment removed"), 10},
    {"addTaxAdjustment", management(P("financialReports")), record("money", "Tax adjustment"), 10},
    {"removeTaxAdjustment", management(P("financialReports")),
     record("money", "Tax adjustment removed"), 10},
    // 15. Restaurant and kitchen
    {"listBuyingUnits", management(P("products", "stock")), read(), 15},
    {"saveBuyingUnit", management(P("products")), record("products", "Buying unit saved"), 15},
    {"removeBuyingUnit", management(P("products")), record("products", "Buying unit taken off"), 15},
    {"recipeBook", management(P("products", "stock")), read(), 15},
    {"saveRecipe", management(P("products")), record("products", "Recipe saved"), 15},
    {"deleteRecipe", management(P("products")), record("products", "Recipe removed"), 15},
    {"cookBatch", management(P("stock")), record("stock", "Batch cooked"), 15},
    {"recentBatches", management(P("products", "stock")), read(), 15},
    {"listTables", management(P("products", "stock")), read(), 15},
    {"saveTable", management(P("products")), record("products", "Table saved"), 15},
    {"removeTable", management(P("products")), record("products", "Table taken off"), 15},
    {"openOrders", selling(), read(), 15},
    {"orderDetail", selling(), read(), 15},
    {"openOrder", selling(), record("sales", "Order opened"), 15},
    {"updateOrder", selling(), record("sales", "Order changed"), 15},
    {"moveOrder", selling(), record("sales", "Order moved"), 15},
    {"moveOrderLines", selling(), record("sales", "Plates moved"), 15},
    {"cancelOrder", selling(), record("sales", "Order closed"), 15},
    {"addToOrder", selling(), record("sales", "Added to an order"), 15},
    {"setOrderLineQty", selling(), record("sales", "Order quantity changed"), 15},
    {"setKitchenNote", selling(), record("sales", "Kitchen note"), 15},
    {"sendOrder", selling(), record("sales", "Sent to the kitchen"), 15},
    {"voidOrderLine", selling(), record("sales", "Taken off an order"), 15},
    {"payOrder", selling(), record("sales", "Bill put through the till"), 15},
    {"listStations", anywhere(), read(), 15},
    {"saveStation", management(P("products")), record("products", "Kitchen station saved"), 15},
    {"removeStation", management(P("products")), record("products", "Kitchen station taken off"), 15},
    {"recordKitchenUse", management(P("stock")), record("stock", "Food written off"), 15},
    {"kitchenUses", management(P("financialReports", "stock")), read(), 15},
    {"foodCost", management(P("financialReports", "stock")), read(), 15},
    {"kitchenCountList", management(P("stock")), read(), 15},
    {"setCountOften", management(P("stock")), record("stock", "Counted often"), 15},
    {"menuReport", management(P("financialReports", "stock")), read(), 15},
    {"foodCostByDay", management(P("financialReports", "stock")), read(), 15},
    {"tablesReport", management(P("financialReports", "seeAllTakings")), read(), 15},
    {"kitchenToday", anywhere(), read(), 15},
    {"vatDay", management(P("financialReports", "products")), read(), 15},
    // 6. Books and banking
    {"correctManualJournal", management(P("correct")), self("money", "Journal corrected"), 6},
    {"chartOfAccounts", management(P("accounting", "settings")), read(), 6},
    {"addAccount", management(P("settings")), record("settings", "Account added"), 6},
    {"updateAccount", management(P("settings")), record("settings", "Account changed"), 6},
    {"saveFxRate", management(P("products")), self("money", "Exchange rate"), 6},
    {"salesReport", management(P("financialReports", "seeAllTakings")), read(), 6},
    {"cashFlowStatement", management(P("financialReports")), read(), 6},
    {"statementChecks", management(P("financialReports")), read(), 6},
    {"assetRegister", management(P("accounting")), read(), 6},
    {"previewDepreciation", management(P("accounting")), read(), 6},
    {"runDepreciation", management(P("accounting")), self("money", "Depreciation charged"), 6},
    {"postManualJournal", management(P("accounting")),
     record("money", "Journal posted").describedBy(texts::describePostManualJournal), 6},
    {"listManualJournals", management(P("accounting")), read(), 6},
    {"previewRevaluation", management(P("accounting")), read(), 6},
    {"postRevaluation", management(P("accounting")), record("money", "Revaluation posted"), 6},
    {"buildAccountantPack", management(P("financialReports")), record("documents", "Accountant's pack"), 6},
    {"bookBankLine", management(P("accounting")), record("money", "Bank line booked"), 6},
    {"reverseManualJournal", management(P("accounting")), record("money", "Journal reversed"), 6},
    {"disposeFixedAsset", management(P("accounting")),
     record("money", "Asset disposed of").pictures(ASSET_BY_ASSET_ID), 6},
    {"saveFixedAsset", management(P("accounting")),
     record("money", "Asset saved").pictures(ASSET_BY_ID), 6},
    {"assetReconciliation", management(P("accounting")), read(), 6},
    // 7. Stock, parties and estimates
    {"editExpenseDetails", management(P("correct")), self("money", "Expense details changed"), 7},
    {"correctExpense", management(P("correct")), self("money", "Expense corrected"), 7},
    {"editSettlementDetails", management(P("correct")), self("money", "Payment details changed"), 7},
    {"correctSettlement", management(P("correct")), self("money", "Payment corrected"), 7},
    {"editDeliveryDetails", management(P("correct")), self("stock", "Delivery details changed"), 7},
    {"correctDelivery", management(P("correct")), self("stock", "Delivery corrected"), 7},
    {"addExpense", management(P("expenses")), record("money", "Expense"), 7},
    {"addExpenseInvoice", management(P("expenses")), record("money", "Supplier invoice"), 7},
    {"reverseExpense", management(P("expenses")), record("money", "Expense reversed"), 7},
    {"saveCustomer", management(P("accounting")),
     record("customers", "Customer saved").pictures(CUSTOMER_BY_ID)
         .describedBy(texts::describeSaveCustomer), 7},
    {"saveSupplier", management(P("accounting", "expenses", "stock")),
     record("customers", "Supplier saved").pictures(SUPPLIER_BY_ID), 7},
    {"renameCategory", management(P("products")), record("products", "Category renamed"), 7},
    {"listProjects", management(P("accounting", "estimates")), read(), 7},
    {"projectDetail", management(P("accounting", "estimates")), read(), 7},
    {"startProject", management(P("estimates")),
     record("projects", "Project started").pictures(PROJECT_FROM_RESULT), 7},
    {"saveProject", management(P("estimates")),
     record("projects", "Project changed").pictures(PROJECT_BY_ID), 7},
    {"setProjectStatus", management(P("estimates")),
     record("projects", "Project status").pictures(PROJECT_BY_TEXT), 7},
    {"invoiceProject", selling(), record("projects", "Project invoiced").pictures(PROJECT_BY_TEXT), 7},
    {"recordInvoicePayment", management(P("accounting")),
     record("projects", "Payment against an invoice"), 7},
    {"writeOffInvoice", management(P("accounting")), record("projects", "Debt written off"), 7},
    {"undoWriteOff", management(P("accounting")), record("projects", "Write off undone"), 7},
    {"claimBadDebtRelief", management(P("accounting")), record("projects", "Bad debt relief claimed"), 7},
    {"recoverBadDebt", management(P("accounting")), record("projects", "Bad debt recovered"), 7},
    {"paymentReceipt", management(P("accounting", "estimates", "printA4")),
     record("documents", "Payment receipt printed"), 7},
    {"customerAccount", management(P("accounting")), read(), 7},
    {"customerStatement", management(P("accounting", "printA4")), self("documents", "Statement"), 7},
    {"saveProduct", management(P("products")),
     record("products", "Product saved").pictures(PRODUCT_BY_ID), 7},
    {"setProductActive", management(P("products")),
     record("products", "Product switched on or off").pictures(PRODUCT_BY_ID), 7},
    {"stockOnHand", management(P("stock")), read(), 7},
    {"adjustStock", management(P("stock")),
     record("stock", "Stock count").describedBy(texts::describeAdjustStock), 7},
    {"receiveGoods", management(P("stock")),
     record("stock", "Goods received").describedBy(texts::describeReceiveGoods), 7},
    {"stockReconciliation", management(P("stock")), read(), 7},
    {"importProducts", management(P("products")), self("products", "Products imported"), 7},
    {"importParties", management(P("accounting")), self("customers", "Customers or suppliers imported"), 7},
    {"listEstimates", management(P("estimates")), read(), 7},
    {"saveEstimate", management(P("estimates")), self("documents", "Quotation saved"), 7},
    {"estimateRevisions", management(P("estimates")), read(), 7},
    {"customersOnFile", management(P("accounting", "estimates")), read(), 7},
    {"partyHistory", management(P("accounting", "expenses")), read(), 7},
    {"historyDetail", management(P("accounting", "expenses")), read(), 7},
    {"setEstimateStatus", management(P("estimates")),
     record("documents", "Quotation status").pictures(ESTIMATE_BY_TEXT), 7},
    {"deleteEstimate", management(P("estimates")),
     record("documents", "Quotation deleted").pictures(ESTIMATE_BY_TEXT), 7},
    {"loadEstimateIntoCart", selling(), record("documents", "Quotation rung up"), 7},
    {"markEstimateConverted", selling(), self("documents", "Quotation became a sale"), 7},
    {"addCustomHsCode", management(P("products")), record("products", "HS code added"), 7},
    {"removeCustomHsCode", management(P("products")), record("products", "HS code removed"), 7},
    {"ageParties", management(P("accounting")), read(), 7},
    {"recordSettlement", management(P("accounting")), record("money", "Account settled"), 7},
    // 11. Desk link
    {"chooseInstallRole", anywhere(), record("system", "Machine role chosen"), 11},
    {"lookForCounters", anywhere(), read(), 11},
    {"pairDesk", anywhere(), record("system", "Desk paired"), 11},
    {"reconnectDesk", anywhere(), read(), 11},
    {"forgetCounter", anywhere(), record("system", "Desk unpaired"), 11},
    {"checkDeskChanges", anywhere(), read(), 11},
    {"deskServiceView", counter(P("settings")), read(), 11},
    {"setDeskServiceOn", counter(P("settings")), self("system", "Desks on or off"), 11},
    {"beginDeskPairing", counter(P("settings")), record("system", "Desk pairing opened"), 11},
    {"cancelDeskPairing", counter(P("settings")), record("system", "Desk pairing closed"), 11},
    {"removeDesk", counter(P("settings")), record("system", "Desk removed"), 11},
    // 12. Relay and phone link
    {"phoneRoles", counter(P("settings")), read(), 12},
    {"setPhoneRole", counter(P("settings")), record("contracting", "Phone kind"), 12},
    {"offerPhoneRole", counter(P("settings")), record("contracting", "Phone kind"), 12},
    {"settlePhoneRoles", counter(), read(), 12},
    {"forgetPhoneRole", counter(P("settings")), read(), 12},
    {"sitePhoneData", counter(), read(), 12},
    {"ownerJobFigures", counter(), read(), 12},
    {"importSiteNote", counter(), read(), 12},
    {"notePhotos", management(P("accounting", "estimates", "stock")), read(), 12},
    {"phoneProfile", management(P("estimates")), record("documents", "Profile copied for a phone"), 12},
    {"importPhoneEstimate", management(P("estimates")),
     record("documents", "Quotation from a phone").pictures(ESTIMATE_FROM_RESULT), 12},
    {"phonePulse", counter(), read(), 12},
    {"relayStatus", counter(P("settings")), read(), 12},
    {"relayJoin", counter(P("settings")), record("settings", "Phones and pulse joined"), 12},
    {"relaySetEnabled", counter(P("settings")), record("settings", "Phones and pulse"), 12},
    {"relayLinkCode", counter(P("settings")), record("settings", "Phone link code shown"), 12},
    {"relayPhones", counter(P("settings")), read(), 12},
    {"relayUnlink", counter(P("settings")), record("settings", "Phone unlinked"), 12},
    {"relayTick", counter(), record("system", "Phones and pulse"), 12},
    // 13. Contracting
    {"listBoqs", management(P("accounting", "estimates")), read(), 13},
    {"boqDetail", management(P("accounting", "estimates")), read(), 13},
    {"createBoq", management(P("estimates")), record("contracting", "Bill of quantities created"), 13},
    {"saveBoq", management(P("estimates")), record("contracting", "Bill of quantities changed"), 13},
    {"setBoqStatus", management(P("estimates")), record("contracting", "Bill of quantities stage"), 13},
    {"deleteBoq", management(P("estimates")), record("contracting", "Bill of quantities deleted"), 13},
    {"addBoqBill", management(P("estimates")), record("contracting", "Bill added"), 13},
    {"saveBoqBill", management(P("estimates")), record("contracting", "Bill changed"), 13},
    {"deleteBoqBill", management(P("estimates")), record("contracting", "Bill deleted"), 13},
    {"addBoqLine", management(P("estimates")), record("contracting", "Line added"), 13},
    {"saveBoqLine", management(P("estimates")), record("contracting", "Line changed"), 13},
    {"deleteBoqLine", management(P("estimates")), record("contracting", "Line deleted"), 13},
    {"setBoqRates", management(P("estimates")), record("contracting", "Rates set"), 13},
    {"listBoqResources", management(P("accounting", "estimates")), read(), 13},
    {"saveBoqResource", management(P("estimates")), record("contracting", "Price list"), 13},
    {"retireBoqResource", management(P("estimates")), record("contracting", "Price list"), 13},
    {"saveRateBuildUp", management(P("estimates")), record("contracting", "Rate build-up"), 13},
    {"saveMeasuringSheet", management(P("estimates")), record("contracting", "Measuring sheet"), 13},
    {"boqRevision", management(P("accounting", "estimates")), read(), 13},
    {"takeBoqRevision", management(P("estimates")), record("contracting", "Revision kept"), 13},
    {"addBoqTender", management(P("estimates")), record("contracting", "Tender received"), 13},
    {"deleteBoqTender", management(P("estimates")), record("contracting", "Tender taken off"), 13},
    {"useTenderRates", management(P("estimates")), record("contracting", "Tender accepted"), 13},
    {"listContracts", management(P("accounting", "estimates")), read(), 13},
    {"contractDetail", management(P("accounting", "estimates")), read(), 13},
    {"createContract", management(P("estimates")), record("contracting", "Contract made"), 13},
    {"saveContract", management(P("estimates")), record("contracting", "Contract changed"), 13},
    {"saveContractCover", management(P("estimates")), record("contracting", "Contract cover"), 13},
    {"deleteContractCover", management(P("estimates")),
     record("contracting", "Contract cover removed"), 13},
    {"addVariation", management(P("estimates")), record("contracting", "Variation proposed"), 13},
    {"saveVariation", management(P("estimates")), record("contracting", "Variation priced"), 13},
    {"decideVariation", management(P("estimates")), record("contracting", "Variation decided"), 13},
    {"saveSubcontract", management(P("estimates")), record("contracting", "Subcontract"), 13},
    {"saveSubcontractorClearance", management(P("accounting", "estimates", "expenses")),
     record("contracting", "Tax clearance"), 13},
    {"certificateDetail", management(P("accounting", "estimates")), read(), 13},
    {"addValuation", management(P("estimates")), record("contracting", "Certificate started"), 13},
    {"saveValuation", management(P("estimates")), record("contracting", "Valuation measured"), 13},
    {"valueValuation", management(P("accounting", "estimates")), record("contracting", "Work valued"), 13},
    {"unvalueValuation", management(P("accounting", "estimates")),
     record("contracting", "Valuation reopened"), 13},
    {"cancelValuation", management(P("estimates")), record("contracting", "Certificate cancelled"), 13},
    {"certifyValuation", selling(), record("contracting", "Certificate issued"), 13},
    {"recordWhtSuffered", management(P("accounting")),
     record("contracting", "Withholding tax suffered"), 13},
    {"paySubcontractor", management(P("accounting", "expenses")),
     record("contracting", "Subcontractor paid"), 13},
    {"contractsSchedule", management(P("accounting", "estimates", "financialReports")), read(), 13},
    {"retentionReport", management(P("accounting", "financialReports")), read(), 13},
    {"plantUtilisation", management(P("accounting", "estimates", "financialReports", "stock")), read(), 13},
    {"plantExceptions", management(P("accounting", "estimates", "stock")), read(), 13},
    {"whtReport", management(P("accounting", "financialReports")), read(), 13},
    {"labourReport", management(P("accounting", "estimates", "payroll")), read(), 13},
    {"finalAccountFor", management(P("accounting", "estimates")), read(), 13},
    {"hireAgreementFor", management(P("accounting", "estimates", "stock")), read(), 13},
    {"siteRegisterWeek", management(P("accounting", "estimates", "payroll")), read(), 13},
    {"companyDocuments", management(P("accounting", "estimates", "settings")), read(), 13},
    {"saveCompanyDocument", management(P("estimates", "settings")),
     record("contracting", "Company document"), 13},
    {"removeCompanyDocument", management(P("estimates", "settings")),
     record("contracting", "Company document removed"), 13},
    {"packFile", management(P("accounting", "estimates", "settings")), read(), 13},
    {"tenderList", management(P("accounting", "estimates")), read(), 13},
    {"tenderDetail", management(P("accounting", "estimates")), read(), 13},
    {"saveTender", management(P("estimates")), record("contracting", "Tender"), 13},
    {"tenderPack", management(P("estimates")), record("contracting", "Tender pack saved"), 13},
    {"tenderAlerts", management(P("accounting", "estimates", "settings")), read(), 13},
    // 14. Plant hire and job costing
    {"equipmentRegister", management(P("accounting", "estimates", "stock")), read(), 14},
    {"equipmentDetail", management(P("accounting", "estimates", "stock")), read(), 14},
    {"saveEquipment", management(P("estimates", "stock")), record("contracting", "Equipment"), 14},
    {"recordEquipmentService", management(P("estimates", "stock")),
     record("contracting", "Equipment service"), 14},
    {"retireEquipment", management(P("accounting", "stock")),
     record("contracting", "Equipment retired"), 14},
    {"equipmentBookings", management(P("accounting", "estimates", "stock")), read(), 14},
    {"saveBooking", management(P("estimates", "stock")), record("contracting", "Equipment booked"), 14},
    {"cancelBooking", management(P("estimates", "stock")), record("contracting", "Booking cancelled"), 14},
    {"dispatchList", management(P("accounting", "estimates", "stock")), read(), 14},
    {"createDispatch", management(P("estimates", "stock")), record("contracting", "Dispatch note"), 14},
    {"createReturn", management(P("estimates", "stock")), record("contracting", "Return note"), 14},
    {"writeOffEquipment", management(P("accounting", "stock")),
     record("contracting", "Equipment written off"), 14},
    {"hireList", management(P("accounting", "estimates", "stock")), read(), 14},
    {"hirePreview", management(P("accounting", "estimates", "stock")), read(), 14},
    {"invoiceHire", selling(), record("contracting", "Hire invoiced"), 14},
    {"invoiceMonthEndHires", selling(), record("contracting", "Month-end hires invoiced"), 14},
    {"takeHireDeposit", management(P("accounting", "stock")), record("contracting", "Hire deposit"), 14},
    {"refundHireDeposit", management(P("accounting")), record("contracting", "Hire deposit paid back"), 14},
    {"saveHireTerms", management(P("accounting", "estimates")), record("contracting", "Hire terms"), 14},
    {"recordMeterReading", management(P("accounting", "estimates", "stock")),
     record("contracting", "Hour meter read"), 14},
    {"jobCostOptions", management(P("accounting", "estimates", "expenses", "stock")), read(), 14},
    {"jobCostReport", management(P("accounting", "estimates")), read(), 14},
    {"jobCostAlerts", management(P("accounting", "estimates")), read(), 14},
    {"createStockIssue", management(P("estimates", "stock")), record("contracting", "Stock to a job"), 14},
    {"returnStockIssue", management(P("estimates", "stock")),
     record("contracting", "Stock back from a job"), 14},
    {"saveJobEstimate", management(P("estimates")), record("contracting", "Estimate to complete"), 14},
    {"saveSiteGrade", management(P("estimates", "payroll")), record("contracting", "Site grade"), 14},
    {"siteRegister", management(P("estimates", "payroll", "stock")), read(), 14},
    {"saveSiteDay", management(P("estimates", "payroll", "stock")),
     record("contracting", "Site register"), 14},
    {"labourMonth", management(P("accounting", "payroll")), read(), 14},
    {"postLabourReclass", management(P("accounting")), record("contracting", "Site labour to jobs"), 14},
    {"matchHireInInvoice", management(P("accounting", "expenses")),
     record("contracting", "Plant hired in invoiced"), 14},
};
// The array takes its length from the rows, so adding or removing one fails to build until
// ACTION_COUNT is changed in the same edit. Only the number is compared: renaming a row passes,
// and the new name then has to reach every caller that looks it up by text.
static_assert(std::size(ACTIONS) == ACTION_COUNT);

// The service methods screens may call through `operations`.
constexpr ServiceEntry SERVICE_METHODS[] = {
    {"repos.listCustomers", selling(), read()},
    {"repos.upsertCustomer", selling(), record("customers", "Customer saved").pictures(CUSTOMER_BY_ID)},
    {"repos.shiftSummary", selling(), read()},
    {"repos.shiftCashSales", selling(), read()},
    {"repos.salesForShift", selling(), read()},
    {"repos.salesForDay", selling(), read()},
    {"repos.takingsByStaff", selling(), read()},
    {"repos.customerById", management(P("printA4")), read()},
    {"fiscal.forSale", management(P("printA4")), read()},
    {"repos.lineItemsForSale", management(P("approve")), read()},
    {"repos.refundedQtyByLine", management(P("approve")), read()},
    {"repos.refundedForLines", management(P("approve")), read()},
    {"repos.recentSales", management(P("approve", "printA4")), read()},
    {"repos.takingsByDay", management(P("financialReports", "seeAllTakings")), read()},
    {"repos.listAudit", management(P("settings")), read()},
    {"repos.searchAudit", management(P("settings")), read()},
    {"repos.auditPeople", management(P("settings")), read()},
    {"accounting.post", management(P("settings")), record("money", "Opening balances posted")},
    {"repos.auditHistory", management(P("settings", "products", "accounting", "payroll", "expenses", "stock", "estimates")),
     read()},
    {"repos.listAllCustomers", management(P("accounting")), read()},
    {"ledgers.debtors", management(P("accounting")), read()},
    {"ledgers.creditors", management(P("accounting")), read()},
    {"ledgers.recentCustomerReceipts", management(P("accounting")), read()},
    {"bankRec.listCashAccounts", management(P("accounting")), read()},
    {"bankRec.listStatements", management(P("accounting")), read()},
    {"bankRec.lastCompleted", management(P("accounting")), read()},
    {"bankRec.getStatement", management(P("accounting")), read()},
    {"bankRec.linesFor", management(P("accounting")), read()},
    {"bankRec.bookLines", management(P("accounting")), read()},
    {"bankRec.matchesFor", management(P("accounting")), read()},
    {"bankRec.matchedEntryIds", management(P("accounting")), read()},
    {"bankRec.ledgerBalance", management(P("accounting")), read()},
    {"bankRec.saveStatement", management(P("accounting")), record("money", "Bank statement saved")},
    {"bankRec.addMatches", management(P("accounting")), record("money", "Bank lines matched")},
    {"bankRec.removeMatch", management(P("accounting")), record("money", "Bank match removed")},
    {"bankRec.clearAutoMatches", management(P("accounting")), record("money", "Automatic matches cleared")},
    {"bankRec.setClosingBalance", management(P("accounting")), record("money", "Bank closing balance")},
    {"bankRec.complete", management(P("accounting")), record("money", "Bank reconciliation completed")},
    {"bankRec.reopen", management(P("accounting")), record("money", "Bank reconciliation reopened")},
    {"bankRec.deleteStatement", management(P("accounting")), record("money", "Bank statement deleted")},
    {"accounting.listAllSuppliers", management(P("accounting", "expenses", "stock")), read()},
    {"accounting.listAccounts", management(P("accounting", "financialReports", "expenses", "settings")),
     read()},
    {"accounting.listExpenses", management(P("expenses")), read()},
    {"accounting.allLayers", management(P("stock")), read()},
    {"accounting.balances", management(P("financialReports")), read()},
    {"accounting.grossProfitLines", management(P("financialReports")), read()},
    {"accounting.ledgerFor", management(P("financialReports", "settings")), read()},
    {"payroll.listEmployees", management(P("payroll")), read()},
    {"payroll.listRuns", management(P("payroll")), read()},
    {"payroll.payslipsFor", management(P("payroll")), read()},
    {"payroll.saveEmployee", management(P("payroll")),
     record("money", "Employee saved").pictures(EMPLOYEE_FROM_RESULT_OR_SECOND)
         .describedBy(texts::describeSaveEmployee)},
};
// The same guard for the service methods, with a count of its own. A method that is to be
// reachable both ways needs a row in each table, and both constants move. Service rows have no
// subsystem number, so a row copied from the actions has to lose its last value.
static_assert(std::size(SERVICE_METHODS) == SERVICE_METHOD_COUNT);

// Finds a row by its exact name, case included, for either table. The index inside belongs to the
// instantiation, one for each Entry type, and is filled from the table given in the first call.
// Later calls with the same Entry type search that index whatever they pass, so one Entry type
// must always come with one table. The two find functions below keep to this by passing their own
// catalogue.
template <class Entry>
const Entry* findIn(std::span<const Entry> table, std::string_view name) {
  // The lambda runs once, on the first lookup, and C++ makes other threads arriving meanwhile wait
  // until the index is complete. After that it is const and only read, so lookups need no lock.
  // Capturing the parameter by reference is fine because the lambda is called right here and not
  // kept.
  static const auto index = [&] {
    std::unordered_map<std::string_view, const Entry*> byName;
    // Keys are views of the names and values are pointers to the rows, so nothing is copied and
    // the table has to outlive the index, which a namespace-level array does. emplace leaves an
    // existing key alone: if two rows had the same name, the earlier one would be found and the
    // later one never, while the row count would still agree. Keep names unique within a table.
    for (const auto& e : table) byName.emplace(e.name, &e);
    return byName;
  }();
  // A service method has to be asked for by its full dotted name. "repos.listCustomers" is found;
  // "listCustomers" alone is not, because the part before the point is simply text in the key.
  auto it = index.find(name);
  // Null means the name is in no row of this table, and the caller must check for it before
  // reading a rule. A pointer that is not null stays valid until the program ends, so it may be
  // kept; the caller does not own it.
  return it == index.end() ? nullptr : it->second;
}

}  // namespace

// Gives the rows in the order they are written, which is not the order of the subsystem numbers:
// the block of 15 stands between those of 10 and 6. auditTrail carries 4 although it stands among
// the rows of 5. Code that groups the actions should therefore go by each row's own number and not
// by its position. The span refers to the constant array and copies nothing.
std::span<const ActionEntry> actionCatalogue() { return ACTIONS; }
// The way to go through the service methods from outside, as the array itself is in the unnamed
// namespace and not visible to other source files. Like the action table it is constant, so the
// span may be kept and shared between threads.
std::span<const ServiceEntry> serviceCatalogue() { return SERVICE_METHODS; }

// Searches the actions only. A service name such as "repos.listAudit" gives null here even though
// it has a row in the other table, so the caller has to know which kind of name it holds.
const ActionEntry* findAction(std::string_view name) { return findIn(actionCatalogue(), name); }
// Searches the service methods only, in an index separate from that of the actions. The same work
// can be under different rules in the two tables: repos.upsertCustomer is a selling() row without
// a permission, while the action saveCustomer is under management() and asks for "accounting". An
// answer from one table must not stand in for the other.
const ServiceEntry* findServiceMethod(std::string_view name) { return findIn(serviceCatalogue(), name); }

}  // namespace kestro::state
