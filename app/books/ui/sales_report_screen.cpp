// The Sales Report screen: the period chips worked out from today, the filters the period
// offers, the figures of each currency and the chosen detail, every figure and text written
// here. With {read: false} only the frame is answered, so the page has its texts before the
// first report is read.
#include <algorithm>
#include <cstdio>

#include "app/books/ledgers.h"
#include "app/books/sales_report.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/screen_support.h"
#include "base/civil_time.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/versions.h"
#include "app/books/ui/sales_report_read.h"

namespace kestro::books::screens {

using nlohmann::json;

namespace {

// Zero-padded to a fixed width, so the fifth of March 2024 is "2024-03-05". The chips are matched
// to the chosen period by comparing these texts, which needs one spelling for each day.
std::string isoDay(const base::civil::Date& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// Reads fixed positions, so the text must already be a date in the form YYYY-MM-DD; `std::stoi`
// throws on anything that does not start with a number.
base::civil::Date dayOf(const std::string& iso) {
  return {std::stoi(iso.substr(0, 4)), std::stoi(iso.substr(5, 2)), std::stoi(iso.substr(8, 2))};
}

// A ready-made period. Both days belong to it, which is why "Today" has the same day at each end.
struct PeriodChip {
  std::string label;
  std::string from;
  std::string to;
};

// The order of the chips matters: `salesReportView` takes the one at index 3, "This month", as its
// default period.
std::vector<PeriodChip> periodChips(const std::string& today) {
  using namespace base::civil;
  const Date t = dayOf(today);
  // Wednesday 2024-03-13 is day 19795, and (19795 + 3) mod 7 is 2, so "This week" starts two days
  // earlier, on 2024-03-11. The second remainder below keeps the result from 0 to 6 for days
  // before 1970, where the count is negative.
  const std::int64_t days = daysFromCivil(t);
  // 1970-01-01 was a Thursday: (days + 3) mod 7 counts from Monday.
  const std::int64_t fromMonday = ((days + 3) % 7 + 7) % 7;
  // The day before the first of this month is the last day of the month before, whatever its
  // length and across a new year: from 2024-03-13 it is 2024-02-29, and from any day in January it
  // is 31 December.
  const Date lastMonthDay = civilFromDays(daysFromCivil({t.year, t.month, 1}) - 1);
  return {{"Today", today, today},
          {"Yesterday", isoDay(civilFromDays(days - 1)), isoDay(civilFromDays(days - 1))},
          {"This week", isoDay(civilFromDays(days - fromMonday)), today},
          {"This month", isoDay({t.year, t.month, 1}), today},
          {"Last month", isoDay({lastMonthDay.year, lastMonthDay.month, 1}), isoDay(lastMonthDay)},
          {"This year", isoDay({t.year, 1, 1}), today}};
}

// A date that cannot be formatted is shown as it stands, so a heading never fails the whole
// report.
std::string shortDate(const std::string& iso) {
  try {
    return data::formatDate(iso);
  } catch (const std::exception&) {
    return iso;
  }
}

std::string moneyIn(std::int64_t cents, const std::string& currency) { return data::formatMoney(cents, currency); }

json figure(std::string label, std::string value) { return {{"label", std::move(label)}, {"value", std::move(value)}}; }

// One row for each group of the chosen grouping. Grouping by product shows quantities where the
// others show receipt counts. The cells are filled by position, so columns and cells must be
// changed together.
json groupDetail(const SalesCurrencyPart& p, const std::string& grouping) {
  const std::vector<SalesGroupRow>& rows = rowsFor(p, grouping);
  const bool product = grouping == "product";
  // The cost and profit columns appear as soon as one row has a cost. Rows without one then show
  // "-", which keeps an unknown cost apart from a cost of zero.
  bool costed = false;
  for (const SalesGroupRow& r : rows) costed = costed || r.cost.has_value();
  json columns = json::array({salesGroupingName(grouping), product ? "Quantity" : "Receipts", "With VAT", "VAT",
                              "Before VAT", "Refunded"});
  if (costed) {
    columns.push_back("Cost");
    columns.push_back("Profit");
  }
  json out = json::array();
  for (const SalesGroupRow& r : rows) {
    // A missing quantity is shown as zero, and a refund of zero is left blank so that real refunds
    // stand out.
    json cells = json::array({r.label, product ? data::formatQty(r.qtyMilli.value_or(0)) : std::to_string(r.receipts),
                              moneyIn(r.gross, p.currency), moneyIn(r.vat, p.currency), moneyIn(r.net, p.currency),
                              r.refunded != 0 ? moneyIn(r.refunded, p.currency) : std::string()});
    if (costed) {
      cells.push_back(r.cost ? moneyIn(*r.cost, p.currency) : std::string("-"));
      cells.push_back(r.profit ? moneyIn(*r.profit, p.currency) : std::string("-"));
    }
    out.push_back({{"key", r.key}, {"cells", std::move(cells)}});
  }
  return {{"kind", "group"}, {"columns", std::move(columns)}, {"rows", std::move(out)}};
}

// `takings` is absent when the report was narrowed to one category. The answer then holds a note
// and no columns, rows or total, so the page must look for the note first.
json paymentsDetail(const SalesCurrencyPart& p) {
  if (!p.takings) {
    return {{"kind", "payments"},
            {"note", "Not shown for one category: a receipt is paid as a whole, not by category."}};
  }
  json rows = json::array();
  for (const SalesTaking& t : *p.takings) rows.push_back(json::array({t.label, moneyIn(t.amount, p.currency)}));
  // The total is the part's own net figure, not a sum of the rows above it.
  return {{"kind", "payments"},
          {"columns", json::array({"Paid by", "Amount"})},
          {"rows", std::move(rows)},
          {"total", json::array({"Net sales, with VAT", moneyIn(p.net.gross, p.currency)})}};
}

// Receipts shown at once: a year of them is paged, never sent whole.
constexpr std::size_t RECEIPTS_SHOWN = 200;

// `first` must be the offset the documents were read with, since the page text and the links to
// other pages are worked out from it.
json receiptsDetail(const SalesCurrencyPart& p, bool withLines, const json& open, std::size_t first) {
  json rows = json::array();
  for (const SalesDocument& d : p.documents) {
    // With `withLines` set every receipt starts open, and the list in `open` can only open more,
    // never close one. Entries of that list that are not text are passed over.
    bool isOpen = withLines;
    if (open.is_array()) {
      for (const json& id : open) isOpen = isOpen || (id.is_string() && id.get<std::string>() == d.id);
    }
    // The lines are sent for closed receipts too, so opening one needs no further read.
    json lines = json::array();
    for (const SalesDocumentLine& l : d.lines) {
      lines.push_back({{"text", data::formatQty(l.qtyMilli) + " x " + l.name},
                       {"vat", moneyIn(l.vat, p.currency)},
                       {"gross", moneyIn(l.gross, p.currency)}});
    }
    rows.push_back({{"id", d.id},
                    {"when", data::britishDateTime(d.timestamp).value_or(d.timestamp)},
                    {"number", d.number},
                    {"tags", salesDocumentTags(d)},
                    {"voided", d.voided},
                    {"cashier", d.cashier},
                    {"customer", d.customer.value_or("Cash sale")},
                    {"paidBy", salesPaidByText(d)},
                    {"vat", moneyIn(d.vat, p.currency)},
                    {"gross", moneyIn(d.gross, p.currency)},
                    {"open", isOpen},
                    {"lines", std::move(lines)}});
  }
  json page = nullptr;
  // `documentCount` covers the whole period while `documents` holds one page. With 450 receipts
  // and `first` at 200, the text reads "Receipts 201 to 400 of 450.", `previous` is 0 and `next`
  // is 400. On the page after that `next` is null, because the last receipt has been reached.
  const auto count = static_cast<std::size_t>(p.documentCount);
  if (count > RECEIPTS_SHOWN) {
    const std::size_t last = std::min(count, first + p.documents.size());
    page = {{"text", "Receipts " + data::groupThousands(std::to_string(first + 1)) + " to " +
                         data::groupThousands(std::to_string(last)) + " of " +
                         data::groupThousands(std::to_string(count)) + "."},
            {"previous", first > 0 ? json(first > RECEIPTS_SHOWN ? first - RECEIPTS_SHOWN : 0) : json(nullptr)},
            {"previousLabel", "Earlier receipts"},
            {"next", last < count ? json(last) : json(nullptr)},
            {"nextLabel", "Later receipts"}};
  }
  return {{"kind", "receipts"},
          {"columns", json::array({"When", "Receipt", "Cashier", "Customer", "Paid by", "VAT", "With VAT"})},
          {"rows", std::move(rows)},
          {"page", std::move(page)},
          {"hint", withLines ? json(nullptr) : json("Click a receipt to see what was on it.")}};
}

// The chosen value is picked by the filter's key, and an empty text stands for no choice. A new
// filter needs its own line here, or its choice would never show as selected.
json filterChoice(const char* key, const char* label, const char* any, json options, const books::SalesFilters& f) {
  std::optional<std::string> value;
  const std::string k = key;
  if (k == "tillId") value = f.tillId;
  if (k == "staffId") value = f.staffId;
  if (k == "customerId") value = f.customerId;
  if (k == "category") value = f.category;
  if (k == "method") value = f.method;
  return {{"key", key}, {"label", label}, {"any", any}, {"options", std::move(options)},
          {"value", value ? json(*value) : json("")}};
}

}  // namespace

// Works in two stages: the frame, which needs only today's date and the arguments, and then the
// report, read once for the filters, the figures and the detail. The page may ask for the first
// stage alone.
json salesReportView(const state::StoreState& st, const json& args) {
  const std::string today = screenToday(st);
  const std::vector<PeriodChip> chips = periodChips(today);
  std::string from = screenText(args, "from");
  std::string to = screenText(args, "to");
  // One bad date replaces both, so a typed day is never joined to a default one. Two good dates in
  // the wrong order pass through here and are refused by `readSalesReport`.
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to)) {
    from = chips[3].from;
    to = chips[3].to;
  }
  std::string grouping = args.is_object() && args.contains("grouping") && args["grouping"].is_string()
                             ? args["grouping"].get<std::string>()
                             : std::string("day");
  // A grouping whose label comes back as "Summary only" is cleared to the empty text, which is the
  // value the page's first choice carries and which leaves `detail` null below.
  if (salesGroupingLabel(grouping) == "Summary only") grouping.clear();
  // The flag counts only for receipts; under any other grouping it is answered as false.
  const bool withLines = grouping == "receipts" && screenFlag(args, "withLines");

