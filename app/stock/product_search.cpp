#include "app/stock/product_search.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "app/data/speed_structures.h"
#include "app/stock/product_search_copy.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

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

// How many characters the text holds, or none when it is not well-formed UTF-8.
std::optional<std::size_t> utf8Characters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff))) {
      return std::nullopt;
    }
    i += len;
  }
  return n;
}

bool fieldHolds(std::string_view field, const std::string& lowered) {
  return searchLower(field).find(lowered) != std::string::npos;
}

std::vector<std::string> idsOf(const data::Rows& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const data::Row& r : rows) out.push_back(r.text("id"));
  return out;
}

// Made and built: while its first build runs, the products are searched without it.
bool hasProductSearch(data::DbHandle& db) { return data::hasSpeedTable(db, "speed_product_text"); }

// Up to this many index hits are read and sorted; more, and the copy in memory is quicker.
constexpr std::size_t PRODUCT_SEARCH_RARE = 3000;
// A text of one or two characters that begins more terms than this is too common to be found
// through them.
constexpr std::int64_t SHORT_TEXT_TERMS = 200;

// The products the index names for `query` (an FTS5 expression), matched again as the app
// matches, by name: none when the index names more than are worth sorting. The index is read
// once, for its rowids alone; its products are then read by rowid.
std::optional<std::vector<std::string>> throughIndex(data::DbHandle& db, const std::string& businessId,
                                                     const std::string& t, const std::string& query,
                                                     std::size_t limit) {
  std::string rowids = "[";
  std::size_t named = 0;
  db.queryEach("SELECT rowid FROM speed_product_text WHERE speed_product_text MATCH ?1 LIMIT ?2",
               {query, static_cast<std::int64_t>(PRODUCT_SEARCH_RARE + 1)}, [&](const data::RowCursor& r) {
                 if (named++ > 0) rowids += ',';
                 rowids += std::to_string(r.integer(0));
               });
  if (named > PRODUCT_SEARCH_RARE) return std::nullopt;
  std::vector<std::string> out;
  if (named == 0) return out;
  rowids += ']';
  db.queryEach(
      "SELECT id, name, sku, COALESCE(category, '') FROM product WHERE business_id = ?1 AND rowid IN (SELECT value "
      "FROM json_each(?2)) ORDER BY name, id",
      {businessId, rowids}, [&](const data::RowCursor& r) {
        if (out.size() < limit && (fieldHolds(r.text(1), t) || fieldHolds(r.text(2), t) || fieldHolds(r.text(3), t))) {
          out.emplace_back(r.text(0));
        }
      });
  return out;
}

