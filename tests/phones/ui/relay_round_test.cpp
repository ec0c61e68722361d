// One round with the relay over a host that answers each relay command from the test and keeps
// every call: what goes to each phone and in what order, the profile only when a phone's stamp is
// out of date, the inbox taken in and answered, and a failing send ending the round with its
// error kept and on the audit trail.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/phones/phone_profile.h"
#include "app/phones/ui/phones_module.h"
#include "app/phones/ui/relay_round.h"
#include "app/port/host_port.h"
#include "app/state/view.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

json estimateMessage(const std::string& id, const std::string& number) {
  return {{"kind", "kestro.phone-estimate"},
          {"version", 1},
          {"businessId", "biz"},
          {"estimate",
           {{"id", id}, {"number", number}, {"currency", "USD"}, {"status", "open"},
            {"lines", json::array({{{"productId", "nails"}, {"name", "Nails"}, {"quantityMilli", 1000},
                                    {"unitPrice", 1000}, {"discount", 0}, {"vatCode", "standard"},
                                    {"lineTotal", 1000}, {"vatAmount", 0}}})},
            {"subtotal_minor", 1000}, {"vat_minor", 0}, {"total_minor", 1000}}}};
}

json item(const std::string& id, const std::string& from, const std::string& kind, std::int64_t seq,
          const json& content) {
  return {{"id", id}, {"from", from}, {"fromLabel", "A phone"}, {"kind", kind}, {"seq", seq}, {"content", content},
          {"problem", nullptr}};
}

class RelayRoundTest : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, phones::phonesModule());
    return list;
  }
  // The kitchen's figures of the day, as the restaurant module answers them when it is linked.
  void testActions(state::ModuleBuilder& m) override {
    using namespace state::rules;
    m.action({"kitchenToday", anywhere(), read()}, [](state::Store&, const json&) {
      return json{{"openTables", 2}, {"owedMinor", 4500}, {"platesMilli", 12000}, {"realBp", 3100},
                  {"recipeBp", nullptr}, {"wasteMinor", 250}, {"top", json::array()}, {"targetBp", 9999}};
    });
  }
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    addProduct("nails", "Nails", 1000);
    state::StoreOptions options;
    options.catalogue = catalogue();
    options.clock = &clock;
    options.schedule = [](std::int64_t, std::function<void()>) {};
    options.host = std::make_shared<port::CommandPort>([this](const std::string& name, const json& args) -> json {
      calls.push_back({name, args});
      if (name == "relay_send" && ++sends == failSend) throw std::runtime_error("The relay did not answer in time.");
      if (name == "relay_send") return 1;
      return answers.count(name) ? answers[name] : json(nullptr);
    });
    hosted = std::make_unique<state::Store>(std::move(options));
    hosted->setState([&](state::StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    hosted->reloadContext();
    logIn(*hosted, "owner");
    answers["relay_status"] = {{"enabled", true}, {"linked", true}};
    answers["relay_inbox"] = json::array();
  }
  void TearDown() override {
    hosted.reset();
    SubsystemActionsTest::TearDown();
  }

  json tick() { return hosted->call("relayTick", json::array(), state::Caller::Program); }
  std::vector<std::pair<std::string, json>> callsOf(const std::string& name) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& c : calls) {
      if (c.first == name) out.push_back(c);
    }
    return out;
  }
  json relayLast() { return state::storeView(*hosted->state())["relayLast"]; }
  std::string currentStamp() {
    return phones::phoneProfileStamp(hosted->call("phoneProfile", json::array()).get<std::string>());
  }

  std::unique_ptr<state::Store> hosted;
  std::vector<std::pair<std::string, json>> calls;
  std::map<std::string, json> answers;
  int sends = 0;
  int failSend = 0;
};

TEST_F(RelayRoundTest, ARoundThatCannotRunAnswersAtOnceAndLeavesTheLastRoundAlone) {
  EXPECT_EQ(store->call("relayTick", json::array())["ran"], false);  // no host
  answers["relay_status"] = {{"enabled", false}, {"linked", true}};
  EXPECT_EQ(tick()["ran"], false);
  EXPECT_TRUE(relayLast().is_null());
  EXPECT_TRUE(callsOf("relay_phones").empty());

  // No phone linked: the round ran, sends nothing and does not read the inbox.
  answers["relay_status"] = {{"enabled", true}, {"linked", true}};
  answers["relay_phones"] = json::array();
  const json empty = tick();
  EXPECT_EQ(empty["ran"], true);
  EXPECT_EQ(empty["phones"], 0);
  EXPECT_EQ(relayLast(), empty);
  EXPECT_TRUE(callsOf("relay_send").empty());
  EXPECT_TRUE(callsOf("relay_inbox").empty());
  answers["relay_status"] = {{"enabled", true}, {"linked", false}};
  tick();
  EXPECT_EQ(relayLast(), empty);
  EXPECT_TRUE(auditOf("relayTick").empty());
}

