// Migration scripts 61 to 80. Each runs once, in its own transaction, when a database
// reaches its version; a shipped script is never edited, only followed by a new one.
#include "app/data/migration_scripts.h"

namespace kestro::data::scripts {

// Holds the SQL text of twenty schema steps as raw string constants; nothing here runs them. The
// order matters: 072 and 073 reference the bill tables of 071, 075 alters the contract table of
// 074, and 078 and 079 alter tables of 077. Suffixes give the scale of whole-number columns:
// _minor is cents, _milli thousandths, _bp basis points and _tenths tenths of an hour. ADD COLUMN
// has no existence guard, so running such a step again fails, whereas CREATE ... IF NOT EXISTS
// passes over a table that is already there. The lists of permitted words are SQL comments without
// CHECK constraints, so the writing code must keep to them.
const char SQL_061[] = R"sql(
-- Weekly, fortnightly and daily pay: the frequency of employees and runs, overtime and days
-- worked on payslips, and the NSSA ceiling for each frequency.

ALTER TABLE employee ADD COLUMN pay_frequency TEXT NOT NULL DEFAULT 'monthly';  -- monthly, fortnightly, weekly or daily
ALTER TABLE payroll_config ADD COLUMN nssa_ceiling_daily_minor INTEGER;
ALTER TABLE payroll_config ADD COLUMN nssa_ceiling_weekly_minor INTEGER;
ALTER TABLE payroll_config ADD COLUMN nssa_ceiling_fortnightly_minor INTEGER;
ALTER TABLE payroll_run ADD COLUMN pay_frequency TEXT DEFAULT 'monthly';
ALTER TABLE payslip ADD COLUMN overtime_minor INTEGER DEFAULT 0;
ALTER TABLE payslip ADD COLUMN days_worked INTEGER;
)sql";

// The column has to exist before the UPDATE can set it. ADD COLUMN gives every existing account 0,
// then the UPDATE raises those with code 6120 to 1; if no account has that code, it changes no
// rows and the step still succeeds. The UPDATE touches only accounts present at that moment, so
// one inserted later starts at 0 unless its insert says otherwise.
const char SQL_062[] = R"sql(
-- Accounts whose cost the income-tax computation adds back. IMTT is one.

ALTER TABLE account ADD COLUMN tax_add_back INTEGER NOT NULL DEFAULT 0;

UPDATE account SET tax_add_back = 1 WHERE code = '6120';
)sql";

// No backfill is needed, because null already has a meaning for the first two columns: plain
// colour and sans-serif type. The two terms columns are also null on existing businesses, so code
// that prints them must cope with null as well as with an empty text.
const char SQL_063[] = R"sql(
-- Document design: accent colour, typeface and the terms printed on invoices and
-- estimates.

ALTER TABLE business ADD COLUMN doc_accent TEXT;  -- accent colour of A4 documents; null prints plain
ALTER TABLE business ADD COLUMN doc_font TEXT;  -- null (sans-serif) or serif
ALTER TABLE business ADD COLUMN invoice_terms TEXT;
ALTER TABLE business ADD COLUMN estimate_terms TEXT;
)sql";

// Payments recorded before this step keep null in both columns, so readers must accept a payment
// that has no ledger entry. entry_id is plain text without REFERENCES: the database does not check
// that the entry exists, and whoever removes or replaces an entry must also look after this link.
const char SQL_064[] = R"sql(
-- Provisional tax payments post to the ledger: the account paid from and the entry.

ALTER TABLE qpd_payment ADD COLUMN paid_from TEXT;  -- 'cash', 'bank', 'mobile'
ALTER TABLE qpd_payment ADD COLUMN entry_id TEXT;
)sql";

// Both columns stay null on assets already registered. supplier_id carries no foreign key, so an
// unknown supplier id is stored without an error and the check belongs in the code that writes it.
const char SQL_065[] = R"sql(
-- An asset's supplier and the account it was paid from.

ALTER TABLE fixed_asset ADD COLUMN paid_from TEXT;
ALTER TABLE fixed_asset ADD COLUMN supplier_id TEXT;
)sql";

// Every receipt already stored gets null here, so null alone does not prove that the gateway had
// nothing to report.
const char SQL_066[] = R"sql(
-- The findings the fiscal gateway reported for a receipt.

ALTER TABLE fiscal_receipt ADD COLUMN zimra_findings TEXT;
)sql";

