/*
 * Stores and reads contracts with their cover, variations, subcontracts, payments and supplier
 * clearances, then derives sums, dates and warnings from them. Reads built on the shared column
 * lists hand each row to a small mapper that fills in defaults where a column is NULL; writes bind
 * the record's fields to numbered SQL parameters. The service methods share one database handle,
 * whose clock also stamps new rows. The calculating functions never touch the database: a caller
 * loads the contract, variations, lines or cover first and passes them in. The toJson overloads at
 * the end turn the same records into JSON.
 */
#include "app/contracting/contracts.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/rounding.h"
#include "base/civil_time.h"
#include "base/clock.h"

namespace kestro::contracting {

namespace {

using data::optionalValue;
using data::Value;
using nlohmann::json;

// The column lists end in a space so that a WHERE or JOIN can be appended directly. The mappers
// below read by column name, so a field added to a mapper needs its column added here too.
constexpr const char* CONTRACT_COLUMNS =
    "SELECT id, business_id, number, title, boq_id, revision_id, customer_id, qs_name, architect_name, conditions, "
    "contract_sum_minor, currency, status, possession_on, commencement_on, completion_due_on, practical_on, "
    "defects_months, retention_bp, retention_limit_bp, release_at_practical_bp, advance_bp, advance_recovery_bp, "
    "ld_per_day_minor, revenue_basis, markup_bp, payment_days, notes, created_at, created_by, version FROM contract ";
constexpr const char* COVER_COLUMNS =
    "SELECT id, contract_id, kind, description, provider, reference, amount_minor, expires_on FROM contract_cover ";
constexpr const char* VARIATION_COLUMNS =
    "SELECT id, contract_id, number, title, instruction, instructed_on, status, decided_on, decided_by, notes, "
    "created_at, created_by FROM variation ";
// The s. prefix is needed because subcontracts() joins contract, which has its own id, number,
// title and status. The AS names give subcontractOf() plain names to look up, with or without the
// join.
constexpr const char* SUBCONTRACT_COLUMNS =
    "SELECT s.id AS id, s.contract_id AS contract_id, s.number AS number, s.supplier_id AS supplier_id, s.title AS "
    "title, s.bill_numbers_json AS bill_numbers_json, s.sum_minor AS sum_minor, s.retention_bp AS retention_bp, "
    "s.status AS status, s.created_at AS created_at, s.created_by AS created_by FROM subcontract s ";
constexpr const char* PAYMENT_COLUMNS =
    "SELECT p.id AS id, p.subcontract_id AS subcontract_id, p.number AS number, p.paid_on AS paid_on, p.gross_minor "
    "AS gross_minor, p.retention_minor AS retention_minor, p.wht_minor AS wht_minor, p.net_minor AS net_minor, "
    "p.paid_from AS paid_from, p.reference AS reference, p.clearance_valid AS clearance_valid, p.entry_id AS "
    "entry_id, p.created_at AS created_at, p.created_by AS created_by FROM subcontract_payment p ";
constexpr const char* CLEARANCE_COLUMNS =
    "SELECT id, name, clearance_number, clearance_from, clearance_to, clearance_never FROM supplier ";

// Columns read with text() are expected to hold a value; those read with optText() or optInteger()
// may be NULL and either stay absent or take the default given here. Changing a default changes
// how existing rows with NULL are understood.
Contract contractOf(const data::Row& r) {
  Contract c;
  c.id = r.text("id");
  c.businessId = r.text("business_id");
  c.number = r.text("number");
  c.title = r.text("title");
  c.boqId = r.text("boq_id");
  c.revisionId = r.text("revision_id");
  c.customerId = r.optText("customer_id");
  c.qsName = r.optText("qs_name");
  c.architectName = r.optText("architect_name");
  c.conditions = r.optText("conditions");
  c.contractSumMinor = r.optInteger("contract_sum_minor").value_or(0);
  c.currency = r.optText("currency").value_or("USD");
  c.status = r.optText("status").value_or("signed");
  c.possessionOn = r.optText("possession_on");
  c.commencementOn = r.optText("commencement_on");
  c.completionDueOn = r.optText("completion_due_on");
  c.practicalOn = r.optText("practical_on");
  c.defectsMonths = r.optInteger("defects_months").value_or(6);
  c.retentionBp = r.optInteger("retention_bp").value_or(CONTRACT_DEFAULTS.retentionBp);
  c.retentionLimitBp = r.optInteger("retention_limit_bp").value_or(CONTRACT_DEFAULTS.retentionLimitBp);
  c.releaseAtPracticalBp = r.optInteger("release_at_practical_bp").value_or(CONTRACT_DEFAULTS.releaseAtPracticalBp);
  c.advanceBp = r.optInteger("advance_bp").value_or(0);
  c.advanceRecoveryBp = r.optInteger("advance_recovery_bp").value_or(0);
  c.ldPerDayMinor = r.optInteger("ld_per_day_minor").value_or(0);
  const auto basis = r.optText("revenue_basis");
  // Any other stored word is not carried over, so code reading the field need handle just these
  // two values or whatever Contract starts with.
  if (basis == "certificate" || basis == "completion") c.revenueBasis = basis;
  // Kept optional with no default, so that a markup nobody set stays distinct from a markup of 0.
  c.markupBp = r.optInteger("markup_bp");
  c.paymentDays = r.optInteger("payment_days").value_or(21);
  c.notes = r.optText("notes");
  c.createdAt = r.optText("created_at").value_or("");
  c.createdBy = r.optText("created_by");
  // A NULL version counts as 1, the same reading update() uses in its WHERE clause. The two must
  // agree, or such a row could not be saved.
  c.version = r.optInteger("version").value_or(1);
  return c;
}

ContractCover coverOf(const data::Row& r) {
  // Filled by position, so this order must follow the order of the fields in ContractCover.
  // Several neighbours share a type, and a swap between them would still compile.
  return {r.text("id"),
          r.text("contract_id"),
          r.text("kind"),
          r.text("description"),
          r.optText("provider"),
          r.optText("reference"),
          r.optInteger("amount_minor"),
          r.optText("expires_on")};
}

Variation variationOf(const data::Row& r) {
  Variation v;
  v.id = r.text("id");
  v.contractId = r.text("contract_id");
  v.number = r.integer("number");
  v.title = r.text("title");
  v.instruction = r.optText("instruction");
  v.instructedOn = r.optText("instructed_on");
  v.status = r.optText("status").value_or("proposed");
  v.decidedOn = r.optText("decided_on");
  v.decidedBy = r.optText("decided_by");
  v.notes = r.optText("notes");
  v.createdAt = r.optText("created_at").value_or("");
  v.createdBy = r.optText("created_by");
  return v;
}

// The stored list, read leniently: anything that is not a list of whole numbers reads as none.
std::vector<std::int64_t> billNumbersOf(const std::string& text) {
  std::vector<std::int64_t> out;
  // The false turns off exceptions: malformed text yields a discarded value, which is not an array
  // and so leads to the empty result below.
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& n : parsed) {
    // Unsuitable items are dropped one by one while the rest are kept: [1, "x", 2.5, 3] gives 1
    // and 3.
    if (n.is_number_integer()) out.push_back(n.get<std::int64_t>());
  }
  return out;
}

Subcontract subcontractOf(const data::Row& r) {
  Subcontract s;
  s.id = r.text("id");
  s.contractId = r.text("contract_id");
  s.number = r.integer("number");
  s.supplierId = r.text("supplier_id");
  s.title = r.text("title");
  // NULL is read as an empty list, the same result as a subcontract saved with no bill numbers.
  s.billNumbers = billNumbersOf(r.optText("bill_numbers_json").value_or("[]"));
  s.sumMinor = r.integer("sum_minor");
  // Rates ending in Bp are parts of 10000, as shareOf() divides them, so 500 means 5%.
  s.retentionBp = r.optInteger("retention_bp").value_or(500);
  s.status = r.optText("status").value_or("let");
  s.createdAt = r.optText("created_at").value_or("");
  s.createdBy = r.optText("created_by");
  return s;
}

SubcontractPayment paymentOf(const data::Row& r) {
  SubcontractPayment p;
  p.id = r.text("id");
  p.subcontractId = r.text("subcontract_id");
  p.number = r.integer("number");
  p.paidOn = r.text("paid_on");
  p.grossMinor = r.integer("gross_minor");
  p.retentionMinor = r.optInteger("retention_minor").value_or(0);
  p.whtMinor = r.optInteger("wht_minor").value_or(0);
  p.netMinor = r.integer("net_minor");
  p.paidFrom = r.text("paid_from");
  p.reference = r.optText("reference");
  // A NULL flag reads as false, so a payment counts as made under a valid clearance only when a
  // nonzero value was stored.
  p.clearanceValid = r.optInteger("clearance_valid").value_or(0) != 0;
  p.entryId = r.text("entry_id");
  p.createdAt = r.optText("created_at").value_or("");
  p.createdBy = r.optText("created_by");
  return p;
}

Clearance clearanceRowOf(const data::Row& r) {
  // The supplier's own id becomes the supplierId of the Clearance: clearance details are columns
  // of the supplier row, with no record of their own. The order here must follow the struct's
  // fields.
  return {r.text("id"),
          r.text("name"),
          r.optText("clearance_number"),
          r.optText("clearance_from"),
          r.optText("clearance_to"),
          r.optInteger("clearance_never").value_or(0) != 0};
}

// An absent value becomes JSON null, so its key stays in the output and a reader can tell "not
// set" from an empty text or 0.
json contractJsonOpt(const OptText& v) { return v ? json(*v) : json(nullptr); }
json contractJsonOpt(const OptInt& v) { return v ? json(*v) : json(nullptr); }

// Writes the form billNumbersOf() reads back; an empty vector becomes [], not NULL.
std::string billNumbersJson(const std::vector<std::int64_t>& numbers) { return json(numbers).dump(); }

// The words passed in carry their own leading space. Exactly 1 takes the singular, so 0 reads as
// "0 days".
std::string countedWords(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

}  // namespace

// --- The service ---

std::vector<Contract> ContractsService::list(const std::string& businessId) {
  std::vector<Contract> out;
  // Sorting by number works as text because contractNumber() pads with zeros: CON-000010 sorts
  // above CON-000009, so the highest number comes first.
  for (const auto& r :
       db_.query(std::string(CONTRACT_COLUMNS) + "WHERE business_id = ?1 ORDER BY number DESC", {businessId})) {
    out.push_back(contractOf(r));
  }
  return out;
}

std::optional<Contract> ContractsService::get(const std::string& id) {
  auto r = db_.queryOne(std::string(CONTRACT_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return contractOf(*r);
}

// Finds the contract that currently stands for a bill. Cancelled ones are passed over, a NULL
// status counts as signed just as in contractOf(), and if several remain the earliest created
// wins, with the number breaking ties.
std::optional<Contract> ContractsService::forBoq(const std::string& boqId) {
  auto r = db_.queryOne(std::string(CONTRACT_COLUMNS) +
                            "WHERE boq_id = ?1 AND COALESCE(status, 'signed') <> 'cancelled' ORDER BY created_at, "
                            "number LIMIT 1",
                        {boqId});
  if (!r) return std::nullopt;
  return contractOf(*r);
}

std::string contractNumber(std::int64_t n) {
  std::string digits = std::to_string(n);
  // Pads to six digits, so 42 becomes CON-000042, while 1234567 keeps all seven. The size test
  // also keeps the unsigned subtraction from wrapping round on longer numbers.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "CON-" + digits;
}

// Takes the highest number in use plus one rather than a count, so a gap in the series is not
// filled again; a business with no contracts gets CON-000001. Nothing is reserved here: a number
// counts as taken once insert() has stored it.
std::string ContractsService::nextNumber(const std::string& businessId) {
  std::int64_t highest = 0;
  for (const auto& r : db_.query("SELECT number FROM contract WHERE business_id = ?1", {businessId})) {
    const std::string number = r.text("number");
    // Four is the length of "CON-". Anything that short has no digits after the prefix; the prefix
    // characters themselves are not compared.
    if (number.size() <= 4) continue;
    // The running number is the digits after the prefix; a number someone typed otherwise is
    // passed over rather than read as 0.
    std::int64_t n = 0;
    bool digits = true;
    for (std::size_t i = 4; i < number.size() && digits; ++i) {
      // The limit on n is tested before multiplying, so n * 10 + 9 still fits in 64 bits. A longer
      // run of digits is passed over like any other unusual number: CON-000041 gives 41, while
      // CON-12A is ignored.
      digits = number[i] >= '0' && number[i] <= '9' && n < INT64_MAX / 10;
      if (digits) n = n * 10 + (number[i] - '0');
    }
    if (digits) highest = std::max(highest, n);
  }
  return contractNumber(highest + 1);
}

// The row starts at version 1 whatever c.version holds. The creation time comes from the record,
// unlike insertVariation(), which reads the clock, so the caller must fill createdAt first.
void ContractsService::insert(const Contract& c) {
  db_.run(
      "INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, customer_id, qs_name, "
      "architect_name, conditions, contract_sum_minor, currency, status, possession_on, commencement_on, "
      "completion_due_on, practical_on, defects_months, retention_bp, retention_limit_bp, release_at_practical_bp, "
      "advance_bp, advance_recovery_bp, ld_per_day_minor, revenue_basis, notes, created_at, created_by, version) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24, ?25, ?26, ?27, ?28, 1)",
      {c.id,
       c.businessId,
       c.number,
       c.title,
       c.boqId,
       c.revisionId,
       optionalValue(c.customerId),
       optionalValue(c.qsName),
       optionalValue(c.architectName),
       optionalValue(c.conditions),
       c.contractSumMinor,
       c.currency,
       c.status,
       optionalValue(c.possessionOn),
       optionalValue(c.commencementOn),
       optionalValue(c.completionDueOn),
       optionalValue(c.practicalOn),
       c.defectsMonths,
       c.retentionBp,
       c.retentionLimitBp,
       c.releaseAtPracticalBp,
       c.advanceBp,
       c.advanceRecoveryBp,
       c.ldPerDayMinor,
       optionalValue(c.revenueBasis),
       optionalValue(c.notes),
       c.createdAt,
       optionalValue(c.createdBy)});
}

// Saves only if nobody else has saved since the caller loaded the contract. If two people load
// version 3, the first save stores 4 and the second, still carrying 3, gets false and changes
// nothing. The caller's copy keeps its old version after a success, so it must be loaded again
// before another save. Number, bill, revision, contract sum and currency are not written here.
bool ContractsService::update(const Contract& c, const OptText& staffId) {
  const auto stored = get(c.id);
  if (!stored || stored->version != c.version) return false;
  // The version is tested again inside the statement because the row could change between the read
  // above and this write. One affected row therefore proves that this save took effect.
  const auto changed = db_.run(
      "UPDATE contract SET title = ?2, customer_id = ?3, qs_name = ?4, architect_name = ?5, conditions = ?6, "
      "status = ?7, possession_on = ?8, commencement_on = ?9, completion_due_on = ?10, practical_on = ?11, "
      "defects_months = ?12, retention_bp = ?13, retention_limit_bp = ?14, release_at_practical_bp = ?15, "
      "advance_bp = ?16, advance_recovery_bp = ?17, ld_per_day_minor = ?18, revenue_basis = ?19, markup_bp = ?20, "
      "payment_days = ?21, notes = ?22, updated_at = ?23, updated_by = ?24, version = COALESCE(version, 1) + 1 "
      "WHERE id = ?1 AND COALESCE(version, 1) = ?25",
      {c.id,
       c.title,
       optionalValue(c.customerId),
       optionalValue(c.qsName),
       optionalValue(c.architectName),
       optionalValue(c.conditions),
       c.status,
       optionalValue(c.possessionOn),
       optionalValue(c.commencementOn),
       optionalValue(c.completionDueOn),
       optionalValue(c.practicalOn),
       c.defectsMonths,
       c.retentionBp,
       c.retentionLimitBp,
       c.releaseAtPracticalBp,
       c.advanceBp,
       c.advanceRecoveryBp,
       c.ldPerDayMinor,
       optionalValue(c.revenueBasis),
       optionalValue(c.markupBp),
       c.paymentDays,
       optionalValue(c.notes),
       base::nowIso(db_.clock()),
       optionalValue(staffId),
       c.version});
  return changed.rowsAffected == 1;
}

std::vector<ContractCover> ContractsService::cover(const std::string& contractId) {
  std::vector<ContractCover> out;
  // In SQLite "expires_on IS NOT NULL" is 0 or 1, so cover with no expiry date comes first,
  // followed by the rest from the earliest expiry on. The id settles equal dates.
  for (const auto& r :
       db_.query(std::string(COVER_COLUMNS) + "WHERE contract_id = ?1 ORDER BY expires_on IS NOT NULL, expires_on, id",
                 {contractId})) {
    out.push_back(coverOf(r));
  }
  return out;
}

// Inserts a new id and overwrites a known one. The contract_id is left out of the overwrite, so
// saving again cannot move a cover to another contract. Absent optional fields clear what was
// stored.
void ContractsService::saveCover(const ContractCover& c) {
  db_.run(
      "INSERT INTO contract_cover (id, contract_id, kind, description, provider, reference, amount_minor, "
      "expires_on) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, "
      "description = excluded.description, provider = excluded.provider, reference = excluded.reference, "
      "amount_minor = excluded.amount_minor, expires_on = excluded.expires_on",
      {c.id, c.contractId, c.kind, c.description, optionalValue(c.provider), optionalValue(c.reference),
       optionalValue(c.amountMinor), optionalValue(c.expiresOn)});
}

void ContractsService::deleteCover(const std::string& id) { db_.run("DELETE FROM contract_cover WHERE id = ?1", {id}); }

std::optional<ContractCover> ContractsService::coverById(const std::string& id) {
  auto r = db_.queryOne(std::string(COVER_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return coverOf(*r);
}

std::vector<Variation> ContractsService::variations(const std::string& contractId) {
  std::vector<Variation> out;
  for (const auto& r :
       db_.query(std::string(VARIATION_COLUMNS) + "WHERE contract_id = ?1 ORDER BY number", {contractId})) {
    out.push_back(variationOf(r));
  }
  return out;
}

std::optional<Variation> ContractsService::variation(const std::string& id) {
  auto r = db_.queryOne(std::string(VARIATION_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return variationOf(*r);
}

std::vector<VariationLine> ContractsService::variationLines(const std::string& contractId) {
  // Read through a cursor: a contract's lines run to thousands, read on every opening of it.
  std::vector<VariationLine> out;
  // Copies the cursor's text into a string the line owns, and keeps NULL as absent.
  const auto optText = [](const data::RowCursor& r, int c) -> OptText {
    const auto v = r.optText(c);
    return v ? OptText(std::string(*v)) : std::nullopt;
  };
  // The contract is reached through the variation, to which each line belongs. Sorting by
  // variation and then sort keeps one variation's lines together and in their own order.
  db_.queryEach(
      "SELECT l.id, l.variation_id, l.sort, l.kind, l.boq_line_id, l.description, l.unit, l.qty_milli, l.rate_minor "
      "FROM variation_line l JOIN variation v ON v.id = l.variation_id WHERE v.contract_id = ?1 "
      "ORDER BY l.variation_id, l.sort",
      {contractId}, [&](const data::RowCursor& r) {
        // The cursor is read by position: 0 to 8 must follow the SELECT list above, and the values
        // must follow the field order of VariationLine.
        out.push_back({std::string(r.text(0)), std::string(r.text(1)), r.integer(2), std::string(r.text(3)),
                       optText(r, 4), std::string(r.text(5)), optText(r, 6), r.integer(7), r.integer(8)});
      });
  return out;
}

// Creation time and creator come from the clock and staffId; whatever v holds for them is ignored.
void ContractsService::insertVariation(const Variation& v, const OptText& staffId) {
  db_.run(
      "INSERT INTO variation (id, contract_id, number, title, instruction, instructed_on, status, decided_on, "
      "decided_by, notes, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {v.id, v.contractId, v.number, v.title, optionalValue(v.instruction), optionalValue(v.instructedOn), v.status,
       optionalValue(v.decidedOn), optionalValue(v.decidedBy), optionalValue(v.notes), base::nowIso(db_.clock()),
       optionalValue(staffId)});
}

// The number, the contract and the creation details stay as first stored. There is no version
// check as in update(), so the latest save stands, and an unknown id changes nothing.
void ContractsService::updateVariation(const Variation& v) {
  db_.run(
      "UPDATE variation SET title = ?2, instruction = ?3, instructed_on = ?4, status = ?5, decided_on = ?6, "
      "decided_by = ?7, notes = ?8 WHERE id = ?1",
      {v.id, v.title, optionalValue(v.instruction), optionalValue(v.instructedOn), v.status, optionalValue(v.decidedOn),
       optionalValue(v.decidedBy), optionalValue(v.notes)});
}

// The list passed in becomes the complete set, so an empty one clears the variation. Deleting
// first lets lines come back under the same ids. The statements run one by one and no transaction
// is opened here, so an all-or-nothing replacement depends on one held by the caller.
void ContractsService::replaceVariationLines(const std::string& variationId, const std::vector<VariationLine>& lines) {
  db_.run("DELETE FROM variation_line WHERE variation_id = ?1", {variationId});
  for (const auto& l : lines) {
    db_.run(
        "INSERT INTO variation_line (id, variation_id, sort, kind, boq_line_id, description, unit, qty_milli, "
        "rate_minor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {l.id, variationId, l.sort, l.kind, optionalValue(l.boqLineId), l.description, optionalValue(l.unit),
         l.qtyMilli, l.rateMinor});
  }
}

std::vector<Subcontract> ContractsService::subcontracts(const std::string& contractId, const std::string& businessId) {
  std::vector<Subcontract> out;
  // An empty contractId asks for all subcontracts of the business, ordered by contract. With a
  // contractId given, businessId plays no part, so the caller must already know that the contract
  // belongs to that business.
  const auto rows =
      contractId.empty()
          ? db_.query(std::string(SUBCONTRACT_COLUMNS) +
                          "JOIN contract c ON c.id = s.contract_id WHERE c.business_id = ?1 "
                          "ORDER BY c.number, s.number",
                      {businessId})
          : db_.query(std::string(SUBCONTRACT_COLUMNS) + "WHERE s.contract_id = ?1 ORDER BY s.number", {contractId});
  for (const auto& r : rows) out.push_back(subcontractOf(r));
  return out;
}

// Inserts a new id and overwrites a known one, but the overwrite leaves contract, number and
// creation details alone. So staffId is recorded as the creator on the first save and has no
// effect on later ones.
void ContractsService::saveSubcontract(const Subcontract& s, const OptText& staffId) {
  db_.run(
      "INSERT INTO subcontract (id, contract_id, number, supplier_id, title, bill_numbers_json, sum_minor, "
      "retention_bp, status, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT(id) DO UPDATE SET supplier_id = excluded.supplier_id, title = excluded.title, "
      "bill_numbers_json = excluded.bill_numbers_json, sum_minor = excluded.sum_minor, "
      "retention_bp = excluded.retention_bp, status = excluded.status",
      {s.id, s.contractId, s.number, s.supplierId, s.title, billNumbersJson(s.billNumbers), s.sumMinor, s.retentionBp,
       s.status, s.createdAt.empty() ? base::nowIso(db_.clock()) : s.createdAt, optionalValue(staffId)});
}

std::optional<Subcontract> ContractsService::subcontract(const std::string& id) {
  auto r = db_.queryOne(std::string(SUBCONTRACT_COLUMNS) + "WHERE s.id = ?1", {id});
  if (!r) return std::nullopt;
  return subcontractOf(*r);
}

std::vector<SubcontractPayment> ContractsService::subcontractPayments(const std::string& contractId) {
  std::vector<SubcontractPayment> out;
  // Payments know just their subcontract, so the join finds those of the whole contract. They come
  // in order of payment date across all its subcontracts.
  for (const auto& r :
       db_.query(std::string(PAYMENT_COLUMNS) +
                     "JOIN subcontract s ON s.id = p.subcontract_id WHERE s.contract_id = ?1 ORDER BY p.paid_on, "
                     "p.number, s.number",
                 {contractId})) {
    out.push_back(paymentOf(r));
  }
  return out;
}

std::int64_t ContractsService::paymentCount(const std::string& subcontractId) {
  auto r = db_.queryOne("SELECT COUNT(*) AS n FROM subcontract_payment WHERE subcontract_id = ?1", {subcontractId});
  return r ? r->integer("n") : 0;
}

// The four amounts are stored as given, so the caller must have worked out retention, tax and net
// beforehand. The creation time is taken from the clock, not from p.
void ContractsService::insertSubcontractPayment(const SubcontractPayment& p) {
  db_.run(
      "INSERT INTO subcontract_payment (id, subcontract_id, number, paid_on, gross_minor, retention_minor, wht_minor, "
      "net_minor, paid_from, reference, clearance_valid, entry_id, created_at, created_by) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      {p.id, p.subcontractId, p.number, p.paidOn, p.grossMinor, p.retentionMinor, p.whtMinor, p.netMinor, p.paidFrom,
       optionalValue(p.reference), std::int64_t{p.clearanceValid ? 1 : 0}, p.entryId, base::nowIso(db_.clock()),
       optionalValue(p.createdBy)});
}

std::vector<Clearance> ContractsService::clearances(const std::string& businessId) {
  std::vector<Clearance> out;
  // Inactive suppliers are left out; a NULL in active counts as active.
  for (const auto& r : db_.query(
           std::string(CLEARANCE_COLUMNS) + "WHERE business_id = ?1 AND COALESCE(active, 1) = 1 ORDER BY name, id",
           {businessId})) {
    out.push_back(clearanceRowOf(r));
  }
  return out;
}

// Checks in one query that the supplier exists, belongs to this business and is active. The caller
// gets the same empty result whichever of these fails.
std::optional<Clearance> ContractsService::activeSupplier(const std::string& businessId,
                                                          const std::string& supplierId) {
  auto r =
      db_.queryOne(std::string(CLEARANCE_COLUMNS) + "WHERE id = ?1 AND business_id = ?2 AND COALESCE(active, 1) = 1",
                   {supplierId, businessId});
  if (!r) return std::nullopt;
  return clearanceRowOf(*r);
}

// Unlike activeSupplier(), this looks at neither business nor active flag, so a supplier since
// made inactive can still be found for an existing subcontract.
std::optional<Clearance> ContractsService::clearanceOf(const std::string& supplierId) {
  auto r = db_.queryOne(std::string(CLEARANCE_COLUMNS) + "WHERE id = ?1", {supplierId});
  if (!r) return std::nullopt;
  return clearanceRowOf(*r);
}

void ContractsService::saveClearance(const std::string& supplierId, const OptText& number, const OptText& from,
                                     const OptText& to, bool never) {
  // All four details are replaced together, so an absent number or date erases the stored one. The
  // source behaves differently: one already recorded is kept, and this wording is written only
  // where there is none.
  db_.run(
      "UPDATE supplier SET clearance_number = ?2, clearance_from = ?3, clearance_to = ?4, clearance_never = ?5, "
      "clearance_source = COALESCE(NULLIF(clearance_source, ''), 'Recorded on a subcontract') WHERE id = ?1",
      {supplierId, optionalValue(number), optionalValue(from), optionalValue(to), std::int64_t{never ? 1 : 0}});
}

// --- Sums and warnings ---

std::int64_t shareOf(std::int64_t value, std::int64_t bp) { return data::mulDivHalfUp(value, bp, 10000); }

// Prices a single line. contractSums() adds up these results, so any rounding happens line by line
// before the total, not once at the end.
std::int64_t contractLineAmount(const VariationLine& line) { return data::lineAmount(line.qtyMilli, line.rateMinor); }

// Totals the lines by variation first, then sorts those totals by the variation's status. With a
// contract sum of 1000000, approved variations of 50000 and proposed ones of 20000, the adjusted
// sum is 1050000; the proposed 20000 is reported separately.
ContractSums contractSums(const Contract& contract, const std::vector<Variation>& variations,
                          const std::vector<VariationLine>& lines) {
  std::map<std::string, std::int64_t> amounts;
  for (const auto& l : lines) amounts[l.variationId] += contractLineAmount(l);
  ContractSums s;
  s.contractMinor = contract.contractSumMinor;
  for (const auto& v : variations) {
    // A variation without lines is not in the map and counts as 0. Lines whose variation is not in
    // the list passed in are never picked up.
    const auto it = amounts.find(v.id);
    const std::int64_t amount = it == amounts.end() ? 0 : it->second;
    // A variation with any other status adds to neither figure.
    if (v.status == "approved") s.approvedMinor += amount;
    if (v.status == "proposed") s.proposedMinor += amount;
  }
  s.adjustedMinor = s.contractMinor + s.approvedMinor;
  // Both limits are shares of the original contract sum, so approving a variation does not move
  // them. At 500 parts of 10000 a sum of 1000000 gives 50000; shareOf() rounds halves up.
  s.retentionLimitMinor = shareOf(contract.contractSumMinor, contract.retentionLimitBp);
  s.advanceMinor = shareOf(contract.contractSumMinor, contract.advanceBp);
  return s;
}

// The result is negative when the second date is the earlier one, which coverWarnings() relies on
// to spot lapsed cover. If either date fails the calendar check the result is 0, the same as for
// two equal dates.
std::int64_t daysBetween(std::string_view from, std::string_view to) {
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to)) return 0;
  return data::calendarDaysBetween(from, to);
}

std::string addMonths(std::string_view date, std::int64_t months) {
  // The fixed positions read below hold numbers only in a valid date, so other text is handed back
  // unchanged before any conversion is tried.
  if (!data::isCalendarDate(date)) return std::string(date);
  const int year = std::stoi(std::string(date.substr(0, 4)));
  const int month = std::stoi(std::string(date.substr(5, 2)));
  const int day = std::stoi(std::string(date.substr(8, 2)));
  // Counts months from year 0 with January as 0, so that carrying into another year is plain
  // arithmetic. For 2024-11-30 plus 3 months the index is 24301, which splits into year 2025 and
  // month 2.
  const std::int64_t index = static_cast<std::int64_t>(year) * 12 + (month - 1) + months;
  // Division that rounds down keeps the remaining month between 0 and 11 even for a negative
  // index, where ordinary integer division would not.
  const int y = static_cast<int>(base::civil::floorDiv(index, 12));
  const int m = static_cast<int>(index - static_cast<std::int64_t>(y) * 12) + 1;
  // A day the target month lacks becomes its last day: the 30th carried into February 2025 gives
  // 2025-02-28.
  const int d = std::min(day, base::civil::daysInMonth(y, m));
  // Large enough for three integers of any size with their dashes and the closing zero, not just
  // for the usual ten characters.
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
  return out;
}

// Counts from practical completion once that is recorded and from the due date until then, so the
// answer can shift when practicalOn is filled in. With neither date there is no end to give. Six
// months from 2025-01-31 is 2025-07-31.
OptText defectsEnd(const Contract& contract) {
  const OptText& from = contract.practicalOn ? contract.practicalOn : contract.completionDueOn;
  if (!from) return std::nullopt;
  return addMonths(*from, contract.defectsMonths);
}

std::vector<Attention> coverWarnings(const Contract& contract, const std::vector<ContractCover>& cover,
                                     std::string_view today) {
  std::vector<Attention> items;
  // A cancelled or final contract gives no warnings at all, whatever its cover or dates.
  if (contract.status == "cancelled" || contract.status == "final") return items;
  for (const auto& c : cover) {
    if (!c.expiresOn) continue;
    const std::int64_t days = daysBetween(today, *c.expiresOn);
    // Cover falls into bands by days left: below 0 has lapsed, 0 to 30 is urgent, 31 to 120 is a
    // milder warning, and beyond that nothing is said. The tests run in this order, so each can
    // leave out its lower bound. A lapse is counted as a positive number of days, hence -days.
    if (days < 0) {
      items.push_back({"bad", c.description + " lapsed " + countedWords(-days, " day ago", " days ago")});
    } else if (days <= 30) {
      items.push_back({"bad", c.description + " lapses in " + countedWords(days, " day", " days")});
    } else if (days <= 120) {
      items.push_back({"warn", c.description + " lapses in " + countedWords(days, " day", " days")});
    }
  }
  const bool practical = contract.status == "practical";
  // Lateness is reported only while completion is still open, shown by both the status and the
  // missing practicalOn. The due date itself is not late; the day after is.
  if (!practical && contract.completionDueOn && !contract.practicalOn) {
    const std::int64_t late = daysBetween(*contract.completionDueOn, today);
    if (late > 0) {
      std::string text = "Practical completion is " + countedWords(late, " day late", " days late");
      // Dividing by 1 leaves the plain product of daily rate and days late: 5000 a day for 12 days
      // gives 60000. With no daily rate the warning still appears, but without a damages figure.
      const std::int64_t damages = data::mulDiv(contract.ldPerDayMinor, late, 1);
      if (damages != 0) text += ": damages of " + data::formatAmount(damages) + " so far";
      items.push_back({"bad", text});
    }
  }
  // Looks at the kind alone, so lapsed cover still counts as on file here; its lapse has already
  // been reported by the loop above.
  const auto has = [&](std::string_view kind) {
    return std::any_of(cover.begin(), cover.end(), [&](const ContractCover& c) { return c.kind == kind; });
  };
  // A performance guarantee is no longer asked for once the status is practical, whereas insurance
  // is.
  if (!practical && !has("performance_guarantee")) items.push_back({"warn", "No performance guarantee on file"});
  if (!has("insurance")) items.push_back({"warn", "No insurance on file"});
  // Moves the urgent items to the front while keeping the order within each group. A plain
  // partition could shuffle them.
  std::stable_partition(items.begin(), items.end(), [](const Attention& a) { return a.tone == "bad"; });
  return items;
}

// The dates are compared as text, which matches calendar order for the year-month-day form with
// leading zeros. Both ends count: a clearance to 2025-12-31 holds on that day and not on
// 2026-01-01. A missing start leaves the beginning open, but a missing end, or the never flag,
// means not valid.
bool clearanceValid(std::string_view date, const OptText& from, const OptText& to, bool never) {
  if (never || !to) return false;
  return (!from || *from <= date) && *to >= date;
}

std::int64_t whtDue(std::int64_t grossMinor, bool clearanceIsValid, std::int64_t whtBp, std::int64_t thresholdMinor) {
  // An amount equal to the threshold is already taxed, and the tax is on the whole gross, not on
  // the part above the threshold. At 1000 parts of 10000 and a threshold of 100000, a gross of
  // 99999 gives 0 and 200000 gives 20000.
  if (clearanceIsValid || grossMinor < thresholdMinor) return 0;
  return shareOf(grossMinor, whtBp);
}

// --- Records as JSON ---

json toJson(const Contract& c) {
  // The nested braces become a JSON object because each inner pair starts with a string. The keys
  // are the column names, so a client sees the same names as the table.
  return {{"id", c.id},
          {"business_id", c.businessId},
          {"number", c.number},
          {"title", c.title},
          {"boq_id", c.boqId},
          {"revision_id", c.revisionId},
          {"customer_id", contractJsonOpt(c.customerId)},
          {"qs_name", contractJsonOpt(c.qsName)},
          {"architect_name", contractJsonOpt(c.architectName)},
          {"conditions", contractJsonOpt(c.conditions)},
          {"contract_sum_minor", c.contractSumMinor},
          {"currency", c.currency},
          {"status", c.status},
          {"possession_on", contractJsonOpt(c.possessionOn)},
          {"commencement_on", contractJsonOpt(c.commencementOn)},
          {"completion_due_on", contractJsonOpt(c.completionDueOn)},
          {"practical_on", contractJsonOpt(c.practicalOn)},
          {"defects_months", c.defectsMonths},
          {"retention_bp", c.retentionBp},
          {"retention_limit_bp", c.retentionLimitBp},
          {"release_at_practical_bp", c.releaseAtPracticalBp},
          {"advance_bp", c.advanceBp},
          {"advance_recovery_bp", c.advanceRecoveryBp},
          {"ld_per_day_minor", c.ldPerDayMinor},
          {"revenue_basis", contractJsonOpt(c.revenueBasis)},
          {"markup_bp", contractJsonOpt(c.markupBp)},
          {"payment_days", c.paymentDays},
          {"notes", contractJsonOpt(c.notes)},
          {"created_at", c.createdAt},
          {"created_by", contractJsonOpt(c.createdBy)},
          {"version", c.version}};
}

json toJson(const ContractCover& c) {
  json out = json::object();
  out["id"] = c.id;
  out["contract_id"] = c.contractId;
  out["kind"] = c.kind;
  out["description"] = c.description;
  out["provider"] = contractJsonOpt(c.provider);
  out["reference"] = contractJsonOpt(c.reference);
  // Null here means no amount was recorded, which is different from an amount of 0.
  out["amount_minor"] = contractJsonOpt(c.amountMinor);
  out["expires_on"] = contractJsonOpt(c.expiresOn);
  return out;
}

json toJson(const Variation& v) {
  json out = json::object();
  out["id"] = v.id;
  out["contract_id"] = v.contractId;
  out["number"] = v.number;
  out["title"] = v.title;
  out["instruction"] = contractJsonOpt(v.instruction);
  out["instructed_on"] = contractJsonOpt(v.instructedOn);
  out["status"] = v.status;
  out["decided_on"] = contractJsonOpt(v.decidedOn);
  out["decided_by"] = contractJsonOpt(v.decidedBy);
  out["notes"] = contractJsonOpt(v.notes);
  out["created_at"] = v.createdAt;
  out["created_by"] = contractJsonOpt(v.createdBy);
  return out;
}

// Gives the stored quantity and rate without the line's amount; contractLineAmount() is what turns
// the two into money.
json toJson(const VariationLine& l) {
  json out = json::object();
  out["id"] = l.id;
  out["variation_id"] = l.variationId;
  out["sort"] = l.sort;
  out["kind"] = l.kind;
  out["boq_line_id"] = contractJsonOpt(l.boqLineId);
  out["description"] = l.description;
  out["unit"] = contractJsonOpt(l.unit);
  out["qty_milli"] = l.qtyMilli;
  out["rate_minor"] = l.rateMinor;
  return out;
}

json toJson(const Subcontract& s) {
  json out = json::object();
  out["id"] = s.id;
  out["contract_id"] = s.contractId;
  out["number"] = s.number;
  out["supplier_id"] = s.supplierId;
  out["title"] = s.title;
  // Sent as a real JSON array, whereas the database keeps the same list as text in
  // bill_numbers_json.
  out["bill_numbers"] = s.billNumbers;
  out["sum_minor"] = s.sumMinor;
  out["retention_bp"] = s.retentionBp;
  out["status"] = s.status;
  out["created_at"] = s.createdAt;
  out["created_by"] = contractJsonOpt(s.createdBy);
  return out;
}

json toJson(const SubcontractPayment& p) {
  json out = json::object();
  out["id"] = p.id;
  out["subcontract_id"] = p.subcontractId;
  out["number"] = p.number;
  out["paid_on"] = p.paidOn;
  out["gross_minor"] = p.grossMinor;
  out["retention_minor"] = p.retentionMinor;
  out["wht_minor"] = p.whtMinor;
  out["net_minor"] = p.netMinor;
  out["paid_from"] = p.paidFrom;
  out["reference"] = contractJsonOpt(p.reference);
  // Goes out as true or false, although the table holds 1 or 0.
  out["clearance_valid"] = p.clearanceValid;
  out["entry_id"] = p.entryId;
  out["created_at"] = p.createdAt;
  out["created_by"] = contractJsonOpt(p.createdBy);
  return out;
}

// The keys follow the struct's field names rather than the supplier table's columns, so they
// differ in style from the records above.
json toJson(const Clearance& c) {
  json out = json::object();
  out["supplierId"] = c.supplierId;
  out["name"] = c.name;
  out["number"] = contractJsonOpt(c.number);
  out["from"] = contractJsonOpt(c.from);
  out["to"] = contractJsonOpt(c.to);
  out["never"] = c.never;
  return out;
}

// These figures are calculated and have no columns behind them; the keys are the struct's own
// field names, and the amounts stay in minor units.
json toJson(const ContractSums& s) {
  return {{"contractMinor", s.contractMinor},
          {"approvedMinor", s.approvedMinor},
          {"proposedMinor", s.proposedMinor},
          {"adjustedMinor", s.adjustedMinor},
          {"retentionLimitMinor", s.retentionLimitMinor},
          {"advanceMinor", s.advanceMinor}};
}

// The tone is the word coverWarnings() chose, "bad" or "warn", passed on as it is for the reader
// to interpret.
json toJson(const Attention& a) { return {{"tone", a.tone}, {"text", a.text}}; }

}  // namespace kestro::contracting
