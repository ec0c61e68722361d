/*
 * Turns cart lines and tenders into an in-memory sale, and rebuilds the same kind of view from
 * stored rows. Lines are priced one at a time, settled together for each VAT rate and only then
 * summed, so the totals already contain the moved cents. Tenders are converted after that, and the
 * change is worked out last from the converted amounts. The path for a stored sale reprices
 * nothing: it takes the amounts from the rows as they are. Both paths share the VAT breakdown and
 * the payment sum, so a sale reads the same before and after it is stored.
 */
#include "app/sales/sale_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/ids.h"
#include "app/data/rounding.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/vat.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Any code but the standard one gives 0, as does every line of an unregistered business. The 0
// does not tell exempt from zero-rated; `buildSaleLine` makes that distinction itself.
int chargedRateBp(std::string_view vatCode, bool vatRegistered) {
  return vatRegistered && vatCode == fiscal::VAT_STANDARD ? fiscal::CURRENT_STANDARD_VAT_BP : 0;
}

// Quantities are thousandths, hence the 1000: a net of 900 for 1500 (one and a half units) gives
// 600 a unit. A zero quantity returns the net itself, which avoids dividing by zero.
std::int64_t unitNetPrice(std::int64_t net, std::int64_t quantityMilli) {
  return quantityMilli == 0 ? net : data::mulDiv(net, 1000, quantityMilli);
}

// Moves cents of VAT between the lines of each charged rate until their sum is the tax worked
// back from the rate's tax-inclusive sum, which is what the fiscal receipt declares. The larger
// lines take the cents first; a line's total never changes, only its split.
void settleToDeclaredTax(std::vector<data::SaleLineRow>& lines) {
  std::map<std::int64_t, std::vector<std::size_t>> byRate;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Exempt lines carry no rate and read as 0 here, so they stay out of the settling together
    // with the zero-rated ones.
    const auto bp = lines[i].vatRateBasisPoints.value_or(0);
    if (bp > 0) byRate[bp].push_back(i);
  }
  for (auto& [bp, members] : byRate) {
    std::int64_t gross = 0;
    std::int64_t vat = 0;
    for (auto i : members) {
      gross += lines[i].lineTotal;
      vat += lines[i].vatAmount;
    }
    // Positive when the lines hold too little VAT. Three tax-inclusive lines of 100 at 1550 basis
    // points each round to 13 of VAT, 39 in all, while their sum of 300 works back to 300 × 1550 ÷
    // 11550 = 40, so one cent has to be added.
    std::int64_t diff = data::mulDiv(gross, bp, 10000 + bp) - vat;
    if (diff == 0) continue;
    // The sort is stable so that lines with equal totals keep their cart order and the same cart
    // settles the same way each time.
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return lines[a].lineTotal > lines[b].lineTotal; });
    const std::int64_t step = diff > 0 ? 1 : -1;
    bool moved = true;
    // Each pass moves at most one cent a line, which spreads a larger difference. A pass that
    // moves nothing means every line is at its limit, and `moved` then ends the loop where `diff`
    // alone would keep it running.
    while (diff != 0 && moved) {
      moved = false;
      for (auto i : members) {
        if (diff == 0) break;
        auto& line = lines[i];
        const std::int64_t next = line.vatAmount + step;
        // VAT stays between 0 and the line's total. A line with a negative total fits neither
        // bound and is passed over.
        if (next < 0 || next > line.lineTotal) continue;
        line.vatAmount = next;
        // The unit price is net of VAT, so it has to follow every cent moved or it would disagree
        // with the line's split.
        line.unitPrice = unitNetPrice(line.lineTotal - next, line.quantityMilli);
        diff -= step;
        moved = true;
      }
    }
  }
}

// Only for the rate recorded on the sale, where 1/3 becomes 0.333333. Amounts are converted with
// the exact fraction, never with this figure.
double sixPlaces(const data::ExchangeRate& rate) {
  const double value = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
  return std::round(value * 1e6) / 1e6;
}

std::vector<TaxBreakdownRow> breakdownOf(const std::vector<SaleViewLine>& lines) {
  std::vector<TaxBreakdownRow> rows;
  for (const auto& l : lines) {
    // Grouping goes by VAT code, not by rate, so different codes that both charge 0 keep separate
    // rows.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const TaxBreakdownRow& r) { return r.vatCode == l.line.vatCode; });
    if (it == rows.end()) {
      rows.push_back({l.line.vatCode, 0, 0, 0});
      // The `push_back` may have moved the rows in memory, so the iterator is taken afresh.
      it = rows.end() - 1;
    }
    it->net += lineNet(l.line);
    it->vat += l.line.vatAmount;
    it->gross += l.line.lineTotal;
  }
  return rows;
}

}  // namespace

