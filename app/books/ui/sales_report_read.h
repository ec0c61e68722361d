// The sales report of the store's open business as the action and the screen both read it:
// the sales of the local days with their lines and payments, narrowed by the filters, and the
// choices the filters offer over the whole period.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/books/sales_report.h"
#include "app/state/state.h"

namespace kestro::books {

struct SalesReportRead {
  books::SalesReport report;
  // {tills [{id, label}], staff [{id, name}], customers [{id, name}], categories, methods}
  nlohmann::json choices;
};

using SalesDocumentSink = std::function<void(const std::string& currency, const books::SalesDocument&)>;

// Read in one pass over the period's sales, holding only the figures and the documents `kept`;
// `onDocument` sees every document as it is made. Throws "Choose a period whose first day is
// not after its last." for dates that are not days or run backwards. The store must have an
// open business.
SalesReportRead readSalesReport(const state::StoreState& st, const std::string& from, const std::string& to,
                                const books::SalesFilters& filters, books::SalesDocumentsKept kept = {},
                                const SalesDocumentSink& onDocument = {});

// The filters of a page's {tillId, staffId, customerId, method, category}; blanks are none.
books::SalesFilters salesFiltersFrom(const nlohmann::json& filters);

// What the report is narrowed to, as the print heads it: "Till: <label>", "Cashier: <name>",
// "Customer: <name>", "Category: <category>", "Paid by: <on account | label>".
std::vector<std::string> salesNarrowingTexts(const books::SalesFilters& filters, const nlohmann::json& choices);

}  // namespace kestro::books
