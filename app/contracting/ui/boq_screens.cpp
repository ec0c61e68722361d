/*
 * Builds as JSON what the bills of quantities page shows: the list, the forms for a new or
 * imported bill, and the editor of one bill with its panels. boqScreenView hands over to
 * screenView, which checks the permissions and then draws either the list or, through editorView,
 * a single bill. editorView loads and works the bill into an Editor first, because the panel
 * functions read its totals, sheets and build-ups. What the page has typed arrives in args and is
 * laid over the stored values. The forms answer with a request, which is the argument list for a
 * store action, and most put beside it the sentence that says why the typing cannot be used.
 */
#include "app/contracting/ui/boq_screens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_formula.h"
#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_print.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/boq_tenders.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/typed_input.h"
#include "app/fiscal/vat.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

// Its own namespace: the module's sources are compiled together, and their helpers share names.
namespace boq_screen {
namespace {

// --- Reading what the page hands back ---

const json& member(const json& j, const char* key) {
  // The result refers either into j or to this static null, so j must outlive it. Callers can test
  // the type straight away, since a missing key and a j that is not an object both come back as
  // null.
  static const json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}
std::string text(const json& j, const char* key) {
  const json& v = member(j, key);
  // A value of another type reads as empty text, the same as a missing one.
  return v.is_string() ? v.get<std::string>() : std::string();
}
// The typed text when the page holds one, else what is stored.
std::string typedOr(const json& j, const char* key, const std::string& stored) {
  const json& v = member(j, key);
  // An empty string counts as typed, so a box the user has cleared stays empty and does not fill
  // up again from the stored value.
  return v.is_string() ? v.get<std::string>() : stored;
}
bool flagOr(const json& j, const char* key, bool stored) {
  const json& v = member(j, key);
  return v.is_boolean() ? v.get<bool>() : stored;
}
json optJson(const OptText& v) { return v ? json(*v) : json(nullptr); }
json optJson(const OptInt& v) { return v ? json(*v) : json(nullptr); }

std::string withoutCommas(std::string s) {
  // Commas go wherever they stand, so 1,250.50 becomes 1250.50 and a comma does not serve as a
  // decimal point.
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  return bs::trimmed(s);
}

// Money as typed here: digits with at most two places after a point, commas ignored. Empty
// reads as none.
struct Typed {
  // Together with value this tells three cases apart: true with a value is a figure, true without
  // one is an empty box, and false is text that cannot be read. Callers must test ok before they
  // take a missing value to mean cleared.
  bool ok = true;
  OptInt value;
};
Typed typedMoney(const std::string& typed) {
  const std::string t = withoutCommas(typed);
  if (t.empty()) return {};
  // The shape has no sign and wants a digit before the point, so -5 and .50 are both refused as
  // money.
  static const std::regex shape(R"(^\d+(\.\d{1,2})?$)");
  if (!std::regex_match(t, shape)) return {false, std::nullopt};
  // Text of the right shape can still be declined by the reader, and that is reported like a wrong
  // shape.
  const auto read = data::readMoneyText(t);
  if (!read) return {false, std::nullopt};
  return {true, read.value};
}
// A quantity as typed here: digits with at most three places, an optional leading minus, commas
// ignored. Empty reads as none.
Typed typedQuantity(const std::string& typed) {
  std::string t = withoutCommas(typed);
  if (t.empty()) return {};
  const bool negative = t.front() == '-';
  // The sign comes off before the shape is checked and is put back at the end, so -1,200.5 ends as
  // -1200500 thousandths. A lone minus leaves nothing and is refused by the pattern.
  if (negative) t.erase(0, 1);
  static const std::regex shape(R"(^(\d+(\.\d{1,3})?|\.\d{1,3})$)");
  if (!std::regex_match(t, shape)) return {false, std::nullopt};
  const auto read = data::readQuantityText(t);
  if (!read) return {false, std::nullopt};
  return {true, negative ? -*read.value : *read.value};
}
// A plain number (a percentage): digits with an optional fraction.
std::optional<double> typedNumber(const std::string& typed) {
  const std::string t = withoutCommas(typed);
  static const std::regex shape(R"(^\d+(\.\d+)?$|^\.\d+$)");
  // The limit of 20 characters keeps the number well inside what a double can hold, so std::stod
  // cannot throw for its range. The pattern has no sign, so negative percentages are refused here.
  if (t.empty() || t.size() > 20 || !std::regex_match(t, shape)) return std::nullopt;
  return std::stod(t);
}

// --- Showing ---

std::string tableMoney(std::int64_t cents) { return data::formatAmount(cents); }
std::string quantityShown(std::int64_t milli) {
  // The magnitude is formatted alone and the minus put in front, so the formatter is not handed a
  // negative quantity by this call.
  return milli < 0 ? "-" + boqQuantityText(-milli) : boqQuantityText(milli);
}
std::string unitShown(const OptText& unit) {
  if (!unit) return "";
  std::string lower = *unit;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The comparison is on the lower-case copy, so M2 and m2 both show the raised figure. Other
  // units come back as they were stored, capitals included.
  if (lower == "m2") return "m\u00b2";
  if (lower == "m3") return "m\u00b3";
  return *unit;
}
std::string plain(std::int64_t cents) { return data::formatMinor(cents); }
std::string milliText(std::int64_t milli) {
  // The text made here goes into boxes and is read back by typedQuantity, so it has no thousands
  // separators and no more places than needed: 12400 gives 12.4 and 12000 gives 12.
  std::string s = std::to_string(milli / 1000);
  const std::int64_t part = std::llabs(milli % 1000);
  // Integer division turns -250 / 1000 into 0 and loses the sign. Setting -0 here lets the
  // fraction complete it as -0.25.
  if (milli < 0 && milli > -1000) s = "-0";
  if (part == 0) return s;
  std::string frac = std::to_string(part);
  // The fraction is padded to three digits before trailing zeros go, so 12050 gives 050, then 05,
  // and reads 12.05 and not 12.5.
  frac.insert(0, 3 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return s + "." + frac;
}
// The day of a stored date or time, as people read it; nothing for one that does not read.
std::string dayOf(const std::string& iso) {
  // Shorter text cannot hold a year, month and day. For a longer one the first ten characters are
  // read and the time is left off.
  if (iso.size() < 10) return "";
  try {
    return data::formatDate(iso.substr(0, 10));
  } catch (const std::exception&) {
    // One stored date that cannot be formatted leaves its own cell empty and does not stop the
    // whole view.
    return "";
  }
}
// milliText counts in thousandths and a percentage is kept in hundredths, hence the factor of ten:
// 1250 becomes 12500 and shows as 12.5.
std::string bpText(std::int64_t bp) { return milliText(bp * 10); }
std::string plural(std::int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const std::map<std::string, std::string> TONES{{"draft", "grey"}, {"tender", "warn"}, {"contract", "info"}, {"final", "ok"}};
json stagePill(const std::string& stage) {
  // A stage with no entry in TONES shows in grey, since at() would throw on it.
  return {{"label", boqStageLabel(stage)}, {"tone", TONES.count(stage) ? TONES.at(stage) : "grey"}};
}
// A list of pairs and not a map, because its order is the order in which the page offers the
// kinds.
const std::vector<std::pair<std::string, std::string>> KIND_LABELS{
    {"item", "Item"}, {"heading", "Heading"}, {"subheading", "Sub-heading"},
    {"text", "Description"}, {"note", "Note"}, {"page", "Page break"}};
const std::vector<std::pair<std::string, std::string>> PRICE_KINDS{
    {"labour", "Labour"}, {"material", "Material"}, {"plant", "Plant"}, {"other", "Other"}};
json kindChoices(const std::vector<std::pair<std::string, std::string>>& kinds) {
  json out = json::array();
  for (const auto& [value, label] : kinds) out.push_back({{"value", value}, {"label", label}});
  return out;
}
std::string kindLabel(const std::vector<std::pair<std::string, std::string>>& kinds, const std::string& kind) {
  for (const auto& [value, label] : kinds) {
    if (value == kind) return label;
  }
  // A kind with no label is shown as it is stored.
  return kind;
}

// The order here is the order in which ticked bills are numbered. The titles also serve as the
// keys the page sends back for its ticks, so the titles ticked by default in newBillForm must
// match these letter for letter.
const char* STANDARD_BILLS[] = {"PRELIMINARIES AND GENERAL", "FOUNDATIONS", "CONCRETE, FORMWORK AND REINFORCEMENT",
                                "BRICKWORK", "WATERPROOFING", "ROOF COVERINGS", "CARPENTRY",
                                "JOINERY AND IRONMONGERY", "METALWORK", "PLASTERING AND WALL LININGS",
                                "PAVINGS AND FLOOR COVERINGS", "PLUMBING AND DRAINAGE", "ELECTRICAL INSTALLATION",
                                "PAINTING", "EXTERNAL WORKS", "PRIME COST AND PROVISIONAL SUMS"};

// --- The list, a new bill and an import ---

json listView(data::DbHandle& db, const std::string& businessId, bool mayChange) {
  json v{{"title", "Bills of Quantities"},
         {"intro",
          "A bill of quantities as a quantity surveyor issues one: bills, pages and items lettered per page (4/1/1 B), "
          "quantities that may be worked from other items, priced or unpriced. Import the QS's Excel workbook, price "
          "it, print it, and send it back out in Excel."},
         {"importLabel", mayChange ? json("Import from Excel") : json(nullptr)},
         {"newLabel", mayChange ? json("New bill of quantities") : json(nullptr)},
         {"columns", {"Bill of quantities", "Stage", "Bills", "Items", "Total before VAT", ""}},
         {"openLabel", "Open"}};
  BoqService boq(db);
  // The price list belongs to the business, so it is read once and handed to each load in the loop
  // below.
  const auto prices = boq.resources(businessId);
  data::CoreRepository repos(db);
  json rows = json::array();
  for (const auto& h : boq.list(businessId)) {
    // Each bill is loaded and worked in full, because the totals, item counts and problems on the
    // list come out of the calculation and not from the header. The cost of the list therefore
    // grows with the size of the bills.
    const WorkedBoq w = workBoq(loadBoqData(db, h, prices));
    std::string under = h.title;
    if (h.customerId) {
      // The customer's name is added only when the customer is found and belongs to this business.
      // Otherwise the title stands alone.
      if (auto c = repos.customerById(*h.customerId); c && c->businessId == businessId) under += ", for " + c->name;
    }
    // Counts of nought for problems and unpriced items are sent as null, so the page has no text
    // to show for them. A total of nought reads as unpriced in place of a zero amount.
    rows.push_back({{"id", h.id},
                    {"number", h.number},
                    {"title", under},
                    {"stage", stagePill(h.status)},
                    {"problems", w.problems.empty() ? json(nullptr)
                                                    : json(std::to_string(w.problems.size()) + " to look at")},
                    {"bills", std::to_string(w.bills.size())},
                    {"items", std::to_string(w.items)},
                    {"unpriced", w.unpriced ? json(std::to_string(w.unpriced) + " not priced") : json(nullptr)},
                    {"total", w.totalMinor ? data::formatMoney(w.totalMinor, h.currency) : std::string("unpriced")}});
  }
  // rows is tested here because the next statement moves it away.
  v["emptyText"] = rows.empty() ? json("No bills of quantities yet. Import one from the QS's Excel workbook.")
                                : json(nullptr);
  v["rows"] = std::move(rows);
  return v;
}

json newBillForm(const json& given) {
  json v{{"title", "New bill of quantities"},
         {"jobLabel", "The job"},
         {"jobPlaceholder", "Proposed duplex, Stand 1234"},
         {"sectionNoLabel", "Section number"},
         {"sectionTitleLabel", "Section title"},
         {"sectionTitlePlaceholder", "DUPLEX"},
         {"billsLabel", "Bills, in order"},
         {"moreLabel", "More bills, one a line"},
         {"morePlaceholder", "SOLAR INSTALLATION"},
         {"cancelLabel", "Cancel"}};
  const std::string job = bs::trimmed(text(given, "job"));
  const std::string sectionNo = typedOr(given, "sectionNo", "1");
  // The boxes get back what was typed, spaces included, while the request below carries the
  // trimmed text.
  v["job"] = text(given, "job");
  v["sectionNo"] = sectionNo;
  v["sectionTitle"] = text(given, "sectionTitle");
  v["more"] = text(given, "more");
  std::set<std::string> ticked;
  const json& t = member(given, "ticked");
  // An array counts as the user's choice even when it is empty, so unticking everything holds. The
  // two default ticks apply until the page sends an array of its own.
  if (t.is_array()) {
    for (const auto& x : t) {
      if (x.is_string()) ticked.insert(x.get<std::string>());
    }
  } else {
    ticked = {"FOUNDATIONS", "BRICKWORK"};
  }
  json boxes = json::array();
  std::vector<std::string> titles;
  // Walking the standard list, and not the set of ticks, puts the ticked titles in trade order.
  // The set itself is in alphabetical order.
  for (const char* b : STANDARD_BILLS) {
    const bool on = ticked.count(b) > 0;
    boxes.push_back({{"title", b}, {"ticked", on}});
    if (on) titles.emplace_back(b);
  }
  v["standard"] = std::move(boxes);
  v["ticked"] = json(std::vector<std::string>(ticked.begin(), ticked.end()));
  const std::string more = text(given, "more");
  std::size_t start = 0;
  // The condition lets through start equal to the size, and a missing newline is cut back to the
  // size, so the last line is read without a line end. With "A\nB" the passes begin at 0 and 2,
  // and the next start of 4 ends the loop.
  while (start <= more.size()) {
    const std::size_t end = std::min(more.find('\n', start), more.size());
    const std::string line = bs::upper(bs::trimmed(more.substr(start, end - start)));
    if (!line.empty()) titles.push_back(line);
    start = end + 1;
  }
  // With nothing ticked and nothing typed there is still one bill, so the count and the numbering
  // below have at least one title to work with.
  if (titles.empty()) titles.emplace_back("BILL NO. 1");
  const auto n = static_cast<std::int64_t>(titles.size());
  v["count"] = plural(n, "bill", "bills") + ", numbered 1 to " + std::to_string(n) +
               " in this order. Bills can be added, renamed and taken out later.";
  static const std::regex whole(R"(^\s*[0-9]{1,15}\s*$)");
  // The pattern must be tested first: it limits the text to 15 digits, so std::stoll can neither
  // fail nor overflow.
  const bool numberOk = std::regex_match(sectionNo, whole) && std::stoll(sectionNo) >= 1;
  v["problem"] = numberOk ? json(nullptr) : json(bs::SECTION_NUMBER);
  v["submitLabel"] = "Start the bill of quantities";
  v["busyLabel"] = "Starting";
  v["submitEnabled"] = !job.empty();
  json bills = json::array();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The bills are not stored yet, so they get ids of their own from their position: the first is
    // b1 with number 1, the second b2 with number 2.
    bills.push_back({{"id", "b" + std::to_string(i + 1)}, {"number", i + 1}, {"title", titles[i]}, {"provisional", false}});
  }
  const std::string sectionTitle = bs::trimmed(text(given, "sectionTitle"));
  // The request is complete even while the section number does not read: 1 stands in for it, and
  // problem carries the sentence for the page.
  v["request"] = {{"title", job},
                  {"sectionNo", numberOk ? json(std::stoll(sectionNo)) : json(1)},
                  {"sectionTitle", sectionTitle.empty() ? json(nullptr) : json(sectionTitle)},
                  {"bills", std::move(bills)},
                  {"lines", json::array()}};
  return v;
}

std::string titleFromFileName(std::string name) {
  static const std::regex ext(R"(\.xlsx?$)", std::regex::icase);
  // The extension must go first, because the next pattern looks for its words at the very end of
  // the name. "Duplex 1234 Priced BOQ.xlsx" becomes "Duplex 1234 Priced BOQ" and then "Duplex
  // 1234".
  name = std::regex_replace(name, ext, "");
  static const std::regex tail(R"(\s*\b(priced|unpriced)\s*(boq|bq)\s*$)", std::regex::icase);
  name = std::regex_replace(name, tail, "");
  return bs::trimmed(name);
}

json importForm(const json& given) {
  json v{{"title", "Import a bill of quantities from Excel"},
         {"fileLabel", "The QS's workbook (.xlsx)"},
         {"accept", ".xlsx,.xls"},
         {"hint", "One sheet per bill and a Summary sheet, as PlanSwift and most QS offices lay them out."},
         {"titleLabel", "Title, as the job is known"},
         {"submitLabel", "Create the bill of quantities"},
         {"busyLabel", "Creating"},
         {"cancelLabel", "Cancel"},
         {"unreadable", "That workbook could not be read."}};
  const json& parsed = member(given, "parsed");
  v["fileName"] = text(given, "fileName");
  // Until the page holds a workbook that has been read, the form has no counts and no request and
  // cannot be submitted.
  if (!parsed.is_object()) {
    v["reading"] = nullptr;
    v["submitEnabled"] = false;
    return v;
  }
  // This header exists to run the calculation on a bill that is not stored yet. A section number
  // that is missing or not an integer becomes 1.
  BoqHeader header;
  header.sectionNo = member(parsed, "sectionNo").is_number_integer() ? member(parsed, "sectionNo").get<std::int64_t>() : 1;
  if (member(parsed, "sectionTitle").is_string()) header.sectionTitle = member(parsed, "sectionTitle").get<std::string>();
  std::vector<BoqBill> bills;
  std::vector<BoqLine> lines;
  // A missing list comes back from member as null, which iterates as empty, so the loop needs no
  // check.
  for (const auto& b : member(parsed, "bills")) bills.push_back(billFromJson(b));
  for (const auto& l : member(parsed, "lines")) lines.push_back(lineFromJson(l));
  std::int64_t formulas = 0;
  for (const auto& l : lines) formulas += l.kind == "item" && l.qtyFormula.has_value();
  const WorkedBoq w = calculateBoq(header, bills, lines);
  std::size_t pages = 0;
  for (const auto& b : w.bills) pages += b.pages.size();
  // The title comes from what was typed, else from the file name, else from the section title. An
  // empty title that was typed stays empty and turns the submit button off.
  std::string title = titleFromFileName(text(given, "fileName"));
  if (title.empty() && header.sectionTitle) title = *header.sectionTitle;
  const std::string typedTitle = typedOr(given, "title", title);
  v["section"] = "SECTION NO. " + std::to_string(header.sectionNo) +
                 (header.sectionTitle ? ": " + *header.sectionTitle : std::string());
  v["counts"] = plural(static_cast<std::int64_t>(w.bills.size()), "bill", "bills") + ", " +
                plural(static_cast<std::int64_t>(pages), "page", "pages") + ", " + plural(w.items, "item", "items") +
                ", " + plural(formulas, "quantity formula", "quantity formulas");
  v["titleValue"] = typedTitle;
  json look = json::array();
  // The points to look at are gathered in a fixed order: what the reading of the workbook found,
  // what the calculation found, letters that had to be given, and then items that look like
  // headings.
  for (const auto& c : member(parsed, "checks")) {
    if (c.is_string()) look.push_back(c);
  }
  for (const auto& p : w.problems) look.push_back(p);
  for (const auto& it : w.itemList) {
    if (it.letterGiven) {
      // The cut is made in characters and not bytes. Half of a multi-byte character would be
      // invalid UTF-8, which the JSON library refuses to write out.
      look.push_back(it.ref + " \"" + bs::firstChars(it.line.text, 50) + "\" had no item letter; Kestro gave it " +
                     it.letter + ".");
    }
  }
  for (const auto& it : w.itemList) {
    // All four must be missing. An item marked to be advised may well have no quantity, and one
    // with a unit alone is still taken for an item.
    if (!it.line.unit && !it.line.qtyMilli && !it.line.qtyFormula && !it.line.tba) {
      look.push_back(it.ref + " \"" + bs::firstChars(it.line.text, 50) + "\" has no unit or quantity: is it a heading?");
    }
  }
  // The size is read before look is moved into the view on the next line.
  v["lookTitle"] = look.empty() ? json(nullptr) : json("Worth a look before pricing (" + std::to_string(look.size()) + ")");
  v["look"] = std::move(look);
  v["reading"] = true;
  const std::string t = bs::trimmed(typedTitle);
  v["submitEnabled"] = !t.empty();
  // The bills and lines go on just as they were read from the workbook. The letters worked out
  // above are shown to the user but are not written into the request.
  v["request"] = {{"title", t},
                  {"sectionNo", header.sectionNo},
                  {"sectionTitle", optJson(header.sectionTitle)},
                  {"sourceFile", member(parsed, "sourceFile")},
                  {"bills", member(parsed, "bills")},
                  {"lines", member(parsed, "lines")}};
  return v;
}

// --- The editor ---

struct Editor {
  // This and the handle below are references, so the store and the database must outlive the
  // Editor. It is made in editorView and used up within that call.
  const state::StoreState& st;
  data::DbHandle& db;
  BoqData data;
  // Worked out from data, so it would have to be worked again if data were changed. References,
  // letters and amounts shown on the panels come from here.
  WorkedBoq worked;
  bool mayChange = false;
  // mayChange is the permission alone, and this also needs a stage that is not locked. Keeping a
  // revision asks for mayChange, so it stays possible on a locked bill, while changes to lines,
  // rates and bills ask for this one.
  bool mayEdit = false;
  std::unordered_map<std::string, BuildUp> buildUps;
  // Keyed by line id, like buildUps above. The panels take the presence of an entry to mean that
  // the line's quantity is measured and not typed.
  std::unordered_map<std::string, MeasuredSheet> sheets;
  std::unordered_map<std::string, BoqResource> prices;

  std::string money(std::int64_t cents) const { return data::formatMoney(cents, data.boq.currency); }
  std::string refOf(const OptText& lineId, const char* gone) const {
    if (!lineId) return gone;
    // A line can be named and yet not be among the worked items, for instance after it was
    // deleted. The caller's own wording then stands in for the reference.
    const WorkedItem* it = worked.item(*lineId);
    return it ? it->ref : std::string(gone);
  }
  std::string formulaShown(const std::string& formula) const {
    // A stored formula names items by line id. Each id is looked up among the worked items, so the
    // text shows the reference the item has now, even after letters or pages have moved.
    return showFormula(formula, [&](const std::string& id) -> std::optional<std::string> {
      const WorkedItem* it = worked.item(id);
      return it ? std::optional<std::string>(it->ref) : std::nullopt;
    });
  }
  // The pointer leads into data.lines and holds as long as that list is not changed. It is null
  // when no line has the id.
  const BoqLine* line(const std::string& id) const {
    for (const auto& l : data.lines) {
      if (l.id == id) return &l;
    }
    return nullptr;
  }
  bool isPercentItem(const BoqLine& l) const { return l.pcOf.has_value(); }
  bool hasBuildUp(const std::string& lineId) const {
    // This asks for the stored parts and not for a finished rate, so a build-up whose rate could
    // not be worked still counts.
    return std::any_of(data.parts.begin(), data.parts.end(), [&](const BoqRatePart& p) { return p.lineId == lineId; });
  }
  bool priceable(const BoqLine& l) const {
    // A rate can be typed only where the item owns it: not for a percentage of another item, not
    // for a rate taken from another item, and not for one built up from parts. billView draws the
    // boxes and ratesSave reads them by this same test, so the two must keep sharing it.
    return l.kind == "item" && !isPercentItem(l) && !l.rateFrom && !hasBuildUp(l.id);
  }
};

json headView(const Editor& e, const json& args) {
  const BoqHeader& h = e.data.boq;
  const auto& business = e.st.loaded().business;
  std::string sub = "SECTION NO. " + std::to_string(h.sectionNo);
  if (h.sectionTitle) sub += ": " + *h.sectionTitle;
  if (h.sourceFile) sub += ", imported from " + *h.sourceFile;
  sub += "; " + plural(static_cast<std::int64_t>(e.worked.bills.size()), "bill", "bills") + ", " +
         plural(e.worked.items, "item", "items");
  // The page is in pricing mode as soon as it sends an object, even an empty one with no rate
  // typed yet.
  const bool pricing = member(args, "pricing").is_object();
  json v{{"backLabel", "All bills of quantities"},
         {"heading", h.number + ": " + h.title},
         {"sub", sub},
         {"stage", stagePill(h.status)},
         {"prints", {{{"label", "Print unpriced"}, {"priced", false}}, {{"label", "Print priced"}, {"priced", true}}}},
         {"exports", {{{"label", "Excel, unpriced"}, {"priced", false}}, {{"label", "Excel, priced"}, {"priced", true}}}},
         {"notSaved", "The workbook was not saved."},
         {"priceLabel", e.mayEdit && !pricing ? json("Price the bill") : json(nullptr)},
         {"stopLabel", pricing ? json("Stop without saving") : json(nullptr)},
         {"saveRatesLabel", pricing ? json("Save rates") : json(nullptr)}};
  json totals = json::array();
  totals.push_back({{"label", "Total before VAT"}, {"value", e.money(e.worked.totalMinor)}});
  totals.push_back({{"label", "Items not yet priced"}, {"value", std::to_string(e.worked.unpriced)}});
  if (business && business->vatRegistered) {
    // The rate in force on the shop's own date, as the print takes it.
    const int bp = fiscal::standardVatBpOn(data::localDate(e.st.clock().now()));
    // The rate is in hundredths of a percent, so 12345 cents at 1500 make 1851.75 and round to
    // 1852. The rounding is done once on the total and not item by item.
    const double vat = std::round(static_cast<double>(e.worked.totalMinor) * bp / 10000.0);
    totals.push_back({{"label", "With VAT at " + bpText(bp) + "%"},
                      {"value", e.money(e.worked.totalMinor + static_cast<std::int64_t>(vat))}});
  }
  v["totals"] = std::move(totals);
  v["stageChoice"] = nullptr;
  v["locked"] = nullptr;
  // Without the permission both keys stay null, and the page gets the stage as a pill alone.
  if (e.mayChange) {
    if (isLockedStage(h.status)) {
      v["locked"] = {{"label", "Stage"},
                     {"text", boqStageLabel(h.status) + ", locked"},
                     {"hint", "Made into a contract under Contracting, Contracts. The bill is locked: its work changes "
                              "through variations."}};
    } else {
      // The page is given the whole header with its version, because saveBoq takes the header as
      // it was opened and not the stage alone.
      json header = toJson(h);
      v["stageChoice"] = {{"label", "Stage"},
                          {"value", h.status},
                          {"options", {{{"value", "draft"}, {"label", "Draft"}}, {{"value", "tender"}, {"label", "Out to tender"}}}},
                          {"header", std::move(header)},
                          {"note", "Stage changed."}};
    }
  }
  v["problemsTitle"] = e.worked.problems.empty()
                           ? json(nullptr)
                           : json(std::to_string(e.worked.problems.size()) + " to look at");
  v["problems"] = e.worked.problems;
  return v;
}

json navView(const Editor& e, const std::string& panel) {
  json buttons = json::array();
  auto add = [&](const std::string& key, const std::string& label, const std::string& figure, bool prov = false) {
    buttons.push_back({{"key", key}, {"label", label}, {"figure", figure}, {"prov", prov ? json("Prov") : json(nullptr)},
                       {"active", key == panel}});
  };
  add("summary", "Summary", e.money(e.worked.totalMinor));
  add("prices", "Price list", std::to_string(e.data.resources.size()));
  add("revisions", "Revisions", std::to_string(BoqService(e.db).revisions(e.data.boq.id).size()));
  add("tenders", "Tenders", std::to_string(BoqTenderService(e.db).tenders(e.data.boq.id).size()));
  for (const auto& b : e.worked.bills) {
    // A bill with a total shows the money even when some of its items still lack a rate. The
    // number to price appears while the total is nought, and a bill with neither shows nothing.
    std::string figure = b.totalMinor ? e.money(b.totalMinor)
                                      : (b.unpriced ? std::to_string(b.unpriced) + " to price" : std::string());
    add(b.bill.id, std::to_string(b.bill.number) + ". " + b.bill.title, figure, b.bill.provisional);
  }
  json v{{"buttons", std::move(buttons)}};
  v["addBillLabel"] = e.mayEdit ? json("Add a bill") : json(nullptr);
  // Deleting is offered at the draft stage alone. Adding a bill, just above, goes by mayEdit and
  // so is also open at the tender stage.
  v["deleteDraft"] = e.mayChange && e.data.boq.status == "draft"
                         ? json({{"label", "Delete this draft"},
                                 {"confirm", "Delete " + e.data.boq.number +
                                                 ", a draft, with all its bills? This cannot be undone."}})
                         : json(nullptr);
  return v;
}

json summaryView(const Editor& e) {
  json rows = json::array();
  for (const auto& b : e.worked.bills) {
    rows.push_back({{"billId", b.bill.id},
                    {"bill", std::to_string(b.bill.number)},
                    {"title", b.bill.title + (b.bill.provisional ? " (Provisional)" : "")},
                    {"page", b.collectionRef},
                    {"items", std::to_string(b.items)},
                    {"toPrice", b.unpriced ? json(std::to_string(b.unpriced) + " to price") : json(nullptr)},
                    {"amount", tableMoney(b.totalMinor)}});
  }
  return {{"kind", "summary"},
          {"columns", {"Bill", "Description", "Page", "Items", "Amount"}},
          {"rows", std::move(rows)},
          {"footLabel", "Carried to final summary (excluding VAT)"},
          {"foot", e.money(e.worked.totalMinor)}};
}

json addBelowView(const std::string& billId, const json& after) {
  json kinds = json::array();
  // Each button carries the full argument list of addBoqLine in its order: the bill, the line to
  // add after or null, and the kind.
  for (const auto& [value, label] : KIND_LABELS) kinds.push_back({{"kind", value}, {"label", label}, {"request", json::array({billId, after, value})}});
  return {{"label", "Add below:"}, {"kinds", std::move(kinds)}};
}

// The line editor of one line, from what is typed over what is stored.
json lineEditorView(const Editor& e, const BoqLine& l, const json& typed) {
  // This is null for a line that is stored as something other than an item, even when the user has
  // just switched it to one, so each use below tests it.
  const WorkedItem* wi = e.worked.item(l.id);
  // The kind as typed decides which boxes are drawn, so switching an item to a heading changes the
  // form before anything is saved.
  const std::string kind = typedOr(typed, "kind", l.kind);
  const bool item = kind == "item";
  json v{{"kindLabel", "Kind of line"}, {"kinds", kindChoices(KIND_LABELS)}, {"kind", kind}};
  // The box holds the letter stored for the line, and the placeholder shows the one worked out for
  // its place on the page, which applies while the box is empty.
  v["letter"] = item ? json({{"label", "Letter"},
                             {"value", typedOr(typed, "letter", l.letter.value_or(""))},
                             {"placeholder", wi ? wi->letter : std::string()}})
                     : json(nullptr);
  if (kind == "page") {
    v["text"] = nullptr;
    v["pageNote"] = "The page ends here. Everything after it is on the next page of this bill, and its letters start "
                    "again at A.";
  } else {
    v["text"] = {{"label", item ? "Description" : "Text"}, {"value", typedOr(typed, "text", l.text)}};
    v["pageNote"] = nullptr;
  }
  const auto sheetIt = e.sheets.find(l.id);
  const bool measured = sheetIt != e.sheets.end();
  const bool percent = l.pcOf.has_value();
  const bool built = e.hasBuildUp(l.id);
  // A formula wins over a stored number and is shown with its = in front, so that saving it
  // untouched reads it as a formula again.
  const std::string storedQty =
      l.qtyFormula ? "=" + e.formulaShown(*l.qtyFormula) : (l.qtyMilli ? milliText(*l.qtyMilli) : std::string());
  // A percentage item uses the same rate box for its percentage, so the stored text must come from
  // pcBp there and from the rate otherwise.
  const std::string storedRate = percent ? (l.pcBp ? bpText(*l.pcBp) : std::string())
                                         : (l.rateMinor ? plain(*l.rateMinor) : std::string());
  const std::string unit = typedOr(typed, "unit", l.unit.value_or(""));
  const std::string qtyText = typedOr(typed, "quantity", storedQty);
  const std::string rateText = typedOr(typed, "rate", storedRate);
  const bool provisional = flagOr(typed, "provisional", l.provisional);
  const bool tba = flagOr(typed, "tba", l.tba);
  if (item) {
    v["unit"] = {{"label", "Unit"}, {"value", unit}, {"placeholder", "m2, m3, m, No, Item"}};
    if (measured) {
      // A measured line gets text in place of a box, since its quantity belongs to the sheet.
      v["quantity"] = {{"measured", "Measured below: " + (sheetIt->second.qtyMilli ? quantityShown(*sheetIt->second.qtyMilli)
                                                                                   : std::string("not yet worked"))}};
    } else {
      v["quantity"] = {{"label", "Quantity, or a formula"},
                       {"value", qtyText},
                       {"placeholder", "136  or  =[B]-[H]  or  =ROUNDUP([4/1/1 C]*0.15,0)"}};
    }
    // The order of these cases matters: a percentage comes first, then a rate taken from another
    // item, then a build-up, and a box for a typed rate is left for what remains. The reading of
    // the rate further down follows the same split.
    if (percent) {
      v["rate"] = {{"label", "Percentage of " + e.refOf(l.pcOf, "the sum")}, {"value", rateText}, {"placeholder", "10"}};
    } else if (l.rateFrom) {
      v["rate"] = {{"fixed", "Same rate as " + e.refOf(l.rateFrom, "another item")}};
    } else if (built) {
      const auto b = e.buildUps.find(l.id);
      const OptInt rate = b == e.buildUps.end() ? std::nullopt : b->second.rateMinor;
      v["rate"] = {{"fixed", "Built up below: " + (rate ? tableMoney(*rate) : std::string("not yet worked"))}};
    } else {
      v["rate"] = {{"label", "Rate"}, {"value", rateText}, {"placeholder", "not priced"}};
    }
    v["formulaHint"] =
        "A formula starts with = and names items in square brackets: [B] on this page, or [4/9/1 C] anywhere. It may "
        "use + - * / ( ) and ROUNDUP, ROUNDDOWN, ROUND, SUM, MAX, MIN.";
    v["provisional"] = {{"label", "Provisional"}, {"checked", provisional}};
    v["tba"] = {{"label", "To be advised (left out of totals)"}, {"checked", tba}};
  }
  v["saveLabel"] = "Save line";
  v["deleteLabel"] = "Delete line";
  v["cancelLabel"] = "Cancel";
  v["deleteRequest"] = json::array({l.id});
  v["deletedNote"] = "Line deleted.";

  // What "Save line" sends, or the sentence that stops it.
  json out = toJson(l);
  out["kind"] = kind;
  out["text"] = kind == "page" ? std::string() : bs::trimmed(typedOr(typed, "text", l.text));
  out["provisional"] = provisional;
  out["tba"] = tba;
  std::optional<std::string> problem;
  // A line that is no longer an item must shed its item fields, or a heading would go on carrying
  // a quantity, a rate or a link to another item out of sight.
  if (!item) {
    out["letter"] = nullptr;
    out["unit"] = nullptr;
    out["qty_milli"] = nullptr;
    out["qty_formula"] = nullptr;
    out["rate_minor"] = nullptr;
    out["rate_from"] = nullptr;
    out["pc_of"] = nullptr;
    out["pc_bp"] = nullptr;
  } else {
    // The letter is trimmed and capitalised here, and an empty box is sent as null so that the
    // letter is worked out. Whether it is one or two capitals is checked by checkLine.
    const std::string letter = bs::upper(bs::trimmed(typedOr(typed, "letter", l.letter.value_or(""))));
    out["letter"] = letter.empty() ? json(nullptr) : json(letter);
    const std::string u = bs::trimmed(unit);
    out["unit"] = u.empty() ? json(nullptr) : json(u);
    // For a measured line the quantity fields stay as they were stored, because there is no box to
    // read them from.
    if (!measured) {
      const std::string q = bs::trimmed(qtyText);
      if (!q.empty() && q.front() == '=') {
        // enterFormula is called just to see whether it throws, and its result is dropped. What is
        // sent is the typed text without its =, since saveBoqLine takes formulas with references
        // in brackets.
        try {
          // The item's own page lets a bare letter such as [B] be found on the same page. A line
          // that was not an item before has no page to give.
          const std::string page = wi ? wi->pageRef : std::string();
          (void)enterFormula(q, [&](const std::string& label) { return findItemByRef(e.worked, label, page); });
          out["qty_formula"] = q.substr(1);
          out["qty_milli"] = nullptr;
        } catch (const FormulaError& err) {
          problem = err.what();
        }
      } else if (q.empty()) {
        // An emptied box clears both fields, so an old formula does not come back in place of the
        // number removed.
        out["qty_formula"] = nullptr;
        out["qty_milli"] = nullptr;
      } else {
        const Typed read = typedQuantity(q);
        if (!read.ok) {
          problem = "\"" + q + "\" is not a quantity. Type a number, or a formula starting with =, such as =[B]-[H].";
        } else {
          // A typed number replaces the formula. In each of these branches at least one of the two
          // fields is null, so the line does not hold both.
          out["qty_formula"] = nullptr;
          out["qty_milli"] = optJson(read.value);
        }
      }
    }
    // The rate is not read once the quantity has failed, so the sentence shown is about the first
    // thing wrong.
    if (!problem && percent) {
      const std::string r = bs::trimmed(rateText);
      if (r.empty()) {
        out["pc_bp"] = nullptr;
      } else if (const auto pct = typedNumber(r); !pct || *pct > 100) {
        problem = "The percentage runs from 0 to 100.";
      } else {
        // Stored in hundredths of a percent and rounded: 12.5 becomes 1250.
        out["pc_bp"] = static_cast<std::int64_t>(std::llround(*pct * 100));
      }
    } else if (!problem && !l.rateFrom && !built) {
      // This is reached only by an item that owns its rate. An empty box reads as ok with no value
      // and clears the rate, which makes the item unpriced and not free.
      const Typed read = typedMoney(rateText);
      if (!read.ok) {
        problem = "\"" + bs::trimmed(rateText) + "\" is not a rate. Type it as 4.95.";
      } else {
        out["rate_minor"] = optJson(read.value);
      }
    }
  }
  v["problem"] = problem ? json(*problem) : json(nullptr);
  // Without a request the page has nothing to send, so a line with a problem cannot be saved from
  // here.
  v["request"] = problem ? json(nullptr) : json::array({out});
  return v;
}

// One row of a measuring sheet as typed: {kind: dim|deduct|allow, times, l, w, h, description,
// drawing, percent}.
json sheetRowFrom(const BoqDimension& d) {
  // The presence of a percentage marks the row as an allowance. Such a row has no dimensions, so
  // those keys are left out.
  if (d.allowanceBp) {
    return {{"kind", "allow"}, {"percent", bpText(*d.allowanceBp)}, {"description", d.description}};
  }
  // A dimension that was not given comes back as an empty box and not as 0, so that reading the
  // row again gives the same record.
  auto dim = [](const OptInt& v) { return v ? milliText(*v) : std::string(); };
  return {{"kind", d.deduct ? "deduct" : "dim"},
          {"times", milliText(d.timesMilli)},
          {"l", dim(d.d1Milli)},
          {"w", dim(d.d2Milli)},
          {"h", dim(d.d3Milli)},
          {"description", d.description},
          {"drawing", d.drawing.value_or("")}};
}

json sheetView(const Editor& e, const BoqLine& l, const json& given) {
  // The line's stored dimensions are copied and put in their saved order, because the loaded list
  // covers the lines of the whole bill of quantities.
  const std::vector<BoqDimension> stored = [&] {
    std::vector<BoqDimension> rows;
    for (const auto& d : e.data.dims) {
      if (d.lineId == l.id) rows.push_back(d);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.sort < b.sort; });
    return rows;
  }();
  // The sheet stays closed until the page sends an object for it, even where dimensions are
  // stored.
  if (!given.is_object()) {
    return {{"open", false}, {"openLabel", "Measure it: take the quantity off the drawings"}};
  }
  json rows = member(given, "rows");
  // The stored rows fill the sheet until the page sends an array of its own. From then on its rows
  // stand, including one emptied by the user.
  if (!rows.is_array()) {
    rows = json::array();
    for (const auto& d : stored) rows.push_back(sheetRowFrom(d));
    if (rows.empty()) rows.push_back({{"kind", "dim"}, {"times", ""}, {"l", ""}, {"w", ""}, {"h", ""}, {"description", ""}, {"drawing", ""}});
  }
  const auto dims = dimensionsForUnit(l.unit.value_or(""));
  // A unit that does not settle the number of dimensions gets two. The columns are then Times, L
  // and W, and a third dimension adds H/D.
  const int taken = dims ? *dims : 2;
  json columns = json::array({"Times", "L"});
  if (taken >= 2) columns.push_back("W");
  if (taken >= 3) columns.push_back("H/D");
  for (const char* c : {"What, and where", "Drawing", "Deduct", "Squared"}) columns.push_back(c);
  std::vector<BoqDimension> read;
  std::optional<std::string> problem;
  // Holds one entry for each row on screen, true where the row was not taken into read. The loop
  // that shows the results needs it to match them up again, so each path below must push exactly
  // one value.
  std::vector<bool> left;
  int n = 0;
  for (const auto& r : rows) {
    ++n;
    const std::string name = bs::trimmed(text(r, "description")).empty() ? "Line " + std::to_string(n)
                                                                        : bs::trimmed(text(r, "description"));
    BoqDimension d;
    d.lineId = l.id;
    // The place is counted among the rows taken so far, so skipped rows leave no gaps in the order
    // sent.
    d.sort = static_cast<std::int64_t>(read.size() + 1);
    d.description = bs::trimmed(text(r, "description"));
    d.drawing = bs::trimmedOrNone(text(r, "drawing"));
    if (text(r, "kind") == "allow") {
      const auto pct = typedNumber(text(r, "percent"));
      if (!pct) {
        // Just the first problem is kept, and reading goes on so that the other rows still show
        // their squared figures.
        if (!problem) problem = "\"" + name + "\": type the allowance as a percentage, such as 5.";
        left.push_back(true);
        continue;
      }
      // The percentage is kept in hundredths, so 5 becomes 500. With no description typed, the row
      // is named after its percentage, as in Allowance 5%.
      d.allowanceBp = static_cast<std::int64_t>(std::llround(*pct * 100));
      if (d.description.empty()) d.description = "Allowance " + text(r, "percent") + "%";
      d.timesMilli = 1000;
      read.push_back(d);
      left.push_back(false);
      continue;
    }
    d.deduct = text(r, "kind") == "deduct";
    const std::string fields[] = {text(r, "times"), text(r, "l"), text(r, "w"), text(r, "h")};
    // A row with none of its four figures is passed over without a problem, even when it has a
    // description. A fresh row at the foot therefore does not stop the sheet from being saved.
    if (std::all_of(std::begin(fields), std::end(fields), [](const std::string& f) { return bs::trimmed(f).empty(); })) {
      left.push_back(true);
      continue;
    }
    Typed values[4];
    bool bad = false;
    for (int i = 0; i < 4; ++i) {
      values[i] = typedQuantity(fields[i]);
      bad = bad || !values[i].ok;
    }
    if (bad) {
      if (!problem) problem = "\"" + name + "\": a dimension is a number in metres, to three places, such as 12.400.";
      left.push_back(true);
      continue;
    }
    // An empty Times box means once, which is 1000 in thousandths. The three dimensions stay none
    // when empty, so a missing one is told apart from a zero.
    d.timesMilli = values[0].value.value_or(1000);
    d.d1Milli = values[1].value;
    d.d2Milli = values[2].value;
    d.d3Milli = values[3].value;
    read.push_back(d);
    left.push_back(false);
  }
  const MeasuredSheet measured = measureSheet(read, l.unit);
  json shown = json::array();
  std::size_t k = 0;
  // i walks the rows on screen and k the measured results, which exist just for the rows taken.
  // With a dimension, a blank row and another dimension, the third row takes the second result.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    json row = rows[i];
    row["squared"] = nullptr;
    row["shapeNote"] = nullptr;
    if (!left[i] && k < measured.lines.size()) {
      const auto& m = measured.lines[k++];
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.3f", m.squared);
      row["squared"] = buf;
      row["shapeNote"] = optJson(m.shapeNote);
    }
    if (text(row, "kind") == "allow") row["allowText"] = "% on the above";
    shown.push_back(std::move(row));
  }
  std::string qty = measured.qtyMilli ? quantityShown(*measured.qtyMilli) : std::string();
  if (measured.deductedMilli != 0) {
    // The sign of the deducted figure is dropped because the word less already says it.
    qty += " (" + quantityShown(measured.grossMilli) + " measured, less " + quantityShown(std::llabs(measured.deductedMilli)) + ")";
  }
  json request = json::array();
  for (const auto& d : read) request.push_back(toJson(d));
  // An empty list of dimensions is the request that takes a sheet off, and its label appears only
  // when something is stored. Saving a sheet of nothing but blank rows sends that same request. A
  // problem in one row withholds the whole save, while the quantity at the foot still adds up the
  // rows that read.
  return {{"open", true},
          {"title", "Measuring sheet, in " + (l.unit ? unitShown(l.unit) : std::string("units"))},
          {"columns", std::move(columns)},
          {"dimensions", taken},
          {"placeholders",
           {{"times", "1"}, {"l", "12.400"}, {"w", "2.700"}, {"h", "0.230"}, {"description", "GF walls, grid A to D"},
            {"drawing", "A-101"}, {"percent", "5"}, {"allowDescription", "Waste"}}},
          {"rows", std::move(shown)},
          {"footLabel", "Quantity"},
          {"foot", qty},
          {"addDimension", "Add a dimension"},
          {"addDeduction", "Add a deduction"},
          {"addAllowance", "Add an allowance"},
          {"takeOffLabel", stored.empty() ? json(nullptr) : json("Take the measuring sheet off")},
          {"takeOffRequest", json::array({l.id, json::array()})},
          {"takenOffNote", "Measuring sheet taken off."},
          {"saveLabel", "Save the measuring sheet"},
          {"savedNote", "Measuring sheet saved."},
          {"problem", optJson(problem)},
          {"request", problem ? json(nullptr) : json::array({l.id, std::move(request)})}};
}

// One row of a build-up as typed: {markup: bool, resourceId, description, used, cost, percent}.
json buildUpRowFrom(const BoqRatePart& p) {
  // The presence of a percentage marks the part as a markup, which has no amount used and no cost
  // of its own.
  if (p.markupBp) return {{"markup", true}, {"description", p.description}, {"percent", bpText(*p.markupBp)}};
  return {{"markup", false},
          {"resourceId", p.resourceId.value_or("")},
          {"kind", p.kind},
          {"description", p.description},
          {"used", milliText(p.usageMilli)},
          {"cost", p.costMinor ? plain(*p.costMinor) : std::string()}};
}

std::string shareText(double cents) {
  char buf[64];
  // Shares are shown to a tenth of a cent, since a small part can come to less than one: 123.4
  // cents give 1.234.
  std::snprintf(buf, sizeof buf, "%.3f", cents / 100.0);
  std::string s = buf;
  // Just one zero is taken off, so a share in whole cents keeps the usual two places: 1.200
  // becomes 1.20.
  if (s.back() == '0') s.pop_back();
  return s;
}

json buildUpView(const Editor& e, const BoqLine& l, const json& given) {
  std::vector<BoqRatePart> stored;
  for (const auto& p : e.data.parts) {
    if (p.lineId == l.id) stored.push_back(p);
  }
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.sort < b.sort; });
  const std::string unit = l.unit ? unitShown(l.unit) : std::string("unit");
  // Unlike the measuring sheet, a build-up that is stored opens by itself. The closed form is for
  // a line with no parts until the page asks for one.
  if (!given.is_object() && stored.empty()) {
    return {{"open", false}, {"openLabel", "Build the rate up from labour, materials and plant"}};
  }
  json rows = member(given, "rows");
  if (!rows.is_array()) {
    rows = json::array();
    for (const auto& p : stored) rows.push_back(buildUpRowFrom(p));
  }
  // The choice with an empty value stands for a cost typed by hand, and the rows below read an
  // empty resourceId that way.
  json choices = json::array({{{"value", ""}, {"label", "Own cost"}}});
  for (const auto& r : e.data.resources) {
    choices.push_back({{"value", r.id},
                       {"label", r.code + ": " + r.name + ", " + tableMoney(r.costMinor) + " per " + r.unit}});
  }
  std::vector<BoqRatePart> parts;
  std::optional<std::string> problem;
  int n = 0;
  for (const auto& r : rows) {
    // Each row makes exactly one part, faulty or not, so sort is the row number and the shares can
    // be matched to the rows by index further down.
    ++n;
    BoqRatePart p;
    p.lineId = l.id;
    p.sort = n;
    p.description = bs::trimmed(text(r, "description"));
    const bool markup = member(r, "markup") == true;
    if (markup) {
      if (p.description.empty()) p.description = "Overheads and profit";
      const auto pct = typedNumber(text(r, "percent"));
      if (!pct) {
        if (!problem) problem = "\"" + p.description + "\": type the percentage, such as 15.";
        // A markup of nought stands in so that the row keeps its place and its nature in the
        // costing. The problem set beside it keeps it from being saved.
        p.markupBp = 0;
      } else {
        p.markupBp = static_cast<std::int64_t>(std::llround(*pct * 100));
      }
      p.kind = "other";
      parts.push_back(p);
      continue;
    }
    const std::string resourceId = text(r, "resourceId");
    // An id that is no longer on the price list is treated like an empty one, so the row then has
    // to have a cost of its own.
    const auto price = resourceId.empty() ? e.prices.end() : e.prices.find(resourceId);
    if (price != e.prices.end()) {
      p.resourceId = resourceId;
      // A price from the list settles the kind, and its name fills in for a missing description. A
      // row with its own cost falls back to labour when it names no kind.
      p.kind = price->second.kind;
      if (p.description.empty()) p.description = price->second.name;
    } else {
      p.kind = text(r, "kind").empty() ? "labour" : text(r, "kind");
    }
    if (p.description.empty() && !problem) problem = "Line " + std::to_string(n) + " needs a description or a price from the list.";
    const Typed used = typedQuantity(text(r, "used"));
    // typedQuantity lets a minus through, and an amount used may not be below nought, so that is
    // refused here. An empty box reads as nought.
    if (!used.ok || (used.value && *used.value < 0)) {
      if (!problem) problem = "\"" + p.description + "\": \"" + text(r, "used") + "\" is not an amount used. Type it as 0.06.";
    } else {
      p.usageMilli = used.value.value_or(0);
    }
    // A part priced from the list is sent without a cost of its own, which leaves the list as the
    // one place its cost comes from.
    if (!p.resourceId) {
      const Typed cost = typedMoney(text(r, "cost"));
      if (!cost.ok || !cost.value) {
        if (!problem) problem = "\"" + p.description + "\" needs a cost, such as 45.00, or a price from the list.";
      } else {
        p.costMinor = cost.value;
      }
    }
    parts.push_back(p);
  }
  // The parts are costed even when a row has a problem, so the shares and the rate can follow the
  // typing.
  const BuildUp costed = costBuildUp(parts, e.prices);
  json shown = json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    json row = rows[i];
    const std::string rid = text(row, "resourceId");
    // The row is looked up again from what it holds, because the parts do not carry the price's
    // name, unit or cost.
    const auto price = rid.empty() ? e.prices.end() : e.prices.find(rid);
    row["namePlaceholder"] = price != e.prices.end() ? price->second.name : std::string("Fuel and sundries");
    row["usedUnit"] = price != e.prices.end() ? json(price->second.unit) : json(nullptr);
    row["priceCost"] = price != e.prices.end() ? json(tableMoney(price->second.costMinor)) : json(nullptr);
    row["share"] = i < costed.parts.size() ? json(shareText(costed.parts[i].exact)) : json(nullptr);
    if (member(row, "markup") == true) row["markupLabel"] = "Overheads and profit";
    shown.push_back(std::move(row));
  }
  json request = json::array();
  for (const auto& p : parts) request.push_back(toJson(p));
  // As with the measuring sheet, an empty list of parts takes the build-up off, and a problem in
  // one row leaves the page with no request to save.
  return {{"open", true},
          {"title", "Rate build-up, per " + unit},
          {"columns", {"Price from the list, or your own", "Description", "Used per " + unit, "Cost", "Share of rate"}},
          {"choices", std::move(choices)},
          {"placeholders", {{"used", "1"}, {"cost", "0.40"}, {"markupDescription", "Overheads and profit"}, {"percent", "15"}}},
          {"rows", std::move(shown)},
          {"footLabel", "Rate per " + unit},
          {"foot", costed.rateMinor ? tableMoney(*costed.rateMinor) : std::string()},
          {"addCost", "Add a cost"},
          {"addMarkup", "Add overheads and profit"},
          {"takeOffLabel", stored.empty() ? json(nullptr) : json("Take the build-up off")},
          {"takeOffRequest", json::array({l.id, json::array()})},
          {"takenOffNote", "Build-up taken off."},
          {"saveLabel", "Save the build-up"},
          {"saveEnabled", !rows.empty()},
          {"savedNote", "Rate build-up saved."},
          {"emptyListHint", e.data.resources.empty()
                                ? json("Prices typed once on the Price list are reused by every rate and move them "
                                       "all when they change.")
                                : json(nullptr)},
          {"problem", optJson(problem)},
          {"request", problem ? json(nullptr) : json::array({l.id, std::move(request)})}};
}

