// The store actions of parties and purchases: saving customers and suppliers, supplier
// invoices and expenses with their reversals and corrections, and goods received with their
// corrections. The business, branch and person are always the store's; the purchase functions
// run every capture, reversal or correction as one transaction, and the corrections write their
// own audit records (the pipeline records only their refusals and failures).
#include <cmath>
#include <stdexcept>

#include "app/books/signoffs.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/typed_args.h"
#include "app/data/typed_input.h"
#include "app/plant/jobs_service.h"
#include "app/state/view.h"
#include "app/stock/expenses.h"
#include "app/stock/goods_receipts.h"
#include "app/stock/parties.h"
#include "app/stock/stock_error.h"
#include "app/stock/ui/stock_actions.h"
#include "app/stock/ui/buying_unit_receipts.h"
#include "base/json_args.h"

namespace kestro::stock::actions {

using nlohmann::json;
using state::refuseWithoutBusiness;
using state::Store;

namespace {

json partiesRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

template <class T>
json partiesOrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json answerOf(const stock::PartySaveResult& r) {
  if (!r.ok) return partiesRefused(r.error.value_or("It was not saved."));
  return json{{"ok", true}};
}

// --- Customers and suppliers ---

// A credit limit as whole cents, or as the money text typed (in units: "1,250.00"). None given
// is none set; one that cannot be read, or is negative or too large, is refused with its
// sentence.
std::int64_t creditLimitOf(const json& given) {
  if (!given.is_object() || !given.contains("credit_limit") || given["credit_limit"].is_null()) return 0;
  try {
    return args::money(given["credit_limit"]).value_or(0);
  } catch (const data::InvalidValue& e) {
    if (e.what() == data::AMOUNT_NEGATIVE) throw data::InvalidValue("A credit limit cannot be negative.");
    throw data::InvalidValue(std::string("Check the credit limit. ") + e.what());
  }
}

std::int64_t versionOf(const json& given) { return args::wholeField(given, "version").value_or(1); }

// The record as the editor sends it (the table's field names). The business is never read
// from it.
data::Customer customerFrom(const json& given) {
  data::Customer c;
  c.id = args::textOr(given, "id");
  c.name = args::textOr(given, "name");
  c.phone = args::text(given, "phone");
  c.email = args::text(given, "email");
  c.vatNumber = args::text(given, "vat_number");
  c.tin = args::text(given, "tin");
  c.addressLine1 = args::text(given, "address_line1");
  c.city = args::text(given, "city");
  c.creditLimit = creditLimitOf(given);
  c.active = args::flag(given, "active").value_or(true);
  c.createdAt = args::text(given, "created_at");
  c.version = versionOf(given);
  return c;
}

// The clearance fields travel with the record but are never written from it.
stock::Supplier supplierFrom(const json& given) {
  stock::Supplier s;
  s.id = args::textOr(given, "id");
  s.name = args::textOr(given, "name");
  s.tin = args::text(given, "tin");
  s.vatNumber = args::text(given, "vat_number");
  s.address = args::text(given, "address");
  s.phone = args::text(given, "phone");
  s.email = args::text(given, "email");
  s.active = args::flag(given, "active").value_or(true);
  s.createdAt = args::text(given, "created_at");
  s.version = versionOf(given);
  return s;
}

}  // namespace

// saveCustomer(customer with the version it was opened at) → {ok} or {ok false, error}.
json saveCustomer(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return partiesRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  if (!given.is_object()) return partiesRefused("A customer needs a name.");
  data::Customer customer;
  try {
    customer = customerFrom(given);
  } catch (const data::InvalidValue& e) {
    return partiesRefused(e.what());
  }
  return answerOf(stock::saveCustomer(st->ctx->db(), state::workScope(*st), customer));
}

// saveSupplier(supplier with the version it was opened at) → {ok} or {ok false, error}.
json saveSupplier(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return partiesRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  if (!given.is_object()) return partiesRefused("A supplier needs a name.");
  return answerOf(stock::saveSupplier(st->ctx->db(), state::workScope(*st), supplierFrom(given)));
}

// customersOnFile() → the active customers; empty when no business is open.
json customersOnFile(Store& store, const json&) {
  const auto st = store.state();
  json out = json::array();
  if (!st->ctx) return out;
  for (const data::Customer& c : stock::customersOnFile(st->ctx->db(), state::workScope(*st))) {
    out.push_back(state::customerView(c));
  }
  return out;
}

// --- Supplier invoices and expenses ---

namespace {

std::optional<stock::NewSupplierDetails> supplierDetailsFrom(const json& given) {
  if (!given.is_object()) return std::nullopt;
  return stock::NewSupplierDetails{args::text(given, "tin"), args::text(given, "address"), args::text(given, "phone")};
}

// Line n of an invoice; 0 for the one line of a single expense.
[[noreturn]] void notWholeCents(std::size_t n) {
  if (n == 0) throw stock::StockError("An amount must be a whole number of cents.");
  throw stock::StockError("Line " + std::to_string(n) + ": an amount must be a whole number of cents.");
}

// Figures typed in units on line n, read by their reader; a refusal names the line.
template <class Read>
auto typedOnLine(std::size_t n, Read read) {
  try {
    return read();
  } catch (const data::InvalidValue& e) {
    if (n == 0) throw stock::StockError(e.what());
    throw stock::StockError("Line " + std::to_string(n) + ": " + e.what());
  }
}

// An amount of a line: whole cents; a fraction of a cent is refused before anything is read
// further (the capture refuses negative amounts itself, in its own order).
std::int64_t lineCents(const json& line, const char* key, std::size_t n) {
  if (!args::given(line, key)) return 0;
  if (auto cents = args::whole(line[key])) return *cents;
  if (line[key].is_string()) return typedOnLine(n, [&] { return args::money(line[key]).value_or(0); });
  notWholeCents(n);
}

std::optional<std::int64_t> optionalLineWhole(const json& line, const char* key, std::size_t n) {
  if (!args::given(line, key)) return std::nullopt;
  if (auto v = args::whole(line[key])) return *v;
  if (line[key].is_string()) {
    const bool isQuantity = std::string_view(key) == "qtyMilli";
    return typedOnLine(n, [&] { return isQuantity ? args::quantity(line[key]) : args::money(line[key]); });
  }
  notWholeCents(n);
}

stock::ExpenseLineInput expenseLineFrom(const json& line, std::size_t n) {
  stock::ExpenseLineInput l;
  l.accountCode = args::textOr(line, "accountCode");
  l.description = args::text(line, "description");
  l.qtyMilli = optionalLineWhole(line, "qtyMilli", n);
  l.unitPrice = optionalLineWhole(line, "unitPrice", n);
  l.netAmount = lineCents(line, "netAmount", n);
  l.vatAmount = lineCents(line, "vatAmount", n);
  l.vatClaimable = args::flag(line, "vatClaimable").value_or(false);
  if (line.is_object() && line.contains("job") && line["job"].is_object()) {
    const json& job = line["job"];
    stock::JobTag tag;
    tag.contractId = args::textOr(job, "contractId");
    tag.billNo = args::wholeField(job, "billNo");
    if (!tag.contractId.empty()) l.job = tag;
  }
  return l;
}

stock::ExpenseInvoiceInput invoiceFrom(const json& given) {
  stock::ExpenseInvoiceInput in;
  in.date = args::textOr(given, "date");
  in.supplier = args::textOr(given, "supplier");
  in.reference = args::textOr(given, "reference");
  in.paidFrom = args::textOr(given, "paidFrom");
  in.supplierVatNumber = args::textOr(given, "supplierVatNumber");
  if (given.is_object() && given.contains("supplierDetails")) in.supplierDetails = supplierDetailsFrom(given["supplierDetails"]);
  if (given.is_object() && given.contains("lines") && given["lines"].is_array()) {
    std::size_t n = 0;
    for (const json& line : given["lines"]) in.lines.push_back(expenseLineFrom(line, ++n));
  }
  return in;
}

}  // namespace

// addExpenseInvoice(invoice) → the new document id. Refusals, and the want of an open business,
// are thrown sentences.
json addExpenseInvoice(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx || !state::workScope(*st).hasBusiness()) refuseWithoutBusiness();
  const stock::ExpenseInvoiceInput input = invoiceFrom(args::at(arguments, 0));
  // Dated into a signed-off reconciliation, an expense is posted only when its person may do the
  // accounting and confirmed it; the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, args::at(arguments, 0));
  return partiesOrNull(stock::addExpenseInvoice(st->ctx->db(), state::workScope(*st), input, plant::tagExpenseWithJobs));
}

