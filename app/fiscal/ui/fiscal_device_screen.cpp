// The Fiscalisation screen's device sections: the signing key, the device's registration
// details and gateway, and the registration with ZIMRA; and the sentences after their actions.
#include <nlohmann/json.hpp>

#include "app/fiscal/device_identity.h"
#include "app/fiscal/gateway_client.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/ui/fiscal_screens.h"
#include "base/text.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

// Looks up a key without throwing: a value that is not an object, or lacks the key, gives a shared
// null. Lookups can therefore be chained through missing levels. The result is a reference into
// the argument, so it must not outlive it.
const json& fiscalDeviceScreenMember(const json& args, const char* key) {
  static const json none;
  if (!args.is_object()) return none;
  const auto it = args.find(key);
  return it == args.end() ? none : *it;
}

std::string textOf(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Text made only of spaces counts as missing, so a stray space saved in a field does not pass for
// a key or a certificate.
bool blank(const std::optional<std::string>& v) { return !v || base::trim(*v).empty(); }

json message(std::string text, bool error) { return {{"text", std::move(text)}, {"error", error}}; }

// Prefers the sentence the action itself gave; the fallback is used when the result is not an
// object, has no error text or has an empty one.
json failure(const json& result, const char* otherwise) {
  const std::string error = textOf(fiscalDeviceScreenMember(result, "error"));
  return message(error.empty() ? std::string(otherwise) : error, true);
}

// The type is tested first because value() throws on anything but an object. A null result
// therefore counts as not succeeded.
bool succeeded(const json& result) { return result.is_object() && result.value("ok", false); }

std::string taxesFetched(std::int64_t n) { return std::to_string(n) + " applicable tax rate(s)"; }

// Draws one of three states, tested in this order: a key that cannot be read, a key that is
// present, and no key. The state name tells the page which of the other members to expect.
json signingKeySection(const data::ContextTill& t) {
  const data::Till& till = t.till;
  const std::string commonName = fiscal::deviceCommonName(till.fiscalDeviceSerial.value_or(""), till.fiscalDeviceId.value_or(0));
  json s{{"heading", "Signing key"}};
  // Must come before the test for a stored key. An unreadable key would otherwise fall through to
  // one of the other states and be shown as usable, or the till would be offered a new key over
  // the one it has.
  if (t.keyUnavailable) {
    s["state"] = "unavailable";
    s["error"] = "This till has a signing key that cannot be read on this machine." +
                 (t.keyError ? " " + *t.keyError : std::string());
    s["note"] =
        "The key is wrapped against the user account that created it, on the machine that created it, and backups do "
        "not carry it. That is deliberate - it is what stops a copied database or a mislaid backup from carrying a "
        "usable signing key. "
        "Receipts already issued keep their signatures and stay valid; new ones cannot be signed until the original "
        "machine is restored, or ZIMRA registers this till as a new device.";
    return s;
  }
  if (!blank(till.devicePrivateKey)) {
    s["state"] = "present";
    // A key and a certificate are separate steps, so a till can show its key as present while the
    // certificate is not yet issued.
    s["rows"] = json::array({{{"label", "Key"}, {"value", "present"}},
                             {{"label", "At rest"}, {"value", t.keyProtected ? "wrapped by the OS" : "unprotected"}},
                             {{"label", "Certificate"},
                              {"value", blank(till.deviceCertificate) ? "not yet issued" : "issued"}}});
    s["signLabel"] = "Sign unsigned receipts";
    s["note"] = "Certificate name for ZIMRA: " + commonName +
                ". Receipts issued before the key existed can be signed retrospectively - their numbers and hash chain "
                "are untouched, only the signature and verification code are filled in.";
    // Null when the key is wrapped, so the page has a warning to show only on a platform that
    // stores the key in the clear.
    s["clearNote"] =
        t.keyProtected
            ? json(nullptr)
            : json("This platform has no keystore wired up yet, so the signing key is stored in the clear in the app's "
                   "database. Anyone who obtains a copy of that file obtains the key. Keep the device locked and do "
                   "not share its data directory. Backups leave the key out either way.");
    return s;
  }
  s["state"] = "none";
  s["generateLabel"] = "Generate signing key";
  s["note"] =
      "Creates an ECDSA P-256 key on this till, which is the key ZIMRA's fiscal gateway requires. The key never leaves the "
      "device: it is wrapped under a key that belongs to this user account on this machine and that only this "
      "account can read, so a copied database file carries nothing usable, and backups leave it out entirely. Set "
      "the device ID and serial below first, since they form the certificate name.";
  return s;
}

// Builds the registration and gateway fields, each with its label, hint and current value. Nothing
// is saved here; the typed values are passed back so that redrawing the screen does not lose them.
json deviceFields(const data::Till& till, const json& typed) {
  // What the page typed wins over what is stored, even when it is empty. With INV stored and the
  // prefix field cleared, the empty text is shown, not INV; the stored value returns only when the
  // page sends no text for that key.
  auto typedOr = [&](const char* key, const std::string& stored) {
    const json& v = fiscalDeviceScreenMember(typed, key);
    return v.is_string() ? v.get<std::string>() : stored;
  };
  const std::string baseUrl = typedOr("baseUrl", till.fdmsBaseUrl.value_or(""));
  // Spaces around the address and slashes at its end are removed for the comparison only, so the
  // live address typed with a trailing slash is not taken for a test gateway. The field itself
  // shows the text as typed.
  std::string address = base::trimmed(baseUrl);
  while (!address.empty() && address.back() == '/') address.pop_back();
  // Blank means the live gateway and gives no warning. Any other address that differs from the
  // live one is treated as a test gateway, not just the known test address.
  const bool testGateway = !address.empty() && address != fiscal::PRODUCTION_FDMS_BASE_URL;
  const std::string production(fiscal::PRODUCTION_FDMS_BASE_URL);
  const std::string test(fiscal::TEST_FDMS_BASE_URL);
  // The typed keys match the field names except for the encoding, which is read from
  // "signatureEncoding"; a page sending "encoding" would see the stored choice come back. The
  // encoding falls back to DER when the till has none. The device ID is passed as text, since it
  // shares an input with what was typed.
  return {
      {"registration",
       {{"heading", "Device registration"},
        {"deviceId", {{"label", "Fiscal device ID"}, {"placeholder", "Issued by ZIMRA, e.g. 321"},
                      {"value", typedOr("deviceId", till.fiscalDeviceId ? std::to_string(*till.fiscalDeviceId) : "")}}},
        {"serial", {{"label", "Device serial"}, {"placeholder", "Optional"},
                    {"value", typedOr("serial", till.fiscalDeviceSerial.value_or(""))}}},
        {"qrUrl", {{"label", "QR validation URL"}, {"placeholder", std::string(fiscal::DEFAULT_VERIFICATION_SITE)},
                   {"hint", "Supplied by FDMS at device configuration."},
                   {"value", typedOr("qrUrl", till.qrUrl.value_or(""))}}},
        {"invoicePrefix", {{"label", "Invoice number prefix"},
                           {"hint", "Applied to the accounting invoice number, e.g. INV-000123."},
                           {"value", typedOr("invoicePrefix", till.invoicePrefix.value_or("INV"))}}}}},
      {"gateway",
       {{"heading", "Gateway and device identity"},
        {"baseUrl", {{"label", "FDMS gateway"}, {"placeholder", production}, {"value", baseUrl},
                     {"hintBefore", "Blank means the live gateway, " + production + ". Use "},
                     {"testAddress", test},
                     {"hintAfter", " for a ZIMRA test device. A test device registered against the live gateway cannot be "
                                   "undone."}}},
        {"testWarning", testGateway ? json("This till is pointed at a test gateway. Receipts issued here are not "
                                           "fiscalised with ZIMRA.")
                                    : json(nullptr)},
        {"modelName", {{"label", "Device model name"}, {"placeholder", std::string(fiscal::DEFAULT_DEVICE_MODEL_NAME)},
                       {"value", typedOr("modelName", till.fdmsDeviceModelName.value_or(""))}}},
        {"modelVersion", {{"label", "Device model version"},
                          {"placeholder", std::string(fiscal::DEFAULT_DEVICE_MODEL_VERSION)},
                          {"value", typedOr("modelVersion", till.fdmsDeviceModelVersion.value_or(""))}}},
        {"modelHint", "Must match exactly what ZIMRA recorded for this device, which is not always ours. Both are "
                      "required when registering. Leave blank for " +
                          std::string(fiscal::DEFAULT_DEVICE_MODEL_NAME) + " " +
                          std::string(fiscal::DEFAULT_DEVICE_MODEL_VERSION) + "."},
        {"encoding", {{"label", "Signature encoding"},
                      {"value", typedOr("signatureEncoding", till.receiptSignatureEncoding.value_or("der"))},
                      {"options", json::array({{{"value", "raw"}, {"label", "Raw r||s, 64 bytes (IEEE P1363)"}},
                                               {{"value", "der"}, {"label", "DER SEQUENCE (ASN.1)"}}})},
                      {"hint", "If ZIMRA refuses a fiscal day close with BadCertificateSignature while receipts are "
                               "being accepted, this is the first thing to change. Re-sign the refused day after "
                               "saving, then submit again; a close may be resubmitted as many times as needed."}}},
        {"saveLabel", "Save device settings"}}}};
}

// Takes one of two forms, split by whether a certificate is stored. With one, it shows what ZIMRA
// issued and the upkeep actions; without one, the activation key and the registration button.
json registerSection(const data::ContextTill& t, const json& typed) {
  const data::Till& till = t.till;
  json s{{"heading", "Register with ZIMRA"}};
  if (!blank(till.deviceCertificate)) {
    // Empty both when no tax table is stored and when the stored text cannot be parsed, so the two
    // cases look the same below.
    const auto taxes = till.applicableTaxesJson ? fiscal::parseApplicableTaxes(*till.applicableTaxesJson) : std::nullopt;
    json rows = json::array({{{"label", "Certificate"}, {"value", "installed"}}});
    if (!blank(till.certificateValidTill)) rows.push_back({{"label", "Valid to"}, {"value", *till.certificateValidTill}});
    if (!blank(till.operatingMode)) rows.push_back({{"label", "Mode"}, {"value", *till.operatingMode}});
    // The count is shown only when the table parses and a fetch time is recorded. Three rates with
    // a fetch time read "3"; the same three without one read "not fetched".
    rows.push_back({{"label", "Applicable taxes"},
                    {"value", taxes && till.fdmsConfigFetchedAt ? std::to_string(taxes->size()) : std::string("not fetched")}});
    s["certificate"] = true;
    s["rows"] = rows;
    s["fetchLabel"] = "Fetch configuration";
    s["statusLabel"] = "Check device status";
    s["resyncLabel"] = "Resynchronise counters";
    // The numbers at the end are the till's own next ones, read from the loaded state, so a person
    // can compare them before and after the action.
    s["resyncNote"] =
        "Resynchronise carries this till's receipt and fiscal day numbers forward to where ZIMRA already is, which is "
        "what a device that has been used before needs before it can submit anything. It only ever moves the numbers "
        "up, never back, so a till holding receipts issued offline is left alone. Currently next receipt " +
        std::to_string(till.nextReceiptGlobalNo) + ", next fiscal day " + std::to_string(till.nextFiscalDayNo) + ".";
    s["configNote"] =
        "The configuration carries the tax rates ZIMRA will accept and the QR validation URL. A receipt declaring a "
        "rate that is not in that table is rejected, so fetch it after registering and again whenever ZIMRA changes a "
        "rate.";
    // Null until ZIMRA's name for the taxpayer is stored. The TIN is added only when there is one,
    // so the sentence never ends in an empty label.
    s["taxpayer"] = blank(till.taxpayerName)
                        ? json(nullptr)
                        : json("ZIMRA holds this taxpayer as " + *till.taxpayerName +
                               (blank(till.taxpayerTin) ? std::string() : ", TIN " + *till.taxpayerTin) +
                               ". If that does not match Business Settings, fix it there before trading.");
    return s;
  }
  // Trimmed before the test, so a field holding only spaces leaves the check button disabled.
  const std::string key = base::trimmed(textOf(fiscalDeviceScreenMember(typed, "activationKey")));
  const bool hasKey = !blank(till.devicePrivateKey);
  s["certificate"] = false;
  // No value is sent back for this field, unlike the device fields above, so the page has to keep
  // what was typed.
  s["activationKey"] = {{"label", "Activation key"}, {"placeholder", "Issued by ZIMRA with the device ID"}};
  s["checkLabel"] = "Check whose key this is";
  s["checkEnabled"] = !key.empty();
  s["registerLabel"] = "Register this device";
  // Depends on the till's own signing key, not on the activation key: the certificate request is
  // built around that key, so it has to be generated first. The note gains a sentence saying so
  // while it is missing.
  s["registerEnabled"] = hasKey;
  s["note"] = std::string(
                  "Sends a certificate request built around this till's own key and stores the certificate ZIMRA "
                  "returns. Everything after this point - submitting receipts, opening and closing the fiscal day - "
                  "authenticates with that certificate.") +
              (hasKey ? "" : " Generate the signing key first.");
  return s;
}

// "This key belongs to …" from verifyTaxpayer's answer.
json whoseKey(const json& info) {
  // The address may be missing altogether; the lookups below then each give empty text and the
  // branch line ends after its name.
  const json& address = fiscalDeviceScreenMember(info, "branchAddress");
  std::string where;
  for (const char* part : {"houseNo", "street", "city", "province"}) {
    const std::string v = base::trimmed(textOf(fiscalDeviceScreenMember(address, part)));
    // Blank parts are skipped together with their comma. House number 12, no street, city Harare
    // and no province give "12, Harare".
    if (!v.empty()) where += (where.empty() ? "" : ", ") + v;
  }
  const std::string vat = textOf(fiscalDeviceScreenMember(info, "vatNumber"));
  // The order matters: deviceAfterMessage uses the first line as the message's text, so the owner
  // of the key has to stay at the front.
  return {{"lines", json::array({"This key belongs to " + textOf(fiscalDeviceScreenMember(info, "taxPayerName")) + ", TIN " +
                                     textOf(fiscalDeviceScreenMember(info, "taxPayerTIN")) +
                                     (vat.empty() ? ", not registered for VAT" : ", VAT " + vat),
                                 "Branch: " + textOf(fiscalDeviceScreenMember(info, "branchName")) + (where.empty() ? "" : " - " + where),
                                 "Register only if this is the right business and the right branch. Nothing has been "
                                 "spent yet."})}};
}

}  // namespace