json billView(const Editor& e, const WorkedBill& b, const json& args) {
  const json& pricing = member(args, "pricing");
  const bool isPricing = pricing.is_object();
  // Pricing the bill shuts the line editor, so a rate cannot be typed in two places at once.
  const std::string editing = isPricing ? std::string() : text(args, "editing");
  json v{{"kind", "bill"}, {"billId", b.bill.id}};
  if (e.mayEdit) {
    const json& typed = member(args, "bill");
    const std::string number = typedOr(typed, "number", std::to_string(b.bill.number));
    const std::string title = typedOr(typed, "title", b.bill.title);
    const bool prov = flagOr(typed, "provisional", b.bill.provisional);
    static const std::regex whole(R"(^\s*[0-9]{1,9}\s*$)");
    // The pattern comes first and limits the text to nine digits, so the conversion cannot fail. 0
    // has the right shape and is refused by the second test.
    const bool numberOk = std::regex_match(number, whole) && std::stoll(number) >= 1;
    // changed compares the raw text, so a space added to the title counts as a change although the
    // request trims it. When the number does not read, the stored one is put in the request and
    // problem carries the sentence.
    v["head"] = {{"numberLabel", "Bill No."},
                 {"number", number},
                 {"titleLabel", "Title"},
                 {"title", title},
                 {"provisionalLabel", "Provisional"},
                 {"provisional", prov},
                 {"changed", number != std::to_string(b.bill.number) || title != b.bill.title || prov != b.bill.provisional},
                 {"saveLabel", "Save"},
                 {"savedNote", "Bill saved."},
                 {"problem", numberOk ? json(nullptr) : json("The bill number is a whole number from 1.")},
                 {"request", {{{"id", b.bill.id},
                               {"number", numberOk ? std::stoll(number) : b.bill.number},
                               {"title", bs::trimmed(title)},
                               {"provisional", prov}}}},
                 {"deleteLabel", "Delete bill"},
                 {"deleteConfirm", "Delete bill " + std::to_string(b.bill.number) + " and every line in it?"},
                 {"deletedNote", "Bill deleted."}};
  } else {
    v["head"] = nullptr;
  }
  v["columns"] = {"Item", "Description", "Unit", "Qty", "Rate", "Amount"};
  json rows = json::array();
  std::optional<std::string> ratesProblem;
  for (const auto& page : b.pages) {
    for (const auto& entry : page.lines) {
      json row;
      if (entry.kind == "item") {
        // entry.item is a position in the list of worked items and has a meaning for items alone.
        // Other kinds carry their line in entry.line.
        const WorkedItem& it = e.worked.itemList[entry.item];
        const BoqLine& l = it.line;
        const auto sheet = e.sheets.find(l.id);
        // The figures shown are the worked ones, so a formula or a sheet shows its result. A
        // percentage item shows its percentage in the rate column, and an item to be advised shows
        // TBA where the amount would be.
        row = {{"id", l.id},
               {"kind", "item"},
               {"letter", it.letter},
               {"ref", it.ref},
               {"given", it.letterGiven ? json("*") : json(nullptr)},
               {"givenHint", "Lettered by Kestro"},
               {"description", l.text.empty() ? std::string("(no description)") : l.text},
               {"marks", json::array()},
               {"problem", optJson(it.problem)},
               {"unit", unitShown(l.unit)},
               {"qty", it.qtyMilli ? quantityShown(*it.qtyMilli) : std::string()},
               {"qtyNote", nullptr},
               {"qtyHint", nullptr},
               {"rate", l.pcOf ? (l.pcBp ? bpText(*l.pcBp) + "%" : std::string())
                               : (it.rateMinor ? tableMoney(*it.rateMinor) : std::string())},
               {"rateNote", e.hasBuildUp(l.id) ? json("built up") : json(nullptr)},
               {"amount", l.tba ? std::string("TBA") : (it.amountMinor ? tableMoney(*it.amountMinor) : std::string())}};
        if (l.provisional) row["marks"].push_back("Prov");
        if (l.tba) row["marks"].push_back("TBA");
        // A measured line is noted as measured even when a formula is stored with it, because the
        // sheet takes precedence in the line editor as well.
        if (sheet != e.sheets.end()) {
          row["qtyNote"] = "measured";
        } else if (l.qtyFormula) {
          const std::string shown = e.formulaShown(*l.qtyFormula);
          row["qtyNote"] = "fx " + shown;
          row["qtyHint"] = shown;
        }
        if (isPricing && e.priceable(l)) {
          const std::string stored = l.rateMinor ? plain(*l.rateMinor) : std::string();
          // The typed rates are keyed by line id, which is also how ratesSave looks them up. Until
          // something is typed the box shows the stored rate.
          row["rateBox"] = {{"value", typedOr(pricing, l.id.c_str(), stored)}, {"label", "Rate for " + it.ref}};
        }
        if (editing == l.id) {
          row["editor"] = lineEditorView(e, l, member(args, "line"));
          // A percentage item has neither sheet nor build-up, as its amount comes from another
          // item. One that takes its rate from another item can still be measured, so it loses
          // just the build-up.
          if (!l.pcOf) {
            row["sheet"] = sheetView(e, l, member(args, "sheet"));
            row["buildUp"] = l.rateFrom ? json(nullptr) : buildUpView(e, l, member(args, "buildUp"));
          }
          row["addBelow"] = addBelowView(b.bill.id, l.id);
        }
      } else {
        const BoqLine& l = entry.line;
        row = {{"id", l.id}, {"kind", l.kind}, {"note", l.kind == "note" ? json("NOTE:") : json(nullptr)},
               {"text", l.text}};
        // An empty line would leave nothing to see or click, so its kind stands in brackets, such
        // as (page break).
        if (l.text.empty()) {
          std::string lower = kindLabel(KIND_LABELS, l.kind);
          std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
          row["text"] = "(" + lower + ")";
        }
        if (editing == l.id) {
          row["editor"] = lineEditorView(e, l, member(args, "line"));
          row["addBelow"] = addBelowView(b.bill.id, l.id);
        }
      }
      // The same rule holds for items and other lines: a row opens its editor only when the bill
      // may be changed and is not being priced.
      row["clickable"] = e.mayEdit && !isPricing;
      rows.push_back(std::move(row));
    }
    // The prefix keeps the id of a total row apart from the line ids used by the rows above it.
    rows.push_back({{"kind", "pageTotal"},
                    {"id", "total-" + page.ref},
                    {"label", "Total carried to collection"},
                    {"page", "page " + page.ref},
                    {"amount", tableMoney(page.totalMinor)}});
  }
  v["rows"] = std::move(rows);
  // A bill without lines has no row to add below, so it gets its own set of buttons, with null for
  // the line to follow. Once there is a line, the buttons come with the line being edited.
  v["addBelow"] = e.mayEdit && b.pages.size() <= 1 && (b.pages.empty() || b.pages[0].lines.empty())
                      ? addBelowView(b.bill.id, nullptr)
                      : json(nullptr);
  json collection = json::array();
  for (const auto& page : b.pages) {
    // The same page totals appear again here, one row for each page, and lead to the bill's total
    // at the foot.
    collection.push_back({{"label", "Total brought forward from page"}, {"page", page.ref}, {"amount", tableMoney(page.totalMinor)}});
  }
  v["collection"] = {{"title", "Bill No. " + std::to_string(b.bill.number) + ": collection"},
                     {"rows", std::move(collection)},
                     {"footLabel", "Carried to summary"},
                     {"foot", tableMoney(b.totalMinor)}};
  return v;
}

