// The year's tax records over one database handle: tax years, the adjustments of the income-tax
// computation, the quarterly provisional tax payments, and the depreciation charged in a year.
// What the records mean for the computation is the income tax's; here they are only kept.
// Amounts are stored as the absolute value of the figure given, so a negative add-back cannot
// be written. Building the service does no work; built on a transaction's handle every call
// joins that transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"

namespace kestro::books {

struct StoredTaxAdjustment {
  std::string id;
  std::string description;
  std::string effect;  // "add_back" or "deduct"
  std::int64_t amountMinor = 0;
  std::string createdAt;
};

struct NewTaxAdjustment {
  std::string businessId;
  int year = 0;
  std::string currency;
  std::string description;
  std::string effect;
  std::int64_t amountMinor = 0;
};

struct QpdPayment {
  std::string id;
  int year = 0;
  std::string currency;
  std::string paidOn;
  std::int64_t amountMinor = 0;
  std::optional<std::string> reference;
  std::optional<std::string> paidFrom;
  std::optional<std::string> entryId;
  std::string createdAt;
};

struct NewQpdPayment {
  std::string businessId;
  int year = 0;
  std::string currency;
  std::string paidOn;
  std::int64_t amountMinor = 0;
  std::optional<std::string> reference;
  std::optional<std::string> paidFrom;
  std::optional<std::string> entryId;  // the payment's journal, when it was posted
};

struct TaxYear {
  std::string businessId;
  int year = 0;
  std::string currency;
  std::int64_t lossBroughtForwardMinor = 0;
  std::int64_t qpdsPaidMinor = 0;
  std::optional<std::int64_t> estimatedTaxMinor;
  std::optional<std::int64_t> turnoverMinor;
  std::optional<std::string> notes;
  std::optional<std::string> tradingBegan;  // when given on a save, written ("" as none)
};

class TaxRecordsService {
 public:
  explicit TaxRecordsService(data::DbHandle& db) : db_(db) {}
  TaxRecordsService(const TaxRecordsService&) = delete;
  TaxRecordsService& operator=(const TaxRecordsService&) = delete;

  // Debits less credits on 6200 over entries dated in the calendar year.
  std::int64_t depreciationChargedIn(const std::string& businessId, int year);

  // By effect, then creation time.
  std::vector<StoredTaxAdjustment> listTaxAdjustments(const std::string& businessId, int year,
                                                      const std::string& currency);
  std::string addTaxAdjustment(const NewTaxAdjustment& adjustment);
  void removeTaxAdjustment(const std::string& id);

  // By payment date, then creation time.
  std::vector<QpdPayment> listQpdPayments(const std::string& businessId, int year, const std::string& currency);
  std::string addQpdPayment(const NewQpdPayment& payment);
  std::optional<QpdPayment> qpdPayment(const std::string& id);
  void removeQpdPayment(const std::string& id);

  std::optional<TaxYear> getTaxYear(const std::string& businessId, int year, const std::string& currency);
  // Inserts the year, or replaces its four amounts (turnover 0 when not given) and notes.
  void saveTaxYear(const TaxYear& year);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::books
