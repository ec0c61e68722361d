/*
 * Carries out the actions on a till's fiscal device: saving its settings, making its signing key,
 * checking an activation key, registering, fetching the configuration and uploading a day. Most of
 * them load the till through loadTill, which also makes its key usable, check what they need, call
 * the gateway and store the result through CoreRepository. The steps build on each other: device
 * id and serial first, then the key, then registration, which brings the certificate that fetching
 * the configuration needs. Saving settings and making a key report a broken rule by throwing
 * FiscalError, while the gateway actions return a refusal. Besides the answer, a result can carry
 * a sentence on what was done and a flag that is true once something was stored.
 */
#include "app/fiscal/device_actions.h"

#include <cmath>
#include <iostream>

#include <openssl/crypto.h>

#include "app/data/core_repository.h"
#include "app/fiscal/device_identity.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/receipt_error.h"
#include "app/data/rounding.h"
#include "base/text.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;

// Overwrites the bytes before clearing, since clear() alone only shortens the string;
// OPENSSL_cleanse is a call the compiler does not drop as a useless write.
void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

Json failed(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

DeviceActionResult refusal(std::string error) { return DeviceActionResult{failed(std::move(error)), std::nullopt, false}; }

// A gateway may echo what it was sent; the activation key must not travel on in a sentence.
std::string withoutSecret(std::string message, const std::string& secret) {
  // An empty text is found at the start of every message, so without this check the loop below
  // would not end; one of a few characters would also blank out parts of ordinary words.
  if (secret.size() < 4) return message;
  for (std::size_t at; (at = message.find(secret)) != std::string::npos;) message.replace(at, secret.size(), "****");
  return message;
}

// Gives nothing for a missing id or an unknown till, which each caller answers in its own way.
// Loading can write to the database, because unwrapDeviceKey may replace a key kept in the clear.
std::optional<data::ContextTill> loadTill(FiscalDeviceServices& s, const std::optional<std::string>& tillId) {
  if (!tillId || tillId->empty()) return std::nullopt;
  data::CoreRepository repos(s.db);
  const auto till = repos.getTill(*tillId);
  if (!till) return std::nullopt;
  return unwrapDeviceKey(s.db, *till, s.secrets);
}

bool isHttpsAddress(const std::string& address) {
  std::string lowered = address.substr(0, 8);
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered == "https://" && address.size() > 8;
}

// Sends empty credentials, for the calls a till makes before it holds a certificate. Both callers
// have checked that the device id is there, so the 0 is not reached from them.
FdmsClient publicClient(FiscalDeviceServices& s, const data::ContextTill& t) {
  return FdmsClient(fdmsConfigFor(t.till, t.till.fiscalDeviceId.value_or(0), s.productionBaseUrl),
                    s.transportFor(FdmsCredentials{}));
}

// The TIN of the business the till's branch belongs to, trimmed; none when it has none.
std::optional<std::string> ownTinOf(data::DbHandle& db, const data::Till& till) {
  const auto row = db.queryOne("SELECT b.tin AS tin FROM branch br JOIN business b ON b.id = br.business_id "
                               "WHERE br.id = ?1",
                               {till.branchId});
  const std::string tin = row ? base::trimmed(row->optText("tin").value_or("")) : std::string();
  if (tin.empty()) return std::nullopt;
  return tin;
}

// The refusal of a key that the authority holds for another taxpayer than this business.
std::optional<std::string> otherTaxpayer(const std::optional<std::string>& ownTin, const TaxpayerInformation& info) {
  // A TIN missing on either side gives no refusal, since nothing can be compared.
  // registerFiscalDevice must therefore check both for blanks itself before it relies on this.
  const std::string theirs = base::trimmed(info.taxPayerTIN);
  if (!ownTin || theirs.empty() || theirs == *ownTin) return std::nullopt;
  return "This key belongs to another taxpayer: " + theirs + ".";
}

// Hours that were not given stay absent instead of becoming 0.
std::optional<std::int64_t> wholeHours(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return data::roundedInt64(*v);
}

}  // namespace