  json chipList = json::array();
  for (const PeriodChip& c : chips) {
    // Chosen is decided by the days, not by which chip was pressed, so on the first of a month
    // both "Today" and "This month" are marked.
    chipList.push_back({{"label", c.label}, {"from", c.from}, {"to", c.to}, {"chosen", c.from == from && c.to == to}});
  }
  json details = json::array({{{"value", ""}, {"label", "Summary only"}}});
  for (const auto& [key, label] : SALES_REPORT_GROUPINGS) details.push_back({{"value", key}, {"label", label}});

  json view{{"title", "Sales Report"},
            {"note",
             "What the shop sold over any run of days, with the credit notes taken off. Choose the days, narrow it if "
             "you need to, and how much detail. The figures are the till's own, so a month adds up to its Z reports."},
            {"chips", std::move(chipList)},
            {"fromLabel", "From"},
            {"toLabel", "To"},
            {"from", from},
            {"to", to},
            {"details", std::move(details)},
            {"grouping", grouping},
            {"withLinesLabel", grouping == "receipts" ? json("With each receipt's lines") : json(nullptr)},
            {"withLines", withLines},
            {"readingText", "Reading the sales."},
            {"printLabel", "Print on A4 or save as PDF"},
            {"exportLabel", "Export as a spreadsheet"},
            {"filters", nullptr},
            {"empty", nullptr},
            {"parts", nullptr}};
  // Only an explicit false stops here; when `read` is missing the report is read.
  if (args.is_object() && args.contains("read") && args["read"] == false) return view;
  if (!st.ctx || !st.businessId()) return view;

