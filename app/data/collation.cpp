/*
 * Orders UTF-8 texts by ICU's root collation, either pair by pair or through sort keys appended to
 * a string. Both ways use the calling thread's own clone of a root collator that is created once,
 * and both fall back to the raw bytes when there is none.
 */
#include "app/data/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace kestro::data {

namespace {

// ICU collators are not safe to share between threads while comparing; each thread keeps a
// clone of the one root collator.
const icu::Collator* rootCollator() {
  static const std::unique_ptr<icu::Collator> root = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    // A failed creation is kept as null and not tried again, so the process stays on byte order.
    return U_FAILURE(status) ? nullptr : std::move(c);
  }();
  return root.get();
}

icu::Collator* threadCollator() {
  thread_local const std::unique_ptr<icu::Collator> mine(rootCollator() ? rootCollator()->clone() : nullptr);
  return mine.get();
}

int byteOrder(std::string_view a, std::string_view b) { return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1); }

}  // namespace

int compareText(std::string_view a, std::string_view b) {
  icu::Collator* c = threadCollator();
  if (c == nullptr) return byteOrder(a, b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                            icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
  if (U_FAILURE(status)) return byteOrder(a, b);
  if (r == UCOL_EQUAL) return byteOrder(a, b);  // a stable order for texts that collate alike
  return r == UCOL_LESS ? -1 : 1;
}

void appendCollationKey(std::string_view text, std::string& out) {
  const icu::Collator* c = threadCollator();
  if (c == nullptr) {
    out.append(text);
    return;
  }
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // What out already holds before this point is left untouched.
  const std::size_t start = out.size();
  // A first guess: 5 bytes of text get 5 × 2 + 16 = 26. If getSortKey reports a larger need, the
  // loop runs again with exactly that room.
  std::int32_t room = static_cast<std::int32_t>(text.size()) * 2 + 16;
  for (;;) {
    out.resize(start + static_cast<std::size_t>(room));
    const std::int32_t need = c->getSortKey(u, reinterpret_cast<std::uint8_t*>(out.data() + start), room);
    if (need <= room) {
      // The key's own length counts its closing zero byte.
      out.resize(start + static_cast<std::size_t>(need > 0 ? need - 1 : 0));
      return;
    }
    room = need;
  }
}

}  // namespace kestro::data
