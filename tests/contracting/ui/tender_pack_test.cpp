// The tender pack over a real database: the register of company documents and their states, bids
// and their checklists against the closing date, the pack's ZIP (opened by python3's zipfile), and
// the alerts the Glance shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/contracting/tender_pack.h"
#include "app/data/zip_stored.h"
#include "base/base64.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

using contracting::CompanyDocument;
using contracting::OptText;
using contracting::TenderItem;

// Checks the tender pack at two levels: plain functions are called directly with tables of cases,
// and the rest goes through act as named actions with JSON arguments. The fixture pins the clock,
// because document states, alerts and the index's saved date are counted from today. Documents are
// saved before the bids that use them, since a checklist item points at a document by its id.
// Refusals are compared whole, so rewording a sentence in the program breaks a test here. Bid
// numbers run on within a test, so the order of saves decides which T-number an expectation names.
class TenderPackTest : public BoqTest {
 protected:
  // The base is set up first so that the time set here is the one that holds. Day counts below
  // depend on it: a document expiring on 14 November has 13 days left.
  void SetUp() override {
    BoqTest::SetUp();
    clock.set("2026-11-01T06:00:00.000Z");  // 08:00 at the shop
  }
  // Builds the file part of a save. The bytes travel as base64 text, and the mime type stays
  // application/pdf whatever the name says, which the pack test relies on for a file named without
  // an extension.
  static json pdf(const std::string& name, const std::string& bytes = "%PDF-1.4 a scan") {
    return {{"name", name}, {"mime", "application/pdf"}, {"data", base::encodeBase64(bytes)}};
  }
  // A missing id is sent as null, which adds a new document, while a given id would change an
  // existing one. The check is an EXPECT because gtest's ASSERT macros need a function returning
  // void, so after a failed save the test carries on, with an empty id if the reply has none.
  std::string saveDocument(json given) {
    if (!given.contains("id")) given["id"] = nullptr;
    const json r = act("saveCompanyDocument", json::array({given}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }
  // Returns the whole reply and checks nothing itself, so the same helper serves saves that must
  // succeed and saves that must be refused.
  json saveBid(json given) {
    if (!given.contains("id")) given["id"] = nullptr;
    return act("saveTender", json::array({given}));
  }
  // Lists the archive's entries in their stored order by handing it to an independent reader, so a
  // mistake shared by our writer and our own parsing would still show.
  std::vector<std::string> zipNames(const std::string& zip) {
    const std::string path = ::testing::TempDir() + "pack.zip";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(path, std::ios::binary) << zip;
    const std::string out = ::testing::TempDir() + "pack.txt";
    // testzip reads each entry and checks its CRC, returning None when they agree. A failed assert
    // makes python3 exit with a nonzero status, which the EXPECT on system picks up.
    const std::string cmd = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                            "assert z.testzip() is None; print('\\n'.join(z.namelist()))\" '" + path + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::vector<std::string> names;
    for (std::string l; std::getline(in, l);) names.push_back(l);
    return names;
  }
};

TEST(TenderPackStates, DocumentsAreJudgedOnTodayAndItemsOnTheClosingDay) {
  struct DocCase {
    OptText expires, review;
    std::string tone, text;
  };
  // Today is 2026-11-01 for these rows. They pin both sides of the 30-day limit: 1 December is 30
  // days off and warns, 2 December is 31 days off and is ok. The expiry day itself still warns and
  // the day after is bad, while a review falls due on its own day. The wording also changes
  // between 1 day and 12 days.
  const std::vector<DocCase> docs = {
      {"2026-11-02", std::nullopt, "warn", "Expires in 1 day"},
      {"2026-10-31", std::nullopt, "bad", "Expired 1 day ago"},
      {"2026-10-20", std::nullopt, "bad", "Expired 12 days ago"},
      {"2026-11-01", std::nullopt, "warn", "Expires today"},
      {"2026-12-01", std::nullopt, "warn", "Expires in 30 days"},
      {"2026-12-02", std::nullopt, "ok", "Valid, 31 days left"},
      {std::nullopt, "2026-11-01", "warn", "Due for review"},
      {std::nullopt, "2026-11-02", "ok", "Kept"},
  };
  for (const auto& c : docs) {
    CompanyDocument d;
    d.expiresOn = c.expires;
    d.reviewOn = c.review;
    const auto m = contracting::documentState(d, "2026-11-01");
    EXPECT_EQ(m.tone, c.tone) << c.text;
    EXPECT_EQ(m.text, c.text);
  }

  // Three documents around a closing day of 15 November: one that lapses the day before, one that
  // lapses on the day, and one with neither a copy nor an expiry date.
  CompanyDocument early, onTheDay, noCopy;
  early.id = "early";
  early.hasFile = onTheDay.hasFile = true;
  early.expiresOn = "2026-11-14";
  onTheDay.id = "day";
  onTheDay.expiresOn = "2026-11-15";
  noCopy.id = "nocopy";
  // The map holds pointers to the locals above, so they have to outlive the calls to itemState.
  // The id "gone" is left out on purpose, to stand for a document no longer in the register.
  const std::map<std::string, const CompanyDocument*> active{{"early", &early}, {"day", &onTheDay}, {"nocopy", &noCopy}};
  struct ItemCase {
    OptText document;
    bool hasFile, done;
    std::string tone, text;
  };
  // A linked document is judged by the register, so these rows are ok with the item's own hasFile
  // and done both false. Without a link, either a file of its own or the done tick is enough.
  const std::vector<ItemCase> items = {
      {"early", false, false, "bad", "Expires 2026-11-14, before closing"},
      {"day", false, false, "ok", "Valid on 2026-11-15"},
      {"nocopy", false, false, "warn", "No copy kept yet"},
      {"gone", false, false, "bad", "The document has been taken out of the register"},
      {std::nullopt, true, false, "ok", "Attached"},
      {std::nullopt, false, true, "ok", "Done"},
      {std::nullopt, false, false, "warn", "Not yet attached"},
  };
  for (const auto& c : items) {
    TenderItem i;
    i.documentId = c.document;
    i.hasFile = c.hasFile;
    i.done = c.done;
    // The closing carries a time but the comparison is by day: a document expiring on 2026-11-15
    // is still valid for a closing at 10:00 that day.
    const auto m = contracting::itemState(i, active, "2026-11-15T10:00");
    EXPECT_EQ(m.tone, c.tone) << c.text;
    EXPECT_EQ(m.text, c.text);
  }
}

TEST(TenderPackFiles, NamesAndTheArchiveAreWhatTheEntityExpects) {
  // Characters that file systems reserve turn into spaces, then runs of white space shrink to one
  // and the ends are trimmed. So "bond / guarantee" passes through three spaces and ends with one.
  EXPECT_EQ(contracting::safeFileName("Bid bond / guarantee"), "Bid bond guarantee");
  EXPECT_EQ(contracting::safeFileName(" a:*?\"<>|b \t c "), "a b c");
  EXPECT_EQ(contracting::safeFileName("/..//"), "..");
  // Nothing is left of this name after cleaning, so a stock word takes its place and the entry
  // still has a name.
  EXPECT_EQ(contracting::safeFileName("?"), "file");
  EXPECT_EQ(contracting::safeFileName(std::string(120, 'x')).size(), 100u);
  // The name's own extension wins over the mime type and is lowered. One as long as "tarball" is
  // not accepted, so the mime type decides there, and with neither to go by the result is "bin".
  EXPECT_EQ(contracting::fileExtension("Scan.PDF", "image/png"), "pdf");
  EXPECT_EQ(contracting::fileExtension("scan.tarball", "image/png"), "png");
  EXPECT_EQ(contracting::fileExtension("scan", "image/jpeg"), "jpg");
  EXPECT_EQ(contracting::fileExtension("scan.", ""), "bin");

  const std::string zip = data::zipStored({{"00 Index.txt", "abc"}}, "2026-11-01 08:00");
  // A stored entry is not compressed, so the size can be added up: 30 for the local header, 12 for
  // the name, 3 for the data, 46 and 12 for the central directory entry, and 22 for the end record
  // make 125. The ASSERT also guards the indexing below.
  ASSERT_EQ(zip.size(), 125u);
  // Bytes 14 to 17 of the local header hold the CRC-32, lowest byte first. The cast through
  // unsigned char keeps a byte above 127 from being sign-extended and spoiling the higher bits.
  const auto crc = static_cast<std::uint32_t>(static_cast<unsigned char>(zip[14])) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(zip[15])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(zip[16])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(zip[17])) << 24;
  EXPECT_EQ(crc, 0x352441C2u);
}

TEST_F(TenderPackTest, DocumentsAreKeptWithTheirCopiesAndRefusedWithTheirSentences) {
  // A blank title falls back to the name that goes with the kind, and the number is trimmed before
  // it is kept.
  const std::string tax = saveDocument({{"kind", "itf263"}, {"title", " "}, {"number", " 12345 "},
                                        {"issued_on", "2026-01-01"}, {"expires_on", "2026-11-14"},
                                        {"file", pdf("tax.pdf")}});
  EXPECT_EQ(auditOf("saveCompanyDocument").back().detail,
            "Added \"Tax clearance, ITF263\", expires 2026-11-14, with a new copy");
  const json list = act("companyDocuments", json::array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], "Tax clearance, ITF263");
  EXPECT_EQ(list[0]["number"], "12345");
  EXPECT_EQ(list[0]["has_file"], true);
  // The list tells that there is a copy without carrying its bytes, and packFile fetches them for
  // one document at a time.
  EXPECT_FALSE(list[0].contains("data_b64"));
  EXPECT_EQ(list[0]["state"], (json{{"tone", "warn"}, {"text", "Expires in 13 days"}, {"days", 13}}));
  EXPECT_EQ(act("packFile", json::array({"document", tax})),
            (json{{"name", "tax.pdf"}, {"mime", "application/pdf"}, {"data", base::encodeBase64("%PDF-1.4 a scan")}}));