// "Save rates": every box in bill order; only what moved is sent.
json ratesSave(const Editor& e, const json& pricing) {
  json rates = json::array();
  for (const auto& it : e.worked.itemList) {
    const BoqLine& l = it.line;
    // Items without a rate of their own had no box, so a value sent under such an id is passed
    // over.
    if (!e.priceable(l)) continue;
    const json& typed = member(pricing, l.id.c_str());
    // The page sends text just for the boxes it holds. An item without any keeps its stored rate.
    if (!typed.is_string()) continue;
    const Typed read = typedMoney(typed.get<std::string>());
    if (!read.ok) {
      // The first rate that does not read stops the whole save, so the rates are not sent in part.
      return {{"problem", it.ref + ": \"" + bs::trimmed(typed.get<std::string>()) + "\" is not a rate. Type it as 4.95."},
              {"request", nullptr}};
    }
    // The comparison covers missing values too: clearing a stored rate sends null, while an empty
    // box on an unpriced item sends nothing.
    if (read.value != l.rateMinor) rates.push_back({{"id", l.id}, {"rate_minor", optJson(read.value)}});
  }
  // Counted before rates is moved into the request. When nothing has changed both the request and
  // the note are null.
  const auto n = static_cast<std::int64_t>(rates.size());
  return {{"problem", nullptr},
          {"request", n ? json::array({e.data.boq.id, std::move(rates)}) : json(nullptr)},
          {"note", n ? json(std::to_string(n) + (n == 1 ? " rate saved." : " rates saved.")) : json(nullptr)}};
}

