/*
 * Turns two JSON records into labelled text pairs, lets the books' comparison pick out the
 * changes, and moves those into the audit trail's own type.
 */
#include "app/stock/ui/corrections.h"

#include <nlohmann/json.hpp>

#include "app/books/corrections.h"

namespace kestro::stock {

namespace {

std::string correctionTextOf(const nlohmann::json& record, const std::string& key) {
  // The key is checked first because indexing a const JSON object with an absent key is undefined.
  if (!record.is_object() || !record.contains(key)) return {};
  const nlohmann::json& v = record[key];
  if (v.is_null()) return {};
  // Strings skip dump(), which would add quotes; so the number 5 and the text "5" compare equal.
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

std::vector<state::AuditChange> fieldChanges(const std::vector<FieldLabel>& labels, const nlohmann::json& before,
                                             const nlohmann::json& after) {
  std::vector<books::FieldPair> pairs;
  pairs.reserve(labels.size());
  for (const FieldLabel& l : labels) pairs.push_back({l.label, correctionTextOf(before, l.key), correctionTextOf(after, l.key)});
  std::vector<state::AuditChange> out;
  for (books::FieldChange& c : books::fieldChanges(pairs)) {
    out.push_back({std::move(c.field), std::move(c.from), std::move(c.to)});
  }
  return out;
}

}  // namespace kestro::stock
