// The sales report's store action: the report of the open business over the chosen local days,
// narrowed as asked, with the choices its filters offer, and on request its spreadsheet export.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "app/books/sales_report.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/documents/print_helpers.h"
#include "app/books/ui/sales_report_read.h"
#include "app/state/store.h"
#include "app/books/ui/books_actions.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::books {

using nlohmann::json;

namespace {

json figuresJson(const books::SalesFigures& f) { return {{"gross", f.gross}, {"vat", f.vat}, {"net", f.net}}; }

// An object built member by member, each given in key order so that it goes in at the end of
// the object's map without a search. A braced list builds every member as a two-item array
// first, which for a month of receipts cost more than reading and adding them up.
class Members {
 public:
  template <class V>
  Members& add(const char* key, V&& value) {
    // A key given out of order still lands in its right place, at the price of a search. A key
    // given twice keeps its first value, because emplace_hint does not overwrite.
    object_.emplace_hint(object_.end(), key, std::forward<V>(value));
    return *this;
  }
  // Writes null for an empty optional, so the key is there either way. For a const optional this
  // overload wins as the more specialised template; a non-const one would bind better to the
  // forwarding overload above, so optionals have to arrive as const, as members of a const row or
  // document do.
  template <class T>
  Members& add(const char* key, const std::optional<T>& value) {
    return value ? add(key, *value) : add(key, nullptr);
  }
  // Moves the map out, so this is the last call on a Members.
  json done() { return json(std::move(object_)); }

 private:
  json::object_t object_;
};

// The members follow key order so that each hinted insert lands at the end; a new member belongs
// at its alphabetical place.
json rowsJson(const std::vector<books::SalesGroupRow>& rows) {
  json::array_t out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(Members()
                      .add("cost", r.cost)
                      .add("gross", r.gross)
                      .add("key", r.key)
                      .add("label", r.label)
                      .add("net", r.net)
                      .add("profit", r.profit)
                      .add("qtyMilli", r.qtyMilli)
                      .add("receipts", r.receipts)
                      .add("refunded", r.refunded)
                      .add("vat", r.vat)
                      .done());
  }
  return json(std::move(out));
}

// Builds the two nested lists first and moves them in, which saves copying them. Keys stand in
// byte order here too: till comes before timestamp because l comes before m.
json documentJson(const books::SalesDocument& d) {
  json::array_t paid;
  paid.reserve(d.paidBy.size());
  for (const auto& p : d.paidBy) paid.push_back(Members().add("amount", p.amount).add("method", p.method).done());
  json::array_t lines;
  lines.reserve(d.lines.size());
  for (const auto& l : d.lines) {
    lines.push_back(
        Members().add("gross", l.gross).add("name", l.name).add("qtyMilli", l.qtyMilli).add("vat", l.vat).done());
  }
  return Members()
      .add("against", d.against)
      .add("cashier", d.cashier)
      .add("customer", d.customer)
      .add("gross", d.gross)
      .add("id", d.id)
      .add("kind", d.kind)
      .add("lines", std::move(lines))
      .add("number", d.number)
      .add("onAccount", d.onAccount)
      .add("paidBy", std::move(paid))
      .add("till", d.till)
      .add("timestamp", d.timestamp)
      .add("vat", d.vat)
      .add("voided", d.voided)
      .done();
}

// A filter that is not set leaves no key, rather than a null, so a report that is not narrowed
// gives an empty object.
json filtersJson(const books::SalesFilters& f) {
  json out = json::object();
  if (f.tillId) out["tillId"] = *f.tillId;
  if (f.staffId) out["staffId"] = *f.staffId;
  if (f.customerId) out["customerId"] = *f.customerId;
  if (f.method) out["method"] = *f.method;
  if (f.category) out["category"] = *f.category;
  return out;
}

