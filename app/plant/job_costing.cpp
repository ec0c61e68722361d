/*
 * Works out what a job has cost and is forecast to cost against its budget, bill by bill, on a
 * given day. jobCostReport drives it: jobBudget brings the contract's prices down to cost, then
 * stock, invoices, register labour, plant and subcontracts are gathered as dated cost lines and
 * commitments, and jobCostRows sums them into rows. The budget must come first because subcontract
 * amounts are split by it, and the margins and alerts last because they read the finished rows.
 * jobCostAlerts repeats the report for each live contract, and saveJobEstimate stores the figure
 * that replaces a bill's worked remainder.
 */
#include "app/plant/job_costing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "app/contracting/boq_service.h"
#include "app/contracting/valuations.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/plant/hired_in.h"

namespace kestro::plant {

namespace {

using contracting::BuildUp;
using contracting::WorkedBoq;

// n × m ÷ d rounded half up, in 128 bits so that no product of cents leaves range.
std::int64_t jobMulDiv(std::int64_t n, std::int64_t m, std::int64_t d) {
  __extension__ typedef __int128 i128;
  i128 num = static_cast<i128>(n) * m;
  i128 den = d;
  // The divisor may be negative but not zero, which each caller rules out first. Moving its sign
  // to the numerator lets the rounding below count on a positive one.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // Adding half the divisor and taking the floor rounds a half upwards, below zero too: 15 ÷ 10
  // gives 2 and -15 ÷ 10 gives -1. C++ division cuts towards zero, so a negative result with a
  // remainder is lowered by one: -17 ÷ 10 becomes -24 ÷ 20, cut to -1 and corrected to -2.
  const i128 twice = 2 * num + den;
  i128 q = twice / (2 * den);
  if (twice % (2 * den) != 0 && twice < 0) --q;
  return static_cast<std::int64_t>(q);
}

// The check comes before the cutting, so that stoi meets digits at the fixed places. Other text
// gives none, and each caller decides what that means.
std::optional<std::chrono::sys_days> jobDayOf(std::string_view text) {
  if (!data::isCalendarDate(text)) return std::nullopt;
  const int y = std::stoi(std::string(text.substr(0, 4)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
  const unsigned d = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
  return std::chrono::sys_days(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
}

std::string jobDayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::size_t jobHeadIndex(std::string_view head) {
  for (std::size_t i = 0; i < COST_HEADS.size(); ++i) {
    if (COST_HEADS[i] == head) return i;
  }
  // An unknown head counts under the last one instead of being dropped, so the kinds of a row
  // still add up to what it has spent.
  return COST_HEADS.size() - 1;
}

// Rows ordered by bill number, the row without a bill last.
bool jobBillBefore(const OptBill& a, const OptBill& b) {
  if (a && b) return *a < *b;
  // Two rows without a bill are equal, neither before the other, which the sort and the map using
  // this order both require.
  return a.has_value() && !b.has_value();
}

}  // namespace

// --- Budget ---

JobBudget jobBudget(const WorkedBoq& bill, const std::unordered_map<std::string, BuildUp>& buildUps,
                    const OptInt& contractMarkupBp, const std::vector<contracting::Variation>& variations,
                    const std::vector<contracting::VariationLine>& variationLines) {
  std::map<std::string, std::int64_t> numberOfBill;  // bill id → number
  std::map<std::int64_t, std::string> titles;
  for (const auto& b : bill.bills) {
    numberOfBill[b.bill.id] = b.bill.number;
    titles.emplace(b.bill.number, b.bill.title);
  }
  // An item's price and, where its build-up gives one, its own cost. The others wait for a second
  // pass, because the markup to take off them may depend on the totals of all the built-up items.
  struct Priced {
    OptBill billNo;
    std::int64_t sell = 0;
    OptInt cost;
  };
  std::vector<Priced> priced;
  std::int64_t sellTotal = 0, builtUpCost = 0, builtUpSell = 0;
  for (const auto& item : bill.itemList) {
    if (!item.amountMinor || *item.amountMinor == 0) continue;
    const std::int64_t amount = *item.amountMinor;
    Priced p;
    if (const auto n = numberOfBill.find(item.line.billId); n != numberOfBill.end()) p.billNo = n->second;
    p.sell = amount;
    sellTotal += amount;
    const auto b = buildUps.find(item.line.id);
    // The rate is the divisor below, so it must not be zero. Parts that carry a markup percentage
    // are left out of share, which leaves the cost inside the rate: with 1000 of cost and 200 of
    // markup in a rate of 1200, an amount of 24000 costs 24000 × 1000 ÷ 1200 = 20000.
    if (b != buildUps.end() && b->second.rateMinor && *b->second.rateMinor != 0 && !b->second.problem) {
      double share = 0;
      for (const auto& part : b->second.parts) {
        if (!part.part.markupBp) share += part.exact;
      }
      if (share > 0) {
        const std::int64_t cost = std::llround(static_cast<double>(amount) * share / static_cast<double>(*b->second.rateMinor));
        p.cost = cost;
        builtUpCost += cost;
        builtUpSell += amount;
      }
    }
    priced.push_back(p);
  }

  JobBudget out;
  // The contract's own markup wins, even one of zero. Without it the average of the built-up items
  // is used: sold for 12000 at a cost of 10000 gives 2000 × 10000 ÷ 10000 = 2000, or 20%.
  if (contractMarkupBp) {
    out.markupBp = *contractMarkupBp;
    out.markupFrom = "contract";
  } else if (builtUpCost > 0) {
    out.markupBp = jobMulDiv(builtUpSell - builtUpCost, 10000, builtUpCost);
    out.markupFrom = "build-ups";
  } else {
    out.markupBp = DEFAULT_MARKUP_BP;
    out.markupFrom = "default";
  }
  const std::int64_t markup = out.markupBp;
  // Takes the markup out of a price by division, not by subtracting the percentage: at 2000, a
  // price of 12000 costs 12000 × 10000 ÷ 12000 = 10000. A markup of -10000 would make the divisor
  // zero, so the price then stands as the cost.
  auto toCost = [markup](std::int64_t price) { return 10000 + markup == 0 ? price : jobMulDiv(price, 10000, 10000 + markup); };

  std::map<std::int64_t, JobBudgetBill> byBill;
  // Each bill gets its row before anything is added, so one with no priced items still shows, with
  // a budget of zero.
  for (const auto& [number, title] : titles) byBill[number] = {number, title, 0, 0};
  JobBudgetBill noBill{std::nullopt, "Variations, new work", 0, 0};
  bool anyNoBill = false;
  auto add = [&](const OptBill& billNo, std::int64_t cost, std::int64_t sell) {
    if (!billNo) {
      anyNoBill = true;
      noBill.budgetMinor += cost;
      noBill.sellMinor += sell;
      return;
    }
    auto [it, fresh] = byBill.try_emplace(*billNo, JobBudgetBill{*billNo, "Bill " + std::to_string(*billNo), 0, 0});
    it->second.budgetMinor += cost;
    it->second.sellMinor += sell;
  };
  for (const Priced& p : priced) add(p.billNo, p.cost ? *p.cost : toCost(p.sell), p.sell);

  std::set<std::string> approved;
  for (const auto& v : variations) {
    if (v.status == "approved") approved.insert(v.id);
  }
  for (const auto& l : variationLines) {
    if (!approved.count(l.variationId)) continue;
    const std::int64_t price = contracting::contractLineAmount(l);
    // A variation line goes to the bill of the item it names. New work, or an item or bill that is
    // not found, lands in the row without a bill. Its cost comes from the general markup, as no
    // build-up is looked up for it.
    OptBill billNo;
    if (l.boqLineId) {
      if (const auto* item = bill.item(*l.boqLineId)) {
        if (const auto n = numberOfBill.find(item->line.billId); n != numberOfBill.end()) billNo = n->second;
      }
    }
    add(billNo, toCost(price), price);
  }

  for (auto& [number, b] : byBill) out.bills.push_back(std::move(b));
  if (anyNoBill) out.bills.push_back(std::move(noBill));
  for (const auto& b : out.bills) out.totalMinor += b.budgetMinor;
  out.builtUpShareBp = sellTotal == 0 ? 0 : jobMulDiv(builtUpSell, 10000, sellTotal);
  return out;
}

// Splits by the bills' budgets and gives the last bill whatever is left, so rounding neither loses
// nor adds a cent: 1001 over budgets of 30000 and 10000 gives 751, then 250. With no bills the
// whole amount comes back without a bill.
std::vector<std::pair<OptBill, std::int64_t>> splitByBills(std::int64_t amountMinor, const std::vector<std::int64_t>& bills,
                                                           const JobBudget& budget) {
  if (bills.empty()) return {{std::nullopt, amountMinor}};
  if (bills.size() == 1) return {{bills.front(), amountMinor}};
  std::vector<std::int64_t> weights;
  std::int64_t sum = 0;
  for (const std::int64_t n : bills) {
    std::int64_t w = 0;
    for (const auto& b : budget.bills) {
      if (b.billNo == n) w = std::max<std::int64_t>(0, b.budgetMinor);
    }
    weights.push_back(w);
    sum += w;
  }
  // With no budget to go by, the bills share equally, which also keeps the divisor from being
  // zero: 100 over three bills gives 33, 33 and 34.
  if (sum == 0) {
    std::fill(weights.begin(), weights.end(), 1);
    sum = static_cast<std::int64_t>(weights.size());
  }
  std::vector<std::pair<OptBill, std::int64_t>> out;
  std::int64_t left = amountMinor;
  for (std::size_t i = 0; i < bills.size(); ++i) {
    const std::int64_t share = i + 1 == bills.size() ? left : jobMulDiv(amountMinor, weights[i], sum);
    out.emplace_back(bills[i], share);
    left -= share;
  }
  return out;
}

// --- Rows ---

JobCostRows jobCostRows(const JobBudget& budget, const std::vector<JobCostLine>& costs,
                        const std::vector<CommittedCost>& committed, const std::map<std::int64_t, std::int64_t>& estimates,
                        const std::string& day) {
  std::vector<JobCostRow> rows;
  // Finds a bill's row or adds it, so a cost on a bill outside the budget still shows. The
  // reference points into rows and holds until the next call, which may grow the vector.
  auto rowOf = [&](const OptBill& billNo) -> JobCostRow& {
    for (auto& r : rows) {
      if (r.billNo == billNo) return r;
    }
    JobCostRow r;
    r.billNo = billNo;
    r.title = billNo ? "Bill " + std::to_string(*billNo) : "Not given a bill";
    rows.push_back(std::move(r));
    return rows.back();
  };
  for (const auto& b : budget.bills) {
    JobCostRow& r = rowOf(b.billNo);
    r.title = b.title;
    r.budgetMinor += b.budgetMinor;
  }
  JobCostRows out;
  for (const auto& c : costs) {
    // Dates are year-month-day text, so comparing the text compares the days. Callers may pass
    // later costs, which are dropped here; commitments carry no date, so the caller must work them
    // to the day itself.
    if (c.date > day) continue;
    JobCostRow& r = rowOf(c.billNo);
    r.byKind[jobHeadIndex(c.kind)] += c.amountMinor;
    r.spentMinor += c.amountMinor;
    auto s = std::find_if(out.bySource.begin(), out.bySource.end(), [&](const SourceAmount& a) { return a.source == c.source; });
    if (s == out.bySource.end()) {
      out.bySource.push_back({c.source, c.amountMinor});
    } else {
      s->amountMinor += c.amountMinor;
    }
  }
  for (const auto& c : committed) rowOf(c.billNo).committedMinor += c.amountMinor;
  std::stable_sort(rows.begin(), rows.end(), [](const JobCostRow& a, const JobCostRow& b) { return jobBillBefore(a.billNo, b.billNo); });

  JobCostRow& total = out.total;
  total.title = "The whole job";
  for (auto& r : rows) {
    const auto e = r.billNo ? estimates.find(*r.billNo) : estimates.end();
    if (e != estimates.end()) {
      r.stillToComeMinor = e->second;
      r.estimated = true;
    } else {
      // What is left of the budget is taken as still needed: 10000 with 4000 spent and 3000
      // committed leaves 3000, and the forecast equals the budget. With 9000 spent and 3000
      // committed it stops at zero, so the forecast is 12000 and the bill 2000 over.
      r.stillToComeMinor = std::max<std::int64_t>(0, r.budgetMinor - r.spentMinor - r.committedMinor);
    }
    r.forecastMinor = r.spentMinor + r.committedMinor + r.stillToComeMinor;
    r.varianceMinor = r.forecastMinor - r.budgetMinor;
    total.budgetMinor += r.budgetMinor;
    for (std::size_t i = 0; i < r.byKind.size(); ++i) total.byKind[i] += r.byKind[i];
    total.spentMinor += r.spentMinor;
    total.committedMinor += r.committedMinor;
    // Summed from the rows, not worked from the job's totals, so money left on one bill does not
    // hide an overrun on another.
    total.stillToComeMinor += r.stillToComeMinor;
    total.forecastMinor += r.forecastMinor;
    total.varianceMinor += r.varianceMinor;
  }
  out.rows = std::move(rows);
  return out;
}

// --- Plant and register days ---

std::int64_t ownPlantCost(const std::string& outDay, const std::vector<PlantSpan>& spans, std::int64_t dayRateMinor,
                          const std::string& day) {
  const auto out = jobDayOf(outDay);
  const auto report = jobDayOf(day);
  if (!out || !report) return 0;
  std::int64_t cost = 0;
  for (const PlantSpan& s : spans) {
    if (s.qty <= 0) continue;
    const auto spanEnd = jobDayOf(s.end);
    // A return after the report day is cut to that day, and an end that cannot be read counts as
    // still out.
    const auto end = spanEnd ? std::min(*spanEnd, *report) : *report;
    // The day out and the day back are both charged: two pieces out on the 1st and back on the 3rd
    // at 5000 a day cost 2 × 3 × 5000 = 30000.
    const std::int64_t days = (end - *out).count() + 1;
    if (days > 0) cost += s.qty * days * dayRateMinor;
  }
  return cost;
}

// Looks back 14 days, or to the first day kept if that is later, and stops the day before the
// report, so the report day's own register is not asked for. A report on Friday the 15th checks
// from Friday the 1st to Thursday the 14th, ten weekdays. Holidays are not told apart from working
// days.
std::vector<std::string> missingRegisterDays(const std::vector<std::string>& registerDays, const std::string& day) {
  std::vector<std::string> missing;
  const auto report = jobDayOf(day);
  if (!report || registerDays.empty()) return missing;
  std::set<std::string> kept(registerDays.begin(), registerDays.end());
  const auto first = jobDayOf(*kept.begin());
  if (!first) return missing;
  const auto from = std::max(*report - std::chrono::days{14}, *first);
  for (auto d = from; d < *report; d += std::chrono::days{1}) {
    const std::chrono::weekday w(d);
    if (w == std::chrono::Saturday || w == std::chrono::Sunday) continue;
    const std::string text = jobDayText(d);
    if (!kept.count(text)) missing.push_back(text);
  }
  return missing;
}

// Turns basis points into a percentage with one decimal: 1235 rounds to 124 tenths and prints
// 12.4%. The sign comes from the rounded tenths, so -6 prints -0.1%, where the whole part alone
// would lose it, and -4 prints 0.0%.
std::string percentOnePlace(std::int64_t bp) {
  const std::int64_t tenths = jobMulDiv(bp, 1, 10);
  const std::int64_t whole = std::llabs(tenths);
  return std::string(tenths < 0 ? "-" : "") + std::to_string(whole / 10) + "." + std::to_string(whole % 10) + "%";
}

// --- The report over the database ---

namespace {

std::vector<JobCostLine> jobStockCosts(const std::vector<StockIssue>& issues, const std::vector<StockIssueLine>& lines) {
  std::map<std::string, std::int64_t> sums;
  for (const auto& l : lines) sums[l.issueId] += l.costMinor;
  std::vector<JobCostLine> out;
  for (const auto& i : issues) {
    const std::int64_t sum = sums[i.id];
    // A return is made negative whatever sign its lines carry, so it takes cost off its bill. An
    // issue without lines sums to zero.
    const std::int64_t amount = i.kind == "return" ? -std::llabs(sum) : sum;
    out.push_back({i.billNo, "materials", amount, i.issuedOn, std::string(SOURCE_STOCK)});
  }
  return out;
}

struct JobPlantCosts {
  std::vector<JobCostLine> costs;
  std::vector<CommittedCost> committed;
};

// Our own plant is priced by quantity, days and day rate; hired-in plant takes the site's share of
// what its owner invoiced, with the rest of the expected cost as a commitment. Costs are totals to
// the report day and carry that day as their date, so jobCostRows keeps them.
JobPlantCosts jobPlantCosts(data::DbHandle& db, const contracting::Contract& contract, const std::string& day) {
  JobPlantCosts out;
  EquipmentService equipment(db);
  const Movements m = equipment.movements(contract.businessId);
  std::map<std::string, Equipment> items;
  for (Equipment& e : equipment.list(contract.businessId)) items.emplace(e.id, std::move(e));
  std::map<std::string, std::string> backDay;
  for (const ReturnNote& n : m.returnNotes) backDay[n.id] = n.backAt.substr(0, 10);
  // The movements leave out each note's bill; the notes themselves carry it.
  std::vector<DispatchNote> here;
  for (DispatchNote& n : equipment.dispatchNotes(contract.businessId)) {
    if (n.destKind == "contract" && n.contractId == contract.id && n.outAt.substr(0, 10) <= day) here.push_back(std::move(n));
  }
  // The pointers lead into here, which must not change from this point on.
  std::map<std::string, const DispatchNote*> notes;
  for (const DispatchNote& n : here) notes[n.id] = &n;
  std::map<std::string, OptBill> hiredInBill;  // equipment id → the bill of its first note here
  std::map<OptBill, std::int64_t, bool (*)(const OptBill&, const OptBill&)> own(jobBillBefore);
  for (const DispatchLine& line : m.lines) {
    const auto note = notes.find(line.dispatchId);
    if (note == notes.end()) continue;
    const auto item = items.find(line.equipmentId);
    if (item == items.end()) continue;
    if (!item->second.owned) {
      // The first note met is kept, so a hired-in item sent here twice is charged once, to that
      // note's bill.
      hiredInBill.try_emplace(line.equipmentId, note->second->jobBill);
      continue;
    }
    if (!item->second.internalDayRateMinor) continue;
    std::vector<PlantSpan> spans;
    // Each return gives a span up to its day, and what is left after returns and losses runs to
    // the report day: 10 sent and 4 returned gives spans of 4 and 6. A return whose note is not
    // found also runs to the report day.
    std::int64_t rest = line.qty;
    for (const ReturnLine& r : m.returns) {
      if (r.dispatchLineId != line.id) continue;
      const auto back = backDay.find(r.returnId);
      spans.push_back({r.qty, back != backDay.end() ? back->second : day});
      rest -= r.qty;
    }
    for (const EquipmentLoss& loss : m.losses) {
      if (loss.dispatchLineId == line.id) rest -= loss.qty;
    }
    spans.push_back({rest, day});
    own[note->second->jobBill] +=
        ownPlantCost(note->second->outAt.substr(0, 10), spans, *item->second.internalDayRateMinor, day);
  }
  for (const auto& [bill, cost] : own) {
    if (cost > 0) out.costs.push_back({bill, "plant", cost, day, std::string(SOURCE_OWN_PLANT)});
  }

  // Plant hired in: the site's share of its days on hire, as the hired-in list shares its cost.
  if (hiredInBill.empty()) return out;
  // The share is found by name, so this must be spelt exactly as hiredInEntries names the
  // contract's site. Without a match shareHere gives 0 and the job is not charged.
  const std::string place = contract.number + " " + contract.title;
  for (const HiredInEntry& e : hiredInEntries(db, contract.businessId, day)) {
    const auto bill = hiredInBill.find(e.equipment.id);
    if (bill == hiredInBill.end()) continue;
    std::vector<HiredInPlace> places = e.where;
    for (auto& p : places) p.costMinor = std::nullopt;
    // Shares an amount over the places and picks out this site's part. Days on hire that no place
    // fills fall to the yard and not to the job: 6 days here out of 10 on hire, with no other
    // place, takes 60000 of 100000.
    auto shareHere = [&](std::int64_t basis) -> std::int64_t {
      for (const HiredInPlace& p : shareHiredInCost(places, e.days, basis)) {
        if (p.name == place) return p.costMinor.value_or(0);
      }
      return 0;
    };
    std::int64_t invoiced = 0;
    for (const auto& inv : e.invoices) {
      if (inv.invoiceDate <= day) invoiced += inv.netMinor;
    }
    if (invoiced > 0) {
      const std::int64_t cost = shareHere(invoiced);
      if (cost != 0) out.costs.push_back({bill->second, "plant", cost, day, std::string(SOURCE_HIRED_IN)});
    }
    const std::int64_t expected = e.expected ? e.expected->amountMinor : 0;
    // What is expected but not yet invoiced is a commitment: 100000 expected with 70000 invoiced
    // leaves 30000 to share. Once the invoices reach the expected cost nothing is added.
    if (expected > invoiced) {
      const std::int64_t still = shareHere(expected - invoiced);
      if (still > 0) out.committed.push_back({bill->second, still});
    }
  }
  return out;
}

std::vector<JobIssue> jobIssuesOf(data::DbHandle& db, const std::vector<StockIssue>& issues,
                               const std::vector<StockIssueLine>& lines, const std::string& businessId) {
  std::map<std::string, std::string> names;
  for (const data::Row& r : db.query("SELECT id, name FROM product WHERE business_id = ?1", {businessId})) {
    names[r.text("id")] = r.optText("name").value_or("");
  }
  // Added up over all the lines first, because a return's lines sit under their own issue and
  // point back to the original line through returnOf.
  std::map<std::string, std::int64_t> returned;
  for (const auto& l : lines) {
    if (l.returnOf) returned[*l.returnOf] += l.qtyMilli;
  }
  std::vector<JobIssue> out;
  for (const auto& i : issues) {
    JobIssue j{i, {}};
    for (const auto& l : lines) {
      if (l.issueId != i.id) continue;
      j.lines.push_back({l, names[l.productId], returned[l.id]});
    }
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<ContractAlert> jobAlertsOf(const JobCostReport& r, const std::vector<std::string>& registerDays,
                                    const std::string& day) {
  std::vector<ContractAlert> out;
  const auto& c = r.contract;
  for (const auto& row : r.report.rows) {
    // A row without a budget has nothing to be over, so it raises no alert however much is spent
    // on it.
    if (row.varianceMinor <= 0 || row.budgetMinor <= 0) continue;
    const std::string bill = row.billNo ? "Bill " + std::to_string(*row.billNo) + " " : "";
    out.push_back({"over-" + c.id + "-" + (row.billNo ? std::to_string(*row.billNo) : ""), "bad",
                   c.number + ", " + bill + row.title + ": forecast " + data::formatAmount(row.varianceMinor) +
                       " over its budget."});
  }
  // A margin far above the budgeted one is read as a sign that costs are missing. It takes more
  // than 500 basis points: against 20.0% budgeted, 25.0% raises nothing and 25.1% does.
  if (r.marginToDateBp && r.budgetMarginBp && *r.marginToDateBp - *r.budgetMarginBp > 500) {
    out.push_back({"margin-" + c.id, "warn",
                   c.number + ": margin to date " + percentOnePlace(*r.marginToDateBp) + " against " +
                       percentOnePlace(*r.budgetMarginBp) + " budgeted. Check that its supplier invoices are all in."});
  }
  const bool live = std::find(LIVE_CONTRACT_STATUSES.begin(), LIVE_CONTRACT_STATUSES.end(), c.status) !=
                    LIVE_CONTRACT_STATUSES.end();
  if (live && !registerDays.empty()) {
    const auto missing = missingRegisterDays(registerDays, day);
    if (missing.size() == 1) {
      out.push_back({"register-" + c.id, "warn", "No site register for " + c.number + " on " + missing.front() + "."});
    } else if (!missing.empty()) {
      out.push_back({"register-" + c.id, "warn",
                     "No site register for " + c.number + " on " + std::to_string(missing.size()) +
                         " working days, the last " + missing.back() + "."});
    }
  }
  return out;
}

}  // namespace

std::optional<JobCostReport> jobCostReport(data::DbHandle& db, const std::string& businessId,
                                           const std::string& contractId, const std::string& dayGiven,
                                           const std::string& today) {
  // A day that cannot be read falls back to today. There is no report for an unknown contract, one
  // of another business, or one whose bill of quantities is not found.
  const std::string day = data::isCalendarDate(dayGiven) ? dayGiven : today;
  contracting::ContractsService contracts(db);
  auto contract = contracts.get(contractId);
  if (!contract || contract->businessId != businessId) return std::nullopt;

  contracting::BoqService boqs(db);
  const auto header = boqs.get(contract->boqId);
  if (!header) return std::nullopt;
  // The prices the contract was made at, as its certificates are worked.
  std::optional<std::vector<contracting::BoqResource>> prices;
  if (auto revision = boqs.revision(contract->revisionId); revision && revision->content) {
    prices = revision->content->resources;
  } else {
    prices = boqs.resources(contract->businessId);
  }
  contracting::BoqData data;
  data.boq = *header;
  data.bills = boqs.bills(header->id);
  data.lines = boqs.lines(header->id);
  data.parts = boqs.parts(header->id);
  data.dims = boqs.dims(header->id);
  data.resources = std::move(*prices);
  // Must run before data is moved into workBoq, which takes the parts and resources with it.
  const auto buildUps = contracting::costBuildUps(data.parts, data.resources);
  const WorkedBoq worked = contracting::workBoq(std::move(data));

  JobCostReport r;
  r.contract = *contract;
  const auto variations = contracts.variations(contract->id);
  const auto variationLines = contracts.variationLines(contract->id);
  r.budget = jobBudget(worked, buildUps, contract->markupBp, variations, variationLines);

  JobsService jobs(db);
  std::vector<JobCostLine> costs;
  std::vector<CommittedCost> committed;

  std::vector<StockIssue> issues;
  for (StockIssue& i : jobs.issues(businessId)) {
    if (i.contractId == contract->id) issues.push_back(std::move(i));
  }
  std::set<std::string> issueIds;
  for (const auto& i : issues) issueIds.insert(i.id);
  std::vector<StockIssueLine> issueLines;
  for (StockIssueLine& l : jobs.issueLines(businessId)) {
    if (issueIds.count(l.issueId)) issueLines.push_back(std::move(l));
  }
  for (JobCostLine& c : jobStockCosts(issues, issueLines)) costs.push_back(std::move(c));

  for (const JobExpense& e : jobs.jobExpenses(businessId)) {
    if (e.contract_id != contract->id) continue;
    // VAT that cannot be claimed back is part of the cost: 10000 net with 1500 VAT costs 11500, or
    // 10000 when it is claimable.
    costs.push_back({e.bill_no, std::string(headOfAccount(e.account_code)),
                     e.net_minor + (e.vat_claimable ? 0 : e.vat_minor), e.date, std::string(SOURCE_INVOICES)});
  }

  // The contract's own register lines only, read as they come: the alerts read every live
  // contract, and the whole business's register is never needed for one.
  std::vector<std::string> registerDays;
  db.queryEach("SELECT day FROM site_day WHERE business_id = ?1 AND contract_id = ?2 ORDER BY day",
               {businessId, contract->id},
               [&](const data::RowCursor& c) { registerDays.emplace_back(c.text(0)); });
  db.queryEach(
      "SELECT d.day, l.bill_no, l.cost_minor FROM site_day_line l JOIN site_day d ON d.id = l.day_id "
      "WHERE d.business_id = ?1 AND d.contract_id = ?2",
      {businessId, contract->id}, [&](const data::RowCursor& c) {
        costs.push_back({c.optInteger(1), "labour", c.integer(2), std::string(c.text(0)), std::string(SOURCE_REGISTER)});
      });

  JobPlantCosts plant = jobPlantCosts(db, *contract, day);
  for (JobCostLine& c : plant.costs) costs.push_back(std::move(c));
  for (CommittedCost& c : plant.committed) committed.push_back(c);

  const auto subcontracts = contracts.subcontracts(contract->id, businessId);
  const auto payments = contracts.subcontractPayments(contract->id);
  // Payments are pushed whatever their date and jobCostRows drops the later ones; paidToDay leaves
  // out the same ones, so they stay committed. A let subcontract of 100000 with 40000 paid by the
  // day and 10000 after it shows 40000 spent and 60000 committed.
  for (const auto& s : subcontracts) {
    std::int64_t paidToDay = 0;
    for (const auto& p : payments) {
      if (p.subcontractId != s.id) continue;
      if (p.paidOn <= day) paidToDay += p.grossMinor;
      for (const auto& [bill, share] : splitByBills(p.grossMinor, s.billNumbers, r.budget)) {
        costs.push_back({bill, "subcontract", share, p.paidOn, std::string(SOURCE_SUBCONTRACT)});
      }
    }
    if (s.status == "let" && s.sumMinor - paidToDay > 0) {
      for (const auto& [bill, share] : splitByBills(s.sumMinor - paidToDay, s.billNumbers, r.budget)) {
        committed.push_back({bill, share});
      }
    }
  }

  r.report = jobCostRows(r.budget, costs, committed, jobs.estimates(contract->id), day);

  const contracting::ContractSums sums = contracting::contractSums(*contract, variations, variationLines);
  r.adjustedMinor = sums.adjustedMinor;
  const contracting::Valuation* certified = nullptr;
  const auto valuations = contracting::ValuationsService(db).valuations(contract->id);
  for (const auto& v : valuations) {
    if (v.kind != "interim" || v.status != "certified") continue;
    const std::string on = v.certifiedOn ? v.certifiedOn->substr(0, 10) : v.valuedTo;
    if (on > day) continue;
    // The highest-numbered interim certificate up to the day is used alone, because its gross is
    // to date and adding earlier ones would count them twice.
    if (!certified || v.number > certified->number) certified = &v;
  }
  if (certified) {
    r.certifiedGrossMinor = certified->grossToDateMinor.value_or(0);
    r.certifiedTo = certified->certifiedOn ? certified->certifiedOn->substr(0, 10) : certified->valuedTo;
  }
  r.marginToDateMinor = r.certifiedGrossMinor - r.report.total.spentMinor;
  // Each percentage is left empty when its divisor is zero, which also keeps the margin alert
  // quiet before anything is certified.
  if (r.certifiedGrossMinor != 0) r.marginToDateBp = jobMulDiv(r.marginToDateMinor, 10000, r.certifiedGrossMinor);
  if (contract->contractSumMinor != 0) {
    r.budgetMarginBp = jobMulDiv(contract->contractSumMinor - r.budget.totalMinor, 10000, contract->contractSumMinor);
  }
  r.forecastMarginMinor = r.adjustedMinor - r.report.total.forecastMinor;
  if (r.adjustedMinor != 0) r.forecastMarginBp = jobMulDiv(r.forecastMarginMinor, 10000, r.adjustedMinor);
  r.alerts = jobAlertsOf(r, registerDays, day);
  r.issues = jobIssuesOf(db, issues, issueLines, businessId);
  return r;
}

std::vector<ContractAlert> jobCostAlerts(data::DbHandle& db, const std::string& businessId, const std::string& today) {
  std::vector<ContractAlert> out;
  for (const auto& c : contracting::ContractsService(db).list(businessId)) {
    if (std::find(LIVE_CONTRACT_STATUSES.begin(), LIVE_CONTRACT_STATUSES.end(), c.status) == LIVE_CONTRACT_STATUSES.end()) {
      continue;
    }
    // Each live contract gets a full report, so the work grows with their number. One that gives
    // no report is passed over without stopping the rest.
    const auto r = jobCostReport(db, businessId, c.id, today, today);
    if (!r) continue;
    out.insert(out.end(), r->alerts.begin(), r->alerts.end());
  }
  return out;
}

WriteResult saveJobEstimate(data::DbHandle& tx, const PlantScope& scope, const JobEstimateInput& in) {
  const auto contract = contracting::ContractsService(tx).get(in.contractId);
  if (!contract || contract->businessId != scope.businessId) {
    return WriteResult::refused("That contract could no longer be found.");
  }
  if (!in.billNo) return WriteResult::refused("Choose a bill of the contract.");
  // Zero is accepted and differs from empty: it says nothing more is to come, while an empty
  // amount is passed on as none. The checks all come before the one write, so a refusal stores
  // nothing.
  if (in.amountBad || (in.amountMinor && *in.amountMinor < 0)) {
    return WriteResult::refused(
        "What a bill still needs is an amount, such as 1,200.00, or left empty for the budget not yet spent.");
  }
  JobsService(tx).saveEstimate(contract->id, *in.billNo, in.amountMinor, scope.staffId);
  return WriteResult::done(contract->id);
}

}  // namespace kestro::plant
