// The tax service (`tax` in the service registry): the reads behind the VAT return and the VAT
// schedules, from the fiscal documents, the purchases and the bad-debt records.
//
// A TaxService holds only the database handle it was built on; building it does no work. It
// only reads. Periods are inclusive local dates "YYYY-MM-DD"; amounts are integer cents in the
// document's own currency, signed as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/fiscal/vat_return.h"

namespace kestro::fiscal {

// One sale of the VAT schedules, in its own currency.
struct SaleVatRow {
  std::string id;
  std::string timestamp;
  std::string currency;
  std::string status;
  std::optional<std::string> originalSaleId;
  std::string invoiceNo;
  std::string customerName;
  std::string customerVatNumber;
  std::int64_t standard = 0;
  std::int64_t standardVat = 0;
  std::int64_t zero = 0;
  std::int64_t exempt = 0;
  std::string receiptType;  // of its first fiscal document; empty without one
  std::optional<std::int64_t> receiptVat;  // declared on its fiscal document; none without tax groups
};

struct BadDebtRecoveries {
  std::int64_t outputTaxCents = 0;
  std::int64_t count = 0;
};

class TaxService {
 public:
  static constexpr std::string_view KEY = "tax";

  explicit TaxService(data::DbHandle& db) : db_(db) {}
  // false: the reads pass over the receipts' speed table and read every payload (for the test
  // that compares both ways).
  TaxService(data::DbHandle& db, bool useSpeedTable) : db_(db), useSpeedTable_(useSpeedTable) {}
  TaxService(const TaxService&) = delete;
  TaxService& operator=(const TaxService&) = delete;

  // The distinct currencies of the till's documents dated in the period, sorted.
  std::vector<std::string> currenciesInPeriod(std::string_view tillId, std::string_view from, std::string_view to);
  // The till's documents in that currency by the date part of their receipt date, every status,
  // in global-number order, with the fiscal days that hold a document of the period.
  Vat7Input vat7Input(std::string_view tillId, std::string_view from, std::string_view to,
                      std::string_view currency);
  InputTaxInput inputTaxInput(std::string_view businessId, std::string_view from, std::string_view to,
                              std::string_view currency, std::string_view baseCurrency);
  // Recoveries of written-off debts received in the period in that currency.
  BadDebtRecoveries recoveriesInPeriod(std::string_view businessId, std::string_view from, std::string_view to,
                                       std::string_view currency);
  // One row per sale with its timestamp in [startInstant, endInstant).
  std::vector<SaleVatRow> salesByVatClass(std::string_view businessId, std::string_view startInstant,
                                          std::string_view endInstant);

 private:
  data::DbHandle& db_;
  bool useSpeedTable_ = true;
};

// The text and the parameters of a statement a read above runs, so that a benchmark times the
// very statement on a bare connection beside the service. `kept`: with the receipts' speed table.
struct TaxStatement {
  std::string sql;
  std::vector<std::string> params;
};
// The documents `vat7Input` reads.
TaxStatement vat7DocumentsStatement(std::string_view tillId, std::string_view from, std::string_view to,
                                    std::string_view currency, bool kept);
// The sales `salesByVatClass` reads.
TaxStatement salesByVatClassStatement(std::string_view businessId, std::string_view startInstant,
                                      std::string_view endInstant, bool kept);

// Reads one stored payload into a document's tax groups and buyer; false when it cannot be read.
bool readVat7Payload(std::string_view payloadJson, Vat7Document& doc);

}  // namespace kestro::fiscal
