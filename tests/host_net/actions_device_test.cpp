// The device's identity actions through the store, over the host's real commands: data
// protection in a per-user folder and HTTPS with mutual TLS to the gateway double on loopback.
#include <gtest/gtest.h>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/port/secrets.h"
#include "app/state/view.h"
#include "host/http/net_commands.h"
#include "tests/host_net/net_test_support.h"
#include "tests/peers/gateway_double.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Swaps the base fixture's store for one whose host port runs the real network commands, so an
// action called in a test goes through the store, the command invoker and HTTPS to the gateway
// double. The till starts with neither key nor certificate, and each test builds up the state it
// needs by calling actions in order.
class DeviceActionsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A till that has never been a fiscal device, in a store that reaches the host's commands.
    t.db().run("UPDATE till SET device_private_key = NULL, device_certificate = NULL");
    // The rows are changed before reloadContext below, so that the loaded context starts from
    // them.
    t.db().run("UPDATE business SET tin = '2000123456'");  // the taxpayer the double holds the key for
    StoreOptions o;
    o.catalogue = catalogue();
    o.clock = &clock;
    // Drops work the store asks to have run later. What a test observes therefore comes from its
    // own calls, not from a timer.
    o.schedule = [](std::int64_t, std::function<void()>) {};
    o.host = std::make_shared<port::CommandPort>(invoke);
    store = std::make_unique<Store>(std::move(o));
    store->setState([&](StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    // Reloading and logging in come last, once the store has its host port, its counter context
    // and the ready flag.
    store->reloadContext();
    logIn(*store, "owner");
  }

  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, fiscal::fiscalModule());
    return list;
  }

  // A bare string passed as args becomes a JSON string, not an array, so the calls below can give
  // a single argument without wrapping it.
  json call(const std::string& action, json args = json::array()) { return store->call(action, std::move(args)); }
  // Reads the stored value past the store. The name is joined into the SQL text, so pass a plain
  // column name; a NULL column reads as "", and the row 'till' must exist because the result is
  // dereferenced unchecked.
  std::string column(const std::string& name) {
    return t.db().queryOne("SELECT COALESCE(" + name + ", '') AS v FROM till WHERE id = 'till'")->text("v");
  }

  testing::ScopedEnvironment env;
  peers::GatewayDouble gateway;
  host::SecretStore secrets{t.folder() / "user"};
  // Declared after secrets and gateway because members are initialised in declaration order and
  // this one is built from both.
  port::HostCommand invoke = host::net_command_invoker(secrets, testing::trusting(gateway));
};

