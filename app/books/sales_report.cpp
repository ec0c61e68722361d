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

std::int64_t paymentAmount(const PeriodPayment& p) { return p.amountBase.value_or(p.amount); }

// What a line shows of its product, worked out once for each product the report meets.
struct ProductShown {
  std::string_view name;
  std::string category;  // trimmed, or "No category"
};

class ProductsShown {
 public:
  explicit ProductsShown(const data::TextKeyedMap<SalesProduct>& products) : products_(products) {}

  // The answer stays valid for the life of this object.
  const ProductShown& of(std::string_view productId) {
    if (auto it = known_.find(productId); it != known_.end()) return it->second;
    ProductShown shown{PRODUCT_REMOVED, std::string(NO_CATEGORY)};
    if (auto p = products_.find(productId); p != products_.end()) {
      shown.name = p->second.name;
      if (p->second.category) {
        const std::string_view trimmed = base::trim(*p->second.category);
        if (!trimmed.empty()) shown.category = trimmed;
      }
    }
    return known_.emplace(productId, std::move(shown)).first->second;
  }

 private:
  const data::TextKeyedMap<SalesProduct>& products_;
  // Keyed by views of the input's own product ids, which outlive this object.
  std::unordered_map<std::string_view, ProductShown> known_;
};

// Each sale's lines (or payments) in their input order, as one list of positions cut at each
// sale: a month holds tens of thousands of sales, and a list apiece would be as many
// allocations.
template <class Row>
class BySale {
 public:
  BySale(const std::vector<Row>& rows, const std::unordered_map<std::string_view, std::size_t>& saleAt,
         std::size_t sales)
      : start_(sales + 1, 0) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> saleOf(rows.size(), none);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto it = saleAt.find(rows[i].saleId); it != saleAt.end()) {
        saleOf[i] = it->second;
        ++start_[it->second + 1];
      }
    }
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    rows_.resize(start_.back());
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (saleOf[i] != none) rows_[next[saleOf[i]]++] = &rows[i];
    }
  }

  std::span<const Row* const> of(std::size_t sale) const {
    return {rows_.data() + start_[sale], rows_.data() + start_[sale + 1]};
  }

 private:
  std::vector<std::size_t> start_;
  std::vector<const Row*> rows_;
};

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
    if (receipt && b.lastReceipt != saleNo) {
      b.lastReceipt = saleNo;
      ++b.row.receipts;
    }
    b.row.gross += gross;
    b.row.vat += vat;
    if (gross < 0) b.row.refunded += -gross;
    b.cost += cost;
    b.costed = b.costed || costed;
    if (qtyMilli) b.row.qtyMilli = b.row.qtyMilli.value_or(0) + *qtyMilli;
  }

  std::vector<SalesGroupRow> finish(bool byLabel) {
    std::vector<SalesGroupRow> out;
    out.reserve(rows_.size());
    for (Building& b : rows_) {
      b.row.net = b.row.gross - b.row.vat;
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

struct PartBuilder {
  SalesCurrencyPart part;
  Groups day, product, category, cashier, customer;
  std::map<std::string, std::int64_t> takings;
};

}  // namespace

std::string takingLabel(std::string_view method) {
  if (method == "account") return "On account, not yet paid";
  return paymentMethodLabel(method);
}

SalesReport buildSalesReport(const SalesReportInput& in) {
  SalesReport report;
  report.from = in.from;
  report.to = in.to;
  report.filters = in.filters;
  const SalesFilters& f = in.filters;

  // Keyed by views of the input's own ids, which outlive the maps. A sale's lines and payments
  // are those of the first sale of its id.
  std::unordered_map<std::string_view, std::size_t> saleAt;
  saleAt.reserve(in.sales.size());
  std::vector<std::size_t> rowsOf(in.sales.size());
  for (std::size_t i = 0; i < in.sales.size(); ++i) rowsOf[i] = saleAt.emplace(in.sales[i].id, i).first->second;
  const BySale<PeriodSaleLine> linesOf(in.lines, saleAt, in.sales.size());
  const BySale<PeriodPayment> paymentsOf(in.payments, saleAt, in.sales.size());
  ProductsShown products(in.products);

  struct Kept {
    const PeriodSale* sale;
    std::size_t rows;  // where its lines and payments are
    std::int64_t paid;
    std::int64_t onAccount;
  };
  std::vector<Kept> kept;
  kept.reserve(in.sales.size());
  data::LocalDays days;  // the sales come in time order
  for (std::size_t i = 0; i < in.sales.size(); ++i) {
    const PeriodSale& s = in.sales[i];
    const std::string& day = days.of(s.timestamp);
    if (day < in.from || day > in.to) continue;
    const auto payments = paymentsOf.of(rowsOf[i]);
    std::int64_t paid = 0;
    for (const PeriodPayment* p : payments) paid += paymentAmount(*p);
    const std::int64_t total = s.grandTotal;
    const std::int64_t onAccount = total >= 0 ? std::max<std::int64_t>(0, total - paid) : total - paid;
    if (f.tillId && s.tillId != *f.tillId) continue;
    if (f.staffId && s.staffId != *f.staffId) continue;
    if (f.customerId && s.customerId != *f.customerId) continue;
    if (f.method) {
      if (*f.method == "account") {
        if (onAccount == 0) continue;
      } else if (std::none_of(payments.begin(), payments.end(),
                              [&](const PeriodPayment* p) { return p->method == *f.method; })) {
        continue;
      }
    }
    if (f.category) {
      const auto lines = linesOf.of(rowsOf[i]);
      if (std::none_of(lines.begin(), lines.end(), [&](const PeriodSaleLine* l) {
            return products.of(l->productId).category == *f.category;
          })) {
        continue;
      }
    }
    kept.push_back({&s, rowsOf[i], paid, onAccount});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.sale->timestamp < b.sale->timestamp; });

  std::map<std::string, PartBuilder> parts;  // by currency code
  {
    std::map<std::string_view, std::size_t> documents;
    for (const Kept& k : kept) ++documents[k.sale->currency];
    for (const auto& [currency, n] : documents) parts[std::string(currency)].part.documents.reserve(n);
  }
  PartBuilder* pb = nullptr;
  std::vector<const PeriodSaleLine*> counted;
  std::size_t saleNo = 0;
  for (const Kept& k : kept) {
    ++saleNo;
    const PeriodSale& s = *k.sale;
    if (pb == nullptr || pb->part.currency != s.currency) pb = &parts[s.currency];
    SalesCurrencyPart& part = pb->part;
    part.currency = s.currency;

    counted.clear();
    for (const PeriodSaleLine* l : linesOf.of(k.rows)) {
      if (!f.category || products.of(l->productId).category == *f.category) counted.push_back(l);
    }
    std::int64_t gross = s.grandTotal;
    std::int64_t vat = s.vatTotal;
    if (f.category) {
      gross = 0;
      vat = 0;
      for (const PeriodSaleLine* l : counted) {
        gross += l->lineTotal;
        vat += l->vatAmount;
      }
    }

    const bool voided = s.status == "voided";
    const bool creditNote = s.status == "refunded";
    SalesDocument& doc = part.documents.emplace_back();
    doc.id = s.id;
    doc.timestamp = s.timestamp;
    doc.number = s.fiscalReceiptNo && !s.fiscalReceiptNo->empty() ? *s.fiscalReceiptNo : "not numbered";
    doc.kind = creditNote ? "Credit note" : (s.originalSaleId ? "Debit note" : "Invoice");
    doc.voided = voided;
    auto till = in.tills.find(s.tillId);
    doc.till = till == in.tills.end() || till->second.empty() ? "Till" : till->second;
    auto cashier = in.staff.find(s.staffId);
    doc.cashier = cashier == in.staff.end() ? "Somebody since removed" : cashier->second;
    if (s.customerId) {
      auto c = in.customers.find(*s.customerId);
      doc.customer = c == in.customers.end() ? "A customer since removed" : c->second;
    }
    doc.gross = gross;
    doc.vat = vat;
    // The change comes off the cash payments in order; a payment taken to 0 is not shown.
    std::int64_t change = s.grandTotal >= 0 ? std::max<std::int64_t>(0, k.paid - s.grandTotal) : 0;
    const auto payments = paymentsOf.of(k.rows);
    doc.paidBy.reserve(payments.size());
    for (const PeriodPayment* p : payments) {
      std::int64_t amount = paymentAmount(*p);
      if (p->method == "cash" && change > 0 && amount > 0) {
        const std::int64_t off = std::min(change, amount);
        amount -= off;
        change -= off;
      }
      if (amount != 0) doc.paidBy.push_back({p->method, amount});
    }
    doc.onAccount = k.onAccount;
    if (s.originalSaleId) {
      auto o = saleAt.find(*s.originalSaleId);
      const PeriodSale* original = o == saleAt.end() ? nullptr : &in.sales[o->second];
      doc.against = original && original->fiscalReceiptNo && !original->fiscalReceiptNo->empty()
                        ? *original->fiscalReceiptNo
                        : "an earlier receipt";
    }
    doc.lines.reserve(counted.size());
    for (const PeriodSaleLine* l : counted) {
      SalesDocumentLine& line = doc.lines.emplace_back();
      line.name = products.of(l->productId).name;
      if (l->note && !l->note->empty()) {
        line.name += " (";
        line.name += *l->note;
        line.name += ")";
      }
      line.qtyMilli = l->quantityMilli;
      line.gross = l->lineTotal;
      line.vat = l->vatAmount;
    }

    if (voided) {
      ++part.voidedCount;
      part.voidedGross += gross;
      continue;
    }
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
    for (const PeriodSaleLine* l : counted) {
      cost += l->cogs;
      costed = costed || l->cogs != 0;
      if (!creditNote) part.discounts += l->discount;
    }
    part.cost += cost;

    const bool receipt = !creditNote;
    const std::string& day = days.of(s.timestamp);
    pb->day.add(day, day, saleNo, receipt, gross, vat, cost, costed);
    pb->cashier.add(s.staffId, doc.cashier, saleNo, receipt, gross, vat, cost, costed);
    pb->customer.add(s.customerId ? std::string_view(*s.customerId) : std::string_view(),
                     s.customerId ? std::string_view(*doc.customer) : "Cash sales, no customer named", saleNo,
                     receipt, gross, vat, cost, costed);
    for (const PeriodSaleLine* l : counted) {
      const ProductShown& product = products.of(l->productId);
      pb->product.add(l->productId, product.name, saleNo, receipt, l->lineTotal, l->vatAmount, l->cogs, l->cogs != 0,
                      l->quantityMilli);
      pb->category.add(product.category, product.category, saleNo, receipt, l->lineTotal, l->vatAmount, l->cogs,
                       l->cogs != 0);
    }
    if (!f.category) {
      for (const SalesDocumentPayment& p : doc.paidBy) pb->takings[p.method] += p.amount;
      if (k.onAccount != 0) pb->takings["account"] += k.onAccount;
    }
  }

  for (auto& [currency, builder] : parts) {
    SalesCurrencyPart& part = builder.part;
    part.net = {part.sales.gross - part.refunds.gross, part.sales.vat - part.refunds.vat,
                part.sales.net - part.refunds.net};
    part.grossProfit = part.net.net - part.cost;
    part.byDay = builder.day.finish(true);
    part.byProduct = builder.product.finish(false);
    part.byCategory = builder.category.finish(false);
    part.byCashier = builder.cashier.finish(false);
    part.byCustomer = builder.customer.finish(false);
    if (!f.category) {
      std::vector<SalesTaking> takings;
      for (const auto& [method, amount] : builder.takings) {
        if (amount != 0) takings.push_back({method, amount, takingLabel(method)});
      }
      std::stable_sort(takings.begin(), takings.end(), [](const SalesTaking& a, const SalesTaking& b) {
        const bool aAccount = a.method == "account";
        const bool bAccount = b.method == "account";
        if (aAccount != bAccount) return bAccount;
        return a.amount > b.amount;
      });
      part.takings = std::move(takings);
    }
    if (!part.documents.empty()) report.empty = false;
    report.currencies.push_back(std::move(part));
  }
  return report;
}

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

