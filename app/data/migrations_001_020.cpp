// Migration scripts 1 to 20. Each runs once, in its own transaction, when a database
// reaches its version; a shipped script is never edited, only followed by a new one.
#include "app/data/migration_scripts.h"

namespace kestro::data::scripts {

// The parents come first: a branch belongs to a business, a till to a branch, and a sale names all
// three and its staff member. A line declares a reference to its product but not to its sale, so
// SQLite does not check that link. Stock has one row per product and branch, through the composite
// key. Times are ISO text, which sorts in time order while the format is uniform, so
// `idx_sale_timestamp` can serve date ranges. SQLite stores the text of each CREATE TABLE,
// comments inside it included, in the schema, where any SQLite tool shows them.
const char SQL_001[] = R"sql(
-- Base schema: the shop (business, its branches, the till, the staff who log in), the
-- product list with stock on hand per branch, and the sale with its lines, payments and the
-- shift it was taken in. Everything else hangs from these.

CREATE TABLE IF NOT EXISTS business (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,                               -- registered name
  trading_name TEXT,                                -- name it trades under
  vat_registered INTEGER NOT NULL DEFAULT 0,        -- 0/1
  vat_number TEXT,
  base_currency TEXT NOT NULL DEFAULT 'USD',        -- currency of the books: USD or ZWG
  fiscal_device_id TEXT,                            -- unused; the fiscal device lives on till
  prices_include_vat INTEGER NOT NULL DEFAULT 1,    -- 0/1: selling prices include VAT
  industry TEXT NOT NULL DEFAULT 'general_retail',  -- kind of business chosen at set-up
  phone TEXT,
  email TEXT,
  created_at TEXT NOT NULL                          -- ISO instant
);

CREATE TABLE IF NOT EXISTS branch (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  name TEXT NOT NULL,
  address TEXT NOT NULL,
  timezone TEXT NOT NULL DEFAULT 'Africa/Harare'
);

CREATE TABLE IF NOT EXISTS till (
  id TEXT PRIMARY KEY,
  branch_id TEXT NOT NULL REFERENCES branch(id),
  device_label TEXT NOT NULL,
  platform TEXT NOT NULL DEFAULT 'desktop',       -- desktop, android_tablet or android_phone
  device_fingerprint TEXT NOT NULL,               -- random record id given at set-up
  last_synced_at TEXT
);

CREATE TABLE IF NOT EXISTS staff (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  name TEXT NOT NULL,
  pin_hash TEXT NOT NULL,                             -- salted hash, never the PIN
  role TEXT NOT NULL DEFAULT 'cashier',               -- cashier, manager or owner
  active INTEGER NOT NULL DEFAULT 1                   -- 0 once removed; rows are never deleted
);

CREATE TABLE IF NOT EXISTS product (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  sku TEXT NOT NULL,
  barcode TEXT,
  name TEXT NOT NULL,
  category TEXT,
  cost_price INTEGER,
  selling_price INTEGER,
  vat_code TEXT DEFAULT 'standard',  -- standard, zero-rated or exempt
  unit TEXT DEFAULT 'each',
  active INTEGER
);

CREATE TABLE IF NOT EXISTS inventory (
  product_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  quantity_on_hand REAL,
  reorder_level REAL,
  last_counted_at TEXT,
  PRIMARY KEY (product_id, branch_id)
);

CREATE TABLE IF NOT EXISTS sale (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  branch_id TEXT NOT NULL REFERENCES branch(id),
  till_id TEXT NOT NULL REFERENCES till(id),
  staff_id TEXT NOT NULL REFERENCES staff(id),
  timestamp TEXT NOT NULL,                            -- ISO 8601 UTC
  currency TEXT NOT NULL,                             -- the invoice currency
  exchange_rate REAL,                                 -- null when every leg is in the sale currency
  subtotal INTEGER NOT NULL,                          -- cents, net
  vat_total INTEGER NOT NULL,                         -- cents
  grand_total INTEGER NOT NULL,                       -- cents, gross
  discount_total INTEGER NOT NULL DEFAULT 0,          -- cents
  fiscal_receipt_no TEXT,
  status TEXT NOT NULL DEFAULT 'completed',           -- completed, voided or refunded
  sync_status TEXT NOT NULL DEFAULT 'pending'         -- pending, synced or conflict
);

CREATE TABLE IF NOT EXISTS sale_line_item (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL,
  product_id TEXT NOT NULL REFERENCES product(id),
  quantity REAL NOT NULL,                           -- quantity_milli / 1000, kept in step
  unit_price INTEGER NOT NULL,                      -- cents net of VAT, per unit
  discount INTEGER NOT NULL DEFAULT 0,              -- cents, gross
  vat_code TEXT NOT NULL,                           -- standard, zero-rated or exempt
  vat_amount INTEGER NOT NULL,                      -- cents
  line_total INTEGER NOT NULL                       -- cents, VAT included
);

CREATE TABLE IF NOT EXISTS payment (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL,
  method TEXT NOT NULL,                    -- cash, ecocash, innbucks, card or other
  channel TEXT NOT NULL DEFAULT 'manual',  -- manual, ecocash_api; paynow_live reserved
  amount INTEGER NOT NULL,                 -- cents in the leg's currency
  currency TEXT NOT NULL,
  reference TEXT
);

CREATE TABLE IF NOT EXISTS shift_report (
  id TEXT PRIMARY KEY,
  till_id TEXT NOT NULL REFERENCES till(id),
  staff_id TEXT NOT NULL REFERENCES staff(id),
  opened_at TEXT NOT NULL,
  closed_at TEXT,                               -- null while open
  opening_float INTEGER NOT NULL DEFAULT 0,     -- cents
  cash_counted INTEGER,
  expected_cash INTEGER,
  variance INTEGER                              -- counted - expected
);

CREATE INDEX IF NOT EXISTS idx_product_business ON product (business_id);
CREATE INDEX IF NOT EXISTS idx_product_barcode ON product (barcode);
CREATE INDEX IF NOT EXISTS idx_branch_business ON branch (business_id);
CREATE INDEX IF NOT EXISTS idx_till_branch ON till (branch_id);
CREATE INDEX IF NOT EXISTS idx_staff_business ON staff (business_id);
CREATE INDEX IF NOT EXISTS idx_sale_business ON sale (business_id);
CREATE INDEX IF NOT EXISTS idx_sale_timestamp ON sale (timestamp);
CREATE INDEX IF NOT EXISTS idx_sale_sync ON sale (sync_status);
CREATE INDEX IF NOT EXISTS idx_line_sale ON sale_line_item (sale_id);
CREATE INDEX IF NOT EXISTS idx_payment_sale ON payment (sale_id);
CREATE INDEX IF NOT EXISTS idx_shift_till ON shift_report (till_id);
)sql";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so unlike the CREATE statements these lines fail on
// a second run; the version number and the probes prevent one. A NOT NULL column added to existing
// rows needs a default: lines sold earlier get a `cogs` of 0 and businesses get 'fifo'. The index
// on `shift_id` must follow the ALTER that adds the column. The unique indexes allow one account
// per code in a business and one rate per day and currency pair, but SQLite treats nulls as
// distinct, so rate rows without a business or date can repeat.
const char SQL_002[] = R"sql(
-- Books and costing: the chart of accounts and double-entry journals, stock held as cost
-- layers so every sale can carry its cost of goods, expenses and daily exchange rates.
-- Sales learn their shift, who voided or approved them and what they refund; lines keep
-- their cost of goods.

