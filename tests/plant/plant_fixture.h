// A yard over a fresh database: the purchases fixture's business (today 2026-03-05 in Harare),
// with helpers that add register items as the form would, and dispatch and return notes as rows.
#pragma once

#include <string>
#include <vector>

#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "tests/stock/purchases_fixture.h"

namespace kestro::plant::testing {

// Lets a yard test build its state in two ways. Register items go through saveEquipment inside a
// transaction, so what that function refuses is refused here too; dispatch and return notes are
// inserted as plain rows, with no such step. Ids tie the helpers together: add gives the item's
// id, dispatch makes line ids from its note id, and giveBack takes such a line id. So an item is
// added first, then sent out, then given back.
class PlantTest : public stock::testing::PurchasesTest {
 protected:
  // The date is a literal, not read from a clock, and 'biz' is repeated in the SQL below, so a
  // change here must be made there too.
  PlantScope scope{"biz", std::string("branch"), std::string("owner"), "2026-03-05"};
  EquipmentService equipment{temp.db()};

  WriteResult save(const EquipmentInput& in) {
    return db().transaction([&](data::DbHandle& tx) { return saveEquipment(tx, scope, in); });
  }

  static EquipmentInput machine(const std::string& fleet, const std::string& name) {
    EquipmentInput in;
    in.fleetNo = fleet;
    in.name = name;
    in.kind = "serial";
    return in;
  }
  static EquipmentInput counted(const std::string& fleet, const std::string& name, std::int64_t qty) {
    EquipmentInput in;
    in.fleetNo = fleet;
    in.name = name;
    in.kind = "counted";
    in.qtyOwned = Typed::of(qty);
    return in;
  }
  // Saves and answers the stored item; fails the test on a refusal.
  Equipment add(const EquipmentInput& in) {
    const WriteResult r = save(in);
    EXPECT_TRUE(r.ok) << r.error;
    return *equipment.get(r.id);
  }

  struct Out {
    std::string equipmentId;
    std::int64_t qty = 1;
  };
  // A dispatch note with its lines, each line id "<note id>-<n>".
  void dispatch(const std::string& id, const std::string& number, const std::string& destKind,
                const std::string& outAt, const OptText& dueBack, const std::vector<Out>& lines,
                const OptText& customerId = std::nullopt) {
    db().run(
        "INSERT INTO dispatch_note (id, business_id, number, dest_kind, customer_id, site, out_at, due_back_on, status) "
        "VALUES (?1, 'biz', ?2, ?3, ?4, 'Km 14', ?5, ?6, 'open')",
        {id, number, destKind, customerId ? data::Value(*customerId) : data::null(), outAt,
         dueBack ? data::Value(*dueBack) : data::null()});
    // Numbering starts at 1, so the first line of note d1 is d1-1 and has sort 1.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      db().run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
               {id + "-" + std::to_string(i + 1), id, lines[i].equipmentId, static_cast<std::int64_t>(i + 1),
                lines[i].qty});
    }
  }
  // The return note names dispatch 'x', so only the line's dispatch_line_id leads back to what
  // went out. Both ids come from the line id alone, so a second call for the same line would
  // repeat them.
  void giveBack(const std::string& lineId, const std::string& equipmentId, std::int64_t qty) {
    const std::string rn = "r-" + lineId;
    db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES (?1, 'biz', ?1, 'x', "
             "'2026-03-04T10:00')",
             {rn});
    db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
             {rn + "-l", rn, lineId, equipmentId, qty});
  }

  EquipmentRegisterView reg() { return equipmentRegister(db(), scope); }
  // Answers a reference into the view, so keep the view in a variable: a row taken from a
  // temporary reg() dangles once that statement ends.
  const EquipmentRow& rowOf(const EquipmentRegisterView& v, const std::string& fleet) {
    for (const EquipmentRow& r : v.rows) {
      if (r.item.fleetNo == fleet) return r;
    }
    throw std::runtime_error("no row " + fleet);
  }
};

}  // namespace kestro::plant::testing
