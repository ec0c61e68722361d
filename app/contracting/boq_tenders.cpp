/*
 * Stores tenderers' rates, ties a tenderer's priced rows to a bill's items and ranks the tenders
 * on recalculated totals. A parsed workbook becomes rows in tenderRowsFromWorkbook,
 * matchTenderRates gives them the bill's line ids, and insertTender keeps the result; tenders and
 * tenderRates read it back for compareTenders, whose answer toJson turns into JSON. The steps
 * share no state but the database handle and meet through tender ids and line ids. Money is in
 * whole minor units and quantities are in thousandths.
 */
#include "app/contracting/boq_tenders.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/data/rounding.h"

namespace kestro::contracting {

using data::optionalValue;
using nlohmann::json;

namespace {

// 128 bits, so the difference of two 64-bit amounts or four times a rate cannot overflow;
// __extension__ keeps pedantic builds quiet about the non-standard type.
__extension__ using TenderWide = __int128;

// Ends in a space because callers append their WHERE clause straight to it.
constexpr const char* TENDER_COLUMNS =
    "SELECT id, boq_id, tenderer, source_file, received_on, stated_total_minor, created_at, created_by FROM boq_tender ";

// Fills BoqTender by position, so the order here must follow the struct's fields.
BoqTender tenderFrom(const data::Row& r) {
  return {r.text("id"),          r.text("boq_id"),    r.text("tenderer"),
          r.optText("source_file"), r.text("received_on"), r.optInteger("stated_total_minor"),
          r.text("created_at"),  r.optText("created_by")};
}

// The first n characters, counted as a reader counts them.
std::string tenderLabelChars(const std::string& s, std::size_t n) {
  // Counts UTF-8 characters: a byte of the form 10xxxxxx continues the one before and is not
  // counted. The cut falls just before character n + 1 begins, so no character is split.
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// The bill number of a reference "4/1/1 B": its second part.
std::int64_t billNumberOf(std::string_view ref) {
  // "4/1/1 B" gives 1. No slash, or no digit after the first one, gives 0.
  const auto first = ref.find('/');
  if (first == std::string_view::npos) return 0;
  std::int64_t n = 0;
  for (std::size_t i = first + 1; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
    // Stops long before the next multiplication by ten could overflow; such a number reads as 0.
    if (n > 100000000) return 0;
    n = n * 10 + (ref[i] - '0');
  }
  return n;
}

json jsonOrNull(const OptInt& v) { return v ? json(*v) : json(nullptr); }
json jsonOrNull(const OptText& v) { return v ? json(*v) : json(nullptr); }

// Quantity times rate, or none when either is unknown or the product is past what a figure holds
// (a tenderer's workbook is outside input).
OptInt corrected(const OptInt& qtyMilli, const OptInt& rateMinor) {
  if (!qtyMilli || !rateMinor) return std::nullopt;
  if (data::lineAmountBeyond(*qtyMilli, *rateMinor, INT64_MAX / 4)) return std::nullopt;
  return data::lineAmount(*qtyMilli, *rateMinor);
}

}  // namespace

// --- The tables ---

std::vector<BoqTender> BoqTenderService::tenders(const std::string& boqId) {
  std::vector<BoqTender> out;
  // The id settles ties on created_at, so the order is the same at each call. It matters because
  // compareTenders ranks equal totals in the order given.
  for (const auto& r : db_.query(std::string(TENDER_COLUMNS) + "WHERE boq_id = ?1 ORDER BY created_at, id", {boqId})) {
    out.push_back(tenderFrom(r));
  }
  return out;
}

std::vector<BoqTenderRate> BoqTenderService::tenderRates(const std::string& boqId) {
  std::vector<BoqTenderRate> out;
  // The bill is reached through the tender, as the rate rows are stored without it. No order is
  // asked for: compareTenders places each rate by its ids.
  for (const auto& r : db_.query("SELECT tr.tender_id AS tender_id, tr.line_id AS line_id, tr.rate_minor AS rate_minor, "
                                 "tr.stated_amount_minor AS stated_amount_minor FROM boq_tender_rate tr "
                                 "JOIN boq_tender t ON t.id = tr.tender_id WHERE t.boq_id = ?1",
                                 {boqId})) {
    out.push_back({r.text("tender_id"), r.text("line_id"), r.optInteger("rate_minor"),
                   r.optInteger("stated_amount_minor")});
  }
  return out;
}

std::optional<BoqTender> BoqTenderService::tender(const std::string& tenderId) {
  const auto r = db_.queryOne(std::string(TENDER_COLUMNS) + "WHERE id = ?1", {tenderId});
  if (!r) return std::nullopt;
  return tenderFrom(*r);
}

// The rates are written under t.id whatever tenderId they carry, which is why matchTenderRates can
// leave that empty. No transaction is opened here, so the tender and its rates stand or fall
// together only when the handle is a transaction's.
void BoqTenderService::insertTender(const BoqTender& t, const OptText& staffId,
                                    const std::vector<BoqTenderRate>& rates) {
  db_.run("INSERT INTO boq_tender (id, boq_id, tenderer, source_file, received_on, stated_total_minor, created_at, "
          "created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {t.id, t.boqId, t.tenderer, optionalValue(t.sourceFile), t.receivedOn, optionalValue(t.statedTotalMinor),
           t.createdAt, optionalValue(staffId)});
  for (const auto& r : rates) {
    db_.run("INSERT INTO boq_tender_rate (tender_id, line_id, rate_minor, stated_amount_minor) VALUES (?1, ?2, ?3, ?4)",
            {t.id, r.lineId, optionalValue(r.rateMinor), optionalValue(r.statedAmountMinor)});
  }
}

void BoqTenderService::deleteTender(const std::string& tenderId) {
  // Rates first, so that no rate row is left naming a tender that is gone.
  db_.run("DELETE FROM boq_tender_rate WHERE tender_id = ?1", {tenderId});
  db_.run("DELETE FROM boq_tender WHERE id = ?1", {tenderId});
}

// --- Reading and matching ---

std::string normaliseText(std::string_view text) {
  // The gap is only remembered, and written when another kept character follows, so no space lands
  // at either end. "Excavate 1.5m deep." gives "excavate 1 5m deep". Bytes of accented letters and
  // symbols count as gaps too.
  std::string out;
  bool gap = false;
  for (const char c : text) {
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += lower;
    } else {
      gap = true;
    }
  }
  return out;
}

