// The contracting module's store over a migrated database with contracting switched on, the
// owner logged in, and helpers to make a bill of quantities from lines keyed by their text and
// read back what the actions wrote.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/ui/boq_actions.h"
#include "tests/contracting/ui/projects_fixture.h"

namespace kestro::testing {

class BoqTest : public ProjectsTest {
 protected:
  using json = nlohmann::json;
  inline static const json OK = {{"ok", true}};

  void SetUp() override {
    ProjectsTest::SetUp();
    t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  }

  // An item line of bill "b1" (or `bill`), keyed by its text; formulas name other lines by text.
  static json item(const std::string& text, json more = json::object(), const std::string& bill = "b1") {
    json l{{"id", text}, {"bill_id", bill}, {"kind", "item"}, {"text", text}, {"unit", "m2"}};
    for (auto& [k, v] : more.items()) l[k] = v;
    return l;
  }
  static json line(const std::string& kind, const std::string& text, const std::string& bill = "b1") {
    return {{"id", text}, {"bill_id", bill}, {"kind", kind}, {"text", text}};
  }

  // A bill of quantities of section 4 whose bills are numbered 1, 2 … and lines sorted as given.
  std::string makeBoq(json lines, int bills = 1, const std::string& title = "Duplex") {
    json billList = json::array();
    for (int b = 1; b <= bills; ++b) {
      billList.push_back({{"id", "b" + std::to_string(b)}, {"number", b}, {"title", "BILL " + std::to_string(b)}});
    }
    int sort = 0;
    for (auto& l : lines) l["sort"] = ++sort;
    const json r =
        act("createBoq", json::array({{{"title", title}, {"sectionNo", 4}, {"bills", billList}, {"lines", lines}}}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }

  std::string lineId(const std::string& boqId, const std::string& text) {
    auto r = t.db().queryOne("SELECT id FROM boq_line WHERE boq_id = ?1 AND text = ?2", {boqId, text});
    return r ? r->text("id") : "";
  }
  std::string billId(const std::string& boqId, std::int64_t number) {
    auto r = t.db().queryOne("SELECT id FROM boq_bill WHERE boq_id = ?1 AND number = ?2", {boqId, number});
    return r ? r->text("id") : "";
  }
  // The line as stored, in the form saveBoqLine takes.
  json stored(const std::string& lineId) { return contracting::toJson(*contracting::BoqService(t.db()).line(lineId)); }
  contracting::WorkedBoq worked(const std::string& boqId) {
    const auto h = contracting::BoqService(t.db()).get(boqId);
    return contracting::workBoq(contracting::loadBoqData(t.db(), *h));
  }
  const contracting::WorkedItem& itemOf(const contracting::WorkedBoq& w, const std::string& boqId,
                                        const std::string& text) {
    return *w.item(lineId(boqId, text));
  }
  std::string stage(const std::string& boqId) {
    return t.db().queryOne("SELECT status FROM boq WHERE id = ?1", {boqId})->text("status");
  }
  std::int64_t version(const std::string& boqId) {
    return t.db().queryOne("SELECT version FROM boq WHERE id = ?1", {boqId})->integer("version");
  }
  std::int64_t revisions(const std::string& boqId) {
    return count("SELECT COUNT(*) AS n FROM boq_revision WHERE boq_id = ?1", {boqId});
  }
  // A contract made from the bill, as the contracts side will write it, and the bill moved to it.
  void contractFor(const std::string& boqId) {
    const json moved = t.db().transaction([&](data::DbHandle& tx) {
      return contracting::moveBoqStageForContract(tx, "biz", std::string("owner"), boqId, "contract");
    });
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    const auto revision =
        t.db().queryOne("SELECT id FROM boq_revision WHERE boq_id = ?1 AND label = 'Contract'", {boqId});
    t.db().run(
        "INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, created_at) "
        "VALUES (?1, 'biz', 'CON-000001', 'Duplex', ?2, ?3, 0, '2026-03-05T08:00:00.000Z')",
        {"con-" + boqId, boqId, revision->text("id")});
  }
};

}  // namespace kestro::testing
