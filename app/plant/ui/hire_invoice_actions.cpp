/*
 * Turns worked-out hire charges into sales on account at the till, for one note or for a whole
 * month end. Both actions find the open business, load the note, have prepareHireInvoice work out
 * its charges and pass the build to issueHireInvoice, the one place that rings up the sale. The
 * record of the invoice is written by a callback run within that sale, so its figures come from
 * the sale as rung up, not from the build.
 */
#include "app/plant/ui/hire_invoice_actions.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/fiscal/vat.h"
#include "app/plant/hire_invoice.h"
#include "app/plant/ui/plant_scope.h"
#include "app/sales/ui/account_sale.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/state.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* NOTE_LOST = "That dispatch note could no longer be found.";

json refusal(const std::string& sentence) { return {{"ok", false}, {"error", sentence}}; }

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : " ") + t;
  return out;
}

// Refusals a month end passes over without a word: the note is finished or already invoiced to then.
bool alreadyDone(const std::string& refusalText) {
  // The match is on the wording itself, whole for the first sentence and by its opening for the
  // second. If either refusal is reworded where it is made, finished notes start to appear in the
  // skipped list.
  return refusalText == "Its final invoice has been issued." || refusalText.rfind("It is already invoiced to ", 0) == 0;
}

}  // namespace

json issueHireInvoice(state::Store& store, const PlantScope& scope, const HireNoteData& d,
                      const HireInvoiceBuild& build) {
  if (!build.unpriced.empty()) return refusal(joined(build.unpriced));
  if (build.charges.empty()) return refusal("There is nothing to invoice on it.");
  const auto st = store.state();
  // The charges use the till's own cart and a failure clears it, so a sale half rung up there must
  // be finished first.
  if (!sales::tillSale(*st).cart.empty()) return refusal(sales::SALE_IN_PROGRESS);
  if (!d.note.customerId) return refusal("Only a hire to a customer is invoiced.");
  data::DbHandle& db = st->ctx->db();
  const auto customer = data::CoreRepository(db).customerById(*d.note.customerId);
  if (!customer || customer->businessId != scope.businessId) return refusal("The customer could no longer be found.");
  const auto& business = st->loaded().business;
  if (!business) return refusal("No business is open.");

  const data::Product hireProduct = ensureHireProduct(db, scope.businessId, false);
  const data::Product recoveryProduct = ensureHireProduct(db, scope.businessId, true);
  const std::int64_t vatBp = business->vatRegistered ? fiscal::standardVatBpOn(scope.today) : 0;
  std::vector<sales::AccountSaleLine> lines;
  for (const HireCharge& c : build.charges) {
    // Charges are before VAT while the till's prices may include it, so each net amount becomes
    // the unit price that suits the business's setting. A business not registered for VAT passes a
    // rate of 0.
    lines.push_back({isRecoveryCharge(c.kind) ? recoveryProduct : hireProduct, cutDescription(c.description),
                     sales::unitPriceForNet(c.amountMinor, vatBp, business->vatRegistered, business->pricesIncludeVat),
                     business->baseCurrency});
  }

  HireInvoiceWritten written;
  // Runs inside ringUpOnAccount on its transaction handle, so a failure here undoes the sale too.
  // `written` is captured by reference because the deposit applied is needed once the call has
  // returned.
  const auto within = [&](data::DbHandle& tx, const sales::SaleView& sale) {
    HireSale s;
    s.saleId = sale.sale.id;
    const auto ms = base::instantMillis(sale.sale.timestamp);
    s.saleDay = ms ? data::localDate(*ms) : scope.today;
    s.currency = business->baseCurrency;
    s.totalMinor = sale.sale.grandTotal;
    s.vatMinor = sale.sale.vatTotal;
    for (const sales::SaleViewLine& l : sale.lines) {
      // lineTotal has VAT in it: a line of 115.00 with 15.00 of VAT counts as 100.00. A line of
      // any other product adds to neither sum.
      const std::int64_t net = l.line.lineTotal - l.line.vatAmount;
      if (l.line.productId == recoveryProduct.id) {
        s.recoveredNetMinor += net;
      } else if (l.line.productId == hireProduct.id) {
        s.hireNetMinor += net;
      }
    }
    written = recordHireInvoice(tx, scope, d, build, s);
  };
  try {
    const sales::SaleView sale = sales::ringUpOnAccount(store, lines, *customer, within);
    return {{"ok", true},
            {"saleId", sale.sale.id},
            {"totalMinor", sale.sale.grandTotal},
            {"depositAppliedMinor", written.depositAppliedMinor}};
  } catch (const std::exception& e) {
    return refusal(e.what());
  }
}

json invoiceHireAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return refusal("No business is open.");
  const std::string dispatchId = args::textValue(args::at(a, 0)).value_or("");
  OptText day = args::textValue(args::at(a, 1));
  // An empty day means the same as no day: the final invoice.
  if (day && day->empty()) day.reset();
  HireService hire(st->ctx->db());
  const auto d = hire.noteData(scope->businessId, dispatchId);
  if (!d) return refusal(NOTE_LOST);
  if (d->note.destKind != "customer" || !d->note.customerId) {
    return refusal("Only a hire to a customer is invoiced. Our own sites are charged to the job.");
  }
  const PreparedInvoice p = prepareHireInvoice(*d, day, hire.hasSundaysFree(*d->note.customerId),
                                               localMinuteText(store.clock().now()));
  if (p.refusal) return refusal(*p.refusal);
  return issueHireInvoice(store, *scope, *d, p.build);
}

json invoiceMonthEndHiresAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return refusal("No business is open.");
  const std::string day = args::textValue(args::at(a, 0)).value_or("");
  const auto start = isIsoDay(day) ? wallMinutes(day) : std::nullopt;
  if (!start) return refusal("Give the month end to invoice to.");
  // Midnight at the end of the chosen day, compared with outAt as text. For 2026-03-31, a hire
  // that went out late on the 31st is in, and one that went out on 2026-04-01 is left for the next
  // month.
  const std::string dayEnd = wallMinuteText(*start + 24 * 60);
  data::DbHandle& db = st->ctx->db();
  json done = json::array();
  json skipped = json::array();
  std::vector<DispatchNote> notes = EquipmentService(db).dispatchNotes(scope->businessId);
  // Oldest first, so the invoices come out in the order the hires went out.
  for (auto n = notes.rbegin(); n != notes.rend(); ++n) {
    if (n->destKind != "customer" || !n->customerId || n->outAt >= dayEnd) continue;
    // Read again for each note: the invoice before it may have changed what the till holds.
    HireService hire(db);
    const auto d = hire.noteData(scope->businessId, n->id);
    if (!d) continue;
    const PreparedInvoice p = prepareHireInvoice(*d, day, hire.hasSundaysFree(*n->customerId),
                                                 localMinuteText(store.clock().now()));
    if (p.refusal) {
      if (!alreadyDone(*p.refusal)) skipped.push_back({{"number", n->number}, {"why", *p.refusal}});
      continue;
    }
    // With no charge and nothing unpriced there is nothing to report. A note with something
    // unpriced goes on, so that issueHireInvoice refuses it and the reasons reach the skipped
    // list.
    if (p.build.charges.empty() && p.build.unpriced.empty()) continue;
    // Each note is a sale of its own: a refusal joins the skipped list and the loop goes on, with
    // the invoices already issued left standing.
    const json r = issueHireInvoice(store, *scope, *d, p.build);
    if (r.value("ok", false)) {
      done.push_back({{"number", n->number}, {"totalMinor", r["totalMinor"]}});
    } else {
      skipped.push_back({{"number", n->number}, {"why", r.value("error", std::string("That was not done."))}});
    }
  }
  return {{"ok", true}, {"done", done}, {"skipped", skipped}};
}

}  // namespace kestro::plant