// Whether `t` can be found through the index's terms: one or two ASCII characters (the index
// folds other letters its own way, so their terms could not be picked by their bytes).
bool shortTextForTerms(const std::string& t) {
  return !t.empty() && t.size() <= 2 &&
         std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A text of one or two characters through the index: each field is indexed with two marks
// after it, so the terms that begin with the text name every product holding it. None when the
// index or its terms are not there, or the text is too common for this to be quick.
std::optional<std::vector<std::string>> shortTextThroughIndex(data::DbHandle& db, const std::string& businessId,
                                                              const std::string& t, std::size_t limit) {
  std::string after = t;
  after.back() = static_cast<char>(after.back() + 1);
  std::string query;
  try {
    const data::Rows terms = db.query(
        "SELECT term FROM speed_product_text_terms WHERE term >= ?1 AND term < ?2 LIMIT ?3",
        {t, after, SHORT_TEXT_TERMS + 1});
    if (static_cast<std::int64_t>(terms.size()) > SHORT_TEXT_TERMS) return std::nullopt;
    if (terms.empty()) return std::vector<std::string>{};
    for (const data::Row& r : terms) {
      if (!query.empty()) query += " OR ";
      query += ftsPhrase(r.text("term"));
    }
    return throughIndex(db, businessId, t, query, limit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One or two characters are below what the trigram index reads, and a text common enough to
// match much of the catalogue would have all its matches read from the index and sorted. For
// them the business's products are kept in memory, in name order (see product_search_copy.h).
//
// The copy follows the products through `speed_product_touch`, which names every product row
// written since: a keystroke after a write reads the few products named there and puts them in
// place, instead of reading the catalogue again. It is read again whole when it was made for
// another database or business, when the feed is missing, was made again, or names more
// products than reading them one by one is worth. Without the feed it is read again after any
// write to the database (`total_changes` for this connection's, `data_version` for another's).
//
// Reading it whole takes a while over a large catalogue, so with the feed in place and a
// database file to read it is read on a connection of its own, off the handle's queue, and
// handed out a run at a time as it is read: a keystroke meanwhile finds what it can in the runs
// read so far and waits for more only when they do not fill its screenful. That holds only
// while nothing has been written since the reading began; else it answers from SQL. Once the
// copy is in place the feed brings it up to date with whatever was written while it was read.
//
// No statement runs while catalogueLock is held, so a search in a transaction and one outside
// it never wait on each other through the lock and the database's queue.
struct CatalogueInMemory {
  const data::DbHandle* db = nullptr;
  std::string file;
  std::string businessId;
  bool followsFeed = false;
  std::int64_t feedRoot = 0;  // the feed table's root page: another after it is made again
  std::int64_t feedSeq = 0;   // the last write of the feed put in
  std::int64_t changes = -1;  // without the feed
  std::int64_t version = -1;
  bool outdated = false;  // too far behind the feed; another copy is being read
  CatalogueRuns runs;
};

// More products written since than this, and the catalogue is read again whole.
constexpr std::int64_t CATALOGUE_PATCH_LIMIT = 2000;

// Which copy: the handle it follows, its database file and the business.
struct CopyKey {
  const data::DbHandle* db = nullptr;
  std::string file;
  std::string businessId;
  bool operator==(const CopyKey&) const = default;
};

struct FeedMark {
  std::int64_t root = 0;
  std::int64_t seq = 0;
  bool operator==(const FeedMark&) const = default;
};

// A copy being read apart, as far as it has come. Guarded by catalogueLock.
struct CopyBeingRead {
  CopyKey key;
  std::optional<FeedMark> mark;  // taken in the reading's own snapshot
  CatalogueRuns runs;
  bool over = false;  // every run is in, or the reading failed
  bool failed = false;
};

std::mutex catalogueLock;
std::condition_variable copyProgress;  // a run read, or a reading over
std::unique_ptr<CatalogueInMemory> catalogue;
std::shared_ptr<CopyBeingRead> reading;

bool copyIs(const CatalogueInMemory& c, const CopyKey& key) {
  return c.db == key.db && c.file == key.file && c.businessId == key.businessId;
}

// The database file: a handle at the address of one since closed is another database.
std::string fileOf(data::DbHandle& db) {
  return db.queryOne("SELECT file FROM pragma_database_list WHERE name = 'main'")->text("file");
}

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

// A keystroke while the copy is read reads the head of the catalogue itself, this many products
// at a time, until the screen is full, or at least the least of them tell the text is rare, or
// it has read the most.
constexpr std::size_t CATALOGUE_HEAD_STEP = 256;
constexpr std::size_t CATALOGUE_HEAD_MIN = 2048;
constexpr std::size_t CATALOGUE_HEAD_MAX = 16384;

constexpr const char* CATALOGUE_SQL =
    "SELECT rowid, name, id, sku, COALESCE(category, '') FROM product WHERE business_id = ?1 ORDER BY name, id";

SearchProductRow productRowOf(const data::RowCursor& r) {
  return SearchProductRow{r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4)};
}

// Every run of the business's catalogue, each handed to `taken` as it is cut.
template <class Taken>
void readRuns(data::DbHandle& db, const std::string& businessId, Taken taken) {
  CatalogueRunCutter cutter(CATALOGUE_RUN_SIZE);
  db.queryEach(CATALOGUE_SQL, {businessId}, [&](const data::RowCursor& r) {
    if (auto full = cutter.add(productRowOf(r))) taken(std::move(full));
  });
  if (auto last = cutter.finish()) taken(std::move(last));
}

CatalogueRuns readWhole(data::DbHandle& db, const std::string& businessId) {
  CatalogueRuns runs;
  readRuns(db, businessId, [&](std::shared_ptr<const CatalogueRun> run) { runs.push_back(std::move(run)); });
  return runs;
}

// The products written since `seq`, as they are now: none when there are more than are worth
// putting in one by one.
struct FeedTouch {
  std::int64_t lastSeq = 0;
  std::unordered_set<std::int64_t> gone;  // every rowid written: its old place is taken out
  std::vector<std::string> kept;          // the texts `now` points into
  std::vector<SearchProductRow> now;
};

std::optional<FeedTouch> readFeed(data::DbHandle& db, const std::string& businessId, std::int64_t seq) {
  const data::Rows touched = db.query(
      "SELECT t.seq, t.product_rowid AS row, p.id, p.business_id, p.name, p.sku, COALESCE(p.category, '') AS category "
      "FROM speed_product_touch t LEFT JOIN product p ON p.rowid = t.product_rowid WHERE t.seq > ?1 "
      "ORDER BY t.seq LIMIT ?2",
      {seq, CATALOGUE_PATCH_LIMIT + 1});
  if (static_cast<std::int64_t>(touched.size()) > CATALOGUE_PATCH_LIMIT) return std::nullopt;
  FeedTouch f;
  f.lastSeq = seq;
  std::size_t inBusiness = 0;
  for (const data::Row& r : touched) {
    if (!r.isNull("id") && r.optText("business_id") == businessId) ++inBusiness;
  }
  // Reserved whole, so the views into `kept` stay where they are.
  f.kept.reserve(inBusiness * 4);
  for (const data::Row& r : touched) {
    const std::int64_t rowid = r.integer("row");
    f.gone.insert(rowid);
    f.lastSeq = r.integer("seq");
    if (r.isNull("id") || r.optText("business_id") != businessId) continue;
    for (const char* column : {"name", "id", "sku", "category"}) f.kept.push_back(r.text(column));
    const std::size_t at = f.kept.size() - 4;
    f.now.push_back(SearchProductRow{rowid, f.kept[at], f.kept[at + 1], f.kept[at + 2], f.kept[at + 3]});
  }
  return f;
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
    if (progressFor(key)) return;
    wanted_ = std::make_shared<CopyBeingRead>();
    wanted_->key = key;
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

  // The reading of the key under way or next, if any. The caller holds catalogueLock.
  std::shared_ptr<CopyBeingRead> progressFor(const CopyKey& key) const {
    if (reading && reading->key == key) return reading;
    if (wanted_ && wanted_->key == key) return wanted_;
    return nullptr;
  }

 private:
  void work() {
    std::unique_lock lock(catalogueLock);
    while (wanted_) {
      auto progress = std::move(wanted_);
      wanted_.reset();
      reading = progress;
      lock.unlock();
      std::unique_ptr<CatalogueInMemory> fresh;
      try {
        fresh = readApart(progress);
      } catch (const std::exception& e) {
        // A file removed meanwhile (a closed shop, a test's) has nothing left to search.
        std::error_code gone;
        if (std::filesystem::exists(progress->key.file, gone)) {
          std::cerr << "The product search could not read its copy of the catalogue apart, so it reads it in place: "
                    << e.what() << '\n';
        }
        lock.lock();
        progress->failed = true;
        failed_.push_back(progress->key);
        lock.unlock();
      }
      lock.lock();
      progress->over = true;
      if (reading == progress) reading.reset();
      // A copy already in place for the key and as new or newer stays; the one it replaces is
      // let go of outside the lock.
      if (fresh && !(catalogue && copyIs(*catalogue, progress->key) && !catalogue->outdated &&
                     catalogue->followsFeed && catalogue->feedRoot == fresh->feedRoot &&
                     catalogue->feedSeq >= fresh->feedSeq)) {
        std::swap(catalogue, fresh);
      }
      copyProgress.notify_all();
      lock.unlock();
      fresh.reset();
      lock.lock();
    }
    active_ = false;
    idle_.notify_all();
  }

  // A whole copy read on a connection of its own, with the feed's mark taken in the same read,
  // each run handed out as it is read. None when the feed is not there.
  static std::unique_ptr<CatalogueInMemory> readApart(const std::shared_ptr<CopyBeingRead>& progress) {
    const CopyKey& key = progress->key;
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
      {
        std::lock_guard lock(catalogueLock);
        progress->mark = mark;
        if (!mark) progress->failed = true;
        copyProgress.notify_all();
      }
      if (!mark) return false;
      fresh->feedRoot = mark->root;
      fresh->feedSeq = mark->seq;
      readRuns(tx, key.businessId, [&](std::shared_ptr<const CatalogueRun> run) {
        fresh->runs.push_back(run);
        std::lock_guard lock(catalogueLock);
        progress->runs.push_back(std::move(run));
        copyProgress.notify_all();
      });
      return true;
    });
    if (!fed) return nullptr;
    return fresh;
  }

  std::shared_ptr<CopyBeingRead> wanted_;
  std::vector<CopyKey> failed_;
  bool active_ = false;
  std::condition_variable idle_;
  std::thread worker_;
};

// After catalogueLock and catalogue, so that it is destroyed (its worker joined) before them.
CopyReader copyReader;

// Where a search found the catalogue.
struct CatalogueFound {
  bool inPlace = false;
  CatalogueRuns runs;                       // a copy in place, brought up to date
  std::shared_ptr<CopyBeingRead> progress;  // else the copy being read, when it is current
};

// The copy of the business's catalogue, brought up to date; or the copy being read apart when
// nothing has been written since it began; or neither (answer from SQL). With `inPlace` false a
// copy is never read here, only asked for.
CatalogueFound findCatalogue(data::DbHandle& db, const std::string& businessId, bool inPlace = true) {
  const CopyKey key{&db, fileOf(db), businessId};
  const auto mark = feedMark(db);
  std::unique_lock lock(catalogueLock);
  // Tried again when the copy changed while the feed was read; once is nearly always enough.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CatalogueInMemory* c = catalogue.get();
    const bool same = c && copyIs(*c, key) && !c->outdated;
    if (mark) {
      if (same && c->followsFeed && c->feedRoot == mark->root && c->feedSeq <= mark->seq) {
        if (c->feedSeq == mark->seq) return {true, c->runs, nullptr};
        const std::int64_t since = c->feedSeq;
        lock.unlock();
        const auto touch = readFeed(db, businessId, since);
        lock.lock();
        if (catalogue.get() != c || c->outdated || c->feedSeq != since) continue;
        if (touch) {
          patchRuns(c->runs, touch->gone, touch->now);
          c->feedSeq = touch->lastSeq;
          // The feed read may have gone past the mark taken before it; the copy is then ahead of
          // the mark, which the next search finds in place.
          if (c->feedSeq >= mark->seq) return {true, c->runs, nullptr};
          continue;
        }
        c->outdated = true;
        continue;
      }
      if (copyReader.canRead(db, key)) {
        if (same) c->outdated = true;
        copyReader.want(key);
        if (!inPlace) return {};
        // A reading just asked for takes its mark at once; only a copy read from the same
        // point as this search's can answer it.
        std::shared_ptr<CopyBeingRead> r = copyReader.progressFor(key);
        if (!r) return {};
        copyProgress.wait(lock, [&] { return r->mark.has_value() || r->over; });
        if (r->failed || r->mark != mark) return {};
        return {false, {}, r};
      }
      if (!inPlace) return {};
      lock.unlock();
      auto fresh = std::make_unique<CatalogueInMemory>();
      fresh->db = &db;
      fresh->file = key.file;
      fresh->businessId = businessId;
      fresh->followsFeed = true;
      fresh->feedRoot = mark->root;
      // Marked before the read: a write that lands between the two is put in again, to the same end.
      fresh->feedSeq = mark->seq;
      fresh->runs = readWhole(db, businessId);
      CatalogueRuns runs = fresh->runs;
      lock.lock();
      catalogue = std::move(fresh);
      return {true, std::move(runs), nullptr};
    }
    if (!inPlace) return {};
    lock.unlock();
    const std::int64_t changes = db.queryOne("SELECT total_changes() AS n")->integer("n");
    const std::int64_t version = db.queryOne("PRAGMA data_version")->integer("data_version");
    lock.lock();
    c = catalogue.get();
    if (c && copyIs(*c, key) && !c->outdated && !c->followsFeed && c->changes == changes && c->version == version) {
      return {true, c->runs, nullptr};
    }
    lock.unlock();
    auto fresh = std::make_unique<CatalogueInMemory>();
    fresh->db = &db;
    fresh->file = key.file;
    fresh->businessId = businessId;
    fresh->changes = changes;
    fresh->version = version;
    fresh->runs = readWhole(db, businessId);
    CatalogueRuns runs = fresh->runs;
    lock.lock();
    catalogue = std::move(fresh);
    return {true, std::move(runs), nullptr};
  }
  return {};
}

