// The Estimates screen's editor as a value: the lines being typed, the buyer and the terms, and
// what is done to them (adding a product under the merge rule, opening an estimate to edit or
// copy, the save request and the sentences after it). The page holds the draft as the JSON of
// `draftJson` and sends it back; every rule is here. Pure functions of their arguments (a new
// line's key aside); thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/contracting/estimates.h"
#include "app/data/core_repository_records.h"

namespace kestro::contracting {

struct EstimateDraftLine {
  std::string key;
  std::string productId;
  std::string quantity;  // as typed
  std::string price;     // unit price as typed, whole units and two digits
  std::int64_t discount = 0;  // cents, carried over from a quoted line
  OptText pricedIn;           // the currency of `price` when it is not the base currency
};

struct EstimateDraft {
  OptText editingId;  // none: a new estimate
  std::int64_t editingRevision = 1;
  std::string editingNumber;
  std::string editingCurrency;
  std::string name;  // the quoted-to name as typed
  OptText customerId;
  OptText customerName;  // the picked customer's name
  std::string validUntil;
  std::string leadTime;
  std::string notes;
  std::vector<EstimateDraftLine> lines;
};

nlohmann::json draftJson(const EstimateDraft& draft);
// Lenient: what is missing or of the wrong type reads empty. At most 500 lines are read.
EstimateDraft draftFromJson(const nlohmann::json& json);

// A new estimate's draft: no lines, prices held 30 days from today.
EstimateDraft newDraft(const std::string& today);

// Adds the product: a line of it in the base currency at its current selling price with no
// discount takes the quantity on; otherwise a new line at the selling price. A quantity that
// is not above 0 adds nothing.
EstimateDraft addToDraft(EstimateDraft draft, const data::Product& product, const std::string& quantityText);

struct OpenedDraft {
  EstimateDraft draft;
  int leftOff = 0;  // quoted lines whose product is gone or switched off
};
// "Edit": the quoted lines at the prices that reproduce them; "Copy": today's selling prices,
// no discounts, the base currency, prices held 30 days from today, and a new estimate on save.
// `products` are the business's products (switched-off ones included); `customers` those on file.
OpenedDraft openDraft(const Estimate& estimate, bool copy, const std::vector<data::Product>& products,
                      const std::vector<data::Customer>& customers, bool pricesIncludeVat,
                      const std::string& baseCurrency, const std::string& today);
// "<k> line is no longer sold, …" / "<k> lines are no longer sold, …"; none for 0.
OptText leftOffMessage(int leftOff);

// At least one line and every quantity above 0.
bool draftSavable(const EstimateDraft& draft);
// The `saveEstimate` argument of the draft; throws std::runtime_error with the sentence when a
// quantity or price cannot be read.
nlohmann::json draftRequest(const EstimateDraft& draft);

// What the screen says after a save of the draft answered `saved`.
std::string savedMessage(const EstimateDraft& draft, const Estimate& saved);

// A deposit percentage typed as text: above 0 and at most 100, times 100 rounded, in basis
// points; none otherwise.
std::optional<std::int64_t> depositBasisPoints(const std::string& typed);
// 3000 gives "30", 1250 "12.5".
std::string percentText(std::int64_t basisPoints);

}  // namespace kestro::contracting
