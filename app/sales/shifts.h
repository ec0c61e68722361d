// A till's shift in figures: what it sold, what the drawer should hold in each currency, and
// the X and Z reports printed from them.
//
// The drawer holds notes and coins of more than one currency, so what it should hold is one
// figure per currency: the float (base currency) + cash taken in it − change given in it − cash
// refunds paid out in it. The Z columns of a shift keep the base currency; the Z detail keeps
// every currency. Pure functions over the repository's figures; nothing here writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/documents/receipt_print.h"
#include "app/data/database.h"

namespace kestro::sales {

struct DrawerLine {
  std::string currency;
  std::int64_t cashSales = 0;    // cash taken less change given
  std::int64_t cashRefunds = 0;  // cash handed back for refunds
  std::int64_t expected = 0;
  std::optional<std::int64_t> counted;
  std::optional<std::int64_t> variance;  // counted − expected, once counted
};

struct SalesInCurrency {
  std::string currency;
  std::int64_t count = 0;
  std::int64_t grossTotal = 0;
  std::int64_t vatTotal = 0;
};

// One person's part of a shift in the base currency: the drawer is one, the people selling
// from it may be several.
struct PersonTakings {
  std::string staffId;
  std::string name;
  std::int64_t sales = 0;
  std::int64_t gross = 0;
};

// A count of documents and their total, positive.
struct CountAndTotal {
  std::int64_t count = 0;
  std::int64_t total = 0;
};

struct ShiftFigures {
  std::string baseCurrency;
  // Completed sales invoiced in the base currency (refunds, voids and debit notes are not counted;
  // the gross takes in what debit notes charged).
  std::int64_t salesCount = 0;
  std::int64_t grossTotal = 0;
  std::int64_t vatTotal = 0;
  std::int64_t openingFloat = 0;
  std::int64_t cashSales = 0;  // base currency
  std::vector<SalesInCurrency> otherSales;  // sales invoiced in other currencies
  std::vector<DrawerLine> drawer;           // the base currency first
  bool counted = false;
  // In the base currency: the debit notes, refunds and voided sales of the shift.
  CountAndTotal debitNotes;
  CountAndTotal refunds;
  CountAndTotal voids;
  // Who sold from the drawer, in the order they first did; shown once anyone but the person who
  // opened the shift sold in it.
  std::string openedBy;
  std::vector<PersonTakings> byPerson;
  bool sharedDrawer() const;
  // EcoCash confirmed since the shift opened, per currency, and how many of those no sale took.
  std::map<std::string, std::int64_t> ecocashByCurrency;
  std::int64_t ecocashOrphaned = 0;

  const DrawerLine* drawerIn(const std::string& currency) const;
  bool balanced() const;  // counted, and no currency over or short
};

// The shift's figures; `counted` per currency (a currency the drawer should hold but that was
// not given counts as 0 once anything was counted). Empty `counted`: not counted yet.
ShiftFigures shiftTotals(data::DbHandle& db, const std::string& shiftId, const std::string& baseCurrency,
                         std::int64_t openingFloat, const std::map<std::string, std::int64_t>& counted = {});

nlohmann::json shiftFiguresJson(const ShiftFigures& f);
// The figures stored with a Z: the base columns and the detail's "drawer" and "otherSales".
ShiftFigures shiftFiguresFromZ(const std::string& baseCurrency, std::int64_t openingFloat, std::int64_t salesCount,
                               std::int64_t grossTotal, std::int64_t vatTotal, std::int64_t cashSales,
                               const std::string& detailJson, std::optional<std::int64_t> counted);

struct ShiftReportContext {
  std::string businessName;
  std::string branchName;
  std::string cashierName;
  std::string tillLabel;
  std::string openedAt;  // ISO instants
  std::optional<std::string> closedAt;
  std::optional<std::string> closedByName;
  std::optional<std::string> varianceApprovedByName;
  bool recomputed = false;
  bool reprint = false;  // printed again from the shift's stored Z
  std::optional<std::string> fiscalClose;  // the fiscal close sentence noted on the Z
};

enum class ShiftReportKind { X, Z };
documents::PrintReport shiftReport(ShiftReportKind kind, const ShiftFigures& figures, const ShiftReportContext& context);

// The shift's debit notes, voided sales and refunds that happened, labelled ("Debit notes",
// "Voided sales", "Refunds"), and their text "<count> · <amount>".
std::vector<std::pair<std::string, CountAndTotal>> correctionRows(const ShiftFigures& figures);
std::string countAndMoney(const CountAndTotal& c, const std::string& currency);
// "3 sales · $12.00", "1 sale · $4.00".
std::string personTakingsText(const PersonTakings& p, const std::string& currency);

// "Drawer balanced", "Drawer over by $5.00", "Drawer short by $5.00" and so on per currency.
std::string drawerSentence(const ShiftFigures& figures);

}  // namespace kestro::sales
