// A closed fiscal day as files, for a device the gateway has put in Offline mode: the day's
// documents split into JSON files of at most 3 MiB, each uploaded with SubmitFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/database.h"
#include "app/fiscal/gateway_client.h"

namespace kestro::fiscal {

inline constexpr std::size_t DAY_FILE_LIMIT = 3u * 1024u * 1024u;

struct DayFileDay {
  std::int64_t deviceId = 0;
  std::int64_t fiscalDayNo = 0;
  std::string fiscalDayOpened;          // local date-time text of the opening
  std::string fiscalDayClosed;          // local date-time text of the close
  std::string wireCountersJson = "[]";  // the day's non-zero counters as CloseDay sends them
  DaySignature signature;
  std::int64_t receiptCounter = 0;
  std::vector<std::string> documents;  // submission bodies as JSON text, in order
};

// The day's files as JSON text, in order: {header, content {receipts} (when it holds any),
// footer (the last file only)}. Documents are kept byte for byte.
std::vector<std::string> dayFiles(const DayFileDay& day, std::size_t limit = DAY_FILE_LIMIT);

// Base64 of the UTF-8 bytes of a value's JSON text.
std::string jsonBase64(const nlohmann::ordered_json& value);
std::string jsonTextBase64(std::string_view jsonText);

struct DayFileUpload {
  bool ok = false;
  std::string error;  // when not ok
  std::int64_t files = 0;
  std::vector<std::optional<std::string>> operationIDs;
  std::optional<std::string> auditDetail;  // "Uploaded fiscal day <n> as <k> file(s)" on success
  nlohmann::ordered_json answer() const;   // {ok, files, operationIDs} or {ok: false, error}
};

// The store action `submitFiscalDayFile` for the till's closed day. client: the device client
// (fdmsConfigFor of the till and fdmsTransport with its certificate and unwrapped key); none when
// the till is not ready. Refusals and gateway failures come back as {ok: false, error}; files
// already sent stay sent. No document's status changes.
DayFileUpload submitFiscalDayFile(data::DbHandle& db, const std::optional<data::Till>& till, std::string_view dayId,
                                  FdmsClient* client);

}  // namespace kestro::fiscal
