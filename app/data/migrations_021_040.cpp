// Migration scripts 21 to 40. Each runs once, in its own transaction, when a database
// reaches its version; a shipped script is never edited, only followed by a new one.
#include "app/data/migration_scripts.h"

namespace kestro::data::scripts {

// Builds up the SQLite schema and seed data for assets, tax, banking, settlements, payroll and
// year-end work, as raw SQL text that this code defines but does not run. The scripts depend on
// their order: later ones alter tables that earlier ones create, so running 25 before 24 fails
// because tax_year does not exist yet. CREATE ... IF NOT EXISTS tolerates a repeat, but SQLite's
// ADD COLUMN has no such form and stops on a duplicate column. A new NOT NULL column has to carry
// a default, because rows already in the table take their value from it.
const char SQL_021[] = R"sql(
-- Fixed assets with their classes and monthly depreciation. Every business gets the two
-- accounts depreciation posts to.

CREATE TABLE IF NOT EXISTS asset_class (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  name TEXT,
  depreciation_bp INTEGER DEFAULT 0,
  depreciation_method TEXT DEFAULT 'straight_line',  -- 'straight_line' or 'reducing'
  initial_allowance_bp INTEGER DEFAULT 0,
  annual_allowance_bp INTEGER DEFAULT 0,
  cost_cap_minor INTEGER,
  active INTEGER DEFAULT 1,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS fixed_asset (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  asset_class_id TEXT,
  description TEXT NOT NULL,
  cost_minor INTEGER NOT NULL,
  residual_minor INTEGER DEFAULT 0,
  currency TEXT,                          -- 'USD' or 'ZWG'
  acquired_on TEXT NOT NULL,
  brought_into_use TEXT,
  supplier_name TEXT,
  invoice_ref TEXT,
  business_use_bp INTEGER DEFAULT 10000,
  disposed_on TEXT,
  disposal_proceeds_minor INTEGER,
  accumulated_minor INTEGER DEFAULT 0,
  notes TEXT,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS depreciation_charge (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  fixed_asset_id TEXT,
  period TEXT,                      -- 'YYYY-MM'
  charge_minor INTEGER,
  accumulated_minor INTEGER,
  journal_entry_id TEXT,
  created_at TEXT,
  UNIQUE (fixed_asset_id, period)
);

CREATE INDEX IF NOT EXISTS idx_asset_class_business ON asset_class (business_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_asset_class_name ON asset_class (business_id, name);
CREATE INDEX IF NOT EXISTS idx_depreciation_period ON depreciation_charge (business_id, period);
CREATE INDEX IF NOT EXISTS idx_fixed_asset_business ON fixed_asset (business_id, acquired_on);

-- Every business gets these accounts, unless it already has the code.
WITH wanted (code, name, type, subtype, is_system) AS (VALUES
  ('1510', 'Accumulated Depreciation', 'asset', 'non_current_asset', 1),
  ('6200', 'Depreciation', 'expense', NULL, 1)
)
INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active)
SELECT lower(hex(randomblob(16))),
       b.id, w.code, w.name, w.type, w.subtype, w.is_system, 1
  FROM business b, wanted w
 WHERE NOT EXISTS (SELECT 1 FROM account a WHERE a.business_id = b.id AND a.code = w.code);
)sql";

// Codes are text, so a leading zero survives and '0101' and '01010000' are two separate entries.
// The unique index works per business: two businesses may hold the same code, but one may not hold
// it twice. A row with active set to 0 still occupies its code, so bringing that code back means
// updating the old row, not inserting another.
const char SQL_022[] = R"sql(
-- The business's own tariff (HS) codes beside the built-in table.

CREATE TABLE IF NOT EXISTS hs_code (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  code TEXT,                  -- 4/8-digit rule applied elsewhere, not here
  description TEXT NOT NULL,
  active INTEGER DEFAULT 1,
  created_at TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_hs_code_unique ON hs_code (business_id, code);
)sql";

// Both limits are kept per till and have no default, so tills that exist when this runs hold null
// until values are written. Code reading them has to deal with null before doing arithmetic on
// hours, since null in an SQL comparison is neither true nor false.
const char SQL_023[] = R"sql(
-- How long the fiscal gateway lets a fiscal day run, and when to warn about it.

ALTER TABLE till ADD COLUMN taxpayer_day_max_hrs INTEGER;  -- hours
ALTER TABLE till ADD COLUMN taxpayer_day_notify_hrs INTEGER;  -- hours
)sql";

// The levy is a share of the tax, not of the profit: with the defaults, a taxable 1,000,000 gives
// tax of 240,000 and a levy of 7,200, together 24.72 %. An adjustment's direction lives in effect
// alone, so an add_back of 5,000 and a deduct of 2,000 net to 3,000, while a plain sum of
// amount_minor would say 7,000. UNIQUE on tax_year gives a business one row per year and currency,
// so a year kept in two currencies has two rows. Adjustments join to it by those same three
// values, not by an id.
const char SQL_024[] = R"sql(
-- The income tax computation: tax years and the adjustments made to the accounting profit,
-- with the rates of income tax and AIDS levy as settings.

ALTER TABLE business ADD COLUMN income_tax_bp INTEGER NOT NULL DEFAULT 2400;  -- basis points (24.00 %)
ALTER TABLE business ADD COLUMN aids_levy_bp INTEGER NOT NULL DEFAULT 300;  -- basis points of income tax (3 %)

CREATE TABLE IF NOT EXISTS tax_adjustment (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  year INTEGER,
  currency TEXT,
  description TEXT,
  effect TEXT,           -- 'add_back' or 'deduct'
  amount_minor INTEGER,  -- stored positive
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS tax_year (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  year INTEGER,
  currency TEXT,
  loss_brought_forward_minor INTEGER,
  qpds_paid_minor INTEGER,
  notes TEXT,
  created_at TEXT,
  UNIQUE (business_id, year, currency)
);

CREATE INDEX IF NOT EXISTS idx_tax_adjustment ON tax_adjustment (business_id, year, currency);
)sql";

// Needs tax_year from script 24. Payments are tied to a tax year by business, year and currency,
// with no foreign key, so a payment can be stored before its tax_year row exists. With paid_on
// last in the index, the payments of one year and currency come out in date order without a
// separate sort. An estimated_tax_minor of null means no estimate has been stored, which is
// different from an estimate of 0.
const char SQL_025[] = R"sql(
-- Quarterly provisional tax (QPD) payments against the estimated tax of the year.

ALTER TABLE tax_year ADD COLUMN estimated_tax_minor INTEGER;

CREATE TABLE IF NOT EXISTS qpd_payment (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  year INTEGER,
  currency TEXT,
  paid_on TEXT,
  amount_minor INTEGER,
  reference TEXT,
  created_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_qpd_payment ON qpd_payment (business_id, year, currency, paid_on);
)sql";

// Data runs from statement to line to match to journal entry. UNIQUE on the pair stops the same
// match being stored twice but leaves many-to-many open: a line of 500 can match entries of 300
// and 200. A reconciliation holds its own balances, so later postings do not alter its row. The
// new account ids are version 4 UUIDs: 8, 4, 4, 4 and 12 hex digits, with a fixed 4 and one of 8,
// 9, a, b. Taking random() % 4 before abs matters, because SQLite's abs raises an error on the
// smallest 64-bit integer.
const char SQL_026[] = R"sql(
-- Bank reconciliation: imported statements, their lines, matches against journal entries
-- and the reconciliations signed off. Interest and IMTT lines need accounts to land in.

CREATE TABLE IF NOT EXISTS bank_statement (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  account_code TEXT,               -- one of 1000, 1010, 1020, 1030, 1040
  currency TEXT,
  period_from TEXT,
  period_to TEXT,
  closing_minor INTEGER NOT NULL,
  opening_minor INTEGER,
  filename TEXT,
  imported_at TEXT,
  imported_by TEXT
);

CREATE TABLE IF NOT EXISTS bank_statement_line (
  id TEXT PRIMARY KEY,
  statement_id TEXT,
  line_no INTEGER,
  date TEXT,
  description TEXT DEFAULT '',
  reference TEXT DEFAULT '',
  amount_minor INTEGER,         -- signed, positive is money in
  balance_minor INTEGER,
  source_row INTEGER
);

CREATE TABLE IF NOT EXISTS bank_match (
  id TEXT PRIMARY KEY,
  statement_line_id TEXT,
  entry_id TEXT,
  matched_by TEXT DEFAULT 'manual',      -- 'auto' or 'manual'
  matched_at TEXT,
  staff_id TEXT,
  UNIQUE (statement_line_id, entry_id)
);

CREATE TABLE IF NOT EXISTS bank_reconciliation (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  statement_id TEXT,
  account_code TEXT,
  as_at TEXT,
  statement_closing_minor INTEGER,
  ledger_balance_minor INTEGER,
  adjusted_minor INTEGER,
  difference_minor INTEGER,
  note TEXT,
  completed_at TEXT,
  completed_by TEXT                 -- staff id
);

CREATE INDEX IF NOT EXISTS idx_bank_match_line ON bank_match (statement_line_id);
CREATE INDEX IF NOT EXISTS idx_bank_match_entry ON bank_match (entry_id);
CREATE INDEX IF NOT EXISTS idx_bank_reconciliation ON bank_reconciliation (business_id, account_code, as_at);
CREATE INDEX IF NOT EXISTS idx_bank_statement ON bank_statement (business_id, account_code, period_to);
CREATE INDEX IF NOT EXISTS idx_bank_statement_line ON bank_statement_line (statement_id, date);

-- Every business gets these accounts, unless it already has the code.
WITH wanted (code, name, type, subtype, is_system) AS (VALUES
  ('4300', 'Interest Received', 'income', NULL, 0),
  ('6120', 'IMTT (not deductible)', 'expense', NULL, 0),
  ('6130', 'Interest Paid', 'expense', NULL, 0)
)
INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
       substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
       substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
       b.id, w.code, w.name, w.type, w.subtype, w.is_system, 1
  FROM business b, wanted w
 WHERE NOT EXISTS (SELECT 1 FROM account a WHERE a.business_id = b.id AND a.code = w.code);
)sql";

