/*
 * Turns the records of a bill of quantities into JSON and back, and tells whether a stage or kind
 * is a known one. The toJson overloads build on each other: a revision takes in its data, and the
 * data takes in its header and lists. Reading mirrors this, with boqDataFromJson handing each list
 * element to the reader of its type. Writers and readers spell out the keys separately, so a
 * renamed key must change in both, and content already saved still carries the old one.
 */
#include "app/contracting/boq_records.h"

#include <algorithm>

#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// An unset value becomes null, so the key stays in the object. A set value is written even when it
// is an empty text or 0, which keeps "no rate" apart from a rate of 0.
json recOpt(const OptText& v) { return v ? json(*v) : json(nullptr); }
json recOpt(const OptInt& v) { return v ? json(*v) : json(nullptr); }

OptText recOptText(const json& j, const char* key) { return args::text(j, key); }
OptInt recOptInt(const json& j, const char* key) { return args::wholeField(j, key); }
std::string recTextOr(const json& j, const char* key, std::string otherwise = {}) {
  return args::textOr(j, key, std::move(otherwise));
}
// Only a missing number takes the default; a 0 that was sent stays 0.
std::int64_t recIntOr(const json& j, const char* key, std::int64_t otherwise) {
  return args::wholeField(j, key).value_or(otherwise);
}
bool recFlagOr(const json& j, const char* key) { return args::flag(j, key).value_or(false); }

// Turns each object in the list under `key` into a record with `from`. A missing key or a value
// that is no array gives an empty list, and elements that are not objects are passed over, so
// [{..}, 5, {..}] gives two records.
template <class T, class F>
std::vector<T> recListOf(const json& j, const char* key, F from) {
  std::vector<T> out;
  // The order of the tests matters: on a const json, operator[] may only be used with a key that
  // is present, so contains() has to come before j[key].
  if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return out;
  for (const auto& e : j[key]) {
    if (e.is_object()) out.push_back(from(e));
  }
  return out;
}

// The element type picks the toJson overload. Starting from json::array() makes an empty list come
// out as [] and not as null.
template <class T>
json recArrayOf(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& i : items) out.push_back(toJson(i));
  return out;
}

}  // namespace

bool isBoqStage(std::string_view stage) {
  return std::find(std::begin(BOQ_STAGES), std::end(BOQ_STAGES), stage) != std::end(BOQ_STAGES);
}
// An unknown stage comes back unchanged rather than as an empty label.
std::string boqStageLabel(std::string_view stage) {
  if (stage == "draft") return "Draft";
  if (stage == "tender") return "Out to tender";
  if (stage == "contract") return "Contract";
  if (stage == "final") return "Final account";
  return std::string(stage);
}
// Compares the text alone, without checking that it is a stage, so an unknown one counts as not
// locked.
bool isLockedStage(std::string_view stage) { return stage == "contract" || stage == "final"; }
bool isLineKind(std::string_view kind) {
  return std::find(std::begin(LINE_KINDS), std::end(LINE_KINDS), kind) != std::end(LINE_KINDS);
}
bool isResourceKind(std::string_view kind) {
  return std::find(std::begin(RESOURCE_KINDS), std::end(RESOURCE_KINDS), kind) != std::end(RESOURCE_KINDS);
}

json toJson(const BoqHeader& h) {
  return json{{"id", h.id},
              {"business_id", h.businessId},
              {"number", h.number},
              {"title", h.title},
              {"section_no", h.sectionNo},
              {"section_title", recOpt(h.sectionTitle)},
              {"customer_id", recOpt(h.customerId)},
              {"project_id", recOpt(h.projectId)},
              {"currency", h.currency},
              {"status", h.status},
              {"source_file", recOpt(h.sourceFile)},
              {"notes", recOpt(h.notes)},
              {"created_at", h.createdAt},
              {"created_by", recOpt(h.createdBy)},
              {"updated_at", recOpt(h.updatedAt)},
              {"updated_by", recOpt(h.updatedBy)},
              {"version", h.version}};
}

json toJson(const BoqBill& b) {
  return json{
      {"id", b.id},    {"boq_id", b.boqId}, {"number", b.number}, {"title", b.title}, {"provisional", b.provisional},
      {"sort", b.sort}};
}