  // Only the page of receipts shown is kept; every other detail is figures and group rows.
  books::SalesDocumentsKept kept{0, 0};
  // Used twice, for the documents kept by the read and for the page text, so the two cannot drift
  // apart.
  std::size_t receiptsFrom = 0;
  if (grouping == "receipts") {
    // Anything but a whole number above zero starts at the first receipt. The sign is checked
    // before the cast, since a negative number would turn into a huge offset.
    if (args.is_object() && args.contains("receiptsFrom") && args["receiptsFrom"].is_number_integer() &&
        args["receiptsFrom"].get<std::int64_t>() > 0) {
      receiptsFrom = static_cast<std::size_t>(args["receiptsFrom"].get<std::int64_t>());
    }
    kept = {receiptsFrom, RECEIPTS_SHOWN};
  }
  // The filters shown are taken back from the report, so the page displays what was applied, not
  // what was asked for.
  const SalesReportRead read = readSalesReport(st, from, to, salesFiltersFrom(screenObject(args, "filters")), kept);
  const books::SalesFilters& f = read.report.filters;
  const json& c = read.choices;
  json filters = json::array();
  // A shop with a single till has nothing to choose between, so that filter is left out; the other
  // four are always offered.
  if (c["tills"].size() > 1) {
    json options = json::array();
    for (const json& t : c["tills"]) options.push_back({{"value", t["id"]}, {"label", t["label"]}});
    filters.push_back(filterChoice("tillId", "Till", "All tills", std::move(options), f));
  }
  json staff = json::array();
  for (const json& s : c["staff"]) staff.push_back({{"value", s["id"]}, {"label", s["name"]}});
  filters.push_back(filterChoice("staffId", "Cashier", "Everyone", std::move(staff), f));
  json customers = json::array();
  for (const json& s : c["customers"]) customers.push_back({{"value", s["id"]}, {"label", s["name"]}});
  filters.push_back(filterChoice("customerId", "Customer", "All customers", std::move(customers), f));
  json categories = json::array();
  for (const json& s : c["categories"]) categories.push_back({{"value", s}, {"label", s}});
  filters.push_back(filterChoice("category", "Category", "All categories", std::move(categories), f));
  json methods = json::array();
  for (const json& m : c["methods"]) {
    // "account" means the sale was left unpaid on the customer's account. It is worded here
    // instead of being looked up as a payment method.
    const std::string method = m;
    methods.push_back({{"value", method}, {"label", method == "account" ? std::string("Left on account")
                                                                         : paymentMethodLabel(method)}});
  }
  filters.push_back(filterChoice("method", "Paid by", "Any payment", std::move(methods), f));
  view["filters"] = std::move(filters);
  view["mayPrint"] = !read.report.empty;

