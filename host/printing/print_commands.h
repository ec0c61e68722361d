// `print_receipt`, `list_printers` and `print_html`: ready-made printer bytes to a network
// printer (raw TCP), a device under /dev, or a printer of the system's queue, with the drawer
// pulse appended on request. The host never looks into the bytes.
//
// The page reaches print_receipt, so a target it names must be one the shop set up: a target
// the settings hold, a printer the system's queue lists, or a network printer on a printer's
// port (9100 to 9109) given by its IP address. Whatever the target, a network printer must be on
// the shop's own network or this machine, and a device must be a character device under /dev
// that is not a terminal: a regular file, a link out of /dev, a pipe or a console is refused, so
// a mistyped or planted target can never overwrite a file, talk to another service or write to
// somebody's screen. Nothing is printed while nobody is logged in. Commands run on the host's
// command thread and hold it for at most the connect limit plus the send limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/platform/print_queue.h"
#include "host/printing/print_target.h"

namespace kestro::host {

class CommandRegistry;

struct PrintLimits {
  std::chrono::milliseconds connect{4000};
  std::chrono::milliseconds send{8000};
  std::size_t maxBytes = 8u << 20;  // a receipt, report or slip is far smaller
};

// Sends all bytes over one TCP connection to the first address the target resolves to, when
// that address is on the shop's network or this machine; reads nothing. Throws
// std::runtime_error with the sentence for the user.
void sendToNetworkPrinter(const NetworkTarget& target, const std::vector<std::uint8_t>& bytes,
                          const PrintLimits& limits = {});
// Writes all bytes to a character device under /dev that is not a terminal. Throws with the
// sentence for the user.
void writeToDevice(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The answer of print_receipt: {ok: true, device}. `saved` holds the printer targets the shop's
// settings hold; a target that is not given (KESTRO_PRINTER or the default printer is then
// used) is the machine's own and counts as set up.
nlohmann::json printReceipt(platform::PrintQueue& queue, const std::vector<std::uint8_t>& bytes, bool openDrawer,
                            const std::optional<std::string>& target, const std::vector<std::string>& saved,
                            const PrintLimits& limits = {});
// [{name, is_default, driver, is_virtual}].
nlohmann::json listPrinters(platform::PrintQueue& queue);

inline constexpr const char* PRINT_HTML_REFUSAL = "This platform prints through the browser dialog.";

void register_print_commands(CommandRegistry& registry,
                             std::shared_ptr<platform::PrintQueue> queue = platform::systemPrintQueue(),
                             PrintLimits limits = {});

}  // namespace kestro::host
