// The relay commands' bodies: status and switch, joining, the linked phones, sending, and the
// inbox with its acknowledgement. Each takes the `RelayState` lock for its whole run (network
// requests included), so relay commands never overlap and run in the order they came; the
// host's command table runs them on their own serial lane. Each answers its value or throws
// RelayError with one sentence for the user.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/relay/relay_client.h"

namespace kestro::host::relay {

inline constexpr const char* RELAY_OFF = "Phones and pulse is switched off on this till.";
inline constexpr const char* SHOP_NOT_ON_RELAY = "This shop is not on the relay.";
inline constexpr const char* NOT_TEXT = "The package is not text.";
inline constexpr const char* NOT_LINKED_SENDER = "This package is from a phone that is not linked to this shop.";
inline constexpr const char* KEYS_CHANGED =
    "This phone's keys have changed since it was linked. Unlink it and link it again.";
inline constexpr const char* PACKAGE_TOO_LARGE = "The package is too large.";
// The largest package body the till opens.
inline constexpr std::size_t MAX_PACKAGE_TEXT = 4u * 1024u * 1024u;
inline constexpr const char* A_PHONE = "A phone";
inline constexpr const char* JOIN_FIRST = "Link this shop to the relay first.";
inline constexpr const char* NO_CODE = "The till could not make a code: ";

// What every relay command works with; all of it outlives the command.
struct RelayContext {
  RelayState& state;
  DataFolder data_folder;
  SecretStore& secrets;
  RelaySettings settings;
  SteadyNow now;  // empty: the steady clock
};

struct LinkedPhone {
  std::string id;
  std::string label;
  std::string linked_at;
  std::string last_seen;
  std::optional<std::string> profile_stamp;
  std::string box_pub;
  std::string sign_pub;
};

// One linked phone as the front end gets it.
struct RelayPhone {
  std::string id;
  std::string label;
  std::string linkedAt;
  std::string lastSeen;
  std::optional<std::string> profileStamp;

  // {"id", "label", "linkedAt", "lastSeen", "profileStamp"} in that order.
  nlohmann::ordered_json json() const;
};

struct RelayInboxItem {
  std::string id;
  std::string from;
  std::string fromLabel;
  std::string kind;
  std::int64_t seq = 0;
  std::optional<std::string> content;
  std::optional<std::string> problem;

  nlohmann::ordered_json json() const;
};

// The shop's linked phones as the relay answers them; a link whose phone id could not be a
// device id is passed over. Runs under the caller's lock with the record loaded.
std::vector<LinkedPhone> linked_phones(RelayClient& client, const Stored& stored);

RelayStatus relay_status(RelayContext& ctx);
RelayStatus relay_set_enabled(RelayContext& ctx, bool on);
RelayStatus relay_join(RelayContext& ctx, const std::string& label);
std::uint32_t relay_send(RelayContext& ctx, const std::string& kind, const std::string& content,
                         const std::optional<std::string>& to, const std::optional<std::string>& stamp);
std::vector<RelayInboxItem> relay_inbox(RelayContext& ctx);
// A one-time code for a phone to join the shop: the relay is told only the token's hash; the
// till keeps nothing of it. Compact JSON with its members in byte order.
std::string relay_link_code(RelayContext& ctx);
// The linked phones, asked of the relay afresh; empty without a shop.
std::vector<RelayPhone> relay_phones(RelayContext& ctx);
// Revokes one phone's link and forgets the profile stamp and keys kept for it. Its last taken
// number stays, so a package the relay kept from before the unlinking is stale after a new link.
void relay_unlink(RelayContext& ctx, const std::string& phone);
void relay_done(RelayContext& ctx, const std::string& id, const std::string& from, std::int64_t seq);

// One waiting package as the list (without bodies) gives it.
struct InboxRow {
  std::string id;
  std::string from;
  std::string kind;
  std::int64_t seq = 0;
};
// What the inbox does with the relay's list: the ids of stale packages (at or below their
// sender's acknowledged number) to delete unlisted, and the others in the order they are opened,
// each sender's in rising numbers in the places its packages held. A row whose id, sender or
// kind could not be one is passed over.
struct InboxPlan {
  std::vector<std::string> stale;
  std::vector<InboxRow> rows;
};
InboxPlan plan_inbox(const nlohmann::json& list, const std::map<std::string, std::int64_t>& last_seq);
// The body text of the answer to one package's read; none when the package is gone.
std::optional<std::string> package_body_of(const nlohmann::json& answer);

// The label as stored: its first 80 code points.
std::string relay_label(const std::string& label);

}  // namespace kestro::host::relay
