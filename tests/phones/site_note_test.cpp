// Site notes from phones: the check of a note as the phone sent it, the receipt, and the import
// over a real database through the yard's own writes, each note written once under its phone's
// reference, a site phone's money kept as 0, and a register day never written over the till's.
#include "app/phones/site_note.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "app/phones/phone_roles.h"
#include "app/phones/site_import.h"
#include "app/plant/site_register.h"
#include "tests/plant/plant_fixture.h"
#include "tests/support/fuzz.h"

namespace kestro::phones {
namespace {

using nlohmann::json;

// Gives the members that all the note types share. It is not a complete note of any type: a test
// adds what its type needs.
json noteOf(const std::string& type, json members = json::object()) {
  json n = {{"kind", "kestro.site-note"}, {"version", 1},  {"ref", "n1"},
            {"recordedAt", "2026-03-05T09:30"}, {"by", "Farai"}, {"type", type}};
  // Members given by the caller replace the common ones of the same name, which is how tests set
  // their own `ref`, `by` or `recordedAt`.
  for (auto& [key, value] : members.items()) n[key] = value;
  return n;
}

// One stroke of two points, each an x and y pair. The 1000 is the furthest x the check accepts;
// 1001 is refused below. The signer's name is padded to show that it is trimmed.
json padSignature() {
  return {{"by", "  Mr Sibanda "}, {"at", "2026-03-05T09:31"}, {"strokes", json::array({json::array({{10, 20}, {1000, 400}})})}};
}

// The starting note has a fault of its own, since it has neither destination nor lines. A case
// that expects a sentence about the photos or the signature therefore also shows that these are
// checked before the members of the note's type.
TEST(CheckSiteNote, TheFirstFaultAnswersItsSentence) {
  const std::string photo(10, 'A');
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* sentence;
  };
  // The cases stand at the edges of the limits: 65 characters of reference, 5 photos, 600001
  // characters of photo, 81 strokes and 61 lines are each refused. Those from "no lines" on first
  // fill in what the earlier checks ask for, so that the check reaches the fault they are about.
  const std::vector<Case> cases = {
      {"not an object", [](json& n) { n = json::array(); }, "This is not a site note."},
      {"another kind", [](json& n) { n["kind"] = "kestro.phone-estimate"; }, "This is not a site note."},
      {"newer version", [](json& n) { n["version"] = 2; },
       "This site note is from a newer Kestro Launcher than this till understands. Update Kestro POS."},
      {"ref too long", [](json& n) { n["ref"] = std::string(65, 'a'); }, "The site note has no reference."},
      {"ref with a blank", [](json& n) { n["ref"] = "n 1"; }, "The site note has no reference."},
      {"time without minutes", [](json& n) { n["recordedAt"] = "2026-03-05T09"; }, "The site note has no time."},
      {"five photos", [&](json& n) { n["photos"] = json::array({{{"data", photo}}, {{"data", photo}}, {{"data", photo}},
                                                                 {{"data", photo}}, {{"data", photo}}}); },
       "At most 4 photos go with a note."},
      {"photo one too long", [](json& n) { n["photos"] = json::array({{{"data", std::string(600001, 'A')}}}); },
       "A photo is too large or damaged. Take it again."},
      {"photo not base64", [](json& n) { n["photos"] = json::array({{{"data", "ab=c"}}}); },
       "A photo is too large or damaged. Take it again."},
      {"photo empty", [](json& n) { n["photos"] = json::array({{{"data", ""}}}); },
       "A photo is too large or damaged. Take it again."},
      {"point off the pad", [](json& n) {
         // A sound signature is put in first, so the strokes are the only thing wrong with it.
         n["signature"] = padSignature();
         n["signature"]["strokes"] = json::array({json::array({{1001, 0}})});
       }, "The signature is damaged. Sign again."},
      {"point not a pair", [](json& n) {
         n["signature"] = padSignature();
         // The stroke's one point holds a single number, so there is no y to go with the x.
         n["signature"]["strokes"] = json::array({json::array({json::array({5})})});
       }, "The signature is damaged. Sign again."},
      {"signer blank", [](json& n) { n["signature"] = padSignature(); n["signature"]["by"] = "  "; },
       "The signature is damaged. Sign again."},
      {"81 strokes", [](json& n) {
         // The strokes are empty, so no bad point can be the cause; their number alone is.
         n["signature"] = padSignature();
         n["signature"]["strokes"] = json(std::vector<json>(81, json::array()));
       }, "The signature is damaged. Sign again."},
      {"unknown destination", [](json& n) { n["destKind"] = "yard"; }, "Say where it is going."},
      {"no lines", [](json& n) { n["destKind"] = "other"; }, "Scan what is going out."},
      {"61 lines", [](json& n) {
         // "other" asks for no customer or contract, so the check goes straight on to the lines.
         n["destKind"] = "other";
         // Each line is sound on its own, so the refusal can only be for how many there are.
         n["lines"] = json(std::vector<json>(61, {{"equipmentId", "e1"}, {"qty", 1}}));
       }, "Scan what is going out."},
      {"qty 0", [](json& n) { n["destKind"] = "other"; n["lines"] = json::array({{{"equipmentId", "e1"}, {"qty", 0}}}); },
       "A line on the note is damaged."},
      {"qty a fraction", [](json& n) { n["destKind"] = "other"; n["lines"] = json::array({{{"equipmentId", "e1"}, {"qty", 1.5}}}); },
       "A line on the note is damaged."},
      {"return without its note", [](json& n) { n["type"] = "return"; }, "Say which note it comes back on."},
      {"return line without qty", [](json& n) {
         // A type can be changed after the note is made, because what follows depends on the
         // `type` the check reads.
         n["type"] = "return";
         n["dispatchId"] = "d1";
         n["lines"] = json::array({{{"dispatchLineId", "l1"}}});
       }, "A line on the note is damaged."},
      {"reading without hours", [](json& n) { n["type"] = "reading"; n["dispatchLineId"] = "l1"; },
       "Give the reading on the meter."},
      {"received without its note", [](json& n) { n["type"] = "received"; }, "Say which note was received."},
      {"received unsigned", [](json& n) { n["type"] = "received"; n["dispatchId"] = "d1"; },
       "Take the receiver's signature."},
      {"register without a day", [](json& n) { n["type"] = "register"; n["contractId"] = "k1"; },
       "Say which site and day."},
      {"register hours a fraction", [](json& n) {
         // Hours are whole tenths: 80 is 8 hours, and 7.5 is refused instead of being rounded.
         n["type"] = "register";
         n["contractId"] = "k1";
         n["day"] = "2026-03-04";
         n["lines"] = json::array({{{"employeeId", "e1"}, {"hoursTenths", 7.5}}});
       }, "A worker's hours are damaged."},
      {"unknown type", [](json& n) { n["type"] = "delivery"; },
       "This kind of site note is not known to this till. Update Kestro POS."},
  };
  for (const Case& c : cases) {
    // Made afresh for each case, as the change alters it in place.
    json n = noteOf("dispatch");
    c.change(n);
    // A site phone is used throughout; the role affects what money is kept, as the next test
    // shows.
    const SiteNoteCheck check = checkSiteNote(n, PhoneRole::site);
    EXPECT_FALSE(check.ok) << c.name;
    EXPECT_EQ(check.error, c.sentence) << c.name;
  }
}

// Separates faults that refuse a note from members that are merely dropped, cut or set to 0 while
// the note is still taken.
TEST(CheckSiteNote, KeepsTextsCutAndMoneyOnlyFromTheOwnersPhone) {
  // Nearly every member holds something the check must tidy. The photo is exactly 600000
  // characters, the longest accepted, and its time "soon" is no time at all.
  json n = noteOf("dispatch", {{"destKind", "customer"},
                               {"customerId", "c1"},
                               {"contractId", "not an id"},
                               {"by", "  " + std::string(90, 'x') + " "},
                               {"driver", "   "},
                               {"jobBill", 0},
                               {"dueBackOn", "12 March"},
                               {"transportMinor", 5000},
                               {"photos", json::array({{{"data", std::string(600000, 'A')}, {"at", "soon"},
                                                        {"caption", "  The bucket "}}})},
                               {"signature", padSignature()},
                               {"lines", json::array({{{"equipmentId", "e1"}, {"qty", 2}, {"hoursOutTenths", -1},
                                                       {"condition", " Good "}}})}});
  const SiteNoteCheck site = checkSiteNote(n, PhoneRole::site);
  // `site.note` is dereferenced on the next line, so a refusal has to end the test here.
  ASSERT_TRUE(site.ok) << site.error;
  const SiteNote& s = *site.note;
  // The phone sent 5000, but money from a site phone is kept as 0 without refusing the note.
  EXPECT_EQ(s.transportMinor, 0);
  // The blanks are trimmed first and the 90 letters then cut to 80, so the leading blanks do not
  // use up any of the length.
  EXPECT_EQ(s.by, std::string(80, 'x'));
  EXPECT_FALSE(s.driver);
  // An optional id with blanks in it is dropped, whereas the same in `ref` refuses the whole note,
  // because nothing could be written once without a reference.
  EXPECT_FALSE(s.contractId);
  EXPECT_FALSE(s.jobBill);
  EXPECT_FALSE(s.dueBackOn);
  ASSERT_EQ(s.photos.size(), 1u);
  EXPECT_FALSE(s.photos[0].at);
  EXPECT_EQ(s.photos[0].caption, "The bucket");
  ASSERT_TRUE(s.signature);
  EXPECT_EQ(s.signature->by, "Mr Sibanda");
  // The strokes are kept as compact JSON text, ready to be stored, and not as a list of points.
  EXPECT_EQ(s.signature->strokes, "[[[10,20],[1000,400]]]");
  ASSERT_EQ(s.dispatchLines.size(), 1u);
  EXPECT_EQ(s.dispatchLines[0].qty, 2);
  // A negative meter reading is treated as not given; the line itself stays.
  EXPECT_FALSE(s.dispatchLines[0].hoursOutTenths);
  EXPECT_EQ(s.dispatchLines[0].condition, "Good");

  // The very same note from the owner's phone keeps its transport money, so the role alone makes
  // the difference.
  EXPECT_EQ(checkSiteNote(n, PhoneRole::owner).note->transportMinor, 5000);
  // An amount that is not in whole cents becomes 0 even for the owner, and is not rounded to 50 or
  // 51.
  n["transportMinor"] = 50.5;
  EXPECT_EQ(checkSiteNote(n, PhoneRole::owner).note->transportMinor, 0);

  // A return with no lines is left to the return's own rules; a repair flag is only exactly true.
  json r = noteOf("return", {{"dispatchId", "d1"}});
  EXPECT_TRUE(checkSiteNote(r, PhoneRole::site).ok);
  // A quantity of 0 is accepted on a return line, unlike on a dispatch line. The text "yes" does
  // not count as a repair flag.
  r["lines"] = json::array({{{"dispatchLineId", "l1"}, {"qty", 1}, {"toRepair", "yes"}, {"damageMinor", 900}},
                            {{"dispatchLineId", "l2"}, {"qty", 0}, {"toRepair", true}, {"damageMinor", 900}}});
  const auto owner = checkSiteNote(r, PhoneRole::owner);
  ASSERT_TRUE(owner.ok);
  EXPECT_FALSE(owner.note->returnLines[0].toRepair);
  EXPECT_TRUE(owner.note->returnLines[1].toRepair);
  EXPECT_EQ(owner.note->returnLines[0].damageMinor, 900);
  // Damage money follows the same rule as transport: 900 from the owner, 0 from a site phone.
  EXPECT_EQ(checkSiteNote(r, PhoneRole::site).note->returnLines[0].damageMinor, 0);
}

TEST(SiteReceipt, NamesTheNoteAndWhatBecameOfIt) {
  // The text is compared in full, which fixes the order of the members for a note that was taken.
  EXPECT_EQ(buildSiteReceipt({.ref = "n1", .type = "dispatch", .ok = true, .number = "DN-000001",
                              .reason = std::nullopt, .nowIso = "2026-03-05T08:00:00.000Z"}),
            R"({"kind":"kestro.site-receipt","version":1,"ref":"n1","type":"dispatch","status":"taken",)"
            R"("number":"DN-000001","reason":null,"at":"2026-03-05T08:00:00.000Z"})");
  // A number is passed in on purpose. A refused note must not report one, so it comes out as null,
  // and the empty reason is replaced by the general sentence.
  const json refused = json::parse(buildSiteReceipt({.ref = "n2", .type = std::nullopt, .ok = false,
                                                     .number = "DN-000001", .reason = "", .nowIso = "t"}));
  EXPECT_TRUE(refused["type"].is_null());
  EXPECT_TRUE(refused["number"].is_null());
  EXPECT_EQ(refused["status"], "refused");
  EXPECT_EQ(refused["reason"], "The till did not take it in.");
}

// Sets up what the notes refer to: a customer, a contract on site, an employee and two kinds of
// equipment. Both phones begin as site phones; a test that needs an owner's phone changes the role
// itself.
class SiteImportTest : public plant::testing::PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    // The switch is set in the database as well as passed to each import by `take`.
    db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
    db().run("INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('q1', 'biz', 'BQ1', 'Clinic', "
             "'2026-01-01')");
    // The register notes below are written against this contract, k1. It needs the bill of
    // quantities q1, so that row goes in first.
    db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
             "VALUES ('k1', 'biz', 'C-001', 'Clinic block', 'q1', 'rev', 100000, 'on_site')");
    db().run("INSERT INTO employee (id, business_id, name, created_at) VALUES ('e1', 'biz', 'Tafadzwa Ncube', "
             "'2026-01-01')");
    plant::EquipmentInput ex = machine("EX-01", "Excavator");
    // The meter stands at 6400.0 hours, kept in tenths. Readings in the tests go up from here:
    // 64010 going out, 64050 on site and 64060 coming back.
    ex.hoursTenths = plant::Typed::of(64000);
    excavator = add(ex).id;
    // Counted stock, so part of the 50 can go out while the rest stays; the excavator is a single
    // machine that is either in or out.
    props = add(counted("PR-01", "Props", 50)).id;
    setPhoneRole(db(), "biz", "site-1", PhoneRole::site);
    setPhoneRole(db(), "biz", "site-2", PhoneRole::site);
  }

  // Sends a note the way a phone does, as text, so parsing is part of what is tested. The phone's
  // id goes into the stored reference and its name into `from_phone`.
  SiteImport take(const json& note, const std::string& phone = "site-1", bool contractWork = true) {
    SiteImportInput in;
    in.businessId = "biz";
    in.contractWork = contractWork;
    in.branchId = "branch";
    in.sender = {phone, phone == "site-1" ? "Foreman's phone" : "Yard phone"};
    return importSiteNote(db(), note.dump(), in, clock);
  }
  // A complete dispatch of the excavator, signed and with one photo. Since there is only one
  // excavator, a second such note under a new reference is refused by the yard while the first is
  // still out.
  json toCustomer(const std::string& ref, std::int64_t transport = 0) {
    json n = noteOf("dispatch", {{"ref", ref},
                                 {"destKind", "customer"},
                                 {"customerId", "c1"},
                                 {"site", "Km 14"},
                                 {"dueBackOn", "2026-03-12"},
                                 {"transportMinor", transport},
                                 {"signature", padSignature()},
                                 {"photos", json::array({{{"data", "/9j/4AAQ"}, {"at", "2026-03-05T09:29"}}})},
                                 {"lines", json::array({{{"equipmentId", excavator}, {"qty", 1},
                                                         {"hoursOutTenths", 64010}}})}});
    return n;
  }
  // The note must exist, because the row is used without a test. With several lines on it, `LIMIT
  // 1` would give any one of them, so this suits notes with a single line.
  std::string lineOf(const std::string& number) {
    return db().queryOne("SELECT l.id FROM dispatch_line l JOIN dispatch_note n ON n.id = l.dispatch_id "
                         "WHERE n.number = ?1 LIMIT 1", {number})->text("id");
  }
  std::string dispatchIdOf(const std::string& number) {
    return db().queryOne("SELECT id FROM dispatch_note WHERE number = ?1", {number})->text("id");
  }

  // The query has to name its result n.
  std::int64_t count(const std::string& sql) { return db().queryOne(sql)->integer("n"); }

  std::string excavator, props;
};

