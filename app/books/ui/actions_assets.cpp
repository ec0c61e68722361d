// The fixed-asset register's store actions: the register and its reconciliation with the
// ledger, the depreciation preview and charge, saving an asset and disposing of one. Each works
// on the store's open business whatever a page sends, and every write is one transaction with
// its journal. A register kept in a currency other than the business's posts base amounts:
// cost and depreciation at the rate of the day the asset was bought, proceeds at the rate of the
// day it went, every line carrying the currency and its own amount.
#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/fixed_assets.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/data/permissions.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/rates.h"
#include "app/books/ui/asset_work.h"
#include "app/books/ui/books_actions.h"
#include "app/state/failure_sentence.h"
#include "app/stock/parties.h"
#include "base/text.h"
#include "base/json_args.h"

namespace kestro::books {

using nlohmann::json;

namespace {

// A refusal returned inside a transaction body ends that body normally instead of throwing, so the
// actions below give their refusals before the first write.
json refusedWith(const std::string& sentence) { return json{{"ok", false}, {"error", sentence}}; }

std::optional<std::string> assetsStaffOf(const state::StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

std::optional<std::string> branchOf(const state::StoreState& st) {
  if (st.loaded().branch) return st.loaded().branch->id;
  return std::nullopt;
}

// A currency that is absent, not text or not recognised becomes USD, so the callers can use the
// result without checking it again.
std::string currencyArg(const json& args, std::size_t i) {
  const std::string c = args::textValue(args::at(args, i)).value_or("");
  return data::isCurrency(c) ? c : std::string("USD");
}

// Marks each line of a draft posted in base amounts with its currency and own amount: `own`
// holds, by line, the amount in the register's currency (signed like the line).
void markForeign(books::JournalDraft& d, const std::string& currency, const std::vector<std::int64_t>& own) {
  // Lines and amounts are paired by position, so `own` must follow the order in which the
  // journal's lines were built. The shorter of the two ends the loop. An amount of 0 means the
  // line has no foreign figure and keeps its base amount only.
  for (std::size_t i = 0; i < d.lines.size() && i < own.size(); ++i) {
    if (own[i] == 0) continue;
    d.lines[i].currency = currency;
    d.lines[i].fc_amount = own[i];
  }
}

json runJson(const books::DepreciationRun& run) {
  json lines = json::array();
  for (const auto& l : run.lines) {
    lines.push_back({{"assetId", l.assetId}, {"description", l.description}, {"chargeMinor", l.chargeMinor},
                     {"accumulatedMinor", l.accumulatedMinor}, {"netBookValueMinor", l.netBookValueMinor}});
  }
  json skipped = json::array();
  for (const auto& s : run.skipped) {
    skipped.push_back({{"assetId", s.assetId}, {"description", s.description}, {"reason", s.reason}});
  }
  return {{"periodStart", run.periodStart}, {"periodEnd", run.periodEnd}, {"currency", run.currency},
          {"lines", lines}, {"totalChargeMinor", run.totalChargeMinor}, {"skipped", skipped}};
}

// Blank text in the optional fields becomes none, so that an empty box on the page is not kept as
// a value. The disposal date read here never reaches the register: saveFixedAsset replaces it with
// the stored date, or clears it for a new asset.
books::FixedAssetRow assetFromInput(const json& in, const std::string& businessId) {
  books::FixedAssetRow a;
  a.id = args::textOr(in, "id");
  a.businessId = businessId;
  a.assetClassId = args::text(in, "assetClassId");
  if (a.assetClassId && a.assetClassId->empty()) a.assetClassId.reset();
  a.description = base::trimmed(args::textOr(in, "description"));
  a.costMinor = args::wholeField(in, "costMinor").value_or(0);
  a.residualMinor = args::wholeField(in, "residualMinor").value_or(0);
  a.currency = args::textOr(in, "currency", "USD");
  a.acquiredOn = args::textOr(in, "acquiredOn");
  a.broughtIntoUse = args::text(in, "broughtIntoUse");
  if (a.broughtIntoUse && a.broughtIntoUse->empty()) a.broughtIntoUse.reset();
  auto trimmedOrNone = [&](const char* key) -> std::optional<std::string> {
    const std::string t = base::trimmed(args::textOr(in, key));
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
  };
  a.supplierName = trimmedOrNone("supplierName");
  a.invoiceRef = trimmedOrNone("invoiceRef");
  a.businessUseBp = args::wholeField(in, "businessUseBp").value_or(10000);
  a.disposedOn = trimmedOrNone("disposedOn");
  a.notes = trimmedOrNone("notes");
  return a;
}

}  // namespace

json assetRegister(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  books::FixedAssetService assets(st->ctx->db());
  const AssetRegisterWork w = loadAssetRegister(assets, *businessId, currencyArg(arguments, 0));
  return {{"register", registerJson(w.view)}, {"classes", classesJson(w.classes)}};
}

json assetReconciliation(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const AssetReconciliation r = reconcileAssets(st->ctx->db(), *businessId, currencyArg(arguments, 0), baseCurrencyOf(*st));
  return {{"registerCostMinor", r.registerCostMinor}, {"ledgerPpeMinor", r.ledgerPpeMinor},
          {"differenceMinor", r.differenceMinor}};
}

// Takes the date first and the currency second, as runDepreciation does, and both get their
// figures from previewRun, so the preview follows the same calculation as the charge. Nothing is
// posted here.
json previewDepreciation(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  books::FixedAssetService assets(st->ctx->db());
  const std::string date = args::textValue(args::at(arguments, 0)).value_or("");
  return runJson(previewRun(assets, *businessId, date, currencyArg(arguments, 1)));
}

// Refusals that need only the date come first. The rest happens in one transaction: check that the
// month is open, work out the run, convert each charge to base, build the journal and record it
// all together.
json runDepreciation(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refusedWith("No business is loaded.");
  const std::string date = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string currency = currencyArg(arguments, 1);
  const std::string month = date.substr(0, std::min<std::size_t>(7, date.size()));
  if (books::monthEnd(month).empty()) return refusedWith("Choose the month to charge.");
  // Months compare as text because they are written "YYYY-MM". The current month is refused too:
  // on 2025-04-10, "2025-04" is turned away and "2025-03" goes on.
  if (month >= data::localDate(store.clock().now()).substr(0, 7)) {
    return refusedWith("This month has not ended yet. Depreciation is charged once a month has closed.");
  }
  const std::string base = baseCurrencyOf(*st);
  try {
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      books::FixedAssetService assets(tx);
      // Each currency's register is charged on its own, so a month charged in one is still open in
      // the other.
      const auto periods = assets.depreciationPeriods(*businessId, currency);
      // Checked through the same transaction that records the charge, so the answer and the write
      // belong to one unit of work.
      if (std::find(periods.begin(), periods.end(), month) != periods.end()) {
        return refusedWith(month + " has already been charged. Charging it again would double the expense.");
      }
      const books::DepreciationRun run = previewRun(assets, *businessId, date, currency);
      // Nothing to charge counts as success, but it returns before recordDepreciation, so this
      // call does not record the month as charged.
      if (run.lines.empty()) return json{{"ok", true}, {"charged", 0}, {"message", chargedText(0, month, currency)}};
      std::map<std::string, books::FixedAssetRow> byId;
      // The run's lines name assets only by id; the rate needs the day each one was bought, which
      // is looked up here.
      for (auto& a : assets.listFixedAssets(*businessId)) byId.emplace(a.id, a);
      books::DepreciationInput in{run.periodEnd, branchOf(*st), "Depreciation for " + month, {}};
      std::vector<std::int64_t> own;
      std::vector<books::ChargedLine> charged;
      std::int64_t ownTotal = 0;
      // Three figures are gathered side by side: the base charge for the journal, the register's
      // own amount for marking its lines, and the charge and accumulated total for the register.
      // Each asset is converted separately because assets bought on different days can have
      // different rates.
      for (const auto& l : run.lines) {
        const std::int64_t baseCharge =
            toBase(tx, *businessId, currency, base, byId[l.assetId].acquiredOn, l.chargeMinor);
        in.lines.push_back({baseCharge, l.description});
        own.push_back(currency == base ? 0 : l.chargeMinor);
        ownTotal += l.chargeMinor;
        charged.push_back({l.assetId, l.chargeMinor, l.accumulatedMinor});
      }
      books::JournalDraft draft = books::depreciationJournal(in);
      if (currency != base) {
        // The last entry is for the balancing line, with the opposite sign. Charges of 1000 and
        // 500 give 1000, 500 and -1500, which relies on the draft having one line per charge, in
        // order, and then the balancing line.
        own.push_back(-ownTotal);
        markForeign(draft, currency, own);
      }
      // The charged lines are in the register's currency while the draft is in base amounts; they
      // must not be swapped or mixed.
      assets.recordDepreciation(*businessId, month, charged, draft, assetsStaffOf(*st));
      return json{{"ok", true},
                  {"charged", run.totalChargeMinor},
                  {"message", chargedText(run.totalChargeMinor, month, currency)}};
    });
  } catch (const std::exception& e) {
    // The catch stands outside the transaction call, so an exception has left the transaction
    // before it is turned into a sentence.
    return refusedWith(state::caughtFailure("runDepreciation", e));
  }
}

