// The contract documents for the print dialog: the contract summary, a variation order and a
// subcontractor's withholding tax certificate, each built from the rows as they stand now.
#include <nlohmann/json.hpp>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/contract_print.h"
#include "app/contracting/contracts.h"
#include "app/contracting/ui/contract_action_support.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/contracting/ui/valuation_actions.h"
#include "app/data/core_repository.h"
#include "app/data/rounding.h"
#include "app/documents/print_helpers.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace cs = contract_support;

namespace {

// Gathers the names and the date that head each document. The employer stays blank when the
// contract names none, or when the customer is gone or is another business's; the document still
// prints.
ContractParties partiesOf(state::Store& store, data::DbHandle& db, const cs::Scope& scope, const Contract& c) {
  ContractParties parties;
  parties.today = scope.today;
  if (const auto& business = store.state()->loaded().business) {
    parties.issuer = business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
  }
  if (c.customerId) {
    if (auto customer = data::CoreRepository(db).customerById(*c.customerId);
        customer && customer->businessId == scope.businessId) {
      parties.employer = customer->name;
    }
  }
  return parties;
}

// Wraps finished HTML as the answer the print dialog takes. Each document here goes out through
// it, so they share one shape.
json printed(std::string html, std::string jobName) {
  documents::PrintResult result;
  result.ok = true;
  result.dialogHtml = std::move(html);
  result.jobName = std::move(jobName);
  return cs::done({{"print", documents::toJson(result)}});
}

}  // namespace

json printContractSummary(state::Store& store, const json& arguments) {
  const auto scope = cs::scopeOf(store);
  if (!scope) return cs::refusal(cs::NO_BUSINESS);
  auto& db = store.state()->ctx->db();
  const auto c = cs::ownContract(db, scope->businessId, args::textValue(args::at(arguments, 0)).value_or(""));
  if (!c) return cs::refusal(cs::CONTRACT_GONE);
  ContractsService contracts(db);
  return printed(contractSummaryHtml(*c, contracts.cover(c->id), contracts.variations(c->id),
                                     contracts.variationLines(c->id), partiesOf(store, db, *scope, *c)),
                 contractSummaryTitle(*c));
}

// The argument is the variation's id; the contract is reached through it and decides whether the
// business may see it. A missing variation and another business's one get the same refusal.
json printVariationOrder(state::Store& store, const json& arguments) {
  const auto scope = cs::scopeOf(store);
  if (!scope) return cs::refusal(cs::NO_BUSINESS);
  auto& db = store.state()->ctx->db();
  ContractsService contracts(db);
  const auto v = contracts.variation(args::textValue(args::at(arguments, 0)).value_or(""));
  const auto c = v ? cs::ownContract(db, scope->businessId, v->contractId) : std::nullopt;
  if (!v || !c) return cs::refusal(cs::VARIATION_GONE);
  const auto variations = contracts.variations(c->id);
  const auto lines = contracts.variationLines(c->id);
  std::optional<WorkedBoq> worked;
  // The bill is worked only to look up item references. Without a bill the order still prints,
  // with no references.
  if (const auto boq = BoqService(db).get(c->boqId)) worked = workBoq(loadBoqData(db, *boq));
  // None when there is no bill or the line is not in it, so the printing has to manage without a
  // reference.
  const auto refOf = [&](const std::string& lineId) -> OptText {
    if (!worked) return std::nullopt;
    const WorkedItem* it = worked->item(lineId);
    return it ? OptText(it->ref) : std::nullopt;
  };
  return printed(variationOrderHtml(*c, *v, lines, adjustedAfter(*c, variations, lines, *v),
                                    partiesOf(store, db, *scope, *c), refOf),
                 variationOrderTitle(*c, *v));
}

