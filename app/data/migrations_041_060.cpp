// Migration scripts 41 to 60. Each runs once, in its own transaction, when a database
// reaches its version; a shipped script is never edited, only followed by a new one.
#include "app/data/migration_scripts.h"

namespace kestro::data::scripts {

// Extends the SQLite schema with estimates, desks working beside the counter, month-end work in
// the practice's copy, the audit trail, and projects with bad debts. Order matters, as several
// scripts alter tables that earlier ones create: the estimate table here, and year_end_adjustment
// and customer_receipt from before. Script 57 is a turning point, because its triggers make SQLite
// abort any UPDATE or DELETE on audit_log, so a later script can add columns there but cannot fill
// old rows. The trigger text also stands alone as AUDIT_LOG_TRIGGERS, and the two copies have to
// stay identical.
const char SQL_041[] = R"sql(
-- Estimates (quotations) with a business-wide number series.

ALTER TABLE business ADD COLUMN next_estimate_no INTEGER NOT NULL DEFAULT 1;

CREATE TABLE IF NOT EXISTS estimate (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  till_id TEXT,
  staff_id TEXT,
  number TEXT NOT NULL,
  customer_id TEXT,
  customer_name TEXT,
  currency TEXT NOT NULL,
  lines_json TEXT NOT NULL,
  subtotal_minor INTEGER DEFAULT 0,
  vat_minor INTEGER DEFAULT 0,
  total_minor INTEGER DEFAULT 0,
  notes TEXT,
  valid_until TEXT,
  status TEXT DEFAULT 'open',        -- open, accepted or declined
  converted_sale_id TEXT,
  created_at TEXT,
  updated_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_estimate_business ON estimate (business_id, status, created_at);
CREATE INDEX IF NOT EXISTS idx_estimate_customer ON estimate (customer_id);
)sql";

// The new column gives everybody 0, and the closing UPDATE then lifts owners and managers to 1;
// without it they would lose the desk on upgrade. It has to follow the ALTER, and it matches role
// text exactly, including case. The two tables do different jobs: desk_login_failure has one
// running row per person, while desk_lockout gains a row for each lockout, with seen_at null until
// somebody has looked at it. The index on seen_at finds those unseen rows.
const char SQL_042[] = R"sql(
-- Desk access: who may log in at a back-office desk, failed desk logins and the lockouts
-- they cause. Owners and managers keep the access they had.

ALTER TABLE staff ADD COLUMN may_use_desk INTEGER NOT NULL DEFAULT 0;  -- 0/1

CREATE TABLE IF NOT EXISTS desk_login_failure (
  staff_id TEXT PRIMARY KEY NOT NULL REFERENCES staff(id),
  failures INTEGER DEFAULT 0,
  locked_until TEXT
);

CREATE TABLE IF NOT EXISTS desk_lockout (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  staff_id TEXT NOT NULL,
  at TEXT NOT NULL,
  locked_until TEXT NOT NULL,
  seen_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_desk_lockout_unseen ON desk_lockout (business_id, seen_at);

-- Owners and managers could already work at a desk; keep it so.
UPDATE staff SET may_use_desk = 1 WHERE role IN ('owner', 'manager');
)sql";

// The key (desk_id, request_id) is what makes a retry harmless: a request sent twice under one id
// cannot get a second row, and the stored outcome and response can be sent back in its place. For
// that to hold, the row has to be committed together with the work it describes. Request ids need
// to differ only within one desk. An unpaired desk can keep its row with removed_at set, so audit
// entries naming it can still be resolved. Audit rows from before this script have a null device
// and so read as the counter.
const char SQL_043[] = R"sql(
-- The counter's paired desks and the requests they sent, so a repeated request gets the
-- same answer; the audit trail records which desk an action came from.

ALTER TABLE audit_log ADD COLUMN device TEXT;  -- paired desk it came from; null for the counter

CREATE TABLE IF NOT EXISTS paired_desk (
  id TEXT PRIMARY KEY,                                -- 32 lower-case hex digits issued by the host, not a UUID
  business_id TEXT NOT NULL REFERENCES business(id),
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL,
  paired_at TEXT NOT NULL,
  removed_at TEXT,
  last_seen_at TEXT
);

CREATE TABLE IF NOT EXISTS desk_request (
  desk_id TEXT NOT NULL,
  request_id TEXT NOT NULL,
  staff_id TEXT,
  op TEXT NOT NULL,
  at TEXT NOT NULL,
  outcome TEXT NOT NULL,              -- 'ok', 'refused', 'failed'
  response_json TEXT,
  PRIMARY KEY (desk_id, request_id)
);

CREATE INDEX IF NOT EXISTS idx_desk_request_at ON desk_request (at);
)sql";

