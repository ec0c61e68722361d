/*
 * Builds the JSON files of a closed fiscal day and uploads them through the device client.
 * submitFiscalDayFile first checks the till and the day, then rebuilds each document's submission
 * body from its stored row and gathers everything in a DayFileDay. dayFiles groups those bodies by
 * size and wraps each group in a header, with the footer on the last. Sending starts only once
 * every file has been built, so a document that cannot be read stops the upload before the gateway
 * has received anything.
 */
#include "app/fiscal/day_files.h"

#include "app/data/core_repository.h"
#include "app/data/number_text.h"
#include "app/fiscal/fiscal_day.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/receipt_error.h"
#include "app/fiscal/receipt_json.h"
#include "app/fiscal/receipt_time.h"
#include "base/base64.h"
#include "base/text.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type writes the keys in the order they are set here.
std::string headerJson(const DayFileDay& day, std::int64_t sequence) {
  Json h;
  h["deviceID"] = day.deviceId;
  h["fiscalDayNo"] = day.fiscalDayNo;
  h["fiscalDayOpened"] = day.fiscalDayOpened;
  h["fileSequence"] = sequence;
  return h.dump();
}

// The counters go in as the text they came in; parsing serves only to see whether there are any.
// Text that does not parse gives a discarded value instead of an exception, and like an empty
// array it leaves `fiscalCounters` out of the footer.
std::string footerJson(const DayFileDay& day) {
  const std::string counters = day.wireCountersJson.empty() ? "[]" : day.wireCountersJson;
  const auto parsed = Json::parse(counters, nullptr, false);
  const bool anyCounters = parsed.is_array() && !parsed.empty();
  std::string f = "{";
  if (anyCounters) f += "\"fiscalCounters\":" + counters + ",";
  f += "\"fiscalDayDeviceSignature\":" + Json{{"hash", day.signature.hash}, {"signature", day.signature.signature}}.dump();
  f += ",\"receiptCounter\":" + std::to_string(day.receiptCounter);
  f += ",\"fiscalDayClosed\":" + Json(day.fiscalDayClosed).dump() + "}";
  return f;
}

// Joins the documents as text instead of parsing and dumping them again, so their number forms and
// key order stay as they were built.
std::string receiptsJson(const std::vector<const std::string*>& docs) {
  std::string r = "{\"receipts\":[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i) r += ',';
    r += *docs[i];
  }
  return r + "]}";
}

// No instant gives an empty text, and one that cannot be read as a date-time is passed on as it
// stands.
std::string localText(const std::optional<std::string>& instant) {
  if (!instant) return "";
  const auto t = readLocalDateTime(*instant);
  return t ? localDateTimeText(*t) : *instant;
}

DayFileUpload refused(std::string error) {
  DayFileUpload u;
  u.error = std::move(error);
  return u;
}

}  // namespace

// Groups hold pointers into day.documents, which must therefore stay unchanged until the files are
// written. The list starts with one empty group, so a day without documents still gives one file,
// with a header and a footer but no content.
std::vector<std::string> dayFiles(const DayFileDay& day, std::size_t limit) {
  const std::string footer = footerJson(day);
  // The footer is counted for every group, because which group comes last is known only at the
  // end.
  const std::size_t base = ("{\"header\":" + headerJson(day, 1) + ",\"footer\":" + footer + "}").size();

  std::vector<std::vector<const std::string*>> groups(1);
  std::size_t currentLength = 0;  // length of {"receipts":[...]} of the current group
  for (const auto& doc : day.documents) {
    auto& current = groups.back();
    // The empty frame is 15 bytes, and each later document adds a comma: documents of 100 and 200
    // bytes give 115, then 115 + 1 + 200 = 316.
    const std::size_t withNew =
        current.empty() ? std::string("{\"receipts\":[]}").size() + doc.size() : currentLength + 1 + doc.size();
    // A document is never split. One that is larger than the limit by itself still gets a group,
    // and the check for an empty group keeps a group without documents from being left in front of
    // it.
    if (!current.empty() && base + withNew > limit) {
      groups.push_back({&doc});
      currentLength = std::string("{\"receipts\":[]}").size() + doc.size();
    } else {
      current.push_back(&doc);
      currentLength = withNew;
    }
  }

  std::vector<std::string> files;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string file = "{\"header\":" + headerJson(day, static_cast<std::int64_t>(i + 1));
    if (!groups[i].empty()) file += ",\"content\":" + receiptsJson(groups[i]);
    if (i + 1 == groups.size()) file += ",\"footer\":" + footer;
    files.push_back(file + "}");
  }
  return files;
}

std::string jsonBase64(const Json& value) { return base::encodeBase64(value.dump()); }
std::string jsonTextBase64(std::string_view jsonText) { return base::encodeBase64(jsonText); }

