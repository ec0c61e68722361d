// The gateway client end to end: the application's actions and client, the host's HTTPS engine
// and data protection, and the gateway double, over real mutual TLS on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/core_repository.h"
#include "app/fiscal/device_actions.h"
#include "app/fiscal/device_identity.h"
#include "app/fiscal/gateway_client.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/receipt_error.h"
#include "base/base64.h"
#include "host/http/net_commands.h"
#include "tests/host_net/net_test_support.h"
#include "tests/peers/gateway_double.h"
#include "tests/support/test_db.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using fiscal::FdmsError;
using Json = nlohmann::ordered_json;
using kestro::testing::ScopedEnvironment;
using peers::GatewayDouble;
using peers::ScriptedAnswer;

// Exercises the gateway client, device registration and key protection against a double that
// speaks real TLS. Each test works on one till row, t1: the device actions write identity, wrapped
// key, certificate and configuration to it, and clients are then built from what the row holds. A
// Machine stands for one user's data folder, so the same row can be read with the right protection
// key or a wrong one. A till must have its identity saved, its key generated and its certificate
// issued, in that order, before a device client is of use. This constant is the end of the message
// shown when a key cannot be unwrapped.
const std::string kUnwrapTail =
    ". This usually means the database was copied from another machine or another user account, which is what "
    "the wrapping is for.";

// Runs the call and hands back the FdmsError it throws, so that status, text and retryable can be
// checked one by one. Other exceptions pass through and fail the test.
template <class F>
FdmsError fdmsErrorOf(F&& fn) {
  try {
    fn();
  } catch (const FdmsError& e) {
    return e;
  }
  ADD_FAILURE() << "no FdmsError";
  // The status of -1 matches none of the codes the tests expect, so the checks after a missing
  // error fail as well.
  return FdmsError("", -1, std::nullopt, false);
}

// One user's machine: a data folder with its protection key, and the host commands over it.
struct Machine {
  Machine(const fs::path& dataDir, host::HttpEngineOptions options)
      : secrets(dataDir), port(host::net_command_invoker(secrets, std::move(options))), wrapper(port) {}
  // The order of these three members matters: the port is built over the secrets and the wrapper
  // over the port, and members are initialised in the order they are declared.
  host::SecretStore secrets;
  port::CommandPort port;
  port::HostSecretWrapper wrapper;
};

class GatewayOverMutualTls : public ::testing::Test {
 protected:
  // The rows go in from parent to child. The till gets no fiscal columns, so each test starts with
  // an unregistered device.
  GatewayOverMutualTls() {
    db().run("INSERT INTO business (id, name, tin, created_at) VALUES ('b1', 'Shop', '2000123456', "
             "'2026-01-01T00:00:00.000Z')");
    db().run("INSERT INTO branch (id, business_id, name, address) VALUES ('br1', 'b1', 'Main', 'Harare')");
    db().run("INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES ('t1', 'br1', 'Till 1', 'fp')");
  }

  data::DbHandle& db() { return database.db(); }
  // A column name cannot be a bound parameter, so it is joined into the statement. Pass literal
  // names from the till table. A NULL comes back as an empty optional.
  std::optional<std::string> column(const std::string& name) {
    return db().queryOne("SELECT " + name + " AS v FROM till WHERE id = 't1'")->optText("v");
  }
  // The services refer to the machine and do not copy it, so the machine must outlive them. Time
  // stands still at 1 March 2026.
  fiscal::FiscalDeviceServices servicesOn(Machine& m) {
    return fiscal::FiscalDeviceServices{db(), m.wrapper,
                                        [&m](const fiscal::FdmsCredentials& c) { return fiscal::fdmsTransport(c, m.port); },
                                        [] { return fiscal::TimePoint(std::chrono::sys_days{std::chrono::March / 1 / 2026}); }};
  }
  // Reads the row afresh and unwraps its key with the given machine's protection key, so the
  // result depends on who asks.
  data::ContextTill contextTill(Machine& m) {
    return fiscal::unwrapDeviceKey(db(), *data::CoreRepository(db()).getTill("t1"), m.wrapper);
  }
  // Each call builds a client from the row as it is now. A test that changes the row needs a new
  // client to see the effect.
  fiscal::FdmsClient deviceClient(Machine& m) {
    auto s = servicesOn(m);
    return fiscal::deviceClient(s, contextTill(m));
  }