// Follows one note from the phone into the table, then sends it again, then sends the same
// reference from another phone.
TEST_F(SiteImportTest, ADispatchNoteIsWrittenOnceWithItsSignaturePhotoAndTheSitePhonesMoneyAsNothing) {
  const SiteImport first = take(toCustomer("n1", 5000));
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.number, "DN-000001");
  EXPECT_EQ(first.type, "dispatch");
  EXPECT_TRUE(first.written);
  const auto row = db().queryOne("SELECT * FROM dispatch_note WHERE id = ?1", {first.recordId});
  // The stored reference is the phone's id, a colon and the note's own reference. This is what
  // recognises a note sent twice and keeps the notes of two phones apart.
  EXPECT_EQ(row->text("phone_ref"), "site-1:n1");
  EXPECT_EQ(row->text("from_phone"), "Foreman's phone");
  EXPECT_EQ(row->text("signed_by"), "Mr Sibanda");
  // The signer is also entered as the one who received the goods.
  EXPECT_EQ(row->text("received_by"), "Mr Sibanda");
  // The note names no driver, so the person who wrote it is taken.
  EXPECT_EQ(row->text("driver"), "Farai");
  EXPECT_EQ(row->text("out_at"), "2026-03-05T09:30");
  // The phone sent 5000, and its role at the time of the import turns that into 0.
  EXPECT_EQ(row->integer("transport_minor"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM note_photo WHERE owner_kind = 'dispatch'"), 1);

  // Sent again: the first number, nothing written.
  const SiteImport again = take(toCustomer("n1", 5000));
  EXPECT_TRUE(again.ok);
  // `ok` with `written` false is the answer to a repeat: the phone gets its number and can stop
  // sending, and the tables stay as they were.
  EXPECT_FALSE(again.written);
  EXPECT_EQ(again.number, "DN-000001");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM note_photo"), 1);

  // The same reference from another phone is another note; the owner's money is kept.
  setPhoneRole(db(), "biz", "site-2", PhoneRole::owner);
  // Props are sent this time because the excavator is already out, and the yard would refuse it
  // whatever the reference.
  json props5 = toCustomer("n1", 5000);
  props5["lines"] = json::array({{{"equipmentId", props}, {"qty", 5}}});
  const SiteImport other = take(props5, "site-2");
  ASSERT_TRUE(other.ok) << other.error;
  EXPECT_EQ(other.number, "DN-000002");
  // This phone has just been made the owner's, so its transport money is stored as sent.
  EXPECT_EQ(db().queryOne("SELECT transport_minor FROM dispatch_note WHERE id = ?1", {other.recordId})
                ->integer("transport_minor"),
            5000);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 2);
}

