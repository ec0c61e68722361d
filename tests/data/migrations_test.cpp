// The schema as the migrations build it, and the runner's rules: adoption by probes, one
// transaction per migration, a failing migration, and databases from newer builds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/data/migrate_command.h"
#include "app/data/migrations.h"
#include "tests/support/test_db.h"

namespace kestro::data {
namespace {

using ::testing::HasSubstr;
using testing::TempDatabase;

// The whole table list after the last migration, compared for equality, so a migration that adds,
// drops or renames a table has to change this set as well. Order does not matter. A name written
// twice would vanish in the set, which is why a test also checks its size of 137.
const std::set<std::string> EXPECTED_TABLES = {
    "account", "asset_class", "audit_log", "backup_schedule", "bad_debt", "bad_debt_recovery",
    "bank_match", "bank_reconciliation", "bank_statement", "bank_statement_line", "boq",
    "boq_bill", "boq_dimension", "boq_line", "boq_rate_part", "boq_resource", "boq_revision",
    "boq_tender", "boq_tender_rate", "branch", "business", "buying_unit", "company_document",
    "confirmation_request", "contract", "contract_cover", "credit_note_request", "customer",
    "customer_receipt", "data_correction", "depreciation_charge", "desk_lockout",
    "desk_login_failure", "desk_request", "desk_service_config", "dining_table", "dispatch_line",
    "dispatch_note", "employee", "equipment", "equipment_booking", "equipment_loss",
    "equipment_reading", "equipment_service", "estimate", "estimate_revision", "exchange_rate",
    "expense", "fiscal_day", "fiscal_receipt", "fixed_asset", "fx_rate", "fx_revaluation",
    "goods_receipt", "hire_deposit", "hire_in_invoice", "hire_invoice", "hire_invoice_line",
    "hire_terms", "hs_code", "inventory", "job_estimate", "job_expense", "journal_entry",
    "journal_line", "kitchen_count_item", "kitchen_station", "labour_reclass",
    "mobile_money_config", "mobile_payment", "month_account_note", "month_adjustment",
    "month_adjustment_line", "month_pack", "month_review_signoff", "month_schedule",
    "non_resident_payment", "note_photo", "order_line", "order_payment", "paired_desk",
    "parked_sale", "paye_band", "payment", "payment_detail", "payroll_config", "payroll_opening",
    "payroll_run", "payslip", "period_lock", "prep_batch", "product", "project", "qpd_payment",
    "recipe", "recipe_line", "recipe_option", "recipe_option_group", "relay_link_role",
    "relay_phone_role", "return_line", "return_note", "sale", "sale_line_item", "shift_report",
    "site_day", "site_day_line", "site_grade", "staff", "staff_setting", "stock_consumption",
    "stock_count", "stock_issue", "stock_issue_line", "stock_layer", "subcontract",
    "subcontract_payment", "supplier", "supplier_payment", "table_order", "tax_adjustment",
    "tax_filing", "tax_filing_entry", "tax_provision", "tax_year", "tender", "tender_item", "till",
    "valuation", "valuation_line", "variation", "variation_line", "waste_record", "wht_suffered",
    "year_end_adjustment", "year_end_adjustment_line", "year_end_answer",
};

// The indexes the migrations create by name. Those SQLite makes by itself for keys and UNIQUE
// columns are not listed, since namesOf filters them out. Like the tables, the set must match
// exactly, so both a missing index and an unexpected one fail the comparison.
const std::set<std::string> EXPECTED_INDEXES = {
    "buying_unit_product", "company_document_business", "idx_account_code", "idx_account_type",
    "idx_asset_class_business", "idx_asset_class_name", "idx_audit_action",
    "idx_audit_business_at", "idx_audit_category", "idx_audit_entity", "idx_audit_staff",
    "idx_bad_debt_customer", "idx_bad_debt_recovery", "idx_bad_debt_recovery_date",
    "idx_bad_debt_sale", "idx_bank_match_entry", "idx_bank_match_line", "idx_bank_reconciliation",
    "idx_bank_statement", "idx_bank_statement_line", "idx_boq_bill", "idx_boq_dimension",
    "idx_boq_dimension_boq", "idx_boq_line", "idx_boq_line_boq", "idx_boq_number",
    "idx_boq_rate_part", "idx_boq_rate_part_boq", "idx_boq_resource_code", "idx_boq_revision",
    "idx_boq_tender", "idx_branch_business", "idx_confirmation_request", "idx_consumption_line",
    "idx_contract_boq", "idx_contract_cover", "idx_contract_number",
    "idx_credit_note_request_business", "idx_credit_note_request_sale", "idx_customer_business",
    "idx_customer_receipt", "idx_customer_receipt_sale", "idx_data_correction",
    "idx_data_correction_target", "idx_depreciation_period", "idx_desk_lockout_unseen",
    "idx_desk_request_at", "idx_dispatch_line", "idx_dispatch_line_equipment",
    "idx_dispatch_number", "idx_employee_business", "idx_equipment_booking", "idx_equipment_fleet",
    "idx_equipment_reading", "idx_estimate_business", "idx_estimate_customer",
    "idx_estimate_revision", "idx_expense_date", "idx_expense_document", "idx_fiscal_day_open",
    "idx_fiscal_receipt_day", "idx_fiscal_receipt_queue", "idx_fixed_asset_business",
    "idx_fx_lookup", "idx_fx_revaluation", "idx_goods_receipt_date", "idx_hire_deposit",
    "idx_hire_invoice_line_source", "idx_hs_code_unique", "idx_je_business_date", "idx_je_source",
    "idx_jl_account", "idx_jl_currency", "idx_jl_entry", "idx_job_expense", "idx_layer_expiry",
    "idx_layer_product", "idx_line_sale", "idx_mobile_payment_sale", "idx_mobile_payment_state",
    "idx_month_adjustment", "idx_month_adjustment_line", "idx_month_adjustment_schedule",
    "idx_month_schedule", "idx_non_resident_payment", "idx_note_photo", "idx_parked_business",
    "idx_paye_band", "idx_payment_detail_business", "idx_payment_rate", "idx_payment_sale",
    "idx_payroll_run", "idx_payslip_run", "idx_product_barcode", "idx_product_business",
    "idx_project_customer", "idx_project_number", "idx_project_sale", "idx_qpd_payment",
    "idx_rate_day", "idx_return_line", "idx_return_number", "idx_sale_business",
    "idx_sale_customer", "idx_sale_shift", "idx_sale_sync", "idx_sale_timestamp",
    "idx_shift_closed", "idx_shift_till", "idx_site_day_line", "idx_staff_business",
    "idx_stock_issue_line", "idx_stock_issue_number", "idx_subcontract_number",
    "idx_subcontract_payment", "idx_supplier_business", "idx_supplier_payment",
    "idx_tax_adjustment", "idx_tax_filing", "idx_tax_filing_entry", "idx_tax_provision",
    "idx_till_branch", "idx_valuation_line", "idx_valuation_number", "idx_valuation_sale",
    "idx_variation_line", "idx_variation_number", "idx_wht_suffered", "idx_year_end_adjustment",
    "idx_year_end_adjustment_line", "order_line_order", "prep_batch_product",
    "recipe_line_ingredient", "recipe_line_recipe", "stock_count_when", "table_order_open",
    "tender_item_tender", "waste_record_when",
};

// Reads the names of one kind of object (table, index, trigger or view) from SQLite's own
// catalogue. They come back as a set, so the order of creation plays no part in comparisons.
std::set<std::string> namesOf(DbHandle& db, const std::string& type) {
  std::set<std::string> names;
  // In LIKE a bare underscore matches any one character, so it is escaped to stand for itself. The
  // filter then drops exactly the names starting with "sqlite_", such as the automatic indexes,
  // and would keep a table called "sqliteparts".
  for (const Row& r : db.query("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE "
                               "'sqlite\\_%' ESCAPE '\\'",
                               {type})) {
    names.insert(r.text("name"));
  }
  return names;
}

// Gives a view of the first migrations, so that a test can stop at an older schema. It relies on
// version n standing at position n - 1: upTo(3) holds versions 1, 2 and 3, and upTo(0) is empty.
// The version must not exceed the length of the list, as first() requires.
std::span<const Migration> upTo(int version) {
  return std::span<const Migration>(MIGRATIONS).first(static_cast<std::size_t>(version));
}

// Counts the commits a database makes from now on.
struct CommitCounter {
  // The hook keeps a pointer to this object, so the counter must stay where it is for as long as
  // the database may call the hook. Commits made before this line are not counted, so tests build
  // it after their setup.
  explicit CommitCounter(QueuedDatabase& db) { db.setCommittedHook([this] { ++count; }); }
  int count = 0;
};

// Puts the full schema into one text, definitions included, so that a changed column or constraint
// shows up where a comparison of names would miss it. The ORDER BY makes two readings comparable
// line by line.
std::string schemaText(DbHandle& db) {
  std::string all;
  for (const Row& r : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
    all += r.text("type") + " " + r.text("name") + " " + r.text("sql") + "\n";
  }
  return all;
}

// Adds a parent row for foreign keys to point at. It names just three columns because it runs
// against schemas at versions 20 and 56 as well as the finished one, so a column added later must
// not be named here.
void addBusiness(DbHandle& db, const std::string& id) {
  db.run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Shop', '2025-01-01T00:00:00Z')",
         {id});
}

// Walks one empty database up the list a step at a time, checking each probe on both sides of its
// own migration. A probe that held too early would let adoption skip a migration that had not run;
// one that failed afterwards would stop adoption short.
TEST(MigrationList, IsConsecutiveAndEveryProbeIsMadeByItsOwnMigration) {
  TempDatabase t(TempDatabase::Schema::Empty);
  const std::regex snake("^[a-z][a-z0-9_]*$");
  for (std::size_t i = 0; i < MIGRATIONS.size(); ++i) {
    const Migration& m = MIGRATIONS[i];
    SCOPED_TRACE(m.version);
    // Stops the test at once on a gap or a repeated number, because upTo and the direct indexing
    // in later tests turn a version into a position. The entry at i = 0 must be version 1.
    ASSERT_EQ(m.version, static_cast<int>(i) + 1);
    EXPECT_TRUE(std::regex_match(m.name, snake));
    // Versions 13 and 47 carry no SQL and no probe table. They still count as versions, so the
    // numbering stays without gaps, and the two checks below require SQL and probe to be absent
    // together.
    const bool empty = m.version == 13 || m.version == 47;
    EXPECT_EQ(empty, std::string(m.sql).empty());
    EXPECT_EQ(empty, m.probe.table == nullptr);
    // An empty migration has nothing that could be missing beforehand, so the check before it is
    // left out. The check after it still applies: a probe without a table has to count as holding.
    if (!empty) {
      EXPECT_FALSE(probeHolds(t.db(), m.probe)) << "before its migration";
    }
    // The previous pass left the database at the version before, so this call has just one
    // migration to run. That is what ties the probe's change from false to true to this migration
    // and no other.
    EXPECT_EQ(migrate(t.db(), upTo(m.version)), m.version);
    EXPECT_TRUE(probeHolds(t.db(), m.probe)) << "after its migration";
  }
  // The constant and the list are kept apart, so adding a migration means raising SCHEMA_VERSION
  // too.
  EXPECT_EQ(MIGRATIONS.back().version, SCHEMA_VERSION);
}

TEST(Migrate, FreshFileReachesTheWholeSchemaOneTransactionAMigration) {
  TempDatabase t(TempDatabase::Schema::Empty);
  const std::int64_t sync = t.db().queryOne("PRAGMA synchronous")->integer("synchronous");
  CommitCounter commits(t.db());
  EXPECT_EQ(migrate(t.db()), SCHEMA_VERSION);
  EXPECT_EQ(t.db().queryOne("PRAGMA synchronous")->integer("synchronous"), sync)
      << "the connection's durability is put back";
  EXPECT_EQ(readUserVersion(t.db()), 97);
  // 97 versions give 97 commits, so the empty versions 13 and 47 take a transaction each as well.
  // Fewer would mean migrations sharing a transaction, and a failure could then undo more than its
  // own step.
  EXPECT_EQ(commits.count, 97);

  EXPECT_EQ(namesOf(t.db(), "table"), EXPECTED_TABLES);
  EXPECT_EQ(namesOf(t.db(), "index"), EXPECTED_INDEXES);
  EXPECT_EQ(namesOf(t.db(), "trigger"),
            (std::set<std::string>{"audit_log_no_delete", "audit_log_no_update"}));
  // No migration leaves a view behind, so a first view needs an expected set of its own here.
  EXPECT_EQ(namesOf(t.db(), "view"), std::set<std::string>{});
  // The two sizes guard the lists themselves. If a name is pasted twice the set shrinks silently,
  // and the literal count shows it.
  EXPECT_EQ(EXPECTED_TABLES.size(), 137u);
  EXPECT_EQ(EXPECTED_INDEXES.size(), 138u);
}

// Covers a database that has every table but no recorded version. Running the migrations again on
// it would collide with what is there, so the probes have to carry it from 0 to 97 without any
// migration being run.
TEST(Migrate, FullyBuiltUnversionedDatabaseIsAdoptedAndRunsNothing) {
  TempDatabase t;
  const std::string before = schemaText(t.db());
  // Only the number in the file header is reset; tables and rows stay. This comes after the schema
  // text is taken and before the counter is attached, so the counter sees nothing but the work of
  // migrate.
  t.db().exec("PRAGMA user_version = 0");
  CommitCounter commits(t.db());
  EXPECT_EQ(migrate(t.db()), 97);
  // The stored version goes from 0 to 97 while the count stays at 0, so the version written by
  // adoption is not expected to reach the commit hook. A count above 0 would mean that a migration
  // had been run.
  EXPECT_EQ(commits.count, 0);
  EXPECT_EQ(readUserVersion(t.db()), 97);
  EXPECT_EQ(schemaText(t.db()), before);
}

// Adoption starts from the stored version and moves forward while the next migration's probe
// holds. The version it reaches decides where migrate begins, so stopping too late would leave out
// tables for good.
TEST(Migrate, AdoptionPassesTheEmptyStepAndStopsAtTheFirstProbeThatFails) {
  struct Case {
    const char* what;
    int builtTo;  // migrations actually run
    int stored;   // what the header says
    int adopted;
  };
  // In the first case 13 is empty and passes, 14 finds its tables and 15 fails, giving 14. In the
  // second, 13 passes and 14 fails, giving 13. In the third, 1 to 46 hold, 47 passes and 48 fails,
  // giving 47. On a new file the first probe fails, so it stays at 0.
  const Case cases[] = {
      {"at 12 holding the mobile-money tables", 14, 12, 14},
      {"at 12 without them", 12, 12, 13},
      {"unversioned at 46, across empty step 47", 46, 0, 47},
      {"new and empty", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDatabase t(TempDatabase::Schema::Empty);
    migrate(t.db(), upTo(c.builtTo));
    t.db().exec("PRAGMA user_version = " + std::to_string(c.stored));
    // The adopted version is both returned and written to the file, and the next line checks the
    // written one. The migrate call after that must then finish the schema from there, which shows
    // that the adopted version was a usable starting point.
    EXPECT_EQ(adoptExistingSchema(t.db(), c.stored), c.adopted);
    EXPECT_EQ(readUserVersion(t.db()), c.adopted);
    EXPECT_EQ(migrate(t.db()), 97);
    EXPECT_EQ(namesOf(t.db(), "table"), EXPECTED_TABLES);
  }
}

TEST(Migrate, FailingMigrationStopsAtTheOneBeforeWithTheStatementsMessage) {
  TempDatabase t(TempDatabase::Schema::Empty);
  // Stops two short of the migration that will fail, so the run below first completes 39 and then
  // fails in 40. This shows that work finished earlier in the same run is kept.
  migrate(t.db(), upTo(38));
  // The built-in list is constant, so the test changes a copy. Position 39 holds version 40.
  std::vector<Migration> broken(MIGRATIONS.begin(), MIGRATIONS.end());
  // The first statement is valid and takes effect before the second one fails. Without it there
  // would be nothing to roll back, and the check for a leftover column would pass whatever the
  // runner did.
  broken[39].sql =
      "ALTER TABLE business ADD COLUMN logo_position TEXT;\n"
      "INSERT INTO no_such_table VALUES (1);";
  try {
    migrate(t.db(), broken);
    FAIL() << "migration 40 should have failed";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("no such table: no_such_table"));
  }
  // Version 39 was committed with its own transaction and stands. If the version were raised
  // before the SQL had succeeded, this would read 40 and the next start would skip the failed
  // migration.
  EXPECT_EQ(readUserVersion(t.db()), 39);
  EXPECT_TRUE(probeHolds(t.db(), {"staff", "permissions"}));
  // SQLite can roll back ALTER TABLE like any other change, so the column from the first statement
  // must be gone. If it stayed, the real migration 40 could not add it on the next start.
  EXPECT_FALSE(probeHolds(t.db(), {"business", "logo_position"})) << "40 left something behind";
  EXPECT_FALSE(probeHolds(t.db(), {"estimate"})) << "a later migration ran";

  // The next start begins again at the failed migration.
  EXPECT_EQ(migrate(t.db()), 97);
  EXPECT_EQ(namesOf(t.db(), "table"), EXPECTED_TABLES);
}

// A stored version above the newest one known here means tables this build cannot judge. The
// runner returns the number it found, runs nothing and does not lower it. The 98 is SCHEMA_VERSION
// plus one and has to move up with every added migration, as do the 97s in the other tests.
TEST(Migrate, DatabaseFromANewerBuildIsLeftAsItIs) {
  TempDatabase t(TempDatabase::Schema::Empty);
  t.db().exec("PRAGMA user_version = 98");
  CommitCounter commits(t.db());
  EXPECT_EQ(migrate(t.db()), 98);
  EXPECT_EQ(commits.count, 0);
  EXPECT_EQ(readUserVersion(t.db()), 98);
  EXPECT_EQ(namesOf(t.db(), "table"), std::set<std::string>{});
}

// The command answers with an exit code, 0 for success and 1 for failure. The bare version goes to
// the first stream and everything meant for a person to the second, so a caller can read the
// version without parsing sentences.
TEST(MigrateCommand, PrintsTheVersionOrTheError) {
  TempDatabase t(TempDatabase::Schema::Empty);
  const std::string file = (t.folder() / "by-hand.db").string();
  std::ostringstream out, err;
  EXPECT_EQ(migrateFileCommand(file, out, err), 0);
  EXPECT_EQ(out.str(), "97\n");
  EXPECT_EQ(err.str(), "There was no database at " + file + ", so a new one was created there.\n");

  // A second run on the same file finds it there and already at 97, so it prints the version again
  // but no notice. The notice belongs to creating the file, which can reveal a mistyped path.
  std::ostringstream again, quiet;
  EXPECT_EQ(migrateFileCommand(file, again, quiet), 0);
  EXPECT_EQ(again.str(), "97\n");
  EXPECT_EQ(quiet.str(), "");

  std::ostringstream out2, err2;
  // The folder "missing" does not exist and is not created, so opening the file fails. Nothing may
  // be printed to the first stream then, or a caller could take it for a version.
  const std::string nowhere = (t.folder() / "missing" / "x.db").string();
  EXPECT_EQ(migrateFileCommand(nowhere, out2, err2), 1);
  EXPECT_EQ(out2.str(), "");
  EXPECT_THAT(err2.str(), HasSubstr("No database could be created at " + nowhere + ": "));

  // A file that is refused is left byte for byte as it was, not switched to WAL first.
  const std::filesystem::path refused = t.folder() / "not-a-shop.db";
  // A file filled with one letter lacks the header that SQLite files begin with, so it cannot be
  // opened as a database. The comparison below covers all 4096 bytes, so even a small header
  // change would be noticed.
  const std::string text(4096, 'x');
  { std::ofstream(refused, std::ios::binary) << text; }
  std::ostringstream out3, err3;
  EXPECT_EQ(migrateFileCommand(refused.string(), out3, err3), 1);
  EXPECT_THAT(err3.str(), HasSubstr("could not be migrated, and it was left as it was: "));
  std::ifstream back(refused, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), text);
  // The name with ".migrating" added must not exist after a refusal either, so a failed run leaves
  // no second file beside the first.
  EXPECT_FALSE(std::filesystem::exists(refused.string() + ".migrating"));
}