// addExpense({date, supplier, reference, paidFrom, supplierVatNumber, accountCode, description,
// netAmount, vatAmount, vatClaimable}): an invoice of that one line.
json addExpense(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx || !state::workScope(*st).hasBusiness()) refuseWithoutBusiness();
  const json& given = args::at(arguments, 0);
  const stock::ExpenseLineInput line = expenseLineFrom(given, 0);
  stock::SingleExpenseInput in;
  in.date = args::textOr(given, "date");
  in.supplier = args::textOr(given, "supplier");
  in.reference = args::textOr(given, "reference");
  in.paidFrom = args::textOr(given, "paidFrom");
  in.supplierVatNumber = args::textOr(given, "supplierVatNumber");
  in.accountCode = line.accountCode;
  in.description = line.description;
  in.netAmount = line.netAmount;
  in.vatAmount = line.vatAmount;
  in.vatClaimable = line.vatClaimable;
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  return partiesOrNull(stock::addExpense(st->ctx->db(), state::workScope(*st), in));
}

// reverseExpense({expenseId, date, reason}) → {ok, lines, date, datedToday} or {ok false, error}.
json reverseExpense(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return partiesRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  const stock::ReverseExpenseResult r = stock::reverseExpense(
      st->ctx->db(), state::workScope(*st),
      {args::textOr(given, "expenseId"), args::textOr(given, "date"), args::textOr(given, "reason")});
  if (!r.ok) return partiesRefused(r.error.value_or("The expense was not reversed."));
  return json{{"ok", true}, {"lines", r.lines}, {"date", r.date}, {"datedToday", partiesOrNull(r.datedToday)}};
}

