/*
 * Runs the till's device actions against a migrated database, with faked key protection and a
 * scripted gateway: unwrapping and generating the signing key, saving the device settings,
 * checking an activation key, registering and fetching the configuration. The fixture's till
 * starts with no identity, key or certificate, and a test adds just what its step requires. The
 * steps build on each other: registration asks for the identity, then the signing key, then the
 * activation key, and fetching asks for the certificate that registration stores. Results show in
 * the returned answer, in the till row and in the calls the gateway recorded.
 */
#include "app/fiscal/device_actions.h"

#include <gtest/gtest.h>

#include "app/fiscal/device_identity.h"
#include "tests/fiscal/device_test_support.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;
using testing::DeviceFixture;

class DeviceActionsTest : public ::testing::Test, public DeviceFixture {
 protected:
  // Writes the device ID and serial straight into the row, bypassing saveFiscalDevice, so that
  // tests of later steps do not depend on that action's own checks.
  void identify(std::int64_t id = 321, const std::string& serial = "SN-001") {
    db().run("UPDATE till SET fiscal_device_id = ?1, fiscal_device_serial = ?2 WHERE id = 't1'", {id, serial});
  }
  // Stores a new pair with the private half wrapped and marked and the public half plain, and
  // returns the pair unwrapped so that a test can compare it with what unwrapping gives back.
  DeviceKeyPair giveKey() {
    auto key = generateDeviceKeyPair();
    data::CoreRepository(db()).setDeviceKey("t1", port::markOsWrapped(secrets.protect(key.privateKeyPkcs8)), key.publicKeySpki);
    return key;
  }
};

TEST_F(DeviceActionsTest, UnwrapsTheStoredKeyForTheContext) {
  // No key.
  auto ctx = unwrapDeviceKey(db(), till(), secrets);
  EXPECT_EQ(ctx.till.devicePrivateKey, std::nullopt);
  EXPECT_FALSE(ctx.keyUnavailable);

  // A wrapped key.
  const auto key = giveKey();
  ctx = unwrapDeviceKey(db(), till(), secrets);
  EXPECT_EQ(ctx.till.devicePrivateKey, key.privateKeyPkcs8);
  EXPECT_TRUE(ctx.keyProtected);

  // One that will not unwrap here: no key, with the host's reason; the load goes on.
  secrets.failUnprotect = true;
  ctx = unwrapDeviceKey(db(), till(), secrets);
  EXPECT_EQ(ctx.till.devicePrivateKey, std::nullopt);
  EXPECT_TRUE(ctx.keyUnavailable);
  // rfind from position 0 can match at the start or nowhere, which makes this a prefix test; the
  // remainder of the sentence is left uncompared.
  EXPECT_EQ(ctx.keyError->rfind("Windows could not unwrap the device key: ", 0), 0u);
  secrets.failUnprotect = false;

  // The backup's marker.
  data::CoreRepository(db()).setDeviceKeyRaw("t1", std::string(KEY_WITHHELD_MARKER));
  ctx = unwrapDeviceKey(db(), till(), secrets);
  EXPECT_EQ(ctx.till.devicePrivateKey, std::nullopt);
  EXPECT_TRUE(ctx.keyUnavailable);
}

// Loading the context is also what upgrades a plain key. The same key is handed out both times,
// but once protection is available the load rewrites the column in wrapped form. The last line
// loads once more to show that the rewritten value still unwraps to the original key.
TEST_F(DeviceActionsTest, AKeyKeptInTheClearIsWrappedWhenTheMachineCan) {
  const auto key = generateDeviceKeyPair();
  data::CoreRepository(db()).setDeviceKeyRaw("t1", key.privateKeyPkcs8);
  secrets.isAvailable = false;
  auto ctx = unwrapDeviceKey(db(), till(), secrets);
  EXPECT_EQ(ctx.till.devicePrivateKey, key.privateKeyPkcs8);
  EXPECT_FALSE(ctx.keyProtected);
  EXPECT_EQ(column("device_private_key"), key.privateKeyPkcs8);

  secrets.isAvailable = true;
  ctx = unwrapDeviceKey(db(), till(), secrets);
  EXPECT_EQ(ctx.till.devicePrivateKey, key.privateKeyPkcs8);
  EXPECT_TRUE(ctx.keyProtected);
  EXPECT_TRUE(port::isOsWrapped(column("device_private_key")));
  EXPECT_EQ(unwrapDeviceKey(db(), till(), secrets).till.devicePrivateKey, key.privateKeyPkcs8);
}

