#include "base/text.h"

#include "base/utf8.h"

namespace kestro::base {

bool isBlank(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000 || cp == 0xfeff;
}

// Both ends are worked inwards, so a long text costs only its blanks. Reading from the end is
// safe because a valid sequence never holds a lead byte after its first: every byte that is
// not a continuation starts a sequence of the text read from its start, so the last sequence is
// found by stepping back over at most three continuation bytes.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8Sequence(text, begin, cp);
    if (n == 0 || !isBlank(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp = 0;
    const std::size_t n = utf8Sequence(text, start, cp);
    if (n == 0 || start + n != end || !isBlank(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

}  // namespace kestro::base
