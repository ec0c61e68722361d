// The speed structures: indexes (and, in time, derived tables) that only make reads faster.
// They hold nothing that is not in the rows they are built from, so they are made after the
// numbered migrations, never by one: the schema version stays what stored files and desks
// compare, and a structure can be dropped and made again at any time.
//
// `ensureSpeedStructures` runs at every start and after `--migrate`; each statement is
// idempotent. A structure that fails to build is logged and skipped, and start-up goes on: the
// reads it speeds up are correct without it. Backups leave the structures out
// (`isSpeedStructure`), since a restore makes them again.
#pragma once

#include <array>
#include <string_view>

#include "app/data/database.h"

namespace kestro::data {

struct SpeedStructure {
  std::string_view name;       // "speed_…", the index or table name
  std::string_view sql;        // CREATE … IF NOT EXISTS
  std::string_view benchmark;  // the benchmark that justifies it
};

inline constexpr std::array<SpeedStructure, 4> SPEED_STRUCTURES = {{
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
    // The VAT schedules and the till's threshold check read two years of a business's sales
    // in time order, each with the VAT classes of its lines: the sales come in index order and
    // the lines' sums from the index alone.
    {"speed_sale_business_time",
     "CREATE INDEX IF NOT EXISTS speed_sale_business_time ON sale (business_id, timestamp, id)",
     "BM_VatThresholdPassedCold200000"},
    {"speed_sale_line_vat",
     "CREATE INDEX IF NOT EXISTS speed_sale_line_vat ON sale_line_item (sale_id, vat_code, line_total, vat_amount)",
     "BM_VatThresholdPassedCold200000"},
}};

// True for the name of one of SPEED_STRUCTURES.
bool isSpeedStructure(std::string_view name);

// Makes every structure the database lacks; answers how many of them failed (each logged).
int ensureSpeedStructures(DbHandle& db);

}  // namespace kestro::data
