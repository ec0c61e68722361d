/*
 * Moves equipment, its service history, bookings and dispatch movements between the database and
 * plain structs, and supplies the pick lists that go with them. Equipment and booking reads share
 * one column list and one row reader per table, while writes bind values by position, so column
 * order matters throughout. Equipment rows carry a version that update() checks and recordHours()
 * also raises, which is how a stale edit gets noticed. The list methods are limited to one
 * business; get(), booking() and services() go by id alone. No method here begins a transaction,
 * so a caller that needs several calls to stand or fall together has to hold one.
 */
#include <utility>

#include "app/plant/equipment.h"

namespace kestro::plant {

namespace {

using data::Row;
using data::Value;

// An absent value becomes SQL NULL. A present but empty string, or a present zero, is stored as it
// is, so "not set" and "set to nothing" stay apart.
Value sqlOpt(const OptText& v) { return v ? Value(*v) : data::null(); }
Value sqlOpt(const OptInt& v) { return v ? Value(*v) : data::null(); }

// Used by the SELECTs and by insert(), 40 columns with id first and version last. A new column
// also needs a line in readEquipment, a value in equipmentValues at the same place, and renumbered
// parameters in both insert() and update().
constexpr const char* EQUIPMENT_COLUMNS =
    "id, business_id, fleet_no, name, kind, make, model, year, serial_no, owned, fixed_asset_id, "
    "home_branch_id, qty_owned, hours_tenths, service_every_hours, last_service_tenths, last_service_on, "
    "hour_rate_minor, day_rate_minor, week_rate_minor, month_rate_minor, min_hire_days, deposit_minor, "
    "internal_day_rate_minor, replacement_minor, charge_by_hours, min_hours_per_day, their_day_rate_minor, "
    "their_week_rate_minor, their_month_rate_minor, supplier_id, supplier_ref, on_hire_on, off_hire_due_on, "
    "off_hired_on, status, notes, created_at, created_by, version";

// Reads by column name, so the order of the SELECT does not matter here. NULLs in columns the
// struct holds as plain values are replaced by defaults, and saving the item afterwards writes
// those defaults back.
Equipment readEquipment(const Row& r) {
  Equipment e;
  e.id = r.text("id");
  e.businessId = r.optText("business_id").value_or("");
  e.fleetNo = r.text("fleet_no");
  e.name = r.text("name");
  // Anything other than "counted", NULL included, reads as "serial", so the rest of the code has
  // two kinds to deal with.
  e.kind = r.optText("kind") == std::optional<std::string>("counted") ? "counted" : "serial";
  e.make = r.optText("make");
  e.model = r.optText("model");
  e.year = r.optInteger("year");
  e.serialNo = r.optText("serial_no");
  // A row with no value here counts as owned, and one with no quantity below counts as a single
  // item.
  e.owned = r.optInteger("owned").value_or(1) != 0;
  e.fixedAssetId = r.optText("fixed_asset_id");
  e.homeBranchId = r.optText("home_branch_id");
  e.qtyOwned = r.optInteger("qty_owned").value_or(1);
  e.hoursTenths = r.optInteger("hours_tenths");
  e.serviceEveryHours = r.optInteger("service_every_hours");
  e.lastServiceTenths = r.optInteger("last_service_tenths");
  e.lastServiceOn = r.optText("last_service_on");
  e.hourRateMinor = r.optInteger("hour_rate_minor");
  e.dayRateMinor = r.optInteger("day_rate_minor");
  e.weekRateMinor = r.optInteger("week_rate_minor");
  e.monthRateMinor = r.optInteger("month_rate_minor");
  e.minHireDays = r.optInteger("min_hire_days");
  e.depositMinor = r.optInteger("deposit_minor");
  e.internalDayRateMinor = r.optInteger("internal_day_rate_minor");
  e.replacementMinor = r.optInteger("replacement_minor");
  e.chargeByHours = r.optInteger("charge_by_hours").value_or(0) != 0;
  e.minHoursPerDay = r.optInteger("min_hours_per_day");
  e.theirDayRateMinor = r.optInteger("their_day_rate_minor");
  e.theirWeekRateMinor = r.optInteger("their_week_rate_minor");
  e.theirMonthRateMinor = r.optInteger("their_month_rate_minor");
  e.supplierId = r.optText("supplier_id");
  e.supplierRef = r.optText("supplier_ref");
  e.onHireOn = r.optText("on_hire_on");
  e.offHireDueOn = r.optText("off_hire_due_on");
  e.offHiredOn = r.optText("off_hired_on");
  // As with kind, an unknown or missing status falls back, here to "active"; an item is retired
  // just when the column says so exactly.
  e.status = r.optText("status") == std::optional<std::string>("retired") ? "retired" : "active";
  e.notes = r.optText("notes");
  e.createdAt = r.optText("created_at");
  e.createdBy = r.optText("created_by");
  // A NULL version reads as 1, matching the COALESCE in update(), so a row without a version can
  // still be saved.
  e.version = r.optInteger("version").value_or(1);
  return e;
}

// Every column after id, in EQUIPMENT_COLUMNS order.
data::Params equipmentValues(const Equipment& e) {
  // 38 values, with version left out because insert() writes 1 and update() works out the next one
  // in SQL. insert() puts the id in front, making these ?2 to ?39; update() uses them as ?1 to ?38
  // and adds the id and version behind. The two booleans are stored as 1 or 0.
  return {e.businessId, e.fleetNo, e.name, e.kind, sqlOpt(e.make), sqlOpt(e.model), sqlOpt(e.year), sqlOpt(e.serialNo),
          e.owned ? 1 : 0, sqlOpt(e.fixedAssetId), sqlOpt(e.homeBranchId), e.qtyOwned, sqlOpt(e.hoursTenths),
          sqlOpt(e.serviceEveryHours), sqlOpt(e.lastServiceTenths), sqlOpt(e.lastServiceOn), sqlOpt(e.hourRateMinor),
          sqlOpt(e.dayRateMinor), sqlOpt(e.weekRateMinor), sqlOpt(e.monthRateMinor), sqlOpt(e.minHireDays), sqlOpt(e.depositMinor),
          sqlOpt(e.internalDayRateMinor), sqlOpt(e.replacementMinor), e.chargeByHours ? 1 : 0, sqlOpt(e.minHoursPerDay),
          sqlOpt(e.theirDayRateMinor), sqlOpt(e.theirWeekRateMinor), sqlOpt(e.theirMonthRateMinor), sqlOpt(e.supplierId),
          sqlOpt(e.supplierRef), sqlOpt(e.onHireOn), sqlOpt(e.offHireDueOn), sqlOpt(e.offHiredOn), e.status, sqlOpt(e.notes),
          sqlOpt(e.createdAt), sqlOpt(e.createdBy)};
}

// Missing text in the plain string fields, the dates among them, comes back as an empty string, so
// it can no longer be told from text stored empty. A missing quantity counts as 1 and a missing
// status as "booked".
Booking readBooking(const Row& r) {
  Booking b;
  b.id = r.text("id");
  b.businessId = r.optText("business_id").value_or("");
  b.equipmentId = r.optText("equipment_id").value_or("");
  b.qty = r.optInteger("qty").value_or(1);
  b.fromOn = r.optText("from_on").value_or("");
  b.toOn = r.optText("to_on").value_or("");
  b.destKind = r.optText("dest_kind").value_or("");
  b.customerId = r.optText("customer_id");
  b.contractId = r.optText("contract_id");
  b.site = r.optText("site");
  b.notes = r.optText("notes");
  b.status = r.optText("status").value_or("booked");
  b.dispatchId = r.optText("dispatch_id");
  b.createdAt = r.optText("created_at");
  b.createdBy = r.optText("created_by");
  return b;
}

// For the two booking SELECTs. saveBooking() spells out its own columns, so a new one has to be
// added there as well, in both statements.
constexpr const char* BOOKING_COLUMNS =
    "id, business_id, equipment_id, qty, from_on, to_on, dest_kind, customer_id, contract_id, site, notes, "
    "status, dispatch_id, created_at, created_by";

// The query must take the business as ?1 and return columns called id and name; contracts() uses
// an alias to meet this.
std::vector<NamedRow> named(data::DbHandle& db, std::string_view sql, const std::string& businessId) {
  std::vector<NamedRow> out;
  for (const Row& r : db.query(sql, {businessId})) out.push_back({r.text("id"), r.text("name")});
  return out;
}

}  // namespace

std::vector<Equipment> EquipmentService::list(const std::string& businessId) {
  std::vector<Equipment> out;
  // The id settles the order of rows that share a fleet number, so the list comes out the same on
  // each read.
  for (const Row& r : db_.query(std::string("SELECT ") + EQUIPMENT_COLUMNS +
                                    " FROM equipment WHERE business_id = ?1 ORDER BY fleet_no, id",
                                {businessId})) {
    out.push_back(readEquipment(r));
  }
  return out;
}

std::optional<Equipment> EquipmentService::get(const std::string& id) {
  const auto r = db_.queryOne(std::string("SELECT ") + EQUIPMENT_COLUMNS + " FROM equipment WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return readEquipment(*r);
}

// Upper-casing both sides makes "ex1" find "EX1". SQLite's built-in UPPER changes ASCII letters
// alone, so accented letters must match in case.
std::optional<Equipment> EquipmentService::byFleetNo(const std::string& businessId, const std::string& fleetNo) {
  const auto r = db_.queryOne(std::string("SELECT ") + EQUIPMENT_COLUMNS +
                                  " FROM equipment WHERE business_id = ?1 AND UPPER(fleet_no) = UPPER(?2)",
                              {businessId, fleetNo});
  if (!r) return std::nullopt;
  return readEquipment(*r);
}

// The version in e is ignored: a new row starts at 1.
void EquipmentService::insert(const Equipment& e) {
  data::Params values = equipmentValues(e);
  // The id goes in front so the values line up with EQUIPMENT_COLUMNS and the numbered parameters.
  values.insert(values.begin(), e.id);
  db_.run(std::string("INSERT INTO equipment (") + EQUIPMENT_COLUMNS +
              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
              "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, ?38, ?39, 1)",
          values);
}

// Saves the whole row, but just if it is still at the version the caller read. If two callers both
// read version 4, the first save matches and moves the row to 5; the second finds no row at 4,
// changes nothing and gets false. An id that no longer exists gives false too. The caller's copy
// keeps its old version, so it must be read again before another save.
bool EquipmentService::update(const Equipment& e) {
  data::Params values = equipmentValues(e);
  values.push_back(e.id);
  values.push_back(e.version);
  const auto result = db_.run(
      "UPDATE equipment SET business_id = ?1, fleet_no = ?2, name = ?3, kind = ?4, make = ?5, model = ?6, "
      "year = ?7, serial_no = ?8, owned = ?9, fixed_asset_id = ?10, home_branch_id = ?11, qty_owned = ?12, "
      "hours_tenths = ?13, service_every_hours = ?14, last_service_tenths = ?15, last_service_on = ?16, "
      "hour_rate_minor = ?17, day_rate_minor = ?18, week_rate_minor = ?19, month_rate_minor = ?20, "
      "min_hire_days = ?21, deposit_minor = ?22, internal_day_rate_minor = ?23, replacement_minor = ?24, "
      "charge_by_hours = ?25, min_hours_per_day = ?26, their_day_rate_minor = ?27, their_week_rate_minor = ?28, "
      "their_month_rate_minor = ?29, supplier_id = ?30, supplier_ref = ?31, on_hire_on = ?32, "
      "off_hire_due_on = ?33, off_hired_on = ?34, status = ?35, notes = ?36, created_at = ?37, created_by = ?38, "
      "version = COALESCE(version, 1) + 1 WHERE id = ?39 AND COALESCE(version, 1) = ?40",
      values);
  return result.rowsAffected == 1;
}

// The meter reading can only go up here. With 1200 stored (120.0 hours), 1150 or 1200 changes
// nothing and 1250 replaces it; a row with no reading takes whatever is given. Raising the version
// matters because update() writes hours_tenths too: an edit begun before this reading is refused
// instead of putting the old hours back.
void EquipmentService::recordHours(const std::string& id, std::int64_t tenths) {
  db_.run(
      "UPDATE equipment SET hours_tenths = ?2, version = COALESCE(version, 1) + 1 "
      "WHERE id = ?1 AND (hours_tenths IS NULL OR hours_tenths < ?2)",
      {id, tenths});
}

// Adds to the history alone. The last service fields on the equipment row are untouched and have
// to be saved through update(). The time comes from the database handle and the author from
// staffId, not from the created fields in s.
void EquipmentService::insertService(const EquipmentServiceRow& s, const OptText& staffId) {
  db_.run(
      "INSERT INTO equipment_service (id, equipment_id, on_date, hours_tenths, notes, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {s.id, s.equipmentId, s.onDate, sqlOpt(s.hoursTenths), sqlOpt(s.notes), data::nowIso(db_), sqlOpt(staffId)});
}

// Latest service first; created_at orders services that share a date.
std::vector<EquipmentServiceRow> EquipmentService::services(const std::string& equipmentId) {
  std::vector<EquipmentServiceRow> out;
  for (const Row& r : db_.query(
           "SELECT id, equipment_id, on_date, hours_tenths, notes, created_at, created_by FROM equipment_service "
           "WHERE equipment_id = ?1 ORDER BY on_date DESC, created_at DESC",
           {equipmentId})) {
    // Filled by position, so the order here must follow the fields of EquipmentServiceRow.
    out.push_back({r.text("id"), r.text("equipment_id"), r.optText("on_date").value_or(""), r.optInteger("hours_tenths"),
                   r.optText("notes"), r.optText("created_at"), r.optText("created_by")});
  }
  return out;
}

// Loads the business's whole movement history as five flat lists, which the caller joins through
// the ids. Columns are read by index, so a change to a SELECT list must be matched in the numbers
// of its callback. The five statements run one after another; for lists that agree while others
// are writing, the caller has to hold a read transaction.
Movements EquipmentService::movements(const std::string& businessId) {
  Movements m;
  db_.queryEach(
      "SELECT id, business_id, branch_id, number, dest_kind, customer_id, contract_id, repairer, site, out_at, "
      "due_back_on, driver, vehicle, received_by, notes, status, created_at, created_by FROM dispatch_note "
      "WHERE business_id = ?1 ORDER BY out_at DESC, number DESC",
      {businessId}, [&](const data::RowCursor& c) {
        // Copies the text out of the cursor so the note keeps its own after the cursor moves on.
        // NULL stays an absent value, and fields that need a plain string add their default below.
        auto text = [&](int i) { return c.optText(i) ? OptText(std::string(*c.optText(i))) : OptText(); };
        DispatchNote n;
        n.id = std::string(c.text(0));
        n.businessId = text(1).value_or("");
        n.branchId = text(2);
        n.number = std::string(c.text(3));
        n.destKind = text(4).value_or("");
        n.customerId = text(5);
        n.contractId = text(6);
        n.repairer = text(7);
        n.site = text(8);
        n.outAt = text(9).value_or("");
        n.dueBackOn = text(10);
        n.driver = text(11);
        n.vehicle = text(12);
        n.receivedBy = text(13);
        n.notes = text(14);
        n.status = text(15).value_or("open");
        n.createdAt = text(16);
        n.createdBy = text(17);
        m.notes.push_back(std::move(n));
      });
  // Lines are tied to the business through their dispatch note. Sorting by line position first
  // mixes the notes: for A sent before B, two lines each, the order is A1, B1, A2, B2. Within one
  // note the lines still come in their own order.
  db_.queryEach(
      "SELECT l.id, l.dispatch_id, l.equipment_id, l.sort, l.qty, l.hours_out_tenths, l.fuel, l.condition "
      "FROM dispatch_line l JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = ?1 "
      "ORDER BY l.sort, n.out_at, l.id",
      {businessId}, [&](const data::RowCursor& c) {
        auto text = [&](int i) { return c.optText(i) ? OptText(std::string(*c.optText(i))) : OptText(); };
        DispatchLine l;
        l.id = std::string(c.text(0));
        l.dispatchId = std::string(c.text(1));
        l.equipmentId = text(2).value_or("");
        l.sort = c.optInteger(3).value_or(1);
        // A missing quantity counts as 0 here, so the line adds nothing to a total, whereas a
        // booking without one counts as 1.
        l.qty = c.optInteger(4).value_or(0);
        l.hoursOutTenths = c.optInteger(5);
        l.fuel = text(6);
        l.condition = text(7);
        m.lines.push_back(std::move(l));
      });
  // Return lines are limited to the business through their return note. There is no ORDER BY, so
  // callers must not rely on the order; the same goes for the losses below.
  db_.queryEach(
      "SELECT r.id, r.return_id, r.dispatch_line_id, r.equipment_id, r.qty, r.qty_damaged, r.hours_in_tenths, "
      "r.to_repair FROM return_line r JOIN return_note n ON n.id = r.return_id WHERE n.business_id = ?1",
      {businessId}, [&](const data::RowCursor& c) {
        ReturnLine r;
        r.id = std::string(c.text(0));
        r.returnId = std::string(c.text(1));
        r.dispatchLineId = std::string(c.text(2));
        r.equipmentId = c.optText(3) ? std::string(*c.optText(3)) : std::string();
        r.qty = c.optInteger(4).value_or(0);
        r.qtyDamaged = c.optInteger(5).value_or(0);
        r.hoursInTenths = c.optInteger(6);
        r.toRepair = c.optInteger(7).value_or(0) != 0;
        m.returns.push_back(std::move(r));
      });
  db_.queryEach(
      "SELECT id, equipment_id, dispatch_line_id, qty, on_date FROM equipment_loss WHERE business_id = ?1",
      {businessId}, [&](const data::RowCursor& c) {
        // Filled by position: id, equipment, dispatch line, quantity, date. Missing text becomes
        // empty and a missing quantity 0.
        m.losses.push_back({std::string(c.text(0)), c.optText(1) ? std::string(*c.optText(1)) : std::string(),
                            c.optText(2) ? std::string(*c.optText(2)) : std::string(), c.optInteger(3).value_or(0),
                            c.optText(4) ? std::string(*c.optText(4)) : std::string()});
      });
  db_.queryEach(
      "SELECT id, business_id, number, dispatch_id, back_at FROM return_note WHERE business_id = ?1 "
      "ORDER BY back_at DESC, number DESC",
      {businessId}, [&](const data::RowCursor& c) {
        // Unlike the helper of the same name above, this one turns NULL into an empty string, so a
        // return note with no dispatch has an empty id there.
        auto text = [&](int i) { return c.optText(i) ? std::string(*c.optText(i)) : std::string(); };
        m.returnNotes.push_back({text(0), text(1), text(2), text(3), text(4)});
      });
  return m;
}

// True once the item has been on any dispatch line, whether or not it has come back. LIMIT 1 lets
// the search stop at the first one found.
bool EquipmentService::everDispatched(const std::string& equipmentId) {
  return db_.queryOne("SELECT 1 AS one FROM dispatch_line WHERE equipment_id = ?1 LIMIT 1", {equipmentId})
      .has_value();
}

// Bookings of every status are included, so callers filter for the ones they need. Those starting
// on the same day come in the order they were made.
std::vector<Booking> EquipmentService::bookings(const std::string& businessId) {
  std::vector<Booking> out;
  for (const Row& r : db_.query(std::string("SELECT ") + BOOKING_COLUMNS +
                                    " FROM equipment_booking WHERE business_id = ?1 ORDER BY from_on, created_at, id",
                                {businessId})) {
    out.push_back(readBooking(r));
  }
  return out;
}

std::optional<Booking> EquipmentService::booking(const std::string& id) {
  const auto r =
      db_.queryOne(std::string("SELECT ") + BOOKING_COLUMNS + " FROM equipment_booking WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return readBooking(*r);
}

// Updates the booking if its id exists and inserts it if not. An update leaves the business, the
// equipment, the creation time and the creator as first stored, so a booking cannot be moved to
// another item this way, and staffId counts for new bookings alone.
void EquipmentService::saveBooking(const Booking& b, const OptText& staffId) {
  const auto changed = db_.run(
      "UPDATE equipment_booking SET qty = ?2, from_on = ?3, to_on = ?4, dest_kind = ?5, customer_id = ?6, "
      "contract_id = ?7, site = ?8, notes = ?9, status = ?10, dispatch_id = ?11 WHERE id = ?1",
      {b.id, b.qty, b.fromOn, b.toOn, b.destKind, sqlOpt(b.customerId), sqlOpt(b.contractId), sqlOpt(b.site), sqlOpt(b.notes),
       b.status, sqlOpt(b.dispatchId)});
  // SQLite counts a matched row even when its values stay the same, so saving an unchanged booking
  // stops here and does not go on to insert a duplicate id.
  if (changed.rowsAffected > 0) return;
  // A creation time already in b is kept; otherwise the current time is used.
  db_.run(
      "INSERT INTO equipment_booking (id, business_id, equipment_id, qty, from_on, to_on, dest_kind, customer_id, "
      "contract_id, site, notes, status, dispatch_id, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      {b.id, b.businessId, b.equipmentId, b.qty, b.fromOn, b.toOn, b.destKind, sqlOpt(b.customerId), sqlOpt(b.contractId),
       sqlOpt(b.site), sqlOpt(b.notes), b.status, sqlOpt(b.dispatchId), b.createdAt ? Value(*b.createdAt) : Value(data::nowIso(db_)),
       sqlOpt(staffId)});
}

// Assets not yet disposed of, with the fleet number of the equipment linked to them. If two items
// point at one asset, the one sorting first is given; with none, linked is absent. Assets already
// linked stay in the list, so the caller decides whether to offer them.
std::vector<AssetOption> EquipmentService::assets(const std::string& businessId) {
  std::vector<AssetOption> out;
  for (const Row& r : db_.query(
           "SELECT a.id AS id, a.description AS name, "
           "(SELECT e.fleet_no FROM equipment e WHERE e.fixed_asset_id = a.id AND e.business_id = a.business_id "
           "ORDER BY e.fleet_no LIMIT 1) AS linked FROM fixed_asset a "
           "WHERE a.business_id = ?1 AND a.disposed_on IS NULL ORDER BY a.description, a.id",
           {businessId})) {
    out.push_back({r.text("id"), r.text("name"), r.optText("linked")});
  }
  return out;
}

std::vector<NamedRow> EquipmentService::suppliers(const std::string& businessId) {
  // A missing active flag counts as active, so such suppliers stay on the list; customers()
  // follows the same rule.
  return named(db_, "SELECT id, name FROM supplier WHERE business_id = ?1 AND COALESCE(active, 1) = 1 ORDER BY name, id",
               businessId);
}

std::vector<NamedRow> EquipmentService::yards(const std::string& businessId) {
  return named(db_, "SELECT id, name FROM branch WHERE business_id = ?1 ORDER BY name, id", businessId);
}

std::vector<NamedRow> EquipmentService::customers(const std::string& businessId) {
  return named(db_, "SELECT id, name FROM customer WHERE business_id = ?1 AND COALESCE(active, 1) = 1 ORDER BY name, id",
               businessId);
}

std::vector<NamedRow> EquipmentService::contracts(const std::string& businessId) {
  // Number and title are joined into one name, such as "C12 Depot". The COALESCE keeps contracts
  // with no status: NULL NOT IN (...) is NULL in SQL, which WHERE treats as no match, so they
  // would drop out without it.
  return named(db_,
               "SELECT id, number || ' ' || title AS name FROM contract WHERE business_id = ?1 "
               "AND COALESCE(status, '') NOT IN ('cancelled', 'final') ORDER BY number, id",
               businessId);
}

// Applies the same conditions as assets(), so an asset offered there passes here until it is
// disposed of. An unknown id and an asset of another business both give false. Keep the two
// queries in step.
bool EquipmentService::assetOpen(const std::string& businessId, const std::string& assetId) {
  return db_.queryOne("SELECT 1 AS one FROM fixed_asset WHERE id = ?1 AND business_id = ?2 AND disposed_on IS NULL",
                      {assetId, businessId})
      .has_value();
}

}  // namespace kestro::plant
