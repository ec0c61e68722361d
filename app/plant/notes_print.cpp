/*
 * Turns a dispatch note, or one of its returns, into a complete HTML page for printing on A4. Each
 * page grows as one string from top to bottom (heading, table of facts, table of items, closing
 * sentences, three signature boxes and a foot) and is then wrapped with its styles. The row, box
 * and foot helpers escape the plain text they are given, while text put straight into a cell is
 * escaped where it is added. Nothing is fetched here, so the view passed in must already hold its
 * lines, equipment and returns.
 */
#include "app/plant/notes_print.h"

#include <cctype>

#include "app/data/dates.h"
#include "app/data/html.h"

namespace kestro::plant {

namespace {

using data::escapeHtml;

// The styles travel inside the page, so a saved or printed note needs no stylesheet beside it.
constexpr const char* NOTE_CSS =
    "@page{size:A4;margin:16mm 14mm}"
    "body{font-family:'Times New Roman',Times,serif;font-size:11pt;color:#000;margin:0}"
    "h1{font-size:16pt;margin:0 0 4mm}"
    "table{border-collapse:collapse;width:100%;margin:3mm 0}"
    "th,td{border:1px solid #000;padding:1.5mm 2mm;text-align:left;vertical-align:top}"
    "th{background:#ddd}"
    ".num{text-align:right}"
    ".rows th{width:30mm}"
    ".small{font-size:8.5pt}"
    ".signs{display:grid;grid-template-columns:1fr 1fr 1fr;gap:4mm;margin-top:8mm}"
    ".sign{border:1px solid #000;min-height:22mm;padding:2mm}"
    ".foot{margin-top:8mm;font-size:8.5pt;display:flex;justify-content:space-between}";

std::string lowered(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for a negative value, which a plain char can be for bytes beyond
  // ASCII, so the cast to unsigned char has to come first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The title is escaped here but the body goes in as markup, so a caller must already have escaped
// each piece of text inside it.
std::string notePage(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) + "</title><style>" +
         NOTE_CSS + "</style></head><body>" + body + "</body></html>";
}

// Both arguments are plain text; markup passed in would print as visible tags.
std::string printRow(std::string_view head, const std::string& text) {
  return "<tr><th>" + escapeHtml(head) + "</th><td>" + escapeHtml(text) + "</td></tr>";
}

// Joins up to two sentences and escapes them once at the end. A phone "Yard 2" with 3 photographs
// gives "Made on Yard 2. 3 photographs on file with this note."; with no phone and no photographs
// there is no paragraph.
std::string phoneLine(const OptText& fromPhone, std::int64_t photos) {
  std::string text;
  if (fromPhone) text += "Made on " + *fromPhone + ".";
  if (photos > 0) {
    if (!text.empty()) text += " ";
    text += std::to_string(photos) + (photos == 1 ? " photograph" : " photographs") + " on file with this note.";
  }
  return text.empty() ? "" : "<p class=\"small\">" + escapeHtml(text) + "</p>";
}

// Without a name the heading stands alone. What comes in `drawn` is added as markup, unescaped, so
// it must be a drawing such as signatureSvg returns and not text.
std::string signBox(const std::string& head, const OptText& who, const std::string& drawn = "") {
  std::string out = "<div class=\"sign\"><div>" + escapeHtml(head + (who ? ": " + *who : "")) + "</div>";
  out += drawn;
  return out + "</div>";
}

std::string noteFoot(std::string_view businessName, const std::string& number) {
  return "<div class=\"foot\"><span>" + escapeHtml(businessName) + "</span><span>" + escapeHtml(number) +
         "</span></div>";
}

// A line without its equipment still gets a row, marked with a question mark.
std::string printedFleet(const DispatchLineView& l) { return l.equipment ? l.equipment->fleetNo : "?"; }

}  // namespace

// Only the first ten characters are looked at. If they are not a calendar date they come back as
// they are, and an empty text stays empty.
std::string minuteDay(const std::string& at) {
  const std::string day = at.substr(0, 10);
  return data::isCalendarDate(day) ? data::formatDate(day) : day;
}

// The time starts at index 11, after the ten characters of the date and the "T". A text shorter
// than 16 characters, such as a bare date, gives an empty string.
std::string minuteTime(const std::string& at) { return at.size() >= 16 ? at.substr(11, 5) : ""; }

std::string dispatchNoteHtml(const DispatchView& v, std::string_view businessName, std::int64_t photos) {
  const DispatchNote& n = v.note;
  std::string b = "<h1>DISPATCH NOTE " + escapeHtml(n.number) + "</h1><table class=\"rows\">";
  b += printRow("To", v.destination + ", " + lowered(destinationLabel(n.destKind)));
  b += printRow("Site", n.site.value_or(""));
  b += printRow("Out", minuteDay(n.outAt) + ", " + minuteTime(n.outAt));
  b += printRow("Due back", n.dueBackOn ? data::formatDate(*n.dueBackOn) : "when the work is done");
  std::string by = n.driver.value_or("");
  // The comma is added only when a driver is already there, so a vehicle alone does not start with
  // one.
  if (n.vehicle) by += (by.empty() ? "" : ", ") + *n.vehicle;
  b += printRow("Delivered by", by);
  b += "</table><table><thead><tr><th>Item</th><th>Description</th><th class=\"num\">Qty</th>"
       "<th class=\"num\">Hours out</th><th>Fuel</th><th>Condition</th></tr></thead><tbody>";
  for (const DispatchLineView& l : v.lines) {
    // This cell mixes text with a nested div, so its parts are escaped one by one and the finished
    // string must not be escaped again below.
    std::string description = l.equipment ? escapeHtml(l.equipment->name) : "";
    if (l.equipment && l.equipment->serialNo) {
      description += "<div class=\"small\">" + escapeHtml("Serial " + *l.equipment->serialNo) + "</div>";
    }
    b += "<tr><td>" + escapeHtml(printedFleet(l)) + "</td><td>" + description + "</td><td class=\"num\">" +
         std::to_string(l.line.qty) + "</td><td class=\"num\">" + escapeHtml(formatTenths(l.line.hoursOutTenths)) +
         "</td><td>" + escapeHtml(l.line.fuel.value_or("")) + "</td><td>" + escapeHtml(l.line.condition.value_or("")) +
         "</td></tr>";
  }
  b += "</tbody></table>";
  if (n.notes) b += "<p>" + escapeHtml(*n.notes) + "</p>";
  b += phoneLine(n.fromPhone, photos);
  b += "<div class=\"signs\">";
  b += signBox("Issued by", n.driver);
  // The recorded receiver comes first and the signer's name is the fallback, for a note that was
  // signed without a receiver being entered.
  b += signBox("Received on site by", n.receivedBy ? n.receivedBy : n.signedBy,
               n.signature ? signatureSvg(*n.signature, 40) : "");
  b += signBox("Date and time",
               n.signedAt ? OptText(minuteDay(*n.signedAt) + ", " + minuteTime(*n.signedAt)) : std::nullopt);
  b += "</div>" + noteFoot(businessName, n.number);
  return notePage(n.number + " dispatch note", b);
}

// Gives an empty string when the view holds no return with this id, so a caller has to check for
// that. The quantities are those as of this return, so printing it again after later returns shows
// the same "Still out" figures.
std::string returnNoteHtml(const DispatchView& v, const std::string& returnId, std::string_view businessName,
                           std::int64_t photos) {
  const ReturnView* r = nullptr;
  for (const ReturnView& x : v.returns) {
    if (x.note.id == returnId) r = &x;
  }
  if (!r) return "";
  const ReturnNote& rn = r->note;
  std::string b = "<h1>RETURN NOTE " + escapeHtml(rn.number) + "</h1><table class=\"rows\">";
  b += printRow("Against", v.note.number + ", " + v.destination + ", " + lowered(destinationLabel(v.note.destKind)));
  b += printRow("Back", minuteDay(rn.backAt) + ", " + minuteTime(rn.backAt));
  b += printRow("Collected by", rn.collectedBy.value_or(""));
  b += "</table><table><thead><tr><th>Item</th><th class=\"num\">Out</th><th class=\"num\">Back now</th>"
       "<th class=\"num\">Still out</th><th class=\"num\">Hours in</th><th>Condition</th></tr></thead><tbody>";
  // What each line had back up to and with this return: the returns are newest first, and a
  // later one is left out by its time and number.
  auto upTo = [&](const std::string& lineId) {
    std::int64_t n = 0;
    for (const ReturnView& x : v.returns) {
      // Two returns at the same minute are ordered by number: RN-000004 leaves out RN-000005,
      // while RN-000005 counts both. The printed return itself passes both tests and is counted.
      if (x.note.backAt > rn.backAt || (x.note.backAt == rn.backAt && x.note.number > rn.number)) continue;
      for (const ReturnLine& l : x.lines) {
        if (l.dispatchLineId == lineId) n += l.qty;
      }
    }
    return n;
  };
  bool repaired = false;
  std::int64_t stillOut = 0;
  for (const ReturnLine& l : r->lines) {
    const DispatchLineView* d = nullptr;
    for (const DispatchLineView& x : v.lines) {
      if (x.line.id == l.dispatchLineId) d = &x;
    }
    // A return line that matches no line of the dispatch note gets no row, as there is no quantity
    // out to set it against.
    if (!d) continue;
    std::string condition = l.condition.value_or("");
    // The parts are joined with semicolons only where something stands before them, as in
    // "scratched; 2 damaged; sent to repair".
    if (l.qtyDamaged > 0) condition += (condition.empty() ? "" : "; ") + std::to_string(l.qtyDamaged) + " damaged";
    if (l.toRepair) condition += std::string(condition.empty() ? "" : "; ") + "sent to repair";
    repaired = repaired || l.toRepair;
    // With 10 out, 4 back earlier and 3 back now, the row reads 10 out, 3 back now and 3 still
    // out.
    b += "<tr><td>" + escapeHtml(printedFleet(*d)) + "</td><td class=\"num\">" + std::to_string(d->line.qty) +
         "</td><td class=\"num\">" + std::to_string(l.qty) + "</td><td class=\"num\">" +
         std::to_string(d->line.qty - upTo(d->line.id)) + "</td><td class=\"num\">" +
         escapeHtml(formatTenths(l.hoursInTenths)) + "</td><td>" + escapeHtml(condition) + "</td></tr>";
  }
  // The total covers every line of the dispatch, including those this return does not mention. The
  // floor of zero keeps a line with more back than went out from cancelling what is still out on
  // another.
  for (const DispatchLineView& d : v.lines) stillOut += std::max<std::int64_t>(0, d.line.qty - upTo(d.line.id));
  b += "</tbody></table><p>";
  b += stillOut > 0 ? escapeHtml(std::to_string(stillOut) + " still out on " + v.note.number +
                                 ", and on it until they come back or are written off as lost.")
                    : escapeHtml("Everything on " + v.note.number + " is back.");
  b += "</p>";
  if (repaired) b += "<p>What came back damaged went straight to repair on a repair dispatch note.</p>";
  if (rn.notes) b += "<p>" + escapeHtml(*rn.notes) + "</p>";
  b += phoneLine(rn.fromPhone, photos);
  b += "<div class=\"signs\">";
  b += signBox("Returned by", rn.signedBy, rn.signature ? signatureSvg(*rn.signature, 40) : "");
  b += signBox("Checked in by", rn.checkedBy);
  // setPhoneDetails stores no signing time for a return, so this box has nothing to print under
  // its heading.
  b += signBox("Date and time", std::nullopt);
  b += "</div>" + noteFoot(businessName, rn.number);
  return notePage(rn.number + " return note", b);
}

}  // namespace kestro::plant