// Goods receipts already stored become 'payable' through the default, which treats them as bought
// on credit. A reversal of a customer receipt is a second row with a negative amount, so 10,000
// and -10,000 sum to nothing and both stay visible; a check for positive amounts would break that.
// The party is mandatory in both tables while entry_id may be null, so code following a row to its
// journal entry has to allow for that. The indexes serve one party's history by date.
const char SQL_027[] = R"sql(
-- Settlements: money received from customers and paid to suppliers outside a sale, the
-- payment terms used for ageing, and how a goods receipt was paid.

ALTER TABLE goods_receipt ADD COLUMN paid_from TEXT NOT NULL DEFAULT 'payable';
ALTER TABLE business ADD COLUMN debtor_terms_days INTEGER NOT NULL DEFAULT 0;  -- days; 0 ages every invoice from its own date
ALTER TABLE business ADD COLUMN creditor_terms_days INTEGER NOT NULL DEFAULT 0;  -- days

CREATE TABLE IF NOT EXISTS customer_receipt (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  customer_id TEXT NOT NULL,
  date TEXT,
  currency TEXT,
  amount_minor INTEGER,       -- negative on a reversal
  method TEXT,                -- cash, bank, mobile, withholding, deposit
  reference TEXT,
  memo TEXT,
  entry_id TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS supplier_payment (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  supplier_id TEXT NOT NULL,
  date TEXT,
  currency TEXT,
  amount_minor INTEGER,
  method TEXT,
  reference TEXT,
  memo TEXT,
  entry_id TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE INDEX IF NOT EXISTS idx_customer_receipt ON customer_receipt (business_id, customer_id, date);
CREATE INDEX IF NOT EXISTS idx_supplier_payment ON supplier_payment (business_id, supplier_id, date);
)sql";

// Existing journal lines get null in both new columns, and the partial index leaves such lines
// out, which keeps it small where few lines are foreign. A query with currency = 'ZWG' can still
// use it, since equality implies not null. The rate is stored as two integers so that it stays
// exact: 13.5 can be held as 27 over 2 with no floating-point rounding. Its index is not unique,
// so the table accepts more than one revaluation for the same date and currency.
const char SQL_028[] = R"sql(
-- Foreign-currency journal lines and month-end revaluation of foreign balances, with
-- accounts for the exchange gain or loss.

ALTER TABLE journal_line ADD COLUMN currency TEXT;
ALTER TABLE journal_line ADD COLUMN fc_amount INTEGER;

CREATE TABLE IF NOT EXISTS fx_revaluation (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  as_at TEXT,
  currency TEXT,
  numerator INTEGER,
  denominator INTEGER,
  difference_minor INTEGER,
  entry_id TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE INDEX IF NOT EXISTS idx_fx_revaluation ON fx_revaluation (business_id, as_at, currency);
CREATE INDEX IF NOT EXISTS idx_jl_currency ON journal_line (currency) WHERE currency IS NOT NULL;

-- Every business gets these accounts, unless it already has the code.
WITH wanted (code, name, type, subtype, is_system) AS (VALUES
  ('4400', 'Exchange Gain', 'income', NULL, 1),
  ('6140', 'Exchange Loss', 'expense', NULL, 1)
)
INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
       substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
       substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
       b.id, w.code, w.name, w.type, w.subtype, w.is_system, 1
  FROM business b, wanted w
 WHERE NOT EXISTS (SELECT 1 FROM account a WHERE a.business_id = b.id AND a.code = w.code);
)sql";

// The business id is the key of payroll_config, so a business has at most one row, and this script
// inserts none. Its aids_levy_bp is separate from the column of that name script 24 put on
// business; changing one leaves the other alone. Basis points again: 450 is 4.5 %. Bands carry
// effective_from, so a new table of rates can stand beside the old one, and seq orders the bands
// within it. A payslip has its own employee_name, so renaming the employee does not touch it.
// Payslip amounts left out of an insert become 0, not null, which would turn a sum written with +
// into null.
const char SQL_029[] = R"sql(
-- Payroll: employees, the statutory rates, PAYE bands, payroll runs and payslips, and the
-- liability accounts every deduction waits on until it is paid.

CREATE TABLE IF NOT EXISTS employee (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  branch_id TEXT,
  employee_no TEXT,
  name TEXT NOT NULL,
  national_id TEXT,
  nssa_number TEXT,
  engaged_on TEXT,
  terminated_on TEXT,
  currency TEXT NOT NULL DEFAULT 'USD',
  basic_minor INTEGER DEFAULT 0,
  nssa_exempt INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS payroll_config (
  business_id TEXT PRIMARY KEY NOT NULL,
  aids_levy_bp INTEGER DEFAULT 300,
  nssa_employee_bp INTEGER DEFAULT 450,
  nssa_employer_bp INTEGER DEFAULT 450,
  nssa_ceiling_minor INTEGER DEFAULT 70000,
  zimdef_bp INTEGER DEFAULT 100,
  medical_aid_credit_bp INTEGER DEFAULT 5000,
  bonus_exemption_minor INTEGER DEFAULT 70000,
  rates_confirmed_on TEXT,
  rates_confirmed_by TEXT
);

CREATE TABLE IF NOT EXISTS paye_band (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  currency TEXT,
  period TEXT,          -- monthly, fortnightly, weekly, daily or annual
  effective_from TEXT,
  seq INTEGER,          -- from 0, ascending
  up_to_minor INTEGER,
  rate_bp INTEGER
);

CREATE TABLE IF NOT EXISTS payroll_run (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  period_start TEXT,
  period_end TEXT,
  currency TEXT,
  status TEXT DEFAULT 'draft',  -- 'draft' or 'posted'
  entry_id TEXT,
  config_json TEXT,
  created_at TEXT,
  created_by TEXT,
  posted_at TEXT
);

CREATE TABLE IF NOT EXISTS payslip (
  id TEXT PRIMARY KEY,
  run_id TEXT,
  employee_id TEXT,
  employee_name TEXT,
  basic_minor INTEGER DEFAULT 0,
  allowances_minor INTEGER DEFAULT 0,
  bonus_minor INTEGER DEFAULT 0,
  benefits_minor INTEGER DEFAULT 0,
  gross_minor INTEGER DEFAULT 0,
  nssa_employee_minor INTEGER DEFAULT 0,
  pension_minor INTEGER DEFAULT 0,
  taxable_minor INTEGER DEFAULT 0,
  tax_before_credits_minor INTEGER DEFAULT 0,
  credits_minor INTEGER DEFAULT 0,
  aids_levy_minor INTEGER DEFAULT 0,
  paye_minor INTEGER DEFAULT 0,
  medical_aid_minor INTEGER DEFAULT 0,
  other_deductions_minor INTEGER DEFAULT 0,
  net_pay_minor INTEGER DEFAULT 0,
  nssa_employer_minor INTEGER DEFAULT 0,
  zimdef_minor INTEGER DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_employee_business ON employee (business_id, active);
CREATE INDEX IF NOT EXISTS idx_paye_band ON paye_band (business_id, currency, period, effective_from, seq);
CREATE INDEX IF NOT EXISTS idx_payroll_run ON payroll_run (business_id, period_end);
CREATE INDEX IF NOT EXISTS idx_payslip_run ON payslip (run_id);

-- Every business gets these accounts, unless it already has the code.
WITH wanted (code, name, type, subtype, is_system) AS (VALUES
  ('2300', 'PAYE Payable', 'liability', 'current_liability', 1),
  ('2310', 'NSSA Payable', 'liability', 'current_liability', 1),
  ('2320', 'ZIMDEF Payable', 'liability', 'current_liability', 1),
  ('2330', 'Net Pay Payable', 'liability', 'current_liability', 1),
  ('6015', 'Employer NSSA and Levies', 'expense', NULL, 1)
)
INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
       substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
       substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
       b.id, w.code, w.name, w.type, w.subtype, w.is_system, 1
  FROM business b, wanted w
 WHERE NOT EXISTS (SELECT 1 FROM account a WHERE a.business_id = b.id AND a.code = w.code);
)sql";

// The primary key is the business, so there is one schedule for each at most, and a business
// without a row has none. NOT NULL is spelled out on the key because SQLite otherwise accepts null
// in a text primary key. A new row starts switched off with an empty folder. The default count of
// 14 spans two weeks of daily backups but fourteen weeks of weekly ones, so changing the frequency
// also changes how far back they reach.
const char SQL_030[] = R"sql(
-- A schedule for automatic backups.

CREATE TABLE IF NOT EXISTS backup_schedule (
  business_id TEXT PRIMARY KEY NOT NULL REFERENCES business(id),
  enabled INTEGER NOT NULL DEFAULT 0,
  folder TEXT NOT NULL DEFAULT '',
  frequency TEXT NOT NULL DEFAULT 'daily',                        -- 'daily' or 'weekly'
  keep_count INTEGER NOT NULL DEFAULT 14,
  passphrase_wrapped TEXT,
  last_run_at TEXT,
  last_error TEXT,
  last_path TEXT
);
)sql";

// Businesses already stored read as 80 through the default, so their receipts need no setting to
// be made. The column has no CHECK for the two widths, which leaves it to the code that writes the
// setting to keep other numbers out.
const char SQL_031[] = R"sql(
-- Receipt roll width (80 or 58 mm).

ALTER TABLE business ADD COLUMN receipt_width_mm INTEGER NOT NULL DEFAULT 80;  -- 80 or 58
)sql";

