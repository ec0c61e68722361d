// The error of the value helpers: a value that cannot be read or worked with, carrying one
// sentence for the user ("Invalid money value: abc").
#pragma once

#include <stdexcept>
#include <string>

namespace kestro::data {

class InvalidValue : public std::invalid_argument {
 public:
  explicit InvalidValue(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace kestro::data
