/*
 * Builds the INSERT and UPDATE statements whose columns are chosen at run time, and normalises
 * instants. Names are joined into the SQL text while values travel as numbered parameters, so each
 * name must stay in step with its value.
 */
#include "app/data/core_repository_support.h"

#include "app/data/invalid_value.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::data::repo {

std::string instant(const std::string& text) {
  auto ms = base::instantMillis(text);
  if (!ms) throw InvalidValue("Invalid instant: " + text);
  return base::toIsoInstant(*ms);
}

std::optional<std::string> instant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return instant(*text);
}

// For example, a count of 3 starting at 2 gives "?2, ?3, ?4"; a count of 0 gives empty text.
std::string placeholders(std::size_t count, std::size_t first) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "?" + std::to_string(first + i);
  }
  return out;
}

RunResult insertColumns(DbHandle& db, const char* table, const Columns& columns) {
  std::string names;
  Params params;
  params.reserve(columns.size());
  for (const auto& [name, value] : columns) {
    if (!names.empty()) names += ", ";
    names += name;
    params.push_back(value);
  }
  std::string sql = std::string("INSERT INTO ") + table + " (" + names + ") VALUES (" +
                    placeholders(columns.size()) + ")";
  return db.run(sql, params);
}

RunResult updateColumns(DbHandle& db, const char* table, const Columns& columns,
                        const char* keyColumn, const std::string& key) {
  std::string sets;
  Params params;
  params.reserve(columns.size() + 1);
  for (const auto& [name, value] : columns) {
    if (!sets.empty()) sets += ", ";
    params.push_back(value);
    // The value was pushed first, so the new size is its 1-based parameter number.
    sets += std::string(name) + " = ?" + std::to_string(params.size());
  }
  // The key takes the number after the last value: with two columns it is ?3.
  params.push_back(key);
  std::string sql = std::string("UPDATE ") + table + " SET " + sets + " WHERE " + keyColumn +
                    " = ?" + std::to_string(params.size());
  return db.run(sql, params);
}

}  // namespace kestro::data::repo
