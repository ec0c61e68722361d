// The Tender Pack screen's view over a real database: the register and its form, a new bid with
// its starting checklist, the checklist as it is edited, who may change what, the printed index
// and the pack and copies saved through the file-save helper.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/contracting/ui/tenderpack_screen.h"
#include "base/base64.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

// Tests the screen as a page would use it: screen builds the view as JSON from the store's state
// and the page's own arguments, and press sends a button's request on to act. Unsaved edits live
// in those arguments, as "doc" for the document form and "bid" for an open tender, so a test
// changes the draft, asks for the view again and reads what it would send. Changes go through
// actions, and the view has to be fetched again afterwards to show them. The clock stands where
// the shop's date is already a day ahead of UTC's, so a date taken from the wrong zone gives wrong
// numbers.
class TenderPackScreenTest : public BoqTest {
 protected:
  void SetUp() override {
    BoqTest::SetUp();
    clock.set("2026-11-01T23:30:00.000Z");  // 01:30 on 2 November at the shop
  }
  // "open" names the tender to show, and "doc" or "bid" carries a half-typed form. With no
  // arguments the view is the main page.
  json screen(json args = json::object()) { return contracting::tenderpackScreenView(*store->state(), std::move(args)); }
  static json pdf(const std::string& name) {
    return {{"name", name}, {"mime", "application/pdf"}, {"data", base::encodeBase64("%PDF-1.4 a scan")}};
  }
  // Sets the id to null whatever was given, so this adds a new document each time. Changes to a
  // saved one go through act or through the form's own request.
  std::string document(json given) {
    given["id"] = nullptr;
    const json r = act("saveCompanyDocument", json::array({given}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }
  // Runs a button's request as the page sends it.
  json press(const json& button) {
    EXPECT_TRUE(button.contains("request")) << button.dump();
    return act(button["request"]["action"].get<std::string>(), button["request"]["args"]);
  }
  // Returns the first row whose text under key equals value. The result is a reference into rows,
  // so the JSON it came from must stay alive and unchanged while it is used. A row without the key
  // is passed over, but one that holds something other than text there makes value() throw.
  static const json& rowWith(const json& rows, const char* key, const std::string& value) {
    for (const auto& r : rows) {
      if (r.value(key, "") == value) return r;
    }
    // A miss is recorded as a failure and still needs something to refer to. The static null
    // outlives the call, where a local would not.
    static const json none;
    ADD_FAILURE() << "no row with " << key << " " << value << " in " << rows.dump();
    return none;
  }
};

TEST_F(TenderPackScreenTest, TheRegisterShowsEachDocumentWithItsExpiryCopyAndState) {
  json docs = screen()["main"]["documents"];
  EXPECT_EQ(docs["emptyText"],
            "No documents yet. Start with the tax clearance (ITF263), the NSSA compliance certificate and the PRAZ "
            "registration.");
  EXPECT_EQ(docs["add"]["choices"].size(), 9u);
  // Each choice brings its own form with the title already filled in for that kind.
  EXPECT_EQ(rowWith(docs["add"]["choices"], "value", "cr14")["form"]["title"], "CR14, directors");

  const std::string tax = document({{"kind", "itf263"}, {"number", "TC-7781"}, {"expires_on", "2026-11-20"},
                                    {"file", pdf("itf263.pdf")}});
  document({{"kind", "profile"}, {"review_on", "2027-06-30"}, {"notes", "Updated yearly"}});
  document({{"kind", "incorporation"}, {"number", "1234/2009"}});
  docs = screen()["main"]["documents"];
  EXPECT_FALSE(docs.contains("emptyText"));
  const json& t = rowWith(docs["rows"], "id", tax);
  EXPECT_EQ(t["expires"], "20 Nov 2026");
  EXPECT_EQ(t["copy"]["label"], "itf263.pdf");
  // From 2 November to the 20th is 18 days; counted from UTC's date, the 1st, it would be 19.
  EXPECT_EQ(t["state"], json({{"tone", "warn"}, {"text", "Expires in 18 days"}}));  // the shop's date, not UTC's
  EXPECT_EQ(t["remove"]["confirm"],
            "Take Tax clearance, ITF263 out of the tender pack? A tender already handed in keeps its record of it.");
  const json& profile = rowWith(docs["rows"], "title", "Company profile");
  EXPECT_EQ(profile["expires"], "review 30 Jun 2027");
  EXPECT_EQ(profile["notes"], "Updated yearly");
  EXPECT_EQ(profile["noCopy"]["text"], "No copy yet");
  EXPECT_TRUE(profile["copy"].is_null());
  // This document was saved with neither an expiry nor a review date, unlike the profile above,
  // whose review date is shown in the same place.
  EXPECT_EQ(rowWith(docs["rows"], "title", "Certificate of incorporation")["expires"], "does not expire");

  // The copy saved under its own name; one that is not there is said so.
  EXPECT_EQ(press(t["copy"])["message"], "Saved itf263.pdf to your Downloads folder.");
  EXPECT_EQ(act("saveTenderCopy", json::array({"document", "nothing"})), refused("That copy could not be found."));

  // Changing it: the kept copy is named until another is chosen; one of 6 MB is refused before it is read.
  json typed = t["change"]["form"];
  json form = screen({{"doc", typed}})["main"]["documents"]["form"];
  EXPECT_EQ(form["kept"], "Kept: itf263.pdf");
  // The key has to be absent, not null: a null file is how saveCompanyDocument is told to take the
  // copy off.
  EXPECT_FALSE(form["save"]["request"]["args"][0].contains("file"));
  // A chosen file is described by name, size and type with no bytes, so 6291456 can be held
  // against the limit of 5242880 at this point.
  typed["chosen"] = {{"name", "scan.pdf"}, {"size", 6 * 1024 * 1024}, {"mime", "application/pdf"}};
  form = screen({{"doc", typed}})["main"]["documents"]["form"];
  EXPECT_EQ(form["fileProblem"], "scan.pdf is over 5 MB. Scan it smaller, or save it as a PDF at a lower quality.");
  EXPECT_EQ(form["save"]["problem"], form["fileProblem"]);
  EXPECT_FALSE(form.contains("kept"));
  // Exactly 5 MB passes here as it does in the action, so the screen and the store agree on the
  // limit.
  typed["chosen"]["size"] = 5242880;
  typed["number"] = " TC-9000 ";
  form = screen({{"doc", typed}})["main"]["documents"]["form"];
  EXPECT_TRUE(form["fileProblem"].is_null());
  const json& sent = form["save"]["request"]["args"][0];
  EXPECT_EQ(sent["id"], tax);
  EXPECT_EQ(sent["number"], "TC-9000");
  // The request names the chosen file by a key and does not contain its data.
  EXPECT_EQ(sent["file"], json({{"key", "doc"}, {"name", "scan.pdf"}, {"mime", "application/pdf"}}));
  EXPECT_EQ(form["save"]["doneText"], "Tax clearance, ITF263 saved.");
}

TEST_F(TenderPackScreenTest, ANewTenderClosesInThreeWeeksWithTheStartingChecklist) {
  const std::string tax = document({{"kind", "itf263"}, {"number", "TC-7781"}, {"expires_on", "2026-11-20"},
                                    {"file", pdf("itf263.pdf")}});
  // Expires on the very day the new tender will close, which still counts as valid, while the tax
  // clearance lapses three days earlier.
  const std::string nssa = document({{"kind", "nssa"}, {"expires_on", "2026-11-23"}, {"file", pdf("nssa.pdf")}});
  json bids = screen()["main"]["bids"];
  EXPECT_EQ(bids["emptyText"], "No tenders yet.");
  // Counted from UTC's date this would have been the 22nd.
  EXPECT_EQ(bids["new"]["request"]["args"][0]["closes_at"], "2026-11-23T10:00");  // 21 days from 2 November
  // The button's request is a complete save, so pressing it creates the tender at once, with no
  // form in between.
  const json made = press(bids["new"]);
  ASSERT_EQ(made["ok"], true) << made.dump();
  const std::string id = made["id"];

  const json row = screen()["main"]["bids"]["rows"][0];
  EXPECT_EQ(row["closes"], "23 Nov 2026, 10:00");
  EXPECT_EQ(row["status"], "Being prepared");
  EXPECT_EQ(row["ready"], json({{"tone", "warn"}, {"text", "1 of 8"}}));  // only the NSSA certificate holds on the day

  json page = screen({{"open", id}})["bid"];
  EXPECT_EQ(page["number"], "T-0001");
  const json& rows = page["items"]["rows"];
  ASSERT_EQ(rows.size(), 8u);
  const json& t = rowWith(rows, "label", "Tax clearance, ITF263");
  EXPECT_EQ(t["documentId"], tax);
  // An item linked to a registered document shows no file chooser; one that relies on its own
  // copy, such as the bid bond below, does.
  EXPECT_FALSE(t["chooser"]);
  EXPECT_EQ(t["state"], json({{"tone", "bad"}, {"text", "Expires 2026-11-20, before closing"}}));
  EXPECT_EQ(rowWith(rows, "label", "NSSA compliance certificate")["state"]["text"], "Valid on 2026-11-23");
  EXPECT_EQ(rowWith(rows, "label", "NSSA compliance certificate")["documentId"], nssa);
  const json& bond = rowWith(rows, "label", "Bid bond");
  EXPECT_EQ(bond["documentId"], "");
  EXPECT_TRUE(bond["chooser"]);
  EXPECT_EQ(bond["state"]["text"], "Not yet attached");
  EXPECT_EQ(rowWith(rows, "label", "Company profile")["documentId"], "");

  // Edited: the tax clearance switched to its own copy shows the chooser; a new item waits to be saved.
  json draft = page["draft"];
  draft["items"][0]["document_id"] = "";
  draft["items"][6]["chosen"] = {{"name", "bond.pdf"}, {"size", 10}, {"mime", "application/pdf"}};
  // A new item has a key of its own but no id. It is ticked as done, yet its state reads "Save to
  // check" until the store has it.
  draft["items"].push_back({{"key", "new-1"}, {"label", "  Site visit certificate "}, {"document_id", ""}, {"done", true}});
  draft["status"] = "won";
  page = screen({{"open", id}, {"bid", draft}})["bid"];
  EXPECT_TRUE(page["items"]["rows"][0]["chooser"]);
  EXPECT_EQ(page["items"]["rows"][8]["state"]["text"], "Save to check");
  // The won status adds this field at the end, and the save below is refused because no contract
  // was chosen in it.
  EXPECT_EQ(page["fields"].back()["label"], "The contract it became");
  const json& sent = page["save"]["request"]["args"][0];
  // The form stands for "no document" with an empty string, and the request turns that into null.
  EXPECT_TRUE(sent["items"][0]["document_id"].is_null());
  EXPECT_EQ(sent["items"][6]["file"], json({{"key", draft["items"][6]["key"]}, {"name", "bond.pdf"}, {"mime", "application/pdf"}}));
  // With no id sent, the store adds the item as a new one.
  EXPECT_FALSE(sent["items"][8].contains("id"));
  EXPECT_EQ(sent["items"][8]["label"], "Site visit certificate");
  EXPECT_EQ(press(page["save"]), refused("Say which contract it became, or make the contract from its bill first."));

  draft["status"] = "open";
  draft["items"][6]["chosen"]["size"] = 6 * 1024 * 1024;
  page = screen({{"open", id}, {"bid", draft}})["bid"];
  EXPECT_EQ(page["save"]["problem"], "bond.pdf is over 5 MB. Scan it smaller, or save it as a PDF at a lower quality.");
  // press sends the arguments as they stand and has no file to go with a key, so the chosen file
  // is taken out before the save that must succeed.
  draft["items"][6].erase("chosen");
  page = screen({{"open", id}, {"bid", draft}})["bid"];
  ASSERT_EQ(press(page["save"])["ok"], true);
  page = screen({{"open", id}})["bid"];
  EXPECT_EQ(page["items"]["rows"].size(), 9u);
  // The item that said "Save to check" is judged now that it is stored, and its tick makes it
  // ready.
  EXPECT_EQ(page["items"]["rows"][8]["state"], json({{"tone", "ok"}, {"text", "Done"}}));

  EXPECT_EQ(screen({{"open", "nothing"}})["goneText"], "That tender could no longer be found.");
}

TEST_F(TenderPackScreenTest, TheIndexPrintsAndThePackNamesWhatIsNotInIt) {
  document({{"kind", "itf263"}, {"number", "TC-7781"}, {"expires_on", "2026-12-31"}, {"file", pdf("itf263.pdf")}});
  document({{"kind", "incorporation"}, {"number", "1234/2009"}, {"file", pdf("inc.pdf")}});
  const std::string boq = makeBoq(json::array({item("Excavate", {{"qty_milli", 1000}, {"rate_minor", 100}})}), 1,
                                  "Clinic & <ward>");
  // The title holds "&" and angle brackets so that one tender tests both the escaping in the
  // printed page and the cleaning of the ZIP's name. No items are sent, so it gets the starting
  // checklist.
  const json made = act("saveTender", json::array({{{"id", nullptr}, {"title", "Clinic & <ward> at Murambinda"},
                                                    {"entity", "Ministry of Health"}, {"reference", "MOH/T/12"},
                                                    {"closes_at", "2026-12-01T10:00"}, {"boq_id", boq}}}));
  ASSERT_EQ(made["ok"], true) << made.dump();
  const json page = screen({{"open", made["id"]}})["bid"];

  const json printed = press(page["print"]);
  EXPECT_EQ(printed["print"]["jobName"], "T-0001 index");
  const std::string html = printed["print"]["dialogHtml"];
  // The heading is put in capitals before it is escaped, or "&amp;" would have come out as
  // "&AMP;". The bill's text is matched up to where its number starts. The last cells show an item
  // with neither a number nor an expiry.
  for (const char* part : {"<title>T-0001 index</title>", "TENDER T-0001: CLINIC &amp; &lt;WARD&gt; AT MURAMBINDA",
                           "Ministry of Health, MOH/T/12. Closes 1 Dec 2026 at 10:00. Priced bill of quantities: ",
                           "<td>TC-7781</td><td>31 Dec 2026</td><td>Valid on 2026-12-01</td>",
                           "<td>1234/2009</td><td>does not expire</td><td>Kept</td>",
                           "<td>Bid bond</td><td></td><td></td><td>Not yet attached</td>", "margin: 16mm 14mm"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  }
  // The bill's title has the same brackets as the tender's, so this also catches a raw tag coming
  // in by way of the bill.
  EXPECT_EQ(html.find("<ward>"), std::string::npos);

  const json saved = press(page["savePack"]);
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  // Brackets are dropped from the file name but "&" stays. Six items are named, though the commas
  // suggest more: "CR14 and CR6, certified copies" and "Form of tender, signed" are single labels.
  // With the two documents that have copies they make up the eight.
  EXPECT_EQ(saved["message"],
            "Saved T-0001 Clinic & ward at Murambinda tender pack.zip to your Downloads folder. Not in it yet: NSSA "
            "compliance certificate, PRAZ registration, CR14 and CR6, certified copies, Company profile, Bid bond, "
            "Form of tender, signed.");
  // A failed decode becomes an empty string, so it shows as a mismatch on the next line instead of
  // an exception. Those four bytes open a ZIP's first local header.
  const std::string zip = base::decodeBase64(saved["save"]["download"]["base64"].get<std::string>()).value_or("");
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(saved["save"]["download"]["mimeType"], "application/zip");
  ASSERT_EQ(auditOf("saveTenderPack").size(), 1u);
  EXPECT_EQ(auditOf("saveTenderPack")[0].detail, "Saved a tender pack");
  EXPECT_EQ(auditOf("saveTenderPack")[0].category, "contracting");
}

TEST_F(TenderPackScreenTest, SettingsKeepsDocumentsAndAccountingReadsBidsButNeitherChangesThem) {
  // The document and the tender are made before the first change of login, because the logins that
  // follow cannot create both.
  const std::string tax = document({{"kind", "itf263"}, {"file", pdf("itf263.pdf")}});
  const json made = act("saveTender", json::array({{{"id", nullptr}, {"title", "Clinic"}, {"closes_at", "2026-12-01T10:00"}}}));
  ASSERT_EQ(made["ok"], true);

  logInWith(*store, {"manage", "settings"});
  json v = screen();
  ASSERT_EQ(v["allowed"], true);
  EXPECT_TRUE(v["main"]["documents"]["add"].is_object());
  EXPECT_TRUE(rowWith(v["main"]["documents"]["rows"], "id", tax)["change"].is_object());
  // With settings the register can be changed but tenders stay hidden: the list is null, and
  // opening one by its id gives no "bid" either.
  EXPECT_TRUE(v["main"]["bids"].is_null());
  EXPECT_FALSE(screen({{"open", made["id"]}}).contains("bid"));
  // Sent straight to the action and not through a button, so this checks the store's own rule as
  // well as what the screen offers.
  EXPECT_EQ(act("saveCompanyDocument", json::array({{{"id", tax}, {"kind", "itf263"}, {"number", "TC-1"}}}))["ok"], true);

  // With accounting it is the other way round: tenders can be read, but the buttons that change
  // documents or tenders are gone.
  logInWith(*store, {"manage", "accounting"});
  v = screen();
  EXPECT_TRUE(v["main"]["documents"]["add"].is_null());
  EXPECT_TRUE(rowWith(v["main"]["documents"]["rows"], "id", tax)["change"].is_null());
  EXPECT_TRUE(v["main"]["bids"]["new"].is_null());
  const json page = screen({{"open", made["id"]}})["bid"];
  EXPECT_FALSE(page["editable"]);
  // Two ways of withholding a button are pinned here: "save" is left out altogether, while
  // "savePack" is present as null. Code reading the view has to cope with both.
  EXPECT_FALSE(page.contains("save"));
  EXPECT_TRUE(page["savePack"].is_null());
  EXPECT_TRUE(page["items"]["addLabel"].is_null());
  // This is the bid bond's row, which does show a chooser to someone who may edit. Printing the
  // index is still open to a reader.
  EXPECT_FALSE(page["items"]["rows"][6]["chooser"]);
  EXPECT_EQ(press(page["print"])["ok"], true);

  logInWith(*store, {"manage", "stock"});
  EXPECT_EQ(screen()["allowed"], false);
}

}  // namespace
}  // namespace kestro::testing
