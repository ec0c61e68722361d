/*
 * Keeps the till's EcoCash settings and its record of payment requests in two tables, and decides
 * from the settings whether EcoCash may be offered. Settings go in through
 * saveMobileMoneySettings, which wraps typed credentials before it writes; mobileMoneyCredentials
 * later checks that row and unwraps them for a call. A payment row is inserted, moved on by
 * updateMobilePayment with each answer, then linked to a sale or marked reconciled; a confirmed
 * charge with neither counts as orphaned. Nothing is held in memory between calls: the functions
 * work together through the rows.
 */
#include "app/sales/mobile_money.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/sales/ecocash_client.h"
#include "app/data/ids.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Serves as both the id and the provider of the one settings row, so a changed value would no
// longer find settings already saved.
constexpr std::string_view MOBILE_PROVIDER = "ecocash";

// Empty text passes, so the caller checks the length first.
bool mobileAllDigits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Turns only an absent value into NULL. A present but empty string is bound as empty text, which
// is why updateMobilePayment still needs NULLIF in its SQL.
data::Value mobileOrNull(const std::optional<std::string>& s) {
  return s ? data::Value(*s) : data::Value(std::monostate{});
}

// Stores a blank setting as NULL; mobileConfigFromRow turns it back into an empty string.
data::Value mobileTextOrNull(const std::string& s) { return s.empty() ? data::Value(std::monostate{}) : data::Value(s); }

// Reads forgivingly, so a damaged row still gives a usable config: an environment other than
// "live" becomes sandbox, and NULL texts become empty.
MobileMoneyConfig mobileConfigFromRow(const data::Row& row) {
  MobileMoneyConfig c;
  c.provider = row.text("provider");
  c.environment = row.text("environment") == "live" ? "live" : "sandbox";
  c.merchantCode = row.optText("merchant_code").value_or("");
  c.merchantNumber = row.optText("merchant_number").value_or("");
  c.baseUrl = row.optText("base_url").value_or("");
  c.merchantName = row.optText("merchant_name").value_or("");
  // With exceptions switched off, malformed JSON comes back as a discarded value that is not an
  // array. The currency list then stays empty, and ecocashAvailable refuses every currency.
  const auto currencies = json::parse(row.optText("currencies_json").value_or("[]"), nullptr, false);
  if (currencies.is_array()) {
    for (const auto& cur : currencies) {
      if (cur.is_string()) c.currencies.push_back(cur.get<std::string>());
    }
  }
  c.enabled = row.integer("enabled") != 0;
  c.updatedAt = row.optText("updated_at");
  return c;
}

// Expects every column of mobile_payment, so the queries that feed it select *.
MobilePayment mobilePaymentFromRow(const data::Row& row) {
  MobilePayment p;
  p.id = row.text("id");
  p.provider = row.text("provider");
  p.ourReference = row.text("our_reference");
  p.providerRef = row.optText("provider_ref");
  p.saleId = row.optText("sale_id");
  p.msisdn = row.text("msisdn");
  p.amount = row.integer("amount");
  p.currency = row.text("currency");
  p.state = row.text("state");
  p.attempts = row.integer("attempts");
  p.lastAttemptAt = row.optText("last_attempt_at");
  p.lastError = row.optText("last_error");
  p.rawResponse = row.optText("raw_response");
  p.createdAt = row.text("created_at");
  p.settledAt = row.optText("settled_at");
  p.reconciledAt = row.optText("reconciled_at");
  return p;
}

// The condition is pasted into the SQL as it stands, not bound: pass fixed text only, never a
// value from outside. The id breaks ties between rows created at the same instant, so the order is
// stable.
std::vector<MobilePayment> mobilePaymentsWhere(data::DbHandle& db, std::string_view where) {
  std::vector<MobilePayment> out;
  for (const auto& row : db.query(std::string("SELECT * FROM mobile_payment WHERE ") + std::string(where) +
                                  " ORDER BY created_at, id")) {
    out.push_back(mobilePaymentFromRow(row));
  }
  return out;
}

// A missing row, a NULL and an empty text all mean that no credentials are stored. The value is
// returned as it was saved, wrapped or not; callers test it with isOsWrapped.
std::optional<std::string> storedMobileCredentials(data::DbHandle& db) {
  const auto row = db.queryOne("SELECT credentials FROM mobile_money_config WHERE id = ?1", {std::string(MOBILE_PROVIDER)});
  if (!row) return std::nullopt;
  auto value = row->optText("credentials");
  if (value && value->empty()) return std::nullopt;
  return value;
}

