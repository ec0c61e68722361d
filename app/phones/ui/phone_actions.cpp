/*
 * Registers the store actions behind the messages exchanged with phones, and gathers what each one
 * needs from a single snapshot of the store's state. The pulse and the profile go out: both are
 * read from the loaded business and its database handle, then given to builders kept elsewhere. An
 * estimate comes in as text, goes through `importPhoneEstimate`, and its outcome becomes a plain
 * JSON answer. That same answer feeds the audit wording afterwards, so its keys tie the import
 * action to its describer.
 */
#include "app/phones/ui/phone_actions.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/books/daily_export.h"
#include "app/data/dates.h"
#include "app/data/payment_details.h"
#include "app/phones/phone_import.h"
#include "app/phones/phone_profile.h"
#include "app/phones/phone_profile_read.h"
#include "app/phones/phone_pulse.h"
#include "app/state/rules.h"
#include "app/state/store.h"
#include "app/state/view.h"
#include "base/json_args.h"

namespace kestro::phones {

namespace {

using nlohmann::json;
using namespace state::rules;

constexpr const char* TILL_NOT_READY = "Till is not ready";

// Used for the import alone. The id is marked as coming from the result because the action's
// argument is only the phone's text; the estimate appears in the answer.
constexpr state::AuditEntity ESTIMATE_FROM_RESULT{"estimate", "", state::EntityIdFrom::ResultEstimateId};

// Needs a context and a business but no branch or till: without a branch its name goes in as empty
// text, and without a till the pulse carries no fiscal part.
json phonePulseAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto& loaded = st->loaded();
  if (!st->ctx || !loaded.business) throw std::runtime_error(TILL_NOT_READY);
  data::DbHandle& db = st->ctx->db();
  const data::Business& business = *loaded.business;
  const std::string today = data::todayLocal(st->clock());
  // The pulse takes this by pointer, so it must stay a local that outlives the `buildShopPulse`
  // call below.
  const books::DailyExportInput day =
      books::dailyExportInputFor(db, business, loaded.branch ? loaded.branch->name : std::string(), today);
  std::optional<ShopPulseFiscal> fiscal;
  if (loaded.till) fiscal = fiscalPulseOf(db, loaded.till->till);
  return buildShopPulse({.nowIso = base::nowIso(st->clock()),
                         .today = today,
                         .business = business,
                         .todaySales = &day,
                         .fiscal = std::move(fiscal)});
}

// Hands out the text and drops the stamp. Being throws and all the work of `phoneProfileOf`, it
// fails the same way without a business or branch.
json phoneProfileAction(state::Store& store, const json&) { return phoneProfileOf(*store.state()).text; }

// Refusals come back as `ok` false with an error text instead of a throw, so the caller can show
// them. Readiness is tested before the argument, so an unready till answers that first even when
// the text is unreadable too.
json importPhoneEstimateAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto& loaded = st->loaded();
  if (!st->ctx || !loaded.business || !loaded.branch) return {{"ok", false}, {"error", IMPORT_NOT_READY}};
  const json& given = args::at(arguments, 0);
  if (!given.is_string()) return {{"ok", false}, {"error", IMPORT_UNREADABLE}};
  // Till and staff are optional here, while business and branch are dereferenced and rely on the
  // check above.
  PhoneEstimateImportInput in{.business = *loaded.business,
                              .branchId = loaded.branch->id,
                              .tillId = loaded.till ? std::optional<std::string>(loaded.till->till.id) : std::nullopt,
                              .staffId = st->currentStaff ? std::optional<std::string>(st->currentStaff->id) : std::nullopt,
                              .nowIso = base::nowIso(st->clock())};
  const PhoneEstimateImport outcome = importPhoneEstimate(st->ctx->db(), given.get<std::string>(), in);
  if (!outcome.ok) return {{"ok", false}, {"error", outcome.error}};
  json answer = {{"ok", true}, {"estimate", outcome.estimate}, {"customerAdded", outcome.customerAdded}};
  // A copy the till already held as it is: nothing was written, so nothing is recorded.
  if (!outcome.written) answer["unchanged"] = true;
  // `unchanged` is present only when true, which is why `describeImport` reads it with a default
  // of false.
  return answer;
}

std::optional<std::string> describeProfile(const state::DescribeInput&) {
  return "Copied the business profile and price list for Kestro Launcher on a phone";
}

// Builds the detail from the action's answer, and gives none when that answer is marked unchanged.
// The customer's name is checked for being a non-empty string before use, so a null or blank one
// reads "for no named customer".
std::optional<std::string> describeImport(const state::DescribeInput& in) {
  if (in.result.is_object() && in.result.value("unchanged", false)) return std::nullopt;
  const json& estimate = in.result.is_object() ? in.result.value("estimate", json()) : json();
  const std::string number = estimate.is_object() ? estimate.value("number", std::string()) : std::string();
  std::string customer = "no named customer";
  if (estimate.is_object() && estimate.contains("customer_name") && estimate["customer_name"].is_string() &&
      !estimate["customer_name"].get_ref<const std::string&>().empty()) {
    customer = estimate["customer_name"].get<std::string>();
  }
  std::string detail = "Took in quotation " + number + " for " + customer + " from a phone";
  if (in.result.is_object() && in.result.value("customerAdded", false)) detail += ", and added the customer";
  return detail;
}

}  // namespace

// Payment details are narrowed to those for "estimate" before they enter the profile, and products
// are read by the business id from the same state's handle.
StampedPhoneProfile phoneProfileOf(const state::StoreState& st) {
  const auto& loaded = st.loaded();
  if (!st.ctx || !loaded.business || !loaded.branch) throw std::runtime_error(TILL_NOT_READY);
  json details = json::array();
  for (const auto& d : data::paymentDetailsFor(loaded.paymentDetails, "estimate")) {
    details.push_back(state::paymentDetailView(d));
  }
  return buildStampedPhoneProfile({.business = *loaded.business,
                                   .branch = *loaded.branch,
                                   .paymentDetails = std::move(details),
                                   .nowIso = base::nowIso(st.clock())},
                                  readProfileProducts(st.ctx->db(), loaded.business->id));
}

// The names are what callers use: `phoneLinkOfferAction` calls "phoneProfile" by name, so renaming
// it here breaks the link dialog. The pulse is a plain read, while copying a profile and taking in
// an estimate are recorded.
void contributePhoneActions(state::ModuleBuilder& m) {
  m.action({"phonePulse", counter(), read()}, phonePulseAction);
  m.action({"phoneProfile", management(P("estimates")),
            record("documents", "Profile copied for a phone").describedBy(describeProfile)},
           phoneProfileAction);
  m.action({"importPhoneEstimate", management(P("estimates")),
            record("documents", "Quotation from a phone").pictures(ESTIMATE_FROM_RESULT).describedBy(describeImport)},
           importPhoneEstimateAction);
}

}  // namespace kestro::phones
