// Migration scripts 81 to 97. Each runs once, in its own transaction, when a database
// reaches its version; a shipped script is never edited, only followed by a new one.
#include "app/data/migration_scripts.h"

namespace kestro::data::scripts {

// SQLite has no IF NOT EXISTS for ADD COLUMN, so a second run would stop at the first ALTER even
// though the CREATE statements would pass. Contracts and dispatches that already exist read null
// in the new columns. The unique number index spans both kinds, so an issue and a return of one
// business cannot both be IS-000001. Keying job_expense by the expense ties an expense to one job
// at most. A contract has one site_day per date, and a business one labour_reclass per period.
// Hours are whole tenths: 85 stands for 8.5 hours.
const char SQL_081[] = R"sql(
-- Job costing: stock issued to jobs, job expenses, site grades and site diaries, labour
-- reclassification and job estimates; contracts get a markup and dispatches a job bill.

ALTER TABLE contract ADD COLUMN markup_bp INTEGER;
ALTER TABLE dispatch_note ADD COLUMN job_bill INTEGER;

CREATE TABLE IF NOT EXISTS stock_issue (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  number TEXT,                -- 'IS-' + 6 digits; issues and returns share the series
  kind TEXT DEFAULT 'issue',  -- 'issue','return'
  contract_id TEXT,
  bill_no INTEGER,
  issued_on TEXT,
  collected_by TEXT,
  notes TEXT,
  return_of TEXT,
  entry_id TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE TABLE IF NOT EXISTS stock_issue_line (
  id TEXT PRIMARY KEY,
  issue_id TEXT,
  product_id TEXT,
  qty_milli INTEGER,
  cost_minor INTEGER,
  return_of TEXT
);

CREATE TABLE IF NOT EXISTS job_expense (
  expense_id TEXT PRIMARY KEY NOT NULL,
  business_id TEXT,
  contract_id TEXT,
  bill_no INTEGER
);

CREATE TABLE IF NOT EXISTS site_grade (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  name TEXT,
  min_rate_minor INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS site_day (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  contract_id TEXT,
  day TEXT,
  kept_by TEXT,
  notes TEXT,
  created_at TEXT,
  created_by TEXT,
  UNIQUE (contract_id, day)
);

CREATE TABLE IF NOT EXISTS site_day_line (
  id TEXT PRIMARY KEY,
  day_id TEXT,
  employee_id TEXT,
  casual_name TEXT,
  casual_id_no TEXT,
  grade_id TEXT,
  bill_no INTEGER,
  hours_tenths INTEGER DEFAULT 0,
  overtime_tenths INTEGER DEFAULT 0,
  rate_minor INTEGER,
  cost_minor INTEGER
);

CREATE TABLE IF NOT EXISTS labour_reclass (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  period TEXT,
  total_minor INTEGER,
  entry_id TEXT,
  created_at TEXT,
  created_by TEXT,
  UNIQUE (business_id, period)
);

CREATE TABLE IF NOT EXISTS job_estimate (
  contract_id TEXT NOT NULL,
  bill_no INTEGER NOT NULL,
  to_complete_minor INTEGER,
  updated_at TEXT,
  updated_by TEXT,
  PRIMARY KEY (contract_id, bill_no)
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_stock_issue_number ON stock_issue (business_id, number);
CREATE INDEX IF NOT EXISTS idx_stock_issue_line ON stock_issue_line (issue_id);
CREATE INDEX IF NOT EXISTS idx_job_expense ON job_expense (contract_id);
CREATE INDEX IF NOT EXISTS idx_site_day_line ON site_day_line (day_id);
)sql";

// A default given in ADD COLUMN also applies to rows already there, so old contracts read 21
// payment days, while the phone and signature columns read null. A photo names its owner by
// owner_kind and owner_id together; as the owner may sit in one of several tables, no foreign key
// covers it, and deleting a note leaves its photos unless they are deleted too. NOT NULL is
// spelled out on the role keys because SQLite otherwise accepts null in a TEXT primary key.
const char SQL_082[] = R"sql(
-- Site phones: phone roles, photos attached to site notes, and what came from a phone on
-- notes, readings and site days. Contracts get payment days.

ALTER TABLE contract ADD COLUMN payment_days INTEGER DEFAULT 21;
ALTER TABLE dispatch_note ADD COLUMN from_phone TEXT;
ALTER TABLE dispatch_note ADD COLUMN phone_ref TEXT;
ALTER TABLE dispatch_note ADD COLUMN signed_by TEXT;
ALTER TABLE dispatch_note ADD COLUMN signed_at TEXT;
ALTER TABLE dispatch_note ADD COLUMN signature TEXT;
ALTER TABLE return_note ADD COLUMN from_phone TEXT;
ALTER TABLE return_note ADD COLUMN phone_ref TEXT;
ALTER TABLE return_note ADD COLUMN signed_by TEXT;
ALTER TABLE return_note ADD COLUMN signature TEXT;
ALTER TABLE equipment_reading ADD COLUMN from_phone TEXT;
ALTER TABLE equipment_reading ADD COLUMN phone_ref TEXT;
ALTER TABLE site_day ADD COLUMN from_phone TEXT;

CREATE TABLE IF NOT EXISTS relay_phone_role (
  phone_id TEXT PRIMARY KEY NOT NULL,
  business_id TEXT REFERENCES business(id),
  role TEXT NOT NULL DEFAULT 'owner',        -- 'owner','site'; anything else reads as 'owner'
  set_at TEXT
);

CREATE TABLE IF NOT EXISTS relay_link_role (
  business_id TEXT PRIMARY KEY NOT NULL REFERENCES business(id),
  role TEXT,
  offered_at TEXT
);

CREATE TABLE IF NOT EXISTS note_photo (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  owner_kind TEXT,                 -- 'dispatch','return','reading'
  owner_id TEXT,
  taken_at TEXT,
  mime TEXT DEFAULT 'image/jpeg',
  data_b64 TEXT,
  caption TEXT,
  created_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_note_photo ON note_photo (owner_kind, owner_id);
)sql";

// A tender number is unique within its business, so two businesses may both use the same one. An
// item can point at a company document or carry its own file; both are nullable, and the table
// neither requires one nor forbids both. boq_id and contract_id may stay null, but closes_at must
// be given. The status words are listed only in the comment, so a misspelt status would be stored
// without an error. The index on tender_id and sort hands back a tender's items already in order.
const char SQL_083[] = R"sql(
-- Tender pack: company documents, tenders and their items.

CREATE TABLE IF NOT EXISTS company_document (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  number TEXT,
  issued_on TEXT,
  expires_on TEXT,
  review_on TEXT,
  file_name TEXT,
  mime TEXT,
  data_b64 TEXT,
  notes TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT
);

CREATE TABLE IF NOT EXISTS tender (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  number TEXT NOT NULL,
  title TEXT NOT NULL,
  entity TEXT,
  reference TEXT,
  closes_at TEXT NOT NULL,
  boq_id TEXT REFERENCES boq(id),
  status TEXT NOT NULL DEFAULT 'open',                -- open, submitted, won, lost, withdrawn
  contract_id TEXT REFERENCES contract(id),
  notes TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT,
  UNIQUE (business_id, number)
);

CREATE TABLE IF NOT EXISTS tender_item (
  id TEXT PRIMARY KEY,
  tender_id TEXT NOT NULL REFERENCES tender(id),
  sort INTEGER NOT NULL,
  label TEXT NOT NULL,
  document_id TEXT REFERENCES company_document(id),
  file_name TEXT,
  mime TEXT,
  data_b64 TEXT,
  done INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX IF NOT EXISTS company_document_business ON company_document (business_id, active);
CREATE INDEX IF NOT EXISTS tender_item_tender ON tender_item (tender_id, sort);
)sql";

// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default, hence DEFAULT 0 on
// restaurant; existing businesses start with the module off and existing products become 'stock'.
// Older receipts keep a null bought_as. contents_milli needs both NOT NULL and the CHECK, because
// a CHECK lets null through. A unit holding 12 is stored as 12000.
const char SQL_084[] = R"sql(
-- Restaurant: buying units of ingredients, the kind of each product, and the unit a goods
-- receipt was bought in.

ALTER TABLE goods_receipt ADD COLUMN bought_as TEXT;
ALTER TABLE product ADD COLUMN kind TEXT DEFAULT 'stock';  -- stock, ingredient or menu
ALTER TABLE business ADD COLUMN restaurant INTEGER NOT NULL DEFAULT 0;  -- 0/1: restaurant module on

CREATE TABLE IF NOT EXISTS buying_unit (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  name TEXT NOT NULL,
  contents_milli INTEGER NOT NULL CHECK (contents_milli > 0),
  active INTEGER DEFAULT 1,
  version INTEGER DEFAULT 1,
  created_at TEXT,
  created_by TEXT,
  updated_at TEXT,
  updated_by TEXT
);

CREATE INDEX IF NOT EXISTS buying_unit_product ON buying_unit (product_id, active);
)sql";

// The target of 3500 basis points is 35%, so a plate priced 10.00 before VAT should cost at most
// 3.50 in food. UNIQUE (product_id) allows a product one recipe. Options hang from groups and
// groups from the recipe, while a line names its recipe directly and an option only if it has one.
// None of these links is a foreign key, so deleting a recipe must also delete its groups, options
// and lines. yield_bp runs from 1 to 10000 and can therefore be divided by. The ingredient index
// finds the recipes that use an ingredient.
const char SQL_085[] = R"sql(
-- Recipes with option groups and lines, prep batches, and a food-cost target.

ALTER TABLE business ADD COLUMN food_cost_target_bp INTEGER NOT NULL DEFAULT 3500;  -- basis points of the price before VAT

CREATE TABLE IF NOT EXISTS recipe (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  makes_milli INTEGER NOT NULL DEFAULT 1000 CHECK (makes_milli > 0),
  notes TEXT,
  version INTEGER DEFAULT 1,
  created_at TEXT NOT NULL,
  created_by TEXT,
  updated_at TEXT,
  updated_by TEXT,
  UNIQUE (product_id)
);

CREATE TABLE IF NOT EXISTS recipe_option_group (
  id TEXT PRIMARY KEY,
  recipe_id TEXT NOT NULL,
  name TEXT NOT NULL,
  pick TEXT NOT NULL DEFAULT 'one',  -- 'one' or 'any'
  sort INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS recipe_option (
  id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  name TEXT NOT NULL,
  price_minor INTEGER NOT NULL DEFAULT 0,  -- may be negative
  sort INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS recipe_line (
  id TEXT PRIMARY KEY,
  recipe_id TEXT NOT NULL,
  option_id TEXT,
  ingredient_id TEXT NOT NULL,
  qty_milli INTEGER NOT NULL CHECK (qty_milli > 0),
  unit TEXT NOT NULL,
  yield_bp INTEGER NOT NULL DEFAULT 10000 CHECK (yield_bp > 0 AND yield_bp <= 10000),
  takeaway_only INTEGER DEFAULT 0,
  sort INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS prep_batch (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  batches_milli INTEGER NOT NULL,
  made_milli INTEGER NOT NULL,
  cost_minor INTEGER NOT NULL,
  made_at TEXT NOT NULL,
  made_by TEXT,
  note TEXT
);

CREATE INDEX IF NOT EXISTS recipe_line_recipe ON recipe_line (recipe_id, sort);
CREATE INDEX IF NOT EXISTS recipe_line_ingredient ON recipe_line (ingredient_id);
CREATE INDEX IF NOT EXISTS prep_batch_product ON prep_batch (product_id, made_at);
)sql";

// Both columns are null on lines sold before this script, so code reading them must accept null.
// credited_line_id has no unique constraint: several refund lines may credit the same sale line,
// and what has been refunded so far is the sum over all of them.
const char SQL_086[] = R"sql(
-- Plates sold with options, and refund lines that point at the line they credit.

ALTER TABLE sale_line_item ADD COLUMN note TEXT;  -- plate options chosen
ALTER TABLE sale_line_item ADD COLUMN credited_line_id TEXT;  -- on a refund line: the line it credits
)sql";

// An order can be settled by several sales, one order_payment row for each. A line carries its own
// unit_price and options. Its qty_milli may be 0, unlike a recipe line's, but not negative. The
// table does not compare paid_milli and void_milli with qty_milli, so the code that writes them
// has to keep them within it. options_json defaults to an empty array, so it can be parsed without
// a null check. In waste_record, source tells what kind of record source_id refers to. The order
// index serves the search for a business's open orders.
const char SQL_087[] = R"sql(
-- Tables and orders: dining tables, table orders with their lines and payments, and waste.

CREATE TABLE IF NOT EXISTS dining_table (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  name TEXT NOT NULL,
  area TEXT,
  seats INTEGER NOT NULL DEFAULT 4,
  sort INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS table_order (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  table_id TEXT,
  kind TEXT NOT NULL DEFAULT 'table',   -- 'table' or 'takeaway'
  label TEXT,
  covers INTEGER NOT NULL DEFAULT 0,
  waiter_id TEXT,
  status TEXT NOT NULL DEFAULT 'open',  -- 'open', 'closed', 'cancelled'
  opened_at TEXT NOT NULL,
  opened_by TEXT,
  closed_at TEXT,
  version INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS order_line (
  id TEXT PRIMARY KEY,
  order_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  options_json TEXT NOT NULL DEFAULT '[]',
  choice_note TEXT,
  unit_price INTEGER NOT NULL,
  qty_milli INTEGER NOT NULL CHECK (qty_milli >= 0),
  paid_milli INTEGER DEFAULT 0,
  void_milli INTEGER DEFAULT 0,
  kitchen_note TEXT,
  sent_at TEXT,
  sent_by TEXT,
  void_reason TEXT,
  voided_by TEXT,
  void_approved_by TEXT,
  added_at TEXT NOT NULL,
  added_by TEXT,
  sort INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS order_payment (
  id TEXT PRIMARY KEY,
  order_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  paid_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS waste_record (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  qty_milli INTEGER NOT NULL,
  cost_minor INTEGER NOT NULL,
  reason TEXT NOT NULL,
  source TEXT NOT NULL,         -- 'order_void', 'waste', 'staff_meal', 'complimentary'
  source_id TEXT,
  recorded_at TEXT NOT NULL,
  recorded_by TEXT,
  approved_by TEXT
);

CREATE INDEX IF NOT EXISTS table_order_open ON table_order (business_id, status);
CREATE INDEX IF NOT EXISTS order_line_order ON order_line (order_id, sort);
CREATE INDEX IF NOT EXISTS waste_record_when ON waste_record (business_id, recorded_at);
)sql";

// The default for categories_json is an empty JSON array rather than null, so a new station can be
// parsed straight away. The two paper widths are not checked by the table; a writer must keep to
// them. printer may be null, which leaves a station without a printer a valid row.
const char SQL_088[] = R"sql(
-- Kitchen stations that slips print at.

CREATE TABLE IF NOT EXISTS kitchen_station (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  name TEXT NOT NULL,
  printer TEXT,
  paper_mm INTEGER NOT NULL DEFAULT 80,        -- 58 or 80
  categories_json TEXT NOT NULL DEFAULT '[]',
  catch_all INTEGER DEFAULT 0,
  sort INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1
);
)sql";

// A count keeps the system quantity beside the counted one, so the difference can still be worked
// out after stock has moved on: 5000 in the system and 4200 counted is 0.8 of a unit short.
// counted_at and applied_at are separate moments, and the index goes by the applied one.
// kitchen_count_item is keyed by product alone, so listing a product twice fails on the primary
// key.
const char SQL_089[] = R"sql(
-- Kitchen stocktakes and the items counted in the kitchen.

CREATE TABLE IF NOT EXISTS stock_count (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  counted_at TEXT NOT NULL,
  applied_at TEXT NOT NULL,
  system_milli INTEGER NOT NULL,
  counted_milli INTEGER NOT NULL,
  value_delta_minor INTEGER NOT NULL,
  counted_by TEXT
);

CREATE TABLE IF NOT EXISTS kitchen_count_item (
  product_id TEXT PRIMARY KEY NOT NULL,
  business_id TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS stock_count_when ON stock_count (business_id, applied_at);
)sql";

// Estimates that already exist become revision 1 through the default, but get no snapshot row
// here. The unique pair means that a plain insert of a revision already saved fails instead of
// replacing what was sent.
const char SQL_090[] = R"sql(
-- Estimate revisions: each sent revision is kept as it was sent.

ALTER TABLE estimate ADD COLUMN revision INTEGER DEFAULT 1;

CREATE TABLE IF NOT EXISTS estimate_revision (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  estimate_id TEXT,
  revision INTEGER,
  saved_at TEXT,
  saved_by TEXT,
  snapshot_json TEXT,
  UNIQUE (estimate_id, revision)
);

CREATE INDEX IF NOT EXISTS idx_estimate_revision ON estimate_revision (estimate_id, revision);
)sql";

// Existing businesses start on 'ask'. The column is NOT NULL, so readers need no case for null,
// but the three words are not enforced by a CHECK.
const char SQL_091[] = R"sql(
-- What closing the last shift does with the fiscal day.

ALTER TABLE business ADD COLUMN fiscal_close_with_shift TEXT NOT NULL DEFAULT 'ask';  -- ask, always or never
)sql";

// The link is kept on both sides: when B corrects A, B holds A in corrects_id and A holds B in
// corrected_by_id. Nothing in the schema makes the two agree, so both should be written in one
// transaction. A null corrected_by_id marks a record that has not been corrected. Receipts
// captured before this script have a null qty_milli, which is not the same as zero.
const char SQL_092[] = R"sql(
-- Corrections of captured transactions: each corrected record points at its correction
-- and back.

ALTER TABLE customer_receipt ADD COLUMN corrects_id TEXT;
ALTER TABLE customer_receipt ADD COLUMN corrected_by_id TEXT;
ALTER TABLE expense ADD COLUMN corrects_id TEXT;  -- holds document ids, not row ids
ALTER TABLE expense ADD COLUMN corrected_by_id TEXT;
ALTER TABLE goods_receipt ADD COLUMN qty_milli INTEGER;
ALTER TABLE goods_receipt ADD COLUMN corrects_id TEXT;
ALTER TABLE goods_receipt ADD COLUMN corrected_by_id TEXT;
ALTER TABLE journal_entry ADD COLUMN corrects_id TEXT;
ALTER TABLE journal_entry ADD COLUMN corrected_by_id TEXT;
ALTER TABLE supplier_payment ADD COLUMN corrects_id TEXT;
ALTER TABLE supplier_payment ADD COLUMN corrected_by_id TEXT;
)sql";

// The UPDATE must come after the ALTER that creates tax_treatment. It touches only accounts with
// tax_add_back = 1; the rest keep null, meaning no treatment has been set. A provision's reversal
// and assessment are recorded on its own row, so a reversed provision stays in the table. Its
// index is not unique: one business, year and currency can have several rows, and a reader must
// look at reversed_at to tell them apart.
const char SQL_093[] = R"sql(
-- Income tax: provisions posted, the tax treatment of each account and the legal form of
-- the business. Accounts already added back become not deductible.

ALTER TABLE account ADD COLUMN tax_treatment TEXT;
ALTER TABLE business ADD COLUMN legal_form TEXT;  -- null until said

CREATE TABLE IF NOT EXISTS tax_provision (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  year INTEGER,
  currency TEXT,
  legal_form TEXT,
  direct_minor INTEGER,
  indirect_minor INTEGER,
  taxable_income_minor INTEGER,
  tax_minor INTEGER,
  levy_minor INTEGER,
  qpds_minor INTEGER DEFAULT 0,
  posted_on TEXT,
  entry_id TEXT REFERENCES journal_entry(id),
  posted_at TEXT,
  posted_by TEXT,
  reversed_at TEXT,
  reversed_by TEXT,
  reversal_entry_id TEXT,
  reversal_reason TEXT,
  assessed_minor INTEGER,
  assessed_on TEXT,
  assessment_entry_id TEXT
);

CREATE INDEX IF NOT EXISTS idx_tax_provision ON tax_provision (business_id, year, currency);

UPDATE account SET tax_treatment = 'not_deductible' WHERE tax_add_back = 1;
)sql";

// The insert pairs every business with both accounts, so three businesses gain up to six rows; a
// business that already has a code keeps its own account. SQLite has no UUID function, so the id
// is built as a version 4 UUID from random hex: 8, 4, 4, 4 and 12 digits, the third group starting
// with 4 and the fourth with 8, 9, a or b. The remainder is taken before abs, which would fail on
// the smallest integer. The closing UPDATE comes after the insert so that it marks new and
// existing 6125 accounts alike. UNIQUE (entry_id) links a journal entry to one filing at most.
const char SQL_094[] = R"sql(
-- Returns: filings linked to their entries, employee details the PAYE return needs, the
-- PAYE method and year, and accounts for staff debts and tax penalties.

ALTER TABLE employee ADD COLUMN tin TEXT;
ALTER TABLE employee ADD COLUMN date_of_birth TEXT;
ALTER TABLE employee ADD COLUMN marital_status TEXT;  -- 'single', 'married', 'divorced', 'widowed'
ALTER TABLE employee ADD COLUMN blind INTEGER DEFAULT 0;
ALTER TABLE employee ADD COLUMN disabled INTEGER DEFAULT 0;
ALTER TABLE employee ADD COLUMN disabled_children INTEGER DEFAULT 0;
ALTER TABLE employee ADD COLUMN fds_status TEXT;  -- 'fds', 'non_fds'
ALTER TABLE payroll_config ADD COLUMN paye_method TEXT;  -- 'averaging', 'forecasting', or null
ALTER TABLE payroll_config ADD COLUMN paye_method_year INTEGER;
ALTER TABLE tax_filing ADD COLUMN tarms_minor INTEGER;
ALTER TABLE tax_filing ADD COLUMN prepared_at TEXT;

CREATE TABLE IF NOT EXISTS tax_filing_entry (
  id TEXT PRIMARY KEY,
  filing_id TEXT,
  entry_id TEXT,
  kind TEXT,             -- 'payment', 'penalty', 'difference'
  amount_minor INTEGER,  -- signed for a difference
  linked_at TEXT,
  linked_by TEXT,
  UNIQUE (entry_id)
);

CREATE INDEX IF NOT EXISTS idx_tax_filing_entry ON tax_filing_entry (filing_id);

-- Every business gets these accounts, unless it already has the code.
WITH wanted (code, name, type, subtype, is_system) AS (VALUES
  ('1140', 'Amounts Due from Staff', 'asset', 'current_asset', 1),
  ('6125', 'Tax Penalties and Interest (not deductible)', 'expense', NULL, 1)
)
INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
       substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
       substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
       b.id, w.code, w.name, w.type, w.subtype, w.is_system, 1
  FROM business b, wanted w
 WHERE NOT EXISTS (SELECT 1 FROM account a WHERE a.business_id = b.id AND a.code = w.code);

UPDATE account SET tax_treatment = 'not_deductible', tax_add_back = 1 WHERE code = '6125';
)sql";

