/*
 * Parses and prints counter addresses, stores the desk's pairing in a file with its secret sealed,
 * and keeps a copy in memory. Loading goes from text through strict JSON, Base64 and the secret
 * store to a DeskPairing, and saving takes the reverse path. The held pairing and its generation
 * change under state.lock. A caller that may later move the pairing takes the generation from
 * current_pairing and gives it back to install_moved_pairing, which does nothing if a forget or a
 * new pairing has raised it since.
 */
#include "host/desk/pairing_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/durable_file.h"
#include "host/platform/secrets/secret_store.h"
#include "host/core/shared_state.h"
#include "base/text.h"
#include "base/utf8.h"
#include "host/http/ascii_text.h"

namespace kestro::host::desk {

namespace {
namespace pairing_file_detail {

using nlohmann::json;

// An IPv4 or IPv6 address (IPv6 with an optional "%scope"), in canonical text.
std::optional<CounterAddress> ip_only(const std::string& text) {
  // The port stays 0 here; parse_counter_address fills it in.
  CounterAddress out;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4, buffer, sizeof buffer);
    out.ip = buffer;
    return out;
  }
  std::string address = text;
  std::string scope;
  if (const auto percent = text.find('%'); percent != std::string::npos) {
    // inet_pton takes no scope for IPv6, so the part from the first '%' is cut off, checked by
    // hand and put back after the address is rewritten.
    address = text.substr(0, percent);
    scope = text.substr(percent + 1);
    if (scope.empty()) return std::nullopt;
    for (const char c : scope) {
      // Keeping ':', ']' and a second '%' out of the scope lets the result of text() be parsed
      // again.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return std::nullopt;
    }
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer);
  // Rewriting the binary form gives one spelling per address: "FE80:0::1" becomes "fe80::1", so
  // comparing CounterAddress values as text works.
  out.ip = buffer;
  if (!scope.empty()) out.ip += "%" + scope;
  out.v6 = true;
  return out;
}

std::optional<unsigned short> port_of(std::string_view digits) {
  // Five digits cannot overflow `value`, and the limit of 65535 is tested afterwards. Port 0 and
  // leading zeros pass: "00080" is 80.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

std::filesystem::path path_of(const DeskFiles& files) {
  // An empty folder would otherwise yield a relative path, and the pairing would land in the
  // working directory.
  if (files.folder.empty()) throw std::runtime_error("The desk could not find its own folder: no data folder is known");
  return files.folder / PAIRING_FILE;
}

// Each of the four members once and text; other members are ignored; nesting bounded.
std::optional<json> strict_pairing_json(const std::string& text) {
  std::set<std::string> seen;
  bool bad = false;
  const auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > 16) bad = true;
    // Members of the outer object are reported at depth 1. The parser by itself would accept a
    // repeated key without complaint, so names are collected here; repeats inside nested values
    // are not looked at.
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) bad = true;
    return !bad;
  };
  try {
    json parsed = json::parse(text, check, true, false);
    // Returning false from the callback only discards a value and does not stop the parse, so
    // `bad` has to be tested again here.
    if (bad || !parsed.is_object()) return std::nullopt;
    for (const char* key : {"deskId", "fingerprint", "address", "wrappedSecret"}) {
      const auto it = parsed.find(key);
      if (it == parsed.end() || !it->is_string()) return std::nullopt;
    }
    return parsed;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened counts as no pairing, not as an error.
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = out.str();
  if (!base::isValidUtf8(text)) return std::nullopt;
  return text;
}

// Owner-only, and whole on the disk before it takes the name (base/durable_file.h).
void write_owner_only(const std::filesystem::path& path, std::string_view bytes) {
  try {
    base::writeFileDurably(path, bytes);
  } catch (const std::system_error& e) {
    // Only the system's text is kept, because save_pairing puts its own sentence in front.
    throw std::runtime_error(e.code().message());
  }
}

}  // namespace pairing_file_detail
}  // namespace

using namespace pairing_file_detail;

std::string CounterAddress::text() const {
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

CounterAddress parse_counter_address(std::string_view raw) {
  const std::string text = base::trimmed(raw);
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close != std::string::npos) {
      auto address = ip_only(text.substr(1, close - 1));
      const auto port = port_of(std::string_view(text).substr(close + 2));
      if (address && address->v6 && port) {
        address->port = *port;
        return *address;
      }
    }
    throw std::runtime_error(NOT_AN_ADDRESS);
  }
  // Tried before any split at a colon, since "fe80::1" is a whole address and its last group is no
  // port.
  if (auto bare = ip_only(text)) {
    bare->port = DEFAULT_DESK_PORT;
    return *bare;
  }
  // Exactly one colon is allowed, so an unbracketed IPv6 address with a port is refused instead of
  // being split by guesswork.
  if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    auto address = ip_only(text.substr(0, colon));
    const auto port = port_of(std::string_view(text).substr(colon + 1));
    if (address && !address->v6 && port) {
      address->port = *port;
      return *address;
    }
  }
  throw std::runtime_error(NOT_AN_ADDRESS);
}

json pairing_info(const DeskPairing& pairing) {
  return json{{"deskId", pairing.deskId}, {"fingerprint", pairing.fingerprint}, {"address", pairing.address.text()}};
}

