// Estimates (quotations): the record, the rules on numbering, status, expiry, editing,
// revisions and conversion as pure functions, and `EstimatesService`, the persistence over one
// database handle.
//
// An estimate moves no stock, posts nothing and takes no fiscal number; its prices are frozen
// as quoted. "expired" is never stored: it is read from `valid_until` against today. Building
// the service does no work; it keeps a reference to the handle (the database or a
// transaction's), which must outlive it. The pure functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"

namespace kestro::contracting {

using OptText = std::optional<std::string>;

inline constexpr std::string_view ESTIMATE_PREFIX = "EST";

struct EstimateLine {
  OptText productId;  // none only on lines that came without one
  std::string name;   // the product's name when quoted
  OptText hsCode;
  std::int64_t quantityMilli = 0;
  std::int64_t unitPrice = 0;  // line total ÷ quantity, rounded; the line total at quantity 0
  std::optional<std::int64_t> cartUnitPrice;  // the till's unit price, in the estimate's currency
  std::int64_t discount = 0;
  std::string vatCode = "standard";
  std::int64_t lineTotal = 0;  // VAT included
  std::int64_t vatAmount = 0;
  friend bool operator==(const EstimateLine&, const EstimateLine&) = default;
};

struct Estimate {
  std::string id;
  std::string businessId;
  std::string branchId;
  OptText tillId;
  OptText staffId;  // who wrote it
  std::string number;
  OptText customerId;
  OptText customerName;
  std::string currency;
  std::vector<EstimateLine> lines;
  std::int64_t subtotalMinor = 0;  // excluding VAT
  std::int64_t vatMinor = 0;
  std::int64_t totalMinor = 0;
  OptText notes;
  OptText validUntil;  // "YYYY-MM-DD", the last day the prices are held
  OptText leadTime;
  std::string status = "open";  // open, accepted or declined
  OptText convertedSaleId;
  OptText createdAt;
  OptText updatedAt;
  std::int64_t revision = 1;
  friend bool operator==(const Estimate&, const Estimate&) = default;
};

struct EstimateRevision {
  std::int64_t revision = 1;
  OptText savedAt;
  OptText savedBy;
  OptText savedByName;
  Estimate estimate;  // the snapshot as it stood
};

struct EstimateChange {
  std::string field;
  std::string from;
  std::string to;
  friend bool operator==(const EstimateChange&, const EstimateChange&) = default;
};

struct EstimateCartPrice {
  std::int64_t unitPrice = 0;
  std::int64_t discount = 0;
  friend bool operator==(const EstimateCartPrice&, const EstimateCartPrice&) = default;
};

// --- The record as JSON (snake_case columns, `lines` in camelCase) ---

nlohmann::json estimateLineJson(const EstimateLine& line);
nlohmann::json estimateJson(const Estimate& estimate);
// Lenient: missing amounts read 0, a missing status "open", a missing revision 1, lines that
// are not a list none. Throws std::invalid_argument when `json` is not an object.
Estimate estimateFromJson(const nlohmann::json& json);
// A stored `estimate` row, read as leniently.
Estimate estimateFromRow(const data::Row& row);

// --- Rules ---

// "EST-000014": the prefix, a hyphen and n (at least 1) padded to six digits, more past 999999.
std::string estimateNumber(std::int64_t n, std::string_view prefix = ESTIMATE_PREFIX);
// The stored status, except that an open one whose valid-until date is before today is "expired".
std::string effectiveStatus(const Estimate& estimate, std::string_view today);
// The valid-until date is set and before today, whatever the status.
bool estimateLapsed(const Estimate& estimate, std::string_view today);
// The calendar date `days` after `date` ("YYYY-MM-DD"). Throws data::InvalidValue for a bad date.
std::string defaultValidUntil(std::string_view date, int days = 30);
// "Open", "Accepted", "Declined", "Expired" (the status itself for any other).
std::string estimateStatusLabel(std::string_view status);
// Why the estimate can no longer be edited, or none.
OptText estimateLockedReason(const Estimate& estimate, std::string_view today);
// Why it cannot be rung up, or none. An expired estimate can be.
OptText estimateConversionProblem(const Estimate& estimate);
// The cart unit price and discount that reproduce the quoted line to the cent.
EstimateCartPrice cartPriceForEstimateLine(const EstimateLine& line, bool pricesIncludeVat);
// The field-by-field differences from `before` to `after`, in the fixed order.
std::vector<EstimateChange> estimateRevisionChanges(const Estimate& before, const Estimate& after);
// "Revision <n>, <date>" above revision 1; none for revision 1 or an unreadable time.
OptText revisionLabel(std::int64_t revision, const OptText& updatedAt);

// --- Persistence ---

class EstimatesService {
 public:
  explicit EstimatesService(data::DbHandle& db) : db_(db) {}
  EstimatesService(const EstimatesService&) = delete;
  EstimatesService& operator=(const EstimatesService&) = delete;

  // Takes the business's next number (1 when unset) and stores the one after. Run it in the
  // transaction that saves the estimate, so a refused save uses no number.
  std::string allocateNumber(const std::string& businessId);
  // Inserts, or on an existing id updates what may change; the number, business, branch, till,
  // writer and creation time of a stored estimate never change.
  void save(const Estimate& estimate);
  // Keeps the estimate's current revision as a copy; one already kept is left as it is.
  void keepRevision(const Estimate& estimate, const OptText& staffId);
  // The kept copies in revision order; a copy that cannot be read is left out.
  std::vector<EstimateRevision> revisions(const std::string& estimateId);
  // The newest by creation time, at most `limit`.
  std::vector<Estimate> list(const std::string& businessId, int limit = 200);
  std::optional<Estimate> get(const std::string& id);
  // Sets the status and `updated_at`; a sale id given is linked only when none is linked yet
  // (an existing link is never cleared nor replaced). Answers whether the row is linked to
  // `convertedSaleId` afterwards (true when none was given and the row exists).
  bool setStatus(const std::string& id, const std::string& status, const OptText& convertedSaleId = std::nullopt);
  // Deletes the estimate and its copies unless it was ever converted. Answers whether it did.
  bool remove(const std::string& id);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::contracting
