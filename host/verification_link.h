// `open_verification_link`: hands a receipt's verification link to the desktop's browser, and
// only a link that is https and names a host, so a link built from a typed address can never
// start a local file, another scheme's handler or a command.
#pragma once

#include <string>
#include <string_view>

namespace kestro::host {

inline constexpr std::string_view kVerificationLinkRefused = "Only an https link to a named site can be opened from here.";

// Parsed by libcurl's URL parser: the scheme https, a host, no user name or password, and no
// blank or control character anywhere; at most 2048 characters.
bool is_verification_link(std::string_view url);

// Opens the link with `handler` (run through argv, never a shell) without waiting for it.
void open_verification_link(std::string_view url, const std::string& handler);

}  // namespace kestro::host
