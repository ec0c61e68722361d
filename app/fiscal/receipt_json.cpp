/*
 * Builds, searches, writes and parses a JSON tree whose objects keep their members in insertion
 * order and whose numbers stay text. Parsing runs through nlohmann's SAX events: TreeBuilder keeps
 * a stack of open containers and hangs each finished value on the one above it. Writing walks the
 * tree recursively and appends to a single string, without spaces or line breaks.
 */
#include "app/fiscal/receipt_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/fiscal/decimal.h"

namespace kestro::fiscal {

JsonValue JsonValue::boolean(bool v) {
  JsonValue j;
  j.kind_ = Kind::Bool;
  j.scalar_ = v ? "true" : "false";
  return j;
}

// The text is later written out unquoted and is not checked here, so the caller must pass a valid
// JSON number.
JsonValue JsonValue::number(std::string text) {
  JsonValue j;
  j.kind_ = Kind::Number;
  j.scalar_ = std::move(text);
  return j;
}

JsonValue JsonValue::integer(std::int64_t v) { return number(std::to_string(v)); }

JsonValue JsonValue::string(std::string v) {
  JsonValue j;
  j.kind_ = Kind::String;
  j.scalar_ = std::move(v);
  return j;
}

JsonValue JsonValue::array() {
  JsonValue j;
  j.kind_ = Kind::Array;
  return j;
}

JsonValue JsonValue::object() {
  JsonValue j;
  j.kind_ = Kind::Object;
  return j;
}

// Replaces the value of a key already present without moving it: setting "a" to 3 in {"a":1,"b":2}
// gives {"a":3,"b":2}. A new key goes to the end. Whatever kind the value had, it becomes an
// object.
JsonValue& JsonValue::set(std::string key, JsonValue value) {
  kind_ = Kind::Object;
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = std::move(value);
      return m.second;
    }
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

// Skips the search that `set` makes, so it suits keys known to be new. A repeated key would be
// written twice, while `find` would return the first.
JsonValue& JsonValue::add(std::string key, JsonValue value) {
  kind_ = Kind::Object;
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

// Null means either that the key is absent or that this value is not an object.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  // Casting const away is allowed here because this overload is only called on a non-const object.
  return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
}

JsonValue& JsonValue::push(JsonValue value) {
  kind_ = Kind::Array;
  items_.push_back(std::move(value));
  return items_.back();
}

std::optional<std::string> JsonValue::stringAt(std::string_view key) const {
  const JsonValue* v = find(key);
  // No conversion takes place: a number or a null under the key counts as no string.
  if (!v || v->kind_ != Kind::String) return std::nullopt;
  return v->scalar_;
}

std::optional<std::int64_t> JsonValue::scaledAt(std::string_view key, int scale) const {
  const JsonValue* v = find(key);
  // Amounts are accepted both as JSON numbers and as quoted text. The characters are handed on as
  // they are, so no binary floating-point value comes in between.
  if (!v || (v->kind_ != Kind::Number && v->kind_ != Kind::String)) return std::nullopt;
  return scaledOfDecimal(v->scalar_, scale);
}

std::string jsonQuoted(std::string_view text) {
  // Plain printable ASCII needs no escaping (the common case: keys, codes, numbers as text);
  // anything else goes through nlohmann, which also mends invalid UTF-8.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes of multi-byte UTF-8 fail this test whether char is signed or not: they are either
    // negative or above 0x7F. Empty text passes and gives a pair of quotes.
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (plain) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
  }
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

void JsonValue::writeTo(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
    case Kind::Number:
      out += scalar_;
      return;
    case Kind::String:
      out += jsonQuoted(scalar_);
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : items_) {
        if (!first) out += ',';
        first = false;
        item.writeTo(out);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members_) {
        if (!first) out += ',';
        first = false;
        out += jsonQuoted(key);
        out += ':';
        value.writeTo(out);
      }
      out += '}';
      return;
    }
  }
}

std::string JsonValue::write() const {
  std::string out;
  writeTo(out);
  return out;
}

namespace {

// Builds a JsonValue tree from nlohmann's SAX events, keeping each float's raw token.
class TreeBuilder : public nlohmann::json::json_sax_t {
 public:
  bool null() override { return put(JsonValue::null()); }
  bool boolean(bool v) override { return put(JsonValue::boolean(v)); }
  bool number_integer(number_integer_t v) override { return put(JsonValue::integer(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    return put(JsonValue::number(std::to_string(v)));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    // The token is stored as it was read, so 1.50 is written back as 1.50 and not as 1.5.
    return put(JsonValue::number(raw));
  }
  bool string(string_t& v) override { return put(JsonValue::string(v)); }
  // JSON text has no binary values; returning false would stop the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // The container grows inside its own frame and joins its parent only when it closes.
    stack_.push_back(Frame{JsonValue::object(), {}});
    return true;
  }
  bool key(string_t& k) override {
    // The key waits in the object's frame until `put` receives its value, which may be a whole
    // nested container.
    stack_.back().key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    stack_.push_back(Frame{JsonValue::array(), {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  std::optional<JsonValue> result() {
    if (failed_ || !done_ || !stack_.empty()) return std::nullopt;
    return std::move(root_);
  }

 private:
  struct Frame {
    JsonValue value;
    std::string key;
  };

  // With no container open, the value is the root. Inside an object it goes through `set`, so the
  // last of several equal keys wins at the place of the first: {"a":1,"b":2,"a":3} reads as
  // {"a":3,"b":2}.
  bool put(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.isObject()) {
      top.value.set(std::move(top.key), std::move(v));
      top.key.clear();
    } else {
      top.value.push(std::move(v));
    }
    return true;
  }

  bool close() {
    JsonValue v = std::move(stack_.back().value);
    // The frame must be popped before `put`, or the container would be added to itself. For
    // {"a":[1]}, closing the array leaves the object on top, which takes it under "a"; closing the
    // object leaves the stack empty, so it becomes the root.
    stack_.pop_back();
    return put(std::move(v));
  }

  std::vector<Frame> stack_;
  JsonValue root_;
  // Needed because a root that is null looks the same as one not yet set.
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text) {
  TreeBuilder builder;
  // The last argument makes the parse strict, so anything but whitespace after the first value
  // fails it. Empty text fails too.
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok) return std::nullopt;
  return builder.result();
}

}  // namespace kestro::fiscal