// Touches tables from two earlier scripts, fixed_asset from 21 and tax_year and tax_adjustment
// from 24, so it has to come after both. Existing assets read 0 for elected_sia, while existing
// adjustments read null for apportion; a test such as apportion = 0 passes over those older rows,
// so a query has to name null as well.
const char SQL_032[] = R"sql(
-- Capital allowances: the allowance each asset claims, turnover for the tax year, and
-- adjustments that are apportioned.

ALTER TABLE tax_year ADD COLUMN turnover_minor INTEGER;
ALTER TABLE tax_adjustment ADD COLUMN apportion INTEGER;
ALTER TABLE fixed_asset ADD COLUMN allowance_kind TEXT;
ALTER TABLE fixed_asset ADD COLUMN elected_sia INTEGER DEFAULT 0;
)sql";

// Sequence numbers are meant to stay put once sent: if 2 is dropped from 1, 2, 3, the others
// remain 1 and 3, so new ones must not be found by counting rows. Deleting an adjustment takes its
// lines along through ON DELETE CASCADE, but SQLite acts on that only when foreign keys are
// switched on for the connection. Changing an answer means updating its row, since a second one
// for the same business, year end and question is refused. Prepayments is seeded with is_system 0,
// unlike the payroll accounts of script 29.
const char SQL_033[] = R"sql(
-- Year-end adjustments prepared in the practice's copy of the books, their lines and the
-- answers to the write-up questions. Prepayments need an account.

