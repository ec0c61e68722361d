// The records of a bill of quantities as its tables hold them, and their JSON form: the column
// names as keys, 0/1 columns as booleans, nullable numbers as null. A revision keeps a whole
// `BoqData` in that form, so a revision read back works out exactly as the bill did that day.
// Pure values; the service (boq_service.h) reads and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestro::contracting {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

struct BoqHeader {
  std::string id;
  std::string businessId;
  std::string number;
  std::string title;
  std::int64_t sectionNo = 1;
  OptText sectionTitle;
  OptText customerId;
  OptText projectId;
  std::string currency = "USD";
  std::string status = "draft";  // draft, tender, contract or final
  OptText sourceFile;
  OptText notes;
  std::string createdAt;
  OptText createdBy;
  OptText updatedAt;
  OptText updatedBy;
  std::int64_t version = 1;
};

struct BoqBill {
  std::string id;
  std::string boqId;
  std::int64_t number = 1;
  std::string title;
  bool provisional = false;
  std::int64_t sort = 1;
};

struct BoqLine {
  std::string id;
  std::string boqId;
  std::string billId;
  std::int64_t sort = 1;
  std::string kind = "item";  // heading, subheading, text, note, item or page
  std::string text;
  OptText letter;
  OptText unit;
  OptInt qtyMilli;
  OptText qtyFormula;  // references as {line id}
  OptInt rateMinor;
  OptText rateFrom;
  bool provisional = false;
  bool tba = false;
  OptText pcOf;
  OptInt pcBp;
};

struct BoqResource {
  std::string id;
  std::string businessId;
  std::string code;
  std::string name;
  std::string kind;  // labour, material, plant or other
  std::string unit;
  std::int64_t costMinor = 0;
  OptText costSetOn;
  bool active = true;
};

struct BoqRatePart {
  std::string id;
  std::string boqId;
  std::string lineId;
  std::int64_t sort = 1;
  OptText resourceId;
  std::string description;
  std::string kind = "other";
  std::int64_t usageMilli = 0;
  OptInt costMinor;
  OptInt markupBp;
};

struct BoqDimension {
  std::string id;
  std::string boqId;
  std::string lineId;
  std::int64_t sort = 1;
  std::int64_t timesMilli = 1000;
  OptInt d1Milli, d2Milli, d3Milli;
  std::string description;
  OptText drawing;
  bool deduct = false;
  OptInt allowanceBp;
};

// What a bill of quantities is worked from, and exactly what a revision keeps.
struct BoqData {
  BoqHeader boq;
  std::vector<BoqBill> bills;
  std::vector<BoqLine> lines;
  std::vector<BoqRatePart> parts;
  std::vector<BoqResource> resources;
  std::vector<BoqDimension> dims;
};

struct BoqRevision {
  std::string id;
  std::string boqId;
  std::int64_t number = 1;
  std::string label;
  std::string takenAt;
  OptText takenBy;
  std::int64_t totalMinor = 0;
  std::optional<BoqData> content;  // none when read without it
};

// The stages and how people read them.
inline constexpr std::string_view BOQ_STAGES[] = {"draft", "tender", "contract", "final"};
bool isBoqStage(std::string_view stage);
std::string boqStageLabel(std::string_view stage);  // "Draft", "Out to tender", "Contract", "Final account"
// Contract and final: the bill of a signed contract.
bool isLockedStage(std::string_view stage);
inline constexpr std::string_view LINE_KINDS[] = {"heading", "subheading", "text", "note", "item", "page"};
bool isLineKind(std::string_view kind);
inline constexpr std::string_view RESOURCE_KINDS[] = {"labour", "material", "plant", "other"};
bool isResourceKind(std::string_view kind);

nlohmann::json toJson(const BoqHeader& h);
nlohmann::json toJson(const BoqBill& b);
nlohmann::json toJson(const BoqLine& l);
nlohmann::json toJson(const BoqResource& r);
nlohmann::json toJson(const BoqRatePart& p);
nlohmann::json toJson(const BoqDimension& d);
nlohmann::json toJson(const BoqData& d);
// The revision; its content only when read with it.
nlohmann::json toJson(const BoqRevision& r);

// The records from their JSON form. A missing value takes the column's default; a value of the
// wrong type counts as missing. Used for revisions' content and for what the pages send.
BoqHeader headerFromJson(const nlohmann::json& j);
BoqBill billFromJson(const nlohmann::json& j);
BoqLine lineFromJson(const nlohmann::json& j);
BoqResource resourceFromJson(const nlohmann::json& j);
BoqRatePart partFromJson(const nlohmann::json& j);
BoqDimension dimFromJson(const nlohmann::json& j);
BoqData boqDataFromJson(const nlohmann::json& j);

}  // namespace kestro::contracting
