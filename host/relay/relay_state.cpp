/*
 * Turns the settings record into JSON text and back, and keeps it in one file that is replaced
 * whole. Loading goes from the folder path through a bounded read, a UTF-8 check and a strict
 * parse to the shared record in `state.stored`; a failure at any of these steps leaves that record
 * empty, so a later call tries again. Saving builds the text first, then writes, flushes and
 * renames a temporary file. The remaining functions read a record already loaded: one unwraps the
 * keys held in it, another copies out the part that may be reported.
 */
#include "host/relay/relay_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/utf8.h"
#include "host/core/shared_state.h"
#include "host/platform/secrets/secret_store.h"

namespace kestro::host::relay {
namespace {
namespace relay_state_detail {

using nlohmann::json;
using nlohmann::ordered_json;

// No record nests deeper than a phone's keys; room is left for members of a newer version.
constexpr int MAX_DEPTH = 16;
// Ends in a colon and a space because the system's reason, or a clause about the text, is appended
// to it.
constexpr const char* SAVE_FAILED = "The relay settings could not be saved: ";

ordered_json text_or_null(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The integer of a JSON number. The parser holds non-negative integers as unsigned, so
// 9223372036854775808, one above the signed maximum, would turn negative in the cast and is
// refused instead. A fraction or exponent makes the number a float, so 5.0 is refused too.
std::optional<std::int64_t> int64_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Returns false only for a wrong type and then leaves `out` as it was; null is a valid value that
// empties it. Callers can so tell an absent text from a damaged one.
bool text_or_null_into(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// The JSON of a file's text; none for text that is not JSON, nests too deep or gives a key twice in
// one object.
std::optional<json> strict_json(std::string_view text) {
  // One set of seen keys for each object still open, innermost last. A key may thus recur in
  // sibling objects, as "box_pub" does for each phone, but not within one object.
  std::vector<std::set<std::string>> open_objects;
  // Stays true once set. Returning false from the callback merely discards a value while parsing
  // goes on, so the verdict has to be kept here and read after the parse.
  bool bad = false;
  const auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (bad) return false;
    // Depth counts the containers around a value: the deepest value the writer produces, a phone's
    // "box_pub", is at depth 3, well within the bound.
    if (depth > MAX_DEPTH) bad = true;
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // The key arrives with its escapes already decoded, so two spellings of the same key count
        // as a repeat. Without this check the parser would quietly keep the last value given.
        if (open_objects.empty() || !open_objects.back().insert(parsed.get<std::string>()).second) bad = true;
        break;
      default:
        break;
    }
    return !bad;
  };
  try {
    // Exceptions are on, so malformed text ends in the catch below; comments in the JSON are not
    // accepted.
    json parsed = json::parse(text.begin(), text.end(), check, true, false);
    if (bad) return std::nullopt;
    return parsed;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string system_text(int err) { return std::strerror(err); }

// The file's bytes; none when it exists but cannot be read as a whole (no access, not a regular
// file, too large, a read error). `missing` says there is no file at all.
std::optional<std::string> read_state_file(const std::filesystem::path& path, bool& missing) {
  missing = false;
  // Not blocking on a pipe or device put in the file's place: it is refused below instead.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Only this one error counts as no file. Any other, such as denied access, must stay distinct,
    // because the loader answers a missing file with a fresh default record.
    missing = errno == ENOENT;
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> out;
  // The checks are made on the open descriptor, not the path, so they describe the very file that
  // is read. A file of exactly the maximum size is still accepted.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= MAX_STATE_FILE) {
    std::string bytes;
    char chunk[16384];
    bool failed = false;
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
      // A file that grew while it was read is judged by what it holds, within the same bound.
      if (bytes.size() > MAX_STATE_FILE) {
        failed = true;
        break;
      }
    }
    if (!failed) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// Writes all of `bytes` to the file; errno is left set on failure.
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the next one starts where it stopped: if 4096 of
    // 10000 bytes were taken, it offers the remaining 5904.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A write of nothing sets no error itself, and the caller reports errno, so one is supplied
      // here; going round again could loop forever.
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Takes the error as an argument so that callers can copy errno before a cleanup call such as
// close changes it.
[[noreturn]] void save_failed(int err) { throw RelayError(SAVE_FAILED + system_text(err)); }

}  // namespace relay_state_detail
}  // namespace

using namespace relay_state_detail;

ordered_json RelayStatus::json() const {
  ordered_json out;
  out["enabled"] = enabled;
  out["linked"] = linked;
  out["deviceId"] = text_or_null(deviceId);
  out["shopId"] = text_or_null(shopId);
  out["label"] = label;
  return out;
}

// Bytes that are not UTF-8 are replaced rather than thrown on, so a bad label cannot stop the
// status from being reported. The file's text below is strict instead, since a replacement there
// would change the record itself.
std::string RelayStatus::text() const { return json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string stored_file_text(const Stored& stored) {
  ordered_json out;
  out["enabled"] = stored.enabled;
  out["device_id"] = text_or_null(stored.device_id);
  out["shop_id"] = text_or_null(stored.shop_id);
  out["label"] = stored.label;
  out["keys"] = text_or_null(stored.keys);
  out["refresh"] = text_or_null(stored.refresh);
  out["seq"] = stored.seq;
  // Set to an empty object before the loop, because an untouched member would be written as null,
  // which `parse_stored` refuses for the three maps.
  out["last_seq"] = ordered_json::object();
  for (const auto& [device, seq] : stored.last_seq) out["last_seq"][device] = seq;
  out["profile_sent"] = ordered_json::object();
  for (const auto& [phone, stamp] : stored.profile_sent) out["profile_sent"][phone] = stamp;
  out["phone_keys"] = ordered_json::object();
  for (const auto& [phone, keys] : stored.phone_keys) {
    ordered_json entry;
    entry["box_pub"] = keys.box_pub;
    entry["sign_pub"] = keys.sign_pub;
    out["phone_keys"][phone] = std::move(entry);
  }
  try {
    return out.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    throw RelayError(std::string(SAVE_FAILED) + "a text in them is not valid UTF-8.");
  }
}

// Starts from a default record and overwrites the members found, so a missing key keeps its
// default while one value of the wrong type rejects the whole text. What is written by
// `stored_file_text` must stay readable here: a new member needs a branch in both.
std::optional<Stored> parse_stored(std::string_view text) {
  const auto parsed = strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Stored out;
  for (const auto& [key, value] : parsed->items()) {
    if (key == "enabled") {
      if (!value.is_boolean()) return std::nullopt;
      out.enabled = value.get<bool>();
    } else if (key == "device_id") {
      if (!text_or_null_into(value, out.device_id)) return std::nullopt;
    } else if (key == "shop_id") {
      if (!text_or_null_into(value, out.shop_id)) return std::nullopt;
    } else if (key == "label") {
      if (!value.is_string()) return std::nullopt;
      out.label = value.get<std::string>();
    } else if (key == "keys") {
      if (!text_or_null_into(value, out.keys)) return std::nullopt;
    } else if (key == "refresh") {
      if (!text_or_null_into(value, out.refresh)) return std::nullopt;
    } else if (key == "seq") {
      const auto seq = int64_of(value);
      if (!seq) return std::nullopt;
      out.seq = *seq;
    } else if (key == "last_seq") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [device, seq_value] : value.items()) {
        const auto seq = int64_of(seq_value);
        if (!seq) return std::nullopt;
        out.last_seq[device] = *seq;
      }
    } else if (key == "profile_sent") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [phone, stamp] : value.items()) {
        if (!stamp.is_string()) return std::nullopt;
        out.profile_sent[phone] = stamp.get<std::string>();
      }
    } else if (key == "phone_keys") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [phone, entry] : value.items()) {
        if (!entry.is_object()) return std::nullopt;
        const auto box = entry.find("box_pub");
        const auto sign = entry.find("sign_pub");
        // Both keys must be present and be strings; the end checks come first because the
        // iterators may not be dereferenced otherwise.
        if (box == entry.end() || sign == entry.end() || !box->is_string() || !sign->is_string()) return std::nullopt;
        out.phone_keys[phone] = PhoneKeys{box->get<std::string>(), sign->get<std::string>()};
      }
    }
    // Keys of a newer version are dropped at the next save.
  }
  return out;
}

