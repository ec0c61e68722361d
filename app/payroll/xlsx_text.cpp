/*
 * Cleans names and national IDs by decoding UTF-8 to ICU's UTF-16, changing it there and encoding
 * it again. Both public functions share the same conversions and the root locale, so the machine's
 * language settings don't alter a result.
 */
#include "app/payroll/xlsx_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/locid.h>
#include <unicode/utf16.h>

#include <vector>

namespace kestro::payroll {

namespace {

// The text as UTF-16, every ill-formed byte sequence read as U+FFFD.
icu::UnicodeString fromUtf8(std::string_view text) {
  if (text.empty()) return {};
  // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is room enough; the
  // extra unit leaves space for the terminator.
  std::vector<UChar> buffer(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return icu::UnicodeString(static_cast<UChar32>(0xFFFD));
  return icu::UnicodeString(buffer.data(), length);
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string upperCased(std::string_view text) {
  icu::UnicodeString s = fromUtf8(text);
  s.toUpper(icu::Locale::getRoot());
  return toUtf8(s);
}

std::string withoutSeparators(std::string_view text) {
  const icu::UnicodeString in = fromUtf8(text);
  icu::UnicodeString out;
  // Steps by whole code points, so a surrogate pair is never split. For example, "12-345 a/6"
  // becomes "12345A6".
  for (int32_t i = 0; i < in.length();) {
    const UChar32 c = in.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c) || u_charType(c) == U_DASH_PUNCTUATION || c == '/') continue;
    out.append(c);
  }
  out.toUpper(icu::Locale::getRoot());
  return toUtf8(out);
}

}  // namespace kestro::payroll
