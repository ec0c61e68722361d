// The views of the two import dialogs ("view.productImport" {text}, "view.partyImport" {kind,
// text}), and the texts of what an import did. C++ reads the text (import_text.h) and decides
// every row, every count and every label; the page lays them out and hands back the text with
// the view's `reading` to `importProducts` / `importParties`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"
#include "app/stock/party_import.h"
#include "app/stock/product_import.h"

namespace kestro::stock {

// The defaults of the business's industry, its VAT registration and the standard rate; the
// products are the state's own (`existingShared`), so the options live no longer than it.
ProductImportOptions productImportOptions(const state::StoreState& state);

nlohmann::json readingJson(const ImportReading& reading);
// The reading as the page sends it back; none when it is not of that shape.
std::optional<ImportReading> readingFromJson(const nlohmann::json& value);

nlohmann::json productImportView(const state::StoreState& state, const nlohmann::json& args);
nlohmann::json partyImportView(const state::StoreState& state, const nlohmann::json& args);

// "<n> product(s) added[, <u> updated]." or the already-imported sentence, with the note under it.
nlohmann::json productImportDone(const ProductImportResult& result);
nlohmann::json partyImportDone(PartyKind kind, const PartyImportResult& result);

}  // namespace kestro::stock