TEST(AuditTrail, TriggersRefuseUpdateAndDeleteWithTheirTexts) {
  TempDatabase t;
  addBusiness(t.db(), "b1");
  // SQLite triggers fire once for each affected row, so on an empty table the UPDATE and DELETE
  // below would succeed without touching anything. This row gives them something to refuse.
  t.db().run(
      "INSERT INTO audit_log (id, business_id, at, action, detail) "
      "VALUES ('a1', 'b1', '2025-01-01T00:00:00Z', 'login', 'first')");
  struct Case {
    const char* sql;
    std::string_view message;
  };
  // The two updates differ on purpose: one changes a filled column in all rows, the other an empty
  // column in one chosen row. Both must be refused, so filling in a value later counts as a change
  // too.
  const Case cases[] = {
      {"UPDATE audit_log SET detail = 'changed'", AUDIT_LOG_NO_UPDATE_MESSAGE},
      {"UPDATE audit_log SET outcome = 'done' WHERE id = 'a1'", AUDIT_LOG_NO_UPDATE_MESSAGE},
      {"DELETE FROM audit_log", AUDIT_LOG_NO_DELETE_MESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      t.db().run(c.sql);
      ADD_FAILURE() << "the statement ran";
    } catch (const SqlError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string(c.message)));
    }
  }
  // The texts are also checked word for word, because the loop only compares the triggers with the
  // constants and would still pass if both were changed together.
  EXPECT_EQ(AUDIT_LOG_NO_UPDATE_MESSAGE, "The audit trail cannot be changed.");
  EXPECT_EQ(AUDIT_LOG_NO_DELETE_MESSAGE, "Nothing can be removed from the audit trail.");
  // An error alone does not show that nothing was written, so the row is read back: the detail is
  // still the first one and the outcome still null.
  const auto row = t.db().queryOne("SELECT detail, outcome FROM audit_log WHERE id = 'a1'");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("detail"), "first");
  EXPECT_TRUE(row->isNull("outcome"));

  // Restoring a backup drops and re-creates them with the same text.
  t.db().transaction([](DbHandle& tx) {
    // Both triggers are dropped and made again inside one transaction, so a failure in between
    // brings the old ones back and the table is not left open to changes. The DELETE afterwards
    // shows that the new ones work.
    tx.exec("DROP TRIGGER audit_log_no_update; DROP TRIGGER audit_log_no_delete;");
    tx.exec(AUDIT_LOG_TRIGGERS_SQL);
  });
  EXPECT_THROW(t.db().run("DELETE FROM audit_log"), SqlError);
}

