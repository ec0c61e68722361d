// The store actions over what a bill of quantities holds: its lines, their rates, rate build-ups
// and measuring sheets, and the business's price list. A line is saved only when the bill still
// works with it: its formula gives a quantity and its letter makes no second item of that
// reference on its page.
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_service.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/boq_actions.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

// Changes to a bill's lines and to the price list run as a lambda inside one database transaction,
// which hands it the business scope; with no scope the lambda is not run at all. A refusal is an
// ordinary return value and not an exception, so the lambdas make all their checks first and write
// through BoqService only after the last one. Changes to a bill go through ownBoq and lockProblem,
// directly or by way of itemAt, and end with touch on the bill. Price list changes compare the
// business id instead and touch no bill.
json inBoqTransaction(state::Store& store, const std::function<json(data::DbHandle&, const bs::Scope&)>& body) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  if (!scope) return bs::refusal(bs::NO_BUSINESS);
  return st->ctx->db().transaction([&](data::DbHandle& tx) { return body(tx, *scope); });
}

// The empty list is static because a reference to it is returned. Anything that is not an array
// counts as an empty list, which in saveRateBuildUp and saveMeasuringSheet replaces what the item
// had with no rows.
const json& listArg(const json& arguments, std::size_t i) {
  static const json none = json::array();
  const json& v = args::at(arguments, i);
  return v.is_array() ? v : none;
}

// An item of the business's bill of quantities, with its bill of quantities; the first bs::refusal
// that applies otherwise.
struct ItemAt {
  std::optional<BoqLine> line;
  std::optional<BoqHeader> boq;
  // Callers test this before they use line or boq: either may be empty when it is set, and both
  // are present when it is not.
  std::optional<json> refused;
};
ItemAt itemAt(data::DbHandle& tx, const bs::Scope& scope, const std::string& lineId, bool itemsOnly) {
  ItemAt at;
  at.line = BoqService(tx).line(lineId);
  if (!at.line || (itemsOnly && at.line->kind != "item")) {
    at.refused = bs::refusal(itemsOnly ? bs::ITEM_GONE : bs::LINE_GONE);
    return at;
  }
  // The line was looked up by its id alone, so this is where it is tied to the business, through
  // the bill of quantities it belongs to.
  at.boq = bs::ownBoq(tx, scope.businessId, at.line->boqId);
  if (!at.boq) {
    at.refused = bs::refusal(bs::NOT_FOUND);
  } else if (auto locked = bs::lockProblem(*at.boq)) {
    at.refused = bs::refusal(*locked);
  }
  return at;
}

std::string refOrItem(const WorkedBoq& w, const std::string& lineId) {
  const WorkedItem* it = w.item(lineId);
  return it ? it->ref : std::string("An item");
}

}  // namespace

json addBoqLine(state::Store& store, const json& arguments) {
  const std::string billId = args::textValue(args::at(arguments, 0)).value_or("");
  const auto afterId = args::textValue(args::at(arguments, 1));
  const std::string kind = args::textValue(args::at(arguments, 2)).value_or("");
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    if (!isLineKind(kind)) return bs::refusal("\"" + kind + "\" is not a kind of line.");
    BoqService boq(tx);
    std::optional<BoqLine> after;
    // With no line to add after, the new one goes first. A line from another bill is refused,
    // since its sort says nothing about a place in this one.
    if (afterId) {
      after = boq.line(*afterId);
      if (!after || after->billId != billId) return bs::refusal("The line to add after could no longer be found.");
    }
    const auto bill = boq.bill(billId);
    // A bill that does not exist and one whose bill of quantities is not the business's end in the
    // same refusal.
    const auto h = bill ? bs::ownBoq(tx, scope.businessId, bill->boqId) : std::nullopt;
    if (!h) return bs::refusal(bs::BILL_GONE);
    if (auto locked = bs::lockProblem(*h)) return bs::refusal(*locked);
    BoqLine line;
    line.id = data::newId();
    line.boqId = h->id;
    line.billId = billId;
    // Added after the line at 4, the new line takes 5; added after none, it takes 1. openGap is
    // called for that place before the insert, so that the line which held it can make way.
    line.sort = after ? after->sort + 1 : 1;
    line.kind = kind;
    if (kind == "item") line.unit = "m2";
    boq.openGap(billId, line.sort);
    boq.insertLines({line});
    boq.touch(h->id, scope.staffId);
    return bs::done({{"id", line.id}});
  });
}

