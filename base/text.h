// The one idea of a blank around a text a person typed or pasted: Unicode white space (the
// ASCII space, tab and line breaks, the no-break spaces, the typographic spaces, the line and
// paragraph separators) and the byte-order mark that files and spreadsheets carry. Bytes that are
// not valid UTF-8 are never blanks. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro::base {

bool isBlank(std::uint32_t codePoint);
// The text without the blanks at either end (a view into `text`).
std::string_view trim(std::string_view text);
// The same, as a string of its own.
std::string trimmed(std::string_view text);

}  // namespace kestro::base
