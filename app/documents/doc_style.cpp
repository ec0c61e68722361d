/*
 * Applies a business's accent colour, font and closing terms to a finished HTML document, and
 * works out the CSS size of its logo. The style is first read from the business record, where an
 * unusable colour is dropped, then turned into CSS rules and inserted into the document's own
 * style block, with the terms placed at the end of the body. The logo sizing stands apart from
 * that path and reads the picture's proportions from the first bytes of its data address. No state
 * is kept between calls.
 */
#include "app/documents/doc_style.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/data/html.h"
#include "base/base64.h"
#include "base/text.h"

namespace kestro::documents {

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Never fails: text of the wrong shape gives black, and a bad pair of digits gives 0 for that
// channel alone, so "#12zz34" is 18, 0, 52.
Rgb rgbOf(std::string_view colour) {
  Rgb out;
  if (colour.size() != 7 || colour[0] != '#') return out;
  int* channels[3] = {&out.r, &out.g, &out.b};
  for (int i = 0; i < 3; ++i) {
    const int hi = hexDigit(colour[1 + 2 * i]);
    const int lo = hexDigit(colour[2 + 2 * i]);
    *channels[i] = hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
  }
  return out;
}

// The shortest text of a number of millimetres ("100", "11.2").
std::string mm(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

// Nothing but "#" and six hex digits gets through, which matters because docStyleCss pastes the
// colour into the CSS unescaped. " #1A2B3C " comes back as "#1a2b3c".
std::optional<std::string> docAccentColour(std::string_view text) {
  std::string t = base::trimmed(text);
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  for (std::size_t i = 1; i < 7; ++i) {
    if (hexDigit(t[i]) < 0) return std::nullopt;
    t[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
  }
  return t;
}

// The WCAG contrast ratio against white, whose luminance of 1 gives the 1.05 on top. It runs from
// 1 for white to 21 for black (1.05 / 0.05); a malformed colour is read as black and so also gives
// 21.
double contrastWithWhite(std::string_view colour) {
  const Rgb c = rgbOf(colour);
  const auto lin = [](int v) {
    const double f = v / 255.0;
    return f <= 0.03928 ? f / 12.92 : std::pow((f + 0.055) / 1.055, 2.4);
  };
  const double l = 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  return 1.05 / (l + 0.05);
}

std::string accentTint(std::string_view colour) {
  const Rgb c = rgbOf(colour);
  // Moves each channel 86% of the way to white: 0 becomes 219, so black gives "#dbdbdb". The
  // result stays within 0 to 255, so the text always fits the eight bytes with its ending zero.
  const auto tint = [](int v) { return static_cast<int>(std::lround(v + (255 - v) * 0.86)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", tint(c.r), tint(c.g), tint(c.b));
  return buf;
}

DocStyle docStyleOf(const data::Business& business) {
  DocStyle s;
  if (business.docAccent) s.accent = docAccentColour(*business.docAccent);
  // Any font name that is not blank is kept, but docStyleCss acts on "serif" alone; other names
  // leave the document's font as it is.
  if (business.docFont && !base::trim(*business.docFont).empty()) s.font = base::trimmed(*business.docFont);
  return s;
}

std::string docStyleCss(const DocStyle& style) {
  std::string css;
  if (style.font == "serif") css += "body { font-family: Georgia, Cambria, \"Times New Roman\", serif; }\n";
  if (style.accent) {
    const std::string& a = *style.accent;
    css += ".doc-head { border-bottom-color: " + a + "; }\n";
    css += ".doc-title { color: " + a + "; }\n";
    css += ".totals tr.grand td { border-top-color: " + a + "; }\n";
    css += ".owner-terms { border-top-color: " + a + "; }\n";
    css += "table.items th { background: " + accentTint(a) + "; }\n";
  }
  return css;
}

std::string ownerTermsBlock(std::string_view terms) {
  const std::string t = base::trimmed(terms);
  if (t.empty()) return "";
  std::string out =
      "<div class=\"owner-terms\" style=\"border-top: 1px solid #000; margin-top: 6mm; padding-top: 2mm; "
      "font-size: 9pt; page-break-inside: avoid; break-inside: avoid;\">";
  std::size_t start = 0;
  // The last line has no newline, so its end is the text's size and the next start lies past it,
  // ending the loop. "a\r\n\r\nb" gives three divs, the middle one empty.
  while (start <= t.size()) {
    std::size_t end = t.find('\n', start);
    if (end == std::string::npos) end = t.size();
    std::string lineText = t.substr(start, end - start);
    if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
    out += "<div>" + data::escapeHtml(lineText) + "</div>";
    start = end + 1;
  }
  out += "</div>";
  return out;
}

std::string applyDocStyle(std::string html, const DocStyle& style, std::string_view terms) {
  const std::string css = docStyleCss(style);
  if (!css.empty()) {
    // Inserting before the last closing tag puts these rules after the block's own, so they win at
    // equal specificity. A document without the tag is left without them.
    const auto at = html.rfind("</style>");
    if (at != std::string::npos) html.insert(at, css);
  }
  const std::string block = ownerTermsBlock(terms);
  if (!block.empty()) {
    const auto at = html.rfind("</body>");
    if (at != std::string::npos) html.insert(at, block);
  }
  return html;
}

std::optional<PngSize> pngSize(std::string_view dataAddress) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  if (!dataAddress.starts_with(prefix)) return std::nullopt;
  // 32 base64 characters decode to 24 bytes, just enough for the 8-byte signature, the chunk's
  // length and type, and the width and height at offsets 16 and 20. The rest of the picture is
  // never decoded.
  const std::string_view head = dataAddress.substr(prefix.size(), 32);
  if (head.size() < 32) return std::nullopt;
  const auto bytes = base::decodeBase64(head, base::BlankLines::Allowed);
  if (!bytes || bytes->size() < 24) return std::nullopt;
  static constexpr unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  if (!std::equal(signature, signature + 8, b)) return std::nullopt;
  if (bytes->substr(12, 4) != "IHDR") return std::nullopt;
  // PNG stores numbers with the highest byte first: bytes 0, 0, 1, 44 make 300.
  const auto be32 = [&](int at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
  };
  PngSize size{be32(16), be32(20)};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

std::string logoCss(double widthMm, std::string_view position, std::string_view logo) {
  const bool beside = position == "beside";
  // A width that is not finite or rounds to zero or less, such as 0.4, means no chosen size, so
  // the logo keeps its own proportions within fixed limits.
  if (!std::isfinite(widthMm) || std::lround(widthMm) <= 0) {
    return std::string("max-height: 18mm; max-width: ") + (beside ? "50" : "60") + "mm; width: auto; height: auto;";
  }
  double c = std::clamp(widthMm, 10.0, beside ? 50.0 : 120.0);
  if (const auto size = pngSize(logo)) {
    // The width at which the logo is 45 mm tall, rounded down to a tenth so the height cannot pass
    // that. A 200 by 700 picture gives 12.8, so a wanted 40 mm becomes 12.8. This comes after the
    // clamp, so a very tall logo may end up under 10 mm. Starting with 45.0 keeps the division
    // from being done in whole numbers.
    const double tallest = std::floor(45.0 * size->width / size->height * 10.0) / 10.0;
    c = std::min(c, tallest);
  }
  const std::string objectPosition = position == "centre" ? "center" : position == "right" ? "right" : "left";
  return "max-height: 45mm; max-width: " + mm(c) + "mm; width: " + mm(c) +
         "mm; height: auto; object-fit: contain; object-position: " + objectPosition + ";";
}

}  // namespace kestro::documents
