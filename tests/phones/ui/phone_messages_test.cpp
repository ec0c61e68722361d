// The phone messages through the store: the pulse and the profile actions, and taking in an
// estimate from a phone over a real database, with each refusal, the revision a re-send makes
// and the customer it brings.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/contracting/estimates.h"
#include "app/phones/phone_import.h"
#include "app/phones/ui/phones_module.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The quantity of 1000 thousandths is one unit, so the same figure serves as unit price and line
// total. With no discount and no VAT the line adds up by itself: line("glue", "Glue", 300) is one
// unit at 300, totalling 300.
json line(const std::string& product, const std::string& name, std::int64_t total) {
  return {{"productId", product}, {"name", name},    {"hsCode", nullptr},   {"quantityMilli", 1000}, {"unitPrice", total},
          {"discount", 0},        {"vatCode", "standard"}, {"lineTotal", total}, {"vatAmount", 0}};
}

// An estimate from the phone for the fixture's business, which is not VAT-registered.
json phoneEstimate(const std::string& id = "pe1", const std::string& number = "EST-M1-000001",
                   json lines = json::array({line("nails", "Nails", 1000)})) {
  // The total is summed from the lines, so a test that passes its own lines still sends a message
  // whose figures agree. Nails at 1000 and glue at 300 give 1300, and with VAT at zero the
  // subtotal and the total are both that sum.
  std::int64_t total = 0;
  for (const auto& l : lines) total += l["lineTotal"].get<std::int64_t>();
  return {{"kind", "kestro.phone-estimate"},
          {"version", 1},
          {"businessId", "biz"},
          {"estimate",
           {{"id", id}, {"number", number}, {"customer_name", ""}, {"currency", "USD"}, {"status", "open"},
            {"lines", lines}, {"subtotal_minor", total}, {"vat_minor", 0}, {"total_minor", total},
            {"created_at", "2026-03-04T10:00:00.000Z"}}}};
}

class PhoneMessages : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, phones::phonesModule());
    return list;
  }
  // The base set-up runs first because the store and the database used here come from it. Both
  // products must exist before a test starts, since an estimate line is matched to what the till
  // sells.
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    addProduct("nails", "Nails", 1000);
    addProduct("glue", "Glue", 300);
    store->reloadContext();
  }

  // Null stands for a text that is not JSON.
  json import(const json& message) {
    // The action takes the message as text, as its one argument. The lone opening brace is an
    // object that never closes, so parsing it must fail, while any other message goes as its dump.
    return store->call("importPhoneEstimate", json::array({message.is_null() ? std::string("{") : message.dump()}));
  }
  // A refused import comes back as an answer with ok false and an error text, not as an exception.
  // The check does not stop the test, so a table of cases runs to its end, and an answer without
  // an error gives an empty string.
  std::string refusedWith(const json& message) {
    const json answer = import(message);
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    return answer.value("error", std::string());
  }
  // Saves straight through the service, past the import action, so these estimates leave no
  // importPhoneEstimate audit row to upset a count of those rows. The estimate has no lines.
  void storeEstimate(const std::string& id, const std::string& number, const std::string& business = "biz") {
    contracting::Estimate e;
    e.id = id;
    e.businessId = business;
    e.branchId = "branch";
    e.number = number;
    e.currency = "USD";
    e.createdAt = "2026-01-01T00:00:00.000Z";
    contracting::EstimatesService(t.db()).save(e);
  }
};

TEST_F(PhoneMessages, ThePulseAndTheProfileAreBuiltFromTheTillAndOnlyTheProfileIsRecorded) {
  // The action answers with JSON as text, so the string is taken out first and then parsed.
  const json pulse = json::parse(store->call("phonePulse", json::array()).get<std::string>());
  EXPECT_EQ(pulse["business"], "Chipo's Hardware");
  EXPECT_EQ(pulse["takingsMinor"], 0);
  // The till has a certificate but no fiscal device id: no fiscal figures.
  EXPECT_TRUE(pulse["fiscal"].is_null());
  t.db().run("UPDATE till SET fiscal_device_id = 321 WHERE id = 'till'");
  // The device id was written by plain SQL behind the store, so the context is reloaded before the
  // next pulse is asked for.
  store->reloadContext();
  const json withDevice = json::parse(store->call("phonePulse", json::array()).get<std::string>());
  EXPECT_EQ(withDevice["fiscal"], json::parse(R"({"dayNo":null,"dayOpen":false,"receiptsWaiting":0,"lastReceiptAt":null})"));

  t.db().run("UPDATE product SET active = 0 WHERE id = 'glue'");
  const json profile = json::parse(store->call("phoneProfile", json::array()).get<std::string>());
  ASSERT_EQ(profile["products"].size(), 1u);
  EXPECT_EQ(profile["products"][0]["id"], "nails");
  // The pulse was asked for twice above and still leaves no audit row, while the single profile
  // call leaves exactly one.
  EXPECT_TRUE(auditOf("phonePulse").empty());
  ASSERT_EQ(auditOf("phoneProfile").size(), 1u);
  EXPECT_EQ(auditOf("phoneProfile")[0].detail, "Copied the business profile and price list for Kestro Launcher on a phone");
}

