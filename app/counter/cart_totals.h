// The cart's figures in the invoice currency, by the rules the sale builder prices a sale
// with: each line brought into the invoice currency (priced-in lines as they are, base-currency
// lines by the captured rate, halves away from zero), its amount less its discount split into
// net and VAT by the business's prices-include-VAT and registration settings. The VAT shown is
// the tax the fiscal receipt declares: each rate's tax worked back from that rate's
// tax-inclusive sum, so the till, the receipt and the books show one figure. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/counter/cart_line.h"
#include "app/data/rates.h"

namespace kestro::counter {

struct PricedLine {
  std::int64_t unitPrice = 0;  // in the invoice currency
  std::int64_t discount = 0;
  std::int64_t amount = 0;  // quantity × unit price less the discount, never below 0
  std::int64_t net = 0;
  std::int64_t vat = 0;
  std::int64_t total = 0;  // net + VAT
};

// A line's unit price and discount in the invoice currency, or none when it cannot be brought
// there (a base-currency line without a rate, or a line priced in a third currency).
struct InvoicePrice {
  std::int64_t unitPrice = 0;
  std::int64_t discount = 0;
};
std::optional<InvoicePrice> linePriceIn(const CartLine& line, const std::string& baseCurrency,
                                        const std::string& invoiceCurrency,
                                        const std::optional<data::ExchangeRate>& baseToInvoice);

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

}  // namespace kestro::counter
