// The estimates' store actions: listing, saving (priced exactly as a sale would be, the number
// taken inside the save's transaction), revisions, status, deleting, and ringing one up at the
// till. A save carries the revision the editor opened; a save over a revision that moved
// meanwhile is refused and writes nothing. The business, branch, till and person are always
// the store's; products and prices are read from the catalogue, never taken from the page
// beyond the unit price a quoted line keeps.
#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/contracting/estimates.h"
#include "app/contracting/projects_service.h"
#include "app/contracting/ui/estimate_actions.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/invalid_value.h"
#include "app/data/product_kinds.h"
#include "app/data/rates.h"
#include "app/data/typed_args.h"
#include "app/data/versions.h"
#include "app/sales/cart.h"
#include "app/sales/sale_builder.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/audit.h"
#include "app/state/view.h"
#include "app/stock/parties.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// The refusal in saveEstimate spells out 500 in its own sentence, so the two have to be changed
// together.
constexpr std::size_t MAX_ITEMS = 500;
constexpr std::string_view ESTIMATES_TILL_NOT_READY = "Till is not ready";
constexpr std::string_view NOT_ON_RECORD = "That estimate is no longer on record.";
// For a save that names an existing estimate but does not say which revision the editor opened.
constexpr std::string_view OPEN_AGAIN = "Open the estimate again: it has changed since.";

// Blank text and no text become the same thing: "  by Friday " gives "by Friday", and a string of
// spaces gives none. Later code can then test for a value without also testing for emptiness.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t(base::trim(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> staffIdOf(const state::StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

// The estimate of the open business, or none.
std::optional<Estimate> estimateOfBusiness(data::DbHandle& db, const std::string& id, const std::string& businessId) {
  // An empty id, an unknown id and another business's estimate all give none, so callers answer
  // all three alike and reveal nothing about other businesses.
  if (id.empty()) return std::nullopt;
  auto e = EstimatesService(db).get(id);
  if (!e || e->businessId != businessId) return std::nullopt;
  return e;
}