// One row per business at most, and none is created here, so a missing row has to be taken the
// same way as the default, which is off. Naming just the business in an insert is enough to get a
// complete row, with the service disabled and the port filled in.
const char SQL_044[] = R"sql(
-- Settings of the counter's desk service.

CREATE TABLE IF NOT EXISTS desk_service_config (
  business_id TEXT PRIMARY KEY NOT NULL REFERENCES business(id),
  enabled INTEGER NOT NULL DEFAULT 0,
  port INTEGER NOT NULL DEFAULT 47810,
  updated_at TEXT
);
)sql";

// A save has to name the version it was read at and raise it in the same UPDATE. If two people
// open a customer at version 3, the first save makes it 4, and the second, still looking for 3,
// changes no row and can be refused. This works only if all code that writes these records raises
// the version; a write that skips it lets an older copy through. Employees, customers and
// suppliers already on file start at 1.
const char SQL_045[] = R"sql(
-- Edit versions on records two people may change at once, so a save from an older copy
-- is refused instead of overwriting the newer one.

ALTER TABLE employee ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE employee ADD COLUMN updated_at TEXT;
ALTER TABLE employee ADD COLUMN updated_by TEXT;
ALTER TABLE product ADD COLUMN version INTEGER;
ALTER TABLE product ADD COLUMN updated_at TEXT;
ALTER TABLE product ADD COLUMN updated_by TEXT;
ALTER TABLE customer ADD COLUMN version INTEGER DEFAULT 1;
ALTER TABLE customer ADD COLUMN updated_at TEXT;
ALTER TABLE customer ADD COLUMN updated_by TEXT;
ALTER TABLE supplier ADD COLUMN version INTEGER DEFAULT 1;
ALTER TABLE supplier ADD COLUMN updated_at TEXT;
ALTER TABLE supplier ADD COLUMN updated_by TEXT;
)sql";

// Each step has its own person and time columns, so a decision does not overwrite who raised the
// request, and issuing does not overwrite who decided. Status has no default, so an insert must
// state it. The listed values include none for a lapsed request: one past expires_at can still say
// 'asking', and has to be compared with the clock before it is approved. The refund exists only
// later, which is why refund_id may be null.
const char SQL_046[] = R"sql(
-- Credit-note requests prepared at a desk and approved at the counter.

CREATE TABLE IF NOT EXISTS credit_note_request (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  sale_id TEXT NOT NULL REFERENCES sale(id),
  lines_json TEXT NOT NULL,
  reason TEXT NOT NULL,
  refund_method TEXT NOT NULL,                -- cash, ecocash, innbucks, card, other
  total_minor INTEGER NOT NULL,
  status TEXT NOT NULL,                       -- asking, approved, declined, withdrawn, issued
  raised_by TEXT,
  raised_at TEXT,
  raised_device TEXT,
  expires_at TEXT,
  decided_by TEXT,
  decided_at TEXT,
  decided_device TEXT,
  decline_note TEXT,
  withdrawn_by TEXT,
  withdrawn_at TEXT,
  refund_id TEXT,
  issued_by TEXT,
  issued_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_credit_note_request_business ON credit_note_request (business_id, status);
CREATE INDEX IF NOT EXISTS idx_credit_note_request_sale ON credit_note_request (sale_id);
)sql";

