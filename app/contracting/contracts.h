// Contracts made from priced bills of quantities: the contract rows and their cover (guarantees
// and insurance), variations with their priced lines, subcontracts and the payments to
// subcontractors; the terms a new contract starts with; and the sums and warnings worked from
// them, which are never stored.
//
// `ContractsService` keeps a reference to the handle (the database or a transaction's), which
// must outlive it. It checks no rule: the store actions decide, this stores. The free functions
// are pure.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/contracting/boq_records.h"
#include "app/data/database.h"

namespace kestro::contracting {

struct Contract {
  std::string id;
  std::string businessId;
  std::string number;
  std::string title;
  std::string boqId;
  std::string revisionId;
  OptText customerId;
  OptText qsName;
  OptText architectName;
  OptText conditions;
  std::int64_t contractSumMinor = 0;
  std::string currency = "USD";
  std::string status = "signed";  // signed, on_site, practical, final or cancelled
  OptText possessionOn;
  OptText commencementOn;
  OptText completionDueOn;
  OptText practicalOn;
  std::int64_t defectsMonths = 6;
  std::int64_t retentionBp = 1000;
  std::int64_t retentionLimitBp = 500;
  std::int64_t releaseAtPracticalBp = 5000;
  std::int64_t advanceBp = 0;
  std::int64_t advanceRecoveryBp = 0;
  std::int64_t ldPerDayMinor = 0;
  OptText revenueBasis;  // certificate, completion, or none for the business's own setting
  OptInt markupBp;
  std::int64_t paymentDays = 21;
  OptText notes;
  std::string createdAt;
  OptText createdBy;
  std::int64_t version = 1;
};

struct ContractCover {
  std::string id;
  std::string contractId;
  std::string kind;  // performance_guarantee, advance_guarantee, insurance or other
  std::string description;
  OptText provider;
  OptText reference;
  OptInt amountMinor;
  OptText expiresOn;
};

struct Variation {
  std::string id;
  std::string contractId;
  std::int64_t number = 1;
  std::string title;
  OptText instruction;
  OptText instructedOn;
  std::string status = "proposed";  // proposed, approved, rejected or withdrawn
  OptText decidedOn;
  OptText decidedBy;
  OptText notes;
  std::string createdAt;
  OptText createdBy;
};

struct VariationLine {
  std::string id;
  std::string variationId;
  std::int64_t sort = 1;
  std::string kind;  // bill, new or daywork
  OptText boqLineId;
  std::string description;
  OptText unit;
  std::int64_t qtyMilli = 0;  // negative omits work
  std::int64_t rateMinor = 0;
};

struct Subcontract {
  std::string id;
  std::string contractId;
  std::int64_t number = 1;
  std::string supplierId;
  std::string title;
  std::vector<std::int64_t> billNumbers;  // ascending, without repeats
  std::int64_t sumMinor = 0;
  std::int64_t retentionBp = 500;
  std::string status = "let";  // let, complete or cancelled
  std::string createdAt;
  OptText createdBy;
};

struct SubcontractPayment {
  std::string id;
  std::string subcontractId;
  std::int64_t number = 1;
  std::string paidOn;
  std::int64_t grossMinor = 0;
  std::int64_t retentionMinor = 0;
  std::int64_t whtMinor = 0;
  std::int64_t netMinor = 0;
  std::string paidFrom;  // cash, bank or mobile
  OptText reference;
  bool clearanceValid = false;
  std::string entryId;
  std::string createdAt;
  OptText createdBy;
};

// A supplier's tax clearance as it stands on the supplier record.
struct Clearance {
  std::string supplierId;
  std::string name;
  OptText number;
  OptText from;
  OptText to;
  bool never = false;
};

struct ContractSums {
  std::int64_t contractMinor = 0;
  std::int64_t approvedMinor = 0;
  std::int64_t proposedMinor = 0;  // not counted in the adjusted sum
  std::int64_t adjustedMinor = 0;
  std::int64_t retentionLimitMinor = 0;
  std::int64_t advanceMinor = 0;
};

struct Attention {
  std::string tone;  // bad or warn
  std::string text;
};

// The terms every new contract starts with.
struct ContractTerms {
  std::int64_t retentionBp;
  std::int64_t retentionLimitBp;
  std::int64_t releaseAtPracticalBp;
  std::int64_t advanceBp;
  std::int64_t advanceRecoveryBp;
  std::int64_t defectsMonths;
  std::int64_t ldPerDayMinor;
};
inline constexpr ContractTerms CONTRACT_DEFAULTS{1000, 500, 5000, 0, 0, 6, 0};

struct CodeLabel {
  std::string_view code;
  std::string_view label;
};
inline constexpr std::array<CodeLabel, 5> CONTRACT_STAGES = {{
    {"signed", "Signed"},
    {"on_site", "On site"},
    {"practical", "Practical completion"},
    {"final", "Final account"},
    {"cancelled", "Cancelled"},
}};
inline constexpr std::array<CodeLabel, 4> COVER_KINDS = {{
    {"performance_guarantee", "Performance guarantee"},
    {"advance_guarantee", "Advance payment guarantee"},
    {"insurance", "Insurance"},
    {"other", "Other"},
}};
inline constexpr std::array<CodeLabel, 4> VARIATION_STATUSES = {{
    {"proposed", "Proposed"},
    {"approved", "Approved"},
    {"rejected", "Rejected"},
    {"withdrawn", "Withdrawn"},
}};
inline constexpr std::array<CodeLabel, 3> VARIATION_LINE_KINDS = {{
    {"bill", "Bill rate"},
    {"new", "New rate"},
    {"daywork", "Dayworks"},
}};
inline constexpr std::array<CodeLabel, 3> SUBCONTRACT_STATUSES = {{
    {"let", "Let"},
    {"complete", "Complete"},
    {"cancelled", "Cancelled"},
}};

// The label of a code in one of the tables above; none when the code is not in it.
template <std::size_t N>
std::optional<std::string> labelOf(const std::array<CodeLabel, N>& table, std::string_view code) {
  for (const auto& [c, label] : table) {
    if (c == code) return std::string(label);
  }
  return std::nullopt;
}

class ContractsService {
 public:
  explicit ContractsService(data::DbHandle& db) : db_(db) {}
  ContractsService(const ContractsService&) = delete;
  ContractsService& operator=(const ContractsService&) = delete;

