// The contracts schedule, retention and withholding tax reports over a real database: what each
// row reads at a date, the job costs read by name from whichever module offers them, and every
// tie against the ledger, on a whole contract and after a journal posted by hand.
#include <gtest/gtest.h>

#include "app/books/accounting_service.h"
#include "app/contracting/contracts_schedule.h"
#include "app/state/catalogue.h"
#include "app/state/rules.h"
#include "tests/contracting/ui/certificates_fixture.h"

namespace kestro::testing {
namespace {

class ContractReportsTest : public CertificatesTest {
 protected:
  // A job costing double under the real name, answering the report set for the test.
  void testActions(state::ModuleBuilder& m) override {
    using namespace state::rules;
    // The answer is read from jobCosts when the call is made, so a test can change it between
    // schedules without building the store again. The arguments are kept so that a test can check
    // which contract and date were asked for.
    m.serviceMethod({"jobs.costReport", management(P("estimates")), read()},
                    [this](data::DbHandle&, const json& a, const state::StoreState&) -> json {
                      costAsked.push_back(a);
                      return jobCosts;
                    });
  }

  // A certificate as certifying leaves it, on the day given, invoiced by `saleId` when given.
  void certifiedOn(const std::string& id, const std::string& day, std::int64_t gross, std::int64_t retention,
                   const std::optional<std::string>& saleId = std::nullopt, std::int64_t release = 0) {
    frozen(id, gross, retention, 0, release);
    // Reads the row back after freezing, so that the update keeps the frozen figures and changes
    // only the day and the sale.
    auto v = row(id);
    v.certifiedOn = day;
    v.saleId = saleId;
    contracting::ValuationsService(t.db()).updateValuation(v);
  }
  // A null date asks for the report as at today.
  json schedule(const json& asAt = nullptr) { return act("contractsSchedule", json::array({asAt})); }
  json retention(const json& asAt = nullptr) { return act("retentionReport", json::array({asAt})); }
  json wht(const std::string& from, const std::string& to) { return act("whtReport", json::array({from, to})); }
  json scheduleRow(const json& asAt = nullptr) {
    const json s = schedule(asAt);
    EXPECT_EQ(s["rows"].size(), 1u) << s.dump();
    // An empty result gives back an empty value, as indexing an empty array would be undefined;
    // the EXPECT above has already failed the test.
    return s["rows"].empty() ? json() : s["rows"][0];
  }
  static json tie(const json& report, const std::string& code) {
    for (const auto& t : report["ties"]) {
      if (t["account"] == code) return t;
    }
    // Null equals none of the expected figures, not even 0, so a tie that is missing from the
    // report fails its check.
    return nullptr;
  }
  // Posts a balanced entry through the accounting service without touching a certificate, which is
  // how the ledger and the reports can come to differ.
  void postByHand(const std::string& day, const std::string& debit, const std::string& credit, std::int64_t amount) {
    books::JournalDraft d;
    d.date = day;
    d.memo = "Put right by hand";
    d.source = "manual";
    d.lines = {books::debitLine(debit, amount), books::creditLine(credit, amount)};
    books::AccountingService(t.db()).post(d, "biz", std::string("owner"));
  }

