/*
 * Adds up sales into a report per currency and writes reports as CSV. SalesReportBuilder takes one
 * sale at a time with its lines, payments and names, drops it if a filter fails, and otherwise
 * files it under its currency in totals, groups, takings and a list of documents. Its finish
 * derives the net figures, sorts the groups and moves the report out, so it comes last.
 * buildSalesReport drives the builder from input held in memory, in time order. The CSV side reads
 * the finished report, except that SalesReceiptsCsv gathers its rows document by document
 * beforehand.
 */
#include "app/books/sales_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <span>
#include <unordered_map>

#include "app/books/ledgers.h"
#include "app/data/local_days.h"
#include "app/data/csv.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "base/civil_time.h"
#include "app/data/quantity.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::books {

namespace {

using data::PeriodPayment;
using data::PeriodSale;
using data::PeriodSaleLine;

constexpr std::string_view NO_CATEGORY = "No category";
constexpr std::string_view PRODUCT_REMOVED = "A product since removed";

// The base amount is preferred where there is one; the payment's own amount stands in otherwise.
std::int64_t paymentAmount(const PeriodPayment& p) { return p.amountBase.value_or(p.amount); }

// Each sale's lines (or payments) in their input order, as one list of positions cut at each
// sale: a month holds tens of thousands of sales, and a list apiece would be as many
// allocations.
template <class Row>
class BySale {
 public:
  // A counting sort in two passes. With two sales and rows belonging to sales 1, 0, 1, the counts
  // make start_ {0, 1, 2}, the running sum makes it {0, 1, 3}, and rows_ holds rows 1, 0, 2. Rows
  // whose sale is not in saleAt are left out. Only pointers are kept, so the input rows must
  // outlive this object and stay where they are.
  BySale(const std::vector<Row>& rows, const std::unordered_map<std::string_view, std::size_t>& saleAt,
         std::size_t sales)
      : start_(sales + 1, 0) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> saleOf(rows.size(), none);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto it = saleAt.find(rows[i].saleId); it != saleAt.end()) {
        saleOf[i] = it->second;
        // Counted one slot further on, so that after the running sum start_[n] is where sale n
        // begins and start_[n + 1] where it ends.
        ++start_[it->second + 1];
      }
    }
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    rows_.resize(start_.back());
    // A separate write position for each sale, because start_ itself must stay intact for of().
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (saleOf[i] != none) rows_[next[saleOf[i]]++] = &rows[i];
    }
  }

  // The sale must be below the count given to the constructor; one without rows yields an empty
  // span.
  std::span<const Row* const> of(std::size_t sale) const {
    return {rows_.data() + start_[sale], rows_.data() + start_[sale + 1]};
  }

 private:
  std::vector<std::size_t> start_;
  std::vector<const Row*> rows_;
};

}  // namespace

// Named, not anonymous: the builder's state holds them.
namespace report_parts {

// A group row while it is being added up: whether anything in it was costed, and the sales
// whose receipt it has counted.
struct Building {
  SalesGroupRow row;
  bool costed = false;
  std::int64_t cost = 0;
  // The sale whose receipt it counted last: a sale's figures are added one after another, so
  // this counts each sale once.
  std::optional<std::size_t> lastReceipt;
};

class Groups {
 public:
  // Finds or creates the row of a key. The label given first is the one kept. The reference points
  // into a vector, so it holds only until the next call that adds a key.
  Building& at(std::string_view key, std::string_view label) {
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(std::string(key), rows_.size()).first;
      Building& b = rows_.emplace_back();
      b.row.key = key;
      b.row.label = label;
    }
    return rows_[it->second];
  }

  // Adds a sale's (or a line's) figures; `receipt` counts the sale (the `saleNo`th of the
  // report) once. Every figure of one sale is added before the next sale's.
  void add(std::string_view key, std::string_view label, std::size_t saleNo, bool receipt, std::int64_t gross,
           std::int64_t vat, std::int64_t cost, bool costed, std::optional<std::int64_t> qtyMilli = std::nullopt) {
    Building& b = at(key, label);
    // An empty lastReceipt differs from every number, so a new row counts its first sale. If sale
    // 7 has two lines of one product, the second finds 7 already noted and receipts rises by one
    // only.
    if (receipt && b.lastReceipt != saleNo) {
      b.lastReceipt = saleNo;
      ++b.row.receipts;
    }
    b.row.gross += gross;
    b.row.vat += vat;
    // A negative figure lowers gross and is also gathered here as a positive one: 5000 and then
    // -1200 leave gross at 3800 and refunded at 1200.
    if (gross < 0) b.row.refunded += -gross;
    b.cost += cost;
    b.costed = b.costed || costed;
    // Stays unset unless some caller passes a quantity, which add() of the builder does only for
    // products.
    if (qtyMilli) b.row.qtyMilli = b.row.qtyMilli.value_or(0) + *qtyMilli;
  }

