// The one checkout: turns a cart and its tenders into a stored sale. Everything a sale changes
// (stock consumed at cost layers, the sale with its lines and payments, stock on hand, a
// table's bill, a project, the calling subsystem's own work, the fiscal receipt and the sale's
// journal) is written in ONE transaction on the handle given: all of it is stored or none.
//
// `checkout` reads and writes only through services it builds on that transaction's handle.
// Every failure throws with the sentence for the cashier; a failure before the transaction
// writes nothing, one inside it rolls the whole sale back. The caller (the store action) owns
// the store's state and clears the cart only after this returns. Not re-entrant per database:
// the transaction holds the data layer's statement queue while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sales/cart_line.h"
#include "app/sales/sale_builder.h"
#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/fiscal/receipt_crypto.h"

namespace kestro::sales {

struct CheckoutProject {
  std::string id;
  std::string estimateId;
};

// What a plate of a menu item consumes, per ingredient.
struct PlateIngredient {
  std::string productId;
  std::int64_t quantityMilli = 0;
  std::int64_t costPrice = 0;  // the fallback unit cost
};

// The work of subsystems a counter may not have (recipes, table bills, projects, estimates),
// handed in by the caller from what the linked modules offer. Each runs inside the sale's
// transaction, on its handle.
struct CheckoutHooks {
  // The ingredients a menu line's plates take (its options, else the recipe's default choice);
  // none when the item has no recipe.
  std::function<std::optional<std::vector<PlateIngredient>>(data::DbHandle& tx, const CartLine&, bool takeaway)>
      plateIngredients;
  // Settles the table's bill the sale pays, by the cart's "order:<line id>" keys and quantities;
  // throws the sentence when the order no longer owes them.
  std::function<void(data::DbHandle& tx, const nlohmann::json& payingOrder, const std::vector<CartLine>& cart,
                     const SaleView&)>
      settleOrderPayment;
  // Checks the project can still be invoiced, marks its estimate accepted and the project
  // invoiced by this sale; throws the sentence when it cannot.
  std::function<void(data::DbHandle& tx, const CheckoutProject&, const SaleView&, const std::string& staffId)>
      invoiceProject;
  // Marks the estimate the cart was recalled from as accepted by this sale; throws the sentence
  // when another sale took it first.
  std::function<void(data::DbHandle& tx, const std::string& businessId, const std::string& estimateId,
                     const std::string& saleId)>
      linkRecalledEstimate;
};

struct CheckoutOptions {
  std::optional<CheckoutProject> project;  // the sale invoices this project
  // The caller's work inside the sale's transaction, on its handle, after the sale is saved
  // and before the fiscal receipt and the journal. Throwing undoes the sale.
  std::function<void(data::DbHandle& tx, const SaleView&)> within;
  CheckoutHooks hooks;
};

struct CheckoutRequest {
  data::Business business;
  std::string branchId;
  data::Till till;
  std::shared_ptr<const fiscal::SigningKey> signingKey;  // null: the receipt is recorded unsigned
  data::Staff staff;
  std::vector<CartLine> cart;
  std::optional<std::string> customerId;
  std::optional<std::string> invoiceCurrency;  // none: the base currency
  bool takeaway = false;
  nlohmann::json payingOrder;  // null: no table's bill
  std::optional<std::string> shiftId;
  // The estimate the cart was recalled from: the sale is linked to it in its own transaction,
  // and refused when another sale took it first.
  std::optional<std::string> estimateId;
  std::string timestamp;  // the sale's moment, ISO instant
  std::string today;      // the local date rates are looked up on
};

SaleView checkout(data::DbHandle& db, const CheckoutRequest& request, const std::vector<Tender>& tenders,
                  const CheckoutOptions& options = {});

// What the customer owes in the currency: every sale to them that is not voided, less what was
// paid at the till, less their receipts and the debts written off and not undone.
std::int64_t customerOwed(data::DbHandle& db, const std::string& businessId, const std::string& customerId,
                          const std::string& currency);

}  // namespace kestro::sales