json pricesView(const Editor& e, const json& given) {
  BoqService boq(e.db);
  std::map<std::string, std::int64_t> use;
  for (const auto& [id, n] : boq.resourceUse(e.data.boq.businessId)) use[id] = n;
  json rows = json::array();
  for (const auto& r : e.data.resources) {
    // The count is tested first because [] would add an entry for each price that no rate uses.
    const std::int64_t used = use.count(r.id) ? use[r.id] : 0;
    // start holds the price as text, ready to fill the form when the user asks to change it.
    // Taking a price off is offered only while no rate is built from it.
    rows.push_back({{"id", r.id},
                    {"code", r.code},
                    {"name", r.name},
                    {"kind", kindLabel(PRICE_KINDS, r.kind)},
                    {"cost", tableMoney(r.costMinor) + " per " + r.unit},
                    {"setOn", dayOf(r.costSetOn.value_or(""))},
                    {"usedBy", used ? json(std::to_string(used)) : json(nullptr)},
                    {"changeLabel", e.mayEdit ? json("Change") : json(nullptr)},
                    {"start", {{"id", r.id}, {"code", r.code}, {"name", r.name}, {"kind", r.kind}, {"unit", r.unit},
                               {"cost", plain(r.costMinor)}}},
                    {"retireLabel", e.mayEdit && !used ? json("Take off") : json(nullptr)},
                    {"retireRequest", json::array({r.id})}});
  }
  json v{{"kind", "prices"},
         {"title", "Price list"},
         {"addLabel", e.mayEdit ? json("Add a price") : json(nullptr)},
         {"intro", "What a labourer's day, a TLB's hour or a bag of cement costs this business. Every rate built up "
                   "from a price moves when the price does. The list is the business's own, shared by all its bills "
                   "of quantities."},
         {"columns", {"Code", "Name", "Kind", "Cost", "Set on", "Rates built from it", ""}},
         {"rows", rows},
         {"emptyText", rows.empty() ? json("No prices yet. Add what labour, plant and materials cost you, then build "
                                           "rates up from them.")
                                    : json(nullptr)}};
  if (given.is_object() && e.mayEdit) {
    const std::string cost = text(given, "cost");
    const Typed read = typedMoney(cost);
    const std::string code = bs::upper(bs::trimmed(text(given, "code")));
    const std::string kind = typedOr(given, "kind", "labour");
    // Here an empty cost is a problem, although typedMoney accepts it, because a price without a
    // cost cannot feed a rate. cost_minor is then 0 in the request, and problem carries the
    // sentence. An empty id goes as null, which makes a new price.
    v["form"] = {{"codeLabel", "Code"}, {"codePlaceholder", "PLT-TLB"}, {"code", text(given, "code")},
                 {"nameLabel", "Name"}, {"namePlaceholder", "TLB with operator"}, {"name", text(given, "name")},
                 {"kindLabel", "Kind"}, {"kinds", kindChoices(PRICE_KINDS)}, {"kind", kind},
                 {"unitLabel", "Per"}, {"unitPlaceholder", "hour, day, bag, m3"}, {"unit", typedOr(given, "unit", "day")},
                 {"costLabel", "Cost"}, {"costPlaceholder", "45.00"}, {"cost", cost},
                 {"cancelLabel", "Cancel"}, {"saveLabel", "Save the price"},
                 {"savedNote", code + " saved."},
                 {"problem", read.ok && read.value ? json(nullptr) : json("\"" + cost + "\" is not a cost. Type it as 45.00.")},
                 {"request", {{{"id", text(given, "id").empty() ? json(nullptr) : json(text(given, "id"))},
                               {"code", code},
                               {"name", bs::trimmed(text(given, "name"))},
                               {"kind", kind},
                               {"unit", bs::trimmed(typedOr(given, "unit", "day"))},
                               {"cost_minor", read.value.value_or(0)}}}}};
  }
  return v;
}

