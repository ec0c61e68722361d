// The pages compiled into the program and the rule by which a request path finds one.
//
// The table is generated at build time from web/ (and the page libraries it needs): each record
// holds a path starting with "/" and the file's bytes compressed with Brotli. It is constant and
// may be read from any thread; `find_asset` decompresses on every call and keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::config {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  const std::uint8_t* data = nullptr;  // Brotli-compressed bytes
  std::size_t size = 0;
  std::size_t plain_size = 0;
};

// The table built into this program.
std::span<const EmbeddedAsset> embedded_assets();

// SHA-256 sources ("'sha256-…'") of the inline scripts in the embedded pages (the import map),
// so the content-security policy can admit exactly those and no other inline script.
std::span<const std::string_view> inline_script_hashes();

// The policy sent with every page: scripts, styles and connections from the app itself only.
// With `style_nonce` (base64) a <style> element carrying that nonce is admitted as well: the
// print frame's paper brings its own style that way, and no script is admitted by it.
std::string content_security_policy(std::string_view style_nonce = {});

// The record a request path finds, still compressed: a client that takes Brotli is sent its
// stored bytes as they are.
struct StoredAsset {
  std::string name;          // the table key found, without its leading "/"
  std::string content_type;  // from the extension of `name`
  const EmbeddedAsset* record = nullptr;
};

struct FoundAsset {
  std::string name;          // the table key found, without its leading "/"
  std::string content_type;  // from the extension of `name`
  std::string bytes;         // the file exactly as written
};

class AssetNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where misses are reported (the path and the name tried next); null for silence.
using AssetLog = std::function<void(std::string_view message)>;

// Finds the asset for a request path: one trailing "/" dropped, percent-escapes decoded, the
// empty path meaning "index.html"; then the path itself, the path + ".html", the path +
// "/index.html" and finally "index.html". Throws `AssetNotFound` ("asset not found: <path>")
// only when even "index.html" is missing.
FoundAsset find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path,
                      const AssetLog& log = nullptr);

// The same search as `find_asset`, without decompressing what it finds.
StoredAsset find_stored_asset(std::span<const EmbeddedAsset> table, std::string_view request_path,
                              const AssetLog& log = nullptr);

// The file's bytes exactly as written; throws `AssetNotFound` when the stored bytes are damaged.
std::string plain_bytes(const EmbeddedAsset& asset);

std::string content_type_for(std::string_view name);

// Percent-decoding of a URL path; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view path);

}  // namespace kestro::config
