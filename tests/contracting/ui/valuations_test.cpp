// Valuations over a real database: the figures of a certificate worked from the bill, what may be
// measured, one certificate open at a time, the advance recovered once invoiced, retention to
// release, and the month-end valuing with its reversal.
#include "app/contracting/valuations.h"

#include <gtest/gtest.h>

#include "app/contracting/ui/valuation_actions.h"
#include "tests/contracting/ui/valuations_fixture.h"

namespace kestro::testing {
namespace {

using contracting::shareOf;

// An exact half rounds towards the greater number, not away from zero: 5 at 50 % is 2.5 and gives
// 3, while -5 gives -2.5 and so -2. The last check is an ordinary rounding, 493,826.8 to 493,827,
// and the same figure comes back below as 40 % of the roof.
TEST(ShareOf, HalvesGoUpwards) {
  EXPECT_EQ(shareOf(5, 5000), 3);
  EXPECT_EQ(shareOf(-5, 5000), -2);
  EXPECT_EQ(shareOf(1234567, 4000), 493827);
}

// Works on structs alone, with no database. The position depends on the share released at
// practical completion, the retention held and the releases already certified.
TEST(RetentionPosition, ReleasesAtPracticalThenAtDefects) {
  using contracting::Valuation;
  // The held retention is 4,000,000 in every case. At 5000 bp half of it, 2,000,000, falls due at
  // practical completion, and once that is released the other 2,000,000 waits for defects. At
  // 10000 bp the whole comes at practical; at 0 bp that stage has nothing to give, so the next
  // release is already the defects one. With everything released there is no next stage, hence
  // nullopt and not a stage with a zero amount.
  struct Case {
    std::int64_t practicalBp;
    std::int64_t released;  // already certified
    std::int64_t next;
    std::optional<std::string> is;
  };
  const Case cases[] = {
      {5000, 0, 2000000, "practical"}, {5000, 2000000, 2000000, "defects"}, {10000, 0, 4000000, "practical"},
      {0, 0, 4000000, "defects"},      {5000, 4000000, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    contracting::Contract contract;
    contract.releaseAtPracticalBp = c.practicalBp;
    std::vector<Valuation> all(1);
    all[0].kind = "interim";
    all[0].status = "certified";
    all[0].retentionToDateMinor = 4000000;
    // The release is its own certificate beside the interim one. It lowers what is outstanding but
    // not heldMinor, which stays at the interim's retention to date.
    if (c.released > 0) {
      Valuation r;
      r.number = 2;
      r.kind = "release";
      r.status = "certified";
      r.releaseMinor = c.released;
      all.push_back(r);
    }
    const auto p = contracting::retentionPosition(contract, all);
    EXPECT_EQ(p.heldMinor, 4000000);
    EXPECT_EQ(p.outstandingMinor, 4000000 - c.released);
    EXPECT_EQ(p.nextReleaseMinor, c.next) << c.practicalBp << " " << c.released;
    EXPECT_EQ(p.nextReleaseIs, c.is);
  }
}

// The bill has one roof at 1,234,567 and 100 m2 of excavation at 5,000, so a line measured by
// share and one measured by quantity both come down to a value in minor units. Going past the bill
// is flagged and still valued in full: 150 % of the roof is 1,851,850.5, which rounds up to
// 1,851,851.
TEST_F(ValuationsTest, FiguresValueEachItemToDateAndFlagWorkBeyondTheBill) {
  struct Case {
    json line;
    std::int64_t value;
    bool over;
  };
  const Case cases[] = {
      {pct(roof, 4000), 493827, false},      // 40 % of 12,345.67 is 4,938.268
      {qty(excavate, 50000), 250000, false},  // 50 m2 at 50.00
      {pct(roof, 15000), 1851851, true},     // 150 %, measured beyond the bill
      {qty(excavate, 120000), 600000, true},
  };
  // One draft serves all the cases, so its number stays 1. Saving replaces the lines saved before:
  // the cases alternate between roof and excavation, and still one item is found each time.
  const std::string id = started();
  for (const auto& c : cases) {
    // The line for "gone" is accepted by the save and dropped only when the figures are worked, so
    // a successful save does not mean that each line counts.
    ASSERT_EQ(measure(id, json::array({c.line, qty("gone", 1000)}))["ok"], true);
    const json f = figures(1);
    ASSERT_EQ(f["items"].size(), 1u) << "a line naming no bill item is left out";
    EXPECT_EQ(f["items"][0]["valueMinor"], c.value) << c.line.dump();
    EXPECT_EQ(f["items"][0]["over"], c.over);
    EXPECT_EQ(f["billMinor"], c.value);
    // A first certificate: nothing before it, its due is its net.
    EXPECT_EQ(f["previousNetMinor"], 0);
    EXPECT_EQ(f["dueMinor"], f["netMinor"]);
    EXPECT_EQ(f["increment"]["grossMinor"], c.value);
  }
}

// Only the contract sum is set here; the figures rest on the 10 % retention and the limit of 5 %
// of the sum that the contract already carries.
TEST_F(ValuationsTest, RetentionStopsAtItsLimit) {
  terms("contract_sum_minor = 100000000");  // 1,000,000.00: the limit is 50,000.00
  const std::string id = started();
  // With no lines measured, the gross is the materials on site alone, so retention is taken on
  // materials too. 10 % of 30,000,000 is 3,000,000, under the limit; 10 % of 60,000,000 would be
  // 6,000,000 and is held at 5,000,000 with the capped flag raised.
  ASSERT_EQ(measure(id, json::array(), 30000000)["ok"], true);
  EXPECT_EQ(figures(1)["retentionMinor"], 3000000);
  EXPECT_EQ(figures(1)["retentionCapped"], false);
  ASSERT_EQ(measure(id, json::array(), 60000000)["ok"], true);
  EXPECT_EQ(figures(1)["grossMinor"], 60000000);
  EXPECT_EQ(figures(1)["retentionMinor"], 5000000);
  EXPECT_EQ(figures(1)["retentionCapped"], true);
}

TEST_F(ValuationsTest, AVariationIsValuedOnlyOnceApproved) {
  const json v = act("addVariation", json::array({contractId, {{"title", "Extra door"}}}));
  ASSERT_EQ(v["ok"], true) << v.dump();
  const std::string vid = v["id"];
  // The priced line goes in by SQL: 2 units at 50,000 make the variation worth 100,000, so the 50
  // % measured below is worth 50,000.
  t.db().run(
      "INSERT INTO variation_line (id, variation_id, sort, kind, description, qty_milli, rate_minor) VALUES "
      "('vl1', ?1, 1, 'new', 'Door', 2000, 50000)",
      {vid});
  const std::string id = started();
  json line{{"boq_line_id", nullptr}, {"variation_id", vid}, {"qty_done_milli", nullptr}, {"pct_done_bp", 5000}};
  ASSERT_EQ(measure(id, json::array({line}))["ok"], true);
  EXPECT_TRUE(figures(1)["items"].empty());
  // Nothing is measured again after the approval. The line saved earlier starts to count by
  // itself, because the figures look at the variation's status when they are read.
  t.db().run("UPDATE variation SET status = 'approved' WHERE id = ?1", {vid});
  const json f = figures(1);
  ASSERT_EQ(f["items"].size(), 1u);
  EXPECT_EQ(f["items"][0]["ref"], "VO 1");
  EXPECT_EQ(f["items"][0]["unit"], nullptr);
  EXPECT_EQ(f["variationsMinor"], 50000);
}

// Both ends of the share are tried just outside the range, at 20001 and -1 bp. A line has to name
// a bill item or a variation, not both, since its value is drawn from one of them.
TEST_F(ValuationsTest, MeasuringRefusesWhatCannotBeWorkDone) {
  const std::string id = started();
  const json both{{"boq_line_id", roof}, {"variation_id", "v"}, {"qty_done_milli", nullptr}, {"pct_done_bp", 1}};
  struct Case {
    json lines;
    std::int64_t materials;
    std::string error;
  };
  const Case cases[] = {
      {json::array({pct(roof, 20001)}), 0, "A share done runs from 0 to 200%."},
      {json::array({pct(roof, -1)}), 0, "A share done runs from 0 to 200%."},
      {json::array({qty(roof, -1)}), 0, "Work done cannot be below nothing."},
      {json::array({both}), 0, "Each line values one bill item or one variation."},
      {json::array(), -1, "Materials on site cannot be below nothing."},
  };
  for (const auto& c : cases) {
    const json r = measure(id, c.lines, c.materials);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], c.error) << c.lines.dump();
  }
  // The extra fields are laid over the helper's defaults, so this date replaces the good one and
  // is the only thing wrong with the request.
  EXPECT_EQ(measure(id, json::array(), 0, {{"valued_to", "31/03/2026"}})["error"],
            "Give the date the work is valued to.");
  // The refusals come before anything is written: after all of them the draft has no lines, not
  // even from a save whose fault lay elsewhere.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM valuation_line"), 0);
}

// The rule holds across kinds: an open interim blocks an advance and a release as well as another
// interim. The advance is agreed on the contract first, and the answer is still the one about the
// open certificate.
TEST_F(ValuationsTest, OneCertificateIsOpenAtATime) {
  terms("advance_bp = 1000");
  const std::string first = started();
  for (const std::string kind : {"interim", "advance", "release"}) {
    EXPECT_EQ(start(kind)["error"], "Certify or cancel the certificate already open before starting another.")
        << kind;
  }
  ASSERT_EQ(act("cancelValuation", json::array({first}))["ok"], true);
  // Cancelling twice succeeds both times and leaves the same status, so a repeated request does no
  // harm.
  ASSERT_EQ(act("cancelValuation", json::array({first}))["ok"], true);
  EXPECT_EQ(row(first).status, "cancelled");
  const json second = start();
  EXPECT_EQ(second["number"], 2) << "a cancelled certificate keeps its number";
}

// The contract is for 100,000,000 with a 10 % advance, so 10,000,000, recovered at 20 % of the
// gross. Agreeing the advance is not enough: until an advance certificate is certified, the
// interim recovers nothing.
TEST_F(ValuationsTest, TheAdvanceIsRecoveredOnlyOnceInvoiced) {
  terms("contract_sum_minor = 100000000, advance_bp = 1000, advance_recovery_bp = 2000");
  std::string id = started();
  ASSERT_EQ(measure(id, json::array(), 10000000)["ok"], true);
  EXPECT_EQ(figures(1)["advanceMinor"], 0);
  // The draft has to be closed before the advance can be started. It keeps number 1, which makes
  // the advance number 2 and the next interim number 3, the one read below.
  ASSERT_EQ(act("cancelValuation", json::array({id}))["ok"], true);

  const std::string advance = started("advance");
  EXPECT_EQ(row(advance).releaseMinor, 10000000);
  const json tooMuch = measure(advance, json::array(), 0, {{"release_minor", 10000001}});
  EXPECT_EQ(tooMuch["error"], "The advance agreed on the contract is $100,000.00; an advance certificate cannot be for more.");
  // For a certificate that is not interim, frozen also writes the release amount, and its default
  // is zero. The 10,000,000 must therefore be passed again, or the advance to recover would be
  // lost.
  frozen(advance, 0, 0, 0, 10000000);
  EXPECT_EQ(start("advance")["error"], "The advance has already been invoiced.");

  id = started();
  ASSERT_EQ(measure(id, json::array(), 10000000)["ok"], true);
  // 20 % of 10,000,000 is 2,000,000. At a gross of 90,000,000 the same share would be 18,000,000,
  // so the recovery stops at the 10,000,000 advanced.
  EXPECT_EQ(figures(3)["advanceMinor"], 2000000);
  ASSERT_EQ(measure(id, json::array(), 90000000)["ok"], true);
  EXPECT_EQ(figures(3)["advanceMinor"], 10000000) << "never more than the advance";
}

TEST_F(ValuationsTest, ALaterCertificateStartsFromTheLastAndIsDueTheDifference) {
  const std::string one = started();
  ASSERT_EQ(measure(one, json::array({pct(roof, 4000)}))["ok"], true);
  const json f1 = figures(1);
  // The first certificate is certified with the figures just read, for two reasons: a second
  // cannot start while it is a draft, and its frozen net becomes the second's previous net.
  frozen(one, f1["grossMinor"], f1["retentionMinor"], 0);

  const std::string two = started();
  // The new draft already holds the roof line carried over from the first, before anything is
  // measured on it.
  ASSERT_EQ(count("SELECT COUNT(*) AS n FROM valuation_line WHERE valuation_id = ?1", {two}), 1);
  ASSERT_EQ(measure(two, json::array({pct(roof, 4000), qty(excavate, 10000)}))["ok"], true);
  const json f2 = figures(2);
  // Measurements are to date, so the roof at the same 40 % adds nothing. The 10 m2 of excavation
  // adds 50,000 gross, less 10 % retention of 5,000, which leaves 45,000 due.
  EXPECT_EQ(f2["previousNetMinor"], f1["netMinor"]);
  EXPECT_EQ(f2["increment"]["grossMinor"], 50000);
  EXPECT_EQ(f2["dueMinor"], 50000 - 5000);
  // Work gone down since: the figures show a negative due.
  ASSERT_EQ(measure(two, json::array({pct(roof, 3000)}))["ok"], true);
  EXPECT_LT(figures(2)["dueMinor"].get<std::int64_t>(), 0);
}

// The certified interim leaves 400,000 held. A release cannot be started until the contract's
// status reaches practical completion.
TEST_F(ValuationsTest, AReleaseIsAtMostTheRetentionHeld) {
  const std::string one = started();
  frozen(one, 4000000, 400000, 0);
  EXPECT_EQ(start("release")["error"],
            "Retention is released at practical completion. Record practical completion on the contract first.");
  terms("status = 'practical'");
  const std::string release = started("release");
  // The amount offered is the half due at practical completion, 200,000, but the ceiling is all
  // that is held: 400,000 is accepted and one unit more is refused.
  EXPECT_EQ(row(release).releaseMinor, 200000);
  const json r = measure(release, json::array(), 0, {{"release_minor", 400001}});
  EXPECT_EQ(r["error"], "A release cannot be more than the $4,000.00 still held.");
  EXPECT_EQ(measure(release, json::array(), 0, {{"release_minor", 400000}})["ok"], true);
  EXPECT_EQ(row(release).releaseMinor, 400000);
  terms("status = 'final'");
  // The open release is cancelled first, so that the refusal after it comes from the closed
  // contract and not from a certificate still open. Cancelling itself still works on a closed
  // contract.
  ASSERT_EQ(act("cancelValuation", json::array({release}))["ok"], true);
  EXPECT_EQ(start()["error"], "This contract is closed; it takes no more certificates.");
}

// Follows one certificate from draft to valued, back to draft and to valued again. Month-end
// valuing is refused until the contract's revenue basis is changed to completion.
TEST_F(ValuationsTest, WorkValuedAtTheMonthEndTakesRevenueUntilTakenBack) {
  const std::string id = started();
  ASSERT_EQ(measure(id, json::array({qty(excavate, 20000)}))["ok"], true);
  EXPECT_EQ(act("valueValuation", json::array({id}))["error"],
            "Revenue on this contract is taken when a certificate is issued, so there is nothing to value at the "
            "month end.");
  terms("revenue_basis = 'completion'");
  // 20 m2 at 5,000 is 100,000, and the whole gross is posted with no retention taken off: 1135
  // goes up by it and 4000 moves by the same amount the other way. From here the certificate can
  // be neither measured nor cancelled.
  ASSERT_EQ(act("valueValuation", json::array({id}))["ok"], true);
  EXPECT_EQ(row(id).status, "valued");
  EXPECT_EQ(row(id).grossToDateMinor, 100000);
  EXPECT_EQ(balance("1135"), 100000);
  EXPECT_EQ(balance("4000"), -100000);
  EXPECT_EQ(measure(id, json::array())["error"],
            "It has been valued and its revenue taken. Undo the valuing to change it.");
  EXPECT_EQ(act("cancelValuation", json::array({id}))["error"],
            "Take it back to a draft first, which reverses the revenue taken.");
  EXPECT_EQ(act("valueValuation", json::array({id}))["error"], "Only a draft monthly valuation is valued.");

  // Taking it back does not delete the entry. A second one that points at the first is posted, the
  // balance returns to zero and the certificate lets go of its entry id, which opens it to
  // measuring again.
  ASSERT_EQ(act("unvalueValuation", json::array({id}))["ok"], true);
  EXPECT_EQ(row(id).status, "draft");
  EXPECT_EQ(row(id).accrualEntryId, std::nullopt);
  EXPECT_EQ(balance("1135"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'contract' AND reverses_id IS NOT NULL"), 1);
  EXPECT_EQ(act("unvalueValuation", json::array({id}))["error"], "Only a valued certificate can be taken back to a draft.");

  // Nothing more done: valued with no journal.
  ASSERT_EQ(measure(id, json::array())["ok"], true);
  ASSERT_EQ(act("valueValuation", json::array({id}))["ok"], true);
  EXPECT_EQ(row(id).status, "valued");
  EXPECT_EQ(row(id).accrualEntryId, std::nullopt);
  // Still the accrual and its reversal from before: valuing a gross of zero changes the status and
  // posts nothing.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'contract'"), 2);
}

// The panel's read, built for speed, reads exactly as its records composed one by one: every
// certificate kind and status, a variation, a line naming no item, work beyond the bill.
TEST_F(ValuationsTest, TheDetailReadsAsItsRecordsComposed) {
  // Builds four certificates in order: a cancelled interim, a certified advance, a certified
  // interim and a draft interim. The quoted title here and the accented note later make the text
  // comparison cover escaping as well as figures.
  terms("contract_sum_minor = 100000000, advance_bp = 1000, advance_recovery_bp = 2000");
  const json v = act("addVariation", json::array({contractId, {{"title", "Extra \"door\""}}}));
  ASSERT_EQ(v["ok"], true) << v.dump();
  const std::string vid = v["id"];
  t.db().run(
      "INSERT INTO variation_line (id, variation_id, sort, kind, description, qty_milli, rate_minor) VALUES "
      "('vl1', ?1, 1, 'new', 'Door', 2000, 50000)",
      {vid});
  t.db().run("UPDATE variation SET status = 'approved' WHERE id = ?1", {vid});
  const json varied{{"boq_line_id", nullptr}, {"variation_id", vid}, {"qty_done_milli", nullptr}, {"pct_done_bp", 5000}};

  ASSERT_EQ(act("cancelValuation", json::array({started()}))["ok"], true);
  const std::string advance = started("advance");
  frozen(advance, 0, 0, 0, 10000000);
  const std::string one = started();
  ASSERT_EQ(measure(one, json::array({pct(roof, 4000), qty(excavate, 120000), qty("gone", 1), varied}), 2500)["ok"],
            true);
  const json f1 = figures(3);
  frozen(one, f1["grossMinor"], f1["retentionMinor"], f1["advanceMinor"]);
  const std::string two = started();
  ASSERT_EQ(measure(two, json::array({pct(roof, 15000), qty(excavate, 0), varied}), 0, {{"notes", "Café — 2ᵈ"}})["ok"],
            true);

  // These terms and the date are passed to both sides, to the figures composed here and to the
  // read under test, so a difference can only come from how the two are built.
  contracting::BusinessTerms businessTerms;
  businessTerms.vatRegistered = true;
  businessTerms.whtBp = 1000;
  const std::string today = "2026-04-01";
  auto& db = t.db();
  const auto c = *contracting::ContractsService(db).get(contractId);
  contracting::ValuationsService valuations(db);
  const auto all = valuations.valuations(contractId);
  const auto lines = valuations.valuationLines(contractId);
  const auto basis = contracting::loadFiguresBasis(db, c);
  ASSERT_TRUE(basis);
  json certificates = json::array();
  for (const auto& val : all) {
    const auto own = contracting::linesOf(lines, val.id);
    json ownJson = json::array();
    for (const auto& l : own) ownJson.push_back(contracting::toJson(l));
    json worked = nullptr;
    // Figures are worked for interim certificates that are not cancelled; the cancelled one and
    // the advance must read as null.
    if (val.kind == "interim" && val.status != "cancelled") {
      worked = contracting::toJson(contracting::figuresOf(*basis, c, val, all, own,
                                                          contracting::certificateVatBp(businessTerms, today)));
    }
    certificates.push_back({{"valuation", contracting::toJson(val)}, {"lines", ownJson}, {"figures", worked}});
  }
  json wht = json::array();
  for (const auto& w : valuations.whtSuffered(contractId)) wht.push_back(contracting::toJson(w));
  json payments = json::array();
  for (const auto& p : contracting::ContractsService(db).subcontractPayments(contractId)) {
    payments.push_back(contracting::toJson(p));
  }
  // The expected answer is put together from the services' own records. A field added to the
  // panel's read has to be added here as well, or the texts differ.
  const json expected{{"basis", contracting::revenueBasis(c, businessTerms.contractRevenue)},
                      {"certificates", certificates},
                      {"retention", contracting::toJson(contracting::retentionPosition(c, all))},
                      {"advanceMinor", shareOf(c.contractSumMinor, c.advanceBp)},
                      {"advanceInvoiced", true},
                      {"whtSuffered", wht},
                      {"subcontractPayments", payments},
                      {"whtBp", 1000},
                      {"whtThresholdMinor", 100000}};
  const std::string text = contracting::certificateDetailText(db, "biz", contractId, businessTerms, today);
  const json read = json::parse(text);
  ASSERT_EQ(read["certificates"].size(), 4u);
  // Four lines were saved on the third certificate and three are valued, since "gone" names no
  // bill item.
  ASSERT_EQ(read["certificates"][2]["figures"]["items"].size(), 3u);
  // Compared as text and not as parsed values, so key order, number form and escaping must agree
  // too. The size checks before it make sure the comparison is not between two nearly empty
  // answers.
  EXPECT_EQ(text, expected.dump());
  // A contract asked for under another business reads as null, though its id exists.
  EXPECT_EQ(contracting::certificateDetailText(db, "other", contractId, businessTerms, today), "null");
}

}  // namespace
}  // namespace kestro::testing