json toJson(const BoqLine& l) {
  return json{{"id", l.id},
              {"boq_id", l.boqId},
              {"bill_id", l.billId},
              {"sort", l.sort},
              {"kind", l.kind},
              {"text", l.text},
              {"letter", recOpt(l.letter)},
              {"unit", recOpt(l.unit)},
              {"qty_milli", recOpt(l.qtyMilli)},
              {"qty_formula", recOpt(l.qtyFormula)},
              {"rate_minor", recOpt(l.rateMinor)},
              {"rate_from", recOpt(l.rateFrom)},
              {"provisional", l.provisional},
              {"tba", l.tba},
              {"pc_of", recOpt(l.pcOf)},
              {"pc_bp", recOpt(l.pcBp)}};
}

json toJson(const BoqResource& r) {
  return json{{"id", r.id},
              {"business_id", r.businessId},
              {"code", r.code},
              {"name", r.name},
              {"kind", r.kind},
              {"unit", r.unit},
              {"cost_minor", r.costMinor},
              {"cost_set_on", recOpt(r.costSetOn)},
              {"active", r.active}};
}

// An unset cost_minor stays null and is not filled from the resource, so a part read back still
// shows that it had no cost of its own.
json toJson(const BoqRatePart& p) {
  return json{{"id", p.id},
              {"boq_id", p.boqId},
              {"line_id", p.lineId},
              {"sort", p.sort},
              {"resource_id", recOpt(p.resourceId)},
              {"description", p.description},
              {"kind", p.kind},
              {"usage_milli", p.usageMilli},
              {"cost_minor", recOpt(p.costMinor)},
              {"markup_bp", recOpt(p.markupBp)}};
}

json toJson(const BoqDimension& d) {
  return json{{"id", d.id},
              {"boq_id", d.boqId},
              {"line_id", d.lineId},
              {"sort", d.sort},
              {"times_milli", d.timesMilli},
              {"d1_milli", recOpt(d.d1Milli)},
              {"d2_milli", recOpt(d.d2Milli)},
              {"d3_milli", recOpt(d.d3Milli)},
              {"description", d.description},
              {"drawing", recOpt(d.drawing)},
              {"deduct", d.deduct},
              {"allowance_bp", recOpt(d.allowanceBp)}};
}

json toJson(const BoqData& d) {
  json resources = json::array();
  // A revision keeps what working needs of each price, not whether it was still on the list.
  for (const auto& r : d.resources) {
    json e = toJson(r);
    // Taken out of this copy only; toJson(BoqResource) still writes it. resourceFromJson then
    // finds no `active` and reads the resource back as active, even one that had been retired.
    e.erase("active");
    resources.push_back(std::move(e));
  }
  return json{{"boq", toJson(d.boq)},         {"bills", recArrayOf(d.bills)},      {"lines", recArrayOf(d.lines)},
              {"parts", recArrayOf(d.parts)}, {"resources", std::move(resources)}, {"dims", recArrayOf(d.dims)}};
}

json toJson(const BoqRevision& r) {
  json out{{"id", r.id},
           {"boq_id", r.boqId},
           {"number", r.number},
           {"label", r.label},
           {"taken_at", r.takenAt},
           {"taken_by", recOpt(r.takenBy)},
           {"total_minor", r.totalMinor}};
  // Without content the key is left out, not written as null, which tells a revision read without
  // its content from one holding an empty bill.
  if (r.content) out["content"] = toJson(*r.content);
  return out;
}

// The defaults (section 1, USD, draft, version 1) repeat those of BoqHeader and of boqHeaderOf in
// the service, so a change to one belongs in all three. The status is taken as it comes;
// isBoqStage is the check for it.
BoqHeader headerFromJson(const json& j) {
  BoqHeader h;
  h.id = recTextOr(j, "id");
  h.businessId = recTextOr(j, "business_id");
  h.number = recTextOr(j, "number");
  h.title = recTextOr(j, "title");
  h.sectionNo = recIntOr(j, "section_no", 1);
  h.sectionTitle = recOptText(j, "section_title");
  h.customerId = recOptText(j, "customer_id");
  h.projectId = recOptText(j, "project_id");
  h.currency = recTextOr(j, "currency", "USD");
  h.status = recTextOr(j, "status", "draft");
  h.sourceFile = recOptText(j, "source_file");
  h.notes = recOptText(j, "notes");
  h.createdAt = recTextOr(j, "created_at");
  h.createdBy = recOptText(j, "created_by");
  h.updatedAt = recOptText(j, "updated_at");
  h.updatedBy = recOptText(j, "updated_by");
  h.version = recIntOr(j, "version", 1);
  return h;
}