  // Moves the rows out, so it can be called once. Days are sorted by label, which puts them in
  // date order; other groups put the largest gross first and use the label for ties.
  std::vector<SalesGroupRow> finish(bool byLabel) {
    std::vector<SalesGroupRow> out;
    out.reserve(rows_.size());
    for (Building& b : rows_) {
      b.row.net = b.row.gross - b.row.vat;
      // Without a costed sale or line, cost and profit stay unset; otherwise the whole net would
      // appear as profit.
      if (b.costed) {
        b.row.cost = b.cost;
        b.row.profit = b.row.net - b.cost;
      }
      out.push_back(std::move(b.row));
    }
    std::sort(out.begin(), out.end(), [byLabel](const SalesGroupRow& a, const SalesGroupRow& b) {
      if (byLabel) return a.label < b.label;
      if (a.gross != b.gross) return a.gross > b.gross;
      return a.label < b.label;
    });
    return out;
  }

 private:
  std::vector<Building> rows_;
  data::TextKeyedMap<std::size_t> index_;
};

// Everything gathered for one currency. Amounts in different currencies are never added together,
// so each has its own groups and takings.
struct PartBuilder {
  SalesCurrencyPart part;
  Groups day, product, category, cashier, customer;
  std::map<std::string, std::int64_t> takings;
};

}  // namespace report_parts

namespace {

// A missing category and a blank one both become the same label, so a filter on that label finds
// them too. The result may be a view into the argument's text, which has to outlive it.
std::string_view categoryShown(const std::optional<std::string_view>& category) {
  if (!category) return NO_CATEGORY;
  const std::string_view trimmed = base::trim(*category);
  return trimmed.empty() ? NO_CATEGORY : trimmed;
}

}  // namespace

std::string takingLabel(std::string_view method) {
  // Not a payment method proper: the builder files the unpaid part of sales under this key.
  if (method == "account") return "On account, not yet paid";
  return paymentMethodLabel(method);
}

struct SalesReportBuilder::State {
  SalesReport report;
  SalesDocumentsKept kept;
  std::function<void(const std::string&, const SalesDocument&)> onDocument;
  std::map<std::string, report_parts::PartBuilder> parts;  // by currency code
  // The part of the sale added last. It can be held across insertions because std::map never moves
  // its elements.
  report_parts::PartBuilder* pb = nullptr;
  data::LocalDays days;
  // Numbers the sales that passed the filters, across currencies. Groups relies on it to tell one
  // sale from the next.
  std::size_t saleNo = 0;
  // Reused from sale to sale.
  std::vector<const SalesLineIn*> counted;
  SalesDocument doc;
};

SalesReportBuilder::SalesReportBuilder(std::string from, std::string to, SalesFilters filters, SalesDocumentsKept kept)
    : state_(std::make_unique<State>()) {
  state_->report.from = std::move(from);
  state_->report.to = std::move(to);
  state_->report.filters = std::move(filters);
  state_->kept = kept;
}

// Defined here because unique_ptr needs the complete State to destroy it.
SalesReportBuilder::~SalesReportBuilder() = default;

// The document passed to the function is reused for the next sale, so a receiver that needs it
// later must copy it.
void SalesReportBuilder::onDocument(std::function<void(const std::string& currency, const SalesDocument&)> fn) {
  state_->onDocument = std::move(fn);
}

