#include "app/sales/ui/sales_module.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/sales/cart.h"
#include "app/sales/ui/actions_reprint.h"
#include "app/sales/ui/after_sale_views.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/sales/ui/corrections_actions.h"
#include "app/sales/ui/credit_note_actions.h"
#include "app/sales/ui/credit_note_screens.h"
#include "app/sales/ui/invoice_screens.h"
#include "app/sales/ui/mobile_money_actions.h"
#include "app/sales/ui/mobile_money_screen.h"
#include "app/sales/ui/sale_texts.h"
#include "app/sales/ui/till_actions.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/rules.h"
#include "app/state/store.h"

namespace kestro::sales {

namespace {

using namespace state::rules;
using state::AtCounter;

void contribute(state::ModuleBuilder& m, const MobileMoneyActionOptions& mobileMoney) {
  // The mobile-money bodies that reach EcoCash or the host share the options the module was made with.
  const auto options = std::make_shared<const MobileMoneyActionOptions>(mobileMoney);
  const auto withOptions = [options](MobileMoneyAction body) -> state::ActionHandler {
    return [options, body](state::Store& store, const nlohmann::json& args) { return body(*options, store, args); };
  };

  m.action({"ecocashAvailability", selling(), read()}, withOptions(ecocashAvailabilityAction));
  m.action({"payWithEcocash", selling(), record("sales", "EcoCash payment").describedBy(describePayWithEcocash)},
           withOptions(payWithEcocashAction));
  m.action({"linkEcocashPayment", selling(), record("sales", "EcoCash payment linked")}, linkEcocashPaymentAction);
  m.action({"followUpMobilePayments", counter(), record("sales", "EcoCash follow up")},
           withOptions(followUpMobilePaymentsAction));
  m.action({"mobileMoneyReview", counter(P("settings")), read()}, mobileMoneyReviewAction);
  m.action({"refundEcocashPayment", counter(P("settings")), self("sales", "EcoCash refund")},
           withOptions(refundEcocashPaymentAction));
  m.action({"reconcileMobilePayment", counter(P("settings")), self("sales", "EcoCash payment accounted for")},
           reconcileMobilePaymentAction);
  m.action({"ecocashTotalsSince", selling(), read()}, ecocashTotalsSinceAction);
  m.action({"stopEcocashWait", selling(), read()}, stopEcocashWaitAction);
  m.action({"closeShift", selling(), self("shifts", "Shift closed").attempting(attemptCloseShift)}, closeShiftAction);
  m.action({"closedShifts", selling(), read()}, closedShiftsAction);
  m.action({"shiftReprint", selling(), self("documents", "Z report reprinted")}, shiftReprintAction);
  m.action({"addToCart", selling(), cart()}, addToCartAction);
  m.action({"setQty", selling(), cart()}, setQtyAction);
  m.action({"setTakeaway", selling(), cart()}, setTakeawayAction);
  m.action({"setDiscount", selling(), cart()}, setDiscountAction);
  m.action({"removeFromCart", selling(), cart()}, removeFromCartAction);
  m.action({"clearCart", selling(), cart()}, clearCartAction);
  m.action({"setSaleCustomer", selling(), cart()}, setSaleCustomerAction);
  m.action({"setInvoiceCurrency", selling(), cart()}, setInvoiceCurrencyAction);
  m.action({"setPrice", selling(), cart()}, setPriceAction);
  m.action({"checkout", selling(), record("sales", "Sale").describedBy(describeCheckout)}, checkoutAction);
  m.action({"voidSale", selling(), self("sales", "Sale voided").attempting(attemptVoidSale)}, voidSaleAction);
  m.action({"refundSale", selling(), self("sales", "Refund").attempting(attemptRefundSale)}, refundSaleAction);
  // The till lists the requests for whoever is selling (it issues the approved ones); at a desk
  // the operation rules still ask for approve.
  m.action({"listCreditNotes", management(P("approve")), read()}, listCreditNotesAction);
  m.action({"prepareCreditNote", management(P("approve")), self("sales", "Credit note prepared")},
           prepareCreditNoteAction);
  m.action({"approveCreditNote", management(P("approve")), self("sales", "Credit note approved")},
           approveCreditNoteAction);
  m.action({"declineCreditNote", management(P("approve")), self("sales", "Credit note declined")},
           declineCreditNoteAction);
  // A cashier's withdrawal (closing the refund dialog) is refused as at a desk and then ignored
  // by the dialog: the request lapses, or waits for somebody who may withdraw it.
  m.action({"withdrawCreditNote", management(P("approve")), self("sales", "Credit note withdrawn")},
           withdrawCreditNoteAction, AtCounter::SameAsManagement);
  m.action({"askDesksToApprove", selling(), record("sales", "Credit note sent to the desks")}, askDesksToApproveAction);
  m.action({"creditNoteStatus", selling(), read()}, creditNoteStatusAction);
  m.action({"issueCreditNote", selling(), self("sales", "Credit note issued")}, issueCreditNoteAction);
  m.action({"issueDebitNote", selling(), self("sales", "Debit note").attempting(attemptIssueDebitNote)},
           issueDebitNoteAction);
  m.action({"recentSalesForReprint", selling(), read()}, recentSalesForReprintAction);
  // A copy of any sale is for a person who may print A4 copies, at the counter too.
  m.action({"loadSaleForReprint", management(P("printA4")), self("documents", "Invoice copy")},
           loadSaleForReprintAction, AtCounter::SameAsManagement);
  m.action({"reprintLastSale", selling(), record("documents", "Last receipt reprinted")}, reprintLastSaleAction);
  m.action({"mobileMoneyStatus", counter(P("settings")), read()}, withOptions(mobileMoneyStatusAction));
  m.action({"saveMobileMoneyConfig", counter(P("settings")),
            record("settings", "EcoCash settings").describedBy(describeSaveMobileMoney)},
           saveMobileMoneyConfigAction);
  m.action({"clearMobileMoneyCredentials", counter(P("settings")), record("settings", "EcoCash credentials removed")},
           clearMobileMoneyCredentialsAction);

  // The reads the till's dialogs and the back office's screens name: their rules stand, and
  // without a JSON form a call is refused after its check.
  m.serviceMethod({"repos.shiftSummary", selling(), read()});
  m.serviceMethod({"repos.shiftCashSales", selling(), read()});
  m.serviceMethod({"repos.salesForShift", selling(), read()});
  m.serviceMethod({"repos.salesForDay", selling(), read()});
  m.serviceMethod({"repos.takingsByStaff", selling(), read()});
  m.serviceMethod({"fiscal.forSale", management(P("printA4")), read()});
  m.serviceMethod({"repos.lineItemsForSale", management(P("approve")), read()});
  m.serviceMethod({"repos.refundedQtyByLine", management(P("approve")), read()});
  m.serviceMethod({"repos.refundedForLines", management(P("approve")), read()});
  m.serviceMethod({"repos.recentSales", management(P("approve", "printA4")), read()});
  m.serviceMethod({"repos.takingsByDay", management(P("financialReports", "seeAllTakings")), read()});

  m.screen({"creditnotes", "Credit Notes", "selling", "approve", false, state::Feature::Always, 210},
           creditNotesScreenView);
  m.screen({"invoicecopies", "Invoice Copies", "selling", "printA4", false, state::Feature::Always, 220},
           invoiceCopiesView);
  m.screen({"mobilemoney", "Mobile Money", "zimra", "settings", true, state::Feature::Always, 430},
           mobileMoneyScreenView);
  m.screen({"design", "Document Design", "settings", "settings", false, state::Feature::Always, 470},
           documentDesignView);

  for (auto& [name, query] : checkoutViewQueries()) m.viewQuery(name, query);
  for (auto& [name, query] : afterSaleViewQueries()) m.viewQuery(name, query);
  for (auto& [name, query] : creditNoteViewQueries()) m.viewQuery(name, query);
  // The sale being rung up, as the page reads it.
  m.stateFields([](const state::StoreState& s, nlohmann::json& view) {
    const TillSale& sale = tillSale(s);
    view["saleCustomer"] = sale.customer;
    view["invoiceCurrency"] = sale.invoiceCurrency ? nlohmann::json(*sale.invoiceCurrency) : nlohmann::json(nullptr);
    view["cart"] = cartJson(sale.cart);
    view["takeaway"] = sale.takeaway;
    view["lastSale"] = sale.lastSale;
    view["payingOrder"] = sale.payingOrder;
  });
  // A logout ends the sale being rung up; the buyer and the invoice currency chosen stay.
  m.atLogout([](state::StoreState& s) {
    editTillSale(s, [](TillSale& sale) {
      sale.cart.clear();
      sale.takeaway = false;
      sale.payingOrder = nullptr;
      sale.recalledEstimateId.reset();
      sale.lastSale = nullptr;
    });
  });
  // Payments left pending by a start that ended mid-request are followed up shortly after the
  // next one, once the till is up.
  m.onCounterStart([](state::Store& store) {
    store.schedule(MOBILE_FOLLOW_UP_DELAY_MS, [&store] {
      if (store.state()->isDesk()) return;
      try {
        store.call("followUpMobilePayments", nlohmann::json::array(), state::Caller::Program);
      } catch (...) {
        // A follow-up that fails is tried again at the next start.
      }
    });
  });
}

}  // namespace

const state::Module& salesModule() {
  static const state::Module module = salesModuleWith({});
  return module;
}

state::Module salesModuleWith(MobileMoneyActionOptions mobileMoney) {
  return state::Module{"sales", [mobileMoney](state::ModuleBuilder& m) { contribute(m, mobileMoney); }};
}

}  // namespace kestro::sales