TEST_F(RelayRoundTest, PulsesThenProfilesThenTheInboxEachEstimateAnsweredBeforeItIsCleared) {
  t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  hosted->reloadContext();
  hosted->call("setPhoneRole", json::array({"site-1", "site"}), state::Caller::Program);
  const std::string stamp = currentStamp();
  answers["relay_phones"] = json::array({{{"id", "owner-1"}, {"profileStamp", nullptr}},
                                         {{"id", "site-1"}, {"profileStamp", nullptr}},
                                         {{"id", "owner-2"}, {"profileStamp", stamp}}});
  hosted->call("setPhoneRole", json::array({"owner-1", "owner"}), state::Caller::Program);
  hosted->call("setPhoneRole", json::array({"owner-2", "owner"}), state::Caller::Program);
  answers["relay_inbox"] = json::array({
      item("k1", "owner-1", "estimate", 4, estimateMessage("pe1", "EST-M1-000001").dump()),
      item("k2", "site-1", "estimate", 2, estimateMessage("pe2", "EST-M1-000002").dump()),
      item("k3", "owner-1", "estimate", 5, nullptr),
      item("k4", "owner-1", "estimate", 6, "not json"),
      item("k5", "owner-2", "pulse", 1, nullptr),
      item("k6", "site-1", "site", 3, nullptr),
      item("k7", "site-1", "site", 4, R"({"ref":"n1"})"),
  });
  const auto before = auditRows().size();
  const json round = tick();

  EXPECT_EQ(round["ran"], true);
  EXPECT_EQ(round["phones"], 3);
  EXPECT_EQ(round["profilesSent"], 1);
  EXPECT_EQ(round["taken"], json::array({"EST-M1-000001"}));
  EXPECT_EQ(round["refused"],
            json::parse(R"([{"number":"EST-M1-000002","reason":"Estimates come only from the owner's phone."},)"
                        R"({"number":null,"reason":"This file could not be read. Send it from the phone again."}])"));
  EXPECT_EQ(round["unopened"], 2);
  EXPECT_FALSE(round.contains("error"));
  EXPECT_EQ(relayLast(), round);

  // The order of the work: three pulses, one profile, then per estimate its receipt and done.
  std::vector<std::string> order;
  for (const auto& [name, args] : calls) {
    if (name == "relay_send") order.push_back(args["kind"].get<std::string>() + ">" + args["to"].get<std::string>());
    if (name == "relay_done") order.push_back("done " + args["id"].get<std::string>());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"pulse>owner-1", "pulse>site-1", "pulse>owner-2", "profile>owner-1",
                                              "receipt>owner-1", "done k1", "receipt>site-1", "done k2", "done k3",
                                              "receipt>owner-1", "done k4", "done k5", "done k6",
                                              "receipt>site-1", "done k7"}));
  const auto sent = callsOf("relay_send");
  const json ownerPulse = json::parse(sent[0].second["content"].get<std::string>());
  EXPECT_EQ(ownerPulse["role"], "owner");
  EXPECT_EQ(ownerPulse["kind"], "kestro.shop-pulse");
  EXPECT_FALSE(ownerPulse.contains("kitchen"));
  const auto sitePulse = nlohmann::ordered_json::parse(sent[1].second["content"].get<std::string>());
  std::vector<std::string> members;
  for (const auto& [key, value] : sitePulse.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"kind", "version", "role", "at", "date", "business", "currency", "site"}));
  EXPECT_TRUE(sitePulse["site"].is_null());
  EXPECT_EQ(sent[3].second["stamp"], stamp);
  EXPECT_EQ(sent[3].second["to"], "owner-1");
  const json receipt = json::parse(sent[4].second["content"].get<std::string>());
  EXPECT_EQ(receipt["status"], "taken");
  EXPECT_EQ(receipt["estimateId"], "pe1");
  const json refusedReceipt = json::parse(sent[5].second["content"].get<std::string>());
  EXPECT_EQ(refusedReceipt["reason"], "Estimates come only from the owner's phone.");
  const json unreadReceipt = json::parse(sent[6].second["content"].get<std::string>());
  EXPECT_TRUE(unreadReceipt["estimateId"].is_null());
  EXPECT_EQ(callsOf("relay_done")[0].second, json({{"id", "k1"}, {"from", "owner-1"}, {"seq", 4}}));

  // The round's own calls are recorded as the round's, not as whoever is logged in.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM estimate"), 1);
  // The first row is the test's own call, as the owner logged in.
  ASSERT_EQ(auditOf("phoneProfile").size(), 2u);
  EXPECT_EQ(auditOf("phoneProfile")[0].staffName, "Tendai");
  EXPECT_EQ(auditOf("phoneProfile")[1].staffName, phones::ROUND_ACTOR);
  const auto imports = auditOf("importPhoneEstimate");
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(imports[0].staffName, phones::ROUND_ACTOR);
  EXPECT_EQ(imports[0].outcome, "done");
  EXPECT_EQ(imports[1].outcome, "failed");
  EXPECT_EQ(imports[1].detail, "Quotation from a phone: Estimates come only from the owner's phone.");
  EXPECT_EQ(imports[2].outcome, "failed");
  EXPECT_TRUE(auditOf("relayTick").empty());
  EXPECT_EQ(auditRows().size(), before + 4);
}

