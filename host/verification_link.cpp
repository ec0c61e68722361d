/*
 * Decides whether a link may go to the desktop's browser and hands it over only if it passes. The
 * check first looks at the raw characters, then has libcurl parse the link and looks at the parts
 * it found. Opening runs the same check again, so a caller need not have done so.
 */
#include "host/verification_link.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "host/platform/launcher.h"

namespace kestro::host {
namespace {

constexpr std::size_t kMaxLinkLength = 2048;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// True only for a part that is present and not empty. The text is copied into `value` before
// libcurl's own buffer is freed on return.
bool has_part(CURLU* url, CURLUPart part, std::string* value = nullptr) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return false;
  const std::unique_ptr<char, PartDeleter> held(raw);
  if (value) *value = raw;
  return raw[0] != '\0';
}

}  // namespace

bool is_verification_link(std::string_view url) {
  if (url.empty() || url.size() > kMaxLinkLength) return false;
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned cast keeps bytes from 0x80 up out of the control range where char is signed.
    if (u <= 0x20 || u == 0x7f) return false;
  }
  // The scheme and a host right after it, as typed: the URL parser alone would read "https:///x"
  // as naming the host "x".
  constexpr std::string_view kScheme = "https://";
  // The link must be longer than the 8 characters of the scheme, which also keeps the read of
  // url[8] below in range.
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  if (std::string_view("/?#@:").find(url[kScheme.size()]) != std::string_view::npos) return false;
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  // No guessing of a missing scheme: the link must say https itself.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  std::string scheme;
  if (!has_part(parsed.get(), CURLUPART_SCHEME, &scheme) || scheme != "https") return false;
  if (!has_part(parsed.get(), CURLUPART_HOST)) return false;
  if (has_part(parsed.get(), CURLUPART_USER) || has_part(parsed.get(), CURLUPART_PASSWORD)) return false;
  return true;
}

void open_verification_link(std::string_view url, const std::string& handler) {
  if (!is_verification_link(url)) throw std::runtime_error(std::string(kVerificationLinkRefused));
  try {
    platform::launch_detached(handler, {std::string(url)});
  } catch (const std::system_error& e) {
    // Only a std::system_error is reworded here; another exception passes through unchanged.
    throw std::runtime_error("The verification link could not be opened: " + e.code().message());
  }
}

}  // namespace kestro::host
