// One round with the relay over a host that answers each relay command from the test and keeps
// every call: what goes to each phone and in what order, the profile only when a phone's stamp is
// out of date, the inbox taken in and answered, and a failing send ending the round with its
// error kept and on the audit trail.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/contracting/ui/contracting_module.h"
#include "app/phones/phone_profile.h"
#include "app/phones/ui/phones_module.h"
#include "app/phones/ui/relay_round.h"
#include "app/phones/ui/site_note_actions.h"
#include "app/plant/ui/plant_module.h"
#include "app/state/operation_rules.h"
#include "app/port/host_port.h"
#include "app/state/view.h"
#include "tests/contracting/priced_contract.h"
#include "tests/state/subsystem_actions_fixture.h"
#include "tests/support/json_members.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// An estimate as a phone would send it, with sums that agree: 1000 thousandths of a unit at 1000
// is a line of 1000, with no discount and no VAT, so subtotal and total are 1000 as well.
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

// A package as the relay's inbox lists it. content is the message as text, or null for one whose
// content is not there to read, and id, from and seq come back in relay_done when it is cleared.
json item(const std::string& id, const std::string& from, const std::string& kind, std::int64_t seq,
          const json& content) {
  return {{"id", id}, {"from", from}, {"fromLabel", "A phone"}, {"kind", kind}, {"seq", seq}, {"content", content},
          {"problem", nullptr}};
}