CREATE TABLE IF NOT EXISTS year_end_adjustment (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  year_end TEXT NOT NULL,                             -- YYYY-MM-DD the year of assessment ends
  kind TEXT NOT NULL,                                 -- the form it was entered through
  narrative TEXT NOT NULL,
  evidence TEXT NOT NULL DEFAULT '',                  -- what it was worked out from
  reverses INTEGER NOT NULL DEFAULT 0,                -- 0/1: comes out again at the start of the next year
  agreed INTEGER NOT NULL DEFAULT 0,                  -- 0/1: the client has agreed it
  sequence INTEGER NOT NULL,                          -- place on the schedule; numbers already sent never move
  created_at TEXT NOT NULL,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS year_end_adjustment_line (
  id TEXT PRIMARY KEY,
  adjustment_id TEXT NOT NULL REFERENCES year_end_adjustment(id) ON DELETE CASCADE,
  account_code TEXT NOT NULL,                                                        -- a code, not an account id, so it reads against any chart
  debit INTEGER NOT NULL DEFAULT 0,                                                  -- cents
  credit INTEGER NOT NULL DEFAULT 0,                                                 -- cents
  memo TEXT
);

CREATE TABLE IF NOT EXISTS year_end_answer (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  year_end TEXT NOT NULL,
  limit_id TEXT NOT NULL,                             -- the write-up question it answers
  answer TEXT NOT NULL,
  answered_at TEXT NOT NULL,
  UNIQUE (business_id, year_end, limit_id)
);

CREATE INDEX IF NOT EXISTS idx_year_end_adjustment ON year_end_adjustment (business_id, year_end, sequence);
CREATE INDEX IF NOT EXISTS idx_year_end_adjustment_line ON year_end_adjustment_line (adjustment_id);

-- Every business gets these accounts, unless it already has the code.
WITH wanted (code, name, type, subtype, is_system) AS (VALUES
  ('1150', 'Prepayments', 'asset', 'current_asset', 0)
)
INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
       substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
       substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
       b.id, w.code, w.name, w.type, w.subtype, w.is_system, 1
  FROM business b, wanted w
 WHERE NOT EXISTS (SELECT 1 FROM account a WHERE a.business_id = b.id AND a.code = w.code);
)sql";

