#include "app/contracting/estimates.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

OptText textAt(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::int64_t intAt(const json& j, const char* key, std::int64_t otherwise = 0) {
  auto it = j.find(key);
  if (it == j.end()) return otherwise;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    if (auto v = data::roundedInt64(it->get<double>())) return *v;
  }
  return otherwise;
}

json optJson(const OptText& t) { return t ? json(*t) : json(nullptr); }

EstimateLine lineFromJson(const json& j) {
  EstimateLine l;
  if (!j.is_object()) return l;
  l.productId = textAt(j, "productId");
  l.name = textAt(j, "name").value_or("");
  l.hsCode = textAt(j, "hsCode");
  l.quantityMilli = intAt(j, "quantityMilli");
  l.unitPrice = intAt(j, "unitPrice");
  if (auto it = j.find("cartUnitPrice"); it != j.end() && it->is_number()) l.cartUnitPrice = intAt(j, "cartUnitPrice");
  l.discount = intAt(j, "discount");
  l.vatCode = textAt(j, "vatCode").value_or("standard");
  l.lineTotal = intAt(j, "lineTotal");
  l.vatAmount = intAt(j, "vatAmount");
  return l;
}

std::vector<EstimateLine> linesFromJson(const json& j) {
  std::vector<EstimateLine> out;
  if (!j.is_array()) return out;
  for (const auto& l : j) out.push_back(lineFromJson(l));
  return out;
}

std::string trimmedText(const OptText& t) { return t ? base::trimmed(*t) : std::string(); }

std::string orNone(const std::string& t) { return t.empty() ? "(none)" : t; }

std::string lineDescription(const EstimateLine& l, std::string_view currency) {
  return data::formatQty(l.quantityMilli) + " at " + data::formatMoney(l.unitPrice, currency);
}

std::string lineKeyBase(const EstimateLine& l) { return l.productId ? *l.productId : "name:" + l.name; }

// Each line's key, a key met again within one version taking "#2", "#3" … in order.
std::vector<std::string> lineKeys(const std::vector<EstimateLine>& lines) {
  std::map<std::string, int> seen;
  std::vector<std::string> keys;
  for (const auto& l : lines) {
    const std::string base = lineKeyBase(l);
    const int n = ++seen[base];
    keys.push_back(n == 1 ? base : base + "#" + std::to_string(n));
  }
  return keys;
}

std::string displayDateOr(const OptText& date, std::string_view none) {
  if (!date || date->empty()) return std::string(none);
  try {
    return data::formatDate(*date);
  } catch (const data::InvalidValue&) {
    return *date;
  }
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  char out[48];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02u", static_cast<long long>(y + (m <= 2)), m, d);
  return out;
}

}  // namespace

// --- JSON ---

json estimateLineJson(const EstimateLine& l) {
  return json{{"productId", optJson(l.productId)},
              {"name", l.name},
              {"hsCode", optJson(l.hsCode)},
              {"quantityMilli", l.quantityMilli},
              {"unitPrice", l.unitPrice},
              {"cartUnitPrice", l.cartUnitPrice ? json(*l.cartUnitPrice) : json(nullptr)},
              {"discount", l.discount},
              {"vatCode", l.vatCode},
              {"lineTotal", l.lineTotal},
              {"vatAmount", l.vatAmount}};
}

json estimateJson(const Estimate& e) {
  json lines = json::array();
  for (const auto& l : e.lines) lines.push_back(estimateLineJson(l));
  return json{{"id", e.id},
              {"business_id", e.businessId},
              {"branch_id", e.branchId},
              {"till_id", optJson(e.tillId)},
              {"staff_id", optJson(e.staffId)},
              {"number", e.number},
              {"customer_id", optJson(e.customerId)},
              {"customer_name", optJson(e.customerName)},
              {"currency", e.currency},
              {"lines", std::move(lines)},
              {"subtotal_minor", e.subtotalMinor},
              {"vat_minor", e.vatMinor},
              {"total_minor", e.totalMinor},
              {"notes", optJson(e.notes)},
              {"valid_until", optJson(e.validUntil)},
              {"lead_time", optJson(e.leadTime)},
              {"status", e.status},
              {"converted_sale_id", optJson(e.convertedSaleId)},
              {"created_at", optJson(e.createdAt)},
              {"updated_at", optJson(e.updatedAt)},
              {"revision", e.revision}};
}