json saveBoqLine(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto at = itemAt(tx, scope, args::textOr(given, "id"), false);
    if (at.refused) return *at.refused;
    const BoqLine& stored = *at.line;
    // The kind, text and figures come from the caller, but the id, owners and place are put back
    // from the stored line, so saving cannot move a line to another bill or position.
    BoqLine line = lineFromJson(given);
    line.id = stored.id;
    line.boqId = stored.boqId;
    line.billId = stored.billId;
    line.sort = stored.sort;
    line.letter = bs::trimmedOrNone(line.letter);
    if (line.letter) line.letter = bs::upper(*line.letter);
    line.text = bs::trimmed(line.text);
    line.unit = bs::trimmedOrNone(line.unit);
    line.qtyFormula = bs::trimmedOrNone(line.qtyFormula);

    // checkLine sees the other fields as they were sent, but the letter as it will be stored: " a
    // " is judged as "A".
    json check = given.is_object() ? given : json::object();
    check["kind"] = line.kind;
    check["letter"] = line.letter ? json(*line.letter) : json(nullptr);
    if (auto problem = bs::checkLine(check)) return bs::refusal(*problem);

    // The bill is worked twice, as stored and with the edited line in place. The first working
    // resolves references and shows which clashes were already there; the second shows what the
    // edit does.
    BoqData data = loadBoqData(tx, *at.boq);
    const WorkedBoq before = workBoq(data);
    if (line.kind == "item") {
      // Both fields must name an item in this bill's working, so a heading or a line of another
      // bill is refused. The pointer comparison below only picks the sentence for the field that
      // failed.
      for (const auto* ref : {&line.rateFrom, &line.pcOf}) {
        if (*ref && !before.item(**ref)) {
          return bs::refusal(ref == &line.rateFrom
                                 ? "An item takes its rate only from another item of the same bill of quantities."
                                 : "Profit and attendance price a sum item of the same bill of quantities.");
        }
      }
      // A formula typed with [references] is stored with the line ids they name.
      if (line.qtyFormula) {
        // Labels are looked up from the page the line stood on before this save. A line that only
        // now becomes an item has no worked item yet, so it has no page to give.
        const WorkedItem* self = before.item(line.id);
        const std::string page = self ? self->pageRef : std::string();
        try {
          // Stored ids keep the formula pointing at the same items when their letters change, and
          // they are what deleteBoqLine compares to find the items that depend on a line.
          line.qtyFormula = enterFormula(*line.qtyFormula,
                                         [&](const std::string& label) { return findItemByRef(before, label, page); });
        } catch (const FormulaError& e) {
          return bs::refusal(e.what());
        }
      }
    } else {
      // Only an item keeps a letter. It is dropped after checkLine, so a bad letter is still
      // refused on other kinds.
      line.letter.reset();
    }
    // This changes the loaded copy only; the database is not written until updateLine.
    for (auto& l : data.lines) {
      if (l.id == line.id) l = line;
    }
    const WorkedBoq after = workBoq(data);
    // A line that is not an item has no worked item, so neither its working nor its reference is
    // checked.
    if (const WorkedItem* it = after.item(line.id)) {
      if (it->problem) return bs::refusal(it->ref + ": " + *it->problem);
      const WorkedItem* was = before.item(line.id);
      for (const auto& other : after.itemList) {
        if (other.line.id == line.id || other.ref != it->ref) continue;
        const WorkedItem* otherWas = before.item(other.line.id);
        // Two items that already shared a reference may go on sharing it, so that either can still
        // be edited. Changing B to A where another item is already A is refused, because the two
        // references differed before.
        if (was && otherWas && was->ref == otherWas->ref) continue;
        return bs::refusal(it->ref + " is already the letter of \"" + bs::firstChars(other.line.text, 50) +
                           "\" on that page. Give this item another letter.");
      }
    }
    BoqService boq(tx);
    boq.updateLine(line);
    boq.touch(line.boqId, scope.staffId);
    return bs::done();
  });
}