// Goes from the payment to its subcontract and on to the contract, where ownership is tested. A
// break at any step gives the same refusal. The first query knows only the payment's id, so
// nothing may be printed before that test.
json printWhtCertificate(state::Store& store, const json& arguments) {
  const auto scope = cs::scopeOf(store);
  if (!scope) return cs::refusal(cs::NO_BUSINESS);
  auto& db = store.state()->ctx->db();
  ContractsService contracts(db);
  const std::string paymentId = args::textValue(args::at(arguments, 0)).value_or("");
  const auto row = db.queryOne("SELECT subcontract_id FROM subcontract_payment WHERE id = ?1", {paymentId});
  const auto s = row ? contracts.subcontract(row->text("subcontract_id")) : std::nullopt;
  const auto c = s ? cs::ownContract(db, scope->businessId, s->contractId) : std::nullopt;
  if (!c) return cs::refusal("That payment could no longer be found.");
  std::optional<SubcontractPayment> payment;
  // Payments are read for the whole contract, so the one asked for is picked out by its id.
  for (auto& p : contracts.subcontractPayments(c->id)) {
    if (p.id == paymentId) payment = p;
  }
  if (!payment) return cs::refusal("That payment could no longer be found.");
  const auto supplier = contracts.clearanceOf(s->supplierId);
  std::int64_t rateBp = 3000;
  if (payment->grossMinor != 0) {
    // The rate printed is the one really applied, in hundredths of a percent: 15000 kept from
    // 50000 gives 15000 * 10000 / 50000 = 3000, or 30%. A gross of nought cannot be divided by, so
    // the business's own rate stands in, and 3000 when it has none.
    rateBp = data::mulDiv(payment->whtMinor, 10000, payment->grossMinor);
  } else if (auto b = db.queryOne("SELECT wht_bp FROM business WHERE id = ?1", {scope->businessId})) {
    rateBp = b->optInteger("wht_bp").value_or(3000);
  }
  // A supplier who can no longer be found does not stop the certificate; a phrase takes the place
  // of the name.
  return printed(
      whtCertificateHtml(*c, *s, *payment, supplier ? supplier->name : std::string("a supplier no longer on file"),
                         rateBp, partiesOf(store, db, *scope, *c)),
      whtCertificateTitle(*s, *payment));
}

// Prints any kind of certificate, certified or not. Only interim ones get worked figures; the
// others are passed none and rest on the certificate's own fields.
json printPaymentCertificate(state::Store& store, const json& arguments) {
  const auto scope = cs::scopeOf(store);
  if (!scope) return cs::refusal(cs::NO_BUSINESS);
  auto& db = store.state()->ctx->db();
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  ValuationsService valuations(db);
  const auto v = id.empty() ? std::nullopt : valuations.valuation(id);
  const auto c = v ? cs::ownContract(db, scope->businessId, v->contractId) : std::nullopt;
  if (!v || !c) return cs::refusal("That certificate could no longer be found.");
  const BusinessTerms terms = businessTermsOf(*store.state());
  // The VAT rate is that of the day it was certified, or today's while it is not certified, so a
  // later change of rate leaves an issued certificate alone.
  std::optional<std::int64_t> vatBp = certificateVatBp(terms, v->certifiedOn.value_or(scope->today));
  std::optional<CertificateFigures> figures;
  if (v->kind == "interim") {
    const auto basis = loadFiguresBasis(db, *c);
    if (basis) figures = figuresOf(*basis, *c, *v, valuations.valuations(c->id), linesOf(valuations.valuationLines(c->id), v->id), vatBp);
    // A certified certificate prints what it was issued for, whatever has changed since.
    if (figures && v->status == "certified") {
      figures->grossMinor = v->grossToDateMinor.value_or(0);
      figures->retentionMinor = v->retentionToDateMinor.value_or(0);
      figures->advanceMinor = v->advanceToDateMinor.value_or(0);
      figures->netMinor = v->netToDateMinor.value_or(0);
      figures->dueMinor = v->dueMinor.value_or(0);
      figures->vatMinor = v->vatMinor.value_or(0);
    }
  }
  return printed(paymentCertificateHtml(*c, *v, figures, vatBp, partiesOf(store, db, *scope, *c)),
                 paymentCertificateTitle(*c, *v));
}

}  // namespace kestro::contracting