json revisionsView(const Editor& e, const json& args) {
  BoqService boq(e.db);
  json rows = json::array();
  for (const auto& r : boq.revisions(e.data.boq.id)) {
    rows.push_back({{"id", r.id},
                    {"number", std::to_string(r.number)},
                    {"label", r.label},
                    {"kept", dayOf(r.takenAt)},
                    {"total", e.money(r.totalMinor)},
                    {"compareLabel", "Compare with now"}});
  }
  json v{{"kind", "revisions"},
         {"title", "Revisions"},
         {"intro", "A revision keeps the whole bill as it stood, prices included, and never changes. One is kept by "
                   "itself when the bill goes out to tender, becomes the contract, and reaches the final account. "
                   "Open one to see what has moved since."},
         {"columns", {"No.", "Revision", "Kept", "Total before VAT then", ""}},
         {"rows", rows},
         {"emptyText", rows.empty() ? json("No revisions yet. One is kept when the bill goes out to tender, or keep "
                                           "one now.")
                                    : json(nullptr)}};
  // This goes by the permission and not by the lock, since keeping a revision leaves the bill
  // itself as it is. The request follows takeBoqRevision: the bill, then the label as typed.
  v["keep"] = e.mayChange ? json({{"placeholder", "Post-tender, Contract, Remeasure 1"},
                                  {"label", "Revision label"},
                                  {"keepLabel", "Keep the bill as it is now"},
                                  {"request", json::array({e.data.boq.id, text(args, "revisionLabel")})}})
                          : json(nullptr);
  const std::string compare = text(args, "compare");
  if (!compare.empty()) {
    const auto r = boq.revision(compare);
    // The revision id comes from the page, so it must be found, belong to this very bill and still
    // have its content. Failing one of these, the panel keeps its list and says that the revision
    // is gone.
    if (!r || r->boqId != e.data.boq.id || !r->content) {
      v["comparison"] = {{"gone", "That revision could no longer be found."}};
      return v;
    }
    // The kept content is worked by the same calculation as the bill now, so differences come from
    // what was stored and not from two ways of adding up.
    const WorkedBoq then = workBoq(*r->content);
    const RevisionComparison c = compareRevisions(then, e.worked);
    json bills = json::array();
    for (const auto& b : c.bills) {
      // Bills with equal totals are left out. Two changes that cancel each other inside one bill
      // therefore show among the items but not here.
      if (b.before == b.after) continue;
      bills.push_back({{"bill", std::to_string(b.number) + ". " + b.title}, {"then", tableMoney(b.before)},
                       {"now", tableMoney(b.after)}, {"moved", tableMoney(b.after - b.before)}});
    }
    json items = json::array();
    const std::map<std::string, std::string> pills{{"added", "Added"}, {"removed", "Taken out"}, {"changed", "Changed"}};
    auto q = [](const OptInt& v) { return v ? quantityShown(*v) : std::string(); };
    auto m = [](const OptInt& v) { return v ? tableMoney(*v) : std::string(); };
    for (const auto& ch : c.changes) {
      items.push_back({{"ref", ch.ref}, {"description", bs::firstChars(ch.description, 70)},
                       {"pill", pills.count(ch.kind) ? pills.at(ch.kind) : ch.kind},
                       {"qtyThen", q(ch.qtyBefore)}, {"qtyNow", q(ch.qtyAfter)}, {"rateThen", m(ch.rateBefore)},
                       {"rateNow", m(ch.rateAfter)}, {"amountThen", m(ch.amountBefore)}, {"amountNow", m(ch.amountAfter)}});
    }
    // The count of items that moved takes in those added and taken out. items is copied into the
    // view and not moved, because the last entry still tests whether it is empty.
    v["comparison"] = {
        {"title", "Revision " + std::to_string(r->number) + ", " + r->label + ", against the bill now"},
        {"figures",
         {{{"label", "Then"}, {"value", e.money(c.totalBefore)}},
          {{"label", "Now"}, {"value", e.money(c.totalAfter)}},
          {{"label", "Moved by"}, {"value", e.money(c.totalAfter - c.totalBefore)}},
          {{"label", "Items that moved"}, {"value", std::to_string(c.changes.size())}}}},
        {"billColumns", {"Bill", "Then", "Now", "Moved by"}},
        {"bills", std::move(bills)},
        {"itemColumns", {"Item", "Description", "", "Qty then", "Qty now", "Rate then", "Rate now", "Amount then", "Amount now"}},
        {"items", items},
        {"nothing", items.empty() ? json("Nothing has moved since this revision.") : json(nullptr)}};
  }
  return v;
}

