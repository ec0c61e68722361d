// Read before every C++ file of the project (CMakeLists.txt gives it to the compiler with
// -include), so that every file sees the same json.
//
// nlohmann/json turns a string literal into a value through the serializer of its array type,
// char[N]: each length of literal put into json is its own chain of templates, generated and
// optimised again in every file that uses it, and a file of views uses eighty lengths or more.
// This serializer hands every length to the one for `const char*`, which gives the same string:
// the library copies an array literal as a C string too, up to its first NUL.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>

namespace nlohmann {

template <std::size_t N>
struct adl_serializer<char[N], void> {
  template <typename BasicJsonType>
  static void to_json(BasicJsonType& value, const char* text) {
    BasicJsonType::template json_serializer<const char*, void>::to_json(value, text);
  }
};

}  // namespace nlohmann