std::vector<TenderRow> tenderRowsFromWorkbook(const ParsedWorkbook& parsed, const BoqHeader& header) {
  // A copy, so the caller's header keeps its own section number.
  BoqHeader h = header;
  h.sectionNo = parsed.sectionNo;
  const WorkedBoq worked = calculateBoq(h, parsed.bills, parsed.lines);
  std::vector<TenderRow> rows;
  rows.reserve(worked.itemList.size());
  for (const WorkedItem& it : worked.itemList) {
    TenderRow row;
    row.ref = it.ref;
    row.billNumber = billNumberOf(it.ref);
    row.description = it.line.text;
    // Looks up what the cells themselves showed; an item whose quantity cell was never filled has
    // no entry.
    const auto stated = parsed.stated.find(it.line.id);
    if (stated != parsed.stated.end()) {
      row.rateMinor = stated->second.rateMinor;
      row.statedAmountMinor = stated->second.amountMinor;
    }
    // Falls back on the rate the reader gave the line, such as a sum found in its description,
    // when the rate cell held no number.
    if (!row.rateMinor) row.rateMinor = it.line.rateMinor;
    rows.push_back(std::move(row));
  }
  return rows;
}

TenderMatch matchTenderRates(const WorkedBoq& worked, const std::vector<TenderRow>& rows) {
  // A row takes the item with its reference if the normalised text agrees as well; otherwise the
  // first free item in the same bill with the same text. So a row that slid from B to C because
  // the tenderer inserted a line still finds its item. An item is given to one row at most.
  const std::size_t n = worked.itemList.size();
  // The maps below key on views into these strings and into `worked`, so the vector is sized once
  // and its strings stay unchanged after byText is built.
  std::vector<std::string> texts(n);
  std::vector<std::int64_t> billOf(n);
  std::unordered_map<std::string_view, std::size_t> byRef;
  // Items of one bill with one text, in bill order: the candidates of a row whose reference moved.
  std::map<std::pair<std::int64_t, std::string_view>, std::vector<std::size_t>> byText;
  for (std::size_t i = 0; i < n; ++i) {
    const WorkedItem& it = worked.itemList[i];
    texts[i] = normaliseText(it.line.text);
    billOf[i] = billNumberOf(it.ref);
    // On a repeated reference the first item keeps the place.
    byRef.emplace(it.ref, i);
  }
  for (std::size_t i = 0; i < n; ++i) byText[{billOf[i], texts[i]}].push_back(i);
  std::vector<bool> matched(n, false);
  std::map<std::pair<std::int64_t, std::string_view>, std::size_t> nextCandidate;

  TenderMatch out;
  for (const TenderRow& row : rows) {
    const std::string text = normaliseText(row.description);
    std::optional<std::size_t> found;
    if (const auto at = byRef.find(row.ref); at != byRef.end() && texts[at->second] == text && !matched[at->second]) {
      found = at->second;
    } else if (const auto same = byText.find({row.billNumber, text}); same != byText.end()) {
      // The first unmatched one; matched ones never come back, so the search resumes where it left.
      std::size_t& from = nextCandidate[same->first];
      while (from < same->second.size() && matched[same->second[from]]) ++from;
      // With candidates 2, 5 and 7 and item 2 already taken, the search stops at 5. When none is
      // free, the row counts as unmatched.
      if (from < same->second.size()) found = same->second[from];
    }
    if (!found) {
      // A row without a match is reported only if it carries a price; an unpriced one loses
      // nothing by being dropped.
      if (row.rateMinor || row.statedAmountMinor) {
        out.unmatched.push_back(row.ref + " \"" + tenderLabelChars(row.description, 50) + "\"");
      }
      continue;
    }
    matched[*found] = true;
    out.rates.push_back({"", worked.itemList[*found].line.id, row.rateMinor, row.statedAmountMinor});
  }
  return out;
}

