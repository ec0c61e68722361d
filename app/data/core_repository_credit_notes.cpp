// Credit-note requests prepared before a refund.
//
// Each decision is one UPDATE whose WHERE clause holds the condition, followed by reading the
// row back: of two people deciding at once, only the one whose values are stored is told that
// their decision stuck.
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/core_repository_support.h"
#include "app/data/rounding.h"

namespace kestro::data {

using namespace repo;

namespace {

// Turns the lines into the text kept in lines_json. `parseLines` looks for the same three keys, so
// renaming one here would make rows already stored read back with empty ids or a zero quantity.
// Quantities go in as integer thousandths: 1.5 units is written as 1500.
std::string linesJson(const std::vector<CreditNoteLine>& lines) {
  auto out = nlohmann::json::array();
  for (const auto& l : lines) {
    out.push_back({{"saleLineId", l.saleLineId}, {"productId", l.productId}, {"qty", l.qtyMilli}});
  }
  return out.dump();
}

// Reads back what `linesJson` wrote without throwing on malformed text: the parser is told not to
// raise, and text that is not a JSON array gives an empty list. An id that is missing or not a
// string stays empty and a missing quantity stays 0, yet the line is kept.
std::vector<CreditNoteLine> parseLines(const std::string& text) {
  std::vector<CreditNoteLine> out;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (!item.is_object()) continue;
    CreditNoteLine l;
    if (auto it = item.find("saleLineId"); it != item.end() && it->is_string()) l.saleLineId = *it;
    if (auto it = item.find("productId"); it != item.end() && it->is_string()) l.productId = *it;
    if (auto it = item.find("qty"); it != item.end() && it->is_number()) {
      // A quantity beyond int64 (or a huge unsigned one) is no quantity: the line is skipped.
      std::optional<std::int64_t> qty;
      // The unsigned test has to come first, because is_number_integer() is also true for unsigned
      // values. The parser holds 1500 as unsigned and -1500 as signed. Without the bound,
      // 9223372036854775808 would turn into a negative quantity.
      if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) qty = it->get<std::int64_t>();
      } else if (it->is_number_integer()) {
        qty = it->get<std::int64_t>();
      } else {
        // Numbers written with a fraction or exponent, such as 1500.0, arrive here as doubles, and
        // so do integers too long for 64 bits.
        qty = roundedInt64(it->get<double>());
      }
      if (!qty) continue;
      l.qtyMilli = *qty;
    }
    out.push_back(std::move(l));
  }
  return out;
}

// A desk's name for a request raised or decided there; none at the counter.
OptText deskName(const Row& r, std::string_view deviceColumn, std::string_view nameColumn) {
  // The device column decides before the name is looked at. The name is null both at the counter
  // and when the join finds no desk, so testing it alone would label counter requests "A desk".
  auto device = r.optText(deviceColumn);
  if (!device || device->empty()) return std::nullopt;
  return r.optText(nameColumn).value_or("A desk");
}

}  // namespace

// Works out the lapse at reading time; "lapsed" is not a stored status. The instants are compared
// as text, which follows time order only while both have the same format. The bound is inclusive:
// a request expiring at 10:00 is lapsed at 10:00 and still asking at 09:59. Without an expiry it
// never lapses.
std::string creditNoteEffectiveStatus(std::string_view status, const std::optional<std::string>& expiresAt,
                                      std::string_view now) {
  if (status == "asking" && expiresAt && !expiresAt->empty() && *expiresAt <= now) return "lapsed";
  return std::string(status);
}

// Stores a request in whatever status it is given, so one that is already decided can go in with
// its decider in a single step. expires_at passes through `instant`, as does the current time it
// is later compared with, which gives both sides of that text comparison the same treatment.
void CoreRepository::insertCreditNote(const CreditNoteToInsert& n) {
  db_.run(
      "INSERT INTO credit_note_request (id, business_id, sale_id, lines_json, reason, refund_method, "
      "total_minor, status, raised_by, raised_at, raised_device, expires_at, decided_by, decided_at, "
      "decided_device) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      {n.id, n.businessId, n.saleId, linesJson(n.lines), n.reason, n.refundMethod, n.totalMinor,
       n.status, text(n.raisedBy), text(instant(n.raisedAt)), text(n.raisedDevice),
       text(instant(n.expiresAt)), text(n.decidedBy), text(instant(n.decidedAt)), text(n.decidedDevice)});
}