  // 5242880 is 5 x 1024 x 1024, the largest copy accepted. The same string with one more byte is
  // refused in the cases below, so the limit is inclusive and counts decoded bytes, not base64
  // characters.
  const std::string exact(5242880, 'x');
  EXPECT_EQ(act("saveCompanyDocument", json::array({{{"id", tax}, {"kind", "itf263"}, {"file", pdf("big.pdf", exact)}}}))["ok"],
            true);
  struct Case {
    json given;
    std::string error;
  };
  // One fault to a row: a date in another order, an expiry one day after which the issue date
  // falls, one byte too many, a "$" that base64 does not have, and an id that matches no document.
  const std::vector<Case> cases = {
      {{{"kind", "nssa"}, {"expires_on", "14/11/2026"}}, "Dates are written as YYYY-MM-DD."},
      {{{"kind", "nssa"}, {"issued_on", "2026-02-01"}, {"expires_on", "2026-01-31"}}, "It expires before it was issued."},
      {{{"kind", "nssa"}, {"file", pdf("huge.pdf", exact + "y")}},
       "huge.pdf is over 5 MB. Scan it smaller, or save it as a PDF at a lower quality."},
      {{{"kind", "nssa"}, {"file", {{"name", "odd.pdf"}, {"mime", "application/pdf"}, {"data", "ab$d"}}}},
       "odd.pdf could not be read."},
      {{{"id", "nope"}, {"kind", "nssa"}}, "That document could no longer be found."},
  };
  for (const auto& c : cases) {
    // The message is cut at 200 characters because the oversized case holds about 7 million
    // characters of base64.
    EXPECT_EQ(act("saveCompanyDocument", json::array({c.given})), refused(c.error)) << c.given.dump().substr(0, 200);
  }
  // Still one row: the refused saves left nothing behind, and the save with an id changed the row
  // it named instead of adding another.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM company_document"), 1);

