// The item form (view.equipmentEditor): its fields with what is stored or typed, and, when the
// page asks to send, the record as the save action takes it, or the sentence that stops it.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/ui/equipment_screen.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* WHOLE_NUMBERS = "Year, quantity, service interval and minimum hire are whole numbers.";
constexpr const char* AMOUNTS = "Rates are amounts such as 620.00, or left empty.";
constexpr const char* METER = "The hour meter reading, such as 6,412 or 6,412.5.";

// The send step picks the conversion by these two key lists. A new amount or whole-number field
// must be added to its list, or it is sent as plain text.
const char* const MONEY_KEYS[] = {"hour_rate_minor", "day_rate_minor", "week_rate_minor", "month_rate_minor",
                                  "deposit_minor", "internal_day_rate_minor", "replacement_minor",
                                  "their_day_rate_minor", "their_week_rate_minor", "their_month_rate_minor"};
const char* const WHOLE_KEYS[] = {"year", "qty_owned", "service_every_hours", "min_hire_days", "min_hours_per_day"};

// No amount shows as an empty box, while a stored zero is still formatted as an amount, so the two
// stay apart on the form.
std::string moneyText(const OptInt& cents) { return cents ? data::formatAmount(*cents) : ""; }

// Typed money: commas dropped, digits with at most two after the point; empty is none.
std::optional<OptInt> typedMoney(const std::string& typed) {
  std::string t;
  for (char c : typed) {
    if (c != ',') t += c;
  }
  t = base::trimmed(t);
  // The result has two layers: an outer none means the text is not an amount, an inner none means
  // the box was left empty. Callers must test the outer one before reading the inner.
  if (t.empty()) return OptInt();
  const auto point = t.find('.');
  const std::string whole = t.substr(0, point);
  const std::string part = point == std::string::npos ? "" : t.substr(point + 1);
  auto digits = [](const std::string& s) {
    // At most 13 digits are taken, which keeps the amount in cents well inside 64 bits.
    return !s.empty() && s.size() < 14 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  // Both sides of a point need digits: "1,620.50" and "620" pass, while "620.", ".5" and "6.205"
  // are refused. A minus sign is refused too, as it is not a digit.
  if (!digits(whole) || (point != std::string::npos && (part.size() > 2 || !digits(part)))) return std::nullopt;
  return OptInt(data::parseMoney(t));
}

// Gives every field the same five keys. Callers add options, note or locked to the object
// afterwards, and the send step reads key and value back from it.
json field(const char* key, const char* label, std::string value, const char* hint = "", const char* type = "text") {
  return {{"key", key}, {"label", label}, {"value", std::move(value)}, {"hint", hint}, {"type", type}};
}

// With `none` left null there is no empty choice; passing "" does add one, with a blank label, so
// the two are not the same.
json options(const std::vector<NamedRow>& rows, const char* none = nullptr) {
  json out = json::array();
  if (none) out.push_back({{"value", ""}, {"label", none}});
  for (const NamedRow& r : rows) out.push_back({{"value", r.id}, {"label", r.name}});
  return out;
}

}  // namespace