Estimate estimateFromJson(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("An estimate is a record.");
  Estimate e;
  e.id = textAt(j, "id").value_or("");
  e.businessId = textAt(j, "business_id").value_or("");
  e.branchId = textAt(j, "branch_id").value_or("");
  e.tillId = textAt(j, "till_id");
  e.staffId = textAt(j, "staff_id");
  e.number = textAt(j, "number").value_or("");
  e.customerId = textAt(j, "customer_id");
  e.customerName = textAt(j, "customer_name");
  e.currency = textAt(j, "currency").value_or("");
  if (auto it = j.find("lines"); it != j.end()) e.lines = linesFromJson(*it);
  e.subtotalMinor = intAt(j, "subtotal_minor");
  e.vatMinor = intAt(j, "vat_minor");
  e.totalMinor = intAt(j, "total_minor");
  e.notes = textAt(j, "notes");
  e.validUntil = textAt(j, "valid_until");
  e.leadTime = textAt(j, "lead_time");
  e.status = textAt(j, "status").value_or("open");
  e.convertedSaleId = textAt(j, "converted_sale_id");
  e.createdAt = textAt(j, "created_at");
  e.updatedAt = textAt(j, "updated_at");
  e.revision = intAt(j, "revision", 1);
  return e;
}

Estimate estimateFromRow(const data::Row& r) {
  Estimate e;
  e.id = r.text("id");
  e.businessId = r.optText("business_id").value_or("");
  e.branchId = r.optText("branch_id").value_or("");
  e.tillId = r.optText("till_id");
  e.staffId = r.optText("staff_id");
  e.number = r.optText("number").value_or("");
  e.customerId = r.optText("customer_id");
  e.customerName = r.optText("customer_name");
  e.currency = r.optText("currency").value_or("");
  const std::string text = r.optText("lines_json").value_or("");
  e.lines = linesFromJson(json::parse(text, nullptr, false));
  e.subtotalMinor = r.optInteger("subtotal_minor").value_or(0);
  e.vatMinor = r.optInteger("vat_minor").value_or(0);
  e.totalMinor = r.optInteger("total_minor").value_or(0);
  e.notes = r.optText("notes");
  e.validUntil = r.optText("valid_until");
  e.leadTime = r.has("lead_time") ? r.optText("lead_time") : std::nullopt;
  e.status = r.optText("status").value_or("open");
  if (e.status.empty()) e.status = "open";
  e.convertedSaleId = r.optText("converted_sale_id");
  e.createdAt = r.optText("created_at");
  e.updatedAt = r.optText("updated_at");
  e.revision = r.has("revision") ? r.optInteger("revision").value_or(1) : 1;
  return e;
}

// --- Rules ---

std::string estimateNumber(std::int64_t n, std::string_view prefix) {
  std::string digits = std::to_string(std::max<std::int64_t>(1, n));
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return std::string(prefix) + "-" + digits;
}

bool estimateLapsed(const Estimate& e, std::string_view today) {
  return e.validUntil && !e.validUntil->empty() && *e.validUntil < today;
}

std::string effectiveStatus(const Estimate& e, std::string_view today) {
  if (e.status != "open") return e.status;
  return estimateLapsed(e, today) ? "expired" : "open";
}

std::string defaultValidUntil(std::string_view date, int days) {
  const std::string d(date.substr(0, 10));
  if (!data::isCalendarDate(d)) throw data::InvalidValue("Invalid date: " + std::string(date));
  const auto y = std::stoll(d.substr(0, 4));
  const auto m = static_cast<unsigned>(std::stoul(d.substr(5, 2)));
  const auto dd = static_cast<unsigned>(std::stoul(d.substr(8, 2)));
  return civilFromDays(daysFromCivil(y, m, dd) + days);
}