json editorView(const state::StoreState& st, data::DbHandle& db, const BoqHeader& h, const json& args) {
  // The values are matched to the fields of Editor by position, so a field added or moved there
  // must be followed here. The empty ones are filled in the lines below, before a panel is drawn.
  Editor e{st, db, loadBoqData(db, h), {}, false, false, {}, {}, {}};
  e.worked = workBoq(e.data);
  e.mayChange = data::hasPermission(st.currentStaff, "estimates");
  e.mayEdit = e.mayChange && !isLockedStage(h.status);
  for (const auto& r : e.data.resources) e.prices.emplace(r.id, r);
  e.buildUps = costBuildUps(e.data.parts, e.data.resources);
  // The measuring needs each line's unit, which sits on the line and not on its dimensions. A
  // dimension whose line cannot be found gets none.
  e.sheets = measureAll(e.data.dims, [&](const std::string& id) -> std::optional<std::string> {
    const BoqLine* l = e.line(id);
    return l ? l->unit : std::nullopt;
  });
  std::string panel = text(args, "panel");
  const bool billPanel = std::any_of(e.worked.bills.begin(), e.worked.bills.end(), [&](const WorkedBill& b) { return b.bill.id == panel; });
  // A panel is one of three fixed names or the id of a bill. Other text, such as the id of a bill
  // deleted meanwhile, falls back to the summary, so there is a body to show.
  if (panel != "prices" && panel != "revisions" && panel != "tenders" && !billPanel) panel = "summary";
  // The panel goes back as it was settled above, which may differ from the one the page asked for.
  json v{{"id", h.id}, {"version", h.version}, {"panel", panel}};
  v["head"] = headView(e, args);
  v["nav"] = navView(e, panel);
  if (panel == "summary") v["body"] = summaryView(e);
  if (panel == "prices") v["body"] = pricesView(e, member(args, "price"));
  if (panel == "revisions") v["body"] = revisionsView(e, args);
  // The Tenders panel is its own view (view.boqTenders), asked for by the page beside this one.
  if (panel == "tenders") v["body"] = {{"kind", "tenders"}};
  for (const auto& b : e.worked.bills) {
    if (b.bill.id == panel) v["body"] = billView(e, b, args);
  }
  // The rates are gathered from the whole bill of quantities and not from the panel on screen, so
  // it makes no difference which bill is showing when they are saved.
  if (member(args, "pricing").is_object()) v["saveRates"] = ratesSave(e, member(args, "pricing"));
  return v;
}

}  // namespace