std::optional<TenderRate> resolveTenderRate(const std::vector<data::FxRate>& rates, std::string_view from,
                                            std::string_view to, std::string_view date) {
  auto choice = data::rateFor(rates, from, to, date);
  if (!choice) return std::nullopt;
  return TenderRate{choice->rate, choice->rateId};
}

data::SaleLineRow buildSaleLine(const SaleLineInput& line, const std::string& saleId, bool pricesIncludeVat,
                                bool vatRegistered) {
  // The discount comes off the whole line, not each unit, and before the VAT split, so it is in
  // the same terms as the price: with tax or without.
  const std::int64_t gross = data::lineAmount(line.quantityMilli, line.unitPrice) - line.discount;
  const int bp = chargedRateBp(line.product.vatCode, vatRegistered);
  std::int64_t net = gross;
  std::int64_t vat = 0;
  if (bp > 0 && pricesIncludeVat) {
    net = data::mulDiv(gross, 10000, 10000 + bp);
    // Taking VAT as the remainder keeps net plus VAT equal to the gross. At 1550 basis points,
    // 1155 splits into 1000 and 155; with prices before tax, 1000 gains 155 in the branch below
    // and the line totals 1155.
    vat = gross - net;
  } else if (bp > 0) {
    vat = data::mulDiv(gross, bp, 10000);
  }
  data::SaleLineRow row;
  row.id = data::newId();
  row.saleId = saleId;
  row.productId = line.product.id;
  row.quantityMilli = line.quantityMilli;
  // The registration test comes first, so an exempt product sold by an unregistered business
  // records a rate of 0, not the empty rate that marks an exempt line.
  if (!vatRegistered) {
    row.vatRateBasisPoints = 0;
  } else if (line.product.vatCode == fiscal::VAT_EXEMPT) {
    row.vatRateBasisPoints = std::nullopt;
  } else {
    row.vatRateBasisPoints = bp;
  }
  row.hsCode = line.product.hsCode;
  row.note = line.note;
  row.unitPrice = unitNetPrice(net, line.quantityMilli);
  row.discount = line.discount;
  row.vatCode = line.product.vatCode;
  row.vatAmount = vat;
  row.lineTotal = net + vat;
  return row;
}

std::vector<data::SaleLineRow> priceSaleLines(const std::vector<SaleLineInput>& lines, const std::string& saleId,
                                              bool pricesIncludeVat, bool vatRegistered) {
  std::vector<data::SaleLineRow> rows;
  rows.reserve(lines.size());
  for (const auto& l : lines) rows.push_back(buildSaleLine(l, saleId, pricesIncludeVat, vatRegistered));
  // Settling needs the complete set of lines. It changes rows in place and keeps their order,
  // which `buildSale` relies on when it pairs row i with input line i.
  settleToDeclaredTax(rows);
  return rows;
}

std::int64_t lineNet(const data::SaleLineRow& line) { return line.lineTotal - line.vatAmount; }

std::int64_t unitPriceOfLine(const data::SaleLineRow& line) {
  if (line.quantityMilli == 0) return line.lineTotal;
  return data::mulDiv(line.lineTotal, 1000, line.quantityMilli);
}