// One entry per currency, with its own figures, groups and documents. The long lists are built
// through Members; the outer members use braced lists, as their number does not grow with the
// receipts.
json reportJson(const books::SalesReport& r) {
  json currencies = json::array();
  for (const auto& p : r.currencies) {
    // Null says that the currency has no takings to give, which the page can tell apart from an
    // empty list.
    json takings = nullptr;
    if (p.takings) {
      takings = json::array();
      for (const auto& t : *p.takings) takings.push_back({{"method", t.method}, {"amount", t.amount}, {"label", t.label}});
    }
    json::array_t documents;
    documents.reserve(p.documents.size());
    for (const auto& d : p.documents) documents.push_back(documentJson(d));
    currencies.push_back({{"currency", p.currency},
                          {"receipts", p.receipts},
                          {"creditNotes", p.creditNotes},
                          {"sales", figuresJson(p.sales)},
                          {"refunds", figuresJson(p.refunds)},
                          {"net", figuresJson(p.net)},
                          {"discounts", p.discounts},
                          {"cost", p.cost},
                          {"grossProfit", p.grossProfit},
                          {"voided", {{"count", p.voidedCount}, {"gross", p.voidedGross}}},
                          {"takings", std::move(takings)},
                          {"byDay", rowsJson(p.byDay)},
                          {"byProduct", rowsJson(p.byProduct)},
                          {"byCategory", rowsJson(p.byCategory)},
                          {"byCashier", rowsJson(p.byCashier)},
                          {"byCustomer", rowsJson(p.byCustomer)},
                          {"documents", std::move(documents)}});
  }
  return {{"from", r.from}, {"to", r.to}, {"filters", filtersJson(r.filters)}, {"currencies", std::move(currencies)},
          {"empty", r.empty}};
}

// Blank text counts as no filter, so a cleared field does not narrow the report to nothing. Other
// text is passed on as it came, with the spaces around it left in place.
std::optional<std::string> filterText(const json& filters, const char* key) {
  auto v = args::text(filters, key);
  if (v && base::trim(*v).empty()) return std::nullopt;
  return v;
}

// Gives the id itself when no item of the list has it, or when the item lacks the field.
std::string labelAmong(const json& list, const std::string& id, const char* field) {
  for (const json& item : list) {
    if (item.value("id", std::string()) == id) return item.value(field, id);
  }
  return id;
}

}  // namespace

// The values go in by position, so their order must match the order SalesFilters takes them in,
// with method before category. Swapping two would still compile and narrow by the wrong thing.
books::SalesFilters salesFiltersFrom(const json& filters) {
  return {filterText(filters, "tillId"), filterText(filters, "staffId"), filterText(filters, "customerId"),
          filterText(filters, "method"), filterText(filters, "category")};
}

