// The speed structures: indexes and derived tables that only make reads faster.
// They hold nothing that is not in the rows they are built from, so they are made after the
// numbered migrations, never by one: the schema version stays what stored files and desks
// compare, and a structure can be dropped and made again at any time.
//
// `ensureSpeedStructures` runs at every start and after `--migrate`; each statement is
// idempotent. A structure that fails to build is logged and skipped, and start-up goes on: the
// reads it speeds up are correct without it. Backups leave the structures out
// (`isSpeedStructure`), since a restore makes them again.
//
// A derived table is rebuilt from its source rows when it, or any trigger or index made with
// it, was missing (its triggers were not there to follow every write). A table kept by code
// has a watermark (`mark`) and is rebuilt when that shows rows its code did not count (a file
// written by a build that did not keep it, say). Neither check reads the history, so a start
// costs the same after years of sales. The store's start leaves the tables whose rebuild reads the
// whole journal or every sale empty, for a builder to fill after the window shows (speed_build.h).
// `speed_account_day` holds the debit and credit totals of each business, account, day and
// line currency; the books' one posting path adds to it inside the posting transaction, and a
// restore rebuilds it. `speed_receipt_vat` holds what the VAT reads take from each fiscal
// receipt's frozen payload (its tax groups, its declared VAT, its buyer): a payload is read
// with the fiscal layer's exact decimal reader, so that layer installs the table's filler
// (`installSpeedFiller`); the receipt's one writer adds its row in the same transaction, and
// a read that meets a receipt without a row reads its payload instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/database.h"

