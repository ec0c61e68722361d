#include "app/books/accounting_service.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/books/ledger_sums.h"
#include "app/books/signoffs.h"
#include "app/data/ids.h"
#include "app/data/number_text.h"
#include "app/data/speed_structures.h"
#include "app/data/text_keyed.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::books {

using data::Params;
using data::Row;
using data::Rows;
using data::Value;

const std::array<std::string_view, 22> TAX_PROVISION_COLUMNS = {
    "id",           "business_id",       "year",           "currency",
    "legal_form",   "direct_minor",      "indirect_minor", "taxable_income_minor",
    "tax_minor",    "levy_minor",        "qpds_minor",     "posted_on",
    "entry_id",     "posted_at",         "posted_by",      "reversed_at",
    "reversed_by",  "reversal_entry_id", "reversal_reason", "assessed_minor",
    "assessed_on",  "assessment_entry_id",
};

namespace {

Value opt(const std::optional<std::string>& v) { return data::optionalValue(v); }

Account accountFrom(const Row& r) {
  Account a;
  a.id = r.text("id");
  a.business_id = r.text("business_id");
  a.code = r.text("code");
  a.name = r.text("name");
  a.type = r.text("type");
  a.subtype = r.optText("subtype");
  a.is_system = r.integer("is_system") != 0;
  a.active = r.optInteger("active").value_or(1) != 0;
  a.tax_add_back = r.integer("tax_add_back") != 0;
  a.tax_treatment = r.optText("tax_treatment");
  return a;
}

// The column name as written in the fixed list, so that no text of the caller's reaches SQL.
std::string_view knownColumn(std::string_view key) {
  for (std::string_view c : TAX_PROVISION_COLUMNS) {
    if (c == key) return c;
  }
  throw AccountingError("A tax provision has no field called " + std::string(key) + ".");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Chart of accounts

void AccountingService::ensureChartOfAccounts(const std::string& businessId) {
  // The unique index on (business_id, code) decides what is missing, so an account the
  // business has is never touched and two seedings at once cannot both insert a code.
  db_.transaction([&](data::DbHandle& tx) {
    for (const SeedAccount& seed : DEFAULT_ACCOUNTS) {
      tx.run(
          "INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active, "
          "tax_add_back) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8) "
          "ON CONFLICT (business_id, code) DO NOTHING",
          {data::newId(), businessId, std::string(seed.code), std::string(seed.name),
           std::string(seed.type),
           seed.subtype.empty() ? data::null() : Value(std::string(seed.subtype)),
           std::int64_t{seed.isSystem}, std::int64_t{seed.taxAddBack}});
    }
  });
}

std::vector<Account> AccountingService::listAccounts(const std::string& businessId) {
  std::vector<Account> out;
  for (const Row& r : db_.query(
           "SELECT id, business_id, code, name, type, subtype, is_system, active, tax_add_back, "
           "tax_treatment FROM account WHERE business_id = ?1 ORDER BY code",
           {businessId})) {
    out.push_back(accountFrom(r));
  }
  return out;
}

std::string AccountingService::addAccount(const std::string& businessId, const NewAccount& account) {
  const bool hasSubtype = account.type == "asset" || account.type == "liability";
  std::string id = data::newId();
  db_.run(
      "INSERT INTO account (id, business_id, code, name, type, subtype, is_system, active, "
      "tax_add_back) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 1, ?7)",
      {id, businessId, base::trimmed(account.code), base::trimmed(account.name), account.type,
       hasSubtype ? opt(account.subtype) : data::null(), std::int64_t{account.taxAddBack}});
  return id;
}

void AccountingService::updateAccount(const std::string& businessId, const std::string& code,
                                      const AccountChange& change) {
  // Each field is its own fixed statement, all in one transaction.
  std::vector<std::pair<const char*, Value>> sets;
  if (change.name) sets.emplace_back("name", base::trimmed(*change.name));
  if (change.active) sets.emplace_back("active", std::int64_t{*change.active});
  if (change.taxAddBack) sets.emplace_back("tax_add_back", std::int64_t{*change.taxAddBack});
  if (change.taxTreatment) {
    sets.emplace_back("tax_treatment", *change.taxTreatment);
    if (!change.taxAddBack) {
      const bool addBack = *change.taxTreatment == "not_deductible" || *change.taxTreatment == "capital";
      sets.emplace_back("tax_add_back", std::int64_t{addBack});
    }
  } else if (change.taxAddBack) {
    sets.emplace_back("tax_treatment",
                      *change.taxAddBack ? Value(std::string("not_deductible")) : data::null());
  }
  if (change.subtype) sets.emplace_back("subtype", *change.subtype);
  if (sets.empty()) return;

  static const std::unordered_map<std::string_view, const char*> statements = {
      {"name", "UPDATE account SET name = ?1 WHERE business_id = ?2 AND code = ?3"},
      {"active", "UPDATE account SET active = ?1 WHERE business_id = ?2 AND code = ?3"},
      {"tax_add_back", "UPDATE account SET tax_add_back = ?1 WHERE business_id = ?2 AND code = ?3"},
      {"tax_treatment", "UPDATE account SET tax_treatment = ?1 WHERE business_id = ?2 AND code = ?3"},
      {"subtype", "UPDATE account SET subtype = ?1 WHERE business_id = ?2 AND code = ?3"},
  };
  db_.transaction([&](data::DbHandle& tx) {
    for (const auto& [column, value] : sets) {
      tx.run(statements.at(column), {value, businessId, code});
    }
  });
}

std::int64_t AccountingService::balanceOf(const std::string& businessId, const std::string& code) {
  // The account's day totals are one range of their key, a few rows a day, where its lines are
  // one a sale (Inventory's, Sales'), years of them.
  auto row = data::hasAccountDay(db_)
                 ? db_.queryOne(
                       "SELECT COALESCE(SUM(d.debit), 0) - COALESCE(SUM(d.credit), 0) AS balance "
                       "FROM account a CROSS JOIN speed_account_day d ON d.business_id = a.business_id "
                       "AND d.account_id = a.id WHERE a.business_id = ?1 AND a.code = ?2",
                       {businessId, code})
                 : db_.queryOne(
                       "SELECT COALESCE(SUM(l.debit), 0) - COALESCE(SUM(l.credit), 0) AS balance "
                       "FROM account a JOIN journal_line l ON l.account_id = a.id "
                       "WHERE a.business_id = ?1 AND a.code = ?2",
                       {businessId, code});
  return row ? row->integer("balance") : 0;
}

// ---------------------------------------------------------------------------------------------
// Posting

std::string AccountingService::post(const JournalDraft& draft, const std::string& businessId,
                                    const std::optional<std::string>& staffId) {
  return writeEntry(draft, businessId, staffId, std::nullopt);
}

std::string AccountingService::postReversal(const JournalDraft& draft, const std::string& businessId,
                                            const std::optional<std::string>& staffId,
                                            const std::string& reversedEntryId) {
  return writeEntry(draft, businessId, staffId, reversedEntryId);
}

std::string AccountingService::writeEntry(const JournalDraft& draft, const std::string& businessId,
                                          const std::optional<std::string>& staffId,
                                          const std::optional<std::string>& reversesId) {
  assertBalanced(draft);
  return db_.transaction([&](data::DbHandle& tx) {
    // Every code is resolved before anything is written; the transaction still undoes the
    // entry should a later statement fail.
    // All of them in one read: a sale's entry names four or five accounts.
    std::vector<std::string> codes;
    data::Params codeParams{businessId};
    std::string in;
    for (const JournalDraftLine& line : draft.lines) {
      if (std::find(codes.begin(), codes.end(), line.account_code) != codes.end()) continue;
      codes.push_back(line.account_code);
      codeParams.emplace_back(line.account_code);
      in += (in.empty() ? "?" : ", ?") + std::to_string(codeParams.size());
    }
    std::unordered_map<std::string, std::string> accountIds;
    bool touchesCash = false;
    if (!codes.empty()) {
      for (const data::Row& row :
           tx.query("SELECT code, id, type FROM account WHERE business_id = ?1 AND code IN (" + in + ")", codeParams)) {
        const std::string code = row.text("code");
        accountIds.emplace(code, row.text("id"));
        touchesCash = touchesCash || data::isCashAccount(row.text("type"), code);
      }
    }
    for (const std::string& code : codes) {
      if (!accountIds.count(code)) throw AccountingError("Unknown account code " + code);
    }
    // A signed-off reconciliation stands unless the person confirmed breaking it.
    if (touchesCash && !SignOffOverride::active()) {
      if (const auto reached = signOffReachedBy(tx, businessId, draft)) {
        throw AccountingError(signOffRefusal(*reached, draft.date));
      }
    }

    std::string entryId = data::newId();
    tx.run(
        "INSERT INTO journal_entry (id, business_id, branch_id, date, memo, source, source_id, "
        "created_by, created_at, reverses_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {entryId, businessId, opt(draft.branch_id), draft.date, draft.memo, draft.source,
         opt(draft.source_id), opt(staffId), data::nowIso(db_), opt(reversesId)});
    std::int64_t firstRowid = 0;
    std::int64_t lastRowid = 0;
    for (const JournalDraftLine& line : draft.lines) {
      lastRowid = tx.run(
                        "INSERT INTO journal_line (id, entry_id, account_id, debit, credit, memo, currency, "
                        "fc_amount) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                        {data::newId(), entryId, accountIds.at(line.account_code), line.debit, line.credit,
                         opt(line.memo), opt(line.currency), data::optionalValue(line.fc_amount)})
                      .lastInsertId;
      if (firstRowid == 0) firstRowid = lastRowid;
    }
    // The derived totals move with the lines, in the same transaction: one row per account and
    // line currency of the entry for the day totals, one per account for the cash-flow totals
    // (nothing when a table is not there). The entry balances, so the totals of unbalanced
    // entries gain nothing.
    std::vector<data::AccountDayAmount> amounts;
    std::vector<data::FlowDayAmount> flows;
    std::int64_t moneyNet = 0;
    amounts.reserve(draft.lines.size());
    flows.reserve(draft.lines.size());
    for (const JournalDraftLine& line : draft.lines) {
      const std::string& accountId = accountIds.at(line.account_code);
      if (data::isMoneyAccountCode(line.account_code)) moneyNet += line.debit - line.credit;
      auto same = std::find_if(amounts.begin(), amounts.end(), [&](const data::AccountDayAmount& a) {
        return a.accountId == accountId && a.currency.value_or("") == line.currency.value_or("");
      });
      if (same == amounts.end()) {
        amounts.push_back({accountId, line.currency, line.debit, line.credit});
      } else {
        same->debit += line.debit;
        same->credit += line.credit;
      }
      auto flow = std::find_if(flows.begin(), flows.end(),
                               [&](const data::FlowDayAmount& f) { return f.accountId == accountId; });
      if (flow == flows.end()) {
        flows.push_back({accountId, line.debit, line.credit});
      } else {
        flow->debit += line.debit;
        flow->credit += line.credit;
      }
    }
    data::addToAccountDay(tx, businessId, draft.date, amounts);
    data::addToFlowDay(tx, businessId, draft.date, draft.source, touchesCash, flows);
    // Money moved between the money accounts inside the entry nets to 0 and is kept as nothing.
    if (moneyNet != 0) data::addToMoneyEntry(tx, businessId, draft.date, entryId, moneyNet);
    // The lines just written are counted: the watermark moves past them when it stood just
    // before them (a line written otherwise since leaves it, and the next start rebuilds).
    if (firstRowid != 0) data::advanceJournalMark(tx, firstRowid - 1, lastRowid);
    return entryId;
  });
}

