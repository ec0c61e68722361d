#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestro::base {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(encodeBase64(in), out) << in;
  EXPECT_EQ(encodeBase64(std::string("\0\xff", 2)), "AP8=");
}

TEST(Base64, DecodesStrictlyAndRoundTrips) {
  EXPECT_EQ(decodeBase64OrThrow(""), "");
  EXPECT_EQ(decodeBase64OrThrow("QUJD"), "ABC");
  EXPECT_EQ(decodeBase64OrThrow("QUI="), "AB");
  EXPECT_EQ(decodeBase64OrThrow("QQ=="), "A");
  EXPECT_THROW(decodeBase64OrThrow("QQ"), Base64Error);
  EXPECT_THROW(decodeBase64OrThrow("Q==="), Base64Error);
  EXPECT_THROW(decodeBase64OrThrow("QUJD\n"), Base64Error);
  EXPECT_THROW(decodeBase64OrThrow("QR=="), Base64Error);  // stray bits
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(decodeBase64OrThrow(encodeBase64(all.substr(n))), all.substr(n));
}

TEST(Base64, LineBreaksAreReadOnlyWhenAllowedAndTheReasonIsNamed) {
  const std::string pem = "QUJD\nREVG\r\nR0g=";
  EXPECT_EQ(decodeBase64(pem), std::nullopt);
  EXPECT_EQ(decodeBase64(pem, BlankLines::Allowed), "ABCDEFGH");
  try {
    decodeBase64OrThrow("QU JD");
    FAIL();
  } catch (const Base64Error& e) {
    EXPECT_STREQ(e.what(), "Invalid symbol 32, offset 2.");
  }
}

}  // namespace
}  // namespace kestro::base
