// The desk's two exchanges with its counter beyond a single request: `desk_send`, which posts a
// store action to the paired counter and, when the stored address fails, looks for the counter
// again, accepts only one with the pinned fingerprint and tries once more there (keeping the
// new address); and `desk_pair`, which pairs this desk with a counter by its code. The pairing
// lock is held only to read or install the pairing, never across the network. Thread-safe.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/desk/desk_transport.h"
#include "host/desk/find_counters.h"
#include "host/desk/pairing_file.h"

namespace kestro::host {
struct DeskClientState;
}

namespace kestro::host::desk {

inline constexpr const char* ONLY_A_DESK_PAIRS = "Only a desk pairs with a counter.";
inline constexpr const char* NOT_A_COUNTER = "That is not a Kestro counter.";
inline constexpr const char* PAIRING_NONSENSE = "The counter's answer to pairing did not make sense.";
inline constexpr const char* PAIRING_REFUSED = "The counter refused to pair.";

struct DeskLink {
  DeskClientState* state = nullptr;
  DeskFiles files;
  DiscoverySettings discovery;
  TransportLimits limits;
};

struct DeskSendResult {
  int status = 0;
  std::string body;
};
nlohmann::json to_json(const DeskSendResult& result);

// Throws std::runtime_error with the sentence: NOT_PAIRED, the pairing file's, or the
// transport's (the first attempt's when no counter with the pinned fingerprint answered the
// search, else the second's).
DeskSendResult desk_send(DeskLink& link, const std::string& body);

// The counters answering a search (the paired counter's IP among the targets); never fails.
std::vector<FoundCounter> desk_look_for_counters(DeskLink& link);

// Answers the new pairing's info; throws with the sentence of the first step that failed, and
// then the held pairing and the file are as they were.
nlohmann::json desk_pair(DeskLink& link, bool is_desk, const std::string& address, const std::string& code,
                         const std::string& name);

}  // namespace kestro::host::desk