std::string estimateStatusLabel(std::string_view status) {
  if (status == "open") return "Open";
  if (status == "accepted") return "Accepted";
  if (status == "declined") return "Declined";
  if (status == "expired") return "Expired";
  return std::string(status);
}

OptText estimateLockedReason(const Estimate& e, std::string_view today) {
  if (e.convertedSaleId) {
    return e.number + " has been rung up, so it is a record of what was sold. Copy it as a new estimate instead.";
  }
  const std::string status = effectiveStatus(e, today);
  if (status == "accepted") {
    return e.number + " was accepted, so it is a record of what was agreed. Copy it as a new estimate instead.";
  }
  if (status == "declined") return e.number + " was declined. Copy it as a new estimate to quote again.";
  if (status == "expired") {
    return "The prices on " + e.number + " have lapsed. Copy it as a new estimate to quote again at today's prices.";
  }
  return std::nullopt;
}

OptText estimateConversionProblem(const Estimate& e) {
  if (e.convertedSaleId) return std::string("This estimate has already been turned into a sale.");
  if (e.status == "declined") return std::string("This estimate was marked as declined. Reopen it first.");
  if (e.lines.empty()) return std::string("This estimate has no lines on it.");
  return std::nullopt;
}

EstimateCartPrice cartPriceForEstimateLine(const EstimateLine& line, bool pricesIncludeVat) {
  const std::int64_t target = pricesIncludeVat ? line.lineTotal : line.lineTotal - line.vatAmount;
  const std::int64_t q = line.quantityMilli;
  auto fits = [&](std::int64_t price, std::int64_t discount) {
    return data::lineAmount(q, price) - discount == target;
  };
  if (line.cartUnitPrice && fits(*line.cartUnitPrice, line.discount)) return {*line.cartUnitPrice, line.discount};
  if (q <= 0) return {target + line.discount, line.discount};
  const std::int64_t gross = target + line.discount;
  const std::int64_t rounded = data::mulDiv(gross, 1000, q);
  if (fits(rounded, line.discount)) return {rounded, line.discount};
  // Up to the next cent, and the difference given back as a discount.
  const std::int64_t num = gross * 1000;
  std::int64_t up = num / q;
  if (up * q < num) ++up;
  return {up, data::lineAmount(q, up) - target};
}

std::vector<EstimateChange> estimateRevisionChanges(const Estimate& before, const Estimate& after) {
  std::vector<EstimateChange> out;
  const std::string& cur = after.currency;
  const std::string nameBefore = trimmedText(before.customerName);
  const std::string nameAfter = trimmedText(after.customerName);
  if (nameBefore != nameAfter) out.push_back({"Quoted to", orNone(nameBefore), orNone(nameAfter)});
  if (before.currency != after.currency) out.push_back({"Currency", before.currency, after.currency});

  const auto keysBefore = lineKeys(before.lines);
  const auto keysAfter = lineKeys(after.lines);
  std::vector<bool> partnered(after.lines.size(), false);
  for (std::size_t i = 0; i < before.lines.size(); ++i) {
    const EstimateLine& was = before.lines[i];
    auto it = std::find(keysAfter.begin(), keysAfter.end(), keysBefore[i]);
    if (it == keysAfter.end()) {
      out.push_back({was.name, lineDescription(was, cur), "(taken off)"});
      continue;
    }
    const auto j = static_cast<std::size_t>(it - keysAfter.begin());
    partnered[j] = true;
    const EstimateLine& now = after.lines[j];
    if (was.quantityMilli != now.quantityMilli) {
      out.push_back({now.name + ", quantity", data::formatQty(was.quantityMilli), data::formatQty(now.quantityMilli)});
    }
    if (was.unitPrice != now.unitPrice) {
      out.push_back({now.name + ", price", data::formatMoney(was.unitPrice, cur), data::formatMoney(now.unitPrice, cur)});
    }
    if (was.discount != now.discount) {
      out.push_back({now.name + ", discount", data::formatMoney(was.discount, cur), data::formatMoney(now.discount, cur)});
    }
  }
  for (std::size_t j = 0; j < after.lines.size(); ++j) {
    if (!partnered[j]) out.push_back({after.lines[j].name, "(none)", lineDescription(after.lines[j], cur)});
  }

  const std::string untilBefore = displayDateOr(before.validUntil, "(no date)");
  const std::string untilAfter = displayDateOr(after.validUntil, "(no date)");
  if (untilBefore != untilAfter) out.push_back({"Valid until", untilBefore, untilAfter});
  const std::string leadBefore = trimmedText(before.leadTime), leadAfter = trimmedText(after.leadTime);
  if (leadBefore != leadAfter) out.push_back({"Lead time", orNone(leadBefore), orNone(leadAfter)});
  const std::string notesBefore = trimmedText(before.notes), notesAfter = trimmedText(after.notes);
  if (notesBefore != notesAfter) out.push_back({"Notes", orNone(notesBefore), orNone(notesAfter)});
  if (before.vatMinor != after.vatMinor) {
    out.push_back({"VAT", data::formatMoney(before.vatMinor, cur), data::formatMoney(after.vatMinor, cur)});
  }
  if (before.totalMinor != after.totalMinor) {
    out.push_back({"Total", data::formatMoney(before.totalMinor, cur), data::formatMoney(after.totalMinor, cur)});
  }
  return out;
}

