// The till's round with its phones through the relay itself: the store's round over the host's
// own relay commands, phones with real keys reading what the till sealed for them. The owner's
// phone gets the pulse and the profile once, again after a price change; its estimate is taken
// and answered; a replayed, a forged, a cut-short one and one from a phone no longer linked are
// each refused and cleared, the estimate stored once.
#include <ctime>
#include <optional>

#include "app/contracting/ui/contracting_module.h"
#include "app/phones/ui/phones_module.h"
#include "app/plant/ui/plant_module.h"
#include "app/port/host_port.h"
#include "app/state/catalogue.h"
#include "app/state/store.h"
#include "app/state/view.h"
#include "tests/contracting/priced_contract.h"
#include "tests/relay_client/phone_double.h"
#include "tests/relay_client/relay_client_support.h"
#include "tests/support/json_members.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro::host::relay::client_tests {
namespace {

json estimateText(const std::string& id, const std::string& number) {
  return json{{"kind", "kestro.phone-estimate"},
              {"version", 1},
              {"businessId", "biz"},
              {"estimate",
               {{"id", id}, {"number", number}, {"currency", "USD"}, {"status", "open"},
                {"lines", json::array({{{"productId", "nails"}, {"name", "Nails"}, {"quantityMilli", 2000},
                                        {"unitPrice", 1000}, {"discount", 0}, {"vatCode", "standard"},
                                        {"lineTotal", 2000}, {"vatAmount", 0}}})},
                {"subtotal_minor", 2000}, {"vat_minor", 0}, {"total_minor", 2000}}}};
}

std::optional<std::string> textArg(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

class PhoneRound : public RelayClientTest {
 protected:
  void SetUp() override {
    RelayClientTest::SetUp();
    if (IsSkipped()) return;
    data::CoreRepository repo(shopDb.db());
    kestro::testing::insertSampleShop(repo);
    data::Product nails;
    nails.id = "nails";
    nails.businessId = "biz";
    nails.sku = "N-1";
    nails.name = "Nails";
    nails.sellingPrice = 1000;
    repo.insertProduct(nails);

    state::StoreOptions options;
    options.catalogue = state::Catalogue::gather(modules());
    options.schedule = [](std::int64_t, std::function<void()>) {};
    options.host = std::make_shared<port::CommandPort>(
        [this](const std::string& name, const json& args) { return command(name, args); });
    store = std::make_unique<state::Store>(std::move(options));
    auto ctx = std::make_shared<state::StoreContext>();
    ctx->database = std::shared_ptr<data::DbHandle>(&shopDb.db(), [](data::DbHandle*) {});
    ctx->existing = state::ExistingIds{"biz", "branch", "till"};
    store->setState([&](state::StoreState& s) {
      s.ctx = ctx;
      s.ready = true;
    });
    store->reloadContext();
    join();
  }

  virtual std::vector<const state::Module*> modules() { return {&phones::phonesModule()}; }

  // The host's relay commands as its command table runs them.
  json command(const std::string& name, const json& args) {
    auto ctx = context();
    if (name == "relay_status") return json(relay_status(ctx).json());
    if (name == "relay_phones") {
      json out = json::array();
      for (const auto& p : relay_phones(ctx)) out.push_back(json(p.json()));
      return out;
    }
    if (name == "relay_send") {
      sendsAt.push_back(proxy->requests());
      return relay_send(ctx, args["kind"].get<std::string>(), args["content"].get<std::string>(), textArg(args, "to"),
                        textArg(args, "stamp"));
    }
    if (name == "relay_inbox") {
      json out = json::array();
      for (const auto& item : relay_inbox(ctx)) out.push_back(json(item.json()));
      return out;
    }
    if (name == "relay_done") {
      relay_done(ctx, args["id"].get<std::string>(), args["from"].get<std::string>(), args["seq"].get<std::int64_t>());
      return nullptr;
    }
    if (name == "relay_link_code") return relay_link_code(ctx);
    if (name == "relay_unlink") {
      relay_unlink(ctx, args["phone"].get<std::string>());
      return nullptr;
    }
    throw std::runtime_error("The test's host has no command " + name);
  }

  json tick() { return store->call("relayTick", json::array(), state::Caller::Program); }

  // What the till sealed for the phone, opened with its keys, by kind; taken off the relay.
  std::multimap<std::string, json> received(const TestPhone& p) {
    const auto rows = service->db().exec("SELECT kind, seq, body FROM packages WHERE to_device = $1 ORDER BY n",
                                         {p.device.id});
    std::multimap<std::string, json> out;
    const std::string tillSign = sign_pub_text(till_keys());
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
      const PackageInfo info{rows.text(i, 0), *stored().shop_id, *stored().device_id, p.device.id, rows.integer(i, 1)};
      out.emplace(rows.text(i, 0), json::parse(open_package(p.keys, tillSign, info, rows.text(i, 2))));
    }
    service->db().exec("DELETE FROM packages WHERE to_device = $1", {p.device.id});
    return out;
  }
  std::int64_t estimates() {
    return shopDb.db().queryOne("SELECT COUNT(*) AS n FROM estimate")->integer("n");
  }

  kestro::testing::TempDatabase shopDb;
  std::unique_ptr<state::Store> store;
  std::vector<std::size_t> sendsAt;  // the proxy's count of requests as each send began
};

TEST_F(PhoneRound, TheOwnersPhoneGetsThePulseAndTheProfileOnceAndItsEstimateIsTakenAndAnswered) {
  const TestPhone a = phone("Tendai");
  const json first = tick();
  EXPECT_EQ(first["ran"], true) << first.dump();
  EXPECT_EQ(first["phones"], 1);
  EXPECT_EQ(first["profilesSent"], 1);
  auto got = received(a);
  ASSERT_EQ(got.count("pulse"), 1u);
  EXPECT_EQ(got.find("pulse")->second["role"], "owner");
  ASSERT_EQ(got.count("profile"), 1u);
  EXPECT_EQ(got.find("profile")->second["products"][0]["selling_price"], 1000);

  EXPECT_EQ(tick()["profilesSent"], 0);
  got = received(a);
  EXPECT_EQ(got.count("pulse"), 1u);
  EXPECT_EQ(got.count("profile"), 0u);

  shopDb.db().run("UPDATE product SET selling_price = 1200 WHERE id = 'nails'");
  EXPECT_EQ(tick()["profilesSent"], 1);
  EXPECT_EQ(received(a).find("profile")->second["products"][0]["selling_price"], 1200);

  send(a, "estimate", 1, estimateText("pe1", "EST-M1-000001").dump());
  const json taken = tick();
  EXPECT_EQ(taken["taken"], json::array({"EST-M1-000001"})) << taken.dump();
  got = received(a);
  ASSERT_EQ(got.count("receipt"), 1u);
  EXPECT_EQ(got.find("receipt")->second["status"], "taken");
  EXPECT_EQ(got.find("receipt")->second["estimateId"], "pe1");
  EXPECT_EQ(estimates(), 1);

  // The same package again, one forged with another phone's keys, one cut short and one from a
  // phone that is no longer linked: none is taken, and none is left on the relay.
  const std::string body = sealed(a, "estimate", 1, estimateText("pe1", "EST-M1-000001").dump());
  write_row(a.device.id, "estimate", 1, body, 100);
  const TestPhone forger = phone("Forger", false);
  write_row(a.device.id, "estimate", 2,
            seal_package(forger.keys, box_pub_text(till_keys()), {"estimate", *stored().shop_id, a.device.id,
                                                                  *stored().device_id, 2},
                         estimateText("pe2", "EST-M1-000002").dump()),
            101);
  const std::string whole = sealed(a, "estimate", 3, estimateText("pe3", "EST-M1-000003").dump());
  write_row(a.device.id, "estimate", 3, whole.substr(0, whole.size() / 2), 102);
  write_row(forger.device.id, "estimate", 1, sealed(forger, "estimate", 1, estimateText("pe4", "EST-M1-000004").dump()),
            103);
  const json refused = tick();
  EXPECT_TRUE(refused["taken"].empty()) << refused.dump();
  EXPECT_TRUE(refused["refused"].empty()) << refused.dump();
  EXPECT_FALSE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(estimates(), 1);
  EXPECT_EQ(received(a).count("receipt"), 0u);
  EXPECT_EQ(service->count("SELECT count(*) FROM packages WHERE to_device = '" + *stored().device_id + "'"), 0);
}

// The phone written apart from the till links with the till's own code, holds the profile it was
// sent (its stamp the one the till recorded), prices an estimate from it and reads the receipt.
TEST_F(PhoneRound, APhoneWrittenApartLinksWithTheTillsCodeAndItsEstimateFromTheProfileIsTaken) {
  KESTRO_NEEDS_TOOL(::access(PYTHON, X_OK) == 0 && std::system("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") == 0,
                    "python3-cryptography is not installed, so the phone double cannot run.");
  shopDb.db().run("UPDATE business SET vat_registered = 1, prices_include_vat = 0 WHERE id = 'biz'");
  store->reloadContext();
  const std::string caFile = (folder.path() / "relay-ca.pem").string();
  relay::testing::write_all(caFile, service->caPem());
  PhoneDouble double_(service->baseUrl(), caFile);

  const json code = json::parse(store->call("relayLinkCode", json::array({"owner"}), state::Caller::Program).get<std::string>());
  double_.ask({{"op", "join"}, {"label", "Tendai's phone"}, {"shop", code["s"]}, {"token", code["c"]}});
  EXPECT_EQ(tick()["profilesSent"], 1);
  const std::string tillSign = code["t"]["sp"];
  const json got = double_.ask({{"op", "inbox"}, {"till_sign_pub", tillSign}})["items"];
  ASSERT_EQ(got.size(), 2u);
  const json stamp = double_.ask({{"op", "profile_stamp"}})["stamp"];
  const json listed = store->call("relayPhones", json::array(), state::Caller::Program);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["profileStamp"], stamp);

