// Small text helpers of the host's commands.
#pragma once

#include <string>
#include <string_view>

namespace kestro::host {

bool is_valid_utf8(std::string_view text);
// Removes Unicode white space at both ends of UTF-8 text.
std::string trim_unicode_space(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace kestro::host