json deleteBoqLine(state::Store& store, const json& arguments) {
  const std::string lineId = args::textValue(args::at(arguments, 0)).value_or("");
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto at = itemAt(tx, scope, lineId, false);
    if (at.refused) return *at.refused;
    const BoqData data = loadBoqData(tx, *at.boq);
    const WorkedBoq worked = workBoq(data);
    // All the dependents are gathered before refusing, so the user sees the whole list at once and
    // not one more at each try.
    std::vector<std::string> dependents;
    for (const auto& l : data.lines) {
      if (l.id == lineId) continue;
      const auto refs = l.qtyFormula ? formulaRefs(*l.qtyFormula) : std::vector<std::string>{};
      // A line can depend on this one in three ways: by taking its rate, by being a percentage of
      // it, or by naming it in a quantity formula. An empty optional equals no id, so lines
      // without these fields do not match.
      if (l.rateFrom == lineId || l.pcOf == lineId || std::find(refs.begin(), refs.end(), lineId) != refs.end()) {
        dependents.push_back(refOrItem(worked, l.id));
      }
    }
    if (!dependents.empty()) {
      std::string list;
      // Two dependents with references A and B give "A, B are worked from this item. Change them
      // first."
      for (const auto& d : dependents) list += (list.empty() ? "" : ", ") + d;
      return bs::refusal(list + (dependents.size() == 1 ? " is worked from this item. Change it first."
                                                        : " are worked from this item. Change them first."));
    }
    BoqService boq(tx);
    boq.deleteLine(lineId);
    boq.touch(at.boq->id, scope.staffId);
    return bs::done();
  });
}

json setBoqRates(state::Store& store, const json& arguments) {
  const std::string boqId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& rates = listArg(arguments, 1);
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto h = bs::ownBoq(tx, scope.businessId, boqId);
    if (!h) return bs::refusal(bs::NOT_FOUND);
    if (auto locked = bs::lockProblem(*h)) return bs::refusal(*locked);
    BoqService boq(tx);
    // The ids come from this bill of quantities alone, so a rate cannot reach a line of another
    // one.
    std::set<std::string> ids;
    for (const auto& l : boq.lines(boqId)) ids.insert(l.id);
    // Rates are gathered first and set together after the loop, so one bad entry refuses the whole
    // list and leaves every rate as it was.
    std::vector<RateSetting> settings;
    for (const auto& r : rates) {
      const std::string id = args::textOr(r, "id");
      if (ids.count(id) == 0) return bs::refusal("A rate was for an item not in this bill of quantities.");
      if (bs::notWholeWithin(r, "rate_minor", 0, INT64_MAX)) return bs::refusal("A rate cannot be below nothing.");
      // The rate is an optional: a setting without one is different from a rate of 0.
      settings.push_back({id, args::wholeField(r, "rate_minor")});
    }
    boq.setRates(settings);
    boq.touch(boqId, scope.staffId);
    return bs::done();
  });
}

// --- The price list ---

json listBoqResources(state::Store& store, const json&) {
  const auto st = store.state();
  const auto scope = bs::scopeOf(*st);
  // With no business the caller gets an empty list here, not a refusal as from the other actions.
  if (!scope) return json::array();
  BoqService boq(st->ctx->db());
  // Uses are keyed by price id for the loop below; a price with no entry is reported as used by 0.
  std::map<std::string, std::int64_t> use;
  for (const auto& [id, n] : boq.resourceUse(scope->businessId)) use[id] = n;
  json out = json::array();
  for (const auto& r : boq.resources(scope->businessId)) {
    out.push_back({{"resource", toJson(r)}, {"usedBy", use.count(r.id) ? use[r.id] : 0}});
  }
  return out;
}

json saveBoqResource(state::Store& store, const json& arguments) {
  const json& given = args::at(arguments, 0);
  const std::string code = bs::upper(bs::trimmed(args::textOr(given, "code")));
  const std::string name = bs::trimmed(args::textOr(given, "name"));
  const std::string unit = bs::trimmed(args::textOr(given, "unit"));
  const std::string kind = args::textOr(given, "kind");
  // A blank id counts as none, which makes this a new price and not an edit.
  const auto id = bs::trimmedOrNone(args::text(given, "id"));
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    if (!bs::contractingOn(tx, scope.businessId)) return bs::refusal(bs::SWITCHED_OFF);
    if (code.empty() || name.empty() || unit.empty()) {
      return bs::refusal("A price needs a code, a name and the unit it is per (day, hour, bag, m3).");
    }
    if (!isResourceKind(kind)) return bs::refusal("\"" + kind + "\" is not labour, material, plant or other.");
    // The cost has to be given, but 0 is allowed.
    const auto cost = args::wholeField(given, "cost_minor");
    if (!cost || *cost < 0) return bs::refusal("A cost cannot be below nothing.");
    BoqService boq(tx);
    // The code may belong to a price taken off the list, so three cases follow. Another active
    // price with the code refuses the save. An edit onto the code of an inactive price is refused
    // too, as two prices would then share it. A new price with an inactive one's code takes over
    // that record.
    const auto sameCode = boq.resourceByCode(scope.businessId, code);
    if (sameCode && sameCode->active && sameCode->id != id.value_or("")) {
      return bs::refusal(code + " is already on the price list.");
    }
    std::optional<BoqResource> stored;
    if (id) {
      stored = boq.resource(*id);
      if (!stored || stored->businessId != scope.businessId) return bs::refusal(bs::PRICE_GONE);
      if (sameCode && sameCode->id != *id) {
        return bs::refusal(code + " was taken off the price list. Add it as a new price to bring it back.");
      }
    } else if (sameCode) {
      // A price taken off the list comes back under its code rather than as a second one.
      stored = sameCode;
    }
    BoqResource r;
    // A price brought back keeps its old id; only a code not known before gets a new one.
    r.id = stored ? stored->id : data::newId();
    r.businessId = scope.businessId;
    r.code = code;
    r.name = name;
    r.kind = kind;
    r.unit = unit;
    r.costMinor = *cost;
    // The date belongs to the cost, not to the record. Renaming a price that stays at 1500 keeps
    // its date, while changing 1500 to 1600 sets today's local date.
    r.costSetOn = stored && stored->costMinor == *cost ? stored->costSetOn : data::todayLocal(tx.clock());
    boq.saveResource(r);
    return bs::done({{"id", r.id}});
  });
}

