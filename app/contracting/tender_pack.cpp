/*
 * Reads and writes a business's company documents, its tenders and each tender's checklist items,
 * rates how ready they are, and zips a tender's papers behind a text index. Rows become plain
 * structs that say whether a file exists but do not carry its contents; those stay base64 text in
 * the database until documentFile or itemFile fetches them. A save writes the row first and its
 * file second, as separate statements, so a caller that needs both or neither must supply a
 * transaction. buildTenderPack ties the parts together: it loads the active documents, matches
 * items to them by id, takes its wording from itemState and decodes each file it packs.
 */
#include "app/contracting/tender_pack.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/contracting/contracts.h"
#include "app/data/dates.h"
#include "app/data/zip_stored.h"
#include "base/base64.h"

namespace kestro::contracting {

using data::optionalValue;
using nlohmann::json;

namespace {

// has_file is worked out in SQL so that listing documents does not load their contents. The text
// ends in a space because callers append their WHERE clause directly to it.
constexpr const char* DOCUMENT_COLUMNS =
    "SELECT id, business_id, kind, title, number, issued_on, expires_on, review_on, file_name, mime, "
    "data_b64 IS NOT NULL AND data_b64 <> '' AS has_file, notes, active, created_at, updated_at FROM company_document ";
constexpr const char* BID_COLUMNS =
    "SELECT id, business_id, number, title, entity, reference, closes_at, boq_id, status, contract_id, notes, "
    "created_at, created_by FROM tender ";
// The columns carry the alias i because allItems joins tender, which has an id column too; the AS
// names let itemFrom read the same names with or without the join.
constexpr const char* ITEM_COLUMNS =
    "SELECT i.id AS id, i.tender_id AS tender_id, i.sort AS sort, i.label AS label, i.document_id AS document_id, "
    "i.file_name AS file_name, i.mime AS mime, i.data_b64 IS NOT NULL AND i.data_b64 <> '' AS has_file, "
    "i.done AS done FROM tender_item i ";

// Empty texts read as none.
OptText packText(const data::Row& r, const char* column) {
  // NULL and '' both come back as none, so later tests such as "if (d.expiresOn)" need no second
  // check for empty text.
  auto v = r.optText(column);
  if (v && v->empty()) return std::nullopt;
  return v;
}

CompanyDocument documentFrom(const data::Row& r) {
  CompanyDocument d;
  d.id = r.text("id");
  d.businessId = r.text("business_id");
  d.kind = r.text("kind");
  d.title = r.text("title");
  d.number = packText(r, "number");
  d.issuedOn = packText(r, "issued_on");
  d.expiresOn = packText(r, "expires_on");
  d.reviewOn = packText(r, "review_on");
  d.fileName = packText(r, "file_name");
  d.mime = packText(r, "mime");
  d.hasFile = r.integer("has_file") != 0;
  d.notes = packText(r, "notes");
  d.active = r.integer("active") != 0;
  d.createdAt = r.text("created_at");
  d.updatedAt = packText(r, "updated_at");
  return d;
}

TenderBid bidFrom(const data::Row& r) {
  TenderBid b;
  b.id = r.text("id");
  b.businessId = r.text("business_id");
  b.number = r.text("number");
  b.title = r.text("title");
  b.entity = packText(r, "entity");
  b.reference = packText(r, "reference");
  b.closesAt = r.text("closes_at");
  b.boqId = packText(r, "boq_id");
  b.status = r.text("status");
  b.contractId = packText(r, "contract_id");
  b.notes = packText(r, "notes");
  b.createdAt = r.text("created_at");
  b.createdBy = packText(r, "created_by");
  return b;
}

TenderItem itemFrom(const data::Row& r) {
  TenderItem i;
  i.id = r.text("id");
  i.tenderId = r.text("tender_id");
  i.sort = r.integer("sort");
  i.label = r.text("label");
  i.documentId = packText(r, "document_id");
  i.fileName = packText(r, "file_name");
  i.mime = packText(r, "mime");
  i.hasFile = r.integer("has_file") != 0;
  i.done = r.integer("done") != 0;
  return i;
}

// No change given leaves the stored file alone; a removal clears name, type and contents together;
// anything else replaces all three. The table name is pasted into the SQL, so it must be a literal
// from the code and not outside input. This is an UPDATE, so the row has to exist already or
// nothing is stored.
void applyFileChange(data::DbHandle& db, const char* table, const std::string& id,
                     const std::optional<FileChange>& file) {
  if (!file) return;
  const std::string sql = std::string("UPDATE ") + table + " SET file_name = ?2, mime = ?3, data_b64 = ?4 WHERE id = ?1";
  if (file->remove) {
    db.run(sql, {id, data::null(), data::null(), data::null()});
  } else {
    // An empty type is stored as NULL, which fileFrom later reads as application/octet-stream.
    db.run(sql, {id, file->file.name, file->file.mime.empty() ? data::null() : data::Value(file->file.mime),
                 file->file.data});
  }
}

// A missing row and a row without contents both give none. The contents are handed on as stored,
// in base64, so whoever needs the real bytes must decode them.
std::optional<PackFile> fileFrom(const std::optional<data::Row>& r, const char* fallbackName) {
  if (!r) return std::nullopt;
  const auto data = r->optText("data_b64");
  if (!data || data->empty()) return std::nullopt;
  const auto name = packText(*r, "file_name");
  const auto mime = packText(*r, "mime");
  return PackFile{name.value_or(fallbackName), mime.value_or("application/octet-stream"), *data};
}

// None becomes an explicit null, so the key is still present in the object.
json packJson(const OptText& v) { return v ? json(*v) : json(nullptr); }

// A fixed list rather than a locale-dependent test, so bytes of multi-byte UTF-8 characters do not
// count as blanks.
bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Pads to at least two digits: 7 gives "07" and 123 stays "123". Packed file names therefore sort
// in checklist order up to 99 items.
std::string twoDigits(std::int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

}  // namespace

// --- The service ---

std::vector<CompanyDocument> TendersService::documents(const std::string& businessId) {
  std::vector<CompanyDocument> out;
  // Documents taken out of the register are left out here but can still be read through
  // document(). The id settles ties, so equal titles keep a steady order.
  for (const auto& r : db_.query(std::string(DOCUMENT_COLUMNS) +
                                     "WHERE business_id = ?1 AND active = 1 ORDER BY kind, title, id",
                                 {businessId})) {
    out.push_back(documentFrom(r));
  }
  return out;
}

std::optional<CompanyDocument> TendersService::document(const std::string& id) {
  const auto r = db_.queryOne(std::string(DOCUMENT_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return documentFrom(*r);
}

void TendersService::saveDocument(const CompanyDocument& d, const std::optional<FileChange>& file) {
  // On an existing id the business and the creation time keep their first values. The file columns
  // are not named, so saving the details alone leaves a stored copy untouched.
  db_.run(
      "INSERT INTO company_document (id, business_id, kind, title, number, issued_on, expires_on, review_on, notes, "
      "active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT (id) DO UPDATE SET kind = excluded.kind, title = excluded.title, number = excluded.number, "
      "issued_on = excluded.issued_on, expires_on = excluded.expires_on, review_on = excluded.review_on, "
      "notes = excluded.notes, active = excluded.active, updated_at = excluded.updated_at",
      {d.id, d.businessId, d.kind, d.title, optionalValue(d.number), optionalValue(d.issuedOn),
       optionalValue(d.expiresOn), optionalValue(d.reviewOn), optionalValue(d.notes), std::int64_t{d.active ? 1 : 0},
       d.createdAt, optionalValue(d.updatedAt)});
  // Runs after the upsert because a new document has no row to update before it.
  applyFileChange(db_, "company_document", d.id, file);
}

std::optional<PackFile> TendersService::documentFile(const std::string& id) {
  return fileFrom(db_.queryOne("SELECT file_name, mime, data_b64 FROM company_document WHERE id = ?1", {id}),
                  "document");
}

std::vector<TenderBid> TendersService::tenders(const std::string& businessId) {
  std::vector<TenderBid> out;
  for (const auto& r :
       db_.query(std::string(BID_COLUMNS) + "WHERE business_id = ?1 ORDER BY closes_at DESC, number DESC", {businessId})) {
    out.push_back(bidFrom(r));
  }
  return out;
}

std::optional<TenderBid> TendersService::tender(const std::string& id) {
  const auto r = db_.queryOne(std::string(BID_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return bidFrom(*r);
}

std::string TendersService::nextNumber(const std::string& businessId) {
  // Takes the highest number, not the count, so a gap left in the middle is not filled. The part
  // after "T-" is compared as an integer, which ranks T-10000 above T-9999 where text order would
  // not. With T-0012 highest the result is T-0013; with no tenders MAX is NULL, COALESCE makes it
  // 0 and the result is T-0001. Nothing is reserved: the number counts as used once insertTender
  // stores it.
  const auto r = db_.queryOne(
      "SELECT COALESCE(MAX(CAST(substr(number, 3) AS INTEGER)), 0) AS n FROM tender "
      "WHERE business_id = ?1 AND number LIKE 'T-%'",
      {businessId});
  const std::int64_t next = (r ? r->integer("n") : 0) + 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "T-%04lld", static_cast<long long>(next));
  return buf;
}

void TendersService::insertTender(const TenderBid& b) {
  db_.run("INSERT INTO tender (id, business_id, number, title, entity, reference, closes_at, boq_id, status, "
          "contract_id, notes, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          {b.id, b.businessId, b.number, b.title, optionalValue(b.entity), optionalValue(b.reference), b.closesAt,
           optionalValue(b.boqId), b.status, optionalValue(b.contractId), optionalValue(b.notes), b.createdAt,
           optionalValue(b.createdBy)});
}

void TendersService::updateTender(const TenderBid& b) {
  // Writes all the changeable fields at once, and a none clears its column, so pass a tender that
  // was read first and then altered. Number, business and creation details are not written.
  db_.run("UPDATE tender SET title = ?2, entity = ?3, reference = ?4, closes_at = ?5, boq_id = ?6, status = ?7, "
          "contract_id = ?8, notes = ?9 WHERE id = ?1",
          {b.id, b.title, optionalValue(b.entity), optionalValue(b.reference), b.closesAt, optionalValue(b.boqId),
           b.status, optionalValue(b.contractId), optionalValue(b.notes)});
}

std::vector<TenderItem> TendersService::items(const std::string& tenderId) {
  std::vector<TenderItem> out;
  for (const auto& r : db_.query(std::string(ITEM_COLUMNS) + "WHERE i.tender_id = ?1 ORDER BY i.sort, i.id", {tenderId})) {
    out.push_back(itemFrom(r));
  }
  return out;
}

std::vector<TenderItem> TendersService::allItems(const std::string& businessId) {
  std::vector<TenderItem> out;
  // Ordering by sort mixes the items of different tenders, though each tender's own order holds;
  // group them by tenderId.
  for (const auto& r : db_.query(std::string(ITEM_COLUMNS) +
                                     "JOIN tender t ON t.id = i.tender_id WHERE t.business_id = ?1 ORDER BY i.sort, i.id",
                                 {businessId})) {
    out.push_back(itemFrom(r));
  }
  return out;
}

void TendersService::saveItems(const std::string& tenderId, const std::vector<ItemSave>& items) {
  // The given list is the whole checklist: stored items absent from it are deleted along with
  // their files, and an empty list deletes them all. With A, B, C stored, saving C, A deletes B
  // and numbers C as 1 and A as 2.
  std::vector<std::string> kept;
  for (const auto& s : items) kept.push_back(s.item.id);
  // The items are read into a vector before the first delete, so deleting does not disturb the
  // loop. The "this->" is needed because the parameter hides the method of the same name.
  for (const auto& old : this->items(tenderId)) {
    if (std::find(kept.begin(), kept.end(), old.id) == kept.end()) {
      db_.run("DELETE FROM tender_item WHERE id = ?1", {old.id});
    }
  }
  std::int64_t sort = 0;
  for (const auto& s : items) {
    const TenderItem& i = s.item;
    // Position in the list decides the order; the sort value inside the item is ignored. File
    // columns are left out so that an item saved without a file change keeps its copy.
    db_.run("INSERT INTO tender_item (id, tender_id, sort, label, document_id, done) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
            "ON CONFLICT (id) DO UPDATE SET sort = excluded.sort, label = excluded.label, "
            "document_id = excluded.document_id, done = excluded.done",
            {i.id, tenderId, ++sort, i.label, optionalValue(i.documentId), std::int64_t{i.done ? 1 : 0}});
    applyFileChange(db_, "tender_item", i.id, s.file);
  }
}

std::optional<PackFile> TendersService::itemFile(const std::string& id) {
  return fileFrom(db_.queryOne("SELECT file_name, mime, data_b64 FROM tender_item WHERE id = ?1", {id}), "file");
}

// --- States ---

StateMark documentState(const CompanyDocument& d, std::string_view today) {
  // An expiry date decides alone, and the review date is looked at only when there is none. The
  // day count runs from today to the expiry, so negative means past: -1 gives "Expired 1 day ago",
  // 0 and 30 warn, 31 is ok. Cutting today to ten characters lets a full timestamp be passed.
  if (d.expiresOn) {
    const std::int64_t days = daysBetween(today.substr(0, 10), *d.expiresOn);
    if (days < 0) {
      const std::int64_t ago = -days;
      return {"bad", ago == 1 ? "Expired 1 day ago" : "Expired " + std::to_string(ago) + " days ago", days};
    }
    if (days == 0) return {"warn", "Expires today", days};
    if (days <= 30) return {"warn", days == 1 ? "Expires in 1 day" : "Expires in " + std::to_string(days) + " days", days};
    // Beyond 30 days the count appears in the text only; the days field is left empty.
    return {"ok", "Valid, " + std::to_string(days) + " days left", std::nullopt};
  }
  // The review day itself already counts as due, so the days reported here are zero or negative.
  if (d.reviewOn && daysBetween(today.substr(0, 10), *d.reviewOn) <= 0) {
    return {"warn", "Due for review", daysBetween(today.substr(0, 10), *d.reviewOn)};
  }
  return {"ok", "Kept", std::nullopt};
}

// The map must hold only active documents, since absence from it is read as removal, and the
// documents it points to must outlive the call. A linked document settles the result by itself;
// the item's own file and then its done mark count only when there is no link.
StateMark itemState(const TenderItem& item, const std::map<std::string, const CompanyDocument*>& active,
                    std::string_view closingDate) {
  const std::string_view closing = closingDate.substr(0, 10);
  if (item.documentId) {
    const auto found = active.find(*item.documentId);
    if (found == active.end()) return {"bad", "The document has been taken out of the register", std::nullopt};
    const CompanyDocument& d = *found->second;
    // Tested before expiry, so a document without a copy gives this warning whatever its dates.
    if (!d.hasFile) return {"warn", "No copy kept yet", std::nullopt};
    // Comparing as text gives date order because the dates are written year, month, day with
    // leading zeros. A document that expires on the closing day itself still passes.
    if (d.expiresOn && *d.expiresOn < closing) return {"bad", "Expires " + *d.expiresOn + ", before closing", std::nullopt};
    if (d.expiresOn) return {"ok", "Valid on " + std::string(closing), std::nullopt};
    return {"ok", "Kept", std::nullopt};
  }
  if (item.hasFile) return {"ok", "Attached", std::nullopt};
  if (item.done) return {"ok", "Done", std::nullopt};
  return {"warn", "Not yet attached", std::nullopt};
}

// --- Files ---

std::string safeFileName(std::string_view text) {
  std::string out;
  // Marks that something was skipped since the last kept character. A whole run of forbidden,
  // blank or control characters becomes one space, and none is added at the start: "Tax: clearance
  // / ITF263" becomes "Tax clearance ITF263".
  bool gap = false;
  for (const char c : text) {
    const bool unsafe = c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
                        c == '>' || c == '|';
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
    // and accented letters would be dropped as control characters.
    if (unsafe || isBlankChar(c) || static_cast<unsigned char>(c) < 0x20) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  // 100 characters as a reader counts them, never a sequence cut in two.
  std::size_t count = 0;
  // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The test
  // holds at the 101st character, and the text is cut just before it.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && count++ == 100) {
      out.resize(i);
      break;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // The cut can leave a space at the end, which has been trimmed by now. Text with nothing usable
  // in it still yields a name.
  return out.empty() ? "file" : out;
}

std::string fileExtension(std::string_view fileName, std::string_view mime) {
  // The name's own ending wins when it is one to five ASCII letters or digits, so "scan.PDF" gives
  // "pdf". A name with no dot, "report." or "letter.v2 final" falls through to the type, and an
  // unlisted type gives "bin".
  const auto dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = fileName.substr(dot + 1);
    const bool fits = !ext.empty() && ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (fits) {
      std::string lower(ext);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return lower;
    }
  }
  if (mime == "application/pdf") return "pdf";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/png") return "png";
  return "bin";
}

// Returns a message to show the user, or none when the file can be kept.
std::optional<std::string> fileProblem(const PackFile& file) {
  const std::string& b = file.data;
  // Four base64 characters carry three bytes, less one for each padding sign: 8 characters ending
  // in "==" give 6 - 2 = 4. Working from the length lets an oversized file be refused without
  // decoding it.
  std::size_t decoded = b.size() * 3 / 4;
  if (b.size() >= 2 && b.compare(b.size() - 2, 2, "==") == 0) decoded -= 2;
  else if (!b.empty() && b.back() == '=') decoded -= 1;
  if (decoded > static_cast<std::size_t>(MAX_COPY_BYTES)) {
    return file.name + " is over 5 MB. Scan it smaller, or save it as a PDF at a lower quality.";
  }
  // Letters, digits, + and / throughout, then at most two = at the very end; and whole groups of
  // four, so what is kept always decodes.
  std::size_t end = b.size();
  while (end > 0 && b[end - 1] == '=' && b.size() - end < 2) --end;
  // At most two trailing = signs were set aside above, so a third one, as in "A===", is still in
  // this range and fails.
  const bool clean = std::all_of(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
  // The cheap checks come first, and the decoding is done only to see whether it succeeds; its
  // result is thrown away.
  if (!clean || b.size() % 4 != 0 || !base::decodeBase64(b)) return file.name + " could not be read.";
  return std::nullopt;
}

std::string documentKindTitle(std::string_view kind) {
  static const std::map<std::string_view, const char*> titles = {
      {"itf263", "Tax clearance, ITF263"},
      {"nssa", "NSSA compliance certificate"},
      {"praz", "PRAZ registration"},
      {"cr14", "CR14, directors"},
      {"cr6", "CR6, registered office"},
      {"incorporation", "Certificate of incorporation"},
      {"profile", "Company profile"},
      {"vendor", "Government Vendor Number"},
      {"other", "Other document"}};
  // An unlisted kind gets a general title, unlike bidStatusLabel, which shows an unknown status as
  // it is.
  const auto found = titles.find(kind);
  return found == titles.end() ? "Document" : found->second;
}

std::string bidStatusLabel(std::string_view status) {
  if (status == "open") return "Being prepared";
  if (status == "submitted") return "Handed in";
  if (status == "won") return "Won";
  if (status == "lost") return "Not won";
  if (status == "withdrawn") return "Withdrawn";
  return std::string(status);
}

bool isBidStatus(std::string_view status) {
  // Holds the same five statuses as bidStatusLabel; a new one has to be added in both.
  return status == "open" || status == "submitted" || status == "won" || status == "lost" || status == "withdrawn";
}

// --- The pack ---

BuiltPack buildTenderPack(TendersService& service, const TenderBid& bid, const PackHeading& heading) {
  std::map<std::string, const CompanyDocument*> active;
  // The map below points into this vector, so it must stay alive and unchanged until the last item
  // is handled. The trailing underscore avoids the reserved word register.
  const auto register_ = service.documents(bid.businessId);
  for (const auto& d : register_) active.emplace(d.id, &d);
  const std::string closing = bid.closesAt.substr(0, 10);
  // The date fills the first ten characters and one separator follows, so the time starts at index
  // 11. The length test matters because substr throws when it starts past the end.
  const std::string time = bid.closesAt.size() > 11 ? bid.closesAt.substr(11) : std::string();

  std::vector<data::ZipEntry> entries;
  // Holds first place in the zip for the index, whose text is not known until the items have been
  // gone through.
  entries.push_back({"00 Index.txt", ""});
  std::vector<std::string> lines;
  BuiltPack pack;
  std::int64_t n = 0;
  for (const TenderItem& item : service.items(bid.id)) {
    // Items without a file are counted too, so the number in a file name matches its line in the
    // index; a missing third item leaves a gap between 02 and 04.
    ++n;
    const CompanyDocument* doc = nullptr;
    if (item.documentId) {
      if (const auto found = active.find(*item.documentId); found != active.end()) doc = found->second;
    }
    std::optional<PackFile> file;
    // An active linked document takes precedence over a file attached to the item itself.
    if (doc) file = service.documentFile(doc->id);
    else if (item.hasFile) file = service.itemFile(item.id);

    std::string line = std::to_string(n) + ". " + item.label;
    if (doc) {
      if (doc->number) line += ", number " + *doc->number;
      line += doc->expiresOn ? ", expires " + *doc->expiresOn : std::string(", does not expire");
    }
    // Judged on the closing date, not today, so a document that is valid now but expires before
    // closing is reported in the index.
    line += ", " + itemState(item, active, closing).text;
    // The zip holds the real bytes, not base64. Contents that fail to decode are treated like no
    // file at all, so the item is listed as missing.
    const auto bytes = file ? base::decodeBase64(file->data) : std::nullopt;
    if (bytes) {
      // The leading number keeps names apart even when two items share a label, for example "03
      // Company profile.pdf".
      const std::string name =
          twoDigits(n) + " " + safeFileName(item.label) + "." + fileExtension(file->name, file->mime);
      entries.push_back({name, *bytes});
      lines.push_back(line + ". File: " + name);
    } else {
      // Gives the caller the labels of the items that went in without a copy; the pack is built
      // regardless.
      pack.missing.push_back(item.label);
      lines.push_back(line + ". No copy in this pack.");
    }
  }
  std::string index;
  const auto add = [&](const std::string& l) { index += l + "\r\n"; };
  add(heading.issuer);
  add("Tender pack " + bid.number + ": " + bid.title);
  std::string who;
  if (bid.entity) who = *bid.entity;
  // The comma is added only when an entity came before, so a reference alone stands without one.
  if (bid.reference) who += (who.empty() ? "" : ", ") + *bid.reference;
  if (!who.empty()) add(who);
  add("Closes " + closing + " at " + time);
  if (heading.boqLabel) add("Priced bill of quantities: " + *heading.boqLabel);
  add("Saved " + heading.today);
  add("");
  for (const auto& l : lines) add(l);
  // Must come before zipStored, which would otherwise pack an empty index. The entry is reached by
  // position because the pushes in the loop may have moved the vector's storage.
  entries[0].content = std::move(index);
  pack.zip = data::zipStored(entries, heading.modified);
  pack.name = bid.number + " " + safeFileName(bid.title) + " tender pack.zip";
  return pack;
}

// --- JSON ---

json toJson(const CompanyDocument& d) {
  // A braced list of pairs that each start with a string becomes a JSON object. The contents of
  // the file are not sent, only has_file.
  return {{"id", d.id},
          {"business_id", d.businessId},
          {"kind", d.kind},
          {"title", d.title},
          {"number", packJson(d.number)},
          {"issued_on", packJson(d.issuedOn)},
          {"expires_on", packJson(d.expiresOn)},
          {"review_on", packJson(d.reviewOn)},
          {"file_name", packJson(d.fileName)},
          {"mime", packJson(d.mime)},
          {"has_file", d.hasFile},
          {"notes", packJson(d.notes)},
          {"active", d.active},
          {"created_at", d.createdAt},
          {"updated_at", packJson(d.updatedAt)}};
}

json toJson(const TenderBid& b) {
  // The status goes out as its stored code, not as the label from bidStatusLabel.
  return {{"id", b.id},
          {"business_id", b.businessId},
          {"number", b.number},
          {"title", b.title},
          {"entity", packJson(b.entity)},
          {"reference", packJson(b.reference)},
          {"closes_at", b.closesAt},
          {"boq_id", packJson(b.boqId)},
          {"status", b.status},
          {"contract_id", packJson(b.contractId)},
          {"notes", packJson(b.notes)},
          {"created_at", b.createdAt},
          {"created_by", packJson(b.createdBy)}};
}

json toJson(const TenderItem& i) {
  return {{"id", i.id},
          {"tender_id", i.tenderId},
          {"sort", i.sort},
          {"label", i.label},
          {"document_id", packJson(i.documentId)},
          {"file_name", packJson(i.fileName)},
          {"mime", packJson(i.mime)},
          {"has_file", i.hasFile},
          {"done", i.done}};
}

json toJson(const StateMark& m) {
  json out{{"tone", m.tone}, {"text", m.text}};
  // Left out altogether when there is no count, unlike the optional fields above, which are sent
  // as null.
  if (m.days) out["days"] = *m.days;
  return out;
}

}  // namespace kestro::contracting