  // Identity, key and certificate, as the Fiscalisation screen takes a till through them.
  void registerTill(Machine& m, const std::string& baseUrl) {
    auto s = servicesOn(m);
    data::FiscalDeviceSettings settings;
    settings.deviceId = 321;
    settings.serial = "SN-001";
    settings.baseUrl = baseUrl;
    fiscal::saveFiscalDevice(s, tillId, settings);
    fiscal::generateDeviceKey(s, tillId);
    const auto registered = fiscal::registerFiscalDevice(s, tillId, "ACT-0321-KEY");
    // A failed ASSERT leaves just this helper and not the test that called it, so the answer is
    // printed to show the cause of the failures that follow.
    ASSERT_EQ(registered.answer["ok"], true) << registered.answer.dump();
  }

  ScopedEnvironment env;
  GatewayDouble gateway;
  kestro::testing::TempDatabase database;
  // Declared after the gateway and the database because it needs the gateway's trust settings and
  // a folder inside the database's.
  Machine ana{database.folder() / "ana", kestro::testing::trusting(gateway)};
  const std::optional<std::string> tillId = std::string("t1");
};

TEST_F(GatewayOverMutualTls, RegistrationIssuesACertificateThatTheTillStoresAndUses) {
  auto s = servicesOn(ana);
  data::FiscalDeviceSettings settings;
  settings.deviceId = 321;
  settings.serial = "SN-001";
  // The trailing slash is deliberate input: the registration path checked further down must still
  // begin with a single slash.
  settings.baseUrl = gateway.baseUrl() + "/";
  fiscal::saveFiscalDevice(s, tillId, settings);

  const auto key = fiscal::generateDeviceKey(s, tillId);
  EXPECT_EQ(key.answer["commonName"], "ZIMRA-SN-001-0000000321");
  ASSERT_TRUE(port::isOsWrapped(column("device_private_key")));
  // Wrapping the first key is what creates the protection key file in this user's folder.
  EXPECT_TRUE(fs::exists(ana.secrets.keyFile()));

  const auto check = fiscal::verifyTaxpayer(s, tillId, "ACT-0321-KEY");
  ASSERT_EQ(check.answer["ok"], true) << check.answer.dump();
  EXPECT_EQ(check.answer["info"]["taxPayerName"], "Kestro Test Traders (Pvt) Ltd");
  EXPECT_EQ(check.answer["info"]["branchAddress"]["city"], "Harare");

  const auto registered = fiscal::registerFiscalDevice(s, tillId, "ACT-0321-KEY");
  ASSERT_EQ(registered.answer["ok"], true) << registered.answer.dump();
  const auto issued = gateway.issuedCertificates();
  ASSERT_EQ(issued.count("ZIMRA-SN-001-0000000321"), 1u);
  // The till must store exactly the certificate that the double handed out, since later calls
  // present it.
  EXPECT_EQ(column("device_certificate"), issued.at("ZIMRA-SN-001-0000000321"));
  EXPECT_EQ(column("certificate_valid_till"), registered.answer["validTill"].get<std::string>());
  const auto registration = gateway.requestsFor("RegisterDevice");
  ASSERT_EQ(registration.size(), 1u);
  EXPECT_EQ(registration[0].path, "/Public/v1/321/RegisterDevice");
  EXPECT_EQ(registration[0].clientCommonName, "");  // the public operations go without a certificate
  EXPECT_EQ(registration[0].header("devicemodelname"), "Kestro POS");

  // From now on the device speaks with its new certificate.
  const auto fetched = fiscal::fetchFiscalConfig(s, tillId);
  ASSERT_EQ(fetched.answer["ok"], true) << fetched.answer.dump();
  EXPECT_EQ(fetched.answer["taxes"], 3);
  const auto getConfig = gateway.requestsFor("GetConfig");
  ASSERT_EQ(getConfig.size(), 1u);
  EXPECT_EQ(getConfig[0].clientCommonName, "ZIMRA-SN-001-0000000321");
  EXPECT_EQ(getConfig[0].method, "GET");
  // The configuration request is a GET that still carries an empty JSON object as its body.
  EXPECT_EQ(getConfig[0].body, "{}");
  EXPECT_EQ(column("operating_mode"), "Online");
  EXPECT_EQ(column("qr_url"), "https://fdms.zimra.co.zw");
  EXPECT_EQ(column("taxpayer_day_max_hrs"), "24");
  EXPECT_EQ(fiscal::parseApplicableTaxes(column("applicable_taxes_json").value_or(""))->size(), 3u);

  auto client = deviceClient(ana);
  EXPECT_EQ(client.getStatus().fiscalDayStatus, "FiscalDayClosed");
  // The date comes from the gateway's answers, so it has a value once the status call above has
  // returned.
  EXPECT_TRUE(client.serverDate().has_value());
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix. An absent answer becomes an empty string and fails it.
  EXPECT_EQ(client.submitFile(R"({"header":{"fiscalDayNo":1}})", "day-1-1.json").value_or("").rfind("0HN7DOUBLE:", 0),
            0u);
  const auto parts = peers::formParts(gateway.requestsFor("SubmitFile").back());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].fileName, "day-1-1.json");
  // The file travels as base64 inside a form part and has to decode to the same bytes that were
  // passed in.
  EXPECT_EQ(*base::decodeBase64(parts[0].content), R"({"header":{"fiscalDayNo":1}})");
}