// A prepayment of 120,000 over 12 months from 2024-01 is 10,000 a month up to 2024-12; for a
// recurring item amount_minor is already the monthly figure and months is null, so it must not be
// divided. The partial unique index allows one adjustment per schedule and month, so producing a
// month twice fails, while adjustments without a schedule are not limited. An onward one from
// 2024-03 with ended_after 2024-06 stands in four months. With foreign keys on, a schedule that
// has produced adjustments cannot be deleted, so a recurring one is ended through stopped_after.
const char SQL_048[] = R"sql(
-- Month-end adjustments in the practice's copy: schedules (prepayments, deferred revenue,
-- recurring items), the monthly adjustments they produce and their lines. A year-end
-- adjustment can say which month's it was carried from.

ALTER TABLE year_end_adjustment ADD COLUMN carried_from TEXT;

CREATE TABLE IF NOT EXISTS month_schedule (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  kind TEXT NOT NULL,                                 -- prepayment, deferred_revenue or recurring
  narrative TEXT NOT NULL,
  evidence TEXT NOT NULL DEFAULT '',
  amount_minor INTEGER NOT NULL,                      -- paid or received; for a recurring one the monthly figure
  booked_period TEXT,                                 -- YYYY-MM it went through the ledger; null for a recurring one
  first_period TEXT NOT NULL,                         -- YYYY-MM
  months INTEGER,                                     -- months covered; null for a recurring one
  debit_code TEXT NOT NULL,
  credit_code TEXT NOT NULL,
  stands TEXT NOT NULL DEFAULT 'month',               -- month or onward
  stopped_after TEXT,                                 -- last month of a stopped recurring one
  prepared_by TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS month_adjustment (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  period TEXT NOT NULL,                               -- YYYY-MM
  kind TEXT NOT NULL,
  narrative TEXT NOT NULL,
  evidence TEXT NOT NULL DEFAULT '',
  stands TEXT NOT NULL,                               -- month or onward
  schedule_id TEXT REFERENCES month_schedule(id),
  ended_after TEXT,                                   -- last month an onward one stands in, once taken out
  sequence INTEGER NOT NULL,
  prepared_by TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS month_adjustment_line (
  id TEXT PRIMARY KEY,
  adjustment_id TEXT NOT NULL REFERENCES month_adjustment(id) ON DELETE CASCADE,
  account_code TEXT NOT NULL,
  debit INTEGER NOT NULL DEFAULT 0,                                               -- cents
  credit INTEGER NOT NULL DEFAULT 0,                                              -- cents
  memo TEXT
);

CREATE INDEX IF NOT EXISTS idx_month_schedule ON month_schedule (business_id, first_period);
CREATE INDEX IF NOT EXISTS idx_month_adjustment ON month_adjustment (business_id, period, sequence);
CREATE UNIQUE INDEX IF NOT EXISTS idx_month_adjustment_schedule ON month_adjustment (schedule_id, period) WHERE schedule_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_month_adjustment_line ON month_adjustment_line (adjustment_id);
)sql";

// An account has one row per month, and its three notes answer different questions, so saving one
// should update its own column and leave the others as they are. Empty text means no note, whereas
// a missing schedule is null, so the two need different tests. The sign-off is also one row per
// month: signing again replaces signer, time and fingerprint, and those have to change together or
// the signature would stand beside figures it was not given for.
const char SQL_049[] = R"sql(
-- Month-end review: notes per account and period, and the review sign-off.

CREATE TABLE IF NOT EXISTS month_account_note (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  period TEXT NOT NULL,
  account_code TEXT NOT NULL,
  schedule_json TEXT,                                 -- [{description, amountMinor}]; null where none
  difference_note TEXT NOT NULL DEFAULT '',           -- why a reconciliation does not agree
  flag_note TEXT NOT NULL DEFAULT '',                 -- why an unusual balance is right
  variance_note TEXT NOT NULL DEFAULT '',             -- why the account moved as it did
  prepared_by TEXT,
  updated_at TEXT NOT NULL,
  UNIQUE (business_id, period, account_code)
);

CREATE TABLE IF NOT EXISTS month_review_signoff (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  period TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  signed_by TEXT,
  signed_at TEXT NOT NULL,
  UNIQUE (business_id, period)
);
)sql";

