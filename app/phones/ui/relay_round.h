// One round with the Kestro relay: each linked phone gets its pulse and, when its price list is
// out of date, the business profile; then the site notes and estimates the phones sent are taken
// in and answered. Rounds run one at a time; a round asked for while one runs shares its answer.
// The round's own calls are the program's work, recorded as "Phones and pulse" rather than as
// whoever happens to be logged in, so a locked screen never stops the inbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/module.h"
#include "app/state/slots.h"

namespace kestro::phones {

inline constexpr const char* ROUND_ACTOR = "Phones and pulse";
inline constexpr const char* SITE_PHONE_ESTIMATE = "Estimates come only from the owner's phone.";

struct RelayRefusal {
  std::optional<std::string> what;  // the estimate's number or the note's reference, when read
  std::string reason;
};

struct RelayRound {
  bool ran = false;
  std::string at;
  std::int64_t phones = 0;
  std::int64_t profilesSent = 0;
  std::vector<std::string> taken;
  std::vector<RelayRefusal> refused;
  std::int64_t unopened = 0;
  std::vector<std::string> siteTaken;
  std::vector<RelayRefusal> siteRefused;
  std::optional<std::string> error;

  // {ran, at, phones, profilesSent, taken, refused [{number, reason}], unopened, siteTaken,
  // siteRefused [{ref, reason}], error only when there is one}.
  nlohmann::json toJson() const;
};

// The last round that ran or failed; null until one has.
inline const state::Slot<nlohmann::json> RELAY_LAST{"relay last"};

void contributeRelayRound(state::ModuleBuilder& m);

}  // namespace kestro::phones
