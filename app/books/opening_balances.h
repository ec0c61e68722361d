// Opening balances: what a business already held and owed on the day it started with Kestro,
// posted as one journal whose difference goes to Owner's Capital (3000).
//
// Pure functions; nothing here reads the database or the clock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/books/journal_draft.h"

namespace kestro::books {

// The figures in the order the screen shows them: six assets, then two liabilities.
inline constexpr std::array<std::string_view, 6> OPENING_ASSET_ACCOUNTS = {"1000", "1010", "1020",
                                                                           "1100", "1200", "1500"};
inline constexpr std::array<std::string_view, 2> OPENING_LIABILITY_ACCOUNTS = {"2000", "2500"};

inline constexpr std::string_view OPENING_ONLY =
    "Only opening balances are posted from here. Post any other entry under Journal Entries.";

// A journal a page or a desk asks to post, taken only as the opening balances journal it must
// be: source "opening", assets debited and liabilities credited (a figure may be negative),
// and nothing else but the capital line, which is worked out again here. Answers that journal
// on the given branch; throws AccountingError(OPENING_ONLY) for anything else.
JournalDraft openingDraftFromOutside(const JournalDraft& given, const std::optional<std::string>& branchId);

}  // namespace kestro::books
