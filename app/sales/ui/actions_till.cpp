// The cart's store actions. Each reads the cart from the state, changes it with one of the pure
// cart operations and writes it back, all inside one state change, so two taps that land side
// by side never lose one another. Products and buyers are taken from the catalogue and the
// customer list, never from what the page sends, so a page cannot set a price by naming it.
// None of these is audited (the catalogue files them under the cart); the line editor's
// approved overrides are recorded through `logAudit`.
#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/sales/ui/till_actions.h"
#include "app/sales/cart.h"
#include "app/sales/ui/till_sale.h"
#include "app/sales/ui/plate_choices.h"
#include "app/data/core_repository.h"
#include "app/data/money.h"
#include "app/state/view.h"
#include "base/json_args.h"

namespace kestro::sales {

using nlohmann::json;
using state::StoreState;

namespace {

constexpr const char* PRODUCT_GONE = "That product is no longer in the catalogue.";
constexpr const char* LINE_GONE = "That line is no longer in the sale.";

std::string baseCurrencyOf(const StoreState& s) {
  return s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD");
}

// The other currency a sale may be invoiced in: ZWG beside USD, else USD.
std::string otherCurrencyOf(const std::string& base) { return base == "USD" ? "ZWG" : "USD"; }

const data::Product* catalogueProduct(const StoreState& s, const std::string& id) {
  const data::Product* p = s.loaded().products.find(id);
  return p && p->active ? p : nullptr;
}

std::string productIdArg(const json& given) {
  if (auto id = args::textValue(given)) return *id;
  if (given.is_object()) return args::textOr(given, "id");
  return {};
}

// The chosen option ids alone: what they make on the line (the note, the price change) is
// worked out from the recipe book, never taken from the page.
std::optional<std::vector<std::string>> pickIdsArg(const json& given) {
  if (!given.is_object()) return std::nullopt;
  std::vector<std::string> ids;
  if (auto it = given.find("options"); it != given.end() && it->is_array()) {
    if (it->size() > 100) throw std::invalid_argument("A plate cannot have that many options.");
    for (const auto& o : *it) {
      if (auto id = args::textValue(o)) ids.push_back(*id);
    }
  }
  return ids;
}

// The pick the ids make, from the module that keeps the recipes; none (the plate added plainly)
// when no module offers it. A refusal is thrown with its sentence.
std::optional<sales::PlatePick> pickFor(const StoreState& s, const data::Product& product,
                                        const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return std::nullopt;
  for (const sales::PlateChoices* offered : s.catalogue().extensions(sales::PLATE_CHOICES)) {
    if (!offered->pickFor) continue;
    sales::PlatePickAnswer answer = offered->pickFor(s, product, *ids);
    if (!answer.pick) throw std::runtime_error(answer.error);
    return answer.pick;
  }
  return std::nullopt;
}

std::string keyArg(const json& arguments) {
  const auto key = args::textValue(args::at(arguments, 0));
  if (!key || key->empty()) throw std::invalid_argument("Choose the line of the sale to change.");
  return *key;
}

// Applies `change` to the cart inside one state change; a line that is no longer there is
// refused with a sentence and nothing changes.
template <class F>
void changeCart(state::Store& store, F change) {
  store.setState([&](StoreState& s) {
    std::vector<CartLine> cart = sales::tillSale(s).cart;
    if (!change(s, cart)) throw std::runtime_error(LINE_GONE);
    sales::editTillSale(s, [&](sales::TillSale& sale) { sale.cart = std::move(cart); });
  });
}

}  // namespace

json addToCartAction(state::Store& store, const json& arguments) {
  const std::string id = productIdArg(args::at(arguments, 0));
  const auto ids = pickIdsArg(args::at(arguments, 1));
  // Worked out before the change from the state as it stands; the change itself only adds.
  std::optional<sales::PlatePick> pick;
  if (const data::Product* product = catalogueProduct(*store.state(), id)) pick = pickFor(*store.state(), *product, ids);
  store.setState([&](StoreState& s) {
    const data::Product* product = catalogueProduct(s, id);
    if (!product) throw std::runtime_error(PRODUCT_GONE);
    sales::editTillSale(s, [&](sales::TillSale& sale) { sales::addToCart(sale.cart, *product, pick); });
  });
  return nullptr;
}

json setQtyAction(state::Store& store, const json& arguments) {
  const std::string key = keyArg(arguments);
  const auto qty = args::whole(args::at(arguments, 1));
  if (!qty) return nullptr;  // not a number: the field keeps what it had
  changeCart(store, [&](StoreState&, std::vector<CartLine>& cart) { return sales::setQty(cart, key, *qty); });
  return nullptr;
}

json setDiscountAction(state::Store& store, const json& arguments) {
  const std::string key = keyArg(arguments);
  const auto discount = args::whole(args::at(arguments, 1));
  if (!discount) return nullptr;
  changeCart(store, [&](StoreState&, std::vector<CartLine>& cart) { return sales::setDiscount(cart, key, *discount); });
  return nullptr;
}

json setPriceAction(state::Store& store, const json& arguments) {
  const std::string key = keyArg(arguments);
  const auto price = args::whole(args::at(arguments, 1));
  if (!price) return nullptr;
  changeCart(store, [&](StoreState&, std::vector<CartLine>& cart) { return sales::setPrice(cart, key, *price); });
  return nullptr;
}

json removeFromCartAction(state::Store& store, const json& arguments) {
  const std::string key = keyArg(arguments);
  // Removing what is already gone leaves the sale as the cashier wanted it.
  store.setState([&](StoreState& s) {
    sales::editTillSale(s, [&](sales::TillSale& sale) { sales::removeFromCart(sale.cart, key); });
  });
  return nullptr;
}

json clearCartAction(state::Store& store, const json&) {
  store.setState([](StoreState& s) {
    sales::editTillSale(s, [](sales::TillSale& sale) {
      sale.cart.clear();
      sale.customer = nullptr;
      sale.invoiceCurrency.reset();
      sale.takeaway = false;
      sale.payingOrder = nullptr;
      sale.recalledEstimateId.reset();
    });
  });
  return nullptr;
}

json setSaleCustomerAction(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  if (given.is_null()) {
    store.setState([](StoreState& s) { sales::editTillSale(s, [](sales::TillSale& sale) { sale.customer = nullptr; }); });
    return nullptr;
  }
  const std::string id = productIdArg(given);
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) state::refuseWithoutBusiness();
  std::optional<data::Customer> customer;
  if (!id.empty()) customer = data::CoreRepository(st->ctx->db()).customerById(id);
  if (!customer || customer->businessId != *businessId || !customer->active) {
    throw std::runtime_error("That customer could no longer be found.");
  }
  const json view = state::customerView(*customer);
  store.setState([&](StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& sale) { sale.customer = view; }); });
  return nullptr;
}

json setTakeawayAction(state::Store& store, const json& arguments) {
  const auto takeaway = args::flagValue(args::at(arguments, 0));
  if (!takeaway) throw std::invalid_argument("Choose eat in or takeaway.");
  store.setState([&](StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& sale) { sale.takeaway = *takeaway; }); });
  return nullptr;
}

json setInvoiceCurrencyAction(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  const auto asked = args::textValue(given);
  if (!given.is_null() && !asked) throw std::invalid_argument("Choose the currency to invoice in.");
  store.setState([&](StoreState& s) {
    const std::string base = baseCurrencyOf(s);
    const std::string other = otherCurrencyOf(base);
    const std::string wanted = asked.value_or(base);
    if (wanted != base && wanted != other) {
      throw std::invalid_argument("This sale can be invoiced in " + base + " or " + other + ".");
    }
    // A quotation priced in one currency is invoiced in that currency.
    if (!sales::mayInvoiceIn(sales::tillSale(s).cart, wanted)) return;
    sales::editTillSale(s, [&](sales::TillSale& sale) {
      sale.invoiceCurrency = wanted == base ? std::nullopt : std::optional<std::string>(wanted);
    });
  });
  return nullptr;
}

}  // namespace kestro::sales
