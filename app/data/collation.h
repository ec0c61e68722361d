// Locale text order: how names are sorted wherever people read a list. One collator for the
// whole program, ICU's root (language-neutral) collation, so "école" sorts beside "ecole" and
// case is a tie-break rather than a separate alphabet. Thread-safe.
#pragma once

#include <string_view>

namespace kestro::data {

// Negative, zero or positive as a sorts before, with or after b (UTF-8 texts). Texts that are
// not valid UTF-8 fall back to byte order.
int compareText(std::string_view a, std::string_view b);

}  // namespace kestro::data