TEST(AuditTrail, Migration57FillsNamesAndCategoriesOfOlderRows) {
  TempDatabase t(TempDatabase::Schema::Empty);
  // Stops just before version 57, so the rows below are written in the older shape and the
  // migration has something to fill in.
  migrate(t.db(), upTo(56));
  addBusiness(t.db(), "b1");
  t.db().exec(
      "INSERT INTO staff (id, business_id, name, pin_hash, role) VALUES "
      "('s1', 'b1', 'Tendai', 'h', 'cashier'), ('s2', 'b1', 'Rudo', 'h', 'owner')");
  struct Case {
    const char* action;
    const char* entity;
    const char* category;
  };
  // For some actions the action decides even against the entity: a refund on a customer goes to
  // "sales" and a reprint of a sale to "documents". For "edit" the entity decides, so a supplier
  // gives "customers" and a fiscal_day gives "fiscal". A login without an entity ends up under
  // "settings".
  const Case cases[] = {
      {"config_change", "product", "products"}, {"refund", "customer", "sales"},
      {"shift_close", nullptr, "shifts"},       {"opening_balances", nullptr, "money"},
      {"desk_lockout", nullptr, "people"},      {"restore", nullptr, "system"},
      {"reprint", "sale", "documents"},         {"edit", "supplier", "customers"},
      {"edit", "estimate", "documents"},        {"edit", "mobile_payment", "sales"},
      {"edit", "shift", "shifts"},              {"edit", "fx_rate", "money"},
      {"edit", "depreciation", "money"},        {"edit", "fiscal_day", "fiscal"},
      {"edit", "staff", "people"},              {"edit", "desk_service", "system"},
      {"edit", "business", "settings"},         {"login", nullptr, "settings"},
  };
  // The counter turns the position of a case into its row id, "a1" to "a18". It starts again from
  // 0 before the second loop, so both loops must go through the cases in the same order.
  int n = 0;
  for (const Case& c : cases) {
    t.db().run(
        "INSERT INTO audit_log (id, business_id, at, action, staff_id, approved_by_id, entity) "
        "VALUES (?1, 'b1', '2025-01-01T00:00:00Z', ?2, 's1', 's2', ?3)",
        {"a" + std::to_string(++n), std::string(c.action),
         c.entity ? Value(std::string(c.entity)) : null()});
  }
  // Runs through to the newest version, not just to 57, so the filled values also have to survive
  // every later migration.
  migrate(t.db());
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + (c.entity ? c.entity : "-"));
    const auto row = t.db().queryOne("SELECT * FROM audit_log WHERE id = ?1",
                                     {"a" + std::to_string(++n)});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("category"), c.category);
    // The names are looked up through the two staff ids: 's1' gives Tendai with the role cashier,
    // and the approver 's2' gives Rudo. The outcome stays null, since nothing in the older rows
    // tells what it was.
    EXPECT_EQ(row->text("staff_name"), "Tendai");
    EXPECT_EQ(row->text("staff_role"), "cashier");
    EXPECT_EQ(row->text("approver_name"), "Rudo");
    EXPECT_TRUE(row->isNull("outcome"));
  }
}