SaleView buildSale(const std::vector<SaleLineInput>& lines, const std::vector<Tender>& tenders,
                   const SaleContext& context, const std::string& timestamp) {
  SaleView view;
  data::SaleRow& sale = view.sale;
  // The id has to exist before the pricing and the payments, as every row carries it.
  sale.id = data::newId();
  const auto rows = priceSaleLines(lines, sale.id, context.pricesIncludeVat, context.vatRegistered);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    view.lines.push_back({rows[i], lines[i].product});
    sale.subtotal += lineNet(rows[i]);
    sale.vatTotal += rows[i].vatAmount;
    sale.grandTotal += rows[i].lineTotal;
    sale.discountTotal += lines[i].discount;
  }

  for (const auto& t : tenders) {
    data::PaymentRow p;
    p.id = data::newId();
    p.saleId = sale.id;
    p.method = t.method;
    p.channel = t.channel.empty() ? "manual" : t.channel;
    p.amount = t.amount;
    p.currency = t.currency;
    p.reference = t.reference;
    // Money already in the sale currency counts at face value and leaves the payment without an
    // exchange rate id.
    if (t.currency == context.currency) {
      p.amountBase = t.amount;
    } else {
      std::optional<TenderRate> rate;
      // Calling an empty `std::function` would throw its own exception, so the check makes a
      // missing resolver end in the cashier's sentence below.
      if (context.resolveTenderRate) rate = context.resolveTenderRate(t.currency);
      if (!rate) {
        throw std::runtime_error("No exchange rate captured for " + t.currency + " to " + context.currency +
                                 ". Capture today's rate under Admin -> Exchange Rates before accepting " +
                                 t.currency + ".");
      }
      p.amountBase = data::convertMinor(t.amount, rate->rate);
      p.fxRateId = rate->rateId;
      // The sale has room for one rate and keeps that of the first foreign tender; each payment
      // holds the id of its own.
      if (!sale.exchangeRate) sale.exchangeRate = sixPlaces(rate->rate);
    }
    view.payments.push_back(std::move(p));
  }

  sale.businessId = context.businessId;
  sale.branchId = context.branchId;
  sale.tillId = context.tillId;
  sale.staffId = context.staffId;
  sale.timestamp = timestamp;
  sale.currency = context.currency;
  sale.status = "completed";
  sale.syncStatus = "pending";
  sale.customerId = context.customerId;
  view.taxBreakdown = breakdownOf(view.lines);
  view.changeDue = paidInSaleCurrency(view.payments) - sale.grandTotal;
  return view;
}

std::optional<InvoicePrice> priceInInvoiceCurrency(const CartLine& line, std::string_view baseCurrency,
                                                   std::string_view invoiceCurrency,
                                                   const std::optional<data::ExchangeRate>& rate) {
  const std::string_view lineCurrency = line.pricedIn ? std::string_view(*line.pricedIn) : baseCurrency;
  if (lineCurrency == invoiceCurrency) return InvoicePrice{line.unitPrice, line.discount};
  // The rate runs from base to invoice currency only. A line priced in some third currency, or in
  // a foreign one on a base currency invoice, gets no price even when a rate is passed.
  if (lineCurrency == baseCurrency && rate) {
    return InvoicePrice{data::convertMinor(line.unitPrice, *rate), data::convertMinor(line.discount, *rate)};
  }
  return std::nullopt;
}

SaleView saleViewOf(const data::SaleRow& sale, const std::vector<data::SaleLineRow>& lines,
                    const std::vector<data::PaymentRow>& payments, const ProductLookup& lookup) {
  SaleView view;
  view.sale = sale;
  view.payments = payments;
  for (const auto& l : lines) {
    std::optional<data::Product> found = lookup ? lookup(l.productId) : std::nullopt;
    data::Product product;
    if (found) {
      product = *found;
    } else {
      product.id = l.productId;
      product.name = std::string(documents::MISSING_PRODUCT_NAME);
      product.vatCode = l.vatCode;
    }
    // The note is added to this view's copy of the product, so the name shown differs from the
    // catalogue's.
    if (l.note && !l.note->empty()) product.name += " (" + *l.note + ")";
    view.lines.push_back({l, std::move(product)});
  }
  view.taxBreakdown = breakdownOf(view.lines);
  view.changeDue = paidInSaleCurrency(payments) - sale.grandTotal;
  return view;
}

std::int64_t paidInSaleCurrency(const std::vector<data::PaymentRow>& payments) {
  std::int64_t paid = 0;
  // A payment stored without a converted amount counts at its face amount.
  for (const auto& p : payments) paid += p.amountBase.value_or(p.amount);
  return paid;
}

json saleViewJson(const SaleView& view) {
  json lines = json::array();
  for (const auto& l : view.lines) {
    // A bare cart line is built only to borrow the product part of `cartLineJson`, so products
    // have the same JSON shape here as in the cart.
    CartLine asCart;
    asCart.product = l.product;
    lines.push_back({{"line", data::lineRowJson(l.line)}, {"product", cartLineJson(asCart)["product"]}});
  }
  json payments = json::array();
  for (const auto& p : view.payments) payments.push_back(data::paymentRowJson(p));
  json breakdown = json::array();
  for (const auto& r : view.taxBreakdown) {
    breakdown.push_back({{"vat_code", r.vatCode}, {"net", r.net}, {"vat", r.vat}, {"gross", r.gross}});
  }
  return json{{"sale", data::saleRowJson(view.sale)},
              {"lines", std::move(lines)},
              {"payments", std::move(payments)},
              {"taxBreakdown", std::move(breakdown)},
              {"changeDue", view.changeDue}};
}

}  // namespace kestro::sales