  double_.ask({{"op", "estimate"}, {"to", code["t"]["id"]}, {"seq", 1}, {"id", "pd1"}, {"number", "EST-M7-000001"},
               {"lines", json::array({{{"productId", "nails"}, {"quantityMilli", 1500}}})}});
  const json round = tick();
  EXPECT_EQ(round["taken"], json::array({"EST-M7-000001"})) << round.dump();
  const json receipts = double_.ask({{"op", "receipts"}, {"till_sign_pub", tillSign}})["receipts"];
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0]["status"], "taken");
  // 1.5 at 10.00 before VAT, 15.5 % on top.
  EXPECT_EQ(shopDb.db().queryOne("SELECT total_minor, vat_minor FROM estimate WHERE id = 'pd1'")->integer("vat_minor"), 233);
}

// The relay refusing the second phone's pulse ends the round there: its sentence is the round's
// error, kept for the screen and on the audit trail, and the inbox waits for the next round.
TEST_F(PhoneRound, ARefusedSecondPulseEndsTheRoundWithTheRelaysSentence) {
  const TestPhone a = phone("Tendai");
  [[maybe_unused]] const TestPhone b = phone("Rudo");
  tick();
  tick();  // the profiles are out: from here on a round's requests repeat, one for one
  send(a, "estimate", 1, estimateText("pe1", "EST-M1-000001").dump());
  sendsAt.clear();
  const std::size_t start = proxy->requests();
  tick();
  ASSERT_EQ(sendsAt.size(), 3u);  // two pulses and the receipt
  const std::size_t secondPulseEnds = sendsAt[2];
  EXPECT_EQ(estimates(), 1);
  shopDb.db().run("DELETE FROM estimate");
  send(a, "estimate", 2, estimateText("pe2", "EST-M1-000002").dump());

  // The same round again, its second pulse's sending refused.
  const std::size_t again = proxy->requests();
  for (std::size_t i = again; i < again + (secondPulseEnds - start) - 1; ++i) proxy->queue(peers::Fault{});
  proxy->queue(peers::Fault::answer(400, R"({"message":"The shop's relay is full."})"));
  const json round = tick();
  EXPECT_EQ(round["ran"], true);
  EXPECT_EQ(round["error"], "The Kestro relay: The shop's relay is full.") << round.dump();
  EXPECT_TRUE(round["taken"].empty());
  EXPECT_EQ(state::storeView(*store->state())["relayLast"], round);
  EXPECT_EQ(estimates(), 0);
  const auto row = shopDb.db().queryOne("SELECT detail, outcome FROM audit_log WHERE action = 'relayTick'");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->text("detail"), "The round with the Kestro relay failed: The Kestro relay: The shop's relay is full.");
  EXPECT_EQ(row->text("outcome"), "failed");
  // The estimate waited on the relay and is taken in the next round.
  EXPECT_EQ(tick()["taken"], json::array({"EST-M1-000002"}));
}

TEST_F(PhoneRound, APackageKeptFromBeforeAnUnlinkIsStaleAfterTheNextLink) {
  const TestPhone a = phone("Tendai");
  send(a, "estimate", 1, estimateText("pe1", "EST-M1-000001").dump());
  EXPECT_EQ(tick()["taken"].size(), 1u);
  const std::string kept = sealed(a, "estimate", 1, estimateText("pe1", "EST-M1-000001").dump());

  service->clock.advance(1000);
  store->call("relayUnlink", json::array({a.device.id, "Tendai"}), state::Caller::Program);
  service->clock.advance(1000);
  service->link(till_device(), *stored().shop_id, a.device);
  const std::string replay = write_row(a.device.id, "estimate", 1, kept, 5000);
  const json round = tick();
  EXPECT_TRUE(round["taken"].empty()) << round.dump();
  EXPECT_TRUE(round["refused"].empty()) << round.dump();
  EXPECT_EQ(service->count("SELECT count(*) FROM packages WHERE id = $1", {replay}), 0);
  EXPECT_EQ(stored().last_seq.at(a.device.id), 1);
  EXPECT_EQ(estimates(), 1);
  // Linked again without a stamp, the phone gets the profile afresh.
  EXPECT_EQ(round["profilesSent"], 1);
}

// The shop's local time `minutesAgo` before now, as a phone writes it: "YYYY-MM-DDTHH:MM".
std::string localMinutesAgo(int minutesAgo) {
  const std::time_t at = std::time(nullptr) - minutesAgo * 60;
  std::tm fields{};
  ::localtime_r(&at, &fields);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M", &fields);
  return out;
}

// A site phone's notes through the relay: a dispatch note with a signature and a photo, a meter
// reading, the return and a day of the register, each written once and answered with its number;
// the same notes sent again get the same numbers and write nothing.
TEST_F(PhoneRound, ASitePhonesNotesAreEachWrittenOnceAndAnswered) {
  data::DbHandle& db = shopDb.db();
  db.run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  db.run("INSERT INTO equipment (id, business_id, fleet_no, name, kind, hours_tenths) VALUES ('pump', 'biz', 'PU-01', "
         "'Water pump', 'serial', 1000)");
  db.run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
         "VALUES ('k1', 'biz', 'C-001', 'Clinic', 'q1', 'rev', 100000, 'on_site')");
  db.run("INSERT INTO site_grade (id, business_id, name, min_rate_minor, active) VALUES ('g1', 'biz', 'General hand', "
         "180, 1)");
  store->reloadContext();
  const TestPhone a = phone("Foreman");
  store->call("setPhoneRole", json::array({a.device.id, "site"}), state::Caller::Program);

  const auto note = [](const std::string& ref, const std::string& type, int minutesAgo, json members) {
    json n = {{"kind", "kestro.site-note"}, {"version", 1}, {"ref", ref}, {"recordedAt", localMinutesAgo(minutesAgo)},
              {"by", "Farai"}, {"type", type}};
    for (auto& [key, value] : members.items()) n[key] = value;
    return n.dump();
  };
  const std::string dispatch =
      note("d1", "dispatch", 60,
           {{"destKind", "other"}, {"site", "Borehole, Km 14"},
            {"signature", {{"by", "Mr Sibanda"}, {"at", localMinutesAgo(59)},
                           {"strokes", json::array({json::array({{10, 20}, {30, 40}})})}}},
            {"photos", json::array({{{"data", "/9j/4AAQ"}, {"caption", "At the gate"}}})},
            {"lines", json::array({{{"equipmentId", "pump"}, {"qty", 1}, {"hoursOutTenths", 1000}}})}});
  send(a, "site", 1, dispatch);
  const json first = tick();
  EXPECT_EQ(first["siteTaken"], json::array({"DN-000001"})) << first.dump();
  auto got = received(a);
  EXPECT_EQ(got.find("pulse")->second["role"], "site");
  EXPECT_EQ(got.count("profile"), 0u);
  ASSERT_EQ(got.count("receipt"), 1u);
  EXPECT_EQ(got.find("receipt")->second["number"], "DN-000001");

  const std::string line = db.queryOne("SELECT id FROM dispatch_line")->text("id");
  const std::string dn = db.queryOne("SELECT id FROM dispatch_note")->text("id");
  const std::vector<std::string> later = {
      note("m1", "reading", 50, {{"dispatchLineId", line}, {"hoursTenths", 1010}}),
      note("r1", "return", 40, {{"dispatchId", dn},
                                {"lines", json::array({{{"dispatchLineId", line}, {"qty", 1}, {"hoursInTenths", 1020}}})}}),
      note("g1", "register", 30, {{"contractId", "k1"}, {"day", localMinutesAgo(30).substr(0, 10)},
                                  {"lines", json::array({{{"casualName", "Nyasha"}, {"casualIdNo", "70-1"},
                                                          {"gradeId", "g1"}, {"hoursTenths", 80}}})}}),
  };
  std::int64_t seq = 2;
  for (const auto& text : later) send(a, "site", seq++, text);
  const json second = tick();
  const json numbers = second["siteTaken"];
  ASSERT_EQ(numbers.size(), 3u) << second.dump();
  EXPECT_EQ(numbers[0], "reading");
  EXPECT_EQ(numbers[1], "RN-000001");
  EXPECT_EQ(numbers[2], "the register for " + localMinutesAgo(30).substr(0, 10));
  EXPECT_EQ(received(a).count("receipt"), 3u);

  // Every note again, as a phone that never saw its receipts sends them.
  send(a, "site", seq++, dispatch);
  for (const auto& text : later) send(a, "site", seq++, text);
  const json again = tick();
  EXPECT_EQ(again["siteTaken"], json::array({"DN-000001", "reading", "RN-000001", numbers[2]})) << again.dump();
  got = received(a);
  std::vector<json> receipts;
  const auto [from, to] = got.equal_range("receipt");
  for (auto it = from; it != to; ++it) receipts.push_back(it->second);
  ASSERT_EQ(receipts.size(), 4u);
  for (const json& r : receipts) EXPECT_EQ(r["status"], "taken") << r.dump();
  const auto rows = [&db](const std::string& table) {
    return db.queryOne("SELECT COUNT(*) AS n FROM " + table)->integer("n");
  };
  for (const char* table : {"dispatch_note", "return_note", "equipment_reading", "site_day", "site_day_line",
                            "note_photo"}) {
    EXPECT_EQ(rows(table), 1) << table;
  }
  EXPECT_EQ(db.queryOne("SELECT COUNT(*) AS n FROM audit_log WHERE entity = 'site_note'")->integer("n"), 4);
  EXPECT_EQ(service->count("SELECT count(*) FROM packages WHERE to_device = '" + *stored().device_id + "'"), 0);
}