// The restore recreates the triggers from a constant while the migration carries its own script,
// so the two texts must agree to the last byte, line ends included. The triggers have to come last
// in the script: an UPDATE of older rows placed after them would be refused.
TEST(AuditTrail, Migration57EndsWithTheTriggersTheRestoreReuses) {
  const std::string script = MIGRATIONS[56].sql;
  const std::string triggers = AUDIT_LOG_TRIGGERS_SQL;
  // The sizes are unsigned, so a script shorter than the triggers would make the subtraction below
  // wrap round to a huge position and substr would throw. The assertion ends the test first with a
  // readable message.
  ASSERT_GE(script.size(), triggers.size());
  EXPECT_EQ(script.substr(script.size() - triggers.size()), triggers);
  EXPECT_THAT(triggers, HasSubstr("'The audit trail cannot be changed.'"));
  EXPECT_THAT(triggers, HasSubstr("'Nothing can be removed from the audit trail.'"));
}

// The accounts later migrations add to every business that lacks the code.
TEST(Migrate, AddsMissingAccountsToEveryBusinessWithIdsMadeInSql) {
  TempDatabase t(TempDatabase::Schema::Empty);
  // Version 20 is the last before the first of the migrations that add accounts, which is 21, so
  // both businesses are there when each of them runs.
  migrate(t.db(), upTo(20));
  addBusiness(t.db(), "b1");
  addBusiness(t.db(), "b2");
  // Business b1 already uses code 6200 under its own name. The migration must leave this row alone
  // and add no second one, while b2, which lacks the code, gets the standard account.
  t.db().run(
      "INSERT INTO account (id, business_id, code, name, type, is_system, active) "
      "VALUES ('mine', 'b1', '6200', 'Depreciation of plant', 'expense', 1, 1)");
  migrate(t.db());

  // There are two shapes of id because SQL makes them in two ways: 32 hex digits without dashes
  // for accounts from migration 21, and the form of a version 4 UUID for the later ones. The
  // fromMigration field of a case only selects which pattern applies.
  const std::regex hex32("^[0-9a-f]{32}$");
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  struct Case {
    const char* code;
    const char* name;
    const char* type;
    const char* subtype;  // null: none
    int system;
    int fromMigration;
  };
  const Case cases[] = {
      {"1510", "Accumulated Depreciation", "asset", "non_current_asset", 1, 21},
      {"6200", "Depreciation", "expense", nullptr, 1, 21},
      {"4300", "Interest Received", "income", nullptr, 0, 26},
      {"6120", "IMTT (not deductible)", "expense", nullptr, 0, 26},
      {"6130", "Interest Paid", "expense", nullptr, 0, 26},
      {"4400", "Exchange Gain", "income", nullptr, 1, 28},
      {"6140", "Exchange Loss", "expense", nullptr, 1, 28},
      {"2300", "PAYE Payable", "liability", "current_liability", 1, 29},
      {"2310", "NSSA Payable", "liability", "current_liability", 1, 29},
      {"2320", "ZIMDEF Payable", "liability", "current_liability", 1, 29},
      {"2330", "Net Pay Payable", "liability", "current_liability", 1, 29},
      {"6015", "Employer NSSA and Levies", "expense", nullptr, 1, 29},
      {"1150", "Prepayments", "asset", "current_asset", 0, 33},
      {"6150", "Bad Debts", "expense", nullptr, 1, 59},
      {"1140", "Amounts Due from Staff", "asset", "current_asset", 1, 94},
      {"6125", "Tax Penalties and Interest (not deductible)", "expense", nullptr, 1, 94},
  };
  for (const Case& c : cases) {
    for (const char* business : {"b1", "b2"}) {
      SCOPED_TRACE(std::string(c.code) + " in " + business);
      const Rows rows = t.db().query("SELECT * FROM account WHERE business_id = ?1 AND code = ?2",
                                     {std::string(business), std::string(c.code)});
      // Exactly one row is required, so this catches an account that was not added as well as one
      // added twice. It also has to stop the test, because front() on an empty result is
      // undefined.
      ASSERT_EQ(rows.size(), 1u);
      const Row& a = rows.front();
      if (std::string(business) == "b1" && std::string(c.code) == "6200") {
        EXPECT_EQ(a.text("id"), "mine");
        EXPECT_EQ(a.text("name"), "Depreciation of plant");
        continue;
      }
      EXPECT_EQ(a.text("name"), c.name);
      EXPECT_EQ(a.text("type"), c.type);
      EXPECT_EQ(a.optText("subtype"), c.subtype ? std::optional<std::string>(c.subtype) : std::nullopt);
      EXPECT_EQ(a.integer("is_system"), c.system);
      EXPECT_EQ(a.integer("active"), 1);
      EXPECT_TRUE(std::regex_match(a.text("id"), c.fromMigration == 21 ? hex32 : uuid4)) << a.text("id");
    }
  }
  // 16 codes in 2 businesses make 32 accounts, with 'mine' standing in for the 6200 of b1.
  // Counting distinct ids shows that the SQL makes a new id for each row and not one for the whole
  // statement.
  EXPECT_EQ(t.db().queryOne("SELECT count(DISTINCT id) AS n FROM account")->integer("n"), 32);

  // Tax treatment set by migrations 62, 93 and 94.
  for (const char* code : {"6120", "6125"}) {
    const auto a = t.db().queryOne(
        "SELECT tax_add_back, tax_treatment FROM account WHERE business_id = 'b2' AND code = ?1",
        {std::string(code)});
    EXPECT_EQ(a->integer("tax_add_back"), 1) << code;
    EXPECT_EQ(a->text("tax_treatment"), "not_deductible") << code;
  }
  const auto other = t.db().queryOne(
      "SELECT tax_add_back, tax_treatment FROM account WHERE business_id = 'b2' AND code = '6130'");
  // Interest Paid is the counter-example: its add-back is 0 and its treatment null, so the
  // migrations must pick out accounts by code and not mark every expense.
  EXPECT_EQ(other->integer("tax_add_back"), 0);
  EXPECT_TRUE(other->isNull("tax_treatment"));
}