// A return and period have one row per business, so recording the payment after the filing means
// updating that row, not adding another. Uniqueness compares text, so the label has to be formed
// the same way each time: '2024-03' and 'March 2024' would count as two filings. Separate dates
// for filing and payment let a return stand as filed but unpaid, with paid_minor at its default of
// 0.
const char SQL_034[] = R"sql(
-- Tax filings: one row per return and period, with where it stands.

CREATE TABLE IF NOT EXISTS tax_filing (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  tax_head TEXT,                                 -- 'paye', 'nssa', 'qpd', 'vat7', 'itf12c'
  period_label TEXT,
  filed_on TEXT,
  reference TEXT,
  paid_on TEXT,
  paid_minor INTEGER DEFAULT 0,
  currency TEXT,
  notes TEXT,
  recorded_at TEXT,
  UNIQUE (business_id, tax_head, period_label)
);

CREATE INDEX IF NOT EXISTS idx_tax_filing ON tax_filing (business_id, tax_head, period_label);
)sql";

// Extends tax_filing from script 34. Filings recorded earlier have null here, meaning nothing was
// noted as declared, which must not be read as a nil return of 0. The declared figures have a
// currency of their own beside the filing's existing one, so check declared_currency before
// setting them against the books.
const char SQL_035[] = R"sql(
-- What was declared on a filing, for comparison with what the books say.

