// The register's and bookings' store actions and the `equipment` service's reading methods. Each
// action reads the open business, its staff and branch, and runs the domain function of
// app/plant over the transaction's handle: a reading action gives null with no business open, a
// writing one "No business is open.". Each answers {ok: true, …} or {ok: false, error}.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <utility>
#include <vector>

#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::plant {

// equipmentRegister() → {rows, counts, alerts, assets, suppliers, yards, customers, contracts, destinations}.
nlohmann::json equipmentRegisterAction(state::Store& store, const nlohmann::json& args);
// equipmentDetail(equipment id) → {row, history, services, bookings} or null.
nlohmann::json equipmentDetailAction(state::Store& store, const nlohmann::json& args);
// saveEquipment(item as typed, its columns' names) → {ok, id}.
nlohmann::json saveEquipmentAction(state::Store& store, const nlohmann::json& args);
// recordEquipmentService(equipment id, {date, hoursTenths, notes}) → {ok}.
nlohmann::json recordEquipmentServiceAction(state::Store& store, const nlohmann::json& args);
// retireEquipment(equipment id, date, reason) → {ok}.
nlohmann::json retireEquipmentAction(state::Store& store, const nlohmann::json& args);
// equipmentBookings() → {bookings (open), out (outstanding lines)}.
nlohmann::json equipmentBookingsAction(state::Store& store, const nlohmann::json& args);
// saveBooking({id, equipmentId, qty, from, to, destKind, customerId, contractId, site, notes}) → {ok, id}.
nlohmann::json saveBookingAction(state::Store& store, const nlohmann::json& args);
// cancelBooking(booking id) → {ok}.
nlohmann::json cancelBookingAction(state::Store& store, const nlohmann::json& args);

// jobCostOptions() → [{contractId, label, bills [{number, title}]}], or null with no business open.
nlohmann::json jobCostOptionsAction(state::Store& store, const nlohmann::json& args);

// "equipment.<method>" for the reading methods, each held to the open business.
std::vector<std::pair<const char*, state::ServiceMethod>> equipmentServiceMethods();

}  // namespace kestro::plant