// The host here answers from a table, counts its sends and can fail a chosen one. The tests set
// answers, run tick and then read calls, which keeps the order of everything the round asked for.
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
    // The answer holds two members the pulse must not pass on as they are: top, which it leaves
    // out, and a targetBp of 9999, which gives way to the business's own target.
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
    // The return type is spelled out because the branches return different types, a number and a
    // json value.
    options.host = std::make_shared<port::CommandPort>([this](const std::string& name, const json& args) -> json {
      calls.push_back({name, args});
      // The name is tested first, so only sends are counted. Counting starts at 1, so a failSend
      // of 0 matches none, and a failSend of 2 fails the second send after it has been recorded.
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
    // By default the relay is on, linked and has nothing waiting. A test has only to name its
    // phones for a round to run.
    answers["relay_status"] = {{"enabled", true}, {"linked", true}};
    answers["relay_inbox"] = json::array();
  }
  void TearDown() override {
    // The store goes first, while the recorder its host writes to and the base's clock are still
    // alive.
    hosted.reset();
    SubsystemActionsTest::TearDown();
  }

  // The round runs as the program itself, not as a page with somebody logged in, and that is what
  // its audit rows and its rights rest on.
  json tick() { return hosted->call("relayTick", json::array(), state::Caller::Program); }
  std::vector<std::pair<std::string, json>> callsOf(const std::string& name) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& c : calls) {
      if (c.first == name) out.push_back(c);
    }
    return out;
  }
  // Reads the last round as the pages get it, through the store's view, and not from what tick
  // returned. Comparing the two shows that the round was kept.
  json relayLast() { return state::storeView(*hosted->state())["relayLast"]; }
  // Builds the profile and takes its stamp, which a phone reports when its profile is up to date.
  // The call leaves a phoneProfile audit row of its own, and tests that count those rows have to
  // allow for it.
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
  // The status is asked for first, and a relay switched off ends the round before the phones are
  // listed. Nothing is stored either, so the page keeps showing the last real round.
  EXPECT_TRUE(callsOf("relay_phones").empty());

  // No phone linked: the round ran, sends nothing and does not read the inbox.
  answers["relay_status"] = {{"enabled", true}, {"linked", true}};
  // With no phones the round still counts as run and is kept as the last one, with 0 phones.
  answers["relay_phones"] = json::array();
  const json empty = tick();
  EXPECT_EQ(empty["ran"], true);
  EXPECT_EQ(empty["phones"], 0);
  EXPECT_EQ(relayLast(), empty);
  EXPECT_TRUE(callsOf("relay_send").empty());
  EXPECT_TRUE(callsOf("relay_inbox").empty());
  // Enabled but not linked does not run either. The earlier empty round stays as the last one, and
  // a round that has nothing to report leaves no audit row.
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
  // owner-1 and site-1 have no stamp and owner-2 has the current one. A profile is due only to
  // owner-1: owner-2 is up to date, and a site phone gets none whatever its stamp.
  answers["relay_phones"] = json::array({{{"id", "owner-1"}, {"profileStamp", nullptr}},
                                         {{"id", "site-1"}, {"profileStamp", nullptr}},
                                         {{"id", "owner-2"}, {"profileStamp", stamp}}});
  hosted->call("setPhoneRole", json::array({"owner-1", "owner"}), state::Caller::Program);
  hosted->call("setPhoneRole", json::array({"owner-2", "owner"}), state::Caller::Program);
  // One package for each way through the inbox: a good estimate, one from a site phone, one with
  // null content, one that is not JSON, a kind that phones do not send in, a site package with
  // null content, and a site note that lacks its kind.
  answers["relay_inbox"] = json::array({
      item("k1", "owner-1", "estimate", 4, estimateMessage("pe1", "EST-M1-000001").dump()),
      item("k2", "site-1", "estimate", 2, estimateMessage("pe2", "EST-M1-000002").dump()),
      item("k3", "owner-1", "estimate", 5, nullptr),
      item("k4", "owner-1", "estimate", 6, "not json"),
      item("k5", "owner-2", "pulse", 1, nullptr),
      item("k6", "site-1", "site", 3, nullptr),
      item("k7", "site-1", "site", 4, R"({"ref":"n1"})"),
  });
  // Taken after the setup, whose own calls leave audit rows, so that the difference at the end is
  // the round's alone.
  const auto before = auditRows().size();
  const json round = tick();

  EXPECT_EQ(round["ran"], true);
  EXPECT_EQ(round["phones"], 3);
  EXPECT_EQ(round["profilesSent"], 1);
  // Of the four estimates only k1 is taken. k2 is refused by the role of its sender and can still
  // name its number. k4 could not be parsed, so its number is null. k7 is a site note and is not
  // counted here.
  EXPECT_EQ(round["taken"], json::array({"EST-M1-000001"}));
  EXPECT_EQ(round["refused"],
            json::parse(R"([{"number":"EST-M1-000002","reason":"Estimates come only from the owner's phone."},)"
                        R"({"number":null,"reason":"This file could not be read. Send it from the phone again."}])"));
  // Three packages have null content, k3, k5 and k6, yet two count as unopened. All three are
  // still cleared, without a receipt.
  EXPECT_EQ(round["unopened"], 2);
  EXPECT_FALSE(round.contains("error"));
  EXPECT_EQ(relayLast(), round);

  // The order of the work: three pulses, one profile, then per estimate its receipt and done.
  std::vector<std::string> order;
  // calls mixes every command in time order, so picking out the sends and the clearings gives one
  // sequence to compare. The kind and the phone are written together to show who got what.
  for (const auto& [name, args] : calls) {
    if (name == "relay_send") order.push_back(args["kind"].get<std::string>() + ">" + args["to"].get<std::string>());
    if (name == "relay_done") order.push_back("done " + args["id"].get<std::string>());
  }
  // A receipt goes out before its package is cleared. Were the two turned round, a failure between
  // them would leave the phone without an answer and nothing on the relay to answer again. Here 4
  // sends, 4 receipts and 7 clearings make 15 steps.
  EXPECT_EQ(order, (std::vector<std::string>{"pulse>owner-1", "pulse>site-1", "pulse>owner-2", "profile>owner-1",
                                              "receipt>owner-1", "done k1", "receipt>site-1", "done k2", "done k3",
                                              "receipt>owner-1", "done k4", "done k5", "done k6",
                                              "receipt>site-1", "done k7"}));
  // The sends alone, by position: 0 to 2 are the pulses, 3 is the profile, and 4, 5, 6 and 7 are
  // the receipts for k1, k2, k4 and k7.
  const auto sent = callsOf("relay_send");
  const json ownerPulse = json::parse(sent[0].second["content"].get<std::string>());
  EXPECT_EQ(ownerPulse["role"], "owner");
  EXPECT_EQ(ownerPulse["kind"], "kestro.shop-pulse");
  // The kitchen's action is registered in this fixture, so its absence here comes from the
  // business not being a restaurant.
  EXPECT_FALSE(ownerPulse.contains("kitchen"));
  // ordered_json keeps the members as they were written, where plain json would sort them. The
  // list below therefore fixes the order of a site pulse as well as its content, and shows that no
  // figure of the shop's takings is in it.
  const auto sitePulse = nlohmann::ordered_json::parse(sent[1].second["content"].get<std::string>());
  std::vector<std::string> members;
  for (const auto& [key, value] : sitePulse.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"kind", "version", "role", "at", "date", "business", "currency", "site"}));
  // The member stays in the pulse with null when there is no site data, so the phone finds the
  // same shape each time.
  EXPECT_TRUE(sitePulse["site"].is_null());
  EXPECT_EQ(sent[3].second["stamp"], stamp);
  EXPECT_EQ(sent[3].second["to"], "owner-1");
  const json receipt = json::parse(sent[4].second["content"].get<std::string>());
  EXPECT_EQ(receipt["status"], "taken");
  EXPECT_EQ(receipt["estimateId"], "pe1");
  const json refusedReceipt = json::parse(sent[5].second["content"].get<std::string>());
  EXPECT_EQ(refusedReceipt["reason"], "Estimates come only from the owner's phone.");
  const json unreadReceipt = json::parse(sent[6].second["content"].get<std::string>());
  // The text could not be parsed, so there is no estimate id to return. The phone still gets a
  // receipt with the refusal.
  EXPECT_TRUE(unreadReceipt["estimateId"].is_null());
  // Clearing names the package by id, sender and sequence number together, copied from the inbox
  // entry.
  EXPECT_EQ(callsOf("relay_done")[0].second, json({{"id", "k1"}, {"from", "owner-1"}, {"seq", 4}}));

  // The round's own calls are recorded as the round's, not as whoever is logged in.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM estimate"), 1);
  // The first row is the test's own call, as the owner logged in.
  ASSERT_EQ(auditOf("phoneProfile").size(), 2u);
  EXPECT_EQ(auditOf("phoneProfile")[0].staffName, "Tendai");
  EXPECT_EQ(auditOf("phoneProfile")[1].staffName, phones::ROUND_ACTOR);
  const auto imports = auditOf("importPhoneEstimate");
  // k1, k2 and k4 reached the import. k3 had no content to import, so it left no row.
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(imports[0].staffName, phones::ROUND_ACTOR);
  EXPECT_EQ(imports[0].outcome, "done");
  EXPECT_EQ(imports[1].outcome, "failed");
  EXPECT_EQ(imports[1].detail, "Quotation from a phone: Estimates come only from the owner's phone.");
  EXPECT_EQ(imports[2].outcome, "failed");
  EXPECT_TRUE(auditOf("relayTick").empty());
  // The four new rows are one profile built and three imports. The round itself and the refused
  // site note add none.
  EXPECT_EQ(auditRows().size(), before + 4);
}