// ---------------------------------------------------------------------------------------------
// Reading the books

std::vector<BalanceRow> AccountingService::balances(const std::string& businessId,
                                                    const std::optional<std::string>& from,
                                                    const std::optional<std::string>& to) {
  // The sums are taken per account, then laid on the whole chart so that unused accounts show
  // 0 and 0. With the day totals each account reads one row per day it was posted on, the
  // dates a range of its key; without them, every line. A line's account belongs to the
  // business of its entry (post resolves codes within the business).
  // Whole months are one row an account, so a year or the whole chart reads a few hundred rows.
  if (auto byMonth = balancesByMonth(db_, businessId, from, to)) return std::move(*byMonth);
  Rows rows;
  if (data::hasAccountDay(db_)) {
    rows = db_.query(
        "SELECT a.code, a.name, a.type, a.subtype, COALESCE(SUM(d.debit), 0) AS debit, "
        "       COALESCE(SUM(d.credit), 0) AS credit "
        "FROM account a LEFT JOIN speed_account_day d ON d.business_id = a.business_id AND d.account_id = a.id "
        "  AND d.date >= COALESCE(?2, '') AND d.date <= COALESCE(?3, '9999-12-31') "
        "WHERE a.business_id = ?1 GROUP BY a.id ORDER BY a.code",
        {businessId, opt(from), opt(to)});
  } else if (!from && !to) {
    rows = db_.query(
        "SELECT a.code, a.name, a.type, a.subtype, "
        "       COALESCE(t.debit, 0) AS debit, COALESCE(t.credit, 0) AS credit "
        "FROM account a LEFT JOIN ("
        "  SELECT account_id, SUM(debit) AS debit, SUM(credit) AS credit "
        "  FROM journal_line GROUP BY account_id"
        ") t ON t.account_id = a.id "
        "WHERE a.business_id = ?1 ORDER BY a.code",
        {businessId});
  } else {
    rows = db_.query(
        "SELECT a.code, a.name, a.type, a.subtype, "
        "       COALESCE(t.debit, 0) AS debit, COALESCE(t.credit, 0) AS credit "
        "FROM account a LEFT JOIN ("
        "  SELECT l.account_id, SUM(l.debit) AS debit, SUM(l.credit) AS credit "
        "  FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
        "  WHERE e.business_id = ?1 AND (?2 IS NULL OR e.date >= ?2) "
        "    AND (?3 IS NULL OR e.date <= ?3) "
        "  GROUP BY l.account_id"
        ") t ON t.account_id = a.id "
        "WHERE a.business_id = ?1 ORDER BY a.code",
        {businessId, opt(from), opt(to)});
  }
  std::vector<BalanceRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back(BalanceRow{r.text("code"), r.text("name"), r.text("type"), r.optText("subtype"),
                             r.integer("debit"), r.integer("credit")});
  }
  return out;
}

