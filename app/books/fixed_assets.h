// The fixed-asset register over one database handle: asset classes, assets and the monthly
// depreciation charges, and the one write that charges a month (journal, charge rows and the
// assets' accumulated figures together).
//
// Building the service does no work; the handle must outlive it, and built on a transaction's
// handle every call joins that transaction. The register is what was posted: `accumulatedMinor`
// moves only with a charge or a split, never by recomputation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/books/depreciation.h"
#include "app/books/journal_draft.h"
#include "app/data/database.h"

namespace kestro::books {

struct AssetClassRow {
  std::string id;
  std::string name;
  std::int64_t depreciationBp = 0;
  std::string method = "straight_line";
  std::int64_t initialAllowanceBp = 0;
  std::int64_t annualAllowanceBp = 0;
  std::optional<std::int64_t> costCapMinor;
};
DepreciationClass depreciationClassOf(const AssetClassRow& row);

struct FixedAssetRow {
  std::string id;
  std::string businessId;
  std::optional<std::string> branchId;
  std::optional<std::string> assetClassId;
  std::string description;
  std::int64_t costMinor = 0;
  std::int64_t residualMinor = 0;
  std::string currency = "USD";
  std::string acquiredOn;
  std::optional<std::string> broughtIntoUse;
  std::optional<std::string> supplierName;
  std::optional<std::string> invoiceRef;
  std::int64_t businessUseBp = 10000;
  std::optional<std::string> disposedOn;
  std::optional<std::int64_t> disposalProceedsMinor;
  std::int64_t accumulatedMinor = 0;
  std::optional<std::string> notes;
  std::string createdAt;
  std::optional<std::string> allowanceKind;
  bool electedSia = false;
  std::optional<std::string> paidFrom;
  std::optional<std::string> supplierId;
  std::optional<std::string> splitFrom;
};
DepreciableAsset depreciableAssetOf(const FixedAssetRow& row);

struct ChargedLine {
  std::string assetId;
  std::int64_t chargeMinor = 0;
  std::int64_t accumulatedMinor = 0;  // after the charge
};

struct AssetSplit {
  std::string assetId;
  std::string partId;
  std::int64_t qty = 0;
  std::int64_t of = 0;
  std::string description;
  std::optional<std::string> notes;
};

struct SplitPart {
  std::int64_t costMinor = 0;
  std::int64_t residualMinor = 0;
  std::int64_t accumulatedMinor = 0;
};

class FixedAssetService {
 public:
  explicit FixedAssetService(data::DbHandle& db) : db_(db) {}
  FixedAssetService(const FixedAssetService&) = delete;
  FixedAssetService& operator=(const FixedAssetService&) = delete;

  // The active classes of the business, by name.
  std::vector<AssetClassRow> listAssetClasses(const std::string& businessId);
  // Every asset of the business, disposed ones included, by acquired date then description.
  std::vector<FixedAssetRow> listFixedAssets(const std::string& businessId);
  std::optional<FixedAssetRow> fixedAssetById(const std::string& id);
  // Inserts the row, or updates an existing one's class, description, cost, residual, dates,
  // supplier name, invoice reference, business use, disposal, notes, allowance kind and
  // election (never its currency, branch, accumulated figure or creation time).
  void upsertFixedAsset(const FixedAssetRow& row);
  void setAssetFunding(const std::string& assetId, const std::optional<std::string>& paidFrom,
                       const std::optional<std::string>& supplierId);
  void recordDisposal(const std::string& assetId, const std::string& date, std::int64_t proceedsMinor);
  // Splits part of an asset off as a new row, in the caller's transaction. Throws
  // AccountingError with a sentence for an asset gone or a part that is not a part.
  SplitPart splitFixedAsset(const AssetSplit& split);
  // The periods ("YYYY-MM") holding any charge of the business, ascending; of one currency's
  // assets when given.
  std::vector<std::string> depreciationPeriods(const std::string& businessId,
                                               const std::optional<std::string>& currency = std::nullopt);
  // In one transaction: posts the draft, writes one charge row a line with one shared time, and
  // sets each asset's accumulated figure. Answers the journal entry's id.
  std::string recordDepreciation(const std::string& businessId, const std::string& period,
                                 const std::vector<ChargedLine>& lines, const JournalDraft& draft,
                                 const std::optional<std::string>& staffId);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::books