// What older rows get when a migration adds a column they need.
TEST(Migrate, BackFillsOlderRows) {
  TempDatabase t(TempDatabase::Schema::Empty);
  // Version 3 is old enough to lack the columns and the fx_rate table checked below, yet has all
  // the tables the rows need. The rows are chosen for their edge values: halves, a negative
  // quantity, a zero rate and one too small to keep.
  migrate(t.db(), upTo(3));
  t.db().exec(R"sql(
    INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2024-01-01T00:00:00Z');
    INSERT INTO branch (id, business_id, name, address) VALUES ('br1', 'b1', 'Main', 'Harare');
    INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES ('t1', 'br1', 'Till 1', 'f');
    INSERT INTO staff (id, business_id, name, pin_hash, role) VALUES
      ('s1', 'b1', 'Owner', 'h', 'owner'), ('s2', 'b1', 'Manager', 'h', 'manager'),
      ('s3', 'b1', 'Cashier', 'h', 'cashier');
    INSERT INTO product (id, business_id, sku, name, cost_price, selling_price, active)
      VALUES ('p1', 'b1', 'A1', 'Bread', 100, 155, 1);
    INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency,
                      subtotal, vat_total, grand_total)
      VALUES ('x1', 'b1', 'br1', 't1', 's3', '2024-01-02T10:00:00Z', 'USD', 1000, 155, 1155);
    INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code,
                                vat_amount, line_total) VALUES
      ('l1', 'x1', 'p1', 2.5, 100, 'standard', 155, 405),
      ('l2', 'x1', 'p1', 0.0005, 100, 'zero-rated', 0, 100),
      ('l3', 'x1', 'p1', 1, 100, 'exempt', 0, 100),
      ('l4', 'x1', 'p1', 1, 100, 'standard', 0, 100);
    INSERT INTO payment (id, sale_id, method, amount, currency) VALUES
      ('y1', 'x1', 'cash', 1000, 'USD'), ('y2', 'x1', 'cash', 4000, 'ZWG');
    INSERT INTO inventory (product_id, branch_id, quantity_on_hand, reorder_level)
      VALUES ('p1', 'br1', 12.3456, 1.0005);
    INSERT INTO stock_layer (id, product_id, branch_id, received_at, qty_received, qty_remaining,
                             unit_cost) VALUES ('k1', 'p1', 'br1', '2024-01-01', 3.25, -1.5, 100);
    INSERT INTO stock_consumption (id, sale_line_id, layer_id, qty, unit_cost)
      VALUES ('c1', 'l1', 'k1', 0.75, 100);
    INSERT INTO exchange_rate (id, business_id, date, from_currency, to_currency, rate, created_by)
      VALUES ('r1', 'b1', '2024-01-02', 'USD', 'ZWG', 25.1234567, 's1'),
             ('r2', 'b1', '2024-01-03', 'USD', 'ZWG', 0, 's1'),
             ('r3', 'b1', '2024-01-04', 'USD', 'ZWG', 0.0000001, 's1');
  )sql");
  migrate(t.db());

  const Rows rates = t.db().query("SELECT * FROM fx_rate");
  // Three old rates go in and one comes out. The rate of 0 is dropped, and 0.0000001 times
  // 1,000,000 is 0.1, which rounds to 0; fx_rate refuses a numerator of 0, so carrying either over
  // would make the migration fail.
  ASSERT_EQ(rates.size(), 1u);
  const Row& r = rates.front();
  EXPECT_EQ(r.text("id"), "r1");
  EXPECT_EQ(r.text("business_id"), "b1");
  EXPECT_EQ(r.text("from_currency"), "USD");
  EXPECT_EQ(r.text("to_currency"), "ZWG");
  // The decimal rate becomes a fraction over one million: 25.1234567 times 1,000,000 is
  // 25,123,456.7, rounded to 25,123,457. The seventh decimal is lost in this.
  EXPECT_EQ(r.integer("numerator"), 25123457);
  EXPECT_EQ(r.integer("denominator"), 1000000);
  EXPECT_EQ(r.text("effective_from"), "2024-01-02");
  EXPECT_TRUE(r.isNull("effective_to"));
  EXPECT_EQ(r.text("source"), "migrated");
  EXPECT_EQ(r.text("entered_by"), "s1");
  EXPECT_EQ(r.integer("locked"), 0);
  EXPECT_FALSE(r.text("created_at").empty());

  auto one = [&](const std::string& sql) { return *t.db().queryOne(sql); };
  // Payment y1 is in USD like its sale, so its amount is taken over unchanged. Payment y2 is in
  // ZWG and stays null, although a rate for that day exists: the migration does not work out an
  // amount nobody recorded.
  EXPECT_EQ(one("SELECT amount_base FROM payment WHERE id = 'y1'").integer("amount_base"), 1000);
  EXPECT_TRUE(one("SELECT amount_base FROM payment WHERE id = 'y2'").isNull("amount_base"));

  struct Line {
    const char* id;
    std::optional<std::int64_t> rate;
    std::int64_t milli;
  };
  // The rate follows the VAT code and whether tax was charged: standard with tax gives 1550 (15.5
  // %), standard without tax 0, zero-rated 0 and exempt null. It is not derived from the amounts,
  // as 155 on 250 for l1 would give 6200. Quantities become thousandths: 2.5 is 2500, and 0.0005
  // is 0.5, rounded up to 1.
  for (const Line& l : {Line{"l1", 1550, 2500}, Line{"l2", 0, 1}, Line{"l3", std::nullopt, 1000},
                        Line{"l4", 0, 1000}}) {
    SCOPED_TRACE(l.id);
    const Row row = *t.db().queryOne(
        "SELECT vat_rate_basis_points, quantity_milli FROM sale_line_item WHERE id = ?1",
        {std::string(l.id)});
    EXPECT_EQ(row.optInteger("vat_rate_basis_points"), l.rate);
    EXPECT_EQ(row.integer("quantity_milli"), l.milli);
  }
  const Row inv = one("SELECT * FROM inventory");
  // Stock is rounded to the nearest thousandth, not cut off: 12.3456 gives 12,345.6 and so 12346,
  // and 1.0005 gives 1000.5 and so 1001. The remaining -1.5 of the layer below keeps its sign as
  // -1500.
  EXPECT_EQ(inv.integer("quantity_on_hand_milli"), 12346);
  EXPECT_EQ(inv.integer("reorder_level_milli"), 1001);
  const Row layer = one("SELECT * FROM stock_layer");
  EXPECT_EQ(layer.integer("qty_received_milli"), 3250);
  EXPECT_EQ(layer.integer("qty_remaining_milli"), -1500);
  EXPECT_EQ(one("SELECT qty_milli FROM stock_consumption").integer("qty_milli"), 750);

  // Access to the desk is derived from the role once, during the migration: owner and manager get
  // 1, a cashier 0.
  for (const auto& [id, desk] : {std::pair{"s1", 1}, std::pair{"s2", 1}, std::pair{"s3", 0}}) {
    EXPECT_EQ(t.db().queryOne("SELECT may_use_desk FROM staff WHERE id = ?1", {std::string(id)})
                  ->integer("may_use_desk"),
              desk)
        << id;
  }
}