// --- Comparing ---

TenderComparison compareTenders(const WorkedBoq& worked, const std::vector<BoqTender>& tenders,
                                const std::vector<BoqTenderRate>& rates) {
  const std::size_t t = tenders.size();
  std::unordered_map<std::string_view, std::size_t> tenderAt;
  for (std::size_t k = 0; k < t; ++k) tenderAt.emplace(tenders[k].id, k);
  // Per item (its place in the worked bill), the rate each tender wrote.
  std::vector<std::vector<const BoqTenderRate*>> given(worked.itemList.size(),
                                                      std::vector<const BoqTenderRate*>(t, nullptr));
  for (const BoqTenderRate& r : rates) {
    const auto k = tenderAt.find(r.tenderId);
    const auto i = worked.byLine.find(r.lineId);
    // Skips a rate whose tender is not in the list or whose line is not among the worked items.
    if (k == tenderAt.end() || i == worked.byLine.end()) continue;
    // Points into `rates`, which stays put for the whole call. If a tender has two rates for one
    // line, the later one counts.
    given[i->second][k->second] = &r;
  }

  TenderComparison out;
  out.standings.reserve(t);
  for (const BoqTender& tender : tenders) {
    TenderStanding s;
    s.tender = tender;
    s.statedMinor = tender.statedTotalMinor;
    out.standings.push_back(std::move(s));
  }
  std::vector<std::int64_t> positive;
  for (std::size_t i = 0; i < worked.itemList.size(); ++i) {
    const WorkedItem& it = worked.itemList[i];
    // Items still to be announced get no row, so they touch neither the totals nor the counts.
    if (it.line.tba) continue;
    TenderComparisonRow row;
    row.item = &it;
    row.cells.resize(t);
    positive.clear();
    for (std::size_t k = 0; k < t; ++k) {
      TenderCell& c = row.cells[k];
      if (const BoqTenderRate* r = given[i][k]) {
        c.rateMinor = r->rateMinor;
        c.statedAmountMinor = r->statedAmountMinor;
      }
      c.amountMinor = corrected(it.qtyMilli, c.rateMinor);
      if (c.amountMinor && c.statedAmountMinor) {
        // One minor unit either way passes as rounding: against a corrected 12500, a stated 12501
        // is accepted and 12502 is marked.
        const TenderWide diff = static_cast<TenderWide>(*c.statedAmountMinor) - *c.amountMinor;
        c.arithmetic = diff > 1 || diff < -1;
      }
      // Zero and negative rates are kept out of the median, which they would drag down.
      if (c.rateMinor && *c.rateMinor > 0) positive.push_back(*c.rateMinor);
    }
    // With fewer than three positive rates there is no useful middle, so nothing is marked.
    if (positive.size() >= 3) {
      std::sort(positive.begin(), positive.end());
      const std::size_t m = positive.size() / 2;
      // Twice the median, so the mean of the two middle rates stays whole.
      const TenderWide twice = positive.size() % 2 == 1 ? static_cast<TenderWide>(positive[m]) * 2
                                                      : static_cast<TenderWide>(positive[m - 1]) + positive[m];
      // High means above one and a half times the median, low means below half of it, both tested
      // in whole numbers. For 100, 120 and 200, `twice` is 240: 200 is high as 800 exceeds 720,
      // while 100 passes as 400 is not under 240. A zero rate is judged here too and comes out
      // low.
      for (TenderCell& c : row.cells) {
        if (!c.rateMinor) continue;
        const TenderWide four = static_cast<TenderWide>(*c.rateMinor) * 4;
        if (four > twice * 3) c.outlier = "high";
        else if (four < twice) c.outlier = "low";
      }
    }
    for (std::size_t k = 0; k < t; ++k) {
      const TenderCell& c = row.cells[k];
      TenderStanding& s = out.standings[k];
      // An item without an amount adds nothing to the total; it counts as not priced when the bill
      // has a positive quantity for it.
      if (c.amountMinor) s.correctedMinor += *c.amountMinor;
      else if (it.qtyMilli && *it.qtyMilli > 0) ++s.notPriced;
      s.arithmeticErrors += c.arithmetic;
      s.outliers += c.outlier.has_value();
    }
    out.rows.push_back(std::move(row));
  }
  std::vector<std::size_t> order(t);
  // Indexes are sorted rather than the standings, which stay in tender order. Equal totals keep
  // that order and get separate ranks: totals of 900, 700 and 700 rank 3, 1 and 2.
  for (std::size_t k = 0; k < t; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return out.standings[a].correctedMinor < out.standings[b].correctedMinor;
  });
  for (std::size_t place = 0; place < t; ++place) out.standings[order[place]].rank = static_cast<std::int64_t>(place) + 1;
  for (TenderStanding& s : out.standings) {
    // Positive when the corrected total is above the one the tenderer stated.
    if (s.statedMinor) s.differenceMinor = s.correctedMinor - *s.statedMinor;
  }
  return out;
}

