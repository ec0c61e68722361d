// The register's records as the pages read them: items and bookings by their column names,
// rows and views with camelCase members. Pure.
#pragma once

#include <nlohmann/json.hpp>

#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"

namespace kestro::plant {

nlohmann::json toJson(const Equipment& e);
nlohmann::json toJson(const Booking& b);
nlohmann::json toJson(const DispatchNote& n);
nlohmann::json toJson(const DispatchLine& l);
nlohmann::json toJson(const OutstandingLine& o);
nlohmann::json toJson(const EquipmentRow& r);
nlohmann::json toJson(const EquipmentRegisterView& v);
nlohmann::json toJson(const EquipmentDetail& d);
nlohmann::json toJson(const EquipmentServiceRow& s);
nlohmann::json toJson(const Movements& m);

// The item form's fields as sent: a number, a text of digits or nothing; anything else is bad.
Typed typedField(const nlohmann::json& object, const char* key);
EquipmentInput equipmentInputFrom(const nlohmann::json& given);

}  // namespace kestro::plant