  // Null stands for a job costing module that has no report to give; the schedule then reads the
  // costs as 0.
  json jobCosts = nullptr;
  std::vector<json> costAsked;
};

TEST_F(ContractReportsTest, OnAWholeContractEveryTieAgreesAndAJournalByHandShowsApart) {
  ASSERT_NO_FATAL_FAILURE(wholeContract());
  // Certified on 5 March; the subcontractor paid on 5 April.
  const json s = schedule("2026-04-30");
  ASSERT_EQ(s["rows"].size(), 1u) << s.dump();
  const json& r = s["rows"][0];
  EXPECT_EQ(r["certifiedLabel"], "IPC 3");
  EXPECT_EQ(r["certifiedGrossMinor"], 50000000);
  EXPECT_EQ(r["retentionHeldMinor"], 1250000);
  EXPECT_EQ(r["advanceLeftMinor"], 5000000);
  EXPECT_EQ(r["owedMinor"], r["invoicedMinor"].get<std::int64_t>() - r["paidMinor"].get<std::int64_t>());
  // The advance takes a number in the same run but is no interim, so a certificate labelled 3 goes
  // with two interims.
  EXPECT_EQ(r["interims"].size(), 2u);
  EXPECT_EQ(r["costToDateMinor"], 0);  // the double answers no report
  const json ret = retention("2026-04-30");
  ASSERT_EQ(ret["clients"].size(), 1u) << ret.dump();
  EXPECT_EQ(ret["clients"][0]["party"], "Customer c1");
  EXPECT_EQ(ret["clients"][0]["next"], "the rest at the end of the defects period");
  ASSERT_EQ(ret["subcontractors"].size(), 1u) << ret.dump();
  // Retention of 20,000 on the 400,000 gross paid, none of it released yet.
  EXPECT_EQ(ret["subcontractors"][0],
            json({{"contract", r["number"]}, {"title", "SC 1"}, {"party", "Mudzi Plumbing"}, {"heldMinor", 20000},
                  {"releasedMinor", 0}, {"stillMinor", 20000}, {"next", "with the main contract's release"}}));
  std::vector<json> reports{s, ret};
  // The withholding tax of a year, of April, and of windows that hold one side but count both.
  for (const auto& [from, to, suffered, deducted] :
       std::vector<std::tuple<std::string, std::string, std::size_t, std::size_t>>{
           {"2026-01-01", "2026-12-31", 1, 1}, {"2026-04-06", "2026-04-30", 1, 0}, {"2026-04-01", "2026-04-19", 0, 1}}) {
    const json w = wht(from, to);
    EXPECT_EQ(w["suffered"].size(), suffered) << from << " " << w.dump();
    EXPECT_EQ(w["deducted"].size(), deducted) << from << " " << w.dump();
    reports.push_back(w);
  }
  // The list holds the schedule, the retention report and then the windows in loop order, so index
  // 2 is the whole year and the last is 1 to 19 April.
  const json year = reports[2];
  EXPECT_EQ(year["suffered"][0], json({{"date", "2026-04-20"}, {"contract", r["number"]}, {"client", "Customer c1"},
                                       {"amountMinor", 765000}, {"certificateNo", nullptr}}));
  // The tax is read from the payment itself, so no rate is fixed here. The check that it is above
  // 0 keeps the comparison from passing on two zeros.
  const std::int64_t withheld = count("SELECT wht_minor AS n FROM subcontract_payment");
  EXPECT_GT(withheld, 0);
  EXPECT_EQ(year["deducted"][0], json({{"date", "2026-04-05"}, {"contract", r["number"]}, {"subcontractor", "Mudzi Plumbing"},
                                       {"grossMinor", 400000}, {"whtMinor", withheld}}));
  EXPECT_EQ(tie(reports.back(), "1160")["reportMinor"], 0);  // suffered on the 20th, after the window
  EXPECT_GT(tie(reports.back(), "2420")["reportMinor"].get<std::int64_t>(), 0);
  for (const json& report : reports) {
    for (const json& t : report["ties"]) EXPECT_EQ(t["differenceMinor"], 0) << t.dump();
  }

  // The journal is dated before 30 April, so both reports take it into the ledger's side:
  // 1,250,000 and 1,250 make 1,251,250. The difference is report less ledger, so a ledger that
  // holds more shows as a negative figure.
  postByHand("2026-03-05", "1130", "1000", 1250);
  for (const json& report : {schedule("2026-04-30"), retention("2026-04-30")}) {
    EXPECT_EQ(tie(report, "1130"),
              json({{"account", "1130"}, {"name", "Retention receivable"}, {"reportMinor", 1250000},
                    {"ledgerMinor", 1251250}, {"differenceMinor", -1250}}));
  }
}

TEST_F(ContractReportsTest, WhatIsOwedIsDueThePaymentDaysAfterItsCertificate) {
  struct Case {
    const char* paymentDays;
    const char* dueOn;
  };
  // The due day counts from the certificate's own date: 1 March and 21 days is 22 March, and 30
  // days is 31 March. A contract that gives no payment days gets 21.
  for (const Case& c : {Case{"NULL", "2026-03-22"}, Case{"21", "2026-03-22"}, Case{"30", "2026-03-31"}}) {
    SCOPED_TRACE(c.paymentDays);
    t.db().run("DELETE FROM valuation");
    terms(std::string("payment_days = ") + c.paymentDays);
    // Deleting the valuations leaves the sales behind, so each pass needs ids of its own. The old
    // sales have no certificate any more and must not reach the invoiced total.
    const std::string one = "s-one-" + std::string(c.paymentDays), two = "s-two-" + std::string(c.paymentDays);
    // The first invoice is paid in full and the second not at all, so the 1,150,000 owed and its
    // due date belong to IPC 2 alone.
    saleOnAccount(one, "2026-02-01", 1000000, 0, 1000000);
    saleOnAccount(two, "2026-03-01", 1150000, 0);
    certifiedOn(started(), "2026-02-01", 1000000, 0, one);
    // The gross is to date: 2,150,000 takes in the 1,000,000 of the first certificate.
    certifiedOn(started(), "2026-03-01", 2150000, 0, two);
    const json r = scheduleRow("2026-03-31");
    EXPECT_EQ(r["invoicedMinor"], 2150000);
    EXPECT_EQ(r["owedMinor"], 1150000);
    EXPECT_EQ(r["paidMinor"], 1000000);
    EXPECT_EQ(r["owedDueOn"], c.dueOn);
    EXPECT_EQ(r["unpaid"], json::array({{{"label", "IPC 2"}, {"dueOn", c.dueOn}, {"leftMinor", 1150000}}}));
    EXPECT_EQ(r["certifiedLabel"], "IPC 2");
    EXPECT_EQ(r["interims"], json::array({{{"certifiedOn", "2026-03-01"}, {"grossToDateMinor", 2150000}},
                                          {{"certifiedOn", "2026-02-01"}, {"grossToDateMinor", 1000000}}}));
    // Before the second was certified it is neither invoiced nor owed.
    const json before = scheduleRow("2026-02-28");
    EXPECT_EQ(before["invoicedMinor"], 1000000);
    EXPECT_EQ(before["owedMinor"], 0);
    EXPECT_EQ(before["owedDueOn"], nullptr);
    EXPECT_EQ(before["certifiedLabel"], "IPC 1");
  }
}

// The stage is cost to date over forecast cost, and work in progress is that share of the contract
// sum less the gross certified. 4,000,000 of 10,000,000 is 4000 basis points; 40 % of 15,000,000
// is 6,000,000, and less the 5,000,000 certified it leaves 1,000,000.
TEST_F(ContractReportsTest, TheStageOfCompletionComesFromTheJobCostReportReadByName) {
  terms("contract_sum_minor = 15000000");
  certifiedOn(started(), "2026-03-01", 5000000, 0);
  struct Case {
    json costs;
    std::int64_t cost, forecast, stage, wip;
    std::size_t overBills;
  };
  // Only the first bill should be listed as over. The roof is under its budget, and the last row,
  // though 20,000 over, belongs to no bill.
  const json bills = json::array(
      {{{"billNo", 1}, {"title", "Substructure"}, {"budgetMinor", 3000000}, {"forecastMinor", 3500000},
        {"varianceMinor", 500000}},
       {{"billNo", 2}, {"title", "Roof"}, {"budgetMinor", 4000000}, {"forecastMinor", 3000000},
        {"varianceMinor", -1000000}},
       {{"billNo", nullptr}, {"title", "Not against a bill"}, {"budgetMinor", 0}, {"forecastMinor", 20000},
        {"varianceMinor", 20000}}});
  const auto report = [&](std::int64_t spent, std::int64_t forecast) {
    return json{{"report", {{"rows", bills}, {"total", {{"spentMinor", spent}, {"forecastMinor", forecast}}}}},
                {"marginToDateBp", 2000},
                {"forecastMarginMinor", 5000000},
                {"forecastMarginBp", 3333}};
  };
  // The edges of the sum: a forecast of 0 gives stage 0 and not a division by zero; a cost above
  // the forecast stops at 10000, so the work never passes the contract sum; and with no report at
  // all, the 5,000,000 certified stands as billed ahead of the work.
  for (const Case& c : {Case{report(4000000, 10000000), 4000000, 10000000, 4000, 1000000, 1},
                        Case{report(4000000, 0), 4000000, 0, 0, -5000000, 1},
                        Case{report(12000000, 10000000), 12000000, 10000000, 10000, 10000000, 1},
                        Case{nullptr, 0, 0, 0, -5000000, 0}}) {
    SCOPED_TRACE(c.costs.dump());
    jobCosts = c.costs;
    costAsked.clear();
    const json r = scheduleRow("2026-03-31");
    // Emptied before each schedule, the list also shows that the costs are asked for once per
    // contract, at the date of the report and not at today's.
    EXPECT_EQ(costAsked, std::vector<json>{json::array({contractId, "2026-03-31"})});
    EXPECT_EQ(r["costToDateMinor"], c.cost);
    EXPECT_EQ(r["forecastCostMinor"], c.forecast);
    EXPECT_EQ(r["stageBp"], c.stage);
    EXPECT_EQ(r["wipMinor"], c.wip);
    ASSERT_EQ(r["overBills"].size(), c.overBills);
    if (c.overBills) {
      EXPECT_EQ(r["overBills"][0], json({{"billNo", 1}, {"title", "Substructure"}, {"overMinor", 500000},
                                         {"forecastMinor", 3500000}, {"budgetMinor", 3000000}}));
      EXPECT_EQ(r["forecastMarginBp"], 3333);
    }
  }
}

TEST_F(ContractReportsTest, OnTheCompletionBasisWorkValuedBeyondTheCertificateTiesToTheContractAsset) {
  workedTerms("completion");
  const std::string ipc = started();  // valued to 31 March
  ASSERT_EQ(measure(ipc, json::array(), 20000000)["ok"], true);
  ASSERT_EQ(act("valueValuation", json::array({ipc}))["ok"], true);
  struct Case {
    const char* asAt;
    std::int64_t valued;
  };
  // The accrual carries the date the work is valued to. The day before, both the report and
  // account 1135 read 0; on the day, both read 20,000,000, so the tie holds on either side of it.
  for (const Case& c : {Case{"2026-03-30", 0}, Case{"2026-03-31", 20000000}}) {
    const json s = schedule(c.asAt);
    ASSERT_EQ(s["rows"].size(), 1u) << s.dump();
    EXPECT_EQ(s["rows"][0]["basis"], "completion");
    EXPECT_EQ(s["rows"][0]["valuedNotCertifiedMinor"], c.valued) << c.asAt;
    EXPECT_EQ(tie(s, "1135"), json({{"account", "1135"}, {"name", "Contract asset"}, {"reportMinor", c.valued},
                                    {"ledgerMinor", c.valued}, {"differenceMinor", 0}}));
  }
  // Moves the shop's day past the valuation's date, so the work is accrued in March and certified
  // in April. From then on it counts as certified and must leave the valued figure, or it would
  // show twice.
  clock.set("2026-04-02T08:00:00.000Z");
  ASSERT_EQ(certify(ipc)["ok"], true);
  const json s = schedule("2026-04-30");
  EXPECT_EQ(s["rows"][0]["valuedNotCertifiedMinor"], 0);
  EXPECT_EQ(s["rows"][0]["certifiedGrossMinor"], 20000000);
  for (const json& t : s["ties"]) EXPECT_EQ(t["differenceMinor"], 0) << t.dump();
}

TEST_F(ContractReportsTest, TheClientsRetentionSaysWhatComesNext) {
  struct Case {
    std::int64_t releaseAtPracticalBp, released;
    std::int64_t still;
    const char* next;
  };
  // The wording depends on the share released at practical completion and on what has gone
  // already. A share of 5000 with nothing released waits for practical completion; with 1,000,000
  // of the 2,000,000 released, the rest waits for the defects period. A share of 0 skips practical
  // completion altogether.
  for (const Case& c : {Case{5000, 1000000, 1000000, "the rest at the end of the defects period"},
                        Case{5000, 2000000, 0, "all released"}, Case{5000, 0, 2000000, "a share at practical completion"},
                        Case{10000, 0, 2000000, "all at practical completion"},
                        Case{0, 0, 2000000, "the rest at the end of the defects period"}}) {
    SCOPED_TRACE(c.next);
    t.db().run("DELETE FROM valuation");
    // The status is set back because a pass with a release leaves the contract at practical
    // completion.
    terms("release_at_practical_bp = ?2, status = 'on_site'", {c.releaseAtPracticalBp});
    certifiedOn(started(), "2026-03-01", 40000000, 2000000);
    if (c.released) {
      terms("status = 'practical'");
      certifiedOn(started("release"), "2026-03-02", 0, 0, std::nullopt, c.released);
    }
    const json r = retention("2026-03-31");
    ASSERT_EQ(r["clients"].size(), 1u) << r.dump();
    EXPECT_EQ(r["clients"][0]["party"], "Customer c1");
    // The release certificate is the later one and carries no retention itself, so the amount held
    // has to come from the interim and not from the newest row.
    EXPECT_EQ(r["clients"][0]["heldMinor"], 2000000);
    EXPECT_EQ(r["clients"][0]["releasedMinor"], c.released);
    EXPECT_EQ(r["clients"][0]["stillMinor"], c.still);
    EXPECT_EQ(r["clients"][0]["next"], c.next);
    EXPECT_EQ(tie(r, "1130")["reportMinor"], c.still);
  }
}

TEST_F(ContractReportsTest, AReportAsAtAPastDateReadsTheCertificatesAsTheyStoodThen) {
  workedTerms();
  terms("release_at_practical_bp = 5000");
  const std::string ipc = started();
  ASSERT_EQ(measure(ipc, json::array(), 20000000)["ok"], true);
  ASSERT_EQ(certify(ipc)["ok"], true);  // 5 March: 10,000.00 held
  clock.set("2026-06-10T08:00:00.000Z");
  terms("status = 'practical'");
  ASSERT_EQ(certify(started("release"))["ok"], true);  // 10 June: half released

  // Asked in June about March. The release isn't counted and the ledger is read to the same day,
  // so the two agree at 1,000,000. The next step also reads as it did then, although the
  // contract's status is practical by now.
  const json march = retention("2026-03-31");
  ASSERT_EQ(march["clients"].size(), 1u) << march.dump();
  EXPECT_EQ(march["clients"][0]["releasedMinor"], 0);
  EXPECT_EQ(march["clients"][0]["stillMinor"], 1000000);
  EXPECT_EQ(march["clients"][0]["next"], "a share at practical completion");
  EXPECT_EQ(tie(march, "1130")["ledgerMinor"], 1000000);
  EXPECT_EQ(tie(march, "1130")["differenceMinor"], 0);
  EXPECT_EQ(tie(schedule("2026-03-31"), "1130")["differenceMinor"], 0);

  // With no date given, the report is as at 10 June and half of the 1,000,000 is still held.
  const json now = retention();
  EXPECT_EQ(now["asAt"], "2026-06-10");
  EXPECT_EQ(now["clients"][0]["stillMinor"], 500000);
  // The fourth is the day before the certificate, so not even a row of zeros is expected.
  EXPECT_EQ(tie(now, "1130")["differenceMinor"], 0);
  // Before anything was certified there is no row at all.
  EXPECT_EQ(retention("2026-03-04")["clients"], json::array());
  // Today is the shop's own date: half past midnight in Harare is still the day before in UTC.
  clock.set("2026-06-10T22:30:00.000Z");
  EXPECT_EQ(retention()["asAt"], "2026-06-11");
  EXPECT_EQ(schedule()["asAt"], "2026-06-11");
}

TEST_F(ContractReportsTest, ASubcontractorsRetentionCountsFromTheDayItWasPaid) {
  ASSERT_NO_FATAL_FAILURE(paidSubcontractor("2026-04-05"));
  const json before = retention("2026-04-04");
  EXPECT_EQ(before["subcontractors"], json::array());
  // The tie is there even with no rows to add up, so a balance on 2160 with no payment behind it
  // would still show.
  EXPECT_EQ(tie(before, "2160"), json({{"account", "2160"}, {"name", "Retention payable"}, {"reportMinor", 0},
                                       {"ledgerMinor", 0}, {"differenceMinor", 0}}));
  const json on = retention("2026-04-05");
  ASSERT_EQ(on["subcontractors"].size(), 1u);
  EXPECT_EQ(on["subcontractors"][0]["stillMinor"], 20000);
  // A payable is shown as a positive figure in the tie, although it is a credit in the ledger.
  EXPECT_EQ(tie(on, "2160")["ledgerMinor"], 20000);
  EXPECT_EQ(on["clients"], json::array());  // nothing certified, nothing held from the employer
}

TEST_F(ContractReportsTest, EachReportAnswersNullWithContractingOffOrADateThatIsNone) {
  const auto call = [&](const std::string& name, const json& a) -> json {
    // A dot in the name marks a service method, called through the catalogue as another module
    // would; the rest go through the store as the screens do.
    if (name.find('.') == std::string::npos) return act(name, a);
    return store->catalogue().serviceMethod(name)->method(t.db(), a, *store->state());
  };
  // Each action is followed directly by its service method. The loop below steps by two and relies
  // on that order.
  const std::vector<std::pair<std::string, json>> reports{
      {"contractsSchedule", json::array({"2026-03-31"})}, {"contracts.schedule", json::array({"2026-03-31"})},
      {"retentionReport", json::array({"2026-03-31"})},   {"contracts.retention", json::array({"2026-03-31"})},
      {"whtReport", json::array({"2026-03-01", "2026-03-31"})},
      {"contracts.wht", json::array({"2026-03-01", "2026-03-31"})}};
  // The action and its service method answer the same.
  for (std::size_t i = 0; i < reports.size(); i += 2) {
    const json a = call(reports[i].first, reports[i].second);
    EXPECT_TRUE(a.is_object()) << reports[i].first;
    EXPECT_EQ(a, call(reports[i + 1].first, reports[i + 1].second)) << reports[i].first;
  }
  // One is text in the wrong form and the other isn't text at all; both must give null and not
  // throw.
  for (const json& bad : {json::array({"31/03/2026"}), json::array({42})}) {
    EXPECT_EQ(act("contractsSchedule", bad), nullptr) << bad.dump();
    EXPECT_EQ(act("retentionReport", bad), nullptr) << bad.dump();
  }
  EXPECT_EQ(act("whtReport", json::array({"2026-03-01"})), nullptr);
  // This date has the right form but isn't in the calendar, so checking the pattern alone wouldn't
  // catch it.
  EXPECT_EQ(act("whtReport", json::array({"2026-03-01", "2026-02-30"})), nullptr);
  // Kept for the end, as every report answers null from here on, with the same arguments that gave
  // an object above.
  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  for (const auto& [name, a] : reports) EXPECT_EQ(call(name, a), nullptr) << name;
}

}  // namespace
}  // namespace kestro::testing