ALTER TABLE tax_filing ADD COLUMN declared_turnover_minor INTEGER;
ALTER TABLE tax_filing ADD COLUMN declared_tax_minor INTEGER;
ALTER TABLE tax_filing ADD COLUMN declared_currency TEXT;
)sql";

// A supplier row has room for one clearance, so storing a renewal replaces the earlier dates, and
// the row then answers for the current range and not for past ones. Suppliers already on file get
// null for the number, dates and source, and 0 for clearance_never, so a date test on them has to
// allow for null.
const char SQL_036[] = R"sql(
-- Supplier tax clearance (ITF 263), which decides whether withholding applies.

ALTER TABLE supplier ADD COLUMN clearance_number TEXT;
ALTER TABLE supplier ADD COLUMN clearance_from TEXT;
ALTER TABLE supplier ADD COLUMN clearance_to TEXT;
ALTER TABLE supplier ADD COLUMN clearance_never INTEGER DEFAULT 0;
ALTER TABLE supplier ADD COLUMN clearance_source TEXT;
)sql";

// The net paid is not stored; it follows from the two amounts, so 100,000 gross with 15,000
// withheld leaves 85,000. A treaty claim is a flag of its own, and its rate and certificate may be
// null, so a claim can be recorded before the papers behind it are complete. A null country means
// residence was not established and should not be shown as a local one.
const char SQL_037[] = R"sql(
-- Payments to non-residents and the withholding tax on them.

