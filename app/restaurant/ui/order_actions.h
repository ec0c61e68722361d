// The tables slice: the store actions that keep tables, open orders on them (or take them away),
// add, send, take off and pay their plates; and `settleOrderPayment`, which the checkout runs
// inside the sale's transaction. Every write of more than one row is one transaction on the
// store's database; every refusal is {ok: false, error} and changes nothing.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/restaurant/orders.h"
#include "app/sales/cart_line.h"
#include "app/state/module.h"

namespace kestro::restaurant {

nlohmann::json tableJson(const DiningTable& table);
nlohmann::json orderJson(const TableOrder& order);
nlohmann::json orderLineJson(const OrderLine& line);

// Inside the checkout's transaction, on its handle: every cart line keyed "order:<line id>" is
// paid on that line of the order, by its key and quantity (never by its place in the cart); the
// payment is recorded and the order closed when nothing is owed any more. Throws the sentence
// that undoes the whole sale.
void settleOrderPayment(data::DbHandle& tx, const std::string& orderId, const std::vector<sales::CartLine>& cart,
                        const std::string& saleId, const std::string& paidAt);

// Adds the actions and the checkout's hook.
void contributeOrders(state::ModuleBuilder& m);

}  // namespace kestro::restaurant
