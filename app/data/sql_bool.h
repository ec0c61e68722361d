// Booleans in SQL columns: INTEGER 0/1.
#pragma once

#include <cstdint>

#include "app/data/database.h"

namespace kestro::data {

// True for the integer 1 (or 1.0) and the text "1"; false for everything else, null included.
inline bool fromSqlBool(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i == 1;
  if (const auto* d = std::get_if<double>(&v)) return *d == 1.0;
  if (const auto* s = std::get_if<std::string>(&v)) return *s == "1";
  return false;
}
inline std::int64_t toSqlBool(bool b) { return b ? 1 : 0; }

}  // namespace kestro::data