BoqBill billFromJson(const json& j) {
  BoqBill b;
  b.id = recTextOr(j, "id");
  b.boqId = recTextOr(j, "boq_id");
  b.number = recIntOr(j, "number", 1);
  b.title = recTextOr(j, "title");
  b.provisional = recFlagOr(j, "provisional");
  b.sort = recIntOr(j, "sort", 1);
  return b;
}

// A missing kind makes an item, while a kind outside LINE_KINDS is kept as sent; isLineKind tells
// them apart. Quantity, rate and pc_bp stay unset when missing and do not become 0.
BoqLine lineFromJson(const json& j) {
  BoqLine l;
  l.id = recTextOr(j, "id");
  l.boqId = recTextOr(j, "boq_id");
  l.billId = recTextOr(j, "bill_id");
  l.sort = recIntOr(j, "sort", 1);
  l.kind = recTextOr(j, "kind", "item");
  l.text = recTextOr(j, "text");
  l.letter = recOptText(j, "letter");
  l.unit = recOptText(j, "unit");
  l.qtyMilli = recOptInt(j, "qty_milli");
  l.qtyFormula = recOptText(j, "qty_formula");
  l.rateMinor = recOptInt(j, "rate_minor");
  l.rateFrom = recOptText(j, "rate_from");
  l.provisional = recFlagOr(j, "provisional");
  l.tba = recFlagOr(j, "tba");
  l.pcOf = recOptText(j, "pc_of");
  l.pcBp = recOptInt(j, "pc_bp");
  return l;
}

BoqResource resourceFromJson(const json& j) {
  BoqResource r;
  r.id = recTextOr(j, "id");
  r.businessId = recTextOr(j, "business_id");
  r.code = recTextOr(j, "code");
  r.name = recTextOr(j, "name");
  r.kind = recTextOr(j, "kind", "other");
  r.unit = recTextOr(j, "unit");
  r.costMinor = recIntOr(j, "cost_minor", 0);
  r.costSetOn = recOptText(j, "cost_set_on");
  // Missing means active here, while the other flags fall back to false. Revision content relies
  // on this, as toJson(BoqData) leaves the key out.
  r.active = args::flag(j, "active").value_or(true);
  return r;
}

BoqRatePart partFromJson(const json& j) {
  BoqRatePart p;
  p.id = recTextOr(j, "id");
  p.boqId = recTextOr(j, "boq_id");
  p.lineId = recTextOr(j, "line_id");
  p.sort = recIntOr(j, "sort", 1);
  p.resourceId = recOptText(j, "resource_id");
  p.description = recTextOr(j, "description");
  p.kind = recTextOr(j, "kind", "other");
  p.usageMilli = recIntOr(j, "usage_milli", 0);
  p.costMinor = recOptInt(j, "cost_minor");
  p.markupBp = recOptInt(j, "markup_bp");
  return p;
}

BoqDimension dimFromJson(const json& j) {
  BoqDimension d;
  d.id = recTextOr(j, "id");
  d.boqId = recTextOr(j, "boq_id");
  d.lineId = recTextOr(j, "line_id");
  d.sort = recIntOr(j, "sort", 1);
  // The count is in thousandths, so a missing one means once, not none.
  d.timesMilli = recIntOr(j, "times_milli", 1000);
  d.d1Milli = recOptInt(j, "d1_milli");
  d.d2Milli = recOptInt(j, "d2_milli");
  d.d3Milli = recOptInt(j, "d3_milli");
  d.description = recTextOr(j, "description");
  d.drawing = recOptText(j, "drawing");
  d.deduct = recFlagOr(j, "deduct");
  d.allowanceBp = recOptInt(j, "allowance_bp");
  return d;
}

// Each key may be missing: {} gives a default header and five empty lists. Records are not checked
// against each other, so a line may name a bill that is not in the list.
BoqData boqDataFromJson(const json& j) {
  BoqData d;
  if (j.is_object() && j.contains("boq")) d.boq = headerFromJson(j["boq"]);
  d.bills = recListOf<BoqBill>(j, "bills", billFromJson);
  d.lines = recListOf<BoqLine>(j, "lines", lineFromJson);
  d.parts = recListOf<BoqRatePart>(j, "parts", partFromJson);
  d.resources = recListOf<BoqResource>(j, "resources", resourceFromJson);
  d.dims = recListOf<BoqDimension>(j, "dims", dimFromJson);
  return d;
}

}  // namespace kestro::contracting