// `fromSql` answers when neither copy can.
// The text found through the index, when it can be and the index names few enough products.
// A text of one or two characters is found through the index's terms only when it is known to
// be rare (`shortIsRare`): counting the terms of a common one takes longer than the walk.
std::optional<std::vector<std::string>> throughIndexIfRare(data::DbHandle& db, const std::string& businessId,
                                                           const std::string& t, std::size_t limit,
                                                           bool shortIsRare = true) {
  if (!hasProductSearch(db)) return std::nullopt;
  // The trigram index reads three characters or more, and folds letters beyond ASCII and reads
  // UTF-8 its own way, so it only narrows: each product it names is matched again.
  const auto characters = utf8Characters(t);
  if (characters && *characters >= 3) return throughIndex(db, businessId, t, ftsPhrase(t), limit);
  if (shortIsRare && shortTextForTerms(t)) return shortTextThroughIndex(db, businessId, t, limit);
  return std::nullopt;
}

// The copy in memory answers whenever it is in place and current: it finds a screenful of a
// common text at once and reads a rare one through in a few milliseconds. While it is being
// read, the runs read so far answer a common text, and one they find seldom goes to the index;
// `fromSql` answers when neither can.
template <class FromSql>
std::vector<std::string> searchProductsFound(data::DbHandle& db, const std::string& businessId, const std::string& t,
                                             std::size_t limit, FromSql fromSql) {
  CatalogueFound found = findCatalogue(db, businessId);
  std::vector<std::string> out;
  if (found.inPlace) {
    findInRuns(found.runs, t, limit, out);
    return out;
  }
  if (!found.progress) {
    if (auto viaIndex = throughIndexIfRare(db, businessId, t, limit, false)) return std::move(*viaIndex);
    return fromSql();
  }
  const std::shared_ptr<CopyBeingRead>& r = found.progress;
  // Until the reading has handed out the head of the catalogue, this keystroke reads the head
  // itself, so that one made just after the opening does not wait for the reading's start: as
  // far as it takes to fill the screen, or to know the text is rare, up to a bound. It is read
  // with the feed's mark, so that it and the runs hold the same products.
  std::size_t skip = 0;
  bool indexTried = false;
  std::unique_lock lock(catalogueLock);
  if (productsIn(r->runs) < CATALOGUE_HEAD_MAX && !r->over) {
    lock.unlock();
    struct HeadRead {};
    enum class Head { Ended, Filled, Rare, Bounded } how = Head::Ended;
    bool same = false;
    std::size_t read = 0;
    CatalogueRun chunk;
    auto search = [&] {
      chunk.find(t, limit, out);
      read += chunk.size();
      chunk = CatalogueRun();
    };
    try {
      db.transaction([&](data::DbHandle& tx) {
        same = feedMark(tx) == r->mark;
        if (!same) return;
        tx.queryEach(std::string(CATALOGUE_SQL) + " LIMIT ?2",
                     {businessId, static_cast<std::int64_t>(CATALOGUE_HEAD_MAX)}, [&](const data::RowCursor& row) {
                       chunk.add(productRowOf(row));
                       if (chunk.size() < CATALOGUE_HEAD_STEP) return;
                       search();
                       if (out.size() >= limit) {
                         how = Head::Filled;
                       } else if (read >= CATALOGUE_HEAD_MIN && out.size() * 100 < read) {
                         how = Head::Rare;
                       } else if (read >= CATALOGUE_HEAD_MAX) {
                         how = Head::Bounded;
                       } else {
                         return;
                       }
                       throw HeadRead{};
                     });
        search();
      });
    } catch (const HeadRead&) {
    }
    if (!same) {
      if (auto viaIndex = throughIndexIfRare(db, businessId, t, limit, false)) return std::move(*viaIndex);
      return fromSql();
    }
    if (out.size() >= limit || how == Head::Ended) return out;
    skip = read;
    if (how == Head::Rare) {
      indexTried = true;
      if (auto viaIndex = throughIndexIfRare(db, businessId, t, limit)) return std::move(*viaIndex);
    }
    lock.lock();
  }
  // The runs read so far, then each one as it comes, until the screen is full or all are in.
  std::size_t seen = 0;
  std::size_t products = 0;
  for (;;) {
    copyProgress.wait(lock, [&] { return r->runs.size() > seen || r->over; });
    if (r->failed) break;
    const CatalogueRuns more(r->runs.begin() + static_cast<std::ptrdiff_t>(seen), r->runs.end());
    seen = r->runs.size();
    const bool all = r->over;
    lock.unlock();
    const std::size_t inMore = productsIn(more);
    findInRuns(more, t, limit, out, skip);
    skip -= std::min(skip, inMore);
    products += inMore;
    if (out.size() >= limit || all) return out;
    // Found in under one product in a hundred so far: rare enough for the index.
    if (!indexTried && out.size() * 100 < products) {
      indexTried = true;
      if (auto viaIndex = throughIndexIfRare(db, businessId, t, limit)) return std::move(*viaIndex);
    }
    lock.lock();
  }
  lock.unlock();
  if (auto viaIndex = throughIndexIfRare(db, businessId, t, limit, false)) return std::move(*viaIndex);
  return fromSql();
}

}  // namespace

