#include "app/state/action_args.h"

#include <cmath>
#include <limits>

namespace kestro::state::args {

using nlohmann::json;

const json& at(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

bool given(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && !object[key].is_null();
}

std::optional<std::string> text(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return textValue(object[key]);
}

std::string textOr(const json& object, const char* key, std::string otherwise) {
  auto t = text(object, key);
  return t ? *t : std::move(otherwise);
}

std::optional<std::string> textValue(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<bool> flag(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return flagValue(object[key]);
}

std::optional<bool> flagValue(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (auto n = whole(v); n && (*n == 0 || *n == 1)) return *n == 1;
  if (v.is_string()) {
    const auto s = v.get<std::string>();
    if (s == "1" || s == "0") return s == "1";
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole(const json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 is the first double beyond int64; every double below it in magnitude that has no
    // fraction converts exactly.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> wholeField(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return whole(object[key]);
}

bool fractional(const json& value) { return value.is_number() && !whole(value); }

stock::StockScope stockScope(const StoreState& state) {
  stock::StockScope scope;
  scope.businessId = state.businessId();
  const LoadedContext& loaded = state.loaded();
  if (loaded.branch && !loaded.branch->id.empty()) {
    scope.branchId = loaded.branch->id;
  } else if (state.ctx && state.ctx->existing && !state.ctx->existing->branchId.empty()) {
    scope.branchId = state.ctx->existing->branchId;
  }
  if (state.currentStaff) scope.staffId = state.currentStaff->id;
  if (state.ctx) scope.device = state.ctx->device;
  return scope;
}

}  // namespace kestro::state::args
