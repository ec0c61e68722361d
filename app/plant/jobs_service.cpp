/*
 * Reads and writes job costing's own rows with plain SQL: stock issues and returns, invoice lines
 * charged to contracts, site grades and registers, the month's labour move and the estimates to
 * complete. Rows come back through small readers or by position into the header's structs, and
 * optional fields go out through the `opt` helpers as nulls. The methods share only the handle the
 * service was built on, so built on a transaction's handle they take part in that transaction. A
 * record with child lines is written with them in one transaction. Amounts, dates and tags are
 * stored as given, so a caller has to check them first.
 */
#include "app/plant/jobs_service.h"

#include <cstdio>

#include "app/books/chart_of_accounts.h"
#include "app/data/sql_bool.h"
#include "base/clock.h"

namespace kestro::plant {

namespace {

using data::Row;
using data::Value;

// Keeps "not given" apart from an empty text or a zero: none is bound as SQL null, while an empty
// string or 0 is bound as that value.
Value opt(const OptText& text) { return text ? Value(*text) : data::null(); }
Value opt(const std::optional<std::int64_t>& v) { return v ? Value(*v) : data::null(); }

// Expects the full column list that `issues` selects, under these names. A column added to the
// struct has to be added there, here and in `insertIssue`.
StockIssue readIssue(const Row& r) {
  StockIssue s;
  s.id = r.text("id");
  s.businessId = r.text("business_id");
  s.branchId = r.optText("branch_id");
  s.number = r.text("number");
  // A row without a kind is read as an issue, so callers meet a filled kind here and need no case
  // of their own for null.
  s.kind = r.isNull("kind") ? "issue" : r.text("kind");
  s.contractId = r.text("contract_id");
  s.billNo = r.optInteger("bill_no");
  s.issuedOn = r.text("issued_on");
  s.collectedBy = r.optText("collected_by");
  s.notes = r.optText("notes");
  s.returnOf = r.optText("return_of");
  s.entryId = r.optText("entry_id");
  s.createdAt = r.optText("created_at");
  s.createdBy = r.optText("created_by");
  return s;
}

// The columns `readDayLine` reads, of a site_day_line aliased "l".
constexpr const char* DAY_LINE_COLUMNS =
    "l.id AS id, l.day_id AS day_id, l.employee_id AS employee_id, l.casual_name AS casual_name, "
    "l.casual_id_no AS casual_id_no, l.grade_id AS grade_id, l.bill_no AS bill_no, l.hours_tenths AS hours_tenths, "
    "l.overtime_tenths AS overtime_tenths, l.rate_minor AS rate_minor, l.cost_minor AS cost_minor";

// Shared by `siteDayLines` and `dayLines`, which both select DAY_LINE_COLUMNS, so the two give the
// same fields for the same row. A new field goes into that constant, this reader and the insert in
// `saveSiteDay`.
SiteDayLine readDayLine(const Row& r) {
  SiteDayLine l;
  l.id = r.text("id");
  l.dayId = r.text("day_id");
  l.employeeId = r.optText("employee_id");
  l.casualName = r.optText("casual_name");
  l.casualIdNo = r.optText("casual_id_no");
  l.gradeId = r.optText("grade_id");
  l.billNo = r.optInteger("bill_no");
  l.hoursTenths = r.integer("hours_tenths");
  l.overtimeTenths = r.integer("overtime_tenths");
  l.rateMinor = r.integer("rate_minor");
  l.costMinor = r.integer("cost_minor");
  return l;
}

}  // namespace

// Compares the keys exactly, so "Labour" with a capital is not a head and gets the fallback label.
// The view returned points at a constant and stays valid for the life of the program.
std::string_view costHeadLabel(std::string_view head) {
  for (const auto& [key, label] : COST_HEAD_LABELS) {
    if (key == head) return label;
  }
  return "Other";
}

// Gives back one of the keys in COST_HEADS, so the result can be looked up there directly. An
// account outside the four contract accounts, or an empty code, falls to "other" and its cost is
// still counted under a head.
std::string_view headOfAccount(std::string_view code) {
  const auto& a = books::SYSTEM_ACCOUNTS;
  if (code == a.CONTRACT_MATERIALS) return "materials";
  if (code == a.CONTRACT_LABOUR) return "labour";
  if (code == a.PLANT_HIRE) return "plant";
  if (code == a.SUBCONTRACTORS) return "subcontract";
  return "other";
}

// --- Stock issues ---

std::string JobsService::nextIssueNumber(const std::string& businessId) {
  // SUBSTR counts from 1, so position 4 is the first digit after "IS-". The cast compares the
  // numbers as integers, not as text. Issues and returns share one sequence because the query does
  // not look at the kind. With "IS-000041" as the highest, 42 is next and the text is "IS-000042";
  // with no rows, COALESCE gives 0 and the first is 1.
  const std::optional<Row> r = db_.queryOne(
      "SELECT COALESCE(MAX(CAST(SUBSTR(number, 4) AS INTEGER)), 0) AS highest FROM stock_issue "
      "WHERE business_id = ?1",
      {businessId});
  // Nothing is reserved by asking: until the note is inserted, a second call gives the same
  // number. Ask and insert inside one transaction.
  const long long next = static_cast<long long>((r ? r->integer("highest") : 0) + 1);
  char text[32];
  std::snprintf(text, sizeof text, "IS-%06lld", next);
  return text;
}

void JobsService::insertIssue(const StockIssue& s, const std::vector<StockIssueLine>& lines,
                              const std::optional<std::string>& staffId) {
  // The note and its lines stand or fall together, so a failed line leaves no note with part of
  // its goods. The time is taken here and the creator from `staffId`; the `createdAt` and
  // `createdBy` of the struct passed in are not used.
  db_.transaction([&](data::DbHandle& tx) {
    tx.run(
        "INSERT INTO stock_issue (id, business_id, branch_id, number, kind, contract_id, bill_no, "
        "issued_on, collected_by, notes, return_of, entry_id, created_at, created_by) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        {s.id, s.businessId, opt(s.branchId), s.number, s.kind, s.contractId, opt(s.billNo), s.issuedOn,
         opt(s.collectedBy), opt(s.notes), opt(s.returnOf), opt(s.entryId), data::nowIso(db_), opt(staffId)});
    // Each line is tied to the note by `s.id`; the line's own `issueId` is ignored, so a caller
    // need not fill it.
    for (const StockIssueLine& l : lines) {
      tx.run(
          "INSERT INTO stock_issue_line (id, issue_id, product_id, qty_milli, cost_minor, return_of) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          {l.id, s.id, l.productId, l.qtyMilli, l.costMinor, opt(l.returnOf)});
    }
  });
}

std::vector<StockIssue> JobsService::issues(const std::string& businessId) {
  std::vector<StockIssue> out;
  for (const Row& r : db_.query(
           "SELECT id, business_id, branch_id, number, kind, contract_id, bill_no, issued_on, "
           "collected_by, notes, return_of, entry_id, created_at, created_by FROM stock_issue "
           "WHERE business_id = ?1 ORDER BY issued_on DESC, number DESC",
           {businessId})) {
    out.push_back(readIssue(r));
  }
  return out;
}

std::vector<StockIssueLine> JobsService::issueLines(const std::string& businessId) {
  std::vector<StockIssueLine> out;
  // A line row carries no business of its own, so the join to its note is what limits the result
  // to one business. Ordering by rowid last keeps the lines of a note in the order they were
  // inserted.
  for (const Row& r : db_.query(
           "SELECT l.id AS id, l.issue_id AS issue_id, l.product_id AS product_id, "
           "l.qty_milli AS qty_milli, l.cost_minor AS cost_minor, l.return_of AS return_of "
           "FROM stock_issue_line l JOIN stock_issue s ON s.id = l.issue_id "
           "WHERE s.business_id = ?1 ORDER BY s.issued_on, s.number, l.rowid",
           {businessId})) {
    // Filled by position: the values must follow the order of the fields in StockIssueLine.
    // Several neighbours are strings, so the compiler would not notice two of them swapped.
    out.push_back({r.text("id"), r.text("issue_id"), r.text("product_id"), r.integer("qty_milli"),
                   r.integer("cost_minor"), r.optText("return_of")});
  }
  return out;
}

// --- Job expenses ---

void JobsService::tagExpense(const std::string& expenseId, const std::string& businessId,
                             const std::string& contractId, std::optional<std::int64_t> billNo) {
  // A plain insert with no update on conflict: it adds a tag and does not move an existing one to
  // another contract. A missing bill number is stored as null, which charges the job without
  // naming a bill.
  db_.run("INSERT INTO job_expense (expense_id, business_id, contract_id, bill_no) VALUES (?1, ?2, ?3, ?4)",
          {expenseId, businessId, contractId, opt(billNo)});
}

std::vector<JobExpense> JobsService::jobExpenses(const std::string& businessId) {
  std::vector<JobExpense> out;
  // Date, amounts and description are read from the expense at each call and not copied into the
  // tag, so a later change to the expense shows here. Reversing an expense takes it out of the
  // result while its tag row stays where it is.
  for (const Row& r : db_.query(
           "SELECT j.expense_id AS expense_id, j.contract_id AS contract_id, j.bill_no AS bill_no, "
           "e.date AS date, a.code AS account_code, e.description AS description, "
           "e.supplier AS supplier, e.net_amount AS net_minor, e.vat_amount AS vat_minor, "
           "e.vat_claimable AS vat_claimable "
           "FROM job_expense j JOIN expense e ON e.id = j.expense_id "
           "LEFT JOIN account a ON a.id = e.account_id "
           "WHERE j.business_id = ?1 AND e.reversed_on IS NULL ORDER BY e.date, e.rowid",
           {businessId})) {
    JobExpense j;
    j.expense_id = r.text("expense_id");
    j.contract_id = r.text("contract_id");
    j.bill_no = r.optInteger("bill_no");
    j.date = r.text("date");
    j.account_code = r.text("account_code");
    j.description = r.optText("description");
    j.supplier = r.optText("supplier");
    j.net_minor = r.integer("net_minor");
    j.vat_minor = r.integer("vat_minor");
    j.vat_claimable = data::fromSqlBool(r.at("vat_claimable"));
    out.push_back(std::move(j));
  }
  return out;
}

// --- Site registers ---

std::vector<SiteGrade> JobsService::grades(const std::string& businessId) {
  std::vector<SiteGrade> out;
  for (const Row& r : db_.query(
           "SELECT id, business_id, name, min_rate_minor, active, created_at FROM site_grade "
           "WHERE business_id = ?1 ORDER BY name, id",
           {businessId})) {
    // Filled by position, in the order of SiteGrade's fields. A grade whose active flag is null
    // counts as active; only a stored false switches it off.
    out.push_back({r.text("id"), r.text("business_id"), r.text("name"), r.integer("min_rate_minor"),
                   r.isNull("active") || data::fromSqlBool(r.at("active")), r.optText("created_at")});
  }
  return out;
}

void JobsService::saveGrade(const SiteGrade& g) {
  // For a new grade the creation time given is kept, or now when there is none. On an existing id
  // the update leaves the business and the creation time as they were, whatever the struct holds.
  db_.run(
      "INSERT INTO site_grade (id, business_id, name, min_rate_minor, active, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, COALESCE(?6, ?7)) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, min_rate_minor = excluded.min_rate_minor, "
      "active = excluded.active",
      {g.id, g.businessId, g.name, g.minRateMinor, data::toSqlBool(g.active), opt(g.createdAt),
       data::nowIso(db_)});
}

std::vector<SiteDay> JobsService::siteDays(const std::string& businessId) {
  std::vector<SiteDay> out;
  for (const Row& r : db_.query(
           "SELECT id, business_id, contract_id, day, kept_by, notes, from_phone, created_at, "
           "created_by FROM site_day WHERE business_id = ?1 ORDER BY day, contract_id",
           {businessId})) {
    // Positional again, and here nearly all the fields are texts, so the order has to be checked
    // by eye against SiteDay.
    out.push_back({r.text("id"), r.text("business_id"), r.text("contract_id"), r.text("day"),
                   r.optText("kept_by"), r.optText("notes"), r.optText("from_phone"),
                   r.optText("created_at"), r.optText("created_by")});
  }
  return out;
}

std::vector<SiteDayLine> JobsService::siteDayLines(const std::string& businessId) {
  std::vector<SiteDayLine> out;
  // The register lines of a whole business in one query, by day and then in the order they were
  // inserted, so a caller can group them by `dayId` without a query for each day.
  for (const Row& r : db_.query(std::string("SELECT ") + DAY_LINE_COLUMNS +
                                    " FROM site_day_line l JOIN site_day d ON d.id = l.day_id "
                                    "WHERE d.business_id = ?1 ORDER BY d.day, l.rowid",
                                {businessId})) {
    out.push_back(readDayLine(r));
  }
  return out;
}

std::vector<SiteDayLine> JobsService::dayLines(const std::string& dayId) {
  std::vector<SiteDayLine> out;
  for (const Row& r : db_.query(
           std::string("SELECT ") + DAY_LINE_COLUMNS + " FROM site_day_line l WHERE l.day_id = ?1 ORDER BY l.rowid",
           {dayId})) {
    out.push_back(readDayLine(r));
  }
  return out;
}

void JobsService::saveSiteDay(const SiteDay& d, const std::vector<SiteDayLine>& lines,
                              const std::optional<std::string>& staffId) {
  // The header row and the replacement of its lines are one step: if a line fails to insert, the
  // deletion is undone too and the register keeps the lines it had.
  db_.transaction([&](data::DbHandle& tx) {
    // An existing id keeps its business, contract, day, creation time and creator, so saving again
    // cannot move a register to another job or date.
    tx.run(
        "INSERT INTO site_day (id, business_id, contract_id, day, kept_by, notes, from_phone, "
        "created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, COALESCE(?8, ?9), ?10) "
        "ON CONFLICT (id) DO UPDATE SET kept_by = excluded.kept_by, notes = excluded.notes, "
        "from_phone = excluded.from_phone",
        {d.id, d.businessId, d.contractId, d.day, opt(d.keptBy), opt(d.notes), opt(d.fromPhone),
         opt(d.createdAt), data::nowIso(db_), opt(staffId)});
    // Must come after the header is written and before the inserts. Without it a worker taken off
    // the register would stay on it and still be costed; run after the loop it would wipe the new
    // lines.
    tx.run("DELETE FROM site_day_line WHERE day_id = ?1", {d.id});
    // The rows are tied to `d.id` and not to the line's own `dayId`. Inserting in the vector's
    // order is what lets `dayLines` give them back by rowid as they were typed.
    for (const SiteDayLine& l : lines) {
      tx.run(
          "INSERT INTO site_day_line (id, day_id, employee_id, casual_name, casual_id_no, grade_id, "
          "bill_no, hours_tenths, overtime_tenths, rate_minor, cost_minor) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
          {l.id, d.id, opt(l.employeeId), opt(l.casualName), opt(l.casualIdNo), opt(l.gradeId),
           opt(l.billNo), l.hoursTenths, l.overtimeTenths, l.rateMinor, l.costMinor});
    }
  });
}

std::optional<LabourReclass> JobsService::reclassFor(const std::string& businessId, const std::string& period) {
  const std::optional<Row> r = db_.queryOne(
      "SELECT id, business_id, period, total_minor, entry_id, created_at, created_by FROM labour_reclass "
      "WHERE business_id = ?1 AND period = ?2",
      {businessId, period});
  // None means the period has no move recorded yet, which differs from a recorded move whose total
  // is 0.
  if (!r) return std::nullopt;
  return LabourReclass{r->text("id"),          r->text("business_id"), r->text("period"),
                       r->integer("total_minor"), r->optText("entry_id"), r->optText("created_at"),
                       r->optText("created_by")};
}

void JobsService::insertReclass(const LabourReclass& m, const std::optional<std::string>& staffId) {
  // Only inserts: a period that already has its move is not updated here, so ask `reclassFor`
  // first.
  db_.run(
      "INSERT INTO labour_reclass (id, business_id, period, total_minor, entry_id, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {m.id, m.businessId, m.period, m.totalMinor, opt(m.entryId), data::nowIso(db_), opt(staffId)});
}

// --- Estimates to complete ---

std::map<std::int64_t, std::int64_t> JobsService::estimates(const std::string& contractId) {
  std::map<std::int64_t, std::int64_t> out;
  for (const Row& r : db_.query(
           "SELECT bill_no, to_complete_minor FROM job_estimate WHERE contract_id = ?1 ORDER BY bill_no",
           {contractId})) {
    // A bill without an estimate has no entry in the map. Look it up with `find`, since reading it
    // with `[]` would add a 0 that looks like an estimate of nothing left to spend.
    out[r.integer("bill_no")] = r.integer("to_complete_minor");
  }
  return out;
}

void JobsService::saveEstimate(const std::string& contractId, std::int64_t billNo,
                               std::optional<std::int64_t> amountMinor,
                               const std::optional<std::string>& staffId) {
  // None and zero mean different things: none removes the row, so the bill has no estimate, while
  // 0 is stored as an estimate that nothing more is needed. Deleting a row that does not exist
  // changes nothing.
  if (!amountMinor) {
    db_.run("DELETE FROM job_estimate WHERE contract_id = ?1 AND bill_no = ?2", {contractId, billNo});
    return;
  }
  db_.run(
      "INSERT INTO job_estimate (contract_id, bill_no, to_complete_minor, updated_at, updated_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (contract_id, bill_no) DO UPDATE SET "
      "to_complete_minor = excluded.to_complete_minor, updated_at = excluded.updated_at, "
      "updated_by = excluded.updated_by",
      {contractId, billNo, *amountMinor, data::nowIso(db_), opt(staffId)});
}

// --- Store functions ---

std::optional<std::vector<JobCostOption>> jobCostOptions(data::DbHandle& db, const stock::StockScope& scope) {
  // None says that no business is open; an open business without contracts gives an empty list
  // instead.
  if (!scope.hasBusiness()) return std::nullopt;
  std::vector<JobCostOption> out;
  // In SQL a null status compared with 'cancelled' gives null, which would drop the contract.
  // COALESCE turns it into an empty text, so a contract without a status stays on the list.
  for (const Row& c : db.query(
           "SELECT id, number, title, boq_id FROM contract WHERE business_id = ?1 "
           "AND COALESCE(status, '') <> 'cancelled' ORDER BY number, id",
           {*scope.businessId})) {
    JobCostOption option{c.text("id"), c.text("number") + " " + c.text("title"), {}};
    // Runs once for each contract, through the contract's own bill of quantities. A contract whose
    // bill of quantities has no bills is still listed, with an empty set to choose from.
    for (const Row& b : db.query("SELECT number, title FROM boq_bill WHERE boq_id = ?1 ORDER BY number, sort",
                                 {c.text("boq_id")})) {
      option.bills.push_back({b.integer("number"), b.text("title")});
    }
    out.push_back(std::move(option));
  }
  return out;
}

void tagExpenseWithJobs(data::DbHandle& tx, const std::string& expenseId, const std::string& businessId,
                        const JobTag& tag) {
  // Built on the transaction's handle so that the tag is kept or undone together with the invoice
  // line it belongs to.
  JobsService(tx).tagExpense(expenseId, businessId, tag.contractId, tag.billNo);
}

}  // namespace kestro::plant
