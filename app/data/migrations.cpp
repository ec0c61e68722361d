/*
 * Brings a database from the version in its header to the last one in a list of migrations.
 * `migrate` reads the stored number, lets `adoptExistingSchema` raise it while the probes find the
 * later objects already there, then runs what is still pending in ascending order. Each script and
 * its new version number go through one transaction, so the number and the tables move together.
 * The connection's sync level is lowered for that loop and put back when it ends, also when a
 * script throws.
 */
#include "app/data/migrations.h"

#include <cstdint>
#include <exception>
#include <string>

#include "app/data/migration_scripts.h"

namespace kestro::data {

namespace {

// Versions 13 and 47 change nothing; they keep their numbers so that a stored version means the
// same in every database.
constexpr const char* EMPTY_STEP = "";

// Callable inside or outside a transaction: `user_version` lives in the database file's header, so
// a rollback takes the change back with everything else. `migrate` depends on that, while adoption
// calls it on its own.
void storeVersion(DbHandle& db, int version) {
  // PRAGMA takes no parameters; the number is our own, never outside input.
  db.exec("PRAGMA user_version = " + std::to_string(version) + ";");
}

// While migrations run, commits need not wait for the disk. In WAL mode a commit lost to a power
// cut rolls back whole, script and version together, and the next start simply runs that
// migration again; so the file is never left between versions. The connection's own setting is
// put back afterwards.
class RelaxedSyncDuringMigration {
 public:
  // Lowers the level only when the journal is WAL and the level is above NORMAL, and keeps the old
  // value for the destructor. On each early return or exception `previous_` stays at -1, which
  // tells the destructor that there is nothing to undo.
  explicit RelaxedSyncDuringMigration(DbHandle& db) : db_(db) {
    try {
      const Rows mode = db_.query("PRAGMA journal_mode");
      // With a rollback journal NORMAL gives weaker protection against a power cut than it does in
      // WAL, so the other journal modes keep their level.
      if (mode.empty() || mode.front().text("journal_mode") != "wal") return;
      const Rows sync = db_.query("PRAGMA synchronous");
      // SQLite numbers the levels OFF 0, NORMAL 1, FULL 2 and EXTRA 3. At 0 or 1 the change below
      // would raise the level or do nothing, so the connection is left alone.
      if (sync.empty() || sync.front().integer("synchronous") <= 1) return;
      const std::int64_t current = sync.front().integer("synchronous");
      db_.exec("PRAGMA synchronous = NORMAL;");
      // Set only after the exec above has succeeded. Setting it earlier would make the destructor
      // restore a level that was not changed.
      previous_ = current;
    } catch (const std::exception&) {
      // Inside an enclosing transaction SQLite refuses the change; migrating at full
      // durability is merely slower.
    }
  }
  // Runs when `migrate` returns and also while an exception from a script unwinds through it. An
  // exception leaving a destructor would end the program, so the restore catches everything.
  ~RelaxedSyncDuringMigration() {
    if (previous_ <= 1) return;
    try {
      db_.exec("PRAGMA synchronous = " + std::to_string(previous_) + ";");
    } catch (...) {
      // The setting only affects how soon commits reach the disk; failing to restore it must
      // not hide the migration's own outcome.
    }
  }
  RelaxedSyncDuringMigration(const RelaxedSyncDuringMigration&) = delete;
  RelaxedSyncDuringMigration& operator=(const RelaxedSyncDuringMigration&) = delete;

