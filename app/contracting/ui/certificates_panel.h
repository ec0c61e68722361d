// The certificates panel of one contract ("Valuations and certificates"): the certificates with
// their stage and amounts, the buttons that start one, the retention and job boxes, the
// withholding tax suffered, and the editor of the certificate the page has open. While a draft is
// edited its figures are worked from what is typed, by the same rules and inputs a certificate is
// certified with, so what the page shows is what the invoice will say. Each button carries the
// requests it sends (a draft is saved before it is valued or certified) or the sentence that
// stops it. Read-only; reads through the handle given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/contracting/contracts.h"
#include "app/contracting/ui/valuation_actions.h"
#include "app/data/database.h"

namespace kestro::contracting {

struct CertificatesPanelInput {
  data::DbHandle& db;
  const Contract& contract;
  const BusinessTerms& terms;
  std::int64_t approvedMinor = 0;  // approved variations
  std::int64_t adjustedMinor = 0;  // the adjusted contract sum
  bool canEdit = false;
  std::string today;  // the shop's own date
};

// args are the contract screen's: forms.cert {id, valued_to, materials, amount, notes, by, find,
// filter, entries: {item id or "vo:<variation id>": typed text}}, forms.wht and shown.wht.
nlohmann::json certificatesPanel(const CertificatesPanelInput& in, const nlohmann::json& args);

// What a typed entry of the valuation editor measures. Commas are dropped; empty is no line; a
// number ending in "%" from 0 to 200 is a share; otherwise a quantity not below 0 with at most
// three places, which for a variation is read as its percentage. `error` is set when the entry is
// neither.
struct EntryReading {
  bool empty = false;
  std::optional<std::int64_t> qtyMilli;
  std::optional<std::int64_t> pctBp;
  std::string error;
};
EntryReading readWorkDoneEntry(const std::string& typed, bool variation);

}  // namespace kestro::contracting
