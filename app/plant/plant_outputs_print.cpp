#include "app/plant/plant_outputs_print.h"

#include <stdexcept>

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"

namespace kestro::plant {

namespace {

using data::escapeHtml;

std::string useReportStyle(bool landscape) {
  return std::string("@page { size: A4 ") + (landscape ? "landscape" : "portrait") +
         "; margin: 12mm; }"
         "body { font-family: 'Times New Roman', Times, serif; font-size: 9.5pt; line-height: 1.35; color: #000; "
         "margin: 0; }"
         "h1 { text-align: center; font-size: 13pt; margin: 0; }"
         "h2 { font-size: 10.5pt; margin: 10pt 0 4pt; }"
         "p.sub { text-align: center; font-size: 9pt; margin: 0 0 8pt; }"
         "table { width: 100%; border-collapse: collapse; margin-bottom: 8pt; }"
         "th, td { border: 1px solid #000; padding: 2pt 4pt; vertical-align: top; text-align: left; }"
         "th { background: #f2f2f2; font-size: 8.5pt; }"
         ".fig { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }"
         "tr.total td { font-weight: bold; } tr.tie td { font-style: italic; }"
         ".signs { display: flex; gap: 16pt; margin-top: 26pt; font-size: 9pt; }"
         ".signs div { flex: 1; border-top: 1px solid #000; padding-top: 2pt; }"
         ".foot { display: flex; justify-content: space-between; font-size: 8.5pt; margin-top: 6pt; }";
}

// A whole report page: `body` is already HTML; the title (also the footer's right side) and the
// issuer are escaped here.
std::string useReportPage(std::string_view title, bool landscape, const std::string& body, std::string_view issuer) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) + "</title><style>" +
         useReportStyle(landscape) + "</style></head><body>" + body + "<div class=\"foot\"><span>" +
         escapeHtml(issuer) +
         "</span><span>" + escapeHtml(title) + "</span></div></body></html>";
}

// An amount in a report: "1,234.56", a negative in brackets "(1,234.56)".
std::string useAmount(std::int64_t minor) {
  if (minor < 0) return "(" + data::formatAmount(-minor) + ")";
  return data::formatAmount(minor);
}

// A share to one place ("6.9%"); blank for none.
std::string useShare(const OptInt& bp) {
  if (!bp) return "";
  const std::int64_t tenths = (*bp < 0 ? -(-*bp + 5) / 10 : (*bp + 5) / 10);
  const std::int64_t whole = (tenths < 0 ? -tenths : tenths) / 10;
  return std::string(tenths < 0 ? "-" : "") + std::to_string(whole) + "." +
         std::to_string((tenths < 0 ? -tenths : tenths) % 10) + "%";
}

// Tenths of an hour as days to one place (hours / 24, the nearest tenth), grouped: "2", "29.5".
std::string useDays(std::int64_t hourTenths) {
  const std::int64_t size = hourTenths < 0 ? -hourTenths : hourTenths;
  const std::int64_t tenths = (size + 12) / 24;
  std::string text = data::groupThousands(std::to_string(tenths / 10));
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return hourTenths < 0 && tenths != 0 ? "-" + text : text;
}

// A date for people; a text that is not a date is shown as it stands.
std::string useDate(const std::string& date) {
  if (date.empty()) return "";
  try {
    return data::formatDate(date);
  } catch (const std::exception&) {
    return date;
  }
}

std::string useBlankOrAmount(std::int64_t minor) { return minor == 0 ? std::string() : useAmount(minor); }

std::string useFig(const std::string& text) { return "<td class=\"fig\">" + escapeHtml(text) + "</td>"; }
std::string useCell(const std::string& text) { return "<td>" + escapeHtml(text) + "</td>"; }

std::string useItemCell(const std::string& fleetNo, const std::string& name) {
  return "<b>" + escapeHtml(fleetNo) + "</b> " + escapeHtml(name);
}

std::string useHeadings(std::initializer_list<std::pair<const char*, bool>> columns) {
  std::string out = "<tr>";
  for (const auto& [text, figure] : columns) {
    out += std::string(figure ? "<th class=\"fig\">" : "<th>") + text + "</th>";
  }
  return out + "</tr>";
}

}  // namespace