ALTER TABLE product ADD COLUMN track_expiry INTEGER;
ALTER TABLE business ADD COLUMN costing_method TEXT NOT NULL DEFAULT 'fifo';  -- fifo, wac or fefo
ALTER TABLE sale ADD COLUMN shift_id TEXT;
ALTER TABLE sale ADD COLUMN voided_by TEXT;
ALTER TABLE sale ADD COLUMN approved_by TEXT;
ALTER TABLE sale ADD COLUMN void_reason TEXT;
ALTER TABLE sale ADD COLUMN voided_at TEXT;
ALTER TABLE sale ADD COLUMN original_sale_id TEXT;  -- refund, credit or debit note: the sale it refers to
ALTER TABLE sale_line_item ADD COLUMN cogs INTEGER NOT NULL DEFAULT 0;  -- cents

CREATE TABLE IF NOT EXISTS account (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,                                 -- asset, liability, equity, income, cost_of_sales, expense
  subtype TEXT,
  is_system INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS journal_entry (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  branch_id TEXT,
  date TEXT NOT NULL,
  memo TEXT,
  source TEXT NOT NULL,
  source_id TEXT,                                     -- a document id or a depreciation month
  created_by TEXT,
  created_at TEXT NOT NULL,
  reverses_id TEXT
);

CREATE TABLE IF NOT EXISTS journal_line (
  id TEXT PRIMARY KEY,
  entry_id TEXT NOT NULL REFERENCES journal_entry(id),
  account_id TEXT NOT NULL REFERENCES account(id),
  debit INTEGER NOT NULL DEFAULT 0,
  credit INTEGER NOT NULL DEFAULT 0,
  memo TEXT
);

CREATE TABLE IF NOT EXISTS stock_layer (
  id TEXT PRIMARY KEY,
  product_id TEXT REFERENCES product(id),
  branch_id TEXT REFERENCES branch(id),
  received_at TEXT,
  expiry_date TEXT,
  batch_ref TEXT,
  qty_received REAL,
  qty_remaining REAL,
  unit_cost INTEGER,
  source TEXT DEFAULT 'purchase'           -- purchase, opening, adjustment, production, oversold, correction
);

CREATE TABLE IF NOT EXISTS stock_consumption (
  id TEXT PRIMARY KEY,
  sale_line_id TEXT,                         -- sale line id, or a stocktake-, waste-, batch- or issue- key
  layer_id TEXT REFERENCES stock_layer(id),
  qty REAL,                                  -- kept equal to qty_milli / 1000
  unit_cost INTEGER                          -- cents
);

CREATE TABLE IF NOT EXISTS expense (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  date TEXT,
  account_id TEXT REFERENCES account(id),
  supplier TEXT,                           -- name as typed
  reference TEXT,
  description TEXT,
  net_amount INTEGER,
  vat_amount INTEGER,
  gross_amount INTEGER,
  vat_claimable INTEGER,
  paid_from TEXT DEFAULT 'cash',
  created_by TEXT,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS exchange_rate (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  date TEXT,
  from_currency TEXT,
  to_currency TEXT,
  rate REAL,
  created_by TEXT,
  created_at TEXT
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_account_code ON account (business_id, code);
CREATE INDEX IF NOT EXISTS idx_account_type ON account (business_id, type);
CREATE UNIQUE INDEX IF NOT EXISTS idx_rate_day ON exchange_rate (business_id, date, from_currency, to_currency);
CREATE INDEX IF NOT EXISTS idx_expense_date ON expense (business_id, date);
CREATE INDEX IF NOT EXISTS idx_je_business_date ON journal_entry (business_id, date);
CREATE INDEX IF NOT EXISTS idx_je_source ON journal_entry (source, source_id);
CREATE INDEX IF NOT EXISTS idx_jl_entry ON journal_line (entry_id);
CREATE INDEX IF NOT EXISTS idx_jl_account ON journal_line (account_id);
CREATE INDEX IF NOT EXISTS idx_consumption_line ON stock_consumption (sale_line_id);
CREATE INDEX IF NOT EXISTS idx_layer_product ON stock_layer (product_id, branch_id);
CREATE INDEX IF NOT EXISTS idx_layer_expiry ON stock_layer (expiry_date);
CREATE INDEX IF NOT EXISTS idx_sale_shift ON sale (shift_id);
)sql";

// The new settings reach existing shops through their defaults: rounding and idle lock start
// switched off, while the discount limit starts at 10 percent. Earlier sales keep a null
// `customer_id`, meaning no customer was put on them. The ids in `audit_log`, apart from the
// business, carry no REFERENCES; `entity_id` could not, as `entity` decides which table it points
// into. The log is an ordinary table at this version; the triggers that make it append-only come
// with migration 57. A held cart is one JSON text, so its lines cannot be joined to products in
// SQL.
const char SQL_003[] = R"sql(
-- Commercial hardening: an audit trail of who did what, customers a sale can be put on,
-- and held carts. The till gets its discount limit, cash rounding, idle lock and a
-- receipt footer.

ALTER TABLE business ADD COLUMN discount_threshold_pct REAL NOT NULL DEFAULT 10;  -- percent; a discount at or below it needs no approval
ALTER TABLE business ADD COLUMN cash_rounding INTEGER NOT NULL DEFAULT 0;  -- cents cash totals round to; 0 off, 5 nearest 5 cents
ALTER TABLE business ADD COLUMN auto_lock_minutes INTEGER NOT NULL DEFAULT 0;  -- idle minutes before the till locks; 0 off
ALTER TABLE business ADD COLUMN receipt_footer TEXT;  -- printed at the foot of every receipt
ALTER TABLE sale ADD COLUMN customer_id TEXT;

CREATE TABLE IF NOT EXISTS audit_log (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL REFERENCES business(id),
  at TEXT NOT NULL,                                   -- ISO instant, the device's clock
  action TEXT NOT NULL,
  staff_id TEXT,
  approved_by_id TEXT,
  entity TEXT,                                        -- sale, product, staff, business, shift ...
  entity_id TEXT,
  detail TEXT
);

CREATE TABLE IF NOT EXISTS customer (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  name TEXT NOT NULL,
  phone TEXT,
  email TEXT,
  vat_number TEXT,
  credit_limit INTEGER DEFAULT 0,
  active INTEGER DEFAULT 1,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS parked_sale (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  till_id TEXT,
  staff_id TEXT,
  label TEXT,           -- optional name or note
  cart_json TEXT,       -- the held cart's entries
  created_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_customer_business ON customer (business_id);
CREATE INDEX IF NOT EXISTS idx_audit_business_at ON audit_log (business_id, at);
CREATE INDEX IF NOT EXISTS idx_audit_action ON audit_log (action);
CREATE INDEX IF NOT EXISTS idx_sale_customer ON sale (customer_id);
CREATE INDEX IF NOT EXISTS idx_parked_business ON parked_sale (business_id, branch_id);
)sql";

// A rate of 26.4 becomes 26400000 / 1000000, and 500 cents times that is exactly 13200. Rounding
// comes before CAST, which would cut 1.9999999 down to 1. A rate of 0.0000004 rounds to 0 and is
// filtered out, since the CHECK on `numerator` would otherwise fail the whole migration. Copied
// rows keep their id and get no `effective_to`, so several rates of one pair can be open at once
// and differ by `effective_from`. A payment whose sale is missing compares with null, so its
// `amount_base` stays null, as it does for a leg in another currency.
const char SQL_004[] = R"sql(
-- Exchange rates as exact fractions. A real-valued rate cannot convert cents exactly, so
-- rates become numerator/denominator rows with a validity period; existing daily rates are
-- copied across (six decimal places). Each payment leg now records the rate applied and
-- its value in the sale's currency, so reports never convert twice.

ALTER TABLE payment ADD COLUMN fx_rate_id TEXT;  -- null when the leg is in the sale's currency
ALTER TABLE payment ADD COLUMN amount_base INTEGER;  -- cents in the sale's currency, converted once at the till

CREATE TABLE IF NOT EXISTS fx_rate (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  from_currency TEXT NOT NULL,
  to_currency TEXT NOT NULL,
  numerator INTEGER NOT NULL CHECK (numerator > 0),
  denominator INTEGER NOT NULL CHECK (denominator > 0),
  effective_from TEXT NOT NULL,
  effective_to TEXT,
  source TEXT NOT NULL DEFAULT 'manual',
  entered_by TEXT,
  created_at TEXT NOT NULL,
  locked INTEGER DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_fx_lookup ON fx_rate (business_id, from_currency, to_currency, effective_from);
CREATE INDEX IF NOT EXISTS idx_payment_rate ON payment (fx_rate_id);

-- Daily real rates become exact fractions at six decimal places. A rate too small to show at
-- six places, or a row missing its business, date or currencies, cannot make a valid rate and
-- stays behind in exchange_rate.
INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator,
                     effective_from, effective_to, source, entered_by, created_at, locked)
SELECT e.id, e.business_id, e.from_currency, e.to_currency,
       CAST(round(e.rate * 1000000) AS INTEGER), 1000000,
       e.date, NULL, 'migrated', e.created_by,
       coalesce(e.created_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), 0
  FROM exchange_rate e
 WHERE e.rate > 0
   AND round(e.rate * 1000000) >= 1
   AND e.business_id IS NOT NULL AND e.date IS NOT NULL
   AND e.from_currency IS NOT NULL AND e.to_currency IS NOT NULL
   AND NOT EXISTS (SELECT 1 FROM fx_rate f WHERE f.id = e.id);

-- A leg in its sale's currency is worth its face value; older cross-currency legs stay
-- unknown rather than be converted at a guessed rate.
UPDATE payment
   SET amount_base = amount
 WHERE amount_base IS NULL
   AND currency = (SELECT s.currency FROM sale s WHERE s.id = payment.sale_id);
)sql";

// The column is nullable and has no default, so existing businesses read null and go on with the
// default printer. A reader has to treat null and an empty text alike.
const char SQL_005[] = R"sql(
-- Which printer the receipts go to.

ALTER TABLE business ADD COLUMN receipt_printer TEXT;  -- Windows printer name or device path; null or empty: the default printer
)sql";

// Kept in the `business` row rather than as a file, so a copy of the database carries the logo
// with it. Text has its price: base64 turns 30,000 bytes into 40,000 characters, and a query that
// selects all columns of `business` loads them each time.
const char SQL_006[] = R"sql(
-- The company logo for receipts and A4 documents, kept as a data URI.

ALTER TABLE business ADD COLUMN logo TEXT;  -- data URI, downscaled
)sql";

