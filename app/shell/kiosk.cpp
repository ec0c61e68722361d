/*
 * Asks the host for its kiosk status afresh for each view and turns the answer into the page's
 * JSON. The view runs the check first, then fills in the explaining note only when the check
 * fails, so a missing host, an odd answer and an exception all end in the same screen.
 */
#include "app/shell/kiosk.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace kestro::shell {

using nlohmann::json;

bool kioskAvailable(port::HostPort* host) {
  if (!host) return false;
  try {
    const json answer = host->command("kiosk_status", json::object());
    // Must come before `get_ref`, which throws on a value that is not a string; a null answer also
    // ends here.
    if (!answer.is_string()) return false;
    const std::string_view status = base::trim(answer.get_ref<const std::string&>());
    return !status.empty() && status != "unsupported";
  } catch (const std::exception&) {
    // The screen shows the same note whatever went wrong: there is nothing here to retry.
    return false;
  }
}

json kioskView(port::HostPort* host) {
  const bool available = kioskAvailable(host);
  // Starts as JSON null so that the page finds the `note` key whether or not there is something to
  // say.
  json note = nullptr;
  if (!available) {
    note = {{"heading", "Kiosk mode is for Android tablets"},
            {"text",
             "This is a Linux till. Linux does the same job through its own settings: a kiosk session for the till's "
             "user account that starts Kestro POS in place of the desktop. Either way it is set up in the operating "
             "system rather than here."}};
  }
  return {{"title", "Kiosk mode"},
          {"intro",
           "A shop counter is not a personal device. Kiosk mode keeps the tablet on the till: no browser, no settings, "
           "no home button dropping a customer-facing screen onto somebody's photos."},
          {"available", available},
          {"note", note}};
}

}  // namespace kestro::shell
