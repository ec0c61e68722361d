// Certifying a certificate on its own fiscal tax invoice at the till, and the withholding tax an
// employer deducts from paying it. The certificate's journals and its frozen figures are written
// inside the sale's own transaction, so the invoice, its fiscal receipt and the books stand or fall
// together.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/books/accounting_service.h"
#include "app/books/ledgers.h"
#include "app/contracting/valuations.h"
#include "app/contracting/ui/contract_action_support.h"
#include "app/contracting/ui/valuation_actions.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/fiscal/vat.h"
#include "app/sales/ui/account_sale.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/action_texts.h"
#include "app/state/state.h"
#include "app/stock/till_products.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;
namespace cs = contract_support;

namespace {

// This text and the next each serve twice: as a refusal before the sale starts, and as the
// exception thrown inside it, which certifyValuation's catch turns back into a refusal.
constexpr const char* CERTIFICATE_LOST = "That certificate could no longer be found.";
constexpr const char* ALREADY_CERTIFIED = "It has already been certified.";

// A certificate together with the contract it belongs to, handed out by certificateOf only once
// the contract is known to be the business's.
struct Certifying {
  Contract contract;
  Valuation valuation;
};

// The valuation is found by id alone and its owner settled through the contract. An empty id, a
// missing certificate and another business's certificate all give none.
std::optional<Certifying> certificateOf(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto v = ValuationsService(db).valuation(id);
  if (!v) return std::nullopt;
  auto c = cs::ownContract(db, businessId, v->contractId);
  if (!c) return std::nullopt;
  return Certifying{std::move(*c), std::move(*v)};
}

// Whether a certificate may still be certified. It is asked on the first read and again inside the
// sale, where the answer may have changed.
bool open(const Valuation& v) { return v.status == "draft" || v.status == "valued"; }

// Posts on the handle it is given, so within the sale the entry belongs to the sale's transaction.
// A failure to post is left to travel up, which undoes the sale as well.
std::string postJournal(data::DbHandle& tx, const books::JournalDraft& draft, const cs::Scope& scope) {
  return books::AccountingService(tx).post(draft, scope.businessId, scope.staffId);
}

// The till's own product that carries every certificate's invoice, made on first use.
data::Product contractWorkProduct(data::DbHandle& db, const std::string& businessId) {
  return stock::ensureTillProduct(db, businessId, CONTRACT_WORK_SKU, "Construction work", "Contract work");
}

}  // namespace