Json DayFileUpload::answer() const {
  Json a;
  a["ok"] = ok;
  if (!ok) {
    a["error"] = error;
    return a;
  }
  a["files"] = files;
  Json ids = Json::array();
  // A file the gateway gave no id for becomes null, so the ids keep the same positions as the
  // files.
  for (const auto& id : operationIDs) ids.push_back(id ? Json(*id) : Json(nullptr));
  a["operationIDs"] = ids;
  return a;
}

DayFileUpload submitFiscalDayFile(data::DbHandle& db, const std::optional<data::Till>& till, std::string_view dayId,
                                  FdmsClient* client) {
  if (!till || !client) return refused("Till is not ready");
  if (!till->fiscalDeviceId || isBlank(till->deviceCertificate)) return refused("Register the device with ZIMRA first.");
  // A blank mode counts as Online and is refused. Case is ignored in the comparison, but the
  // refusal shows the mode as it is stored.
  std::string mode = base::trimmed(till->operatingMode.value_or(""));
  if (mode.empty()) mode = "Online";
  if (data::asciiLower(mode) != "offline") {
    return refused("This device is in " + mode +
                   " mode, where receipts are submitted one at a time. File upload is only accepted from a device "
                   "ZIMRA has put in Offline mode.");
  }

  FiscalService fiscal(db);
  const auto day = fiscal.dayById(dayId);
  // A day of another till gets the same answer as one that does not exist.
  if (!day || day->tillId != till->id) return refused("Fiscal day not found");
  if (day->status != "closed") return refused("Close the fiscal day before uploading it.");
  // Both parts go into the footer, so a day lacking either has nothing to put there.
  if (isBlank(day->deviceSignature) || isBlank(day->deviceSignatureHash)) {
    return refused("This day closed without a signature, so it cannot be uploaded.");
  }

  DayFileDay file;
  file.deviceId = *till->fiscalDeviceId;
  file.fiscalDayNo = day->fiscalDayNo;
  file.fiscalDayOpened = localText(day->openedAt);
  file.fiscalDayClosed = localText(day->closedAt);
  file.signature = DaySignature{*day->deviceSignatureHash, *day->deviceSignature};
  // Without readable counters the default "[]" stays, and footerJson then writes none.
  if (day->countersJson) {
    if (auto counters = countersFromJson(*day->countersJson)) file.wireCountersJson = wireCounters(*counters);
  }

  try {
    // The order by global number is the order the documents take in the files.
    const auto rows = db.query(
        "SELECT payload_json, previous_receipt_hash, receipt_hash, device_signature FROM fiscal_receipt "
        "WHERE fiscal_day_id = ?1 AND status <> 'not_applicable' ORDER BY receipt_global_no",
        {std::string(dayId)});
    for (const auto& row : rows) {
      SubmissionParts parts;
      parts.payloadJson = row.text("payload_json");
      parts.previousReceiptHash = row.optText("previous_receipt_hash");
      parts.receiptHash = row.optText("receipt_hash");
      parts.deviceSignature = row.optText("device_signature");
      // A credit or debit note names the gateway's id of the document it adjusts, once known.
      if (const auto payload = parseJson(parts.payloadJson)) {
        if (const auto* note = payload->find("creditDebitNote"); note && note->isObject()) {
          if (const auto globalNo = note->scaledAt("receiptGlobalNo", 0)) {
            // Looked up by till and global number, not within this day, because the adjusted
            // document may belong to an earlier one.
            const auto adjusted = db.queryOne(
                "SELECT fdms_receipt_id FROM fiscal_receipt WHERE till_id = ?1 AND receipt_global_no = ?2",
                {till->id, *globalNo});
            if (adjusted) parts.creditedReceiptId = adjusted->optText("fdms_receipt_id");
          }
        }
      }
      file.documents.push_back(submissionBody(parts));
    }
  } catch (const std::exception& e) {
    return refused(e.what());
  }
  // Counts the documents that go into the files, so rows marked not_applicable are not in it.
  file.receiptCounter = static_cast<std::int64_t>(file.documents.size());

  const auto files = dayFiles(file);
  DayFileUpload upload;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name =
        "day-" + std::to_string(file.fiscalDayNo) + "-" + std::to_string(i + 1) + ".json";
    try {
      // The first file that fails ends the loop: when the second of three throws, the third is not
      // sent.
      upload.operationIDs.push_back(client->submitFile(files[i], name));
    } catch (const std::exception& e) {
      return refused(e.what());
    }
  }
  upload.ok = true;
  upload.files = static_cast<std::int64_t>(files.size());
  upload.auditDetail =
      "Uploaded fiscal day " + std::to_string(file.fiscalDayNo) + " as " + std::to_string(files.size()) + " file(s)";
  return upload;
}

}  // namespace kestro::fiscal