 private:
  DbHandle& db_;
  std::int64_t previous_ = -1;
};

}  // namespace

// A new migration needs its row here and a higher SCHEMA_VERSION together. With a row too many the
// array does not compile; with one too few the last entry is zero-filled, and `migrate`, which
// compares with the last version, would return at once. A probe must name something no earlier
// script creates: `business` dates from version 1, so version 5 names its column
// `receipt_printer`, while version 7 can name the new table `fiscal_receipt`.
const std::array<Migration, SCHEMA_VERSION> MIGRATIONS = {{
    {1, "base_schema", scripts::SQL_001, {"business"}},
    {2, "accounting_and_costing", scripts::SQL_002, {"account"}},
    {3, "commercial_hardening", scripts::SQL_003, {"audit_log"}},
    {4, "rational_fx_and_tender_currency", scripts::SQL_004, {"fx_rate"}},
    {5, "receipt_printer_setting", scripts::SQL_005, {"business", "receipt_printer"}},
    {6, "company_logo", scripts::SQL_006, {"business", "logo"}},
    {7, "fiscal_foundation", scripts::SQL_007, {"fiscal_receipt"}},
    {8, "quantity_thousandths", scripts::SQL_008, {"stock_layer", "qty_remaining_milli"}},
    {9, "device_key_and_signature", scripts::SQL_009, {"till", "device_private_key"}},
    {10, "fdms_response_fields", scripts::SQL_010, {"fiscal_receipt", "fdms_receipt_id"}},
    {11, "tin_buyer_and_acknowledgements", scripts::SQL_011, {"business", "tin"}},
    {12, "device_config", scripts::SQL_012, {"till", "applicable_taxes_json"}},
    {13, "empty_step", EMPTY_STEP, {}},
    {14, "mobile_money", scripts::SQL_014, {"mobile_payment"}},
    {15, "merchant_number", scripts::SQL_015, {"mobile_money_config", "merchant_number"}},
    {16, "mobile_base_url", scripts::SQL_016, {"mobile_money_config", "base_url"}},
    {17, "signature_encoding", scripts::SQL_017, {"till", "receipt_signature_encoding"}},
    {18, "gateway_identity", scripts::SQL_018, {"till", "fdms_device_model_name"}},
    {19, "close_confirmation", scripts::SQL_019, {"fiscal_day", "close_initiated_at"}},
    {20, "input_tax", scripts::SQL_020, {"goods_receipt"}},
    {21, "fixed_assets", scripts::SQL_021, {"fixed_asset"}},
    {22, "hs_codes", scripts::SQL_022, {"hs_code"}},
    {23, "day_length", scripts::SQL_023, {"till", "taxpayer_day_max_hrs"}},
    {24, "tax_computation", scripts::SQL_024, {"business", "income_tax_bp"}},
    {25, "qpd", scripts::SQL_025, {"qpd_payment"}},
    {26, "bank_rec", scripts::SQL_026, {"bank_statement"}},
    {27, "settlements", scripts::SQL_027, {"customer_receipt"}},
    {28, "fc_lines", scripts::SQL_028, {"journal_line", "currency"}},
    {29, "payroll", scripts::SQL_029, {"employee"}},
    {30, "scheduled_backup", scripts::SQL_030, {"backup_schedule"}},
    {31, "receipt_width", scripts::SQL_031, {"business", "receipt_width_mm"}},
    {32, "allowance_election", scripts::SQL_032, {"fixed_asset", "allowance_kind"}},
    {33, "year_end_adjustments", scripts::SQL_033, {"year_end_adjustment"}},
    {34, "tax_filing", scripts::SQL_034, {"tax_filing"}},
    {35, "filing_declared", scripts::SQL_035, {"tax_filing", "declared_turnover_minor"}},
    {36, "supplier_clearance", scripts::SQL_036, {"supplier", "clearance_to"}},
    {37, "non_resident_payment", scripts::SQL_037, {"non_resident_payment"}},
    {38, "server_time", scripts::SQL_038, {"till", "last_server_time"}},
    {39, "user_permissions", scripts::SQL_039, {"staff", "permissions"}},
    {40, "logo_layout", scripts::SQL_040, {"business", "logo_position"}},
    {41, "estimates", scripts::SQL_041, {"estimate"}},
    {42, "desk_access", scripts::SQL_042, {"desk_lockout"}},
    {43, "desk_service", scripts::SQL_043, {"paired_desk"}},
    {44, "desk_service_config", scripts::SQL_044, {"desk_service_config"}},
    {45, "versions", scripts::SQL_045, {"employee", "version"}},
    {46, "credit_notes", scripts::SQL_046, {"credit_note_request"}},
    {47, "empty_step", EMPTY_STEP, {}},
    {48, "month_adjustments", scripts::SQL_048, {"year_end_adjustment", "carried_from"}},
    {49, "month_review", scripts::SQL_049, {"month_review_signoff"}},
    {50, "month_pack", scripts::SQL_050, {"month_pack"}},
    {51, "period_lock", scripts::SQL_051, {"period_lock"}},
    {52, "confirmations", scripts::SQL_052, {"confirmation_request"}},
    {53, "expense_invoice", scripts::SQL_053, {"expense", "document_id"}},
    {54, "shift_close", scripts::SQL_054, {"shift_report", "z_detail_json"}},
    {55, "payment_details", scripts::SQL_055, {"payment_detail"}},
    {56, "estimate_lead_time", scripts::SQL_056, {"estimate", "lead_time"}},
    {57, "audit_trail", scripts::SQL_057, {"audit_log", "changes_json"}},
    {58, "expense_reversal", scripts::SQL_058, {"expense", "reversal_entry_id"}},
    {59, "projects", scripts::SQL_059, {"bad_debt"}},
    {60, "corrections", scripts::SQL_060, {"data_correction"}},
    {61, "pay_frequency", scripts::SQL_061, {"payroll_config", "nssa_ceiling_fortnightly_minor"}},
    {62, "account_tax", scripts::SQL_062, {"account", "tax_add_back"}},
    {63, "document_design", scripts::SQL_063, {"business", "estimate_terms"}},
    {64, "qpd_ledger", scripts::SQL_064, {"qpd_payment", "entry_id"}},
    {65, "asset_supplier", scripts::SQL_065, {"fixed_asset", "supplier_id"}},
    {66, "receipt_findings", scripts::SQL_066, {"fiscal_receipt", "zimra_findings"}},
    {67, "trading_began", scripts::SQL_067, {"tax_year", "trading_began"}},
    {68, "vat_category", scripts::SQL_068, {"business", "vat_category"}},
    {69, "staff_setting", scripts::SQL_069, {"staff_setting"}},
    {70, "vat_watch", scripts::SQL_070, {"business", "vat_threshold_minor"}},
    {71, "contracting_boq", scripts::SQL_071, {"boq_line"}},
    {72, "rate_buildups", scripts::SQL_072, {"boq_rate_part"}},
    {73, "measuring_revisions_tenders", scripts::SQL_073, {"boq_tender_rate"}},
    {74, "contracts", scripts::SQL_074, {"subcontract"}},
    {75, "contracting_settings", scripts::SQL_075, {"contract", "revenue_basis"}},
    {76, "certificates", scripts::SQL_076, {"subcontract_payment"}},
    {77, "equipment", scripts::SQL_077, {"equipment_service"}},
    {78, "asset_part_disposal", scripts::SQL_078, {"fixed_asset", "split_from"}},
    {79, "hire", scripts::SQL_079, {"hire_in_invoice"}},
    {80, "meter_readings", scripts::SQL_080, {"equipment_reading"}},
    {81, "job_costing", scripts::SQL_081, {"job_estimate"}},
    {82, "site_phones", scripts::SQL_082, {"note_photo"}},
    {83, "tender_pack", scripts::SQL_083, {"tender_item"}},
    {84, "restaurant_units", scripts::SQL_084, {"buying_unit"}},
    {85, "recipes", scripts::SQL_085, {"prep_batch"}},
    {86, "plate_sales", scripts::SQL_086, {"sale_line_item", "credited_line_id"}},
    {87, "tables", scripts::SQL_087, {"waste_record"}},
    {88, "kitchen_stations", scripts::SQL_088, {"kitchen_station"}},
    {89, "kitchen_use", scripts::SQL_089, {"kitchen_count_item"}},
    {90, "estimate_revisions", scripts::SQL_090, {"estimate_revision"}},
    {91, "fiscal_close_with_shift", scripts::SQL_091, {"business", "fiscal_close_with_shift"}},
    {92, "transaction_corrections", scripts::SQL_092, {"journal_entry", "corrected_by_id"}},
    {93, "income_tax", scripts::SQL_093, {"tax_provision"}},
    {94, "returns", scripts::SQL_094, {"tax_filing_entry"}},
    {95, "tarms_names", scripts::SQL_095, {"employee", "position"}},
    {96, "nssa_p4a", scripts::SQL_096, {"payroll_config", "wcif_rate_bp"}},
    {97, "payroll_opening", scripts::SQL_097, {"payroll_opening"}},
}};

const char* const AUDIT_LOG_TRIGGERS_SQL = scripts::AUDIT_LOG_TRIGGERS;

int readUserVersion(DbHandle& db) {
  const Rows rows = db.query("PRAGMA user_version");
  if (rows.empty() || !rows.front().has("user_version")) return 0;
  // SQLite keeps this field as a signed 32-bit number, so the narrowing loses nothing. A database
  // whose version was not set reads 0, which is below the first migration.
  return static_cast<int>(rows.front().optInteger("user_version").value_or(0));
}

// Reads only the schema, not the rows, so an empty table counts as present. One object stands for
// its whole script, because a script commits entire or not at all.
bool probeHolds(DbHandle& db, const MigrationProbe& probe) {
  if (probe.table == nullptr) return true;
  const Rows tables = db.query(
      "SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name = ?1",
      {std::string(probe.table)});
  if (tables.empty() || tables.front().integer("n") == 0) return false;
  if (probe.column == nullptr) return true;
  const Rows columns = db.query("SELECT count(*) AS n FROM pragma_table_info(?1) WHERE name = ?2",
                                {std::string(probe.table), std::string(probe.column)});
  return !columns.empty() && columns.front().integer("n") > 0;
}

// Spares an older database from scripts it already has: a repeated ADD COLUMN would fail on the
// duplicate column. With a stored 0 and the objects of versions 1 to 12 present, the walk passes
// 13, which has no probe, and stops at 14 if `mobile_payment` is missing; 13 is stored and
// `migrate` goes on with 14. In a new file the probe for `business` fails first and the result is
// 0.
int adoptExistingSchema(DbHandle& db, int stored, std::span<const Migration> migrations) {
  int adopted = stored;
  for (const Migration& m : migrations) {
    if (m.version <= adopted) continue;
    // Only ever one step at a time: a gap in the list ends adoption like a failing probe.
    if (m.version != adopted + 1 || !probeHolds(db, m.probe)) break;
    adopted = m.version;
  }
  // Nothing is written when no step was adopted, so a database that is up to date, or newer than
  // the list, keeps its header untouched.
  if (adopted != stored) storeVersion(db, adopted);
  return adopted;
}

int migrate(DbHandle& db, std::span<const Migration> migrations) {
  int version = adoptExistingSchema(db, readUserVersion(db), migrations);
  // The empty check has to come first, because `back()` on an empty span is undefined. Returning
  // here also spares an up-to-date database the sync level change.
  if (migrations.empty() || version >= migrations.back().version) return version;
  RelaxedSyncDuringMigration relaxed(db);
  for (const Migration& m : migrations) {
    if (m.version <= version) continue;
    db.transaction([&](DbHandle& tx) {
      // An empty step runs no SQL but still gets its transaction and its number; without that,
      // version 14 would be stored straight after 12.
      if (m.sql != nullptr && *m.sql != '\0') tx.exec(m.sql);
      // Must stay inside the transaction. Stored after the commit, a crash in between would leave
      // the tables one step ahead of the number.
      storeVersion(tx, m.version);
    });
    version = m.version;
  }
  return version;
}

}  // namespace kestro::data