TEST_F(PhoneMessages, AnEstimateIsTakenOnceAndAReSendAfterATillEditIsARevisionKeepingTheTillsCopy) {
  const json taken = import(phoneEstimate());
  ASSERT_EQ(taken["ok"], true) << taken.dump();
  // The message has no customer entry and its customer name is empty, so there is nobody to add.
  // The audit text then says "no named customer".
  EXPECT_EQ(taken["customerAdded"], false);
  EXPECT_EQ(taken["estimate"]["id"], "pe1");
  EXPECT_EQ(taken["estimate"]["staff_id"], "owner");
  EXPECT_EQ(auditOf("importPhoneEstimate").at(0).detail,
            "Took in quotation EST-M1-000001 for no named customer from a phone");
  EXPECT_EQ(auditOf("importPhoneEstimate").at(0).entityId, "pe1");

  // The same copy again writes nothing at all.
  const auto revisions = count("SELECT COUNT(*) AS n FROM estimate_revision");
  // All audit rows are counted, not just those of the import, so a row written under another
  // action's name would show as well.
  const auto rows = auditRows().size();
  EXPECT_EQ(import(phoneEstimate())["ok"], true);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM estimate_revision"), revisions);
  EXPECT_EQ(auditRows().size(), rows);

  // The till edits it, then the phone sends its own copy again: the till's is kept as a revision.
  t.db().run("UPDATE estimate SET notes = 'Till note', revision = 2 WHERE id = 'pe1'");
  // Same id and number as before but a second line, which takes the total from 1000 to 1300. The
  // changed content is what sets this apart from the identical re-send above.
  json resent = phoneEstimate("pe1", "EST-M1-000001", json::array({line("nails", "Nails", 1000), line("glue", "Glue", 300)}));
  const json again = import(resent);
  ASSERT_EQ(again["ok"], true) << again.dump();
  // The till's edit stood at revision 2, so taking in the phone's copy makes 3.
  EXPECT_EQ(again["estimate"]["revision"], 3);
  EXPECT_EQ(again["estimate"]["created_at"], taken["estimate"]["created_at"]);
  const auto kept = contracting::EstimatesService(t.db()).revisions("pe1");
  // The size is asserted because the next check indexes from the end: with fewer than two entries,
  // size() - 2 would wrap round to a huge index. The newest revision is last, so the till's copy
  // sits just before the phone's.
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept[kept.size() - 2].estimate.notes, "Till note");
  EXPECT_EQ(kept.back().estimate.lines.size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM estimate"), 1);
}

