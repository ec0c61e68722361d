#include "app/sales/checkout.h"

#include <chrono>
#include <set>
#include <stdexcept>

#include "app/books/accounting_service.h"
#include "app/books/document_vat.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/fiscal/fiscal_service.h"
#include "app/stock/stock_layers.h"
#include "app/sales/mobile_money.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/speed_structures.h"
#include "app/data/whole_transaction.h"
#include "app/fiscal/receipt.h"
#include "app/data/permissions.h"
#include "base/clock.h"

namespace kestro::sales {

namespace {

[[noreturn]] void checkoutRefuse(const std::string& sentence) { throw std::runtime_error(sentence); }

bool checkoutKeepsStock(const data::Product& p) {
  return p.kind != "menu" && p.unit != "service" && p.unit != "hour";
}

fiscal::TimePoint checkoutMomentOf(const std::string& instant) {
  const auto ms = base::instantMillis(instant);
  if (!ms) checkoutRefuse("The sale's time could not be read.");
  return fiscal::TimePoint(std::chrono::milliseconds(*ms));
}

// The sentence when the part left unpaid would take the customer over their limit; none when
// it stays within or no limit applies.
std::optional<std::string> overCreditLimit(data::DbHandle& db, const CheckoutRequest& req,
                                           const data::Customer& customer, std::int64_t unpaidBase) {
  if (unpaidBase <= 0 || customer.creditLimit <= 0) return std::nullopt;
  if (data::hasPermission(&req.staff, "approve")) return std::nullopt;
  const std::string& base = req.business.baseCurrency;
  const std::int64_t owed = customerOwed(db, req.business.id, customer.id, base);
  if (owed + unpaidBase <= customer.creditLimit) return std::nullopt;
  return "This would take " + customer.name + " to " + data::formatMoney(owed + unpaidBase, base) +
         " owed, over the " + data::formatMoney(customer.creditLimit, base) +
         " credit limit. Take more of it now, or ask a manager to complete the sale, or raise the limit under "
         "Customers.";
}

std::optional<fiscal::FiscalCustomer> fiscalCustomerOf(const std::optional<data::Customer>& c) {
  if (!c) return std::nullopt;
  return fiscal::FiscalCustomer{c->name, c->tin, c->vatNumber, c->phone, c->email, c->addressLine1, c->city};
}

fiscal::FiscalEnqueueRequest receiptRequest(const CheckoutRequest& req, const SaleView& view,
                                            const fiscal::FiscalDay& day,
                                            const std::optional<data::Customer>& customer) {
  const auto& till = req.till;
  const auto taxTable = fiscal::taxTableFromJson(till.applicableTaxesJson.value_or("[]"));
  fiscal::FiscalEnqueueRequest r;
  r.businessId = req.business.id;
  r.tillId = till.id;
  r.saleId = view.sale.id;
  r.deviceId = till.fiscalDeviceId;
  r.fiscalDay = day;
  r.receiptType = fiscal::FiscalReceiptType::FiscalInvoice;
  r.currency = view.sale.currency;
  r.totalCents = view.sale.grandTotal;
  r.occurredAt = checkoutMomentOf(view.sale.timestamp);
  r.linesTaxInclusive = req.business.pricesIncludeVat;
  std::vector<fiscal::TaxGroupLine> groups;
  std::int64_t number = 1;
  for (const auto& l : view.lines) {
    std::optional<int> bp;
    if (l.line.vatRateBasisPoints) bp = static_cast<int>(*l.line.vatRateBasisPoints);
    groups.push_back({bp, l.line.vatCode, l.line.vatAmount, l.line.lineTotal});
    fiscal::ReceiptLine line;
    line.receiptLineType = "Sale";
    line.receiptLineNo = number++;
    line.receiptLineHSCode = l.line.hsCode;
    line.receiptLineName = l.product.name;
    line.receiptLinePriceCents = fiscal::exactUnitPrice(l.line.lineTotal, l.line.quantityMilli);
    line.receiptLineQuantityMilli = l.line.quantityMilli;
    line.receiptLineTotalCents = l.line.lineTotal;
    line.taxPercentBp = bp;
    line.taxID = fiscal::taxIdFor(bp, l.line.vatCode, taxTable);
    r.lines.push_back(std::move(line));
  }
  r.taxes = fiscal::receiptTaxGroups(groups, taxTable);
  std::vector<fiscal::TenderPayment> payments;
  for (const auto& p : view.payments) payments.push_back({p.method, p.amountBase.value_or(p.amount)});
  r.payments = fiscal::receiptPaymentsFor(payments, view.sale.grandTotal);
  r.buyer = fiscal::buyerDataFor(fiscalCustomerOf(customer));
  r.privateKey = req.signingKey;
  r.signatureEncoding = fiscal::signatureEncodingOf(till.receiptSignatureEncoding.value_or(""));
  r.qrUrl = till.qrUrl;
  return r;
}

// The sale's journal in the base currency, dated as its receipt is and booking the VAT the
// receipt declares. A sale in another currency is converted back at the inverse of the rate it
// was invoiced at; the payments are converted as parts of their sum, and the change is what that
// sum exceeds the converted total by, so the entry balances to the cent.
books::SaleInput journalFigures(const CheckoutRequest& req, const SaleView& view,
                                const std::optional<data::ExchangeRate>& baseToSale, std::int64_t cogs,
                                const fiscal::FiscalReceiptRecord& receipt,
                                const std::vector<fiscal::ReceiptTax>& declared) {
  const std::string& base = req.business.baseCurrency;
  const data::SaleRow& sale = view.sale;
  books::SaleInput in;
  in.saleId = sale.id;
  in.date = receipt.receiptDate.size() >= 10 ? receipt.receiptDate.substr(0, 10) : data::toLocalDate(sale.timestamp);
  in.branchId = req.branchId;
  in.cogs = cogs;
  std::vector<std::int64_t> paid;
  for (const auto& p : view.payments) paid.push_back(p.amountBase.value_or(p.amount));
  std::vector<std::int64_t> paidBase = paid;
  std::int64_t paidTotal = 0;
  for (auto v : paid) paidTotal += v;
  const bool converted = sale.currency != base && baseToSale;
  std::optional<data::ExchangeRate> back;
  if (converted) back = data::invertRate(*baseToSale);
  const books::DocumentFigures figures = books::documentFigures(sale.grandTotal, declared, back);
  in.grandTotal = figures.gross;
  in.vatTotal = figures.vat;
  in.subtotal = figures.net;
  if (converted) {
    const data::ConvertedParts parts = data::convertParts(paid, *back);
    paidBase = parts.converted;
    paidTotal = parts.total;
  }
  for (std::size_t i = 0; i < view.payments.size(); ++i) {
    const auto& p = view.payments[i];
    books::SalePayment sp;
    sp.method = p.method;
    sp.amount = paidBase[i];
    if (p.currency != base) {
      sp.currency = p.currency;
      sp.fcAmount = p.amount;
    }
    in.payments.push_back(std::move(sp));
  }
  if (view.changeDue > 0) {
    in.changeDue = converted ? std::max<std::int64_t>(0, paidTotal - in.grandTotal) : view.changeDue;
    if (converted) {
      in.changeCurrency = sale.currency;
      in.changeFcAmount = view.changeDue;
    }
  }
  in.memo = "Sale at " + req.till.deviceLabel + " by " + req.staff.name +
            (converted ? " (invoiced in " + sale.currency + ")" : "");
  return in;
}

// Each tender EcoCash confirmed here must name a confirmed payment of exactly its amount and
// currency that no sale took and nobody accounted for; it is linked to this sale in the sale's
// own transaction, so one payment never pays two sales and a sale never rests on a payment
// EcoCash did not confirm.
void takeEcocashPayments(data::DbHandle& db, const std::vector<Tender>& tenders, const std::string& saleId) {
  for (const auto& t : tenders) {
    if (t.channel != "ecocash_api") continue;
    const auto p = t.paymentId ? mobilePaymentById(db, *t.paymentId) : std::nullopt;
    if (!p || t.method != "ecocash" || p->state != "confirmed" || p->amount <= 0 || p->amount != t.amount ||
        p->currency != t.currency) {
      checkoutRefuse("EcoCash has not confirmed this payment for that amount. Remove that line and take another payment "
             "method.");
    }
    if (p->saleId || p->reconciledAt) {
      checkoutRefuse("That EcoCash payment has already paid a sale or been accounted for. Remove that line and take another "
             "payment method.");
    }
    linkMobilePaymentToSale(db, p->id, saleId);
  }
}

}  // namespace

std::int64_t customerOwed(data::DbHandle& db, const std::string& businessId, const std::string& customerId,
                          const std::string& currency) {
  const auto row = db.queryOne(
      "SELECT "
      " (SELECT COALESCE(SUM(s.grand_total - COALESCE((SELECT SUM(COALESCE(p.amount_base, p.amount)) "
      "    FROM payment p WHERE p.sale_id = s.id), 0)), 0) FROM sale s "
      "  WHERE s.business_id = ?1 AND s.customer_id = ?2 AND s.currency = ?3 AND s.status <> 'voided') "
      " - (SELECT COALESCE(SUM(r.amount_minor), 0) FROM customer_receipt r "
      "  WHERE r.business_id = ?1 AND r.customer_id = ?2 AND r.currency = ?3) "
      " - (SELECT COALESCE(SUM(b.amount_minor), 0) FROM bad_debt b "
      "  WHERE b.business_id = ?1 AND b.customer_id = ?2 AND b.currency = ?3 AND b.undone_on IS NULL) AS owed",
      {businessId, customerId, currency});
  return row ? row->integer("owed") : 0;
}

SaleView checkout(data::DbHandle& db, const CheckoutRequest& req, const std::vector<Tender>& tenders,
                  const CheckoutOptions& options) {
  const CheckoutHooks& hooks = options.hooks;
  const data::Business& business = req.business;
  const std::string& base = business.baseCurrency;
  if (req.cart.empty()) checkoutRefuse("There is nothing in this sale yet.");
  if (options.project && !hooks.invoiceProject) checkoutRefuse("Projects cannot be invoiced on this till.");
  if (!req.payingOrder.is_null() && !hooks.settleOrderPayment) checkoutRefuse("Table bills cannot be paid on this till.");
  if (req.estimateId && !hooks.linkRecalledEstimate) checkoutRefuse("Estimates cannot be rung up on this till.");

  // Rates are read afresh: one recorded since the context loaded counts, and the one used is
  // the one locked.
  data::CoreRepository repos(db);
  const std::vector<data::FxRate> rates = repos.listFxRates(business.id);

  // The sale's currency and the rate that brings base-currency prices into it.
  const std::string currency = req.invoiceCurrency.value_or(base);
  std::optional<data::ExchangeRate> baseToSale;
  if (currency != base) {
    const auto rate = data::rateFor(rates, base, currency, req.today);
    if (!rate) {
      checkoutRefuse("No exchange rate captured for " + base + " to " + currency +
             ". Capture today's rate under Admin > Exchange Rates before invoicing in " + currency + ".");
    }
    baseToSale = rate->rate;
  }

  std::vector<SaleLineInput> inputs;
  inputs.reserve(req.cart.size());
  for (const auto& line : req.cart) {
    const auto price = priceInInvoiceCurrency(line, base, currency, baseToSale);
    if (!price) {
      const std::string quoted = line.pricedIn.value_or(base);
      checkoutRefuse(line.product.name + " was quoted in " + quoted + ", so this sale is invoiced in " + quoted +
             ". Switch the invoice back to " + quoted + ".");
    }
    inputs.push_back({line.product, line.quantityMilli, price->unitPrice, price->discount, line.note});
  }

  std::optional<data::Customer> customer;
  if (req.customerId) {
    customer = repos.customerById(*req.customerId);
    if (!customer || customer->businessId != business.id) checkoutRefuse("That buyer could no longer be found.");
  }

  SaleContext context;
  context.businessId = business.id;
  context.branchId = req.branchId;
  context.tillId = req.till.id;
  context.staffId = req.staff.id;
  context.currency = currency;
  context.resolveTenderRate = [&](std::string_view from) {
    return resolveTenderRate(rates, from, currency, req.today);
  };
  context.pricesIncludeVat = business.pricesIncludeVat;
  context.vatRegistered = business.vatRegistered;
  context.customerId = customer ? std::optional<std::string>(customer->id) : std::nullopt;
  SaleView view = buildSale(inputs, tenders, context, req.timestamp);

  const std::int64_t paid = paidInSaleCurrency(view.payments);
  const std::int64_t unpaid = view.sale.grandTotal - paid;
  if (unpaid > 0 && !customer) {
    checkoutRefuse(
        "This sale is not fully paid. Attach the customer it is owed by before completing it, or take the rest "
        "of the payment.");
  }
  // A project's deposit invoice puts the whole job on account by design: the limit is for
  // sales at the counter.
  if (unpaid > 0 && customer && !options.project) {
    // The limit is in the base currency: a sale in another one counts at the rate it was priced at.
    const std::int64_t unpaidBase = baseToSale ? data::convertMinor(unpaid, data::invertRate(*baseToSale)) : unpaid;
    if (auto sentence = overCreditLimit(db, req, *customer, unpaidBase)) checkoutRefuse(*sentence);
  }

  // All of the sale or none of it: the writes below join its one transaction.
  return data::wholeTransaction(db, [&](data::DbHandle& tx) {
    data::CoreRepository txRepos(tx);
    stock::StockLayerService layers(tx);
    // 1. Stock, line by line, with the cost each line took.
    std::map<std::string, std::int64_t> cogsByLine;
    std::vector<std::string> touched;
    std::set<std::string> seen;
    auto touch = [&](const std::string& id) {
      if (seen.insert(id).second) touched.push_back(id);
    };
    std::vector<std::string> ingredients;
    std::int64_t cogs = 0;
    for (std::size_t i = 0; i < view.lines.size(); ++i) {
      const auto& line = view.lines[i].line;
      const auto& product = req.cart[i].product;
      std::int64_t cost = 0;
      std::optional<std::vector<PlateIngredient>> plate;
      if (product.kind == "menu" && hooks.plateIngredients) plate = hooks.plateIngredients(tx, req.cart[i], req.takeaway);
      if (plate) {
        for (const auto& ing : *plate) {
          if (ing.quantityMilli <= 0) continue;
          cost += layers.consumeForSaleLine(line.id, ing.productId, req.branchId, ing.quantityMilli,
                                              business.costingMethod, ing.costPrice);
          ingredients.push_back(ing.productId);
        }
      } else if (checkoutKeepsStock(product)) {
        cost = layers.consumeForSaleLine(line.id, product.id, req.branchId, line.quantityMilli,
                                           business.costingMethod, product.costPrice);
      }
      cogsByLine[line.id] = cost;
      view.lines[i].line.cogs = cost;
      cogs += cost;
      touch(line.productId);
    }
    for (const auto& id : ingredients) touch(id);

    // 2. The sale, its lines and payments; the rates it used are locked.
    data::SaleDocument doc;
    doc.sale = view.sale;
    for (const auto& l : view.lines) doc.lines.push_back(l.line);
    doc.payments = view.payments;
    const data::NewSaleRows written = txRepos.saveSaleBeforeItsReceipt(doc, req.shiftId, cogsByLine);
    view.sale.shiftId = req.shiftId;
    takeEcocashPayments(tx, tenders, view.sale.id);
    if (req.estimateId) hooks.linkRecalledEstimate(tx, business.id, *req.estimateId, view.sale.id);

    // 3. Stock on hand follows the layers.
    for (const auto& id : touched) layers.syncQuantity(id, req.branchId);

    // 4.–6. A table's bill, a project, the caller's own work.
    if (!req.payingOrder.is_null()) hooks.settleOrderPayment(tx, req.payingOrder, req.cart, view);
    if (options.project) hooks.invoiceProject(tx, *options.project, view, req.staff.id);
    if (options.within) options.within(tx, view);

    // 7. The fiscal receipt, in a day that is open.
    fiscal::FiscalService fiscalReceipts(tx, fiscal::clockOf(tx.clock()));
    const fiscal::FiscalDay day = fiscalReceipts.ensureOpenDay(business.id, req.till.id);
    const fiscal::FiscalEnqueueRequest receiptFor = receiptRequest(req, view, day, customer);
    const fiscal::FiscalReceiptRecord receipt = fiscalReceipts.enqueue(receiptFor);
    view.sale.fiscalReceiptNo = receipt.invoiceNo;
    // The sale's VAT row, with its receipt's facts in it.
    data::keepNewSaleVat(tx, written);

    // 8. The journal, in the base currency.
    books::AccountingService(tx).post(
        books::saleJournal(journalFigures(req, view, baseToSale, cogs, receipt, receiptFor.taxes)), business.id,
        req.staff.id);
    return view;
  });
}

}  // namespace kestro::sales
