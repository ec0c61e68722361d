// Tenderers' priced copies of a bill of quantities: the rows read from a tenderer's workbook,
// matched to the bill's own items, kept as the tenderer wrote them, and compared item by item on
// corrected figures (each item at the bill's quantity times the tenderer's own rate), so an
// arithmetic slip is shown and put to the tenderer rather than taken on trust.
//
// Everything here is pure but `BoqTenderService`, which reads and writes the two tender tables
// through the handle given (the database or a transaction's) and checks nothing: the actions do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_records.h"
#include "app/contracting/boq_workbook.h"
#include "app/data/database.h"

namespace kestro::contracting {

struct BoqTender {
  std::string id;
  std::string boqId;
  std::string tenderer;
  OptText sourceFile;
  std::string receivedOn;
  OptInt statedTotalMinor;
  std::string createdAt;
  OptText createdBy;
};

struct BoqTenderRate {
  std::string tenderId;
  std::string lineId;
  OptInt rateMinor;
  OptInt statedAmountMinor;
};

// One priced item as the tenderer's workbook gives it.
struct TenderRow {
  std::string ref;
  std::int64_t billNumber = 0;
  std::string description;
  OptInt rateMinor;
  OptInt statedAmountMinor;
};

struct TenderMatch {
  std::vector<BoqTenderRate> rates;  // tenderId left empty
  std::vector<std::string> unmatched;
};

struct TenderCell {
  OptInt rateMinor;
  OptInt amountMinor;  // corrected: the bill's quantity times the tenderer's rate
  OptInt statedAmountMinor;
  bool arithmetic = false;
  OptText outlier;  // high or low
};

struct TenderComparisonRow {
  const WorkedItem* item = nullptr;  // into the worked bill compared
  std::vector<TenderCell> cells;     // in tender order
};

struct TenderStanding {
  BoqTender tender;
  std::int64_t correctedMinor = 0;
  OptInt statedMinor;
  OptInt differenceMinor;
  std::int64_t arithmeticErrors = 0;
  std::int64_t outliers = 0;
  std::int64_t notPriced = 0;
  std::int64_t rank = 0;
};

struct TenderComparison {
  std::vector<TenderComparisonRow> rows;
  std::vector<TenderStanding> standings;  // in tender order; `rank` gives the order of merit
};

class BoqTenderService {
 public:
  explicit BoqTenderService(data::DbHandle& db) : db_(db) {}
  BoqTenderService(const BoqTenderService&) = delete;
  BoqTenderService& operator=(const BoqTenderService&) = delete;

  // By created_at.
  std::vector<BoqTender> tenders(const std::string& boqId);
  std::vector<BoqTenderRate> tenderRates(const std::string& boqId);
  std::optional<BoqTender> tender(const std::string& tenderId);
  // The staff id given becomes created_by.
  void insertTender(const BoqTender& tender, const OptText& staffId, const std::vector<BoqTenderRate>& rates);
  void deleteTender(const std::string& tenderId);

 private:
  data::DbHandle& db_;
};

// Lower case, each run of anything but a to z and 0 to 9 one space, trimmed.
std::string normaliseText(std::string_view text);

// The workbook's items worked under the bill's own header with the workbook's section number, so
// letters left out of the tenderer's copy are given exactly as the bill gives them.
std::vector<TenderRow> tenderRowsFromWorkbook(const ParsedWorkbook& parsed, const BoqHeader& header);

TenderMatch matchTenderRates(const WorkedBoq& worked, const std::vector<TenderRow>& rows);

// Tenders in the order given (created_at); the rows point into `worked`, which must outlive it.
TenderComparison compareTenders(const WorkedBoq& worked, const std::vector<BoqTender>& tenders,
                                const std::vector<BoqTenderRate>& rates);

nlohmann::json toJson(const BoqTender& t);
nlohmann::json toJson(const BoqTenderRate& r);
nlohmann::json toJson(const TenderComparison& c);

}  // namespace kestro::contracting