TEST_F(GatewayOverMutualTls, ARequestWithoutTheClientCertificateIsRefusedByThePeer) {
  registerTill(ana, gateway.baseUrl());
  auto s = servicesOn(ana);
  const auto till = contextTill(ana);
  // Empty credentials give a transport without a client certificate. This gateway completes the
  // handshake anyway and turns the request down itself, with a proper status and message.
  fiscal::FdmsClient anonymous(fiscal::fdmsConfigFor(till.till, 321), s.transportFor({}));
  const auto refused = fdmsErrorOf([&] { anonymous.getStatus(); });
  EXPECT_EQ(refused.status(), 401);
  EXPECT_EQ(std::string(refused.what()), "A device certificate is required for this operation | (DEV01)");
  // Trying again would change nothing while the certificate is missing, so the error must not be
  // marked as retryable.
  EXPECT_FALSE(refused.retryable());

  // A gateway that demands the certificate in the handshake lets no request through without it.
  GatewayDouble strict({.tls = true, .requireClientCertAtHandshake = true});
  // This machine shares ana's folder, and so her protection key, but trusts the strict gateway's
  // certificate instead of the first one's.
  Machine strictMachine(database.folder() / "ana", kestro::testing::trusting(strict));
  auto strictServices = servicesOn(strictMachine);
  // A copy of the till with another address. The row in the database stays as it is.
  data::Till strictTill = till.till;
  strictTill.fdmsBaseUrl = strict.baseUrl();
  fiscal::FdmsClient noCert(fiscal::fdmsConfigFor(strictTill, 321), strictServices.transportFor({}));
  const auto e = fdmsErrorOf([&] { noCert.getStatus(); });
  // Status 0 means that no HTTP answer came back. Unlike the 401 above, a failed connection is
  // retryable.
  EXPECT_EQ(e.status(), 0);
  EXPECT_TRUE(e.retryable());
  EXPECT_EQ(std::string(e.what()).rfind("Could not reach FDMS: ", 0), 0u) << e.what();
  // The handshake broke off first, so the gateway must not have seen a request at all.
  EXPECT_TRUE(strict.requests().empty());

  // The same till's own certificate comes from another CA than the strict gateway's: refused too.
  fiscal::FdmsClient otherCa(fiscal::fdmsConfigFor(strictTill, 321),
                             strictServices.transportFor({till.till.deviceCertificate, till.till.devicePrivateKey}));
  EXPECT_EQ(fdmsErrorOf([&] { otherCa.getStatus(); }).status(), 0);
  EXPECT_TRUE(strict.requests().empty());

  // With a certificate of its own CA the strict gateway answers.
  const auto device = strict.ca().issueClient("ZIMRA-SN-001-0000000321");
  fiscal::FdmsClient withCert(
      fiscal::fdmsConfigFor(strictTill, 321),
      strictServices.transportFor({device.certPem, device.keyPkcs8Base64}));
  EXPECT_EQ(withCert.getStatus().fiscalDayStatus, "FiscalDayClosed");
  EXPECT_EQ(strict.requests().back().clientCommonName, "ZIMRA-SN-001-0000000321");
}

