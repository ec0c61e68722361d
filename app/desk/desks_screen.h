// The counter's Desks screen: every text it shows, worked from the bridge's `DeskServiceView`
// (whether answering desks is on, the counter's addresses and fingerprint, the paired desks),
// so the page only lays it out and sends the actions back. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestro::desk {

// "ab12 cd34 …": groups of four characters.
std::string groupedFingerprint(std::string_view fingerprint);
// "5 Mar 2026, 10:15" in the local clock; "Not yet" for none.
std::string shownTime(const nlohmann::json& isoInstant);
// The addresses joined by ", ", each with ":" and the port when it is not 47810.
std::string shownAddresses(const nlohmann::json& addresses, std::int64_t port);

// The screen's texts and rows for one `DeskServiceView`.
nlohmann::json desksScreen(const nlohmann::json& view);

}  // namespace kestro::desk