namespace kestro::data {

struct SpeedStructure {
  std::string_view name;       // "speed_…", the index or table name
  std::string_view sql;        // CREATE … IF NOT EXISTS
  std::string_view benchmark;  // the benchmark that justifies it
  std::string_view rebuild{};  // for a derived table: refills it from its source rows
  // For a derived table filled by an installed filler: how many source rows after its mark (?1;
  // -1 without one) lack a row of it.
  std::string_view missing{};
  // For a derived table kept by code rather than by triggers: the source table whose rowids its
  // watermark in `speed_mark` follows (below). At start the table is rebuilt when the mark is
  // not the source's highest rowid, that is when rows were written that its code did not count.
  std::string_view mark{};
  // A second source followed the same way, for a table kept from two (a sale and its lines).
  std::string_view alsoMark{};
};

// The source tables whose watermarks `speed_mark` keeps. "journal_line": every line up to the
// mark is counted in the journal's derived tables; the posting path moves it past the lines it
// writes when they follow it directly, so a line written any other way (by hand, by an older
// build, by an import) leaves it behind. "fiscal_receipt": every receipt up to the mark was
// looked at by a start-up's top-up.
inline constexpr std::string_view JOURNAL_MARK = "journal_line";
inline constexpr std::string_view RECEIPT_MARK = "fiscal_receipt";
// "sale" and "sale_line_item": every sale and line up to the marks is counted in `speed_sale_vat`;
// the sales' writers move them past the rows they write, as the posting path does the journal's.
inline constexpr std::string_view SALE_MARK = "sale";
inline constexpr std::string_view SALE_LINE_MARK = "sale_line_item";

// The rows the VAT reads of `speed_sale_vat` cannot sum by day in SQL and read one by one: a
// sale in another currency (converted at its day's rate, rounded document by document), one
// whose receipt's facts are not kept, one whose time is not written as the till writes it, and
// an amount too large to multiply safely.
#define KESTRO_SPEED_SALE_VAT_ODD_OF(P)                                                                \
  "(" P "currency IS NOT 'USD' OR " P "receipt = 2 OR abs(" P "standard) > 1000000000000 OR " P         \
  "timestamp NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]."    \
  "[0-9][0-9][0-9]Z')"
#define KESTRO_SPEED_SALE_VAT_ODD KESTRO_SPEED_SALE_VAT_ODD_OF("")
// One sale's row as its own columns and its lines give it; whether it has a fiscal receipt, but
// not its facts, which the receipts' table adds.
#define KESTRO_SPEED_SALE_VAT_NEW_ROW                                                                  \
  "INSERT OR REPLACE INTO speed_sale_vat (business_id, timestamp, sale_id, currency, voided, original, "  \
  "receipt_type, standard, standard_vat, zero, exempt, receipt, receipt_vat) SELECT new.business_id, "   \
  "new.timestamp, new.id, COALESCE(new.currency, ''), new.status IS 'voided', new.original_sale_id IS "  \
  "NOT NULL, (SELECT fr.receipt_type FROM fiscal_receipt fr WHERE fr.sale_id = new.id), "               \
  "COALESCE(SUM(CASE WHEN li.vat_code NOT IN ('zero-rated', 'exempt') THEN li.line_total END), 0), "    \
  "COALESCE(SUM(CASE WHEN li.vat_code NOT IN ('zero-rated', 'exempt') THEN li.vat_amount END), 0), "    \
  "COALESCE(SUM(CASE WHEN li.vat_code = 'zero-rated' THEN li.line_total END), 0), "                     \
  "COALESCE(SUM(CASE WHEN li.vat_code = 'exempt' THEN li.line_total END), 0), CASE WHEN EXISTS "         \
  "(SELECT 1 FROM fiscal_receipt fr WHERE fr.sale_id = new.id) THEN 2 ELSE 0 END, NULL "               \
  "FROM sale_line_item li WHERE li.sale_id = new.id; "
// A line's amounts by VAT class, as the sale's row sums them, added (+) or taken away (-).
#define KESTRO_SPEED_SALE_VAT_LINE(ROW, SIGN)                                                          \
  "UPDATE speed_sale_vat SET standard = standard " SIGN " (CASE WHEN " ROW ".vat_code NOT IN "          \
  "('zero-rated', 'exempt') THEN " ROW ".line_total ELSE 0 END), standard_vat = standard_vat " SIGN     \
  " (CASE WHEN " ROW ".vat_code NOT IN ('zero-rated', 'exempt') THEN " ROW ".vat_amount ELSE 0 END), "   \
  "zero = zero " SIGN " (CASE WHEN " ROW ".vat_code = 'zero-rated' THEN " ROW ".line_total ELSE 0 END), " \
  "exempt = exempt " SIGN " (CASE WHEN " ROW ".vat_code = 'exempt' THEN " ROW ".line_total ELSE 0 END) " \
  "WHERE sale_id = " ROW ".sale_id; "

// A sale amount × bp over OVER, rounded half away from zero, as the schedules round each document.
#define KESTRO_SPEED_ROUNDED(AMOUNT, BP, OVER)                                                         \
  "CASE WHEN " AMOUNT " >= 0 THEN (2 * " AMOUNT " * " BP " + " OVER ") / (2 * (" OVER ")) "             \
  "ELSE -((2 * -" AMOUNT " * " BP " + " OVER ") / (2 * (" OVER "))) END"
// The standard rate of an hour of `speed_sale_vat_hour` by its UTC date (the rates' table in
// app/fiscal/vat.h). A local day whose rate differs from its hours' (the hours before a change
// east of UTC) reads its sales one by one, so this only decides how often that happens.
#define KESTRO_SPEED_HOUR_BP(HOUR)                                                                     \
  "CASE WHEN " HOUR " >= '2026-01-01' THEN 1550 WHEN " HOUR " >= '2023-01-01' THEN 1500 ELSE 1450 END"
// One summable sale of `speed_sale_vat` (columns prefixed P: "new.", "old." or none) as the
// terms its hour adds up: its VAT as declared (sv), its kind, and its VAT inside the price and on
// top at the hour's rate. A sale the day sums leave out gives no row.
#define KESTRO_SPEED_SALE_VAT_HOUR_TERMS(P)                                                            \
  "SELECT *, " KESTRO_SPEED_ROUNDED("standard", "bp", "10000 + bp") " AS inside, "                      \
  KESTRO_SPEED_ROUNDED("standard", "bp", "10000") " AS on_top FROM (SELECT " P "business_id AS b, "     \
  "substr(" P "timestamp, 1, 13) AS h, " KESTRO_SPEED_HOUR_BP("substr(" P "timestamp, 1, 13)") " AS bp, " \
  P "voided <> 0 AS voided, " P "standard AS standard, " P "zero AS zero, " P "exempt AS exempt, "        \
  "CASE WHEN " P "receipt = 1 AND " P "receipt_vat IS NOT NULL THEN " P "receipt_vat ELSE " P            \
  "standard_vat END AS sv, CASE WHEN " P "original THEN CASE WHEN " P "receipt_type IS 'DebitNote' "     \
  "THEN 2 ELSE 1 END ELSE 0 END AS kind"
#define KESTRO_SPEED_SALE_VAT_HOUR_SUMS(S)                                                             \
  "b, h, bp, " S "(1), " S "(kind = 0), " S "(kind = 1), " S "(kind = 2), " S "(voided), "               \
  S "(CASE WHEN voided THEN 0 ELSE standard END), " S "(CASE WHEN voided THEN 0 ELSE sv END), " S "(sv), " \
  S "(CASE WHEN voided THEN 0 ELSE zero END), " S "(CASE WHEN voided THEN 0 ELSE exempt END), "            \
  S "(CASE WHEN voided THEN 0 ELSE inside END), " S "(CASE WHEN voided THEN 0 ELSE on_top END), "          \
  S "(NOT voided AND standard <> 0 AND sv = 0), "                                                        \
  S "(CASE WHEN NOT voided AND standard <> 0 AND sv = 0 THEN inside ELSE 0 END)"
#define KESTRO_SPEED_SALE_VAT_HOUR_COLUMNS                                                             \
  "business_id, hour, bp, documents, invoices, credit_notes, debit_notes, voided, standard, sv, all_sv, " \
  "zero, exempt, inside, on_top, without, without_inside"
// A sale's row added to its hour (+) or taken out of it (-); an hour left with no sale goes.
#define KESTRO_SPEED_SALE_VAT_HOUR_ADD(ROW, SIGN)                                                      \
  "INSERT INTO speed_sale_vat_hour (" KESTRO_SPEED_SALE_VAT_HOUR_COLUMNS ") SELECT "                    \
  KESTRO_SPEED_SALE_VAT_HOUR_SUMS(SIGN) " FROM (" KESTRO_SPEED_SALE_VAT_HOUR_TERMS(ROW ".")             \
  " WHERE NOT " KESTRO_SPEED_SALE_VAT_ODD_OF(ROW ".") ")) WHERE true ON CONFLICT (business_id, hour) "   \
  "DO UPDATE SET documents = documents + excluded.documents, invoices = invoices + excluded.invoices, "  \
  "credit_notes = credit_notes + excluded.credit_notes, debit_notes = debit_notes + "                   \
  "excluded.debit_notes, voided = voided + excluded.voided, standard = standard + excluded.standard, "   \
  "sv = sv + excluded.sv, all_sv = all_sv + excluded.all_sv, zero = zero + excluded.zero, exempt = "      \
  "exempt + excluded.exempt, inside = inside + excluded.inside, on_top = on_top + excluded.on_top, "     \
  "without = without + excluded.without, without_inside = without_inside + excluded.without_inside; "    \
  "DELETE FROM speed_sale_vat_hour WHERE business_id = " ROW ".business_id AND hour = substr(" ROW        \
  ".timestamp, 1, 13) AND documents = 0; "

// The UTC hour a sale's takings and lines are kept under ("YYYY-MM-DDTHH"), or '' for a sale whose
// time is not written as the till writes it: the reads of a business with such a sale read the
// sales themselves, since such a time does not compare with a day's bounds by its hour.
#define KESTRO_SPEED_SALE_HOUR_OF(P)                                                                   \
  "CASE WHEN " P "timestamp GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:"   \
  "[0-9][0-9].[0-9][0-9][0-9]Z' THEN substr(" P "timestamp, 1, 13) ELSE '' END"
// A sale the takings and the gross profit count: completed or refunded, and not among the rowids a
// build of TABLE has still to read (that build counts it as it then stands).
#define KESTRO_SPEED_TAKEN(P, TABLE)                                                                   \
  P "status IN ('completed', 'refunded') AND NOT EXISTS (SELECT 1 FROM speed_build b WHERE b.name = '"  \
  TABLE "' AND " P "rowid > b.done AND " P "rowid <= b.upto)"
// A sale's takings added to its hour (SIGN "") or taken out of it (SIGN "-").
#define KESTRO_SPEED_TAKINGS_ADD(ROW, SIGN)                                                            \
  "INSERT INTO speed_takings_hour (business_id, hour, currency, sales, gross) SELECT " ROW               \
  ".business_id, " KESTRO_SPEED_SALE_HOUR_OF(ROW ".") ", " ROW ".currency, " SIGN "1, " SIGN " " ROW     \
  ".grand_total WHERE " KESTRO_SPEED_TAKEN(ROW ".", "speed_takings_hour")                               \
  " ON CONFLICT (business_id, hour, currency) DO UPDATE SET sales = sales + excluded.sales, "            \
  "gross = gross + excluded.gross; "
// A line's quantity in thousandths, as the gross profit reads it.
#define KESTRO_SPEED_LINE_QTY(L) "COALESCE(" L "quantity_milli, CAST(ROUND(" L "quantity * 1000) AS INTEGER))"
#define KESTRO_SPEED_PRODUCT_HOUR_UPSERT                                                               \
  " ON CONFLICT (business_id, hour, product_id) DO UPDATE SET lines = lines + excluded.lines, "          \
  "qty = qty + excluded.qty, revenue = revenue + excluded.revenue, cogs = cogs + excluded.cogs; "
// One line added to (SIGN "") or taken out of (SIGN "-") its product's hour, as its sale stands.
#define KESTRO_SPEED_PRODUCT_LINE_ADD(ROW, SIGN)                                                       \
  "INSERT INTO speed_product_hour (business_id, hour, product_id, lines, qty, revenue, cogs) SELECT "   \
  "s.business_id, " KESTRO_SPEED_SALE_HOUR_OF("s.") ", " ROW ".product_id, " SIGN "1, " SIGN " "         \
  KESTRO_SPEED_LINE_QTY(ROW ".") ", " SIGN " (" ROW ".line_total - " ROW ".vat_amount), " SIGN " " ROW    \
  ".cogs FROM sale s WHERE s.id = " ROW ".sale_id AND " KESTRO_SPEED_TAKEN("s.", "speed_product_hour")   \
  KESTRO_SPEED_PRODUCT_HOUR_UPSERT
// Every line of a sale added to or taken out of their products' hours, as the sale row ROW stands.
#define KESTRO_SPEED_PRODUCT_SALE_ADD(ROW, SIGN)                                                       \
  "INSERT INTO speed_product_hour (business_id, hour, product_id, lines, qty, revenue, cogs) SELECT "   \
  ROW ".business_id, " KESTRO_SPEED_SALE_HOUR_OF(ROW ".") ", li.product_id, " SIGN " COUNT(*), " SIGN   \
  " SUM(" KESTRO_SPEED_LINE_QTY("li.") "), " SIGN " SUM(li.line_total - li.vat_amount), " SIGN           \
  " SUM(li.cogs) FROM sale_line_item li WHERE li.sale_id = " ROW ".id AND "                             \
  KESTRO_SPEED_TAKEN(ROW ".", "speed_product_hour") " GROUP BY li.product_id"                           \
  KESTRO_SPEED_PRODUCT_HOUR_UPSERT

// The money accounts whose entries the Glance nets: cash, bank and mobile money.
#define KESTRO_SPEED_MONEY_CODES "('1000', '1010', '1020')"
// The rows of `speed_money_entry` the journal lines chosen by WHERE (as `l`) give: each entry's
// lines on the business's own money accounts summed, an entry that comes to 0 left out.
#define KESTRO_SPEED_MONEY_ENTRY_NETS(WHERE)                                                           \
  "INSERT INTO speed_money_entry (business_id, date, entry_id, net) SELECT e.business_id, e.date, e.id, " \
  "SUM(l.debit - l.credit) FROM journal_line l CROSS JOIN account a ON a.id = l.account_id CROSS JOIN "  \
  "journal_entry e ON e.id = l.entry_id WHERE " WHERE " AND a.code IN " KESTRO_SPEED_MONEY_CODES          \
  " AND a.business_id = e.business_id GROUP BY e.id HAVING SUM(l.debit - l.credit) <> 0"
// The rows of the entries IDS (a list of entry ids) made again from their lines as they stand.
#define KESTRO_SPEED_MONEY_ENTRY_AGAIN(IDS)                                                            \
  "DELETE FROM speed_money_entry WHERE (business_id, date, entry_id) IN (SELECT business_id, date, id "  \
  "FROM journal_entry WHERE id IN (" IDS ")); " KESTRO_SPEED_MONEY_ENTRY_NETS("l.entry_id IN (" IDS ")")         \
  " ON CONFLICT (business_id, date, entry_id) DO UPDATE SET net = excluded.net; "

inline constexpr std::array<SpeedStructure, 35> SPEED_STRUCTURES = {{
    // The watermarks of the derived tables kept by code (see `mark` above), so that a start
    // checks them by comparing two numbers instead of summing their sources. A line removed
    // from the top of the journal lowers the mark to the line below it, so that a line written
    // later under the freed rowid is not taken for one already counted.
    {"speed_mark",
     "CREATE TABLE IF NOT EXISTS speed_mark (name TEXT PRIMARY KEY, upto INTEGER NOT NULL) WITHOUT ROWID; "
     "CREATE TRIGGER IF NOT EXISTS speed_mark_journal_line_delete AFTER DELETE ON journal_line WHEN old.rowid > "
     "(SELECT COALESCE(MAX(rowid), 0) FROM journal_line) BEGIN UPDATE speed_mark SET upto = (SELECT "
     "COALESCE(MAX(rowid), 0) FROM journal_line) WHERE name = 'journal_line' AND upto >= old.rowid; END",
     "BM_OpenServices"},
    // The derived tables still being built after the window shows (speed_build.h): one row a
    // table, with the source rowid its build reads up to (`upto`), how far it has read (`done`),
    // and how often the journal was changed in place since it began (`changes`). A row here
    // means the table is not to be read yet. The journal's triggers below count only updates and
    // deletions, which the till never makes, so a sale or a post pays nothing for them.
    {"speed_build",
     "CREATE TABLE IF NOT EXISTS speed_build (name TEXT PRIMARY KEY, source TEXT NOT NULL, upto INTEGER NOT NULL, "
     "done INTEGER NOT NULL, changes INTEGER NOT NULL) WITHOUT ROWID; "
     "CREATE TRIGGER IF NOT EXISTS speed_build_line_update AFTER UPDATE OF entry_id, account_id, debit, credit, "
     "currency ON journal_line BEGIN UPDATE speed_build SET changes = changes + 1 WHERE source = 'journal_line'; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_build_line_delete AFTER DELETE ON journal_line BEGIN UPDATE speed_build "
     "SET changes = changes + 1 WHERE source = 'journal_line'; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_build_entry_update AFTER UPDATE OF id, business_id, date, source ON "
     "journal_entry BEGIN UPDATE speed_build SET changes = changes + 1 WHERE source = 'journal_line'; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_build_entry_delete AFTER DELETE ON journal_entry BEGIN UPDATE speed_build "
     "SET changes = changes + 1 WHERE source = 'journal_line'; END",
     "BM_OpenServices"},
    // Account balances sum debits and credits by account: the index covers that pass, so it
    // reads the index alone instead of every line's row.
    {"speed_journal_line_account_amounts",
     "CREATE INDEX IF NOT EXISTS speed_journal_line_account_amounts ON journal_line (account_id, debit, credit)",
     "BM_BooksBalancesWholeChart"},
    // A sale draws the open layers of one product in one branch oldest first; a long history
    // of emptied layers is skipped instead of walked.
    {"speed_stock_layer_open",
     "CREATE INDEX IF NOT EXISTS speed_stock_layer_open ON stock_layer (product_id, branch_id, received_at) "
     "WHERE qty_remaining_milli > 0",
     "BM_StockConsume_10000Layers"},
    // The same draw under FEFO: the open layers in expiry order, dated before undated, then by
    // receipt, so the first few layers of a long history are read without sorting them all.
    {"speed_stock_layer_open_fefo",
     "CREATE INDEX IF NOT EXISTS speed_stock_layer_open_fefo ON stock_layer (product_id, branch_id, "
     "expiry_date IS NULL, expiry_date, received_at) WHERE qty_remaining_milli > 0",
     "BM_StockConsume_10000Layers_Fefo"},
    // A void or refund reads what was already returned against the sale: the refunds pointing at
    // it are found among a long history of sales without one.
    {"speed_sale_original",
     "CREATE INDEX IF NOT EXISTS speed_sale_original ON sale (original_sale_id) WHERE original_sale_id IS NOT NULL",
     "BM_Correction_RefundSale"},
    // Balances and every period's trial balance read one row per account and day instead of
    // every line. The posting path adds each new entry's lines in its own transaction (a trigger
    // on every insert would cost the till a quarter of each post); the triggers made with the
    // table follow what the app never does, a line or an entry changed or removed by hand.
    {"speed_account_day",
     "CREATE TABLE IF NOT EXISTS speed_account_day (business_id TEXT NOT NULL, account_id TEXT NOT NULL, "
     "date TEXT NOT NULL, currency TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, "
     "PRIMARY KEY (business_id, account_id, date, currency)) WITHOUT ROWID; "
     "CREATE TRIGGER IF NOT EXISTS speed_account_day_line_update AFTER UPDATE OF entry_id, account_id, "
     "debit, credit, currency ON journal_line BEGIN INSERT OR IGNORE INTO speed_account_day (business_id, "
     "account_id, date, currency, debit, credit) SELECT e.business_id, old.account_id, e.date, "
     "COALESCE(old.currency, ''), 0, 0 FROM journal_entry e WHERE e.id = old.entry_id; INSERT OR IGNORE "
     "INTO speed_account_day (business_id, account_id, date, currency, debit, credit) SELECT "
     "e.business_id, new.account_id, e.date, COALESCE(new.currency, ''), 0, 0 FROM journal_entry e WHERE "
     "e.id = new.entry_id; UPDATE speed_account_day SET debit = debit - old.debit, credit = credit - "
     "old.credit WHERE business_id = (SELECT business_id FROM journal_entry WHERE id = old.entry_id) AND "
     "account_id = old.account_id AND date = (SELECT date FROM journal_entry WHERE id = old.entry_id) AND "
     "currency = COALESCE(old.currency, ''); UPDATE speed_account_day SET debit = debit + new.debit, "
     "credit = credit + new.credit WHERE business_id = (SELECT business_id FROM journal_entry WHERE id = "
     "new.entry_id) AND account_id = new.account_id AND date = (SELECT date FROM journal_entry WHERE id = "
     "new.entry_id) AND currency = COALESCE(new.currency, ''); END; CREATE TRIGGER IF NOT EXISTS "
     "speed_account_day_line_delete AFTER DELETE ON journal_line BEGIN INSERT OR IGNORE INTO "
     "speed_account_day (business_id, account_id, date, currency, debit, credit) SELECT e.business_id, "
     "old.account_id, e.date, COALESCE(old.currency, ''), 0, 0 FROM journal_entry e WHERE e.id = "
     "old.entry_id; UPDATE speed_account_day SET debit = debit - old.debit, credit = credit - old.credit "
     "WHERE business_id = (SELECT business_id FROM journal_entry WHERE id = old.entry_id) AND account_id = "
     "old.account_id AND date = (SELECT date FROM journal_entry WHERE id = old.entry_id) AND currency = "
     "COALESCE(old.currency, ''); END; CREATE TRIGGER IF NOT EXISTS speed_account_day_entry_update AFTER "
     "UPDATE OF id, business_id, date ON journal_entry BEGIN INSERT OR IGNORE INTO speed_account_day "
     "(business_id, account_id, date, currency, debit, credit) SELECT old.business_id, l.account_id, "
     "old.date, COALESCE(l.currency, ''), 0, 0 FROM journal_line l WHERE l.entry_id = old.id; INSERT OR "
     "IGNORE INTO speed_account_day (business_id, account_id, date, currency, debit, credit) SELECT "
     "new.business_id, l.account_id, new.date, COALESCE(l.currency, ''), 0, 0 FROM journal_line l WHERE "
     "l.entry_id = new.id; UPDATE speed_account_day SET debit = debit - (SELECT COALESCE(SUM(l.debit), 0) "
     "FROM journal_line l WHERE l.entry_id = old.id AND l.account_id = speed_account_day.account_id AND "
     "COALESCE(l.currency, '') = speed_account_day.currency), credit = credit - (SELECT "
     "COALESCE(SUM(l.credit), 0) FROM journal_line l WHERE l.entry_id = old.id AND l.account_id = "
     "speed_account_day.account_id AND COALESCE(l.currency, '') = speed_account_day.currency) WHERE "
     "business_id = old.business_id AND date = old.date AND account_id IN (SELECT l.account_id FROM "
     "journal_line l WHERE l.entry_id = old.id); UPDATE speed_account_day SET debit = debit + (SELECT "
     "COALESCE(SUM(l.debit), 0) FROM journal_line l WHERE l.entry_id = new.id AND l.account_id = "
     "speed_account_day.account_id AND COALESCE(l.currency, '') = speed_account_day.currency), credit = "
     "credit + (SELECT COALESCE(SUM(l.credit), 0) FROM journal_line l WHERE l.entry_id = new.id AND "
     "l.account_id = speed_account_day.account_id AND COALESCE(l.currency, '') = "
     "speed_account_day.currency) WHERE business_id = new.business_id AND date = new.date AND account_id "
     "IN (SELECT l.account_id FROM journal_line l WHERE l.entry_id = new.id); END; CREATE TRIGGER IF NOT "
     "EXISTS speed_account_day_entry_delete AFTER DELETE ON journal_entry BEGIN INSERT OR IGNORE INTO "
     "speed_account_day (business_id, account_id, date, currency, debit, credit) SELECT old.business_id, "
     "l.account_id, old.date, COALESCE(l.currency, ''), 0, 0 FROM journal_line l WHERE l.entry_id = "
     "old.id; UPDATE speed_account_day SET debit = debit - (SELECT COALESCE(SUM(l.debit), 0) FROM "
     "journal_line l WHERE l.entry_id = old.id AND l.account_id = speed_account_day.account_id AND "
     "COALESCE(l.currency, '') = speed_account_day.currency), credit = credit - (SELECT "
     "COALESCE(SUM(l.credit), 0) FROM journal_line l WHERE l.entry_id = old.id AND l.account_id = "
     "speed_account_day.account_id AND COALESCE(l.currency, '') = speed_account_day.currency) WHERE "
     "business_id = old.business_id AND date = old.date AND account_id IN (SELECT l.account_id FROM "
     "journal_line l WHERE l.entry_id = old.id); END",
     "BM_BooksBalancesWholeChart",
     "DELETE FROM speed_account_day; "
     "INSERT INTO speed_account_day (business_id, account_id, date, currency, debit, credit) "
     "SELECT e.business_id, l.account_id, e.date, COALESCE(l.currency, ''), SUM(l.debit), SUM(l.credit) "
     "FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id GROUP BY 1, 2, 3, 4",
     {},
     JOURNAL_MARK},
    // The whole chart's balances, and a period's trial balance in whole months, read one row per
    // account and month; a period's part months come from the day totals. The months are
    // summed from the day totals by the triggers made with the table, so whatever keeps the
    // days (the posting path, their own triggers, a rebuild) keeps the months. A day that is
    // not a real calendar day (a hand-edited date) is in no month: the reads take such days
    // from the day totals, found by the index made here.
    {"speed_account_month",
     "CREATE TABLE IF NOT EXISTS speed_account_month (business_id TEXT NOT NULL, account_id TEXT NOT NULL, "
     "month TEXT NOT NULL, currency TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, "
     "PRIMARY KEY (business_id, account_id, month, currency)) WITHOUT ROWID; "
     "CREATE INDEX IF NOT EXISTS speed_account_month_odd_days ON speed_account_day (business_id, date) "
     "WHERE date(date, '+0 days') IS NOT date; "
     "CREATE TRIGGER IF NOT EXISTS speed_account_month_day_insert AFTER INSERT ON speed_account_day "
     "WHEN date(new.date, '+0 days') IS new.date BEGIN INSERT OR IGNORE INTO speed_account_month (business_id, "
     "account_id, month, currency, debit, credit) VALUES (new.business_id, new.account_id, "
     "substr(new.date, 1, 7), new.currency, 0, 0); UPDATE speed_account_month SET debit = debit + "
     "new.debit, credit = credit + new.credit WHERE business_id = new.business_id AND account_id = "
     "new.account_id AND month = substr(new.date, 1, 7) AND currency = new.currency; END; "
     // A day's amounts added to, as every post does: its month's row is there already.
     "CREATE TRIGGER IF NOT EXISTS speed_account_month_day_amounts AFTER UPDATE OF debit, credit ON "
     "speed_account_day WHEN new.business_id IS old.business_id AND new.account_id IS old.account_id AND "
     "new.date IS old.date AND new.currency IS old.currency AND date(new.date, '+0 days') IS new.date BEGIN "
     "UPDATE speed_account_month SET debit = debit + new.debit - old.debit, credit = credit + new.credit "
     "- old.credit WHERE business_id = new.business_id AND account_id = new.account_id AND month = "
     "substr(new.date, 1, 7) AND currency = new.currency; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_account_month_day_moved AFTER UPDATE ON speed_account_day WHEN "
     "new.business_id IS NOT old.business_id OR new.account_id IS NOT old.account_id OR new.date IS NOT "
     "old.date OR new.currency IS NOT old.currency BEGIN UPDATE speed_account_month SET debit = debit - "
     "old.debit, credit = credit - old.credit WHERE date(old.date, '+0 days') IS old.date AND business_id = "
     "old.business_id AND account_id = old.account_id AND month = substr(old.date, 1, 7) AND currency = "
     "old.currency; INSERT OR IGNORE INTO speed_account_month (business_id, account_id, month, currency, "
     "debit, credit) SELECT new.business_id, new.account_id, substr(new.date, 1, 7), new.currency, 0, 0 "
     "WHERE date(new.date, '+0 days') IS new.date; UPDATE speed_account_month SET debit = debit + new.debit, credit "
     "= credit + new.credit WHERE date(new.date, '+0 days') IS new.date AND business_id = new.business_id AND "
     "account_id = new.account_id AND month = substr(new.date, 1, 7) AND currency = new.currency; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_account_month_day_delete AFTER DELETE ON speed_account_day "
     "WHEN date(old.date, '+0 days') IS old.date BEGIN UPDATE speed_account_month SET debit = debit - old.debit, "
     "credit = credit - old.credit WHERE business_id = old.business_id AND account_id = old.account_id "
     "AND month = substr(old.date, 1, 7) AND currency = old.currency; END",
     "BM_BooksBalancesWholeChart",
     // Summed from the day totals, which hold the same sums a few thousand rows a year: so a
     // month table made while the days are still being built follows what they hold so far.
     "DELETE FROM speed_account_month; "
     "INSERT INTO speed_account_month (business_id, account_id, month, currency, debit, credit) "
     "SELECT business_id, account_id, substr(date, 1, 7), currency, SUM(debit), SUM(credit) FROM "
     "speed_account_day WHERE date(date, '+0 days') IS date GROUP BY 1, 2, 3, 4"},
    // The VAT schedules and the till's threshold check read two years of a business's sales
    // in time order, each with the VAT classes of its lines: the sales come in index order and
    // the lines' sums from the index alone.
    {"speed_sale_business_time",
     "CREATE INDEX IF NOT EXISTS speed_sale_business_time ON sale (business_id, timestamp, id)",
     "BM_VatThresholdPassedCold200000"},
    {"speed_sale_line_vat",
     "CREATE INDEX IF NOT EXISTS speed_sale_line_vat ON sale_line_item (sale_id, vat_code, line_total, vat_amount)",
     "BM_VatThresholdPassedCold200000"},
    // The product search walks a business's products in name order and stops at the first
    // screenful, instead of reading and sorting the whole catalogue; the index holds what it
    // compares, so the walk never reads the rows.
    {"speed_product_business_name",
     "CREATE INDEX IF NOT EXISTS speed_product_business_name ON product (business_id, name, id, sku, category)",
     "BM_SearchProducts300000"},
    // The product search's trigram index of each product's name, SKU and category (kept by the
    // triggers made with it), so a keystroke reads the products holding the text instead of
    // every product. Each field is indexed with two marks after it, so that every character is
    // the first of some trigram: the terms beginning with one or two characters then name every
    // product that holds them, which the search finds through `speed_product_text_terms`. Its
    // rows carry the product's rowid (a row given another rowid is indexed again); the search
    // matches each product it names again, so a row out of step can never name another
    // product. It takes the place of the index without the marks, made by an earlier build.
    {"speed_product_text",
     "DROP TRIGGER IF EXISTS speed_product_search_insert; DROP TRIGGER IF EXISTS speed_product_search_update; "
     "DROP TRIGGER IF EXISTS speed_product_search_delete; DROP TABLE IF EXISTS speed_product_search; "
     "CREATE VIRTUAL TABLE IF NOT EXISTS speed_product_text USING fts5(product_id UNINDEXED, name, sku, "
     "category, tokenize = 'trigram'); "
     "CREATE VIRTUAL TABLE IF NOT EXISTS speed_product_text_terms USING fts5vocab(speed_product_text, 'row'); "
     "CREATE TRIGGER IF NOT EXISTS speed_product_text_insert AFTER INSERT ON product BEGIN "
     "INSERT INTO speed_product_text (rowid, product_id, name, sku, category) VALUES (new.rowid, new.id, "
     "new.name || char(31, 31), new.sku || char(31, 31), COALESCE(new.category, '') || char(31, 31)); END; "
     "CREATE TRIGGER IF NOT EXISTS speed_product_text_update AFTER UPDATE ON product WHEN old.rowid IS NOT "
     "new.rowid OR old.id IS NOT new.id OR old.name IS NOT new.name OR old.sku IS NOT new.sku OR old.category IS NOT "
     "new.category BEGIN DELETE FROM speed_product_text WHERE rowid = old.rowid; "
     "INSERT INTO speed_product_text (rowid, product_id, name, sku, category) VALUES (new.rowid, new.id, "
     "new.name || char(31, 31), new.sku || char(31, 31), COALESCE(new.category, '') || char(31, 31)); END; "
     "CREATE TRIGGER IF NOT EXISTS speed_product_text_delete AFTER DELETE ON product BEGIN "
     "DELETE FROM speed_product_text WHERE rowid = old.rowid; END",
     "BM_SearchProducts300000",
     "DELETE FROM speed_product_text; "
     "INSERT INTO speed_product_text (rowid, product_id, name, sku, category) "
     "SELECT rowid, id, name || char(31, 31), sku || char(31, 31), COALESCE(category, '') || char(31, 31) "
     "FROM product"},
    // The statement checks find the entries whose debits differ from their credits, the cash
    // flow reads each entry's lines with their accounts, and the general ledger reads every
    // line of each entry whole: all of them walk the lines by entry from the index alone. It
    // takes the place of the narrower index of the same lead, which it serves in full.
    {"speed_journal_line_entry_lines",
     "DROP INDEX IF EXISTS speed_journal_line_entry_amounts; CREATE INDEX IF NOT EXISTS "
     "speed_journal_line_entry_lines ON journal_line (entry_id, account_id, debit, credit, currency, "
     "fc_amount, memo)",
     "BM_StatementsAccountantPackYear"},
    // The general ledger reads a period's entries in its order (date, posting time, id) with
    // what it prints of each: walked in that order from the index alone, with no sort and
    // without looking up each entry's row.
    {"speed_journal_entry_ledger",
     "CREATE INDEX IF NOT EXISTS speed_journal_entry_ledger ON journal_entry (business_id, date, created_at, id, "
     "source, memo)",
     "BM_StatementsAccountantPackYear"},
    // The VAT return and the threshold check read every receipt's tax groups and buyer; kept
    // here once per receipt, they are not cut out of the payload for every read. Keyed by the
    // receipt's sale (a sale has at most one), so two years of sales find their receipts'
    // declared VAT without reading the receipts' rows. A payload is frozen when the receipt is
    // written, so a row never goes stale; the triggers below keep it so whatever is done by hand.
    {"speed_receipt_vat",
     "CREATE TABLE IF NOT EXISTS speed_receipt_vat (sale_id TEXT PRIMARY KEY, receipt_id TEXT NOT NULL, "
     "receipt_type TEXT NOT NULL, invoice_no TEXT NOT NULL, readable INTEGER NOT NULL, tax_groups INTEGER NOT NULL, "
     "declared_vat INTEGER NOT NULL, taxes TEXT NOT NULL, buyer_name TEXT, buyer_tin TEXT, buyer_vat TEXT) "
     "WITHOUT ROWID; "
     // A receipt changed by hand loses its row (below) and takes the mark back before it, so
     // that the next start reads it again.
     "CREATE TRIGGER IF NOT EXISTS speed_receipt_vat_unmark AFTER UPDATE OF payload_json, sale_id, receipt_type, "
     "invoice_no ON fiscal_receipt BEGIN UPDATE speed_mark SET upto = MIN(upto, old.rowid - 1) WHERE name = "
     "'fiscal_receipt'; END",
     "BM_VatThresholdPassedCold200000",
     "DELETE FROM speed_receipt_vat",
     // The receipts written since the last start's top-up (?1, its mark) that have no row.
     "SELECT COUNT(*) AS n FROM fiscal_receipt fr WHERE fr.rowid > ?1 AND NOT EXISTS (SELECT 1 FROM "
     "speed_receipt_vat v WHERE v.sale_id = fr.sale_id)",
     RECEIPT_MARK},
    // A receipt changed or removed by hand takes its row away, so the reads go back to the
    // receipt until the next start fills the row again.
    {"speed_receipt_vat_changed",
     "CREATE TRIGGER IF NOT EXISTS speed_receipt_vat_changed AFTER UPDATE OF payload_json, sale_id, receipt_type, "
     "invoice_no ON fiscal_receipt BEGIN DELETE FROM speed_receipt_vat WHERE sale_id = OLD.sale_id; END",
     "BM_VatVat7Month20000"},
    {"speed_receipt_vat_gone",
     "CREATE TRIGGER IF NOT EXISTS speed_receipt_vat_gone AFTER DELETE ON fiscal_receipt "
     "BEGIN DELETE FROM speed_receipt_vat WHERE sale_id = OLD.sale_id; END",
     "BM_VatVat7Month20000"},
    // The VAT return reads one till's receipts of a period by their date, and the fiscal days
    // that hold one of them: both seek the period's receipts instead of reading every receipt
    // the till or the day ever made.
    {"speed_fiscal_receipt_till_date",
     "CREATE INDEX IF NOT EXISTS speed_fiscal_receipt_till_date ON fiscal_receipt (till_id, receipt_date)",
     "BM_VatVat7Month20000"},
    {"speed_fiscal_receipt_day_date",
     "CREATE INDEX IF NOT EXISTS speed_fiscal_receipt_day_date ON fiscal_receipt (fiscal_day_id, receipt_date)",
     "BM_VatVat7Month20000"},
    // The till asks its queue's counts as each Receipt dialog opens and closes, the Glance on
    // every look: counted by status from the index alone, and the first refused receipt found
    // by a seek, rather than by reading every receipt the till ever made from its row.
    {"speed_fiscal_receipt_till_status",
     "CREATE INDEX IF NOT EXISTS speed_fiscal_receipt_till_status ON fiscal_receipt (till_id, status, "
     "receipt_global_no)",
     "BM_ShopBridge_CompleteSale"},
    // The product search's copy of the catalogue in memory follows the products through this
    // feed: each product row written (inserted, changed, even in its rowid, or removed) has
    // one row here with the number of its latest write, so a keystroke after a write reads the
    // products written since instead of the whole catalogue. It holds no fact of its own: made
    // again empty, every copy is read again whole.
    {"speed_product_touch",
     "CREATE TABLE IF NOT EXISTS speed_product_touch (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
     "product_rowid INTEGER NOT NULL UNIQUE)",
     "BM_SearchProducts300000"},
    {"speed_product_touch_insert",
     "CREATE TRIGGER IF NOT EXISTS speed_product_touch_insert AFTER INSERT ON product BEGIN "
     "INSERT OR REPLACE INTO speed_product_touch (product_rowid) VALUES (new.rowid); END",
     "BM_SearchProducts300000"},
    {"speed_product_touch_update",
     "CREATE TRIGGER IF NOT EXISTS speed_product_touch_update AFTER UPDATE ON product BEGIN INSERT OR REPLACE INTO speed_product_touch (product_rowid) VALUES (old.rowid); "
     "INSERT OR REPLACE INTO speed_product_touch (product_rowid) VALUES (new.rowid); END",
     "BM_SearchProducts300000"},
    {"speed_product_touch_delete",
     "CREATE TRIGGER IF NOT EXISTS speed_product_touch_delete AFTER DELETE ON product BEGIN "
     "INSERT OR REPLACE INTO speed_product_touch (product_rowid) VALUES (old.rowid); END",
     "BM_SearchProducts300000"},
    // Data Health finds the fiscal receipts whose declared payments differ from their total
    // without reading every payload: each receipt's payments are summed once, when it is written
    // (by its one writer, from the payments it declares) or its payload changes (by the triggers
    // made with the table); a receipt written any other way is found by the mark at start, and
    // the table rebuilt. The sum is only a sieve: the
    // receipts it names (and any it could not read, kept as null) are read exactly again.
    {"speed_receipt_paid",
     "CREATE TABLE IF NOT EXISTS speed_receipt_paid (receipt_id TEXT PRIMARY KEY, business_id TEXT "
     "NOT NULL, total_cents INTEGER NOT NULL, declared_cents INTEGER) WITHOUT ROWID; CREATE INDEX "
     "IF NOT EXISTS speed_receipt_paid_differs ON speed_receipt_paid (business_id) WHERE "
     "declared_cents IS NOT total_cents; DROP TRIGGER IF EXISTS speed_receipt_paid_insert; "
     "CREATE TRIGGER IF NOT EXISTS speed_receipt_paid_update "
     "AFTER UPDATE OF id, business_id, receipt_total_cents, payload_json ON fiscal_receipt BEGIN "
     "DELETE FROM speed_receipt_paid WHERE receipt_id = old.id; INSERT OR REPLACE INTO "
     "speed_receipt_paid (receipt_id, business_id, total_cents, declared_cents) VALUES (new.id, "
     "new.business_id, new.receipt_total_cents, CASE WHEN json_valid(new.payload_json) AND "
     "json_type(new.payload_json, '$.receiptPayments') = 'array' THEN (SELECT COALESCE(SUM(CASE "
     "WHEN type = 'object' THEN round(json_extract(value, '$.paymentAmount') * 100) ELSE 0 END), "
     "0) FROM json_each(CASE WHEN json_valid(new.payload_json) THEN new.payload_json ELSE '[]' "
     "END, '$.receiptPayments')) END); END; CREATE TRIGGER IF NOT EXISTS speed_receipt_paid_delete "
     "AFTER DELETE ON fiscal_receipt BEGIN DELETE FROM speed_receipt_paid WHERE receipt_id = "
     "old.id; END",
     "BM_DataHealthRunDataChecks",
     "DELETE FROM speed_receipt_paid; INSERT INTO speed_receipt_paid (receipt_id, business_id, "
     "total_cents, declared_cents) SELECT id, business_id, receipt_total_cents, CASE WHEN "
     "json_valid(payload_json) AND json_type(payload_json, '$.receiptPayments') = 'array' THEN "
     "(SELECT COALESCE(SUM(CASE WHEN type = 'object' THEN round(json_extract(value, "
     "'$.paymentAmount') * 100) ELSE 0 END), 0) FROM json_each(CASE WHEN json_valid(payload_json) "
     "THEN payload_json ELSE '[]' END, '$.receiptPayme"
     "nts')) END FROM fiscal_receipt",
     // The receipts written since the mark (?1) that have no row: written other than by the
     // receipt's one writer, which adds its row itself.
     "SELECT COUNT(*) AS n FROM fiscal_receipt fr WHERE fr.rowid > ?1 AND NOT EXISTS (SELECT 1 FROM "
     "speed_receipt_paid p WHERE p.receipt_id = fr.id)",
     RECEIPT_MARK},
    // Data Health finds the sales not fully paid among a long history of paid ones: what each
    // sale still owes is kept by the triggers made with the table, as the sale and its payments
    // are written, in whichever order they come.
    {"speed_sale_owing",
     "CREATE TABLE IF NOT EXISTS speed_sale_owing (sale_id TEXT PRIMARY KEY, business_id TEXT NOT "
     "NULL, owing INTEGER NOT NULL) WITHOUT ROWID; CREATE INDEX IF NOT EXISTS "
     "speed_sale_owing_open ON speed_sale_owing (business_id) WHERE owing > 0; CREATE TRIGGER IF "
     "NOT EXISTS speed_sale_owing_sale_insert AFTER INSERT ON sale BEGIN INSERT OR REPLACE INTO "
     "speed_sale_owing (sale_id, business_id, owing) VALUES (new.id, new.business_id, "
     "new.grand_total - (SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p "
     "WHERE p.sale_id = new.id)); END; CREATE TRIGGER IF NOT EXISTS speed_sale_owing_sale_update "
     "AFTER UPDATE OF id, business_id, grand_total ON sale BEGIN DELETE FROM speed_sale_owing "
     "WHERE sale_id = old.id; INSERT OR REPLACE INTO speed_sale_owing (sale_id, business_id, "
     "owing) VALUES (new.id, new.business_id, new.grand_total - (SELECT "
     "COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = "
     "new.id)); END; CREATE TRIGGER IF NOT EXISTS speed_sale_owing_sale_delete AFTER DELETE ON "
     "sale BEGIN DELETE FROM speed_sale_owing WHERE sale_id = old.id; END; CREATE TRIGGER IF NOT "
     "EXISTS speed_sale_owing_payment_insert AFTER INSERT ON payment BEGIN UPDATE speed_sale_owing "
     "SET owing = owing - COALESCE(new.amount_base, new.amount) WHERE sale_id = new.sale_id; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_owing_payment_update AFTER UPDATE OF sale_id, "
     "amount, amount_base ON payment BEGIN UPDATE speed_sale_owing SET owing = owing + "
     "COALESCE(old.amount_base, old.amount) WHERE sale_id = old.sale_id; UPDATE speed_sale_owing "
     "SET owing = owing - COALESCE(new.amount_base, new.amount) WHERE sale_id = new.sale_id; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_owing_payment_delete AFTER DELETE ON payment BEGIN "
     "UPDATE speed_sale_owing SET owing = owing + COALESCE(old.amount_base, old.amount) WHERE "
     "sale_id = old.sale_id; END",
     "BM_DataHealthRunDataChecks",
     "DELETE FROM speed_sale_owing; INSERT INTO speed_sale_owing (sale_id, business_id, owing) "
     "SELECT s.id, s.business_id, s.grand_total - (SELECT COALESCE(SUM(COALESCE(p.amount_base, "
     "p.amount)), 0)"
     " FROM payment p WHERE p.sale_id = s.id) FROM sale s"},
    // Data Health finds the entries posted near midnight UTC by the time of day alone, and the few
    // whose time is written with an offset, instead of reading every entry. The index holds what
    // tells a misdated entry, so the many posted late that are dated right are passed over without
    // reading their rows; it takes the place of the narrower index of the same lead.
    {"speed_journal_entry_time_of_day",
     "DROP INDEX IF EXISTS speed_journal_entry_clock; DROP INDEX IF EXISTS speed_journal_entry_clock_zoned; "
     "CREATE INDEX IF NOT EXISTS speed_journal_entry_time_of_day ON journal_entry (business_id, "
     "substr(created_at, 12, 8), date, created_at, source); CREATE INDEX IF NOT EXISTS "
     "speed_journal_entry_time_of_day_zoned ON journal_entry (business_id) WHERE instr(created_at, 'T') > 0 "
     "AND substr(created_at, -1) <> 'Z'",
     "BM_DataHealthRunDataChecks"},
    // The statement checks count the entries whose debits differ from their credits: what each
    // entry's lines come to, kept only where it is not 0 (so the posting path, whose entries
    // always balance, writes nothing here), so the count reads the few that do not balance
    // instead of every line. Lines changed or removed by hand are followed by the triggers made
    // with the table; lines written other than by the posting path move no mark, and the table
    // is rebuilt at the next start.
    {"speed_entry_net",
     "CREATE TABLE IF NOT EXISTS speed_entry_net (entry_id TEXT PRIMARY KEY, net INTEGER NOT NULL) "
     "WITHOUT ROWID; CREATE INDEX IF NOT EXISTS speed_entry_net_unbalanced ON speed_entry_net "
     "(entry_id) WHERE net <> 0; DROP TRIGGER IF EXISTS speed_entry_net_insert; DROP TRIGGER IF EXISTS "
     "speed_entry_net_update; DROP TRIGGER IF EXISTS speed_entry_net_delete; "
     "CREATE TRIGGER IF NOT EXISTS speed_entry_net_line_update AFTER UPDATE OF entry_id, debit, credit "
     "ON journal_line BEGIN INSERT INTO speed_entry_net (entry_id, net) VALUES (old.entry_id, "
     "old.credit - old.debit) ON CONFLICT (entry_id) DO UPDATE SET net = net + excluded.net; "
     "INSERT INTO speed_entry_net (entry_id, net) VALUES (new.entry_id, new.debit - new.credit) "
     "ON CONFLICT (entry_id) DO UPDATE SET net = net + excluded.net; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_entry_net_line_delete AFTER DELETE ON journal_line BEGIN "
     "INSERT INTO speed_entry_net (entry_id, net) VALUES (old.entry_id, old.credit - old.debit) "
     "ON CONFLICT (entry_id) DO UPDATE SET net = net + excluded.net; END",
     "BM_StatementsChecksYear",
     "DELETE FROM speed_entry_net; INSERT INTO speed_entry_net (entry_id, net) SELECT entry_id, "
     "SUM(debit - credit) FROM journal_line GROUP BY entry_id HAVING SUM(debit - credit) <> 0",
     {},
     JOURNAL_MARK},
    // The cash flow sums a period's lines by source and account within the entries that touch a
    // cash account and those that do not: kept here by day, so a year reads a few thousand rows
    // instead of every line. The posting path adds each entry's lines in its own transaction, as
    // it does the day totals (a trigger on every line cost each post a fifth of its time); the
    // triggers made with the table follow lines changed or removed by hand (an entry's lines move
    // across when its last cash line goes). Account codes and types never change once posted
    // to; the reads check these totals against the day totals before they rely on them.
    {"speed_flow_day",
     "CREATE TABLE IF NOT EXISTS speed_flow_day (business_id TEXT NOT NULL, date TEXT NOT NULL, "
     "source TEXT NOT NULL, touches INTEGER NOT NULL, account_id TEXT NOT NULL, debit INTEGER NOT "
     "NULL, credit INTEGER NOT NULL, PRIMARY KEY (business_id, date, source, touches, account_id)) "
     "WITHOUT ROWID; DROP TRIGGER IF EXISTS speed_flow_day_line_insert; "
     "CREATE TRIGGER IF NOT EXISTS speed_flow_day_line_delete AFTER DELETE ON journal_line BEGIN INSERT "
     "INTO speed_flow_day (business_id, date, source, touches, account_id, debit, credit) SELECT "
     "e.business_id, e.date, COALESCE(e.source, ''), (EXISTS (SELECT 1 FROM account a WHERE a.id = "
     "old.account_id AND a.type = 'asset' AND a.code GLOB '10[0-9][0-9]') OR EXISTS (SELECT 1 FROM "
     "journal_line c JOIN account a ON a.id = c.account_id WHERE c.entry_id = old.entry_id AND "
     "a.type = 'asset' AND a.code GLOB '10[0-9][0-9]')), old.account_id, -old.debit, -old.credit "
     "FROM journal_entry e WHERE e.id = old.entry_id ON CONFLICT (business_id, date, source, "
     "touches, account_id) DO UPDATE SET debit = debit + excluded.debit, credit = credit + "
     "excluded.credit; INSERT INTO speed_flow_day (business_id, date, source, touches, account_id, "
     "debit, credit) SELECT e.business_id, e.date, COALESCE(e.source, ''), m.touches, "
     "l.account_id, m.sign * SUM(l.debit), m.sign * SUM(l.credit) FROM journal_entry e JOIN "
     "journal_line l ON l.entry_id = e.id JOIN (SELECT 1 AS touches, -1 AS sign UNION ALL SELECT "
     "0, 1) m WHERE e.id = old.entry_id AND EXISTS (SELECT 1 FROM account a WHERE a.id = "
     "old.account_id AND a.type = 'asset' AND a.code GLOB '10[0-9][0-9]') AND NOT EXISTS (SELECT 1 "
     "FROM journal_line c JOIN account a ON a.id = c.account_id WHERE c.entry_id = old.entry_id "
     "AND a.type = 'asset' AND a.code GLOB '10[0-9][0-9]') GROUP BY l.account_id, m.touches ON "
     "CONFLICT (business_id, date, source, touches, account_id) DO UPDATE SET debit = debit + "
     "excluded.debit, credit = credit + excluded.credit; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_flow_day_line_update AFTER UPDATE OF account_id, debit, "
     "credit ON journal_line WHEN old.entry_id = new.entry_id BEGIN INSERT INTO speed_flow_day "
     "(business_id, date, source, touches, account_id, debit, credit) SELECT e.business_id, "
     "e.date, COALESCE(e.source, ''), (EXISTS (SELECT 1 FROM account a WHERE a.id = old.account_id "
     "AND a.type = 'asset' AND a.code GLOB '10[0-9][0-9]') OR EXISTS (SELECT 1 FROM journal_line c "
     "JOIN account a ON a.id = c.account_id WHERE c.entry_id = old.entry_id AND c.id <> new.id AND "
     "a.type = 'asset' AND a.code GLOB '10[0-9][0-9]')), l.account_id, -SUM(l.debit), "
     "-SUM(l.credit) FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id WHERE e.id = "
     "old.entry_id AND l.id <> new.id GROUP BY l.account_id ON CONFLICT (business_id, date, "
     "source, touches, account_id) DO UPDATE SET debit = debit + excluded.debit, credit = credit + "
     "excluded.credit; INSERT INTO speed_flow_day (business_id, date, source, touches, account_id, "
     "debit, credit) SELECT e.business_id, e.date, COALESCE(e.source, ''), (EXISTS (SELECT 1 FROM "
     "account a WHERE a.id = old.account_id AND a.type = 'asset' AND a.code GLOB '10[0-9][0-9]') "
     "OR EXISTS (SELECT 1 FROM journal_line c JOIN account a ON a.id = c.account_id WHERE "
     "c.entry_id = old.entry_id AND c.id <> new.id AND a.type = 'asset' AND a.code GLOB "
     "'10[0-9][0-9]')), old.account_id, -old.debit, -old.credit FROM journal_entry e WHERE e.id = "
     "old.entry_id ON CONFLICT (business_id, date, source, touches, account_id) DO UPDATE SET "
     "debit = debit + excluded.debit, credit = credit + excluded.credit; INSERT INTO "
     "speed_flow_day (business_id, date, source, touches, account_id, debit, credit) SELECT "
     "e.business_id, e.date, COALESCE(e.source, ''), EXISTS (SELECT 1 FROM journal_line c JOIN "
     "account a ON a.id = c.account_id WHERE c.entry_id = new.entry_id AND a.type = 'asset' AND "
     "a.code GLOB '10[0-9][0-9]'), l.account_id, SUM(l.debit), SUM(l.credit) FROM journal_entry e "
     "JOIN journal_line l ON l.entry_id = e.id WHERE e.id = new.entry_id GROUP BY l.account_id ON "
     "CONFLICT (business_id, date, source, touches, account_id) DO UPDATE SET debit = debit + "
     "excluded.debit, credit = credit + excluded.credit; END; "
     "CREATE TRIGGER IF NOT EXISTS "
     "speed_flow_day_entry_update AFTER UPDATE OF business_id, date, source ON journal_entry BEGIN "
     "INSERT INTO speed_flow_day (business_id, date, source, touches, account_id, debit, credit) "
     "SELECT old.business_id, old.date, COALESCE(old.source, ''), EXISTS (SELECT 1 FROM "
     "journal_line c JOIN account a ON a.id = c.account_id WHERE c.entry_id = old.id AND a.type = "
     "'asset' AND a.code GLOB '10[0-9][0-9]'), l.account_id, -SUM(l.debit), -SUM(l.credit) FROM "
     "journal_line l WHERE l.entry_id = old.id GROUP BY l.account_id ON CONFLICT (business_id, "
     "date, source, touches, account_id) DO UPDATE SET debit = debit + excluded.debit, credit = "
     "credit + excluded.credit; INSERT INTO speed_flow_day (business_id, date, source, touches, "
     "account_id, debit, credit) SELECT new.business_id, new.date, COALESCE(new.source, ''), "
     "EXISTS (SELECT 1 FROM journal_line c JOIN account a ON a.id = c.account_id WHERE c.entry_id "
     "= new.id AND a.type = 'asset' AND a.code GLOB '10[0-9][0-9]'), l.account_id, SUM(l.debit), "
     "SUM(l.credit) FROM journal_line l WHERE l.entry_id = new.id GROUP BY l.account_id ON "
     "CONFLICT (business_id, date, source, touches, account_id) DO UPDATE SET debit = debit + "
     "excluded.debit, credit = credit + excluded.credit; END; CREATE TRIGGER IF NOT EXISTS "
     "speed_flow_day_entry_delete AFTER DELETE ON journal_entry BEGIN INSERT INTO speed_flow_day "
     "(business_id, date, source, touches, account_id, debit, credit) SELECT old.business_id, "
     "old.date, COALESCE(old.source, ''), EXISTS (SELECT 1 FROM journal_line c JOIN account a ON "
     "a.id = c.account_id WHERE c.entry_id = old.id AND a.type = 'asset' AND a.code GLOB "
     "'10[0-9][0-9]'), l.account_id, -SUM(l.debit), -SUM(l.credit) FROM journal_line l WHERE "
     "l.entry_id = old.id GROUP BY l.account_id ON CONFLICT (business_id, date, source, touches, "
     "account_id) DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit; "
     "END",
     "BM_StatementsChecksYear",
     "DELETE FROM speed_flow_day; INSERT INTO speed_flow_day (business_id, date, source, touches, "
     "account_id, debit, credit) SELECT e.business_id, e.date, COALESCE(e.source, ''), k.touches, "
     "l.account_id, SUM(l.debit), SUM(l.credit) FROM (SELECT l.entry_id, MAX(a.type = 'asset' AND "
     "a.code GLOB '10[0-9][0-9]') AS touches FROM journal_line l JOIN account a ON a.id = "
     "l.account_id GROUP BY l.entry_id) k JOIN journal_entry e ON e.id = k.entry_id JOIN "
     "journal_line l ON l.entry_id = k.entry_id GROUP BY 1, 2, 3, 4, 5",
     {},
     JOURNAL_MARK},
    // The VAT watch sums a business's taxable sales of each day over two years, and the
    // Glance's VAT card a period's: one row a sale in time order, with its VAT classes summed
    // from its lines, its kind and the VAT its fiscal receipt declared (from the receipts'
    // table). The sales' writers add a new sale's row whole, its lines summed, once they are
    // written (a trigger on every line cost the till a third of a checkout), and move the sales'
    // watermarks past what they wrote; a sale or line written any other way leaves a mark behind
    // and the next start rebuilds. The triggers made with it follow every later change to the
    // sales, their lines and receipts. A day's US-dollar sales are then one range sum; the rest
    // are read one by one. The reads count its rows against the sales of their span before they
    // rely on it, so a sale written by hand is read from the sales until that start. A sale's or
    // line's last row removed lowers its mark, as the journal's does.
    {"speed_sale_vat",
     "CREATE TABLE IF NOT EXISTS speed_sale_vat (business_id TEXT NOT NULL, timestamp TEXT NOT NULL, "
     "sale_id TEXT NOT NULL, currency TEXT NOT NULL, voided INTEGER NOT NULL, original INTEGER NOT NULL, "
     "receipt_type TEXT, standard INTEGER NOT NULL, standard_vat INTEGER NOT NULL, zero INTEGER NOT NULL, "
     "exempt INTEGER NOT NULL, receipt INTEGER NOT NULL, receipt_vat INTEGER, "
     "PRIMARY KEY (business_id, timestamp, sale_id)) WITHOUT ROWID; "
     "CREATE UNIQUE INDEX IF NOT EXISTS speed_sale_vat_sale ON speed_sale_vat (sale_id); "
     "CREATE INDEX IF NOT EXISTS speed_sale_vat_odd ON speed_sale_vat (business_id, timestamp) WHERE "
     KESTRO_SPEED_SALE_VAT_ODD "; "
     "DROP TRIGGER IF EXISTS speed_sale_vat_sale_insert; DROP TRIGGER IF EXISTS speed_sale_vat_line_insert; "
     "CREATE TRIGGER IF NOT EXISTS speed_mark_sale_delete AFTER DELETE ON sale WHEN old.rowid > (SELECT "
     "COALESCE(MAX(rowid), 0) FROM sale) BEGIN UPDATE speed_mark SET upto = (SELECT COALESCE(MAX(rowid), 0) FROM "
     "sale) WHERE name = 'sale' AND upto >= old.rowid; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_mark_sale_line_item_delete AFTER DELETE ON sale_line_item WHEN old.rowid > "
     "(SELECT COALESCE(MAX(rowid), 0) FROM sale_line_item) BEGIN UPDATE speed_mark SET upto = (SELECT "
     "COALESCE(MAX(rowid), 0) FROM sale_line_item) WHERE name = 'sale_line_item' AND upto >= old.rowid; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_sale_update AFTER UPDATE OF business_id, timestamp, currency, "
     "status, original_sale_id ON sale WHEN new.id IS old.id BEGIN UPDATE speed_sale_vat SET business_id = "
     "new.business_id, timestamp = new.timestamp, currency = COALESCE(new.currency, ''), voided = new.status IS "
     "'voided', original = new.original_sale_id IS NOT NULL WHERE sale_id = old.id; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_sale_renamed AFTER UPDATE OF id ON sale WHEN new.id IS NOT "
     "old.id BEGIN DELETE FROM speed_sale_vat WHERE sale_id = old.id; " KESTRO_SPEED_SALE_VAT_NEW_ROW "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_sale_delete AFTER DELETE ON sale BEGIN "
     "DELETE FROM speed_sale_vat WHERE sale_id = old.id; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_line_update AFTER UPDATE OF sale_id, vat_code, line_total, "
     "vat_amount ON sale_line_item BEGIN " KESTRO_SPEED_SALE_VAT_LINE("old", "-")
     KESTRO_SPEED_SALE_VAT_LINE("new", "+") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_line_delete AFTER DELETE ON sale_line_item BEGIN "
     KESTRO_SPEED_SALE_VAT_LINE("old", "-") "END; "
     // A receipt written, changed or removed leaves its sale to be read from the receipt until
     // the receipts' table holds its facts again.
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_receipt_update AFTER UPDATE OF sale_id, receipt_type, "
     "payload_json, invoice_no ON fiscal_receipt BEGIN UPDATE speed_sale_vat SET receipt = CASE WHEN EXISTS "
     "(SELECT 1 FROM fiscal_receipt fr WHERE fr.sale_id = old.sale_id) THEN 2 ELSE 0 END, receipt_type = "
     "(SELECT fr.receipt_type FROM fiscal_receipt fr WHERE fr.sale_id = old.sale_id), receipt_vat = NULL "
     "WHERE sale_id = old.sale_id; UPDATE speed_sale_vat SET receipt = 2, receipt_type = new.receipt_type, "
     "receipt_vat = NULL WHERE sale_id = new.sale_id; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_receipt_delete AFTER DELETE ON fiscal_receipt BEGIN "
     "UPDATE speed_sale_vat SET receipt = 0, receipt_type = NULL, receipt_vat = NULL WHERE sale_id = "
     "old.sale_id; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_kept AFTER INSERT ON speed_receipt_vat BEGIN "
     "UPDATE speed_sale_vat SET receipt = 1, receipt_type = new.receipt_type, receipt_vat = CASE WHEN "
     "new.readable <> 0 AND new.tax_groups > 0 THEN CASE WHEN new.receipt_type = 'CreditNote' THEN "
     "-new.declared_vat ELSE new.declared_vat END END WHERE sale_id = new.sale_id; END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_unkept AFTER DELETE ON speed_receipt_vat BEGIN "
     "UPDATE speed_sale_vat SET receipt = CASE WHEN EXISTS (SELECT 1 FROM fiscal_receipt fr WHERE "
     "fr.sale_id = old.sale_id) THEN 2 ELSE 0 END, receipt_vat = NULL WHERE sale_id = old.sale_id; END",
     "BM_VatThresholdPassedCold200000",
     "DELETE FROM speed_sale_vat; "
     "INSERT INTO speed_sale_vat (business_id, timestamp, sale_id, currency, voided, original, receipt_type, "
     "standard, standard_vat, zero, exempt, receipt, receipt_vat) SELECT s.business_id, s.timestamp, s.id, "
     "COALESCE(s.currency, ''), s.status IS 'voided', s.original_sale_id IS NOT NULL, "
     "COALESCE(v.receipt_type, fr.receipt_type), COALESCE(l.standard, 0), COALESCE(l.standard_vat, 0), "
     "COALESCE(l.zero, 0), COALESCE(l.exempt, 0), CASE WHEN v.sale_id IS NOT NULL THEN 1 WHEN fr.id IS NOT NULL "
     "THEN 2 ELSE 0 END, CASE WHEN v.sale_id IS NOT NULL AND v.readable <> 0 AND v.tax_groups > 0 THEN CASE "
     "WHEN v.receipt_type = 'CreditNote' THEN -v.declared_vat ELSE v.declared_vat END END FROM sale s "
     "LEFT JOIN speed_receipt_vat v ON v.sale_id = s.id LEFT JOIN fiscal_receipt fr ON fr.sale_id = s.id "
     "LEFT JOIN (SELECT sale_id, "
     "SUM(CASE WHEN vat_code NOT IN ('zero-rated', 'exempt') THEN line_total END) AS standard, "
     "SUM(CASE WHEN vat_code NOT IN ('zero-rated', 'exempt') THEN vat_amount END) AS standard_vat, "
     "SUM(CASE WHEN vat_code = 'zero-rated' THEN line_total END) AS zero, "
     "SUM(CASE WHEN vat_code = 'exempt' THEN line_total END) AS exempt "
     "FROM sale_line_item GROUP BY sale_id) l ON l.sale_id = s.id",
     {},
     SALE_MARK,
     SALE_LINE_MARK},
    // A receipt written leaves its sale to be read from the receipt until the receipts' table
    // holds its facts; the receipt's one writer puts those in first (the sale's row then says
    // so), and then nothing is left to do. It takes the place of the trigger that always did it.
    {"speed_sale_vat_receipt_written",
     "DROP TRIGGER IF EXISTS speed_sale_vat_receipt_insert; CREATE TRIGGER IF NOT EXISTS "
     "speed_sale_vat_receipt_written AFTER INSERT ON fiscal_receipt WHEN (SELECT v.receipt FROM speed_sale_vat v "
     "WHERE v.sale_id = new.sale_id) IS NOT 1 BEGIN UPDATE speed_sale_vat SET receipt = 2, receipt_type = "
     "new.receipt_type, receipt_vat = NULL WHERE sale_id = new.sale_id; END",
     "BM_EnqueueTenLineReceipt"},
    // The summable sales of `speed_sale_vat` added up by business and UTC hour, so that two years
    // of the watch read some seventeen thousand rows instead of every sale. Its triggers follow
    // the per-sale table, whatever changed it; a sale it leaves out is read one by one as before.
    {"speed_sale_vat_hour",
     "CREATE TABLE IF NOT EXISTS speed_sale_vat_hour (business_id TEXT NOT NULL, hour TEXT NOT NULL, "
     "bp INTEGER NOT NULL, documents INTEGER NOT NULL, invoices INTEGER NOT NULL, credit_notes INTEGER NOT "
     "NULL, debit_notes INTEGER NOT NULL, voided INTEGER NOT NULL, standard INTEGER NOT NULL, sv INTEGER NOT "
     "NULL, all_sv INTEGER NOT NULL, zero INTEGER NOT NULL, exempt INTEGER NOT NULL, inside INTEGER NOT NULL, "
     "on_top INTEGER NOT NULL, without INTEGER NOT NULL, without_inside INTEGER NOT NULL, "
     "PRIMARY KEY (business_id, hour)) WITHOUT ROWID; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_hour_insert AFTER INSERT ON speed_sale_vat BEGIN "
     KESTRO_SPEED_SALE_VAT_HOUR_ADD("new", "") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_hour_update AFTER UPDATE ON speed_sale_vat BEGIN "
     KESTRO_SPEED_SALE_VAT_HOUR_ADD("old", "-") KESTRO_SPEED_SALE_VAT_HOUR_ADD("new", "") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_sale_vat_hour_delete AFTER DELETE ON speed_sale_vat BEGIN "
     KESTRO_SPEED_SALE_VAT_HOUR_ADD("old", "-") "END",
     "BM_GlanceOwner",
     "DELETE FROM speed_sale_vat_hour; "
     "INSERT INTO speed_sale_vat_hour (" KESTRO_SPEED_SALE_VAT_HOUR_COLUMNS ") SELECT "
     KESTRO_SPEED_SALE_VAT_HOUR_SUMS("SUM") " FROM (" KESTRO_SPEED_SALE_VAT_HOUR_TERMS("")
     " FROM speed_sale_vat WHERE NOT " KESTRO_SPEED_SALE_VAT_ODD ")) GROUP BY b, h"},
    // The Glance's takings by day: each business's completed and refunded sales summed by UTC hour
    // and currency, so thirty days read some seven hundred rows instead of every sale. The sales'
    // writer adds a new sale (`keepNewSaleTakings`), as it keeps its VAT row, under the sales'
    // marks; the triggers follow a sale changed in place (a void) or removed. An hour whose sales
    // all went keeps a row counting none, which the reads pass over.
    {"speed_takings_hour",
     "CREATE TABLE IF NOT EXISTS speed_takings_hour (business_id TEXT NOT NULL, hour TEXT NOT NULL, "
     "currency TEXT NOT NULL, sales INTEGER NOT NULL, gross INTEGER NOT NULL, "
     "PRIMARY KEY (business_id, hour, currency)) WITHOUT ROWID; "
     "CREATE TRIGGER IF NOT EXISTS speed_takings_hour_sale_update AFTER UPDATE OF business_id, timestamp, "
     "currency, grand_total, status ON sale BEGIN " KESTRO_SPEED_TAKINGS_ADD("old", "-")
     KESTRO_SPEED_TAKINGS_ADD("new", "") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_takings_hour_sale_delete AFTER DELETE ON sale BEGIN "
     KESTRO_SPEED_TAKINGS_ADD("old", "-") "END",
     "BM_GlanceReadTakingsByDay",
     "DELETE FROM speed_takings_hour; INSERT INTO speed_takings_hour (business_id, hour, currency, sales, gross) "
     "SELECT business_id, " KESTRO_SPEED_SALE_HOUR_OF("") ", currency, COUNT(*), SUM(grand_total) FROM sale "
     "WHERE status IN ('completed', 'refunded') GROUP BY 1, 2, 3",
     {},
     SALE_MARK},
    // The Glance's gross profit by product: the lines of completed and refunded sales summed by
    // business, UTC hour and product, so a month reads a row per product and hour it sold in
    // instead of every line. Kept as the takings' hours are; the triggers follow a line or a sale
    // changed in place or removed.
    {"speed_product_hour",
     "CREATE TABLE IF NOT EXISTS speed_product_hour (business_id TEXT NOT NULL, hour TEXT NOT NULL, "
     "product_id TEXT NOT NULL, lines INTEGER NOT NULL, qty INTEGER NOT NULL, revenue INTEGER NOT NULL, "
     "cogs INTEGER NOT NULL, PRIMARY KEY (business_id, hour, product_id)) WITHOUT ROWID; "
     "CREATE TRIGGER IF NOT EXISTS speed_product_hour_sale_update AFTER UPDATE OF id, business_id, timestamp, "
     "status ON sale BEGIN " KESTRO_SPEED_PRODUCT_SALE_ADD("old", "-") KESTRO_SPEED_PRODUCT_SALE_ADD("new", "")
     "END; CREATE TRIGGER IF NOT EXISTS speed_product_hour_sale_delete AFTER DELETE ON sale BEGIN "
     KESTRO_SPEED_PRODUCT_SALE_ADD("old", "-") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_product_hour_line_update AFTER UPDATE OF sale_id, product_id, quantity, "
     "quantity_milli, line_total, vat_amount, cogs ON sale_line_item BEGIN "
     KESTRO_SPEED_PRODUCT_LINE_ADD("old", "-") KESTRO_SPEED_PRODUCT_LINE_ADD("new", "") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_product_hour_line_delete AFTER DELETE ON sale_line_item BEGIN "
     KESTRO_SPEED_PRODUCT_LINE_ADD("old", "-") "END",
     "BM_GlanceReadProductLines",
     "DELETE FROM speed_product_hour; INSERT INTO speed_product_hour (business_id, hour, product_id, lines, qty, "
     "revenue, cogs) SELECT s.business_id, " KESTRO_SPEED_SALE_HOUR_OF("s.") ", li.product_id, COUNT(*), SUM("
     KESTRO_SPEED_LINE_QTY("li.") "), SUM(li.line_total - li.vat_amount), SUM(li.cogs) FROM sale_line_item li "
     "JOIN sale s ON s.id = li.sale_id WHERE s.status IN ('completed', 'refunded') GROUP BY 1, 2, 3",
     {},
     SALE_MARK,
     SALE_LINE_MARK},
    // The Glance's money in and out nets each entry's lines on the money accounts, so that money
    // moved between them inside one entry is neither (day totals would net a day instead): one
    // row an entry whose lines there do not come to 0, by business and date, so six weeks read
    // their entries instead of every line of three busy accounts. The posting path adds a new
    // entry's row in its own transaction, as it keeps the day totals; the triggers made with the
    // table make an entry's row again when its lines or the entry are changed or removed by hand.
    // Account codes never change once posted to. Lines written other than by the posting path
    // move no mark, and the next start builds the table again.
    {"speed_money_entry",
     "CREATE TABLE IF NOT EXISTS speed_money_entry (business_id TEXT NOT NULL, date TEXT NOT NULL, "
     "entry_id TEXT NOT NULL, net INTEGER NOT NULL, PRIMARY KEY (business_id, date, entry_id)) WITHOUT ROWID; "
     "CREATE TRIGGER IF NOT EXISTS speed_money_entry_line_update AFTER UPDATE OF entry_id, account_id, debit, "
     "credit ON journal_line BEGIN " KESTRO_SPEED_MONEY_ENTRY_AGAIN("old.entry_id, new.entry_id") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_money_entry_line_delete AFTER DELETE ON journal_line BEGIN "
     KESTRO_SPEED_MONEY_ENTRY_AGAIN("old.entry_id") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_money_entry_entry_update AFTER UPDATE OF id, business_id, date ON "
     "journal_entry BEGIN DELETE FROM speed_money_entry WHERE business_id = old.business_id AND date = old.date "
     "AND entry_id = old.id; " KESTRO_SPEED_MONEY_ENTRY_AGAIN("new.id") "END; "
     "CREATE TRIGGER IF NOT EXISTS speed_money_entry_entry_delete AFTER DELETE ON journal_entry BEGIN "
     "DELETE FROM speed_money_entry WHERE business_id = old.business_id AND date = old.date AND entry_id = "
     "old.id; END",
     "BM_GlanceReadMoneyEntries",
     "DELETE FROM speed_money_entry; " KESTRO_SPEED_MONEY_ENTRY_NETS("true"),
     {},
     JOURNAL_MARK},
}};

// True for the name of one of SPEED_STRUCTURES.
bool isSpeedStructure(std::string_view name);

// How a start refills a derived table that needs it. `Now`: in the call, whole. `Later`: the
// tables that are built slice by slice (speed_build.h) are emptied and left not ready, for a
// `SpeedBuilder` to fill after the call; the rest are refilled now. A build left unfinished by an
// earlier start is finished in the call by `Now` and left to go on by `Later`.
enum class SpeedFill { Now, Later };

// Makes every structure the database lacks, and refills a derived table that was missing or
// whose totals disagree with its source; answers how many of them failed (each logged).
int ensureSpeedStructures(DbHandle& db, SpeedFill fill = SpeedFill::Now);

// Fills the rows a table with an installed filler (or `missing`) lacks among the source rows
// above `fromMark` (-1: all of them), when any lack one; in the caller's transaction.
void topUpSpeedStructure(DbHandle& tx, const SpeedStructure& s, std::int64_t fromMark);

// Refills every derived table from its source rows, inside the caller's transaction when
// there is one. A restore runs it after the rows are replaced.
void rebuildDerivedSpeedStructures(DbHandle& db);

// Fills the rows a derived table lacks from its source rows (never rewriting a row it has).
using SpeedFiller = void (*)(DbHandle& db);
// Names the filler of one of SPEED_STRUCTURES (by name); later calls replace it. Until one is
// installed the table is made and emptied but not filled, and its reads go to the source.
void installSpeedFiller(std::string_view name, SpeedFiller fill);
// Fills the rows a derived table lacks among the source rows with rowids above `after` up to
// `upto`, in the caller's transaction; with `after` 0 it also lets go of the rows whose source is
// gone. The builder looks over a table's sources with it a slice at a time, when one is installed.
using SpeedRangeFiller = void (*)(DbHandle& db, std::int64_t after, std::int64_t upto);
void installSpeedRangeFiller(std::string_view name, SpeedRangeFiller fill);
// The range filler installed for `name`, or none.
SpeedRangeFiller speedRangeFillerOf(std::string_view name);

// True when `speed_account_day` exists and is built, so that it is read. (The posting path keeps
// it whenever it exists, built or not.)
bool hasAccountDay(DbHandle& db);
// One account's debits and credits of one entry in one line currency (none is kept as "").
struct AccountDayAmount {
  std::string accountId;
  std::optional<std::string> currency;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};
// Adds an entry's amounts to the totals of its day, in one statement prepared once per number
// of amounts. Answers false, having written nothing, when the table is not there; the posting
// path calls it without asking first, so keeping the totals costs the one statement alone.
bool addToAccountDay(DbHandle& db, const std::string& businessId, const std::string& date,
                     const std::vector<AccountDayAmount>& amounts);
// One account's debits and credits of one entry, for the cash-flow totals of its day.
struct FlowDayAmount {
  std::string accountId;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};
// Adds an entry's amounts to `speed_flow_day` under its day, source and whether it touches a
// cash account, in one statement prepared once per number of amounts. As `addToAccountDay`:
// false, having written nothing, when the table is not there.
bool addToFlowDay(DbHandle& db, const std::string& businessId, const std::string& date, const std::string& source,
                  bool touchesCash, const std::vector<FlowDayAmount>& amounts);
// True for the accounts the cash flow counts as cash: asset accounts coded 1000 to 1099.
bool isCashAccount(std::string_view type, std::string_view code);
// True for the codes of the money accounts `speed_money_entry` nets: 1000, 1010 and 1020.
bool isMoneyAccountCode(std::string_view code);
// Adds `net` (debits less credits on the money accounts) to the entry's row of
// `speed_money_entry`; the posting path calls it only for a net that is not 0. As
// `addToAccountDay`: false, having written nothing, when the table is not there.
bool addToMoneyEntry(DbHandle& db, const std::string& businessId, const std::string& date,
                     const std::string& entryId, std::int64_t net);
// Moves the journal's watermark from `before` to `last` when it stands at `before`: the posting
// path calls it with the rowids just before and at the end of the lines it wrote and counted.
void advanceJournalMark(DbHandle& db, std::int64_t before, std::int64_t last);
// A new sale's VAT classes summed from its lines, as `speed_sale_vat` keeps them.
struct SaleVatLines {
  std::int64_t standard = 0;
  std::int64_t standardVat = 0;
  std::int64_t zero = 0;
  std::int64_t exempt = 0;
  // Adds a line by its VAT code, as the table's rebuild classes it.
  void add(std::string_view vatCode, std::int64_t lineTotal, std::int64_t vatAmount);
};
// Writes the `speed_sale_vat` row of the sale just written under `saleRowid`, its lines summed
// in `lines`, and moves the sales' watermarks past the sale and past its lines (rowids
// `firstLine` to `lastLine`, 0 for none) when they stood just before them. The sale's writer
// calls it in its transaction once the lines are written; a writer that writes the sale's fiscal
// receipt in the same transaction may call it after the receipt instead, and the row is then
// written once, with the receipt's facts in it. Nothing when the table is not there.
void keepNewSaleVat(DbHandle& db, std::int64_t saleRowid, const SaleVatLines& lines, std::int64_t firstLine,
                    std::int64_t lastLine);
// What a sale's writer wrote, for the `keepNewSaleVat` its caller makes later.
struct NewSaleRows {
  std::int64_t saleRowid = 0;
  SaleVatLines vat;
  std::int64_t firstLine = 0;
  std::int64_t lastLine = 0;
};
inline void keepNewSaleVat(DbHandle& db, const NewSaleRows& rows) {
  keepNewSaleVat(db, rows.saleRowid, rows.vat, rows.firstLine, rows.lastLine);
}
// Adds the sale just written under `saleRowid`, with its lines, to `speed_takings_hour` and
// `speed_product_hour`; `keepNewSaleVat` calls it, in the sale's transaction, before it moves the
// sales' marks. Nothing for a table that is not there.
void keepNewSaleTakings(DbHandle& db, std::int64_t saleRowid);
// The UTC hours ("YYYY-MM-DDTHH", from and before) that `speed_takings_hour` or `speed_product_hour`
// (`table`) is read between for the sales of [start, end), ISO instants as the days' bounds give
// them. None when the sales themselves are to be read instead: the table is not there or not yet
// built, a bound is not on a whole hour (a time zone whose offset is not whole hours), or the
// business has a sale whose time is not written as the till writes it.
std::optional<std::pair<std::string, std::string>> saleHoursOf(DbHandle& db, std::string_view table,
                                                               const std::string& businessId,
                                                               std::string_view start, std::string_view end);
// The watermark kept under `name` (one of the marks above), or nullopt when there is none.
std::optional<std::int64_t> speedMark(DbHandle& db, std::string_view name);

// Adds the row of a fiscal receipt just written to `speed_receipt_paid`: its total and the sum of
// the payments its payload declares, in cents. Nothing when the table is not there.
void keepReceiptPaid(DbHandle& db, const std::string& receiptId, const std::string& businessId,
                     std::int64_t totalCents, std::int64_t declaredCents);

// True when the derived table `name`, one of SPEED_STRUCTURES, exists and is not waiting for its
// build (false for any other name).
bool hasSpeedTable(DbHandle& db, std::string_view name);
// True when `speed_account_month` and its index of the days in no month exist and the day totals
// it follows are built, so that whole months are read from it.
bool hasAccountMonth(DbHandle& db);
// The number of (business, account, month, currency) groups on which `speed_account_month` and
// the journal lines of real calendar days disagree: 0 when it is exact.
std::int64_t accountMonthDifferences(DbHandle& db);
// The number of (business, account, day, currency) groups on which `speed_account_day` and the
// journal lines disagree: 0 when it is exact. The check of the data's health runs it.
std::int64_t accountDayDifferences(DbHandle& db);

}  // namespace kestro::data
