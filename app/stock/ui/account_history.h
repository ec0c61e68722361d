// A party's account history and the corrections of a settlement. The store actions (their
// bodies in stock_actions.h) read the history of a period and one document's detail, a
// customer's projects and invoices, and correct a receipt or payment (details in place, or
// reversed and entered again). The view queries give the history dialog its figures, rows, chips,
// printed page and export, and the correction form what would change. Everything works on the
// store's open business only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::stock {

// The history of {side, partyId, from, to, currency?}: {party, currencies, currency, history,
// open} or null; throws the period's sentence when `from` is after `to`.
nlohmann::json partyHistoryOf(const state::StoreState& st, const nlohmann::json& given);
// The customer's projects, invoices and payments, or null.
nlohmann::json customerAccountOf(const state::StoreState& st, const std::string& customerId);

// "view.accountHistory" {side, partyId, name, from, to, currency, chip, openOnly};
// "view.customerAccount" {customerId}; "view.correctionForm" {c, typed}.
std::vector<std::pair<std::string, state::View>> accountHistoryViewQueries();

struct HistoryPrintRow {
  std::string date;
  std::string what;
  bool open = false;
  std::string reference;
  std::string details;
  std::int64_t amountMinor = 0;
  std::int64_t paidAtTimeMinor = 0;
  std::int64_t effectMinor = 0;
  std::int64_t balanceMinor = 0;
};
struct HistoryPrint {
  bool customer = true;
  std::string from;
  std::string to;
  std::string currency;
  std::string issuerName;
  std::string issuerTin;
  std::string prepared;  // "YYYY-MM-DD"
  std::string partyName;
  std::string partyTin;
  std::string partyVat;
  std::string partyAddress;
  std::string partyPhone;
  std::int64_t opening = 0;
  std::int64_t dealt = 0;
  std::int64_t settled = 0;
  std::int64_t closing = 0;
  std::string wording;
  std::vector<HistoryPrintRow> rows;
};
// "5 March 2026".
std::string longDate(std::string_view date);
// 1234567 → "12,345.67", -500 → "(5.00)".
std::string bracketAmount(std::int64_t cents);
// The A4 page of the account; every value escaped.
std::string accountHistoryHtml(const HistoryPrint& h);
// The export: a heading row, the opening row, one row a shown line, the closing row; every cell
// through csvCell, so no cell reaches a spreadsheet as a formula.
std::string accountHistoryCsv(const HistoryPrint& h);
// "Nothing owed either way", "They owe the business" …
std::string balanceWording(bool customer, std::int64_t closing);

}  // namespace kestro::stock
