#include "app/stock/ui/stock_module.h"

#include <nlohmann/json.hpp>

#include "app/state/rules.h"
#include "app/state/store.h"
#include "app/stock/product_search.h"
#include "app/stock/stock_layers.h"
#include "app/stock/ui/account_history.h"
#include "app/stock/ui/accounts_screen.h"
#include "app/stock/ui/audit_texts.h"
#include "app/stock/ui/expenses_screen.h"
#include "app/stock/ui/expiry_screen.h"
#include "app/stock/ui/import_screens.h"
#include "app/stock/ui/parties_screen.h"
#include "app/stock/ui/party_picker_views.h"
#include "app/stock/ui/products_screen.h"
#include "app/stock/ui/stock_actions.h"
#include "app/stock/ui/stock_screen.h"

namespace kestro::stock {

namespace {

using namespace state::rules;
using state::AtCounter;

// The records pictured before and after, and where their ids come from.
constexpr state::AuditEntity CUSTOMER_BY_ID{"customer", "", state::EntityIdFrom::FirstArgId};
constexpr state::AuditEntity PRODUCT_BY_ID{"product", "", state::EntityIdFrom::FirstArgId};
constexpr state::AuditEntity SUPPLIER_BY_ID{"supplier", "", state::EntityIdFrom::FirstArgId};

void contribute(state::ModuleBuilder& m) {
  // Their screens open only for the permissions the rules name, so the counter checks them too.
  m.action({"editExpenseDetails", management(P("correct")), self("money", "Expense details changed")},
           actions::editExpenseDetails, AtCounter::SameAsManagement);
  m.action({"correctExpense", management(P("correct")), self("money", "Expense corrected")}, actions::correctExpense,
           AtCounter::SameAsManagement);
  m.action({"editSettlementDetails", management(P("correct")), self("money", "Payment details changed")},
           actions::editSettlementDetails, AtCounter::SameAsManagement);
  m.action({"correctSettlement", management(P("correct")), self("money", "Payment corrected")},
           actions::correctSettlement, AtCounter::SameAsManagement);
  m.action({"editDeliveryDetails", management(P("correct")), self("stock", "Delivery details changed")},
           actions::editDeliveryDetails, AtCounter::SameAsManagement);
  m.action({"correctDelivery", management(P("correct")), self("stock", "Delivery corrected")}, actions::correctDelivery,
           AtCounter::SameAsManagement);
  m.action({"addExpense", management(P("expenses")), record("money", "Expense")}, actions::addExpense,
           AtCounter::SameAsManagement);
  m.action({"addExpenseInvoice", management(P("expenses")), record("money", "Supplier invoice")},
           actions::addExpenseInvoice, AtCounter::SameAsManagement);
  m.action({"reverseExpense", management(P("expenses")), record("money", "Expense reversed")}, actions::reverseExpense,
           AtCounter::SameAsManagement);
  m.action({"saveCustomer", management(P("accounting")),
            record("customers", "Customer saved").pictures(CUSTOMER_BY_ID).describedBy(describeSaveCustomer)},
           actions::saveCustomer, AtCounter::SameAsManagement);
  m.action({"saveSupplier", management(P("accounting", "expenses", "stock")),
            record("customers", "Supplier saved").pictures(SUPPLIER_BY_ID)},
           actions::saveSupplier, AtCounter::SameAsManagement);
  m.action({"renameCategory", management(P("products")), record("products", "Category renamed")},
           actions::renameCategory, AtCounter::SameAsManagement);
  m.action({"paymentReceipt", management(P("accounting", "estimates", "printA4")),
            record("documents", "Payment receipt printed")},
           actions::paymentReceipt, AtCounter::SameAsManagement);
  m.action({"customerAccount", management(P("accounting")), read()}, actions::customerAccount,
           AtCounter::SameAsManagement);
  m.action({"customerStatement", management(P("accounting", "printA4")), self("documents", "Statement")},
           actions::customerStatement, AtCounter::SameAsManagement);
  m.action({"saveProduct", management(P("products")), record("products", "Product saved").pictures(PRODUCT_BY_ID)},
           actions::saveProduct, AtCounter::SameAsManagement);
  m.action({"setProductActive", management(P("products")),
            record("products", "Product switched on or off").pictures(PRODUCT_BY_ID)},
           actions::setProductActive, AtCounter::SameAsManagement);
  m.action({"stockOnHand", management(P("stock")), read()}, actions::stockOnHand, AtCounter::SameAsManagement);
  m.action({"adjustStock", management(P("stock")), record("stock", "Stock count").describedBy(describeAdjustStock)},
           actions::adjustStock, AtCounter::SameAsManagement);
  m.action(
      {"receiveGoods", management(P("stock")), record("stock", "Goods received").describedBy(describeReceiveGoods)},
      actions::receiveGoods, AtCounter::SameAsManagement);
  m.action({"stockReconciliation", management(P("stock")), read()}, actions::stockReconciliation,
           AtCounter::SameAsManagement);
  m.action({"importProducts", management(P("products")), self("products", "Products imported")},
           actions::importProducts, AtCounter::SameAsManagement);
  m.action({"importParties", management(P("accounting")), self("customers", "Customers or suppliers imported")},
           actions::importParties, AtCounter::SameAsManagement);
  m.action({"customersOnFile", management(P("accounting", "estimates")), read()}, actions::customersOnFile,
           AtCounter::SameAsManagement);
  m.action({"partyHistory", management(P("accounting", "expenses")), read()}, actions::partyHistory,
           AtCounter::SameAsManagement);
  m.action({"historyDetail", management(P("accounting", "expenses")), read()}, actions::historyDetail,
           AtCounter::SameAsManagement);
  m.action({"addCustomHsCode", management(P("products")), record("products", "HS code added")},
           actions::addCustomHsCode, AtCounter::SameAsManagement);
  m.action({"removeCustomHsCode", management(P("products")), record("products", "HS code removed")},
           actions::removeCustomHsCode, AtCounter::SameAsManagement);
  m.action({"recordSettlement", management(P("accounting")), record("money", "Account settled")},
           actions::recordSettlement, AtCounter::SameAsManagement);

  m.serviceMethod({"repos.listCustomers", selling(), read()}, methods::listCustomers);
  m.serviceMethod({"repos.upsertCustomer", selling(), record("customers", "Customer saved").pictures(CUSTOMER_BY_ID)},
                  methods::upsertCustomer);
  m.serviceMethod({"repos.customerById", management(P("printA4")), read()}, methods::customerById);
  m.serviceMethod({"repos.listAllCustomers", management(P("accounting")), read()}, methods::listAllCustomers);
  // Rules without a JSON form: a call is refused after its check.
  m.serviceMethod({"accounting.listAllSuppliers", management(P("accounting", "expenses", "stock")), read()});
  m.serviceMethod({"accounting.listExpenses", management(P("expenses")), read()});
  m.serviceMethod({"accounting.allLayers", management(P("stock")), read()});

  m.screen({"customers", "Customers", "selling", "accounting", false, state::Feature::Always, 230},
           [](const state::StoreState& st, const nlohmann::json& args) {
             return partiesScreenView(st, args, PartyKind::Customer);
           });
  m.screen({"products", "Products & Pricing", "stock", "products", false, state::Feature::Always, 240},
           productsScreenView);
  m.screen({"stocktake", "Stock & Receiving", "stock", "stock", false, state::Feature::Always, 250},
           [](const state::StoreState& st, const nlohmann::json& args) { return stockScreenView(st, args); });
  m.screen({"expiry", "Expiry Alerts", "stock", "stock", false, state::Feature::Always, 260}, expiryScreenView);
  m.screen({"suppliers", "Suppliers", "stock", "expenses", false, state::Feature::Always, 270},
           [](const state::StoreState& st, const nlohmann::json& args) {
             return partiesScreenView(st, args, PartyKind::Supplier);
           });
  m.screen({"expenses", "Expenses", "money", "expenses", false, state::Feature::Always, 290}, expensesScreenView);
  m.screen({"accounts", "Customer & Supplier Accounts", "money", "accounting", false, state::Feature::Always, 300},
           accountsScreenView);

  for (auto& [name, query] : partyPickerViewQueries()) m.viewQuery(name, query);
  for (auto& [name, query] : accountHistoryViewQueries()) m.viewQuery(name, query);
  m.viewQuery("view.productImport", productImportView);
  m.viewQuery("view.partyImport", partyImportView);
  m.viewQuery("view.productEditor", productEditorView);
  m.viewQuery("view.stockShelves", stockShelvesView);
  // Stock on hand that no layer holds (older data, an import) gets an opening layer at the
  // product's cost, so that selling it has a cost; a start with nothing to do adds nothing.
  m.onDatabaseOpen(state::OpenStage::WithBusiness, [](data::DbHandle& db, const state::ExistingIds* existing) {
    StockLayerService(db).seedOpeningLayers(existing->businessId, existing->branchId);
  });
  // The product search's copy of the catalogue is read apart now, so the first keystroke
  // does not wait for it.
  m.onCounterStart([](state::Store& store) {
    const auto st = store.state();
    if (st->ctx && st->ctx->existing && !st->ctx->existing->businessId.empty()) {
      prepareProductSearch(st->ctx->db(), st->ctx->existing->businessId);
    }
  });
  m.onCounterStart([](state::Store& store) { keepProductsScreenReady(store); });
}

}  // namespace

const state::Module& stockModule() {
  static const state::Module module{"stock", contribute};
  return module;
}

}  // namespace kestro::stock