// Returns a copy of the till whose key is either ready to sign with or absent. keyUnavailable
// tells a key that exists but cannot be read from one that was never made, and generateDeviceKey
// depends on that difference to avoid replacing a lost key. A failure to wrap or unwrap is kept in
// the result or logged, not thrown.
data::ContextTill unwrapDeviceKey(data::DbHandle& db, const data::Till& till, port::SecretWrapper& secrets) {
  data::ContextTill ctx{till};
  const auto& stored = till.devicePrivateKey;
  if (isBlank(stored)) {
    ctx.till.devicePrivateKey.reset();
    return ctx;
  }
  // Tested before the wrapping check, because a marker that got further could be taken for a key
  // in the clear and be wrapped and stored as one.
  if (*stored == KEY_WITHHELD_MARKER) {
    ctx.till.devicePrivateKey.reset();
    ctx.keyUnavailable = true;
    return ctx;
  }
  if (!port::isOsWrapped(stored)) {
    // Older data kept the key in the clear: wrap it now if this machine can.
    try {
      if (secrets.available()) {
        // Only the stored key changes; the copy in ctx keeps the clear one, which the caller needs
        // for signing.
        const std::string wrapped = port::markOsWrapped(secrets.protect(*stored));
        data::CoreRepository(db).setDeviceKeyRaw(till.id, wrapped);
        // Set after the write, so a failure in wrapping or storing leaves the key reported as
        // unprotected.
        ctx.keyProtected = true;
      }
    } catch (const std::exception& e) {
      // The till goes on with the key as it was kept; the next load tries again. The message
      // is the wrapper's or SQLite's, never the key.
      std::cerr << "The device key of till " << till.id << ", kept in the clear, could not be wrapped: " << e.what()
                << '\n';
      ctx.keyProtected = false;
    }
    return ctx;
  }
  try {
    ctx.till.devicePrivateKey = secrets.unprotect(*port::unmarkOsWrapped(stored));
    ctx.keyProtected = true;
  } catch (const std::exception& e) {
    // The copy still holds the wrapped text here, which must not be handed on as if it were a key.
    ctx.till.devicePrivateKey.reset();
    ctx.keyUnavailable = true;
    ctx.keyError = e.what();
  }
  return ctx;
}

// Unlike publicClient, this one passes on the certificate and the unwrapped key, so t must come
// from unwrapDeviceKey and not straight from the database.
FdmsClient deviceClient(FiscalDeviceServices& s, const data::ContextTill& t) {
  FdmsCredentials credentials{t.till.deviceCertificate, t.till.devicePrivateKey};
  return FdmsClient(fdmsConfigFor(t.till, t.till.fiscalDeviceId.value_or(0), s.productionBaseUrl),
                    s.transportFor(credentials));
}

// A till that cannot be loaded is passed on as none, so the "Till is not ready" refusal is worded
// in one place. The client lives on this stack, and its pointer is good only for the length of the
// call.
DayFileUpload submitFiscalDayFile(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                  std::string_view dayId) {
  const auto t = loadTill(s, tillId);
  if (!t) return submitFiscalDayFile(s.db, std::nullopt, dayId, nullptr);
  auto client = deviceClient(s, *t);
  return submitFiscalDayFile(s.db, t->till, dayId, &client);
}

// Both addresses are checked before anything is written, so a refused one leaves the stored
// settings as they were. Blank addresses are accepted. A missing or unknown till gives an empty
// result without an error.
DeviceActionResult saveFiscalDevice(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                    const data::FiscalDeviceSettings& settings) {
  // The certificate, the key's signatures and the receipts' links only ever go over https.
  const std::string gateway = base::trimmed(settings.baseUrl.value_or(""));
  if (!gateway.empty() && !isHttpsAddress(gateway)) {
    throw FiscalError("The gateway address must start with https://, so the device certificate is only ever sent "
                      "over an encrypted connection.");
  }
  const std::string qr = base::trimmed(settings.qrUrl.value_or(""));
  if (!qr.empty() && !isHttpsAddress(qr)) throw FiscalError("The verification address must start with https://.");
  if (!tillId || tillId->empty()) return {};
  data::CoreRepository repos(s.db);
  if (!repos.getTill(*tillId)) return {};
  repos.setFiscalDevice(*tillId, settings);

  // The sentence names the values in force, not just those typed: a blank gateway is shown as the
  // production address, and a blank model or version as its default. Without a device id it reads
  // "Fiscal device cleared".
  std::string detail = "Fiscal device " + (settings.deviceId ? std::to_string(*settings.deviceId) : std::string("cleared"));
  if (!isBlank(settings.serial)) detail += " (" + *settings.serial + ")";
  detail += ", gateway " + (gateway.empty() ? s.productionBaseUrl : gateway);
  const std::string model = base::trimmed(settings.modelName.value_or(""));
  const std::string version = base::trimmed(settings.modelVersion.value_or(""));
  detail += ", model " + (model.empty() ? std::string(DEFAULT_DEVICE_MODEL_NAME) : model) + " " +
            (version.empty() ? std::string(DEFAULT_DEVICE_MODEL_VERSION) : version);
  if (!isBlank(settings.signatureEncoding)) detail += ", signature encoding " + *settings.signatureEncoding;
  return DeviceActionResult{nullptr, detail, true};
}

