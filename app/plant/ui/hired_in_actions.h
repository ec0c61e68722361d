// The store actions of plant hired in: the hired-in part of `hireList`, and entering the owner's
// invoice (`matchHireInInvoice`), each over the open business.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/plant/hired_in.h"
#include "app/state/store.h"

namespace kestro::plant {

// An entry as the pages read it: camelCase members, the item and its invoices by column names.
nlohmann::json toJson(const HiredInEntry& e);

// hireList() → {hires, hiredIn}, or null with no business open. The hires to customers are not
// worked here yet: `hires` is empty.
nlohmann::json hireListAction(state::Store& store, const nlohmann::json& args);
// matchHireInInvoice(equipment id, {date, reference, netMinor, vatMinor, supplierVatNumber})
// → {ok, id, differenceMinor (or null)} or {ok false, error}.
nlohmann::json matchHireInInvoiceAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::plant