// The UNIQUE rules allow one receipt per sale, one use of a global number per till and one use of
// a counter per till and day; the last does not bind while `fiscal_day_id` is null. The till's
// counters start at 1. In the closing UPDATE the order of the cases matters: exempt is tested
// first and stays null, which must remain distinct from 0. A standard line with 155 cents of VAT
// gets 1550 basis points, that is 15.5 percent, and a line without VAT gets 0.
const char SQL_007[] = R"sql(
-- Fiscalisation: fiscal days and the signed fiscal receipt of every sale, the till's fiscal
-- device identity and document counters, and the VAT rate and tariff code of each line as
-- sold. Older lines get the rate they were sold at.

ALTER TABLE product ADD COLUMN hs_code TEXT;
ALTER TABLE till ADD COLUMN fiscal_device_id INTEGER;  -- device id the tax authority issued
ALTER TABLE till ADD COLUMN fiscal_device_serial TEXT;
ALTER TABLE till ADD COLUMN qr_url TEXT;  -- base address of the receipt verification QR code
ALTER TABLE till ADD COLUMN next_fiscal_day_no INTEGER NOT NULL DEFAULT 1;
ALTER TABLE till ADD COLUMN next_receipt_global_no INTEGER NOT NULL DEFAULT 1;
ALTER TABLE till ADD COLUMN next_invoice_no INTEGER NOT NULL DEFAULT 1;
ALTER TABLE till ADD COLUMN invoice_prefix TEXT;
ALTER TABLE sale_line_item ADD COLUMN vat_rate_basis_points INTEGER;  -- 1550 standard, 0 zero-rated or unregistered, null exempt
ALTER TABLE sale_line_item ADD COLUMN hs_code TEXT;

