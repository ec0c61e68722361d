// The cart's figures in the invoice currency, priced by the sale builder itself: each line
// brought into the invoice currency (`priceInInvoiceCurrency`), then the lines priced and
// settled as checkout prices them (`priceSaleLines`), so the VAT shown is the tax the fiscal
// receipt declares and the total is the sale's grand total. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/sales/cart_line.h"
#include "app/data/rates.h"

namespace kestro::sales {

struct PricedLine {
  std::int64_t unitPrice = 0;  // in the invoice currency
  std::int64_t discount = 0;
  std::int64_t amount = 0;  // quantity × unit price less the discount, never below 0
  std::int64_t net = 0;
  std::int64_t vat = 0;
  std::int64_t total = 0;  // net + VAT
};

struct CartTotalsInput {
  std::string baseCurrency = "USD";
  std::string invoiceCurrency = "USD";
  std::optional<data::ExchangeRate> baseToInvoice;  // the captured rate, when one is recorded
  bool pricesIncludeVat = true;
  bool vatRegistered = false;
};

struct CartTotals {
  // False when a line could not be brought into the invoice currency: the figures are then
  // those of the lines that could, and the sale cannot be completed.
  bool priced = true;
  std::vector<std::optional<PricedLine>> lines;  // in cart order
  std::int64_t subtotal = 0;  // total − VAT
  std::int64_t vat = 0;
  std::int64_t discounts = 0;
  std::int64_t total = 0;
};

CartTotals cartTotals(const std::vector<CartLine>& cart, const CartTotalsInput& input);

}  // namespace kestro::sales