std::string plantUtilisationHtml(const PlantUtilisation& u, std::string_view issuer) {
  std::string body =
      "<h1>PLANT UTILISATION</h1><p class=\"sub\">" +
      escapeHtml(useDate(u.from) + " to " + useDate(u.to) +
                 ". Days out of days available: time in for repair is not available, a day on our own site counts as "
                 "out, and hired-in plant counts only while on hire to us. A counted item is measured in item days.") +
      "</p><table>" +
      useHeadings({{"Item", false},
                {"Days out", true},
                {"On hire", true},
                {"Our sites", true},
                {"Available", true},
                {"Used", true},
                {"Hire invoiced", true},
                {"Internal, our sites", true},
                {"Cost", true}});
  for (const PlantUseRow& r : u.rows) {
    std::string item = useItemCell(r.equipment.fleetNo, r.equipment.name);
    if (r.equipment.counted()) {
      item += "<br><small>counted, " + escapeHtml(data::groupThousands(std::to_string(r.equipment.qtyOwned))) +
              "</small>";
    }
    if (!r.equipment.owned) item += "<br><small>hired in</small>";
    body += "<tr><td>" + item + "</td>" + useFig(useDays(r.outTenths)) + useFig(useDays(r.hireTenths)) +
            useFig(useDays(r.siteTenths)) + useFig(useDays(r.availableTenths)) + useFig(useShare(r.usedBp)) +
            useFig(useBlankOrAmount(r.hireEarnedMinor)) + useFig(useBlankOrAmount(r.internalMinor)) +
            useFig(useBlankOrAmount(r.costMinor)) + "</tr>";
  }
  body +=
      "</table><p>Hire invoiced is before VAT, by the date each hire invoice runs to. Internal is our own site days at "
      "each item's internal day rate: a costing figure, not income. Cost is depreciation charged in the period for an "
      "owned item in the asset register, or what its owner invoiced for an item hired in.</p>";
  return useReportPage(PLANT_UTILISATION_TITLE, true, body, issuer);
}

std::string plantExceptionsHtml(const PlantExceptions& x, std::string_view issuer, const std::string& asAt) {
  std::string body = "<h1>PLANT OVERDUE, LOST AND DUE A SERVICE</h1><p class=\"sub\">" +
                     escapeHtml("As at " + useDate(asAt) + ".") + "</p><h2>Overdue back</h2>";
  if (x.overdue.empty()) {
    body += "<p>Nothing is overdue.</p>";
  } else {
    body += "<table>" +
            useHeadings({{"Item", false},
                      {"Note", false},
                      {"With", false},
                      {"Due back", false},
                      {"Days late", true},
                      {"Still out", true}});
    for (const OverdueBack& o : x.overdue) {
      body += "<tr><td>" + useItemCell(o.fleetNo, o.name) + "</td>" + useCell(o.number) + useCell(o.destination) +
              useCell(useDate(o.dueBackOn)) + useFig(std::to_string(o.daysLate)) +
              useFig(data::groupThousands(std::to_string(o.qty))) + "</tr>";
    }
    body += "</table>";
  }
  body += "<h2>Written off as lost</h2>";
  if (x.lost.empty()) {
    body += "<p>Nothing has been written off.</p>";
  } else {
    body += "<table>" +
            useHeadings({{"Item", false}, {"Note", false}, {"Date", false}, {"How many", true}, {"Why", false}});
    for (const LostItem& l : x.lost) {
      body += "<tr><td>" + useItemCell(l.fleetNo, l.name) + "</td>" + useCell(l.number.value_or("")) +
              useCell(useDate(l.date)) +
              useFig(data::groupThousands(std::to_string(l.qty))) + useCell(l.reason.value_or("")) + "</tr>";
    }
    body += "</table>";
  }
  body += "<h2>Due a service</h2>";
  if (x.maintenance.empty()) {
    body += "<p>Nothing is due a service.</p>";
  } else {
    body += "<table>" + useHeadings({{"Item", false}, {"State", false}, {"Last serviced", false}});
    for (const ServiceDue& s : x.maintenance) {
      body += "<tr><td>" + useItemCell(s.fleetNo, s.name) + "</td>" + useCell(s.text) +
              useCell(useDate(s.lastServiceOn.value_or(""))) + "</tr>";
    }
    body += "</table>";
  }
  return useReportPage(PLANT_EXCEPTIONS_TITLE, false, body, issuer);
}

}  // namespace kestro::plant
