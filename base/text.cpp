#include "base/text.h"

#include "base/utf8.h"

namespace kestro::base {

bool isBlank(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000 || cp == 0xfeff;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last sequence that is no blank
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t n = utf8Sequence(text, i, cp);
    const bool blank = n != 0 && isBlank(cp);
    if (n == 0) n = 1;
    if (!blank) {
      if (!seen) begin = i;
      seen = true;
      end = i + n;
    }
    i += n;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

}  // namespace kestro::base