TEST_F(RelayRoundTest, UpToDatePhonesGetNoProfileUntilThePricesChange) {
  const std::string stamp = currentStamp();
  answers["relay_phones"] = json::array({{{"id", "p1"}, {"profileStamp", stamp}}});
  // currentStamp has already left a row, so the later checks compare with this count and not with
  // zero.
  const auto copied = auditOf("phoneProfile").size();
  EXPECT_EQ(tick()["profilesSent"], 0);
  // The round finds the stamp current without calling the audited phoneProfile action. A till with
  // idle prices therefore does not fill its audit trail with a row for every round.
  EXPECT_EQ(auditOf("phoneProfile").size(), copied);
  // Without contract work a phone the till has never seen is the owner's.
  EXPECT_EQ(callsOf("relay_send").size(), 1u);

  // The price goes from 1000 to 1100 behind the store's back. The phone still reports the old
  // stamp, so the next round sees a difference and sends one profile, with one more audit row.
  t.db().run("UPDATE product SET selling_price = 1100 WHERE id = 'nails'");
  EXPECT_EQ(tick()["profilesSent"], 1);
  EXPECT_EQ(auditOf("phoneProfile").size(), copied + 1);
}

TEST_F(RelayRoundTest, ARestaurantsOwnerPulseCarriesTheKitchensFiguresAgainstItsFoodCostTarget) {
  // The phone comes without a stamp member at all, so a profile may follow. The pulse is still the
  // first send, which is why index 0 is read below.
  answers["relay_phones"] = json::array({{{"id", "p1"}}});
  tick();
  EXPECT_FALSE(json::parse(callsOf("relay_send")[0].second["content"].get<std::string>()).contains("kitchen"));

  t.db().run("UPDATE business SET restaurant = 1 WHERE id = 'biz'");
  hosted->reloadContext();
  // The recorder is emptied before each further round, so that index 0 is this round's pulse and
  // not the first one's.
  calls.clear();
  tick();
  const auto pulse = nlohmann::ordered_json::parse(callsOf("relay_send")[0].second["content"].get<std::string>());
  // The text is compared with its members in order. top is gone, the null recipeBp stays null and
  // does not turn into 0, and the target is 3500, used while the business has set none.
  EXPECT_EQ(pulse["kitchen"].dump(),
            R"({"openTables":2,"owedMinor":4500,"platesMilli":12000,"realBp":3100,"recipeBp":null,"targetBp":3500,)"
            R"("wasteMinor":250})");
  // A target of the business's own, 2800, replaces the 3500.
  t.db().run("UPDATE business SET food_cost_target_bp = 2800 WHERE id = 'biz'");
  hosted->reloadContext();
  calls.clear();
  tick();
  EXPECT_EQ(json::parse(callsOf("relay_send")[0].second["content"].get<std::string>())["kitchen"]["targetBp"], 2800);
}