// Reads the sales in one pass that feeds both the report builder and the filter choices. Names are
// loaded beforehand, each sale is joined to them in the callback, and the report is finished after
// the last sale. It throws runtime_error without an open business and invalid_argument for a bad
// period, so a caller that wants a softer answer checks first, as salesReport does for the
// business.
SalesReportRead readSalesReport(const state::StoreState& st, const std::string& from, const std::string& to,
                                const books::SalesFilters& filters, books::SalesDocumentsKept kept,
                                const SalesDocumentSink& onDocument) {
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) throw std::runtime_error("No business is open.");
  // Both days are checked before they are compared, because text order is date order just for
  // well-formed year-month-day dates. The same day twice is a period of one day.
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to) || from > to) {
    throw std::invalid_argument("Choose a period whose first day is not after its last.");
  }
  data::CoreRepository repos(st.ctx->db());
  const data::SalesReportNames names = repos.salesReportNames(*businessId);
  data::TextKeyedMap<std::string> tills, staffNames;
  for (const data::TillLabel& t : names.tills) tills.insert_or_assign(t.id, t.deviceLabel);
  for (const data::StaffName& s : names.staff) staffNames.insert_or_assign(s.id, s.name);
  std::set<std::string> categories;
  // A missing or blank category becomes the one entry "No category", and names that differ in the
  // spaces around them fall together. The set also sorts them for the list.
  for (const auto& c : names.categories) {
    const std::string_view trimmed = c ? base::trim(*c) : std::string_view();
    categories.emplace(trimmed.empty() ? std::string_view("No category") : trimmed);
  }

  // The choices come from the whole period, whatever is narrowed, gathered in the same pass.
  std::set<std::string, std::less<>> staffIds, methods;
  std::map<std::string, std::string, std::less<>> customerNames;  // the customers who bought, by id
  bool anyNotVoided = false;
  books::SalesReportBuilder builder(from, to, filters, kept);
  // Set before the first sale is added, since documents are handed over while the sales are read.
  if (onDocument) builder.onDocument(onDocument);
  std::vector<books::SalesLineIn> lines;
  repos.eachSaleInPeriod(*businessId, from, to, [&](const data::PeriodSaleNamed& n) {
    const data::PeriodSale& s = n.sale;
    // The choices are taken before builder.add and no filter is tested here, so narrowing to one
    // cashier does not take the others out of the list.
    staffIds.emplace(s.staffId);
    // The name from the first sale seen for a customer is kept. A sale without a customer, or
    // without the customer's name, offers no choice.
    if (s.customerId && n.customerName) customerNames.try_emplace(*s.customerId, *n.customerName);
    anyNotVoided = anyNotVoided || s.status != "voided";
    for (const data::PeriodPayment& p : n.payments) {
      // Looked up first because emplace may build a new element before it finds that the method is
      // already there.
      if (methods.find(p.method) == methods.end()) methods.emplace(p.method);
    }
    lines.clear();
    for (std::size_t i = 0; i < n.lines.size(); ++i) {
      books::SalesLineIn& l = lines.emplace_back();
      // A pointer into the row being read, so lines is good just for this callback. Product names
      // and categories are read at the same index, so those lists have to run parallel to n.lines.
      l.line = &n.lines[i];
      if (n.lineProductNames[i]) l.productName = *n.lineProductNames[i];
      if (n.lineProductCategories[i]) l.category = *n.lineProductCategories[i];
    }
    books::SalesSaleNames shown;
    if (auto t = tills.find(s.tillId); t != tills.end()) shown.till = t->second;
    if (auto c = staffNames.find(s.staffId); c != staffNames.end()) shown.cashier = c->second;
    if (n.customerName) shown.customer = *n.customerName;
    if (n.originalReceiptNo) shown.against = *n.originalReceiptNo;
    builder.add(s, lines, n.payments, shown);
  });

  json tillList = json::array();
  for (const data::TillLabel& t : names.tills) {
    // A till is offered whether or not it sold in the period; one without a label shows as "Till".
    tillList.push_back({{"id", t.id}, {"label", t.deviceLabel.empty() ? "Till" : t.deviceLabel}});
  }
  const auto byName = [](json list) {
    // Names compare byte by byte, so "Zoe" comes before "adam". Each item needs a name, because
    // operator[] on a const json must not be asked for a missing key.
    std::sort(list.begin(), list.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
    return list;
  };
  json staff = json::array();
  for (const std::string& id : staffIds) {
    // A cashier who sold in the period but has no name on record is left out of the choices.
    if (auto it = staffNames.find(id); it != staffNames.end()) staff.push_back({{"id", id}, {"name", it->second}});
  }
  // By id first, so that customers of one name keep one order.
  json customers = json::array();
  for (const auto& [id, name] : customerNames) customers.push_back({{"id", id}, {"name", name}});
  json methodList = json::array();
  for (const std::string& m : methods) methodList.push_back(m);
  // Added by hand after the sorted methods, once the period has at least one sale that is not
  // voided.
  if (anyNotVoided) methodList.push_back("account");

  SalesReportRead out;
  out.report = builder.finish();
  out.choices = {{"tills", std::move(tillList)},
                 {"staff", byName(std::move(staff))},
                 {"customers", byName(std::move(customers))},
                 {"categories", std::vector<std::string>(categories.begin(), categories.end())},
                 {"methods", std::move(methodList)}};
  return out;
}

// The order is fixed: till, cashier, customer, category, payment. Ids become names through the
// choices, which must hold the lists tills, staff and customers as readSalesReport builds them.
std::vector<std::string> salesNarrowingTexts(const books::SalesFilters& f, const json& choices) {
  std::vector<std::string> out;
  if (f.tillId) out.push_back("Till: " + labelAmong(choices["tills"], *f.tillId, "label"));
  if (f.staffId) out.push_back("Cashier: " + labelAmong(choices["staff"], *f.staffId, "name"));
  if (f.customerId) out.push_back("Customer: " + labelAmong(choices["customers"], *f.customerId, "name"));
  if (f.category) out.push_back("Category: " + *f.category);
  if (f.method) out.push_back("Paid by: " + (*f.method == "account" ? std::string("on account")
                                                                      : books::takingLabel(*f.method)));
  return out;
}

