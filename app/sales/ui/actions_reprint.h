// The receipt of a stored sale as the receipt dialog shows and prints it, and the store
// actions that find sales to reprint. The document is built on the handle given (the store's,
// or a transaction's); building it reads the sale's fiscal record, its day, its customer and
// the products, and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/documents/documents.h"
#include "app/state/state.h"
#include "app/state/store.h"

namespace kestro::sales {

// {view, title, closeLabel, elementHtml, printPage, printLabel, thermal: {bytes, target,
// openDrawer} or null, fellBackText, mayPrintA4, a4: {html, jobName}, verificationCode}.
// `reprintedAtMs`: a copy and when it was made (the A4 copy is marked with the same moment).
nlohmann::json receiptDocument(const state::StoreState& st, data::DbHandle& db, const documents::PrintSale& sale,
                               std::optional<std::int64_t> reprintedAtMs, bool installedApp);

// The stored sale of this business, ready to print; none when it is missing or another's.
std::optional<documents::PrintSale> storedSale(data::DbHandle& db, const std::string& businessId,
                                               const std::string& saleId);

// recentSalesForReprint() → this till's completed and refunded sales, newest first, at most 50,
// each with its amount and time as the dialog shows and searches them.
nlohmann::json recentSalesForReprintAction(state::Store& store, const nlohmann::json& args);
// loadSaleForReprint(sale id) → the sale with its receipt document, or null; a copy made is
// recorded as a reprint.
nlohmann::json loadSaleForReprintAction(state::Store& store, const nlohmann::json& args);
// reprintLastSale() → the newest reprintable sale of this till with its receipt, or null.
nlohmann::json reprintLastSaleAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::sales
