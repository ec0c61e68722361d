// Small readers shared by the books' screen views.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/typed_input.h"
#include "app/state/state.h"
#include "base/clock.h"

namespace kestro::books::screens {

// The text under `key`, or "" when it is missing or not text.
inline std::string screenText(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                          : std::string();
}

inline bool screenFlag(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

inline const nlohmann::json& screenObject(const nlohmann::json& args, const char* key) {
  static const nlohmann::json none = nlohmann::json::object();
  return args.is_object() && args.contains(key) && args[key].is_object() ? args[key] : none;
}

inline std::string baseCurrencyOf(const state::StoreState& st) {
  return st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
}

// Today on the clock the store runs on.
inline std::string screenToday(const state::StoreState& st) { return data::todayLocal(st.clock()); }

// A money figure as typed: blank is 0; a leading minus is kept when `signedAllowed`.
inline data::TypedReading typedAmount(std::string_view text, bool signedAllowed) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return data::TypedReading{0, {}};
  text.remove_prefix(start);
  if (signedAllowed && text.front() == '-') {
    data::TypedReading r = data::readMoneyText(text.substr(1));
    if (r) r.value = -*r.value;
    return r;
  }
  return data::readMoneyText(text);
}

}  // namespace kestro::books::screens