// These three keys are the ones readMobileMoneyCredentials looks up; renaming one would make its
// field read back as empty.
std::string mobileCredentialsJson(const MobileMoneyCredentialsTyped& c) {
  return json{{"username", c.username}, {"password", c.password}, {"merchantPin", c.merchantPin}}.dump();
}

// A live address is https with a host, so the credentials never travel in the clear.
bool mobileHttpsWithHost(std::string_view url) {
  constexpr std::string_view SCHEME = "https://";
  if (url.size() <= SCHEME.size()) return false;
  for (std::size_t i = 0; i < SCHEME.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != SCHEME[i]) return false;
  }
  const auto rest = url.substr(SCHEME.size());
  // The authority ends at the first slash, question mark or hash; with none of them, npos makes
  // substr take the whole rest.
  const auto hostEnd = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, hostEnd);
  const auto at = authority.rfind('@');
  const auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host.front() != ':' && host.find_first_of(" \t") == std::string_view::npos;
}

}  // namespace

MobileMoneyConfig defaultMobileMoneyConfig() { return MobileMoneyConfig{}; }

// Drops everything but digits, then accepts three exact lengths. A number dialled as 00263 77 123
// 4567 has 14 digits and gives none.
std::optional<std::string> normaliseZimMobile(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // The local form loses its leading zero: 0771234567 becomes 263 + 771234567.
  if (digits.size() == 10 && digits.starts_with("07")) return "263" + digits.substr(1);
  if (digits.size() == 12 && digits.starts_with("2637")) return digits;
  if (digits.size() == 9 && digits.starts_with("7")) return "263" + digits;
  return std::nullopt;
}

std::string formatZimMobile(std::string_view msisdn) {
  // The length and digit checks come first because the fixed cuts below would garble other text.
  // 263771234567 is cut into 77, 123 and 4567.
  if (msisdn.size() != 12 || !msisdn.starts_with("2637") || !mobileAllDigits(msisdn)) return std::string(msisdn);
  return "+263 " + std::string(msisdn.substr(3, 2)) + " " + std::string(msisdn.substr(5, 3)) + " " +
         std::string(msisdn.substr(8, 4));
}

std::string newMobileReference(std::int64_t nowMs) {
  const std::string iso = base::toIsoInstant(nowMs);  // 2026-12-15T18:12:05.123Z
  // Picks the two-digit parts by their fixed positions in the ISO text: the instant in the example
  // gives 261215181205.
  const std::string stamp = iso.substr(2, 2) + iso.substr(5, 2) + iso.substr(8, 2) + iso.substr(11, 2) +
                            iso.substr(14, 2) + iso.substr(17, 2);
  constexpr std::uint32_t RANGE = 36u * 36u * 36u * 36u;
  // RANGE is 1,679,616 and fits 2557 whole times, so LIMIT is 4,294,778,112. Draws from there up
  // are thrown back, because the remainder below would otherwise favour low tails.
  constexpr std::uint32_t LIMIT = (0xFFFFFFFFu / RANGE) * RANGE;  // below it every value is equally likely
  std::uint32_t n = 0;
  do {
    unsigned char bytes[4];
    // RAND_bytes returns 1 only on success. On failure the bytes cannot be used, so no reference
    // is made and the caller gets an error.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw MobileMoneyError("This till could not make a payment reference.");
    std::memcpy(&n, bytes, sizeof n);
  } while (n >= LIMIT);
  n %= RANGE;
  static constexpr char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string tail(4, '0');
  // Writes base 36 from the last place backwards, and small numbers keep their leading zeros: 37
  // becomes "0011".
  for (int i = 3; i >= 0; --i) {
    tail[static_cast<std::size_t>(i)] = DIGITS[n % 36];
    n /= 36;
  }
  return "KST" + stamp + tail;
}

// Depends on the payment's reference alone, so asking again for the same payment gives the same
// text: KST2612151812050011 becomes KSR2612151812050011. The min keeps a reference shorter than
// three characters from making substr throw.
std::string refundReferenceFor(std::string_view paymentReference) {
  return "KSR" + std::string(paymentReference.substr(std::min<std::size_t>(3, paymentReference.size()), 16));
}