// salesReport({from, to, filters, grouping?, withLines?, export? | print? | save?}) →
// {report, choices}, with `csv` and `fileName` when an export is asked for; {ok, html, title}
// for a print; {ok, message, save} once the spreadsheet is saved. Null without an open
// business.
json salesReport(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const json& given = args::at(arguments, 0);
  const std::string from = args::textOr(given, "from");
  const std::string to = args::textOr(given, "to");
  // A named empty object lets both arms of the choice below be references, so the given filters
  // are not copied. Filters that are not an object count as none.
  const json none = json::object();
  const json& filters =
      given.is_object() && given.contains("filters") && given["filters"].is_object() ? given["filters"] : none;
  const std::string grouping = args::textOr(given, "grouping");
  const bool withLines = args::flag(given, "withLines").value_or(false);
  // Grouping receipts over December 2026 gives "sales-receipts-2026-12-01-to-2026-12-31.csv";
  // without a grouping the word is summary.
  const std::string fileName =
      "sales-" + (grouping.empty() ? std::string("summary") : grouping) + "-" + from + "-to-" + to + ".csv";
  const bool print = args::flag(given, "print").value_or(false);
  // Print wins when both are asked for, and either one returns before export is looked at.
  const bool save = !print && args::flag(given, "save").value_or(false);
  // A print or a saved export keeps no document it does not write; the saved list of every
  // receipt is written as each is made.
  books::SalesDocumentsKept kept;
  if ((print && grouping != "receipts") || save) kept.count = 0;
  std::optional<books::SalesReceiptsCsv> receiptsCsv;
  SalesDocumentSink sink;
  // The sink writes into receiptsCsv by reference, so the writer is made first and must outlive
  // the read. Other groupings are written from the finished report.
  if (save && grouping == "receipts") {
    receiptsCsv.emplace(withLines);
    sink = [&](const std::string& currency, const books::SalesDocument& d) { receiptsCsv->add(currency, d); };
  }
  // An invalid period throws out of here, before anything is saved.
  SalesReportRead read = readSalesReport(*st, from, to, salesFiltersFrom(filters), kept, sink);

  if (print) {
    const auto& loaded = st->loaded();
    books::SalesReportPrintOptions o;
    if (loaded.business) {
      const std::string trading(base::trim(loaded.business->tradingName.value_or("")));
      o.businessName = trading.empty() ? loaded.business->name : trading;
      o.tin = loaded.business->tin;
    }
    if (loaded.branch) o.branchName = loaded.branch->name;
    o.grouping = grouping;
    o.withLines = withLines;
    // This needs read.choices whole, so it must not come after a move of the choices such as the
    // plain answer makes further down.
    o.narrowedTo = salesNarrowingTexts(read.report.filters, read.choices);
    o.producedAt = base::toIsoInstant(store.clock().now());
    return json{{"ok", true},
                {"title", "Sales report " + from + " to " + to},
                {"html", books::salesReportHtml(read.report, o)}};
  }
  if (save) {
    // finish is called after the read, when the sink has passed on the receipts. The report kept
    // no documents for a save, so the receipts have to come from the writer.
    std::string csv =
        receiptsCsv ? receiptsCsv->finish(read.report) : books::salesReportCsv(read.report, grouping, withLines);
    const documents::SaveResult saved = documents::saveTextFile(store.host(), fileName, csv, "text/csv");
    return json{{"ok", saved.ok},
                {"message", documents::savedMessage(saved, "The sales report")},
                {"save", documents::toJson(saved)}};
  }
  // The choices are moved because nothing after this reads them; the report is still needed for
  // the CSV.
  json out{{"report", reportJson(read.report)}, {"choices", std::move(read.choices)}};
  if (args::flag(given, "export").value_or(false)) {
    out["csv"] = books::salesReportCsv(read.report, grouping, withLines);
    out["fileName"] = fileName;
  }
  return out;
}

}  // namespace kestro::books
