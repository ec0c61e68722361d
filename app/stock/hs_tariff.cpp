/*
 * Ranks and finds codes in memory over three lists: the caller's own codes, the fixed service
 * codes and the built-in tariff. A search trims the query, splits its normalised form into words,
 * scores the entries of all three lists with one shared scorer and sorts the hits by rank. Query
 * words and descriptions go through the same normaliser, because the scorer compares plain
 * substrings and takes a space as the only word border. The tariff's normalised text is built by
 * the first search that reaches it and then reused. A lookup does no scoring and relies on the
 * tariff being sorted by code.
 */
#include "app/stock/hs_tariff.h"

#include <algorithm>

#include "base/text.h"


namespace kestro::stock {

namespace {

bool hasDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> hsWords(std::string_view query) {
  std::vector<std::string> words;
  const std::string norm = normaliseHsText(query);
  std::size_t at = 0;
  while (at < norm.size()) {
    std::size_t end = norm.find(' ', at);
    if (end == std::string::npos) end = norm.size();
    // One-character words are dropped, as they would start a word in far too many descriptions:
    // "size a milk" gives "size" and "milk".
    if (end - at > 1) words.emplace_back(norm.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Where the word starts a word of the text, or npos.
std::size_t atWordStart(std::string_view text, std::string_view word) {
  // A hit inside a word does not end the search, so "rice" in "liquorice rice" is found at 10, not
  // at 5.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (at == 0 || text[at - 1] == ' ') return at;
  }
  return std::string_view::npos;
}

// The score on a description and context already normalised.
double hsScoreNormalised(std::string_view code, std::string_view normalised, std::string_view query,
                         const std::vector<std::string>& words, std::string_view context = {}) {
  // A query whose digits do not start the code falls through to the word scoring, so a number
  // inside a description can still match.
  if (hasDigit(query)) {
    std::string digits;
    for (char c : query) {
      if (c >= '0' && c <= '9') digits += c;
    }
    if (code.starts_with(digits)) {
      // "0401" against an eight-digit code scores 1000 - (8 - 4) = 996, far above what a few
      // matching words reach.
      return 1000.0 - (static_cast<double>(code.size()) - static_cast<double>(query.size()));
    }
  }
  if (words.empty()) return 0;
  double points = 0;
  // Stays at 60 when words are found in the context alone, which costs 6 points: one such word
  // scores 100 + 12 - 6 = 106, while the same word opening the description scores 115.
  std::size_t earliest = 60;
  bool all = true;
  for (const std::string& w : words) {
    const std::size_t start = atWordStart(normalised, w);
    if (start != std::string_view::npos) {
      points += 15;
      earliest = std::min(earliest, start);
      continue;
    }
    // Leaves `earliest` alone, since a position in the context says nothing about the description.
    if (atWordStart(context, w) != std::string_view::npos) {
      points += 12;
      continue;
    }
    all = false;
    // Inside a word ("rice" in "liquorice"): a weak hint, never a whole match.
    if (const std::size_t inside = normalised.find(w); inside != std::string_view::npos) {
      points += 5;
      earliest = std::min(earliest, inside);
    }
  }
  if (points == 0) return 0;
  // "fresh milk" on "milk fresh" gives 100 + 30 - 0 = 130; "rice" on "liquorice" gives 5 - 0.5 =
  // 4.5. A lone hit inside a word from position 50 on comes to 0 or less, which the search leaves
  // out.
  return (all ? 100.0 : 0.0) + points - static_cast<double>(earliest) / 10.0;
}

// Everyday names of goods that the tariff's words never use, by the code they start: searched as
// if the tariff said them too.
struct CommonName {
  std::string_view codePrefix;
  std::string_view words;
};
// These words are added without normalising, so write them in lower case with single spaces. A
// longer prefix narrows the codes that get them.
constexpr std::array<CommonName, 2> COMMON_NAMES = {{
    {"0401", "fresh milk pasteurised milk"},
    {"110220", "maize meal mealie meal"},
}};

// The tariff's descriptions normalised once, the first time anything is searched.
struct NormalisedRow {
  std::string description;
  std::string context;
};
// Row i here belongs to row i of `hsTariff()`; the search pairs them by index, so neither may skip
// or reorder rows. Initialising a local static is thread-safe, and the table is only read
// afterwards.
const std::vector<NormalisedRow>& normalisedTariff() {
  static const std::vector<NormalisedRow> table = [] {
    std::vector<NormalisedRow> out;
    out.reserve(HS_TARIFF_COUNT);
    for (const HsTariffRow& r : hsTariff()) {
      std::string context = normaliseHsText(r.context);
      for (const CommonName& n : COMMON_NAMES) {
        // Added to the context, not the description, so a common name earns 12 points a word and
        // never shows in a hit.
        if (std::string_view(r.code).starts_with(n.codePrefix)) context += " " + std::string(n.words);
      }
      out.push_back({normaliseHsText(r.description), std::move(context)});
    }
    return out;
  }();
  return table;
}

struct RankedHit {
  HsCodeHit hit;
  double rank = 0;
};

}  // namespace

std::span<const HsTariffRow> hsTariff() { return {HS_TARIFF, HS_TARIFF_COUNT}; }

std::size_t hsCodeCount() { return HS_TARIFF_COUNT + HS_SERVICE_CODES.size(); }

// A space is written only once a kept character follows it, so none is left at the end: "Milk, UHT
// (1L)" gives "milk uht 1l". Bytes outside ASCII count as gaps too.
std::string normaliseHsText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (char ch : text) {
    char c = ch;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!kept) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

double hsMatchScore(std::string_view code, std::string_view description, std::string_view query,
                    const std::vector<std::string>& words, std::string_view context) {
  // Normalises both texts on each call; the search uses the stored table instead of coming through
  // here.
  return hsScoreNormalised(code, normaliseHsText(description), base::trim(query), words, normaliseHsText(context));
}

std::vector<HsCodeHit> searchHsCodes(std::string_view query, const std::vector<data::HsCodeEntry>& own,
                                     std::size_t limit) {
  const std::string_view q = base::trim(query);
  if (q.size() < 2) return {};
  const std::vector<std::string> words = hsWords(q);
  if (words.empty() && !hasDigit(q)) return {};

  std::vector<RankedHit> ranked;
  for (const data::HsCodeEntry& e : own) {
    const double s = hsScoreNormalised(e.code, normaliseHsText(e.description), q, words);
    // The bonus is added after the test for a match, so it lifts an entry among the hits but
    // cannot turn a miss into one.
    if (s > 0) ranked.push_back({{e.code, e.description, true, false}, s + 5});
  }
  for (const HsTariffRow& r : HS_SERVICE_CODES) {
    const double s = hsScoreNormalised(r.code, normaliseHsText(r.description), q, words);
    if (s > 0) ranked.push_back({{r.code, r.description, false, true}, s + 2});
  }
  const auto tariff = hsTariff();
  const auto& normalised = normalisedTariff();
  for (std::size_t i = 0; i < tariff.size(); ++i) {
    const double s = hsScoreNormalised(tariff[i].code, normalised[i].description, q, words, normalised[i].context);
    if (s > 0) ranked.push_back({{tariff[i].code, tariff[i].description, false, false}, s});
  }
  // When rank and code are both equal, the stable sort keeps the order of adding: own, service,
  // tariff.
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedHit& a, const RankedHit& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.hit.code < b.hit.code;
  });
  std::vector<HsCodeHit> out;
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) out.push_back(std::move(ranked[i].hit));
  return out;
}

