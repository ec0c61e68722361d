// The business's own style on its A4 documents: an accent colour, a typeface, the logo sized
// by one rule, and the owner's terms at the foot. Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/core_repository_records.h"

namespace kestro::documents {

struct DocStyle {
  std::optional<std::string> accent;  // "#1f3a5f", lower case
  std::optional<std::string> font;    // "serif", or none for the plain sans serif
};

struct AccentSwatch {
  std::string_view colour;
  std::string_view label;
};
// The colours the Document Design screen offers; black means no accent.
inline constexpr std::array<AccentSwatch, 8> DOC_ACCENT_SWATCHES = {{{"#000000", "Black"},
                                                                    {"#1f3a5f", "Navy"},
                                                                    {"#1b5e20", "Forest green"},
                                                                    {"#7b1fa2", "Purple"},
                                                                    {"#b71c1c", "Deep red"},
                                                                    {"#e65100", "Burnt orange"},
                                                                    {"#00695c", "Teal"},
                                                                    {"#4e342e", "Brown"}}};

// The colour trimmed and in lower case when it is "#" and six hex digits, else none.
std::optional<std::string> docAccentColour(std::string_view text);
// 1.05 ÷ (L + 0.05) with L the WCAG relative luminance of a "#rrggbb" colour.
double contrastWithWhite(std::string_view colour);
// Each channel c becomes c + (255 − c) × 0.86, rounded: the pale tint of table heads.
std::string accentTint(std::string_view colour);
DocStyle docStyleOf(const data::Business& business);
// The CSS of the style; empty when it has neither accent nor serif face.
std::string docStyleCss(const DocStyle& style);
// The trimmed terms as a block kept on one page, one line a text line; empty for none.
std::string ownerTermsBlock(std::string_view terms);
// The style's CSS before "</style>" and the terms block before "</body>".
std::string applyDocStyle(std::string html, const DocStyle& style, std::string_view terms);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The pixel size of a PNG given as a data address, when its header can be read.
std::optional<PngSize> pngSize(std::string_view dataAddress);
// The CSS of the logo image: width in mm (0 or less: natural size within bounds), position
// left, centre, right or beside; never taller than 45 mm.
std::string logoCss(double widthMm, std::string_view position, std::string_view logo);

}  // namespace kestro::documents
