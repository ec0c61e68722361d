// ASCII case folding for protocol tokens (schemes, host names, header and charset names): the
// one copy host_net and the host's commands share. Bytes outside A-Z, UTF-8 included, are kept
// as they are, whatever the C locale. Header only, so host_net needs nothing from host.
#pragma once

#include <string>
#include <string_view>

namespace kestro::host {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kestro::host
