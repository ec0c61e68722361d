#include "app/stock/product_search.h"

#include <algorithm>
#include <memory>
#include <mutex>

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

// Up to this many index hits are read and sorted; more, and the copy in memory is quicker.
constexpr std::size_t PRODUCT_SEARCH_RARE = 3000;

// One or two characters are below what the trigram index reads, and a text common enough to
// match much of the catalogue would have all its matches read from the index and sorted. For
// them the business's products are kept in memory, in
// name order, as one lower-cased text ("name\x1fsku\x1fcategory\x1e" a product) found through
// with a plain substring search. It is made again whenever the database changed since
// (`total_changes` for this connection's writes, `data_version` for another's).
struct CatalogueInMemory {
  const data::DbHandle* db = nullptr;
  std::string businessId;
  std::int64_t changes = -1;
  std::int64_t version = -1;
  std::string text;
  std::vector<std::size_t> ends;  // where each product's part ends
  std::vector<std::string> ids;
};

std::mutex catalogueLock;
std::unique_ptr<CatalogueInMemory> catalogue;

std::vector<std::string> searchInMemory(data::DbHandle& db, const std::string& businessId, const std::string& t,
                                         std::size_t limit) {
  if (std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return {};
  const std::int64_t changes = db.queryOne("SELECT total_changes() AS n")->integer("n");
  const std::int64_t version = db.queryOne("PRAGMA data_version")->integer("data_version");
  std::lock_guard lock(catalogueLock);
  if (!catalogue || catalogue->db != &db || catalogue->businessId != businessId || catalogue->changes != changes ||
      catalogue->version != version) {
    auto fresh = std::make_unique<CatalogueInMemory>();
    fresh->db = &db;
    fresh->businessId = businessId;
    fresh->changes = changes;
    fresh->version = version;
    for (const data::Row& r :
         db.query("SELECT id, name, sku, category FROM product WHERE business_id = ?1 ORDER BY name, id", {businessId})) {
      fresh->text += searchLower(r.text("name")) + '\x1f' + searchLower(r.text("sku")) + '\x1f' +
                     searchLower(r.text("category")) + '\x1e';
      fresh->ends.push_back(fresh->text.size());
      fresh->ids.push_back(r.text("id"));
    }
    catalogue = std::move(fresh);
  }
  std::vector<std::string> out;
  std::size_t from = 0;
  while (out.size() < limit) {
    const std::size_t at = catalogue->text.find(t, from);
    if (at == std::string::npos) break;
    const auto end = std::upper_bound(catalogue->ends.begin(), catalogue->ends.end(), at);
    const auto index = static_cast<std::size_t>(end - catalogue->ends.begin());
    out.push_back(catalogue->ids[index]);
    from = *end;
  }
  return out;
}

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
  // The walk in name order over the covering index, for no text at all: it stops at the limit.
  auto walk = [&] {
    return idsOf(db.query(
        "SELECT id FROM product WHERE business_id = ?1 AND (name LIKE ?2 ESCAPE '\\' OR sku LIKE ?2 ESCAPE '\\' OR "
        "COALESCE(category, '') LIKE ?2 ESCAPE '\\') ORDER BY name, id LIMIT ?3",
        {businessId, containsPattern(t), lim}));
  };
  if (t.empty()) return walk();
  if (t.size() < 3 || !hasProductSearch(db)) return searchInMemory(db, businessId, t, limit);
  // Rare texts through the index, their products read and sorted; a text so common that this
  // would read much of the catalogue is found in the copy in memory, which meets its limit early.
  const std::string phrase = ftsPhrase(t);
  const auto many = db.queryOne(
      "SELECT count(*) AS n FROM (SELECT 1 FROM speed_product_search WHERE speed_product_search MATCH ?1 LIMIT ?2)",
      {phrase, static_cast<std::int64_t>(PRODUCT_SEARCH_RARE + 1)});
  if (many && many->integer("n") > static_cast<std::int64_t>(PRODUCT_SEARCH_RARE)) {
    return searchInMemory(db, businessId, t, limit);
  }
  return idsOf(db.query(
      "SELECT id FROM product WHERE business_id = ?1 AND id IN (SELECT product_id FROM speed_product_search WHERE "
      "speed_product_search MATCH ?2) ORDER BY name, id LIMIT ?3",
      {businessId, phrase, lim}));
}

}  // namespace kestro::stock