// saveFixedAsset(asset input): nothing, or throws the sentence.
json saveFixedAsset(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const json& in = args::at(arguments, 0);
  books::FixedAssetRow a = assetFromInput(in, *businessId);
  // Unlike the charge and the disposal, a save reports a problem by throwing. This check comes
  // before the transaction opens.
  if (auto problem = assetProblem(a)) throw books::AccountingError(*problem);
  const std::string paidFrom = args::textOr(in, "paidFrom");
  // Dated into a signed-off reconciliation: posted only when the person may do the accounting
  // and confirmed it, and the sign-off is then broken.
  std::optional<books::SignOffOverride> confirmed;
  if (args::flag(in, "confirmSignedOff").value_or(false) && data::hasPermission(st->currentStaff, "accounting")) {
    confirmed.emplace();
  }
  const std::string base = baseCurrencyOf(*st);
  st->ctx->db().transaction([&](data::DbHandle& tx) {
    books::FixedAssetService assets(tx);
    std::optional<books::FixedAssetRow> stored;
    // An empty id means a new asset. An id that finds no row is also treated as new, and the row
    // is then saved under the id that was sent.
    if (!a.id.empty()) stored = assets.fixedAssetById(a.id);
    if (stored && stored->businessId != *businessId) throw books::AccountingError("That asset is no longer on the register.");
    if (a.id.empty()) a.id = data::newId();
    // Only a new asset can post a purchase journal. Editing a stored one posts nothing, even when
    // the page sends paidFrom again, so the purchase is not booked twice.
    const bool funded = !stored && !paidFrom.empty() && paidFrom != "already_recorded";
    if (funded && !books::isPaidFrom(paidFrom)) throw books::AccountingError("Choose how the asset was paid for.");
    if (funded && paidFrom == "payable" && !a.supplierName) {
      throw books::AccountingError(
          "Name the supplier. An asset bought on credit is owed to them, and their account needs to show it.");
    }
    if (stored) {
      // What only a disposal, a charge or the tax settings change stays as stored.
      a.disposedOn = stored->disposedOn;
      a.disposalProceedsMinor = stored->disposalProceedsMinor;
      a.accumulatedMinor = stored->accumulatedMinor;
      a.createdAt = stored->createdAt;
      a.allowanceKind = stored->allowanceKind;
      a.electedSia = stored->electedSia;
      // The accumulated depreciation and the proceeds kept above are amounts in the stored
      // currency, so a different currency from the page must not relabel them.
      a.currency = stored->currency;
    } else {
      a.branchId = branchOf(*st);
      // A new asset starts undisposed whatever the page sent; a disposal has to go through
      // disposeFixedAsset, which posts its journal.
      a.disposedOn.reset();
      a.createdAt = base::nowIso(store.clock());
    }
    if (funded) {
      const std::int64_t baseCost = toBase(tx, *businessId, a.currency, base, a.acquiredOn, a.costMinor);
      books::JournalDraft d = books::assetPurchaseJournal(
          {a.id, a.acquiredOn, branchOf(*st), "Asset purchased: " + a.description, baseCost, paidFrom});
      if (a.currency != base) markForeign(d, a.currency, {a.costMinor, -a.costMinor});
      books::AccountingService(tx).post(d, *businessId, assetsStaffOf(*st));
    }
    // Saved after the journal, so a posting that throws never gets this far, and before
    // setAssetFunding, which is given only the asset's id.
    assets.upsertFixedAsset(a);
    if (funded) {
      // Stays none unless the asset was bought on credit, since the other ways of paying leave
      // nothing owed to a supplier.
      std::optional<std::string> supplierId;
      if (paidFrom == "payable") {
        const json& details = args::given(in, "supplierDetails") ? in["supplierDetails"] : json(nullptr);
        std::optional<stock::NewSupplierDetails> newDetails;
        if (details.is_object()) newDetails = stock::NewSupplierDetails{args::text(details, "tin"),
                                                                        args::text(details, "address"),
                                                                        args::text(details, "phone")};
        supplierId = stock::SupplierService(tx).supplierForName(*businessId, *a.supplierName,
                                                                args::text(details, "vatNumber"), newDetails);
      }
      assets.setAssetFunding(a.id, paidFrom, supplierId);
    }
  });
  // Reached only when the transaction has finished without throwing, so the reload does not run
  // after a failed save.
  store.reloadContext();
  return nullptr;
}