TEST_F(SiteImportTest, RefusalsCarryTheReferenceOnceItIsReadAndWriteNothing) {
  // The switch is looked at before the note's type but after its reference, so the phone can still
  // tell which note was refused.
  const SiteImport off = take(toCustomer("n7"), "site-1", false);
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.ref, "n7");
  EXPECT_FALSE(off.type);
  EXPECT_EQ(off.error, "Contract work is switched off on this till.");

  // Built by hand, as `take` sends only well-formed notes and always names a business.
  SiteImportInput in;
  in.businessId = "biz";
  in.contractWork = true;
  in.sender = {"site-1", "Foreman's phone"};
  const SiteImport unread = importSiteNote(db(), "{not json", in, clock);
  // Text that is not JSON yields no reference, so the answer goes back without one.
  EXPECT_FALSE(unread.ref);
  EXPECT_EQ(unread.error, "The site note could not be read. Send it again.");
  // The note is good, but with no business to write it under the till answers that it is not
  // ready.
  in.businessId.reset();
  EXPECT_EQ(importSiteNote(db(), toCustomer("n8").dump(), in, clock).error, "The till is not ready.");

  json bad = toCustomer("bad ref");
  // This reference is refused by the check and still handed back as it came, so the phone can
  // match the answer to its note.
  EXPECT_EQ(take(bad).ref, "bad ref");

  // The clock: 10:00 at the till, so 10:09 is taken and 10:11 is not.
  json ahead = toCustomer("n9");
  ahead["recordedAt"] = "2026-03-05T10:11";
  const SiteImport early = take(ahead);
  EXPECT_EQ(early.error,
            "The phone's clock is ahead of the till's. Set the phone's date and time to automatic, then send it again.");
  // The type is known here because the note passed its own check before the clock was compared.
  EXPECT_EQ(early.type, "dispatch");
  ahead["recordedAt"] = "2026-03-05T10:09";
  // The signature's time is moved along with the note's, so the goods are not signed for before
  // they go out.
  ahead["signature"]["at"] = "2026-03-05T10:09";
  EXPECT_TRUE(take(ahead).ok);

  // Refused by the yard's own rule: its sentence, and nothing of the note kept.
  json gone = toCustomer("n10");
  // n9 has just taken the only excavator out, so a second dispatch of it has to fail in the yard's
  // rules, after the note itself passed the check.
  gone["lines"] = json::array({{{"equipmentId", excavator}, {"qty", 1}}});
  const SiteImport out = take(gone);
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.error.empty());
  EXPECT_EQ(out.ref, "n10");
  // The one note and the one photo belong to n9. The photo sent with n10 must not be left behind
  // when its note is refused.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM note_photo"), 1);
}