// editExpenseDetails({expenseId, reference, descriptions {line id: text}, reason}) → {ok, changes}
// or {ok false, error}.
json editExpenseDetails(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return partiesRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  stock::EditExpenseDetailsInput in;
  in.expenseId = args::textOr(given, "expenseId");
  in.reference = args::textOr(given, "reference");
  in.reason = args::textOr(given, "reason");
  if (given.is_object() && given.contains("descriptions") && given["descriptions"].is_object()) {
    for (const auto& [lineId, text] : given["descriptions"].items()) {
      if (text.is_string()) in.descriptions[lineId] = text.get<std::string>();
    }
  }
  const stock::DetailsChangeResult r = stock::editExpenseDetails(st->ctx->db(), state::workScope(*st), in);
  if (!r.ok) return partiesRefused(r.error.value_or("The details were not changed."));
  return json{{"ok", true}, {"changes", r.changes}};
}

// correctExpense({expenseId, reason, invoice}) → {ok, documentId, date, datedToday} or
// {ok false, error}.
json correctExpense(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return partiesRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  stock::CorrectExpenseInput in;
  in.expenseId = args::textOr(given, "expenseId");
  in.reason = args::textOr(given, "reason");
  in.invoice = invoiceFrom(given.is_object() && given.contains("invoice") ? given["invoice"] : json());
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  const stock::CorrectExpenseResult r =
      stock::correctExpense(st->ctx->db(), state::workScope(*st), in, plant::tagExpenseWithJobs);
  if (!r.ok) return partiesRefused(r.error.value_or("The expense was not corrected."));
  return json{{"ok", true}, {"documentId", r.documentId}, {"date", r.date}, {"datedToday", partiesOrNull(r.datedToday)}};
}

// --- Goods received ---

namespace {

stock::ReceiveGoodsOptions receiveOptionsFrom(const json& given) {
  stock::ReceiveGoodsOptions o;
  if (args::given(given, "netMinor")) {
    // A fraction of a cent is refused by the receipt itself, as a negative amount is; the
    // figures typed in units are read by the money reader.
    if (given["netMinor"].is_string()) {
      try {
        o.netMinor = args::money(given["netMinor"]);
      } catch (const data::InvalidValue& e) {
        throw stock::StockError(std::string("Check the invoice amount. ") + e.what());
      }
    } else {
      o.netMinor = args::whole(given["netMinor"]).value_or(-1);
    }
  }
  o.expiry = args::text(given, "expiry");
  o.batchRef = args::text(given, "batchRef");
  o.paidFrom = args::text(given, "paidFrom");
  o.supplierChargedVat = args::flag(given, "supplierChargedVat");
  o.vatClaimable = args::flag(given, "vatClaimable");
  o.supplierName = args::text(given, "supplierName");
  o.supplierVatNumber = args::text(given, "supplierVatNumber");
  if (given.is_object() && given.contains("supplierDetails")) o.supplierDetails = supplierDetailsFrom(given["supplierDetails"]);
  o.invoiceNo = args::text(given, "invoiceNo");
  return o;
}

}  // namespace