OptText revisionLabel(std::int64_t revision, const OptText& updatedAt) {
  if (revision <= 1 || !updatedAt || updatedAt->empty()) return std::nullopt;
  try {
    return "Revision " + std::to_string(revision) + ", " + data::formatDate(*updatedAt);
  } catch (const data::InvalidValue&) {
    return std::nullopt;
  }
}

// --- Persistence ---

namespace {

constexpr const char* ESTIMATE_COLUMNS =
    "SELECT id, business_id, branch_id, till_id, staff_id, number, customer_id, customer_name, currency, lines_json, "
    "subtotal_minor, vat_minor, total_minor, notes, valid_until, lead_time, status, converted_sale_id, created_at, "
    "updated_at, revision FROM estimate ";

std::string linesText(const Estimate& e) {
  json lines = json::array();
  for (const auto& l : e.lines) lines.push_back(estimateLineJson(l));
  return lines.dump();
}

data::Value opt(const OptText& t) { return t ? data::Value(*t) : data::Value(std::monostate{}); }

}  // namespace

std::string EstimatesService::allocateNumber(const std::string& businessId) {
  const auto row = db_.queryOne("SELECT next_estimate_no AS n FROM business WHERE id = ?1", {businessId});
  const std::int64_t n = row ? row->optInteger("n").value_or(1) : 1;
  const std::int64_t value = std::max<std::int64_t>(1, n);
  db_.run("UPDATE business SET next_estimate_no = ?2 WHERE id = ?1", {businessId, value + 1});
  return estimateNumber(value);
}

void EstimatesService::save(const Estimate& e) {
  const std::string now = e.updatedAt.value_or(data::nowIso(db_));
  db_.run(
      "INSERT INTO estimate (id, business_id, branch_id, till_id, staff_id, number, customer_id, customer_name, "
      "currency, lines_json, subtotal_minor, vat_minor, total_minor, notes, valid_until, lead_time, status, "
      "converted_sale_id, created_at, updated_at, revision) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21) "
      "ON CONFLICT (id) DO UPDATE SET customer_id = excluded.customer_id, customer_name = excluded.customer_name, "
      "currency = excluded.currency, lines_json = excluded.lines_json, subtotal_minor = excluded.subtotal_minor, "
      "vat_minor = excluded.vat_minor, total_minor = excluded.total_minor, notes = excluded.notes, "
      "valid_until = excluded.valid_until, status = excluded.status, lead_time = excluded.lead_time, "
      "revision = excluded.revision, converted_sale_id = excluded.converted_sale_id, "
      "updated_at = excluded.updated_at",
      {e.id, e.businessId, e.branchId, opt(e.tillId), opt(e.staffId), e.number, opt(e.customerId),
       opt(e.customerName), e.currency, linesText(e), e.subtotalMinor, e.vatMinor, e.totalMinor, opt(e.notes),
       opt(e.validUntil), opt(e.leadTime), e.status.empty() ? std::string("open") : e.status,
       opt(e.convertedSaleId), e.createdAt.value_or(now), now, std::max<std::int64_t>(1, e.revision)});
}

