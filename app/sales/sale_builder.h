// The sale builder: prices the cart's lines, splits their VAT, converts the tenders into the
// sale's currency and yields the in-memory sale (`SaleView`) that checkout stores.
//
// Everything here is a pure function of its arguments (new record ids aside) and thread-safe.
// Money is integer minor units, quantities thousandths, rates exact fractions. VAT is rounded
// once per line; the lines of a VAT rate are then settled so that their VAT adds up to the tax
// the fiscal receipt declares for that rate (worked back from the rate's tax-inclusive sum), and
// the sale's totals are the sums of its lines, never recomputed from a total.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/cart_line.h"
#include "app/documents/missing_product.h"
#include "app/data/core_repository_records.h"
#include "app/data/sale_rows_json.h"
#include "app/data/rates.h"

namespace kestro::sales {

struct SaleViewLine {
  data::SaleLineRow line;
  data::Product product;
};

struct TaxBreakdownRow {
  std::string vatCode;
  std::int64_t net = 0;
  std::int64_t vat = 0;
  std::int64_t gross = 0;
};

struct SaleView {
  data::SaleRow sale;
  std::vector<SaleViewLine> lines;
  std::vector<data::PaymentRow> payments;
  std::vector<TaxBreakdownRow> taxBreakdown;  // one a VAT code, in order of first appearance
  // Payments in the sale currency less the grand total; below 0 it is the part left unpaid.
  std::int64_t changeDue = 0;
};

// One payment leg handed to checkout.
struct Tender {
  std::string method;               // cash, ecocash, innbucks, card or other
  std::string channel = "manual";   // manual or ecocash_api
  std::int64_t amount = 0;          // minor units of `currency`
  std::string currency;             // USD or ZWG
  std::optional<std::string> reference;
  // ecocash_api: the till's record of the request EcoCash confirmed (mobile_payment.id).
  std::optional<std::string> paymentId;
};

struct TenderRate {
  data::ExchangeRate rate;
  std::optional<std::string> rateId;
};
// The rate from a tender's currency to the sale's, or none when no rate is recorded.
using TenderRateResolver = std::function<std::optional<TenderRate>(std::string_view currency)>;

// A cart line as the builder takes it: already in the sale currency.
struct SaleLineInput {
  data::Product product;
  std::int64_t quantityMilli = 0;
  std::int64_t unitPrice = 0;
  std::int64_t discount = 0;
  std::optional<std::string> note;
};

struct SaleContext {
  std::string businessId;
  std::string branchId;
  std::string tillId;
  std::string staffId;
  std::string currency;
  TenderRateResolver resolveTenderRate;  // none: every foreign tender fails
  bool pricesIncludeVat = true;
  bool vatRegistered = true;
  std::optional<std::string> customerId;
};

// The rate from `from` to `to` on the local date among the recorded rates (the inverse of a
// to→from row when that is all there is); none when nothing is recorded.
std::optional<TenderRate> resolveTenderRate(const std::vector<data::FxRate>& rates, std::string_view from,
                                            std::string_view to, std::string_view date);

// One sale line priced on its own: gross = line amount − discount, split at 15.5 % for a
// standard line of a registered business, else at 0.
data::SaleLineRow buildSaleLine(const SaleLineInput& line, const std::string& saleId, bool pricesIncludeVat,
                                bool vatRegistered);
// The lines priced in order and settled against the declared tax of each VAT rate: the figures
// the till's totals, the sale, the fiscal receipt and the books all show.
std::vector<data::SaleLineRow> priceSaleLines(const std::vector<SaleLineInput>& lines, const std::string& saleId,
                                              bool pricesIncludeVat, bool vatRegistered);

// line_total − vat_amount.
std::int64_t lineNet(const data::SaleLineRow& line);
// The gross price of one unit: line_total ÷ (quantity_milli ÷ 1000), halves away from zero;
// the whole line total when the quantity is 0.
std::int64_t unitPriceOfLine(const data::SaleLineRow& line);

// Throws std::runtime_error with the sentence for the cashier when a foreign tender has no rate.
SaleView buildSale(const std::vector<SaleLineInput>& lines, const std::vector<Tender>& tenders,
                   const SaleContext& context, const std::string& timestamp);

struct InvoicePrice {
  std::int64_t unitPrice = 0;
  std::int64_t discount = 0;
};
// The line's price and discount in the invoice currency: as they are when the line is priced
// in it (no `pricedIn` means the base currency); converted with the base → invoice rate when
// the line is in the base currency and a rate is given; none otherwise.
std::optional<InvoicePrice> priceInInvoiceCurrency(const CartLine& line, std::string_view baseCurrency,
                                                   std::string_view invoiceCurrency,
                                                   const std::optional<data::ExchangeRate>& rate);

using ProductLookup = std::function<std::optional<data::Product>(const std::string& productId)>;
// The view of a stored sale.
SaleView saleViewOf(const data::SaleRow& sale, const std::vector<data::SaleLineRow>& lines,
                    const std::vector<data::PaymentRow>& payments, const ProductLookup& lookup);

// Σ amount_base (else amount) of the payments.
std::int64_t paidInSaleCurrency(const std::vector<data::PaymentRow>& payments);

// The view as the pages and the audit trail read it: rows with their column names.
nlohmann::json saleViewJson(const SaleView& view);

}  // namespace kestro::sales
