// Stock taken from the shop's shelves for one of the business's contracts, on an issue note, and
// stock brought back unused on a return note. Not a sale: no fiscal invoice and no VAT. Stock
// leaves the shelves at the till's own cost, drawn from the cost layers as a sale draws them,
// and the issue posts Dr Contract Materials, Cr Inventory; a return gives back to the layers the
// issue line drew on and reverses that posting for the value restored.
//
// Both writes are domain functions over the transaction's handle: every check is made inside it,
// the note's number is taken inside it, and a refusal is a sentence that leaves nothing written.
// The caller refreshes the store's stock figures after the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/plant/equipment_writes.h"

namespace kestro::plant {

struct StockIssueLineInput {
  std::string productId;
  Typed qtyMilli;
};

// `StockIssueInput`.
struct StockIssueInput {
  std::string contractId;
  std::optional<std::int64_t> billNo;
  std::string date;
  std::string collectedBy;
  std::string notes;
  std::vector<StockIssueLineInput> lines;
};

struct StockReturnLineInput {
  std::string issueLineId;
  Typed qtyMilli;
};

struct StockReturnInput {
  std::string date;
  std::vector<StockReturnLineInput> lines;
};

struct StockIssueResult {
  bool ok = false;
  std::string id;
  std::string number;
  std::int64_t costMinor = 0;
  std::string error;

  static StockIssueResult refused(std::string sentence) {
    StockIssueResult r;
    r.error = std::move(sentence);
    return r;
  }
};

StockIssueResult createStockIssue(data::DbHandle& tx, const PlantScope& scope, const StockIssueInput& in);
StockIssueResult returnStockIssue(data::DbHandle& tx, const PlantScope& scope, const std::string& issueId,
                                  const StockReturnInput& in);

}  // namespace kestro::plant