// Here available() says yes but protect() throws, which is a different path from protection being
// unavailable. The load catches the failure, leaves the row as it was and still hands out the key,
// so failing to wrap does not cost the till its ability to sign.
TEST_F(DeviceActionsTest, AKeyThatCannotBeWrappedIsUsedAsKeptAndTheFailureLogged) {
  const auto key = generateDeviceKeyPair();
  data::CoreRepository(db()).setDeviceKeyRaw("t1", key.privateKeyPkcs8);
  secrets.failProtect = true;
  ::testing::internal::CaptureStderr();
  const auto ctx = unwrapDeviceKey(db(), till(), secrets);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx.till.devicePrivateKey, key.privateKeyPkcs8);
  EXPECT_FALSE(ctx.keyProtected);
  EXPECT_FALSE(ctx.keyUnavailable);
  EXPECT_EQ(column("device_private_key"), key.privateKeyPkcs8);
  // The whole log text is compared, so it must name the till and give the reason with nothing
  // added. The search after it states the rule that matters by itself: the key must not reach the
  // log.
  EXPECT_EQ(logged,
            "The device key of till t1, kept in the clear, could not be wrapped: "
            "Windows could not protect the key: test refusal\n");
  EXPECT_EQ(logged.find(key.privateKeyPkcs8), std::string::npos);
}

TEST_F(DeviceActionsTest, GeneratesAndStoresOnlyAWrappedKey) {
  identify();
  const auto result = generateDeviceKey(services, tillId);
  EXPECT_EQ(result.answer["commonName"], "ZIMRA-SN-001-0000000321");
  EXPECT_EQ(result.answer["publicKey"], column("device_public_key").value());
  EXPECT_EQ(result.auditDetail, "Generated fiscal device signing key");
  // A context loaded before this point has no key in it, so the caller is told to load it again.
  EXPECT_TRUE(result.reloadContext);
  EXPECT_TRUE(port::isOsWrapped(column("device_private_key")));
  // The answer carries no private key.
  EXPECT_EQ(result.answer.size(), 2u);

  // Without a till there is nothing to attach a key to; the answer is null and nothing is thrown.
  EXPECT_TRUE(generateDeviceKey(services, std::nullopt).answer.is_null());
}

// Two states block generation, each with its own sentence: a key that is present, and one that has
// been withheld. If the marker counted as no key, generating would put a new pair where the till's
// existing identity belongs.
TEST_F(DeviceActionsTest, GeneratingRefusesToReplaceOrOrphanAKey) {
  giveKey();
  try {
    generateDeviceKey(services, tillId);
    FAIL();
  } catch (const FiscalError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("This till already has a signing key.", 0), 0u);
  }
  data::CoreRepository(db()).setDeviceKeyRaw("t1", std::string(KEY_WITHHELD_MARKER));
  try {
    generateDeviceKey(services, tillId);
    FAIL();
  } catch (const FiscalError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("This till has a signing key that cannot be read on this machine", 0), 0u);
  }
}

// Wrapping has to succeed before either half is stored, so a failure leaves both columns NULL.
// This is stricter than loading, which goes on using a plain key that is already in the row.
TEST_F(DeviceActionsTest, AKeyThatCannotBeWrappedIsNeverStored) {
  secrets.failProtect = true;
  try {
    generateDeviceKey(services, tillId);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Windows could not protect the key: test refusal");
  }
  secrets.failProtect = false;
  // With failProtect off again, the refusal now comes from the action's handling of unavailable
  // protection and not from a throwing protect().
  secrets.isAvailable = false;
  EXPECT_THROW(generateDeviceKey(services, tillId), FiscalError);
  EXPECT_EQ(column("device_private_key"), std::nullopt);
  EXPECT_EQ(column("device_public_key"), std::nullopt);
}