std::vector<PeriodLine> AccountingService::periodLines(const std::string& businessId,
                                                       const std::string& from,
                                                       const std::string& to) {
  std::vector<PeriodLine> out;
  for (const Row& r : db_.query(
           "SELECT e.id AS entry_id, e.source, a.code, a.name, a.type, a.subtype, l.debit, l.credit "
           "FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
           "JOIN account a ON a.id = l.account_id "
           "WHERE e.business_id = ?1 AND e.date >= ?2 AND e.date <= ?3 "
           "ORDER BY e.date, e.created_at, e.id, l.rowid",
           {businessId, from, to})) {
    out.push_back(PeriodLine{r.text("entry_id"), r.text("source"), r.text("code"), r.text("name"),
                             r.text("type"), r.optText("subtype"), r.integer("debit"),
                             r.integer("credit")});
  }
  return out;
}

std::vector<LedgerLine> AccountingService::ledgerFor(const std::string& businessId,
                                                     const std::string& code,
                                                     const std::optional<std::string>& from,
                                                     const std::optional<std::string>& to) {
  // Only the bounds given are written into the statement, so the entry date index can serve
  // them; the values stay parameters.
  data::Params params{businessId, code};
  std::string bounds;
  if (from) {
    params.emplace_back(*from);
    bounds += "AND e.date >= ?" + std::to_string(params.size()) + " ";
  }
  if (to) {
    params.emplace_back(*to);
    bounds += "AND e.date <= ?" + std::to_string(params.size()) + " ";
  }
  // A ledger from a date is read from the account's lines or from the entries in its dates,
  // whichever are fewer: a quiet account over a year has few lines, the cash account over six
  // weeks a few of its many. Both counts come from indexes alone, and the second stops one past
  // the first, so choosing costs less than either read. A ledger up to a date holds nearly all
  // of the account's lines, so it is read from them without asking.
  bool byDate = false;
  if (from) {
    const std::int64_t entries =
        db_.queryOne("SELECT COUNT(*) AS n FROM journal_entry e WHERE e.business_id = ?1 " + bounds, params)
            ->integer("n");
    const std::int64_t lines =
        db_.queryOne("SELECT COUNT(*) AS n FROM (SELECT 1 FROM account a CROSS JOIN journal_line l "
                     "ON l.account_id = a.id WHERE a.business_id = ?1 AND a.code = ?2 LIMIT ?3)",
                     {businessId, code, entries + 1})
            ->integer("n");
    byDate = lines > entries;
  }
  // Entries posted within one clock tick share created_at; the entry id keeps the order the
  // same on every read. The join order is held, so each statement starts where it means to.
  const std::string sql =
      std::string("SELECT e.id AS entry_id, e.date, e.memo, e.source, l.debit, l.credit ") +
      (byDate ? "FROM journal_entry e CROSS JOIN journal_line l ON l.entry_id = e.id "
                "WHERE e.business_id = ?1 AND l.account_id = "
                "(SELECT id FROM account WHERE business_id = ?1 AND code = ?2) "
              : "FROM account a CROSS JOIN journal_line l ON l.account_id = a.id "
                "CROSS JOIN journal_entry e ON e.id = l.entry_id "
                "WHERE a.business_id = ?1 AND a.code = ?2 AND e.business_id = ?1 ") +
      bounds + "ORDER BY e.date, e.created_at, e.id, l.rowid";
  std::vector<LedgerLine> out;
  for (const Row& r : db_.query(sql, params)) {
    out.push_back(LedgerLine{r.text("entry_id"), r.text("date"), r.optText("memo"),
                             r.text("source"), r.integer("debit"), r.integer("credit")});
  }
  return out;
}