TEST_F(RelayRoundTest, AFailingSecondPulseEndsTheRoundWithItsErrorKeptAndRecorded) {
  answers["relay_phones"] = json::array({{{"id", "p1"}}, {{"id", "p2"}}, {{"id", "p3"}}});
  // The pulse to p1 goes out, the one to p2 throws and p3 is not tried. The count of two sends
  // below includes the failed one, because the host records before it throws.
  failSend = 2;
  // The exception does not leave tick. It comes back as the round's error, with ran still true and
  // the number of phones it had set out to reach, and that same answer is kept for the page.
  const json round = tick();
  EXPECT_EQ(round["ran"], true);
  EXPECT_EQ(round["phones"], 3);
  EXPECT_EQ(round["error"], "The relay did not answer in time.");
  EXPECT_EQ(relayLast(), round);
  EXPECT_EQ(callsOf("relay_send").size(), 2u);
  // The inbox comes after the pulses, so it was not read. Whatever waits there stays on the relay
  // for the next round.
  EXPECT_TRUE(callsOf("relay_inbox").empty());
  const auto rows = auditOf("relayTick");
  // A failed round leaves one row in the system category under the round's own name, while a round
  // that succeeds leaves no relayTick row.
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
  // The note carries everything that has to be checked on the way in: a transport cost, which a
  // phone does not get to set, a signature with its strokes, one photo, and a line for the pump
  // inserted above.
  const json note = {{"kind", "kestro.site-note"}, {"version", 1}, {"ref", "n1"}, {"recordedAt", "2026-03-05T09:30"},
                     {"by", "Farai"}, {"type", "dispatch"}, {"destKind", "other"}, {"site", "Borehole, Km 14"},
                     {"transportMinor", 5000},
                     {"signature", {{"by", "Mr Sibanda"}, {"at", "2026-03-05T09:31"},
                                    {"strokes", json::array({json::array({{10, 20}, {30, 40}})})}}},
                     {"photos", json::array({{{"data", "/9j/4AAQ"}}})},
                     {"lines", json::array({{{"equipmentId", "pump"}, {"qty", 1}}})}};
  answers["relay_phones"] = json::array({{{"id", "site-1"}, {"profileStamp", nullptr}}});
  // Builds on item but gives the sender a label of its own, since that label ends up on the stored
  // note and in the audit text.
  const auto siteItem = [](const std::string& id, std::int64_t seq, const json& content) {
    json i = item(id, "site-1", "site", seq, content);
    i["fromLabel"] = "Foreman's phone";
    return i;
  };
  // s1 and s2 hold the same note in two packages. s3 is valid JSON but no site note, and s4 is not
  // JSON at all.
  answers["relay_inbox"] = json::array({siteItem("s1", 7, note.dump()), siteItem("s2", 8, note.dump()),
                                        siteItem("s3", 9, R"({"ref":"x1"})"), siteItem("s4", 10, "not json")});
  const json round = tick();
  // The second delivery counts as taken and answers with the number of the first. To the phone a
  // repeat looks like a success, so it can stop sending.
  EXPECT_EQ(round["siteTaken"], json::array({"DN-000001", "DN-000001"}));
  EXPECT_EQ(round["siteRefused"], json::parse(R"([{"ref":"x1","reason":"This is not a site note."},)"
                                              R"({"ref":null,"reason":"The site note could not be read. Send it again."}])"));
  std::vector<std::string> order;
  std::vector<json> receipts;
  // Pulses are left out here, so what remains is each receipt and clearing in the order they
  // happened, with the receipts' contents kept beside them.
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
  // Four packages give three receipts. The two deliveries of n1 both get the number DN-000001, and
  // x1 gets a refusal under its own reference.
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[0]["number"], "DN-000001");
  EXPECT_EQ(receipts[0]["status"], "taken");
  EXPECT_EQ(receipts[1]["number"], "DN-000001");
  EXPECT_EQ(receipts[2]["ref"], "x1");
  EXPECT_EQ(receipts[2]["status"], "refused");

  // Left on the relay by a round that failed, the same packages come again: nothing twice.
  tick();
  // Two rounds with two copies each make four deliveries of one note, yet there is one dispatch
  // note and one photo.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM note_photo"), 1);
  // phone_ref joins the sender's id and the note's reference, here site-1:n1, and it is what a
  // repeat can be known by. The 5000 for transport in the message is stored as 0.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note WHERE transport_minor = 0 AND phone_ref = 'site-1:n1' "
                  "AND from_phone = 'Foreman''s phone' AND signed_by = 'Mr Sibanda'"),
            1);
  std::vector<AuditLine> entries;
  // Rows are picked by entity, not by action name. The three repeats must not add to the one row
  // that the first delivery left.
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
  // A new reference makes this a note not seen before, so the refusal comes from the switch and
  // cannot be mistaken for the answer to a repeat.
  json later = note;
  later["ref"] = "n2";
  answers["relay_inbox"] = json::array({siteItem("s5", 11, later.dump())});
  const json off = tick();
  EXPECT_EQ(off["siteRefused"], json::parse(R"([{"ref":"n2","reason":"Contract work is switched off on this till."}])"));
  // The pulses go out first and the inbox is answered last, so the receipt is the last send of the
  // round.
  const auto sent = callsOf("relay_send");
  ASSERT_FALSE(sent.empty());
  const json receipt = json::parse(sent.back().second["content"].get<std::string>());
  EXPECT_EQ(sent.back().second["kind"], "receipt");
  EXPECT_EQ(receipt["ref"], "n2");
  EXPECT_EQ(receipt["reason"], "Contract work is switched off on this till.");
  // The count is still the one from before: a note refused by the switch leaves nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);
}