// The notes follow one excavator through a day: out at 09:30, read at 09:45, back at 09:50, with
// the meter rising from 64010 to 64060. Each kind is sent twice to show that the second copy
// writes nothing.
TEST_F(SiteImportTest, ReturnReadingAndLateSignatureEachWrittenOnce) {
  // Left unsigned so that the `received` note further down has something to sign.
  json unsigned_ = toCustomer("n1");
  unsigned_.erase("signature");
  ASSERT_TRUE(take(unsigned_).ok);
  const std::string dn = dispatchIdOf("DN-000001");
  const std::string line = lineOf("DN-000001");

  const json reading = noteOf("reading", {{"ref", "r1"}, {"recordedAt", "2026-03-05T09:45"},
                                          {"dispatchLineId", line}, {"hoursTenths", 64050}});
  const SiteImport read = take(reading);
  ASSERT_TRUE(read.ok) << read.error;
  // A reading has no number of its own, so the phone is answered without one.
  EXPECT_FALSE(read.number);
  EXPECT_EQ(db().queryOne("SELECT notes, phone_ref FROM equipment_reading")->text("notes"), "Read by Farai");
  EXPECT_FALSE(take(reading).written);
  // One row after two sends, so the hours given on the dispatch itself are not kept in this table.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM equipment_reading"), 1);

  // Brings the signature that was missing, and a second photo for the same dispatch note.
  const json received = noteOf("received", {{"ref", "s1"}, {"dispatchId", dn}, {"signature", padSignature()},
                                            {"photos", json::array({{{"data", "AAAA"}}})}});
  const SiteImport signedNow = take(received);
  ASSERT_TRUE(signedNow.ok) << signedNow.error;
  // The number given back is that of the dispatch note that was signed, as the signature makes no
  // new note.
  EXPECT_EQ(signedNow.number, "DN-000001");
  EXPECT_TRUE(signedNow.written);
  EXPECT_EQ(db().queryOne("SELECT signed_by FROM dispatch_note WHERE id = ?1", {dn})->text("signed_by"), "Mr Sibanda");
  // Sent again, or signed meanwhile at the till: taken with its number, nothing more written.
  const SiteImport twice = take(received);
  EXPECT_TRUE(twice.ok);
  EXPECT_FALSE(twice.written);
  EXPECT_EQ(twice.number, "DN-000001");
  // One photo came with the dispatch and one with the signature; a third would mean that the
  // repeat had been stored.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM note_photo WHERE owner_kind = 'dispatch'"), 2);
  // The reference s1 has been used already, but the dispatch note is looked for by its id, and one
  // that is not there is refused.
  json elsewhere = received;
  elsewhere["dispatchId"] = "nothere";
  EXPECT_EQ(take(elsewhere).error, "That dispatch note could no longer be found.");

  const json back = noteOf("return", {{"ref", "b1"}, {"recordedAt", "2026-03-05T09:50"}, {"dispatchId", dn},
                                      {"lines", json::array({{{"dispatchLineId", line}, {"qty", 1},
                                                              {"hoursInTenths", 64060}}})}});
  const SiteImport returned = take(back);
  ASSERT_TRUE(returned.ok) << returned.error;
  // Returns are numbered in their own series, so the first is 1 although a dispatch note already
  // holds 1.
  EXPECT_EQ(returned.number, "RN-000001");
  // The second copy gets the same number back, and the count below shows that there is still one
  // return.
  EXPECT_EQ(take(back).number, "RN-000001");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM return_note WHERE phone_ref = 'site-1:b1'"), 1);
}

