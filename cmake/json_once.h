// Read before every C++ file of the project (CMakeLists.txt gives it to the compiler with
// -include), so that every file sees the same json. It keeps nlohmann/json's heaviest templates
// from being generated again in every file that uses them: for the same answers, they were
// about a tenth of the build's compile time.
//
// - A string literal became a value through the serializer of its array type, char[N]: each
//   length of literal was its own chain of templates, and a file of views uses eighty lengths
//   or more. The serializer below hands every length to the one for `const char*`, which gives
//   the same string: the library copies an array literal as a C string too, up to its first NUL.
// - `dump` and `parse` from a string carry the serializer, the lexer and the parser, about
//   three seconds of optimised code a file. They are declared here as specialisations that
//   json_once.cpp defines once, so every other file only calls them. A `parse` of another kind
//   of input (a literal, a stream) is still generated where it is used.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace nlohmann {

template <std::size_t N>
struct adl_serializer<char[N], void> {
  template <typename BasicJsonType>
  static void to_json(BasicJsonType& value, const char* text) {
    BasicJsonType::template json_serializer<const char*, void>::to_json(value, text);
  }
};

// The kinds of string `parse` is given here: each is its own specialisation of the template.
#define KESTRO_JSON_STRING_INPUTS(X, Json)                                                  \
  X(Json, std::string) X(Json, std::string&) X(Json, const std::string&) X(Json, std::string_view) \
      X(Json, std::string_view&) X(Json, const std::string_view&)

#define KESTRO_JSON_PARSE_DECLARED(Json, Input) \
  template <>                                   \
  template <>                                   \
  Json Json::parse<Input>(std::add_rvalue_reference_t<Input>, parser_callback_t, bool, bool);

template <>
json::string_t json::dump(int, char, bool, error_handler_t) const;
template <>
ordered_json::string_t ordered_json::dump(int, char, bool, error_handler_t) const;
KESTRO_JSON_STRING_INPUTS(KESTRO_JSON_PARSE_DECLARED, json)
KESTRO_JSON_STRING_INPUTS(KESTRO_JSON_PARSE_DECLARED, ordered_json)
#undef KESTRO_JSON_PARSE_DECLARED

}  // namespace nlohmann