CREATE TABLE IF NOT EXISTS fiscal_day (
  id TEXT PRIMARY KEY,
  business_id TEXT NOT NULL,
  till_id TEXT NOT NULL,
  fiscal_day_no INTEGER NOT NULL,
  opened_at TEXT NOT NULL,
  closed_at TEXT,
  status TEXT NOT NULL DEFAULT 'open',         -- 'open' or 'closed'
  open_confirmed INTEGER NOT NULL DEFAULT 0,
  close_confirmed INTEGER NOT NULL DEFAULT 0,
  closing_totals_json TEXT,
  last_error TEXT,
  UNIQUE (till_id, fiscal_day_no)
);

CREATE TABLE IF NOT EXISTS fiscal_receipt (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL REFERENCES sale(id),
  business_id TEXT NOT NULL,
  till_id TEXT NOT NULL,
  fiscal_day_id TEXT REFERENCES fiscal_day(id),
  receipt_type TEXT NOT NULL DEFAULT 'FiscalInvoice',  -- FiscalInvoice, CreditNote, DebitNote
  receipt_counter INTEGER NOT NULL,
  receipt_global_no INTEGER NOT NULL,
  invoice_no TEXT NOT NULL,
  receipt_currency TEXT NOT NULL,
  receipt_total_cents INTEGER NOT NULL,
  receipt_date TEXT NOT NULL,
  previous_receipt_hash TEXT,
  receipt_hash TEXT,
  device_signature TEXT,
  qr_data TEXT,
  qr_code TEXT,
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  submission_attempts INTEGER NOT NULL DEFAULT 0,
  last_attempt_at TEXT,
  submitted_at TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (sale_id),
  UNIQUE (till_id, receipt_global_no),
  UNIQUE (till_id, fiscal_day_id, receipt_counter)
);

