/*
 * Works a bill of quantities into letters, references, quantities, rates, amounts and totals, and
 * around that core loads, keeps, compares and searches bills. The order inside calculateBoq
 * matters: lines are laid out on pages, which fills itemList and byLine, then come quantities,
 * ordinary rates and amounts, percentages on sums, and totals. workBoq prepares the build-ups and
 * measured sheets for it from the rows loadBoqData reads. Later steps find items by line id
 * through byLine, so itemList must not grow or be reordered once it is filled.
 */
#include "app/contracting/boq_pricing.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "app/contracting/boq_service.h"
#include "app/data/ids.h"
#include "app/data/rounding.h"

namespace kestro::contracting {

namespace {

using BoqPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Upper-cases a to z only, so bytes of accented UTF-8 letters pass through unchanged. The cast to
// unsigned char is needed because isspace is undefined for negative values.
std::string boqTrimUpper(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string out = s.substr(a, b - a);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A formula of nothing but white space counts as none, so the item falls back on its typed
// quantity.
bool boqHasFormula(const BoqLine& l) {
  if (!l.qtyFormula) return false;
  return std::any_of(l.qtyFormula->begin(), l.qtyFormula->end(),
                     [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

// Every item's quantity: measuring sheets first, then formulas, then typed quantities. Chains of
// formulas are followed on a stack of our own, so a chain as long as the bill never runs out of
// the thread's stack; each formula is worked once, after the items it refers to.
void boqResolveQuantities(WorkedBoq& w, const std::unordered_map<std::string, MeasuredSheet>& measured) {
  // Pending is a formula not yet begun, Working one whose frame is on the stack, and Done an item
  // whose quantity or failure is settled.
  enum class State : std::uint8_t { Pending, Working, Done };
  auto& items = w.itemList;
  std::vector<State> state(items.size(), State::Done);
  // A sheet without lines does not count as measured. Items with no formula to work stay Done even
  // when their typed quantity is empty; a formula that refers to one then reports that it has no
  // quantity yet.
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& it = items[i];
    if (auto m = measured.empty() ? measured.end() : measured.find(it.line.id);
        m != measured.end() && !m->second.lines.empty()) {
      it.qtyMilli = m->second.qtyMilli;
    } else if (boqHasFormula(it.line)) {
      state[i] = State::Pending;
    } else {
      it.qtyMilli = it.line.qtyMilli;
    }
  }

  // One formula in progress: the ids it refers to, and in next the first of them not yet looked
  // at, so work resumes there once an item above it on the stack is finished.
  struct Frame {
    std::size_t item;
    std::vector<std::string> refs;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Every frame on the stack waits, directly or through others, for the one on top, so one failure
  // settles them all with the same message. If A needs B and B needs C, and C fails, all three
  // lose their quantity. Clearing the stack leaves the caller's frame reference dangling, so the
  // loop must go straight on afterwards.
  const auto fail = [&](const std::string& message) {
    for (auto& f : stack) {
      auto& it = items[f.item];
      if (!it.problem) it.problem = message;
      it.qtyMilli.reset();
      state[f.item] = State::Done;
    }
    stack.clear();
  };
  // What a reference reads once it is worked out: its quantity, or why it has none.
  const auto known = [&](std::size_t j) -> std::optional<std::string> {
    const auto& it = items[j];
    if (it.problem) return it.ref + " has no quantity: " + *it.problem;
    if (!it.qtyMilli) return it.ref + " has no quantity yet.";
    return std::nullopt;
  };
  // Called while a formula is evaluated, when its references have been settled. It checks them
  // again and reports by throwing, which the catch below turns into the item's problem.
  const QuantityResolver lookUp = [&](const std::string& id) -> std::int64_t {
    const auto found = w.byLine.find(id);
    if (found == w.byLine.end()) {
      throw FormulaError("The formula refers to an item that is no longer in this bill of quantities.");
    }
    if (auto why = known(found->second)) throw FormulaError(*why);
    return *items[found->second].qtyMilli;
  };

  for (std::size_t root = 0; root < items.size(); ++root) {
    if (state[root] != State::Pending) continue;
    state[root] = State::Working;
    stack.push_back({root, formulaRefs(*items[root].line.qtyFormula)});
    while (!stack.empty()) {
      // This reference dies when the stack grows, shrinks or is cleared, so it is fetched afresh
      // on each round.
      Frame& f = stack.back();
      if (f.next < f.refs.size()) {
        // next moves on before the item is worked. Coming back to this frame means that item
        // succeeded, since a failure would have emptied the stack.
        const auto found = w.byLine.find(f.refs[f.next++]);
        if (found == w.byLine.end()) {
          fail("The formula refers to an item that is no longer in this bill of quantities.");
          continue;
        }
        const std::size_t j = found->second;
        // Working means the item is already on the stack, so the chain has closed on itself. With
        // A referring to B and B to A, the second sight of A ends here; a formula naming its own
        // item does too.
        if (state[j] == State::Working) {
          fail("The formula for " + items[j].ref + " leads back to itself.");
        } else if (state[j] == State::Done) {
          if (auto why = known(j)) fail(*why);
        } else {
          state[j] = State::Working;
          stack.push_back({j, formulaRefs(*items[j].line.qtyFormula)});
        }
        continue;
      }
      // The references are settled, so the formula can be worked. The frame is popped only after
      // success: if evaluation throws, it must still be on the stack for fail to mark it.
      auto& it = items[f.item];
      try {
        it.qtyMilli = evaluateFormula(*it.line.qtyFormula, lookUp);
        state[f.item] = State::Done;
        stack.pop_back();
      } catch (const FormulaError& e) {
        fail(e.what());
      }
    }
  }
}

// The rate by the rules of working: the build-up's, else the typed one, else the one of the item
// it takes its rate from, followed along the chain until it ends or comes round again.
OptInt boqRateOf(const WorkedBoq& w, std::size_t start, const std::vector<const BuildUp*>& buildUps) {
  std::size_t i = start;
  // A chain without a loop visits each item at most once, so running out of steps proves a loop.
  // Without the bound, two items taking their rates from each other would spin for ever.
  for (std::size_t steps = 0; steps <= w.itemList.size(); ++steps) {
    const auto& line = w.itemList[i].line;
    // A build-up with parts decides the matter even when it has no rate: its failure is not
    // papered over by a typed rate.
    if (const BuildUp* b = buildUps[i]; b && !b->parts.empty()) return b->rateMinor;
    if (line.rateMinor) return line.rateMinor;
    if (!line.rateFrom) return std::nullopt;
    const auto next = w.byLine.find(*line.rateFrom);
    if (next == w.byLine.end()) return std::nullopt;
    i = next->second;
  }
  // Longer than the bill: the chain came back round.
  return std::nullopt;
}

}  // namespace

// Gives null for an unknown id. The pointer leads into itemList, so it lasts only as long as that
// list does.
const WorkedItem* WorkedBoq::item(std::string_view lineId) const {
  const auto found = byLine.find(lineId);
  return found == byLine.end() ? nullptr : &itemList[found->second];
}

// Base 26 with no zero digit, hence the one taken off before each remainder and division. Index 27
// makes n 28: remainder 1 gives B and n becomes 1, then remainder 0 gives A in front, so AB.
std::string itemLetter(std::size_t index) {
  std::string out;
  std::size_t n = index + 1;
  while (n > 0) {
    const std::size_t rem = (n - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + rem));
    n = (n - 1) / 26;
  }
  return out;
}

WorkedBoq calculateBoq(const BoqHeader& header, const std::vector<BoqBill>& billsGiven, std::vector<BoqLine> lines,
                       const WorkOptions& options) {
  WorkedBoq w;
  w.boq = header;
  std::vector<BoqBill> bills = billsGiven;
  std::stable_sort(bills.begin(), bills.end(), [](const auto& a, const auto& b) {
    return std::tie(a.sort, a.number) < std::tie(b.sort, b.number);
  });
  // The pointers lead into lines, which must keep its size until they have been used. A line whose
  // bill is not among those given is not visited and appears nowhere in the result.
  std::unordered_map<std::string, std::vector<BoqLine*>> byBill;
  for (auto& l : lines) byBill[l.billId].push_back(&l);
  // Room for every line up front is essential: the keys of byLine view the ids inside itemList,
  // and a reallocation would leave them dangling.
  w.itemList.reserve(lines.size());
  w.byLine.reserve(lines.size());
  const std::string section = std::to_string(header.sectionNo);

  // Pages, letters and references.
  for (const auto& bill : bills) {
    WorkedBill wb;
    wb.bill = bill;
    auto& own = byBill[bill.id];
    std::stable_sort(own.begin(), own.end(), [](const auto* a, const auto* b) { return a->sort < b->sort; });
    const std::string billRef = section + "/" + std::to_string(bill.number) + "/";
    // There is one page to begin with, so a bill without lines still has a page and a total of
    // zero.
    std::vector<std::vector<BoqLine*>> pages(1);
    for (auto* l : own) {
      if (l->kind == "page") {
        pages.emplace_back();
      } else {
        pages.back().push_back(l);
      }
    }
    // A page break at the very end of a bill opens no page of its own. An empty page between two
    // breaks is kept and numbered.
    if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
    for (std::size_t p = 0; p < pages.size(); ++p) {
      WorkedPage page;
      page.number = static_cast<std::int64_t>(p + 1);
      page.ref = billRef + std::to_string(page.number);
      // Typed letters are gathered for the whole page first, so a given letter avoids even those
      // typed further down. For items lettered none, "b", none the page reads A, B, C.
      std::set<std::string> taken;
      for (const auto* l : pages[p]) {
        if (l->kind == "item" && l->letter) {
          const std::string letter = boqTrimUpper(*l->letter);
          if (!letter.empty()) taken.insert(letter);
        }
      }
      std::size_t nextLetter = 0;
      page.lines.reserve(pages[p].size());
      for (auto* l : pages[p]) {
        if (l->kind != "item") {
          // The braces are evaluated left to right, so the kind is copied before the line it
          // belongs to is moved away.
          page.lines.push_back({l->kind, 0, std::move(*l)});
          continue;
        }
        WorkedItem it;
        it.letter = l->letter ? boqTrimUpper(*l->letter) : std::string();
        if (it.letter.empty()) {
          while (taken.count(itemLetter(nextLetter)) > 0) ++nextLetter;
          it.letter = itemLetter(nextLetter++);
          it.letterGiven = true;
          taken.insert(it.letter);
        }
        it.pageRef = page.ref;
        it.ref = page.ref + " " + it.letter;
        it.line = std::move(*l);
        // The index is the size before the item is added, so this must come ahead of the push
        // below.
        page.lines.push_back({"item", w.itemList.size(), {}});
        w.itemList.push_back(std::move(it));
        // The key has to view the id where it now lives, not the moved-from line. Were an id to
        // occur twice, the first item would keep the entry.
        w.byLine.emplace(w.itemList.back().line.id, w.itemList.size() - 1);
      }
      wb.pages.push_back(std::move(page));
    }
    wb.collectionRef = billRef + std::to_string(wb.pages.size() + 1);
    w.bills.push_back(std::move(wb));
  }

  // This waits until all bills are laid out, because a formula may refer to an item in a later
  // bill and its messages quote finished references.
  boqResolveQuantities(w, options.measured);

  // Rates and amounts: ordinary items first, then profit and attendance on their sums.
  auto& items = w.itemList;
  // Build-ups by item index, so that following a chain of rates needs no further search by id. The
  // pointers lead into options, which outlives the call.
  std::vector<const BuildUp*> buildUps(items.size(), nullptr);
  if (!options.buildUps.empty()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto b = options.buildUps.find(items[i].line.id); b != options.buildUps.end()) buildUps[i] = &b->second;
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& it = items[i];
    if (it.line.pcOf) continue;
    // Items to be advised or with a failed quantity get no rate of their own here. Others can
    // still take a rate from them, since boqRateOf reads the line and the build-up, not the worked
    // rate.
    if (it.line.tba || it.problem) continue;
    // The problem is put on the item that owns the build-up. An item that merely takes its rate
    // from that one ends without a rate and is counted as unpriced if it has a quantity.
    if (const BuildUp* b = buildUps[i]; b && !b->parts.empty() && b->problem) {
      it.problem = "The rate build-up: " + *b->problem;
    }
    it.rateMinor = boqRateOf(w, i, buildUps);
    if (it.problem || !it.qtyMilli || !it.rateMinor) continue;
    it.amountMinor = data::lineAmount(*it.qtyMilli, *it.rateMinor);
  }
  for (auto& it : items) {
    if (!it.line.pcOf) continue;
    const auto sum = w.byLine.find(*it.line.pcOf);
    if (sum == w.byLine.end()) {
      if (!it.problem) it.problem = "The prime cost sum it allows for is no longer in this bill of quantities.";
      continue;
    }
    const auto& sumItem = items[sum->second];
    if (it.line.pcBp && sumItem.amountMinor) {
      // The percentage is in basis points: 1500 on a sum of 500000 cents gives 75000. That figure
      // is both rate and amount, so the item's quantity plays no part.
      it.rateMinor = data::mulDiv(*sumItem.amountMinor, *it.line.pcBp, 10000);
      if (!it.line.tba) it.amountMinor = it.rateMinor;
    }
  }

  // Totals and problems, page by page.
  BoqPairs all;
  for (auto& wb : w.bills) {
    BoqPairs billPairs;
    for (auto& page : wb.pages) {
      BoqPairs pagePairs;
      // Keeps letters in the order they first appear, so clashes are reported down the page and
      // not by the map's sorting. Only typed letters can clash, as given ones skip those taken.
      std::vector<std::string> order;
      std::map<std::string, int> uses;
      for (const auto& e : page.lines) {
        if (e.kind != "item") continue;
        const auto& letter = items[e.item].letter;
        if (uses[letter]++ == 0) order.push_back(letter);
      }
      for (const auto& letter : order) {
        if (uses[letter] > 1) {
          w.problems.push_back(std::to_string(uses[letter]) + " items on page " + page.ref + " are all lettered " +
                               letter + ", so " + page.ref + " " + letter +
                               " could mean either. Give one of them another letter.");
        }
      }
      for (const auto& e : page.lines) {
        if (e.kind != "item") continue;
        const auto& it = items[e.item];
        ++wb.items;
        if (it.amountMinor) {
          // The amount is final, so it goes in as the rate of a quantity of one, which is 1000 in
          // thousandths.
          pagePairs.emplace_back(1000, *it.amountMinor);
        } else if (!it.line.tba && !it.problem && it.qtyMilli) {
          ++wb.unpriced;
        }
        if (it.problem) {
          w.problems.push_back(it.ref + ": " + *it.problem);
        } else if (it.line.tba) {
          w.problems.push_back(it.ref + " is to be advised: shown, but not in any total until it has a quantity.");
        }
      }
      page.totalMinor = data::sumLineAmounts(pagePairs);
      billPairs.insert(billPairs.end(), pagePairs.begin(), pagePairs.end());
    }
    wb.totalMinor = data::sumLineAmounts(billPairs);
    all.insert(all.end(), billPairs.begin(), billPairs.end());
    w.items += wb.items;
    w.unpriced += wb.unpriced;
  }
  w.totalMinor = data::sumLineAmounts(all);
  return w;
}

// A mark-up applies to the running total before it, earlier mark-ups included, so the order of
// sort changes the rate. Usage 2500 at 1000 cents gives 2500; a mark-up of 1000 basis points adds
// 250, and a second adds 275, making 3025.
BuildUp costBuildUp(std::vector<BoqRatePart> parts, const std::unordered_map<std::string, BoqResource>& prices) {
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.sort < b.sort; });
  BuildUp b;
  double running = 0;
  b.parts.reserve(parts.size());
  for (auto& given : parts) {
    CostedPart c{std::move(given), std::nullopt, std::nullopt, 0};
    const BoqRatePart& part = c.part;
    if (part.markupBp) {
      c.exact = running * static_cast<double>(*part.markupBp) / 10000.0;
    } else {
      if (part.resourceId) {
        if (auto p = prices.find(*part.resourceId); p != prices.end()) {
          c.resource = p->second;
          c.costMinor = p->second.costMinor;
        }
      }
      // Without a listed price the part's own cost is used, and only when that is empty too does
      // the build-up fail. The first failure is the one reported.
      if (!c.resource) c.costMinor = part.costMinor;
      if (!c.costMinor) {
        if (!b.problem) {
          b.problem = "\"" + part.description + "\"" +
                      (part.resourceId ? " uses a price that is no longer on the price list." : " has no cost.");
        }
      } else {
        c.exact = static_cast<double>(part.usageMilli) * static_cast<double>(*c.costMinor) / 1000.0;
      }
    }
    running += c.exact;
    b.parts.push_back(std::move(c));
  }
  // Rounded once, at the end, so the parts' fractions of a cent add up first. A problem or an
  // empty list leaves the rate unset.
  if (!b.problem && !b.parts.empty()) b.rateMinor = roundTo12Digits(running);
  return b;
}

// Groups the parts by line and costs each group. A line without parts has no entry, which lets
// boqRateOf go on to its typed rate.
std::unordered_map<std::string, BuildUp> costBuildUps(const std::vector<BoqRatePart>& parts,
                                                      const std::vector<BoqResource>& prices) {
  std::unordered_map<std::string, BoqResource> byId;
  for (const auto& p : prices) byId.emplace(p.id, p);
  std::map<std::string, std::vector<BoqRatePart>> byLine;
  for (const auto& p : parts) byLine[p.lineId].push_back(p);
  std::unordered_map<std::string, BuildUp> out;
  for (auto& [lineId, group] : byLine) out.emplace(lineId, costBuildUp(std::move(group), byId));
  return out;
}

// Works on a copy, because the other overload moves the lines out of what it is given.
WorkedBoq workBoq(const BoqData& data) { return workBoq(BoqData(data)); }

WorkedBoq workBoq(BoqData&& data) {
  WorkOptions options;
  options.buildUps = costBuildUps(data.parts, data.resources);
  if (!data.dims.empty()) {
    // Views and pointers into data.lines, so the measuring has to be finished before the lines are
    // moved into calculateBoq below.
    std::unordered_map<std::string_view, const BoqLine*> lineById;
    for (const auto& l : data.lines) lineById.emplace(l.id, &l);
    options.measured = measureAll(data.dims, [&](const std::string& id) -> std::optional<std::string> {
      const auto found = lineById.find(id);
      return found == lineById.end() ? std::nullopt : found->second->unit;
    });
  }
  return calculateBoq(data.boq, data.bills, std::move(data.lines), options);
}

BoqData loadBoqData(data::DbHandle& db, const BoqHeader& header,
                    const std::optional<std::vector<BoqResource>>& prices) {
  BoqService boq(db);
  BoqData d;
  d.boq = header;
  d.bills = boq.bills(header.id);
  d.lines = boq.lines(header.id);
  d.parts = boq.parts(header.id);
  d.dims = boq.dims(header.id);
  // Only the prices come from the contract's revision; lines, parts and dimensions are the current
  // rows. Prices handed in are ignored in that case, but serve as usual when there is no contract
  // or its revision has no content.
  if (isLockedStage(header.status)) {
    // A contract's rates never move with later prices: it is worked with the prices it was made at.
    const auto contract = db.queryOne(
        "SELECT revision_id FROM contract WHERE boq_id = ?1 AND business_id = ?2 ORDER BY created_at DESC LIMIT 1",
        {header.id, header.businessId});
    if (contract && !contract->isNull("revision_id")) {
      if (auto revision = boq.revision(contract->text("revision_id")); revision && revision->content) {
        d.resources = revision->content->resources;
        return d;
      }
    }
  }
  // A price list that is given but empty still counts as given, and the business's own is not
  // read.
  d.resources = prices ? *prices : boq.resources(header.businessId);
  return d;
}

KeptRevision keepRevision(data::DbHandle& db, const BoqHeader& header, const std::string& label,
                          const OptText& staffId) {
  return db.transaction([&](data::DbHandle& tx) {
    // Read through the transaction's handle, so the content kept and the total worked from it
    // describe the same rows.
    BoqData content = loadBoqData(tx, header);
    // Passing content as it stands picks the copying overload, which leaves it whole to be moved
    // into the revision below.
    const WorkedBoq worked = workBoq(content);
    BoqService boq(tx);
    BoqRevision r;
    r.id = data::newId();
    r.boqId = header.id;
    // Numbered inside the transaction that writes it, so two kept at once take two numbers.
    r.number = boq.nextRevisionNumber(header.id);
    r.label = label;
    r.takenAt = data::nowIso(tx);
    r.takenBy = staffId;
    r.totalMinor = worked.totalMinor;
    r.content = std::move(content);
    boq.insertRevision(r);
    return KeptRevision{r.id, r.number};
  });
}

// Items are matched by line id, so one that only moved to another page or letter is no change.
// Added and changed items come first in the order of the later bill, then removed ones in the
// order of the earlier.
RevisionComparison compareRevisions(const WorkedBoq& before, const WorkedBoq& after) {
  RevisionComparison c;
  // Texts and reference come from the item shown: the later one, or the earlier for a removal. A
  // side passed as null leaves its figures unset.
  const auto changeOf = [](const std::string& kind, const WorkedItem& shown, const WorkedItem* b, const WorkedItem* a) {
    RevisionChange ch;
    ch.kind = kind;
    ch.lineId = shown.line.id;
    ch.ref = shown.ref;
    ch.description = shown.line.text;
    ch.unit = shown.line.unit;
    if (b) ch.qtyBefore = b->qtyMilli, ch.rateBefore = b->rateMinor, ch.amountBefore = b->amountMinor;
    if (a) ch.qtyAfter = a->qtyMilli, ch.rateAfter = a->rateMinor, ch.amountAfter = a->amountMinor;
    return ch;
  };
  for (const auto& a : after.itemList) {
    const WorkedItem* b = before.item(a.line.id);
    if (!b) {
      c.changes.push_back(changeOf("added", a, nullptr, &a));
    } else if (b->qtyMilli != a.qtyMilli || b->rateMinor != a.rateMinor || b->amountMinor != a.amountMinor ||
               b->line.text != a.line.text || b->line.unit != a.line.unit || b->line.tba != a.line.tba) {
      c.changes.push_back(changeOf("changed", a, b, &a));
    }
  }
  for (const auto& b : before.itemList) {
    if (!after.item(b.line.id)) c.changes.push_back(changeOf("removed", b, &b, nullptr));
  }
  // Bills are matched by number and listed in that order. One found on a single side keeps zero on
  // the other, and where both have it the later title stands.
  std::map<std::int64_t, RevisionBillTotals> bills;
  for (const auto& wb : before.bills) {
    auto& t = bills[wb.bill.number];
    t.number = wb.bill.number;
    t.title = wb.bill.title;
    t.before += wb.totalMinor;
  }
  for (const auto& wb : after.bills) {
    auto& t = bills[wb.bill.number];
    t.number = wb.bill.number;
    t.title = wb.bill.title;
    t.after += wb.totalMinor;
  }
  for (auto& [number, t] : bills) c.bills.push_back(std::move(t));
  c.totalBefore = before.totalMinor;
  c.totalAfter = after.totalMinor;
  return c;
}

bool isSumItem(std::string_view text) {
  std::string t = boqTrimUpper(std::string(text));
  std::size_t i = 0;
  // Moves on only when the word matches, so a failed try leaves the place for the next
  // alternative. The place never passes the end of the text, which compare requires.
  const auto word = [&](std::string_view w) {
    if (t.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
  };
  const auto spaces = [&] {
    const std::size_t from = i;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    return i > from;
  };
  if (!word("PROVIDE") && !word("INCLUDE")) return false;
  if (!spaces()) return false;
  if (!word("THE") && !word("A")) return false;
  if (!spaces()) return false;
  // Both phrases are optional, so the result of the second try is dropped: "Provide a sum" passes
  // as well as "Include the provisional sum".
  if (!word("PRIME COST ")) word("PROVISIONAL ");
  return word("SUM");
}

std::optional<std::string> findItemByRef(const WorkedBoq& worked, std::string_view label, std::string_view pageRef) {
  const std::string l = normalLabel(label);
  std::string wanted;
  const auto isCapitals = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  };
  const auto isDigits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // A label of letters alone is looked up on the page given; otherwise it must carry a full page
  // reference of its own.
  if (isCapitals(l)) {
    wanted = std::string(pageRef) + " " + l;
  } else {
    const auto space = l.find(' ');
    if (space == std::string::npos || !isCapitals(std::string_view(l).substr(space + 1))) return std::nullopt;
    const std::string_view page = std::string_view(l).substr(0, space);
    const auto s1 = page.find('/');
    // For "4/1/1 C" the slashes stand at 1 and 3, leaving 4, 1 and 1 to be checked as digits. A
    // further slash would land in the last piece and fail that check.
    const auto s2 = s1 == std::string_view::npos ? s1 : page.find('/', s1 + 1);
    if (s2 == std::string_view::npos || !isDigits(page.substr(0, s1)) || !isDigits(page.substr(s1 + 1, s2 - s1 - 1)) ||
        !isDigits(page.substr(s2 + 1))) {
      return std::nullopt;
    }
    wanted = l;
  }
  // Compared with the finished reference. If two items on a page share a letter, the first in bill
  // order is taken.
  for (const auto& it : worked.itemList) {
    if (it.ref == wanted) return it.line.id;
  }
  return std::nullopt;
}

}  // namespace kestro::contracting
