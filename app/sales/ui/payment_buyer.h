// The Buyer dialog's logic: the list of buyers to attach to a fiscal tax invoice, and the check
// of a new buyer's details before they are stored.
//
// Pure functions of their arguments (a new buyer's id and time aside), thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"

namespace kestro::sales {

// The dialog's view: the active customers matching the search (a name containing it, lower-
// cased, or a TIN or VAT number containing it as typed), with their row texts, and the buyer
// attached now, if any.
nlohmann::json buyerDialogView(const std::vector<data::Customer>& customers, std::string_view search,
                               const std::optional<data::Customer>& attached);

struct NewBuyerForm {
  std::string name;
  std::string tin;
  std::string vatNumber;
  std::string address;
  std::string city;
  std::string phone;
};

struct NewBuyerCheck {
  std::optional<std::string> error;
  std::optional<data::Customer> customer;  // ready to store, when there is no error
};
NewBuyerCheck checkNewBuyer(const NewBuyerForm& form, const std::string& businessId, const std::string& now);

// The form's own texts (labels, placeholder, hint).
nlohmann::json newBuyerFormView();

}  // namespace kestro::sales
