#include <memory>
#include <mutex>

#include "app/plant/equipment_writes.h"
#include "app/plant/notes.h"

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

template <class View>
struct Held {
  std::mutex mutex;
  std::weak_ptr<data::DbHandle> db;
  std::string businessId;
  std::string today;
  DbMark mark;
  std::shared_ptr<const View> view;
};

// What `read` answers for the scope, kept while the database and the day stay as they were.
template <class View, class Read>
std::shared_ptr<const View> heldRead(Held<View>& held, const std::shared_ptr<data::DbHandle>& db,
                                     const PlantScope& scope, Read read) {
  // Marked before the read, so a write landing while it reads moves the mark past what is kept.
  const DbMark mark = markOf(*db);
  {
    std::lock_guard lock(held.mutex);
    const auto same = held.db.lock();
    if (same == db && held.businessId == scope.businessId && held.today == scope.today && held.mark == mark &&
        held.view) {
      return held.view;
    }
  }
  auto view = std::make_shared<const View>(read());
  std::lock_guard lock(held.mutex);
  held.db = db;
  held.businessId = scope.businessId;
  held.today = scope.today;
  held.mark = mark;
  held.view = view;
  return view;
}

}  // namespace

std::shared_ptr<const EquipmentRegisterView> heldEquipmentRegister(const std::shared_ptr<data::DbHandle>& db,
                                                                   const PlantScope& scope) {
  // Never destroyed: a store's thread may still ask as the program ends.
  static auto* held = new Held<EquipmentRegisterView>;
  return heldRead(*held, db, scope, [&] { return equipmentRegister(*db, scope); });
}

std::shared_ptr<const std::vector<DispatchView>> heldDispatchList(const std::shared_ptr<data::DbHandle>& db,
                                                                  const PlantScope& scope) {
  static auto* held = new Held<std::vector<DispatchView>>;  // never destroyed, as above
  return heldRead(*held, db, scope, [&] { return dispatchList(*db, scope); });
}

}  // namespace kestro::plant
