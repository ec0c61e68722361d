// Small pieces the core repository's files share: turning optional fields into parameters,
// reading columns, and statements whose column list is chosen in code. Internal to app/data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/sql_bool.h"
#include "base/clock.h"

namespace kestro::data::repo {

// An instant a caller gives, rewritten in the one ISO form, since instants are compared as
// text ("...10:00:00Z" would sort after "...10:00:00.500Z"). Throws InvalidValue ("Invalid
// instant: <text>") for a text that is not an instant.
std::string instant(const std::string& text);
std::optional<std::string> instant(const std::optional<std::string>& text);

inline Value text(const std::optional<std::string>& v) { return optionalValue(v); }
inline Value integer(const std::optional<std::int64_t>& v) { return optionalValue(v); }
inline Value flag(bool v) { return std::int64_t{v ? 1 : 0}; }
// Empty text is stored as null.
inline Value textOrNull(const std::optional<std::string>& v) {
  return v && !v->empty() ? Value(*v) : null();
}

inline bool boolAt(const Row& row, std::string_view column) { return fromSqlBool(row.at(column)); }

// The thousandths as the legacy REAL units kept beside them.
inline double milliToUnits(std::int64_t milli) { return static_cast<double>(milli) / 1000.0; }

// A (column, value) list whose column names are constants in code, never outside text.
using Columns = std::vector<std::pair<const char*, Value>>;
// "INSERT INTO <table> (c1, c2, ...) VALUES (?1, ?2, ...)"
RunResult insertColumns(DbHandle& db, const char* table, const Columns& columns);
// "UPDATE <table> SET c1 = ?1, ... WHERE <keyColumn> = ?n"
RunResult updateColumns(DbHandle& db, const char* table, const Columns& columns,
                        const char* keyColumn, const std::string& key);

// "?1, ?2, ... ?n" starting at `first`.
std::string placeholders(std::size_t count, std::size_t first = 1);

// Rows of the sales tables as records.
SaleRow readSale(const Row& row);  // takes `invoice_no`, when the row has it, as the receipt number
SaleLineRow readLine(const Row& row);
PaymentRow readPayment(const Row& row);

}  // namespace kestro::data::repo
