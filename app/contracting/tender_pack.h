// The tender pack: the company documents every bid asks for, kept once with their dates and a
// copy; the business's bids, each a checklist judged against its closing date; and the pack
// handed in, one ZIP file of numbered copies with an index.
//
// Records are read without their copies (`hasFile` stands in their place): a copy is read only
// when it is fetched or a pack is built. `TendersService` stores and checks nothing; the actions
// decide. The rest is pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/contracting/boq_records.h"
#include "app/data/database.h"

namespace kestro::contracting {

struct CompanyDocument {
  std::string id;
  std::string businessId;
  std::string kind;
  std::string title;
  OptText number;
  OptText issuedOn;
  OptText expiresOn;
  OptText reviewOn;
  OptText fileName;
  OptText mime;
  bool hasFile = false;
  OptText notes;
  bool active = true;
  std::string createdAt;
  OptText updatedAt;
};

struct TenderBid {
  std::string id;
  std::string businessId;
  std::string number;
  std::string title;
  OptText entity;
  OptText reference;
  std::string closesAt;  // YYYY-MM-DDTHH:MM
  OptText boqId;
  std::string status = "open";  // open, submitted, won, lost or withdrawn
  OptText contractId;
  OptText notes;
  std::string createdAt;
  OptText createdBy;
};

struct TenderItem {
  std::string id;
  std::string tenderId;
  std::int64_t sort = 1;
  std::string label;
  OptText documentId;
  OptText fileName;
  OptText mime;
  bool hasFile = false;
  bool done = false;
};

// A copy as it is fetched or given: its name, type and Base64 text.
struct PackFile {
  std::string name;
  std::string mime;
  std::string data;
};

// What a save does to the stored copy: nothing (none), removes it, or replaces it.
struct FileChange {
  bool remove = false;
  PackFile file;
};

struct ItemSave {
  TenderItem item;
  std::optional<FileChange> file;
};

class TendersService {
 public:
  explicit TendersService(data::DbHandle& db) : db_(db) {}
  TendersService(const TendersService&) = delete;
  TendersService& operator=(const TendersService&) = delete;

  // Active ones, by kind, then title.
  std::vector<CompanyDocument> documents(const std::string& businessId);
  // Active or not.
  std::optional<CompanyDocument> document(const std::string& id);
  // Inserts, or on the same id writes its fields; then applies the file change.
  void saveDocument(const CompanyDocument& document, const std::optional<FileChange>& file);
  // Name "document" and type "application/octet-stream" when none were kept; none without a copy.
  std::optional<PackFile> documentFile(const std::string& id);

  // By closing time, latest first.
  std::vector<TenderBid> tenders(const std::string& businessId);
  std::optional<TenderBid> tender(const std::string& id);
  // "T-" and four digits of one more than the highest number the business holds; run it inside
  // the transaction that inserts.
  std::string nextNumber(const std::string& businessId);
  void insertTender(const TenderBid& bid);
  void updateTender(const TenderBid& bid);
  // By sort.
  std::vector<TenderItem> items(const std::string& tenderId);
  std::vector<TenderItem> allItems(const std::string& businessId);
  // Deletes the bid's items not in the list, then writes each at its place from 1.
  void saveItems(const std::string& tenderId, const std::vector<ItemSave>& items);
  // Name "file" when none was kept; none without a copy.
  std::optional<PackFile> itemFile(const std::string& id);

 private:
  data::DbHandle& db_;
};

struct StateMark {
  std::string tone;  // ok, warn or bad
  std::string text;
  std::optional<std::int64_t> days;
};

// Days are counted by the contracts' daysBetween (contracts.h), over the first ten characters.
StateMark documentState(const CompanyDocument& document, std::string_view today);
// Against the closing date; `active` is the register by id.
StateMark itemState(const TenderItem& item, const std::map<std::string, const CompanyDocument*>& active,
                    std::string_view closingDate);

// Each run of \ / : * ? " < > | a space, white space one space, trimmed, at most 100 characters;
// "file" when nothing is left.
std::string safeFileName(std::string_view text);
// The stored name's own extension (a point and one to five letters or digits), else one for the type.
std::string fileExtension(std::string_view fileName, std::string_view mime);

inline constexpr std::int64_t MAX_COPY_BYTES = 5 * 1024 * 1024;
// The sentence refusing a copy that is too large or not Base64, else none.
std::optional<std::string> fileProblem(const PackFile& file);

// The title a new document of the kind starts with.
std::string documentKindTitle(std::string_view kind);
inline constexpr std::string_view DOCUMENT_KINDS[] = {"itf263", "nssa",    "praz",   "cr14", "cr6",
                                                      "incorporation", "profile", "vendor", "other"};
struct ChecklistEntry {
  const char* label;
  const char* kind;  // empty: the bid's own
};
inline constexpr ChecklistEntry STARTING_CHECKLIST[] = {
    {"Tax clearance, ITF263", "itf263"},
    {"NSSA compliance certificate", "nssa"},
    {"PRAZ registration", "praz"},
    {"CR14 and CR6, certified copies", "cr14"},
    {"Certificate of incorporation", "incorporation"},
    {"Company profile", "profile"},
    {"Bid bond", ""},
    {"Form of tender, signed", ""},
};
std::string bidStatusLabel(std::string_view status);
bool isBidStatus(std::string_view status);

struct BuiltPack {
  std::string name;
  std::string zip;
  std::vector<std::string> missing;
};
struct PackHeading {
  std::string issuer;
  OptText boqLabel;  // "<number> <title>"
  std::string today;
  std::string modified;  // "YYYY-MM-DD HH:MM", the entries' date
};
// The bid's pack, its copies read from the service as each is put in.
BuiltPack buildTenderPack(TendersService& service, const TenderBid& bid, const PackHeading& heading);

nlohmann::json toJson(const CompanyDocument& d);
nlohmann::json toJson(const TenderBid& b);
nlohmann::json toJson(const TenderItem& i);
nlohmann::json toJson(const StateMark& m);

}  // namespace kestro::contracting