std::vector<GeneralLedgerLine> AccountingService::allLedgerLines(const std::string& businessId,
                                                                 const std::string& from,
                                                                 const std::string& to) {
  std::vector<GeneralLedgerLine> out;
  eachLedgerLine(businessId, from, to, [&](const GeneralLedgerLine& l) { out.push_back(l); });
  return out;
}

void AccountingService::eachLedgerLine(const std::string& businessId, const std::string& from,
                                       const std::string& to,
                                       const std::function<void(const GeneralLedgerLine&)>& fn) {
  // The entries come in ledger order straight from the entry index, each with its lines, and
  // each entry's few lines are put in account order here: joined to the account in SQL, every
  // line would be looked up there and then held back to be sorted by its code. Accounts are
  // named by id from one read of the chart (every business's, as the join would name them).
  struct Named {
    std::string code;
    std::string name;
  };
  data::TextKeyedMap<Named> accounts;
  for (const Row& r : db_.query("SELECT id, code, name FROM account")) {
    accounts.emplace(r.text("id"), Named{r.text("code"), r.text("name")});
  }
  struct Pending {
    const Named* account;
    std::int64_t rowid;
    std::int64_t debit;
    std::int64_t credit;
    std::string memo;
    std::optional<std::string> currency;
    std::optional<std::int64_t> fcAmount;
  };
  std::vector<Pending> lines;
  std::string entryId;
  GeneralLedgerLine out;
  const auto handOn = [&] {
    std::sort(lines.begin(), lines.end(), [](const Pending& a, const Pending& b) {
      if (a.account->code != b.account->code) return a.account->code < b.account->code;
      return a.rowid < b.rowid;
    });
    for (Pending& p : lines) {
      out.code = p.account->code;
      out.name = p.account->name;
      out.debit = p.debit;
      out.credit = p.credit;
      out.lineMemo = std::move(p.memo);
      out.currency = std::move(p.currency);
      out.fcAmount = p.fcAmount;
      fn(out);
    }
    lines.clear();
  };
  db_.queryEach(
      "SELECT e.id, e.date, e.source, e.memo, l.rowid, l.account_id, l.debit, l.credit, l.memo, l.currency, "
      "l.fc_amount FROM journal_entry e CROSS JOIN journal_line l ON l.entry_id = e.id "
      "WHERE e.business_id = ?1 AND e.date >= ?2 AND e.date <= ?3 ORDER BY e.date, e.created_at, e.id",
      {businessId, from, to}, [&](const data::RowCursor& r) {
        const auto account = accounts.find(r.text(5));
        if (account == accounts.end()) return;  // a line with no account has no place in the ledger
        if (r.text(0) != entryId) {
          handOn();
          entryId = r.text(0);
          out.entryId = entryId;
          out.date = r.text(1);
          out.source = r.text(2);
          out.memo = r.text(3);
        }
        const auto currency = r.optText(9);
        lines.push_back(Pending{&account->second, r.integer(4), r.integer(6), r.integer(7), std::string(r.text(8)),
                                currency ? std::optional<std::string>(*currency) : std::nullopt,
                                r.optInteger(10)});
      });
  handOn();
}