// Walks the whole loaded catalogue. The pointer leads into the state passed in, so the caller has
// to hold that state for as long as it uses the product.
const data::Product* productAmongAll(const state::StoreState& st, const std::string& id) {
  for (const auto& p : st.loaded().allProducts) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Who saved the stored revision and when, for the sentence of a save refused over it.
data::VersionInfo revisionInfo(data::DbHandle& db, const Estimate& stored) {
  data::VersionInfo info;
  info.version = stored.revision;
  info.updatedAt = stored.updatedAt;
  // The inner join finds nothing when the revision has no saver or the staff row is missing; the
  // name is then left unset and the refusal still carries the revision and its time.
  const auto r = db.queryOne(
      "SELECT s.name AS name FROM estimate_revision r JOIN staff s ON s.id = r.saved_by "
      "WHERE r.estimate_id = ?1 AND r.revision = ?2",
      {stored.id, stored.revision});
  if (r) info.updatedByName = r->optText("name");
  return info;
}

// loadEstimateIntoCart reports its refusals this way, as a value the till can show. The other
// actions here throw.
json notOk(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

}  // namespace

// --- listEstimates ---

json listEstimates(state::Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  json out = json::array();
  // Without an open business the answer is an empty list, not an error; the actions that write
  // refuse instead.
  if (!st->ctx || !businessId) return out;
  for (const auto& e : EstimatesService(st->ctx->db()).list(*businessId)) out.push_back(estimateJson(e));
  return out;
}

// --- saveEstimate ---

json saveEstimate(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const state::LoadedContext& loaded = st->loaded();
  // Buyer, currency, lines and prices are all settled before the transaction opens. Inside it are
  // only the steps that depend on the stored estimate: the revision check, the number and the
  // writes.
  if (!st->ctx || !loaded.business || !loaded.branch) throw std::runtime_error(std::string(ESTIMATES_TILL_NOT_READY));
  const data::Business& business = *loaded.business;
  data::CoreRepository repos(st->ctx->db());
  const json& given = args::at(arguments, 0);
  // Anything that is not an object counts as an empty record, which then quotes what is in the
  // till's cart.
  const json input = given.is_object() ? given : json::object();
  // One reading of the clock gives both the local day and the timestamps, so the rate, the lock
  // check and the saved times cannot fall on different sides of midnight.
  const std::int64_t nowMs = store.clock().now();
  const std::string today = data::localDate(nowMs);

  // 2. The buyer.
  auto customerId = trimmedOrNone(args::text(input, "customerId"));
  const auto typedName = trimmedOrNone(args::cleanText(input, "customerName", "name quoted to"));
  std::optional<data::Customer> customer;
  // A customer id must lead to a customer of this business. A typed name is only tried as a match:
  // if it fits, the estimate is linked to that customer, and if not, the name stands alone as
  // plain text.
  if (customerId) {
    customer = repos.customerById(*customerId);
    if (!customer || customer->businessId != business.id) throw std::runtime_error("That customer could no longer be found.");
  } else if (typedName) {
    customer = stock::customerByName(repos, business.id, *typedName);
    if (customer) customerId = customer->id;
  }
  // The typed name is kept even when a customer was found, so the estimate shows the name as it
  // was typed; the customer's own name fills in only when nothing was typed.
  std::optional<std::string> customerName = typedName;
  if (!customerName && customer) customerName = customer->name;

  // 3. The currency and its rate from the base.
  const std::string& base = business.baseCurrency;
  std::string currency = args::textOr(input, "currency");
  // Falls back first to the currency the till is invoicing in, then to the base currency.
  if (currency.empty()) currency = sales::tillSale(*st).invoiceCurrency.value_or(base);
  // Two currencies are allowed, the base and one other. With base USD the other is ZWG; with any
  // other base it is USD.
  if (currency != base && currency != (base == "USD" ? "ZWG" : "USD")) {
    throw std::runtime_error("An estimate is quoted in " + base + " or " + (base == "USD" ? "ZWG" : "USD") + ".");
  }
  // Stays empty when the quote is in the base currency, and no rate is then looked up or required.
  std::optional<data::ExchangeRate> baseToQuote;
  if (currency != base) {
    const auto rate = data::rateFor(repos.listFxRates(business.id), base, currency, today);
    if (!rate) {
      throw std::runtime_error("No exchange rate captured for " + base + " to " + currency +
                               ". Capture today's rate under Admin > Exchange Rates before quoting in " + currency +
                               ".");
    }
    baseToQuote = rate->rate;
  }

  // 4. The lines.
  std::vector<sales::CartLine> lines;
  // No items, or null, means quote the till's cart. An empty array is a list in its own right and
  // ends at the refusal for having no lines. The contains test must come first, as operator[] on a
  // const json needs the key to exist.
  if (!input.contains("items") || input["items"].is_null()) {
    lines = sales::tillSale(*st).cart;
  } else {
    const json& items = input["items"];
    if (!items.is_array()) throw std::runtime_error("An estimate needs at least one line.");
    // Counted before the rows are read, so rows that would be skipped below count towards the
    // limit too.
    if (items.size() > MAX_ITEMS) throw std::runtime_error("An estimate takes at most 500 lines.");
    for (const auto& item : items) {
      if (!item.is_object()) continue;
      std::optional<std::int64_t> qty;
      try {
        qty = args::quantity(item.contains("quantityMilli") ? item["quantityMilli"] : json());
      } catch (const data::InvalidValue& e) {
        throw std::runtime_error("Check the quantity. " + std::string(e.what()));
      }
      // A row with no quantity, zero or less is dropped without a message, so an unfinished row
      // does not block the save. If every row goes this way, the check for at least one line
      // catches it.
      if (!qty || *qty <= 0) continue;
      const data::Product* product = productAmongAll(*st, args::textOr(item, "productId"));
      // The catalogue list may hold products that are no longer active, so being found in it is
      // not enough.
      if (!product || !product->active || product->businessId != business.id) {
        throw std::runtime_error("A product on this estimate is no longer sold. Take it off and save again.");
      }
      if (data::productKind(product->kind) == "ingredient") {
        throw std::runtime_error(product->name +
                                 " is an ingredient, used in the kitchen and never sold as it is. Quote the dish it "
                                 "goes into.");
      }
      sales::CartLine line;
      line.product = *product;
      line.quantityMilli = *qty;
      std::optional<std::int64_t> price, discount;
      // The error is caught and thrown again only to put the product's name in front, so the user
      // knows which of many lines to look at.
      try {
        price = args::moneyField(item, "unitPrice");
        discount = args::moneyField(item, "discount");
      } catch (const data::InvalidValue& e) {
        throw std::runtime_error("Check the price of " + product->name + ". " + e.what());
      }
      // Only a missing price falls back to the catalogue. A typed 0 is a price and stays 0.
      line.unitPrice = price.value_or(product->sellingPrice);
      line.discount = discount.value_or(0);
      // A catalogue price is in the base currency, so the page's currency tag counts only beside a
      // price the page sent. A tag equal to the base is left off because an unset pricedIn already
      // stands for the base, as the refusal further down reads it.
      if (price) {
        if (auto in = trimmedOrNone(args::text(item, "pricedIn")); in && *in != base) line.pricedIn = *in;
      }
      lines.push_back(std::move(line));
    }
  }
  // 5.
  if (lines.empty()) throw std::runtime_error("An estimate needs at least one line.");

  // 6. Into the estimate's currency.
  std::vector<sales::SaleLineInput> inputs;
  // Runs in step with inputs, one price for each line, so the price handed to the pricing can be
  // stored beside the unit price that comes out of it.
  std::vector<std::int64_t> cartUnitPrices;
  for (const auto& line : lines) {
    const auto price = sales::priceInInvoiceCurrency(line, base, currency, baseToQuote);
    // No price means the line cannot be carried into this currency, so the save is refused and the
    // sentence names the currency the line was quoted in.
    if (!price) {
      const std::string quoted = line.pricedIn.value_or(base);
      throw std::runtime_error(line.product.name + " was quoted in " + quoted + ". Quote this in " + quoted + ".");
    }
    inputs.push_back({line.product, line.quantityMilli, price->unitPrice, price->discount, std::nullopt});
    cartUnitPrices.push_back(price->unitPrice);
  }

  // 7. Priced as a sale.
  sales::SaleContext context;
  context.businessId = business.id;
  context.branchId = loaded.branch->id;
  // The till and the person may be missing here; the pricing then gets empty strings. The estimate
  // itself stores none in those cases.
  context.tillId = loaded.till ? loaded.till->till.id : std::string();
  context.staffId = staffIdOf(*st).value_or("");
  context.currency = currency;
  context.pricesIncludeVat = business.pricesIncludeVat;
  context.vatRegistered = business.vatRegistered;
  context.customerId = customerId;
  const std::string nowIso = base::toIsoInstant(nowMs);
  // Going through the sale builder makes tax and rounding on the estimate come out as they would
  // on a sale. Only the figures are taken from the result, for the lines here and the totals
  // below.
  const sales::SaleView built = sales::buildSale(inputs, {}, context, nowIso);
  std::vector<EstimateLine> quoted;
  for (std::size_t i = 0; i < built.lines.size(); ++i) {
    const auto& l = built.lines[i].line;
    EstimateLine e;
    e.productId = built.lines[i].product.id;
    e.name = built.lines[i].product.name;
    e.hsCode = l.hsCode;
    e.quantityMilli = l.quantityMilli;
    e.unitPrice = sales::unitPriceOfLine(l);
    // Depends on the built sale holding one line for each input in the same order. If lines were
    // ever merged or sorted there, this would pair a price with the wrong product.
    e.cartUnitPrice = cartUnitPrices[i];
    e.discount = l.discount;
    e.vatCode = l.vatCode;
    e.lineTotal = l.lineTotal;
    e.vatAmount = l.vatAmount;
    quoted.push_back(std::move(e));
  }

  const std::string id = args::textOr(input, "id");
  const auto opened = args::wholeField(input, "revision");
  const auto notes = trimmedOrNone(args::cleanText(input, "notes", "notes", data::TextLines::Many));
  const auto validUntil = trimmedOrNone(args::text(input, "validUntil"));
  if (validUntil && !data::isCalendarDate(*validUntil)) throw std::runtime_error("Choose the date the prices are held until.");
  // Whether the key was sent is remembered apart from its value. A lead time left out keeps the
  // stored one, while one sent blank clears it. Notes and the held-until date have no such rule:
  // leaving them out clears them.
  const bool leadGiven = input.contains("leadTime");
  const auto leadTime = trimmedOrNone(args::cleanText(input, "leadTime", "lead time"));

  // Tells three endings apart: changes is none for a new estimate, filled for a revision, and
  // empty with changed false when the save altered nothing.
  struct Outcome {
    Estimate estimate;
    std::optional<std::vector<EstimateChange>> changes;  // none: a new estimate
    bool changed = true;
  };
  const Outcome outcome = st->ctx->db().transaction([&](data::DbHandle& tx) {
    EstimatesService estimates(tx);
    // 8.
    std::optional<Estimate> existing;
    // With an id this is a revision, without one a new estimate. The estimate is read through tx,
    // so the revision compared here is the one the writes below replace.
    if (!id.empty()) {
      existing = estimateOfBusiness(tx, id, business.id);
      if (!existing) throw std::runtime_error(std::string(NOT_ON_RECORD));
      if (!opened) throw std::runtime_error(std::string(OPEN_AGAIN));
      // If the editor opened revision 3 and the stored one is now 4, the save stops here and names
      // who saved 4, where that is known. It comes before the lock check, so an editor with an old
      // copy hears about the newer revision first.
      if (*opened != existing->revision) throw data::ChangedElsewhere("estimate", revisionInfo(tx, *existing));
      if (auto why = estimateLockedReason(*existing, today)) throw std::runtime_error(*why);
    }
    // 9.
    Estimate next;
    next.id = existing ? existing->id : data::newId();
    next.businessId = business.id;
    // Branch, till, person, status and creation time stay those of the first writing, so somebody
    // revising from another branch does not take the estimate over. The person revising is
    // recorded with the kept revision instead.
    next.branchId = existing ? existing->branchId : loaded.branch->id;
    next.tillId = existing ? existing->tillId
                           : (loaded.till ? std::optional<std::string>(loaded.till->till.id) : std::nullopt);
    next.staffId = existing ? existing->staffId : staffIdOf(*st);
    next.customerId = customerId;
    next.customerName = customerName;
    next.currency = currency;
    next.lines = quoted;
    next.subtotalMinor = built.sale.subtotal;
    next.vatMinor = built.sale.vatTotal;
    next.totalMinor = built.sale.grandTotal;
    next.notes = notes;
    next.validUntil = validUntil;
    next.leadTime = leadGiven ? leadTime : (existing ? existing->leadTime : std::nullopt);
    next.status = existing ? existing->status : "open";
    next.convertedSaleId = existing ? existing->convertedSaleId : std::nullopt;
    next.createdAt = existing ? existing->createdAt : std::optional<std::string>(nowIso);
    next.updatedAt = nowIso;
    next.revision = existing ? existing->revision + 1 : 1;
    if (existing) {
      // Nothing altered means nothing written: the stored estimate goes back as it is, with no new
      // revision number and no audit entry. Saving twice in a row is therefore harmless.
      auto changes = estimateRevisionChanges(*existing, next);
      if (changes.empty()) return Outcome{*existing, std::vector<EstimateChange>{}, false};
      // The state about to be replaced has to be kept before save overwrites it. It goes in under
      // the estimate's own staff id, the new state under the person signed in now.
      estimates.keepRevision(*existing, existing->staffId);
      next.number = existing->number;
      estimates.save(next);
      estimates.keepRevision(next, staffIdOf(*st));
      return Outcome{next, std::move(changes), true};
    }
    // Only a new estimate takes a number, and only this late, so a save refused earlier does not
    // use one up.
    next.number = estimates.allocateNumber(business.id);
    estimates.save(next);
    estimates.keepRevision(next, staffIdOf(*st));
    return Outcome{next, std::nullopt, true};
  });

  // Written after the transaction has finished, so a refused save leaves no entry. A revision
  // lists each changed field with its old and new value; a new estimate gets a single sentence.
  if (outcome.changed) {
    state::LegacyAuditEntry entry;
    entry.action = "saveEstimate";
    entry.entity = "estimate";
    entry.entityId = outcome.estimate.id;
    if (!outcome.changes) {
      entry.detail = "Wrote estimate " + outcome.estimate.number;
    } else {
      const std::size_t k = outcome.changes->size();
      entry.detail = "Revised estimate " + outcome.estimate.number + " to revision " +
                     std::to_string(outcome.estimate.revision) + ": " + std::to_string(k) +
                     (k == 1 ? " change" : " changes");
      for (const auto& c : *outcome.changes) entry.changes.push_back({c.field, c.from, c.to});
    }
    state::writeLegacyAudit(st->ctx, business.id, staffIdOf(*st), entry, store.clock());
  }
  return estimateJson(outcome.estimate);
}

// --- estimateRevisions ---

json estimateRevisions(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  json out = json::array();
  if (!st->ctx || !businessId) return out;
  const auto id = args::textValue(args::at(arguments, 0)).value_or("");
  // An estimate of another business gives the same empty list as one that was never revised or
  // does not exist.
  if (!estimateOfBusiness(st->ctx->db(), id, *businessId)) return out;
  // Who saved a revision, and when, may be unknown; those fields go out as null, so the keys are
  // present on every row.
  for (const auto& r : EstimatesService(st->ctx->db()).revisions(id)) {
    out.push_back({{"revision", r.revision},
                   {"saved_at", r.savedAt ? json(*r.savedAt) : json(nullptr)},
                   {"saved_by", r.savedBy ? json(*r.savedBy) : json(nullptr)},
                   {"saved_by_name", r.savedByName ? json(*r.savedByName) : json(nullptr)},
                   {"estimate", estimateJson(r.estimate)}});
  }
  return out;
}

// --- setEstimateStatus, deleteEstimate ---

json setEstimateStatus(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  // The call is relied on not to return, since businessId is dereferenced straight after it.
  if (!st->ctx || !businessId) state::refuseWithoutBusiness();
  const auto id = args::textValue(args::at(arguments, 0)).value_or("");
  const auto status = args::textValue(args::at(arguments, 1)).value_or("");
  if (status != "open" && status != "accepted" && status != "declined") {
    throw std::runtime_error("An estimate is open, accepted or declined.");
  }
  if (!estimateOfBusiness(st->ctx->db(), id, *businessId)) throw std::runtime_error(std::string(NOT_ON_RECORD));
  // No sale id is passed here. Tying an estimate to its sale is left to markEstimateConverted.
  EstimatesService(st->ctx->db()).setStatus(id, status);
  return nullptr;
}

json deleteEstimate(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) state::refuseWithoutBusiness();
  const auto id = args::textValue(args::at(arguments, 0)).value_or("");
  // The project check and the removal share one transaction, so no project can be made from the
  // estimate between the two.
  st->ctx->db().transaction([&](data::DbHandle& tx) {
    if (!estimateOfBusiness(tx, id, *businessId)) throw std::runtime_error(std::string(NOT_ON_RECORD));
    // A cancelled project does not hold the estimate, which is why the sentence tells the user to
    // cancel it first.
    if (auto project = liveProjectOfEstimate(tx, *businessId, id)) {
      throw std::runtime_error("This estimate is project " + project->number + ". Cancel the project first if the job is off.");
    }
    EstimatesService(tx).remove(id);
  });
  return nullptr;
}

