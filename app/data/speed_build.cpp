#include "app/data/speed_build.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>
#include <vector>

#include <sqlite3.h>

namespace kestro::data {

namespace {

// One table's slice: `fill` adds what the source rows with rowids above ?1 up to ?2 give, to what
// the table holds (so a slice's sums add to those its writers and earlier slices made); `finish`
// tidies once the last slice is in. An `INSERT OR IGNORE` would hand its policy to the statements
// of the triggers it fires, so a fill passes over the rows already there itself.
struct Slices {
  std::string_view name;
  std::string_view source;
  std::string_view fill;
  std::string_view finish{};
  // A sale adds a row and an hour's sums through a trigger, several journal lines' worth of work:
  // its slices take this many times fewer rowids, so that each holds the file about as long.
  std::int64_t heavier = 1;
};

constexpr Slices SLICES[] = {
    {"speed_account_day", JOURNAL_MARK,
     "INSERT INTO speed_account_day (business_id, account_id, date, currency, debit, credit) "
     "SELECT e.business_id, l.account_id, e.date, COALESCE(l.currency, ''), SUM(l.debit), SUM(l.credit) "
     "FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id WHERE l.rowid > ?1 AND l.rowid <= ?2 "
     "GROUP BY 1, 2, 3, 4 ON CONFLICT (business_id, account_id, date, currency) "
     "DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit"},
    // An entry whose lines fall in two slices leaves a row of 0, which no read counts and the whole
    // rebuild does not make: taken away at the end.
    {"speed_entry_net", JOURNAL_MARK,
     "INSERT INTO speed_entry_net (entry_id, net) SELECT entry_id, SUM(debit - credit) FROM journal_line "
     "WHERE rowid > ?1 AND rowid <= ?2 GROUP BY entry_id HAVING SUM(debit - credit) <> 0 "
     "ON CONFLICT (entry_id) DO UPDATE SET net = net + excluded.net",
     "DELETE FROM speed_entry_net WHERE net = 0"},
    // Whether an entry touches cash is asked of all its lines, wherever the slices cut it.
    {"speed_flow_day", JOURNAL_MARK,
     "INSERT INTO speed_flow_day (business_id, date, source, touches, account_id, debit, credit) "
     "SELECT e.business_id, e.date, COALESCE(e.source, ''), EXISTS (SELECT 1 FROM journal_line c JOIN account a "
     "ON a.id = c.account_id WHERE c.entry_id = l.entry_id AND a.type = 'asset' AND a.code GLOB '10[0-9][0-9]'), "
     "l.account_id, SUM(l.debit), SUM(l.credit) FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
     "WHERE l.rowid > ?1 AND l.rowid <= ?2 GROUP BY 1, 2, 3, 4, 5 "
     "ON CONFLICT (business_id, date, source, touches, account_id) "
     "DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit"},
    // An entry whose lines fall in two slices may come to 0 in all, which the whole rebuild
    // leaves out: taken away at the end.
    {"speed_money_entry", JOURNAL_MARK,
     KESTRO_SPEED_MONEY_ENTRY_NETS("l.rowid > ?1 AND l.rowid <= ?2")
     " ON CONFLICT (business_id, date, entry_id) DO UPDATE SET net = net + excluded.net",
     "DELETE FROM speed_money_entry WHERE net = 0"},
    // One row a sale, made from the sale as it stands; a sale that already has its row (one its
    // writer kept) is left as it is. The hours' table follows through its triggers.
    {"speed_sale_vat",
     SALE_MARK,
     "INSERT INTO speed_sale_vat (business_id, timestamp, sale_id, currency, voided, original, "
     "receipt_type, standard, standard_vat, zero, exempt, receipt, receipt_vat) SELECT s.business_id, s.timestamp, "
     "s.id, COALESCE(s.currency, ''), s.status IS 'voided', s.original_sale_id IS NOT NULL, "
     "COALESCE(v.receipt_type, fr.receipt_type), COALESCE(l.standard, 0), COALESCE(l.standard_vat, 0), "
     "COALESCE(l.zero, 0), COALESCE(l.exempt, 0), CASE WHEN v.sale_id IS NOT NULL THEN 1 WHEN fr.id IS NOT NULL "
     "THEN 2 ELSE 0 END, CASE WHEN v.sale_id IS NOT NULL AND v.readable <> 0 AND v.tax_groups > 0 THEN CASE "
     "WHEN v.receipt_type = 'CreditNote' THEN -v.declared_vat ELSE v.declared_vat END END FROM sale s "
     "LEFT JOIN speed_receipt_vat v ON v.sale_id = s.id LEFT JOIN fiscal_receipt fr ON fr.sale_id = s.id "
     "LEFT JOIN (SELECT li.sale_id, "
     "SUM(CASE WHEN li.vat_code NOT IN ('zero-rated', 'exempt') THEN li.line_total END) AS standard, "
     "SUM(CASE WHEN li.vat_code NOT IN ('zero-rated', 'exempt') THEN li.vat_amount END) AS standard_vat, "
     "SUM(CASE WHEN li.vat_code = 'zero-rated' THEN li.line_total END) AS zero, "
     "SUM(CASE WHEN li.vat_code = 'exempt' THEN li.line_total END) AS exempt "
     "FROM sale_line_item li WHERE li.sale_id IN (SELECT id FROM sale WHERE rowid > ?1 AND rowid <= ?2) "
     "GROUP BY li.sale_id) l ON l.sale_id = s.id WHERE s.rowid > ?1 AND s.rowid <= ?2 AND NOT EXISTS "
     "(SELECT 1 FROM speed_sale_vat x WHERE x.sale_id = s.id)",
     {},
     4},
    // The search's trigram rows, one a product; a product written since the build began has its
    // row from the triggers already.
    {"speed_product_text", "product",
     "INSERT INTO speed_product_text (rowid, product_id, name, sku, category) SELECT p.rowid, p.id, "
     "p.name || char(31, 31), p.sku || char(31, 31), COALESCE(p.category, '') || char(31, 31) FROM product p "
     "WHERE p.rowid > ?1 AND p.rowid <= ?2 AND NOT EXISTS (SELECT 1 FROM speed_product_text t WHERE t.rowid = "
     "p.rowid)",
     {},
     4},
    // What each sale owes, from the sale and its payments as they stand; a sale written since the
    // build began has its row from the triggers, and a payment to one not yet built is in its sum.
    {"speed_sale_owing", SALE_MARK,
     "INSERT INTO speed_sale_owing (sale_id, business_id, owing) SELECT s.id, s.business_id, s.grand_total - "
     "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) "
     "FROM sale s WHERE s.rowid > ?1 AND s.rowid <= ?2 AND NOT EXISTS (SELECT 1 FROM speed_sale_owing o "
     "WHERE o.sale_id = s.id)",
     {},
     2},
    // Each receipt's declared payments, summed again from its payload as it stands (so a row made
    // while its triggers were missing is put right); the rows of receipts gone are let go at the end.
    {"speed_receipt_paid", RECEIPT_MARK,
     "INSERT OR REPLACE INTO speed_receipt_paid (receipt_id, business_id, total_cents, declared_cents) SELECT id, "
     "business_id, receipt_total_cents, CASE WHEN json_valid(payload_json) AND json_type(payload_json, "
     "'$.receiptPayments') = 'array' THEN (SELECT COALESCE(SUM(CASE WHEN type = 'object' THEN "
     "round(json_extract(value, '$.paymentAmount') * 100) ELSE 0 END), 0) FROM json_each(CASE WHEN "
     "json_valid(payload_json) THEN payload_json ELSE '[]' END, '$.receiptPayments')) END FROM fiscal_receipt "
     "WHERE rowid > ?1 AND rowid <= ?2",
     "DELETE FROM speed_receipt_paid WHERE NOT EXISTS (SELECT 1 FROM fiscal_receipt fr WHERE fr.id = "
     "speed_receipt_paid.receipt_id)",
     4},
    // The Glance's takings and gross profit by hour, added to what the sales' writer and the
    // triggers keep of the sales outside the build.
    {"speed_takings_hour", SALE_MARK,
     "INSERT INTO speed_takings_hour (business_id, hour, currency, sales, gross) SELECT business_id, "
     KESTRO_SPEED_SALE_HOUR_OF("") ", currency, COUNT(*), SUM(grand_total) FROM sale WHERE rowid > ?1 AND "
     "rowid <= ?2 AND status IN ('completed', 'refunded') GROUP BY 1, 2, 3 ON CONFLICT (business_id, hour, "
     "currency) DO UPDATE SET sales = sales + excluded.sales, gross = gross + excluded.gross"},
    {"speed_product_hour", SALE_MARK,
     "INSERT INTO speed_product_hour (business_id, hour, product_id, lines, qty, revenue, cogs) SELECT "
     "s.business_id, " KESTRO_SPEED_SALE_HOUR_OF("s.") ", li.product_id, COUNT(*), SUM(" KESTRO_SPEED_LINE_QTY("li.")
     "), SUM(li.line_total - li.vat_amount), SUM(li.cogs) FROM sale s CROSS JOIN sale_line_item li ON "
     "li.sale_id = s.id WHERE s.rowid > ?1 AND s.rowid <= ?2 AND s.status IN ('completed', 'refunded') "
     "GROUP BY 1, 2, 3" KESTRO_SPEED_PRODUCT_HOUR_UPSERT,
     {},
     2},
};

// A receipt looked at costs a parse of its payload, some eight plain rows' worth of work.
constexpr std::int64_t RECEIPTS_HEAVIER = 8;

// The source named by a build of an index (the whole index made in one statement).
constexpr std::string_view INDEX_SOURCE = "index";
// An index on a table of fewer rows than this is made at start: it takes a few milliseconds.
constexpr std::int64_t INDEX_LATER_ROWS = 10000;

const Slices* slicesOf(std::string_view name) {
  for (const Slices& s : SLICES) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const SpeedStructure* structureOf(std::string_view name) {
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

bool tableThere(DbHandle& db, std::string_view name) {
  return db.queryOne("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(name)})
      .has_value();
}

std::int64_t topRowid(DbHandle& db, std::string_view source) {
  // The source is one of the fixed names of SLICES, never outside text.
  const std::string table = source == JOURNAL_MARK   ? "journal_line"
                            : source == SALE_MARK    ? "sale"
                            : source == RECEIPT_MARK ? "fiscal_receipt"
                            : source == "product"    ? "product"
                                                     : "";
  if (table.empty()) throw std::logic_error("no such source of a speed build");
  return db.queryOne("SELECT COALESCE(MAX(rowid), 0) AS n FROM " + table)->integer("n");
}

bool missingBuilds(const SqlError& e) {
  return std::string_view(e.what()).find("no such table: speed_build") != std::string_view::npos;
}

// Empties a table built in slices, with the table that follows it by triggers. The hours of the
// sales' VAT are let go of their triggers meanwhile, so that a million rows go at once rather than
// one trigger at a time.
void emptyForBuild(DbHandle& tx, const SpeedStructure& s) {
  if (s.name == "speed_sale_vat") {
    const SpeedStructure* hours = structureOf("speed_sale_vat_hour");
    const bool followed = tableThere(tx, "speed_sale_vat_hour");
    if (followed) {
      tx.exec(
          "DROP TRIGGER IF EXISTS speed_sale_vat_hour_insert; DROP TRIGGER IF EXISTS speed_sale_vat_hour_update; "
          "DROP TRIGGER IF EXISTS speed_sale_vat_hour_delete; DELETE FROM speed_sale_vat_hour");
    }
    tx.exec("DELETE FROM speed_sale_vat");
    if (followed) tx.exec(hours->sql);
    return;
  }
  // A few thousand rows a year; the months follow them down through their triggers.
  tx.exec("DELETE FROM " + std::string(s.name));
  if (s.name == "speed_account_day" && tableThere(tx, "speed_account_month"))
    tx.exec("DELETE FROM speed_account_month");
}

// The indexes a structure made of indexes alone creates, with the table they are on; none for a
// structure that makes a table or a trigger (or whose text is not the plain form read here).
struct IndexesOf {
  std::vector<std::string> names;
  std::string table;
};
std::optional<IndexesOf> indexesOf(const SpeedStructure& s) {
  const std::string_view sql = s.sql;
  if (sql.find("TABLE") != std::string_view::npos || sql.find("TRIGGER") != std::string_view::npos) return std::nullopt;
  constexpr std::string_view CREATE = "CREATE INDEX IF NOT EXISTS ";
  const auto word = [&](std::size_t at) {
    std::size_t end = at;
    while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) ++end;
    return std::string(sql.substr(at, end - at));
  };
  IndexesOf out;
  for (std::size_t at = sql.find(CREATE); at != std::string_view::npos; at = sql.find(CREATE, at + 1)) {
    const std::string name = word(at + CREATE.size());
    const std::size_t on = at + CREATE.size() + name.size();
    if (sql.substr(on, 4) != " ON ") return std::nullopt;
    const std::string table = word(on + 4);
    if (name.empty() || table.empty() || (!out.table.empty() && table != out.table)) return std::nullopt;
    out.names.push_back(name);
    out.table = table;
  }
  if (out.names.empty()) return std::nullopt;
  return out;
}

bool indexThere(DbHandle& db, const std::string& name) {
  return db.queryOne("SELECT 1 AS found FROM sqlite_master WHERE type = 'index' AND name = ?1", {name}).has_value();
}

// Once every table that follows the receipts has looked at them, their mark moves to where the
// looks began (`upto`), never past a lower mark a change by hand has left meanwhile.
void receiptsLooked(DbHandle& tx, const SpeedStructure& s, std::int64_t upto) {
  if (tx.queryOne("SELECT 1 AS found FROM speed_build WHERE source = ?1", {std::string(s.mark)})) return;
  tx.run(
      "INSERT INTO speed_mark (name, upto) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET upto = "
      "MIN(upto, excluded.upto)",
      {std::string(s.mark), upto});
}

void restart(DbHandle& tx, const SpeedStructure& s, std::string_view source) {
  emptyForBuild(tx, s);
  tx.run("UPDATE speed_build SET upto = ?2, done = 0, changes = 0 WHERE name = ?1",
         {std::string(s.name), topRowid(tx, source)});
}

}  // namespace

bool speedReady(DbHandle& db, std::string_view name) {
  try {
    return !db.queryOne("SELECT 1 AS found FROM speed_build WHERE name = ?1", {std::string(name)}).has_value();
  } catch (const SqlError& e) {
    if (missingBuilds(e)) return true;
    throw;
  }
}

bool speedBuildPending(DbHandle& db, std::string_view name) { return !speedReady(db, name); }

bool beginSpeedBuild(DbHandle& tx, const SpeedStructure& s) {
  const Slices* slices = slicesOf(s.name);
  if (!slices || !tableThere(tx, "speed_build")) return false;
  emptyForBuild(tx, s);
  tx.run(
      "INSERT INTO speed_build (name, source, upto, done, changes) VALUES (?1, ?2, ?3, 0, 0) "
      "ON CONFLICT (name) DO UPDATE SET source = excluded.source, upto = excluded.upto, done = 0, changes = 0",
      {std::string(s.name), std::string(slices->source), topRowid(tx, slices->source)});
  return true;
}

bool deferSpeedTopUp(DbHandle& tx, const SpeedStructure& s) {
  if (s.mark != RECEIPT_MARK || !tableThere(tx, "speed_build")) return false;
  // One already left by an earlier start stands, with the point its look began from.
  tx.run(
      "INSERT INTO speed_build (name, source, upto, done, changes) VALUES (?1, ?2, ?3, 0, 0) "
      "ON CONFLICT (name) DO NOTHING",
      {std::string(s.name), std::string(s.mark), topRowid(tx, s.mark)});
  return true;
}

bool deferIndexBuild(DbHandle& tx, const SpeedStructure& s) {
  if (!tableThere(tx, "speed_build")) return false;
  const auto indexes = indexesOf(s);
  if (!indexes || !tableThere(tx, indexes->table)) return false;
  if (std::all_of(indexes->names.begin(), indexes->names.end(), [&](const std::string& n) { return indexThere(tx, n); }))
    return false;
  // The table's name comes from the structure's own text, checked to be a plain word above.
  const std::int64_t rows = tx.queryOne("SELECT COALESCE(MAX(rowid), 0) AS n FROM " + indexes->table)->integer("n");
  if (rows < INDEX_LATER_ROWS) return false;
  tx.run(
      "INSERT INTO speed_build (name, source, upto, done, changes) VALUES (?1, ?2, ?3, 0, 0) "
      "ON CONFLICT (name) DO NOTHING",
      {std::string(s.name), std::string(INDEX_SOURCE), rows});
  return true;
}

void endSpeedBuild(DbHandle& tx, std::string_view name) {
  try {
    tx.run("DELETE FROM speed_build WHERE name = ?1", {std::string(name)});
  } catch (const SqlError& e) {
    if (!missingBuilds(e)) throw;
  }
}

std::optional<SpeedBuildProgress> speedBuildProgress(DbHandle& db) {
  try {
    const auto row = db.queryOne(
        "SELECT COUNT(*) AS n, COALESCE(SUM(done), 0) AS done, COALESCE(SUM(upto), 0) AS total FROM speed_build");
    if (!row || row->integer("n") == 0) return std::nullopt;
    return SpeedBuildProgress{row->integer("done"), row->integer("total")};
  } catch (const SqlError& e) {
    if (missingBuilds(e)) return std::nullopt;
    throw;
  }
}

int speedBuildPercent(const SpeedBuildProgress& p) {
  if (p.total <= 0) return 0;
  const std::int64_t percent = p.done * 100 / p.total;
  return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 99));
}

bool buildSpeedSlice(DbHandle& db, std::int64_t rows) {
  return db.transaction([&](DbHandle& tx) {
    // Read inside the slice's own transaction, so that a restore that rebuilt the tables and forgot
    // their builds in between is seen, and nothing is added on top of it.
    const auto row = tx.queryOne("SELECT name, upto, done, changes FROM speed_build ORDER BY name LIMIT 1");
    if (!row) return false;
    const std::string name = row->text("name");
    const Slices* slices = slicesOf(name);
    const SpeedStructure* s = structureOf(name);
    if (s && s->rebuild.empty()) {
      // An index: made whole, in one statement. The reads use it from the next statement on.
      tx.exec(s->sql);
      endSpeedBuild(tx, name);
      return true;
    }
    if (s && !slices && !s->missing.empty()) {
      // A look over every receipt for the rows a table lacks: a slice of receipts at a time when
      // the table's filler reads a range (each receipt's payload is parsed, so a slice holds
      // fewer of them than of plain rows), else one slice.
      const std::int64_t upto = row->integer("upto");
      const std::int64_t done = row->integer("done");
      if (const SpeedRangeFiller fill = speedRangeFillerOf(name)) {
        const std::int64_t hi = std::min(upto, done + std::max<std::int64_t>(rows / RECEIPTS_HEAVIER, 1));
        fill(tx, done, hi);
        if (hi < upto) {
          tx.run("UPDATE speed_build SET done = ?2 WHERE name = ?1", {name, hi});
          return true;
        }
      } else {
        topUpSpeedStructure(tx, *s, -1);
      }
      endSpeedBuild(tx, name);
      receiptsLooked(tx, *s, upto);
      return true;
    }
    if (!slices || !s) {
      // Left by a build that built something this one does not: that table is made whole at start.
      endSpeedBuild(tx, name);
      return true;
    }
    if (row->integer("changes") != 0) {
      restart(tx, *s, slices->source);
      return true;
    }
    const std::int64_t done = row->integer("done"), upto = row->integer("upto");
    const std::int64_t hi = std::min(upto, done + std::max<std::int64_t>(rows / slices->heavier, 1));
    if (hi > done) tx.run(slices->fill, {done, hi});
    if (hi >= upto) {
      if (!slices->finish.empty()) tx.exec(slices->finish);
      endSpeedBuild(tx, name);
      if (s->mark == RECEIPT_MARK && !s->missing.empty()) receiptsLooked(tx, *s, upto);
    } else {
      tx.run("UPDATE speed_build SET done = ?2 WHERE name = ?1", {name, hi});
    }
    return true;
  });
}

SpeedBuilder::SpeedBuilder(std::string path, SpeedBuilderOptions options, const base::Clock* clock)
    : path_(std::move(path)), options_(std::move(options)), clock_(clock ? clock : &base::systemClock()) {
  thread_ = std::thread([this] { run(); });
}

SpeedBuilder::~SpeedBuilder() { stop(); }

void SpeedBuilder::stop() {
  stopping_ = true;
  wait();
}

void SpeedBuilder::wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SpeedBuilder::run() {
  const auto report = [&](std::optional<int> percent) {
    if (!options_.onProgress) return;
    try {
      options_.onProgress(percent);
    } catch (const std::exception& e) {
      std::cerr << "The progress of the speed structures' build was not shown: " << e.what() << '\n';
    }
  };
  try {
    auto db = QueuedDatabase::open(path_, {.clock = clock_, .givesWay = true});
    int shown = -1;
    // Each build's rowids as first seen: one that is done has left the table of builds, and counts
    // as read whole, so the figure never goes back.
    std::map<std::string, SpeedBuildProgress> builds;
    while (!stopping_) {
      const auto began = std::chrono::steady_clock::now();
      try {
        for (auto& [name, p] : builds) p.done = p.total;
        for (const Row& r : db->query("SELECT name, upto, done FROM speed_build")) {
          builds[r.text("name")] = {r.integer("done"), r.integer("upto")};
        }
        SpeedBuildProgress all;
        for (const auto& [name, p] : builds) {
          all.done += p.done;
          all.total += p.total;
        }
        const int percent = speedBuildPercent(all);
        if (percent != shown) report(percent);
        shown = percent;
        if (!buildSpeedSlice(*db, options_.sliceRows)) {
          finished_ = true;
          break;
        }
      } catch (const SqlError& e) {
        // The file was held longer than the wait for it (a long write of the program's own), or
        // the slice gave way to one: it is tried again after a rest, since nothing of it was
        // written.
        if (e.primaryCode() != SQLITE_BUSY && e.primaryCode() != SQLITE_INTERRUPT) throw;
      }
      const auto took = std::chrono::steady_clock::now() - began;
      const auto rest = std::max<std::chrono::steady_clock::duration>(took, std::chrono::milliseconds(options_.restMs));
      // Slept in short steps, so that a stop is not kept waiting behind a long rest.
      for (auto slept = std::chrono::steady_clock::duration::zero(); slept < rest && !stopping_;
           slept += std::chrono::milliseconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "The speed structures' build stopped, so their reads go on without them until the next start: "
              << e.what() << '\n';
  }
  report(std::nullopt);
}

}  // namespace kestro::data
