// The counter's records of its desks: pairings, the desk service's settings, the answers
// already given to desk requests, and failed desk logins with their lockouts.
#include "app/data/core_repository.h"
#include "app/data/core_repository_support.h"

namespace kestro::data {

using namespace repo;

namespace {

// Fills `PairedDesk` by position, so the order here must follow the struct's fields. The first
// five are all strings, and swapping two of them would still compile.
PairedDesk readDesk(const Row& r) {
  return {r.text("id"),       r.text("business_id"),       r.text("name"),
          r.text("token_hash"), r.text("paired_at"),       r.optText("removed_at"),
          r.optText("last_seen_at")};
}

}  // namespace

// Finds a desk whether or not it has been removed; a caller that needs a desk still paired must
// check removedAt.
std::optional<PairedDesk> CoreRepository::pairedDesk(const std::string& id) {
  auto row = db_.queryOne("SELECT * FROM paired_desk WHERE id = ?1", {id});
  if (!row) return std::nullopt;
  return readDesk(*row);
}

// Removed desks are listed too, in order of pairing, with the rowid settling equal times.
std::vector<PairedDesk> CoreRepository::listPairedDesks(const std::string& businessId) {
  std::vector<PairedDesk> out;
  for (const auto& r : db_.query(
           "SELECT * FROM paired_desk WHERE business_id = ?1 ORDER BY paired_at, rowid", {businessId})) {
    out.push_back(readDesk(r));
  }
  return out;
}

void CoreRepository::insertPairedDesk(const PairedDesk& d) {
  db_.run(
      "INSERT INTO paired_desk (id, business_id, name, token_hash, paired_at, removed_at, last_seen_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {d.id, d.businessId, d.name, d.tokenHash, instant(d.pairedAt), text(instant(d.removedAt)),
       text(instant(d.lastSeenAt))});
}

// Only stamps the row. Keeping it lets `creditNotes` go on showing the desk's name on old
// requests, and the removed_at condition preserves the first removal time when the call is
// repeated.
void CoreRepository::removePairedDesk(const std::string& id, const std::string& at) {
  db_.run("UPDATE paired_desk SET removed_at = ?2 WHERE id = ?1 AND removed_at IS NULL", {id, instant(at)});
}

// Overwrites the stored time without comparing, so calls should come in time order. An unknown id
// changes nothing.
void CoreRepository::touchPairedDesk(const std::string& id, const std::string& at) {
  db_.run("UPDATE paired_desk SET last_seen_at = ?2 WHERE id = ?1", {id, instant(at)});
}

// A business with no saved row gets the struct's defaults: service off, port 47810. A row with a
// null port gets that port as well.
DeskServiceConfig CoreRepository::deskServiceConfig(const std::string& businessId) {
  auto row = db_.queryOne("SELECT enabled, port FROM desk_service_config WHERE business_id = ?1",
                          {businessId});
  if (!row) return {};
  return {boolAt(*row, "enabled"), row->optInteger("port").value_or(DEFAULT_DESK_PORT)};
}

// Inserts the first time and overwrites afterwards, which relies on business_id being unique in
// the table. Both settings are replaced together, so a caller changing one must pass the current
// value of the other.
void CoreRepository::saveDeskServiceConfig(const std::string& businessId,
                                           const DeskServiceConfig& config,
                                           const std::string& at) {
  db_.run(
      "INSERT INTO desk_service_config (business_id, enabled, port, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (business_id) DO UPDATE SET enabled = excluded.enabled, port = excluded.port, "
      "updated_at = excluded.updated_at",
      {businessId, flag(config.enabled), config.port, instant(at)});
}

// Looks up the answer already given to a request. The key is the pair, so two desks may use the
// same request id. No result means the request was not recorded or has since been pruned.
std::optional<DeskRequestRecord> CoreRepository::deskRequest(const std::string& deskId,
                                                             const std::string& requestId) {
  auto row = db_.queryOne("SELECT * FROM desk_request WHERE desk_id = ?1 AND request_id = ?2",
                          {deskId, requestId});
  if (!row) return std::nullopt;
  return DeskRequestRecord{row->text("desk_id"), row->text("request_id"), row->optText("staff_id"),
                           row->text("op"),      row->text("at"),         row->text("outcome"),
                           row->optText("response_json")};
}