void EstimatesService::keepRevision(const Estimate& e, const OptText& staffId) {
  db_.run(
      "INSERT INTO estimate_revision (id, business_id, estimate_id, revision, saved_at, saved_by, snapshot_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT DO NOTHING",
      {e.id + ":" + std::to_string(e.revision), e.businessId, e.id, e.revision, opt(e.updatedAt), opt(staffId),
       estimateJson(e).dump()});
}

std::vector<EstimateRevision> EstimatesService::revisions(const std::string& estimateId) {
  std::vector<EstimateRevision> out;
  for (const auto& r : db_.query(
           "SELECT r.revision, r.saved_at, r.saved_by, s.name AS saved_by_name, r.snapshot_json "
           "FROM estimate_revision r LEFT JOIN staff s ON s.id = r.saved_by WHERE r.estimate_id = ?1 "
           "ORDER BY r.revision",
           {estimateId})) {
    const json snapshot = json::parse(r.optText("snapshot_json").value_or(""), nullptr, false);
    if (!snapshot.is_object()) continue;
    EstimateRevision rev;
    rev.revision = r.optInteger("revision").value_or(1);
    rev.savedAt = r.optText("saved_at");
    rev.savedBy = r.optText("saved_by");
    rev.savedByName = r.optText("saved_by_name");
    rev.estimate = estimateFromJson(snapshot);
    out.push_back(std::move(rev));
  }
  return out;
}

std::vector<Estimate> EstimatesService::list(const std::string& businessId, int limit) {
  std::vector<Estimate> out;
  for (const auto& r : db_.query(std::string(ESTIMATE_COLUMNS) +
                                     "WHERE business_id = ?1 ORDER BY created_at DESC, number DESC LIMIT ?2",
                                 {businessId, static_cast<std::int64_t>(std::max(0, limit))})) {
    out.push_back(estimateFromRow(r));
  }
  return out;
}

std::optional<Estimate> EstimatesService::get(const std::string& id) {
  const auto r = db_.queryOne(std::string(ESTIMATE_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return estimateFromRow(*r);
}

bool EstimatesService::setStatus(const std::string& id, const std::string& status, const OptText& convertedSaleId) {
  const std::string now = data::nowIso(db_);
  if (!convertedSaleId) {
    return db_.run("UPDATE estimate SET status = ?2, updated_at = ?3 WHERE id = ?1", {id, status, now}).rowsAffected > 0;
  }
  db_.run(
      "UPDATE estimate SET status = ?2, updated_at = ?3, converted_sale_id = COALESCE(converted_sale_id, ?4) "
      "WHERE id = ?1 AND (converted_sale_id IS NULL OR converted_sale_id = ?4)",
      {id, status, now, *convertedSaleId});
  const auto r = db_.queryOne("SELECT converted_sale_id FROM estimate WHERE id = ?1", {id});
  return r && r->optText("converted_sale_id") == convertedSaleId;
}

bool EstimatesService::remove(const std::string& id) {
  return db_.transaction([&](data::DbHandle& tx) {
    const auto r = tx.queryOne("SELECT converted_sale_id FROM estimate WHERE id = ?1", {id});
    if (!r || r->optText("converted_sale_id")) return false;
    tx.run("DELETE FROM estimate_revision WHERE estimate_id = ?1", {id});
    tx.run("DELETE FROM estimate WHERE id = ?1", {id});
    return true;
  });
}

}  // namespace kestro::contracting
