#include "app/stock/product_search.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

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
// them the business's products are kept in memory, in name order, as one lower-cased text
// ("name\x1fsku\x1fcategory\x1e" a product) found through with a plain substring search.
//
// The copy follows the products through `speed_product_touch`, which names every product row
// written since: a keystroke after a write reads the few products named there and puts them in
// place, instead of reading the catalogue again. It is read again whole when it was made for
// another database or business, when the feed is missing, was made again, or names more
// products than reading them one by one is worth. Without the feed it is read again after any
// write to the database (`total_changes` for this connection's, `data_version` for another's).
//
// Reading it whole takes a second or more over a large catalogue, so with the feed in place and
// a database file to read it is read on a connection of its own, off the handle's queue, and
// the searches that would use it answer from SQL until it is in place; the feed then brings it
// up to date with whatever was written while it was read.
struct CatalogueEntry {
  std::int64_t rowid = 0;
  std::string name;  // as stored, for the order
  std::string id;
  std::string text;  // lower-cased, as found through
};

struct CatalogueInMemory {
  const data::DbHandle* db = nullptr;
  std::string file;
  std::string businessId;
  bool followsFeed = false;
  std::int64_t feedRoot = 0;  // the feed table's root page: another after it is made again
  std::int64_t feedSeq = 0;   // the last write of the feed put in
  std::int64_t changes = -1;  // without the feed
  std::int64_t version = -1;
  std::vector<CatalogueEntry> entries;  // by name, then id, as SQLite orders them
  std::unordered_map<std::int64_t, std::pair<std::string, std::string>> keyOf;  // rowid → (name, id)
  bool textStale = true;
  bool outdated = false;  // too far behind the feed; another copy is being read
  std::string text;
  std::vector<std::size_t> ends;  // where each product's part of `text` ends
};

// More products written since than this, and the catalogue is read again whole.
constexpr std::int64_t CATALOGUE_PATCH_LIMIT = 2000;

std::mutex catalogueLock;
std::unique_ptr<CatalogueInMemory> catalogue;

// Which copy: the handle it follows, its database file and the business.
struct CopyKey {
  const data::DbHandle* db = nullptr;
  std::string file;
  std::string businessId;
  bool operator==(const CopyKey&) const = default;
};

bool copyIs(const CatalogueInMemory& c, const CopyKey& key) {
  return c.db == key.db && c.file == key.file && c.businessId == key.businessId;
}

CatalogueEntry entryOf(const data::Row& r) {
  CatalogueEntry e;
  e.rowid = r.integer("row");
  e.name = r.text("name");
  e.id = r.text("id");
  e.text = searchLower(e.name) + '\x1f' + searchLower(r.text("sku")) + '\x1f' + searchLower(r.text("category")) + '\x1e';
  return e;
}

bool entryBefore(const CatalogueEntry& e, const std::pair<std::string, std::string>& key) {
  return e.name != key.first ? e.name < key.first : e.id < key.second;
}

// The database file: a handle at the address of one since closed is another database.
std::string fileOf(data::DbHandle& db) {
  return db.queryOne("SELECT file FROM pragma_database_list WHERE name = 'main'")->text("file");
}

struct FeedMark {
  std::int64_t root = 0;
  std::int64_t seq = 0;
};