CREATE INDEX IF NOT EXISTS idx_fiscal_day_open ON fiscal_day (till_id, status);
CREATE INDEX IF NOT EXISTS idx_fiscal_receipt_queue ON fiscal_receipt (status, created_at);
CREATE INDEX IF NOT EXISTS idx_fiscal_receipt_day ON fiscal_receipt (fiscal_day_id);

-- Lines sold before the rate was recorded were sold at the standard rate when they carried VAT.
UPDATE sale_line_item
   SET vat_rate_basis_points = CASE
         WHEN vat_code = 'exempt' THEN NULL
         WHEN vat_amount <> 0 THEN 1550
         ELSE 0
       END
 WHERE vat_rate_basis_points IS NULL;
)sql";

// A quantity of 2.5 becomes 2500. Rounding before CAST is needed because 1.005 * 1000 comes out
// just below 1005 as a real and a bare CAST would give 1004. Anything finer than a thousandth is
// lost: 0.0004 becomes 0. In `inventory` a missing quantity or reorder level turns into 0, whereas
// a null in a stock layer or consumption row stays null. The `inventory` update has no IS NULL
// test and overwrites every row, which is right only because the script has just created both
// columns. From here on a writer must set both forms of a quantity, or they drift apart.
const char SQL_008[] = R"sql(
-- Quantities in thousandths. Fractional quantities held as reals drift, so every quantity
-- gets an integer thousandths column filled from the real one; the real columns stay and are
-- still written alongside for older readers.

