/*
 * Checks the audit trail reads of the repository against a real database: filtered search, paging,
 * stored names, categories, the history of one record and the list of people. SetUp seeds five
 * entries, one by raw SQL and four through insertAudit, and the expected ids and totals rest on
 * that seed, so a new entry there changes several tests. Searches fill an AuditSearch, run it
 * through searchAudit and compare the ids in order. Instants are UTC while day filters count local
 * days, two hours ahead, so two seeds sit on either side of 22:00Z.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAreArray;

class AuditTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    // Gives a2's device id a desk to resolve to; without it the name "Back office" could not be
    // read back.
    repo.insertPairedDesk({"desk1", "biz", "Back office", "hash", "2026-03-01T00:00:00.000Z", {}, {}});
    // Written before outcomes were kept: no outcome at all.
    t->run(
        "INSERT INTO audit_log (id, business_id, at, action, staff_id, detail) "
        "VALUES ('a1', 'biz', '2026-03-04T09:00:00.000Z', 'refund', 'cashier', 'Refund 50% off')");
    // Shares its instant with a3, so only the order of writing can put a3 ahead of a2 in the
    // results.
    write("a2", "2026-03-05T07:00:00.000Z", "config_change", "owner", "Price 50 off", {}, "desk1", "product", "p1");
    // "a_b" here and "axb" in a4 are a pair: an underscore taken as a LIKE wildcard would find
    // both. "50% off" in a1 and "50 off" in a2 do the same for the percent sign.
    write("a3", "2026-03-05T07:00:00.000Z", "login_failed", "owner", "a_b", "refused");
    write("a4", "2026-03-05T21:59:59.999Z", "void", "cashier", "axb", "failed");  // 23:59 local
    write("a5", "2026-03-05T22:00:00.000Z", "backup", "cashier", "Backup", {});     // next local day
  }

  // Writes through insertAudit, so the repository adds what the raw a1 row lacks, such as the
  // staff name as it stood at the time. An entry given no outcome here reads back as "done".
  void write(const std::string& id, const std::string& at, const std::string& action,
             const std::string& staff, const std::string& detail, std::optional<std::string> outcome,
             std::optional<std::string> device = {}, std::optional<std::string> entity = {},
             std::optional<std::string> entityId = {}) {
    data::AuditEntry e;
    e.id = id;
    e.businessId = "biz";
    e.at = at;
    e.action = action;
    e.staffId = staff;
    e.detail = detail;
    e.outcome = outcome;
    e.device = device;
    e.entity = entity;
    e.entityId = entityId;
    repo.insertAudit(e);
  }

  std::vector<std::string> ids(const data::AuditSearch& q) {
    std::vector<std::string> out;
    for (const auto& r : repo.searchAudit(q).rows) out.push_back(r.id);
    return out;
  }
};

TEST_F(AuditTest, SearchFilters) {
  struct Case {
    const char* name;
    std::function<void(data::AuditSearch&)> set;
    std::vector<std::string> expected;
  };
  // The local day 2026-03-05 runs from 22:00Z on the 4th up to 22:00Z on the 5th, so a4 at
  // 21:59:59.999Z is in and a5 is out. An attention list that is set but empty still filters: it
  // leaves the failed a4 and the refused a3, and naming "refund" adds a1.
  const std::vector<Case> cases = {
      {"no filter, newest first, last written first within an instant", [](auto&) {},
       {"a5", "a4", "a3", "a2", "a1"}},
      {"percent is literal", [](auto& q) { q.text = "50%"; }, {"a1"}},
      {"underscore is literal", [](auto& q) { q.text = "a_b"; }, {"a3"}},
      {"blank text is no filter", [](auto& q) { q.text = "   "; }, {"a5", "a4", "a3", "a2", "a1"}},
      {"text matches the action too", [](auto& q) { q.text = "LOGIN"; }, {"a3"}},
      {"one local day", [](auto& q) { q.from = "2026-03-05"; q.to = "2026-03-05"; }, {"a4", "a3", "a2"}},
      {"from a day on", [](auto& q) { q.from = "2026-03-06"; }, {"a5"}},
      {"done includes rows without outcome", [](auto& q) { q.outcome = "done"; }, {"a5", "a2", "a1"}},
      {"refused", [](auto& q) { q.outcome = "refused"; }, {"a3"}},
      {"the counter is no device", [](auto& q) { q.device = "counter"; }, {"a5", "a4", "a3", "a1"}},
      {"a desk", [](auto& q) { q.device = "desk1"; }, {"a2"}},
      {"attention without actions", [](auto& q) { q.attention = std::vector<std::string>{}; }, {"a4", "a3"}},
      {"attention with an action", [](auto& q) { q.attention = std::vector<std::string>{"refund"}; },
       {"a4", "a3", "a1"}},
      {"category filled from entity", [](auto& q) { q.category = "products"; }, {"a2"}},
      {"person", [](auto& q) { q.staffId = "owner"; }, {"a3", "a2"}},
      {"record", [](auto& q) { q.entity = "product"; q.entityId = "p1"; }, {"a2"}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, which would otherwise show only the ids.
    SCOPED_TRACE(c.name);
    data::AuditSearch q;
    q.businessId = "biz";
    c.set(q);
    EXPECT_THAT(ids(q), ElementsAreArray(c.expected));
  }
}

TEST_F(AuditTest, SearchPagesWithATotal) {
  data::AuditSearch q;
  q.businessId = "biz";
  q.limit = 2;
  std::vector<std::vector<std::string>> pages;
  // Offsets 0, 2 and 4 give pages of two, two and one, while the total stays at the five matches
  // whatever the limit.
  for (q.offset = 0; q.offset < 6; q.offset += 2) {
    auto page = repo.searchAudit(q);
    EXPECT_EQ(page.total, 5);
    pages.push_back({});
    for (const auto& r : page.rows) pages.back().push_back(r.id);
  }
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"a5", "a4"}, {"a3", "a2"}, {"a1"}}));
}

TEST_F(AuditTest, RowsCarryNamesAndTheDesk) {
  data::AuditSearch q;
  q.businessId = "biz";
  q.entityId = "p1";
  auto row = repo.searchAudit(q).rows.at(0);
  EXPECT_EQ(row.staffName, "Tendai Moyo");  // snapshot taken when written
  EXPECT_EQ(row.staffRole, "owner");
  EXPECT_EQ(row.deviceName, "Back office");
  EXPECT_EQ(row.category, "products");
  EXPECT_EQ(row.outcome, "done");

  // The legacy row has no snapshot and shows the current name.
  q.entityId.reset();
  // Matches a1 alone, as the percent sign is literal.
  q.text = "50%";
  EXPECT_EQ(repo.searchAudit(q).rows.at(0).staffName, "Rudo");
}

TEST_F(AuditTest, CategoriesOfFreeFormEntries) {
  struct Case {
    const char* action;
    const char* entity;
    const char* category;
  };
  // The action can outrank the entity: a refund on a product is "sales", while config_change
  // leaves the choice to the entity. An entity with no category of its own, such as "widget",
  // falls back to "settings".
  const std::vector<Case> cases = {
      {"config_change", "product", "products"}, {"config_change", "widget", "settings"},
      {"refund", "product", "sales"},           {"reprint", "", "documents"},
      {"anything", "fiscal_day", "fiscal"},     {"anything", "", "settings"},
  };
  for (const auto& c : cases) EXPECT_EQ(data::auditCategoryFor(c.action, c.entity), c.category) << c.action;
}

TEST_F(AuditTest, HistoryPeopleAndSnapshots) {
  write("a6", "2026-03-06T07:00:00.000Z", "config_change", "owner", "Cost changed", {}, {}, "product", "p1");
  auto history = repo.auditHistory("biz", "product", "p1");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].id, "a2");  // oldest first

  // The rename comes after the entries were written with "Rudo", so the new name shows that people
  // are listed by their current name, once each however many entries they have.
  t->run("UPDATE staff SET name = 'Rudo Chari' WHERE id = 'cashier'");
  auto people = repo.auditPeople("biz");
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0].name, "Rudo Chari");
  EXPECT_EQ(people[1].name, "Tendai Moyo");

  // A missing row is an empty optional, but a table outside the permitted set throws, so callers
  // must treat the two differently.
  EXPECT_TRUE(repo.auditSnapshot("staff", "owner").has_value());
  EXPECT_FALSE(repo.auditSnapshot("staff", "nobody").has_value());
  try {
    repo.auditSnapshot("sale", "x");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "sale is not a table the audit trail pictures.");
  }
}

}  // namespace
}  // namespace kestro::testing