std::optional<std::string> AccountingService::entryForSource(const std::string& source,
                                                             const std::string& sourceId) {
  auto row = db_.queryOne(
      "SELECT id FROM journal_entry WHERE source = ?1 AND source_id = ?2 "
      "ORDER BY created_at, id LIMIT 1",
      {source, sourceId});
  return row ? std::optional(row->text("id")) : std::nullopt;
}

std::optional<std::string> AccountingService::entryForSource(const std::string& source,
                                                             const std::string& sourceId,
                                                             const std::string& businessId) {
  auto row = db_.queryOne(
      "SELECT id FROM journal_entry WHERE source = ?1 AND source_id = ?2 AND business_id = ?3 "
      "ORDER BY created_at, id LIMIT 1",
      {source, sourceId, businessId});
  return row ? std::optional(row->text("id")) : std::nullopt;
}

std::optional<JournalDraft> AccountingService::draftForEntry(const std::string& entryId) {
  auto entry = db_.queryOne(
      "SELECT date, memo, source, source_id, branch_id FROM journal_entry WHERE id = ?1", {entryId});
  if (!entry) return std::nullopt;
  JournalDraft d;
  d.date = entry->text("date");
  d.memo = entry->text("memo");
  d.source = entry->text("source");
  d.source_id = entry->optText("source_id");
  d.branch_id = entry->optText("branch_id");
  for (const Row& r : db_.query(
           "SELECT a.code, l.debit, l.credit, l.memo, l.currency, l.fc_amount "
           "FROM journal_line l JOIN account a ON a.id = l.account_id "
           "WHERE l.entry_id = ?1 ORDER BY l.rowid",
           {entryId})) {
    d.lines.push_back(JournalDraftLine{r.text("code"), r.integer("debit"), r.integer("credit"),
                                       r.optText("memo"), r.optText("currency"),
                                       r.optInteger("fc_amount")});
  }
  return d;
}

