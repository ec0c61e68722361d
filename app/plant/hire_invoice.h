// Hire invoices: the till's two hidden products that carry a hire's charges, the hire journal that
// moves a hire sale's net from shop sales to hire income, and what is written inside the sale's own
// transaction once the checkout has made the sale: the invoice and its lines, the journal and, on a
// final invoice, the deposits held set against it. The cart itself is filled by the till's actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/journal_draft.h"
#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/plant/charges.h"

namespace kestro::plant {

inline constexpr const char* HIRE_SKU = "KESTRO-HIRE";
inline constexpr const char* HIRE_RECOVERY_SKU = "KESTRO-HIRE-RECOVERY";
inline constexpr const char* INVOICED_MEANWHILE = "It was invoiced meanwhile. Work it out again.";

// Hire and transport ride on the hire product; damage, fuel and loss on the recovery product.
bool isRecoveryCharge(std::string_view kind);

// The business's hidden product for the charge (found again by its code, made on first use).
data::Product ensureHireProduct(data::DbHandle& db, const std::string& businessId, bool recovery);

// The journal that takes a hire sale's net off 4000 Sales into 4500 and 4510; none when both are 0.
std::optional<books::JournalDraft> hireSaleJournal(const std::string& date, const std::string& memo,
                                                   const std::string& invoiceId, const OptText& branchId,
                                                   std::int64_t hireNetMinor, std::int64_t recoveredNetMinor);

// The sale as the checkout made it, in the figures the invoice keeps.
struct HireSale {
  std::string saleId;
  std::string saleDay;  // local date of its time
  std::string currency;  // the business's base currency
  std::int64_t totalMinor = 0;
  std::int64_t vatMinor = 0;
  std::int64_t hireNetMinor = 0;       // net of the hire product's lines
  std::int64_t recoveredNetMinor = 0;  // net of the recovery product's lines
};

struct HireInvoiceWritten {
  std::string invoiceId;
  std::int64_t number = 0;
  std::int64_t depositAppliedMinor = 0;
};

// Inside the sale's transaction: reads the note's invoices again and throws INVOICED_MEANWHILE
// when they are not those `used` was built on, takes the next number, posts the hire journal,
// writes the invoice with a line a charge and, on a final invoice, applies the deposits held.
// Throws on any failure, so the sale falls with it.
HireInvoiceWritten recordHireInvoice(data::DbHandle& tx, const PlantScope& scope, const HireNoteData& used,
                                     const HireInvoiceBuild& build, const HireSale& sale);

}  // namespace kestro::plant