TEST_F(DeviceActionsTest, SavingTheDeviceRefusesPlainAddressesAndAuditsWhatWasSet) {
  data::FiscalDeviceSettings settings;
  settings.deviceId = 321;
  settings.serial = "SN-001";
  settings.baseUrl = "http://fdmsapitest.zimra.co.zw";
  EXPECT_THROW(saveFiscalDevice(services, tillId, settings), FiscalError);
  settings.baseUrl = "https://fdmsapitest.zimra.co.zw";
  // The gateway address is acceptable by now, so the second refusal is for the QR address alone.
  // The column check that follows shows that a half-valid save writes nothing, not even the good
  // address.
  settings.qrUrl = "http://invoice.zimra.co.zw";
  EXPECT_THROW(saveFiscalDevice(services, tillId, settings), FiscalError);
  EXPECT_EQ(column("fdms_base_url"), std::nullopt);

  settings.qrUrl = "https://invoice.zimra.co.zw";
  auto r = saveFiscalDevice(services, tillId, settings);
  EXPECT_EQ(r.auditDetail, "Fiscal device 321 (SN-001), gateway https://fdmsapitest.zimra.co.zw, model Kestro POS 1.0");
  EXPECT_EQ(column("fdms_base_url"), "https://fdmsapitest.zimra.co.zw");
  // An encoding left unset stays NULL and is not mentioned in the audit sentence; the second save
  // sets one, and both show it.
  EXPECT_EQ(column("receipt_signature_encoding"), std::nullopt);

  // Settings without an ID and serial are a valid save that clears the device. With no address
  // given, the audit sentence names the production gateway, so the log still says which one
  // applies.
  data::FiscalDeviceSettings cleared;
  cleared.signatureEncoding = "raw";
  cleared.modelName = "T1";
  cleared.modelVersion = "2";
  r = saveFiscalDevice(services, tillId, cleared);
  EXPECT_EQ(r.auditDetail,
            "Fiscal device cleared, gateway " + std::string(PRODUCTION_FDMS_BASE_URL) + ", model T1 2, signature encoding raw");
  EXPECT_EQ(column("receipt_signature_encoding"), "raw");
}

// The obstacles are removed one at a time (till, identity, activation key), so the order of the
// checks shows in which sentence comes back. None of these refusals may reach the gateway.
TEST_F(DeviceActionsTest, CheckingAnActivationKeyRefusesInOrderAndStoresNothing) {
  EXPECT_EQ(verifyTaxpayer(services, std::nullopt, "KEY").answer["error"], "Till is not ready");
  EXPECT_EQ(verifyTaxpayer(services, tillId, "KEY").answer["error"], "Enter the Device ID and serial ZIMRA issued first.");
  identify();
  EXPECT_EQ(verifyTaxpayer(services, tillId, "  ").answer["error"], "Enter the activation key to check.");
  EXPECT_TRUE(gateway.calls.empty());

  gateway.answers.push_back({200, Json::parse(R"({"taxPayerName":"Shop","taxPayerTIN":"2000123456"})"), std::nullopt});
  const auto r = verifyTaxpayer(services, tillId, "  ACTIVATE1  ");
  EXPECT_EQ(r.answer["ok"], true);
  EXPECT_EQ(r.answer["info"]["taxPayerName"], "Shop");
  // The key was typed with spaces around it and has to go out trimmed.
  EXPECT_EQ(gateway.calls.back().body, R"({"activationKey":"ACTIVATE1","deviceSerialNo":"SN-001"})");
  // This check comes before registration, so it must work without a client certificate.
  EXPECT_FALSE(gateway.credentials.back().certificatePem.has_value());

  // A gateway that echoes the key does not get it into the sentence.
  gateway.answers.push_back({422, Json::parse(R"({"title":"Activation key ACTIVATE1 is not valid"})"), std::nullopt});
  EXPECT_EQ(verifyTaxpayer(services, tillId, "ACTIVATE1").answer["error"], "Activation key **** is not valid");
}

// Supplies the missing pieces one by one, so each sentence shows that its check exists and also
// that it runs after the ones already met.
TEST_F(DeviceActionsTest, RegistrationRefusesInOrder) {
  // The default key is not blank, so a call without an argument is refused for some other reason;
  // the blank case passes its own text.
  auto error = [&](const char* key = "KEY") { return registerFiscalDevice(services, tillId, key).answer["error"]; };
  EXPECT_EQ(registerFiscalDevice(services, std::nullopt, "KEY").answer["error"], "Till is not ready");
  EXPECT_EQ(error(), "Enter the Device ID and serial ZIMRA issued before registering.");
  identify();
  EXPECT_EQ(error(), "Generate this till's signing key first - the request is built around it.");
  giveKey();
  EXPECT_EQ(error(" "), "Enter the activation key.");
  // A filled column is enough to block a second registration; its text need not parse as a
  // certificate.
  db().run("UPDATE till SET device_certificate = 'PEM' WHERE id = 't1'");
  EXPECT_EQ(error(),
            "This till already holds a certificate. Registering again would issue a second one against the same device, "
            "which ZIMRA treats as a duplicate.");
  EXPECT_TRUE(gateway.calls.empty());
}