std::optional<JournalDraft> AccountingService::journalAsDraft(const std::string& entryId) {
  return draftForEntry(entryId);
}

std::vector<ListedManualJournal> AccountingService::listManualJournals(const std::string& businessId,
                                                                      std::int64_t limit) {
  std::vector<ListedManualJournal> out;
  for (const Row& r : db_.query(
           "SELECT e.id, e.date, e.memo, e.created_at, e.reverses_id, s.name AS staff_name, "
           "EXISTS (SELECT 1 FROM journal_entry x WHERE x.reverses_id = e.id) AS reversed "
           "FROM journal_entry e LEFT JOIN staff s ON s.id = e.created_by "
           "WHERE e.business_id = ?1 AND e.source = 'manual' "
           "ORDER BY e.date DESC, e.created_at DESC, e.rowid DESC LIMIT ?2",
           {businessId, limit})) {
    ListedManualJournal j{r.text("id"), r.text("date"), r.optText("memo").value_or(""), r.optText("staff_name"),
                          r.text("created_at"), r.optText("reverses_id"), r.integer("reversed") != 0, {}};
    for (const Row& l : db_.query(
             "SELECT a.code, a.name, l.debit, l.credit, l.memo FROM journal_line l "
             "JOIN account a ON a.id = l.account_id WHERE l.entry_id = ?1 ORDER BY l.debit DESC, a.code, l.rowid",
             {j.id})) {
      j.lines.push_back({l.text("code"), l.text("name"), l.integer("debit"), l.integer("credit"), l.optText("memo")});
    }
    out.push_back(std::move(j));
  }
  return out;
}

