// Reading UTF-8 one sequence at a time: the single strict decoder that the pages' paths, the
// imports and the text helpers share. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestro::base {

// Decodes the sequence starting at s[i] (i < s.size()) into `cp` and answers its length, or 0
// when it is not valid UTF-8: a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate or a code point above U+10FFFF. `cp` is unspecified on 0.
std::size_t utf8Sequence(std::string_view s, std::size_t i, std::uint32_t& cp);
// Every byte belongs to a valid sequence.
bool isValidUtf8(std::string_view text);

}  // namespace kestro::base
