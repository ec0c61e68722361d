/*
 * Checks a chat link character by character against a narrow form and passes it to the handler
 * only when it fits. No URL parser is involved: the fixed prefix, a run of digits and an optional
 * text query are the whole grammar.
 */
#include "host/whatsapp.h"

#include <stdexcept>
#include <system_error>

#include "host/platform/launcher.h"

namespace kestro::host {
namespace {

bool whatsapp_is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_whatsapp_chat_link(std::string_view url) {
  if (!url.starts_with(kWhatsAppPrefix)) return false;
  const std::string_view rest = url.substr(kWhatsAppPrefix.size());
  const auto q = rest.find('?');
  // Without a '?' q is npos, and the substring runs to the end of the link.
  const std::string_view number = rest.substr(0, q);
  if (number.size() < 7 || number.size() > 15) return false;
  for (const char c : number) {
    if (!whatsapp_is_digit(c)) return false;
  }
  if (q == std::string_view::npos) return true;
  const std::string_view query = rest.substr(q + 1);
  if (!query.starts_with("text=")) return false;
  // The loop runs over "text=" as well, which is why '=' must be allowed. '&' and '#' are not, so
  // no second parameter or fragment can follow. An empty message, "?text=", passes.
  for (const char c : query) {
    const bool ok = is_letter(c) || whatsapp_is_digit(c) || c == '%' || c == '-' || c == '_' || c == '.' || c == '~' ||
                    c == '=' || c == '+';
    if (!ok) return false;
  }
  return true;
}

void open_whatsapp(std::string_view url, const std::string& handler) {
  if (!is_whatsapp_chat_link(url)) throw std::runtime_error("Only a WhatsApp chat link can be opened from here.");
  try {
    platform::launch_detached(handler, {std::string(url)});
  } catch (const std::system_error& e) {
    throw std::runtime_error("WhatsApp could not be opened: " + e.code().message());
  }
}

}  // namespace kestro::host
