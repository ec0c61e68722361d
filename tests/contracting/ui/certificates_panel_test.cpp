// The certificates panel as the contract screen shows it, over a real database: a draft's figures
// worked live from what is typed and equal to what the certificate is then certified at, entries
// read or refused, each item's value on this certificate, the pills and the boxes, and the
// buttons that start, save and certify.
#include "app/contracting/ui/certificates_panel.h"

#include <gtest/gtest.h>

#include "app/contracting/ui/contract_screens.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "tests/contracting/ui/valuations_fixture.h"

namespace kestro::testing {
namespace {

// Quantities come back in thousandths and shares in basis points, so "1,250.5" reads as 1250500
// and " 12.5 % " as 1250. Each typed text yields one of the two or an error, and commas and
// surrounding spaces are tolerated.
TEST(WorkDoneEntry, ReadsQuantitiesAndSharesAndRefusesTheRest) {
  struct Case {
    const char* typed;
    bool variation;
    std::optional<std::int64_t> qty;
    std::optional<std::int64_t> bp;
    // Compared with whether the reader gave an error text; in every refused case both values must
    // also stay unset, so a bad entry can't leak a figure.
    bool refused;
  };
  // The cases sit on both sides of each limit: 150% is readable although it is beyond the bill,
  // while 250% is not; 0.0001 is finer than the thousandths a quantity is kept in. For a variation
  // a bare number is already a percentage, which is why "250" is refused there.
  const Case cases[] = {
      {"410", false, 410000, std::nullopt, false},
      {"1,250.5", false, 1250500, std::nullopt, false},
      {"40%", false, std::nullopt, 4000, false},
      {" 12.5 % ", false, std::nullopt, 1250, false},
      {"150%", false, std::nullopt, 15000, false},
      {"250%", false, std::nullopt, std::nullopt, true},
      {"-1", false, std::nullopt, std::nullopt, true},
      {"0.0001", false, std::nullopt, std::nullopt, true},
      {"ten", false, std::nullopt, std::nullopt, true},
      {"%", false, std::nullopt, std::nullopt, true},
      {"40", true, std::nullopt, 4000, false},  // a variation is measured as a share
      {"40%", true, std::nullopt, 4000, false},
      {"250", true, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto r = contracting::readWorkDoneEntry(c.typed, c.variation);
    EXPECT_EQ(r.qtyMilli, c.qty) << c.typed;
    EXPECT_EQ(r.pctBp, c.bp) << c.typed;
    EXPECT_EQ(!r.error.empty(), c.refused) << c.typed;
  }
  // A blank entry has a flag of its own, so that nothing typed can be told apart from an error and
  // from a typed zero.
  EXPECT_TRUE(contracting::readWorkDoneEntry("  ", false).empty);
  EXPECT_EQ(contracting::readWorkDoneEntry("ten", false).error, "\"ten\" is not a quantity, nor a percentage such as 40%.");
}

// Drives the panel without a browser: the view is built from the store's state plus whatever the
// test says is typed, and a button is pressed by sending the requests the view itself put on it.
// What the panel shows and what the actions do are thus checked against each other.
class CertificatesPanelTest : public ValuationsTest {
 protected:
  // Builds the whole contract screen with this contract open and keeps only its certificates part,
  // so each call reflects the database as it stands at that moment.
  json panel(json forms = json::object(), json shown = json::object()) {
    const json v = contracting::contractsScreenView(
        *store->state(), {{"open", contractId}, {"forms", std::move(forms)}, {"shown", std::move(shown)}});
    return v["page"]["certificates"];
  }
  // Typed values travel under the form name "cert" with the certificate's id, which is what opens
  // the editor on that certificate. Nothing is saved by this, so one draft can be viewed with
  // different entries one after another.
  json editor(const std::string& id, json typed = json::object()) {
    typed["id"] = id;
    return panel({{"cert", typed}})["editor"];
  }
  // Gives null when no row has the reference; a comparison on its fields then fails as an ordinary
  // expectation.
  static json rowOf(const json& ed, const std::string& ref) {
    for (const auto& r : ed["rows"]) {
      if (r["ref"] == ref) return r;
    }
    return nullptr;
  }
  // Matches the start of the label, so a test may leave off a long tail, and the first match wins.
  // A missing figure gives an empty string, which can't be mistaken for a shown "0.00".
  static std::string figure(const json& ed, const std::string& labelStart) {
    for (const auto& r : ed["figures"]) {
      if (r["label"].get<std::string>().rfind(labelStart, 0) == 0) return r["value"];
    }
    return "";
  }
  // Null means the button is not offered, and tests rely on that to assert its absence.
  static json buttonOf(const json& buttons, const std::string& label) {
    for (const auto& b : buttons) {
      if (b["label"] == label) return b;
    }
    return nullptr;
  }
  // Sends a button's requests in turn, as the page does.
  json press(const json& b) {
    // A button carries either a list under "requests" or a single "request"; both are sent through
    // one loop, and the answer of the last one sent is returned.
    json res;
    const json requests = b.contains("requests") ? b["requests"] : json::array({b["request"]});
    for (const auto& r : requests) {
      res = act(r["action"], r["args"]);
      // Stopping at the first refusal matters for save-then-certify: if the save is refused, the
      // certificate must not be issued on the older saved draft. An answer without "ok" counts as
      // success.
      if (res.is_object() && res.value("ok", true) == false) return res;
    }
    return res;
  }
};

// Follows one draft from typing to invoice. The gross is 2,050.00 + 4,938.27 + 100.00 = 7,088.27;
// 10% retention takes 708.83, leaving 6,379.44; VAT at 15.5% adds 988.81, which makes an invoice
// of 7,368.25.
TEST_F(CertificatesPanelTest, ADraftsFiguresAreWorkedFromWhatIsTypedAndAreWhatItIsCertifiedAt) {
  vatRegistered();
  terms("retention_bp = 1000, retention_limit_bp = 500, qs_name = 'Q. Surveyor'");
  const std::string id = started();
  const json empty = editor(id);
  // A first certificate has no lines yet: every priced item is offered.
  ASSERT_EQ(empty["rows"].size(), 2u);
  EXPECT_EQ(empty["filter"]["value"], "all");
  // References are read from the rows, excavation first and roof second, because entries are keyed
  // by item id while rows are looked up by reference.
  const std::string exRef = empty["rows"][0]["ref"], roofRef = empty["rows"][1]["ref"];

  const json ed = editor(id, {{"entries", {{excavate, "41"}, {roof, "40%"}}}, {"materials", "100.00"}});
  // 41 units at 50.00 each.
  EXPECT_EQ(rowOf(ed, exRef)["value"], "2,050.00");
  EXPECT_EQ(rowOf(ed, exRef)["billQty"], "100 m2");
  EXPECT_EQ(rowOf(ed, roofRef)["value"], "4,938.27");  // 40 % of 12,345.67
  // With no certificate before it, the value to date and the value on this certificate are the
  // same.
  EXPECT_EQ(rowOf(ed, roofRef)["thisCertificate"], "4,938.27");
  EXPECT_EQ(ed["footer"].back()["label"], "Gross valuation to date");
  EXPECT_EQ(ed["footer"].back()["value"], "7,088.27");
  EXPECT_EQ(figure(ed, "Gross valuation to date"), "7,088.27");
  // The full 10% is held here, 708.83, so the limit of 5% of the contract sum is not reached.
  EXPECT_EQ(figure(ed, "Less retention at 10%, limited to 5% of the contract sum"), "(708.83)");
  EXPECT_EQ(figure(ed, "Less certified before"), "0.00");
  EXPECT_EQ(figure(ed, "Due on this certificate, before VAT"), "6,379.44");
  EXPECT_EQ(figure(ed, "VAT at 15.5%"), "988.81");
  EXPECT_TRUE(buttonOf(ed["buttons"], "Save the valuation").contains("request"));

  // Certifying saves the typed draft first, then invoices exactly the total the panel showed.
  const json certifyButton = ed["certify"]["button"];
  ASSERT_EQ(certifyButton["requests"].size(), 2u);
  EXPECT_EQ(certifyButton["requests"][0]["action"], "saveValuation");
  EXPECT_EQ(certifyButton["requests"][1]["action"], "certifyValuation");
  // Taken from the panel and not written as a literal, so the confirmation is held to the very
  // figure the user sees.
  const std::string total = figure(ed, "Fiscal tax invoice for this certificate");
  EXPECT_NE(certifyButton["confirm"].get<std::string>().find("Its fiscal tax invoice for " + total), std::string::npos);
  const json r = press(certifyButton);
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The stored row is in minor units and must match the displayed amounts to the cent: 637944 is
  // the 6,379.44 shown before pressing.
  const auto v = row(id);
  EXPECT_EQ(v.status, "certified");
  EXPECT_EQ(v.dueMinor, 637944);
  EXPECT_EQ(v.vatMinor, 98881);
  EXPECT_EQ(v.materialsMinor, 10000);

  // Once certified it shows the frozen figures and what it measured, and offers no editing.
  const json done = editor(id);
  EXPECT_EQ(done["editable"], false);
  EXPECT_FALSE(done.contains("certify"));
  EXPECT_EQ(done["rows"].size(), 2u);
  EXPECT_EQ(figure(done, "Due on this certificate, before VAT"), "6,379.44");
  EXPECT_EQ(buttonOf(done["buttons"], "Print the certificate")["prints"], true);
  const json listed = panel()["rows"][0];
  EXPECT_EQ(listed["stage"], json({{"label", "Certified and invoiced"}, {"tone", "ok"}}));
  // The invoice is the amount due plus its VAT: 6,379.44 + 988.81.
  EXPECT_EQ(listed["invoice"], "7,368.25");
  EXPECT_EQ(done["wht"]["text"], "Did the employer withhold tax when paying this invoice?");
}

// Entries are cumulative, so the increment is the value to date less the value on the previous
// certificate.
TEST_F(CertificatesPanelTest, EachItemShowsWhatThisCertificateAddsToTheLastOne) {
  const std::string first = started();
  ASSERT_EQ(measure(first, json::array({qty(excavate, 41000), pct(roof, 4000)}))["ok"], true);
  // Fixes the first certificate at 6,988.27 gross with no retention, so the deduction checked
  // further down is that same round figure.
  frozen(first, 205000 + 493827, 0, 0);
  // The next valuation starts from last month's work, and shows only the items with work done.
  const json r = start();
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string second = r["id"];
  // Only the excavation is typed. The roof has no entry in the form and therefore keeps the 40%
  // carried over from the first certificate.
  const json ed = editor(second, {{"entries", {{excavate, "60"}}}});
  EXPECT_EQ(ed["filter"]["value"], "done");
  ASSERT_EQ(ed["rows"].size(), 2u);
  EXPECT_EQ(ed["rows"][0]["entry"], "60");
  EXPECT_EQ(ed["rows"][0]["thisCertificate"], "950.00");  // 19 m2 more at 50.00
  EXPECT_EQ(ed["rows"][1]["entry"], "40%");
  EXPECT_EQ(ed["rows"][1]["thisCertificate"], "");  // nothing more done
  EXPECT_EQ(ed["footer"].back()["increment"], "950.00");
  EXPECT_EQ(figure(ed, "Less certificates 1"), "(6,988.27)");
  // A search by reference or text, in any case.
  EXPECT_EQ(editor(second, {{"find", "rOOf"}})["rows"].size(), 1u);
  EXPECT_EQ(editor(second, {{"find", "no such"}})["emptyText"], "No priced item matches.");
  // Cleared entries leave nothing done.
  EXPECT_EQ(editor(second, {{"entries", {{excavate, ""}, {roof, ""}}}})["emptyText"],
            "No work entered yet. Show every item in the bill to start measuring.");
}

// Sets two levels apart: 150% is readable, so it only raises a warning on the row, whereas 250%
// can't be read and takes the figures and the certify button away.
TEST_F(CertificatesPanelTest, EntriesThatCannotBeReadStopTheFiguresAndEveryWrite) {
  const std::string id = started();
  const json over = editor(id, {{"entries", {{roof, "150%"}}}});
  const std::string roofRef = over["rows"][1]["ref"];
  EXPECT_EQ(rowOf(over, roofRef)["over"]["label"], "over the bill");
  EXPECT_EQ(over["overText"],
            roofRef + ": measured beyond the bill. Check the measurement; work beyond the bill is usually a variation.");

  // Snapshot taken before the bad entries are viewed and compared at the end, to show that
  // building the panel posts nothing.
  const auto written = moneyWritten();
  const json bad = editor(id, {{"entries", {{roof, "250%"}}}});
  EXPECT_EQ(bad["figuresProblem"], "The figures cannot be worked until every entry is a quantity or a percentage.");
  EXPECT_FALSE(bad.contains("figures"));
  EXPECT_FALSE(bad.contains("certify")) << "no invoice can be made from figures that cannot be worked";
  EXPECT_EQ(buttonOf(bad["buttons"], "Save the valuation")["problem"],
            "\"250%\" is not a quantity, nor a percentage such as 40%.");
  // Materials have their own check and message, separate from the work entries.
  EXPECT_EQ(buttonOf(editor(id, {{"materials", "lots"}})["buttons"], "Save the valuation")["problem"],
            "Give materials on site as an amount, such as 3,150.00, or 0.");
  EXPECT_EQ(moneyWritten(), written);
  EXPECT_EQ(row(id).status, "draft");
}

// The contract sum is 100,000.00, so the 10% advance is 10,000.00, or 1000000 in minor units.
TEST_F(CertificatesPanelTest, AnAdvanceNotYetInvoicedIsNotRecoveredAndIsOfferedToStart) {
  terms("contract_sum_minor = 10000000, advance_bp = 1000, advance_recovery_bp = 2000");
  const json before = panel();
  EXPECT_EQ(before["emptyText"], "No certificates yet. Value the work done at the month end, or invoice the advance first.");
  ASSERT_EQ(before["start"].size(), 2u);
  EXPECT_EQ(before["start"][1]["label"], "Invoice the advance, " + data::formatMoney(1000000, "USD"));
  EXPECT_EQ(before["start"][0]["doneText"], "Valuation {number} started. Enter the work done to date.");
  EXPECT_EQ(before["retention"]["text"],
            "Retention builds up here as certificates are issued. Its VAT is charged on the release invoice, when it "
            "becomes due.");

  const std::string id = started();
  const json ed = editor(id, {{"entries", {{excavate, "100"}}}});
  // The work is worth 5,000.00, of which 20% would be 1,000.00; the recovery still shows 0.00
  // because no advance has been invoiced that could be recovered.
  EXPECT_EQ(figure(ed, "Less advance recovered at 20% of the gross, up to the 10,000.00 advanced"), "0.00");
  // One certificate is open: nothing more can be started until it is certified or cancelled.
  EXPECT_TRUE(panel()["start"].empty());
  const json cancel = buttonOf(ed["buttons"], "Cancel it");
  EXPECT_EQ(cancel["confirm"], "Cancel IPC 1? Nothing has been invoiced on it.");
  ASSERT_EQ(press(cancel)["ok"], true);
  // A cancelled certificate stays in the list but loses its amount due and its way to be opened.
  const json after = panel();
  EXPECT_EQ(after["rows"][0]["stage"]["label"], "Cancelled");
  EXPECT_FALSE(after["rows"][0].contains("due"));
  EXPECT_FALSE(after["rows"][0].contains("openLabel"));

  // The advance: one amount, saved only when above nothing.
  const json a = act("addValuation", json::array({contractId, "advance", "2026-03-31"}));
  ASSERT_EQ(a["ok"], true) << a.dump();
  const json amount = editor(a["id"]);
  EXPECT_EQ(amount["kind"], "amount");
  EXPECT_EQ(amount["fields"][1]["label"], "Advance, 10% of the contract sum, before VAT");
  EXPECT_EQ(amount["figures"][0]["value"], "10,000.00");
  // Zero can be typed but not saved, and the button carries the reason.
  EXPECT_EQ(buttonOf(editor(a["id"], {{"amount", "0"}})["buttons"], "Save")["problem"],
            "Give the amount of this certificate, before VAT.");
  // The cancelled valuation keeps number 1, so the advance becomes certificate 2.
  EXPECT_EQ(panel()["rows"][1]["name"], "Advance (certificate 2)");
}

// Retention is reported from the frozen 400.00, not worked again from the terms. Half is released
// at practical completion, hence the 200.00 offered to start.
TEST_F(CertificatesPanelTest, RetentionAndTheJobStandAsTheCertificatesFroze) {
  terms("status = 'practical', release_at_practical_bp = 5000");
  const std::string first = started();
  ASSERT_EQ(measure(first, json::array({qty(excavate, 100000)}))["ok"], true);
  frozen(first, 500000, 40000, 0);
  const json p = panel();
  EXPECT_EQ(p["retention"]["rows"][0]["value"], "400.00");
  EXPECT_EQ(p["retention"]["rows"][1]["value"], "0.00");
  EXPECT_EQ(p["retention"]["text"], data::formatMoney(20000, "USD") +
                                        " is released at practical completion, which is recorded: release it above. "
                                        "Its VAT is charged on the release invoice, when it becomes due.");
  EXPECT_EQ(p["start"].back()["label"], "Release retention, " + data::formatMoney(20000, "USD"));
  EXPECT_EQ(p["job"]["title"], "The final account");
  EXPECT_EQ(p["job"]["rows"][3]["label"], "Certified to date, gross, to IPC 1");
  // Shown in brackets because the account deducts what has already been certified.
  EXPECT_EQ(p["job"]["rows"][3]["value"], "(5,000.00)");
  EXPECT_TRUE(p["job"].contains("note"));
}

// Compares the detail read with the same records fetched through the services and the same figures
// worked directly, certificate by certificate. The second certificate also has a line for the item
// id "gone", and it must come back like the others.
TEST_F(CertificatesPanelTest, TheDetailReadIsTheCertificatesRecordsAsTheyAre) {
  vatRegistered();
  terms("advance_bp = 1000, advance_recovery_bp = 1000");
  const std::string first = started();
  ASSERT_EQ(measure(first, json::array({qty(excavate, 41000), pct(roof, 15000)}))["ok"], true);
  frozen(first, 698827, 69883, 0);
  const std::string second = started();
  ASSERT_EQ(measure(second, json::array({qty(excavate, 60000), pct(roof, 4000), qty("gone", 1000)}), 31500)["ok"], true);

  const json d = detail();
  auto& db = t.db();
  contracting::ValuationsService valuations(db);
  const auto all = valuations.valuations(contractId);
  const auto lines = valuations.valuationLines(contractId);
  const auto contract = *contracting::ContractsService(db).get(contractId);
  const auto basis = contracting::loadFiguresBasis(db, contract);
  // Must hold before the basis is dereferenced in the loop.
  ASSERT_TRUE(basis);
  // The VAT rate depends on the date, so today is taken from the store's own clock and both sides
  // work at the same rate.
  const auto vatBp = contracting::certificateVatBp(contracting::businessTermsOf(*store->state()),
                                                   data::todayLocal(store->state()->clock()));
  ASSERT_EQ(d["certificates"].size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    json expectedLines = json::array();
    const auto own = contracting::linesOf(lines, all[i].id);
    for (const auto& l : own) expectedLines.push_back(contracting::toJson(l));
    const json& got = d["certificates"][i];
    EXPECT_EQ(got["valuation"], contracting::toJson(all[i]));
    EXPECT_EQ(got["lines"], expectedLines);
    // Without this, two empty lists would compare equal and the check would prove nothing; the
    // same goes for the figures' items below.
    EXPECT_FALSE(got["lines"].empty());
    EXPECT_EQ(got["figures"], contracting::toJson(contracting::figuresOf(*basis, contract, all[i], all, own, vatBp)));
    EXPECT_FALSE(got["figures"]["items"].empty());
  }
}

// On this basis valuing is a step of its own between draft and certified: it takes 2,050.00 (41 at
// 50.00) to account 1135, and undoing it brings that balance back to zero and the certificate back
// to draft.
TEST_F(CertificatesPanelTest, OnStageOfCompletionADraftIsSavedThenValuedAndCanBeTakenBack) {
  terms("revenue_basis = 'completion'");
  const std::string id = started();
  EXPECT_EQ(panel()["basisText"],
            "Revenue on this contract is taken by stage of completion: when the work is valued at the month end. Each "
            "certificate is its own fiscal tax invoice on Customer c1's account, issued at the counter.");
  const json ed = editor(id, {{"entries", {{excavate, "41"}}}});
  const json value = buttonOf(ed["buttons"], "Value it at the month end");
  // The typed 41 is not stored yet, so the save has to go first or the valuing would miss it.
  ASSERT_EQ(value["requests"].size(), 2u);
  EXPECT_EQ(value["doneText"], "Work valued to " + data::formatDate("2026-03-31") +
                                 ": its revenue is in that month, waiting to be certified.");
  ASSERT_EQ(press(value)["ok"], true);
  EXPECT_EQ(row(id).status, "valued");
  EXPECT_EQ(row(id).grossToDateMinor, 205000);
  EXPECT_EQ(balance("1135"), 205000);

  const json valued = editor(id);
  EXPECT_EQ(valued["editable"], false);
  EXPECT_EQ(panel()["rows"][0]["stage"], json({{"label", "Valued, revenue taken"}, {"tone", "info"}}));
  EXPECT_FALSE(buttonOf(valued["buttons"], "Save the valuation").is_object());
  // A valued certificate is certified as it stands: nothing is saved first.
  EXPECT_EQ(valued["certify"]["button"]["requests"].size(), 1u);
  ASSERT_EQ(press(buttonOf(valued["buttons"], "Undo the valuing"))["ok"], true);
  EXPECT_EQ(row(id).status, "draft");
  EXPECT_EQ(balance("1135"), 0);
}

}  // namespace
}  // namespace kestro::testing
