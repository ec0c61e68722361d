// The store actions of the till's shifts: closing one on a drawer counted per currency (a
// variance needs a manager's or owner's PIN), the till's closed shifts, and a Z read back as it
// was closed.
#include <nlohmann/json.hpp>

#include "app/sales/ui/corrections_actions.h"
#include "app/documents/documents.h"
#include "app/sales/ui/reports_export.h"
#include "app/sales/shifts.h"
#include "app/data/core_repository.h"
#include "app/data/money.h"
#include "app/fiscal/day_close.h"
#include "app/fiscal/fiscal_service.h"
#include "app/state/audit.h"
#include "app/state/login.h"
#include "app/data/permissions.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

constexpr std::string_view NO_OPEN_SHIFT = "There is no open shift to close.";
// Caps how many currencies `countsFrom` accepts from the `counted` object, so the argument cannot
// grow the map without limit.
constexpr std::size_t SHIFTS_MAX_CURRENCIES = 8;

// A refusal has `ok` false and a text to show. A close that waits for a PIN adds `needsApproval`
// to these fields, which is how the caller tells the two apart.
json shiftsRefused(std::string_view error) { return json{{"ok", false}, {"error", std::string(error)}}; }

const json& shiftsAt(const json& args, std::size_t i) {
  // The null value is static because a reference to it is returned. A missing argument therefore
  // reads as null, which the type checks in the helpers below turn into an empty result.
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

std::string shiftsTextOf(const json& j, const char* key) {
  // A missing key and a value of another type both give an empty string, so a number sent as
  // `shiftId` is treated as if none was sent.
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

std::string units(std::int64_t v) { return data::formatMinor(v); }

// The counts typed per currency; the base currency's from `countedMinor` when not among them.
std::map<std::string, std::int64_t> countsFrom(const json& close, const std::string& base) {
  std::map<std::string, std::int64_t> out;
  if (close.is_object() && close.contains("counted") && close["counted"].is_object()) {
    for (const auto& [currency, amount] : close["counted"].items()) {
      // The cap counts accepted entries, so an unknown currency or a non-integer amount is skipped
      // without using up a place.
      if (out.size() >= SHIFTS_MAX_CURRENCIES) break;
      if (data::isCurrency(currency) && amount.is_number_integer()) out[currency] = amount.get<std::int64_t>();
    }
  }
  // The single figure is a fallback: a base count already taken from `counted` wins. With a base
  // of USD, `counted` {"USD": 500} and `countedMinor` 700 give 500, while an empty `counted` gives
  // 700. With neither, the base has no entry, which is different from a count of zero.
  if (!out.count(base) && close.is_object() && close.contains("countedMinor") &&
      close["countedMinor"].is_number_integer()) {
    out[base] = close["countedMinor"].get<std::int64_t>();
  }
  return out;
}

std::string auditDetail(const ShiftFigures& f, const std::optional<data::Staff>& approver, const data::Staff& closer) {
  // Needs at least one drawer line. The first is written out in full with float and cash kept, and
  // without a currency code.
  const DrawerLine& d = f.drawer.front();
  std::string text = drawerSentence(f) + ". Float " + units(f.openingFloat) + ", cash kept " + units(f.cashSales) +
                     ", expected " + units(d.expected) + ", counted " + units(d.counted.value_or(0)) + ". " +
                     std::to_string(f.salesCount) + " sales, gross " + units(f.grossTotal) + ", VAT " +
                     units(f.vatTotal) + ".";
  // Starts at 1 because the first line is already in the text. Three drawer lines add two
  // sentences here, each with its currency code.
  for (std::size_t i = 1; i < f.drawer.size(); ++i) {
    const DrawerLine& o = f.drawer[i];
    text += " " + o.currency + " expected " + units(o.expected) + ", counted " + units(o.counted.value_or(0)) + ".";
  }
  if (approver) {
    // Somebody with approval rights may approve the variance on a shift they close themselves. The
    // trail then says so, by comparing ids and not names.
    text += " Variance approved by " + approver->name + (approver->id == closer.id ? ", who also closed the shift." : ".");
  }
  return text;
}

// Picks the parts of the figures that have no column of their own in the Z row. Totals such as the
// sales count and VAT are stored beside this text, and `shiftReprintAction` hands both to
// `shiftFiguresFromZ` to rebuild the report.
json detailOf(const ShiftFigures& f) {
  const json all = shiftFiguresJson(f);
  return json{{"drawer", all["drawer"]},
              {"otherSales", all["otherSales"]},
              {"ecocashByCurrency", all["ecocashByCurrency"]},
              {"ecocashOrphaned", all["ecocashOrphaned"]},
              {"debitNotes", all["debitNotes"]},
              {"refunds", all["refunds"]},
              {"voids", all["voids"]},
              {"openedBy", all["openedBy"]},
              {"byPerson", all["byPerson"]}};
}

}  // namespace

// Closes a shift in a fixed order: settle which shift is meant, total it against the counts, get a
// PIN if it does not balance, write the close with its Z, then audit, update the store and work
// out the fiscal offer. Every refusal happens before the audit entry, so the trail holds only
// closes that went through.
json closeShiftAction(state::Store& store, const json& args) {
  const auto st = store.state();
  const state::LoadedContext& loaded = st->loaded();
  if (!st->ctx || !loaded.business || !loaded.till || !st->currentStaff) return shiftsRefused(NO_OPEN_SHIFT);
  const data::Staff& caller = *st->currentStaff;
  const std::string& base = loaded.business->baseCurrency;
  const std::string tillId = loaded.till->till.id;
  const json& close = shiftsAt(args, 0);
  data::CoreRepository repos(st->ctx->db());

  // The caller's own shift, or (for a manager or owner) another left open on this till.
  std::string shiftId = shiftsTextOf(close, "shiftId");
  // Naming no shift means the caller's own, and so does naming the id of the shift held in the
  // store. Any other id is somebody else's and needs the approve permission.
  const bool own = shiftId.empty() || (st->shift && st->shift->id == shiftId);
  if (own) {
    if (!st->shift) return shiftsRefused(NO_OPEN_SHIFT);
    shiftId = st->shift->id;
  } else if (!data::hasPermission(&caller, "approve")) {
    return shiftsRefused("Only a manager or owner can close somebody else's shift.");
  }
  // The database is asked again because the store may still hold a shift that another screen has
  // closed. Passing the till id keeps the lookup to this till.
  const auto shift = repos.openShiftById(shiftId, tillId);
  if (!shift) {
    // The stale shift is dropped from the store so this screen stops showing it as open. For
    // somebody else's shift the store is left alone, since it holds the caller's own.
    if (own) store.setState([](state::StoreState& s) { s.shift.reset(); });
    return shiftsRefused(own ? "This shift was already closed, perhaps from another screen." : NO_OPEN_SHIFT);
  }

  const ShiftFigures figures = shiftTotals(st->ctx->db(), shiftId, base, shift->openingFloat, countsFrom(close, base));
  // The first drawer line stands for the shift as a whole: its expected and counted amounts go
  // into the shift row, and its variance into the answer.
  const DrawerLine& d = figures.drawer.front();
  std::optional<data::Staff> approver;
  if (!figures.balanced()) {
    const std::string pin = shiftsTextOf(close, "approverPin");
    // Sent back both when no PIN came and when the PIN was wrong, so the dialog has the figures to
    // show either time. Nothing has been written at this point, so the action can be called again
    // with a PIN.
    json needs{{"ok", false}, {"needsApproval", true}, {"variance", d.variance.value_or(0)},
               {"figures", shiftFiguresJson(figures)}};
    if (pin.empty()) {
      needs["error"] =
          "The drawer does not balance. A manager or owner must approve the variance with their PIN before the shift "
          "can close.";
      return needs;
    }
    // `PinWait` is handled apart from a wrong PIN: its message goes back as a plain refusal
    // without `needsApproval`, while a wrong PIN asks for approval again.
    try {
      approver = state::verifyManager(store, pin);
    } catch (const state::PinWait& e) {
      return shiftsRefused(e.what());
    }
    if (!approver) {
      needs["error"] = "Not a valid manager or owner PIN. The shift is still open.";
      return needs;
    }
  }

  data::ShiftClose row;
  row.id = shiftId;
  row.closedAt = base::toIsoInstant(store.clock().now());
  row.cashCounted = d.counted.value_or(0);
  row.expectedCash = d.expected;
  // The closer is the caller, who may differ from the person whose shift it is. The approver is a
  // third role and stays empty when the drawer balances.
  row.closedBy = caller.id;
  if (approver) row.varianceApprovedBy = approver->id;
  row.z = {figures.salesCount, figures.grossTotal, figures.vatTotal, figures.cashSales, detailOf(figures).dump()};
  // The shift can be closed elsewhere between the lookup above and this write, for instance while
  // a PIN is being checked. A false result is treated as that case: the store drops its own shift
  // and no audit entry is made.
  if (!repos.closeShiftWithZ(row)) {
    if (own) store.setState([](state::StoreState& s) { s.shift.reset(); });
    return shiftsRefused("This shift was already closed, perhaps from another screen.");
  }

  state::LegacyAuditEntry entry;
  entry.action = "shift_close";
  entry.entity = "shift";
  entry.entityId = shiftId;
  entry.detail = auditDetail(figures, approver, caller);
  if (approver) entry.approvedById = approver->id;
  state::writeLegacyAudit(st->ctx, loaded.business->id, caller.id, entry, store.clock());
  // Closing somebody else's shift must not end the caller's own, so the store changes only for an
  // own shift. The id is kept in `shiftJustClosed` after `shift` itself is cleared.
  if (own) {
    store.setState([&](state::StoreState& s) {
      s.shift.reset();
      s.shiftJustClosed = shiftId;
    });
  }

  const data::Till& till = loaded.till->till;
  // A till counts as registered only with both a device id and a certificate that is not empty. A
  // device id alone is not enough.
  const bool registered = till.fiscalDeviceId.has_value() && till.deviceCertificate && !till.deviceCertificate->empty();
  fiscal::FiscalService fiscal(st->ctx->db());
  const auto day = fiscal.openDay(tillId);
  std::vector<std::string> others;
  // Read after the close, so the names are of people whose shifts are still open on this till.
  // They go into the decision on offering the fiscal day close.
  for (const auto& s : repos.openShiftsOnTill(tillId)) others.push_back(s.staffName);
  // This only works out an offer: no fiscal day is closed here. A business that has not set a
  // preference is treated as "ask".
  const fiscal::FiscalCloseOffer offer =
      fiscal::fiscalCloseOffer(registered, day ? std::optional<std::int64_t>(day->fiscalDayNo) : std::nullopt,
                               loaded.business->fiscalCloseWithShift.value_or("ask"), others);
  return json{{"ok", true},
              {"figures", shiftFiguresJson(figures)},
              {"variance", d.variance.value_or(0)},
              {"drawer", drawerSentence(figures)},
              {"approvedBy", approver ? json(approver->name) : json(nullptr)},
              {"fiscal",
               {{"kind", offer.kind},
                {"why", offer.why ? json(*offer.why) : json(nullptr)},
                {"dayNo", offer.dayNo ? json(*offer.dayNo) : json(nullptr)}}},
              {"shiftId", shiftId}};
}

namespace {

// Optional values become null and not zero, so a shift with no recorded count differs from one
// counted at 0. The stored detail text is left out of the list; a reprint reads it for itself.
json closedShiftJson(const data::ClosedShift& c) {
  return json{{"id", c.id},
              {"tillLabel", c.tillLabel},
              {"staffId", c.staffId},
              {"staffName", c.staffName},
              {"openedAt", c.openedAt},
              {"closedAt", c.closedAt ? json(*c.closedAt) : json(nullptr)},
              {"closedByName", c.closedByName ? json(*c.closedByName) : json(nullptr)},
              {"approvedByName", c.approvedByName ? json(*c.approvedByName) : json(nullptr)},
              {"openingFloat", c.openingFloat},
              {"cashCounted", c.cashCounted ? json(*c.cashCounted) : json(nullptr)},
              {"expectedCash", c.expectedCash ? json(*c.expectedCash) : json(nullptr)},
              {"variance", c.variance ? json(*c.variance) : json(nullptr)},
              {"z", c.z ? json{{"salesCount", c.z->salesCount},
                               {"grossTotal", c.z->grossTotal},
                               {"vatTotal", c.z->vatTotal},
                               {"cashSales", c.z->cashSales}}
                        : json(nullptr)}};
}

}  // namespace

json closedShiftsAction(state::Store& store, const json&) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().till || !st->currentStaff) return json::array();
  data::ClosedShiftsFilter filter;
  filter.tillId = st->loaded().till->till.id;
  // Without this permission the list is narrowed to the person's own shifts. `shiftReprintAction`
  // applies the same rule to a single shift, so the two should change together.
  if (!data::hasPermission(&*st->currentStaff, "seeAllTakings")) filter.staffId = st->currentStaff->id;
  json out = json::array();
  for (const auto& c : data::CoreRepository(st->ctx->db()).closedShifts(filter)) out.push_back(closedShiftJson(c));
  return out;
}