bool CoreRepository::recordDeskRequest(const DeskRequestRecord& r) {
  // A desk that sends the same request again must get the first answer, never a second run.
  auto result = db_.run(
      "INSERT OR IGNORE INTO desk_request (desk_id, request_id, staff_id, op, at, outcome, response_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {r.deskId, r.requestId, text(r.staffId), r.op, instant(r.at), r.outcome, text(r.responseJson)});
  // One row means this call stored the answer. On zero the row already there is untouched, and
  // `deskRequest` can fetch it.
  return result.rowsAffected == 1;
}

// Deletes strictly older rows; one exactly at `before` stays. A pruned request is no longer
// recognised when repeated, so the cutoff should lie further back than a desk might still resend.
void CoreRepository::pruneDeskRequests(const std::string& before) {
  db_.run("DELETE FROM desk_request WHERE at < ?1", {instant(before)});
}

// No row counts as no failures and no lock. locked_until is returned as stored even when it has
// passed, so the caller must compare it with the current time.
DeskFailures CoreRepository::deskFailures(const std::string& staffId) {
  auto row = db_.queryOne("SELECT failures, locked_until FROM desk_login_failure WHERE staff_id = ?1",
                          {staffId});
  if (!row) return NO_DESK_FAILURES;
  return {row->optInteger("failures").value_or(0), row->optText("locked_until")};
}

// Replaces the count rather than adding to it: with 2 stored, a further failure is saved as 3.
// Saving `NO_DESK_FAILURES` puts the count back to 0.
void CoreRepository::saveDeskFailures(const std::string& staffId, const DeskFailures& f) {
  db_.run(
      "INSERT INTO desk_login_failure (staff_id, failures, locked_until) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (staff_id) DO UPDATE SET failures = excluded.failures, "
      "locked_until = excluded.locked_until",
      {staffId, f.failures, text(instant(f.lockedUntil))});
}

// Adds a history row for the notice read by `unseenDeskLockouts`. The lock that `deskFailures`
// reports is in another table and has to be saved separately with `saveDeskFailures`.
void CoreRepository::recordDeskLockout(const DeskLockout& l) {
  db_.run(
      "INSERT INTO desk_lockout (id, business_id, staff_id, at, locked_until) VALUES (?1, ?2, ?3, ?4, ?5)",
      {l.id, l.businessId, l.staffId, instant(l.at), instant(l.lockedUntil)});
}

// Lists lockouts not yet marked seen, oldest first. The outer join keeps those whose staff row is
// gone.
std::vector<UnseenDeskLockout> CoreRepository::unseenDeskLockouts(const std::string& businessId) {
  std::vector<UnseenDeskLockout> out;
  for (const auto& r : db_.query(
           "SELECT l.id AS id, COALESCE(s.name, 'Somebody') AS staff_name, l.at AS at, "
           "l.locked_until AS locked_until FROM desk_lockout l LEFT JOIN staff s ON s.id = l.staff_id "
           "WHERE l.business_id = ?1 AND l.seen_at IS NULL ORDER BY l.at, l.rowid",
           {businessId})) {
    out.push_back({r.text("id"), r.text("staff_name"), r.text("at"), r.text("locked_until")});
  }
  return out;
}

// Marks all of the business's unseen lockouts at once, after which `unseenDeskLockouts` omits
// them. Those seen earlier keep their first time.
void CoreRepository::markDeskLockoutsSeen(const std::string& businessId, const std::string& at) {
  db_.run("UPDATE desk_lockout SET seen_at = ?2 WHERE business_id = ?1 AND seen_at IS NULL",
          {businessId, instant(at)});
}

}  // namespace kestro::data