// --- At the till ---

json loadEstimateIntoCart(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const state::LoadedContext& loaded = st->loaded();
  if (!st->ctx || !loaded.business) return notOk("The till is not ready.");
  const data::Business& business = *loaded.business;
  const auto id = args::textValue(args::at(arguments, 0)).value_or("");
  const auto estimate = estimateOfBusiness(st->ctx->db(), id, business.id);
  if (!estimate) return notOk("That estimate could no longer be found.");
  if (auto problem = estimateConversionProblem(*estimate)) return notOk(*problem);
  // An early answer before the lines are worked out. It is not the deciding check: setState below
  // looks at the cart again.
  if (!sales::tillSale(*st).cart.empty()) {
    return notOk("A sale is being rung up at the till. Finish it or clear it first.");
  }
  // The whole cart is built on the side, so a product missing from the last line leaves the till
  // as it was and not half filled.
  std::vector<sales::CartLine> cart;
  for (const auto& line : estimate->lines) {
    // A line that carries no product id is treated like one whose product has gone.
    const data::Product* product = line.productId ? productAmongAll(*st, *line.productId) : nullptr;
    if (!product) {
      return notOk("\"" + line.name +
                   "\" is no longer in the catalogue, so this estimate cannot be rung up as it stands. Add the "
                   "product back, or write a fresh quote.");
    }
    // The product is today's catalogue entry, but price and discount come from the estimate's
    // line, so the buyer pays what was quoted even if the catalogue price has moved since.
    const auto price = cartPriceForEstimateLine(line, business.pricesIncludeVat);
    sales::CartLine c;
    c.product = *product;
    c.quantityMilli = line.quantityMilli;
    c.unitPrice = price.unitPrice;
    c.discount = price.discount;
    // Without this tag a price quoted in another currency would be read as an amount in the base
    // currency.
    if (estimate->currency != business.baseCurrency) c.pricedIn = estimate->currency;
    cart.push_back(std::move(c));
  }
  json buyer = nullptr;
  // A customer who is missing, inactive or of another business is left off, and the sale is still
  // loaded without a buyer.
  if (estimate->customerId) {
    const auto customer = data::CoreRepository(st->ctx->db()).customerById(*estimate->customerId);
    if (customer && customer->businessId == business.id && customer->active) buyer = state::customerView(*customer);
  }
  // None stands for the base currency, as it does where saveEstimate reads the till's invoice
  // currency.
  const std::optional<std::string> currency =
      estimate->currency == business.baseCurrency ? std::nullopt : std::optional<std::string>(estimate->currency);
  bool took = false;
  // The change may decline to do anything, so took carries the result out. Cart, buyer, currency
  // and estimate id are set in one change, and the till never shows some of them without the rest.
  store.setState([&](state::StoreState& s) {
    // Another tap may have filled the cart since it was read.
    if (!sales::tillSale(s).cart.empty()) return;
    sales::editTillSale(s, [&](sales::TillSale& sale) {
      sale.cart = cart;
      sale.customer = buyer;
      sale.invoiceCurrency = currency;
      // Lets the till know which estimate this sale came from.
      sale.recalledEstimateId = estimate->id;
    });
    took = true;
  });
  if (!took) return notOk("A sale is being rung up at the till. Finish it or clear it first.");
  return json{{"ok", true}, {"estimateId", estimate->id}};
}

