// The reprint actions: the till's recent sales to choose from, a stored sale loaded for its
// copy, and the newest sale again. Each answers the sale with its receipt document, so the
// dialog shows and prints exactly what C++ built.
#include "app/counter/actions_reprint.h"

#include <nlohmann/json.hpp>

#include "app/counter/invoice.h"
#include "app/counter/print_helpers.h"
#include "app/counter/qr.h"
#include "app/data/money.h"
#include "app/data/instants.h"
#include "app/data/number_text.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/state/action_args.h"
#include "app/state/audit.h"
#include "app/state/permissions.h"
#include "app/state/subsystem_actions.h"

namespace kestro::counter {

using nlohmann::json;

namespace {

// Each byte goes out as a JSON number because printer bytes need not be valid UTF-8, which a JSON
// string has to be. The bytes 27 and 64 become [27, 64].
json reprintByteList(const Bytes& bytes) {
  json list = json::array();
  for (const auto b : bytes) list.push_back(static_cast<int>(b));
  return list;
}

std::string tillLabelOf(const state::StoreState& st) {
  const auto& till = st.loaded().till;
  return till ? till->till.deviceLabel : std::string();
}

}  // namespace

// Loads a sale by its id and turns it into the printable form, with products looked up through the
// same services, so a caller inside a transaction reads both from there. Both reprint actions that
// load a sale come through here and so share its business check.
std::optional<PrintSale> storedSale(state::Services& services, const std::string& businessId, const std::string& saleId) {
  // An empty id is answered without a query.
  if (saleId.empty()) return std::nullopt;
  const auto stored = services.repos.saleForReprint(saleId);
  // A sale of another business gives the same answer as a missing one, so the caller cannot tell
  // that the id exists.
  if (!stored || stored->sale.businessId != businessId) return std::nullopt;
  return printSaleOf(*stored, [&services](const std::string& id) { return services.repos.productById(id); });
}

json receiptDocument(const state::StoreState& st, state::Services& services, const PrintSale& sale,
                     std::optional<std::int64_t> reprintedAtMs, bool installedApp) {
  const auto& loaded = st.loaded();
  // Everything below dereferences these four without a further check. When one is absent the whole
  // document is null, and saleWithReceipt then still answers the sale, with a null receipt.
  if (!loaded.business || !loaded.branch || !loaded.till || !st.currentStaff) return nullptr;
  const data::Business& business = *loaded.business;

  std::optional<fiscal::FiscalReceiptRecord> record = services.fiscal.forSale(sale.sale.id);
  std::optional<std::int64_t> dayNo;
  // The day number stays empty when the sale has no fiscal record, the record names no day or the
  // day is not found. The invoice is built in each case.
  if (record && record->fiscalDayId) {
    if (const auto day = services.fiscal.dayById(*record->fiscalDayId)) dayNo = day->fiscalDayNo;
  }
  std::optional<data::Customer> customer;
  if (sale.sale.customerId) customer = services.repos.customerById(*sale.sale.customerId);

  // One set of inputs feeds the on-screen view, the HTML and the thermal data, so the three agree.
  // The staff name is that of whoever is signed in now, not one read from the sale.
  const ReceiptInputs in{sale, business, *loaded.branch, tillLabelOf(st), st.currentStaff->name, reprintedAtMs,
                         customer, record};
  const std::string element = receiptElementHtml(in);
  const std::int64_t width = business.receiptWidthMm;
  const ReceiptPrintData printData = receiptPrintData(in);
  bool cash = false;
  // One cash payment among several is enough: a sale paid part by card and part in cash counts as
  // cash.
  for (const auto& p : sale.payments) cash = cash || p.method == "cash";
  // A printer setting that is missing or only blanks ends up as an empty target, which leaves
  // thermal null below.
  const std::string target(data::trimBlanks(business.receiptPrinter.value_or("")));

  json thermal = nullptr;
  if (installedApp && !target.empty()) {
    thermal = {{"bytes", reprintByteList(thermalReceiptBytes(printData, receiptColumns(width)))},
               {"target", target},
               {"openDrawer", cash}};
  }
  const InvoiceDocument invoice = buildInvoiceDocument(InvoiceInputs{sale, business, *loaded.branch, &loaded.till->till,
                                                                     record, dayNo, customer, reprintedAtMs,
                                                                     loaded.paymentDetails});
  // The presence of the moment, not its value, makes the document a copy. It picks the title and
  // the close label here, and the same moment goes into the receipt and invoice inputs above.
  const bool copy = reprintedAtMs.has_value();
  return json{{"view", receiptViewJson(receiptView(in))},
              {"title", copy ? "Reprint receipt" : "Receipt"},
              {"closeLabel", copy ? "Done" : "New sale"},
              {"elementHtml", element},
              {"printPage", receiptPrintHtml(element, width)},
              {"printLabel", cash && installedApp ? "Print & open drawer" : "Print"},
              {"thermal", thermal},
              {"fellBackText", "Thermal printer unavailable, so the system print dialog was used instead."},
              {"printFailedText", "Print failed"},
              {"mayPrintA4", state::hasPermission(st.currentStaff, "printA4")},
              {"a4", {{"html", invoiceHtml(invoice)}, {"jobName", invoiceJobName(invoice)}}},
              {"verificationCode", printData.verificationCode}};
}

}  // namespace kestro::counter

