// The plant reads the contracting reports print: a period's site labour by contract, grade and
// bill; the data of a dispatch note's hire agreement; and a week of one site's registers. Each is a
// read over the handle it is given and writes nothing; each answers none when what it is asked
// for is not the business's (or a date given is not one), and lets a database error through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/plant/equipment.h"

namespace kestro::plant {

// Hours as days to one place: tenths of an hour in, tenths of a day out (hours ÷ 24, the half
// tenth rounded away from nothing).
std::int64_t hoursToDays(std::int64_t hoursTenths);
// The same days as every plant report writes them, to one place and grouped: 7200 gives "30",
// 2400120 gives "10,000.5".
std::string daysText(std::int64_t hoursTenths);

struct LabourRow {
  std::string contract;  // the contract's number
  std::string title;
  std::string grade;  // its name, "Grade" when the grade is gone, "No grade" when none
  std::optional<std::int64_t> billNo;
  std::int64_t days = 0;  // the different register days of the group
  std::int64_t hoursTenths = 0;
  std::int64_t overtimeTenths = 0;
  std::int64_t costMinor = 0;  // the lines' stored cost

  bool operator==(const LabourRow&) const = default;
};
struct LabourReport {
  std::string from;
  std::string to;
  std::vector<LabourRow> rows;  // by contract number, grade, then bill (none first)
  std::int64_t totalMinor = 0;
};
// The registers of the days from `from` to `to`, both included; none when either is not a date.
std::optional<LabourReport> labourReport(data::DbHandle& db, const std::string& businessId, const std::string& from,
                                         const std::string& to);

struct AgreementLine {
  DispatchLine line;
  Equipment equipment;
};
struct AgreementCustomer {
  std::string name;
  OptText vatNumber;
  OptText address;  // address line 1 and city joined by ", ", none when both are empty
};
struct HireAgreementData {
  DispatchNote note;
  std::vector<AgreementLine> lines;  // by sort; a line whose item is gone is left out
  std::int64_t depositMinor = 0;     // the note's deposits not refunded
  std::optional<AgreementCustomer> customer;
  bool sundaysFree = false;
};
// None when the note is not the business's.
std::optional<HireAgreementData> hireAgreementFor(data::DbHandle& db, const std::string& businessId,
                                                  const std::string& dispatchId);

struct WeekLine {
  std::string who;  // the employee ("Employee" when gone), or the casual ("Casual") and ", <ID number>"
  OptText grade;
  std::optional<std::int64_t> billNo;
  std::int64_t hoursTenths = 0;
  std::int64_t overtimeTenths = 0;
  std::int64_t costMinor = 0;

  bool operator==(const WeekLine&) const = default;
};
struct WeekDay {
  std::string day;
  OptText keptBy;
  OptText fromPhone;
  OptText notes;
  std::vector<WeekLine> lines;
};
struct SiteRegisterWeek {
  std::string contractNumber;
  std::string contractTitle;
  std::vector<WeekDay> days;  // the registers from the week's first day to six days later, by day
};
// None when the contract is not the business's or `weekStart` is not a date.
std::optional<SiteRegisterWeek> siteRegisterWeek(data::DbHandle& db, const std::string& businessId,
                                                 const std::string& contractId, const std::string& weekStart);

// The date `days` after a "YYYY-MM-DD" date (which must be one).
std::string datePlusDays(const std::string& date, int days);

}  // namespace kestro::plant