TEST_F(RelayRoundTest, UpToDatePhonesGetNoProfileUntilThePricesChange) {
  const std::string stamp = currentStamp();
  answers["relay_phones"] = json::array({{{"id", "p1"}, {"profileStamp", stamp}}});
  const auto copied = auditOf("phoneProfile").size();
  EXPECT_EQ(tick()["profilesSent"], 0);
  EXPECT_EQ(auditOf("phoneProfile").size(), copied);
  // Without contract work a phone the till has never seen is the owner's.
  EXPECT_EQ(callsOf("relay_send").size(), 1u);

  t.db().run("UPDATE product SET selling_price = 1100 WHERE id = 'nails'");
  EXPECT_EQ(tick()["profilesSent"], 1);
  EXPECT_EQ(auditOf("phoneProfile").size(), copied + 1);
}

TEST_F(RelayRoundTest, ARestaurantsOwnerPulseCarriesTheKitchensFiguresAgainstItsFoodCostTarget) {
  answers["relay_phones"] = json::array({{{"id", "p1"}}});
  tick();
  EXPECT_FALSE(json::parse(callsOf("relay_send")[0].second["content"].get<std::string>()).contains("kitchen"));

  t.db().run("UPDATE business SET restaurant = 1 WHERE id = 'biz'");
  hosted->reloadContext();
  calls.clear();
  tick();
  const auto pulse = nlohmann::ordered_json::parse(callsOf("relay_send")[0].second["content"].get<std::string>());
  EXPECT_EQ(pulse["kitchen"].dump(),
            R"({"openTables":2,"owedMinor":4500,"platesMilli":12000,"realBp":3100,"recipeBp":null,"targetBp":3500,)"
            R"("wasteMinor":250})");
  t.db().run("UPDATE business SET food_cost_target_bp = 2800 WHERE id = 'biz'");
  hosted->reloadContext();
  calls.clear();
  tick();
  EXPECT_EQ(json::parse(callsOf("relay_send")[0].second["content"].get<std::string>())["kitchen"]["targetBp"], 2800);
}

TEST_F(RelayRoundTest, AFailingSecondPulseEndsTheRoundWithItsErrorKeptAndRecorded) {
  answers["relay_phones"] = json::array({{{"id", "p1"}}, {{"id", "p2"}}, {{"id", "p3"}}});
  failSend = 2;
  const json round = tick();
  EXPECT_EQ(round["ran"], true);
  EXPECT_EQ(round["phones"], 3);
  EXPECT_EQ(round["error"], "The relay did not answer in time.");
  EXPECT_EQ(relayLast(), round);
  EXPECT_EQ(callsOf("relay_send").size(), 2u);
  EXPECT_TRUE(callsOf("relay_inbox").empty());
  const auto rows = auditOf("relayTick");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "The round with the Kestro relay failed: The relay did not answer in time.");
  EXPECT_EQ(rows[0].outcome, "failed");
  EXPECT_EQ(rows[0].category, "system");
  EXPECT_EQ(rows[0].staffName, phones::ROUND_ACTOR);
}

