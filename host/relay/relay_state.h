// The relay's settings record, `Stored`, and its file "relay-state.json" in the application's data
// folder: whether relay use is on, the till's and the shop's ids on the relay, the till's label,
// its keys and refresh token (each wrapped by the secret store, kept as standard base64 of the
// blob), the last package number given out, the highest acknowledged from each sender, the profile
// stamp last sent to each phone, and each phone's public keys as first seen.
//
// Every operation here is called by a relay command while it holds `RelayState::lock`; the record
// in memory is authoritative once loaded, and the file is read at most once per run while it reads
// well. A save writes a temporary file beside it, flushes it, renames it over the file and flushes
// the folder, so a stop at any moment leaves the old file or the new one whole; both are the
// owner's alone. Failures are thrown as RelayError with the sentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "host/relay/relay_keys.h"

namespace kestro::host {

class SecretStore;
struct RelayState;

namespace relay {

inline constexpr const char* STATE_FILE = "relay-state.json";
inline constexpr const char* STATE_TEMP_FILE = "relay-state.json.tmp";
inline constexpr const char* STATE_DAMAGED = "The relay settings are damaged.";
inline constexpr const char* NOT_LINKED_YET = "This till is not linked to the relay yet.";
inline constexpr const char* KEYS_DAMAGED = "The relay keys are damaged.";
// A larger file is none this program wrote: damaged, and refused before it is read.
inline constexpr std::size_t MAX_STATE_FILE = 1024 * 1024;

// A phone's public keys as the till first saw them.
struct PhoneKeys {
  std::string box_pub;
  std::string sign_pub;
  bool operator==(const PhoneKeys&) const = default;
};

// The record; each member's value when the file lacks it is its default here.
struct Stored {
  bool enabled = false;
  std::optional<std::string> device_id;
  std::optional<std::string> shop_id;
  std::string label;
  std::optional<std::string> keys;
  std::optional<std::string> refresh;
  std::int64_t seq = 0;
  std::map<std::string, std::int64_t> last_seq;
  std::map<std::string, std::string> profile_sent;
  std::map<std::string, PhoneKeys> phone_keys;

  bool operator==(const Stored&) const = default;
};

// The standing the relay commands report.
struct RelayStatus {
  bool enabled = false;
  bool linked = false;
  std::optional<std::string> deviceId;
  std::optional<std::string> shopId;
  std::string label;

  // {"enabled", "linked", "deviceId", "shopId", "label"} in that order.
  nlohmann::ordered_json json() const;
  // The same as compact JSON text.
  std::string text() const;
};

// The application's data folder; throws (any std::exception) with the reason it cannot be
// determined.
using DataFolder = std::function<std::filesystem::path()>;

// The file's written form: two-space indentation, the ten keys in their order, absent values as
// null, no newline after the last brace. Throws RelayError (the save's sentence) for a text that is
// not UTF-8.
std::string stored_file_text(const Stored& stored);
// The record of a file's text; none when it is not a valid record (not JSON, a key given twice in
// one object, a value of the wrong type, nesting deeper than any record has).
std::optional<Stored> parse_stored(std::string_view text);

// The full path of "relay-state.json"; creates the data folder (owner-only) when missing.
std::filesystem::path relay_state_path(const DataFolder& data_folder);
// Makes sure state.stored holds a record: the file's, or all defaults when there is no file
// (nothing is written then). A file that exists but cannot be read, is not UTF-8 or is no valid
// record is STATE_DAMAGED and leaves state.stored empty. Call with state.lock held.
void load_relay_state(RelayState& state, const DataFolder& data_folder);
// Writes the record to the file. On failure the temporary file may remain; the next save overwrites
// it.
void save_relay_state(const DataFolder& data_folder, const Stored& stored);
// The same save, running `before_rename` once the temporary file is written and flushed, right
// before it replaces the file (where a test stops the process).
void save_relay_state(const DataFolder& data_folder, const Stored& stored, const std::function<void()>& before_rename);
// The bytes a stored member wraps: its text decoded as standard base64 (unchanged, no trimming),
// then unwrapped by the secret store, whose failure sentence is passed on.
SecretBytes unwrap_stored_secret(SecretStore& secrets, std::string_view wrapped_text);
// The till's keys from "keys".
DeviceKeys load_device_keys(SecretStore& secrets, const Stored& stored);
RelayStatus relay_status_snapshot(const Stored& stored);

}  // namespace relay
}  // namespace kestro::host