// Where the feed stands, or none when it is not there.
std::optional<FeedMark> feedMark(data::DbHandle& db) {
  try {
    const auto r = db.queryOne(
        "SELECT (SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'speed_product_touch') AS root, "
        "(SELECT COALESCE(MAX(seq), 0) FROM speed_product_touch) AS seq");
    if (!r || r->isNull("root")) return std::nullopt;
    return FeedMark{r->integer("root"), r->integer("seq")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void readWhole(data::DbHandle& db, CatalogueInMemory& c) {
  c.entries.clear();
  c.keyOf.clear();
  const data::Rows rows = db.query(
      "SELECT rowid AS row, id, name, sku, category FROM product WHERE business_id = ?1 ORDER BY name, id",
      {c.businessId});
  c.entries.reserve(rows.size());
  c.keyOf.reserve(rows.size());
  for (const data::Row& r : rows) {
    c.entries.push_back(entryOf(r));
    c.keyOf.try_emplace(c.entries.back().rowid, c.entries.back().name, c.entries.back().id);
  }
  c.textStale = true;
}

// Puts the products written since the copy's mark in place; false when there are too many
// and the copy should be read whole instead.
bool applyFeed(data::DbHandle& db, CatalogueInMemory& c) {
  const data::Rows touched = db.query(
      "SELECT t.seq, t.product_rowid AS row, p.id, p.business_id, p.name, p.sku, p.category "
      "FROM speed_product_touch t LEFT JOIN product p ON p.rowid = t.product_rowid WHERE t.seq > ?1 "
      "ORDER BY t.seq LIMIT ?2",
      {c.feedSeq, CATALOGUE_PATCH_LIMIT + 1});
  if (static_cast<std::int64_t>(touched.size()) > CATALOGUE_PATCH_LIMIT) return false;
  for (const data::Row& r : touched) {
    const std::int64_t rowid = r.integer("row");
    if (auto was = c.keyOf.find(rowid); was != c.keyOf.end()) {
      const auto at = std::lower_bound(c.entries.begin(), c.entries.end(), was->second, entryBefore);
      if (at != c.entries.end() && at->rowid == rowid) c.entries.erase(at);
      c.keyOf.erase(was);
    }
    if (!r.isNull("id") && r.optText("business_id") == c.businessId) {
      CatalogueEntry e = entryOf(r);
      std::pair<std::string, std::string> key{e.name, e.id};
      const auto at = std::lower_bound(c.entries.begin(), c.entries.end(), key, entryBefore);
      c.entries.insert(at, std::move(e));
      c.keyOf[rowid] = std::move(key);
    }
    c.feedSeq = r.integer("seq");
    c.textStale = true;
  }
  return true;
}

void refreshText(CatalogueInMemory& c) {
  if (!c.textStale) return;
  std::size_t size = 0;
  for (const CatalogueEntry& e : c.entries) size += e.text.size();
  c.text.clear();
  c.text.reserve(size);
  c.ends.clear();
  c.ends.reserve(c.entries.size());
  for (const CatalogueEntry& e : c.entries) {
    c.text += e.text;
    c.ends.push_back(c.text.size());
  }
  c.textStale = false;
}

// A whole copy read on a connection of its own, with the feed's mark taken in the same read.
// None when the feed is not there.
std::unique_ptr<CatalogueInMemory> readCopyApart(const CopyKey& key) {
  std::string uri = "file:";
  for (char ch : key.file) {
    if (ch == '%' || ch == '?' || ch == '#') {
      static constexpr char HEX[] = "0123456789ABCDEF";
      uri += '%';
      uri += HEX[static_cast<unsigned char>(ch) >> 4];
      uri += HEX[static_cast<unsigned char>(ch) & 0xf];
    } else {
      uri += ch;
    }
  }
  // "mode=rw": a file removed meanwhile is not made again, empty, by this read.
  auto apart = data::QueuedDatabase::open(uri + "?mode=rw");
  auto fresh = std::make_unique<CatalogueInMemory>();
  fresh->db = key.db;
  fresh->file = key.file;
  fresh->businessId = key.businessId;
  fresh->followsFeed = true;
  const bool fed = apart->transaction([&](data::DbHandle& tx) {
    const auto mark = feedMark(tx);
    if (!mark) return false;
    fresh->feedRoot = mark->root;
    fresh->feedSeq = mark->seq;
    readWhole(tx, *fresh);
    return true;
  });
  if (!fed) return nullptr;
  refreshText(*fresh);
  return fresh;
}

// Reads whole copies apart, one at a time, on a thread of its own that ends when none is
// wanted. Its state is guarded by catalogueLock.
class CopyReader {
 public:
  CopyReader() = default;
  CopyReader(const CopyReader&) = delete;
  CopyReader& operator=(const CopyReader&) = delete;
  ~CopyReader() {
    {
      std::lock_guard lock(catalogueLock);
      wanted_.reset();
    }
    if (worker_.joinable()) worker_.join();
  }

  // Whether copies for this key can be read apart: a database file behind a handle of its own
  // (not a transaction's, whose writes another connection cannot see), never failed before.
  bool canRead(const data::DbHandle& db, const CopyKey& key) const {
    return !key.file.empty() && dynamic_cast<const data::QueuedDatabase*>(&db) != nullptr &&
           std::find(failed_.begin(), failed_.end(), key) == failed_.end();
  }

  // The caller holds catalogueLock.
  void want(const CopyKey& key) {
    if (running_ == key || wanted_ == key) return;
    wanted_ = key;
    if (active_) return;
    // A worker that has ended no longer needs the lock, so it is joined here at once.
    if (worker_.joinable()) worker_.join();
    active_ = true;
    worker_ = std::thread([this] { work(); });
  }

  void await() {
    std::unique_lock lock(catalogueLock);
    idle_.wait(lock, [this] { return !active_; });
  }

 private:
  void work() {
    std::unique_lock lock(catalogueLock);
    while (wanted_) {
      const CopyKey key = *wanted_;
      wanted_.reset();
      running_ = key;
      lock.unlock();
      std::unique_ptr<CatalogueInMemory> fresh;
      bool failed = false;
      try {
        fresh = readCopyApart(key);
      } catch (const std::exception& e) {
        // A file removed meanwhile (a closed shop, a test's) has nothing left to search.
        std::error_code gone;
        if (std::filesystem::exists(key.file, gone)) {
          std::cerr << "The product search could not read its copy of the catalogue apart, so it reads it in place: "
                    << e.what() << '\n';
        }
        failed = true;
      }
      lock.lock();
      running_.reset();
      if (failed) failed_.push_back(key);
      // A copy already in place for the key and as new or newer stays; the one it replaces is
      // let go of outside the lock.
      if (fresh && !(catalogue && copyIs(*catalogue, key) && !catalogue->outdated && catalogue->followsFeed &&
                     catalogue->feedRoot == fresh->feedRoot && catalogue->feedSeq >= fresh->feedSeq)) {
        std::swap(catalogue, fresh);
      }
      lock.unlock();
      fresh.reset();
      lock.lock();
    }
    active_ = false;
    idle_.notify_all();
  }

  std::optional<CopyKey> wanted_;
  std::optional<CopyKey> running_;
  std::vector<CopyKey> failed_;
  bool active_ = false;
  std::condition_variable idle_;
  std::thread worker_;
};

// After catalogueLock and catalogue, so that it is destroyed (its worker joined) before them.
CopyReader copyReader;

// The copy of the business's catalogue, brought up to date, or none while a whole copy is read
// apart (`inPlace` false: never read here). The caller holds catalogueLock.
CatalogueInMemory* currentCatalogue(data::DbHandle& db, const std::string& businessId, bool inPlace = true) {
  const CopyKey key{&db, fileOf(db), businessId};
  const bool same = catalogue && copyIs(*catalogue, key) && !catalogue->outdated;
  if (const auto mark = feedMark(db)) {
    if (same && catalogue->followsFeed && catalogue->feedRoot == mark->root && catalogue->feedSeq <= mark->seq &&
        (catalogue->feedSeq == mark->seq || applyFeed(db, *catalogue))) {
      refreshText(*catalogue);
      return catalogue.get();
    }
    if (copyReader.canRead(db, key)) {
      if (same) catalogue->outdated = true;
      copyReader.want(key);
      return nullptr;
    }
    if (!inPlace) return nullptr;
    auto fresh = std::make_unique<CatalogueInMemory>();
    fresh->db = &db;
    fresh->file = key.file;
    fresh->businessId = businessId;
    fresh->followsFeed = true;
    fresh->feedRoot = mark->root;
    // Marked before the read: a write that lands between the two is put in again, to the same end.
    fresh->feedSeq = mark->seq;
    readWhole(db, *fresh);
    catalogue = std::move(fresh);
    refreshText(*catalogue);
    return catalogue.get();
  }
  if (!inPlace) return nullptr;
  const std::int64_t changes = db.queryOne("SELECT total_changes() AS n")->integer("n");
  const std::int64_t version = db.queryOne("PRAGMA data_version")->integer("data_version");
  if (!same || catalogue->followsFeed || catalogue->changes != changes || catalogue->version != version) {
    auto fresh = std::make_unique<CatalogueInMemory>();
    fresh->db = &db;
    fresh->file = key.file;
    fresh->businessId = businessId;
    fresh->changes = changes;
    fresh->version = version;
    readWhole(db, *fresh);
    catalogue = std::move(fresh);
  }
  refreshText(*catalogue);
  return catalogue.get();
}

// `fromSql` answers while the copy is being read apart.
template <class FromSql>
std::vector<std::string> searchInMemory(data::DbHandle& db, const std::string& businessId, const std::string& t,
                                         std::size_t limit, FromSql fromSql) {
  if (std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return {};
  std::unique_lock lock(catalogueLock);
  const CatalogueInMemory* copy = currentCatalogue(db, businessId);
  if (copy == nullptr) {
    lock.unlock();
    return fromSql();
  }
  const CatalogueInMemory& c = *copy;
  std::vector<std::string> out;
  std::size_t from = 0;
  while (out.size() < limit) {
    const std::size_t at = c.text.find(t, from);
    if (at == std::string::npos) break;
    const auto end = std::upper_bound(c.ends.begin(), c.ends.end(), at);
    const auto index = static_cast<std::size_t>(end - c.ends.begin());
    out.push_back(c.entries[index].id);
    from = *end;
  }
  return out;
}

}  // namespace

void prepareProductSearch(data::DbHandle& db, const std::string& businessId) {
  std::lock_guard lock(catalogueLock);
  currentCatalogue(db, businessId, false);
}

void awaitProductSearch() { copyReader.await(); }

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
  // The walk in name order over the covering index, for no text at all (or while the copy in
  // memory is being read): it stops at the limit.
  auto walk = [&] {
    return idsOf(db.query(
        "SELECT id FROM product WHERE business_id = ?1 AND (name LIKE ?2 ESCAPE '\\' OR sku LIKE ?2 ESCAPE '\\' OR "
        "COALESCE(category, '') LIKE ?2 ESCAPE '\\') ORDER BY name, id LIMIT ?3",
        {businessId, containsPattern(t), lim}));
  };
  if (t.empty()) return walk();
  if (t.size() < 3 || !hasProductSearch(db)) return searchInMemory(db, businessId, t, limit, walk);
  // Rare texts through the index, their products read and sorted; a text so common that this
  // would read much of the catalogue is found in the copy in memory, which meets its limit early.
  const std::string phrase = ftsPhrase(t);
  const auto many = db.queryOne(
      "SELECT count(*) AS n FROM (SELECT 1 FROM speed_product_search WHERE speed_product_search MATCH ?1 LIMIT ?2)",
      {phrase, static_cast<std::int64_t>(PRODUCT_SEARCH_RARE + 1)});
  if (many && many->integer("n") > static_cast<std::int64_t>(PRODUCT_SEARCH_RARE)) {
    return searchInMemory(db, businessId, t, limit, walk);
  }
  return idsOf(db.query(
      "SELECT id FROM product WHERE business_id = ?1 AND id IN (SELECT product_id FROM speed_product_search WHERE "
      "speed_product_search MATCH ?2) ORDER BY name, id LIMIT ?3",
      {businessId, phrase, lim}));
}

}  // namespace kestro::stock
