// The reprint actions: the till's recent sales to choose from, a stored sale loaded for its
// copy, and the newest sale again. Each answers the sale with its receipt document, so the
// dialog shows and prints exactly what C++ built.
#include "app/sales/ui/actions_reprint.h"

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/data/permissions.h"
#include "app/documents/invoice.h"
#include "app/documents/print_helpers.h"
#include "app/documents/qr.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/state/audit.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Widens each byte to an int so it leaves as a JSON number: a byte of 0x1B becomes 27. An empty
// buffer gives an empty array, not null.
json reprintByteList(const documents::Bytes& bytes) {
  json list = json::array();
  for (const auto b : bytes) list.push_back(static_cast<int>(b));
  return list;
}

// Falls back to an empty label when no till is loaded, so the caller needs no check of its own.
std::string tillLabelOf(const state::StoreState& st) {
  const auto& till = st.loaded().till;
  return till ? till->till.deviceLabel : std::string();
}

}  // namespace

std::optional<documents::PrintSale> storedSale(data::DbHandle& db, const std::string& businessId,
                                               const std::string& saleId) {
  // An empty id ends here before any query is made, which covers the caller that got no usable
  // argument.
  if (saleId.empty()) return std::nullopt;
  data::CoreRepository repos(db);
  const auto stored = repos.saleForReprint(saleId);
  // A sale of another business gives the same empty result as a missing one, so the caller cannot
  // tell the two apart.
  if (!stored || stored->sale.businessId != businessId) return std::nullopt;
  // The product lookup borrows `repos` by reference, so it is usable only while this function runs
  // and must not be kept beyond it.
  return documents::printSaleOf(*stored, [&repos](const std::string& id) { return repos.productById(id); });
}

json receiptDocument(const state::StoreState& st, data::DbHandle& db, const documents::PrintSale& sale,
                     std::optional<std::int64_t> reprintedAtMs, bool installedApp) {
  const auto& loaded = st.loaded();
  // The dereferences below rely on this check: business, branch, till and signed-in person must
  // all be present, or the answer is a JSON null in place of a document.
  if (!loaded.business || !loaded.branch || !loaded.till || !st.currentStaff) return nullptr;
  const data::Business& business = *loaded.business;

  fiscal::FiscalService fiscal(db, fiscal::clockOf(db.clock()));
  // A sale may have no fiscal record, and a record may have no fiscal day. Either way `dayNo`
  // stays empty, and the document is still built.
  std::optional<fiscal::FiscalReceiptRecord> record = fiscal.forSale(sale.sale.id);
  std::optional<std::int64_t> dayNo;
  if (record && record->fiscalDayId) {
    if (const auto day = fiscal.dayById(*record->fiscalDayId)) dayNo = day->fiscalDayNo;
  }
  std::optional<data::Customer> customer;
  if (sale.sale.customerId) customer = data::CoreRepository(db).customerById(*sale.sale.customerId);

  // One set of inputs feeds the HTML element, the thermal data and the on-screen view, so the
  // three cannot differ in sale, customer or copy time.
  const documents::ReceiptInputs in{sale,          business, *loaded.branch, tillLabelOf(st), st.currentStaff->name,
                                    reprintedAtMs, customer, record};
  const std::string element = documents::receiptElementHtml(in);
  const std::int64_t width = business.receiptWidthMm;
  const documents::ReceiptPrintData printData = documents::receiptPrintData(in);
  // One cash payment is enough. A sale paid by card and then cash goes from false to true and
  // stays true, so a split payment still opens the drawer.
  bool cash = false;
  for (const auto& p : sale.payments) cash = cash || p.method == "cash";
  // The printer name is trimmed, so a setting of blanks counts as no printer and leaves `thermal`
  // null below.
  const std::string target(base::trim(business.receiptPrinter.value_or("")));

  json thermal = nullptr;
  // Raw printer bytes are built only in the installed app and with a printer named. Otherwise
  // `thermal` is null, and the page in `printPage` is what remains for printing.
  if (installedApp && !target.empty()) {
    thermal = {{"bytes", reprintByteList(documents::thermalReceiptBytes(printData, documents::receiptColumns(width)))},
               {"target", target},
               {"openDrawer", cash}};
  }
  const documents::InvoiceDocument invoice = documents::buildInvoiceDocument(
      documents::InvoiceInputs{sale, business, *loaded.branch, &loaded.till->till, record, dayNo, customer,
                               reprintedAtMs, loaded.paymentDetails});
  // The presence of a reprint time alone decides between copy and first receipt. There is no
  // separate flag, so a caller making a copy has to pass the moment.
  const bool copy = reprintedAtMs.has_value();
  return json{{"view", documents::receiptViewJson(documents::receiptView(in))},
              {"title", copy ? "Reprint receipt" : "Receipt"},
              {"closeLabel", copy ? "Done" : "New sale"},
              {"elementHtml", element},
              {"printPage", documents::receiptPrintHtml(element, width)},
              {"printLabel", cash && installedApp ? "Print & open drawer" : "Print"},
              {"thermal", thermal},
              {"fellBackText", "Thermal printer unavailable, so the system print dialog was used instead."},
              {"printFailedText", "Print failed"},
              // A buyer registered for VAT needs the full tax invoice to claim the input tax, so
              // whoever serves them may print it.
              {"mayPrintA4", data::hasPermission(st.currentStaff, "printA4") ||
                                 (customer && !base::trimmed(customer->vatNumber.value_or("")).empty())},
              {"a4", {{"html", documents::invoiceHtml(invoice)}, {"jobName", documents::invoiceJobName(invoice)}}},
              {"verificationCode", printData.verificationCode}};
}