std::optional<ReversalInfo> AccountingService::reversalOf(const std::string& entryId) {
  auto r = db_.queryOne(
      "SELECT e.created_at, s.name AS staff_name FROM journal_entry e LEFT JOIN staff s ON s.id = e.created_by "
      "WHERE e.reverses_id = ?1 ORDER BY e.created_at, e.rowid LIMIT 1",
      {entryId});
  if (!r) return std::nullopt;
  return ReversalInfo{r->text("created_at"), r->optText("staff_name")};
}

void AccountingService::linkJournalCorrection(const std::string& correctedId, const std::string& replacementId) {
  db_.transaction([&](data::DbHandle& tx) {
    tx.run("UPDATE journal_entry SET corrected_by_id = ?2 WHERE id = ?1", {correctedId, replacementId});
    tx.run("UPDATE journal_entry SET corrects_id = ?2 WHERE id = ?1", {replacementId, correctedId});
  });
}

std::optional<AccountingService::EntryHead> AccountingService::entryHead(const std::string& entryId) {
  auto r = db_.queryOne("SELECT business_id, source, reverses_id FROM journal_entry WHERE id = ?1", {entryId});
  if (!r) return std::nullopt;
  return EntryHead{r->text("business_id"), r->text("source"), r->optText("reverses_id")};
}

std::optional<std::string> AccountingService::lastDepreciationRun(const std::string& businessId) {
  auto row = db_.queryOne(
      "SELECT MAX(period) AS period FROM depreciation_charge WHERE business_id = ?1", {businessId});
  return row ? row->optText("period") : std::nullopt;
}

SettledPeriods AccountingService::settledPeriods(const std::string& businessId) {
  SettledPeriods out;
  for (const Row& r : db_.query(
           "SELECT period FROM period_lock WHERE business_id = ?1 ORDER BY period", {businessId})) {
    out.lockedMonths.push_back(r.text("period"));
  }
  for (const Row& r : db_.query(
           "SELECT period_label FROM tax_filing WHERE business_id = ?1 AND tax_head = 'vat7' "
           "AND filed_on IS NOT NULL AND filed_on <> '' ORDER BY period_label",
           {businessId})) {
    out.filedVat.push_back(r.text("period_label"));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Income-tax provisions

data::Rows AccountingService::taxProvisions(const std::string& businessId,
                                            std::optional<std::int64_t> year,
                                            const std::optional<std::string>& currency) {
  return db_.query(
      "SELECT * FROM tax_provision WHERE business_id = ?1 AND (?2 IS NULL OR year = ?2) "
      "AND (?3 IS NULL OR currency = ?3) ORDER BY posted_at DESC, id DESC",
      {businessId, data::optionalValue(year), opt(currency)});
}

void AccountingService::insertTaxProvision(const TaxProvisionFields& row) {
  if (row.empty()) throw AccountingError("A tax provision needs its fields to be recorded.");
  std::string columns;
  std::string placeholders;
  Params params;
  for (const auto& [key, value] : row) {
    std::string_view column = knownColumn(key);
    if (!params.empty()) {
      columns += ", ";
      placeholders += ", ";
    }
    params.push_back(value);
    columns += column;
    placeholders += "?" + std::to_string(params.size());
  }
  db_.run("INSERT INTO tax_provision (" + columns + ") VALUES (" + placeholders + ")", params);
}

void AccountingService::updateTaxProvision(const std::string& id, const TaxProvisionFields& fields) {
  std::string sets;
  Params params;
  for (const auto& [key, value] : fields) {
    std::string_view column = knownColumn(key);
    if (column == "id") throw AccountingError("A tax provision keeps the id it was recorded with.");
    if (!params.empty()) sets += ", ";
    params.push_back(value);
    sets += std::string(column) + " = ?" + std::to_string(params.size());
  }
  if (params.empty()) return;
  params.push_back(id);
  db_.run("UPDATE tax_provision SET " + sets + " WHERE id = ?" + std::to_string(params.size()),
          params);
}

}  // namespace kestro::books