// The filters come first and change nothing in the totals, so a rejected sale leaves no trace in
// the report. After them the order matters: payments are reduced by change before takings read
// them, and voided sales leave before any sales figure is touched.
void SalesReportBuilder::add(const PeriodSale& s, std::span<const SalesLineIn> lines,
                             std::span<const PeriodPayment> payments, const SalesSaleNames& names) {
  State& st = *state_;
  const SalesFilters& f = st.report.filters;
  const std::string& day = st.days.of(s.timestamp);
  // Both ends of the period are included, and the day is the local one, not the one written in the
  // timestamp.
  if (day < st.report.from || day > st.report.to) return;
  std::int64_t paid = 0;
  for (const PeriodPayment& p : payments) paid += paymentAmount(p);
  const std::int64_t total = s.grandTotal;
  // On a sale, paying too much is change and not a negative debt: a total of 10000 with 6000 paid
  // leaves 4000, with 12000 paid it leaves 0. A negative total keeps its sign: -5000 with -2000
  // paid back leaves -3000.
  const std::int64_t onAccount = total >= 0 ? std::max<std::int64_t>(0, total - paid) : total - paid;
  if (f.tillId && s.tillId != *f.tillId) return;
  if (f.staffId && s.staffId != *f.staffId) return;
  if (f.customerId && s.customerId != *f.customerId) return;
  if (f.method) {
    if (*f.method == "account") {
      if (onAccount == 0) return;
    } else if (std::none_of(payments.begin(), payments.end(),
                            [&](const PeriodPayment& p) { return p.method == *f.method; })) {
      return;
    }
  }
  // One matching line is enough to let the sale in; the lines of other categories are left out
  // below.
  if (f.category && std::none_of(lines.begin(), lines.end(),
                                 [&](const SalesLineIn& l) { return categoryShown(l.category) == *f.category; })) {
    return;
  }

  ++st.saleNo;
  // The map is searched only when the currency changes from one sale to the next.
  if (st.pb == nullptr || st.pb->part.currency != s.currency) st.pb = &st.parts[s.currency];
  report_parts::PartBuilder* pb = st.pb;
  SalesCurrencyPart& part = pb->part;
  part.currency = s.currency;

  st.counted.clear();
  for (const SalesLineIn& l : lines) {
    if (!f.category || categoryShown(l.category) == *f.category) st.counted.push_back(&l);
  }
  std::int64_t gross = s.grandTotal;
  std::int64_t vat = s.vatTotal;
  // Under a category filter the sale counts only for its matching lines: a sale of 5000 with 2000
  // in the category adds 2000. The amounts paid and on account still describe the whole sale.
  if (f.category) {
    gross = 0;
    vat = 0;
    for (const SalesLineIn* l : st.counted) {
      gross += l->line->lineTotal;
      vat += l->line->vatAmount;
    }
  }

  const bool voided = s.status == "voided";
  const bool creditNote = s.status == "refunded";
  const std::string_view cashier = names.cashier ? *names.cashier : std::string_view("Somebody since removed");
  const std::string_view customer = !s.customerId    ? std::string_view()
                                    : names.customer ? *names.customer
                                                     : std::string_view("A customer since removed");

  SalesDocument& doc = st.doc;
  // Filled for each sale that gets here, even when no document is wanted, since the takings are
  // added from it further down.
  doc.paidBy.clear();
  // The change comes off the cash payments in order; a payment taken to 0 is not shown.
  std::int64_t change = s.grandTotal >= 0 ? std::max<std::int64_t>(0, paid - s.grandTotal) : 0;
  for (const PeriodPayment& p : payments) {
    std::int64_t amount = paymentAmount(p);
    // For a total of 4500 paid with cash of 300 and then 5000, the change is 800: the first
    // payment drops to 0 and the second to 4500. Other methods keep their full amount.
    if (p.method == "cash" && change > 0 && amount > 0) {
      const std::int64_t off = std::min(change, amount);
      amount -= off;
      change -= off;
    }
    if (amount != 0) doc.paidBy.push_back({p.method, amount});
  }
  // The position counts within the currency and includes voided sales, so documentCount is the
  // full number even when few documents are kept.
  const auto at = static_cast<std::size_t>(part.documentCount++);
  // With first 50 and count 25, positions 50 to 74 are kept. Subtracting, after the check that it
  // cannot go below 0, avoids the overflow that first + count could have with a very large count.
  const bool keep = at >= st.kept.first && at - st.kept.first < st.kept.count;
  if (keep || st.onDocument) {
    doc.id = s.id;
    doc.timestamp = s.timestamp;
    doc.number = s.fiscalReceiptNo && !s.fiscalReceiptNo->empty() ? *s.fiscalReceiptNo : "not numbered";
    doc.kind = creditNote ? "Credit note" : (s.originalSaleId ? "Debit note" : "Invoice");
    doc.voided = voided;
    doc.till = !names.till || names.till->empty() ? "Till" : std::string(*names.till);
    doc.cashier = cashier;
    doc.customer = s.customerId ? std::optional<std::string>(std::string(customer)) : std::nullopt;
    doc.gross = gross;
    doc.vat = vat;
    doc.onAccount = onAccount;
    // The document still holds the previous sale's values, so this has to be cleared for a sale
    // that refers to no other.
    doc.against = std::nullopt;
    if (s.originalSaleId) {
      doc.against = names.against && !names.against->empty() ? std::string(*names.against) : "an earlier receipt";
    }
    doc.lines.clear();
    doc.lines.reserve(st.counted.size());
    for (const SalesLineIn* l : st.counted) {
      SalesDocumentLine& line = doc.lines.emplace_back();
      line.name = l->productName ? *l->productName : PRODUCT_REMOVED;
      if (l->line->note && !l->line->note->empty()) {
        line.name += " (";
        line.name += *l->line->note;
        line.name += ")";
      }
      line.qtyMilli = l->line->quantityMilli;
      line.gross = l->line->lineTotal;
      line.vat = l->line->vatAmount;
    }
    if (st.onDocument) st.onDocument(part.currency, doc);
    if (keep) part.documents.push_back(doc);
  }

  // A voided sale is listed and counted apart, then left out of sales, refunds, cost, groups and
  // takings.
  if (voided) {
    ++part.voidedCount;
    part.voidedGross += gross;
    return;
  }
  // Credit notes arrive with negative amounts and are stored as positive refunds: a gross of -1200
  // with VAT of -200 adds 1200, 200 and a net of 1000. The finish step subtracts them from sales.
  if (creditNote) {
    ++part.creditNotes;
    part.refunds.gross += -gross;
    part.refunds.vat += -vat;
    part.refunds.net += -(gross - vat);
  } else {
    ++part.receipts;
    part.sales.gross += gross;
    part.sales.vat += vat;
    part.sales.net += gross - vat;
  }
  std::int64_t cost = 0;
  bool costed = false;
  for (const SalesLineIn* l : st.counted) {
    cost += l->line->cogs;
    // A cost other than 0 on any counted line marks the sale as costed; with none, the groups can
    // show the cost as unknown.
    costed = costed || l->line->cogs != 0;
    if (!creditNote) part.discounts += l->line->discount;
  }
  part.cost += cost;

  const std::size_t saleNo = st.saleNo;
  // Credit notes still lower the figures of their groups, but do not raise the number of receipts.
  const bool receipt = !creditNote;
  pb->day.add(day, day, saleNo, receipt, gross, vat, cost, costed);
  pb->cashier.add(s.staffId, cashier, saleNo, receipt, gross, vat, cost, costed);
  // Sales without a customer share the empty key and so fall into one row.
  pb->customer.add(s.customerId ? std::string_view(*s.customerId) : std::string_view(),
                   s.customerId ? customer : "Cash sales, no customer named", saleNo, receipt, gross, vat, cost,
                   costed);
  // Products and categories are added line by line with each line's own amounts. Products are
  // keyed by id, so two with the same name keep separate rows.
  for (const SalesLineIn* l : st.counted) {
    const std::string_view category = categoryShown(l->category);
    pb->product.add(l->line->productId, l->productName ? *l->productName : PRODUCT_REMOVED, saleNo, receipt,
                    l->line->lineTotal, l->line->vatAmount, l->line->cogs, l->line->cogs != 0, l->line->quantityMilli);
    pb->category.add(category, category, saleNo, receipt, l->line->lineTotal, l->line->vatAmount, l->line->cogs,
                     l->line->cogs != 0);
  }
  // A payment covers the whole sale and cannot be split by category, so takings are gathered only
  // without that filter.
  if (!f.category) {
    for (const SalesDocumentPayment& p : doc.paidBy) pb->takings[p.method] += p.amount;
    if (onAccount != 0) pb->takings["account"] += onAccount;
  }
}