// The first failed check gives the reason, so the order decides what the cashier reads: setup
// problems come before a lost connection, and the currency comes last.
Availability ecocashAvailable(const EcocashAvailabilityInput& in) {
  if (!in.config || !in.config->enabled) return {false, "EcoCash has not been set up on this till."};
  if (!in.credentialsPresent) return {false, "This till has no EcoCash credentials stored."};
  if (!in.transportAvailable) return {false, std::string(ECOCASH_NEEDS_APP)};
  if (!in.online) return {false, "No connection. Take the payment and enter the reference by hand."};
  // Only live needs an address of its own; a sandbox without one falls back to the default passed
  // to mobileMoneyCredentials.
  if (in.config->environment == "live" && base::trim(in.config->baseUrl).empty()) {
    return {false,
            "This till is set to live but has no live EcoCash address. Ask EcoCash for the production URL and enter it "
            "under Mobile Money, or switch back to Sandbox."};
  }
  const auto& cs = in.config->currencies;
  // The currency must match exactly, and an empty list accepts none.
  if (std::find(cs.begin(), cs.end(), in.currency) == cs.end()) {
    return {false, "This EcoCash account cannot accept " + in.currency + "."};
  }
  return {true, std::nullopt};
}

std::vector<std::string> mobileMoneySetupProblems(const MobileMoneyConfig& config,
                                                  const MobileMoneyCredentialsTyped& typed, bool credentialsStored) {
  std::vector<std::string> out;
  if (base::trim(config.merchantCode).empty()) out.emplace_back("The merchant code from EcoCash is needed.");
  if (base::trim(config.merchantNumber).empty()) out.emplace_back("The merchant number from EcoCash is needed.");
  // Typed credentials replace the stored ones as a whole, so stored ones count only when all three
  // boxes are blank. Typing just a new password therefore asks for the username and the PIN as
  // well.
  const bool noneTyped = typed.username.empty() && typed.password.empty() && typed.merchantPin.empty();
  if (!(credentialsStored && noneTyped)) {
    if (typed.username.empty()) out.emplace_back("API username is needed.");
    if (typed.password.empty()) out.emplace_back("API password is needed.");
    if (typed.merchantPin.empty()) out.emplace_back("Merchant PIN is needed.");
  }
  if (config.currencies.empty()) out.emplace_back("Choose at least one currency this merchant account can accept.");
  return out;
}

// Leaves the credentials out of the result; none means that settings were never saved, which
// mobileMoneyState shows as the defaults.
std::optional<MobileMoneyConfig> readMobileMoneyConfig(data::DbHandle& db) {
  const auto row = db.queryOne("SELECT * FROM mobile_money_config WHERE id = ?1", {std::string(MOBILE_PROVIDER)});
  if (!row) return std::nullopt;
  return mobileConfigFromRow(*row);
}

MobileMoneyState mobileMoneyState(data::DbHandle& db, port::SecretWrapper& wrapper) {
  MobileMoneyState s;
  s.config = readMobileMoneyConfig(db).value_or(defaultMobileMoneyConfig());
  const auto stored = storedMobileCredentials(db);
  s.credentialsPresent = stored.has_value();
  // Looks only at the form of the stored text and unwraps nothing, so the state can be shown even
  // where the credentials cannot be read.
  s.credentialsProtected = port::isOsWrapped(stored);
  // A wrapper that throws counts as no protection, so the settings can still be shown.
  try {
    s.protectionAvailable = wrapper.available();
  } catch (const std::exception&) {
    s.protectionAvailable = false;
  }
  return s;
}

void saveMobileMoneySettings(data::DbHandle& db, port::SecretWrapper& wrapper, const MobileMoneyConfig& config,
                             const std::optional<MobileMoneyCredentialsTyped>& credentials) {
  const std::string baseUrl = base::trimmed(config.baseUrl);
  // An empty live address may be saved, since the shop may not have it yet; ecocashAvailable and
  // mobileMoneyCredentials hold EcoCash back until it is there.
  if (config.environment == "live" && !baseUrl.empty() && !mobileHttpsWithHost(baseUrl)) {
    throw MobileMoneyError(std::string(LIVE_NEEDS_HTTPS));
  }
  // Stays empty when no credentials are passed. It is then bound as NULL, and the COALESCE in the
  // update keeps what is stored.
  std::optional<std::string> wrapped;
  if (credentials) {
    // Stays false when the check itself throws, so that case is refused like a plain no.
    bool available = false;
    try {
      available = wrapper.available();
    } catch (const std::exception&) {
    }
    if (!available) throw MobileMoneyError(std::string(CANNOT_PROTECT_CREDENTIAL));
    try {
      wrapped = port::wrapTextSecret(wrapper, mobileCredentialsJson(*credentials));
    } catch (const std::exception&) {
      throw MobileMoneyError(std::string(CANNOT_PROTECT_CREDENTIAL));
    }
  }
  json currencies = json::array();
  for (const auto& c : config.currencies) currencies.push_back(c);
  const std::string environment = config.environment == "live" ? "live" : "sandbox";
  // ?1 fills both id and provider, and the conflict on id turns a second save into an update.
  // Credentials alone survive a NULL; other blank fields overwrite what was there, so pass the
  // full config each time.
  db.run("INSERT INTO mobile_money_config (id, provider, environment, merchant_code, merchant_number, merchant_name, "
         "base_url, credentials, currencies_json, enabled, updated_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
         "ON CONFLICT (id) DO UPDATE SET environment = excluded.environment, merchant_code = excluded.merchant_code, "
         "merchant_number = excluded.merchant_number, merchant_name = excluded.merchant_name, base_url = "
         "excluded.base_url, credentials = COALESCE(excluded.credentials, mobile_money_config.credentials), "
         "currencies_json = excluded.currencies_json, enabled = excluded.enabled, updated_at = excluded.updated_at",
         {std::string(MOBILE_PROVIDER), environment, mobileTextOrNull(base::trimmed(config.merchantCode)),
          mobileTextOrNull(base::trimmed(config.merchantNumber)), mobileTextOrNull(base::trimmed(config.merchantName)), mobileTextOrNull(baseUrl),
          mobileOrNull(wrapped), currencies.dump(), std::int64_t{config.enabled ? 1 : 0}, data::nowIso(db)});
}

