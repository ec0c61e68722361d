/*
 * Turns a request path into an embedded page and builds the security policy sent with pages. The
 * path is trimmed, percent-decoded and tried under four names against the table; the record found
 * is either handed out compressed or unpacked to its original bytes. The content type comes from
 * the name that matched, not from the one requested. Nothing is cached, and the records handed out
 * point into the caller's table, which must outlive them.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.h"

namespace kestro::config {
namespace {

const EmbeddedAsset* lookup(std::span<const EmbeddedAsset> table, std::string_view key) {
  // Keys are compared with their leading "/".
  for (const auto& a : table) {
    // The size test comes first, so front() is not called on an empty path. The key "index.html"
    // (10 bytes) matches "/index.html" (11 bytes).
    if (a.path.size() == key.size() + 1 && a.path.front() == '/' && a.path.substr(1) == key) {
      return &a;
    }
  }
  return nullptr;
}

}  // namespace

std::string plain_bytes(const EmbeddedAsset& a) {
  std::string out(a.plain_size, '\0');
  std::size_t out_size = out.size();
  // The buffer is exactly plain_size long, so longer output makes the decoder fail. Shorter output
  // succeeds but leaves a smaller out_size, which is why both are tested.
  const auto result = BrotliDecoderDecompress(a.size, a.data, &out_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != a.plain_size) {
    throw AssetNotFound("asset not found: " + std::string(a.path) + " (its stored bytes are damaged)");
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_lossy(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, "A". An incomplete or non-hex escape such as "%4" or "%zz" is
    // copied as it stands. There is one pass only, so "%2541" ends as "%41".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      raw.push_back(path[i]);
    }
  }
  // UTF-8 is checked only after all escapes are decoded, because one character may be spread over
  // several of them, as in "%C3%A9". A bad byte is replaced singly and the scan resumes at the
  // next byte.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = base::utf8Sequence(raw, i, cp);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

std::string content_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Only the part after the last "/" is searched for a dot, so "v1.2/readme" has no extension and
  // gets the fallback type. "app.js.map" counts as ".map", and "LOGO.PNG" matches because ASCII
  // capitals are lowered first.
  const auto slash = name.rfind('/');
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(base.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

StoredAsset find_stored_asset(std::span<const EmbeddedAsset> table, std::string_view request_path,
                              const AssetLog& log) {
  std::string_view trimmed = request_path;
  // The trailing slash goes before decoding, so an escaped "%2F" at the end is kept.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode_lossy(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // "/sales/" is tried as "sales", "sales.html", "sales/index.html" and "index.html". The last
  // lets an unknown path open the start page instead of failing.
  const std::array<std::string, 4> tries{path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < tries.size(); ++i) {
    if (const auto* a = lookup(table, tries[i])) {
      return StoredAsset{tries[i], content_type_for(tries[i]), a};
    }
    // The last name has no successor to announce; its miss is reported by the exception, which
    // carries the requested path.
    if (log && i + 1 < tries.size()) {
      log("asset " + tries[i] + " not found; trying " + tries[i + 1]);
    }
  }
  throw AssetNotFound("asset not found: " + path);
}

FoundAsset find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path, const AssetLog& log) {
  StoredAsset stored = find_stored_asset(table, request_path, log);
  std::string bytes = plain_bytes(*stored.record);
  return FoundAsset{std::move(stored.name), std::move(stored.content_type), std::move(bytes)};
}

std::string content_security_policy(std::string_view style_nonce) {
  std::string scripts = "'self'";
  // With no hashes the script rule stays at 'self', and inline scripts are refused.
  for (const auto h : inline_script_hashes()) {
    scripts += ' ';
    scripts += h;
  }
  std::string styles = "'self'";
  // Only base64 text is put in the policy, so no nonce can add a source of its own.
  if (!style_nonce.empty() && style_nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                            "0123456789+/=") == std::string_view::npos) {
    styles += " 'nonce-" + std::string(style_nonce) + "'";
  }
  // default-src 'none' refuses every kind of fetch that has no rule of its own here, so a page
  // needing a new kind of resource needs a new entry.
  return "default-src 'none'; script-src " + scripts + "; style-src " + styles +
         "; img-src 'self' data:; font-src 'self'; connect-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'";
}

}  // namespace kestro::config