// The report and its parts are moved out of the builder, so no sale can usefully be added
// afterwards. Currencies come out in the order of their codes, as the map holds them.
SalesReport SalesReportBuilder::finish() {
  State& st = *state_;
  SalesReport report = std::move(st.report);
  const SalesFilters& f = report.filters;
  for (auto& [currency, builder] : st.parts) {
    SalesCurrencyPart& part = builder.part;
    part.net = {part.sales.gross - part.refunds.gross, part.sales.vat - part.refunds.vat,
                part.sales.net - part.refunds.net};
    part.grossProfit = part.net.net - part.cost;
    part.byDay = builder.day.finish(true);
    part.byProduct = builder.product.finish(false);
    part.byCategory = builder.category.finish(false);
    part.byCashier = builder.cashier.finish(false);
    part.byCustomer = builder.customer.finish(false);
    // With a category filter takings stays unset, which the CSV takes as a reason to write no
    // payment lines.
    if (!f.category) {
      std::vector<SalesTaking> takings;
      for (const auto& [method, amount] : builder.takings) {
        // A method whose payments and repayments cancel out is not shown.
        if (amount != 0) takings.push_back({method, amount, takingLabel(method)});
      }
      std::stable_sort(takings.begin(), takings.end(), [](const SalesTaking& a, const SalesTaking& b) {
        const bool aAccount = a.method == "account";
        const bool bAccount = b.method == "account";
        // The unpaid part goes last whatever its size; the others follow by amount, and equal
        // amounts keep the map's order by method.
        if (aAccount != bAccount) return bAccount;
        return a.amount > b.amount;
      });
      part.takings = std::move(takings);
    }
    if (part.documentCount > 0) report.empty = false;
    report.currencies.push_back(std::move(part));
  }
  // The pointer to the current part is reset along with the map, as it would otherwise point at a
  // destroyed element.
  st.parts.clear();
  st.pb = nullptr;
  return report;
}