std::optional<HsCodeHit> lookupHsCode(std::string_view code, const std::vector<data::HsCodeEntry>& own) {
  const std::string_view c = base::trim(code);
  if (c.empty()) return std::nullopt;
  for (const data::HsCodeEntry& e : own) {
    if (e.code == c) return HsCodeHit{e.code, e.description, true, false};
  }
  for (const HsTariffRow& r : HS_SERVICE_CODES) {
    if (c == r.code) return HsCodeHit{r.code, r.description, false, true};
  }
  const auto tariff = hsTariff();
  // A heading sorts just before the codes it begins, so for "0401" this lands on the first code
  // under that heading, if there is one; the fallback below uses the same position.
  const auto at = std::lower_bound(tariff.begin(), tariff.end(), c,
                                   [](const HsTariffRow& r, std::string_view key) { return std::string_view(r.code) < key; });
  if (at != tariff.end() && std::string_view(at->code) == c) return HsCodeHit{at->code, at->description, false, false};
  const bool fourDigits = c.size() == 4 && std::all_of(c.begin(), c.end(), [](char d) { return d >= '0' && d <= '9'; });
  if (fourDigits && at != tariff.end() && std::string_view(at->code).starts_with(c)) {
    // The hit carries the four digits as given, not the eight-digit code whose description it
    // borrows.
    return HsCodeHit{std::string(c), at->description, false, false};
  }
  return std::nullopt;
}

}  // namespace kestro::stock
