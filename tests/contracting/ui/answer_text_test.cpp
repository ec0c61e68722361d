/*
 * Checks that AnswerText, which writes an answer as JSON piece by piece, gives the very text that
 * state::answerText gives for the same values held as a json. Both tests build the two texts and
 * compare them whole, so a difference in escaping, number form, commas or key order shows as a
 * failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/contracting/ui/answer_text.h"
#include "app/state/store.h"

namespace kestro::testing {
namespace {

using contracting::AnswerText;
using nlohmann::json;

// The text a page receives must not change with the way the answer was made: every text
// written here reads as the values' own text does, whatever bytes the records hold.
TEST(AnswerTextTest, WritesTextAsTheValuesWouldBeWritten) {
  // The NUL is appended as a string of its own, because one written inside the literal would end
  // the text there. The last three entries hold bytes that are not valid UTF-8.
  const std::string texts[] = {
      "",
      "Brickwork in 230 mm walls",
      "say \"hi\" \\ back",
      "tab\there, line\nbreak, return\r, feed\f, bell\x07, escape\x1b, nul" + std::string(1, '\0'),
      "delete \x7f kept",
      "Tendai Moyo \xe2\x80\x93 QS, 50\xc2\xb0, \xf0\x9f\x98\x80",
      "cut short \xe2\x80",
      "not text \xff\xfe at all \xc3",
      "overlong \xc0\xaf and a lone surrogate \xed\xa0\x80",
  };
  for (const std::string& s : texts) {
    AnswerText out;
    out.value(s);
    EXPECT_EQ(out.text(), state::answerText(json(s))) << s;
  }
}

TEST(AnswerTextTest, WritesObjectsArraysNumbersAndNullsAsTheValuesWouldBeWritten) {
  const std::optional<std::int64_t> none;
  const std::optional<std::string> unit = "m\xc2\xb2";
  AnswerText out;
  out.beginObject()
      .key("a")
      .beginArray()
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::int64_t{0})
      .value(std::numeric_limits<std::int64_t>::max())
      .value(none)
      .value(true)
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .endArray()
      .field("b", unit)
      .field("c", json{{"z", 1}, {"y", nullptr}})
      .key("d")
      .written(R"([1,"x"])")
      .field("e", false)
      .endObject();
  // The value of c is given above as z then y and here as y then z: nlohmann::json sorts an
  // object's keys, so both read alike. Keys handed to AnswerText one by one get no such sorting
  // from the json, so the test passes them in order.
  const json values{{"a", json::array({std::numeric_limits<std::int64_t>::min(), 0,
                                       std::numeric_limits<std::int64_t>::max(), nullptr, true, json::object(),
                                       json::array()})},
                    {"b", *unit},
                    {"c", {{"y", nullptr}, {"z", 1}}},
                    {"d", json::array({1, "x"})},
                    {"e", false}};
  EXPECT_EQ(out.text(), state::answerText(values));
}

}  // namespace
}  // namespace kestro::testing
