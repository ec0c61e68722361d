/*
 * Pins the base64 encoders and decoders to fixed vectors, refusals and round trips. Decoding is
 * expected to be strict about padding, stray bits and foreign symbols, with line breaks accepted
 * only on request. Both ways of failing are covered: decodeBase64OrThrow raises Base64Error, while
 * decodeBase64 and decodeBase64Url return nullopt.
 */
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
  // The explicit length keeps the leading zero byte, which would end a C string. The bits of 00 ff
  // split into 0, 15 and 60, hence A, P and 8.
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
  // R is 17, binary 010001, and its low four bits belong to no byte; ignoring them would give "A"
  // a second spelling beside "QQ==".
  EXPECT_THROW(decodeBase64OrThrow("QR=="), Base64Error);  // stray bits
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Dropping 0 to 4 leading bytes leaves lengths 256 to 252, so each remainder modulo 3, and with
  // it each padding form, is met.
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
    // The space is reported by its byte value, 32, and its offset counts from zero.
    EXPECT_STREQ(e.what(), "Invalid symbol 32, offset 2.");
  }
}

TEST(Base64, UrlSafeFormSwapsTwoSymbolsAndDropsPadding) {
  // 0xFB 0xFF 0xBF is "+/+/" in the standard alphabet.
  EXPECT_EQ(encodeBase64Url("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(encodeBase64Url("f"), "Zg");
  EXPECT_EQ(encodeBase64Url("fo"), "Zm8");
  EXPECT_EQ(encodeBase64Url(std::string(24, '\xff')).size(), 32u);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n < 4; ++n) {
    const std::string text = encodeBase64Url(all.substr(n));
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(decodeBase64Url(text), all.substr(n));
  }
  // In turn: padding, the standard alphabet's symbols, a lone symbol holding only six bits, stray
  // bits, a space, and incomplete padding.
  for (const char* bad : {"Zg==", "+/+/", "Z", "Zh", "Zm 8", "Zg="}) EXPECT_EQ(decodeBase64Url(bad), std::nullopt) << bad;
  EXPECT_EQ(decodeBase64Url(""), "");
}

}  // namespace
}  // namespace kestro::base
