/*
 * Decides which kitchen station makes each ordered item, prints one slip per station and words the
 * outcome for the staff. kitchenSlipJobs drives the path: groupSlipItems asks chooseStation for
 * every item, then each group becomes printer bytes, an HTML copy and a target printer. The caller
 * does the printing and passes the results to kitchenSlipOutcome. KitchenService only reads and
 * writes the station rows, and the printer checks at the end look at the form of a name without
 * contacting anything.
 */
#include "app/restaurant/kitchen_slips.h"
#include "app/restaurant/kitchen_use.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/data/html.h"
#include "app/data/quantity.h"
#include "base/text.h"

namespace kestro::restaurant {

namespace slip_rows {

std::vector<std::string> textsOf(const std::string& json) {
  std::vector<std::string> out;
  // Parsing with exceptions turned off gives a discarded value for broken JSON. That is not an
  // array, so bad text ends as an empty list, and entries that are not strings are skipped.
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& v : parsed) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

KitchenStation stationFrom(const data::Row& r) {
  KitchenStation s;
  s.id = r.text("id");
  s.businessId = r.text("business_id");
  s.name = r.text("name");
  // A blank printer is read as none, which lets kitchenSlipJobs fall back to the default printer.
  // Null columns get defaults: 80 mm paper, no categories, not catch-all, active.
  if (auto p = r.optText("printer"); p && !base::trimmed(*p).empty()) s.printer = *p;
  s.paperMm = r.optInteger("paper_mm").value_or(80);
  s.categories = textsOf(r.optText("categories_json").value_or("[]"));
  s.catchAll = r.optInteger("catch_all").value_or(0) != 0;
  s.sort = r.optInteger("sort").value_or(0);
  s.active = r.optInteger("active").value_or(1) != 0;
  return s;
}

// Must name every column stationFrom reads, as both station queries select through it.
constexpr const char* STATION_COLUMNS = "id, business_id, name, printer, paper_mm, categories_json, catch_all, sort, active";

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative char values, which bytes of accented
  // letters can be. Work is done byte by byte, so letters of several bytes are not matched across
  // case.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string heading(const KitchenSlip& slip) {
  // A takeoff slip has the same heading at each station; other kinds carry the station's name in
  // capitals.
  return slip.kind == "takeoff" ? std::string("TAKE OFF") : upper(slip.stationName) + " ORDER";
}

std::string closing(const KitchenSlip& slip) {
  return slip.kind == "takeoff" ? std::string("STOP MAKING THE ABOVE") : heading(slip) + ", NOT A RECEIPT";
}

std::string orderText(const KitchenSlip& slip) {
  std::string t = "Order " + std::to_string(slip.orderNumber);
  // The first round is left unsaid, so a round number on the slip means the table has ordered
  // before.
  if (slip.round > 1) t += ", round " + std::to_string(slip.round);
  return t;
}

std::string listOf(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  std::string out;
  // Joins all but the last name with commas: three names give "Bar, Grill and Oven", two give "Bar
  // and Grill".
  for (std::size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + " and " + names.back();
}

// Digits only, 1 to `max` characters, value at most `limit`.
bool numberUpTo(std::string_view s, std::size_t maxDigits, long limit, long* value = nullptr) {
  // The length is checked before any arithmetic, so with the 3 and 5 digits used here v cannot
  // overflow. Leading zeros are accepted, and value is written only on success.
  if (s.empty() || s.size() > maxDigits) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > limit) return false;
  if (value) *value = v;
  return true;
}

bool ipv4(std::string_view host) {
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part fails here, so a leading, trailing or doubled dot is refused without a check
    // of its own.
    if (!numberUpTo(part, 3, 255)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

std::string_view withoutScheme(std::string_view t) {
  // The scheme is matched in any case. The result is a view into the argument and must not outlive
  // the text behind it.
  if (t.size() >= 6 && lower(std::string(t.substr(0, 6))) == "tcp://") return t.substr(6);
  return t;
}

}  // namespace slip_rows

using namespace slip_rows;

std::vector<KitchenStation> KitchenService::stations(const std::string& businessId) {
  std::vector<KitchenStation> out;
  // Ties in sort are settled by name and then id, so the order is the same on each call.
  // chooseStation relies on the given order when sort values are equal.
  for (const auto& r : db_.query(std::string("SELECT ") + STATION_COLUMNS +
                                     " FROM kitchen_station WHERE business_id = ?1 AND active = 1 "
                                     "ORDER BY sort, name COLLATE NOCASE, id",
                                 {businessId})) {
    out.push_back(stationFrom(r));
  }
  return out;
}

std::optional<KitchenStation> KitchenService::station(const std::string& id) {
  // Unlike stations(), this finds an inactive station as well.
  auto r = db_.queryOne(std::string("SELECT ") + STATION_COLUMNS + " FROM kitchen_station WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return stationFrom(*r);
}

void KitchenService::insertStation(const KitchenStation& s) {
  // A new row is stored as active whatever s.active says.
  db_.run(
      "INSERT INTO kitchen_station (id, business_id, name, printer, paper_mm, categories_json, catch_all, sort, active) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)",
      {s.id, s.businessId, s.name, data::optionalValue(s.printer), s.paperMm, nlohmann::json(s.categories).dump(),
       std::int64_t{s.catchAll ? 1 : 0}, s.sort});
}

void KitchenService::updateStation(const KitchenStation& s) {
  // The row is found by id alone and business_id is left as it was, so a station cannot change
  // business here. Setting active to false takes it out of stations().
  db_.run(
      "UPDATE kitchen_station SET name = ?2, printer = ?3, paper_mm = ?4, categories_json = ?5, catch_all = ?6, "
      "sort = ?7, active = ?8 WHERE id = ?1",
      {s.id, s.name, data::optionalValue(s.printer), s.paperMm, nlohmann::json(s.categories).dump(),
       std::int64_t{s.catchAll ? 1 : 0}, s.sort, std::int64_t{s.active ? 1 : 0}});
}

void KitchenService::clearCatchAll(const std::string& businessId, const std::string& stationId) {
  // Clears the flag on the business's other stations, active or not, and leaves the named one
  // untouched. Setting its flag takes a separate insert or update.
  db_.run("UPDATE kitchen_station SET catch_all = 0 WHERE business_id = ?1 AND id <> ?2", {businessId, stationId});
}

std::optional<KitchenStation> chooseStation(const std::optional<std::string>& category,
                                            const std::vector<KitchenStation>& stations) {
  std::vector<KitchenStation> active;
  for (const auto& s : stations) {
    if (s.active) active.push_back(s);
  }
  // Stable, so stations with equal sort keep the order they were passed in. This order decides
  // each choice below.
  std::stable_sort(active.begin(), active.end(),
                   [](const KitchenStation& a, const KitchenStation& b) { return a.sort < b.sort; });
  if (active.empty()) return std::nullopt;
  // Category names are compared trimmed and in lower case, so " Drinks" matches "drinks". A
  // missing or blank category skips the search.
  const std::string wanted = category ? lower(base::trimmed(*category)) : std::string();
  if (!wanted.empty()) {
    for (const auto& s : active) {
      for (const auto& c : s.categories) {
        // When two stations list the same category, the one first in sort order gets the item.
        if (lower(base::trimmed(c)) == wanted) return s;
      }
    }
  }
  for (const auto& s : active) {
    if (s.catchAll) return s;
  }
  // With no match and no catch-all the first active station takes the item, so none is returned
  // only when no station is active.
  return active.front();
}

std::vector<SlipGroup> groupSlipItems(const std::vector<SlipItem>& items, const std::vector<KitchenStation>& stations) {
  std::vector<SlipGroup> groups;
  for (const auto& item : items) {
    auto station = chooseStation(item.category, stations);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const SlipGroup& g) {
      // Two groups without a station count as the same, so items with nowhere to go share one
      // slip.
      return g.station.has_value() == station.has_value() && (!station || g.station->id == station->id);
    });
    if (it == groups.end()) {
      groups.push_back({station, {}});
      // push_back may move the vector's storage, which makes the old iterator invalid, so it is
      // taken afresh.
      it = groups.end() - 1;
    }
    it->items.push_back(item);
  }
  // Groups were made in the order their first items came; this puts them in station order, while
  // items inside a group keep the order of the request.
  std::stable_sort(groups.begin(), groups.end(), [](const SlipGroup& a, const SlipGroup& b) {
    return (a.station ? a.station->sort : 0) < (b.station ? b.station->sort : 0);
  });
  return groups;
}

std::vector<std::string> wrapWords(std::string_view text, int width) {
  std::vector<std::string> lines;
  // A width of 0 would keep the cutting loop below from ever shortening the word.
  if (width < 1) width = 1;
  const auto w = static_cast<std::size_t>(width);
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j == i) break;
    const std::string word(text.substr(i, j - i));
    i = j;
    // The 1 is the joining space. At width 10, "2 x Margherita" gives "2 x" and "Margherita",
    // since 3 + 1 + 10 is over 10. Lengths are counted in bytes.
    if (!current.empty() && current.size() + 1 + word.size() <= w) {
      current += " " + word;
      continue;
    }
    if (!current.empty()) lines.push_back(current);
    current = word;
    // A word longer than the line is cut into full pieces: at width 8 "Margherita" gives
    // "Margheri" and "ta". The rest stays in current, so the next word can still join it.
    while (current.size() > w) {
      lines.push_back(current.substr(0, w));
      current = current.substr(w);
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

documents::Bytes kitchenSlipBytes(const KitchenSlip& slip, int n) {
  using documents::Align;
  // Double-size text takes two columns a character, so the place and the items are wrapped at half
  // the width, 21 of 42.
  const int half = n / 2;
  const std::string head = heading(slip);
  documents::EscPosBuilder b;
  b.init().align(Align::Center).bold(true).doubleSize(true).line(head).doubleSize(false).line("NOT A RECEIPT");
  b.bold(false).align(Align::Left).rule(n);
  b.bold(true).doubleSize(true);
  for (const auto& l : wrapWords(slip.where, half)) b.line(l);
  b.doubleSize(false).bold(false);
  b.row(orderText(slip), slip.time, n);
  if (slip.waiter) b.line("Served by " + *slip.waiter);
  b.rule(n);
  for (const auto& item : slip.items) {
    b.bold(true).doubleSize(true);
    for (const auto& l : wrapWords(data::formatQty(item.qtyMilli) + " x " + item.name, half)) b.line(l);
    b.doubleSize(false);
    if (item.note) {
      for (const auto& l : wrapWords("** " + *item.note, n)) b.line("  " + l);
    }
    b.bold(false).feed(1);
  }
  // The reason belongs to takeoff slips; on other kinds it is ignored even when set.
  if (slip.kind == "takeoff" && slip.reason) b.line("Why: " + *slip.reason);
  b.rule(n).align(Align::Center).line(closing(slip)).cut();
  return b.build();
}

std::string kitchenSlipHtml(const KitchenSlip& slip) {
  const auto esc = [](const std::string& t) { return data::escapeHtml(t); };
  const std::string head = heading(slip);
  std::string h = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + esc(head) +
                  "</title><style>@page{size:80mm auto;margin:4mm}body{width:72mm;margin:0;font:13pt sans-serif}"
                  ".c{text-align:center}.h{font-size:20pt}.w{font-size:18pt;font-weight:bold}"
                  ".i{font-size:16pt;font-weight:bold}.n{font-size:13pt;font-weight:bold;margin-left:4mm}"
                  "hr{border:0;border-top:1px dashed #000}</style></head><body>";
  h += "<div class=\"c h\">" + esc(head) + "</div><div class=\"c\"><b>NOT A RECEIPT</b></div><hr>";
  h += "<div class=\"w\">" + esc(slip.where) + "</div>";
  // Same content and order as the printed slip, but the time and the waiter join the order line.
  // It is built as plain text and escaped once.
  std::string line = orderText(slip) + ", " + slip.time;
  if (slip.waiter) line += ", served by " + *slip.waiter;
  h += "<div>" + esc(line) + "</div><hr>";
  for (const auto& item : slip.items) {
    h += "<div class=\"i\">" + esc(data::formatQty(item.qtyMilli) + " x " + item.name) + "</div>";
    if (item.note) h += "<div class=\"n\">" + esc("** " + *item.note) + "</div>";
  }
  if (slip.kind == "takeoff" && slip.reason) h += "<div>" + esc("Why: " + *slip.reason) + "</div>";
  h += "<hr><div class=\"c\">" + esc(closing(slip)) + "</div></body></html>";
  return h;
}

std::vector<SlipJob> kitchenSlipJobs(const std::vector<SlipItem>& items, const std::vector<KitchenStation>& stations,
                                     const KitchenSlip& slip, const std::optional<std::string>& defaultPrinter,
                                     std::int64_t defaultPaperMm) {
  std::vector<SlipJob> jobs;
  for (const auto& group : groupSlipItems(items, stations)) {
    // The given slip is a template: place, order number, waiter and the rest are shared, while the
    // station name and items are replaced for each group. Without items there are no jobs.
    KitchenSlip s = slip;
    s.stationName = group.station ? group.station->name : std::string("Kitchen");
    s.items = group.items;
    const std::int64_t paper = group.station ? group.station->paperMm : (defaultPaperMm > 0 ? defaultPaperMm : 80);
    SlipJob job;
    job.station = s.stationName;
    // The target stays empty when neither the station nor the caller names a printer.
    job.target = group.station && group.station->printer ? group.station->printer : defaultPrinter;
    job.bytes = kitchenSlipBytes(s, documents::receiptColumns(paper));
    job.html = kitchenSlipHtml(s);
    job.jobName = s.stationName + " order";
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::string kitchenSlipOutcome(const std::vector<SlipResult>& results) {
  std::vector<std::string> printed, dialog, lost;
  for (const auto& r : results) {
    // printed is looked at first, so a slip that printed is never reported as lost. One with
    // neither flag set is taken to have gone to the print dialog.
    if (r.printed) printed.push_back(r.station);
    else if (r.dialogFailed) lost.push_back(r.station);
    else dialog.push_back(r.station);
  }
  std::string out = "Sent.";
  if (!printed.empty()) out += " Printed at " + listOf(printed) + ".";
  if (!dialog.empty()) {
    const bool one = dialog.size() == 1;
    out += " " + listOf(dialog) + ": " + (one ? "its printer" : "their printers") + " could not be reached, so " +
           (one ? "its slip" : "their slips") + " went to the print dialog. Check " +
           (one ? "the printer is" : "the printers are") + " on and in reach.";
  }
  // A slip that printed nowhere is said so, never counted as sent to the dialog.
  for (const auto& name : lost) {
    out += " " + name +
           ": its slip could not be printed at all. Use Print the last kitchen slip again once its printer is back.";
  }
  return out;
}

bool isNetworkPrinter(std::string_view printer) {
  std::string_view t = withoutScheme(base::trim(printer));
  // Text from the first colon on is dropped before the check, so a port is neither needed nor
  // examined here.
  return ipv4(t.substr(0, t.find(':')));
}

std::optional<std::string> reachablePrinter(std::string_view printer) {
  const std::string t(base::trim(printer));
  // The text is trimmed first, and the result is the cleaned text or none. The forms are tried in
  // turn: a numeric address, a device path, then a printer name.
  if (t.empty() || t.size() > 200) return std::nullopt;
  const std::string_view bare = withoutScheme(t);
  const std::size_t colon = bare.find(':');
  if (ipv4(bare.substr(0, colon))) {
    if (colon == std::string_view::npos) return std::string(bare);
    long port = 0;
    // A port needs 1 to 5 digits and a value from 1 to 65535, so an address ending in a bare colon
    // is refused. What is returned has lost its scheme.
    if (!numberUpTo(bare.substr(colon + 1), 5, 65535, &port) || port < 1) return std::nullopt;
    return std::string(bare);
  }
  if (t.rfind("/dev/", 0) == 0) {
    // Five characters is "/dev/" with nothing after it, and ".." could lead out of that directory.
    if (t.find("..") != std::string::npos || t.size() == 5) return std::nullopt;
    for (char c : t) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '.')) {
        return std::nullopt;
      }
    }
    return t;
  }
  for (char c : t) {
    const auto u = static_cast<unsigned char>(c);
    // Colon and slash are not in the list, so a host name with a port, or a scheme before anything
    // but a numeric address, gives none.
    if (!(std::isalnum(u) || c == ' ' || c == '.' || c == '_' || c == '-' || c == '@' || c == '(' || c == ')')) {
      return std::nullopt;
    }
  }
  // A name made of digits and points alone is an address gone wrong, not a printer's name.
  if (t.find_first_not_of("0123456789.") == std::string::npos) return std::nullopt;
  return t;
}

}  // namespace kestro::restaurant