ALTER TABLE stock_consumption ADD COLUMN qty_milli INTEGER;
ALTER TABLE stock_layer ADD COLUMN qty_received_milli INTEGER;  -- thousandths
ALTER TABLE stock_layer ADD COLUMN qty_remaining_milli INTEGER;  -- thousandths; negative on an oversold layer
ALTER TABLE inventory ADD COLUMN quantity_on_hand_milli INTEGER;
ALTER TABLE inventory ADD COLUMN reorder_level_milli INTEGER;
ALTER TABLE sale_line_item ADD COLUMN quantity_milli INTEGER;  -- thousandths

UPDATE sale_line_item
   SET quantity_milli = CAST(round(quantity * 1000) AS INTEGER)
 WHERE quantity_milli IS NULL;
UPDATE inventory
   SET quantity_on_hand_milli = CAST(round(coalesce(quantity_on_hand, 0) * 1000) AS INTEGER),
       reorder_level_milli = CAST(round(coalesce(reorder_level, 0) * 1000) AS INTEGER);
UPDATE stock_layer
   SET qty_received_milli = CAST(round(qty_received * 1000) AS INTEGER)
 WHERE qty_received_milli IS NULL;
UPDATE stock_layer
   SET qty_remaining_milli = CAST(round(qty_remaining * 1000) AS INTEGER)
 WHERE qty_remaining_milli IS NULL;
UPDATE stock_consumption
   SET qty_milli = CAST(round(qty * 1000) AS INTEGER)
 WHERE qty_milli IS NULL;
)sql";

// All columns are nullable, so a till without a fiscal device has no values here.
// `device_private_key` can hold two forms, plain base64 or the same text wrapped, and a reader
// must tell them apart before decoding. `signature_hex` comes in addition to the
// `device_signature` of script 7 and does not replace it.
const char SQL_009[] = R"sql(
-- The fiscal device's signing key and certificate, and the device signature of each
-- fiscal receipt.

ALTER TABLE fiscal_receipt ADD COLUMN signature_hex TEXT;
ALTER TABLE till ADD COLUMN device_private_key TEXT;  -- PKCS#8 base64, or that text wrapped by data protection
ALTER TABLE till ADD COLUMN device_public_key TEXT;  -- SubjectPublicKeyInfo base64
ALTER TABLE till ADD COLUMN device_certificate TEXT;  -- PEM
ALTER TABLE till ADD COLUMN certificate_valid_till TEXT;
)sql";