  // By number descending.
  std::vector<Contract> list(const std::string& businessId);
  std::optional<Contract> get(const std::string& id);
  // The first contract made from the bill that is not cancelled.
  std::optional<Contract> forBoq(const std::string& boqId);
  std::string nextNumber(const std::string& businessId);
  // Every column but the markup and the payment days, which take their defaults; version 1.
  void insert(const Contract& contract);
  // False, writing nothing, when the row is gone or its version is not the record's; else writes
  // the changeable terms, stamps the change and raises the version.
  bool update(const Contract& contract, const OptText& staffId);

  // By expiry, undated first.
  std::vector<ContractCover> cover(const std::string& contractId);
  // Inserts, or on an existing id replaces what it says.
  void saveCover(const ContractCover& cover);
  void deleteCover(const std::string& id);
  std::optional<ContractCover> coverById(const std::string& id);

  // By number.
  std::vector<Variation> variations(const std::string& contractId);
  std::optional<Variation> variation(const std::string& id);
  // By variation id, then sort.
  std::vector<VariationLine> variationLines(const std::string& contractId);
  void insertVariation(const Variation& variation, const OptText& staffId);
  // Title, instruction, its date, status, decision and notes.
  void updateVariation(const Variation& variation);
  void replaceVariationLines(const std::string& variationId, const std::vector<VariationLine>& lines);

  // With a contract id, its subcontracts by number; with an empty one, every subcontract of the
  // business's contracts by contract number, then number.
  std::vector<Subcontract> subcontracts(const std::string& contractId, const std::string& businessId);
  // Inserts, or on an existing id replaces the supplier, title, bills, sum, retention and status.
  void saveSubcontract(const Subcontract& subcontract, const OptText& staffId);
  std::optional<Subcontract> subcontract(const std::string& id);
  // Of all the contract's subcontracts, by date, then number.
  std::vector<SubcontractPayment> subcontractPayments(const std::string& contractId);
  std::int64_t paymentCount(const std::string& subcontractId);
  void insertSubcontractPayment(const SubcontractPayment& payment);

  // Every active supplier of the business, by name, with its clearance.
  std::vector<Clearance> clearances(const std::string& businessId);
  // The supplier's clearance when it is an active supplier of the business.
  std::optional<Clearance> activeSupplier(const std::string& businessId, const std::string& supplierId);
  // The clearance of a supplier, active or not; none when there is no such supplier.
  std::optional<Clearance> clearanceOf(const std::string& supplierId);
  void saveClearance(const std::string& supplierId, const OptText& number, const OptText& from, const OptText& to,
                     bool never);

 private:
  data::DbHandle& db_;
};

// value × bp ÷ 10000, halves toward +infinity.
std::int64_t shareOf(std::int64_t value, std::int64_t bp);
// Quantity × rate ÷ 1000, halves away from zero: an omission is negative.
std::int64_t contractLineAmount(const VariationLine& line);
ContractSums contractSums(const Contract& contract, const std::vector<Variation>& variations,
                          const std::vector<VariationLine>& lines);
// Whole days from one date to the other; 0 when either is not a date.
std::int64_t daysBetween(std::string_view from, std::string_view to);
// The same day so many months on, or the last day of a shorter month. The text as given when
// it is not a date.
std::string addMonths(std::string_view date, std::int64_t months);
// From practical completion, else completion due, by the defects months; none without either.
OptText defectsEnd(const Contract& contract);
std::vector<Attention> coverWarnings(const Contract& contract, const std::vector<ContractCover>& cover,
                                     std::string_view today);
bool clearanceValid(std::string_view date, const OptText& from, const OptText& to, bool never);
std::int64_t whtDue(std::int64_t grossMinor, bool clearanceIsValid, std::int64_t whtBp, std::int64_t thresholdMinor);
// "CON-" and the number with at least six digits.
std::string contractNumber(std::int64_t n);

nlohmann::json toJson(const Contract& c);
nlohmann::json toJson(const ContractCover& c);
nlohmann::json toJson(const Variation& v);
nlohmann::json toJson(const VariationLine& l);
nlohmann::json toJson(const Subcontract& s);
nlohmann::json toJson(const SubcontractPayment& p);
nlohmann::json toJson(const Clearance& c);
nlohmann::json toJson(const ContractSums& s);
nlohmann::json toJson(const Attention& a);

}  // namespace kestro::contracting
