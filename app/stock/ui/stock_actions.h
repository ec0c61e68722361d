// The bodies of the stock module's actions and the JSON forms of its service methods, which the
// module gives with their rules and audit entries (stock_module.cpp); nothing else calls them.
//
// An action takes the store it runs in and its positional arguments (a JSON list) and works on
// the store's open business, branch and person only, whatever a page sends; a service method
// takes the store's database handle and the state of the person calling. What each answers is
// said beside it, and in full where its body is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/state/state.h"
#include "app/state/store.h"

namespace kestro::stock::actions {

// --- Products and counts (actions_stock.cpp) ---

// saveProduct(product, opening quantity, reorder level) → {id, created}.
nlohmann::json saveProduct(state::Store& store, const nlohmann::json& args);
// setProductActive(product, active) → null.
nlohmann::json setProductActive(state::Store& store, const nlohmann::json& args);
// renameCategory(from, to) → {ok, products} or {ok false, error}.
nlohmann::json renameCategory(state::Store& store, const nlohmann::json& args);
// stockOnHand(productId) → {qtyMilli, at}.
nlohmann::json stockOnHand(state::Store& store, const nlohmann::json& args);
// adjustStock(productId, counted, snapshot or none) → {appliedQtyMilli, movedSinceCountMilli, note}.
nlohmann::json adjustStock(state::Store& store, const nlohmann::json& args);
// stockReconciliation() → {shelvesMinor, ledgerInventoryMinor, differenceMinor, note} or null.
nlohmann::json stockReconciliation(state::Store& store, const nlohmann::json& args);

// --- The imports and the business's own tariff codes (actions_stock_imports.cpp) ---

// importProducts(text, reading) → {created, updated, alreadyImported, message, note}.
nlohmann::json importProducts(state::Store& store, const nlohmann::json& args);
// importParties(kind, text, reading) → {created, updated, alreadyImported, message, note}.
nlohmann::json importParties(state::Store& store, const nlohmann::json& args);
// addCustomHsCode(code, description) → null.
nlohmann::json addCustomHsCode(state::Store& store, const nlohmann::json& args);
// removeCustomHsCode(code) → null.
nlohmann::json removeCustomHsCode(state::Store& store, const nlohmann::json& args);

// --- Customers, suppliers, purchases and goods received (actions_parties.cpp) ---

// saveCustomer(customer) / saveSupplier(supplier), each with the version it was opened at →
// {ok} or {ok false, error}.
nlohmann::json saveCustomer(state::Store& store, const nlohmann::json& args);
nlohmann::json saveSupplier(state::Store& store, const nlohmann::json& args);
// customersOnFile() → the active customers.
nlohmann::json customersOnFile(state::Store& store, const nlohmann::json& args);
// addExpenseInvoice(invoice) / addExpense(expense) → the new document id.
nlohmann::json addExpenseInvoice(state::Store& store, const nlohmann::json& args);
nlohmann::json addExpense(state::Store& store, const nlohmann::json& args);
// reverseExpense, editExpenseDetails, correctExpense({...}) → {ok, ...} or {ok false, error}.
nlohmann::json reverseExpense(state::Store& store, const nlohmann::json& args);
nlohmann::json editExpenseDetails(state::Store& store, const nlohmann::json& args);
nlohmann::json correctExpense(state::Store& store, const nlohmann::json& args);
// receiveGoods(productId, thousandths, unit cost or null, options) → null.
nlohmann::json receiveGoods(state::Store& store, const nlohmann::json& args);
// editDeliveryDetails, correctDelivery({...}) → {ok, ...} or {ok false, error}.
nlohmann::json editDeliveryDetails(state::Store& store, const nlohmann::json& args);
nlohmann::json correctDelivery(state::Store& store, const nlohmann::json& args);

// --- Party accounts (actions_accounts.cpp) ---

// recordSettlement({which, partyId, date, amountMinor, method, reference, memo}) → {ok,
// receiptId?} or {ok false, error}.
nlohmann::json recordSettlement(state::Store& store, const nlohmann::json& args);
// customerStatement(customer id, from, to) / paymentReceipt(receipt id) → the document with its
// page, or null.
nlohmann::json customerStatement(state::Store& store, const nlohmann::json& args);
nlohmann::json paymentReceipt(state::Store& store, const nlohmann::json& args);

// --- A party's history and the corrections of a settlement (account_history.cpp) ---

// partyHistory({side, partyId, from, to, currency?}) → partyHistoryOf (account_history.h).
nlohmann::json partyHistory(state::Store& store, const nlohmann::json& args);
// historyDetail({type, id}) → the document's detail or null.
nlohmann::json historyDetail(state::Store& store, const nlohmann::json& args);
// customerAccount(customer id) → {customer, projects, invoices, payments} or null.
nlohmann::json customerAccount(state::Store& store, const nlohmann::json& args);
// editSettlementDetails, correctSettlement({which, id, reason, ...}) → {ok, ...} or not ok.
nlohmann::json editSettlementDetails(state::Store& store, const nlohmann::json& args);
nlohmann::json correctSettlement(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::stock::actions

namespace kestro::stock::methods {

// The customers' methods of `repos` (customer_methods.cpp): the business is always the store's.
// repos.listCustomers() / repos.listAllCustomers() → the active / all customers.
nlohmann::json listCustomers(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
nlohmann::json listAllCustomers(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// repos.customerById(id) → the customer of this business, or null.
nlohmann::json customerById(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);
// repos.upsertCustomer(customer) → null, saved in the name of the person logged in; throws the
// check's sentence.
nlohmann::json upsertCustomer(data::DbHandle& db, const nlohmann::json& args, const state::StoreState& state);

}  // namespace kestro::stock::methods