TEST_F(PhoneMessages, EachRefusalLeavesTheTillAsItWasAndIsRecordedAsFailed) {
  storeEstimate("till-made", "EST-000007");
  storeEstimate("elsewhere", "EST-M1-000005", "other-biz");
  // The clash lies past the first 200 estimates a list would show.
  for (int i = 1; i <= 250; ++i) {
    // Counting from 100000 keeps each number at six digits, so the last one stored, for i = 250,
    // is EST-M9-100250, the number that the clash case sends under a different id.
    storeEstimate("old-" + std::to_string(i), "EST-M9-" + std::to_string(100000 + i));
  }
  storeEstimate("rung", "EST-M1-000009");
  // A converted sale id is what marks an estimate as rung up. The matching case sends this same id
  // and number, so only the conversion stands in its way.
  t.db().run("UPDATE estimate SET converted_sale_id = 'sale-1' WHERE id = 'rung'");
  t.db().run("UPDATE product SET active = 0 WHERE id = 'glue'");

  struct Case {
    const char* name;
    json message;
    // An empty text means that the wording is not compared, only that the import is refused.
    std::string text;
  };
  json badTin = phoneEstimate("pe-tin");
  // The lines of this estimate are sound, so it is the customer's TIN that gets it refused.
  badTin["customer"] = {{"id", "c-new"}, {"name", "Mr Moyo"}, {"tin", "123456789"}};
  // The order matters: the audit checks below pick out rows 4 and 6 by position, the number clash
  // and the nine-digit TIN.
  const Case cases[] = {
      {"not JSON", json(), "This file could not be read. Send it from the phone again."},
      {"a till's own estimate's id", phoneEstimate("till-made"), phones::IMPORT_IDENTITY_HELD},
      {"another business's id", phoneEstimate("elsewhere", "EST-M1-000005"), phones::IMPORT_IDENTITY_HELD},
      {"rung up", phoneEstimate("rung", "EST-M1-000009"), "EST-M1-000009 has already been rung up at the till."},
      {"the 250th's number", phoneEstimate("pe2", "EST-M9-100250"),
       "The till already holds a different estimate numbered EST-M9-100250."},
      {"a switched-off product", phoneEstimate("pe3", "EST-M1-000003", json::array({line("glue", "Glue 1kg", 300)})),
       "\"Glue 1kg\" is not sold at this till. Copy the profile to the phone again so its price list matches, then send "
       "the estimate again."},
      {"a nine-digit TIN", badTin, ""},
  };
  const auto estimates = count("SELECT COUNT(*) AS n FROM estimate");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = refusedWith(c.message);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM estimate"), estimates);
  // The TIN case brings a customer nobody has yet, so a count of zero shows that the refusal left
  // no customer behind either.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer"), 0);
  const auto failed = auditOf("importPhoneEstimate");
  // One audit row per case, seven in all. It is asserted so that the indexing below stays within
  // the list.
  ASSERT_EQ(failed.size(), std::size(cases));
  EXPECT_EQ(failed[4].outcome, "failed");
  EXPECT_EQ(failed[4].detail, "Quotation from a phone: The till already holds a different estimate numbered EST-M9-100250.");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The rest of the message is left open.
  EXPECT_EQ(failed[6].detail.rfind("Quotation from a phone: Mr Moyo: ", 0), 0u) << failed[6].detail;
}

TEST_F(PhoneMessages, APhonesCustomerIsMatchedByNameOrInsertedUnderAnIdOfItsOwn) {
  data::Customer known;
  known.id = "cust-1";
  known.businessId = "biz";
  // The two spaces are deliberate: the phone sends the name in lower case, with single spacing and
  // blanks around it, and must still match this customer.
  known.name = "Tatenda  Moyo";
  repo.upsertCustomer(known);

  json byName = phoneEstimate("pe1");
  byName["customer"] = {{"id", "phone-c1"}, {"name", " tatenda moyo "}};
  const json first = import(byName);
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["customerAdded"], false);
  // The estimate points at the till's customer, and the id the phone sent, phone-c1, is not used.
  EXPECT_EQ(first["estimate"]["customer_id"], "cust-1");

  // A new customer whose phone id the till already uses for somebody else gets an id of its own;
  // the one holding it is left as it was.
  json fresh = phoneEstimate("pe2", "EST-M1-000002");
  fresh["customer"] = {{"id", "cust-1"}, {"name", "Rufaro Dube"}, {"phone", " 0772 000 111 "}};
  // The holder of cust-1 now belongs to another business, so the id is taken although this
  // business has no such customer.
  t.db().run("UPDATE customer SET business_id = 'other-biz' WHERE id = 'cust-1'");
  const json second = import(fresh);
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(second["customerAdded"], true);
  const std::string added = second["estimate"]["customer_id"].get<std::string>();
  EXPECT_NE(added, "cust-1");
  // The row is looked up by the id the import gave it, and the phone number must have lost the
  // blanks around it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer WHERE id = ?1 AND phone = '0772 000 111' AND business_id = 'biz'",
                  {added}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer WHERE id = 'cust-1' AND name = 'Tatenda  Moyo'"), 1);
  EXPECT_EQ(auditOf("importPhoneEstimate").back().detail,
            "Took in quotation EST-M1-000002 for Rufaro Dube from a phone, and added the customer");
}

}  // namespace
}  // namespace kestro::testing
