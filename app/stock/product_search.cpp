#include "app/stock/product_search.h"

#include "app/data/speed_structures.h"

namespace kestro::stock {

namespace {

std::string searchTrim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string searchLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The text as a LIKE pattern that matches it anywhere, with "%", "_" and "\" taken literally.
std::string containsPattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// The text as one FTS5 phrase: inside double quotes, a double quote doubled.
std::string ftsPhrase(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::vector<std::string> idsOf(const data::Rows& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const data::Row& r : rows) out.push_back(r.text("id"));
  return out;
}

bool hasProductSearch(data::DbHandle& db) {
  try {
    db.query("SELECT 1 FROM speed_product_search LIMIT 0");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Up to this many index hits are read and sorted; more, and the walk in name order is quicker.
constexpr std::size_t PRODUCT_SEARCH_RARE = 3000;

}  // namespace

bool productMatches(const data::Product& p, std::string_view text) {
  const std::string t = searchLower(searchTrim(text));
  if (t.empty()) return true;
  return searchLower(p.name).find(t) != std::string::npos || searchLower(p.sku).find(t) != std::string::npos ||
         (p.category && searchLower(*p.category).find(t) != std::string::npos);
}

std::vector<std::string> scanProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                      std::size_t limit) {
  const std::string t = searchLower(searchTrim(text));
  return idsOf(db.query(
      "SELECT id FROM product NOT INDEXED WHERE business_id = ?1 AND (lower(name) LIKE ?2 ESCAPE '\\' OR lower(sku) "
      "LIKE ?2 ESCAPE '\\' OR lower(COALESCE(category, '')) LIKE ?2 ESCAPE '\\') ORDER BY name, id LIMIT ?3",
      {businessId, containsPattern(t), static_cast<std::int64_t>(limit)}));
}

std::vector<std::string> searchProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                        std::size_t limit) {
  const std::string t = searchLower(searchTrim(text));
  const std::int64_t lim = static_cast<std::int64_t>(limit);
  // The walk in name order over the covering index: quick whenever matches are common, since it
  // stops at the limit. (LIKE ignores the case of ASCII letters by itself.)
  auto walk = [&] {
    return idsOf(db.query(
        "SELECT id FROM product WHERE business_id = ?1 AND (name LIKE ?2 ESCAPE '\\' OR sku LIKE ?2 ESCAPE '\\' OR "
        "COALESCE(category, '') LIKE ?2 ESCAPE '\\') ORDER BY name, id LIMIT ?3",
        {businessId, containsPattern(t), lim}));
  };
  if (t.size() < 3 || !hasProductSearch(db)) return walk();
  // Rare texts through the index, their products read and sorted; a text so common that this
  // would read much of the catalogue takes the walk, which meets its limit early.
  const std::string phrase = ftsPhrase(t);
  const auto many = db.queryOne(
      "SELECT count(*) AS n FROM (SELECT 1 FROM speed_product_search WHERE speed_product_search MATCH ?1 LIMIT ?2)",
      {phrase, static_cast<std::int64_t>(PRODUCT_SEARCH_RARE + 1)});
  if (many && many->integer("n") > static_cast<std::int64_t>(PRODUCT_SEARCH_RARE)) return walk();
  return idsOf(db.query(
      "SELECT id FROM product WHERE business_id = ?1 AND id IN (SELECT product_id FROM speed_product_search WHERE "
      "speed_product_search MATCH ?2) ORDER BY name, id LIMIT ?3",
      {businessId, phrase, lim}));
}

}  // namespace kestro::stock
