/*
 * Prices a cart in the invoice currency. linePriceIn brings a line over or gives none; cartTotals
 * then takes off the discount, splits the VAT and gathers the totals by rate. The VAT is worked
 * out last from those sums, so it can differ by rounding from the lines' own VAT added up.
 */
#include "app/counter/cart_totals.h"

#include <algorithm>
#include <map>

#include "app/data/rounding.h"
#include "app/fiscal/vat.h"

namespace kestro::counter {

std::optional<InvoicePrice> linePriceIn(const CartLine& line, const std::string& baseCurrency,
                                        const std::string& invoiceCurrency,
                                        const std::optional<data::ExchangeRate>& baseToInvoice) {
  const std::string& lineCurrency = line.pricedIn ? *line.pricedIn : baseCurrency;
  if (lineCurrency == invoiceCurrency) return InvoicePrice{line.unitPrice, line.discount};
  // The one rate given runs from base to invoice currency, so a third currency has no way across.
  if (lineCurrency != baseCurrency || !baseToInvoice) return std::nullopt;
  return InvoicePrice{data::convertMinor(line.unitPrice, *baseToInvoice),
                      data::convertMinor(line.discount, *baseToInvoice)};
}

CartTotals cartTotals(const std::vector<CartLine>& cart, const CartTotalsInput& input) {
  CartTotals out;
  std::map<int, std::int64_t> inclusiveByRate;
  for (const auto& line : cart) {
    const auto price = linePriceIn(line, input.baseCurrency, input.invoiceCurrency, input.baseToInvoice);
    if (!price) {
      out.priced = false;
      // The empty entry keeps lines index for index with the cart.
      out.lines.emplace_back(std::nullopt);
      continue;
    }
    PricedLine p;
    p.unitPrice = price->unitPrice;
    p.discount = price->discount;
    p.amount = std::max<std::int64_t>(0, data::lineAmount(line.quantityMilli, price->unitPrice) - price->discount);
    const auto split = fiscal::splitVat(p.amount, line.product.vatCode, input.pricesIncludeVat, input.vatRegistered);
    p.net = split.net;
    p.vat = split.vat;
    p.total = split.net + split.vat;
    out.discounts += p.discount;
    out.total += p.total;
    inclusiveByRate[fiscal::vatRateFor(line.product.vatCode, input.vatRegistered)] += p.total;
    out.lines.emplace_back(p);
  }
  for (const auto& [bp, inclusive] : inclusiveByRate) {
    // At a rate of 1500, an inclusive 11500 holds 11500 × 1500 / 11500 = 1500 of VAT.
    if (bp > 0) out.vat += data::mulDiv(inclusive, bp, 10000 + bp);
  }
  out.subtotal = out.total - out.vat;
  return out;
}

}  // namespace kestro::counter