void prepareProductSearch(data::DbHandle& db, const std::string& businessId) {
  findCatalogue(db, businessId, false);
}

void awaitProductSearch() { copyReader.await(); }

bool productMatches(const data::Product& p, std::string_view text) {
  const std::string t = searchLower(base::trimmed(text));
  if (t.empty()) return true;
  return fieldHolds(p.name, t) || fieldHolds(p.sku, t) || (p.category && fieldHolds(*p.category, t));
}

std::vector<std::string> scanProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                      std::size_t limit) {
  const std::string t = searchLower(base::trimmed(text));
  return idsOf(db.query(
      "SELECT id FROM product NOT INDEXED WHERE business_id = ?1 AND (lower(name) LIKE ?2 ESCAPE '\\' OR lower(sku) "
      "LIKE ?2 ESCAPE '\\' OR lower(COALESCE(category, '')) LIKE ?2 ESCAPE '\\') ORDER BY name, id LIMIT ?3",
      {businessId, containsPattern(t), static_cast<std::int64_t>(limit)}));
}

std::vector<std::string> walkProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                      std::size_t limit) {
  const std::string t = searchLower(base::trimmed(text));
  return idsOf(db.query(
      "SELECT id FROM product WHERE business_id = ?1 AND (name LIKE ?2 ESCAPE '\\' OR sku LIKE ?2 ESCAPE '\\' OR "
      "COALESCE(category, '') LIKE ?2 ESCAPE '\\') ORDER BY name, id LIMIT ?3",
      {businessId, containsPattern(t), static_cast<std::int64_t>(limit)}));
}

std::vector<std::string> searchProducts(data::DbHandle& db, const std::string& businessId, std::string_view text,
                                        std::size_t limit) {
  const std::string t = searchLower(base::trimmed(text));
  // The walk in name order over the covering index, for no text at all (or when the copy in
  // memory cannot answer): it stops at the limit.
  auto walk = [&] { return walkProducts(db, businessId, t, limit); };
  if (t.empty() || limit == 0) return walk();
  return searchProductsFound(db, businessId, t, limit, walk);
}

}  // namespace kestro::stock