// No existing name is split here: the new parts are null for current employees until someone fills
// them in, so an upload has to cope with missing parts.
const char SQL_095[] = R"sql(
-- Employees' names split as the tax authority's upload expects, and their position.

ALTER TABLE employee ADD COLUMN first_name TEXT;
ALTER TABLE employee ADD COLUMN middle_name TEXT;
ALTER TABLE employee ADD COLUMN last_name TEXT;
ALTER TABLE employee ADD COLUMN position TEXT;
)sql";

// The rate is in basis points, so 125 means 1.25%. It has no default, which keeps a rate not yet
// entered (null) distinct from a rate of zero.
const char SQL_096[] = R"sql(
-- NSSA P4A details: SSR number, industry code and the WCIF rate.

ALTER TABLE payroll_config ADD COLUMN nssa_ssr_number TEXT;
ALTER TABLE payroll_config ADD COLUMN nssa_industry_code TEXT;
ALTER TABLE payroll_config ADD COLUMN wcif_rate_bp INTEGER;
)sql";

// An employee has one opening row per year, so a correction updates that row rather than adding
// another. The figures are totals up to and including through_month: with 4, payroll run here
// takes over from month 5. Month 12 is left out because no month of that year would remain. The
// table does not check the range, and the amounts have no default, so one left out is null, not 0.
const char SQL_097[] = R"sql(
-- Payroll opening balances: year-to-date figures of employees who joined the system
-- mid-year.

CREATE TABLE IF NOT EXISTS payroll_opening (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  employee_id TEXT,
  year INTEGER,
  through_month INTEGER,       -- 1 to 11
  gross_minor INTEGER,
  overtime_minor INTEGER,
  bonus_minor INTEGER,
  nssa_minor INTEGER,
  pension_minor INTEGER,
  credits_minor INTEGER,
  paye_minor INTEGER,
  entered_at TEXT,
  entered_by TEXT,
  UNIQUE (employee_id, year)
);
)sql";

}  // namespace kestro::data::scripts