// Checks the asset and its dates, converts its cost, accumulated depreciation and proceeds to
// base, then posts the journal and marks the asset disposed of in the same transaction. The
// register keeps the proceeds in its own currency.
json disposeFixedAsset(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refusedWith("No business is open.");
  const json& in = args::at(arguments, 0);
  const std::string assetId = args::textOr(in, "assetId");
  const std::string date = args::textOr(in, "disposedOn");
  std::string into = args::textOr(in, "receivedInto", "bank");
  // An unknown destination falls back to the bank instead of being refused, and negative proceeds
  // below count as 0.
  if (!books::isPaidFrom(into)) into = "bank";
  const std::int64_t proceeds = std::max<std::int64_t>(0, args::wholeField(in, "proceedsMinor").value_or(0));
  const std::string base = baseCurrencyOf(*st);
  try {
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      books::FixedAssetService assets(tx);
      const auto a = assets.fixedAssetById(assetId);
      if (!a || a->businessId != *businessId) return refusedWith("That asset is no longer on the register.");
      // Without this stop, a second disposal would post another journal taking the same cost out
      // of the books.
      if (a->disposedOn) return refusedWith("It was already disposed of on " + *a->disposedOn + ".");
      // The date must be known to be real before the comparisons below, which order dates as text.
      if (!data::isCalendarDate(date)) return refusedWith("Give the date it was disposed of.");
      if (a->broughtIntoUse && date < *a->broughtIntoUse) {
        return refusedWith("It cannot be disposed of on " + date + ", before it was first used on " +
                           *a->broughtIntoUse + ".");
      }
      if (date < a->acquiredOn) return refusedWith("It cannot be disposed of before it was bought on " + a->acquiredOn + ".");
      // Cost and accumulated depreciation use the rate of the purchase day because the purchase
      // and the monthly charges were converted at that day's rate; a later rate would take out
      // amounts that differ from those put in.
      const std::int64_t cost = toBase(tx, *businessId, a->currency, base, a->acquiredOn, a->costMinor);
      const std::int64_t accumulated =
          toBase(tx, *businessId, a->currency, base, a->acquiredOn, a->accumulatedMinor);
      // An asset scrapped for nothing needs no conversion, so no rate is looked up for the
      // disposal day.
      const std::int64_t baseProceeds = proceeds == 0 ? 0 : toBase(tx, *businessId, a->currency, base, date, proceeds);
      books::JournalDraft d = books::assetDisposalJournal(
          {a->id, date, branchOf(*st), "Asset disposed of: " + a->description, cost, accumulated, baseProceeds, into});
      if (a->currency != base) {
        // Proceeds, written off to date and the cost carry the register's own amounts; a gain or
        // a loss is the books' own figure.
        std::vector<std::int64_t> own;
        // Lines are recognised by account code, not by position. With a cost of 100000, 60000
        // written off and proceeds of 50000, the line on 1500 gets -100000, 1510 gets 60000, the
        // money account gets 50000 and a gain on 4200 gets 0, which markForeign leaves unmarked.
        for (const auto& l : d.lines) {
          if (l.account_code == "1500") {
            own.push_back(-a->costMinor);
          } else if (l.account_code == "1510") {
            own.push_back(a->accumulatedMinor);
          } else if (l.account_code != "4200" && l.account_code != "6300") {
            own.push_back(proceeds);
          } else {
            own.push_back(0);
          }
        }
        markForeign(d, a->currency, own);
      }
      books::AccountingService(tx).post(d, *businessId, assetsStaffOf(*st));
      assets.recordDisposal(a->id, date, proceeds);
      // Proceeds less net book value, in the register's currency: 50000 - (100000 - 60000) is a
      // gain of 10000. When that is not the base currency, the gain or loss posted can differ,
      // because proceeds and cost are converted at the rates of different days.
      const std::int64_t result = proceeds - (a->costMinor - a->accumulatedMinor);
      return json{{"ok", true}, {"gainOrLossMinor", result}, {"message", disposalDoneText(result, a->currency)}};
    });
  } catch (const std::exception& e) {
    return refusedWith(state::caughtFailure("disposeFixedAsset", e));
  }
}

// capitalAllowances(year, currency) → the schedule, or null without a business.
json capitalAllowances(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const auto year = args::whole(args::at(arguments, 0));
  // The range is checked before the year is narrowed to int. A missing or out-of-range year gives
  // null, the same answer as having no business open.
  if (!year || *year < 1900 || *year > 9999) return nullptr;
  books::FixedAssetService assets(st->ctx->db());
  return scheduleJson(allowanceScheduleFor(assets, *businessId, static_cast<int>(*year), currencyArg(arguments, 1)));
}

}  // namespace kestro::books
