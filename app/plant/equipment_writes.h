// The register's writes and reads as domain functions over a handle: saving an item, recording
// its service, taking it out of the register, booking it and cancelling a booking, and the
// register and an item's detail. A write is given the transaction's handle and does every check
// inside it, so what it checks is what it writes; the store actions add only their rules and
// audit, and a phone's note can call the same function. A refusal is a sentence in the result and
// leaves nothing written by the function.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/plant/equipment.h"

namespace kestro::plant {

// Where a write works: the open business, the till's branch, the current staff and the shop's day.
struct PlantScope {
  std::string businessId;
  OptText branchId;
  OptText staffId;
  std::string today;
};

struct WriteResult {
  bool ok = false;
  std::string id;
  std::string error;

  static WriteResult refused(std::string sentence) { return {false, "", std::move(sentence)}; }
  static WriteResult done(std::string id = "") { return {true, std::move(id), ""}; }
};

// A number as typed: not given, a whole number, or something else (a fraction, a word).
struct Typed {
  bool given = false;
  bool whole = true;
  std::int64_t value = 0;

  static Typed none() { return {}; }
  static Typed of(std::int64_t v) { return {true, true, v}; }
  static Typed bad() { return {true, false, 0}; }
  OptInt opt() const { return given && whole ? OptInt(value) : std::nullopt; }
};

// The item form as typed. Texts are as typed (trimmed here); an empty text is none.
struct EquipmentInput {
  OptText id;
  std::int64_t version = 0;
  std::string fleetNo;
  std::string name;
  std::string kind;
  OptText make, model, serialNo;
  Typed year;
  bool owned = true;
  OptText fixedAssetId;
  OptText homeBranchId;
  Typed qtyOwned;
  Typed hoursTenths;
  Typed serviceEveryHours;
  Typed hourRateMinor, dayRateMinor, weekRateMinor, monthRateMinor;
  Typed minHireDays;
  Typed depositMinor;
  Typed internalDayRateMinor;
  OptText supplierId, supplierRef, onHireOn, offHireDueOn;
  OptText notes;
  Typed replacementMinor;
  bool chargeByHours = false;
  Typed minHoursPerDay;
  Typed theirDayRateMinor, theirWeekRateMinor, theirMonthRateMinor;
};

WriteResult saveEquipment(data::DbHandle& tx, const PlantScope& scope, const EquipmentInput& in);
WriteResult recordEquipmentService(data::DbHandle& tx, const PlantScope& scope, const std::string& equipmentId,
                                   const std::string& date, const Typed& hoursTenths, const OptText& notes);
WriteResult retireEquipment(data::DbHandle& tx, const PlantScope& scope, const std::string& equipmentId,
                            const std::string& date, const OptText& reason);

struct BookingInput {
  OptText id;
  std::string equipmentId;
  Typed qty;
  std::string from;
  std::string to;
  std::string destKind;
  OptText customerId, contractId, site, notes;
};
WriteResult saveBooking(data::DbHandle& tx, const PlantScope& scope, const BookingInput& in);
WriteResult cancelBooking(data::DbHandle& tx, const PlantScope& scope, const std::string& bookingId);

// --- Reads ---

struct EquipmentRow {
  Equipment item;
  Where where;
  std::optional<ServiceState> service;  // active items only
  OptText dueBack;
  bool overdue = false;
};

struct RegisterCounts {
  std::int64_t yard = 0, hire = 0, site = 0, repair = 0, overdue = 0;
};

// Owns the movements its rows point into; moving it keeps them valid.
struct EquipmentRegisterView {
  Movements movements;
  std::vector<OutstandingLine> outstanding;
  std::vector<EquipmentRow> rows;
  RegisterCounts counts;
  std::vector<PlantAlert> alerts;
  std::vector<AssetOption> assets;
  std::vector<NamedRow> suppliers, yards, customers, contracts;
  std::vector<std::pair<std::string, std::string>> destinations;  // note id, where it went
};

EquipmentRegisterView equipmentRegister(data::DbHandle& db, const PlantScope& scope);
// The same register, kept from the last read while nothing has been written to the database
// since (here or by another connection) and the day is the same: a screen asked again on each
// keystroke of its search then filters what was read rather than reading every note again.
std::shared_ptr<const EquipmentRegisterView> heldEquipmentRegister(const std::shared_ptr<data::DbHandle>& db,
                                                                   const PlantScope& scope);
// The destination name of a note, from the register's lists.
std::string destinationName(const DispatchNote& n, const std::vector<NamedRow>& customers,
                            const std::vector<NamedRow>& contracts);

struct HistoryEntry {
  const DispatchNote* note = nullptr;
  const DispatchLine* line = nullptr;
  std::string destination;
  std::vector<std::pair<const ReturnLine*, const ReturnNote*>> returns;
  std::int64_t lost = 0;
  std::int64_t outstanding = 0;
};

struct EquipmentDetail {
  EquipmentRow row;
  std::vector<HistoryEntry> history;  // newest out first
  std::vector<EquipmentServiceRow> services;
  std::vector<Booking> bookings;  // open ones
};
// None when the item is not the business's. Points into `view`, which must outlive it.
std::optional<EquipmentDetail> equipmentDetail(data::DbHandle& db, const PlantScope& scope,
                                               const EquipmentRegisterView& view, const std::string& equipmentId);

}  // namespace kestro::plant