// Keys, uniqueness, checks and cascades the schema itself enforces.
TEST(Schema, RefusesWhatItsKeysAndChecksForbid) {
  TempDatabase t;
  // These are the rows the cases below refer to or collide with. Parents come before children
  // because foreign keys are enforced on this connection, as the two cases with a missing parent
  // show.
  t.db().exec(R"sql(
    INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2024-01-01T00:00:00Z'),
                                                     ('b2', 'Other', '2024-01-01T00:00:00Z');
    INSERT INTO branch (id, business_id, name, address) VALUES ('br1', 'b1', 'Main', 'Harare');
    INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES ('t1', 'br1', 'Till 1', 'f');
    INSERT INTO staff (id, business_id, name, pin_hash) VALUES ('s1', 'b1', 'Owner', 'h');
    INSERT INTO product (id, business_id, sku, name) VALUES ('p1', 'b1', 'A1', 'Bread');
    INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency,
                      subtotal, vat_total, grand_total)
      VALUES ('x1', 'b1', 'br1', 't1', 's1', '2024-01-02T10:00:00Z', 'USD', 100, 0, 100);
    INSERT INTO account (id, business_id, code, name, type) VALUES ('a1', 'b1', '1000', 'Cash', 'asset');
    INSERT INTO hs_code (id, business_id, code, description) VALUES ('h1', 'b1', '1905', 'Bread');
    INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter,
        receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date,
        payload_json, created_at)
      VALUES ('f1', 'x1', 'b1', 't1', 1, 1, 'INV-1', 'USD', 100, '2024-01-02', '{}', 'now');
    INSERT INTO recipe (id, business_id, product_id, created_at) VALUES ('rc1', 'b1', 'p1', 'now');
    INSERT INTO table_order (id, business_id, branch_id, number, opened_at)
      VALUES ('o1', 'b1', 'br1', 1, 'now');
  )sql");

  struct Case {
    const char* what;
    const char* sql;
    const char* refusal;  // null: accepted
  };
  // The cases share one database, so accepted rows stay for those that follow. Each refused
  // statement should break just the rule it names. The recipe making nothing uses 'p2', which
  // clashes with no other recipe but does not exist either; the CHECK still answers, since SQLite
  // tests it while inserting and foreign keys only at the end of the statement.
  const Case cases[] = {
      {"second account code in one business",
       "INSERT INTO account (id, business_id, code, name, type) VALUES ('a2', 'b1', '1000', 'Till', 'asset')",
       "UNIQUE constraint failed"},
      {"the same code in another business",
       "INSERT INTO account (id, business_id, code, name, type) VALUES ('a3', 'b2', '1000', 'Cash', 'asset')",
       nullptr},
      {"second hs_code with one code",
       "INSERT INTO hs_code (id, business_id, code, description) VALUES ('h2', 'b1', '1905', 'Cake')",
       "UNIQUE constraint failed"},
      {"second fiscal_receipt for one sale",
       "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, "
       "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, "
       "payload_json, created_at) VALUES ('f2', 'x1', 'b1', 't1', 2, 2, 'INV-2', 'USD', 100, "
       "'2024-01-02', '{}', 'now')",
       "UNIQUE constraint failed: fiscal_receipt.sale_id"},
      {"sale line for a missing product",
       "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, "
       "vat_amount, line_total) VALUES ('l9', 'x1', 'nope', 1, 100, 'standard', 0, 100)",
       "FOREIGN KEY constraint failed"},
      {"branch of a missing business",
       "INSERT INTO branch (id, business_id, name, address) VALUES ('br9', 'nope', 'X', 'Y')",
       "FOREIGN KEY constraint failed"},
      {"fx_rate numerator 0",
       "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, "
       "effective_from, created_at) VALUES ('r1', 'b1', 'USD', 'ZWG', 0, 1, '2024-01-01', 'now')",
       "CHECK constraint failed"},
      {"fx_rate denominator below 0",
       "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, "
       "effective_from, created_at) VALUES ('r2', 'b1', 'USD', 'ZWG', 25, -1, '2024-01-01', 'now')",
       "CHECK constraint failed"},
      {"fx_rate of 25/1",
       "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, "
       "effective_from, created_at) VALUES ('r3', 'b1', 'USD', 'ZWG', 25, 1, '2024-01-01', 'now')",
       nullptr},
      {"buying unit holding nothing",
       "INSERT INTO buying_unit (id, business_id, product_id, name, contents_milli) "
       "VALUES ('u1', 'b1', 'p1', 'Crate', 0)",
       "CHECK constraint failed"},
      {"recipe making nothing",
       "INSERT INTO recipe (id, business_id, product_id, makes_milli, created_at) "
       "VALUES ('rc2', 'b1', 'p2', 0, 'now')",
       "CHECK constraint failed"},
      {"second recipe for one product",
       "INSERT INTO recipe (id, business_id, product_id, created_at) VALUES ('rc3', 'b1', 'p1', 'now')",
       "UNIQUE constraint failed"},
      {"recipe line of no quantity",
       "INSERT INTO recipe_line (id, recipe_id, ingredient_id, qty_milli, unit) "
       "VALUES ('rl1', 'rc1', 'p1', 0, 'kg')",
       "CHECK constraint failed"},
      {"recipe line with yield 0",
       "INSERT INTO recipe_line (id, recipe_id, ingredient_id, qty_milli, unit, yield_bp) "
       "VALUES ('rl2', 'rc1', 'p1', 500, 'kg', 0)",
       "CHECK constraint failed"},
      {"recipe line with yield above 100 %",
       "INSERT INTO recipe_line (id, recipe_id, ingredient_id, qty_milli, unit, yield_bp) "
       "VALUES ('rl3', 'rc1', 'p1', 500, 'kg', 10001)",
       "CHECK constraint failed"},
      {"recipe line at the default full yield",
       "INSERT INTO recipe_line (id, recipe_id, ingredient_id, qty_milli, unit) "
       "VALUES ('rl4', 'rc1', 'p1', 500, 'kg')",
       nullptr},
      {"order line below zero",
       "INSERT INTO order_line (id, order_id, product_id, unit_price, qty_milli, added_at) "
       "VALUES ('ol1', 'o1', 'p1', 100, -1, 'now')",
       "CHECK constraint failed"},
      {"order line of zero (all taken off)",
       "INSERT INTO order_line (id, order_id, product_id, unit_price, qty_milli, added_at) "
       "VALUES ('ol2', 'o1', 'p1', 100, 0, 'now')",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(t.db().run(c.sql));
      continue;
    }
    try {
      t.db().run(c.sql);
      ADD_FAILURE() << "accepted";
    } catch (const SqlError& e) {
      // Only the start of SQLite's message is compared in most cases. The one for the fiscal
      // receipt also names the column, so a clash on another unique key would not pass for it.
      EXPECT_THAT(e.what(), HasSubstr(c.refusal));
    }
  }
  // Both values come from column defaults, as neither insert names them: 10000 is a yield of 100 %
  // in hundredths of a percent, and 1000 is one whole unit in thousandths. The first line needs
  // the 'rl4' case to have been accepted above.
  EXPECT_EQ(t.db().queryOne("SELECT yield_bp FROM recipe_line WHERE id = 'rl4'")->integer("yield_bp"),
            10000);
  EXPECT_EQ(t.db().queryOne("SELECT makes_milli FROM recipe WHERE id = 'rc1'")->integer("makes_milli"),
            1000);
}

