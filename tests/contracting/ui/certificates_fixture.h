// The certificates' fixture: certifying through the real checkout, the worked terms of a
// contract of 1,000,000.00 and the whole of one contract certified, released and paid, as the
// certificates' and the contract reports' tests read it.
#pragma once

#include <gtest/gtest.h>

#include "app/sales/ui/till_sale.h"
#include "tests/contracting/ui/valuations_fixture.h"

namespace kestro::testing {

class CertificatesTest : public ValuationsTest {
 protected:
  json certify(const std::string& id, const std::string& by = " Q. Surveyor ") {
    return act("certifyValuation", json::array({id, by}));
  }
  // A certificate's journal as code and signed amount, debits positive, by code.
  std::vector<std::pair<std::string, std::int64_t>> entry(const std::optional<std::string>& entryId) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    if (!entryId) return out;
    for (const auto& r : t.db().query("SELECT a.code AS code, l.debit - l.credit AS amount FROM journal_line l JOIN "
                                      "account a ON a.id = l.account_id WHERE l.entry_id = ?1 ORDER BY a.code",
                                      {*entryId})) {
      out.emplace_back(r.text("code"), r.integer("amount"));
    }
    return out;
  }
  using Lines = std::vector<std::pair<std::string, std::int64_t>>;
  std::size_t cartSize() { return sales::tillSale(*store->state()).cart.size(); }
  // A worked contract: 1,000,000.00 signed, retention 5 %, an advance of
  // 10 % recovered at 10 % of the work.
  void workedTerms(const std::string& basis = "certificate") {
    terms("contract_sum_minor = 100000000, retention_bp = 500, retention_limit_bp = 500, advance_bp = 1000, "
          "advance_recovery_bp = 1000, revenue_basis = ?2",
          {basis});
  }
  std::string certifiedAdvance() {
    const std::string a = started("advance");
    const json r = certify(a);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return a;
  }

  // The whole of a contract, as the books should hold it: on a VAT-registered business, the
  // advance invoiced, two monthly certificates (materials of 200,000.00, then 500,000.00 to
  // date), practical completion and the first half of the retention released, a subcontractor
  // paid 4,000.00 on 5 April and 7,650.00 of withholding tax suffered on 20 April.
  void wholeContract() {
    vatRegistered();
    workedTerms();
    terms("release_at_practical_bp = 5000");
    wholeAdvance = certifiedAdvance();
    for (const std::int64_t materials : {20000000, 50000000}) {
      wholeLast = started();
      ASSERT_EQ(measure(wholeLast, json::array(), materials)["ok"], true);
      const json r = certify(wholeLast);
      ASSERT_EQ(r["ok"], true) << r.dump();
    }
    terms("status = 'practical'");
    wholeRelease = started("release");
    ASSERT_EQ(certify(wholeRelease)["ok"], true);

    ASSERT_NO_FATAL_FAILURE(paidSubcontractor("2026-04-05"));
    ASSERT_EQ(act("recordWhtSuffered", json::array({wholeLast, {{"date", "2026-04-20"}, {"amountMinor", 765000}}}))["ok"],
              true);
  }

  // Mudzi Plumbing let a subcontract of 9,860.00 with 5 % retention and paid 4,000.00 gross on
  // the day, from the bank.
  void paidSubcontractor(const std::string& day) {
    t.db().run(
        "INSERT INTO supplier (id, business_id, name, active, created_at) VALUES ('s1', 'biz', 'Mudzi Plumbing', 1, "
        "'2026-01-01T00:00:00.000Z')");
    const json sc = act("saveSubcontract", json::array({{{"id", nullptr},
                                                         {"contractId", contractId},
                                                         {"supplierId", "s1"},
                                                         {"title", "Plumbing"},
                                                         {"billNumbers", json::array()},
                                                         {"sumMinor", 986000},
                                                         {"retentionBp", 500},
                                                         {"status", "let"}}}));
    ASSERT_EQ(sc["ok"], true) << sc.dump();
    const json paid = act("paySubcontractor", json::array({sc["id"], {{"date", day}, {"grossMinor", 400000},
                                                                      {"paidFrom", "bank"}}}));
    ASSERT_EQ(paid["ok"], true) << paid.dump();
  }

  std::string wholeAdvance, wholeLast, wholeRelease;
};

}  // namespace kestro::testing
