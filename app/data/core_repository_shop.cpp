// Business, branch, till and staff.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/core_repository_support.h"

namespace kestro::data {

using namespace repo;

namespace {

// An unset value never matches, so a caller may dereference `v` once this answers true. The
// comparison is exact: "FIFO" does not match "fifo".
template <class T>
bool oneOf(const std::optional<std::string>& v, const T& allowed) {
  return v && std::find(std::begin(allowed), std::end(allowed), *v) != std::end(allowed);
}

// A whole number read as itself when it lies in [lo, hi], else the default.
std::int64_t inRange(const Row& row, std::string_view column, std::int64_t lo, std::int64_t hi,
                     std::int64_t fallback) {
  std::optional<std::int64_t> v;
  try {
    // Row::integer throws invalid_argument both for text that is no number and for a number too
    // large for 64 bits, and both end in the fallback. A column absent from the row raises
    // out_of_range instead, which is not caught here and reaches the caller.
    v = row.optInteger(column);
  } catch (const std::invalid_argument&) {
    return fallback;  // not a number that fits: the setting's default
  }
  // A number outside the bounds is not clamped: with bounds 0 to 100 and fallback 0, a stored 150
  // reads as 0, not 100. Null leaves `v` empty and takes the fallback too.
  return v && *v >= lo && *v <= hi ? *v : fallback;
}

constexpr std::int64_t MAX_INT = INT64_MAX;

// Settings limited to a list or a range are checked while reading, and a value outside it is
// replaced by a default or left unset, so one odd setting does not stop the business from loading.
// Columns are looked up by name and Row::at throws when one is absent, so the query must return
// every column named here.
Business readBusiness(const Row& r) {
  static const char* const COSTING[] = {"fifo", "wac", "fefo"};
  static const char* const VAT_CATEGORIES[] = {"A", "B", "C", "D"};
  static const char* const LEGAL_FORMS[] = {"company", "pbc", "sole_trader", "partnership"};
  static const char* const FISCAL_CLOSE[] = {"always", "never"};

  Business b;
  b.id = r.text("id");
  b.name = r.text("name");
  b.tradingName = r.optText("trading_name");
  b.vatRegistered = boolAt(r, "vat_registered");
  b.vatNumber = r.optText("vat_number");
  b.baseCurrency = r.optText("base_currency").value_or("USD");
  b.fiscalDeviceId = r.optText("fiscal_device_id");
  b.pricesIncludeVat = boolAt(r, "prices_include_vat");
  auto industry = r.optText("industry");
  // Null and empty text both become "general_retail".
  b.industry = industry && !industry->empty() ? *industry : "general_retail";
  b.phone = r.optText("phone");
  b.email = r.optText("email");
  b.createdAt = r.text("created_at");
  auto costing = r.optText("costing_method");
  b.costingMethod = oneOf(costing, COSTING) ? *costing : "fifo";
  // Null is tested first because Row::real answers 0.0 for it, and 0 is a valid threshold. NAN
  // fails the isfinite test below, so null ends as 10 while a stored 0 stays 0.
  double pct = r.isNull("discount_threshold_pct") ? NAN : r.real("discount_threshold_pct");
  b.discountThresholdPct = std::isfinite(pct) && pct >= 0 && pct <= 100 ? pct : 10;
  b.cashRounding = inRange(r, "cash_rounding", 0, 100, 0);
  b.autoLockMinutes = inRange(r, "auto_lock_minutes", 0, MAX_INT, 0);
  b.receiptFooter = r.optText("receipt_footer");
  b.receiptPrinter = r.optText("receipt_printer");
  auto width = r.optInteger("receipt_width_mm");
  // Only the two listed widths are accepted; a stored 70 reads as 80, as null does.
  b.receiptWidthMm = width && (*width == 58 || *width == 80) ? *width : 80;
  b.logo = r.optText("logo");
  b.logoPosition = r.optText("logo_position");
  b.logoWidthMm = inRange(r, "logo_width_mm", 0, MAX_INT, 0);
  b.tin = r.optText("tin");
  b.businessPartnerNo = r.optText("business_partner_no");
  b.incomeTaxBp = inRange(r, "income_tax_bp", 0, 10000, 2400);
  b.aidsLevyBp = inRange(r, "aids_levy_bp", 0, 10000, 300);
  b.debtorTermsDays = inRange(r, "debtor_terms_days", 0, MAX_INT, 0);
  b.creditorTermsDays = inRange(r, "creditor_terms_days", 0, MAX_INT, 0);
  b.docAccent = r.optText("doc_accent");
  b.docFont = r.optText("doc_font");
  b.invoiceTerms = r.optText("invoice_terms");
  b.estimateTerms = r.optText("estimate_terms");
  b.vatRegisteredFrom = r.optText("vat_registered_from");

  auto category = r.optText("vat_category");
  // An unknown category becomes unset rather than a default. addKeptSettings skips unset fields,
  // so reading a business and saving it again leaves the unknown stored text in place.
  b.vatCategory = oneOf(category, VAT_CATEGORIES) ? category : std::nullopt;
  // The lower bound is 1, so a stored 0 counts as not set and reads as 2500000.
  b.vatThresholdMinor = inRange(r, "vat_threshold_minor", 1, MAX_INT, 2500000);
  b.vatThresholdChecked = r.optText("vat_threshold_checked");
  // Null and every number other than 1 read as false.
  b.contracting = r.optInteger("contracting") == 1;
  b.restaurant = r.optInteger("restaurant") == 1;
  b.foodCostTargetBp = inRange(r, "food_cost_target_bp", 1, 10000, 3500);
  b.contractRevenue = r.optText("contract_revenue") == "completion" ? "completion" : "certificate";
  b.whtBp = inRange(r, "wht_bp", 0, 10000, 3000);
  b.whtThresholdMinor = inRange(r, "wht_threshold_minor", 0, MAX_INT, 100000);
  b.whtChecked = r.optText("wht_checked");
  auto close = r.optText("fiscal_close_with_shift");
  // "ask" is not in FISCAL_CLOSE and needs no entry: a stored "ask" fails the match and the
  // fallback yields the same word. Null and unknown words end there too.
  b.fiscalCloseWithShift = oneOf(close, FISCAL_CLOSE) ? *close : "ask";
  auto form = r.optText("legal_form");
  b.legalForm = oneOf(form, LEGAL_FORMS) ? form : std::nullopt;
  return b;
}

// The columns `insertBusiness` always writes (and `updateBusiness` too, but for the id and
// the creation time).
Columns settingColumns(const Business& b) {
  // These columns are listed whether or not the caller filled the fields, so an update overwrites
  // them all. A caller that changes one setting must therefore start from a complete record, such
  // as the one getBusiness returns. A setting that should survive being left out belongs in
  // addKeptSettings instead.
  return {
      {"name", b.name},
      {"trading_name", text(b.tradingName)},
      {"vat_registered", flag(b.vatRegistered)},
      {"vat_number", text(b.vatNumber)},
      {"base_currency", b.baseCurrency},
      {"fiscal_device_id", text(b.fiscalDeviceId)},
      {"prices_include_vat", flag(b.pricesIncludeVat)},
      {"industry", b.industry},
      {"costing_method", b.costingMethod},
      {"discount_threshold_pct", b.discountThresholdPct},
      {"cash_rounding", b.cashRounding},
      {"auto_lock_minutes", b.autoLockMinutes},
      {"receipt_footer", text(b.receiptFooter)},
      {"receipt_printer", text(b.receiptPrinter)},
      {"receipt_width_mm", b.receiptWidthMm},
      {"logo", text(b.logo)},
      {"logo_position", text(b.logoPosition)},
      {"logo_width_mm", b.logoWidthMm},
      {"tin", text(b.tin)},
      {"business_partner_no", text(b.businessPartnerNo)},
      {"phone", text(b.phone)},
      {"email", text(b.email)},
      {"income_tax_bp", b.incomeTaxBp},
      {"aids_levy_bp", b.aidsLevyBp},
  };
}

// The settings a save keeps as stored when it does not carry them. A nullable text given
// empty clears its column; a NOT NULL one given empty counts as not given.
void addKeptSettings(Columns& c, const Business& b) {
  auto nullable = [&](const char* column, const OptText& v) {
    // Three cases: unset adds no column and the stored value stays, "" writes null, and "B" writes
    // "B".
    if (v) c.emplace_back(column, textOrNull(v));
  };
  auto required = [&](const char* column, const OptText& v) {
    if (v && !v->empty()) c.emplace_back(column, *v);
  };
  auto number = [&](const char* column, const OptInt& v) {
    // Being given decides, not the value, so a 0 that is given is written.
    if (v) c.emplace_back(column, *v);
  };
  auto boolean = [&](const char* column, const std::optional<bool>& v) {
    if (v) c.emplace_back(column, flag(*v));
  };
  nullable("vat_category", b.vatCategory);
  number("vat_threshold_minor", b.vatThresholdMinor);
  required("vat_threshold_checked", b.vatThresholdChecked);
  boolean("contracting", b.contracting);
  boolean("restaurant", b.restaurant);
  number("food_cost_target_bp", b.foodCostTargetBp);
  required("contract_revenue", b.contractRevenue);
  number("wht_bp", b.whtBp);
  number("wht_threshold_minor", b.whtThresholdMinor);
  // This date may be cleared with empty text, unlike vat_threshold_checked above, where empty text
  // leaves the stored value alone.
  nullable("wht_checked", b.whtChecked);
  required("fiscal_close_with_shift", b.fiscalCloseWithShift);
  nullable("legal_form", b.legalForm);
}

Branch readBranch(const Row& r) {
  // The values are matched to the fields of Branch by position, so their order here must follow
  // the order in that struct. A null name or address reads as empty text, since Row::text never
  // reports null.
  return {r.text("id"), r.text("business_id"), r.text("name"), r.text("address"),
          r.optText("timezone").value_or("Africa/Harare")};
}

Till readTill(const Row& r) {
  Till t;
  t.id = r.text("id");
  t.branchId = r.text("branch_id");
  t.deviceLabel = r.text("device_label");
  t.platform = r.optText("platform").value_or("desktop");
  t.deviceFingerprint = r.text("device_fingerprint");
  t.lastSyncedAt = r.optText("last_synced_at");
  t.fiscalDeviceId = r.optInteger("fiscal_device_id");
  t.fiscalDeviceSerial = r.optText("fiscal_device_serial");
  t.qrUrl = r.optText("qr_url");
  // A null counter reads as 1, the first number to hand out. insertTill does not write these three
  // columns; setFiscalCounters moves them on.
  t.nextFiscalDayNo = r.optInteger("next_fiscal_day_no").value_or(1);
  t.nextReceiptGlobalNo = r.optInteger("next_receipt_global_no").value_or(1);
  t.nextInvoiceNo = r.optInteger("next_invoice_no").value_or(1);
  t.invoicePrefix = r.optText("invoice_prefix");
  t.devicePrivateKey = r.optText("device_private_key");
  t.devicePublicKey = r.optText("device_public_key");
  t.deviceCertificate = r.optText("device_certificate");
  t.certificateValidTill = r.optText("certificate_valid_till");
  t.fdmsBaseUrl = r.optText("fdms_base_url");
  t.fdmsConfigFetchedAt = r.optText("fdms_config_fetched_at");
  t.applicableTaxesJson = r.optText("applicable_taxes_json");
  t.operatingMode = r.optText("operating_mode");
  t.taxpayerName = r.optText("taxpayer_name");
  t.taxpayerTin = r.optText("taxpayer_tin");
  t.receiptSignatureEncoding = r.optText("receipt_signature_encoding");
  t.fdmsDeviceModelName = r.optText("fdms_device_model_name");
  t.fdmsDeviceModelVersion = r.optText("fdms_device_model_version");
  t.taxpayerDayMaxHrs = r.optInteger("taxpayer_day_max_hrs");
  t.taxpayerDayNotifyHrs = r.optInteger("taxpayer_day_notify_hrs");
  t.lastServerTime = r.optText("last_server_time");
  return t;
}

Staff readStaff(const Row& r) {
  Staff s;
  s.id = r.text("id");
  s.businessId = r.text("business_id");
  s.name = r.text("name");
  s.pinHash = r.text("pin_hash");
  s.role = r.optText("role").value_or("cashier");
  s.active = boolAt(r, "active");
  // Unset and empty permissions are different results here; parsePermissions tells which text
  // gives which.
  s.permissions = parsePermissions(r.optText("permissions"));
  // An owner may use the desk whatever the column holds. insertStaff and updateStaff apply the
  // same rule when writing, so the three places must change together.
  s.mayUseDesk = s.role == "owner" || boolAt(r, "may_use_desk");
  return s;
}

// Every column readStaff looks up must be listed, because Row::at throws for a name the result
// lacks. The order is free, as values are found by name.
constexpr const char* STAFF_COLUMNS =
    "id, business_id, name, pin_hash, role, active, permissions, may_use_desk";

}  // namespace

// The only permission names that are read or written: parsePermissions and serializePermissions
// drop any other. The order here is also the order in the stored text. The array size must grow
// with the list; a size larger than the list would leave empty entries, and "" would then pass as
// a known key.
const std::array<std::string_view, 14> PERMISSION_KEYS = {
    "manage",  "products", "stock",         "expenses", "estimates", "accounting", "financialReports",
    "payroll", "fiscal",   "printA4",       "seeAllTakings", "approve", "settings", "correct"};

// Answers unset for null, empty or malformed text and for JSON that is not an array, but an empty
// list for "[]" or an array with no known key. For example, ["stock","other",5] gives just
// "stock". Callers can thus tell "nothing stored" from "stored with no permissions".
std::optional<std::vector<std::string>> parsePermissions(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // The last argument turns exceptions off: malformed text gives a discarded value, tested below,
  // so a staff row with damaged permissions can still be read.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& item : parsed) {
    // Asking a JSON number or object for a string would throw, so other types are skipped first.
    if (!item.is_string()) continue;
    auto key = item.get<std::string>();
    if (std::find(PERMISSION_KEYS.begin(), PERMISSION_KEYS.end(), key) != PERMISSION_KEYS.end()) {
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

// Unset stays unset and an empty list becomes "[]", so parsePermissions gives back the same
// distinction.
std::optional<std::string> serializePermissions(const std::optional<std::vector<std::string>>& keys) {
  if (!keys) return std::nullopt;
  auto out = nlohmann::json::array();
  // Walking the known keys instead of the given ones fixes the order and removes duplicates and
  // unknown names: stock, manage, stock is stored as ["manage","stock"].
  for (auto key : PERMISSION_KEYS) {
    if (std::find(keys->begin(), keys->end(), key) != keys->end()) out.push_back(std::string(key));
  }
  return out.dump();
}

// --- Business ---

std::optional<Business> CoreRepository::getBusiness() {
  // One database holds one business; the oldest row is the one (rowid keeps it fixed).
  auto row = db_.queryOne("SELECT * FROM business ORDER BY rowid LIMIT 1");
  if (!row) return std::nullopt;
  return readBusiness(*row);
}

void CoreRepository::insertBusiness(const Business& b) {
  Columns c = settingColumns(b);
  c.emplace(c.begin(), "id", b.id);
  c.emplace_back("created_at", b.createdAt);
  // These columns are named only when the caller gives them, so the table's own defaults apply
  // otherwise. updateBusiness always names them, which makes an unset field there overwrite what
  // is stored.
  if (b.docAccent) c.emplace_back("doc_accent", *b.docAccent);
  if (b.docFont) c.emplace_back("doc_font", *b.docFont);
  if (b.invoiceTerms) c.emplace_back("invoice_terms", *b.invoiceTerms);
  if (b.estimateTerms) c.emplace_back("estimate_terms", *b.estimateTerms);
  // The registration date counts only for a registered business; a date given without the flag is
  // not stored.
  if (b.vatRegistered && b.vatRegisteredFrom) c.emplace_back("vat_registered_from", *b.vatRegisteredFrom);
  addKeptSettings(c, b);
  insertColumns(db_, "business", c);
}

// Replaces the settings of the row with this id, except those addKeptSettings leaves out when
// unset. The result of the update is not looked at, so an id that matches no row changes nothing
// and raises no error.
void CoreRepository::updateBusiness(const Business& b) {
  Columns c = settingColumns(b);
  c.emplace_back("doc_accent", text(b.docAccent));
  c.emplace_back("doc_font", text(b.docFont));
  c.emplace_back("invoice_terms", text(b.invoiceTerms));
  c.emplace_back("estimate_terms", text(b.estimateTerms));
  // Turning registration off clears the stored date even when the record still carries one.
  c.emplace_back("vat_registered_from", b.vatRegistered ? text(b.vatRegisteredFrom) : null());
  addKeptSettings(c, b);
  updateColumns(db_, "business", c, "id", b.id);
}

// --- Branch ---

std::optional<Branch> CoreRepository::getBranch(const std::string& id) {
  auto row = db_.queryOne("SELECT * FROM branch WHERE id = ?1", {id});
  if (!row) return std::nullopt;
  return readBranch(*row);
}

void CoreRepository::insertBranch(const Branch& b) {
  db_.run("INSERT INTO branch (id, business_id, name, address, timezone) VALUES (?1, ?2, ?3, ?4, ?5)",
          {b.id, b.businessId, b.name, b.address, b.timezone});
}

void CoreRepository::updateBranch(const Branch& b) {
  // The business id is not written, so a branch cannot be moved to another business here.
  db_.run("UPDATE branch SET name = ?2, address = ?3, timezone = ?4 WHERE id = ?1",
          {b.id, b.name, b.address, b.timezone});
}

// --- Till ---

std::optional<Till> CoreRepository::getTill(const std::string& id) {
  auto row = db_.queryOne("SELECT * FROM till WHERE id = ?1", {id});
  if (!row) return std::nullopt;
  return readTill(*row);
}

// Only identity, device and key columns are written. The counters, the base URL, the fetched
// configuration and the signature encoding are ignored even if the record holds them; they start
// from the table's defaults and are filled by setFiscalDevice, setFiscalConfig and
// setFiscalCounters.
void CoreRepository::insertTill(const Till& t) {
  insertColumns(db_, "till",
                {
                    {"id", t.id},
                    {"branch_id", t.branchId},
                    {"device_label", t.deviceLabel},
                    {"platform", t.platform},
                    {"device_fingerprint", t.deviceFingerprint},
                    {"last_synced_at", text(t.lastSyncedAt)},
                    {"fiscal_device_id", integer(t.fiscalDeviceId)},
                    {"fiscal_device_serial", text(t.fiscalDeviceSerial)},
                    {"qr_url", text(t.qrUrl)},
                    {"invoice_prefix", text(t.invoicePrefix)},
                    {"device_private_key", text(t.devicePrivateKey)},
                    {"device_public_key", text(t.devicePublicKey)},
                    {"device_certificate", text(t.deviceCertificate)},
                    {"certificate_valid_till", text(t.certificateValidTill)},
                });
}

void CoreRepository::setDeviceKey(const std::string& tillId, const std::string& privateKey,
                                  const std::string& publicKey) {
  // Both halves go in one statement, so a reader never finds a new private key beside an old
  // public one.
  db_.run("UPDATE till SET device_private_key = ?2, device_public_key = ?3 WHERE id = ?1",
          {tillId, privateKey, publicKey});
}

void CoreRepository::setDeviceKeyRaw(const std::string& tillId, const std::string& privateKey) {
  // The stored public key stays as it is; a new pair goes through setDeviceKey.
  db_.run("UPDATE till SET device_private_key = ?2 WHERE id = ?1", {tillId, privateKey});
}

void CoreRepository::setDeviceCertificate(const std::string& tillId, const std::string& certificate,
                                          const std::string& validTill) {
  db_.run("UPDATE till SET device_certificate = ?2, certificate_valid_till = ?3 WHERE id = ?1",
          {tillId, certificate, validTill});
}

void CoreRepository::setFiscalDevice(const std::string& tillId, const FiscalDeviceSettings& d) {
  // An unset field here overwrites its column, so callers pass the full set of device settings.
  // The signature encoding below is the exception: unset keeps the stored one.
  Columns c = {
      {"fiscal_device_id", integer(d.deviceId)},
      {"fiscal_device_serial", text(d.serial)},
      {"qr_url", text(d.qrUrl)},
      {"invoice_prefix", text(d.invoicePrefix)},
      {"fdms_base_url", text(d.baseUrl)},
      {"fdms_device_model_name", text(d.modelName)},
      {"fdms_device_model_version", text(d.modelVersion)},
  };
  if (d.signatureEncoding) c.emplace_back("receipt_signature_encoding", *d.signatureEncoding);
  updateColumns(db_, "till", c, "id", tillId);
}

// An unset counter is passed as null and COALESCE turns it into the stored value, leaving it
// unchanged. With 120 stored, a given 100 keeps 120 and a given 130 stores 130.
void CoreRepository::setFiscalCounters(const std::string& tillId, const FiscalCounters& n) {
  // MAX in the statement itself, so two writers can only ever raise a counter.
  db_.run(
      "UPDATE till SET "
      "next_receipt_global_no = MAX(next_receipt_global_no, COALESCE(?2, next_receipt_global_no)), "
      "next_fiscal_day_no = MAX(next_fiscal_day_no, COALESCE(?3, next_fiscal_day_no)), "
      "next_invoice_no = MAX(next_invoice_no, COALESCE(?4, next_invoice_no)) "
      "WHERE id = ?1",
      {tillId, integer(n.nextReceiptGlobalNo), integer(n.nextFiscalDayNo), integer(n.nextInvoiceNo)});
}

void CoreRepository::setFiscalConfig(const std::string& tillId, const FiscalConfig& f) {
  Columns c = {
      {"applicable_taxes_json", f.applicableTaxesJson},
      {"operating_mode", text(f.operatingMode)},
      {"taxpayer_name", text(f.taxpayerName)},
      {"taxpayer_tin", text(f.taxpayerTin)},
      {"fdms_config_fetched_at", text(f.fetchedAt)},
  };
  // setFiscalDevice writes the same column, so a configuration without a URL must not erase the
  // one set there. The two hour limits likewise keep their stored values when not given.
  if (f.qrUrl) c.emplace_back("qr_url", *f.qrUrl);
  if (f.dayMaxHrs) c.emplace_back("taxpayer_day_max_hrs", *f.dayMaxHrs);
  if (f.dayNotifyHrs) c.emplace_back("taxpayer_day_notify_hrs", *f.dayNotifyHrs);
  updateColumns(db_, "till", c, "id", tillId);
}

// --- Staff ---

std::vector<Staff> CoreRepository::listStaff(const std::string& businessId) {
  std::vector<Staff> out;
  // Ordering by id after name keeps people with the same name in a fixed order between calls.
  for (const auto& r : db_.query(std::string("SELECT ") + STAFF_COLUMNS +
                                     " FROM staff WHERE business_id = ?1 AND active = 1 ORDER BY name, id",
                                 {businessId})) {
    out.push_back(readStaff(r));
  }
  return out;
}

// Includes inactive staff, which listStaff leaves out.
std::vector<Staff> CoreRepository::listAllStaff(const std::string& businessId) {
  std::vector<Staff> out;
  for (const auto& r : db_.query(std::string("SELECT ") + STAFF_COLUMNS +
                                     " FROM staff WHERE business_id = ?1 ORDER BY name, id",
                                 {businessId})) {
    out.push_back(readStaff(r));
  }
  return out;
}

// Finds inactive staff as well, so a caller that needs a working member must check `active`.
std::optional<Staff> CoreRepository::staffById(const std::string& id) {
  auto row = db_.queryOne(std::string("SELECT ") + STAFF_COLUMNS + " FROM staff WHERE id = ?1", {id});
  if (!row) return std::nullopt;
  return readStaff(*row);
}

void CoreRepository::insertStaff(const Staff& s) {
  db_.run(
      "INSERT INTO staff (id, business_id, name, pin_hash, role, active, permissions, may_use_desk) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {s.id, s.businessId, s.name, s.pinHash, s.role, flag(s.active),
       text(serializePermissions(s.permissions)), flag(s.role == "owner" || s.mayUseDesk)});
}

void CoreRepository::updateStaff(const Staff& s) {
  // The PIN hash is deliberately absent from the statement: saving a record read earlier cannot
  // bring back an old PIN. setStaffPin is the way to change it.
  db_.run(
      "UPDATE staff SET name = ?2, role = ?3, active = ?4, permissions = ?5, may_use_desk = ?6 "
      "WHERE id = ?1",
      {s.id, s.name, s.role, flag(s.active), text(serializePermissions(s.permissions)),
       flag(s.role == "owner" || s.mayUseDesk)});
}

void CoreRepository::setStaffPin(const std::string& staffId, const std::string& pinHash) {
  db_.run("UPDATE staff SET pin_hash = ?2 WHERE id = ?1", {staffId, pinHash});
}

}  // namespace kestro::data
