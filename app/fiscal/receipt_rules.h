// The receipt rule check of a fiscal day: the gateway's own receipt rules, those of them that can
// be applied on the device, run over a document as it was frozen when issued. It answers why the
// gateway refused to close a day with ReceiptsWithValidationErrors, which the gateway itself
// never says receipt by receipt.
//
// Pure functions over plain data, thread-safe. Nothing here reads the database; the day check
// that does is the store action `validateFiscalDay`. This is not the shorter shape check the
// submission run makes before sending (`checkReceiptShape`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/fiscal/device_identity.h"
#include "app/fiscal/receipt_time.h"

namespace kestro::fiscal {

struct ValidationFinding {
  std::string code;    // the gateway's rule id, RCPTnnn
  std::string colour;  // Red, Grey or Yellow
  std::string rule;    // the rule's wording, or "Reported by ZIMRA"
  std::string detail;  // a sentence about this document
  std::optional<std::int64_t> lineNo;
  friend bool operator==(const ValidationFinding&, const ValidationFinding&) = default;
};

inline constexpr std::string_view REPORTED_BY_ZIMRA = "Reported by ZIMRA";

struct ReceiptRuleContext {
  bool vatRegistered = false;
  std::vector<ApplicableTax> applicableTaxes;  // empty: no table known, so taxes are not checked against one
  TimePoint now;
};

// Every finding of the rules that apply to `receipt` (the document's frozen JSON; anything that
// is not an object counts as an empty document), sorted: Red, then Grey, then any other colour,
// and by code within a colour.
std::vector<ValidationFinding> checkReceiptRules(const nlohmann::json& receipt, const ReceiptRuleContext& context);

// The findings the gateway returned with its acceptance (the stored `zimra_findings` list of
// {code, colour, description}); none for a text that is no such list.
std::vector<ValidationFinding> gatewayFindings(std::string_view storedFindings);

// One sentence about a list of findings.
std::string findingsSummary(const std::vector<ValidationFinding>& findings);

}  // namespace kestro::fiscal
