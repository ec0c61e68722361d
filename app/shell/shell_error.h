// A refusal or failure of the shell's operations; `what()` is the sentence for the user.
#pragma once

#include <stdexcept>

namespace kestro::shell {

class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestro::shell