  // A copy's name never carries a path.
  EXPECT_EQ(act("saveCompanyDocument", json::array({{{"id", tax}, {"kind", "itf263"}, {"file", pdf("../../etc/tax.pdf")}}}))["ok"],
            true);
  EXPECT_EQ(act("packFile", json::array({"document", tax}))["name"], ".. .. etc tax.pdf");
  // A copy taken off, then the document out of the register; its row stays.
  EXPECT_EQ(act("saveCompanyDocument", json::array({{{"id", tax}, {"kind", "itf263"}, {"file", nullptr}}}))["ok"], true);
  EXPECT_EQ(act("packFile", json::array({"document", tax})), nullptr);
  EXPECT_EQ(act("removeCompanyDocument", json::array({tax})), OK);
  EXPECT_EQ(act("companyDocuments", json::array()), json::array());
  EXPECT_EQ(act("removeCompanyDocument", json::array({"nope"})), refused("That document could no longer be found."));
}

TEST_F(TenderPackTest, ABidStartsWithTheChecklistAndIsSavedWhole) {
  const std::string tax = saveDocument({{"kind", "itf263"}, {"expires_on", "2026-11-14"}, {"file", pdf("tax.pdf")}});
  // No items are sent, and that is what brings in the starting checklist. Sending an empty list
  // means something else, as the later save shows.
  const json first = saveBid({{"title", " Clinic at Mabvuku "}, {"closes_at", "2026-11-15T10:00"}, {"status", "open"}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["number"], "T-0001");
  EXPECT_EQ(auditOf("saveTender").back().detail, "Started tender \"Clinic at Mabvuku\", open, closing 2026-11-15 10:00");
  const json detail = act("tenderDetail", json::array({first["id"]}));
  ASSERT_EQ(detail["items"].size(), 8u);
  EXPECT_EQ(detail["items"][0]["label"], "Tax clearance, ITF263");
  // The starting checklist links a registered document of the matching kind by itself. No NSSA
  // certificate has been saved, so the next item has no link.
  EXPECT_EQ(detail["items"][0]["document_id"], tax);
  EXPECT_EQ(detail["items"][0]["state"]["text"], "Expires 2026-11-14, before closing");
  EXPECT_EQ(detail["items"][1]["document_id"], nullptr);
  EXPECT_EQ(detail["items"][6]["label"], "Bid bond");
  const json listed = act("tenderList", json::array());
  EXPECT_EQ(listed["bids"][0]["total"], 8);
  // The tax clearance is linked and has a copy, but it expires on the 14th and the tender closes
  // on the 15th, so it does not count as ready.
  EXPECT_EQ(listed["bids"][0]["ready"], 0);

  json items = detail["items"];
  // Keeps the first item with its id and drops the other seven. The list sent replaces the one
  // stored, so items left out are deleted and the one pushed without an id is added.
  items.erase(items.begin() + 1, items.end());
  items.push_back({{"label", "Form of tender, signed"}, {"done", true}});
  json again = detail["bid"];
  again["items"] = items;
  again["status"] = "submitted";
  ASSERT_EQ(act("saveTender", json::array({again}))["ok"], true);
  // The one ready item is the new one, ticked as done; the tax clearance still lapses before
  // closing.
  EXPECT_EQ(act("tenderList", json::array())["bids"][0]["ready"], 1);
  EXPECT_EQ(act("tenderDetail", json::array({first["id"]}))["items"][0]["id"], items[0]["id"]);
  // An empty list clears the checklist and does not bring the starting items back.
  again["items"] = json::array();
  ASSERT_EQ(act("saveTender", json::array({again}))["ok"], true);
  EXPECT_EQ(act("tenderDetail", json::array({first["id"]}))["items"], json::array());
  EXPECT_EQ(act("tenderDetail", json::array({first["id"]}))["bid"]["number"], "T-0001");

  EXPECT_EQ(saveBid({{"title", "Second"}, {"closes_at", "2026-11-20T09:30"}})["number"], "T-0002");
  const std::string boq = makeBoq({item("wall", {{"qty_milli", 1000}})});
  struct Case {
    json given;
    std::string error;
  };
  // Each row breaks one rule. The closing needs the T between date and time and a real hour, so a
  // space or 25:00 is refused. None of these refusals uses up a number: the next good save is
  // T-0003.
  const std::vector<Case> cases = {
      {{{"title", " "}, {"closes_at", "2026-11-15T10:00"}}, "Give the tender a name, as its notice does."},
      {{{"title", "X"}, {"closes_at", "2026-11-15 10:00"}}, "Give the closing date and time."},
      {{{"title", "X"}, {"closes_at", "2026-11-15T25:00"}}, "Give the closing date and time."},
      {{{"title", "X"}, {"closes_at", "2026-11-15T10:00"}, {"status", "won"}},
       "Say which contract it became, or make the contract from its bill first."},
      {{{"title", "X"}, {"closes_at", "2026-11-15T10:00"}, {"items", {{{"label", " "}}}}},
       "Every item on the checklist needs a name."},
      {{{"title", "X"}, {"closes_at", "2026-11-15T10:00"}, {"boq_id", "another's"}},
       "That bill of quantities could no longer be found."},
      {{{"id", "nope"}, {"title", "X"}, {"closes_at", "2026-11-15T10:00"}}, "That tender could no longer be found."},
  };
  for (const auto& c : cases) EXPECT_EQ(saveBid(c.given), refused(c.error)) << c.given.dump();
  const json withBill = saveBid({{"title", "Third"}, {"closes_at", "2026-11-20T09:30"}, {"boq_id", boq}});
  ASSERT_EQ(withBill["ok"], true) << withBill.dump();
  EXPECT_EQ(withBill["number"], "T-0003");
  EXPECT_EQ(act("tenderList", json::array())["boqs"].size(), 1u);
  // The draft a bid names is kept.
  EXPECT_EQ(act("deleteBoq", json::array({boq})),
            refused("Tender T-0003 names this bill of quantities. Choose another bill on it first."));
}

TEST_F(TenderPackTest, ThePackHoldsEveryCopyAndAnIndexOfEveryItem) {
  // The name is written straight to the database, past the store, so the context is reloaded
  // before the pack's index is expected to open with it.
  t.db().run("UPDATE business SET trading_name = 'Mabvuku Builders' WHERE id = 'biz'");
  store->reloadContext();
  const std::string tax = saveDocument({{"kind", "itf263"}, {"number", "ITF-77"}, {"expires_on", "2026-12-31"},
                                        {"file", pdf("tax.pdf", "%PDF tax")}});
  const std::string nssa = saveDocument({{"kind", "nssa"}, {"file", pdf("nssa.png", "png bytes")}});
  const std::string boq = makeBoq({item("wall", {{"qty_milli", 1000}})}, 1, "Clinic");
  json items = json::array();
  items.push_back({{"label", "Tax clearance, ITF263"}, {"document_id", tax}});
  items.push_back({{"label", "NSSA compliance certificate"}, {"document_id", nssa}});
  for (const char* l : {"Three", "Four", "Five", "Six"}) items.push_back({{"label", l}});
  // The file's name has no extension, so the pack takes "pdf" from the mime type.
  items.push_back({{"label", "Bid bond / guarantee"}, {"file", pdf("bond", "%PDF bond")}});
  const json bid = saveBid({{"title", "Clinic: phase 1"}, {"entity", "City of Harare"}, {"reference", "COH/12"},
                            {"closes_at", "2026-11-15T10:00"}, {"boq_id", boq}, {"items", items}});
  ASSERT_EQ(bid["ok"], true) << bid.dump();
  // The certificate is removed after the bid has linked to it. The item keeps its place in the
  // checklist, but its copy is left out of the pack and its label joins the missing list.
  ASSERT_EQ(act("removeCompanyDocument", json::array({nssa})), OK);

  const json pack = act("tenderPack", json::array({bid["id"]}));
  ASSERT_EQ(pack["ok"], true) << pack.dump();
  EXPECT_EQ(pack["name"], "T-0001 Clinic phase 1 tender pack.zip");
  EXPECT_EQ(pack["missing"], json({"NSSA compliance certificate", "Three", "Four", "Five", "Six"}));
  EXPECT_EQ(auditOf("tenderPack").back().detail, "Saved a tender pack");
  const auto zip = base::decodeBase64(pack["base64"].get<std::string>());
  ASSERT_TRUE(zip);
  // Copies are numbered by their place in the checklist, not by a running count, so the seventh
  // item stays 07 although items 2 to 6 have no copy. The index takes 00 and comes first.
  EXPECT_EQ(zipNames(*zip), (std::vector<std::string>{"00 Index.txt", "01 Tax clearance, ITF263.pdf",
                                                      "07 Bid bond guarantee.pdf"}));
  const std::string boqNumber = t.db().queryOne("SELECT number FROM boq WHERE id = ?1", {boq})->text("number");
  // The first entry's text starts after its 30-byte header and 12-byte name, at offset 42. It runs
  // to the next local header, searched for from byte 4 to step over the first one. This works
  // because the entry is stored uncompressed.
  const std::string index = zip->substr(30 + 12, zip->find("PK\x03\x04", 4) - 42);
  // Labels stand in the index as typed, slash included, while the file names beside them are the
  // cleaned ones. Lines end in CR LF, the last one too.
  EXPECT_EQ(index,
            "Mabvuku Builders\r\n"
            "Tender pack T-0001: Clinic: phase 1\r\n"
            "City of Harare, COH/12\r\n"
            "Closes 2026-11-15 at 10:00\r\n"
            "Priced bill of quantities: " + boqNumber + " Clinic\r\n"
            "Saved 2026-11-01\r\n"
            "\r\n"
            "1. Tax clearance, ITF263, number ITF-77, expires 2026-12-31, Valid on 2026-11-15. File: 01 Tax clearance, "
            "ITF263.pdf\r\n"
            "2. NSSA compliance certificate, The document has been taken out of the register. No copy in this pack.\r\n"
            "3. Three, Not yet attached. No copy in this pack.\r\n"
            "4. Four, Not yet attached. No copy in this pack.\r\n"
            "5. Five, Not yet attached. No copy in this pack.\r\n"
            "6. Six, Not yet attached. No copy in this pack.\r\n"
            "7. Bid bond / guarantee, Attached. File: 07 Bid bond guarantee.pdf\r\n");
  EXPECT_EQ(act("tenderPack", json::array({"nope"})), refused("That tender could no longer be found."));
}

TEST_F(TenderPackTest, AlertsNameWhatExpiresAndWhatClosesUnready) {
  saveDocument({{"kind", "itf263"}, {"expires_on", "2026-11-11"}, {"file", pdf("tax.pdf")}});
  saveDocument({{"kind", "nssa"}, {"expires_on", "2026-10-01"}, {"file", pdf("nssa.pdf")}});
  saveDocument({{"kind", "profile"}, {"review_on", "2026-10-01"}});
  // Against today, 1 November, this bid closes in 1 day with one item open, and the next in 5 days
  // with two. The one 8 days off and the one already submitted raise nothing, and neither does the
  // profile, though its review date has passed.
  const json soon = saveBid({{"title", "Clinic"}, {"closes_at", "2026-11-02T10:00"},
                             {"items", {{{"label", "Bid bond"}}, {{"label", "Form"}, {"done", true}}}}});
  const json later = saveBid({{"title", "School"}, {"closes_at", "2026-11-06T10:00"},
                              {"items", {{{"label", "Bid bond"}}, {{"label", "Form"}}}}});
  saveBid({{"title", "Far off"}, {"closes_at", "2026-11-09T10:00"}, {"items", {{{"label", "Bid bond"}}}}});
  saveBid({{"title", "Handed in"}, {"closes_at", "2026-11-02T10:00"}, {"status", "submitted"},
           {"items", {{{"label", "Bid bond"}}}}});
  const json alerts = act("tenderAlerts", json::array());
  std::vector<std::string> texts, tones;
  for (const auto& a : alerts) {
    texts.push_back(a["text"]);
    tones.push_back(a["tone"]);
  }
  // The order is part of the check: documents come before bids, and the School bid before the
  // Clinic one though it closes later. The index lookups on alerts below lean on this.
  EXPECT_EQ(texts, (std::vector<std::string>{"Tax clearance, ITF263 expires in 10 days.",
                                             "NSSA compliance certificate has expired. Renew it before the next tender.",
                                             "T-0002 School closes in 5 days, with 2 things not ready.",
                                             "T-0001 Clinic closes in 1 day, with 1 thing not ready."}));
  EXPECT_EQ(tones, (std::vector<std::string>{"warn", "bad", "warn", "bad"}));
  EXPECT_EQ(alerts[3]["id"], "tender-" + soon["id"].get<std::string>());
  EXPECT_EQ(alerts[2]["id"], "tender-" + later["id"].get<std::string>());

  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  // With contract work switched off the alerts answer null, while a save is refused with a
  // sentence. The bid sent has no closing time, yet the refusal is about the business, so that
  // check comes before the fields are looked at.
  EXPECT_EQ(act("tenderAlerts", json::array()), nullptr);
  EXPECT_EQ(act("saveTender", json::array({{{"title", "X"}}})), refused("No business with contract work is open."));
}

}  // namespace
}  // namespace kestro::testing
