#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kestro::base {
namespace {

TEST(Utf8Sequence, DecodesOnlyStrictUtf8) {
  struct Case {
    std::string_view bytes;
    std::size_t length;
    std::uint32_t cp;  // checked only when length is not 0
  };
  const Case cases[] = {
      {"A", 1, 0x41},
      {"\xc3\xa9", 2, 0xe9},
      {"\xe2\x82\xac", 3, 0x20ac},
      {"\xf0\x9f\x98\x80", 4, 0x1f600},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xe0\x80\xaf", 0, 0},      // overlong "/"
      {"\x80", 0, 0},              // a stray continuation byte
      {"\xe2\x82", 0, 0},          // cut short
      {"\xe2\x28\xac", 0, 0},      // a continuation byte missing
      {"\xff", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    std::uint32_t cp = 0;
    EXPECT_EQ(utf8Sequence(c.bytes, 0, cp), c.length);
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
  std::uint32_t cp = 0;
  EXPECT_EQ(utf8Sequence("a\xc3\xa9", 1, cp), 2u);  // decoding starts at the given index
  EXPECT_EQ(cp, 0xe9u);
}

}  // namespace
}  // namespace kestro::base
