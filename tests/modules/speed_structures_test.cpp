#include "app/modules/modules.h"
#include "app/data/speed_structures.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "app/data/migrate_command.h"
#include "app/data/migrations.h"
#include "app/state/open_database.h"
#include "tests/support/test_db.h"

namespace kestro::data {
namespace {

using kestro::testing::TempDatabase;

// The indexes, and the tables and triggers that are speed structures.
std::set<std::string> indexNames(DbHandle& db) {
  std::set<std::string> names;
  // A full-text index keeps its rows in shadow tables named after it; they come and go with it.
  for (const Row& r : db.query("SELECT name FROM sqlite_master m WHERE ((type = 'index' AND name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\') OR (type IN ('table', 'trigger') AND name LIKE 'speed\\_%' ESCAPE '\\')) "
                               "AND NOT EXISTS (SELECT 1 FROM sqlite_master v WHERE v.type = 'table' AND v.sql LIKE "
                               "'CREATE VIRTUAL TABLE%' AND m.name LIKE v.name || '\\_%' ESCAPE '\\')")) {
    names.insert(r.text("name"));
  }
  // The indexes and triggers a structure makes with itself are named after it and go with it.
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    const std::string prefix = std::string(s.name) + "_";
    for (auto it = names.begin(); it != names.end();) {
      it = it->rfind(prefix, 0) == 0 && !isSpeedStructure(*it) ? names.erase(it) : std::next(it);
    }
  }
  return names;
}

std::set<std::string> speedNames() {
  std::set<std::string> names;
  for (const SpeedStructure& s : SPEED_STRUCTURES) names.insert(std::string(s.name));
  return names;
}

std::set<std::string> migratedOnly() {
  TempDatabase t(TempDatabase::Schema::Empty);
  migrate(t.db());
  return indexNames(t.db());
}

std::string plan(DbHandle& db, const std::string& sql, const Params& params) {
  std::string out;
  for (const Row& r : db.query("EXPLAIN QUERY PLAN " + sql, params)) out += r.text("detail") + "\n";
  return out;
}

TEST(SpeedStructuresTest, StartUpAndMigrateAddExactlyTheListAndKeepTheVersion) {
  const std::set<std::string> numbered = migratedOnly();
  EXPECT_EQ(numbered.size(), 138u);
  for (const std::string& name : speedNames()) {
    EXPECT_EQ(name.rfind("speed_", 0), 0u);
    EXPECT_FALSE(numbered.count(name));
    EXPECT_TRUE(isSpeedStructure(name));
  }
  EXPECT_FALSE(isSpeedStructure("idx_jl_account"));
  EXPECT_FALSE(isSpeedStructure("journal_line"));

  std::set<std::string> expected = numbered;
  expected.merge(speedNames());

  TempDatabase folder(TempDatabase::Schema::Empty);
  const std::string path = (folder.folder() / "shop.db").string();
  {
    auto opened = state::openDatabase(path, *kestro::modules::catalogue());
    EXPECT_EQ(indexNames(*opened.database), expected);
    EXPECT_EQ(readUserVersion(*opened.database), SCHEMA_VERSION);
    opened.database->exec("DROP INDEX speed_stock_layer_open");
  }
  {
    auto opened = state::openDatabase(path, *kestro::modules::catalogue());  // a dropped structure returns at the next start
    EXPECT_EQ(indexNames(*opened.database), expected);
    opened.database->exec("DROP INDEX speed_journal_line_account_amounts");
    opened.database->exec("DROP TABLE speed_account_day");
  }
  std::ostringstream out, err;
  ASSERT_EQ(migrateFileCommand(path, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "97\n");
  auto db = QueuedDatabase::open(path);
  EXPECT_EQ(indexNames(*db), expected);
  EXPECT_EQ(readUserVersion(*db), 97);
}

TEST(SpeedStructuresTest, OneThatCannotBeBuiltIsLoggedAndTheRestGoOn) {
  TempDatabase t(TempDatabase::Schema::Empty);
  t.db().exec("CREATE TABLE journal_line (account_id TEXT, debit INTEGER, credit INTEGER)");
  // Only journal_line is here: every other structure fails, and the ones it serves are built
  // (its index and the watermarks, whose trigger follows its lines), beside the product search's
  // feed, a table of its own that needs no other.
  const int others = static_cast<int>(SPEED_STRUCTURES.size()) - 3;
  EXPECT_EQ(ensureSpeedStructures(t.db()), others);
  EXPECT_EQ(indexNames(t.db()),
            (std::set<std::string>{"speed_journal_line_account_amounts", "speed_mark", "speed_product_touch"}));
  EXPECT_EQ(ensureSpeedStructures(t.db()), others);  // idempotent
}

TEST(SpeedStructuresTest, TheReadsTheyServeUseThem) {
  TempDatabase t;
  ensureSpeedStructures(t.db());
  EXPECT_NE(plan(t.db(),
                 "SELECT account_id, SUM(debit), SUM(credit) FROM journal_line GROUP BY account_id", {})
                .find("speed_journal_line_account_amounts"),
            std::string::npos);
  EXPECT_NE(plan(t.db(),
                 "SELECT id FROM stock_layer WHERE product_id = ?1 AND branch_id = ?2 AND qty_remaining_milli > 0 "
                 "ORDER BY received_at, rowid",
                 {std::string("p"), std::string("b")})
                .find("speed_stock_layer_open"),
            std::string::npos);
  // A FEFO draw reads its first layers in expiry order from the index, with nothing to sort.
  const std::string fefo = plan(t.db(),
                                "SELECT id FROM stock_layer WHERE product_id = ?1 AND branch_id = ?2 AND "
                                "qty_remaining_milli > 0 ORDER BY expiry_date IS NULL, expiry_date, received_at, rowid "
                                "LIMIT 16",
                                {std::string("p"), std::string("b")});
  EXPECT_NE(fefo.find("speed_stock_layer_open_fefo"), std::string::npos) << fefo;
  EXPECT_EQ(fefo.find("TEMP B-TREE"), std::string::npos) << fefo;
  EXPECT_NE(plan(t.db(), "SELECT id FROM sale WHERE original_sale_id = ?1 AND status = 'refunded'",
                 {std::string("s")})
                .find("speed_sale_original"),
            std::string::npos);
  // The general ledger's read walks both indexes alone, in its order, with nothing to sort.
  const std::string ledger = plan(
      t.db(),
      "SELECT e.id, e.date, e.source, e.memo, l.rowid, l.account_id, l.debit, l.credit, l.memo, l.currency, "
      "l.fc_amount FROM journal_entry e CROSS JOIN journal_line l ON l.entry_id = e.id "
      "WHERE e.business_id = ?1 AND e.date >= ?2 AND e.date <= ?3 ORDER BY e.date, e.created_at, e.id",
      {std::string("biz"), std::string("2026-01-01"), std::string("2026-12-31")});
  EXPECT_NE(ledger.find("COVERING INDEX speed_journal_entry_ledger"), std::string::npos) << ledger;
  EXPECT_NE(ledger.find("COVERING INDEX speed_journal_line_entry_lines"), std::string::npos) << ledger;
  EXPECT_EQ(ledger.find("TEMP B-TREE"), std::string::npos) << ledger;
  // Data Health's entries posted late in the UTC day are told from the index, not the rows.
  const std::string late = plan(
      t.db(),
      "SELECT id, source, memo, date, created_at FROM journal_entry WHERE business_id = ?1 AND "
      "substr(created_at, 12, 8) >= ?2 AND substr(created_at, -1) = 'Z' AND date = substr(created_at, 1, 10) "
      "AND source IN ('sale', 'refund', 'void', 'adjustment', 'purchase')",
      {std::string("biz"), std::string("22:00:00")});
  EXPECT_NE(late.find("speed_journal_entry_time_of_day"), std::string::npos) << late;
}

// The wider index of the lines by entry takes the narrower one's place in a file made before it.
TEST(SpeedStructuresTest, TheLinesByEntryIndexReplacesItsNarrowerPredecessor) {
  TempDatabase t;
  t.db().exec("CREATE INDEX speed_journal_line_entry_amounts ON journal_line (entry_id, account_id, debit, credit)");
  ASSERT_EQ(ensureSpeedStructures(t.db()), 0);
  const std::set<std::string> names = indexNames(t.db());
  EXPECT_FALSE(names.count("speed_journal_line_entry_amounts"));
  EXPECT_TRUE(names.count("speed_journal_line_entry_lines"));
}

}  // namespace
}  // namespace kestro::data