// Put together by hand because a json object sorts its members by name, which would place
// "address" first. dump() is still used for the names and values, so quotes and control characters
// are escaped.
std::string pairing_file_text(const DeskPairing& pairing, std::string_view wrapped) {
  const auto member = [](const char* key, std::string_view value) {
    return "  " + json(key).dump() + ": " + json(std::string(value)).dump();
  };
  return "{\n" + member("deskId", pairing.deskId) + ",\n" + member("fingerprint", pairing.fingerprint) + ",\n" +
         member("address", pairing.address.text()) + ",\n" + member("wrappedSecret", wrapped) + "\n}";
}

std::optional<DeskPairing> load_pairing(const DeskFiles& files) {
  const auto text = read_text(path_of(files));
  if (!text) return std::nullopt;
  const auto parsed = strict_pairing_json(*text);
  if (!parsed) throw std::runtime_error(PAIRING_UNREADABLE);
  std::string blob;
  try {
    blob = base::decodeBase64OrThrow((*parsed)["wrappedSecret"].get<std::string>());
  } catch (const base::Base64Error&) {
    throw std::runtime_error(PAIRING_UNREADABLE);
  }
  if (files.secrets == nullptr) throw std::runtime_error(PAIRING_FOREIGN);
  std::string secret;
  try {
    secret = files.secrets->dpapi_unprotect(blob);
  } catch (const std::exception&) {
    // Whatever the store throws becomes this one sentence; damaged JSON or Base64 has already been
    // told apart above.
    throw std::runtime_error(PAIRING_FOREIGN);
  }
  if (!base::isValidUtf8(secret)) throw std::runtime_error(PAIRING_UNREADABLE);
  DeskPairing out;
  out.deskId = (*parsed)["deskId"].get<std::string>();
  out.fingerprint = (*parsed)["fingerprint"].get<std::string>();
  out.secret = std::move(secret);
  // Parsed again so that the held address is canonical; a stored bare IP gets port 47810, and a
  // failure passes on the parser's own sentence.
  out.address = parse_counter_address((*parsed)["address"].get<std::string>());
  return out;
}

void save_pairing(const DeskFiles& files, const DeskPairing& pairing) {
  const std::filesystem::path path = path_of(files);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw std::runtime_error("The desk could not use its own folder: " + ec.message());
  if (files.secrets == nullptr) throw std::runtime_error("The desk cannot protect its secret on this machine.");
  // Sealed before the file is touched, so a failure in the store leaves an earlier pairing file as
  // it was. Base64 turns the sealed bytes into text that JSON can hold.
  const std::string wrapped = base::encodeBase64(files.secrets->dpapi_protect(pairing.secret));
  try {
    write_owner_only(path, pairing_file_text(pairing, wrapped));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("The pairing could not be saved: ") + e.what());
  }
}

std::optional<DeskPairing> current_pairing(DeskClientState& state, const DeskFiles& files, std::uint64_t& generation) {
  std::lock_guard lock(state.lock);
  // Read under the same lock as the pairing, so the two belong together. It is set even when
  // nothing is found or loading throws.
  generation = state.generation;
  if (state.pairing) return *state.pairing;
  // Neither a missing file nor a failure is remembered, so the next call tries the file again.
  // Loading does not raise the generation, as the pairing itself has not changed.
  auto loaded = load_pairing(files);
  if (loaded) state.pairing = std::make_shared<DeskPairing>(*loaded);
  return loaded;
}

std::optional<DeskPairing> current_pairing(DeskClientState& state, const DeskFiles& files) {
  std::uint64_t ignored = 0;
  return current_pairing(state, files, ignored);
}

void forget_pairing(DeskClientState& state, const DeskFiles& files) {
  {
    // Raising the generation before the file is deleted means a move begun earlier is refused from
    // here on and cannot write the file back. The state stays empty even if the deletion fails.
    std::lock_guard lock(state.lock);
    state.pairing.reset();
    ++state.generation;
  }
  const std::filesystem::path path = path_of(files);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // A file that is already gone counts as forgotten.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error("The pairing could not be forgotten: " + ec.message());
  }
}

void install_pairing(DeskClientState& state, const DeskFiles& files, const DeskPairing& pairing) {
  // Saved first: if this throws, the held pairing and the generation are untouched.
  save_pairing(files, pairing);
  std::lock_guard lock(state.lock);
  state.pairing = std::make_shared<DeskPairing>(pairing);
  ++state.generation;
}

bool install_moved_pairing(DeskClientState& state, const DeskFiles& files, const DeskPairing& pairing,
                           std::uint64_t generation) {
  // Compared and written under the lock: a forget or a new pairing that came in meanwhile is
  // never undone, and a forgotten secret is never written back.
  std::lock_guard lock(state.lock);
  // If a send started under generation 3 and a forget has since made it 4, the move is dropped
  // before anything is written.
  if (state.generation != generation) return false;
  try {
    save_pairing(files, pairing);
  } catch (const std::exception&) {
    // The held pairing still moves, so this run reaches the counter straight away.
  }
  // The generation is left alone, since this is the same pairing at a new address; another send
  // begun under it can still install its own move.
  state.pairing = std::make_shared<DeskPairing>(pairing);
  return true;
}

}  // namespace kestro::host::desk
