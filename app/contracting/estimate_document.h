// The A4 estimate handed to the customer: its model (`estimateDocumentModel`), the page
// (`estimateDocumentHtml`, every value escaped, a logo taken only as a PNG or JPEG data
// address) and the print job. The page says plainly that it is not a tax invoice, and a
// quotation whose prices have lapsed is marked "expired" on its face. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/contracting/estimates.h"
#include "app/documents/doc_style.h"
#include "app/documents/documents.h"
#include "app/data/core_repository_records.h"

namespace kestro::contracting {

struct EstimateSupplier {
  std::string name;
  OptText tradingName;  // only when it differs from the name
  OptText address;
  OptText tin;
  OptText vatNumber;  // only when registered for VAT
  OptText phone;
  OptText email;
  OptText logo;  // a PNG or JPEG data address, else none
  std::string logoPosition = "left";
  double logoWidthMm = 0;
  documents::DocStyle style;
};

struct EstimateDocumentLine {
  std::string description;
  std::string quantity;  // units as a plain number
  std::string unitPrice;  // "1234.56": no symbol, no grouping
  std::string taxRate;
  std::string lineTotal;
};

struct EstimateDocument {
  EstimateSupplier supplier;
  std::optional<documents::Buyer> customer;
  std::string number;
  std::string issuedAt;
  OptText revision;
  OptText validUntil;
  bool lapsed = false;
  std::string currency;
  std::vector<EstimateDocumentLine> lines;
  bool showsVat = false;
  std::string subtotal, vatTotal, total;
  OptText notes;
  OptText leadTime;
  std::vector<data::PaymentDetail> banking;
  OptText terms;
};

struct EstimateDocumentInputs {
  const Estimate& estimate;
  const data::Business& business;
  const data::Branch* branch = nullptr;
  std::string today;  // "YYYY-MM-DD"
  std::vector<data::PaymentDetail> paymentDetails;  // all of the business's; those for estimates are taken
  std::optional<documents::Buyer> buyer;
};

// The customer block is the buyer when given, else the quoted-to name alone, else none.
EstimateDocument estimateDocumentModel(const EstimateDocumentInputs& in);
// The whole page, in the business's style and with its estimate terms at the foot.
std::string estimateDocumentHtml(const EstimateDocument& doc);
// "Estimate <number>".
std::string estimateJobName(const EstimateDocument& doc);
// The Tax column: "15.5%" standard, "0%" zero-rated, "Exempt" otherwise when registered; "0%"
// on every line when not.
std::string estimateTaxRate(std::string_view vatCode, bool vatRegistered);
// The logo when it is a PNG or JPEG data address, else none.
OptText acceptedLogo(const OptText& logo);
// What a page prints: {html, jobName}.
nlohmann::json printEstimateJob(const EstimateDocument& doc);

}  // namespace kestro::contracting
