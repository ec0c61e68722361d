// The tariff (HS) codes a product or receipt line may carry: the customs tariff at eight-digit
// level compiled into the program (`HS_TARIFF`, generated at build time from the authority's
// published tariff), the three service codes, and the business's own codes (kept in the
// database and handed in by the caller). The ranked search and the lookup are pure functions
// over those lists, searched in memory; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"

namespace kestro::stock {

struct HsTariffRow {
  const char* code;         // eight digits
  const char* description;  // the code's own line, at most 110 characters, sentence case
  // For the search only: the code's whole line and those of the headings it sits under.
  const char* context = "";
};

// The built-in tariff, codes unique and ascending (generated file).
extern const HsTariffRow HS_TARIFF[];
extern const std::size_t HS_TARIFF_COUNT;
std::span<const HsTariffRow> hsTariff();

inline constexpr std::array<HsTariffRow, 3> HS_SERVICE_CODES = {{
    {"99001000", "Services taxable at the standard rate"},
    {"99002000", "Services taxable at zero rate"},
    {"99003000", "Services exempt from VAT"},
}};

struct HsCodeHit {
  std::string code;
  std::string description;
  bool custom = false;   // one of the business's own codes
  bool service = false;  // one of HS_SERVICE_CODES

  bool operator==(const HsCodeHit&) const = default;
};

// Lower-cased; every run of characters other than a-z, 0-9 and space becomes one space; runs
// of spaces become one; trimmed.
std::string normaliseHsText(std::string_view text);

// The score of one entry for a query (the trimmed text as typed) and its words (those of the
// normalised query longer than one character); 0 is no match. Digits that start the code score
// 1000 less what the code is longer than the query; else each word scores 15 at the start of a
// word of the description, 12 at the start of a word of the headings above it (`context`), 5
// inside a word of the description; 100 more when every word starts a word somewhere; less a
// tenth of the earliest position in the description (60 when none is there).
double hsMatchScore(std::string_view code, std::string_view description, std::string_view query,
                    const std::vector<std::string>& words, std::string_view context = {});

// The best hits for the query, best first (the business's own codes 5 above an equal score,
// service codes 2 above; ties by code), at most `limit`. None under 2 characters, or without
// a word of two letters and without a digit.
std::vector<HsCodeHit> searchHsCodes(std::string_view query, const std::vector<data::HsCodeEntry>& own = {},
                                     std::size_t limit = 25);

// The entry of a code: the business's own first, then the service codes, then the tariff; four
// digits found nowhere take the description of the first tariff code under that heading.
std::optional<HsCodeHit> lookupHsCode(std::string_view code, const std::vector<data::HsCodeEntry>& own = {});

// The built-in codes: the tariff's rows and the service codes.
std::size_t hsCodeCount();

}  // namespace kestro::stock
