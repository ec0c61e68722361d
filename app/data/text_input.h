// The one check of text a person typed before it is stored: no NUL and no control character,
// apart from tab and line breaks in a field that may hold several lines. A field on one line
// (a name, a mail or gateway address) therefore never carries CR or LF into a header, a file or
// a receipt. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestro::data {

enum class TextLines { One, Many };

// The sentence naming the field ("product name") when the text holds a character that is not
// text, or none.
std::optional<std::string> textProblem(std::string_view field, std::string_view text,
                                       TextLines lines = TextLines::One);
std::optional<std::string> textProblem(std::string_view field, const std::string& text,
                                       TextLines lines = TextLines::One);
std::optional<std::string> textProblem(std::string_view field, const std::optional<std::string>& text,
                                       TextLines lines = TextLines::One);

// The same, throwing InvalidValue with the sentence.
void requireText(std::string_view field, std::string_view text, TextLines lines = TextLines::One);
void requireText(std::string_view field, const std::string& text, TextLines lines = TextLines::One);
void requireText(std::string_view field, const std::optional<std::string>& text, TextLines lines = TextLines::One);

}  // namespace kestro::data