// Works out what is due, turns it into a till price and rings up a one-line sale on the employer's
// account. The journals and the certificate's own update are left to the callback named within,
// which the sale runs in its transaction. What can be refused early is refused before the sale
// begins.
json certifyValuation(state::Store& store, const json& arguments) {
  const auto scope = cs::scopeOf(store);
  if (!scope) return cs::refusal(cs::NO_BUSINESS);
  const auto st = store.state();
  data::DbHandle& db = st->ctx->db();
  const BusinessTerms terms = businessTermsOf(*st);
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string by = base::trimmed(args::textValue(args::at(arguments, 1)).value_or(""));

  const auto found = certificateOf(db, scope->businessId, id);
  if (!found) return cs::refusal(CERTIFICATE_LOST);
  const Contract& c = found->contract;
  const Valuation& v = found->valuation;
  if (!open(v)) return cs::refusal(ALREADY_CERTIFIED);
  if (by.empty()) return cs::refusal("Say who certified it: the QS or the architect, as named on the certificate.");
  if (!c.customerId) {
    return cs::refusal("Name the employer on the contract first: the certificate's invoice goes on their account.");
  }
  // The invoice is itself rung up as a sale, so a cart already in use stops the certifying here,
  // before a product or a journal is made.
  if (!sales::tillSale(*st).cart.empty()) return cs::refusal(sales::SALE_IN_PROGRESS);
  const std::string basis = revenueBasis(c, terms.contractRevenue);
  const auto vatBp = certificateVatBp(terms, scope->today);

  std::optional<FiguresBasis> bill;
  // Advances and releases carry their amount in releaseMinor. An interim certificate's amount is
  // worked from the bill, the measured lines and the earlier certificates instead.
  std::int64_t amount = v.releaseMinor;
  if (v.kind == "interim") {
    bill = loadFiguresBasis(db, c);
    if (!bill) return cs::refusal(CERTIFICATE_LOST);
    ValuationsService valuations(db);
    // dueMinor is the amount before VAT. The callback later holds the sale's total less its VAT
    // against the same figure.
    amount = figuresOf(*bill, c, v, valuations.valuations(c.id), linesOf(valuations.valuationLines(c.id), v.id), vatBp).dueMinor;
  }
  if (amount == 0) return cs::refusal("Nothing is due on this certificate.");
  if (amount < 0) {
    return cs::refusal(
        "This certificate would be for less than nothing: the work valued is below what was certified before. "
        "Correct the measurements, or take it up in the next certificate.");
  }
  const auto employer = data::CoreRepository(db).customerById(*c.customerId);
  // customerById is given no business, so a customer of another business has to be ruled out here.
  if (!employer || employer->businessId != scope->businessId) {
    return cs::refusal("The contract's employer could no longer be found among the customers.");
  }

  const data::Product product = contractWorkProduct(db, scope->businessId);
  // The amount due is net, while the till may hold prices with VAT inside. The price is therefore
  // worked back from the net, so that the sale comes out at the amount certified.
  const std::int64_t price =
      sales::unitPriceForNet(amount, vatBp.value_or(0), terms.vatRegistered, terms.pricesIncludeVat);
  const std::string label = certificateLabel(v);
  const std::string memo = label + ", " + c.number + " " + c.title;

  // Refuses by throwing, since a plain return would let the sale stand. Its captures are
  // references to locals of certifyValuation, which stay alive because ringUpOnAccount is called
  // from the same function.
  const auto within = [&](data::DbHandle& tx, const sales::SaleView& sale) {
    // Read again inside the sale's transaction: a second certifying of the same certificate
    // throws here and takes its sale back with it.
    ValuationsService valuations(tx);
    auto now = valuations.valuation(v.id);
    if (!now) throw std::runtime_error(CERTIFICATE_LOST);
    if (!open(*now)) throw std::runtime_error(ALREADY_CERTIFIED);
    // The journals and the certificate take the sale's own day in local time, so they agree with
    // the invoice. Today is used only when the timestamp cannot be read.
    const auto ms = base::instantMillis(sale.sale.timestamp);
    const std::string date = ms ? data::localDate(*ms) : scope->today;
    // The net actually invoiced: a sale of 115000 with 15000 VAT gives 100000.
    const std::int64_t due = sale.sale.grandTotal - sale.sale.vatTotal;
    std::optional<std::string> entry;
    if (now->kind == "interim") {
      const auto all = valuations.valuations(c.id);
      // The certificate, its lines and the contract's other certificates are read again through
      // tx. The contract and the bill's figures are those loaded before the sale.
      const auto figures = figuresOf(*bill, c, *now, all, linesOf(valuations.valuationLines(c.id), v.id), vatBp);
      // The price was set from the earlier read. If measurements have changed since, the fresh
      // figure differs from the invoice and the throw takes the sale back.
      if (figures.dueMinor != due) throw std::runtime_error("The certificate changed while it was being invoiced. Try again.");
      // A valued certificate took its revenue when valued, whatever the basis says now.
      const std::string journalBasis = now->status == "valued" ? std::string("completion") : basis;
      if (journalBasis == "completion") {
        // Work valued at the month end took its revenue then; what changed since is taken now,
        // so the contract asset clears exactly.
        const Valuation* last = lastCertifiedInterim(all);
        // Where the last certified interim stood, or nought for the first one.
        const std::int64_t lastGross = last ? last->grossToDateMinor.value_or(0) : 0;
        // The revenue still to be taken. Say the last certificate stood at 400 and this one stands
        // at 1000. Valued earlier at 900, it takes 100 now; valued with no gross recorded, it
        // falls back to the 400 and takes 600. A draft takes its whole increment.
        const std::int64_t gap =
            now->status == "draft" ? figures.increment.grossMinor : figures.grossMinor - now->grossToDateMinor.value_or(lastGross);
        if (auto valuing = valuingJournal(date, memo + ": work valued", now->id, scope->branchId, gap)) {
          const std::string posted = postJournal(tx, *valuing, *scope);
          // Only a draft takes its accrual entry from here. A valued certificate keeps the entry
          // id it already has.
          if (now->status == "draft") now->accrualEntryId = posted;
        }
      }
      // Posts what this certificate adds, not the totals to date. The due amount comes from the
      // sale, so books and invoice carry the same figure.
      if (auto journal = certificateJournal({date, memo, now->id, scope->branchId, journalBasis, figures.increment.grossMinor,
                                             figures.increment.retentionMinor, figures.increment.advanceMinor, due})) {
        entry = postJournal(tx, *journal, *scope);
      }
      // Must come after the gap is worked, which needs the old gross to date. These totals are
      // what the next certificate starts from and what a certified one is printed with.
      now->grossToDateMinor = figures.grossMinor;
      now->retentionToDateMinor = figures.retentionMinor;
      now->advanceToDateMinor = figures.advanceMinor;
      now->netToDateMinor = figures.netMinor;
    } else {
      const auto journal = now->kind == "advance" ? advanceJournal(date, memo, now->id, scope->branchId, due)
                                                  : releaseJournal(date, memo, now->id, scope->branchId, due);
      if (journal) entry = postJournal(tx, *journal, *scope);
      // Totals to date belong to interim certificates only, so the other kinds are saved without
      // them, and releaseMinor is set to the net that was invoiced.
      now->grossToDateMinor.reset();
      now->retentionToDateMinor.reset();
      now->advanceToDateMinor.reset();
      now->netToDateMinor.reset();
      now->releaseMinor = due;
    }
    // This status is what makes open refuse the certificate from now on. It is saved with the
    // sale's id and figures in one update, inside the sale's transaction.
    now->status = "certified";
    now->certifiedOn = date;
    now->certifiedBy = by;
    now->saleId = sale.sale.id;
    now->dueMinor = due;
    now->vatMinor = sale.sale.vatTotal;
    now->entryId = entry;
    valuations.updateValuation(*now);
  };

  try {
    const sales::SaleView sale = sales::ringUpOnAccount(
        store, {{product, "Construction work, " + label + ", " + c.number, price, c.currency}}, *employer, within);
    // The total includes VAT, unlike dueMinor; describeCertify shows this one.
    return cs::done({{"saleId", sale.sale.id}, {"totalMinor", sale.sale.grandTotal}, {"currency", sale.sale.currency}});
  } catch (const std::exception& e) {
    // The texts thrown inside the sale reach the user through here, so their wording has to read
    // as a refusal.
    return cs::refusal(e.what());
  }
}

