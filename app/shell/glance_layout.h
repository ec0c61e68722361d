// The Glance's cards and each person's arrangement of them, kept in `staff_setting` under
// "glance.layout" so that it follows the person from the counter to a desk.
//
// `normaliseGlanceLayout` is pure; the read and the write go through the handle given. A stored
// value that is not JSON, or names cards this build does not know, reads as the standard layout
// or is cleaned; a card added later takes its standard place.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"

namespace kestro::shell {

struct GlanceCard {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<GlanceCard, 13> GLANCE_CARDS = {{
    {"pl", "Profit and loss"},
    {"expenses", "Expenses"},
    {"takings", "Takings"},
    {"cashflow", "Cash flow"},
    {"invoices", "Customer invoices"},
    {"money", "Money accounts"},
    {"tax", "Tax and ZIMRA"},
    {"vat", "VAT watch"},
    {"stock", "Stock"},
    {"products", "Top products"},
    {"contracts", "Contracts"},
    {"plant", "Plant"},
    {"kitchen", "Kitchen"},
}};
inline constexpr std::string_view GLANCE_LAYOUT_KEY = "glance.layout";

struct GlanceLayout {
  std::vector<std::string> order;
  std::vector<std::string> hidden;
  bool operator==(const GlanceLayout&) const = default;
};

GlanceLayout standardGlanceLayout();
std::optional<std::string_view> glanceCardLabel(std::string_view id);
// Any value: not an object counts as empty; unknown ids dropped, each id once; every missing card
// put back directly after the last-placed of the cards before it in the standard order, else first.
GlanceLayout normaliseGlanceLayout(const nlohmann::json& value);
nlohmann::json toJson(const GlanceLayout& layout);

// The person's layout, normalised; the standard one without a row or with a value that is not JSON.
GlanceLayout readGlanceLayout(data::DbHandle& db, const std::string& staffId);
// Writes the normalised layout for the person at `nowIso`, inserting or replacing the row.
GlanceLayout writeGlanceLayout(data::DbHandle& db, const std::string& staffId, const nlohmann::json& layout,
                               const std::string& nowIso);

// The layout editor: the offered cards of `layout` in its order with their check boxes and
// moves; `move` ("up" or "down") swaps a card with its offered neighbour in the full order,
// `toggle` shows or hides it, `standard` resets. Answers {layout, rows}.
nlohmann::json glanceLayoutEditor(const nlohmann::json& args);

}  // namespace kestro::shell
