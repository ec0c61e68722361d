/*
 * Builds the JSON that pages read, from single records up to the whole store. Each record function
 * turns one struct into one object, with null for an absent optional. `contextView` gathers the
 * loaded context out of those, `ownView` gathers the remaining fields plus the ones the catalogue
 * adds, and `storeView` merges the two. `viewChanges` runs the same two builders on an old and a
 * new state and keeps the keys whose values differ, so a field added to either builder reaches
 * both paths. `workScope` reads the same state into a `data::WorkScope` and makes no JSON.
 */
#include "app/state/view.h"

#include "app/data/sale_rows_json.h"
#include "app/state/catalogue.h"

namespace kestro::state {

using nlohmann::json;

namespace {

// An empty optional becomes an explicit null and not a missing key. The set of keys then stays the
// same whether or not a value is set, which the key by key comparison in `viewChanges` depends on.
template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

template <class T, class F>
json viewListOf(const std::vector<T>& items, F view) {
  // Starting from `json::array()` makes an empty list come out as []; a default-constructed json
  // would come out as null.
  json out = json::array();
  for (const auto& item : items) out.push_back(view(item));
  return out;
}

json mapOf(const std::map<std::string, std::int64_t>& m) {
  // Starting from an object gives {} for an empty map. The values go in as 64-bit integers, so no
  // figure passes through a float.
  json out = json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

json staffOrNull(const std::optional<data::Staff>& s) { return s ? staffView(*s) : json(nullptr); }

}  // namespace

// The fields are listed by hand, so a new member of `data::Staff` stays out of the view until it
// is named here.
json staffView(const data::Staff& s) {
  return {{"id", s.id},
          {"business_id", s.businessId},
          {"name", s.name},
          {"role", s.role},
          {"active", s.active},
          {"permissions", opt(s.permissions)},
          {"may_use_desk", s.mayUseDesk}};
}

// An unset optional goes out as null and not as a default, so a page can tell "not set" from zero:
// an unset `whtBp` gives null, a stored 0 gives 0.
json businessView(const data::Business& b) {
  return {{"id", b.id},
          {"name", b.name},
          {"trading_name", opt(b.tradingName)},
          {"vat_registered", b.vatRegistered},
          {"vat_number", opt(b.vatNumber)},
          {"base_currency", b.baseCurrency},
          {"prices_include_vat", b.pricesIncludeVat},
          {"industry", b.industry},
          {"phone", opt(b.phone)},
          {"email", opt(b.email)},
          {"created_at", b.createdAt},
          {"costing_method", b.costingMethod},
          {"discount_threshold_pct", b.discountThresholdPct},
          {"cash_rounding", b.cashRounding},
          {"auto_lock_minutes", b.autoLockMinutes},
          {"receipt_footer", opt(b.receiptFooter)},
          {"receipt_printer", opt(b.receiptPrinter)},
          {"receipt_width_mm", b.receiptWidthMm},
          {"logo", opt(b.logo)},
          {"logo_position", opt(b.logoPosition)},
          {"logo_width_mm", b.logoWidthMm},
          {"tin", opt(b.tin)},
          {"business_partner_no", opt(b.businessPartnerNo)},
          {"income_tax_bp", b.incomeTaxBp},
          {"aids_levy_bp", b.aidsLevyBp},
          {"debtor_terms_days", b.debtorTermsDays},
          {"creditor_terms_days", b.creditorTermsDays},
          {"doc_accent", opt(b.docAccent)},
          {"doc_font", opt(b.docFont)},
          {"invoice_terms", opt(b.invoiceTerms)},
          {"estimate_terms", opt(b.estimateTerms)},
          {"vat_registered_from", opt(b.vatRegisteredFrom)},
          {"vat_category", opt(b.vatCategory)},
          {"vat_threshold_minor", opt(b.vatThresholdMinor)},
          {"vat_threshold_checked", opt(b.vatThresholdChecked)},
          {"contracting", opt(b.contracting)},
          {"restaurant", opt(b.restaurant)},
          {"food_cost_target_bp", opt(b.foodCostTargetBp)},
          {"contract_revenue", opt(b.contractRevenue)},
          {"wht_bp", opt(b.whtBp)},
          {"wht_threshold_minor", opt(b.whtThresholdMinor)},
          {"wht_checked", opt(b.whtChecked)},
          {"fiscal_close_with_shift", opt(b.fiscalCloseWithShift)},
          {"legal_form", opt(b.legalForm)}};
}

json branchView(const data::Branch& b) {
  return {{"id", b.id}, {"business_id", b.businessId}, {"name", b.name}, {"address", b.address}, {"timezone", b.timezone}};
}

json tillView(const data::ContextTill& c) {
  // The till's own columns are read through this reference; the three key fields at the end come
  // from the wrapper `c` and have camelCase keys. A certificate stored as an empty string counts
  // as none.
  const data::Till& t = c.till;
  // The signing key and the certificate stay in the store; a page only needs to know whether
  // the device has a certificate and until when it is valid.
  return {{"id", t.id},
          {"branch_id", t.branchId},
          {"device_label", t.deviceLabel},
          {"platform", t.platform},
          {"device_fingerprint", t.deviceFingerprint},
          {"last_synced_at", opt(t.lastSyncedAt)},
          {"fiscal_device_id", opt(t.fiscalDeviceId)},
          {"fiscal_device_serial", opt(t.fiscalDeviceSerial)},
          {"qr_url", opt(t.qrUrl)},
          {"next_fiscal_day_no", t.nextFiscalDayNo},
          {"next_receipt_global_no", t.nextReceiptGlobalNo},
          {"next_invoice_no", t.nextInvoiceNo},
          {"invoice_prefix", opt(t.invoicePrefix)},
          {"device_public_key", opt(t.devicePublicKey)},
          {"has_device_certificate", t.deviceCertificate.has_value() && !t.deviceCertificate->empty()},
          {"certificate_valid_till", opt(t.certificateValidTill)},
          {"fdms_base_url", opt(t.fdmsBaseUrl)},
          {"fdms_config_fetched_at", opt(t.fdmsConfigFetchedAt)},
          {"applicable_taxes_json", opt(t.applicableTaxesJson)},
          {"operating_mode", opt(t.operatingMode)},
          {"taxpayer_name", opt(t.taxpayerName)},
          {"taxpayer_tin", opt(t.taxpayerTin)},
          {"receipt_signature_encoding", opt(t.receiptSignatureEncoding)},
          {"fdms_device_model_name", opt(t.fdmsDeviceModelName)},
          {"fdms_device_model_version", opt(t.fdmsDeviceModelVersion)},
          {"taxpayer_day_max_hrs", opt(t.taxpayerDayMaxHrs)},
          {"taxpayer_day_notify_hrs", opt(t.taxpayerDayNotifyHrs)},
          {"last_server_time", opt(t.lastServerTime)},
          {"keyProtected", c.keyProtected},
          {"keyUnavailable", c.keyUnavailable},
          {"keyError", opt(c.keyError)}};
}

// The keys of a product row are decided by `productRowJson` in the data layer, so a change there
// changes what pages receive.
json productView(const data::Product& p) { return data::productRowJson(p); }

json customerView(const data::Customer& c) {
  return {{"id", c.id},
          {"business_id", c.businessId},
          {"name", c.name},
          {"phone", opt(c.phone)},
          {"email", opt(c.email)},
          {"vat_number", opt(c.vatNumber)},
          {"tin", opt(c.tin)},
          {"address_line1", opt(c.addressLine1)},
          {"city", opt(c.city)},
          {"credit_limit", c.creditLimit},
          {"active", c.active},
          {"created_at", opt(c.createdAt)},
          {"version", c.version}};
}

// The keys here are camelCase, unlike those of `customerView` or `businessView`. Pages look fields
// up by exact spelling, so the two styles cannot be swapped freely.
json paymentDetailView(const data::PaymentDetail& d) {
  json accounts = json::array();
  // `accounts` is an array, so `push_back` takes the braces as one object with the keys "label"
  // and "number".
  for (const auto& a : d.accounts) accounts.push_back({{"label", a.label}, {"number", a.number}});
  return {{"id", d.id},
          {"businessId", d.businessId},
          {"heading", d.heading},
          {"accountName", opt(d.accountName)},
          {"bankName", opt(d.bankName)},
          {"branch", opt(d.branch)},
          {"branchCode", opt(d.branchCode)},
          {"swiftCode", opt(d.swiftCode)},
          {"accounts", accounts},
          {"note", opt(d.note)},
          {"showOnInvoice", d.showOnInvoice},
          {"showOnStatement", d.showOnStatement},
          {"showOnEstimate", d.showOnEstimate},
          {"sortOrder", d.sortOrder},
          {"active", d.active}};
}

// The rate goes out as its two parts, undivided, so no rounding happens here. A rate with no end
// has null in "effective_to".
json fxRateView(const data::FxRate& r) {
  return {{"id", r.id},
          {"from_currency", r.from_currency},
          {"to_currency", r.to_currency},
          {"numerator", r.numerator},
          {"denominator", r.denominator},
          {"effective_from", r.effective_from},
          {"effective_to", opt(r.effective_to)}};
}

json auditRowView(const data::AuditRow& a) {
  return {{"id", a.id},
          {"business_id", a.businessId},
          {"at", a.at},
          {"action", a.action},
          {"staff_id", opt(a.staffId)},
          {"approved_by_id", opt(a.approvedById)},
          {"entity", opt(a.entity)},
          {"entity_id", opt(a.entityId)},
          {"detail", opt(a.detail)},
          {"device", opt(a.device)},
          {"category", opt(a.category)},
          {"outcome", opt(a.outcome)},
          {"changes_json", opt(a.changesJson)},
          {"staff_name", opt(a.staffName)},
          {"staff_role", opt(a.staffRole)},
          {"approver_name", opt(a.approverName)},
          {"device_name", opt(a.deviceName)}};
}

json lockoutView(const data::UnseenDeskLockout& l) {
  return {{"id", l.id}, {"staffName", l.staffName}, {"at", l.at}, {"lockedUntil", l.lockedUntil}};
}

namespace {

// A missing business, branch or till gives null, and an empty list or map gives [] or {}. Each key
// is therefore written whatever has been loaded, and two contexts can be compared key by key.
json contextView(const LoadedContext& c) {
  json out = json::object();
  out["business"] = c.business ? businessView(*c.business) : json(nullptr);
  out["branch"] = c.branch ? branchView(*c.branch) : json(nullptr);
  out["till"] = c.till ? tillView(*c.till) : json(nullptr);
  out["staff"] = viewListOf(c.staff, staffView);
  out["allStaff"] = viewListOf(c.allStaff, staffView);
  out["products"] = viewListOf(c.products.items(), productView);
  out["allProducts"] = viewListOf(c.allProducts.items(), productView);
  out["categories"] = c.categories;
  out["inventory"] = mapOf(c.inventory);
  out["reorder"] = mapOf(c.reorder);
  out["fxRates"] = viewListOf(c.fxRates, fxRateView);
  out["customHsCodes"] = viewListOf(c.customHsCodes, [](const data::HsCodeEntry& h) {
    return json{{"code", h.code}, {"description", h.description}};
  });
  out["paymentDetails"] = viewListOf(c.paymentDetails, paymentDetailView);
  return out;
}

json ctxView(const std::shared_ptr<const StoreContext>& ctx) {
  // Absence shows at two levels: no `ctx` at all gives null, while a `ctx` without an existing
  // installation record gives an object whose "existing" is null.
  if (!ctx) return nullptr;
  json existing = nullptr;
  if (ctx->existing) {
    existing = {{"businessId", ctx->existing->businessId},
                {"branchId", ctx->existing->branchId},
                {"tillId", ctx->existing->tillId}};
  }
  return {{"existing", existing}, {"device", opt(ctx->device)}};
}

// The fields outside the loaded context.
json ownView(const StoreState& s) {
  json out = json::object();
  out["ready"] = s.ready;
  out["error"] = opt(s.error);
  out["needsSetup"] = s.needsSetup;
  out["currentStaff"] = staffOrNull(s.currentStaff);
  out["shift"] = s.shift ? json{{"id", s.shift->id}, {"openedAt", s.shift->openedAt}, {"openingFloat", s.shift->openingFloat}}
                         : json(nullptr);
  out["ctx"] = ctxView(s.ctx);
  out["installRole"] = s.installRole;
  out["needsRoleChoice"] = s.needsRoleChoice;
  out["deskProblem"] = s.deskProblem ? json{{"kind", s.deskProblem->kind}, {"message", s.deskProblem->message}}
                                     : json(nullptr);
  out["deskPeople"] = s.deskPeople;
  out["deskBusinessName"] = opt(s.deskBusinessName);
  out["deskChangedElsewhere"] = s.deskChangedElsewhere;
  // Each catalogue function gets the whole state and writes into the same object. They run last,
  // so one that reuses a key from above replaces its value.
  for (const StateFields& fields : s.catalogue().stateFields()) fields(s, out);
  return out;
}

}  // namespace

json storeView(const StoreState& s) {
  json out = ownView(s);
  // The context is dereferenced without a test, so the state must hold one. `update` lets a
  // context field win over an own field of the same name, the same precedence `viewChanges` gets
  // by writing its context changes last.
  out.update(contextView(*s.context));
  return out;
}

data::WorkScope workScope(const StoreState& state) {
  data::WorkScope scope;
  scope.businessId = state.businessId();
  const LoadedContext& loaded = state.loaded();
  // The loaded branch comes first, and the branch recorded in `ctx` stands in when none is loaded
  // or its id is empty. With neither, `branchId` keeps its default. Staff and device are likewise
  // filled only when the state has them.
  if (loaded.branch && !loaded.branch->id.empty()) {
    scope.branchId = loaded.branch->id;
  } else if (state.ctx && state.ctx->existing && !state.ctx->existing->branchId.empty()) {
    scope.branchId = state.ctx->existing->branchId;
  }
  if (state.currentStaff) scope.staffId = state.currentStaff->id;
  if (state.ctx) scope.device = state.ctx->device;
  return scope;
}

json viewChanges(const StoreState& previous, const StoreState& next) {
  json changes = json::object();
  // Both views are built in full and then compared, so the cost is two views per state change
  // however little has changed. If only the shift differs, the result is an object with the single
  // key "shift".
  const json before = ownView(previous);
  const json after = ownView(next);
  for (const auto& [key, value] : after.items()) {
    // `before` is const, and the const operator[] of nlohmann::json needs the key to exist. A
    // state field must therefore be written in both states, as null when it has no value.
    if (before[key] != value) changes[key] = value;
  }
  // The context is replaced whole when it is loaded again; until then it is shared.
  if (previous.context != next.context) {
    const json was = contextView(*previous.context);
    const json now = contextView(*next.context);
    for (const auto& [key, value] : now.items()) {
      if (was[key] != value) changes[key] = value;
    }
  }
  return changes;
}

}  // namespace kestro::state