// Works in two passes. The first builds the fields from what is typed, or else from what is
// stored, and that is the whole answer unless `send` is set. The second walks those same fields to
// make the record, so a field that is not drawn is not sent unless it is filled in by hand after
// the loop. The first bad value ends it with an error and no request.
json equipmentEditorView(const state::StoreState& st, const json& a) {
  if (!st.ctx || !st.businessId()) return nullptr;
  // Without either permission the form is still given, only marked as not editable, as it is for a
  // retired item.
  const bool editor = data::hasPermission(st.currentStaff, "stock") || data::hasPermission(st.currentStaff, "estimates");
  const PlantScope scope{*st.businessId(), std::nullopt, std::nullopt, data::todayLocal(st.clock())};
  // `held` must live to the end of the function: `reg` refers into it and `row` points at one of
  // its rows.
  const auto held = heldEquipmentRegister(st.ctx->database, scope);
  const EquipmentRegisterView& reg = *held;
  const std::string id = args::textOr(a, "id");
  const EquipmentRow* row = nullptr;
  for (const EquipmentRow& r : reg.rows) {
    if (r.item.id == id) row = &r;
  }
  // An empty id means a new item; an id that is not among the register's rows gives null instead
  // of a blank form.
  if (!id.empty() && !row) return nullptr;
  Equipment stored;
  if (row) {
    stored = row->item;
  } else {
    // A new item is owned unless the page says hiredIn. A hired one starts on hire today, and both
    // kinds start at the first yard listed, if there is one.
    stored.owned = !args::flag(a, "hiredIn").value_or(false);
    if (!stored.owned) stored.onHireOn = scope.today;
    if (!reg.yards.empty()) stored.homeBranchId = reg.yards.front().id;
  }
  // The key is checked before it is read, because operator[] on a const json with a missing key is
  // undefined behaviour.
  const json& typed = a.contains("typed") && a["typed"].is_object() ? a["typed"] : json::object();
  auto value = [&](const char* key, const std::string& otherwise) {
    // Typed text wins even when it is empty, so a stored value the user has cleared stays cleared
    // when the form is drawn again.
    return typed.contains(key) && typed[key].is_string() ? typed[key].get<std::string>() : otherwise;
  };
  // Anything other than "counted" is taken as serial. The typed kind comes first, so changing the
  // choice redraws the form with the other set of fields.
  const std::string kind = value("kind", stored.kind) == "counted" ? "counted" : "serial";
  const bool counted = kind == "counted";
  auto num = [](const OptInt& v) { return v ? std::to_string(*v) : std::string(); };

  json fields = json::array();
  fields.push_back(field("fleet_no", "Fleet number", value("fleet_no", stored.fleetNo), "EX-01"));
  fields.push_back(field("name", "What it is", value("name", stored.name), "Excavator, 20 t"));
  json kindField = field("kind", "Kind", kind, "", "select");
  kindField["options"] = json::array({{{"value", "serial"}, {"label", "One machine, with a fleet number"}},
                                      {{"value", "counted"}, {"label", "Counted, such as scaffold tubes"}}});
  // The kind is marked locked while the stored row has anything out. A new item has no row and so
  // is never locked.
  kindField["locked"] = row && !row->where.out.empty();
  fields.push_back(kindField);
  if (counted) {
    fields.push_back(field("qty_owned", stored.owned ? "How many we own" : "How many are hired in",
                           value("qty_owned", std::to_string(stored.qtyOwned))));
  } else {
    fields.push_back(field("make", "Make", value("make", stored.make.value_or(""))));
    fields.push_back(field("model", "Model", value("model", stored.model.value_or(""))));
    fields.push_back(field("year", "Year", value("year", num(stored.year))));
    fields.push_back(field("serial_no", "Serial", value("serial_no", stored.serialNo.value_or(""))));
    fields.push_back(field("hours", "Hour meter", value("hours", formatTenths(stored.hoursTenths)), "Read off the machine"));
    fields.push_back(
        field("service_every_hours", "Service every, hours", value("service_every_hours", num(stored.serviceEveryHours)), "250"));
  }
  json yard = field("home_branch_id", "Home yard", value("home_branch_id", stored.homeBranchId.value_or("")), "", "select");
  yard["options"] = options(reg.yards);
  fields.push_back(yard);
  if (stored.owned) {
    std::vector<NamedRow> free;
    for (const AssetOption& o : reg.assets) {
      // Offers the assets not yet linked, plus the one linked to this item, so its present choice
      // stays in the list. On EX-01 an asset linked to EX-01 is kept and one linked to EX-02 is
      // left out. The stored fleet number is compared, not the typed one, so retyping it does not
      // drop the choice.
      if (!o.linkedTo || *o.linkedTo == stored.fleetNo) free.push_back({o.id, o.name});
    }
    json asset = field("fixed_asset_id", "Fixed asset", value("fixed_asset_id", stored.fixedAssetId.value_or("")), "", "select");
    asset["options"] = options(free, "Not linked");
    asset["note"] = "So the yard and the balance sheet describe the same machines. Add it to the fixed asset register "
                    "first if it is not there.";
    fields.push_back(asset);
    fields.push_back(field("hour_rate_minor", "An hour", value("hour_rate_minor", moneyText(stored.hourRateMinor))));
    fields.push_back(field("day_rate_minor", "A day", value("day_rate_minor", moneyText(stored.dayRateMinor))));
    fields.push_back(field("week_rate_minor", "A week", value("week_rate_minor", moneyText(stored.weekRateMinor))));
    fields.push_back(field("month_rate_minor", "A month", value("month_rate_minor", moneyText(stored.monthRateMinor))));
    fields.push_back(field("min_hire_days", "Minimum hire, days", value("min_hire_days", num(stored.minHireDays))));
    fields.push_back(field("deposit_minor", "Deposit", value("deposit_minor", moneyText(stored.depositMinor))));
    fields.push_back(field("internal_day_rate_minor", "To our own jobs, a day",
                           value("internal_day_rate_minor", moneyText(stored.internalDayRateMinor))));
    fields.push_back(field("replacement_minor", counted ? "Replacement value, each" : "Replacement value",
                           value("replacement_minor", moneyText(stored.replacementMinor)), "Charged if never returned"));
    if (!counted) {
      fields.push_back(field("charge_by_hours", "Hired out by the hour meter",
                             value("charge_by_hours", stored.chargeByHours ? "1" : ""), "", "tick"));
      // Follows the tick as typed, so ticking it brings up the least hours on the next drawing.
      // While it is off the field is not drawn, and its key is missing from the record.
      if (value("charge_by_hours", stored.chargeByHours ? "1" : "") == "1") {
        fields.push_back(field("min_hours_per_day", "Least hours charged a day",
                               value("min_hours_per_day", num(stored.minHoursPerDay)), "4"));
      }
    }
  } else {
    json from = field("supplier_id", "Hired from", value("supplier_id", stored.supplierId.value_or("")), "", "select");
    from["options"] = options(reg.suppliers, "");
    if (reg.suppliers.empty()) from["note"] = "Add the hire company under Suppliers first.";
    fields.push_back(from);
    fields.push_back(field("supplier_ref", "Their reference", value("supplier_ref", stored.supplierRef.value_or("")),
                           "Their fleet number"));
    fields.push_back(field("on_hire_on", "On hire from", value("on_hire_on", stored.onHireOn.value_or("")), "", "date"));
    fields.push_back(
        field("off_hire_due_on", "Off hire due", value("off_hire_due_on", stored.offHireDueOn.value_or("")), "", "date"));
    fields.push_back(field("their_day_rate_minor", "Their rate a day",
                           value("their_day_rate_minor", moneyText(stored.theirDayRateMinor)), "To check their invoice"));
    fields.push_back(field("their_week_rate_minor", "Their rate a week",
                           value("their_week_rate_minor", moneyText(stored.theirWeekRateMinor))));
    fields.push_back(field("their_month_rate_minor", "Their rate a month",
                           value("their_month_rate_minor", moneyText(stored.theirMonthRateMinor))));
  }
  fields.push_back(field("notes", "Notes", value("notes", stored.notes.value_or(""))));

  // The heading uses the stored fleet number and name, so it does not change while new ones are
  // being typed.
  json view{{"backLabel", "All equipment"},
            {"heading", row ? stored.fleetNo + ", " + stored.name
                            : std::string(stored.owned ? "Add equipment" : "Hired in from a supplier")},
            {"fields", fields},
            {"editable", editor && !stored.retired()},
            {"saveLabel", row ? "Save" : "Add it to the register"},
            {"version", stored.version}};
  if (!args::flag(a, "send").value_or(false)) return view;

  // What is sent: each field of the form as the save action reads it.
  // The version the form was opened at, so a save over someone else's since is refused.
  json record{{"id", row ? json(stored.id) : json(nullptr)},
              {"version", args::wholeField(a, "openedVersion").value_or(stored.version)},
              {"kind", kind},
              {"owned", stored.owned}};
  for (const json& f : fields) {
    const std::string key = f["key"];
    const std::string text = base::trimmed(f["value"].get<std::string>());
    // These two are handled after the loop: the meter is sent under another key, in tenths, and
    // the tick as true or false instead of text.
    if (key == "hours" || key == "charge_by_hours") continue;
    if (std::find(std::begin(WHOLE_KEYS), std::end(WHOLE_KEYS), key) != std::end(WHOLE_KEYS)) {
      // The limit of 15 digits keeps std::stoll from throwing on a number too large. "250" becomes
      // 250, an empty box becomes null, and "2.5" or "-1" stops the send.
      if (!text.empty() && (text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos)) {
        view["error"] = WHOLE_NUMBERS;
        return view;
      }
      record[key] = text.empty() ? json(nullptr) : json(std::stoll(text));
    } else if (std::find(std::begin(MONEY_KEYS), std::end(MONEY_KEYS), key) != std::end(MONEY_KEYS)) {
      const auto cents = typedMoney(text);
      if (!cents) {
        view["error"] = AMOUNTS;
        return view;
      }
      // The outer layer was tested above, so this looks at the inner one: an empty box is sent as
      // null, not as zero.
      record[key] = *cents ? json(**cents) : json(nullptr);
    } else {
      // Text, dates and chosen ids go trimmed but otherwise as they are; an empty one is sent as
      // "" and not as null.
      record[key] = text;
    }
  }
  // A counted item has no meter, service interval or charge by hours, so these are cleared
  // outright, also when a serial item has just been changed to counted.
  if (counted) {
    record["hours_tenths"] = nullptr;
    record["service_every_hours"] = nullptr;
    record["charge_by_hours"] = false;
  } else {
    // A serial item is one machine. The quantity box is not drawn for it, so the 1 has to be set
    // here.
    record["qty_owned"] = 1;
    const std::string meter = base::trimmed(value("hours", formatTenths(stored.hoursTenths)));
    const OptInt tenths = parseTenths(meter);
    // An empty meter is allowed and goes as null; only text that cannot be read as a reading stops
    // the send. A reading of 6,412.5 is sent as 64125.
    if (!meter.empty() && !tenths) {
      view["error"] = METER;
      return view;
    }
    record["hours_tenths"] = tenths ? json(*tenths) : json(nullptr);
    // Ownership is tested as well because the tick is not drawn for hired-in items, yet the typed
    // values may still hold a "1" for it.
    record["charge_by_hours"] = stored.owned && value("charge_by_hours", stored.chargeByHours ? "1" : "") == "1";
  }
  std::string fleet = base::trimmed(value("fleet_no", stored.fleetNo));
  // The capitals are for the sentence below only; the record keeps the fleet number as typed. The
  // cast to unsigned char is needed because std::toupper is undefined for negative values.
  for (char& c : fleet) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The record is the single argument, in the place where saveEquipmentAction reads it.
  view["request"] = {{"action", "saveEquipment"}, {"args", json::array({record})}};
  view["doneText"] = row ? "Saved." : fleet + " added to the register. Print its label from the register.";
  return view;
}

}  // namespace kestro::plant
