// The desk's side of its pairing: the counter it belongs to (id and secret the counter gave it,
// the pinned fingerprint, the counter's address), held in `DeskClientState` and kept between
// runs in "desk-pairing.json" with the secret sealed by the secret store. The file is read
// strictly (every member once, each text), written owner-only through a temporary file and a
// rename, and never holds the secret in the clear.
//
// The state's lock is held while the pairing is read (file and unwrap included) or replaced,
// never across the network. Every replacement or forgetting raises the state's generation, so a
// send that found the counter at a new address installs it only while the pairing it started
// with is still the one held. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestro::host {

class SecretStore;
struct DeskClientState;

namespace desk {

inline constexpr unsigned short DEFAULT_DESK_PORT = 47810;
inline constexpr const char* PAIRING_FILE = "desk-pairing.json";
inline constexpr const char* NOT_AN_ADDRESS = "That is not an address. It looks like 192.168.1.20.";
inline constexpr const char* PAIRING_UNREADABLE = "This desk's pairing could not be read. Pair it again.";
inline constexpr const char* PAIRING_FOREIGN =
    "This desk's pairing belongs to another user account or machine. Pair it again.";
inline constexpr const char* NOT_PAIRED = "This desk is not paired with a counter.";

// An IP address (canonical text, with its scope for IPv6) and a TCP port.
struct CounterAddress {
  std::string ip;
  unsigned short port = 0;
  bool v6 = false;

  // "192.168.1.20:47810" or "[fe80::1]:47810".
  std::string text() const;
  bool operator==(const CounterAddress&) const = default;
};

// A socket address in text form, or a bare IP address (port 47810), white space around it
// trimmed; host names are not looked up. Throws std::runtime_error(NOT_AN_ADDRESS).
CounterAddress parse_counter_address(std::string_view text);

// Where the desk's own files live, and the store that seals its secret.
struct DeskFiles {
  std::filesystem::path folder;
  SecretStore* secrets = nullptr;
};

}  // namespace desk

// The pairing as the host holds it; the secret only ever in memory.
struct DeskPairing {
  std::string deskId;
  std::string secret;
  std::string fingerprint;
  desk::CounterAddress address;
};

namespace desk {

// {deskId, fingerprint, address}: what the front end may see. Never the secret.
nlohmann::json pairing_info(const DeskPairing& pairing);

// The file's text: four members in their order, two-space indented, no newline at the end.
std::string pairing_file_text(const DeskPairing& pairing, std::string_view wrapped_secret_base64);

// None: no file, or one that cannot be read at all (not UTF-8 among them). Throws
// std::runtime_error with the sentence for a file that is no pairing.
std::optional<DeskPairing> load_pairing(const DeskFiles& files);
// Throws std::runtime_error with the sentence.
void save_pairing(const DeskFiles& files, const DeskPairing& pairing);

// The held pairing, else the file's (then held); none while there is none. Throws as
// load_pairing does, leaving the state empty.
std::optional<DeskPairing> current_pairing(DeskClientState& state, const DeskFiles& files);
// With the generation it was read under.
std::optional<DeskPairing> current_pairing(DeskClientState& state, const DeskFiles& files,
                                           std::uint64_t& generation);
// Empties the state, then deletes the file. Throws "The pairing could not be forgotten: …".
void forget_pairing(DeskClientState& state, const DeskFiles& files);
// Saves and holds `pairing` as the new one (a new generation). Throws save_pairing's sentence
// and then holds nothing new.
void install_pairing(DeskClientState& state, const DeskFiles& files, const DeskPairing& pairing);
// Saves and holds `pairing` only while `generation` is still the state's: a forget or a new
// pairing meanwhile stays. A failed save is dropped (the held pairing still moves). Answers
// whether it was installed.
bool install_moved_pairing(DeskClientState& state, const DeskFiles& files, const DeskPairing& pairing,
                           std::uint64_t generation);

}  // namespace desk
}  // namespace kestro::host
