// The bodies the books module hands the store: its actions, each given with its rule and audit
// entry in books_module.cpp, and the JSON forms of its service methods.
//
// Every body works on the store's open business whatever a page or a desk sends, builds the
// services it uses on the store's handle (or on its transaction's), and writes each change in
// one transaction. A refusal a page expects answers {ok: false, error} and changes nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/state/store.h"

namespace kestro::books {

// --- The chart of accounts (actions_books.cpp) ---

// chartOfAccounts() → [{account, balanceMinor, balanceText}], null without a business.
nlohmann::json chartOfAccounts(state::Store& store, const nlohmann::json& args);
// addAccount({code, name, type, subtype, taxAddBack}) → {ok} or {ok false, error}.
nlohmann::json addAccount(state::Store& store, const nlohmann::json& args);
// updateAccount({code, name?, active?, taxAddBack?, taxTreatment?, subtype?}) → {ok} or {ok false, error}.
nlohmann::json updateAccount(state::Store& store, const nlohmann::json& args);

// --- Ledgers, rates and revaluation (actions_ledgers.cpp) ---

// ageParties("debtors" | "creditors", asAt) → {report, controlMinor, agrees, differenceMinor, note}.
nlohmann::json ageParties(state::Store& store, const nlohmann::json& args);
// saveFxRate(date, from, to, rateText) → {ok} or {ok false, error}; the loaded rates are read again.
nlohmann::json saveFxRate(state::Store& store, const nlohmann::json& args);
// previewRevaluation(currency, asAt) → {revaluation, alreadyPosted}, or null without a rate for the day.
nlohmann::json previewRevaluation(state::Store& store, const nlohmann::json& args);
// postRevaluation(currency, asAt) → {ok} or {ok false, error}: the entry and its record, or nothing.
nlohmann::json postRevaluation(state::Store& store, const nlohmann::json& args);

// --- Hand-posted journals (actions_journals.cpp) ---

// postManualJournal({date, memo, lines}) → {ok} or {ok false, error}.
nlohmann::json postManualJournal(state::Store& store, const nlohmann::json& args);
// listManualJournals() → the 50 most recent.
nlohmann::json listManualJournals(state::Store& store, const nlohmann::json& args);
// reverseManualJournal(entry id, date) → {ok} or {ok false, error}.
nlohmann::json reverseManualJournal(state::Store& store, const nlohmann::json& args);
// correctManualJournal({entryId, reason, date, memo, lines}) → {ok, message, entryId, date, datedToday} or
// {ok false, error}.
nlohmann::json correctManualJournal(state::Store& store, const nlohmann::json& args);
// The service method "accounting.post" ({date, source, lines}): the opening balances a page or a
// desk posts, in the store's business and branch, by whoever is logged in → the entry's id.
nlohmann::json postOpeningBalances(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);

// --- The bank reconciliation (actions_bank.cpp) ---

// bookBankLine({statementLineId, date, memo, lines | accountCode}) → {ok} or {ok false, error}.
nlohmann::json bookBankLine(state::Store& store, const nlohmann::json& args);

// The service methods "bankRec.<name>" the Bank Reconciliation screen calls, positional as the
// screen passes them; a statement or line of another business reads as gone.
namespace bankrec {
nlohmann::json listCashAccounts(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json listStatements(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json lastCompleted(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json getStatement(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json linesFor(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json bookLines(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json matchesFor(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json matchedEntryIds(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json ledgerBalance(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json saveStatement(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json addMatches(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json removeMatch(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json clearAutoMatches(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json setClosingBalance(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json complete(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json reopen(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
nlohmann::json deleteStatement(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& st);
}  // namespace bankrec

// --- Fixed assets (actions_assets.cpp) ---

// capitalAllowances(year, currency) → the schedule, or null without a business.
nlohmann::json capitalAllowances(state::Store& store, const nlohmann::json& args);
// assetRegister(currency) → {register, classes}.
nlohmann::json assetRegister(state::Store& store, const nlohmann::json& args);
// assetReconciliation(currency) → {registerCostMinor, ledgerPpeMinor, differenceMinor}.
nlohmann::json assetReconciliation(state::Store& store, const nlohmann::json& args);
// previewDepreciation(date, currency) → the run the month would charge.
nlohmann::json previewDepreciation(state::Store& store, const nlohmann::json& args);
// runDepreciation(date, currency) → {ok, charged, message} or {ok false, error}; a closed month, once.
nlohmann::json runDepreciation(state::Store& store, const nlohmann::json& args);
// saveFixedAsset(asset input) → null, or throws the sentence; the context is loaded again.
nlohmann::json saveFixedAsset(state::Store& store, const nlohmann::json& args);
// disposeFixedAsset({assetId, disposedOn, receivedInto, proceedsMinor}) → {ok, gainOrLossMinor, message} or
// {ok false, error}.
nlohmann::json disposeFixedAsset(state::Store& store, const nlohmann::json& args);

// --- The sales report (actions_sales_report.cpp) ---

// salesReport({from, to, filters, grouping?, withLines?, export? | print? | save?}) → {report, choices}, with
// `csv` and `fileName` for an export; {ok, html, title} for a print; {ok, message, save} once saved.
nlohmann::json salesReport(state::Store& store, const nlohmann::json& args);

// --- The financial statements (actions_statements.cpp) ---

// cashFlowStatement({from, to} | from, to) → the statement, null without a business.
nlohmann::json cashFlowStatement(state::Store& store, const nlohmann::json& args);
// statementChecks({from, to} | from, to) → the checks of the period, in their order.
nlohmann::json statementChecks(state::Store& store, const nlohmann::json& args);
// buildAccountantPack(from, to) → [{name, content}]; with {from, to, save: true} the files zipped and
// saved: {ok, message, files, save}.
nlohmann::json buildAccountantPack(state::Store& store, const nlohmann::json& args);
// saveFinancialsCsv({from, to, tab, account}) → the Trial Balance or General Ledger saved as CSV:
// {ok, message, save} or {ok false, error}.
nlohmann::json saveFinancialsCsv(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::books