std::filesystem::path relay_state_path(const DataFolder& data_folder) {
  std::filesystem::path folder;
  try {
    // Thrown inside the try so that an unset function gets the same sentence as one that fails,
    // with a readable reason.
    if (!data_folder) throw std::runtime_error("no data folder is known");
    folder = data_folder();
  } catch (const std::exception& e) {
    throw RelayError(std::string("The till could not find its own folder: ") + e.what());
  }
  if (folder.empty()) throw RelayError("The till could not find its own folder: no data folder is known");
  std::error_code ec;
  // An existing folder is used as it is, with its permissions untouched; the mode is set just for
  // one created here.
  if (!std::filesystem::is_directory(folder, ec)) {
    ec.clear();
    std::filesystem::create_directories(folder, ec);
    if (ec) throw RelayError("The till could not use its own folder: " + ec.message());
    // The data folder is the owner's alone, as the program makes it at start.
    if (::chmod(folder.c_str(), 0700) != 0)
      throw RelayError("The till could not use its own folder: " + system_text(errno));
  }
  return folder / STATE_FILE;
}

void load_relay_state(RelayState& state, const DataFolder& data_folder) {
  // A record already in memory wins, so changes made to the file by hand during a run are not
  // seen.
  if (state.stored) return;
  const std::filesystem::path path = relay_state_path(data_folder);
  bool missing = false;
  const auto bytes = read_state_file(path, missing);
  if (!bytes) {
    // Only a file that is not there means a till that never joined: defaults put in place of a file
    // that could not be read would be written over its keys and ids at the next save.
    if (!missing) throw RelayError(STATE_DAMAGED);
    state.stored = std::make_shared<Stored>();
    return;
  }
  if (!base::isValidUtf8(*bytes)) throw RelayError(STATE_DAMAGED);
  auto parsed = parse_stored(*bytes);
  if (!parsed) throw RelayError(STATE_DAMAGED);
  state.stored = std::make_shared<Stored>(std::move(*parsed));
}

