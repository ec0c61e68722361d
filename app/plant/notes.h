// Dispatch and return notes, and write-offs of what never came back: the writes that move
// equipment, each a domain function over the transaction's handle so that a phone's note can be
// written through the same checks as one typed at the counter, and the reads of the notes'
// screen. A note is never changed once written; the phone fields and a later signature are the
// only columns set afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"

namespace kestro::plant {

struct PhonePhoto {
  std::string at;
  std::string data;  // base64 JPEG
  OptText caption;
};

// Where a note came from when a phone made or signed it.
struct PhoneOrigin {
  std::string label;
  OptText ref;
  OptText signedBy;
  OptText signedAt;
  OptText signature;  // the strokes as JSON text
  std::vector<PhonePhoto> photos;
};

struct DispatchLineInput {
  std::string equipmentId;
  Typed qty;
  Typed hoursOutTenths;
  OptText fuel;
  OptText condition;
};

struct DispatchInput {
  std::string destKind;
  OptText customerId, contractId, repairer, site;
  std::string outAt;
  OptText dueBackOn;
  OptText driver, vehicle, receivedBy, notes;
  OptText bookingId;
  Typed transportMinor;
  OptInt jobBill;
  std::vector<DispatchLineInput> lines;
  std::optional<PhoneOrigin> phone;
};

struct ReturnLineInput {
  std::string dispatchLineId;
  Typed qty;
  Typed qtyDamaged;
  Typed hoursInTenths;
  OptText fuel;
  OptText condition;
  bool toRepair = false;
  Typed damageMinor;
  Typed fuelMinor;
};

struct ReturnInput {
  std::string dispatchId;
  std::string backAt;
  OptText collectedBy, checkedBy, notes, repairer;
  Typed transportMinor;
  std::vector<ReturnLineInput> lines;
  std::optional<PhoneOrigin> phone;
};

struct NoteResult {
  bool ok = false;
  std::string error;
  std::string id;
  std::string number;
  OptText repairNumber;  // a return whose damaged went straight to repair

  static NoteResult refused(std::string sentence) {
    NoteResult r;
    r.error = std::move(sentence);
    return r;
  }
};

NoteResult createDispatch(data::DbHandle& tx, const PlantScope& scope, const DispatchInput& in);
NoteResult createReturn(data::DbHandle& tx, const PlantScope& scope, const ReturnInput& in);

struct WriteOffInput {
  std::string date;
  Typed qty;
  OptText reason;
};

struct WriteOffResult {
  bool ok = false;
  std::string error;
  struct Asset {
    std::string description;
    bool whole = false;
    std::int64_t costMinor = 0;
    std::int64_t lossMinor = 0;
  };
  std::optional<Asset> asset;
  bool notInRegister = false;
};

// Lowers the count owned and, for an owned item linked to the fixed asset register, splits the
// part written off from its asset and disposes of it with its journal, all in `tx`.
WriteOffResult writeOffEquipment(data::DbHandle& tx, const PlantScope& scope, const std::string& dispatchLineId,
                                 const WriteOffInput& in);

// --- Reads ---

struct DispatchLineView {
  DispatchLine line;
  std::optional<Equipment> equipment;
  std::int64_t back = 0;
  std::int64_t lost = 0;
  std::int64_t outstanding = 0;
};

struct ReturnView {
  ReturnNote note;
  std::vector<ReturnLine> lines;
};

struct DispatchView {
  DispatchNote note;
  std::string destination;
  std::vector<DispatchLineView> lines;
  std::vector<ReturnView> returns;  // newest back first
  bool overdue = false;
};

// Every note of the business, newest out first.
std::vector<DispatchView> dispatchList(data::DbHandle& db, const PlantScope& scope);
// The same list, kept from the last read while nothing has been written since (here or by another
// connection) and the day is the same, as `heldEquipmentRegister` keeps the register.
std::shared_ptr<const std::vector<DispatchView>> heldDispatchList(const std::shared_ptr<data::DbHandle>& db,
                                                                  const PlantScope& scope);

struct NotePhoto {
  std::string id;
  std::string src;  // a data address of the JPEG
  std::string at;
  OptText caption;
};
// The photographs of a dispatch note, return note or reading, oldest first; one whose data is not
// base64 is left out rather than put into an address.
std::vector<NotePhoto> notePhotos(data::DbHandle& db, const std::string& businessId, const std::string& ownerKind,
                                  const std::string& ownerId);

// The signing pad's strokes as one SVG path, `height` pixels high: empty text when there is no
// text or it is not JSON. Only points that are pairs of whole numbers on the pad are written.
std::string signatureSvg(std::string_view strokesJson, int height = 60);
// The same drawing's path data alone, for a screen that lays the drawing out itself (the pages'
// policy refuses the style attribute of markup); none where signatureSvg gives empty text.
std::optional<std::string> signaturePath(std::string_view strokesJson);

}  // namespace kestro::plant
