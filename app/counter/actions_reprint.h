// The receipt of a stored sale as the receipt dialog shows and prints it, and the store
// actions that find sales to reprint. The document is built on the services given (the
// store's, or a transaction's); building it reads the sale's fiscal record, its day, its
// customer and the products, and writes nothing.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "app/counter/documents.h"
#include "app/state/services.h"
#include "app/state/state.h"

namespace kestro::counter {

// {view, title, closeLabel, elementHtml, printPage, printLabel, thermal: {bytes, target,
// openDrawer} or null, fellBackText, mayPrintA4, a4: {html, jobName}, verificationCode}.
// `reprintedAtMs`: a copy and when it was made (the A4 copy is marked with the same moment).
nlohmann::json receiptDocument(const state::StoreState& st, state::Services& services, const PrintSale& sale,
                               std::optional<std::int64_t> reprintedAtMs, bool installedApp);

// The stored sale of this business, ready to print; none when it is missing or another's.
std::optional<PrintSale> storedSale(state::Services& services, const std::string& businessId, const std::string& saleId);

}  // namespace kestro::counter
