/*
 * Answers the reads of a fiscal day and saves the business's settings. An action takes one state
 * snapshot and checks the permission against it, throwing when it is refused. A save lays the
 * given JSON over a copy of the stored business, where small helpers check each kind of value and
 * rules across fields follow at the end. Only then is the whole record written, audited and the
 * context reloaded, so one refused value means nothing is stored.
 */
#include "app/fiscal/ui/actions_fiscal_screens.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/invalid_value.h"
#include "app/data/logo_image.h"
#include "app/data/permissions.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/ui/fiscal_screens.h"
#include "app/state/audit.h"
#include "app/state/operation_rules.h"
#include "base/text.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

// Returns a reference, so a missing argument needs a null that outlives the call; hence the
// static. Otherwise the reference is good only as long as args is.
const json& fiscalScreensArg(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

// Empty text stands for a missing or non-text argument, so the day lookups get an id in every
// case.
std::string fiscalScreensTextArg(const json& args, std::size_t i) {
  const json& v = fiscalScreensArg(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

void requireRule(std::string_view action, const state::StoreState& st, state::Place place,
                 std::string_view permission) {
  // The refusal is thrown, so a caller that gets past this call may go on without testing a
  // result.
  const state::OperationRule rule{place, data::permissionBit(permission)};
  if (auto why = state::whyNotPermitted(rule, st)) throw state::NotAllowedHere(std::string(action), *why);
}

}  // namespace

namespace actions {

json zReportFor(state::Store& store, const json& args) {
  const auto st = store.state();
  requireRule("zReportFor", *st, state::Place::Management, "fiscal");
  const auto z = zReportOf(*st, fiscalScreensTextArg(args, 0));
  if (!z) return nullptr;
  const auto& b = st->loaded().business;
  // An empty trading name counts as none and gives way to the registered name; with no business
  // loaded the report gets an empty name.
  return fiscal::zReportJson(*z, b ? (b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name) : "");
}

json validateFiscalDay(state::Store& store, const json& args) {
  const auto st = store.state();
  requireRule("validateFiscalDay", *st, state::Place::Management, "fiscal");
  return fiscalDayCheck(*st, fiscalScreensTextArg(args, 0), store.clock().now());
}

}  // namespace actions

// --- saveBusiness ---

namespace {

struct SettingRefusal {
  std::string_view key;
  std::string_view sentence;
};
// What a refused value of a setting the Business Settings screen edits is told with; any other
// setting names itself.
constexpr std::array<SettingRefusal, 17> SETTING_REFUSALS = {{
    {"name", "Give the business its registered name."},
    {"base_currency", "Choose the base currency: USD or ZWG."},
    {"costing_method", "Choose how stock is costed: FIFO, weighted average or FEFO."},
    {"vat_category", "Choose the VAT category, A to D, or leave it not entered."},
    {"legal_form",
     "Choose what the business is: a company, a private business corporation, a sole trader or a partnership."},
    {"logo_position", "Choose where the logo sits on the A4 invoice: left, beside the name, centred or right."},
    {"logo_width_mm", "The logo width is 0 to 120mm, or 0 to 50mm beside the business name."},
    {"receipt_width_mm", "Choose the receipt paper width: 80mm or 58mm."},
    {"discount_threshold_pct", "The discount approval threshold is a percentage from 0 to 100."},
    {"auto_lock_minutes", "Auto-lock is a whole number of minutes, 0 or more."},
    {"income_tax_bp", "Type the rate as a percentage, for example 24."},
    {"aids_levy_bp", "Type the rate as a percentage, for example 24."},
    {"food_cost_target_bp", "The target food cost is a percentage above 0 and below 100."},
    {"wht_bp", "Withholding tax is a percentage from 0 to 100."},
    {"wht_threshold_minor", "The amount withholding applies from cannot be below nothing."},
    {"contract_revenue", "Choose when contract revenue is recognised: on a certificate or by stage of completion."},
    {"vat_registered_from", "Type the VAT registration date as a date, for example 2026-03-01."},
}};

// Being noreturn matters: the helpers below read the value straight after their test, with no
// else. A key outside the table, such as phone, gives "The business setting phone cannot take that
// value."
[[noreturn]] void badSetting(const std::string& key) {
  for (const auto& r : SETTING_REFUSALS) {
    if (r.key == key) throw std::invalid_argument(std::string(r.sentence));
  }
  throw std::invalid_argument("The business setting " + key + " cannot take that value.");
}

// Null clears the setting, while empty text is kept as empty text; the two are stored differently.
std::optional<std::string> fiscalScreensOptText(const json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) badSetting(key);
  return v.get<std::string>();
}

std::string reqText(const json& v, const std::string& key) {
  // Trimming serves the test only. Blank text is refused, but accepted text is returned with its
  // spaces.
  if (!v.is_string() || base::trim(v.get<std::string>()).empty()) badSetting(key);
  return v.get<std::string>();
}

// Both bounds are allowed values. A number written with a fraction, even 5.0, is not an integer to
// the JSON library and is refused.
std::int64_t reqInt(const json& v, const std::string& key, std::int64_t low, std::int64_t high) {
  if (!v.is_number_integer()) badSetting(key);
  const auto n = v.get<std::int64_t>();
  if (n < low || n > high) badSetting(key);
  return n;
}

// Null skips the range and means not set. The range carries the rule in the sentence: 1 to 9999
// for food_cost_target_bp is 0.01% to 99.99%, so above 0 and below 100.
std::optional<std::int64_t> fiscalScreensOptInt(const json& v, const std::string& key, std::int64_t low, std::int64_t high) {
  if (v.is_null()) return std::nullopt;
  return reqInt(v, key, low, high);
}

// Only a JSON true or false passes; 1 or "true" is refused.
bool reqBool(const json& v, const std::string& key) {
  if (!v.is_boolean()) badSetting(key);
  return v.get<bool>();
}

// The match is exact, so "usd" or " USD" is refused where "USD" is allowed.
std::string oneOf(const json& v, const std::string& key, std::initializer_list<std::string_view> allowed) {
  const std::string t = reqText(v, key);
  if (std::find(allowed.begin(), allowed.end(), t) == allowed.end()) badSetting(key);
  return t;
}

// Null and empty text both pass as no date; only other text has to be a calendar date.
std::optional<std::string> optDate(const json& v, const std::string& key) {
  auto t = fiscalScreensOptText(v, key);
  if (t && !t->empty() && !data::isCalendarDate(*t)) badSetting(key);
  return t;
}

// 2^53 - 1, up to which a double holds each whole number exactly. Used as the upper bound where a
// setting has no narrower one.
constexpr std::int64_t BIG = 9007199254740991;

// The given record's fields (the keys of the business's view) laid over the stored business. A
// key the record does not carry keeps what is stored; an unknown key is refused, so a misspelt
// setting is never taken for saved.
data::Business mergedBusiness(data::Business b, const json& given) {
  // Kept because b is overwritten in the loop, and the checks after it need to know what changed.
  const data::Business stored = b;
  for (const auto& [key, v] : given.items()) {
    // Skipped without a look at their values, so a page can send the whole view back without being
    // refused as carrying unknown keys.
    if (key == "id" || key == "created_at" || key == "debtor_terms_days" || key == "creditor_terms_days" ||
        key == "fiscal_device_id") {
      continue;  // not settings a save changes
    }
    // Each branch writes to the working copy only, so a throw at a later key drops the earlier
    // ones with it.
    if (key == "name") b.name = reqText(v, key);
    else if (key == "trading_name") b.tradingName = fiscalScreensOptText(v, key);
    else if (key == "vat_registered") b.vatRegistered = reqBool(v, key);
    else if (key == "vat_number") b.vatNumber = fiscalScreensOptText(v, key);
    else if (key == "base_currency") b.baseCurrency = oneOf(v, key, {"USD", "ZWG"});
    else if (key == "prices_include_vat") b.pricesIncludeVat = reqBool(v, key);
    else if (key == "industry") b.industry = reqText(v, key);
    else if (key == "phone") b.phone = fiscalScreensOptText(v, key);
    else if (key == "email") b.email = fiscalScreensOptText(v, key);
    else if (key == "costing_method") b.costingMethod = oneOf(v, key, {"fifo", "wac", "fefo"});
    else if (key == "discount_threshold_pct") {
      // Fractions such as 12.5 are allowed. Written as "not within the range" so that a value
      // which compares false with everything is refused too.
      if (!v.is_number() || !(v.get<double>() >= 0.0 && v.get<double>() <= 100.0)) badSetting(key);
      b.discountThresholdPct = v.get<double>();
    } else if (key == "cash_rounding") b.cashRounding = reqInt(v, key, 0, BIG);
    else if (key == "auto_lock_minutes") b.autoLockMinutes = reqInt(v, key, 0, 100000);
    else if (key == "receipt_footer") b.receiptFooter = fiscalScreensOptText(v, key);
    else if (key == "receipt_printer") b.receiptPrinter = fiscalScreensOptText(v, key);
    else if (key == "receipt_width_mm") {
      // The range alone would let 70 through; the next line narrows it to the two paper widths.
      b.receiptWidthMm = reqInt(v, key, 58, 80);
      if (b.receiptWidthMm != 58 && b.receiptWidthMm != 80) badSetting(key);
    } else if (key == "logo") {
      const std::optional<std::string> was = b.logo;
      b.logo = fiscalScreensOptText(v, key);
      // Empty text and null both mean no logo, and neither goes through the logo check.
      if (b.logo && b.logo->empty()) b.logo.reset();
      // A new logo is checked whole; the one already stored is kept as it is, so a save of other
      // settings never fails on a logo an earlier version stored.
      if (b.logo && b.logo != was) {
        if (auto problem = data::logoProblem(*b.logo)) throw std::invalid_argument(*problem);
      }
    } else if (key == "logo_position") {
      // Null stores no position, which the width check at the end reads as "left".
      b.logoPosition = v.is_null() ? std::nullopt : std::optional(oneOf(v, key, {"left", "beside", "centre", "right"}));
    }
    else if (key == "logo_width_mm") b.logoWidthMm = reqInt(v, key, 0, 120);
    else if (key == "tin") b.tin = fiscalScreensOptText(v, key);
    else if (key == "business_partner_no") b.businessPartnerNo = fiscalScreensOptText(v, key);
    else if (key == "income_tax_bp") b.incomeTaxBp = reqInt(v, key, 0, 10000);
    else if (key == "aids_levy_bp") b.aidsLevyBp = reqInt(v, key, 0, 10000);
    else if (key == "doc_accent") b.docAccent = fiscalScreensOptText(v, key);
    else if (key == "doc_font") b.docFont = fiscalScreensOptText(v, key);
    else if (key == "invoice_terms") b.invoiceTerms = fiscalScreensOptText(v, key);
    else if (key == "estimate_terms") b.estimateTerms = fiscalScreensOptText(v, key);
    else if (key == "vat_registered_from") b.vatRegisteredFrom = optDate(v, key);
    else if (key == "vat_category") {
      // Null is stored as empty text, meaning not entered. The optional therefore always holds a
      // value here, which the dereferences below rely on.
      b.vatCategory = v.is_null() ? std::optional<std::string>("") : fiscalScreensOptText(v, key);
      if (!b.vatCategory->empty() && *b.vatCategory != "A" && *b.vatCategory != "B" && *b.vatCategory != "C" &&
          *b.vatCategory != "D") {
        badSetting(key);
      }
    }
    else if (key == "vat_threshold_minor") b.vatThresholdMinor = reqInt(v, key, 1, BIG);
    else if (key == "vat_threshold_checked") b.vatThresholdChecked = optDate(v, key);
    else if (key == "contracting") b.contracting = reqBool(v, key);
    else if (key == "restaurant") b.restaurant = reqBool(v, key);
    else if (key == "food_cost_target_bp") b.foodCostTargetBp = fiscalScreensOptInt(v, key, 1, 9999);
    else if (key == "contract_revenue") b.contractRevenue = oneOf(v, key, {"certificate", "completion"});
    else if (key == "wht_bp") b.whtBp = fiscalScreensOptInt(v, key, 0, 10000);
    else if (key == "wht_threshold_minor") b.whtThresholdMinor = fiscalScreensOptInt(v, key, 0, BIG);
    else if (key == "wht_checked") b.whtChecked = v.is_null() ? std::optional<std::string>("") : optDate(v, key);
    else if (key == "fiscal_close_with_shift") b.fiscalCloseWithShift = oneOf(v, key, {"ask", "always", "never"});
    else if (key == "legal_form") {
      // Null becomes empty text, as for the VAT category, and is kept apart from the explicit
      // choice "none".
      b.legalForm = v.is_null() ? std::optional<std::string>("")
                                : std::optional(oneOf(v, key, {"company", "pbc", "sole_trader", "partnership", "none"}));
    } else {
      throw std::invalid_argument("There is no business setting called " + key + ".");
    }
  }
  // The taxpayer numbers print on every fiscal invoice, so a changed one must be one ZIMRA takes,
  // by the same checks as the set-up wizard's and a buyer's; one an earlier version stored is kept.
  const auto changed = [&](const std::optional<std::string>& now, const std::optional<std::string>& was) {
    // Absent, empty and blank count as the same, as do values that differ only in outer spaces, so
    // such a save does not set off the number checks.
    return base::trimmed(now.value_or("")) != base::trimmed(was.value_or(""));
  };
  const auto refuseCheck = [](const FieldCheck& check) {
    // Gives each refusal a closing full stop, adding one only where the check's own text lacks it.
    if (!check.ok) throw std::invalid_argument(check.error.ends_with('.') ? check.error : check.error + ".");
  };
  // Turning registration on checks the number even when it is unchanged, because it was not
  // checked while the business was unregistered. An unregistered business may hold any text here.
  if (b.vatRegistered && (changed(b.vatNumber, stored.vatNumber) || !stored.vatRegistered)) {
    refuseCheck(checkVatNumber(b.vatNumber.value_or("")));
  }
  // Applies whether or not the business is registered for VAT. Clearing the TIN is a change too,
  // and hands checkTin empty text to judge.
  if (changed(b.tin, stored.tin)) refuseCheck(checkTin(b.tin.value_or("")));
  // The width and the position are checked together, when either is given: either may be the one
  // that changed.
  if ((given.contains("logo_width_mm") || given.contains("logo_position")) &&
      b.logoPosition.value_or("left") == "beside" && b.logoWidthMm > 50) {
    // With 80mm stored beside nothing but a new position "beside", the save is refused here
    // although the width was not sent; the sentence names the width because that is what must come
    // down.
    badSetting("logo_width_mm");
  }
  return b;
}

}  // namespace

// Works on its own copy and neither asks for a permission nor writes, so it can be used for a
// preview.
data::Business businessWithSettings(data::Business stored, const json& given) {
  if (!given.is_object()) throw std::invalid_argument("Give the business settings to save.");
  return mergedBusiness(std::move(stored), given);
}

json actions::saveBusiness(state::Store& store, const json& args) {
  const auto st = store.state();
  // Without a database the answer is null, given before the permission is looked at.
  if (!st->ctx) return nullptr;
  requireRule("saveBusiness", *st, state::Place::Management, "settings");
  const auto& stored = st->loaded().business;
  // The lines below dereference stored, so they count on this call not returning.
  if (!stored) state::refuseWithoutBusiness();
  const json& given = fiscalScreensArg(args, 0);
  if (!given.is_object()) throw std::invalid_argument("Give the business settings to save.");
  // The id is optional: when it is missing or not text, the open business is the one saved. The
  // merge ignores the key, so the id can never be changed this way.
  if (given.contains("id") && given["id"].is_string() && given["id"].get<std::string>() != stored->id) {
    throw std::invalid_argument("Those settings are for another business, so nothing was saved.");
  }
  // All checks are finished when this returns, so the update below is reached only with a record
  // accepted as a whole.
  const data::Business next = businessWithSettings(*stored, given);
  data::CoreRepository(st->ctx->db()).updateBusiness(next);

  // Written after the update, so a refused save leaves no entry. The detail is a fixed text and
  // does not say which settings changed.
  state::LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = "business";
  entry.entityId = next.id;
  entry.detail = "Business settings updated";
  state::writeLegacyAudit(st->ctx, next.id, st->currentStaff ? std::optional(st->currentStaff->id) : std::nullopt,
                          entry, store.clock());
  // The snapshot in st still holds the old settings; the reload is what brings the saved ones into
  // the store's state.
  store.call("reloadContext");
  return json{{"ok", true}};
}

}  // namespace kestro::fiscal
