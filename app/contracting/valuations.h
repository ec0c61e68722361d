// A contract's valuations and payment certificates: the rows and their lines, the withholding
// tax an employer deducts from a certificate's invoice, the figures of a certificate worked from
// the bill (never stored until it is certified, then frozen on its row), the retention position,
// and the journals a certificate posts.
//
// `ValuationsService` keeps a reference to the handle (the database or a transaction's), which
// must outlive it, and checks no rule. Everything else is pure but `loadFiguresBasis`, which
// reads through the handle given.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/journal_draft.h"
#include "app/contracting/boq_pricing.h"
#include "app/contracting/contracts.h"
#include "app/data/database.h"

namespace kestro::contracting {

struct Valuation {
  std::string id;
  std::string contractId;
  std::int64_t number = 1;
  std::string kind = "interim";  // interim, advance or release
  std::string valuedTo;
  std::string status = "draft";  // draft, valued, certified or cancelled
  std::int64_t materialsMinor = 0;
  std::int64_t releaseMinor = 0;
  OptText certifiedOn;
  OptText certifiedBy;
  OptInt grossToDateMinor;
  OptInt retentionToDateMinor;
  OptInt advanceToDateMinor;
  OptInt netToDateMinor;
  OptInt dueMinor;
  OptInt vatMinor;
  OptText saleId;
  OptText accrualEntryId;
  OptText entryId;
  OptText notes;
  std::string createdAt;
  OptText createdBy;
};

struct ValuationLine {
  std::string valuationId;
  OptText boqLineId;
  OptText variationId;
  OptInt qtyDoneMilli;
  OptInt pctDoneBp;
};

struct WhtSuffered {
  std::string id;
  std::string businessId;
  std::string contractId;
  std::string saleId;
  std::string receivedOn;
  std::int64_t amountMinor = 0;
  OptText certificateNo;
  std::string entryId;
  OptText createdBy;
};

struct CertificateItem {
  std::string ref;
  std::string description;
  OptText unit;
  OptInt billQtyMilli;
  OptInt rateMinor;
  OptInt doneQtyMilli;
  OptInt doneBp;
  std::int64_t valueMinor = 0;
  bool over = false;
};

struct CertificateIncrement {
  std::int64_t grossMinor = 0;
  std::int64_t retentionMinor = 0;
  std::int64_t advanceMinor = 0;
};

struct CertificateFigures {
  std::int64_t billMinor = 0;
  std::int64_t variationsMinor = 0;
  std::int64_t materialsMinor = 0;
  std::int64_t grossMinor = 0;
  std::int64_t retentionMinor = 0;
  bool retentionCapped = false;
  std::int64_t advanceMinor = 0;
  std::int64_t netMinor = 0;
  std::int64_t previousNetMinor = 0;
  std::int64_t dueMinor = 0;
  std::int64_t vatMinor = 0;
  std::int64_t totalMinor = 0;
  std::vector<CertificateItem> items;
  CertificateIncrement increment;
};

struct RetentionPosition {
  std::int64_t heldMinor = 0;
  std::int64_t releasedMinor = 0;
  std::int64_t outstandingMinor = 0;
  std::int64_t nextReleaseMinor = 0;
  OptText nextReleaseIs;  // practical or defects
};

inline constexpr std::array<CodeLabel, 3> CERTIFICATE_KINDS = {{
    {"interim", "IPC"},
    {"advance", "Advance"},
    {"release", "Retention release"},
}};
inline constexpr const char* CONTRACT_WORK_SKU = "KESTRO-CONTRACT-WORK";

class ValuationsService {
 public:
  explicit ValuationsService(data::DbHandle& db) : db_(db) {}
  ValuationsService(const ValuationsService&) = delete;
  ValuationsService& operator=(const ValuationsService&) = delete;

  // By number.
  std::vector<Valuation> valuations(const std::string& contractId);
  std::optional<Valuation> valuation(const std::string& id);
  // Of every valuation of the contract: by the valuations' number, each one's lines in the order
  // they were written.
  std::vector<ValuationLine> valuationLines(const std::string& contractId);
  // The certification, to-date, invoice and entry columns start null.
  void insertValuation(const Valuation& v, const OptText& staffId);
  void updateValuation(const Valuation& v);
  void replaceValuationLines(const std::string& valuationId, const std::vector<ValuationLine>& lines);
  // One past the highest number of the contract's valuations, cancelled ones counted.
  std::int64_t nextNumber(const std::string& contractId);
  // By date received.
  std::vector<WhtSuffered> whtSuffered(const std::string& contractId);
  std::int64_t whtSufferedOn(const std::string& saleId);
  void insertWhtSuffered(const WhtSuffered& w);