// Lists a business's requests, newest first, or just the one with `id`. The outer joins keep a
// request whose sale, staff member or desk no longer exists; the joined fields are then null.
std::vector<CreditNoteRequest> CoreRepository::creditNotes(const std::string& businessId,
                                                           const std::string& now,
                                                           const std::optional<std::string>& id) {
  const std::string nowIso = instant(now);
  std::string sql =
      "SELECT c.*, s.timestamp AS sale_timestamp, s.grand_total AS sale_total, "
      "rb.name AS raised_by_name, db.name AS decided_by_name, wb.name AS withdrawn_by_name, "
      "ib.name AS issued_by_name, rd.name AS raised_device_name, dd.name AS decided_device_name "
      "FROM credit_note_request c LEFT JOIN sale s ON s.id = c.sale_id "
      "LEFT JOIN staff rb ON rb.id = c.raised_by LEFT JOIN staff db ON db.id = c.decided_by "
      "LEFT JOIN staff wb ON wb.id = c.withdrawn_by LEFT JOIN staff ib ON ib.id = c.issued_by "
      "LEFT JOIN paired_desk rd ON rd.id = c.raised_device "
      "LEFT JOIN paired_desk dd ON dd.id = c.decided_device "
      "WHERE c.business_id = ?1";
  Params params{businessId};
  // The id is bound as ?2, so it must be pushed after the business id. The business condition
  // still applies: an id belonging to another business gives an empty list.
  if (id) {
    sql += " AND c.id = ?2";
    params.push_back(*id);
  }
  // The rowid settles requests raised at the same instant, later insert first. Requests beyond the
  // newest 200 can be reached only by id.
  sql += " ORDER BY c.raised_at DESC, c.rowid DESC LIMIT 200";

  std::vector<CreditNoteRequest> out;
  for (const auto& r : db_.query(sql, params)) {
    CreditNoteRequest c;
    c.id = r.text("id");
    c.saleId = r.text("sale_id");
    c.saleTimestamp = r.optText("sale_timestamp");
    c.saleTotalMinor = r.optInteger("sale_total");
    c.lines = parseLines(r.text("lines_json"));
    c.reason = r.text("reason");
    c.refundMethod = r.text("refund_method");
    c.totalMinor = r.integer("total_minor");
    c.expiresAt = r.optText("expires_at");
    // Needs c.expiresAt, so the expiry has to be read before this line.
    c.status = creditNoteEffectiveStatus(r.text("status"), c.expiresAt, nowIso);
    c.raisedById = r.optText("raised_by");
    c.raisedByName = r.optText("raised_by_name");
    c.raisedAt = r.optText("raised_at");
    c.raisedDeviceName = deskName(r, "raised_device", "raised_device_name");
    c.decidedById = r.optText("decided_by");
    c.decidedByName = r.optText("decided_by_name");
    c.decidedAt = r.optText("decided_at");
    c.decidedDeviceName = deskName(r, "decided_device", "decided_device_name");
    c.declineNote = r.optText("decline_note");
    c.withdrawnByName = r.optText("withdrawn_by_name");
    c.withdrawnAt = r.optText("withdrawn_at");
    c.refundId = r.optText("refund_id");
    c.issuedByName = r.optText("issued_by_name");
    c.issuedAt = r.optText("issued_at");
    out.push_back(std::move(c));
  }
  return out;
}

// Moves an asking request to approved or declined and returns whether this decision is the one
// stored. Repeating the call with the same values returns true while the request keeps that
// status; an unknown id returns false. `device` and `note` are stored but not compared.
bool CoreRepository::decideCreditNote(const std::string& id, const std::string& status,
                                      const std::string& by, const std::string& at,
                                      const std::optional<std::string>& device,
                                      const std::optional<std::string>& note, const std::string& now) {
  // Keeps out the statuses that need other columns filled, such as 'issued' with its refund id.
  if (status != "approved" && status != "declined") {
    throw std::invalid_argument("A credit note can only be approved or declined.");
  }
  // Converted once, so that the value stored and the value compared afterwards are the same text.
  const std::string when = instant(at);
  // A lapsed request (asking, past its expiry) cannot be decided: the lapse is read, not
  // written, so the condition is the same as `creditNoteEffectiveStatus`.
  db_.run(
      "UPDATE credit_note_request SET status = ?2, decided_by = ?3, decided_at = ?4, "
      "decided_device = ?5, decline_note = ?6 WHERE id = ?1 AND status = 'asking' "
      "AND (expires_at IS NULL OR expires_at = '' OR expires_at > ?7)",
      {id, status, by, when, text(device), text(note), instant(now)});
  auto row = db_.queryOne("SELECT status, decided_by, decided_at FROM credit_note_request WHERE id = ?1", {id});
  return row && row->text("status") == status && row->optText("decided_by") == by &&
         row->optText("decided_at") == when;
}

// Withdraws an approved request whatever its expiry, but an asking one only before it lapses. `at`
// is both the time recorded and the clock the expiry is tested against. Declined and issued
// requests are left as they are.
bool CoreRepository::withdrawCreditNote(const std::string& id, const std::string& by, const std::string& at) {
  const std::string when = instant(at);
  // A lapsed request (asking, past its expiry) is final like any other outcome.
  db_.run(
      "UPDATE credit_note_request SET status = 'withdrawn', withdrawn_by = ?2, withdrawn_at = ?3 "
      "WHERE id = ?1 AND (status = 'approved' OR (status = 'asking' AND (expires_at IS NULL OR "
      "expires_at = '' OR expires_at > ?3)))",
      {id, by, when});
  // The update sets these two columns together with the status, so finding both values means this
  // withdrawal was stored.
  auto row = db_.queryOne("SELECT withdrawn_by, withdrawn_at FROM credit_note_request WHERE id = ?1", {id});
  return row && row->optText("withdrawn_by") == by && row->optText("withdrawn_at") == when;
}

// Ties an approved request to its refund. Since both this and `withdrawCreditNote` test the status
// inside their UPDATE, a withdrawn request cannot be issued, nor an issued one withdrawn. The
// expiry plays no part once a request is approved.
bool CoreRepository::markCreditNoteIssued(const std::string& id, const std::string& refundId,
                                          const std::string& by, const std::string& at) {
  db_.run(
      "UPDATE credit_note_request SET status = 'issued', refund_id = ?2, issued_by = ?3, issued_at = ?4 "
      "WHERE id = ?1 AND status = 'approved'",
      {id, refundId, by, instant(at)});
  // Success rests on the refund id alone: a repeat with the same id returns true and keeps the
  // first issuer and time, while a different id returns false.
  auto row = db_.queryOne("SELECT refund_id FROM credit_note_request WHERE id = ?1", {id});
  return row && row->optText("refund_id") == refundId;
}

}  // namespace kestro::data
