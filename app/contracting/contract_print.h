// The contract documents printed from the contract screens on A4: the contract summary, a
// variation order and a subcontractor's withholding tax certificate. Each builder is a pure
// function from its records to a whole HTML page; every text taken from the records is escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/contracting/contracts.h"
#include "app/contracting/valuations.h"

namespace kestro::contracting {

struct ContractParties {
  std::string issuer;  // the business's trading name, else its name
  OptText employer;    // the employer's name
  std::string today;   // "YYYY-MM-DD", the shop's own date
};

// "<number> contract summary".
std::string contractSummaryTitle(const Contract& contract);
std::string contractSummaryHtml(const Contract& contract, const std::vector<ContractCover>& cover,
                                const std::vector<Variation>& variations, const std::vector<VariationLine>& lines,
                                const ContractParties& parties);

// "<number> VO <n>".
std::string variationOrderTitle(const Contract& contract, const Variation& variation);
// `adjustedAfterMinor` is the contract sum with the approved variations numbered before this one
// and this one's own total; `itemRef` gives a bill item's reference ("4/1/1 B"), or none.
std::string variationOrderHtml(const Contract& contract, const Variation& variation,
                               const std::vector<VariationLine>& lines, std::int64_t adjustedAfterMinor,
                               const ContractParties& parties,
                               const std::function<OptText(const std::string&)>& itemRef);
// The adjusted sum after a variation, as its order prints it.
std::int64_t adjustedAfter(const Contract& contract, const std::vector<Variation>& variations,
                           const std::vector<VariationLine>& lines, const Variation& variation);

// "Withholding tax certificate, SC <n> payment <m>".
std::string whtCertificateTitle(const Subcontract& subcontract, const SubcontractPayment& payment);
// `rateBp` is the tax as a share of the gross, to a basis point.
std::string whtCertificateHtml(const Contract& contract, const Subcontract& subcontract,
                               const SubcontractPayment& payment, const std::string& payee, std::int64_t rateBp,
                               const ContractParties& parties);

// "<number> certificate <n>".
std::string paymentCertificateTitle(const Contract& contract, const Valuation& valuation);
// `figures` are the interim certificate's (its frozen ones once certified), none for the other
// kinds; `vatBp` is the rate the invoice is charged at, none when the business is not registered.
std::string paymentCertificateHtml(const Contract& contract, const Valuation& valuation,
                                   const std::optional<CertificateFigures>& figures, std::optional<std::int64_t> vatBp,
                                   const ContractParties& parties);

// A share in basis points as the documents print it: 1000 gives "10%", 250 gives "2.5%".
std::string shareText(std::int64_t bp);

}  // namespace kestro::contracting
