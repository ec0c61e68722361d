/*
 * Stores and reads projects together with the money side of their sales: customer receipts, debts
 * written off and sums recovered later. Each kind of record has a fixed SELECT text to which the
 * methods append their own WHERE clause, and one function that turns a row into a struct. The
 * writes take entry ids as given, so an entry's id must be known first. No transaction is opened
 * here; a caller whose steps must succeed together, such as taking a number and inserting the
 * project, has to run them in one.
 */
#include "app/contracting/projects_service.h"

#include <algorithm>

#include "app/data/ids.h"
#include "base/clock.h"

namespace kestro::contracting {

namespace {

constexpr const char* PROJECT_COLUMNS =
    "SELECT id, business_id, number, name, customer_id, estimate_id, sale_id, deposit_bp, lead_time, due_on, "
    "status, notes, completed_on, cancelled_reason, created_at, created_by, updated_at, updated_by, version "
    "FROM project ";

// The left join keeps a write-off whose approver is not set or has no row in `staff`; the name is
// then null.
constexpr const char* BAD_DEBT_COLUMNS =
    "SELECT b.id, b.business_id, b.sale_id, b.customer_id, b.written_off_on, b.currency, b.amount_minor, "
    "b.vat_relief_minor, b.relief_claimed_on, b.relief_entry_id, b.reason, b.entry_id, b.approved_by, "
    "s.name AS approved_by_name, b.undone_on, b.undo_reason, b.undo_entry_id "
    "FROM bad_debt b LEFT JOIN staff s ON s.id = b.approved_by ";

constexpr const char* RECOVERY_COLUMNS =
    "SELECT id, bad_debt_id, sale_id, customer_id, received_on, currency, amount_minor, output_tax_minor, method, "
    "reference, entry_id FROM bad_debt_recovery ";

// Left joins keep a receipt in the result when its customer or writer has no row. The aliases
// matter: both joined tables have a `name`, and receiptOf looks the two up as customer_name and
// created_by_name.
constexpr const char* RECEIPT_COLUMNS =
    "SELECT r.id, r.business_id, r.customer_id, c.name AS customer_name, r.date, r.currency, r.amount_minor, "
    "r.method, r.reference, r.memo, r.sale_id, r.receipt_no, r.corrects_id, r.corrected_by_id, r.created_by, "
    "s.name AS created_by_name FROM customer_receipt r LEFT JOIN customer c ON c.id = r.customer_id "
    "LEFT JOIN staff s ON s.id = r.created_by ";

// Null columns take defaults here: 5000 for the deposit, "open" for the status and 1 for the
// version. forEstimate and update apply the same status and version defaults in SQL, so they must
// be changed together.
Project projectOf(const data::Row& r) {
  Project p;
  p.id = r.text("id");
  p.businessId = r.optText("business_id").value_or("");
  p.number = r.text("number");
  p.name = r.text("name");
  p.customerId = r.optText("customer_id");
  p.estimateId = r.optText("estimate_id");
  p.saleId = r.optText("sale_id");
  p.depositBp = r.optInteger("deposit_bp").value_or(5000);
  p.leadTime = r.optText("lead_time");
  p.dueOn = r.optText("due_on");
  p.status = r.optText("status").value_or("open");
  p.notes = r.optText("notes");
  p.completedOn = r.optText("completed_on");
  p.cancelledReason = r.optText("cancelled_reason");
  p.createdAt = r.optText("created_at");
  p.createdBy = r.optText("created_by");
  p.updatedAt = r.optText("updated_at");
  p.updatedBy = r.optText("updated_by");
  p.version = r.optInteger("version").value_or(1);
  return p;
}

BadDebt badDebtOf(const data::Row& r) {
  BadDebt b;
  b.id = r.text("id");
  b.businessId = r.text("business_id");
  b.saleId = r.text("sale_id");
  b.customerId = r.optText("customer_id");
  b.writtenOffOn = r.text("written_off_on");
  b.currency = r.text("currency");
  b.amountMinor = r.optInteger("amount_minor").value_or(0);
  b.vatReliefMinor = r.optInteger("vat_relief_minor").value_or(0);
  b.reliefClaimedOn = r.optText("relief_claimed_on");
  b.reliefEntryId = r.optText("relief_entry_id");
  b.reason = r.text("reason");
  b.entryId = r.optText("entry_id");
  b.approvedBy = r.optText("approved_by");
  b.approvedByName = r.optText("approved_by_name");
  b.undoneOn = r.optText("undone_on");
  b.undoReason = r.optText("undo_reason");
  b.undoEntryId = r.optText("undo_entry_id");
  return b;
}

BadDebtRecovery recoveryOf(const data::Row& r) {
  BadDebtRecovery v;
  v.id = r.text("id");
  v.badDebtId = r.text("bad_debt_id");
  v.saleId = r.text("sale_id");
  v.customerId = r.optText("customer_id");
  v.receivedOn = r.text("received_on");
  v.currency = r.text("currency");
  v.amountMinor = r.optInteger("amount_minor").value_or(0);
  v.outputTaxMinor = r.optInteger("output_tax_minor").value_or(0);
  v.method = r.text("method");
  v.reference = r.optText("reference");
  v.entryId = r.optText("entry_id");
  return v;
}

CustomerReceipt receiptOf(const data::Row& r) {
  CustomerReceipt c;
  c.id = r.text("id");
  c.businessId = r.optText("business_id").value_or("");
  c.customerId = r.text("customer_id");
  c.customerName = r.optText("customer_name").value_or("");
  c.date = r.optText("date").value_or("");
  c.currency = r.optText("currency").value_or("");
  c.amountMinor = r.optInteger("amount_minor").value_or(0);
  c.method = r.optText("method").value_or("");
  c.reference = r.optText("reference");
  c.memo = r.optText("memo");
  c.saleId = r.optText("sale_id");
  c.receiptNo = r.optInteger("receipt_no");
  c.correctsId = r.optText("corrects_id");
  c.correctedById = r.optText("corrected_by_id");
  c.createdBy = r.optText("created_by");
  c.createdByName = r.optText("created_by_name");
  return c;
}

}  // namespace

std::vector<Project> ProjectsService::list(const std::string& businessId) {
  std::vector<Project> out;
  for (const data::Row& r :
       db_.query(std::string(PROJECT_COLUMNS) + "WHERE business_id = ?1 ORDER BY created_at DESC, number DESC", {businessId})) {
    out.push_back(projectOf(r));
  }
  return out;
}

std::optional<Project> ProjectsService::get(const std::string& id) {
  const auto r = db_.queryOne(std::string(PROJECT_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return projectOf(*r);
}

// Cancelled projects are passed over, so an estimate whose project was cancelled reads as free
// again. A null status counts as open; should several live projects share the estimate, the oldest
// is returned.
std::optional<Project> ProjectsService::forEstimate(const std::string& estimateId) {
  const auto r = db_.queryOne(std::string(PROJECT_COLUMNS) +
                                  "WHERE estimate_id = ?1 AND COALESCE(status, 'open') <> 'cancelled' "
                                  "ORDER BY created_at LIMIT 1",
                              {estimateId});
  if (!r) return std::nullopt;
  return projectOf(*r);
}

// Unlike forEstimate this does not look at the status, so a cancelled project is still found
// through its sale.
std::optional<Project> ProjectsService::forSale(const std::string& saleId) {
  const auto r = db_.queryOne(std::string(PROJECT_COLUMNS) + "WHERE sale_id = ?1 ORDER BY created_at LIMIT 1", {saleId});
  if (!r) return std::nullopt;
  return projectOf(*r);
}

// Takes the highest number in use and adds one, comparing as integers because as text
// "PRJ-1000000" would sort below "PRJ-999999". Given "PRJ-000014", "PRJ-20" and "PRJ-7A", the last
// is passed over, the maximum is 20 and the answer is "PRJ-000021". Nothing is reserved: until the
// project is inserted, a second call gives the same number.
std::string ProjectsService::nextNumber(const std::string& businessId) {
  // The digits after "PRJ-"; a number of another form counts as 0.
  const auto r = db_.queryOne(
      "SELECT COALESCE(MAX(CASE WHEN number LIKE 'PRJ-%' AND substr(number, 5) <> '' "
      "AND substr(number, 5) NOT GLOB '*[^0-9]*' THEN CAST(substr(number, 5) AS INTEGER) END), 0) AS n "
      "FROM project WHERE business_id = ?1",
      {businessId});
  const std::int64_t next = (r ? r->integer("n") : 0) + 1;
  std::string digits = std::to_string(next);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "PRJ-" + digits;
}

// `?15` and `?16` are each used twice, so a new row's update time and updater equal its creation
// time and creator. `updatedAt`, `updatedBy` and `version` in `p` are not used; the version starts
// at 1.
void ProjectsService::insert(const Project& p) {
  const std::string createdAt = p.createdAt.value_or(data::nowIso(db_));
  db_.run(
      "INSERT INTO project (id, business_id, number, name, customer_id, estimate_id, sale_id, deposit_bp, lead_time, "
      "due_on, status, notes, completed_on, cancelled_reason, created_at, created_by, updated_at, updated_by, version) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?15, ?16, 1)",
      {p.id, p.businessId, p.number, p.name, data::optionalValue(p.customerId), data::optionalValue(p.estimateId),
       data::optionalValue(p.saleId), p.depositBp, data::optionalValue(p.leadTime), data::optionalValue(p.dueOn),
       p.status, data::optionalValue(p.notes), data::optionalValue(p.completedOn),
       data::optionalValue(p.cancelledReason), createdAt, data::optionalValue(p.createdBy)});
}

// Overwrites every column it names, `sale_id` included, so `p` should be a full record as read,
// with the changes made to it. Business, number, estimate and creation details stay as stored
// whatever `p` says. The version goes up by one from the stored value, not from `p.version`.
void ProjectsService::update(const Project& p, const OptText& staffId) {
  db_.run(
      "UPDATE project SET name = ?2, customer_id = ?3, deposit_bp = ?4, lead_time = ?5, due_on = ?6, status = ?7, "
      "notes = ?8, completed_on = ?9, cancelled_reason = ?10, sale_id = ?11, updated_at = ?12, updated_by = ?13, "
      "version = COALESCE(version, 1) + 1 WHERE id = ?1",
      {p.id, p.name, data::optionalValue(p.customerId), p.depositBp, data::optionalValue(p.leadTime),
       data::optionalValue(p.dueOn), p.status, data::optionalValue(p.notes), data::optionalValue(p.completedOn),
       data::optionalValue(p.cancelledReason), data::optionalValue(p.saleId), data::nowIso(db_),
       data::optionalValue(staffId)});
}

// Receipts that correct another or have been corrected are not filtered out; a caller adding up
// has to take account of `correctsId` and `correctedById`. The rowid settles ties in date and
// receipt number.
std::vector<CustomerReceipt> ProjectsService::paymentsFor(const std::string& saleId) {
  std::vector<CustomerReceipt> out;
  for (const data::Row& r :
       db_.query(std::string(RECEIPT_COLUMNS) + "WHERE r.sale_id = ?1 ORDER BY r.date, r.receipt_no, r.rowid", {saleId})) {
    out.push_back(receiptOf(r));
  }
  return out;
}

std::optional<CustomerReceipt> ProjectsService::receipt(const std::string& id) {
  const auto r = db_.queryOne(std::string(RECEIPT_COLUMNS) + "WHERE r.id = ?1", {id});
  if (!r) return std::nullopt;
  return receiptOf(*r);
}

// Undone write-offs are returned with the rest, so a caller after the amount still written off
// must skip those with `undoneOn` set.
std::vector<BadDebt> ProjectsService::badDebtsFor(const std::string& saleId) {
  std::vector<BadDebt> out;
  for (const data::Row& r : db_.query(std::string(BAD_DEBT_COLUMNS) +
                                          "WHERE b.sale_id = ?1 ORDER BY b.written_off_on, b.created_at, b.rowid",
                                      {saleId})) {
    out.push_back(badDebtOf(r));
  }
  return out;
}

std::optional<BadDebt> ProjectsService::badDebt(const std::string& id) {
  const auto r = db_.queryOne(std::string(BAD_DEBT_COLUMNS) + "WHERE b.id = ?1", {id});
  if (!r) return std::nullopt;
  return badDebtOf(*r);
}

// Relief given at write-off is recorded as claimed by the same entry on the same day: a relief of
// 1,500 stores the write-off date and `entryId` as the claim. With relief 0 both claim columns
// stay null, which leaves the row open to setRelief later.
std::string ProjectsService::insertBadDebt(const NewBadDebt& d) {
  const std::string id = d.id.empty() ? data::newId() : d.id;
  const bool relief = d.vatReliefMinor > 0;
  db_.run(
      "INSERT INTO bad_debt (id, business_id, sale_id, customer_id, written_off_on, currency, amount_minor, "
      "vat_relief_minor, relief_claimed_on, relief_entry_id, reason, entry_id, approved_by, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      {id, d.businessId, d.saleId, data::optionalValue(d.customerId), d.writtenOffOn, d.currency, d.amountMinor,
       d.vatReliefMinor, relief ? data::Value(d.writtenOffOn) : data::null(),
       relief ? data::Value(d.entryId) : data::null(), d.reason, d.entryId, data::optionalValue(d.approvedBy),
       data::nowIso(db_), data::optionalValue(d.createdBy)});
  return id;
}

// The conditions in the WHERE clause let relief be claimed once: the first call on a row without
// relief answers true, a second finds `relief_claimed_on` set and answers false, as does an
// unknown id.
bool ProjectsService::setRelief(const std::string& id, std::int64_t reliefMinor, const std::string& claimedOn,
                                const std::string& entryId) {
  return db_.run("UPDATE bad_debt SET vat_relief_minor = ?2, relief_claimed_on = ?3, relief_entry_id = ?4 "
                 "WHERE id = ?1 AND relief_claimed_on IS NULL AND COALESCE(vat_relief_minor, 0) = 0",
                 {id, reliefMinor, claimedOn, entryId})
             .rowsAffected > 0;
}

// A caller may choose the id beforehand; an empty one gets a new id, and the id used is returned
// either way.
std::string ProjectsService::insertRecovery(const NewRecovery& v) {
  const std::string id = v.id.empty() ? data::newId() : v.id;
  db_.run(
      "INSERT INTO bad_debt_recovery (id, business_id, bad_debt_id, sale_id, customer_id, received_on, currency, "
      "amount_minor, output_tax_minor, method, reference, entry_id, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      {id, v.businessId, v.badDebtId, v.saleId, data::optionalValue(v.customerId), v.receivedOn, v.currency,
       v.amountMinor, v.outputTaxMinor, v.method, data::optionalValue(v.reference), v.entryId, data::nowIso(db_),
       data::optionalValue(v.createdBy)});
  return id;
}

std::vector<BadDebtRecovery> ProjectsService::recoveriesFor(const std::string& saleId) {
  std::vector<BadDebtRecovery> out;
  for (const data::Row& r :
       db_.query(std::string(RECOVERY_COLUMNS) + "WHERE sale_id = ?1 ORDER BY received_on, created_at, rowid", {saleId})) {
    out.push_back(recoveryOf(r));
  }
  return out;
}

// Both end days count. The dates are compared as stored text, which follows the calendar only
// while they are all written in the same year-first form. One currency is asked for at a time, as
// minor units of different currencies cannot be added.
std::vector<BadDebtRecovery> ProjectsService::recoveriesInPeriod(const std::string& businessId, const std::string& from,
                                                                 const std::string& to, const std::string& currency) {
  std::vector<BadDebtRecovery> out;
  for (const data::Row& r : db_.query(std::string(RECOVERY_COLUMNS) +
                                          "WHERE business_id = ?1 AND received_on >= ?2 AND received_on <= ?3 "
                                          "AND currency = ?4 ORDER BY received_on, created_at, rowid",
                                      {businessId, from, to, currency})) {
    out.push_back(recoveryOf(r));
  }
  return out;
}

// The row is kept and only marked, and the first undo stands: a second call matches nothing and
// answers false, leaving the date, reason and entry as they were. `undone_by` is stored but is not
// among the columns badDebtOf reads.
bool ProjectsService::markUndone(const std::string& id, const std::string& date, const OptText& staffId,
                                 const std::string& reason, const std::string& undoEntryId) {
  return db_.run("UPDATE bad_debt SET undone_on = ?2, undone_by = ?3, undo_reason = ?4, undo_entry_id = ?5 "
                 "WHERE id = ?1 AND undone_on IS NULL",
                 {id, date, data::optionalValue(staffId), reason, undoEntryId})
             .rowsAffected > 0;
}

}  // namespace kestro::contracting
