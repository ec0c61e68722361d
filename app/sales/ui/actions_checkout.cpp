// The store action `checkout` and the dialogs' view queries. The action takes the sale being
// rung up from the store's state (the cart, the buyer, the invoice currency, the table's bill),
// the business, till and person from its context, and the tenders the Payment dialog worked
// out; the one checkout writes it all, and only then is the store's sale cleared.
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/sales/ui/actions_reprint.h"
#include "app/sales/checkout.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/sales/ui/till_sale.h"
#include "app/sales/ui/payment_buyer.h"
#include "app/sales/payment_dialog.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/state/view.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

constexpr std::size_t MAX_CART_LINES = 500;
constexpr std::size_t MAX_CUSTOMERS = 20000;

const json& checkoutArg(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

std::string textOf(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text at key, or none when it is missing or empty (not the kernel's optTextOf, which keeps "").
std::optional<std::string> filledTextOf(const json& j, const char* key) {
  std::string t = textOf(j, key);
  if (t.empty()) return std::nullopt;
  return t;
}

template <class Hook>
void takeHook(Hook& into, const Hook& offered) {
  if (!offered) return;
  if (into) throw std::logic_error("Two modules offer the same hook of the checkout.");
  into = offered;
}

CheckoutOptions optionsFrom(const json& given) {
  CheckoutOptions options;
  if (!given.is_object()) return options;
  const json& project = given.contains("project") ? given["project"] : json();
  if (project.is_object()) options.project = CheckoutProject{textOf(project, "id"), textOf(project, "estimateId")};
  return options;
}

// After a plain sale only the stock of the products sold has moved: their rows are read again
// and put in a copy of the stock map, rather than every row of the branch read again (most of
// the wait for the receipt at 300,000 products). A sale that draws anything else (a plate's
// ingredients, a table's bill, a project) reads the whole stock. The new figures name the
// products sold, so that a screen counting over the figures moves its count on by those alone.
// Answers whether it was done.
bool refreshSoldStock(state::Store& store, const CheckoutRequest& req, const CheckoutOptions& options) {
  if (options.project || !req.payingOrder.is_null()) return false;
  std::vector<std::string> sold;
  for (const CartLine& line : req.cart) {
    if (line.product.kind == "menu") return false;
    if (std::find(sold.begin(), sold.end(), line.product.id) == sold.end()) sold.push_back(line.product.id);
  }
  const auto st = store.state();
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> onHand;
  bool plain = true;
  for (const std::string& id : sold) {
    std::optional<std::int64_t> milli;
    st->ctx->db().queryEach(
        "SELECT quantity_on_hand_milli FROM inventory WHERE product_id = ?1 AND branch_id = ?2", {id, req.branchId},
        [&](const data::RowCursor& row) {
          // A row without thousandths is read the long way, with the old column's rounding.
          if (row.isNull(0)) plain = false;
          milli = row.integer(0);
        });
    onHand.emplace_back(id, milli);
  }
  if (!plain) return false;
  store.setState([&](state::StoreState& s) {
    auto next = std::make_shared<state::LoadedContext>(*s.context);
    for (const auto& [id, milli] : onHand) {
      if (milli) {
        next->inventory[id] = *milli;
      } else {
        next->inventory.erase(id);
      }
    }
    state::nameChangedStock(*next, *s.context, sold);
    s.context = std::move(next);
  });
  return true;
}

}  // namespace

json checkoutAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const state::LoadedContext& loaded = st->loaded();
  if (!st->ctx || !loaded.business || !loaded.branch || !loaded.till || !st->currentStaff) {
    throw std::runtime_error("Till is not ready");
  }
  return checkoutFromStore(store, tendersFromJson(checkoutArg(arguments, 0)), optionsFrom(checkoutArg(arguments, 1)))
      .answer;
}

StoreCheckout checkoutFromStore(state::Store& store, const std::vector<Tender>& tenders, CheckoutOptions options) {
  const auto st = store.state();
  const state::LoadedContext& loaded = st->loaded();
  if (!st->ctx || !loaded.business || !loaded.branch || !loaded.till || !st->currentStaff) {
    throw std::runtime_error("Till is not ready");
  }
  options.hooks = checkoutHooksOf(store.catalogue());

  CheckoutRequest req;
  req.business = *loaded.business;
  req.branchId = loaded.branch->id;
  req.till = loaded.till->till;
  req.signingKey = loaded.slots.get(fiscal::SIGNING_KEY);
  req.staff = *st->currentStaff;
  const TillSale& sale = tillSale(*st);
  if (sale.cart.size() > MAX_CART_LINES) throw std::runtime_error("A sale takes at most 500 lines.");
  req.cart = sale.cart;
  req.customerId = filledTextOf(sale.customer, "id");
  req.invoiceCurrency = sale.invoiceCurrency;
  if (req.invoiceCurrency && *req.invoiceCurrency == req.business.baseCurrency) req.invoiceCurrency.reset();
  req.takeaway = sale.takeaway;
  req.payingOrder = sale.payingOrder;
  if (st->shift) req.shiftId = st->shift->id;
  req.estimateId = sale.recalledEstimateId;
  const std::int64_t now = store.clock().now();
  req.timestamp = base::toIsoInstant(now);
  req.today = data::localDate(now);

  const SaleView view = checkout(st->ctx->db(), req, tenders, options);
  const json result = saleViewJson(view);

  store.setState([&](state::StoreState& s) {
    editTillSale(s, [&](TillSale& next) {
      next.lastSale = result;
      next.cart.clear();
      next.customer = nullptr;
      next.invoiceCurrency.reset();
      next.takeaway = false;
      next.payingOrder = nullptr;
      next.recalledEstimateId.reset();
    });
  });
  for (const AfterTillSale* after : store.catalogue().extensions(AFTER_TILL_SALE)) {
    try {
      (*after)(store, view, req.estimateId);
    } catch (const std::exception& e) {
      std::cerr << "The work after a sale did not run: " << e.what() << '\n';
    }
  }
  // The sale is stored: a failure to read the figures again must not tell the cashier it was
  // not, or the customer would be charged twice.
  try {
    if (!refreshSoldStock(store, req, options)) store.refreshInventory();
    const bool usedRate = std::any_of(view.payments.begin(), view.payments.end(),
                                      [](const data::PaymentRow& p) { return p.fxRateId.has_value(); });
    if (usedRate) {
      auto rates = data::CoreRepository(st->ctx->db()).listFxRates(req.business.id);
      store.setState([&](state::StoreState& s) {
        auto next = std::make_shared<state::LoadedContext>(*s.context);
        next->fxRates = std::move(rates);
        s.context = std::move(next);
      });
    }
  } catch (const std::exception& e) {
    std::cerr << "After a sale the stock and rates were not read again: " << e.what() << '\n';
  }
  // The Receipt dialog opens on the sale just made; a receipt that cannot be built must not
  // read as a sale that was not stored.
  json answer = result;
  try {
    const auto now = store.state();
    answer["receipt"] = receiptDocument(*now, now->ctx->db(), documents::printSaleFromJson(result), std::nullopt,
                                        (store.host() != nullptr));
  } catch (const std::exception& e) {
    std::cerr << "After a sale its receipt could not be built: " << e.what() << '\n';
    answer["receipt"] = nullptr;
  }
  return {view, std::move(answer)};
}

namespace {

std::optional<data::Customer> customerFromJson(const json& j) {
  if (!j.is_object() || textOf(j, "id").empty()) return std::nullopt;
  data::Customer c;
  c.id = textOf(j, "id");
  c.businessId = textOf(j, "business_id");
  c.name = textOf(j, "name");
  c.phone = filledTextOf(j, "phone");
  c.vatNumber = filledTextOf(j, "vat_number");
  c.tin = filledTextOf(j, "tin");
  c.addressLine1 = filledTextOf(j, "address_line1");
  c.city = filledTextOf(j, "city");
  if (auto it = j.find("active"); it != j.end() && it->is_boolean()) c.active = it->get<bool>();
  return c;
}

json paymentDialogQuery(const state::StoreState& s, const json& args) {
  PaymentDialogInput in;
  const auto& business = s.loaded().business;
  const std::string base = business ? business->baseCurrency : "USD";
  in.grandTotal = args.is_object() && args.contains("grandTotal") && args["grandTotal"].is_number_integer()
                      ? args["grandTotal"].get<std::int64_t>()
                      : 0;
  in.invoiceCurrency = textOf(args, "invoiceCurrency");
  if (in.invoiceCurrency.empty()) in.invoiceCurrency = tillSale(s).invoiceCurrency.value_or(base);
  in.legs = paymentLegsFromJson(args.is_object() && args.contains("legs") ? args["legs"] : json());
  if (!args.is_object() || !args.contains("legs")) in.legs = {openingLeg(in.grandTotal, in.invoiceCurrency)};
  in.rates = s.loaded().fxRates;
  in.today = data::todayLocal(s.clock());
  in.busy = args.is_object() && args.contains("busy") && args["busy"].is_boolean() && args["busy"].get<bool>();
  // What ecocashAvailability answered when the dialog opened.
  if (args.is_object() && args.contains("ecocash") && args["ecocash"].is_object()) {
    const json& offer = args["ecocash"];
    in.ecocash = EcocashOffer{offer.value("ok", false) == true, filledTextOf(offer, "reason")};
  }
  if (tillSale(s).ecocashWait.is_object()) in.ecocashProgress = textOf(tillSale(s).ecocashWait, "message");
  return paymentDialogView(in);
}

// "view.ecocashLeg" {leg, step: "request" | "answer", result?, error?} → {leg, request?}.
json ecocashLegQuery(const state::StoreState&, const json& args) {
  const json& given = args.is_object() && args.contains("leg") ? args["leg"] : json();
  auto legs = paymentLegsFromJson(json::array({given}));
  if (legs.empty()) throw std::runtime_error("That payment line could not be read.");
  if (textOf(args, "step") == "request") {
    const PaymentLeg leg = ecocashRequested(legs.front());
    json out{{"leg", paymentLegJson(leg)}, {"request", nullptr}};
    if (leg.ecocash == "waiting") out["request"] = ecocashRequestOf(leg);
    return out;
  }
  const PaymentLeg leg = ecocashAnswered(legs.front(), args.is_object() && args.contains("result") ? args["result"] : json(),
                                         filledTextOf(args, "error"));
  return json{{"leg", paymentLegJson(leg)}, {"request", nullptr}};
}

json buyerDialogQuery(const state::StoreState& s, const json& args) {
  std::vector<data::Customer> customers;
  const json& given = args.is_object() && args.contains("customers") ? args["customers"] : json();
  if (given.is_array()) {
    for (const auto& c : given) {
      if (customers.size() >= MAX_CUSTOMERS) break;
      if (auto parsed = customerFromJson(c)) customers.push_back(std::move(*parsed));
    }
  }
  return buyerDialogView(customers, textOf(args, "search"), customerFromJson(tillSale(s).customer));
}

json newBuyerQuery(const state::StoreState& s, const json& args) {
  const auto businessId = s.businessId();
  if (!businessId) return json{{"error", "No business is open."}, {"customer", nullptr}};
  const json& form = args.is_object() && args.contains("form") ? args["form"] : json();
  NewBuyerForm f{textOf(form, "name"),    textOf(form, "tin"),  textOf(form, "vatNumber"),
                 textOf(form, "address"), textOf(form, "city"), textOf(form, "phone")};
  const NewBuyerCheck check = checkNewBuyer(f, *businessId, base::nowIso(s.clock()));
  return json{{"error", check.error ? json(*check.error) : json(nullptr)},
              {"customer", check.customer ? state::customerView(*check.customer) : json(nullptr)}};
}

}  // namespace

CheckoutHooks checkoutHooksOf(const state::Catalogue& catalogue) {
  CheckoutHooks hooks;
  for (const CheckoutHooks* offered : catalogue.extensions(CHECKOUT_HOOKS)) {
    takeHook(hooks.plateIngredients, offered->plateIngredients);
    takeHook(hooks.settleOrderPayment, offered->settleOrderPayment);
    takeHook(hooks.invoiceProject, offered->invoiceProject);
    takeHook(hooks.linkRecalledEstimate, offered->linkRecalledEstimate);
  }
  return hooks;
}

std::vector<std::pair<std::string, ViewQuery>> checkoutViewQueries() {
  return {{"view.paymentDialog", paymentDialogQuery},
          {"view.ecocashLeg", ecocashLegQuery},
          {"view.buyerDialog", buyerDialogQuery},
          {"view.newBuyer", newBuyerQuery}};
}

}  // namespace kestro::sales