// A receipt now has room for two signatures: `device_signature`, there since script 7, and
// `server_signature` from the gateway's answer. A null `fdms_base_url` leaves the choice to the
// program, so a changed default reaches those tills without a migration.
const char SQL_010[] = R"sql(
-- What the fiscal gateway answers for a receipt, and which gateway the till talks to.

ALTER TABLE fiscal_receipt ADD COLUMN fdms_receipt_id TEXT;
ALTER TABLE fiscal_receipt ADD COLUMN server_signature TEXT;
ALTER TABLE till ADD COLUMN fdms_base_url TEXT;  -- null: the built-in default
ALTER TABLE till ADD COLUMN fdms_config_fetched_at TEXT;
)sql";

// Days and receipts from before this version keep nulls here, as nothing is filled in afterwards.
// `server_date` now exists on both `fiscal_day` and `fiscal_receipt`, and so does
// `device_signature`, so a join of the two tables must qualify these names. For customers `tin`
// stands beside the `vat_number` of script 3; they are two separate numbers.
const char SQL_011[] = R"sql(
-- Taxpayer numbers for the business and for buyers on fiscal invoices, and the signatures
-- and counters of a closed fiscal day as both sides signed them.

ALTER TABLE fiscal_day ADD COLUMN counters_json TEXT;
ALTER TABLE fiscal_day ADD COLUMN device_signature TEXT;
ALTER TABLE fiscal_day ADD COLUMN device_signature_hash TEXT;
ALTER TABLE fiscal_day ADD COLUMN server_signature TEXT;
ALTER TABLE fiscal_day ADD COLUMN server_date TEXT;
ALTER TABLE fiscal_receipt ADD COLUMN server_date TEXT;
ALTER TABLE customer ADD COLUMN tin TEXT;
ALTER TABLE customer ADD COLUMN address_line1 TEXT;
ALTER TABLE customer ADD COLUMN city TEXT;
ALTER TABLE business ADD COLUMN tin TEXT;  -- Taxpayer Identification Number (not the VAT number)
ALTER TABLE business ADD COLUMN business_partner_no TEXT;
)sql";

// The taxpayer's name and number are stored per till, apart from `business.name` and
// `business.tin`. The two sets can differ, and nothing in the schema keeps them equal. Null means
// that no configuration has been stored for the till yet. The next script is 14, since version 13
// is an empty step.
const char SQL_012[] = R"sql(
-- The device configuration the fiscal gateway hands out: applicable taxes, operating mode
-- and the taxpayer as the gateway knows it.

ALTER TABLE till ADD COLUMN applicable_taxes_json TEXT;
ALTER TABLE till ADD COLUMN operating_mode TEXT;  -- Online or Offline
ALTER TABLE till ADD COLUMN taxpayer_name TEXT;
ALTER TABLE till ADD COLUMN taxpayer_tin TEXT;
)sql";

// UNIQUE on `our_reference` makes a second insert of the same request fail instead of recording
// the payment twice. `sale_id` may be null, so a request can be stored before its sale exists and
// be linked later. A provider row starts as 'sandbox' with `enabled` at 0, so going live takes two
// deliberate settings. The allowed states are listed in a comment only, with no CHECK, so the
// program has to keep to them. The index on state and creation time lets the unsettled requests of
// one state be read oldest first.
const char SQL_014[] = R"sql(
-- Mobile money: provider settings and every payment request with its state, so a
-- payment confirmed after the till gave up can still be found.

CREATE TABLE IF NOT EXISTS mobile_money_config (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  environment TEXT NOT NULL DEFAULT 'sandbox',  -- sandbox, live
  merchant_code TEXT,
  merchant_name TEXT,
  credentials TEXT,
  currencies_json TEXT,
  enabled INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT
);

CREATE TABLE IF NOT EXISTS mobile_payment (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  our_reference TEXT NOT NULL,
  provider_ref TEXT,
  sale_id TEXT REFERENCES sale(id),
  msisdn TEXT NOT NULL,
  amount INTEGER NOT NULL,
  currency TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'requested',  -- requested, polling, confirmed, declined, unknown; abandoned reserved
  attempts INTEGER NOT NULL DEFAULT 0,
  last_attempt_at TEXT,
  last_error TEXT,
  raw_response TEXT,
  created_at TEXT NOT NULL,
  settled_at TEXT,
  reconciled_at TEXT,
  UNIQUE (our_reference)
);