// The same round with the yard and the contracts registered, as the application has them.
class SitePulseTest : public RelayRoundTest {
 protected:
  // Adding the two modules gives the pulses their yard and contract data. In RelayRoundTest,
  // without them, the site member came out null.
  std::vector<const state::Module*> modules() override {
    auto list = RelayRoundTest::modules();
    add(list, plant::plantModule());
    add(list, contracting::contractingModule());
    return list;
  }
  // Roles are set for both phones here, but contract work is left to each test, because the roles
  // take effect only while it is on.
  void SetUp() override {
    RelayRoundTest::SetUp();
    hosted->call("setPhoneRole", json::array({"site-1", "site"}), state::Caller::Program);
    hosted->call("setPhoneRole", json::array({"owner-1", "owner"}), state::Caller::Program);
    answers["relay_phones"] = json::array({{{"id", "owner-1"}, {"profileStamp", nullptr}},
                                           {{"id", "site-1"}, {"profileStamp", nullptr}}});
  }
  void contractWork(bool on) {
    t.db().run("UPDATE business SET contracting = ?1 WHERE id = 'biz'", {std::int64_t{on ? 1 : 0}});
    hosted->reloadContext();
  }
  // Goes through the store's own action, so the item passes the same checks as one saved on a
  // page. EXPECT is used because an ASSERT cannot stand in a function that returns a value, and
  // value() gives an empty id on a refusal without throwing.
  std::string addItem(json item) {
    const json r = hosted->call("saveEquipment", json::array({std::move(item)}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", "");
  }
  // Hands back the whole answer, since some tests need the new note's id and others only that it
  // was accepted.
  json dispatch(json note) {
    const json r = hosted->call("createDispatch", json::array({std::move(note)}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r;
  }
  // The pulse each phone was sent in the last round, by phone.
  std::map<std::string, json> pulses() {
    std::map<std::string, json> out;
    for (const auto& [name, args] : callsOf("relay_send")) {
      if (args["kind"] == "pulse") out[args["to"].get<std::string>()] = json::parse(args["content"].get<std::string>());
    }
    return out;
  }
};

TEST_F(SitePulseTest, ASitePhoneGetsTheYardTheNotesOutAndTheNamesButNoMoneyAndNoProfile) {
  contractWork(true);
  t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
  // Blessing Moyo is inactive and is to be missing from the names sent. The others are inserted
  // out of alphabetical order, so that the sorting shows.
  t.db().run("INSERT INTO employee (id, business_id, name, created_at, active) VALUES "
             "('e1', 'biz', 'Tafadzwa Ncube', '2026-01-01', 1), ('e2', 'biz', 'Blessing Moyo', '2026-01-01', 0), "
             "('e3', 'biz', 'Alice Dube', '2026-01-01', 1)");
  t.db().run("INSERT INTO site_grade (id, business_id, name, min_rate_minor, active) VALUES "
             "('g1', 'biz', 'General hand', 250, 1), ('g2', 'biz', 'Old grade', 200, 0)");
  contracting::testing::pricedContract(t.db(), "k1", {{"b1", 1, "Earthworks", 500000}}, 500000);
  // The excavator has a day rate, an hour rate and a replacement value, all of them money that
  // must not reach the site phone. Its meter reading, 12345 tenths or 1234.5 hours, must.
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"day_rate_minor", 10000},
                                  {"hour_rate_minor", 2000}, {"charge_by_hours", true}, {"hours_tenths", 12345},
                                  {"replacement_minor", 9000000}});
  const std::string pu = addItem({{"fleet_no", "PU-01"}, {"name", "Water pump"}, {"day_rate_minor", 1500}});
  const std::string cp = addItem({{"fleet_no", "CP-02"}, {"name", "Compactor"}});
  // A hire of two items to a customer, with a transport cost on it. It is the one open note the
  // site phone should see.
  const json hire = dispatch({{"destKind", "customer"}, {"customerId", "c1"}, {"outAt", "2026-03-01T08:00"},
                              {"dueBackOn", "2026-03-12"}, {"transportMinor", 4000},
                              {"lines", json::array({{{"equipmentId", ex}, {"hoursOutTenths", 12345}},
                                                     {{"equipmentId", pu}}})}});
  dispatch({{"destKind", "repair"}, {"repairer", "Hwange Motors"}, {"outAt", "2026-03-02T08:00"},
            {"lines", json::array({{{"equipmentId", cp}}})}});
  // Written straight into the row, because only the fact of a signature matters here: the pulse
  // turns the name into signed being true.
  t.db().run("UPDATE dispatch_note SET signed_by = 'Mr Sibanda' WHERE id = ?1", {hire["id"].get<std::string>()});
  // Retired while still out: gone from the yard, still on its note.
  t.db().run("UPDATE equipment SET status = 'retired' WHERE id = ?1", {pu});

  tick();
  auto sent = pulses();
  // site refers into sent, so sent has to stay as it is until the last check. The object is
  // asserted next, since every later read would fail on null.
  const json& site = sent["site-1"]["site"];
  ASSERT_TRUE(site.is_object()) << sent["site-1"].dump();
  std::vector<std::string> names;
  // Collects the member names of the whole pulse and not just of site, so a sum added anywhere in
  // it would be caught by its name.
  membersOf(sent["site-1"], names);
  for (const auto& name : names) {
    // Money members end in Minor. The length is tested first, because for a shorter name size() -
    // 5 would wrap round to a huge position.
    EXPECT_FALSE(name.size() >= 5 && name.compare(name.size() - 5, 5, "Minor") == 0) << name;
    EXPECT_NE(name, "profile");
  }
  for (const auto& [name, args] : callsOf("relay_send")) {
    EXPECT_FALSE(args["kind"] == "profile" && args["to"] == "site-1");
  }

  // The yard is sorted by fleet number and not by when items were added: CP-02 was saved last and
  // comes first. It is listed although it is with the repairer, while the retired PU-01 is not.
  std::vector<std::string> yard;
  for (const auto& item : site["yard"]) yard.push_back(item["fleetNo"]);
  EXPECT_EQ(yard, (std::vector<std::string>{"CP-02", "EX-01"}));
  const json& excavator = site["yard"][1];
  // One excavator owned and one out leaves 0 in the yard, and the out list below says on which
  // note it went.
  EXPECT_EQ(excavator["inYard"], 0);
  EXPECT_EQ(excavator["hoursTenths"], 12345);
  EXPECT_EQ(excavator["byHours"], true);
  EXPECT_EQ(excavator["owned"], true);
  EXPECT_EQ(excavator["kind"], "serial");
  ASSERT_EQ(excavator["out"].size(), 1u);
  EXPECT_EQ(excavator["out"][0]["dispatchId"], hire["id"]);
  EXPECT_EQ(excavator["out"][0]["qty"], 1);

  // The note to the repairer is not the site's to see.
  ASSERT_EQ(site["open"].size(), 1u) << site["open"].dump();
  const json& note = site["open"][0];
  EXPECT_EQ(note["id"], hire["id"]);
  EXPECT_EQ(note["destKind"], "customer");
  EXPECT_EQ(note["destination"], "Mambo Builders");
  EXPECT_EQ(note["dueBackOn"], "2026-03-12");
  EXPECT_EQ(note["signed"], true);
  std::vector<std::string> lines;
  // The retired pump is still on the note. Without it the site could not book back what it is
  // holding.
  for (const auto& l : note["lines"]) lines.push_back(l["fleetNo"]);
  EXPECT_EQ(lines, (std::vector<std::string>{"EX-01", "PU-01"}));
  EXPECT_EQ(note["lines"][0]["hoursOutTenths"], 12345);
  EXPECT_EQ(note["lines"][0]["outstanding"], 1);

  // The active people only, by name: Alice before Tafadzwa. They carry an id and a name and
  // nothing else, and so do the grades, without the rate of 250, and the customers.
  EXPECT_EQ(site["employees"], json::parse(R"([{"id":"e3","name":"Alice Dube"},{"id":"e1","name":"Tafadzwa Ncube"}])"));
  EXPECT_EQ(site["grades"], json::parse(R"([{"id":"g1","name":"General hand"}])"));
  EXPECT_EQ(site["customers"], json::parse(R"([{"id":"c1","name":"Mambo Builders"}])"));
  ASSERT_EQ(site["contracts"].size(), 1u) << site["contracts"].dump();
  EXPECT_EQ(site["contracts"][0]["id"], "k1");
  // The bill travels as number and title. Its amount of 500000 stays on the till.
  EXPECT_EQ(site["contracts"][0]["bills"], json::parse(R"([{"number":1,"title":"Earthworks"}])"));

  // The owner's phone gets the same site data beside the shop's figures.
  EXPECT_EQ(sent["owner-1"]["site"], site);
  // The takings are what sets the owner's pulse apart. The site part is built once in shape for
  // both roles, and asking the action directly gives it again.
  EXPECT_TRUE(sent["owner-1"].contains("takingsMinor"));
  EXPECT_EQ(hosted->call("sitePhoneData", json::array(), state::Caller::Program), site);
}

TEST_F(SitePulseTest, WithoutContractWorkNoPulseCarriesTheJobs) {
  contractWork(false);
  // There is equipment to report, so the null that follows comes from the switch and not from an
  // empty yard.
  addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}});
  EXPECT_TRUE(hosted->call("sitePhoneData", json::array(), state::Caller::Program).is_null());
  tick();
  EXPECT_TRUE(hosted->call("ownerJobFigures", json::array(), state::Caller::Program).is_null());
  // Without contract work every phone is the owner's, and no pulse carries the jobs.
  for (const auto& [phone, pulse] : pulses()) {
    EXPECT_EQ(pulse["role"], "owner") << phone;
    EXPECT_FALSE(pulse.contains("site")) << phone;
    EXPECT_FALSE(pulse.contains("contracts")) << phone;
    EXPECT_FALSE(pulse.contains("alerts")) << phone;
  }
}

