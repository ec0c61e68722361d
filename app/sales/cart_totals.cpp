/*
 * Prices the cart in two passes: lines that convert to the invoice currency are collected first,
 * then priced together and summed. A line that does not convert clears `priced`, and its slot
 * stays empty.
 */
#include "app/sales/cart_totals.h"

#include <algorithm>

#include "app/sales/sale_builder.h"
#include "app/data/rounding.h"

namespace kestro::sales {

CartTotals cartTotals(const std::vector<CartLine>& cart, const CartTotalsInput& input) {
  CartTotals out;
  std::vector<SaleLineInput> priced;
  std::vector<std::size_t> pricedIndex;
  out.lines.assign(cart.size(), std::nullopt);
  for (std::size_t i = 0; i < cart.size(); ++i) {
    const CartLine& line = cart[i];
    const auto price = priceInInvoiceCurrency(line, input.baseCurrency, input.invoiceCurrency, input.baseToInvoice);
    if (!price) {
      out.priced = false;
      continue;
    }
    priced.push_back({line.product, line.quantityMilli, price->unitPrice, price->discount, line.note});
    // Keeps the cart position of each collected line, since a skipped one shifts the rest: when
    // the second of three has no price this holds 0 and 2, so rows[1] fills lines[2].
    pricedIndex.push_back(i);
  }
  const auto rows = priceSaleLines(priced, std::string(), input.pricesIncludeVat, input.vatRegistered);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    PricedLine p;
    p.unitPrice = priced[k].unitPrice;
    p.discount = priced[k].discount;
    p.amount = std::max<std::int64_t>(0, data::lineAmount(priced[k].quantityMilli, priced[k].unitPrice) - p.discount);
    p.vat = rows[k].vatAmount;
    p.net = lineNet(rows[k]);
    p.total = rows[k].lineTotal;
    out.discounts += p.discount;
    out.vat += p.vat;
    out.subtotal += p.net;
    out.total += p.total;
    out.lines[pricedIndex[k]] = p;
  }
  return out;
}

}  // namespace kestro::sales