// The same round with the yard and the contracts registered, as the application has them.
class SitePulseRound : public PhoneRound {
 protected:
  std::vector<const state::Module*> modules() override {
    return {&phones::phonesModule(), &plant::plantModule(), &contracting::contractingModule()};
  }
};

// What each phone opens with its own keys after one round: the site phone the yard and the jobs
// without a figure of money or the profile, the owner's phone the live jobs and what needs
// attention beside them.
TEST_F(SitePulseRound, TheSitePhoneOpensItsPulseWithoutMoneyAndTheOwnersCarriesTheJobsAndAlerts) {
  data::DbHandle& db = shopDb.db();
  db.run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  db.run("INSERT INTO equipment (id, business_id, fleet_no, name, kind, hours_tenths, day_rate_minor, "
         "replacement_minor) VALUES ('pump', 'biz', 'PU-01', 'Water pump', 'serial', 1000, 1500, 90000)");
  contracting::testing::pricedContract(db, "k1", {{"b1", 1, "Earthworks", 500000}}, 500000);
  // A clearance ending within the month is what the owner is told to look at.
  const std::string ends = localMinutesAgo(-10 * 24 * 60).substr(0, 10);
  db.run("INSERT INTO supplier (id, business_id, name, clearance_to) VALUES ('plumber', 'biz', 'Mudzi Plumbing', ?1)",
         {ends});
  db.run("INSERT INTO subcontract (id, contract_id, number, supplier_id, title, sum_minor, retention_bp, status) "
         "VALUES ('sc1', 'k1', 1, 'plumber', 'Plumbing', 50000, 0, 'let')");
  store->reloadContext();
  const TestPhone owner = phone("Tendai");
  const TestPhone site = phone("Foreman");
  store->call("setPhoneRole", json::array({owner.device.id, "owner"}), state::Caller::Program);
  store->call("setPhoneRole", json::array({site.device.id, "site"}), state::Caller::Program);

  const json round = tick();
  EXPECT_EQ(round["phones"], 2) << round.dump();
  EXPECT_FALSE(round.contains("error")) << round.dump();

  const auto sitePackages = received(site);
  EXPECT_EQ(sitePackages.count("profile"), 0u);
  ASSERT_EQ(sitePackages.count("pulse"), 1u);
  const json& sitePulse = sitePackages.find("pulse")->second;
  std::vector<std::string> names;
  kestro::testing::membersOf(sitePulse, names);
  for (const auto& name : names) {
    EXPECT_FALSE(name.ends_with("Minor")) << name;
    EXPECT_NE(name, "profile");
  }
  EXPECT_EQ(sitePulse["role"], "site");
  const json& data = sitePulse["site"];
  ASSERT_TRUE(data.is_object()) << sitePulse.dump();
  ASSERT_EQ(data["yard"].size(), 1u) << data.dump();
  EXPECT_EQ(data["yard"][0]["fleetNo"], "PU-01");
  ASSERT_EQ(data["contracts"].size(), 1u) << data.dump();
  EXPECT_EQ(data["contracts"][0]["id"], "k1");
  EXPECT_FALSE(sitePulse.contains("contracts"));
  EXPECT_FALSE(sitePulse.contains("alerts"));

  const auto ownerPackages = received(owner);
  ASSERT_EQ(ownerPackages.count("pulse"), 1u);
  const json& ownerPulse = ownerPackages.find("pulse")->second;
  EXPECT_EQ(ownerPulse["role"], "owner");
  ASSERT_EQ(ownerPulse["contracts"].size(), 1u) << ownerPulse.dump();
  EXPECT_EQ(ownerPulse["contracts"][0]["number"], "C-001");
  json clearance;
  for (const auto& a : ownerPulse["alerts"]) {
    if (a.value("id", "") == "clearance-sc1") clearance = a;
  }
  EXPECT_EQ(clearance.value("text", ""), "Mudzi Plumbing's tax clearance ends " + ends) << ownerPulse["alerts"].dump();
  EXPECT_EQ(ownerPulse["site"], data);
}

}  // namespace
}  // namespace kestro::host::relay::client_tests