TEST_F(DeviceActionsTest, RegistrationStoresTheCertificateAndIsSentOnce) {
  identify();
  giveKey();
  // This has to equal the TIN in the first queued answer, or the action stops before sending the
  // registration itself.
  db().run("UPDATE business SET tin = '2000456789' WHERE id = 'b1'");
  // Answers are served in queue order: the first goes to the check of the key, the second to the
  // registration.
  gateway.answers.push_back({200, Json::parse(R"({"taxPayerName":"Shop","taxPayerTIN":"2000456789"})"), std::nullopt});
  gateway.answers.push_back({200, Json::parse(R"({"certificate":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
                                                  "certificateValidTill":"2027-03-01T00:00:00"})"),
                             std::nullopt});
  const auto r = registerFiscalDevice(services, tillId, " KEY-1 ");
  EXPECT_EQ(r.answer, Json::parse(R"({"ok":true,"validTill":"2027-03-01T00:00:00"})"));
  EXPECT_EQ(r.auditDetail, "Registered with FDMS as device 321, certificate valid to 2027-03-01T00:00:00");
  EXPECT_EQ(column("certificate_valid_till"), "2027-03-01T00:00:00");
  EXPECT_EQ(column("device_certificate")->rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  ASSERT_EQ(gateway.calls.size(), 2u);  // whose key it is, then the one registration
  EXPECT_EQ(gateway.calls[0].url, std::string(PRODUCTION_FDMS_BASE_URL) + "/Public/v1/321/VerifyTaxpayerInformation");
  EXPECT_EQ(gateway.calls[1].url, std::string(PRODUCTION_FDMS_BASE_URL) + "/Public/v1/321/RegisterDevice");
  const auto body = Json::parse(*gateway.calls[1].body);
  EXPECT_EQ(body["activationKey"], "KEY-1");
  EXPECT_EQ(body["certificateRequest"].get<std::string>().rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
}

TEST_F(DeviceActionsTest, RegistrationFailuresStoreNothing) {
  identify();
  giveKey();
  db().run("UPDATE business SET tin = '2000456789' WHERE id = 'b1'");
  gateway.answers.push_back({200, Json::parse(R"({"taxPayerName":"Shop","taxPayerTIN":"2000456789"})"), std::nullopt});
  // A 200 whose body holds no certificate counts as a failure; the status alone does not make the
  // till registered.
  gateway.answers.push_back({200, Json::object(), std::nullopt});
  EXPECT_EQ(registerFiscalDevice(services, tillId, "KEY").answer["error"],
            "ZIMRA accepted the request but returned no certificate.");
  // From here the transport throws. The action catches that and returns the text word for word as
  // its error.
  gateway.failWith = "FDMS timed out: Operation timed out after 30000 milliseconds";
  EXPECT_EQ(registerFiscalDevice(services, tillId, "KEY").answer["error"], *gateway.failWith);
  // One check and one request per press, never repeated by the program; the second press stops at the check.
  EXPECT_EQ(gateway.calls.size(), 3u);
  EXPECT_EQ(column("device_certificate"), std::nullopt);
}

// Shop TIN 2000456789; what the gateway says of the key decides whether the one registration is spent.
TEST_F(DeviceActionsTest, RegistrationIsRefusedUnlessTheKeyIsThisBusinesss) {
  struct Case {
    const char* name;
    const char* ownTin;      // as stored in Business Settings
    const char* gatewayTin;  // in the answer to the check
    const char* error;       // "" when it registers
    // 0 when the action stops before the check, 1 when the check's answer ends it, 2 when the
    // registration follows.
    std::size_t calls;
  };
  // Both TINs are trimmed before they are compared: in the last row the stored one has a space on
  // each side and the gateway's has one at the end, yet they count as the same taxpayer.
  const Case cases[] = {
      {"no TIN of our own", "", "2000456789",
       "Enter this business's TIN under Business Settings first, so that the activation key can be checked as this "
       "business's before registering.",
       0},
      {"another taxpayer's key", "2000456789", "2000123456", "This key belongs to another taxpayer: 2000123456.", 1},
      {"an answer without a TIN", "2000456789", "",
       "ZIMRA did not say whose key this is, so the device was not registered. Try again.", 1},
      {"our own key", " 2000456789 ", "2000456789 ", "", 2},
  };
  identify();
  giveKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.calls.clear();
    // A refused case leaves its registration answer in the queue, where it would be served to the
    // next case's check.
    gateway.answers.clear();
    // A certificate left from a successful case would make the next one stop at the duplicate
    // refusal.
    db().run("UPDATE till SET device_certificate = NULL WHERE id = 't1'");
    db().run("UPDATE business SET tin = ?1 WHERE id = 'b1'", {std::string(c.ownTin)});
    // An empty gatewayTin goes out as an empty string, which the action has to treat as no TIN at
    // all.
    const Json whose{{"taxPayerName", "Someone"}, {"taxPayerTIN", c.gatewayTin}};
    gateway.answers.push_back({200, whose, std::nullopt});
    gateway.answers.push_back({200, Json::parse(R"({"certificate":"PEM","certificateValidTill":"2027-03-01"})"),
                               std::nullopt});
    const auto r = registerFiscalDevice(services, tillId, "KEY");
    if (*c.error) {
      EXPECT_EQ(r.answer["error"], c.error);
      EXPECT_EQ(column("device_certificate"), std::nullopt);
    } else {
      EXPECT_EQ(r.answer["ok"], true) << r.answer.dump();
      EXPECT_EQ(column("device_certificate"), "PEM");
    }
    EXPECT_EQ(gateway.calls.size(), c.calls);
  }

  // Checking the key first says the same, before anything is spent.
  db().run("UPDATE till SET device_certificate = NULL WHERE id = 't1'");
  db().run("UPDATE business SET tin = '2000456789' WHERE id = 'b1'");
  gateway.answers.clear();
  gateway.answers.push_back({200, Json::parse(R"({"taxPayerName":"Other","taxPayerTIN":"2000123456"})"), std::nullopt});
  EXPECT_EQ(verifyTaxpayer(services, tillId, "KEY").answer["otherTaxpayer"],
            "This key belongs to another taxpayer: 2000123456.");
  gateway.answers.push_back({200, Json::parse(R"({"taxPayerName":"Shop","taxPayerTIN":"2000456789"})"), std::nullopt});
  EXPECT_FALSE(verifyTaxpayer(services, tillId, "KEY").answer.contains("otherTaxpayer"));
}

