// How the stock services read a typed text field and hand optional values to SQL: trimmed of
// blanks (the one rule of base::trim), null when nothing is left. Internal to app/stock;
// pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "base/text.h"

namespace kestro::stock {

// Trimmed, and null when nothing is left.
inline data::OptText orNone(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
inline data::OptText orNone(const std::string& text) { return orNone(std::string_view(text)); }
inline data::OptText orNone(const char* text) { return orNone(std::string_view(text)); }
inline data::OptText orNone(const data::OptText& text) { return text ? orNone(std::string_view(*text)) : std::nullopt; }

// The value as an SQL parameter, null when absent.
inline data::Value opt(const data::OptText& text) { return text ? data::Value(*text) : data::null(); }
inline data::Value opt(const std::optional<std::int64_t>& v) { return v ? data::Value(*v) : data::null(); }

}  // namespace kestro::stock