// Every reason not to make a key is checked before one is generated, and a key is made only for a
// till that has none, neither readable nor unreadable.
DeviceActionResult generateDeviceKey(FiscalDeviceServices& s, const std::optional<std::string>& tillId) {
  const auto t = loadTill(s, tillId);
  if (!t) return {};
  if (t->till.devicePrivateKey) {
    throw FiscalError("This till already has a signing key. Replacing it would invalidate every receipt already signed. "
                      "Contact ZIMRA to reissue a certificate against the existing key.");
  }
  // loadTill removes an unreadable key from its copy, so the check above does not see it; without
  // this one a new key would overwrite it.
  if (t->keyUnavailable) {
    throw FiscalError("This till has a signing key that cannot be read on this machine - it came from a backup or from "
                      "another user account. Generating a new key would orphan every receipt the old one signed. "
                      "Restore the original machine, or ask ZIMRA to register this till as a new device.");
  }
  if (!s.secrets.available()) {
    throw FiscalError("The signing key was not created: this machine cannot protect it, and it is never stored in the "
                      "clear.");
  }
  DeviceKeyPair pair = generateDeviceKeyPair();
  // A key that cannot be wrapped is never stored; the wrapping's own sentence says why.
  const std::string wrapped = port::markOsWrapped(s.secrets.protect(pair.privateKeyPkcs8));
  // Done before the database write, so the clear key is already gone from the pair if that write
  // throws.
  wipe(pair.privateKeyPkcs8);
  // The public half is stored along with the wrapped one, because registerFiscalDevice builds its
  // request from both.
  data::CoreRepository(s.db).setDeviceKey(t->till.id, wrapped, pair.publicKeySpki);
  Json answer;
  // Serial and device id may not have been entered yet, in which case the name is built from an
  // empty serial and 0.
  answer["commonName"] = deviceCommonName(t->till.fiscalDeviceSerial.value_or(""), t->till.fiscalDeviceId.value_or(0));
  answer["publicKey"] = pair.publicKeySpki;
  return DeviceActionResult{answer, "Generated fiscal device signing key", true};
}

// Asks the gateway whose key this is and stores nothing about the answer. A key of another
// taxpayer still gives ok, with the mismatch added as `otherTaxpayer`, whereas
// registerFiscalDevice refuses it.
DeviceActionResult verifyTaxpayer(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                  std::string_view activationKey) {
  const auto t = loadTill(s, tillId);
  if (!t) return refusal("Till is not ready");
  if (!t->till.fiscalDeviceId || isBlank(t->till.fiscalDeviceSerial)) {
    return refusal("Enter the Device ID and serial ZIMRA issued first.");
  }
  const std::string key = base::trimmed(activationKey);
  if (key.empty()) return refusal("Enter the activation key to check.");
  try {
    auto client = publicClient(s, *t);
    const auto info = client.verifyTaxpayerInformation(key, *t->till.fiscalDeviceSerial);
    Json answer{{"ok", true}, {"info", taxpayerInformationJson(info)}};
    if (const auto other = otherTaxpayer(ownTinOf(s.db, t->till), info)) answer["otherTaxpayer"] = *other;
    return DeviceActionResult{answer, std::nullopt, false};
  } catch (const std::exception& e) {
    return refusal(withoutSecret(e.what(), key));
  }
}

