// Numbers as text, the way a person types and reads them, and the plain-text helpers that go
// with reading what was typed. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace kestro::data {

// A double written the shortest way that reads back the same, in plain notation from 1e-6 up
// to 1e21 and in exponent notation outside it: 0.1 gives "0.1", 5.0 gives "5", 1e21 gives
// "1e+21", 1e-7 gives "1e-7"; NaN gives "NaN" and infinities "Infinity" / "-Infinity".
std::string numberText(double value);

// Space, tab, line feed, carriage return, form feed or vertical tab.
bool isAsciiBlank(char c);

// The text with A-Z lowered to a-z and every other byte (UTF-8 included) left as it is, whatever
// the C locale.
char asciiLower(char c);
std::string asciiLower(std::string_view text);

}  // namespace kestro::data