// Null on every tax year that exists when the step runs, so a calculation that reads this column
// needs a path for a year without a start date. The column is plain text and accepts any form;
// comparing dates as text gives the right order only when they are written year first, as in
// YYYY-MM-DD.
const char SQL_067[] = R"sql(
-- When trading began, for a first tax year that is not a full year.

ALTER TABLE tax_year ADD COLUMN trading_began TEXT;
)sql";

// There is deliberately no default letter: code that works out VAT periods must treat null as "not
// known yet" and not pick a category itself.
const char SQL_068[] = R"sql(
-- The VAT category the tax authority allocated, which sets the VAT periods.

ALTER TABLE business ADD COLUMN vat_category TEXT;  -- A, B, C or D; null until entered
)sql";

// The composite key allows one value per person and setting. A second insert of the same staff_id
// and key fails, so changing a setting takes an update or an upsert. Because staff_id comes first
// in the key, its index also serves reading all the settings of one person. value cannot be null,
// so clearing a setting means deleting its row or storing an empty text.
const char SQL_069[] = R"sql(
-- Settings kept per person (screen choices and the like).

CREATE TABLE IF NOT EXISTS staff_setting (
  staff_id TEXT NOT NULL REFERENCES staff(id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (staff_id, key)
);
)sql";

// The threshold default of 2500000 cents is 25,000.00. NOT NULL columns added to a filled table
// need a default, which existing businesses receive at once. The default of vat_threshold_checked
// is a fixed date, not the day a row is inserted, so it changes only when code writes it.
// vat_registered_from stays null on existing rows, and that null has to be read together with
// whether the business is registered.
const char SQL_070[] = R"sql(
-- VAT registration watch: when registration took effect, the threshold and when it was last
-- checked.

ALTER TABLE business ADD COLUMN vat_registered_from TEXT;  -- YYYY-MM-DD; null on a registered business: since before its records began
ALTER TABLE business ADD COLUMN vat_threshold_minor INTEGER NOT NULL DEFAULT 2500000;  -- cents over any twelve months
ALTER TABLE business ADD COLUMN vat_threshold_checked TEXT NOT NULL DEFAULT '2026-10-07';  -- YYYY-MM-DD
)sql";

// Tables are created parent first: boq, its bills, then their lines. A line stores both boq_id and
// bill_id, which lets idx_boq_line_boq find all lines of a boq without a join, but no constraint
// makes the two agree, so moving a line must keep them in step. Quantity and rate are nullable
// because headings and text have neither. A quantity of 2.5 is stored as 2500; at a rate of 1200
// cents the amount is 2500 x 1200 / 1000 = 3000 cents. Bill numbers are unique per business, so
// two businesses may use the same one.
const char SQL_071[] = R"sql(
-- Contracting: bills of quantities with their bills and lines, behind a module switch.

ALTER TABLE business ADD COLUMN contracting INTEGER NOT NULL DEFAULT 0;  -- 0/1: contracting module on

