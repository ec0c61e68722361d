// The equipment register: machines and counted items the business hires out or sends to its own
// sites, their services and bookings, and the movements (dispatch and return notes, losses) from
// which where each item is gets worked out every time; it is never stored.
//
// `EquipmentService` (the data service `equipment`) is plain SQL over the handle it was built on
// (the database or a transaction's handle, which must outlive it); building it does no work and it
// decides nothing. The free functions below are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/database.h"

namespace kestro::plant {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

struct Equipment {
  std::string id;
  std::string businessId;
  std::string fleetNo;
  std::string name;
  std::string kind = "serial";  // serial or counted
  OptText make;
  OptText model;
  OptInt year;
  OptText serialNo;
  bool owned = true;
  OptText fixedAssetId;
  OptText homeBranchId;
  std::int64_t qtyOwned = 1;
  OptInt hoursTenths;
  OptInt serviceEveryHours;
  OptInt lastServiceTenths;
  OptText lastServiceOn;
  OptInt hourRateMinor;
  OptInt dayRateMinor;
  OptInt weekRateMinor;
  OptInt monthRateMinor;
  OptInt minHireDays;
  OptInt depositMinor;
  OptInt internalDayRateMinor;
  OptInt replacementMinor;
  bool chargeByHours = false;
  OptInt minHoursPerDay;
  OptInt theirDayRateMinor;
  OptInt theirWeekRateMinor;
  OptInt theirMonthRateMinor;
  OptText supplierId;
  OptText supplierRef;
  OptText onHireOn;
  OptText offHireDueOn;
  OptText offHiredOn;
  std::string status = "active";  // active or retired
  OptText notes;
  OptText createdAt;
  OptText createdBy;
  std::int64_t version = 1;

  bool counted() const { return kind == "counted"; }
  bool retired() const { return status == "retired"; }
};

struct EquipmentServiceRow {
  std::string id;
  std::string equipmentId;
  std::string onDate;
  OptInt hoursTenths;
  OptText notes;
  OptText createdAt;
  OptText createdBy;
};

struct Booking {
  std::string id;
  std::string businessId;
  std::string equipmentId;
  std::int64_t qty = 1;
  std::string fromOn;
  std::string toOn;
  std::string destKind;  // customer, contract or other
  OptText customerId;
  OptText contractId;
  OptText site;
  OptText notes;
  std::string status = "booked";  // booked, dispatched or cancelled
  OptText dispatchId;
  OptText createdAt;
  OptText createdBy;

  bool open() const { return status == "booked"; }
};

struct DispatchNote {
  std::string id;
  std::string businessId;
  OptText branchId;
  std::string number;
  std::string destKind;  // customer, contract, repair or other
  OptText customerId;
  OptText contractId;
  OptText repairer;
  OptText site;
  std::string outAt;  // "YYYY-MM-DDTHH:MM"
  OptText dueBackOn;
  OptText driver;
  OptText vehicle;
  OptText receivedBy;
  OptText notes;
  std::string status = "open";
  OptText createdAt;
  OptText createdBy;
  std::int64_t transportMinor = 0;
  OptInt jobBill;
  OptText fromPhone, phoneRef, signedBy, signedAt, signature;
};

struct DispatchLine {
  std::string id;
  std::string dispatchId;
  std::string equipmentId;
  std::int64_t sort = 1;
  std::int64_t qty = 1;
  OptInt hoursOutTenths;
  OptText fuel;
  OptText condition;
};

struct ReturnNote {
  std::string id;
  std::string businessId;
  std::string number;
  std::string dispatchId;
  std::string backAt;
  OptText branchId, collectedBy, checkedBy, notes;
  std::int64_t transportMinor = 0;
  OptText fromPhone, phoneRef, signedBy, signature;
  OptText createdAt, createdBy;
};

struct ReturnLine {
  std::string id;
  std::string returnId;
  std::string dispatchLineId;
  std::string equipmentId;
  std::int64_t qty = 0;
  std::int64_t qtyDamaged = 0;
  OptInt hoursInTenths;
  bool toRepair = false;
  OptText fuel, condition;
  std::int64_t damageMinor = 0, fuelMinor = 0;
};

struct EquipmentLoss {
  std::string id;
  std::string equipmentId;
  std::string dispatchLineId;
  std::int64_t qty = 0;
  std::string onDate;
  OptText reason, fixedAssetId, entryId;
  std::string businessId;
};

// What a phone's fields set on a written note; a missing signer, time or signature keeps what is
// stored.
struct PhoneDetails {
  OptText fromPhone, ref, signedBy, signedAt, signature;
};

struct PhoneRefHit {
  std::string kind;  // dispatch, return or reading
  std::string id;
  OptText number;
};

struct PhotoRow {
  std::string id;
  std::string at;
  std::string data;
  OptText caption;
};

// Every movement of one business: notes newest `out_at` first (then number descending), lines
// by `sort`, return notes newest `back_at` first.
struct Movements {
  std::vector<DispatchNote> notes;
  std::vector<DispatchLine> lines;
  std::vector<ReturnLine> returns;
  std::vector<EquipmentLoss> losses;
  std::vector<ReturnNote> returnNotes;
};

struct NamedRow {
  std::string id;
  std::string name;
};

struct AssetOption {
  std::string id;
  std::string name;
  OptText linkedTo;  // fleet number of the item linked to it
};

class EquipmentService {
 public:
  explicit EquipmentService(data::DbHandle& db) : db_(db) {}

