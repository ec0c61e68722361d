// `open_whatsapp`: hands a WhatsApp click-to-chat link, and nothing else, to the desktop.
#pragma once

#include <string>
#include <string_view>

namespace kestro::host {

inline constexpr std::string_view kWhatsAppPrefix = "https://wa.me/";

// The prefix, 7 to 15 ASCII digits, and optionally "?text=" followed only by letters, digits
// and "%-_.~=+" (the message is percent-encoded by the caller).
bool is_whatsapp_chat_link(std::string_view url);

// Opens the link with `handler` (run through argv, never a shell) without waiting for it.
void open_whatsapp(std::string_view url, const std::string& handler);

}  // namespace kestro::host