// The commentary can be saved and changed while sent_at is null, which is how a draft is told from
// a sent pack. Since a month has a single row, preparing it again updates that row, and sending it
// again overwrites the earlier time and sender.
const char SQL_050[] = R"sql(
-- The month-end pack sent to the client.

CREATE TABLE IF NOT EXISTS month_pack (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  period TEXT NOT NULL,
  commentary TEXT NOT NULL DEFAULT '',
  prepared_by TEXT,
  updated_at TEXT NOT NULL,
  sent_at TEXT,                                       -- null until sent
  sent_by TEXT,
  UNIQUE (business_id, period)
);
)sql";

// The row itself is the lock. There is no column for unlocking, so opening a month again means
// deleting its row. Nothing in the schema stops a posting to a locked month; code that posts has
// to look here first, comparing the first seven characters of an ISO date, so 2024-03-15 is
// checked against '2024-03'. Months are locked one by one, and a lock on March says nothing about
// February.
const char SQL_051[] = R"sql(
-- Months locked in the practice's copy of the books.

CREATE TABLE IF NOT EXISTS period_lock (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  period TEXT NOT NULL,                               -- YYYY-MM closed in the practice's copy of the books
  locked_at TEXT NOT NULL,
  locked_by TEXT,
  UNIQUE (business_id, period)
);
)sql";

// The balance is stored as it stood when the letter was drawn up, so later postings do not change
// what the party was asked to confirm. A null reply means nothing has been recorded yet, while
// 'no_reply' is itself a recorded result, and counts of outstanding letters must keep them apart.
// The party is held by name and not by id, so renaming a customer or supplier does not alter the
// request.
const char SQL_052[] = R"sql(
-- Balance confirmations sent to debtors and creditors at year end.

CREATE TABLE IF NOT EXISTS confirmation_request (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  year_end TEXT NOT NULL,
  party_kind TEXT NOT NULL,                           -- debtor or creditor
  party_name TEXT NOT NULL,
  balance_minor INTEGER NOT NULL,
  drawn_on TEXT NOT NULL,
  drawn_by TEXT,
  reply TEXT,                                         -- agreed, differs or no_reply; null until recorded
  their_balance_minor INTEGER,
  reply_note TEXT,
  replied_on TEXT
);

CREATE INDEX IF NOT EXISTS idx_confirmation_request ON confirmation_request (business_id, year_end);
)sql";

// Lines of one invoice stay separate expenses and share a document_id, which the index uses to
// bring them together. Quantities are whole thousandths, which avoids fractions: 2.5 units is
// 2500, and at a unit price of 400 the line is 2500 * 400 / 1000 = 1000. Multiply before dividing,
// or integer division drops the half. Expenses entered earlier have null in all three columns.
const char SQL_053[] = R"sql(
-- Expenses keep the document they were captured from, with quantity and unit price.

ALTER TABLE expense ADD COLUMN document_id TEXT;  -- groups one invoice's lines
ALTER TABLE expense ADD COLUMN qty_milli INTEGER;
ALTER TABLE expense ADD COLUMN unit_price INTEGER;

CREATE INDEX IF NOT EXISTS idx_expense_document ON expense (document_id);
)sql";

// The closing figures are stored because working them out again could give another answer once
// sales have been changed or refunded. Reports stored before this script have null here, which
// means not kept and differs from 0, the figure for a shift without sales; a reprint of such a
// shift has no stored totals to read. The index finds one till's reports in order of closing.
const char SQL_054[] = R"sql(
-- Shift close: who closed the shift, who approved a variance, and the Z figures as closed,
-- so a reprint reads back exactly what was signed.

