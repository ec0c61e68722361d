/*
 * Keeps each person's card order and hidden cards, and works the editor that changes them.
 * Whatever comes in, from the database or from the editor's arguments, passes through
 * normaliseGlanceLayout, so the code after it can count on an order that holds each card of
 * GLANCE_CARDS exactly once. Reading and writing touch one staff_setting row per person, while the
 * editor only computes: it answers a changed layout, and nothing is stored until writeGlanceLayout
 * is called.
 */
#include "app/shell/glance_layout.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kestro::shell {

using nlohmann::json;

namespace {

bool known(std::string_view id) { return glanceCardLabel(id).has_value(); }

// Keeps the first place of a repeated id and passes over entries that are not strings or not known
// cards. Anything but an array gives an empty list.
std::vector<std::string> knownOnce(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& v : list) {
    if (!v.is_string()) continue;
    const std::string id = v.get<std::string>();
    if (known(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

GlanceLayout standardGlanceLayout() {
  GlanceLayout l;
  for (const auto& c : GLANCE_CARDS) l.order.emplace_back(c.id);
  return l;
}

// The view answered points into the constant card table, so it stays valid for the life of the
// program.
std::optional<std::string_view> glanceCardLabel(std::string_view id) {
  for (const auto& c : GLANCE_CARDS) {
    if (c.id == id) return c.label;
  }
  return std::nullopt;
}

GlanceLayout normaliseGlanceLayout(const json& value) {
  const json empty = json::object();
  // The const reference matters: operator[] on a const object cannot add a missing key, and must
  // not be asked for one, hence the contains checks below.
  const json& v = value.is_object() ? value : empty;
  GlanceLayout l;
  l.order = knownOnce(v.contains("order") ? v["order"] : json());
  l.hidden = knownOnce(v.contains("hidden") ? v["hidden"] : json());
  // Goes in the standard order so that a card put back early can anchor the later ones. With a
  // stored order of takings, expenses: pl has no card before it and goes to the front, then
  // cashflow finds expenses at index 2 as the furthest of its predecessors and goes in at 3. An
  // empty order grows into the standard one.
  for (std::size_t i = 0; i < GLANCE_CARDS.size(); ++i) {
    const std::string id(GLANCE_CARDS[i].id);
    if (contains(l.order, id)) continue;
    // Directly after the cards before it in the standard order, wherever the last of them now
    // stands (those put back included), else at the front.
    std::size_t at = 0;
    for (std::size_t j = 0; j < i; ++j) {
      auto found = std::find(l.order.begin(), l.order.end(), GLANCE_CARDS[j].id);
      if (found != l.order.end()) at = std::max(at, static_cast<std::size_t>(found - l.order.begin()) + 1);
    }
    l.order.insert(l.order.begin() + static_cast<std::ptrdiff_t>(at), id);
  }
  return l;
}

json toJson(const GlanceLayout& layout) { return {{"order", layout.order}, {"hidden", layout.hidden}}; }

GlanceLayout readGlanceLayout(data::DbHandle& db, const std::string& staffId) {
  const auto row = db.queryOne("SELECT value FROM staff_setting WHERE staff_id = ?1 AND key = ?2",
                               {staffId, std::string(GLANCE_LAYOUT_KEY)});
  if (!row) return standardGlanceLayout();
  // Parsing with exceptions off gives a discarded value for broken text, which is tested next.
  // Valid JSON of the wrong shape is left to the normalising.
  const json value = json::parse(row->text("value"), nullptr, false);
  if (value.is_discarded()) return standardGlanceLayout();
  return normaliseGlanceLayout(value);
}

GlanceLayout writeGlanceLayout(data::DbHandle& db, const std::string& staffId, const json& layout,
                               const std::string& nowIso) {
  const GlanceLayout l = normaliseGlanceLayout(layout);
  // The upsert relies on staff_id and key being unique together. What is stored is the cleaned
  // layout, not the one given, and the caller gets that same layout back.
  db.run(
      "INSERT INTO staff_setting (staff_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (staff_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      {staffId, std::string(GLANCE_LAYOUT_KEY), toJson(l).dump(), nowIso});
  return l;
}

json glanceLayoutEditor(const json& args) {
  const json given = args.is_object() ? args : json::object();
  GlanceLayout l = given.value("standard", false) ? standardGlanceLayout()
                                                  : normaliseGlanceLayout(given.contains("layout") ? given["layout"] : json());
  std::vector<std::string> offered;
  if (given.contains("offered") && given["offered"].is_array()) {
    offered = knownOnce(given["offered"]);
  } else {
    // Without a list of offered cards, every card counts as offered.
    offered = l.order;
  }
  std::vector<std::string> shown;  // the offered cards in the layout's order
  for (const auto& id : l.order) {
    if (contains(offered, id)) shown.push_back(id);
  }
  const std::string card = given.value("card", "");
  const std::string op = given.value("op", "");
  // Only an offered card can be changed, so an empty or unknown id leaves the layout as it is and
  // the answer just describes it.
  if (contains(shown, card)) {
    if (op == "toggle") {
      auto h = std::find(l.hidden.begin(), l.hidden.end(), card);
      if (h == l.hidden.end()) l.hidden.push_back(card);
      else l.hidden.erase(h);
    } else if (op == "up" || op == "down") {
      // Positions are signed so that moving the first card up gives -1 and fails the range check
      // instead of wrapping round.
      const auto pos = std::find(shown.begin(), shown.end(), card) - shown.begin();
      const auto other = op == "up" ? pos - 1 : pos + 1;
      if (other >= 0 && other < static_cast<std::ptrdiff_t>(shown.size())) {
        auto a = std::find(l.order.begin(), l.order.end(), card);
        auto b = std::find(l.order.begin(), l.order.end(), shown[static_cast<std::size_t>(other)]);
        // The swap is with the nearest offered card, so cards not offered keep their places. In
        // the order products, contracts, kitchen with contracts not offered, moving kitchen up
        // gives kitchen, contracts, products. `shown` is swapped as well, so the rows below match
        // the new order.
        std::iter_swap(a, b);
        std::iter_swap(shown.begin() + pos, shown.begin() + other);
      }
    }
  }
  json rows = json::array();
  json visible = json::array();
  // Hidden cards still get a row, so that they can be ticked again; only `visible` leaves them
  // out.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!contains(l.hidden, shown[i])) visible.push_back(shown[i]);
    // `shown` holds ids taken from a normalised order, so each has a label to dereference.
    const std::string label(*glanceCardLabel(shown[i]));
    rows.push_back({{"id", shown[i]},
                    {"label", label},
                    {"shown", !contains(l.hidden, shown[i])},
                    {"upLabel", "Move " + label + " up"},
                    {"downLabel", "Move " + label + " down"},
                    {"canUp", i > 0},
                    {"canDown", i + 1 < shown.size()}});
  }
  return {{"layout", toJson(l)},
          {"rows", std::move(rows)},
          {"visible", std::move(visible)},
          {"standardLabel", "Back to the standard layout"},
          {"cancel", "Cancel"},
          {"save", "Save layout"},
          {"heading", "Customise your cards"},
          {"note", "Saved for you, wherever you log in"}};
}

}  // namespace kestro::shell
