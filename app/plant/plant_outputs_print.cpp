/*
 * Turns the utilisation and exceptions results into HTML report pages. Both functions build one
 * body string from top to bottom and hand it, with a title and the issuer, to reportPage. They
 * query nothing and do not sort, so rows appear in the order the result holds them. Hours arrive
 * in tenths and become days through daysText at the moment of printing, so the rounding never
 * touches the stored figures.
 */
#include "app/plant/plant_outputs_print.h"

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/documents/report_page.h"
#include "app/plant/plant_reports.h"

namespace kestro::plant {

namespace {

using data::escapeHtml;
using documents::reportAmountOrBlank;
using documents::reportCell;
using documents::reportDate;
using documents::reportFig;
using documents::reportHeadRow;
using documents::reportShare;

// Escapes the two parts separately because the bold tags between them must survive as markup.
// Callers put the result straight between cell tags; passing it through escapeHtml again would
// print the tags as text.
std::string useItemCell(const std::string& fleetNo, const std::string& name) {
  return "<b>" + escapeHtml(fleetNo) + "</b> " + escapeHtml(name);
}

}  // namespace

std::string plantUtilisationHtml(const PlantUtilisation& u, std::string_view issuer) {
  std::string body =
      "<h1>PLANT UTILISATION</h1><p class=\"sub\">" +
      escapeHtml(reportDate(u.from) + " to " + reportDate(u.to) +
                 ". Days out of days available: time in for repair is not available, a day on our own site counts as "
                 "out, and hired-in plant counts only while on hire to us. A counted item is measured in item days.") +
      "</p><table>" +
      reportHeadRow({{"Item", false},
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
      // The number owned tells the reader why a counted item can show more days than the period
      // has.
      item += "<br><small>counted, " + escapeHtml(data::groupThousands(std::to_string(r.equipment.qtyOwned))) +
              "</small>";
    }
    if (!r.equipment.owned) item += "<br><small>hired in</small>";
    // repairTenths gets no column: repair shows through the smaller available figure, as the line
    // under the heading explains. Ten counted items out for 24 hours make 2400 tenths of an item
    // hour, which daysText prints as 10. usedBp may be none, so reportShare is given the optional
    // itself.
    body += "<tr><td>" + item + "</td>" + reportFig(daysText(r.outTenths)) + reportFig(daysText(r.hireTenths)) +
            reportFig(daysText(r.siteTenths)) + reportFig(daysText(r.availableTenths)) +
            reportFig(reportShare(r.usedBp)) +
            reportFig(reportAmountOrBlank(r.hireEarnedMinor)) + reportFig(reportAmountOrBlank(r.internalMinor)) +
            reportFig(reportAmountOrBlank(r.costMinor)) + "</tr>";
  }
  body +=
      "</table><p>Hire invoiced is before VAT, by the date each hire invoice runs to. Internal is our own site days at "
      "each item's internal day rate: a costing figure, not income. Cost is depreciation charged in the period for an "
      "owned item in the asset register, or what its owner invoiced for an item hired in.</p>";
  return documents::reportPage(PLANT_UTILISATION_TITLE, true, body, issuer);
}

// The exceptions carry no date of their own, so `asAt` has to be the day they were read at;
// another date would not match the daysLate figures already worked out. An empty list gives a
// sentence in place of its table, so all three headings are printed whatever the data.
std::string plantExceptionsHtml(const PlantExceptions& x, std::string_view issuer, const std::string& asAt) {
  std::string body = "<h1>PLANT OVERDUE, LOST AND DUE A SERVICE</h1><p class=\"sub\">" +
                     escapeHtml("As at " + reportDate(asAt) + ".") + "</p><h2>Overdue back</h2>";
  if (x.overdue.empty()) {
    body += "<p>Nothing is overdue.</p>";
  } else {
    body += "<table>" +
            reportHeadRow({{"Item", false},
                           {"Note", false},
                           {"With", false},
                           {"Due back", false},
                           {"Days late", true},
                           {"Still out", true}});
    for (const OverdueBack& o : x.overdue) {
      body += "<tr><td>" + useItemCell(o.fleetNo, o.name) + "</td>" + reportCell(o.number) + reportCell(o.destination) +
              reportCell(reportDate(o.dueBackOn)) + reportFig(std::to_string(o.daysLate)) +
              reportFig(data::groupThousands(std::to_string(o.qty))) + "</tr>";
    }
    body += "</table>";
  }
  body += "<h2>Written off as lost</h2>";
  if (x.lost.empty()) {
    body += "<p>Nothing has been written off.</p>";
  } else {
    body += "<table>" +
            reportHeadRow({{"Item", false}, {"Note", false}, {"Date", false}, {"How many", true}, {"Why", false}});
    for (const LostItem& l : x.lost) {
      // Note number and reason can be none and then go in as empty text, which keeps the row at
      // five cells under its five headings.
      body += "<tr><td>" + useItemCell(l.fleetNo, l.name) + "</td>" + reportCell(l.number.value_or("")) +
              reportCell(reportDate(l.date)) +
              reportFig(data::groupThousands(std::to_string(l.qty))) + reportCell(l.reason.value_or("")) + "</tr>";
    }
    body += "</table>";
  }
  body += "<h2>Due a service</h2>";
  if (x.maintenance.empty()) {
    body += "<p>Nothing is due a service.</p>";
  } else {
    body += "<table>" + reportHeadRow({{"Item", false}, {"State", false}, {"Last serviced", false}});
    for (const ServiceDue& s : x.maintenance) {
      // An item with no last service still gets its third cell, from an empty date.
      body += "<tr><td>" + useItemCell(s.fleetNo, s.name) + "</td>" + reportCell(s.text) +
              reportCell(reportDate(s.lastServiceOn.value_or(""))) + "</tr>";
    }
    body += "</table>";
  }
  return documents::reportPage(PLANT_EXCEPTIONS_TITLE, false, body, issuer);
}

}  // namespace kestro::plant
