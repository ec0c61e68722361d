// Locale text order: how names are sorted wherever people read a list. One collator for the
// whole program, ICU's root (language-neutral) collation, so "école" sorts beside "ecole" and
// case is a tie-break rather than a separate alphabet. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestro::data {

// Negative, zero or positive as a sorts before, with or after b (UTF-8 texts). Texts that are
// not valid UTF-8 fall back to byte order.
int compareText(std::string_view a, std::string_view b);

// Appends to `out` the bytes whose plain byte order is compareText's order before its byte
// tie-break, so that a long list is sorted with one key per text rather than a collation per
// comparison. Two texts that collate alike get the same key; the key holds no zero byte.
// Without a collator the key is the text itself.
void appendCollationKey(std::string_view text, std::string& out);

}  // namespace kestro::data