// Follows one till from no identity to a registered device, then tries two actions that must be
// refused. The steps depend on each other: the key needs the saved serial and id, registration
// needs the key, and the configuration is fetched with the issued certificate.
TEST_F(DeviceActionsTest, RegistrationStoresTheCertificateAndTheContextFollows) {
  call("saveFiscalDevice", json::array({json{{"deviceId", 321}, {"serial", "SN-001"}, {"baseUrl", gateway.baseUrl()}}}));

  const json key = call("generateDeviceKey");
  // The name joins the serial and the device id padded to ten digits, so 321 becomes 0000000321.
  EXPECT_EQ(key["commonName"], "ZIMRA-SN-001-0000000321");
  EXPECT_TRUE(port::isOsWrapped(column("device_private_key")));
  {
    // Unwrapped and imported once, at the reload: the context can sign, the page sees no key.
    auto st = store->state();
    // These are ASSERTs because the next lines dereference the till and its key.
    ASSERT_TRUE(st->loaded().slots.get(fiscal::SIGNING_KEY));
    ASSERT_TRUE(st->loaded().till->keyProtected);
    // The key as the context holds it in memory, taken so that the page's view can be searched for
    // it.
    const std::string unwrapped = *st->loaded().till->till.devicePrivateKey;
    const json view = storeView(*st);
    EXPECT_EQ(view.dump().find(unwrapped), std::string::npos);
    // A key alone does not count as an identity; this flag turns true after registration below.
    EXPECT_EQ(view["till"]["has_device_certificate"], false);
    EXPECT_EQ(view["till"]["keyProtected"], true);
  }

  EXPECT_EQ(call("verifyTaxpayer", "ACT-0321-KEY")["info"]["taxPayerName"], "Kestro Test Traders (Pvt) Ltd");
  const json registered = call("registerFiscalDevice", "ACT-0321-KEY");
  ASSERT_EQ(registered["ok"], true) << registered.dump();
  // The till must keep exactly the certificate the double issued under this common name.
  EXPECT_EQ(column("device_certificate"), gateway.issuedCertificates().at("ZIMRA-SN-001-0000000321"));
  const json till = storeView(*store->state())["till"];
  EXPECT_EQ(till["has_device_certificate"], true);
  EXPECT_EQ(till["certificate_valid_till"], registered["validTill"]);
  EXPECT_EQ(till.dump().find("BEGIN CERTIFICATE"), std::string::npos);

  // The device now speaks with its certificate; the configuration lands in the context.
  EXPECT_EQ(call("fetchFiscalConfig"), (json{{"ok", true}, {"taxes", 3}, {"qrUrl", "https://fdms.zimra.co.zw"}}));
  // The double takes this name from the client's certificate, which shows that the new identity
  // was used for the connection.
  EXPECT_EQ(gateway.requestsFor("GetConfig").at(0).clientCommonName, "ZIMRA-SN-001-0000000321");
  EXPECT_EQ(storeView(*store->state())["till"]["operating_mode"], "Online");

  // A second registration is refused before anything is sent: an activation key registers once.
  EXPECT_EQ(call("registerFiscalDevice", "ACT-0321-KEY")["error"],
            "This till already holds a certificate. Registering again would issue a second one against the same "
            "device, which ZIMRA treats as a duplicate.");
  // The count is still one after two calls, so the second was stopped on the till.
  EXPECT_EQ(gateway.requestsFor("RegisterDevice").size(), 1u);
  // So is a file upload from a device the gateway keeps online.
  EXPECT_EQ(call("submitFiscalDayFile", "any-day")["error"],
            "This device is in Online mode, where receipts are submitted one at a time. File upload is only "
            "accepted from a device ZIMRA has put in Offline mode.");

  struct Expected {
    std::string action, outcome, detail;
  };
  // Seven calls leave eight rows, because saving the device writes two: a summary and a count of
  // changed fields, here deviceId, serial and baseUrl. Refused calls are recorded as well, with
  // the outcome "failed" and the action's label before the reason.
  const std::vector<Expected> expected = {
      {"saveFiscalDevice", "done",
       "Fiscal device 321 (SN-001), gateway " + gateway.baseUrl() + ", model Kestro POS 1.0"},
      {"saveFiscalDevice", "done", "Fiscal device settings: 3 fields changed"},
      {"generateDeviceKey", "done", "Generated fiscal device signing key"},
      {"verifyTaxpayer", "done", "Activation key checked with ZIMRA"},
      {"registerFiscalDevice", "done", "Registered with FDMS as device 321, certificate valid to " +
                                           registered["validTill"].get<std::string>()},
      {"fetchFiscalConfig", "done", "Fetched FDMS configuration: 3 applicable tax rate(s), mode Online"},
      {"registerFiscalDevice", "failed",
       "Device registered with ZIMRA: This till already holds a certificate. Registering again would issue a second "
       "one against the same device, which ZIMRA treats as a duplicate."},
      {"submitFiscalDayFile", "failed",
       "Fiscal day sent as a file: This device is in Online mode, where receipts are submitted one at a time. File "
       "upload is only accepted from a device ZIMRA has put in Offline mode."},
  };
  const auto rows = auditRows();
  // The loop indexes expected by the row number, so a differing size must end the test here.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, expected[i].action) << i;
    EXPECT_EQ(rows[i].outcome, expected[i].outcome) << i;
    EXPECT_EQ(rows[i].detail, expected[i].detail) << i;
    EXPECT_EQ(rows[i].category, "fiscal") << i;
    EXPECT_EQ(rows[i].staffName, "Tendai") << i;
    // Neither the activation key nor the device key reaches the trail.
    EXPECT_EQ(rows[i].detail.find("ACT-0321-KEY"), std::string::npos) << i;
    EXPECT_EQ(rows[i].changes.find("dpapi:v1:"), std::string::npos) << i;
  }
}

TEST_F(DeviceActionsTest, AKeyIsNotMadeTwiceAndRegistrationNeedsOne) {
  call("saveFiscalDevice", json::array({json{{"deviceId", 321}, {"serial", "SN-001"}, {"baseUrl", gateway.baseUrl()}}}));
  // The whole object is compared, so an extra field in the refusal would fail too.
  EXPECT_EQ(call("registerFiscalDevice", "ACT-0321-KEY"),
            (json{{"ok", false}, {"error", "Generate this till's signing key first - the request is built around it."}}));
  call("generateDeviceKey");
  const std::string first = column("device_public_key");
  // Making a second key throws, while registering without one returns ok false; callers meet both
  // kinds of refusal.
  try {
    call("generateDeviceKey");
    ADD_FAILURE() << "a second key was made";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "This till already has a signing key. Replacing it would invalidate every receipt already signed. "
              "Contact ZIMRA to reissue a certificate against the existing key.");
  }
  // The refusal must leave the stored key as it was, since receipts already signed depend on it.
  EXPECT_EQ(column("device_public_key"), first);
  EXPECT_TRUE(gateway.requestsFor("RegisterDevice").empty());
}

}  // namespace
}  // namespace kestro::state