// receiveGoods(productId, thousandths, unit cost or null, options) → null, or with
// options.buyingUnitId (the quantity then the count of the unit, the cost the price of one)
// {stockQtyMilli, boughtAs}; refusals, and the want
// of an open business and branch, are thrown sentences. The store's context is read again
// afterwards (quantities, the cost price).
json receiveGoods(Store& store, const json& arguments) {
  const auto st = store.state();
  if (const stock::StockScope scope = state::workScope(*st); !st->ctx || !scope.hasBusiness() || !scope.hasBranch()) {
    refuseWithoutBusiness();
  }
  const std::string productId = args::textValue(args::at(arguments, 0)).value_or("");
  // Whole thousandths and cents, or the figures typed in units; what cannot be read is refused.
  std::int64_t qty = 0;
  std::optional<std::int64_t> unitCost;
  try {
    qty = args::quantity(args::at(arguments, 1)).value_or(0);
  } catch (const data::InvalidValue& e) {
    throw stock::StockError(std::string("Check the quantity. ") + e.what());
  }
  if (const json& cost = args::at(arguments, 2); !cost.is_null()) {
    if (cost.is_number() && !args::whole(cost) && std::fabs(cost.get<double>()) < 9.2e18) {
      throw stock::StockError("A cost must be a whole number of cents.");
    }
    try {
      unitCost = args::money(cost);
    } catch (const data::InvalidValue& e) {
      throw stock::StockError(std::string("Check the cost. ") + e.what());
    }
  }
  stock::ReceiveGoodsOptions options = receiveOptionsFrom(args::at(arguments, 3));
  // Booked by a buying unit: the quantity given is the count of the unit and the cost the price
  // of one; everything else is worked out from the unit as stored, whatever the page sent.
  if (const auto unitId = args::text(args::at(arguments, 3), "buyingUnitId"); unitId && !unitId->empty()) {
    const auto offered = st->catalogue().extensions(stock::RECEIVE_BY_BUYING_UNIT);
    if (offered.empty()) throw stock::StockError("That buying unit could no longer be found.");
    const stock::ReceivedInUnits figures = (*offered.front())(*st, productId, *unitId, qty, unitCost);
    qty = figures.stockQtyMilli;
    unitCost = figures.unitCostMinor;
    options.netMinor = figures.netMinor;
    options.boughtAs = figures.boughtAs;
  }
  const bool byUnit = options.boughtAs.has_value();
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, args::at(arguments, 3));
  const auto received = stock::receiveGoods(st->ctx->db(), state::workScope(*st), productId, qty, unitCost, options);
  if (received) store.call("reloadContext");
  // By a buying unit the answer says what was booked, for the note and the audit trail.
  if (received && byUnit) return json{{"stockQtyMilli", qty}, {"boughtAs", *options.boughtAs}};
  return nullptr;
}

// editDeliveryDetails({id, invoiceNo, supplierVatNumber, reason}) → {ok, changes} or {ok false,
// error}.
json editDeliveryDetails(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return partiesRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  const stock::DetailsChangeResult r = stock::editDeliveryDetails(
      st->ctx->db(), state::workScope(*st),
      {args::textOr(given, "id"), args::textOr(given, "invoiceNo"), args::textOr(given, "supplierVatNumber"),
       args::textOr(given, "reason")});
  if (!r.ok) return partiesRefused(r.error.value_or("The details were not changed."));
  return json{{"ok", true}, {"changes", r.changes}};
}

// correctDelivery(correction) → {ok, correctedId, date, datedToday, toCostOfSales} or {ok false,
// error}.
json correctDelivery(Store& store, const json& arguments) {
  const auto st = store.state();
  if (!st->ctx) return partiesRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  stock::DeliveryCorrection c;
  c.id = args::textOr(given, "id");
  c.reason = args::textOr(given, "reason");
  c.date = args::text(given, "date");
  // Amounts that are no whole number of cents are refused with the amounts' own sentence.
  // Figures typed in units are read by the money reader; what it refuses is refused with its
  // sentence.
  try {
    c.netMinor = given.is_object() && given.contains("netMinor") && given["netMinor"].is_string()
                     ? args::money(given["netMinor"]).value_or(0)
                     : args::wholeField(given, "netMinor").value_or(0);
    c.vatMinor = given.is_object() && given.contains("vatMinor") && given["vatMinor"].is_string()
                     ? args::money(given["vatMinor"]).value_or(0)
                     : args::wholeField(given, "vatMinor").value_or(-1);
  } catch (const data::InvalidValue& e) {
    return partiesRefused(e.what());
  }
  c.vatClaimable = args::flag(given, "vatClaimable").value_or(false);
  c.paidFrom = args::textOr(given, "paidFrom");
  c.supplierName = args::textOr(given, "supplierName");
  c.supplierVatNumber = args::textOr(given, "supplierVatNumber");
  c.invoiceNo = args::textOr(given, "invoiceNo");
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  const stock::DeliveryCorrected r = stock::correctDelivery(st->ctx->db(), state::workScope(*st), c);
  if (!r.ok) return partiesRefused(r.error.value_or("The delivery was not corrected."));
  return json{{"ok", true},
              {"correctedId", r.correctedId},
              {"date", r.date},
              {"datedToday", partiesOrNull(r.datedToday)},
              {"toCostOfSales", r.toCostOfSales}};
}

}  // namespace kestro::stock::actions
