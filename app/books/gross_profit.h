// The gross profit lines by product as the statements take them, read from the till's sale lines
// (`AccountingService::grossProfitLines`) for the Financial Reports and the Glance alike.
//
// Reads through a service built on the handle given and changes nothing. Dates are local
// "YYYY-MM-DD"; amounts are cents of the base currency.
#pragma once

#include <string>
#include <vector>

#include "app/books/statements.h"
#include "app/data/database.h"

namespace kestro::books {

std::vector<GrossProfitInputLine> grossProfitLinesFor(data::DbHandle& db, const std::string& businessId,
                                                      const std::string& from, const std::string& to);

}  // namespace kestro::books