TEST_F(RelayRoundTest, SiteNotesAreTakenInOnceEachAnsweredWithItsReceiptThenCleared) {
  t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  hosted->reloadContext();
  hosted->call("setPhoneRole", json::array({"site-1", "site"}), state::Caller::Program);
  t.db().run("INSERT INTO equipment (id, business_id, fleet_no, name, kind) VALUES ('pump', 'biz', 'PU-01', "
             "'Water pump', 'serial')");
  const json note = {{"kind", "kestro.site-note"}, {"version", 1}, {"ref", "n1"}, {"recordedAt", "2026-03-05T09:30"},
                     {"by", "Farai"}, {"type", "dispatch"}, {"destKind", "other"}, {"site", "Borehole, Km 14"},
                     {"transportMinor", 5000},
                     {"signature", {{"by", "Mr Sibanda"}, {"at", "2026-03-05T09:31"},
                                    {"strokes", json::array({json::array({{10, 20}, {30, 40}})})}}},
                     {"photos", json::array({{{"data", "/9j/4AAQ"}}})},
                     {"lines", json::array({{{"equipmentId", "pump"}, {"qty", 1}}})}};
  answers["relay_phones"] = json::array({{{"id", "site-1"}, {"profileStamp", nullptr}}});
  const auto siteItem = [](const std::string& id, std::int64_t seq, const json& content) {
    json i = item(id, "site-1", "site", seq, content);
    i["fromLabel"] = "Foreman's phone";
    return i;
  };
  answers["relay_inbox"] = json::array({siteItem("s1", 7, note.dump()), siteItem("s2", 8, note.dump()),
                                        siteItem("s3", 9, R"({"ref":"x1"})"), siteItem("s4", 10, "not json")});
  const json round = tick();
  EXPECT_EQ(round["siteTaken"], json::array({"DN-000001", "DN-000001"}));
  EXPECT_EQ(round["siteRefused"], json::parse(R"([{"ref":"x1","reason":"This is not a site note."},)"
                                              R"({"ref":null,"reason":"The site note could not be read. Send it again."}])"));
  std::vector<std::string> order;
  std::vector<json> receipts;
  for (const auto& [name, args] : calls) {
    if (name == "relay_send" && args["kind"] == "receipt") {
      order.push_back("receipt>" + args["to"].get<std::string>());
      receipts.push_back(json::parse(args["content"].get<std::string>()));
    }
    if (name == "relay_done") order.push_back("done " + args["id"].get<std::string>());
  }
  // The note that could not be read names no reference, so it gets no receipt.
  EXPECT_EQ(order, (std::vector<std::string>{"receipt>site-1", "done s1", "receipt>site-1", "done s2",
                                              "receipt>site-1", "done s3", "done s4"}));
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[0]["number"], "DN-000001");
  EXPECT_EQ(receipts[0]["status"], "taken");
  EXPECT_EQ(receipts[1]["number"], "DN-000001");
  EXPECT_EQ(receipts[2]["ref"], "x1");
  EXPECT_EQ(receipts[2]["status"], "refused");

  // Left on the relay by a round that failed, the same packages come again: nothing twice.
  tick();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM note_photo"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note WHERE transport_minor = 0 AND phone_ref = 'site-1:n1' "
                  "AND from_phone = 'Foreman''s phone' AND signed_by = 'Mr Sibanda'"),
            1);
  std::vector<AuditLine> entries;
  for (auto& line : auditRows()) {
    if (line.entity == "site_note") entries.push_back(line);
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "config_change");
  EXPECT_EQ(entries[0].detail, "From Foreman's phone: dispatch, DN-000001");

  // Contract work switched off: refused, and the receipt still names the note so the phone keeps it.
  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  hosted->reloadContext();
  calls.clear();
  json later = note;
  later["ref"] = "n2";
  answers["relay_inbox"] = json::array({siteItem("s5", 11, later.dump())});
  const json off = tick();
  EXPECT_EQ(off["siteRefused"], json::parse(R"([{"ref":"n2","reason":"Contract work is switched off on this till."}])"));
  const auto sent = callsOf("relay_send");
  ASSERT_FALSE(sent.empty());
  const json receipt = json::parse(sent.back().second["content"].get<std::string>());
  EXPECT_EQ(sent.back().second["kind"], "receipt");
  EXPECT_EQ(receipt["ref"], "n2");
  EXPECT_EQ(receipt["reason"], "Contract work is switched off on this till.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);
}

}  // namespace
}  // namespace kestro::testing