SalesReport buildSalesReport(const SalesReportInput& in) {
  // A sale's lines and payments are those of the first sale of its id; keyed by views of the
  // input's own ids, which outlive the maps.
  std::unordered_map<std::string_view, std::size_t> saleAt;
  saleAt.reserve(in.sales.size());
  std::vector<std::size_t> rowsOf(in.sales.size());
  // An id seen before keeps its first position: for ids A, B, A this gives 0, 1, 0. Both sales
  // with id A are still reported, each with the lines and payments found for that id.
  for (std::size_t i = 0; i < in.sales.size(); ++i) rowsOf[i] = saleAt.emplace(in.sales[i].id, i).first->second;
  const BySale<PeriodSaleLine> linesOf(in.lines, saleAt, in.sales.size());
  const BySale<PeriodPayment> paymentsOf(in.payments, saleAt, in.sales.size());

  std::vector<std::size_t> order(in.sales.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted instead of the sales, which leaves the input untouched. Sales with equal
  // timestamps keep their input order, and this order is also that of the documents.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return in.sales[a].timestamp < in.sales[b].timestamp; });

  SalesReportBuilder builder(in.from, in.to, in.filters);
  std::vector<SalesLineIn> lines;
  std::vector<PeriodPayment> payments;
  for (const std::size_t i : order) {
    const PeriodSale& s = in.sales[i];
    lines.clear();
    for (const PeriodSaleLine* l : linesOf.of(rowsOf[i])) {
      SalesLineIn& line = lines.emplace_back();
      line.line = l;
      // A product that is not found leaves name and category unset, and the builder then puts its
      // own wording in their place.
      if (auto p = in.products.find(l->productId); p != in.products.end()) {
        line.productName = p->second.name;
        if (p->second.category) line.category = *p->second.category;
      }
    }
    payments.clear();
    for (const PeriodPayment* p : paymentsOf.of(rowsOf[i])) payments.push_back(*p);
    SalesSaleNames names;
    if (auto t = in.tills.find(s.tillId); t != in.tills.end()) names.till = t->second;
    if (auto c = in.staff.find(s.staffId); c != in.staff.end()) names.cashier = c->second;
    if (s.customerId) {
      if (auto c = in.customers.find(*s.customerId); c != in.customers.end()) names.customer = c->second;
    }
    if (s.originalSaleId) {
      // The earlier receipt's number is known only if that sale is in the same input and has one;
      // otherwise the builder writes a general phrase.
      if (auto o = saleAt.find(*s.originalSaleId); o != saleAt.end() && in.sales[o->second].fiscalReceiptNo) {
        names.against = *in.sales[o->second].fiscalReceiptNo;
      }
    }
    builder.add(s, lines, payments, names);
  }
  return builder.finish();
}

// Any other name gets the customer rows, so callers must sort out unknown groupings and those
// without rows, as salesReportCsv does.
const std::vector<SalesGroupRow>& rowsFor(const SalesCurrencyPart& part, std::string_view grouping) {
  if (grouping == "day") return part.byDay;
  if (grouping == "product") return part.byProduct;
  if (grouping == "category") return part.byCategory;
  if (grouping == "cashier") return part.byCashier;
  return part.byCustomer;
}

namespace {

std::string amount(std::int64_t cents) { return data::formatMinor(cents); }

std::string paidByText(const SalesDocument& d) {
  std::string out;
  for (const SalesDocumentPayment& p : d.paidBy) {
    if (!out.empty()) out += "; ";
    out += paymentMethodLabel(p.method) + " " + amount(p.amount);
  }
  return out;
}

bool knownGrouping(std::string_view grouping) {
  for (const auto& [key, label] : SALES_REPORT_GROUPINGS) {
    if (key == grouping) return true;
  }
  return false;
}

}  // namespace

// The finished CSV rows of one currency. The start of each row is remembered so that a currency
// column can be put in front of it later.
struct SalesReceiptsCsv::Text {
  std::string text;
  std::vector<std::size_t> rowStarts;
};

SalesReceiptsCsv::SalesReceiptsCsv(bool withLines) : withLines_(withLines) {}
SalesReceiptsCsv::~SalesReceiptsCsv() = default;

void SalesReceiptsCsv::row(Text& t, const std::vector<std::string>& cells) {
  t.rowStarts.push_back(t.text.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) t.text += ',';
    t.text += data::csvCell(cells[c]);
  }
  t.text += "\r\n";
}

