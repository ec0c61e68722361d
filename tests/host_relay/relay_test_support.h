// Small helpers the relay's tests share: hex, and a folder of their own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/desk/desk_hex.h"
#include "host/relay/relay_keys.h"

namespace kestro::host::relay::testing {

// Turns hex into bytes and back, captures the sentence of a relay failure, and handles the files
// and folders the relay's tests need. Bad hex or a key of the wrong size throws
// std::invalid_argument, which error_of does not catch, so a slip in a test's own data fails that
// test instead of passing for a relay error.
inline std::string unhex(std::string_view text) {
  auto bytes = desk::hex_decode(text);
  if (!bytes) throw std::invalid_argument("bad hex in a test");
  return *bytes;
}

inline Key32 key32(std::string_view text) {
  const std::string bytes = unhex(text);
  if (bytes.size() != 32) throw std::invalid_argument("a test key is not 32 bytes");
  Key32 out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

inline std::string hex(std::string_view bytes) { return desk::hex_encode(bytes); }
template <std::size_t N>
std::string hex(const std::array<unsigned char, N>& bytes) {
  // N is passed along because the bytes may hold zeros, and a view built from the pointer alone
  // would stop at the first.
  return desk::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// The sentence of the RelayError `run` throws, or "(no failure)".
inline std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const RelayError& e) {
    return e.what();
  }
  return "(no failure)";
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_all(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-relay-XXXXXX").string();
    // mkdtemp writes the new name over the XXXXXX inside pattern, so path_ can be set only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // Owner rights come back first, in case a test took them off the folder and so blocked the
    // removal. Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestro::host::relay::testing
