// Opening balances: what a business already held and owed on the day it started with Kestro,
// posted as one journal whose difference goes to Owner's Capital (3000).
//
// Pure functions; nothing here reads the database or the clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What customers owed (Trade Receivables, 1100) and what was owed to suppliers (Trade Payables,
// 2000) may be given per party. Each party's amount is then an opening entry of its own on the
// control account, against capital, source "opening" with source id the prefix and the party's
// id, which is how the ledgers find it as an open item on the party's account.
inline constexpr std::string_view OPENING_CUSTOMER_PREFIX = "customer:";
inline constexpr std::string_view OPENING_SUPPLIER_PREFIX = "supplier:";

struct OpeningPartyAmount {
  std::string partyId;
  std::string name;
  std::int64_t amountMinor = 0;  // owed on the account; below 0 for a credit in the party's favour
};

// The sentence refusing a list that does not add up to its figure; none when it does or when
// nothing is listed.
std::optional<std::string> openingListProblem(bool customers, std::int64_t listedMinor, std::int64_t figureMinor,
                                              const std::string& currency);

// The opening balances journal with the listed figures taken out of it, followed by one entry per
// listed party, all dated as it is (amounts in `currency`, the books' own). Throws AccountingError
// with openingListProblem's sentence when a list does not add up to its figure, and for a party
// listed twice or an amount of 0.
std::vector<JournalDraft> openingDraftsWithParties(const JournalDraft& opening,
                                                   const std::vector<OpeningPartyAmount>& customers,
                                                   const std::vector<OpeningPartyAmount>& suppliers,
                                                   const std::string& currency);

}  // namespace kestro::books