// The order of the steps matters: local checks, then the question of whose key it is, then the
// signed request, then the registration, and the certificate is stored last. Each refusal before
// registerDevice leaves the activation key unused.
DeviceActionResult registerFiscalDevice(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                        std::string_view activationKey) {
  const auto t = loadTill(s, tillId);
  if (!t) return refusal("Till is not ready");
  const auto& till = t->till;
  if (!till.fiscalDeviceId || isBlank(till.fiscalDeviceSerial)) {
    return refusal("Enter the Device ID and serial ZIMRA issued before registering.");
  }
  // The request contains the public half and is signed with the private one. A key that could not
  // be read on this machine is absent here as well and gets the same refusal.
  if (!till.devicePrivateKey || isBlank(till.devicePublicKey)) {
    return refusal("Generate this till's signing key first - the request is built around it.");
  }
  if (!isBlank(till.deviceCertificate)) {
    return refusal("This till already holds a certificate. Registering again would issue a second one against the "
                   "same device, which ZIMRA treats as a duplicate.");
  }
  const std::string key = base::trimmed(activationKey);
  if (key.empty()) return refusal("Enter the activation key.");
  // An activation key registers once, and a device registered to another taxpayer would declare
  // this shop's sales under their name; so whose key it is is known before anything is spent.
  const auto ownTin = ownTinOf(s.db, till);
  if (!ownTin) {
    return refusal("Enter this business's TIN under Business Settings first, so that the activation key can be "
                   "checked as this business's before registering.");
  }

  try {
    const auto whose = publicClient(s, *t).verifyTaxpayerInformation(key, *till.fiscalDeviceSerial);
    // Must come before otherTaxpayer, which takes a blank TIN as no mismatch and would let the
    // registration go ahead.
    if (base::trimmed(whose.taxPayerTIN).empty()) {
      return refusal("ZIMRA did not say whose key this is, so the device was not registered. Try again.");
    }
    if (const auto other = otherTaxpayer(ownTin, whose)) return refusal(*other);
    const auto signingKey = SigningKey::fromPkcs8(*till.devicePrivateKey);
    // The builder gets a function that signs the bytes it hands over, so the private key itself is
    // not passed to it. The name comes from the same deviceCommonName that generateDeviceKey
    // reports, and the encoding is fixed to Raw here, whatever encoding the device settings name.
    const std::string csr = buildCertificateRequest(
        csrSubjectDefaults(deviceCommonName(*till.fiscalDeviceSerial, *till.fiscalDeviceId)), *till.devicePublicKey,
        [&](std::string_view der) { return signingKey->sign(der, SignatureEncoding::Raw); });
    // Still the client without credentials, since the certificate is what this call is to bring.
    auto client = publicClient(s, *t);
    const auto registered = client.registerDevice(key, csr);
    // An empty certificate is not stored, because fetchFiscalConfig and the check above take a
    // stored one as the sign of a registered device.
    if (registered.certificate.empty()) return refusal("ZIMRA accepted the request but returned no certificate.");
    // A missing end date is stored as an empty text, while the answer below gives it as null.
    data::CoreRepository(s.db).setDeviceCertificate(till.id, registered.certificate, registered.validTill.value_or(""));
    std::string detail = "Registered with FDMS as device " + std::to_string(*till.fiscalDeviceId);
    if (registered.validTill) detail += ", certificate valid to " + *registered.validTill;
    Json answer{{"ok", true}};
    answer["validTill"] = registered.validTill ? Json(*registered.validTill) : Json(nullptr);
    return DeviceActionResult{answer, detail, true};
  } catch (const std::exception& e) {
    // The gateway's message may repeat the activation key, so it is masked before it reaches the
    // user.
    return refusal(withoutSecret(e.what(), key));
  }
}

// Needs the certificate from registration, because the request goes through deviceClient. The
// answer is fetched and parsed in full before the single write, so a failed call or an unreadable
// reply leaves the stored configuration as it was.
DeviceActionResult fetchFiscalConfig(FiscalDeviceServices& s, const std::optional<std::string>& tillId) {
  const auto t = loadTill(s, tillId);
  if (!t) return refusal("Till is not ready");
  if (isBlank(t->till.deviceCertificate) || !t->till.fiscalDeviceId) {
    return refusal("Register the device first - getConfig needs its certificate.");
  }
  try {
    auto client = deviceClient(s, *t);
    const FdmsDeviceConfig config = parseDeviceConfig(client.getConfig());
    data::FiscalConfig stored;
    stored.applicableTaxesJson = applicableTaxesJson(config.applicableTaxes);
    stored.operatingMode = config.operatingMode;
    stored.taxpayerName = config.taxpayerName;
    stored.taxpayerTin = config.taxpayerTin;
    // The time comes from the services' clock, so whoever supplies them decides what counts as
    // now.
    stored.fetchedAt = isoInstant(s.clock());
    stored.qrUrl = config.qrUrl;
    stored.dayMaxHrs = wholeHours(config.taxpayerDayMaxHrs);
    stored.dayNotifyHrs = wholeHours(config.taxpayerDayEndNotificationHrs);
    data::CoreRepository(s.db).setFiscalConfig(t->till.id, stored);

    std::string detail = "Fetched FDMS configuration: " + std::to_string(config.applicableTaxes.size()) +
                         " applicable tax rate(s)";
    if (config.operatingMode) detail += ", mode " + *config.operatingMode;
    Json answer{{"ok", true}, {"taxes", config.applicableTaxes.size()}};
    // Falls back to the address the till had when it was loaded, if the gateway sent none; null
    // means neither side has one.
    const auto qr = config.qrUrl ? config.qrUrl : t->till.qrUrl;
    answer["qrUrl"] = qr ? Json(*qr) : Json(nullptr);
    return DeviceActionResult{answer, detail, true};
  } catch (const std::exception& e) {
    // No activation key takes part in this call, so the message needs no masking.
    return refusal(e.what());
  }
}

}  // namespace kestro::fiscal