json markEstimateConverted(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) state::refuseWithoutBusiness();
  const auto id = args::textValue(args::at(arguments, 0)).value_or("");
  const auto saleId = args::textValue(args::at(arguments, 1)).value_or("");
  data::DbHandle& db = st->ctx->db();
  if (!estimateOfBusiness(db, id, *businessId)) throw std::runtime_error("That estimate could no longer be found.");
  // The sale must belong to the same business, as the estimate must, so an estimate cannot be tied
  // to another business's sale.
  if (!db.queryOne("SELECT id FROM sale WHERE id = ?1 AND business_id = ?2", {saleId, *businessId})) {
    throw std::runtime_error("That sale could no longer be found.");
  }
  // Status and sale id are set in one call. A false result is read as the estimate having a sale
  // already, and throwing here also keeps the audit note below from being written twice.
  if (!EstimatesService(db).setStatus(id, "accepted", saleId)) {
    throw std::runtime_error("This estimate has already been turned into a sale.");
  }
  noteEstimateRungUp(store, id, saleId);
  return nullptr;
}

std::optional<Project> liveProjectOfEstimate(data::DbHandle& db, const std::string& businessId,
                                             const std::string& estimateId) {
  // Takes the handle as an argument so deleteEstimate can ask from inside its transaction. The
  // first project of the estimate that is not cancelled is returned, as a copy.
  for (auto& p : ProjectsService(db).list(businessId)) {
    if (p.estimateId == estimateId && p.status != "cancelled") return p;
  }
  return std::nullopt;
}

// Writes the audit entry and nothing else: it neither changes the estimate nor checks either id.
// markEstimateConverted calls it only after both were found and the status was set.
void noteEstimateRungUp(state::Store& store, const std::string& estimateId, const std::string& saleId) {
  const auto st = store.state();
  state::LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = "estimate";
  entry.entityId = estimateId;
  entry.detail = "Estimate accepted and rung up as sale " + saleId;
  state::writeLegacyAudit(st->ctx, st->businessId(), staffIdOf(*st), entry, store.clock());
}

}  // namespace kestro::contracting