TEST_F(GatewayOverMutualTls, AliasSpellingsOfGetConfigAreStoredLikeTheStandardOnes) {
  registerTill(ana, gateway.baseUrl());
  auto s = servicesOn(ana);
  const std::vector<std::string> columns = {"applicable_taxes_json", "operating_mode", "qr_url",        "taxpayer_name",
                                            "taxpayer_tin",          "taxpayer_day_max_hrs", "taxpayer_day_notify_hrs"};
  // The double's usual answer is stored first and serves as the yardstick for the second one.
  ASSERT_EQ(fiscal::fetchFiscalConfig(s, tillId).answer["ok"], true);
  std::vector<std::optional<std::string>> standard;
  for (const auto& c : columns) standard.push_back(column(c));
  // The columns are emptied so that the second fetch has to fill them. Left as they were, they
  // would match even if that fetch stored nothing.
  db().run("UPDATE till SET applicable_taxes_json = NULL, operating_mode = NULL, qr_url = NULL, taxpayer_name = NULL, "
           "taxpayer_tin = NULL, taxpayer_day_max_hrs = NULL, taxpayer_day_notify_hrs = NULL WHERE id = 't1'");

  ScriptedAnswer alias;
  // The same facts spelled differently: id in place of taxId, numbers sent as strings such as
  // "15.5", and an exempt tax with no percent. They must end up as the same column values.
  alias.body = Json::parse(R"({
    "taxPayerName": "Kestro Test Traders (Pvt) Ltd", "taxPayerTin": "2000123456", "operatingMode": "Online",
    "taxPayerQrUrl": "https://fdms.zimra.co.zw", "taxPayerDayMaxHrs": "24", "taxpayerDayEndNotificationHrs": 2,
    "taxes": [{"id": 1, "name": "Exempt", "validFrom": "2023-01-01"},
              {"taxId": "2", "percent": 0, "name": "Zero rate 0%", "validFrom": "2023-01-01"},
              {"id": 3, "percent": "15.5", "name": "Standard rated 15.5%", "validFrom": "2024-01-01"}]})");
  gateway.script("GetConfig", alias);
  ASSERT_EQ(fiscal::fetchFiscalConfig(s, tillId).answer["ok"], true);
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(column(columns[i]), standard[i]) << columns[i];
}

TEST_F(GatewayOverMutualTls, ADayRunsThroughTheGatewaysOperations) {
  registerTill(ana, gateway.baseUrl());
  auto client = deviceClient(ana);
  // The day number is chosen by the caller, and both the answer and the status afterwards must
  // repeat it.
  EXPECT_EQ(client.openDay("2026-03-01T07:00:00", 8), 8);
  auto status = client.getStatus();
  EXPECT_EQ(status.fiscalDayStatus, "FiscalDayOpened");
  EXPECT_EQ(status.lastFiscalDayNo, 8);
  const auto accepted = client.submitReceipt(R"({"deviceID":321,"receiptGlobalNo":45,"receiptTotal":115.50})");
  EXPECT_EQ(accepted.receiptID, 9001);
  EXPECT_TRUE(accepted.validationErrors.empty());
  // The double takes its last number from the receipt just submitted, 45, which shows that the
  // body arrived in readable form.
  EXPECT_EQ(client.getStatus().lastReceiptGlobalNo, 45);
  client.closeDay(8, "[]", {"aGFzaA==", "c2ln"}, 1);
  EXPECT_EQ(client.getStatus().fiscalDayStatus, "FiscalDayClosed");
  // The last argument of closeDay is the receipt counter and must reach the gateway under that
  // name.
  EXPECT_EQ(gateway.requestsFor("CloseDay").back().json()["receiptCounter"], 1);
}