std::optional<MobileMoneyCredentialsTyped> readMobileMoneyCredentials(data::DbHandle& db,
                                                                      port::SecretWrapper& wrapper) {
  const auto stored = storedMobileCredentials(db);
  if (!stored) return std::nullopt;
  std::string text;
  // Wrapped text must be unwrapped before it is JSON; unwrapped text already is. A failed unwrap
  // gets its own message, apart from that for text that cannot be parsed.
  if (port::isOsWrapped(stored)) {
    try {
      text = port::unwrapTextSecret(wrapper, *stored);
    } catch (const std::exception&) {
      throw MobileMoneyError(std::string(CREDENTIALS_NEED_APP));
    }
  } else {
    text = *stored;
  }
  const auto parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) throw MobileMoneyError(std::string(CREDENTIALS_UNREADABLE));
  // A missing or non-string key reads as empty instead of failing; mobileMoneyCredentials then
  // rejects an empty username or password.
  const auto field = [&](const char* key) {
    return parsed.contains(key) && parsed[key].is_string() ? parsed[key].get<std::string>() : std::string();
  };
  MobileMoneyCredentialsTyped c{field("username"), field("password"), field("merchantPin")};
  if (!port::isOsWrapped(stored)) {
    // An earlier build kept them in the clear: wrap them now where this machine can.
    try {
      if (wrapper.available()) {
        // The match on the old text keeps this from overwriting credentials saved since they were
        // read. The typed values are returned whether or not the update succeeds.
        db.run("UPDATE mobile_money_config SET credentials = ?2 WHERE id = ?1 AND credentials = ?3",
               {std::string(MOBILE_PROVIDER), port::wrapTextSecret(wrapper, mobileCredentialsJson(c)), *stored});
      }
    } catch (const std::exception&) {
      // Left as they were; the screen says they are stored but not encrypted.
    }
  }
  return c;
}

// Clearing needs its own statement because saveMobileMoneySettings keeps the old credentials when
// given none. EcoCash is switched off in the same update, while the merchant details stay for the
// next setup.
void forgetMobileMoneyCredentials(data::DbHandle& db) {
  db.run("UPDATE mobile_money_config SET credentials = NULL, enabled = 0, updated_at = ?2 WHERE id = ?1",
         {std::string(MOBILE_PROVIDER), data::nowIso(db)});
}

std::optional<MobileMoneyCredentials> mobileMoneyCredentials(data::DbHandle& db, port::SecretWrapper& wrapper,
                                                             std::string_view sandboxBaseUrl) {
  const auto config = readMobileMoneyConfig(db);
  // Checked before anything is unwrapped, so a till with EcoCash switched off gets none rather
  // than an error about credentials it cannot read.
  if (!config || !config->enabled || !storedMobileCredentials(db)) return std::nullopt;
  const std::string baseUrl = base::trimmed(config->baseUrl);
  if (config->environment == "live" && baseUrl.empty()) return std::nullopt;
  const auto c = readMobileMoneyCredentials(db, wrapper);
  if (!c || c->username.empty() || c->password.empty()) return std::nullopt;
  // Live without an address has already returned above, so only a sandbox reaches the fallback. An
  // empty PIN is passed on as it is.
  return MobileMoneyCredentials{baseUrl.empty() ? std::string(sandboxBaseUrl) : baseUrl, c->username, c->password,
                                c->merchantPin};
}

