/*
 * Turns the raw bytes of an HTTP body into UTF-8 text. A byte-order mark decides first; without
 * one, the charset parameter is cut from the Content-Type, its label is resolved through one table
 * to an encoding name, and that name picks the decoder. UTF-8, UTF-16, windows-1252 and the
 * user-defined set are decoded here, the other sets by iconv. The decoders share only constant
 * tables and the code point writer, so calls do not affect each other. Malformed input turns into
 * U+FFFD in the text and is not reported as an error.
 */
#include "host/http/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "host/http/ascii_text.h"

namespace kestro::host {
namespace {

// One row of the table. Labels must be written in lower case, because they are compared with a key
// that has already been trimmed and lowered.
struct Encoding {
  // Both the result of a label lookup and the text decode_body compares with its literals, so a
  // changed spelling here must be changed there too.
  const char* name;
  // May differ from the name above: shift_jis is read as CP932 and euc-kr as CP949. A new row with
  // null here also needs its own branch in decode_body, or the null would reach iconv_open.
  const char* iconvName;  // null: decoded here
  std::initializer_list<const char*> labels;
};

// Every label of the Encoding Standard, by encoding.
const Encoding kEncodings[] = {
    {"utf-8", nullptr, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"ibm866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {"iso-8859-2", "ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
    {"iso-8859-3", "ISO-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
    {"iso-8859-4", "ISO-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
    {"iso-8859-5", "ISO-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"}},
    {"iso-8859-6", "ISO-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e",
      "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"iso-8859-7", "ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
      "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"iso-8859-8", "ISO-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
      "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"iso-8859-8-i", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"iso-8859-10", "ISO-8859-10",
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"iso-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"iso-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"iso-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"iso-8859-16", "ISO-8859-16", {"iso-8859-16"}},
    {"koi8-r", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"koi8-u", "KOI8-RU", {"koi8-ru", "koi8-u"}},
    {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", "WINDOWS-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252", nullptr,
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254", "CP1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5",
      "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"gbk", "GBK",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", "GB18030", {"gb18030"}},
    {"big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"euc-jp", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"iso-2022-jp", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"shift_jis", "CP932",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"euc-kr", "CP949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {"replacement", nullptr, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"utf-16be", nullptr, {"unicodefffe", "utf-16be"}},
    {"utf-16le", nullptr,
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", nullptr, {"x-user-defined"}},
};

// Compares canonical names only: "utf-8" is found, while the label "utf8" gives null. Labels have
// to be resolved first.
const Encoding* findEncoding(std::string_view name) {
  for (const auto& e : kEncodings) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

// A fixed set in place of isspace, which follows the C locale and must not be given a negative
// char.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the caller's text and must not outlive it. Text made only of blanks
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Writes one to four UTF-8 bytes: U+20AC becomes E2 82 AC. The value is not checked, so callers
// must keep out surrogates and anything above U+10FFFF.
void appendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// UTF-8 with the standard's error handling: each maximal invalid subpart is one U+FFFD.
std::string decodeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need = 0;
    std::uint32_t cp = 0;
    // The range allowed for the next continuation byte. Narrowing it after certain lead bytes
    // rejects overlong forms, surrogates and values above U+10FFFF at once, so the finished code
    // point needs no check.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the last branch
    // together with stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      // E0 80 to E0 9F would spell values below U+0800, which have a shorter form.
      if (b == 0xE0) lo = 0xA0;
      // ED A0 would begin U+D800, the first surrogate.
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      // A second byte below 90 would spell a value under U+10000, which fits in three bytes.
      if (b == 0xF0) lo = 0x90;
      // F4 90 would begin U+110000, past the end of Unicode.
      if (b == 0xF4) hi = 0x8F;
    } else {
      appendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= in.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
      // Only the first continuation byte has a special range; the later ones take the ordinary 80
      // to BF.
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      // For E2 82 41 the loop stops at 41: the first two bytes give one U+FFFD and 41 is then read
      // as "A". Since j is at least i + 1, the outer loop moves on even when no continuation byte
      // fitted.
      appendCodePoint(out, kReplacement);
      i = j;  // the bytes consumed so far form the invalid subpart; the offending byte is read again
      continue;
    }
    appendCodePoint(out, cp);
    i = j;
  }
  return out;
}

// A high surrogate waits in lead until the next unit is seen. D83D then DE00 gives 10000 + (3D <<
// 10) + 200 = U+1F600, all in hex.
std::string decodeUtf16(std::string_view in, bool bigEndian) {
  std::string out;
  std::optional<std::uint32_t> lead;
  std::size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    const auto b1 = static_cast<unsigned char>(in[i + 1]);
    const std::uint32_t unit = bigEndian ? (std::uint32_t(b0) << 8 | b1) : (std::uint32_t(b1) << 8 | b0);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        appendCodePoint(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The waiting surrogate had no partner. The current unit is not used up by this: it goes on
      // to the tests below, as it may be a character or a new lead.
      appendCodePoint(out, kReplacement);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      appendCodePoint(out, kReplacement);
    } else {
      appendCodePoint(out, unit);
    }
  }
  // A lead left waiting and an odd last byte are both truncation; if both occur, they still give a
  // single U+FFFD.
  if (lead || i < in.size()) appendCodePoint(out, kReplacement);
  return out;
}

// The standard's windows-1252 (also what "iso-8859-1" and "us-ascii" mean to it).
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 80 to 9F need the table; the other bytes equal their code points. 80 becomes U+20AC and E9
// stays U+00E9. Every byte has a meaning here, so no U+FFFD can arise.
std::string decodeWindows1252(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    appendCodePoint(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
  }
  return out;
}

// High bytes land in the private use area, 80 at U+F780 and FF at U+F7FF, so the low eight bits of
// each code point still give the original byte.
std::string decodeUserDefined(std::string_view in) {
  std::string out;
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    appendCodePoint(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  }
  return out;
}

// Anything else goes through glibc's converters; a byte they cannot read becomes U+FFFD and
// decoding resumes after it.
std::optional<std::string> decodeIconv(std::string_view in, const char* from) {
  // Failure to open the converter is the one case that returns nothing; bad input still gives
  // text.
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buf[4096];
  // iconv's signature wants a non-const pointer, though it only reads the input and moves the
  // pointer along.
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    // Output position and room start afresh each round, because the buffer is emptied into the
    // result after every call.
    char* dst = buf;
    std::size_t room = sizeof buf;
    const std::size_t r = iconv(cd, &src, &left, &dst, &room);
    // Taken over before the outcome is examined: iconv may have converted a good stretch before it
    // stopped at an error.
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // The buffer was full. The source pointer and count already stand after the converted part, so
    // the next round simply goes on.
    if (errno == E2BIG) continue;
    appendCodePoint(out, kReplacement);
    if (errno != EILSEQ) break;  // EINVAL: the input ends inside a sequence
    // Skips exactly one byte. Without this step iconv would stop at the same byte again and the
    // loop would not end.
    ++src;
    --left;
  }
  char* dst = buf;
  std::size_t room = sizeof buf;
  // A null input makes iconv write out what it still holds back; some converters keep a character
  // until they have seen the next one.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, static_cast<std::size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

// The whole label must match after trimming and lowering: " UTF8 " becomes "utf8" and gives
// "utf-8". An empty label finds nothing, as no row lists one.
std::string resolve_encoding_label(std::string_view label) {
  const std::string key = ascii_lower(trim(label));
  for (const auto& e : kEncodings) {
    for (const char* l : e.labels) {
      if (key == l) return e.name;
    }
  }
  return {};
}

// Walks the parameters after the first semicolon and returns the first one named charset, in any
// letter case, even if its value is empty. The value is not checked against the known labels here.
std::string content_type_charset(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = contentType.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // Quotes are removed only as a pair; the size test keeps a single quote character from
      // counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // The position found is relative to the text after the current semicolon. In "a; b; c" the
    // first semicolon is at 1 and the next at 2 within the rest, so the new position is 1 + 1 + 2
    // = 4.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

// The order of the tests is the precedence. Whatever the header says, some text comes back, so
// callers have no decoding failure to handle.
std::string decode_body(std::string_view bytes, std::string_view contentType) {
  // The mark is cut off before decoding and so does not show up as a character in the text.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return decodeUtf8(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decodeUtf16(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decodeUtf16(bytes.substr(2), false);

  std::string name = resolve_encoding_label(content_type_charset(contentType));
  if (name.empty()) name = "utf-8";
  const Encoding* enc = findEncoding(name);
  // Tested before any use of the row, so the pointer is known to be set when the iconv name is
  // read below.
  if (name == "utf-8" || enc == nullptr) return decodeUtf8(bytes);
  if (name == "windows-1252") return decodeWindows1252(bytes);
  if (name == "utf-16be") return decodeUtf16(bytes, true);
  if (name == "utf-16le") return decodeUtf16(bytes, false);
  if (name == "x-user-defined") return decodeUserDefined(bytes);
  // Labels such as iso-2022-kr resolve to this name, and their content is not decoded: a body with
  // bytes gives one U+FFFD, an empty one stays empty.
  if (name == "replacement") {
    std::string out;
    if (!bytes.empty()) appendCodePoint(out, kReplacement);
    return out;
  }
  // If the system has no converter by that name, the bytes are read as UTF-8 instead of losing the
  // answer.
  if (auto decoded = decodeIconv(bytes, enc->iconvName)) return *decoded;
  return decodeUtf8(bytes);
}

}  // namespace kestro::host