std::string salesReportCsv(const SalesReport& report, std::string_view grouping, bool withLines) {
  const bool several = report.currencies.size() > 1;
  std::vector<std::vector<std::string>> rows;
  const auto push = [&](const std::string& currency, std::vector<std::string> cells) {
    if (several) cells.insert(cells.begin(), currency);
    rows.push_back(std::move(cells));
  };
  const auto header = [&](std::vector<std::string> cells) { push("Currency", std::move(cells)); };

  if (!knownGrouping(grouping) || grouping == "method") {
    header({"Line", "Amount"});
    for (const SalesCurrencyPart& p : report.currencies) {
      push(p.currency, {"Sales", amount(p.sales.gross)});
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
    std::vector<std::string> head{"Date", "Time", "Receipt", "Kind", "Against", "Voided", "Till", "Cashier",
                                  "Customer", "Paid by", "On account", "VAT", "With VAT"};
    if (withLines) head.insert(head.end(), {"Item", "Quantity", "Item VAT", "Item with VAT"});
    header(std::move(head));
    for (const SalesCurrencyPart& p : report.currencies) {
      for (const SalesDocument& d : p.documents) {
        const std::string date = data::toLocalDate(d.timestamp);
        std::string time;
        if (auto at = base::instantMillis(d.timestamp)) {
          const std::tm local = base::civil::localFields(*at);
          char hhmm[8];
          std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", local.tm_hour, local.tm_min);
          time = hhmm;
        }
        std::vector<std::string> cells{date, time, d.number, d.kind, d.against.value_or(""), d.voided ? "Yes" : "",
                                       d.till, d.cashier, d.customer.value_or(""), paidByText(d),
                                       amount(d.onAccount), amount(d.vat), amount(d.gross)};
        if (!withLines) {
          push(p.currency, std::move(cells));
          continue;
        }
        if (d.lines.empty()) {
          cells.insert(cells.end(), {"", "", "", ""});
          push(p.currency, std::move(cells));
        }
        for (const SalesDocumentLine& l : d.lines) {
          std::vector<std::string> withLine = cells;
          withLine.insert(withLine.end(), {l.name, data::formatQty(l.qtyMilli), amount(l.vat), amount(l.gross)});
          push(p.currency, std::move(withLine));
        }
      }
    }
  } else {
    header({salesGroupingName(grouping), grouping == "product" ? "Quantity" : "Receipts", "With VAT", "VAT", "Before VAT",
            "Of which refunded", "Cost", "Profit"});
    for (const SalesCurrencyPart& p : report.currencies) {
      for (const SalesGroupRow& r : rowsFor(p, grouping)) {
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
