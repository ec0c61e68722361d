/*
 * Registers the books with the store: a single function hands the builder a row for each action,
 * service method and screen, tying a string name to a permission, and for actions and service
 * methods to an audit entry as well. Pages and desks reach the bodies and views through these
 * names, so changing one breaks whoever calls it. A hook on opening the database ensures that the
 * business has its chart of accounts and asset classes. The module object that carries all this is
 * one static, built on first use and shared by every caller.
 */
#include "app/books/ui/books_module.h"

#include "app/books/accounting_service.h"
#include "app/books/asset_classes.h"
#include "app/books/ui/books_actions.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/books_texts.h"
#include "app/state/rules.h"

namespace kestro::books {

namespace {

using namespace state::rules;
using state::AtCounter;

// The records pictured before and after, and where their ids come from.
constexpr state::AuditEntity ASSET_BY_ASSET_ID{"fixed_asset", "fixed_asset", state::EntityIdFrom::FirstArgAssetId};
// Saving sends the asset's own fields, so the id is taken from the first argument's id, whereas
// disposing sends {assetId, ...} and needs the constant above. With the two swapped, the audit
// would look for the asset under a key the arguments don't carry.
constexpr state::AuditEntity ASSET_BY_ID{"fixed_asset", "", state::EntityIdFrom::FirstArgId};

// A row gives the name, the rule and the audit entry, then the function that runs. Action bodies
// take the whole store, while service method bodies take a database handle and the state, so a
// body can't move from one kind to the other without a new signature. Keep a rule in step with the
// screen that uses it: Exchange Rates opens on products, and saveFxRate asks for products too.
void contribute(state::ModuleBuilder& m) {
  // At the counter too, every action of the books opens only for those its rule names.
  m.action({"capitalAllowances", management(P("accounting", "financialReports")), read()}, capitalAllowances,
           AtCounter::SameAsManagement);
  // Correcting a posted journal asks for a permission of its own, correct, where posting and
  // reversing one ask for accounting.
  m.action({"correctManualJournal", management(P("correct")), self("money", "Journal corrected")}, correctManualJournal,
           AtCounter::SameAsManagement);
  // Reading the chart names accounting beside settings; the two rows below, which change it, name
  // settings alone.
  m.action({"chartOfAccounts", management(P("accounting", "settings")), read()}, chartOfAccounts,
           AtCounter::SameAsManagement);
  m.action({"addAccount", management(P("settings")), record("settings", "Account added")}, addAccount,
           AtCounter::SameAsManagement);
  m.action({"updateAccount", management(P("settings")), record("settings", "Account changed")}, updateAccount,
           AtCounter::SameAsManagement);
  m.action({"saveFxRate", management(P("products")), self("money", "Exchange rate")}, saveFxRate,
           AtCounter::SameAsManagement);
  // Viewing, exporting, printing and saving the report all arrive through this row and differ only
  // in their arguments, so one rule and one read() entry cover the four of them.
  m.action({"salesReport", management(P("financialReports", "seeAllTakings")), read()}, salesReport,
           AtCounter::SameAsManagement);
  m.action({"cashFlowStatement", management(P("financialReports")), read()}, cashFlowStatement,
           AtCounter::SameAsManagement);
  m.action({"statementChecks", management(P("financialReports")), read()}, statementChecks,
           AtCounter::SameAsManagement);
  m.action({"assetRegister", management(P("accounting")), read()}, assetRegister, AtCounter::SameAsManagement);
  m.action({"previewDepreciation", management(P("accounting")), read()}, previewDepreciation,
           AtCounter::SameAsManagement);
  m.action({"runDepreciation", management(P("accounting")), self("money", "Depreciation charged")}, runDepreciation,
           AtCounter::SameAsManagement);
  // The audit detail is worked out from the same arguments the body receives, so a change to the
  // shape of {date, memo, lines} has to reach describePostManualJournal as well as
  // postManualJournal.
  m.action({"postManualJournal", management(P("accounting")),
            record("money", "Journal posted").describedBy(describePostManualJournal)},
           postManualJournal, AtCounter::SameAsManagement);
  m.action({"listManualJournals", management(P("accounting")), read()}, listManualJournals,
           AtCounter::SameAsManagement);
  m.action({"previewRevaluation", management(P("accounting")), read()}, previewRevaluation,
           AtCounter::SameAsManagement);
  m.action({"postRevaluation", management(P("accounting")), record("money", "Revaluation posted")}, postRevaluation,
           AtCounter::SameAsManagement);
  // The entry applies to both forms of the call, the one that returns the files' contents and the
  // one that zips and saves them.
  m.action({"buildAccountantPack", management(P("financialReports")), record("documents", "Accountant's pack")},
           buildAccountantPack, AtCounter::SameAsManagement);
  m.action({"saveFinancialsCsv", management(P("financialReports")), record("documents", "Financial report saved")},
           saveFinancialsCsv, AtCounter::SameAsManagement);
  m.action({"bookBankLine", management(P("accounting")), record("money", "Bank line booked")}, bookBankLine,
           AtCounter::SameAsManagement);
  m.action({"reverseManualJournal", management(P("accounting")), record("money", "Journal reversed")},
           reverseManualJournal, AtCounter::SameAsManagement);
  m.action({"disposeFixedAsset", management(P("accounting")),
            record("money", "Asset disposed of").pictures(ASSET_BY_ASSET_ID)},
           disposeFixedAsset, AtCounter::SameAsManagement);
  m.action({"saveFixedAsset", management(P("accounting")), record("money", "Asset saved").pictures(ASSET_BY_ID)},
           saveFixedAsset, AtCounter::SameAsManagement);
  m.action({"assetReconciliation", management(P("accounting")), read()}, assetReconciliation,
           AtCounter::SameAsManagement);
  m.action({"ageParties", management(P("accounting")), read()}, ageParties, AtCounter::SameAsManagement);

  // The opening balances are the one journal a page or a desk posts through a service method.
  m.serviceMethod({"accounting.post", management(P("settings")), record("money", "Opening balances posted")},
                  postOpeningBalances);
  // These three rows give a rule and an audit entry but no function of this module, as do the
  // accounting reads further down.
  m.serviceMethod({"ledgers.debtors", management(P("accounting")), read()});
  m.serviceMethod({"ledgers.creditors", management(P("accounting")), read()});
  m.serviceMethod({"ledgers.recentCustomerReceipts", management(P("accounting")), read()});
  // Each bankRec name is the prefix followed by the name of its function in the bankrec namespace.
  // The methods up to ledgerBalance are reads; those from saveStatement on change the
  // reconciliation and carry a record() entry, each with its own label.
  m.serviceMethod({"bankRec.listCashAccounts", management(P("accounting")), read()}, bankrec::listCashAccounts);
  m.serviceMethod({"bankRec.listStatements", management(P("accounting")), read()}, bankrec::listStatements);
  m.serviceMethod({"bankRec.lastCompleted", management(P("accounting")), read()}, bankrec::lastCompleted);
  m.serviceMethod({"bankRec.getStatement", management(P("accounting")), read()}, bankrec::getStatement);
  m.serviceMethod({"bankRec.linesFor", management(P("accounting")), read()}, bankrec::linesFor);
  // Listed as a read in spite of its name; booking a bank line into the ledger is the action
  // bookBankLine.
  m.serviceMethod({"bankRec.bookLines", management(P("accounting")), read()}, bankrec::bookLines);
  m.serviceMethod({"bankRec.matchesFor", management(P("accounting")), read()}, bankrec::matchesFor);
  m.serviceMethod({"bankRec.matchedEntryIds", management(P("accounting")), read()}, bankrec::matchedEntryIds);
  m.serviceMethod({"bankRec.ledgerBalance", management(P("accounting")), read()}, bankrec::ledgerBalance);
  m.serviceMethod({"bankRec.saveStatement", management(P("accounting")), record("money", "Bank statement saved")},
                  bankrec::saveStatement);
  m.serviceMethod({"bankRec.addMatches", management(P("accounting")), record("money", "Bank lines matched")},
                  bankrec::addMatches);
  m.serviceMethod({"bankRec.removeMatch", management(P("accounting")), record("money", "Bank match removed")},
                  bankrec::removeMatch);
  m.serviceMethod(
      {"bankRec.clearAutoMatches", management(P("accounting")), record("money", "Automatic matches cleared")},
      bankrec::clearAutoMatches);
  m.serviceMethod({"bankRec.setClosingBalance", management(P("accounting")), record("money", "Bank closing balance")},
                  bankrec::setClosingBalance);
  m.serviceMethod({"bankRec.complete", management(P("accounting")), record("money", "Bank reconciliation completed")},
                  bankrec::complete);
  m.serviceMethod({"bankRec.reopen", management(P("accounting")), record("money", "Bank reconciliation reopened")},
                  bankrec::reopen);
  m.serviceMethod({"bankRec.deleteStatement", management(P("accounting")), record("money", "Bank statement deleted")},
                  bankrec::deleteStatement);
  // The list of accounts names four permissions, while the balances below name financialReports
  // alone, so the two rules differ between knowing an account exists and seeing its figures.
  m.serviceMethod(
      {"accounting.listAccounts", management(P("accounting", "financialReports", "expenses", "settings")), read()});
  m.serviceMethod({"accounting.balances", management(P("financialReports")), read()});
  m.serviceMethod({"accounting.grossProfitLines", management(P("financialReports")), read()});
  m.serviceMethod({"accounting.ledgerFor", management(P("financialReports", "settings")), read()});

  // The first string is the id a page asks for and the fourth the permission that opens the
  // screen. The closing numbers rise down the list, from 280 to 450, so a new screen has a place
  // both in the list and in the numbering.
  m.screen({"rates", "Exchange Rates", "stock", "products", false, state::Feature::Always, 280}, screens::ratesView);
  m.screen({"bankrec", "Bank Reconciliation", "money", "accounting", false, state::Feature::Always, 310},
           bankRecScreenView);
  m.screen({"journals", "Journal Entries", "money", "accounting", false, state::Feature::Always, 320},
           screens::journalsView);
  m.screen({"assets", "Fixed Assets", "money", "accounting", false, state::Feature::Always, 330}, assetsScreenView);
  m.screen({"revaluation", "Currency Revaluation", "money", "accounting", false, state::Feature::Always, 370},
           screens::revaluationView);
  // Opens on settings, unlike the other screens filed under money, which matches the rule of
  // accounting.post, the method that posts what is typed here.
  m.screen({"opening", "Opening Balances", "money", "settings", false, state::Feature::Always, 380},
           screens::openingView);
  m.screen({"salesreport", "Sales Report", "reports", "seeAllTakings", false, state::Feature::Always, 390},
           screens::salesReportView);
  m.screen({"financials", "Financial Reports", "reports", "financialReports", false, state::Feature::Always, 400},
           financialsScreenView);
  m.screen({"chart", "Chart of Accounts", "settings", "settings", false, state::Feature::Always, 450},
           screens::chartView);

  // The hook reads existing->businessId without testing the pointer, so it relies on the
  // WithBusiness stage to supply the ids; moving it to a stage that has no business yet would
  // break it. The accounts are ensured before the asset classes.
  m.onDatabaseOpen(state::OpenStage::WithBusiness, [](data::DbHandle& db, const state::ExistingIds* existing) {
    AccountingService(db).ensureChartOfAccounts(existing->businessId);
    ensureAssetClasses(db, existing->businessId);
  });
}

}  // namespace

const state::Module& booksModule() {
  // A local static is initialised once even when several threads call at the same moment, and the
  // reference stays valid until the program ends.
  static const state::Module module{"books", contribute};
  return module;
}

}  // namespace kestro::books