TEST_F(GatewayOverMutualTls, GatewayErrorsReadAsTheirMessages) {
  registerTill(ana, gateway.baseUrl());
  auto client = deviceClient(ana);
  struct Case {
    int status;
    Json body;
    std::string message;
    bool retryable;
  };
  // The cases cover three ways to a message. Field errors are placed between the main text and the
  // code, joined by bars. An answer without a body falls back to the bare status. A title is used
  // where there is no errorMessage. The 422 for a day that is not open counts as retryable, while
  // the 400 for a bad receipt does not.
  for (const auto& c : std::vector<Case>{
           {400,
            Json::parse(R"({"errorMessage":"Bad receipt","errors":{"receiptTotal":["must equal payments"]},"errorCode":"RCPT039"})"),
            "Bad receipt | receiptTotal: must equal payments | (RCPT039)", false},
           {503, nullptr, "FDMS returned 503", true},
           {422, Json::parse(R"({"title":"Fiscal day is not open","errorCode":"FISC01"})"),
            "Fiscal day is not open | (FISC01)", true}}) {
    ScriptedAnswer a;
    a.status = c.status;
    a.body = c.body;
    a.date = "Sun, 01 Mar 2026 10:15:00 GMT";
    gateway.script("SubmitReceipt", a);
    const auto e = fdmsErrorOf([&] { client.submitReceipt(R"({"deviceID":321})"); });
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.retryable(), c.retryable);
    EXPECT_EQ(client.serverDate(), "Sun, 01 Mar 2026 10:15:00 GMT");  // an error answer moves it too
  }
  // The client wraps the receipt text in an outer object and leaves the text itself as it was
  // given.
  EXPECT_EQ(gateway.requestsFor("SubmitReceipt").back().body, R"({"receipt":{"deviceID":321}})");
}

TEST_F(GatewayOverMutualTls, ATimeoutOrABodyCutShortIsNoAnswer) {
  registerTill(ana, gateway.baseUrl());
  auto quick = kestro::testing::trusting(gateway);
  // Stands in for the 30 s limit. Long enough for the request to reach the double on a loaded
  // machine: a client that gives up before sending it leaves the hang for the next request.
  quick.time_limit = std::chrono::milliseconds(2000);
  // It uses ana's folder, because the key that registerTill() stored can be unwrapped only with
  // her protection key.
  Machine impatient(database.folder() / "ana", quick);
  auto client = deviceClient(impatient);

  ScriptedAnswer hang;
  hang.fault = ScriptedAnswer::Fault::Hang;
  gateway.script("GetStatus", hang);
  auto e = fdmsErrorOf([&] { client.getStatus(); });
  EXPECT_EQ(e.status(), 0);
  EXPECT_TRUE(e.retryable());
  // The text after the prefix comes from the layers below, so just the beginning is fixed.
  EXPECT_EQ(std::string(e.what()).rfind("FDMS timed out: ", 0), 0u) << e.what();

  // A body cut short needs no time limit to show; the usual one keeps a slow machine from
  // turning it into a timeout.
  auto patient = deviceClient(ana);
  ScriptedAnswer cut;
  // The full body would be a valid status. Since it breaks off, the client must report an error
  // and not pass on a partly read answer.
  cut.body = Json::parse(R"({"fiscalDayStatus":"FiscalDayOpened","lastReceiptGlobalNo":45,"lastFiscalDayNo":7})");
  cut.fault = ScriptedAnswer::Fault::CloseMidBody;
  gateway.script("GetStatus", cut);
  e = fdmsErrorOf([&] { patient.getStatus(); });
  EXPECT_EQ(e.status(), 0);
  EXPECT_TRUE(e.retryable());
  EXPECT_EQ(std::string(e.what()).rfind("FDMS request failed: ", 0), 0u) << e.what();

  // The body is still cut short and only the status changes. The status had already arrived, so it
  // is kept and the message falls back to the bare number, where the broken 200 counted as no
  // answer.
  cut.status = 500;
  gateway.script("GetStatus", cut);
  e = fdmsErrorOf([&] { patient.getStatus(); });
  EXPECT_EQ(e.status(), 500);
  EXPECT_EQ(std::string(e.what()), "FDMS returned 500");
}