// Records tax the employer kept back as part payment of a certificate's invoice: a journal, a
// customer receipt and a withholding row, all for the same amount. Every limit is tested before
// the first of them is written.
json recordWhtSuffered(state::Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = args::at(arguments, 1);
  return cs::writing(store, [&](data::DbHandle& tx, const cs::Scope& scope) -> json {
    const auto found = certificateOf(tx, scope.businessId, id);
    if (!found || !found->valuation.saleId) return cs::refusal("That certificate's invoice could no longer be found.");
    const Contract& c = found->contract;
    const Valuation& v = found->valuation;
    const std::string saleId = *v.saleId;
    const auto sale = tx.queryOne("SELECT currency FROM sale WHERE id = ?1 AND business_id = ?2", {saleId, scope.businessId});
    if (!sale) return cs::refusal("That certificate's invoice could no longer be found.");
    const auto date = cs::dateField(given, "date");
    if (date.bad || !date.date) return cs::refusal("Give the date the payment was received.");
    const auto amount = args::wholeField(given, "amountMinor");
    if (!amount || *amount <= 0) return cs::refusal("Give the tax withheld.");
    ValuationsService valuations(tx);
    // The invoice is the net due and its VAT. With 100000 due, 15000 VAT and 10000 already
    // withheld, up to 105000 more passes this test, though what is still owed below may allow
    // less.
    const std::int64_t invoice = v.dueMinor.value_or(0) + v.vatMinor.value_or(0);
    if (valuations.whtSufferedOn(saleId) + *amount > invoice) return cs::refusal("That is more than the certificate's invoice.");
    if (!c.customerId) return cs::refusal("The contract names no employer.");
    // Tax withheld settles the invoice: never more than it still owes after what was paid.
    books::LedgersService ledgers(tx);
    const std::string currency = sale->text("currency");
    // This map hides the function open for the rest of the lambda. A sale that is not in it counts
    // as owing nothing, so any tax on it is refused.
    const auto open = books::outstandingBySale(ledgers, scope.businessId, currency);
    const auto owed = open.find(saleId);
    const std::int64_t stillOwed = owed == open.end() ? 0 : owed->second;
    if (*amount > stillOwed) {
      return cs::refusal("That is more than the " + data::formatMoney(stillOwed, currency) +
                         " the certificate's invoice still owes.");
    }
    const std::string memo = "Withholding tax deducted by the client from " +
                             labelOf(CERTIFICATE_KINDS, v.kind).value_or(v.kind) + " " + std::to_string(v.number) +
                             ", " + c.number;
    const auto draft = whtSufferedJournal(*date.date, memo, saleId, scope.branchId, *amount);
    std::string entry;
    try {
      entry = books::AccountingService(tx).post(*draft, scope.businessId, scope.staffId);
    } catch (const books::AccountingError& e) {
      // Leaves the lambda as an exception carrying the ledger's own words, so neither the receipt
      // nor the withholding row below is written.
      throw cs::Refused(e.what());
    }
    // The tax counts as money received from the employer, with the method "withholding" to tell it
    // apart. saleId ties it to the invoice and entryId to the journal, which is why the journal is
    // posted first.
    books::NewCustomerReceipt receipt;
    receipt.businessId = scope.businessId;
    receipt.branchId = scope.branchId;
    receipt.customerId = *c.customerId;
    receipt.date = *date.date;
    receipt.currency = currency;
    receipt.amountMinor = *amount;
    receipt.method = "withholding";
    receipt.reference = cs::textField(given, "certificateNo");
    receipt.memo = memo;
    receipt.entryId = entry;
    receipt.staffId = scope.staffId;
    receipt.saleId = saleId;
    ledgers.recordCustomerReceipt(receipt);
    valuations.insertWhtSuffered({data::newId(), scope.businessId, c.id, saleId, *date.date, *amount,
                                  receipt.reference, entry, scope.staffId});
    return cs::done({{"amountMinor", *amount}, {"currency", currency}});
  });
}

namespace valuation_texts {

// The name is trimmed as certifyValuation trims it, so the line shows what was saved. The amount
// is the invoice's total with VAT.
std::optional<std::string> describeCertify(const state::DescribeInput& in) {
  using namespace state::texts;
  const std::string by = base::trimmed(args::textValue(args::at(in.args, 1)).value_or(""));
  return "Certified by " + by + " and invoiced for " +
         amountText(in.result.value("totalMinor", std::int64_t{0}), optTextOf(in.result, "currency"), in.state);
}

// Amount and currency come from the result, so the line shows the figure that was accepted.
std::optional<std::string> describeWht(const state::DescribeInput& in) {
  using namespace state::texts;
  return "Recorded " + amountText(in.result.value("amountMinor", std::int64_t{0}), optTextOf(in.result, "currency"), in.state) +
         " withheld by the client";
}

}  // namespace valuation_texts

}  // namespace kestro::contracting