CREATE TABLE IF NOT EXISTS boq (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  number TEXT NOT NULL,
  title TEXT NOT NULL,
  section_no INTEGER NOT NULL DEFAULT 1,
  section_title TEXT,
  customer_id TEXT REFERENCES customer(id),
  project_id TEXT,
  currency TEXT NOT NULL DEFAULT 'USD',
  status TEXT NOT NULL DEFAULT 'draft',               -- draft, tender, contract, final
  source_file TEXT,
  notes TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT,
  updated_at TEXT,
  updated_by TEXT,
  version INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS boq_bill (
  id TEXT PRIMARY KEY,
  boq_id TEXT NOT NULL REFERENCES boq(id),
  number INTEGER NOT NULL,
  title TEXT NOT NULL,
  provisional INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS boq_line (
  id TEXT PRIMARY KEY,
  boq_id TEXT NOT NULL REFERENCES boq(id),
  bill_id TEXT NOT NULL REFERENCES boq_bill(id),
  sort INTEGER NOT NULL,
  kind TEXT NOT NULL,                             -- heading, subheading, text, note, item, page
  text TEXT NOT NULL DEFAULT '',
  letter TEXT,
  unit TEXT,
  qty_milli INTEGER,
  qty_formula TEXT,
  rate_minor INTEGER,
  rate_from TEXT,
  provisional INTEGER NOT NULL DEFAULT 0,
  tba INTEGER NOT NULL DEFAULT 0,
  pc_of TEXT,
  pc_bp INTEGER
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_boq_number ON boq (business_id, number);
CREATE INDEX IF NOT EXISTS idx_boq_bill ON boq_bill (boq_id, sort);
CREATE INDEX IF NOT EXISTS idx_boq_line ON boq_line (bill_id, sort);
CREATE INDEX IF NOT EXISTS idx_boq_line_boq ON boq_line (boq_id);
)sql";

// boq_resource comes first because boq_rate_part refers to it. A part has its own description and
// kind, and its resource_id may be null, so it can stand without a resource. cost_minor is
// required on a resource but optional on a part, so code pricing a line must handle a part with no
// cost of its own. A usage_milli of 250 is a quarter of a unit, and a markup_bp of 1000 is 10 %.
// Resource codes are unique within a business, inactive resources included.
const char SQL_072[] = R"sql(
-- Rate build-ups: resources and the parts a line's rate is built from.

CREATE TABLE IF NOT EXISTS boq_resource (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  unit TEXT NOT NULL,
  cost_minor INTEGER NOT NULL,
  cost_set_on TEXT,
  active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS boq_rate_part (
  id TEXT PRIMARY KEY,
  boq_id TEXT NOT NULL REFERENCES boq(id),
  line_id TEXT NOT NULL REFERENCES boq_line(id),
  sort INTEGER NOT NULL,
  resource_id TEXT REFERENCES boq_resource(id),
  description TEXT NOT NULL,
  kind TEXT NOT NULL,                             -- labour, material, plant, other
  usage_milli INTEGER NOT NULL DEFAULT 0,
  cost_minor INTEGER,
  markup_bp INTEGER
);

CREATE INDEX IF NOT EXISTS idx_boq_rate_part ON boq_rate_part (line_id, sort);
CREATE INDEX IF NOT EXISTS idx_boq_rate_part_boq ON boq_rate_part (boq_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_boq_resource_code ON boq_resource (business_id, code);
)sql";

// times_milli defaults to 1000, which is once. A null dimension is one not entered, which differs
// from 0. Each factor carries its own thousand: 2 times 3.5 by 2 is stored as 2000, 3500 and 2000,
// whose product 14000000000 exceeds 32 bits and must be divided by 1000 three times to give 14. A
// revision keeps its content as JSON in its own row, and its number is unique within the boq. The
// key of boq_tender_rate allows one row per line for each tender, and its rate may be null.
const char SQL_073[] = R"sql(
-- Measuring sheets (dimensions), revisions of a bill, and tenderers' priced bills.

CREATE TABLE IF NOT EXISTS boq_dimension (
  id TEXT PRIMARY KEY,
  boq_id TEXT NOT NULL REFERENCES boq(id),
  line_id TEXT NOT NULL REFERENCES boq_line(id),
  sort INTEGER NOT NULL,
  times_milli INTEGER NOT NULL DEFAULT 1000,
  d1_milli INTEGER,
  d2_milli INTEGER,
  d3_milli INTEGER,
  description TEXT NOT NULL DEFAULT '',
  drawing TEXT,
  deduct INTEGER NOT NULL DEFAULT 0,
  allowance_bp INTEGER
);

CREATE TABLE IF NOT EXISTS boq_revision (
  id TEXT PRIMARY KEY,
  boq_id TEXT NOT NULL REFERENCES boq(id),
  number INTEGER NOT NULL,
  label TEXT NOT NULL,
  taken_at TEXT NOT NULL,
  taken_by TEXT,
  total_minor INTEGER NOT NULL,
  content_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS boq_tender (
  id TEXT PRIMARY KEY,
  boq_id TEXT NOT NULL REFERENCES boq(id),
  tenderer TEXT NOT NULL,
  source_file TEXT,
  received_on TEXT NOT NULL,
  stated_total_minor INTEGER,
  created_at TEXT NOT NULL,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS boq_tender_rate (
  tender_id TEXT NOT NULL REFERENCES boq_tender(id),
  line_id TEXT NOT NULL REFERENCES boq_line(id),
  rate_minor INTEGER,
  stated_amount_minor INTEGER,
  PRIMARY KEY (tender_id, line_id)
);

CREATE INDEX IF NOT EXISTS idx_boq_dimension ON boq_dimension (line_id, sort);
CREATE INDEX IF NOT EXISTS idx_boq_dimension_boq ON boq_dimension (boq_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_boq_revision ON boq_revision (boq_id, number);
CREATE INDEX IF NOT EXISTS idx_boq_tender ON boq_tender (boq_id);
)sql";

// Unlike the tables of 071 to 073, these have no REFERENCES, so the code must make sure that
// parents exist and clean up children itself. A contract needs both boq_id and revision_id, so a
// revision has to be chosen before the row is inserted. The basis-point defaults are 10 % for
// retention_bp, 5 % for retention_limit_bp and 50 % for release_at_practical_bp. The unique
// indexes ignore status: a cancelled contract or a rejected variation keeps its number, and the
// next one must take another. boq_line_id may be null, as a variation line need not come from the
// bill.
const char SQL_074[] = R"sql(
-- Contracts, their cover (bonds and insurance), variations with their lines, and
-- subcontracts.

CREATE TABLE IF NOT EXISTS contract (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  number TEXT NOT NULL,
  title TEXT NOT NULL,
  boq_id TEXT NOT NULL,
  revision_id TEXT NOT NULL,
  customer_id TEXT,
  qs_name TEXT,
  architect_name TEXT,
  conditions TEXT,
  contract_sum_minor INTEGER NOT NULL,
  currency TEXT DEFAULT 'USD',
  status TEXT DEFAULT 'signed',                  -- signed, on_site, practical, final, cancelled
  possession_on TEXT,
  commencement_on TEXT,
  completion_due_on TEXT,
  practical_on TEXT,
  defects_months INTEGER DEFAULT 6,
  retention_bp INTEGER DEFAULT 1000,
  retention_limit_bp INTEGER DEFAULT 500,
  release_at_practical_bp INTEGER DEFAULT 5000,
  advance_bp INTEGER DEFAULT 0,
  advance_recovery_bp INTEGER DEFAULT 0,
  ld_per_day_minor INTEGER DEFAULT 0,
  notes TEXT,
  created_at TEXT,
  created_by TEXT,
  updated_at TEXT,
  updated_by TEXT,
  version INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS contract_cover (
  id TEXT PRIMARY KEY,
  contract_id TEXT NOT NULL,
  kind TEXT NOT NULL,         -- performance_guarantee, advance_guarantee, insurance, other
  description TEXT NOT NULL,
  provider TEXT,
  reference TEXT,
  amount_minor INTEGER,
  expires_on TEXT
);

CREATE TABLE IF NOT EXISTS variation (
  id TEXT PRIMARY KEY,
  contract_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  title TEXT NOT NULL,
  instruction TEXT,
  instructed_on TEXT,
  status TEXT DEFAULT 'proposed',  -- proposed, approved, rejected, withdrawn
  decided_on TEXT,
  decided_by TEXT,
  notes TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS variation_line (
  id TEXT PRIMARY KEY,
  variation_id TEXT NOT NULL,
  sort INTEGER NOT NULL,
  kind TEXT NOT NULL,           -- bill, new, daywork
  boq_line_id TEXT,
  description TEXT NOT NULL,
  unit TEXT,
  qty_milli INTEGER NOT NULL,
  rate_minor INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS subcontract (
  id TEXT PRIMARY KEY,
  contract_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  supplier_id TEXT NOT NULL,
  title TEXT NOT NULL,
  bill_numbers_json TEXT DEFAULT '[]',
  sum_minor INTEGER NOT NULL,
  retention_bp INTEGER DEFAULT 500,
  status TEXT DEFAULT 'let',            -- let, complete, cancelled
  created_at TEXT,
  created_by TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_contract_number ON contract (business_id, number);
CREATE INDEX IF NOT EXISTS idx_contract_boq ON contract (boq_id);
CREATE INDEX IF NOT EXISTS idx_contract_cover ON contract_cover (contract_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_subcontract_number ON subcontract (contract_id, number);
CREATE UNIQUE INDEX IF NOT EXISTS idx_variation_number ON variation (contract_id, number);
CREATE INDEX IF NOT EXISTS idx_variation_line ON variation_line (variation_id, sort);
)sql";

// Existing contracts get a null revenue_basis, while contract_revenue on the business always holds
// a value. A wht_bp of 3000 on 200000 cents is 60000 cents, and the threshold default of 100000
// cents is 1,000.00. wht_checked has no default, so null means that no check has been recorded.
const char SQL_075[] = R"sql(
-- Contract revenue recognition and withholding tax on contract payments, as settings.

ALTER TABLE contract ADD COLUMN revenue_basis TEXT;  -- 'certificate', 'completion' or null
ALTER TABLE business ADD COLUMN contract_revenue TEXT NOT NULL DEFAULT 'certificate';  -- certificate or completion
ALTER TABLE business ADD COLUMN wht_bp INTEGER NOT NULL DEFAULT 3000;  -- basis points (30 %)
ALTER TABLE business ADD COLUMN wht_threshold_minor INTEGER NOT NULL DEFAULT 100000;  -- cents
ALTER TABLE business ADD COLUMN wht_checked TEXT;  -- YYYY-MM-DD
)sql";

// A draft valuation can be saved with little more than its contract, number and valued_to; the
// computed figures stay null until they are written. The to_date columns are running totals: if
// gross goes from 500000 to 800000 cents, the newer valuation adds 300000, so summing the column
// over valuations would count work twice. wht_suffered and subcontract_payment require entry_id,
// so the ledger entry's id must be known before the row is inserted, whereas a valuation may wait
// for its entries. valuation_line has no key; its rows are reached through valuation_id, and
// repeated rows are not rejected.
const char SQL_076[] = R"sql(
-- Valuations and payment certificates with their lines, withholding tax suffered, and
-- payments to subcontractors.

CREATE TABLE IF NOT EXISTS valuation (
  id TEXT PRIMARY KEY,
  contract_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  kind TEXT DEFAULT 'interim',        -- interim, advance, release
  valued_to TEXT NOT NULL,
  status TEXT DEFAULT 'draft',        -- draft, valued, certified, cancelled
  materials_minor INTEGER DEFAULT 0,
  release_minor INTEGER DEFAULT 0,
  certified_on TEXT,
  certified_by TEXT,                  -- a person's name, not a staff id
  gross_to_date_minor INTEGER,
  retention_to_date_minor INTEGER,
  advance_to_date_minor INTEGER,
  net_to_date_minor INTEGER,
  due_minor INTEGER,
  vat_minor INTEGER,
  sale_id TEXT,
  accrual_entry_id TEXT,
  entry_id TEXT,
  notes TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS valuation_line (
  valuation_id TEXT NOT NULL,
  boq_line_id TEXT,
  variation_id TEXT,
  qty_done_milli INTEGER,
  pct_done_bp INTEGER
);

CREATE TABLE IF NOT EXISTS wht_suffered (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  contract_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  received_on TEXT NOT NULL,
  amount_minor INTEGER NOT NULL,
  certificate_no TEXT,
  entry_id TEXT NOT NULL,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS subcontract_payment (
  id TEXT PRIMARY KEY,
  subcontract_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  paid_on TEXT NOT NULL,
  gross_minor INTEGER NOT NULL,
  retention_minor INTEGER DEFAULT 0,
  wht_minor INTEGER DEFAULT 0,
  net_minor INTEGER NOT NULL,
  paid_from TEXT NOT NULL,            -- cash, bank, mobile
  reference TEXT,
  clearance_valid INTEGER DEFAULT 0,
  entry_id TEXT NOT NULL,
  created_at TEXT,
  created_by TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_subcontract_payment ON subcontract_payment (subcontract_id, number);
CREATE UNIQUE INDEX IF NOT EXISTS idx_valuation_number ON valuation (contract_id, number);
CREATE INDEX IF NOT EXISTS idx_valuation_sale ON valuation (sale_id);
CREATE INDEX IF NOT EXISTS idx_valuation_line ON valuation_line (valuation_id);
CREATE INDEX IF NOT EXISTS idx_wht_suffered ON wht_suffered (contract_id);
)sql";

// Return lines and losses point to the dispatch line, so one line can come back in parts: of 10
// sent, 6 returned and 1 lost leave 3 out. Meters count tenths of an hour but service_every_hours
// counts whole hours, so scale before comparing: last service at 10000 and an interval of 250 make
// the next one due at 12500, which is 1250.0 hours. fleet_no is kept in upper case because the
// unique index would otherwise take ex1 and EX1 as two machines. Unique indexes do not match
// nulls, so numbers are only held unique on rows with a business_id.
const char SQL_077[] = R"sql(
-- Plant: the equipment register, bookings, dispatch and return notes with their lines,
-- losses and services.

CREATE TABLE IF NOT EXISTS equipment (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  fleet_no TEXT NOT NULL,           -- upper-case
  name TEXT NOT NULL,
  kind TEXT DEFAULT 'serial',       -- 'serial','counted'
  make TEXT,
  model TEXT,
  year INTEGER,
  serial_no TEXT,
  owned INTEGER DEFAULT 1,
  fixed_asset_id TEXT,
  home_branch_id TEXT,
  qty_owned INTEGER DEFAULT 1,
  hours_tenths INTEGER,
  service_every_hours INTEGER,
  last_service_tenths INTEGER,
  last_service_on TEXT,
  hour_rate_minor INTEGER,
  day_rate_minor INTEGER,
  week_rate_minor INTEGER,
  month_rate_minor INTEGER,
  min_hire_days INTEGER,
  deposit_minor INTEGER,
  internal_day_rate_minor INTEGER,
  supplier_id TEXT,
  supplier_ref TEXT,
  on_hire_on TEXT,
  off_hire_due_on TEXT,
  off_hired_on TEXT,
  status TEXT DEFAULT 'active',     -- 'active','retired'
  notes TEXT,
  created_at TEXT,
  created_by TEXT,
  version INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS equipment_booking (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  equipment_id TEXT,
  qty INTEGER,
  from_on TEXT,
  to_on TEXT,
  dest_kind TEXT,                -- 'customer','contract','other'
  customer_id TEXT,
  contract_id TEXT,
  site TEXT,
  notes TEXT,
  status TEXT DEFAULT 'booked',  -- 'booked','dispatched','cancelled'
  dispatch_id TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS dispatch_note (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  number TEXT NOT NULL,        -- 'DN-' + 6 digits
  dest_kind TEXT,              -- 'customer','contract','repair','other'
  customer_id TEXT,
  contract_id TEXT,
  repairer TEXT,
  site TEXT,
  out_at TEXT,
  due_back_on TEXT,
  driver TEXT,
  vehicle TEXT,
  received_by TEXT,
  notes TEXT,
  status TEXT DEFAULT 'open',  -- 'open','closed'
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS dispatch_line (
  id TEXT PRIMARY KEY,
  dispatch_id TEXT,
  equipment_id TEXT,
  sort INTEGER,
  qty INTEGER,
  hours_out_tenths INTEGER,
  fuel TEXT,
  condition TEXT
);

CREATE TABLE IF NOT EXISTS return_note (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  number TEXT,          -- 'RN-' + 6 digits
  dispatch_id TEXT,
  back_at TEXT,
  collected_by TEXT,
  checked_by TEXT,
  notes TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS return_line (
  id TEXT PRIMARY KEY,
  return_id TEXT,
  dispatch_line_id TEXT,
  equipment_id TEXT,
  qty INTEGER,
  qty_damaged INTEGER,
  hours_in_tenths INTEGER,
  fuel TEXT,
  condition TEXT,
  to_repair INTEGER
);

CREATE TABLE IF NOT EXISTS equipment_loss (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  equipment_id TEXT,
  dispatch_line_id TEXT,
  qty INTEGER,
  on_date TEXT,
  reason TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS equipment_service (
  id TEXT PRIMARY KEY,
  equipment_id TEXT,
  on_date TEXT,
  hours_tenths INTEGER,
  notes TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_equipment_fleet ON equipment (business_id, fleet_no);
CREATE INDEX IF NOT EXISTS idx_equipment_booking ON equipment_booking (equipment_id, status);
CREATE UNIQUE INDEX IF NOT EXISTS idx_dispatch_number ON dispatch_note (business_id, number);
CREATE INDEX IF NOT EXISTS idx_dispatch_line ON dispatch_line (dispatch_id);
CREATE INDEX IF NOT EXISTS idx_dispatch_line_equipment ON dispatch_line (equipment_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_return_number ON return_note (business_id, number);
CREATE INDEX IF NOT EXISTS idx_return_line ON return_line (dispatch_line_id);
)sql";

// This has to follow 077, which creates equipment_loss. Losses recorded earlier have null in both
// new columns, so a loss without a ledger entry is a valid row that readers must accept.
const char SQL_078[] = R"sql(
-- Part disposal of an asset, and the books side of an equipment loss.

ALTER TABLE fixed_asset ADD COLUMN split_from TEXT;
ALTER TABLE equipment_loss ADD COLUMN fixed_asset_id TEXT;
ALTER TABLE equipment_loss ADD COLUMN entry_id TEXT;
)sql";

// hire_terms has at most one row per customer, and a customer may have none, so readers need
// defaults of their own. Invoice numbers restart for each dispatch note, and the UNIQUE pair stops
// two invoices from taking the same one. hire_to_date_minor is a running total beside the line's
// own amount; the index on source_id finds earlier lines for the same source. What remains of a
// deposit is the amount less both uses: 50000 less 30000 applied and 5000 refunded leaves 15000
// cents, a balance no constraint guards.
const char SQL_079[] = R"sql(
-- Plant hire charges: terms per customer, deposits, hire invoices and their lines, plant
-- hired in, and the rates and recoveries equipment and notes need.

ALTER TABLE equipment ADD COLUMN replacement_minor INTEGER;
ALTER TABLE equipment ADD COLUMN charge_by_hours INTEGER DEFAULT 0;
ALTER TABLE equipment ADD COLUMN min_hours_per_day INTEGER;
ALTER TABLE equipment ADD COLUMN their_day_rate_minor INTEGER;
ALTER TABLE equipment ADD COLUMN their_week_rate_minor INTEGER;
ALTER TABLE equipment ADD COLUMN their_month_rate_minor INTEGER;
ALTER TABLE dispatch_note ADD COLUMN transport_minor INTEGER DEFAULT 0;
ALTER TABLE return_note ADD COLUMN transport_minor INTEGER;
ALTER TABLE return_line ADD COLUMN damage_minor INTEGER;
ALTER TABLE return_line ADD COLUMN fuel_minor INTEGER;

CREATE TABLE IF NOT EXISTS hire_terms (
  customer_id TEXT PRIMARY KEY NOT NULL,
  business_id TEXT,
  sundays_free INTEGER DEFAULT 0,
  updated_at TEXT
);

CREATE TABLE IF NOT EXISTS hire_deposit (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  dispatch_id TEXT,
  customer_id TEXT,
  received_on TEXT,
  amount_minor INTEGER,
  paid_from TEXT,                    -- 'cash','bank','mobile'
  entry_id TEXT,
  applied_minor INTEGER DEFAULT 0,
  applied_sale_id TEXT,
  refunded_minor INTEGER DEFAULT 0,
  refunded_on TEXT,
  refund_entry_id TEXT,
  status TEXT DEFAULT 'held',        -- 'held','applied','refunded'
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS hire_invoice (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  dispatch_id TEXT,
  number INTEGER,                -- 1, 2, 3 ... per dispatch note
  kind TEXT,                     -- 'interim','final'
  to_at TEXT,
  sale_id TEXT,
  net_minor INTEGER,
  vat_minor INTEGER,
  entry_id TEXT,
  created_at TEXT,
  created_by TEXT,
  UNIQUE (dispatch_id, number)
);

CREATE TABLE IF NOT EXISTS hire_invoice_line (
  id TEXT PRIMARY KEY,
  invoice_id TEXT,
  kind TEXT,                   -- 'hire','transport','damage','fuel','loss'
  source_id TEXT,
  description TEXT,
  amount_minor INTEGER,
  hire_to_date_minor INTEGER
);

CREATE TABLE IF NOT EXISTS hire_in_invoice (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  equipment_id TEXT,
  invoice_date TEXT,
  reference TEXT,
  net_minor INTEGER,
  vat_minor INTEGER DEFAULT 0,
  expected_minor INTEGER,
  document_id TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE INDEX IF NOT EXISTS idx_hire_invoice_line_source ON hire_invoice_line (source_id);
CREATE INDEX IF NOT EXISTS idx_hire_deposit ON hire_deposit (dispatch_id);
)sql";

// The index puts the readings of one dispatch line in time order, so the latest is found without a
// sort, provided read_at is written in a form that sorts as text. Readings are meter positions,
// not hours used: going from 12345 to 12420 is 75 tenths, or 7.5 hours. Two readings with the same
// read_at are both accepted.
const char SQL_080[] = R"sql(
-- Meter readings of hired equipment.

CREATE TABLE IF NOT EXISTS equipment_reading (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  equipment_id TEXT,
  dispatch_line_id TEXT,
  read_at TEXT,
  hours_tenths INTEGER,
  notes TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE INDEX IF NOT EXISTS idx_equipment_reading ON equipment_reading (dispatch_line_id, read_at);
)sql";

}  // namespace kestro::data::scripts