namespace kestro::state {

using nlohmann::json;

namespace {

// A store counts as the installed app when its options carry a host.
bool installedApp(Store& store) { return static_cast<bool>(store.options().host); }

// recentSalesForReprint() → this till's completed and refunded sales, newest first, at most 50,
// each with its amount and time as the dialog shows and searches them.
json recentSalesForReprint(Store& store, const json&) {
  const auto st = store.state();
  const auto& till = st->loaded().till;
  // Without a context or a till the answer is an empty array, where the other two actions answer
  // null.
  if (!st->ctx || !till) return json::array();
  json out = json::array();
  for (const auto& s : st->ctx->svc().repos.recentSalesForReprint(till->till.id, 50)) {
    // Both texts are used twice, for display and joined in searchText. That text has its ASCII
    // letters lower-cased, so a search term must be lower-cased the same way to match.
    const std::string amount = data::formatMoney(s.grandTotal, s.currency);
    const std::string time = counter::fiscalDateText(s.timestamp);
    out.push_back({{"id", s.id},
                   {"timestamp", s.timestamp},
                   {"currency", s.currency},
                   {"grand_total", s.grandTotal},
                   {"status", s.status},
                   {"fiscal_receipt_no", s.fiscalReceiptNo ? json(*s.fiscalReceiptNo) : json(nullptr)},
                   {"amountText", amount},
                   {"timeText", time},
                   {"refund", s.status == "refunded"},
                   {"searchText", data::asciiLower(time + " " + amount)}});
  }
  return out;
}

// Passing the clock's present time makes the receipt a copy for both callers. They must have
// checked st.ctx first, since it is dereferenced here.
json saleWithReceipt(Store& store, const StoreState& st, const counter::PrintSale& sale) {
  json out = counter::printSaleJson(sale);
  out["receipt"] = counter::receiptDocument(st, st.ctx->svc(), sale, store.clock().now(), installedApp(store));
  return out;
}

// loadSaleForReprint(saleId) → the sale with its receipt document, or null; a copy made is
// recorded as a reprint.
json loadSaleForReprint(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  // An argument that yields no text becomes an empty id, which storedSale answers with none, so
  // the action returns null.
  const std::string saleId = args::textValue(args::at(arguments, 0)).value_or("");
  const auto sale = counter::storedSale(st->ctx->svc(), *businessId, saleId);
  if (!sale) return nullptr;
  // The answer is built before the audit entry is written, so a failure while building leaves no
  // record of a reprint. A sale that was not found has already returned above.
  json out = saleWithReceipt(store, *st, *sale);
  writeLegacyAudit(st->ctx, businessId, st->currentStaff ? std::optional(st->currentStaff->id) : std::nullopt,
                   LegacyAuditEntry{.action = "reprint",
                                    .entity = "sale",
                                    .entityId = sale->sale.id,
                                    .detail = "Reprinted receipt for sale of " +
                                              data::formatMoney(sale->sale.grandTotal, sale->sale.currency)},
                   store.clock());
  return out;
}

// reprintLastSale() → the newest reprintable sale of this till with its receipt, or null.
json reprintLastSale(Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const auto& till = st->loaded().till;
  if (!st->ctx || !businessId || !till) return nullptr;
  // Only the id is taken from this row. The sale is loaded again through storedSale, which adds
  // the business check and the products.
  const auto last = st->ctx->svc().repos.lastSaleForReprint(till->till.id);
  if (!last) return nullptr;
  const auto sale = counter::storedSale(st->ctx->svc(), *businessId, last->id);
  if (!sale) return nullptr;
  return saleWithReceipt(store, *st, *sale);
}

}  // namespace

// The handlers are local to this file, so an action not added here cannot be reached by its name.
void registerReprintActions(ActionRegistry& r) {
  r.add("recentSalesForReprint", recentSalesForReprint);
  // A copy of any sale is for a person who may print A4 copies, at the counter too.
  r.add("loadSaleForReprint", loadSaleForReprint, AtCounter::SameAsManagement);
  r.add("reprintLastSale", reprintLastSale);
}

}  // namespace kestro::state