 private:
  data::DbHandle& db_;
};

// The contract's own basis, else the business's, else certificate.
std::string revenueBasis(const Contract& contract, const OptText& businessSetting);

std::int64_t itemValueToDate(const OptInt& itemAmountMinor, const OptInt& itemRateMinor, const ValuationLine& line);

struct FiguresInput {
  const Contract& contract;
  const Valuation& valuation;
  std::span<const ValuationLine> lines;  // the valuation's own, in order
  const WorkedBoq& bill;
  const std::vector<Variation>& variations;
  const std::vector<VariationLine>& variationLines;
  const std::vector<Valuation>& previous;  // certified, before this one
  std::optional<std::int64_t> vatBp;
};
CertificateFigures certificateFigures(const FiguresInput& in);
// One line that counts towards a certificate: its bill item, else its approved variation.
struct ValuedLine {
  const ValuationLine& line;
  const WorkedItem* item;
  const Variation* variation;
  std::int64_t valueMinor;
  bool over;
};
// The same figures with `items` left empty: each line that counts is handed to `onItem`, in
// order, for a caller that keeps its items in a form of its own.
CertificateFigures certificateTotals(const FiguresInput& in, const std::function<void(const ValuedLine&)>& onItem);
// The item a valued line makes.
CertificateItem certificateItem(const ValuedLine& l);

RetentionPosition retentionPosition(const Contract& contract, const std::vector<Valuation>& valuations);

// The last certified interim certificate among those given; none when there is none.
const Valuation* lastCertifiedInterim(const std::vector<Valuation>& valuations);

// What every certificate of a contract is worked from: its bill worked at the prices the
// contract was made at, and its variations.
struct FiguresBasis {
  WorkedBoq bill;
  std::vector<Variation> variations;
  std::vector<VariationLine> variationLines;
};
// None when the contract's bill of quantities is gone.
std::optional<FiguresBasis> loadFiguresBasis(data::DbHandle& db, const Contract& contract);
// The figures of one interim valuation among all the contract's, from its own lines; the
// advance is recovered only once an advance certificate has been certified. With `onItem`, its
// items go there as `certificateTotals` hands them.
CertificateFigures figuresOf(const FiguresBasis& basis, const Contract& contract, const Valuation& valuation,
                             const std::vector<Valuation>& all, std::span<const ValuationLine> ownLines,
                             std::optional<std::int64_t> vatBp,
                             const std::function<void(const ValuedLine&)>& onItem = {});
// The lines of one valuation among many.
std::vector<ValuationLine> linesOf(const std::vector<ValuationLine>& lines, const std::string& valuationId);

// "IPC 4", "Advance", "Retention release".
std::string certificateLabel(const Valuation& v);

// The journals; null when they would have no line. A positive amount is a debit.
struct CertificateJournalInput {
  std::string date;
  std::string memo;
  std::string valuationId;
  OptText branchId;
  std::string basis;
  std::int64_t grossMinor = 0;
  std::int64_t retentionMinor = 0;
  std::int64_t advanceMinor = 0;
  std::int64_t dueMinor = 0;
};
std::optional<books::JournalDraft> certificateJournal(const CertificateJournalInput& in);
std::optional<books::JournalDraft> advanceJournal(const std::string& date, const std::string& memo,
                                                  const std::string& valuationId, const OptText& branchId,
                                                  std::int64_t amount);
std::optional<books::JournalDraft> releaseJournal(const std::string& date, const std::string& memo,
                                                  const std::string& valuationId, const OptText& branchId,
                                                  std::int64_t amount);
std::optional<books::JournalDraft> whtSufferedJournal(const std::string& date, const std::string& memo,
                                                      const std::string& saleId, const OptText& branchId,
                                                      std::int64_t amount);
// Work valued: debit the contract asset, credit sales; a negative amount turns both round.
std::optional<books::JournalDraft> valuingJournal(const std::string& date, const std::string& memo,
                                                  const std::string& valuationId, const OptText& branchId,
                                                  std::int64_t amount);


nlohmann::json toJson(const Valuation& v);
nlohmann::json toJson(const ValuationLine& l);
nlohmann::json toJson(const WhtSuffered& w);
nlohmann::json toJson(const CertificateFigures& f);
nlohmann::json toJson(const RetentionPosition& r);

}  // namespace kestro::contracting