void save_relay_state(const DataFolder& data_folder, const Stored& stored) {
  save_relay_state(data_folder, stored, {});
}

void save_relay_state(const DataFolder& data_folder, const Stored& stored, const std::function<void()>& before_rename) {
  const std::filesystem::path path = relay_state_path(data_folder);
  // Built before the temporary file is opened, so a record that cannot be written as text fails
  // without touching the disk.
  const std::string text = stored_file_text(stored);
  const std::filesystem::path temp = path.parent_path() / STATE_TEMP_FILE;
  // Never through a link put in the temporary file's place.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) save_failed(errno);
  // The mode given to open applies only when the file is created, so a leftover temporary file
  // needs it set again. The flush must come before the rename, or a power loss could leave the new
  // name on incomplete contents.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    save_failed(err);
  }
  if (::close(fd) != 0) save_failed(errno);
  // If this throws, the rename is not reached and the old file stays in place.
  if (before_rename) before_rename();
  if (::rename(temp.c_str(), path.c_str()) != 0) save_failed(errno);
  // The rename itself lasts only once the folder is flushed.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) save_failed(errno);
  // The new file already has its final name here, so an error from this point means its permanence
  // is in doubt, not that the old record is still there.
  if (::fsync(dir) != 0) {
    const int err = errno;
    ::close(dir);
    save_failed(err);
  }
  ::close(dir);
}

SecretBytes unwrap_stored_secret(SecretStore& secrets, std::string_view wrapped_text) {
  auto blob = base::decodeBase64(wrapped_text);
  if (!blob) throw RelayError(STATE_DAMAGED);
  std::string plain;
  try {
    plain = secrets.dpapi_unprotect(*blob);
  } catch (const std::exception& e) {
    throw RelayError(e.what());
  }
  // The secret is copied into a holder that wipes itself, then the plain string is wiped, since
  // freeing a string does not clear its memory.
  SecretBytes out(plain);
  wipe_string(plain);
  return out;
}

DeviceKeys load_device_keys(SecretStore& secrets, const Stored& stored) {
  if (!stored.keys) throw RelayError(NOT_LINKED_YET);
  const SecretBytes secret_form = unwrap_stored_secret(secrets, *stored.keys);
  // Checked here because `rebuild_device_keys` throws std::invalid_argument for another length,
  // which callers expecting RelayError would not catch.
  if (secret_form.size() != 64) throw RelayError(KEYS_DAMAGED);
  return rebuild_device_keys(secret_form);
}

RelayStatus relay_status_snapshot(const Stored& stored) {
  RelayStatus out;
  out.enabled = stored.enabled;
  // Linked depends on the shop id alone: a record with a device id but no shop id reports its
  // device id and linked false. The wrapped keys and refresh token are left out of the snapshot.
  out.linked = stored.shop_id.has_value();
  out.deviceId = stored.device_id;
  out.shopId = stored.shop_id;
  out.label = stored.label;
  return out;
}

}  // namespace kestro::host::relay
