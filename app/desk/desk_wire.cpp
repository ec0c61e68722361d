/*
 * Walks a JSON value recursively in two directions. Decoding replaces tagged objects with plain
 * JSON, while encoding copies the value and wraps an object whose own member would be read as a
 * tag. Nothing is shared between calls, and the given value is left unchanged.
 */
#include "app/desk/desk_wire.h"

#include <nlohmann/json.hpp>

namespace kestro::desk {

using nlohmann::json;

namespace {

constexpr const char* TAG = "$wire";
// A value nested deeper than this is not decoded further; the envelope's own size limit keeps
// such a request small, and this keeps it from running the counter out of stack.
constexpr int DEPTH_LIMIT = 64;

json decode(const json& value, int depth);

json decodeMembers(const json& object, int depth) {
  json out = json::object();
  for (const auto& [key, member] : object.items()) out[key] = decode(member, depth + 1);
  return out;
}

json decode(const json& value, int depth) {
  // Only the part below the limit turns into null; the rest of the value is still decoded.
  if (depth > DEPTH_LIMIT) return nullptr;
  if (value.is_array()) {
    json out = json::array();
    for (const auto& member : value) out.push_back(decode(member, depth + 1));
    return out;
  }
  if (!value.is_object()) return value;
  const auto tag = value.find(TAG);
  if (tag == value.end() || !tag->is_string()) return decodeMembers(value, depth);
  const std::string& kind = tag->get_ref<const std::string&>();
  const auto v = value.find("v");
  if (kind == "undefined") return nullptr;
  if (kind == "date" && v != value.end() && v->is_string()) return *v;
  if (kind == "set" && v != value.end() && v->is_array()) return decode(*v, depth);
  // Goes straight to the members: decoding the inner object as a value would take its own "$wire"
  // member for a tag.
  if (kind == "object" && v != value.end() && v->is_object()) return decodeMembers(*v, depth);
  if (kind == "map" && v != value.end() && v->is_array()) {
    json pairs = json::array();
    bool textKeys = true;
    for (const auto& pair : *v) {
      // One pair of the wrong shape ends the map reading, and the whole object is decoded as an
      // ordinary one, its tag included.
      if (!pair.is_array() || pair.size() != 2) return decodeMembers(value, depth);
      json key = decode(pair[0], depth + 1);
      textKeys = textKeys && key.is_string();
      pairs.push_back(json::array({std::move(key), decode(pair[1], depth + 1)}));
    }
    // An empty map has no key that fails the test, so it becomes {}. When a text key comes twice,
    // the later pair wins.
    if (!textKeys) return pairs;
    json out = json::object();
    for (auto& pair : pairs) out[pair[0].get<std::string>()] = std::move(pair[1]);
    return out;
  }
  return decodeMembers(value, depth);
}

json encode(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& member : value) out.push_back(encode(member));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  for (const auto& [key, member] : value.items()) out[key] = encode(member);
  // Checked after the members are encoded, so wrapping adds one layer: {"$wire":"x"} becomes
  // {"$wire":"object","v":{"$wire":"x"}}.
  if (out.contains(TAG)) return json{{TAG, "object"}, {"v", std::move(out)}};
  return out;
}

}  // namespace

json toWire(const json& value) { return encode(value); }
json fromWire(const json& value) { return decode(value, 0); }

}  // namespace kestro::desk