ALTER TABLE shift_report ADD COLUMN closed_by TEXT;
ALTER TABLE shift_report ADD COLUMN variance_approved_by TEXT;
ALTER TABLE shift_report ADD COLUMN z_sales_count INTEGER;
ALTER TABLE shift_report ADD COLUMN z_gross_total INTEGER;
ALTER TABLE shift_report ADD COLUMN z_vat_total INTEGER;
ALTER TABLE shift_report ADD COLUMN z_cash_sales INTEGER;
ALTER TABLE shift_report ADD COLUMN z_detail_json TEXT;

CREATE INDEX IF NOT EXISTS idx_shift_closed ON shift_report (till_id, closed_at);
)sql";

// The defaults let an insert leave out most fields: accounts_json starts as an empty array, so a
// reader can parse it without a null check, and the details show on all three document kinds
// unless switched off. The two timestamps have no default and must be supplied. Since sort_order
// starts at 0 for all rows, several can tie, and a listing needs a second sort key to keep a
// steady order.
const char SQL_055[] = R"sql(
-- Payment details (bank accounts, mobile-money numbers) printed on invoices.

CREATE TABLE IF NOT EXISTS payment_detail (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  heading TEXT NOT NULL DEFAULT 'Banking Details',
  account_name TEXT,
  bank_name TEXT,
  branch TEXT,
  branch_code TEXT,
  swift_code TEXT,
  accounts_json TEXT NOT NULL DEFAULT '[]',
  note TEXT,
  show_on_invoice INTEGER NOT NULL DEFAULT 1,
  show_on_statement INTEGER NOT NULL DEFAULT 1,
  show_on_estimate INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_payment_detail_business ON payment_detail (business_id, active);
)sql";

// Depends on script 41 having created the estimate table. The lead time is text, not a number of
// days, so it can be printed but not used to calculate a date. Estimates made earlier have null,
// so printing has to allow for a missing value.
const char SQL_056[] = R"sql(
-- The lead time quoted on an estimate.

ALTER TABLE estimate ADD COLUMN lead_time TEXT;
)sql";

// The audit-log triggers on their own, for the restore of a backup; migration 57 ends
// with exactly this text.
const char AUDIT_LOG_TRIGGERS[] = R"sql(CREATE TRIGGER IF NOT EXISTS audit_log_no_update BEFORE UPDATE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'The audit trail cannot be changed.');
END;
CREATE TRIGGER IF NOT EXISTS audit_log_no_delete BEFORE DELETE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'Nothing can be removed from the audit trail.');
END;
)sql";

// Back-filling comes before the triggers because they would abort those UPDATEs and with them the
// whole script. Names and roles are those of today, not of the time of the action, and rows whose
// person is no longer in staff stay null. In the CASE the first match wins and actions are tested
// before entities: a 'reprint' of a sale becomes 'documents', although entity 'sale' alone gives
// 'sales'. Whatever matches nothing, nulls included, falls to 'settings'. The semicolons inside
// the trigger bodies mean the script cannot be split at each semicolon.
const char SQL_057[] = R"sql(
-- Audit trail: where in the shop each action belongs, its outcome, the fields it changed,
-- and name snapshots so the trail stays readable after people change or leave. Older rows
-- get their names and category filled in. From here on the trail is append-only, enforced
-- by triggers.

ALTER TABLE audit_log ADD COLUMN category TEXT;  -- sales, shifts, money, people, system, documents, customers, products, fiscal, settings ...
ALTER TABLE audit_log ADD COLUMN outcome TEXT;  -- done, refused or failed; null on older rows, which mean done
ALTER TABLE audit_log ADD COLUMN changes_json TEXT;  -- [{field, from, to}]; never secrets
ALTER TABLE audit_log ADD COLUMN staff_name TEXT;
ALTER TABLE audit_log ADD COLUMN staff_role TEXT;
ALTER TABLE audit_log ADD COLUMN approver_name TEXT;

CREATE INDEX IF NOT EXISTS idx_audit_category ON audit_log (business_id, category, at);
CREATE INDEX IF NOT EXISTS idx_audit_staff ON audit_log (business_id, staff_id, at);
CREATE INDEX IF NOT EXISTS idx_audit_entity ON audit_log (entity, entity_id);

