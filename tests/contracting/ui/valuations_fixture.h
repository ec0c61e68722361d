// A signed contract over a priced bill, with the helpers the certificates' tests share: start,
// measure and read certificates, and read the books back. After every case the trial balance
// balances.
#pragma once

#include <gtest/gtest.h>

#include "app/books/accounting_service.h"
#include "app/books/statements.h"
#include "app/contracting/valuations.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {

class ValuationsTest : public BoqTest {
 protected:
  void SetUp() override {
    BoqTest::SetUp();
    customer("c1");
    // One item of 12,345.67 (a unit at that rate) and one of 100 m2 at 50.00.
    boqId = makeBoq(json::array({item("Excavate", {{"qty_milli", 100000}, {"rate_minor", 5000}}),
                                 item("Roof", {{"qty_milli", 1000}, {"rate_minor", 1234567}})}));
    const json r = act("createContract", json::array({{{"boqId", boqId}, {"title", "Duplex"}, {"customerId", "c1"}}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    contractId = r["id"];
    excavate = lineId(boqId, "Excavate");
    roof = lineId(boqId, "Roof");
  }
  void TearDown() override {
    books::AccountingService accounting(t.db());
    const auto tb = books::trialBalance(accounting.balances("biz"));
    EXPECT_TRUE(tb.balanced);
    EXPECT_EQ(unbalancedEntries(), 0);
    BoqTest::TearDown();
  }

  void terms(const std::string& set, const data::Params& params = {}) {
    data::Params p{contractId};
    p.insert(p.end(), params.begin(), params.end());
    t.db().run("UPDATE contract SET " + set + " WHERE id = ?1", p);
  }
  json start(const std::string& kind = "interim", const std::string& date = "2026-03-31") {
    return act("addValuation", json::array({contractId, kind, date}));
  }
  std::string started(const std::string& kind = "interim", const std::string& date = "2026-03-31") {
    const json r = start(kind, date);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }
  json measure(const std::string& id, json lines, std::int64_t materials = 0, json more = json::object()) {
    json given{{"valued_to", "2026-03-31"}, {"materials_minor", materials}, {"lines", std::move(lines)}};
    for (auto& [k, v] : more.items()) given[k] = v;
    return act("saveValuation", json::array({id, given}));
  }
  static json qty(const std::string& line, std::int64_t milli) {
    return {{"boq_line_id", line}, {"variation_id", nullptr}, {"qty_done_milli", milli}, {"pct_done_bp", nullptr}};
  }
  static json pct(const std::string& line, std::int64_t bp) {
    return {{"boq_line_id", line}, {"variation_id", nullptr}, {"qty_done_milli", nullptr}, {"pct_done_bp", bp}};
  }
  json detail() { return act("certificateDetail", json::array({contractId})); }
  // The figures of the certificate numbered n in the panel.
  json figures(std::int64_t n) {
    const json d = detail();
    for (const auto& c : d["certificates"]) {
      if (c["valuation"]["number"] == n) return c["figures"];
    }
    return nullptr;
  }
  contracting::Valuation row(const std::string& id) { return *contracting::ValuationsService(t.db()).valuation(id); }
  // Freezes a certificate as certified with these to-date figures, as certifying leaves it.
  void frozen(const std::string& id, std::int64_t gross, std::int64_t retention, std::int64_t advance,
              std::int64_t release = 0) {
    auto v = row(id);
    v.status = "certified";
    v.grossToDateMinor = gross;
    v.retentionToDateMinor = retention;
    v.advanceToDateMinor = advance;
    v.netToDateMinor = gross - retention - advance;
    if (v.kind != "interim") v.releaseMinor = release;
    contracting::ValuationsService(t.db()).updateValuation(v);
  }
  std::int64_t balance(const std::string& code) { return books::AccountingService(t.db()).balanceOf("biz", code); }

  std::string boqId, contractId, excavate, roof;
};

}  // namespace kestro::testing
