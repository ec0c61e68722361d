// The store actions of the two imports and of the business's own tariff codes. An import is
// handed the text the dialog read and the reading its view fixed (import_screens.h); the stock
// core reads the text again and writes it only when that reading still holds. Each import
// writes its own audit entry, then the context is read again so every screen sees the records.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/data/core_repository.h"
#include "app/data/text_input.h"
#include "app/state/audit.h"
#include "app/stock/stock_error.h"
#include "app/stock/ui/import_screens.h"
#include "app/stock/ui/stock_actions.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::stock::actions {

using nlohmann::json;
using state::LegacyAuditEntry;
using state::refuseWithoutBusiness;
using state::Store;
using state::StoreState;

namespace {

constexpr std::string_view READING_LOST =
    "This import lost what the file was read as. Open the file again and check it before importing.";

std::optional<std::string> stockImportsStaffIdOf(const StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

}  // namespace

// importProducts(text, reading) → {created, updated, alreadyImported, message, note}.
json importProducts(Store& store, const json& arguments) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBusiness() || !scope.hasBranch()) refuseWithoutBusiness();
  const std::string text = args::textValue(args::at(arguments, 0)).value_or("");
  const auto reading = stock::readingFromJson(args::at(arguments, 1));
  if (!reading) throw stock::StockError(std::string(READING_LOST));
  const stock::ProductImportResult r =
      stock::importProductsReading(st->ctx->db(), scope, text, *reading, stock::productImportOptions(*st));
  if (!r.alreadyImported) {
    LegacyAuditEntry entry;
    entry.action = "config_change";
    entry.entity = "product";
    entry.detail = "Bulk import: " + std::to_string(r.created) + " added, " + std::to_string(r.updated) + " updated";
    state::writeLegacyAudit(st->ctx, scope.businessId, stockImportsStaffIdOf(*st), entry, store.clock());
    store.call("reloadContext");
  }
  json out = stock::productImportDone(r);
  out["created"] = r.created;
  out["updated"] = r.updated;
  out["alreadyImported"] = r.alreadyImported;
  return out;
}

// importParties(kind, text, reading) → {created, updated, alreadyImported, message, note}.
json importParties(Store& store, const json& arguments) {
  const auto st = store.state();
  const stock::StockScope scope = state::workScope(*st);
  if (!st->ctx || !scope.hasBusiness()) return json{{"created", 0}, {"updated", 0}};
  const std::string kindWord = args::textValue(args::at(arguments, 0)).value_or("");
  if (kindWord != "customer" && kindWord != "supplier") {
    throw stock::StockError("Say whether these are customers or suppliers.");
  }
  const stock::PartyKind kind = kindWord == "supplier" ? stock::PartyKind::Supplier : stock::PartyKind::Customer;
  const std::string text = args::textValue(args::at(arguments, 1)).value_or("");
  const auto reading = stock::readingFromJson(args::at(arguments, 2));
  if (!reading) throw stock::StockError(std::string(READING_LOST));
  const stock::PartyImportResult r = stock::importPartiesReading(st->ctx->db(), scope, kind, text, *reading);
  if (!r.alreadyImported) {
    LegacyAuditEntry entry;
    entry.action = "config_change";
    entry.entity = kindWord;
    entry.detail = "Bulk import: " + std::to_string(r.created) + " " + kindWord + "s added, " +
                   std::to_string(r.updated) + " updated";
    state::writeLegacyAudit(st->ctx, scope.businessId, stockImportsStaffIdOf(*st), entry, store.clock());
    store.call("reloadContext");
  }
  json out = stock::partyImportDone(kind, r);
  out["created"] = r.created;
  out["updated"] = r.updated;
  out["alreadyImported"] = r.alreadyImported;
  return out;
}

// addCustomHsCode(code, description): the business's own code, made active again with the new
// description when it had it; nothing without an open business.
json addCustomHsCode(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const std::string code(base::trim(args::textValue(args::at(arguments, 0)).value_or("")));
  const std::string description(base::trim(args::textValue(args::at(arguments, 1)).value_or("")));
  if (code.empty()) throw stock::StockError("Type the code to add.");
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw stock::StockError("HS code must be digits only.");
  }
  if (description.empty()) throw stock::StockError("Say what the code covers.");
  if (auto problem = data::textProblem("description", description)) throw stock::StockError(*problem);
  data::CoreRepository(st->ctx->db()).addCustomHsCode(*businessId, code, description);
  store.call("reloadContext");
  return nullptr;
}

// removeCustomHsCode(code): switches the business's code off.
json removeCustomHsCode(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const std::string code(base::trim(args::textValue(args::at(arguments, 0)).value_or("")));
  data::CoreRepository(st->ctx->db()).removeCustomHsCode(*businessId, code);
  store.call("reloadContext");
  return nullptr;
}

}  // namespace kestro::stock::actions
