// What a hire costs, worked out from its dispatch and return notes each time it is asked for and
// never stored until it is invoiced: the days a hire runs, how they are priced, a machine hired by
// the hour meter, and what the next invoice of a customer's note would hold. Times are the shop's
// own clock to the minute, "YYYY-MM-DDTHH:MM", worked on their wall-clock values as if they were
// UTC, so no time-zone or clock change moves a count; days between two days run noon to noon.
//
// `HireService` (the data service `hire`) is plain SQL over the handle it was built on, which must
// outlive it; building it does no work and it decides nothing. The pricing functions are pure;
// `recordMeterReading` and `saveHireTerms` are domain writes over a transaction's handle, so a
// phone's reading goes through the same checks as one typed at the counter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/hire_deposits.h"
#include "app/plant/notes.h"

namespace kestro::plant {

struct HireRates {
  OptInt dayMinor, weekMinor, monthMinor, hourMinor;
  OptInt minDays;
  bool byHours = false;
  OptInt minHoursPerDay;
};
HireRates hireRatesOf(const Equipment& e);

// --- Time on the shop's wall clock ---

// Minutes from 1970-01-01T00:00 of a "YYYY-MM-DDTHH:MM" (or a day, at its midnight); none when
// it is neither.
std::optional<std::int64_t> wallMinutes(std::string_view at);
// The "YYYY-MM-DDTHH:MM" of a count of wall minutes.
std::string wallMinuteText(std::int64_t minutes);
// The days after `fromDay` and before `toDay` (each the day part of a time) that are Sundays.
std::int64_t sundaysBetween(std::string_view fromDay, std::string_view toDay);
// Every 24 hours from `outAt`, with an hour's grace, never below 1 (below 0 with whole days
// only); nothing run is 0.
std::int64_t hireDays(std::string_view outAt, std::string_view endAt, bool wholeDaysOnly, bool sundaysFree);

// --- Pricing ---

struct PricedHire {
  bool priced = false;
  std::int64_t amountMinor = 0;
  std::string text;
};
// Hours run (tenths) over `days`, never below the least hours a day; unpriced without an hour rate.
PricedHire hourMeterCharge(std::int64_t hoursRunTenths, std::int64_t days, const HireRates& rates);

// A part of a dispatch line's quantity with its own end.
struct HireSegment {
  std::int64_t qty = 0;
  std::string toAt;
  bool stillOut = false;  // out on an interim invoice: whole days only
  OptInt hoursRunTenths;
};

struct LineHire {
  std::int64_t amountMinor = 0;
  std::string text;
  std::int64_t days = 0;
  OptText unpriced;  // why it could not be priced
};
LineHire lineHireCharge(std::string_view outAt, const std::vector<HireSegment>& segments, const HireRates& rates,
                        bool sundaysFree);

// --- Stored rows ---

struct MeterReading {
  std::string id;
  std::string businessId;
  std::string equipmentId;
  std::string dispatchLineId;
  std::string readAt;
  std::int64_t hoursTenths = 0;
  OptText notes;
  OptText fromPhone;
  OptText phoneRef;
};

struct HireInvoiceRow {
  std::string id;
  std::string dispatchId;
  std::int64_t number = 0;
  std::string kind;  // interim or final
  std::string toAt;
  OptText saleId;
  std::int64_t netMinor = 0;
  std::int64_t vatMinor = 0;
  OptText entryId;  // the hire journal
  std::string businessId;
};

struct HireInvoiceLineRow {
  std::string id;
  std::string invoiceId;
  std::string kind;
  std::string sourceId;
  std::string description;
  std::int64_t amountMinor = 0;
  OptInt hireToDateMinor;
};

// An owner's invoice for plant hired in (hired_in.h).
struct HireInInvoiceRow {
  std::string id;
  std::string businessId;
  std::string equipmentId;
  std::string invoiceDate;
  OptText reference;
  std::int64_t netMinor = 0;
  std::int64_t vatMinor = 0;
  OptInt expectedMinor;
  OptText documentId;
  OptText createdAt;
  OptText createdBy;
};

// Everything of one dispatch note that its charges are worked from.
struct HireNoteData {
  DispatchNote note;
  std::vector<DispatchLine> lines;            // by sort
  // The items on its lines, shared with every build worked from it rather than copied into each.
  std::vector<std::shared_ptr<const Equipment>> equipment;
  std::vector<ReturnNote> returns;            // oldest back first
  std::vector<ReturnLine> returnLines;
  std::vector<EquipmentLoss> losses;
  std::vector<HireInvoiceRow> invoices;       // by to_at, then number
  std::vector<HireInvoiceLineRow> invoiceLines;
  std::vector<MeterReading> readings;         // by read_at

  const Equipment* item(const std::string& equipmentId) const;
  std::shared_ptr<const Equipment> sharedItem(const std::string& equipmentId) const;
};

class HireService {
 public:
  explicit HireService(data::DbHandle& db) : db_(db) {}

