#include <memory>
#include <mutex>

#include "app/plant/equipment_writes.h"

namespace kestro::plant {

namespace {

// What the database is as of a moment: rows changed on this connection (written, or in a
// transaction rolled back since) and commits made by any other connection to the file. Either
// moving means the register may read differently; neither moving means it cannot.
struct DbMark {
  std::int64_t changes = -1;
  std::int64_t otherCommits = -1;
  bool operator==(const DbMark&) const = default;
};

DbMark markOf(data::DbHandle& db) {
  DbMark m;
  db.queryEach("SELECT total_changes()", {}, [&](const data::RowCursor& r) { m.changes = r.integer(0); });
  db.queryEach("PRAGMA data_version", {}, [&](const data::RowCursor& r) { m.otherCommits = r.integer(0); });
  return m;
}

struct Held {
  std::weak_ptr<data::DbHandle> db;
  std::string businessId;
  std::string today;
  DbMark mark;
  std::shared_ptr<const EquipmentRegisterView> view;
};

}  // namespace

std::shared_ptr<const EquipmentRegisterView> heldEquipmentRegister(const std::shared_ptr<data::DbHandle>& db,
                                                                   const PlantScope& scope) {
  static std::mutex mutex;
  static auto* held = new Held;  // never destroyed: a store's thread may still ask as the program ends
  // Marked before the read, so a write landing while it reads moves the mark past what is kept.
  const DbMark mark = markOf(*db);
  {
    std::lock_guard lock(mutex);
    const auto same = held->db.lock();
    if (same == db && held->businessId == scope.businessId && held->today == scope.today && held->mark == mark &&
        held->view) {
      return held->view;
    }
  }
  auto view = std::make_shared<const EquipmentRegisterView>(equipmentRegister(*db, scope));
  std::lock_guard lock(mutex);
  *held = Held{db, scope.businessId, scope.today, mark, view};
  return view;
}

}  // namespace kestro::plant