// Damaged copies of good notes of each type: every one is answered with a sentence or taken,
// never thrown, and no reference is ever written twice.
TEST_F(SiteImportTest, DamagedNotesAreAnsweredAndNothingIsWrittenTwice) {
  // This seed names real rows, so a copy that is only lightly damaged can still be written. That
  // gives the check for double references something to find.
  json base = toCustomer("f1");
  // The fixture makes no line with this id, so the return and reading seeds mainly exercise the
  // checks and the refusals.
  const std::string line = "l1";
  const std::vector<std::string> seeds = {
      base.dump(),
      noteOf("return", {{"dispatchId", "d1"}, {"lines", json::array({{{"dispatchLineId", line}, {"qty", 1}}})}}).dump(),
      noteOf("reading", {{"dispatchLineId", line}, {"hoursTenths", 64100}}).dump(),
      noteOf("register", {{"contractId", "k1"}, {"day", "2026-03-04"},
                          {"lines", json::array({{{"employeeId", "e1"}, {"hoursTenths", 80}}})}}).dump(),
  };
  // Pieces put into the text: brackets and quotes that break the JSON, a number too large for a
  // double, values of the wrong type, a zero character, and the names of other note types, which
  // send a note down a path its members do not fit.
  const std::vector<std::string> tokens = {"\"",   "{",    "}",        "[",           "]",     ",",  ":",   "null",
                                           "1e999", "-1",   "true",     "\"received\"", "\"\\u0000\"", "0.5",
                                           "\"site-1:f1\"", "\"register\"", "[[0,0]]", "\"2026-03-04\""};
  // The generator is seeded, so the same seed gives the same damage again and a failure can be
  // repeated. The failing text is printed as well.
  std::mt19937 random(kestro::testing::fuzzSeed(6217));
  const int runs = kestro::testing::fuzzRuns(400);
  for (int i = 0; i < runs; ++i) {
    const std::string text = kestro::testing::mutateInput(seeds[random() % seeds.size()], random, tokens);
    SiteImportInput in;
    in.businessId = "biz";
    in.contractWork = true;
    in.sender = {"site-1", "Foreman's phone"};
    // Declared outside the macro, which wraps its statement in a block of its own, so that the
    // result can still be read on the next line.
    SiteImport out;
    ASSERT_NO_THROW(out = importSiteNote(db(), text, in, clock)) << text;
    // Either outcome will do for a damaged note, but a refusal has to say why.
    EXPECT_TRUE(out.ok || !out.error.empty()) << text;
  }
  // The difference between all references and the distinct ones is the number of repeats. Notes
  // without a reference are left out, as they would count as rows but not as distinct values.
  EXPECT_EQ(count("SELECT COUNT(*) - COUNT(DISTINCT phone_ref) AS n FROM dispatch_note WHERE phone_ref IS NOT NULL"), 0);
}