json retireBoqResource(state::Store& store, const json& arguments) {
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    BoqService boq(tx);
    const auto r = boq.resource(id);
    if (!r || r->businessId != scope.businessId) return bs::refusal(bs::PRICE_GONE);
    // A price missing from the use counts stays at 0 and can be retired.
    std::int64_t used = 0;
    for (const auto& [rid, n] : boq.resourceUse(scope.businessId)) {
      if (rid == id) used = n;
    }
    if (used == 1)
      return bs::refusal("1 item's rate is built from " + r->code + ". Change it first, or change its cost instead.");
    if (used > 1) {
      return bs::refusal(std::to_string(used) + " items' rates are built from " + r->code +
                         ". Change them first, or change its cost instead.");
    }
    // The record is still found by its code afterwards, which is how saveBoqResource can bring it
    // back.
    boq.retireResource(id);
    return bs::done();
  });
}

// --- Build-ups and measuring sheets ---

json saveRateBuildUp(state::Store& store, const json& arguments) {
  const std::string lineId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = listArg(arguments, 1);
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto at = itemAt(tx, scope, lineId, true);
    if (at.refused) return *at.refused;
    // Such an item takes its rate from another item's sum, so a build-up would give it a second
    // source.
    if (at.line->pcOf)
      return bs::refusal("Profit and attendance are a percentage of the prime cost sum, not built up.");
    BoqService boq(tx);
    // The price list is read once, and each part is then checked against this set of ids.
    std::set<std::string> active;
    for (const auto& r : boq.resources(scope.businessId)) active.insert(r.id);
    std::vector<BoqRatePart> parts;
    for (const auto& g : given) {
      // Each pass either adds a part or returns, so n is both the line's place in what was sent
      // and its stored sort: 1, 2, 3 and so on.
      const std::int64_t n = static_cast<std::int64_t>(parts.size() + 1);
      BoqRatePart p;
      p.id = data::newId();
      p.boqId = at.boq->id;
      p.lineId = lineId;
      p.sort = n;
      p.description = bs::trimmed(args::textOr(g, "description"));
      p.kind = args::textOr(g, "kind", "other");
      const std::string quoted = "\"" + p.description + "\"";
      if (p.description.empty())
        return bs::refusal("Line " + std::to_string(n) + " of the build-up needs a description.");
      // A markup line holds only a percentage, so it skips the kind, usage and cost checks. The
      // figure is in basis points: 1250 is 12.5%, and the highest allowed, 100000, is 1000%.
      if (args::given(g, "markup_bp")) {
        if (bs::notWholeWithin(g, "markup_bp", 0, 100000))
          return bs::refusal(quoted + ": a markup is a percentage from 0.");
        p.markupBp = args::wholeField(g, "markup_bp");
        parts.push_back(std::move(p));
        continue;
      }
      if (!isResourceKind(p.kind)) return bs::refusal(quoted + " is not labour, material, plant or other.");
      if (bs::notWholeWithin(g, "usage_milli", 0, INT64_MAX)) {
        return bs::refusal(quoted + ": how much is used cannot be below nothing.");
      }
      // Usage is kept in thousandths, so 1500 is one and a half units; left out, it is 0.
      p.usageMilli = args::wholeField(g, "usage_milli").value_or(0);
      // A part has either a price from the list or a cost of its own. When a price is named, any
      // cost sent with it is ignored and costMinor stays unset.
      p.resourceId = bs::trimmedOrNone(args::text(g, "resource_id"));
      if (p.resourceId) {
        if (active.count(*p.resourceId) == 0)
          return bs::refusal(quoted + " uses a price that is no longer on the price list.");
      } else {
        const auto cost = args::wholeField(g, "cost_minor");
        if (!cost || *cost < 0) return bs::refusal(quoted + " needs a cost, or a price from the list.");
        p.costMinor = cost;
      }
      parts.push_back(std::move(p));
    }
    // The list sent is the whole build-up, so parts left out of it are gone after this call.
    boq.replaceParts(lineId, parts);
    boq.touch(at.boq->id, scope.staffId);
    return bs::done();
  });
}