json toJson(const BoqTender& t) {
  return {{"id", t.id},
          {"boq_id", t.boqId},
          {"tenderer", t.tenderer},
          {"source_file", jsonOrNull(t.sourceFile)},
          {"received_on", t.receivedOn},
          {"stated_total_minor", jsonOrNull(t.statedTotalMinor)},
          {"created_at", t.createdAt},
          {"created_by", jsonOrNull(t.createdBy)}};
}

json toJson(const BoqTenderRate& r) {
  return {{"tender_id", r.tenderId},
          {"line_id", r.lineId},
          {"rate_minor", jsonOrNull(r.rateMinor)},
          {"stated_amount_minor", jsonOrNull(r.statedAmountMinor)}};
}

json toJson(const TenderComparison& c) {
  json rows = json::array();
  for (const auto& row : c.rows) {
    json cells = json::array();
    for (const auto& cell : row.cells) {
      cells.push_back({{"rateMinor", jsonOrNull(cell.rateMinor)},
                       {"amountMinor", jsonOrNull(cell.amountMinor)},
                       {"statedAmountMinor", jsonOrNull(cell.statedAmountMinor)},
                       {"arithmetic", cell.arithmetic},
                       {"outlier", jsonOrNull(cell.outlier)}});
    }
    // Follows the pointer into the worked bill, which must therefore still be alive when the
    // comparison is converted.
    const WorkedItem& it = *row.item;
    rows.push_back({{"item",
                     {{"line_id", it.line.id},
                      {"ref", it.ref},
                      {"text", it.line.text},
                      {"unit", jsonOrNull(it.line.unit)},
                      {"qtyMilli", jsonOrNull(it.qtyMilli)}}},
                    {"cells", std::move(cells)}});
  }
  json standings = json::array();
  for (const auto& s : c.standings) {
    standings.push_back({{"tender", toJson(s.tender)},
                         {"correctedMinor", s.correctedMinor},
                         {"statedMinor", jsonOrNull(s.statedMinor)},
                         {"differenceMinor", jsonOrNull(s.differenceMinor)},
                         {"arithmeticErrors", s.arithmeticErrors},
                         {"outliers", s.outliers},
                         {"notPriced", s.notPriced},
                         {"rank", s.rank}});
  }
  return {{"rows", std::move(rows)}, {"standings", std::move(standings)}};
}

}  // namespace kestro::contracting
