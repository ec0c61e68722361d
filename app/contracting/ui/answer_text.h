// An answer written straight to its JSON text, for a read whose answer is large: the bytes are
// those state::answerText gives for the same values (objects keyed as a std::map dumps them,
// numbers as nlohmann prints them, text escaped by nlohmann itself when it holds anything but
// plain ASCII), so a page cannot tell it from the values written out, and no value is ever
// allocated on its own.
//
// The writer keeps no keys: whoever writes an object gives its keys in sorted (byte) order.
#pragma once

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestro::contracting {

class AnswerText {
 public:
  std::string& text() { return out_; }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // Starts again with nothing written, keeping the room the text had.
  void clear() {
    out_.clear();
    comma_ = false;
  }

  AnswerText& beginObject() { return open('{'); }
  AnswerText& endObject() { return close('}'); }
  AnswerText& beginArray() { return open('['); }
  AnswerText& endArray() { return close(']'); }

  // A key of the object being written; `key` is plain ASCII needing no escape.
  AnswerText& key(std::string_view key) {
    // The separator and the quote in one append: an answer holds a million keys.
    out_.append(comma_ ? ",\"" : "\"", comma_ ? 2 : 1);
    out_ += key;
    out_ += "\":";
    comma_ = false;
    return *this;
  }

  AnswerText& value(std::nullptr_t) { return raw("null"); }
  AnswerText& value(bool b) { return raw(b ? "true" : "false"); }
  template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
  AnswerText& value(Int n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  AnswerText& value(std::string_view s) {
    separate();
    if (plain(s)) {
      out_ += '"';
      out_ += s;
      out_ += '"';
    } else {
      out_ += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    comma_ = true;
    return *this;
  }
  AnswerText& value(const std::string& s) { return value(std::string_view(s)); }
  AnswerText& value(const char* s) { return value(std::string_view(s)); }
  template <class T>
  AnswerText& value(const std::optional<T>& v) {
    return v ? value(*v) : value(nullptr);
  }
  // Values already built: written as answerText writes them.
  AnswerText& value(const nlohmann::json& v) {
    return raw(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // A value already written as text (by another AnswerText).
  AnswerText& written(std::string_view text) { return raw(text); }

  template <class V>
  AnswerText& field(std::string_view k, V&& v) {
    key(k);
    return value(std::forward<V>(v));
  }

 private:
  // Text nlohmann writes as it is: printable ASCII but the quote and the backslash.
  static bool plain(std::string_view s) {
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
  }
  void separate() {
    if (comma_) out_ += ',';
  }
  AnswerText& open(char c) {
    separate();
    out_ += c;
    comma_ = false;
    return *this;
  }
  AnswerText& close(char c) {
    out_ += c;
    comma_ = true;
    return *this;
  }
  AnswerText& raw(std::string_view text) {
    separate();
    out_ += text;
    comma_ = true;
    return *this;
  }

  std::string out_;
  bool comma_ = false;
};

}  // namespace kestro::contracting