-- Older rows: names as the people are now, and the category their action or record implies.
-- This must run before the triggers below exist.
UPDATE audit_log
   SET staff_name = (SELECT s.name FROM staff s WHERE s.id = audit_log.staff_id),
       staff_role = (SELECT s.role FROM staff s WHERE s.id = audit_log.staff_id)
 WHERE staff_id IN (SELECT id FROM staff);
UPDATE audit_log
   SET approver_name = (SELECT s.name FROM staff s WHERE s.id = audit_log.approved_by_id)
 WHERE approved_by_id IN (SELECT id FROM staff);
UPDATE audit_log
   SET category = CASE
         WHEN action IN ('void', 'refund', 'discount_override', 'price_override',
                         'credit_note_prepared', 'credit_note_approved',
                         'credit_note_declined', 'credit_note_withdrawn') THEN 'sales'
         WHEN action IN ('shift_open', 'shift_close') THEN 'shifts'
         WHEN action = 'opening_balances' THEN 'money'
         WHEN action IN ('login_failed', 'desk_lockout') THEN 'people'
         WHEN action IN ('backup', 'restore') THEN 'system'
         WHEN action = 'reprint' THEN 'documents'
         WHEN entity IN ('customer', 'supplier') THEN 'customers'
         WHEN entity = 'product' THEN 'products'
         WHEN entity = 'estimate' THEN 'documents'
         WHEN entity IN ('sale', 'mobile_payment') THEN 'sales'
         WHEN entity = 'shift' THEN 'shifts'
         WHEN entity IN ('fx_rate', 'depreciation') THEN 'money'
         WHEN entity IN ('till', 'fiscal_day', 'fiscal_receipt') THEN 'fiscal'
         WHEN entity = 'staff' THEN 'people'
         WHEN entity IN ('desk', 'desk_service') THEN 'system'
         ELSE 'settings'
       END
 WHERE category IS NULL;

-- The trail is append-only from here on. A restore of a whole backup drops these two and
-- creates them again with exactly this text.
CREATE TRIGGER IF NOT EXISTS audit_log_no_update BEFORE UPDATE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'The audit trail cannot be changed.');
END;
CREATE TRIGGER IF NOT EXISTS audit_log_no_delete BEFORE DELETE ON audit_log
BEGIN
  SELECT RAISE(ABORT, 'Nothing can be removed from the audit trail.');
END;
)sql";

// A reversed expense keeps its row and amounts, and the journal is put right by the separate entry
// in reversal_entry_id. Null in reversed_on therefore marks an expense that still stands, and
// totals taken from this table have to leave out the others or they will disagree with the ledger.
// The four values describe one event and belong in the same transaction as the reversing entry.
const char SQL_058[] = R"sql(
-- Reversal of a posted expense: when, by whom, why, and the reversing entry.

ALTER TABLE expense ADD COLUMN reversed_on TEXT;
ALTER TABLE expense ADD COLUMN reversed_by TEXT;
ALTER TABLE expense ADD COLUMN reversal_reason TEXT;
ALTER TABLE expense ADD COLUMN reversal_entry_id TEXT;
)sql";

// The receipt number is stored as an integer and formatted on output, so 42 is shown as RCT-000042
// and the next number can be found by plain arithmetic. Older receipts have null in both new
// columns. The default deposit_bp of 5000 is half, or 40,000 on a project of 80,000. An undone
// write-off keeps its row and fills the undo columns, so sums must skip rows with undone_on set.
// Recoveries are rows of their own, letting one debt be recovered in parts: 50,000 written off
// with 20,000 and 10,000 received leaves 20,000.
const char SQL_059[] = R"sql(
-- Projects invoiced through the till, and bad debts written off with their recoveries.
-- Customer receipts can point at the sale they settle and carry a receipt number.

ALTER TABLE customer_receipt ADD COLUMN sale_id TEXT;
ALTER TABLE customer_receipt ADD COLUMN receipt_no INTEGER;  -- numbered per business ('RCT-' + 6 digits)

