// Small text helpers of the host's commands.
#pragma once

#include <string>
#include <string_view>

#include "host/http/ascii_text.h"  // ascii_lower

namespace kestro::host {

bool is_valid_utf8(std::string_view text);
// Removes Unicode white space at both ends of UTF-8 text.
std::string trim_unicode_space(std::string_view text);

}  // namespace kestro::host