namespace {

// A store with a host counts as the installed app. This decides whether thermal bytes are built
// and whether the print label mentions the drawer.
bool installedApp(state::Store& store) { return (store.host() != nullptr); }

// Every copy of a receipt is on the audit trail, whoever made it and from where.
void recordReprint(state::Store& store, const state::StoreState& st, const std::string& businessId,
                   const documents::PrintSale& sale) {
  // The staff id is left empty when nobody is signed in, so the entry is written without a person.
  // The amount in the text is the sale's grand total in the sale's own currency.
  state::writeLegacyAudit(
      st.ctx, businessId, st.currentStaff ? std::optional(st.currentStaff->id) : std::nullopt,
      state::LegacyAuditEntry{
          .action = "reprint",
          .entity = "sale",
          .entityId = sale.sale.id,
          .detail = "Reprinted receipt for sale of " + data::formatMoney(sale.sale.grandTotal, sale.sale.currency)},
      store.clock());
}

// Both reprint actions build their answer here. The current time is always passed, so even the
// newest sale comes back as a copy, titled "Reprint receipt". The `receipt` field is null when
// `receiptDocument` finds the context incomplete, while the sale's own fields are still returned.
json saleWithReceipt(state::Store& store, const state::StoreState& st, const documents::PrintSale& sale) {
  json out = documents::printSaleJson(sale);
  out["receipt"] = receiptDocument(st, st.ctx->db(), sale, store.clock().now(), installedApp(store));
  return out;
}

}  // namespace

json recentSalesForReprintAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto& till = st->loaded().till;
  // Without a database context or a till the answer is an empty array, so the caller can treat it
  // like a till with no sales.
  if (!st->ctx || !till) return json::array();
  // Any sale but the last is loaded as a copy (`loadSaleForReprint`), which only a person who may
  // print A4 documents in the management area may do; the last one anybody selling may reprint.
  const bool mayReprintAny =
      data::hasPermission(st->currentStaff, "manage") && data::hasPermission(st->currentStaff, "printA4");
  json out = json::array();
  for (const auto& s : data::CoreRepository(st->ctx->db()).recentSalesForReprint(till->till.id, 50)) {
    const std::string amount = data::formatMoney(s.grandTotal, s.currency);
    const std::string time = documents::fiscalDateText(s.timestamp);
    // Raw values travel beside their display texts. `searchText` joins the same time and amount
    // that are shown, in lower case, so a search matches what the person sees. A sale without a
    // fiscal receipt number carries null.
    out.push_back({{"id", s.id},
                   {"timestamp", s.timestamp},
                   {"currency", s.currency},
                   {"grand_total", s.grandTotal},
                   {"status", s.status},
                   {"fiscal_receipt_no", s.fiscalReceiptNo ? json(*s.fiscalReceiptNo) : json(nullptr)},
                   {"amountText", amount},
                   {"timeText", time},
                   {"refund", s.status == "refunded"},
                   {"mayReprint", mayReprintAny},
                   {"searchText", data::asciiLower(time + " " + amount)}});
  }
  return out;
}

json loadSaleForReprintAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  // A missing argument becomes an empty id, which `storedSale` answers with nothing, so the action
  // returns null.
  const std::string saleId = args::textValue(args::at(arguments, 0)).value_or("");
  const auto sale = storedSale(st->ctx->db(), *businessId, saleId);
  if (!sale) return nullptr;
  json out = saleWithReceipt(store, *st, *sale);
  // The audit entry follows the build, so a document that throws while being built leaves no
  // reprint on the trail.
  recordReprint(store, *st, *businessId, *sale);
  return out;
}

json reprintLastSaleAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  const auto& till = st->loaded().till;
  if (!st->ctx || !businessId || !till) return nullptr;
  // The till's newest sale supplies just the id. The sale is then loaded again through
  // `storedSale`, which checks the business and fills in the products, so both reprint actions
  // answer in the same shape.
  const auto last = data::CoreRepository(st->ctx->db()).lastSaleForReprint(till->till.id);
  if (!last) return nullptr;
  const auto sale = storedSale(st->ctx->db(), *businessId, last->id);
  if (!sale) return nullptr;
  json out = saleWithReceipt(store, *st, *sale);
  recordReprint(store, *st, *businessId, *sale);
  return out;
}

}  // namespace kestro::sales