// Starts the row at zero attempts and fills in a blank id or creation time. A generated id is not
// handed back, so a caller that will update the row should set its own or look it up by reference.
// Answer fields such as settledAt and rawResponse are not written here.
void insertMobilePayment(data::DbHandle& db, const MobilePayment& p) {
  db.run("INSERT INTO mobile_payment (id, provider, our_reference, provider_ref, sale_id, msisdn, amount, currency, "
         "state, attempts, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10)",
         {p.id.empty() ? data::newId() : p.id, p.provider, p.ourReference, mobileOrNull(p.providerRef), mobileOrNull(p.saleId),
          p.msisdn, p.amount, p.currency, p.state, p.createdAt.empty() ? data::nowIso(db) : p.createdAt});
}

// Counts one attempt per call, so call it once per answer. A missing or blank provider reference
// or raw response keeps the earlier one, while last_error is replaced each time and a none clears
// it. settled_at takes the first final answer: confirmed at 10:00 and again at 10:05 leaves
// attempts two higher and settled_at at 10:00.
void updateMobilePayment(data::DbHandle& db, const std::string& id, const MobilePaymentUpdate& u) {
  const bool settles = u.state == "confirmed" || u.state == "declined";
  db.run(
      "UPDATE mobile_payment SET state = ?2, provider_ref = COALESCE(NULLIF(?3, ''), provider_ref), "
      "raw_response = COALESCE(NULLIF(?4, ''), raw_response), attempts = attempts + 1, last_attempt_at = ?5, "
      "last_error = ?6, settled_at = CASE WHEN ?7 = 1 AND settled_at IS NULL THEN ?5 ELSE settled_at END "
      "WHERE id = ?1",
      {id, u.state, mobileOrNull(u.providerRef), mobileOrNull(u.rawResponse), data::nowIso(db),
       mobileOrNull(u.lastError), std::int64_t{settles ? 1 : 0}});
}

std::optional<MobilePayment> mobilePaymentById(data::DbHandle& db, const std::string& id) {
  const auto row = db.queryOne("SELECT * FROM mobile_payment WHERE id = ?1", {id});
  return row ? std::optional<MobilePayment>(mobilePaymentFromRow(*row)) : std::nullopt;
}

// Does not filter on the amount, so a refund is found by its own reference too.
std::optional<MobilePayment> mobilePaymentByReference(data::DbHandle& db, const std::string& reference) {
  const auto row = db.queryOne("SELECT * FROM mobile_payment WHERE our_reference = ?1", {reference});
  return row ? std::optional<MobilePayment>(mobilePaymentFromRow(*row)) : std::nullopt;
}

// Setting the sale takes a confirmed payment off the orphaned list.
void linkMobilePaymentToSale(data::DbHandle& db, const std::string& paymentId, const std::string& saleId) {
  db.run("UPDATE mobile_payment SET sale_id = ?2 WHERE id = ?1", {paymentId, saleId});
}

std::vector<MobilePayment> unresolvedMobilePayments(data::DbHandle& db) {
  // Names the two final states rather than the open ones, so a state added later counts as
  // unresolved until it is listed here.
  return mobilePaymentsWhere(db, "amount > 0 AND state NOT IN ('confirmed', 'declined')");
}

std::vector<MobilePayment> orphanedMobilePayments(data::DbHandle& db) {
  return mobilePaymentsWhere(db, "amount > 0 AND state = 'confirmed' AND sale_id IS NULL AND reconciled_at IS NULL");
}

// Leaves the state and the sale alone; only the orphaned list and the orphaned count change.
void markMobilePaymentReconciled(data::DbHandle& db, const std::string& id) {
  db.run("UPDATE mobile_payment SET reconciled_at = ?2 WHERE id = ?1", {id, data::nowIso(db)});
}

MobilePaymentTotals mobilePaymentTotalsSince(data::DbHandle& db, const std::string& sinceIso) {
  MobilePaymentTotals t;
  // The orphan test repeats the condition of orphanedMobilePayments, and the two must change
  // together. Times are compared as text, so sinceIso must have the same form as the stored
  // stamps.
  for (const auto& row : db.query("SELECT currency, amount, sale_id IS NULL AND reconciled_at IS NULL AS orphan "
                                  "FROM mobile_payment WHERE amount > 0 AND state = 'confirmed' AND "
                                  "COALESCE(settled_at, created_at) >= ?1",
                                  {sinceIso})) {
    ++t.count;
    // A currency's first payment starts its sum at zero; currencies are never added together.
    t.byCurrency[row.text("currency")] += row.integer("amount");
    if (row.integer("orphan") != 0) ++t.orphaned;
  }
  return t;
}

}  // namespace kestro::sales