CREATE INDEX IF NOT EXISTS idx_mobile_payment_sale ON mobile_payment (sale_id);
CREATE INDEX IF NOT EXISTS idx_mobile_payment_state ON mobile_payment (state, created_at);
)sql";

// A separate column from `merchant_code`, which script 14 made. Provider rows stored earlier have
// null here until the settings are saved again with a number.
const char SQL_015[] = R"sql(
-- The merchant number the mobile-money provider shows the customer.

ALTER TABLE mobile_money_config ADD COLUMN merchant_number TEXT;
)sql";

// Independent of the `environment` column: changing a row from sandbox to live does not change its
// address, so both have to be set together.
const char SQL_016[] = R"sql(
-- Which mobile-money service address the till talks to.

ALTER TABLE mobile_money_config ADD COLUMN base_url TEXT;
)sql";

// The two forms carry the same signature in different bytes. For an ECDSA key on P-256, raw is the
// two numbers side by side, 64 bytes in all, while DER wraps them in a structure of varying
// length, often 70 to 72 bytes. The setting is per till, like the gateway address.
const char SQL_017[] = R"sql(
-- How the fiscal gateway expects receipt signatures to be encoded.

ALTER TABLE till ADD COLUMN receipt_signature_encoding TEXT;  -- der or raw
)sql";

// The probe for version 18 looks at the model name alone. That is enough for both columns, because
// the script commits as a whole.
const char SQL_018[] = R"sql(
-- The device model as the tax authority recorded it at registration.

ALTER TABLE till ADD COLUMN fdms_device_model_name TEXT;
ALTER TABLE till ADD COLUMN fdms_device_model_version TEXT;
)sql";

// `status` still knows only 'open' and 'closed'. A close in flight shows as `close_initiated_at`
// set while `close_confirmed` is 0, and code that looks at `status` alone will not see it. Days
// from earlier versions have null here even if they were closed. `close_error_code` is separate
// from the free text in `last_error`.
const char SQL_019[] = R"sql(
-- A fiscal day close that was sent but not yet confirmed, and the error it came back with,
-- so the close can be followed up instead of sent twice.

ALTER TABLE fiscal_day ADD COLUMN close_initiated_at TEXT;
ALTER TABLE fiscal_day ADD COLUMN close_error_code TEXT;
)sql";

// A goods receipt row holds one product, so an invoice for three products takes three rows with
// the same `invoice_no`; that is why the number is not unique. The supplier's name and VAT number
// are stored on the row itself, so a later edit of the `supplier` record does not alter them. None
// of the supplier ids declares a reference, so SQLite will not refuse an unknown one. `vat_amount`
// defaults to 0, but `vat_claimable` has no default and can be null, which is different from 0.
// Existing expenses keep their typed supplier name and get a null `supplier_id`.
const char SQL_020[] = R"sql(
-- Input tax: suppliers and goods receipts, so VAT paid on purchases can be claimed and
-- stock layers know which receipt they came from.

ALTER TABLE expense ADD COLUMN supplier_id TEXT;
ALTER TABLE expense ADD COLUMN supplier_vat_number TEXT;
ALTER TABLE stock_layer ADD COLUMN goods_receipt_id TEXT;  -- 'not written by these operations'

CREATE TABLE IF NOT EXISTS supplier (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  name TEXT NOT NULL,
  tin TEXT,
  vat_number TEXT,
  address TEXT,
  phone TEXT,
  email TEXT,
  active INTEGER DEFAULT 1,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS goods_receipt (
  id TEXT PRIMARY KEY,
  business_id TEXT,
  branch_id TEXT,
  product_id TEXT,
  supplier_id TEXT,
  supplier_name TEXT,
  supplier_vat_number TEXT,
  invoice_no TEXT,
  date TEXT,
  currency TEXT,
  net_amount INTEGER,
  vat_amount INTEGER DEFAULT 0,
  gross_amount INTEGER,
  vat_claimable INTEGER,
  created_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_goods_receipt_date ON goods_receipt (business_id, date);
CREATE INDEX IF NOT EXISTS idx_supplier_business ON supplier (business_id);
)sql";

}  // namespace kestro::data::scripts