// Adds days kept at the till to the fixture, so that a phone's register can be set against them. A
// phone sends hours without rates, and the till has to find the rates itself.
class SiteRegisterImportTest : public SiteImportTest {
 protected:
  // A day kept at the till, the rate of each line as given.
  void keepAtTill(const std::string& day, const std::vector<plant::SiteLineInput>& lines) {
    plant::SiteDayInput in;
    in.contractId = "k1";
    in.day = day;
    in.keptBy = "Till";
    in.lines = lines;
    // The day and its lines are saved in one transaction, through the same `saveSiteDay` the
    // register uses, so the rows are as a real day would leave them.
    const auto saved = db().transaction([&](data::DbHandle& tx) { return plant::saveSiteDay(tx, scope, clock, in); });
    // An ASSERT in a helper ends only the helper; the test goes on and fails again further down.
    ASSERT_TRUE(saved.ok) << saved.error;
  }
  // 80 tenths are 8 hours. The rate is given outright here, as the till may do.
  static plant::SiteLineInput employee(std::int64_t rate) {
    plant::SiteLineInput l;
    l.employeeId = "e1";
    l.hoursTenths = plant::Typed::of(80);
    l.rateMinor = plant::Typed::of(rate);
    return l;
  }
  // A casual worker has no employee record and is known by the name and identity number on the
  // line.
  static plant::SiteLineInput casual(const std::string& idNo, std::int64_t rate) {
    plant::SiteLineInput l;
    l.casualName = "Tonderai";
    l.casualIdNo = idNo;
    l.hoursTenths = plant::Typed::of(80);
    l.rateMinor = plant::Typed::of(rate);
    return l;
  }
  // The reference is made from the day, as in g-2026-03-04, so one phone sending a day twice uses
  // the same reference both times, even when the hours have changed. The last test depends on
  // this.
  static json registerOf(const std::string& day, json lines) {
    return noteOf("register", {{"ref", "g-" + day}, {"contractId", "k1"}, {"day", day}, {"lines", std::move(lines)}});
  }
  // `where` is put into the SQL as it stands, so it must be a condition written in the test
  // itself, and it has to pick out one line of that day.
  std::int64_t rateOn(const std::string& day, const std::string& where) {
    return db().queryOne("SELECT l.rate_minor FROM site_day_line l JOIN site_day d ON d.id = l.day_id WHERE d.day = ?1 "
                         "AND " + where, {day})->integer("rate_minor");
  }
};