CREATE TABLE IF NOT EXISTS non_resident_payment (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  paid_on TEXT NOT NULL,
  recipient TEXT NOT NULL,
  country TEXT,                                       -- residence; null where not established
  charge TEXT NOT NULL,                               -- fees, royalties, dividends, remittances or interest
  gross_minor INTEGER NOT NULL,
  currency TEXT NOT NULL,
  withheld_minor INTEGER NOT NULL DEFAULT 0,
  treaty_claimed INTEGER NOT NULL DEFAULT 0,          -- 0/1
  treaty_rate_bp INTEGER,
  residence_certificate TEXT,
  residence_valid_to TEXT,
  reference TEXT,
  notes TEXT,
  recorded_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_non_resident_payment ON non_resident_payment (business_id, paid_on);
)sql";

// Kept per till, and null until a first answer is recorded. To remain the newest time, it may be
// replaced only by a later one: if an answer stamped 10:05 is handled after one stamped 10:07, the
// column has to stay at 10:07, or the local clock would be measured against an older time.
const char SQL_038[] = R"sql(
-- The newest time the fiscal gateway reported, so a wrong local clock can be noticed.

ALTER TABLE till ADD COLUMN last_server_time TEXT;  -- newest Date header the gateway answered with
)sql";

// Staff already on file get null and so keep what their role grants; the migration itself changes
// nobody's rights. Null and '[]' are different values: the first falls back on the role, the
// second is a stored list that names no permission. Code that saves the list must not turn one
// into the other.
const char SQL_039[] = R"sql(
-- Permissions per person, beyond what the role grants.

ALTER TABLE staff ADD COLUMN permissions TEXT;  -- JSON array of permission ids; null: what the role grants
)sql";

// Existing businesses get a null position, read as left, and a width of 0. Zero is a marker and
// not a measurement, so it has to be caught before any scaling: a 120 by 20 mm logo, kept in
// proportion, then comes down to 60 by 10 mm to fit the box. Positions are plain text, so 'centre'
// must be matched in that spelling.
const char SQL_040[] = R"sql(
-- Where the logo sits on A4 documents and how wide it prints.

ALTER TABLE business ADD COLUMN logo_position TEXT;  -- left (also null), beside, centre or right
ALTER TABLE business ADD COLUMN logo_width_mm INTEGER NOT NULL DEFAULT 0;  -- mm; 0 natural size within 60 by 18 mm
)sql";

}  // namespace kestro::data::scripts