json screenView(const state::StoreState& st, const json& args) {
  json view{{"title", "Bills of Quantities"},
            {"allowed", false},
            {"readingText", "Reading the bill of quantities..."},
            {"failedText", "That was not done."}};
  const auto scope = bs::scopeOf(st);
  // Either permission is enough to read. Changing needs the one for estimates, so a person with
  // accounting alone sees the figures without the buttons.
  if (!st.ctx || !scope ||
      !(data::hasPermission(st.currentStaff, "estimates") || data::hasPermission(st.currentStaff, "accounting"))) {
    // The view returned here still has its title and texts, and allowed stays false to tell the
    // page why there is nothing more.
    return view;
  }
  view["allowed"] = true;
  data::DbHandle& db = st.ctx->db();
  const bool mayChange = data::hasPermission(st.currentStaff, "estimates");
  const std::string open = text(args, "open");
  if (!open.empty()) {
    // The id comes from the page, so the bill is looked up within the open business. One that
    // belongs elsewhere is reported as not found.
    const auto h = bs::ownBoq(db, scope->businessId, open);
    if (!h) {
      view["goneText"] = bs::NOT_FOUND;
      return view;
    }
    view["editor"] = editorView(st, db, *h, args);
    // With a bill open the list is not built, which saves working all the other bills of the
    // business.
    return view;
  }
  view["list"] = listView(db, scope->businessId, mayChange);
  // The two forms come beside the list and not in its place. Each needs the permission to change
  // and an object from the page, which may be empty for a form just opened.
  if (mayChange && member(args, "newBill").is_object()) view["newBill"] = newBillForm(member(args, "newBill"));
  if (mayChange && member(args, "import").is_object()) view["import"] = importForm(member(args, "import"));
  return view;
}

}  // namespace boq_screen

json boqScreenView(const state::StoreState& st, const json& args) { return boq_screen::screenView(st, args); }

}  // namespace kestro::contracting