TEST(Schema, AdjustmentLinesGoWithTheirAdjustment) {
  TempDatabase t;
  t.db().exec(R"sql(
    INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2024-01-01T00:00:00Z');
    INSERT INTO month_adjustment (id, business_id, period, kind, narrative, stands, sequence, created_at)
      VALUES ('m1', 'b1', '2024-03', 'accrual', 'Rent', 'month', 1, 'now'),
             ('m2', 'b1', '2024-03', 'accrual', 'Power', 'month', 2, 'now');
    INSERT INTO month_adjustment_line (id, adjustment_id, account_code, debit) VALUES
      ('ml1', 'm1', '6000', 500), ('ml2', 'm1', '2200', 0), ('ml3', 'm2', '6020', 100);
    INSERT INTO year_end_adjustment (id, business_id, year_end, kind, narrative, sequence, created_at)
      VALUES ('y1', 'b1', '2024-12-31', 'accrual', 'Audit fee', 1, 'now');
    INSERT INTO year_end_adjustment_line (id, adjustment_id, account_code, credit)
      VALUES ('yl1', 'y1', '2200', 900);
  )sql");
  // Only the two parent rows are deleted; the schema has to remove ml1, ml2 and yl1 by cascade.
  // Line ml3 belongs to m2 and must remain, so emptying the whole table would fail as well.
  t.db().run("DELETE FROM month_adjustment WHERE id = 'm1'");
  t.db().run("DELETE FROM year_end_adjustment WHERE id = 'y1'");
  const Rows left = t.db().query(
      "SELECT id FROM month_adjustment_line UNION ALL SELECT id FROM year_end_adjustment_line");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().text("id"), "ml3");

  // A schedule's month is made once: a second adjustment for it is refused, free ones are not.
  t.db().exec(
      "INSERT INTO month_schedule (id, business_id, kind, narrative, amount_minor, first_period, "
      "debit_code, credit_code, created_at) VALUES ('sch', 'b1', 'prepayment', 'Insurance', 1200, "
      "'2024-01', '1150', '1010', 'now')");
  // One statement serves all four inserts, so they differ only in id and schedule. Period and
  // sequence stay the same throughout, and since the free adjustments are accepted with them, the
  // refusal can only come from the repeated schedule.
  const char* insert =
      "INSERT INTO month_adjustment (id, business_id, period, kind, narrative, stands, schedule_id, "
      "sequence, created_at) VALUES (?1, 'b1', '2024-04', 'prepayment', 'Insurance', 'month', ?2, "
      "3, 'now')";
  t.db().run(insert, {std::string("s1"), std::string("sch")});
  EXPECT_THROW(t.db().run(insert, {std::string("s2"), std::string("sch")}), SqlError);
  // Two adjustments without a schedule fit into the same month, because SQLite treats nulls as
  // different from one another in a unique index.
  EXPECT_NO_THROW(t.db().run(insert, {std::string("f1"), null()}));
  EXPECT_NO_THROW(t.db().run(insert, {std::string("f2"), null()}));
}

}  // namespace
}  // namespace kestro::data