// Rows are written without a currency, because only finish() knows whether the report has more
// than one and needs that column.
void SalesReceiptsCsv::add(const std::string& currency, const SalesDocument& d) {
  auto it = byCurrency_.find(currency);
  if (it == byCurrency_.end()) it = byCurrency_.emplace(currency, std::make_unique<Text>()).first;
  Text& t = *it->second;
  const std::string date = data::toLocalDate(d.timestamp);
  std::string time;
  // A timestamp that cannot be read leaves the time blank instead of losing the row.
  if (auto at = base::instantMillis(d.timestamp)) {
    const std::tm local = base::civil::localFields(*at);
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", local.tm_hour, local.tm_min);
    time = hhmm;
  }
  std::vector<std::string> cells{date,
                                 time,
                                 d.number,
                                 d.kind,
                                 d.against.value_or(""),
                                 d.voided ? "Yes" : "",
                                 d.till,
                                 d.cashier,
                                 d.customer.value_or(""),
                                 paidByText(d),
                                 amount(d.onAccount),
                                 amount(d.vat),
                                 amount(d.gross)};
  if (!withLines_) {
    row(t, cells);
    return;
  }
  // A receipt without lines still gets one row, with its four item cells blank; the loop below
  // then adds nothing.
  if (d.lines.empty()) {
    cells.insert(cells.end(), {"", "", "", ""});
    row(t, cells);
  }
  const std::size_t receiptCells = cells.size();
  for (const SalesDocumentLine& l : d.lines) {
    // Cuts off the previous line's item cells, so each row repeats the receipt's cells followed by
    // one item.
    cells.resize(receiptCells);
    cells.insert(cells.end(), {l.name, data::formatQty(l.qtyMilli), amount(l.vat), amount(l.gross)});
    row(t, cells);
  }
}