// Joins the stored till with what the page has typed under "device". The signing key and register
// sections are added beside the two that deviceFields returns, so their names must stay distinct.
// Null without an open database or a loaded till.
json fiscalDeviceSections(const state::StoreState& st, const json& args) {
  if (!st.ctx || !st.loaded().till) return nullptr;
  const data::ContextTill& t = *st.loaded().till;
  const json& typed = fiscalDeviceScreenMember(args, "device");
  json out = deviceFields(t.till, typed);
  out["signingKey"] = signingKeySection(t);
  out["register"] = registerSection(t, typed);
  return out;
}

// Turns an action's result into the sentence shown after it, with a flag saying whether it is an
// error. Each action has its own branch that returns. The extra result is read only after a
// registration, where it holds the outcome of the configuration fetch.
json deviceAfterMessage(const std::string& action, const json& result, const json& extra) {
  if (action == "signPendingReceipts") {
    // A result that is not an object counts as nothing signed. The second number is part of the
    // first, not added to it: 5 signed with 2 unsubmittable reads "Signed 5 receipt(s)" with a
    // note about 2 of those.
    const std::int64_t n = result.is_object() ? result.value("signed", std::int64_t{0}) : 0;
    const std::int64_t k = result.is_object() ? result.value("unsubmittable", std::int64_t{0}) : 0;
    if (n == 0) return message("Nothing left to sign", false);
    json m = message("Signed " + std::to_string(n) + " receipt(s)", false);
    if (k > 0) {
      m["also"] = std::to_string(k) +
                  " of those were rung up before this device was registered, so the device ID is part of their hash "
                  "and cannot be corrected without changing the receipt. They are signed for local audit but will "
                  "not be accepted by FDMS.";
    }
    return m;
  }
  if (action == "generateDeviceKey") {
    if (succeeded(result)) return message("Signing key generated for " + textOf(fiscalDeviceScreenMember(result, "commonName")), false);
    return failure(result, "The signing key was not generated.");
  }
  if (action == "saveFiscalDevice") {
    // Null is accepted as success for this action, so succeeded() alone is not enough here; it
    // would report a finished save as a failure.
    if (result.is_null() || succeeded(result)) return message("Fiscal device settings saved", false);
    return failure(result, "The fiscal device settings were not saved.");
  }
  if (action == "verifyTaxpayer") {
    if (succeeded(result)) {
      json m = whoseKey(fiscalDeviceScreenMember(result, "info"));
      // The first line doubles as the text, so a page that shows only the message still says whose
      // key it is.
      m["text"] = m["lines"][0];
      m["error"] = false;
      // Another taxpayer's key is said first, as the refusal registering it would give.
      if (const std::string other = textOf(fiscalDeviceScreenMember(result, "otherTaxpayer")); !other.empty()) {
        // Goes in front of the existing lines, so the details of the key's owner remain below it.
        // The text and the error flag are changed to match, although the lookup itself succeeded.
        m["lines"].insert(m["lines"].begin(), other);
        m["text"] = other;
        m["error"] = true;
      }
      return m;
    }
    return failure(result, "ZIMRA did not recognise that key.");
  }
  if (action == "registerFiscalDevice") {
    if (!succeeded(result)) return failure(result, "Registration failed");
    std::string text = "Registered";
    if (const std::string valid = textOf(fiscalDeviceScreenMember(result, "validTill")); !valid.empty()) {
      text += ", certificate valid to " + valid;
    }
    // The registration stands even if the fetch after it failed; the sentence then simply leaves
    // the rates out. With both done it reads, for example, "Registered, certificate valid to
    // 2027-01-31. Fetched 3 applicable tax rate(s)".
    if (succeeded(extra)) text += ". Fetched " + taxesFetched(extra.value("taxes", std::int64_t{0}));
    return message(text, false);
  }
  if (action == "fetchFiscalConfig") {
    if (succeeded(result)) return message("Configuration fetched: " + taxesFetched(result.value("taxes", std::int64_t{0})), false);
    return failure(result, "Could not fetch configuration");
  }
  if (action == "fiscalDeviceStatus") {
    if (!succeeded(result)) return failure(result, "Could not reach FDMS");
    std::string text = "ZIMRA reports the fiscal day as " + textOf(fiscalDeviceScreenMember(result, "status"));
    // The key is tested before it is read because indexing a const json by a missing key is
    // undefined. A null or non-integer number is left out of the sentence, so no zero is shown for
    // a receipt that was not reported.
    if (result.contains("lastReceiptGlobalNo") && result["lastReceiptGlobalNo"].is_number_integer()) {
      text += ", last receipt " + std::to_string(result["lastReceiptGlobalNo"].get<std::int64_t>());
    }
    if (result.contains("lastFiscalDayNo") && result["lastFiscalDayNo"].is_number_integer()) {
      text += ", last fiscal day " + std::to_string(result["lastFiscalDayNo"].get<std::int64_t>());
    }
    if (const std::string code = textOf(fiscalDeviceScreenMember(result, "closingErrorCode")); !code.empty()) text += ". Reason: " + code;
    // Added last, after any closing reason, and only when the result says the day was confirmed.
    if (result.value("confirmed", false)) text += ". Recorded: the day is now confirmed closed.";
    return message(text, false);
  }
  if (action == "resyncFiscalCounters") {
    // The action words its own success, so its message is passed on unchanged; if it gave none the
    // text is empty.
    if (succeeded(result)) return message(textOf(fiscalDeviceScreenMember(result, "message")), false);
    return failure(result, "Could not reach FDMS");
  }
  // An action with no branch above gives null, so the caller can tell "no sentence for this" from
  // an empty message.
  return nullptr;
}

}  // namespace kestro::fiscal