// The day sent is the 4th. The till has the 2nd and the 5th, so the search has to look back from
// the day of the note and not simply take the newest line.
TEST_F(SiteRegisterImportTest, RatesComeFromTheLastLineBeforeTheDayElseTheGrade) {
  keepAtTill("2026-03-02", {employee(250), casual("63-123456 A 07", 200)});
  keepAtTill("2026-03-05", {employee(300)});
  // A grade worth 180, for the worker who has no earlier day to take a rate from.
  const auto grade = db().transaction([&](data::DbHandle& tx) {
    return plant::saveSiteGrade(tx, scope, {std::nullopt, "General hand", plant::Typed::of(180), true});
  });
  // Each of the three workers finds a rate in another way: the employee by id, Tonderai by his
  // identity number although its letter is now small, and Nyasha, who is new, by her grade.
  const SiteImport day = take(registerOf("2026-03-04", json::array({
      {{"employeeId", "e1"}, {"hoursTenths", 80}},
      {{"casualName", "Tonderai"}, {"casualIdNo", "63-123456 a 07"}, {"hoursTenths", 60}},
      {{"casualName", "Nyasha"}, {"casualIdNo", "70-1"}, {"gradeId", grade.id}, {"hoursTenths", 40}},
  })));
  ASSERT_TRUE(day.ok) << day.error;
  // A register day has no document number, so the answer names the day in its place.
  EXPECT_EQ(day.number, "the register for 2026-03-04");
  EXPECT_EQ(rateOn("2026-03-04", "l.employee_id = 'e1'"), 250);  // not the 5th's 300
  EXPECT_EQ(rateOn("2026-03-04", "l.casual_name = 'Tonderai'"), 200);
  EXPECT_EQ(rateOn("2026-03-04", "l.casual_name = 'Nyasha'"), 180);
  EXPECT_EQ(db().queryOne("SELECT from_phone FROM site_day WHERE day = '2026-03-04'")->text("from_phone"),
            "Foreman's phone");

  // Kuda has neither an earlier line nor a grade. The day is refused rather than kept at a rate of
  // 0.
  const SiteImport none = take(registerOf("2026-03-03", json::array({
      {{"casualName", "Kuda"}, {"casualIdNo", "99-1"}, {"hoursTenths", 80}}})));
  EXPECT_EQ(none.error, "Kuda has no rate yet. Give them a grade, or keep their first day at the till.");
  // A new employee, because e1 already has a rate from the 2nd. A casual is named in the sentence;
  // an employee, who is sent only as an id, is called "A worker".
  db().run("INSERT INTO employee (id, business_id, name, created_at) VALUES ('e2', 'biz', 'New Hand', '2026-01-01')");
  EXPECT_EQ(take(registerOf("2026-03-03", json::array({{{"employeeId", "e2"}, {"hoursTenths", 80}}}))).error,
            "A worker has no rate yet. Give them a grade, or keep their first day at the till.");
  // Neither refused register may leave an empty day behind, since a day already kept would stand
  // in the way of the corrected one.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM site_day WHERE day = '2026-03-03'"), 0);
}