TEST_F(DeviceActionsTest, FetchingTheConfigurationStoresWhatItGives) {
  EXPECT_EQ(fetchFiscalConfig(services, tillId).answer["error"], "Register the device first - getConfig needs its certificate.");
  identify();
  const auto key = giveKey();
  // Plants old values in fields that the answer below omits, so that keeping them can be told from
  // clearing them.
  db().run("UPDATE till SET device_certificate = 'CERT', qr_url = 'https://old.example', taxpayer_day_max_hrs = 20, "
           "taxpayer_day_notify_hrs = 3 WHERE id = 't1'");
  gateway.answers.push_back({200, Json::parse(R"({"taxes":[{"id":3,"percent":15.5},{"id":1}],"operatingMode":"Offline",
                                                  "taxPayerName":"Shop","taxPayerTIN":"2000123456"})"),
                             std::nullopt});
  const auto r = fetchFiscalConfig(services, tillId);
  // The count covers both taxes, including the one without a percent. The address is the stored
  // one, because the gateway sent none.
  EXPECT_EQ(r.answer, Json::parse(R"({"ok":true,"taxes":2,"qrUrl":"https://old.example"})"));
  EXPECT_EQ(r.auditDetail, "Fetched FDMS configuration: 2 applicable tax rate(s), mode Offline");
  EXPECT_EQ(gateway.calls.back().method, "GET");
  EXPECT_EQ(gateway.calls.back().url, std::string(PRODUCTION_FDMS_BASE_URL) + "/Device/v1/321/GetConfig");
  // Unlike the check of an activation key, this call identifies the device, so it carries the
  // certificate and the unwrapped private key.
  EXPECT_EQ(gateway.credentials.back().certificatePem, "CERT");
  EXPECT_EQ(gateway.credentials.back().privateKeyPkcs8, key.privateKeyPkcs8);

  const auto taxes = parseApplicableTaxes(column("applicable_taxes_json").value_or(""));
  ASSERT_TRUE(taxes.has_value());
  EXPECT_EQ(taxes->size(), 2u);
  EXPECT_EQ(column("operating_mode"), "Offline");
  EXPECT_EQ(column("taxpayer_tin"), "2000123456");
  // This is the fixture's fixed clock; an action reading the system time would fail here.
  EXPECT_EQ(column("fdms_config_fetched_at"), "2026-03-01T00:00:00.000Z");
  // What the configuration leaves out keeps its stored value.
  EXPECT_EQ(column("qr_url"), "https://old.example");
  EXPECT_EQ(column("taxpayer_day_max_hrs"), "20");
  EXPECT_EQ(column("taxpayer_day_notify_hrs"), "3");

  // With no body to quote a title from, the sentence falls back to the status. The values of the
  // earlier fetch must outlive the failed one.
  gateway.answers.push_back({503, nullptr, std::nullopt});
  EXPECT_EQ(fetchFiscalConfig(services, tillId).answer["error"], "FDMS returned 503");
  EXPECT_EQ(column("operating_mode"), "Offline");
}

}  // namespace
}  // namespace kestro::fiscal