// Puts the header first, then the rows by currency in the report's order. Rows in a currency the
// report lacks are dropped. The gathered text is used up by this call.
std::string SalesReceiptsCsv::finish(const SalesReport& report) {
  const bool several = report.currencies.size() > 1;
  std::vector<std::string> head{"Date",    "Time",     "Receipt", "Kind",       "Against", "Voided",  "Till",
                                "Cashier", "Customer", "Paid by", "On account", "VAT",     "With VAT"};
  if (withLines_) head.insert(head.end(), {"Item", "Quantity", "Item VAT", "Item with VAT"});
  if (several) head.insert(head.begin(), "Currency");
  std::vector<std::vector<std::string>> headRows{std::move(head)};
  std::string out = data::toCsv(headRows);
  for (const SalesCurrencyPart& p : report.currencies) {
    auto it = byCurrency_.find(p.currency);
    if (it == byCurrency_.end()) continue;
    Text& t = *it->second;
    if (!several) {
      out += t.text;
    } else {
      const std::string prefix = data::csvCell(p.currency) + ",";
      for (std::size_t r = 0; r < t.rowStarts.size(); ++r) {
        // A row ends where the next begins, and the last at the end of the text: with starts 0 and
        // 40 in a text of 90 characters, the rows are 0 to 39 and 40 to 89.
        const std::size_t end = r + 1 < t.rowStarts.size() ? t.rowStarts[r + 1] : t.text.size();
        out += prefix;
        out.append(t.text, t.rowStarts[r], end - t.rowStarts[r]);
      }
    }
    // Frees each currency's text as soon as it is copied, which keeps less of a long report in
    // memory twice.
    it->second.reset();
  }
  byCurrency_.clear();
  return out;
}

// Takes one of three shapes: a summary of totals and takings, a row per receipt, or a row per
// group. The summary also serves any grouping that is not known. The withLines flag matters only
// for receipts.
std::string salesReportCsv(const SalesReport& report, std::string_view grouping, bool withLines) {
  const bool several = report.currencies.size() > 1;
  std::vector<std::vector<std::string>> rows;
  const auto push = [&](const std::string& currency, std::vector<std::string> cells) {
    if (several) cells.insert(cells.begin(), currency);
    rows.push_back(std::move(cells));
  };
  // Goes through push so that the heading gains its currency column under the same condition as
  // the rows.
  const auto header = [&](std::vector<std::string> cells) { push("Currency", std::move(cells)); };

  if (!knownGrouping(grouping) || grouping == "method") {
    header({"Line", "Amount"});
    for (const SalesCurrencyPart& p : report.currencies) {
      push(p.currency, {"Sales", amount(p.sales.gross)});
      // Refunds are held as positive amounts, so the sign is turned here to let the column add up
      // to net sales.
      push(p.currency, {"Credit notes", amount(-p.refunds.gross)});
      push(p.currency, {"Net sales with VAT", amount(p.net.gross)});
      push(p.currency, {"VAT", amount(p.net.vat)});
      push(p.currency, {"Net sales before VAT", amount(p.net.net)});
      push(p.currency, {"Cost", amount(p.cost)});
      push(p.currency, {"Gross profit", amount(p.grossProfit)});
      if (p.takings) {
        for (const SalesTaking& t : *p.takings) push(p.currency, {"Paid by " + t.label, amount(t.amount)});
      }
    }
  } else if (grouping == "receipts") {
    SalesReceiptsCsv csv(withLines);
    for (const SalesCurrencyPart& p : report.currencies) {
      // Only the documents kept in the report are written, so a builder that kept a limited range
      // gives just those receipts.
      for (const SalesDocument& d : p.documents) csv.add(p.currency, d);
    }
    return csv.finish(report);
  } else {
    header({salesGroupingName(grouping), grouping == "product" ? "Quantity" : "Receipts", "With VAT", "VAT", "Before VAT",
            "Of which refunded", "Cost", "Profit"});
    for (const SalesCurrencyPart& p : report.currencies) {
      for (const SalesGroupRow& r : rowsFor(p, grouping)) {
        // An unknown cost or profit is left blank, which keeps it apart from a real amount of 0.
        push(p.currency, {r.label,
                          grouping == "product" ? data::formatQty(r.qtyMilli.value_or(0))
                                                : std::to_string(r.receipts),
                          amount(r.gross), amount(r.vat), amount(r.net), amount(r.refunded),
                          r.cost ? amount(*r.cost) : "", r.profit ? amount(*r.profit) : ""});
      }
    }
  }
  return data::toCsv(rows);
}

}  // namespace kestro::books