TEST_F(SitePulseTest, OnlyTheRoundNamesWhoSentASiteNoteAPageIsRefused) {
  contractWork(true);
  const std::string pump = addItem({{"fleet_no", "PU-01"}, {"name", "Water pump"}});
  const json note = {{"kind", "kestro.site-note"}, {"version", 1}, {"ref", "n1"}, {"recordedAt", "2026-03-05T09:30"},
                     {"by", "Farai"}, {"type", "dispatch"}, {"destKind", "other"}, {"site", "Borehole"},
                     {"transportMinor", 5000}, {"lines", json::array({{{"equipmentId", pump}, {"qty", 1}}})}};
  // The second argument names the sender, which is the round's part to fill in. A page using it
  // could pass a note off as the owner's.
  const json asOwner = json::array({note.dump(), {{"id", "owner-1"}, {"label", "Owner's phone"}}});
  try {
    // Called without a Caller, this counts as a page, even though the owner is logged in. The
    // right to name a sender hangs on the caller and not on the person's role.
    hosted->call("importSiteNote", asOwner);
    ADD_FAILURE() << "a page named the sender";
  } catch (const state::NotAllowedHere& e) {
    EXPECT_STREQ(e.what(), phones::SITE_NOTE_BY_ROUND);
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 0);

  // The same note off the relay, from the phone that sent it, is taken in.
  answers["relay_inbox"] = json::array({item("s1", "site-1", "site", 1, note.dump())});
  const json round = tick();
  EXPECT_EQ(round["siteTaken"], json::array({"DN-000001"}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note WHERE phone_ref = 'site-1:n1' AND transport_minor = 0"), 1);
}

TEST_F(SitePulseTest, TheOwnersPulseCarriesEachLiveJobWithThePlantOnItAndWhatNeedsAttention) {
  contractWork(true);
  contracting::testing::pricedContract(t.db(), "k1", {{"b1", 1, "Earthworks", 500000}}, 500000);
  t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
  // The two items separate the two figures: the excavator goes to the contract and is due in June,
  // and the compactor goes to a customer and was due on 4 March, so only the second is overdue.
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}});
  const std::string cp = addItem({{"fleet_no", "CP-02"}, {"name", "Compactor"}, {"day_rate_minor", 5000}});
  dispatch({{"destKind", "contract"}, {"contractId", "k1"}, {"outAt", "2026-03-02T08:00"}, {"dueBackOn", "2026-06-30"},
            {"lines", json::array({{{"equipmentId", ex}}})}});
  dispatch({{"destKind", "customer"}, {"customerId", "c1"}, {"outAt", "2026-03-01T08:00"}, {"dueBackOn", "2026-03-04"},
            {"lines", json::array({{{"equipmentId", cp}}})}});
  // Their tax clearance ends 30 days after the shop's own day, the 11th, though it is still the
  // 10th by the clock's zone.
  t.db().run("INSERT INTO supplier (id, business_id, name, clearance_to) VALUES ('plumber', 'biz', 'Mudzi Plumbing', "
             "'2026-04-10')");
  t.db().run("INSERT INTO subcontract (id, contract_id, number, supplier_id, title, sum_minor, retention_bp, status) "
             "VALUES ('sc1', 'k1', 1, 'plumber', 'Plumbing', 50000, 0, 'let')");
  // 22:30Z is 00:30 on 11 March for the shop. From the 11th to 10 April is 30 days, but from the
  // 10th it would be 31, so a count from the wrong day shows in the tax alert.
  clock.set("2026-03-10T22:30:00.000Z");

  tick();
  auto sent = pulses();
  const json figures = hosted->call("ownerJobFigures", json::array(), state::Caller::Program);
  ASSERT_TRUE(figures.is_object());
  // The pulse is compared with what the action answers on its own, so the checks that follow on
  // figures hold for what the owner's phone received as well.
  EXPECT_EQ(sent["owner-1"]["contracts"], figures["jobs"]);
  EXPECT_EQ(sent["owner-1"]["alerts"], figures["alerts"]);
  ASSERT_EQ(figures["jobs"].size(), 1u) << figures.dump();
  EXPECT_EQ(figures["jobs"][0]["number"], "C-001");
  // The excavator is on the job since the date of its outAt, without the time. The compactor is
  // out too, but with a customer, so it is not here.
  EXPECT_EQ(figures["jobs"][0]["onSite"], json::parse(R"([{"fleetNo":"EX-01","name":"Excavator",)"
                                                      R"("since":"2026-03-02","number":"DN-000001","owned":true}])"));
  bool late = false;
  // Looks for one overdue alert for plant among however many there are, without fixing its text or
  // place.
  for (const auto& a : figures["alerts"]) late = late || (a["area"] == "plant" && a["tone"] == "bad");
  EXPECT_TRUE(late) << figures["alerts"].dump();
  // Stays null if no tax alert is found, and the comparison below then fails and prints it. The
  // alert's id is built on the subcontract's, sc1, which keeps it the same from round to round.
  json tax;
  for (const auto& a : figures["alerts"]) {
    if (a["area"] == "tax") tax = a;
  }
  EXPECT_EQ(tax, json({{"id", "clearance-sc1"}, {"tone", "warn"}, {"area", "tax"},
                       {"text", "Mudzi Plumbing's tax clearance ends 2026-04-10"},
                       {"detail", "SC 1 on C-001: without it, 30% is withheld from their payments"}}));
  // The site phone is sent neither.
  EXPECT_FALSE(sent["site-1"].contains("contracts"));
  EXPECT_FALSE(sent["site-1"].contains("alerts"));

  // A page is held to what the contracts' money asks; the round is not.
  logInWith(*hosted, {"manage", "stock"});
  EXPECT_THROW(hosted->call("ownerJobFigures", json::array()), state::NotAllowedHere);
  calls.clear();
  tick();
  EXPECT_EQ(pulses()["owner-1"]["contracts"], figures["jobs"]);

  // A job gone to its final account leaves the figures.
  t.db().run("UPDATE contract SET status = 'final' WHERE id = 'k1'");
  // The answer is an empty list and not null: contract work is still on, there is just no live job
  // left.
  EXPECT_EQ(hosted->call("ownerJobFigures", json::array(), state::Caller::Program)["jobs"], json::array());
}

}  // namespace
}  // namespace kestro::testing
