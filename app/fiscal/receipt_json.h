// A small JSON tree for fiscal documents that keeps every number as the exact text it was
// written with, and object keys in the order they were added.
//
// The frozen fiscal payload is stored as text and later sent as is, so amounts must survive a
// read and a rewrite digit for digit: numbers are never turned into doubles here. Reading uses
// nlohmann's parser; writing escapes strings the same way, so parse + write of text written
// here gives the same bytes back. Values are plain data: copyable, not thread-shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::fiscal {

class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;  // null
  static JsonValue null() { return {}; }
  static JsonValue boolean(bool v);
  // `text` must already be a JSON number (as written by decimalText); it is kept verbatim.
  static JsonValue number(std::string text);
  static JsonValue integer(std::int64_t v);
  static JsonValue string(std::string v);
  static JsonValue array();
  static JsonValue object();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  // The number's text, the string's value, or "true"/"false".
  const std::string& scalar() const { return scalar_; }
  bool asBool() const { return kind_ == Kind::Bool && scalar_ == "true"; }

  // Objects: set replaces an existing key in place, else appends. find answers null when absent.
  JsonValue& set(std::string key, JsonValue value);
  // Appends without looking for the key first; for building objects whose keys are distinct.
  JsonValue& add(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  const std::vector<Member>& members() const { return members_; }

  // Arrays.
  JsonValue& push(JsonValue value);
  const std::vector<JsonValue>& items() const { return items_; }

  // Typed reads of an object member; nullopt when absent, null or of another kind.
  std::optional<std::string> stringAt(std::string_view key) const;
  // A number member as value × 10^scale (rounded half away from zero); a numeric string counts.
  std::optional<std::int64_t> scaledAt(std::string_view key, int scale) const;

  std::string write() const;
  void writeTo(std::string& out) const;

 private:
  Kind kind_ = Kind::Null;
  std::string scalar_;
  std::vector<Member> members_;
  std::vector<JsonValue> items_;
};

// Parses JSON text; nullopt when it is not valid JSON.
std::optional<JsonValue> parseJson(std::string_view text);

// The JSON string literal of `text` (quotes included); invalid UTF-8 becomes U+FFFD.
std::string jsonQuoted(std::string_view text);

}  // namespace kestro::fiscal