json saveMeasuringSheet(state::Store& store, const json& arguments) {
  const std::string lineId = args::textValue(args::at(arguments, 0)).value_or("");
  const json& given = listArg(arguments, 1);
  return inBoqTransaction(store, [&](data::DbHandle& tx, const bs::Scope& scope) -> json {
    const auto at = itemAt(tx, scope, lineId, true);
    if (at.refused) return *at.refused;
    std::vector<BoqDimension> rows;
    for (const auto& g : given) {
      const std::int64_t n = static_cast<std::int64_t>(rows.size() + 1);
      BoqDimension d;
      d.id = data::newId();
      d.boqId = at.boq->id;
      d.lineId = lineId;
      d.sort = n;
      d.description = bs::trimmed(args::textOr(g, "description"));
      d.drawing = bs::trimmedOrNone(args::text(g, "drawing"));
      const std::string name = d.description.empty() ? "Line " + std::to_string(n) : d.description;
      const std::string quoted = "\"" + name + "\"";
      // An allowance row has no timesing or dimensions of its own. It may be negative, down to
      // -10000, which is minus 100%.
      if (args::given(g, "allowance_bp")) {
        if (bs::notWholeWithin(g, "allowance_bp", -10000, 100000))
          return bs::refusal(quoted + ": an allowance is a percentage.");
        d.allowanceBp = args::wholeField(g, "allowance_bp");
        rows.push_back(std::move(d));
        continue;
      }
      // A timesing left out counts as 1000, which is once. One that was sent but is not a whole
      // number gives no value and is refused below.
      const auto times =
          args::given(g, "times_milli") ? args::wholeField(g, "times_milli") : std::optional<std::int64_t>(1000);
      if (!times || *times <= 0) return bs::refusal(quoted + ": the timesing must be more than nothing.");
      d.timesMilli = *times;
      // Dimensions cannot be negative; taking away is done with the deduct flag, so a minus sign
      // here is refused.
      for (const char* key : {"d1_milli", "d2_milli", "d3_milli"}) {
        if (bs::notWholeWithin(g, key, 0, INT64_MAX))
          return bs::refusal(quoted + ": a dimension cannot be below nothing.");
      }
      d.d1Milli = args::wholeField(g, "d1_milli");
      d.d2Milli = args::wholeField(g, "d2_milli");
      d.d3Milli = args::wholeField(g, "d3_milli");
      // Twelve doors can be entered as a timesing of 12000 with no dimensions. With none and a
      // timesing of once, the row measures nothing, so it is refused. A dimension of 0 counts as
      // given.
      if (!d.d1Milli && !d.d2Milli && !d.d3Milli && d.timesMilli == 1000) {
        return bs::refusal(quoted + " has no dimensions. Give at least one, or a timesing for a number of items.");
      }
      d.deduct = args::flag(g, "deduct").value_or(false);
      rows.push_back(std::move(d));
    }
    // An empty sheet skips this check and simply clears the item's rows.
    if (!rows.empty()) {
      // The sheet is worked in memory with the item's unit before anything is stored. If 10 is
      // measured and 12 deducted, the result is -2 and the sheet is refused; deductions that leave
      // exactly 0 pass.
      const auto sheet = measureSheet(rows, at.line->unit);
      if (!sheet.qtyMilli) return bs::refusal("The measurements give a quantity too large to keep.");
      if (*sheet.qtyMilli < 0) {
        return bs::refusal("The deductions are more than what was measured: the quantity would be below nothing.");
      }
    }
    BoqService boq(tx);
    // As with a build-up, the rows sent replace the whole sheet.
    boq.replaceDims(lineId, rows);
    boq.touch(at.boq->id, scope.staffId);
    return bs::done();
  });
}

}  // namespace kestro::contracting
