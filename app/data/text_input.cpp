/*
 * Scans text byte by byte for control characters and turns the first one found into a sentence for
 * the user. The string and optional overloads hand over to the string_view ones, and requireText
 * throws what textProblem returns.
 */
#include "app/data/text_input.h"

#include "app/data/invalid_value.h"

namespace kestro::data {

namespace {

// C0 controls, DEL, and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F).
bool controlAt(std::string_view text, std::size_t i, TextLines lines) {
  const auto c = static_cast<unsigned char>(text[i]);
  // Tested before the range below, which would otherwise refuse these three in a field of several
  // lines too.
  if (c == '\t' || c == '\n' || c == '\r') return lines == TextLines::One;
  if (c < 0x20 || c == 0x7F) return true;
  // The second byte decides: C2 85 is a control, while C2 A0, a no-break space, passes. A bare 85
  // is not refused, as it also ends ordinary letters such as C3 85.
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9F;
  }
  return false;
}

}  // namespace

std::optional<std::string> textProblem(std::string_view field, std::string_view text, TextLines lines) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!controlAt(text, i, lines)) continue;
    if (lines == TextLines::One) {
      return "The " + std::string(field) +
             " must be one line of text, without line breaks, tabs or other control characters.";
    }
    return "The " + std::string(field) + " holds a control character, which cannot be kept. Type it again.";
  }
  return std::nullopt;
}

// Without this overload a std::string would convert equally well to string_view and to optional,
// and the call would be ambiguous.
std::optional<std::string> textProblem(std::string_view field, const std::string& text, TextLines lines) {
  return textProblem(field, std::string_view(text), lines);
}

std::optional<std::string> textProblem(std::string_view field, const std::optional<std::string>& text,
                                       TextLines lines) {
  if (!text) return std::nullopt;
  return textProblem(field, std::string_view(*text), lines);
}

void requireText(std::string_view field, std::string_view text, TextLines lines) {
  if (auto problem = textProblem(field, text, lines)) throw InvalidValue(*problem);
}

void requireText(std::string_view field, const std::string& text, TextLines lines) {
  requireText(field, std::string_view(text), lines);
}

void requireText(std::string_view field, const std::optional<std::string>& text, TextLines lines) {
  if (text) requireText(field, std::string_view(*text), lines);
}

}  // namespace kestro::data