CREATE TABLE IF NOT EXISTS project (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  number TEXT NOT NULL,
  name TEXT NOT NULL,
  customer_id TEXT,
  estimate_id TEXT,
  sale_id TEXT,
  deposit_bp INTEGER DEFAULT 5000,
  lead_time TEXT,
  due_on TEXT,
  status TEXT DEFAULT 'open',       -- 'open','invoiced','completed','cancelled'
  notes TEXT,
  completed_on TEXT,
  cancelled_reason TEXT,
  created_at TEXT,
  created_by TEXT,
  updated_at TEXT,
  updated_by TEXT,
  version INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS bad_debt (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  sale_id TEXT,
  customer_id TEXT,
  written_off_on TEXT,
  currency TEXT,
  amount_minor INTEGER,
  vat_relief_minor INTEGER,
  relief_claimed_on TEXT,
  relief_entry_id TEXT,
  reason TEXT,
  entry_id TEXT,
  approved_by TEXT,
  created_at TEXT,
  created_by TEXT,
  undone_on TEXT,
  undone_by TEXT,
  undo_reason TEXT,
  undo_entry_id TEXT
);

CREATE TABLE IF NOT EXISTS bad_debt_recovery (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  bad_debt_id TEXT,
  sale_id TEXT,
  customer_id TEXT,
  received_on TEXT,
  currency TEXT,
  amount_minor INTEGER,
  output_tax_minor INTEGER,
  method TEXT,
  reference TEXT,
  entry_id TEXT,
  created_at TEXT,
  created_by TEXT
);

CREATE INDEX IF NOT EXISTS idx_customer_receipt_sale ON customer_receipt (sale_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_project_number ON project (business_id, number);
CREATE INDEX IF NOT EXISTS idx_project_customer ON project (business_id, customer_id);
CREATE INDEX IF NOT EXISTS idx_project_sale ON project (sale_id);
CREATE INDEX IF NOT EXISTS idx_bad_debt_sale ON bad_debt (sale_id);
CREATE INDEX IF NOT EXISTS idx_bad_debt_customer ON bad_debt (business_id, customer_id);
CREATE INDEX IF NOT EXISTS idx_bad_debt_recovery ON bad_debt_recovery (bad_debt_id);
CREATE INDEX IF NOT EXISTS idx_bad_debt_recovery_date ON bad_debt_recovery (business_id, received_on);

-- Every business gets these accounts, unless it already has the code.
WITH wanted (code, name, type, subtype, is_system) AS (VALUES
  ('6150', 'Bad Debts', 'expense', NULL, 1)
)
INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active)
SELECT lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' ||
       substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random() % 4), 1) ||
       substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))),
       b.id, w.code, w.name, w.type, w.subtype, w.is_system, 1
  FROM business b, wanted w
 WHERE NOT EXISTS (SELECT 1 FROM account a WHERE a.business_id = b.id AND a.code = w.code);
)sql";

// The corrected row is named by table and id because it may be in any table, and SQLite cannot put
// a foreign key on such a pair; the record therefore outlasts the row it describes. The state
// before has to be read ahead of the change, and the record written in the same transaction, so
// that neither exists without the other. One index lists a business's corrections by time, the
// other finds what was done to a given record.
const char SQL_060[] = R"sql(
-- Corrections of recorded data, with the fields before and after.

CREATE TABLE IF NOT EXISTS data_correction (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  check_id TEXT NOT NULL,
  target_table TEXT NOT NULL,
  target_id TEXT NOT NULL,
  before_json TEXT,
  after_json TEXT,
  note TEXT,
  applied_at TEXT NOT NULL,
  applied_by TEXT
);

CREATE INDEX IF NOT EXISTS idx_data_correction ON data_correction (business_id, applied_at);
CREATE INDEX IF NOT EXISTS idx_data_correction_target ON data_correction (target_table, target_id);
)sql";

}  // namespace kestro::data::scripts
