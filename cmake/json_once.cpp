// The one definition of json's `dump` and `parse` from a string (json_once.h says why).
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace nlohmann {

namespace {

// Every kind of string is read through the same pointer range, so the lexer and the parser are
// generated once for each json type.
template <typename Json>
Json parseText(std::string_view text, typename Json::parser_callback_t callback, bool allowExceptions,
               bool ignoreComments) {
  return Json::parse(text.data(), text.data() + text.size(), std::move(callback), allowExceptions, ignoreComments);
}

}  // namespace

// One body for both json types; a macro, as an explicit specialisation cannot be a template.
#define KESTRO_JSON_DUMP_DEFINED(Json)                                                                       \
  template <>                                                                                                \
  Json::string_t Json::dump(int indent, char indentChar, bool ensureAscii, error_handler_t onBadText) const { \
    string_t text;                                                                                           \
    serializer out(detail::output_adapter<char, string_t>(text), indentChar, onBadText);                     \
    out.dump(*this, indent >= 0, ensureAscii, indent >= 0 ? static_cast<unsigned int>(indent) : 0U);         \
    return text;                                                                                             \
  }

#define KESTRO_JSON_PARSE_DEFINED(Json, Input)                                                         \
  template <>                                                                                          \
  template <>                                                                                          \
  Json Json::parse<Input>(std::add_rvalue_reference_t<Input> text, parser_callback_t callback,         \
                          bool allowExceptions, bool ignoreComments) {                                 \
    return parseText<Json>(text, std::move(callback), allowExceptions, ignoreComments);                \
  }

KESTRO_JSON_DUMP_DEFINED(json)
KESTRO_JSON_DUMP_DEFINED(ordered_json)
KESTRO_JSON_STRING_INPUTS(KESTRO_JSON_PARSE_DEFINED, json)
KESTRO_JSON_STRING_INPUTS(KESTRO_JSON_PARSE_DEFINED, ordered_json)
#undef KESTRO_JSON_DUMP_DEFINED
#undef KESTRO_JSON_PARSE_DEFINED

}  // namespace nlohmann
