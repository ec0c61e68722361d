/*
 * Scans UTF-8 text one sequence at a time to check it or to trim white space from its ends. Both
 * scans step by the length utf8_sequence returns and treat zero as a malformed sequence.
 */
#include "host/text.h"

#include <cstdint>

#include "config/utf8.h"

namespace kestro::host {
namespace {

using config::utf8_sequence;

bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8_sequence(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-space sequence
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t n = utf8_sequence(text, i, cp);
    // A malformed byte counts as one non-space character, so the scan still advances and the byte
    // is kept.
    if (n == 0) { n = 1; cp = 0xfffd; }
    if (!is_space(cp)) {
      if (!seen) begin = i;
      seen = true;
      // For " a b " begin stays 1 and end finishes at 4, giving "a b".
      end = i + n;
    }
    i += n;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace kestro::host