  // Readings of the business ordered by read time.
  std::vector<MeterReading> readings(const std::string& businessId);
  void insertReading(const MeterReading& r, const OptText& staffId);
  std::set<std::string> sundaysFree(const std::string& businessId);
  bool hasSundaysFree(const std::string& customerId);
  void saveTerms(const std::string& businessId, const std::string& customerId, bool sundaysFree);
  // None when the note is not the business's.
  std::optional<HireNoteData> noteData(const std::string& businessId, const std::string& dispatchId);
  // The business's owner invoices for plant hired in, oldest `invoice_date` first.
  std::vector<HireInInvoiceRow> hireInInvoices(const std::string& businessId);
  // Writes the row with `created_at` now and `created_by` the staff member.
  void insertHireIn(const HireInInvoiceRow& row, const OptText& staffId);
  // The business's deposits by `received_on`, then `created_at`.
  std::vector<HireDeposit> deposits(const std::string& businessId);
  std::optional<HireDeposit> deposit(const std::string& id);
  // Writes the deposit with `created_at` now and `created_by` the staff member.
  void insertDeposit(const HireDeposit& d, const OptText& staffId);
  // Writes what changes as a deposit is applied or paid back: applied, applied sale, refunded,
  // refunded on, refund entry and status.
  void updateDeposit(const HireDeposit& d);
  // The business's hire invoices by `to_at`, then number, and every line of them.
  std::vector<HireInvoiceRow> invoices(const std::string& businessId);
  std::vector<HireInvoiceLineRow> invoiceLines(const std::string& businessId);
  // Writes the invoice with `created_at` now and `created_by` the staff member, and its lines.
  void insertInvoice(const HireInvoiceRow& invoice, const std::vector<HireInvoiceLineRow>& lines,
                     const OptText& staffId);

 private:
  data::DbHandle& db_;
};

// --- The next invoice ---

struct HireCharge {
  std::string kind;  // hire, transport, damage, fuel or loss
  std::string sourceId;
  std::string description;
  std::int64_t amountMinor = 0;
  OptInt hireToDateMinor;
};

struct HireBuildLine {
  DispatchLine line;
  // Never null: a line is built only for an item that could be found. A yard's list holds
  // tens of thousands of lines over a few hundred items, so each points at its item.
  std::shared_ptr<const Equipment> equipment;
  std::int64_t back = 0;
  std::int64_t lost = 0;
  std::int64_t stillOut = 0;
  LineHire hire;
  std::int64_t invoicedMinor = 0;
  std::shared_ptr<const MeterReading> lastReading;  // none when it was never read while out
};

struct HireInvoiceBuild {
  std::string kind = "interim";
  OptText toAt;
  std::vector<HireBuildLine> lines;
  std::vector<HireCharge> charges;
  std::int64_t netMinor = 0;
  std::vector<std::string> unpriced;
  std::vector<std::string> notes;

  static HireInvoiceBuild refused(std::string sentence);
};

std::vector<HireSegment> lineSegments(const HireNoteData& d, const DispatchLine& line, const std::string& toAt,
                                      std::string_view kind);
HireInvoiceBuild buildHireInvoice(const HireNoteData& d, const std::string& toAt, std::string_view kind,
                                  bool sundaysFree);
// A charge's description as an invoice line carries it: at most 120 bytes, never splitting a
// character.
std::string cutDescription(std::string text);
// When everything on the note was back or written off; none while some is still out.
OptText settledAt(const HireNoteData& d);

struct PreparedInvoice {
  OptText refusal;
  HireInvoiceBuild build;
};
// The next invoice to the end of `day`, or without one to when everything is back. `nowMinute`
// is the shop's present minute.
PreparedInvoice prepareHireInvoice(const HireNoteData& d, const OptText& day, bool sundaysFree,
                                   const std::string& nowMinute);

// The invoice a customer's note would get to the end of `day`; none when the note is missing or
// not a customer's, a refusal as a build with its sentence as the one unpriced line.
std::optional<HireInvoiceBuild> hirePreview(data::DbHandle& db, const PlantScope& scope, const std::string& dispatchId,
                                            const std::string& day, const std::string& nowMinute);

// --- Writes ---

struct MeterReadingInput {
  std::string readAt;
  Typed hoursTenths;
  OptText notes;
  std::optional<PhoneOrigin> phone;
};
// Checks and writes the reading, its photographs and the item's meter in `tx`; a refusal writes
// nothing.
WriteResult recordMeterReading(data::DbHandle& tx, const PlantScope& scope, const std::string& dispatchLineId,
                               const MeterReadingInput& in, const std::string& nowMinute);
WriteResult saveHireTerms(data::DbHandle& tx, const PlantScope& scope, const std::string& customerId,
                          bool sundaysFree);

}  // namespace kestro::plant