  // An empty report answers `parts` as an empty list, while null means that nothing has been read
  // yet.
  if (read.report.empty) {
    view["empty"] = "No sales from " + shortDate(from) + " to " + shortDate(to) +
                    (f.any() ? " for what is chosen above" : "") + ".";
    view["parts"] = json::array();
    return view;
  }
  const bool several = read.report.currencies.size() > 1;
  json parts = json::array();
  // Each currency has its own figures and detail; amounts in different currencies are never added
  // together.
  for (const SalesCurrencyPart& p : read.report.currencies) {
    json figures = json::array({figure("Net sales, with VAT", moneyIn(p.net.gross, p.currency)),
                                figure("Receipts", std::to_string(p.receipts)),
                                figure("Credit notes, " + std::to_string(p.creditNotes), moneyIn(p.refunds.gross, p.currency)),
                                figure("VAT in it", moneyIn(p.net.vat, p.currency))});
    // The profit is shown only where some cost was recorded, since without one it would be the
    // whole of the sales.
    if (p.cost != 0) figures.push_back(figure("Gross profit, before VAT", moneyIn(p.grossProfit, p.currency)));
    if (p.voidedCount > 0) figures.push_back(figure("Voided, counted in nothing", std::to_string(p.voidedCount)));
    json detail = nullptr;
    // Payments come from the part's takings and receipts from its documents; every other grouping
    // uses the group rows.
    if (grouping == "method") {
      detail = paymentsDetail(p);
    } else if (grouping == "receipts") {
      detail =
          receiptsDetail(p, withLines, args.is_object() && args.contains("open") ? args["open"] : json(), receiptsFrom);
    } else if (!grouping.empty()) {
      detail = groupDetail(p, grouping);
    }
    parts.push_back({{"currency", p.currency},
                     {"heading", several ? json("In " + p.currency) : json(nullptr)},
                     {"figures", std::move(figures)},
                     {"detail", std::move(detail)}});
  }
  view["parts"] = std::move(parts);
  return view;
}

}  // namespace kestro::books::screens
