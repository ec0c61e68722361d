// A site note as a site phone or the owner's phone sends it through the relay (plant going out
// or coming back, an hour-meter reading, a signature for a note already written, a day of the
// site register), as the till checks and keeps it before anything is written, and the receipt
// that tells the phone what became of it. Money reaches the till only from the owner's phone: a
// site phone's amounts are kept as 0. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/phones/phone_roles.h"

namespace kestro::phones {

inline constexpr const char* SITE_NOTE_KIND = "kestro.site-note";
inline constexpr std::size_t SITE_NOTE_MOST_PHOTOS = 4;
inline constexpr std::size_t SITE_PHOTO_MOST_CHARS = 600000;
inline constexpr std::size_t SIGNATURE_MOST_STROKES = 80;
inline constexpr std::size_t SIGNATURE_MOST_POINTS = 500;
inline constexpr std::size_t SITE_NOTE_MOST_DISPATCH_LINES = 60;
// A note larger than this is not read: four photos at their most, a signature and the lines.
inline constexpr std::size_t SITE_NOTE_MAX_BYTES = 4 * 1024 * 1024;

using OptString = std::optional<std::string>;
using OptWhole = std::optional<std::int64_t>;

struct SitePhoto {
  OptString at;  // "YYYY-MM-DDTHH:MM", none when the phone gave no such time
  std::string data;  // base64 JPEG
  OptString caption;
};

struct SiteSignature {
  std::string by;
  std::string at;       // "YYYY-MM-DDTHH:MM"
  std::string strokes;  // the pad's strokes as compact JSON
};

struct SiteDispatchLine {
  std::string equipmentId;
  std::int64_t qty = 1;
  OptWhole hoursOutTenths;
  OptString fuel, condition;
};

struct SiteReturnLine {
  std::string dispatchLineId;
  std::int64_t qty = 0;
  std::int64_t qtyDamaged = 0;
  OptWhole hoursInTenths;
  OptString fuel, condition;
  bool toRepair = false;
  std::int64_t damageMinor = 0, fuelMinor = 0;
};

struct SiteRegisterLine {
  OptString employeeId, casualName, casualIdNo, gradeId;
  OptWhole billNo;
  std::int64_t hoursTenths = 0;
  std::int64_t overtimeTenths = 0;
};

// One note as kept: texts trimmed and cut, blanks as none. Only the members of its type are set.
struct SiteNote {
  std::string ref;         // the phone's own reference
  std::string recordedAt;  // "YYYY-MM-DDTHH:MM", the phone's local time
  OptString by;
  std::vector<SitePhoto> photos;
  std::optional<SiteSignature> signature;
  std::string type;  // dispatch, return, reading, received or register

  // dispatch
  std::string destKind;
  OptString customerId, contractId;
  OptWhole jobBill;
  OptString repairer, site, dueBackOn, driver, vehicle, receivedBy, notes;
  std::int64_t transportMinor = 0;
  std::vector<SiteDispatchLine> dispatchLines;
  // return (and received: its dispatch note)
  OptString dispatchId, collectedBy;
  std::vector<SiteReturnLine> returnLines;
  // reading
  OptString dispatchLineId;
  std::int64_t hoursTenths = 0;
  // register (its contract is `contractId`)
  OptString day;
  std::vector<SiteRegisterLine> registerLines;
};

struct SiteNoteCheck {
  bool ok = false;
  std::string error;
  std::optional<SiteNote> note;
};

// Checks a parsed note from a phone of `role`; the first fault found answers its sentence.
SiteNoteCheck checkSiteNote(const nlohmann::json& message, PhoneRole role);

// 1 to 64 ASCII letters, digits, underscores or hyphens: a note's reference or an id on it.
bool isSiteNoteId(const std::string& text);

struct SiteReceiptInput {
  OptString ref;
  OptString type;  // none when the note was refused before its type was read
  bool ok = false;
  OptString number;
  OptString reason;
  std::string nowIso;
};

// {kind, version, ref, type, status, number, reason, at}, compact.
std::string buildSiteReceipt(const SiteReceiptInput& in);

}  // namespace kestro::phones
