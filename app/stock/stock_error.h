// The refusal of a stock operation, carrying one sentence for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace kestro::stock {

class StockError : public std::runtime_error {
 public:
  explicit StockError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace kestro::stock