// A day belongs to whoever kept it first. The till's days and another phone's are left alone,
// while the phone that sent a day may correct it.
TEST_F(SiteRegisterImportTest, ADayKeptAtTheTillOrByAnotherPhoneIsRefusedAndTheSamePhoneSavesItsOwnAgain) {
  keepAtTill("2026-03-02", {employee(250)});
  const SiteImport till = take(registerOf("2026-03-02", json::array({{{"employeeId", "e1"}, {"hoursTenths", 40}}})));
  EXPECT_FALSE(till.ok);
  EXPECT_EQ(till.error, "The site register for 2026-03-02 is already kept. Change it at the till.");
  // The till's line still has its 8 hours and its rate of 250; the 4 hours from the phone left no
  // trace.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM site_day_line l JOIN site_day d ON d.id = l.day_id "
                  "WHERE d.day = '2026-03-02' AND l.hours_tenths = 80 AND l.rate_minor = 250"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM site_day_line"), 1);

  // No rate is sent; the 250 of the 2nd is there to be found.
  ASSERT_TRUE(take(registerOf("2026-03-04", json::array({{{"employeeId", "e1"}, {"hoursTenths", 80}}}))).ok);
  // The reference of another phone is a different one, so this is not taken for a repeat; it is
  // refused because the day is already kept.
  EXPECT_EQ(take(registerOf("2026-03-04", json::array({{{"employeeId", "e1"}, {"hoursTenths", 10}}})), "site-2").error,
            "The site register for 2026-03-04 is already kept. Change it at the till.");
  // The same phone and the same reference, but 60 tenths instead of 80. A correction like this has
  // to be written and not answered as a copy already taken.
  const SiteImport again = take(registerOf("2026-03-04", json::array({{{"employeeId", "e1"}, {"hoursTenths", 60}}})));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM site_day WHERE day = '2026-03-04'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM site_day_line l JOIN site_day d ON d.id = l.day_id "
                  "WHERE d.day = '2026-03-04' AND l.hours_tenths = 60"),
            1);
  // One line from the till and one from the phone, so the corrected line replaced the first and
  // was not added beside it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM site_day_line"), 2);
  // The very copy once more: taken, nothing written.
  const SiteImport copy = take(registerOf("2026-03-04", json::array({{{"employeeId", "e1"}, {"hoursTenths", 60}}})));
  EXPECT_TRUE(copy.ok);
  // With the same hours there is nothing to change. A repeated register is told from a corrected
  // one by its content, because the reference is the same for both.
  EXPECT_FALSE(copy.written);
  EXPECT_EQ(copy.number, "the register for 2026-03-04");
}

}  // namespace
}  // namespace kestro::phones