namespace {

// A line without a value carries null, which keeps it apart from a line whose value is an empty
// text.
json reportJson(const documents::PrintReport& r) {
  json lines = json::array();
  for (const auto& l : r.lines) {
    lines.push_back({{"label", l.label},
                     {"value", l.value ? json(*l.value) : json(nullptr)},
                     {"strong", l.strong},
                     {"ruleAbove", l.ruleAbove}});
  }
  return json{{"businessName", r.businessName}, {"branchName", r.branchName}, {"title", r.title},
              {"subtitle", r.subtitle},         {"lines", lines},              {"notes", r.notes}};
}

}  // namespace

json shiftReprintAction(state::Store& store, const json& args) {
  const auto st = store.state();
  const state::LoadedContext& loaded = st->loaded();
  if (!st->ctx || !loaded.business || !loaded.till || !st->currentStaff) return nullptr;
  const std::string shiftId = shiftsAt(args, 0).is_string() ? shiftsAt(args, 0).get<std::string>() : std::string();
  data::CoreRepository repos(st->ctx->db());
  std::optional<data::ClosedShift> found;
  // The id is looked for among this till's closed shifts, so a shift that is still open or belongs
  // to another till ends as null.
  for (const auto& c : repos.closedShifts({loaded.till->till.id, std::nullopt, 200})) {
    if (c.id == shiftId) found = c;
  }
  if (!found) return nullptr;
  // The test is whose shift it was, not who closed it. Someone who closed a colleague's shift
  // still needs the permission to read its Z back.
  if (found->staffId != st->currentStaff->id && !data::hasPermission(&*st->currentStaff, "seeAllTakings")) {
    return nullptr;
  }
  const std::string& base = loaded.business->baseCurrency;
  ShiftReportContext context;
  // The trading name heads the report when it is set and not empty; otherwise the business's
  // registered `name` field is used.
  context.businessName = loaded.business->tradingName && !loaded.business->tradingName->empty()
                             ? *loaded.business->tradingName
                             : loaded.business->name;
  context.branchName = loaded.branch ? loaded.branch->name : "";
  context.cashierName = found->staffName;
  context.tillLabel = found->tillLabel;
  context.openedAt = found->openedAt;
  context.closedAt = found->closedAt;
  context.closedByName = found->closedByName;
  context.varianceApprovedByName = found->approvedByName;
  context.reprint = true;
  ShiftFigures figures;
  // A stored Z is read back from its saved totals and detail, so sales changed since the close do
  // not alter it. The shift's sales are added up again only when no Z was kept.
  if (found->z) {
    figures = shiftFiguresFromZ(base, found->openingFloat, found->z->salesCount, found->z->grossTotal,
                                found->z->vatTotal, found->z->cashSales, found->z->detailJson, found->cashCounted);
    // Parsing with exceptions off gives a discarded value for damaged text, which fails the
    // `is_object` test, so the report is still built, without the fiscal line. `detailOf` does not
    // write `fiscalClose`, so its absence is normal.
    const json detail = json::parse(found->z->detailJson, nullptr, false);
    if (detail.is_object() && detail.contains("fiscalClose") && detail["fiscalClose"].is_object() &&
        detail["fiscalClose"].contains("line") && detail["fiscalClose"]["line"].is_string()) {
      context.fiscalClose = detail["fiscalClose"]["line"].get<std::string>();
    }
  } else {
    std::map<std::string, std::int64_t> counted;
    // The row keeps one count, which is entered under the base currency. Other currencies
    // therefore go into the rebuilt figures without a count.
    if (found->cashCounted) counted[base] = *found->cashCounted;
    figures = shiftTotals(st->ctx->db(), found->id, base, found->openingFloat, counted);
    // Marks the figures as worked out afresh. The flag reaches the report, the answer and the
    // audit text, so a rebuilt Z can be told from a stored one.
    context.recomputed = true;
  }
  state::LegacyAuditEntry entry;
  entry.action = "reprint";
  entry.entity = "shift";
  entry.entityId = found->id;
  // A closing time that cannot be read as an instant is written to the trail as its raw text, and
  // a missing one as nothing, so the entry is made in either case.
  const auto closedMs = found->closedAt ? base::instantMillis(*found->closedAt) : std::nullopt;
  entry.detail = "Z report reprinted for " + found->staffName + "'s shift closed " +
                 (closedMs ? documents::enGbDateTime(*closedMs) : found->closedAt.value_or("")) +
                 (context.recomputed ? ", rebuilt from its sales" : "");
  state::writeLegacyAudit(st->ctx, loaded.business->id, st->currentStaff->id, entry, store.clock());
  return json{{"figures", shiftFiguresJson(figures)},
              {"context",
               {{"cashierName", context.cashierName},
                {"tillLabel", context.tillLabel},
                {"openedAt", context.openedAt},
                {"closedAt", context.closedAt ? json(*context.closedAt) : json(nullptr)},
                {"recomputed", context.recomputed}}},
              {"report", reportJson(shiftReport(ShiftReportKind::Z, figures, context))},
              {"print", reportPrintJobs(*st, shiftReport(ShiftReportKind::Z, figures, context), store.clock().now())}};
}

}  // namespace kestro::sales