TEST_F(GatewayOverMutualTls, PlainHttpToTheGatewayIsRefused) {
  GatewayDouble plain({.tls = false});
  auto s = servicesOn(ana);
  data::FiscalDeviceSettings settings;
  settings.deviceId = 321;
  settings.serial = "SN-001";
  settings.baseUrl = plain.baseUrl();
  // The first barrier: saving the device settings rejects an address that is not https.
  EXPECT_THROW(fiscal::saveFiscalDevice(s, tillId, settings), fiscal::FiscalError);

  // Even an address written straight into the row goes nowhere.
  registerTill(ana, gateway.baseUrl());
  db().run("UPDATE till SET fdms_base_url = ?1 WHERE id = 't1'", {plain.baseUrl()});
  // The client is built inside the call so that it reads the address just written to the row. The
  // refusal now comes from the sending side and names the full URL.
  const auto e = fdmsErrorOf([&] { deviceClient(ana).getStatus(); });
  EXPECT_EQ(std::string(e.what()), "FDMS request failed: refusing to send over plain http (" + plain.baseUrl() +
                                       "/Device/v1/321/GetStatus); this request goes only over https");
  const auto registerAgain = fiscal::verifyTaxpayer(s, tillId, "ACT-0321-KEY");
  // Taxpayer verification reports the refusal in its answer and does not throw.
  EXPECT_EQ(registerAgain.answer["ok"], false);
  // Not even a connection was opened, so nothing was sent in the clear before the refusal.
  EXPECT_EQ(plain.connectionsAccepted(), 0);
}

TEST_F(GatewayOverMutualTls, AWrappedKeyIsUnreadableWithAnotherUsersKeyFile) {
  auto s = servicesOn(ana);
  // No gateway is involved here, so the identity that key generation needs is written directly.
  db().run("UPDATE till SET fiscal_device_id = 321, fiscal_device_serial = 'SN-001' WHERE id = 't1'");
  fiscal::generateDeviceKey(s, tillId);
  const auto mine = contextTill(ana);
  ASSERT_TRUE(mine.till.devicePrivateKey.has_value());
  EXPECT_TRUE(mine.keyProtected);
  EXPECT_TRUE(fiscal::SigningKey::fromPkcs8(*mine.till.devicePrivateKey) != nullptr);
  // The wrapped form in the row does not contain the key.
  EXPECT_EQ(column("device_private_key")->find(*mine.till.devicePrivateKey), std::string::npos);

  Machine ben(database.folder() / "ben", kestro::testing::trusting(gateway));
  ben.secrets.secret_protect("");  // ben has a key of his own
  const auto theirs = contextTill(ben);
  // Failing to unwrap does not throw. The till still loads, without its key, with a flag and a
  // message that say why.
  EXPECT_EQ(theirs.till.devicePrivateKey, std::nullopt);
  EXPECT_TRUE(theirs.keyUnavailable);
  ASSERT_TRUE(theirs.keyError.has_value());
  // The beginning and the end of the message are checked, and the reason between them is left
  // open.
  EXPECT_EQ(theirs.keyError->rfind("The device key could not be unwrapped on this machine: ", 0), 0u);
  EXPECT_TRUE(theirs.keyError->ends_with(kUnwrapTail)) << *theirs.keyError;

  auto benServices = servicesOn(ben);
  // The row still holds ana's wrapped key. Generating a new one must throw instead of replacing
  // it, even though ben cannot read it.
  try {
    fiscal::generateDeviceKey(benServices, tillId);
    FAIL() << "a new key would orphan the receipts the old one signed";
  } catch (const fiscal::FiscalError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("This till has a signing key that cannot be read on this machine", 0), 0u);
  }
}

}  // namespace
}  // namespace kestro
