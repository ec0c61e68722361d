// The failure type of the fiscal operations: its message is one complete sentence for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace kestro::fiscal {

class FiscalError : public std::runtime_error {
 public:
  explicit FiscalError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace kestro::fiscal