  std::vector<Equipment> list(const std::string& businessId);
  std::optional<Equipment> get(const std::string& id);
  std::optional<Equipment> byFleetNo(const std::string& businessId, const std::string& fleetNo);
  void insert(const Equipment& e);
  // False, and nothing written, when the stored version differs from `e.version` or the row is gone.
  bool update(const Equipment& e);
  // Raises the meter only: nothing changes when the stored meter is at or above `tenths`.
  void recordHours(const std::string& id, std::int64_t tenths);
  void insertService(const EquipmentServiceRow& s, const OptText& staffId);
  std::vector<EquipmentServiceRow> services(const std::string& equipmentId);
  Movements movements(const std::string& businessId);
  // --- Notes ---
  // "DN-" and one more than the highest number after the prefix, six digits.
  std::string nextDispatchNumber(const std::string& businessId);
  std::string nextReturnNumber(const std::string& businessId);
  void insertDispatch(const DispatchNote& n, const std::vector<DispatchLine>& lines, const OptText& staffId);
  void setDispatchStatus(const std::string& id, const std::string& status);
  std::optional<DispatchNote> dispatch(const std::string& id);
  // Every note of the business with all its columns, newest out first.
  std::vector<DispatchNote> dispatchNotes(const std::string& businessId);
  // Every return line of the business with all its columns.
  std::vector<ReturnLine> allReturnLines(const std::string& businessId);
  void insertReturn(const ReturnNote& n, const std::vector<ReturnLine>& lines, const OptText& staffId);
  // `table` is dispatch_note or return_note; nothing else is written to.
  void setPhoneDetails(std::string_view table, const std::string& id, const PhoneDetails& d);
  void signReceived(const std::string& dispatchId, const PhoneDetails& d);
  std::optional<PhoneRefHit> byPhoneRef(const std::string& businessId, const std::string& ref);
  void insertPhotos(const std::string& businessId, const std::string& ownerKind, const std::string& ownerId,
                    const std::vector<PhotoRow>& photos);
  std::vector<PhotoRow> photos(const std::string& ownerKind, const std::string& ownerId);
  std::map<std::string, std::int64_t> photoCounts(const std::string& businessId);
  std::vector<ReturnNote> returnNotes(const std::string& businessId);
  std::vector<ReturnLine> returnLines(const std::string& returnId);
  void insertLoss(const EquipmentLoss& loss, const OptText& staffId);

  // True when the item has ever been on a dispatch line.
  bool everDispatched(const std::string& equipmentId);

  std::vector<Booking> bookings(const std::string& businessId);
  std::optional<Booking> booking(const std::string& id);
  void saveBooking(const Booking& b, const OptText& staffId);

  // What the register's lists offer, each by name.
  std::vector<AssetOption> assets(const std::string& businessId);
  std::vector<NamedRow> suppliers(const std::string& businessId);
  std::vector<NamedRow> yards(const std::string& businessId);
  std::vector<NamedRow> customers(const std::string& businessId);
  std::vector<NamedRow> contracts(const std::string& businessId);
  // Whether a fixed asset is the business's and not disposed of.
  bool assetOpen(const std::string& businessId, const std::string& assetId);

 private:
  data::DbHandle& db_;
};

// --- Shared plant functions ---

bool isIsoMinute(std::string_view text);
bool isIsoDay(std::string_view text);
std::string localMinuteText(std::int64_t epochMs);
// "1,234.5" gives 12345; anything but digits with at most one decimal gives none.
OptInt parseTenths(std::string_view typed);
// 64120 gives "6,412", 64125 "6,412.5"; none gives "".
std::string formatTenths(const OptInt& tenths);
// "EQ:" followed by the fleet number.
std::string labelText(std::string_view fleetNo);
// Trimmed, a leading "EQ:" in any case dropped, trimmed again, upper-cased.
std::string fleetNoFromScan(std::string_view scanned);

// --- Where things are ---

struct OutstandingLine {
  const DispatchLine* line = nullptr;
  const DispatchNote* note = nullptr;
  std::int64_t outstanding = 0;
};
// The dispatch lines with something still out, in line order. Points into `m`, which must outlive it.
std::vector<OutstandingLine> outstandingLines(const Movements& m);

struct Where {
  std::vector<OutstandingLine> out;
  std::int64_t inYard = 0;
  std::string state;  // yard, hire, site, repair, other, retired or off_hired
};
Where equipmentWhere(const Equipment& e, const std::vector<OutstandingLine>& outstanding);

struct Tone {
  std::string_view tone;
  std::string_view text;
};
Tone equipmentStateLabel(std::string_view state);
// By a note's `dest_kind`: "On hire", "Our own site", "In for repair", "Elsewhere".
std::string_view destinationLabel(std::string_view destKind);

struct ServiceState {
  std::string tone;  // ok, warn or bad
  std::string text;
  std::int64_t tenthsLeft = 0;
};
std::optional<ServiceState> serviceDue(const Equipment& e);

struct PlantAlert {
  std::string id;
  std::string tone;
  std::string text;
};
// `destinations` gives each note id its destination name.
std::vector<PlantAlert> plantAlerts(const std::vector<Equipment>& items, const std::vector<OutstandingLine>& outstanding,
                                    const std::vector<std::pair<std::string, std::string>>& destinations,
                                    const std::string& today);

// --- Bookings ---

// The first clash of `qty` of `e` from `from` to `to` with what is out and booked, as a sentence;
// none when it can go. `leaveOut` is a booking not counted (the one being changed). A counted
// item is only looked at on the days where something of it begins, so a long booking costs no
// more than a short one.
OptText bookingConflict(const Equipment& e, std::int64_t qty, const std::string& from, const std::string& to,
                        const std::string& today, const std::vector<OutstandingLine>& outstanding,
                        const std::vector<Booking>& bookings, const OptText& leaveOut);

// The destination of a note or a booking, first failure as a sentence.
OptText checkDestination(std::string_view destKind, const OptText& customerId, const OptText& contractId,
                         const OptText& repairer, const OptText& site);

}  // namespace kestro::plant
