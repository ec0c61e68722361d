// The store actions that make a till a fiscal device: entering the identity the authority
// issued, generating the signing key, checking an activation key, registering (the certificate),
// and fetching the gateway's configuration; and reading the stored key at context load.
//
// Each action works on the till's row through the core repository and answers what the store
// action answers, with the audit text for the store's audit row. The store runs them, records
// the audit row (label from the catalogue) and reloads its context when `reloadContext` is set.
// The signing key and the activation key never reach an answer, an audit text or a log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/data/context_till.h"
#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/fiscal/day_files.h"
#include "app/fiscal/gateway_client.h"
#include "app/fiscal/gateway_transport.h"
#include "app/fiscal/receipt_time.h"
#include "app/port/secrets.h"

namespace kestro::fiscal {

inline constexpr std::string_view KEY_WITHHELD_MARKER = "withheld:not-in-backup";

// Key at context load. A key kept in the clear (older data) is wrapped and stored back when the
// host can protect it; a key that will not unwrap leaves the till without one, never failing.
data::ContextTill unwrapDeviceKey(data::DbHandle& db, const data::Till& till, port::SecretWrapper& secrets);

struct FiscalDeviceServices {
  data::DbHandle& db;
  port::SecretWrapper& secrets;
  // The client's transport for the given credentials (fdmsTransport over the host in the app).
  std::function<FdmsTransport(const FdmsCredentials&)> transportFor;
  Clock clock = systemNow;
  std::string productionBaseUrl = std::string(PRODUCTION_FDMS_BASE_URL);
};

struct DeviceActionResult {
  nlohmann::ordered_json answer;           // the action's answer (null for none)
  std::optional<std::string> auditDetail;  // the audit row's text, when the action did its work
  bool reloadContext = false;
};

// Writes the settings as given. Refuses (FiscalError) a gateway or verification address that is
// not https. No till: nothing.
DeviceActionResult saveFiscalDevice(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                    const data::FiscalDeviceSettings& settings);
// → {commonName, publicKey}; null without a till. Refusals are thrown as FiscalError.
DeviceActionResult generateDeviceKey(FiscalDeviceServices& s, const std::optional<std::string>& tillId);
// → {ok, info} or {ok: false, error}; nothing stored. When the key is another taxpayer's than
// this business's (by TIN), the answer also carries `otherTaxpayer`, the sentence that says so.
DeviceActionResult verifyTaxpayer(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                  std::string_view activationKey);
// → {ok, validTill} or {ok: false, error}. Whose key it is is checked first: refused without this
// business's TIN, and for a key of another taxpayer. The request is sent once, never repeated.
DeviceActionResult registerFiscalDevice(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                        std::string_view activationKey);
// → {ok, taxes (count), qrUrl} or {ok: false, error}.
DeviceActionResult fetchFiscalConfig(FiscalDeviceServices& s, const std::optional<std::string>& tillId);

// `submitFiscalDayFile` for the till: its device client, then the upload of the closed day.
DayFileUpload submitFiscalDayFile(FiscalDeviceServices& s, const std::optional<std::string>& tillId,
                                  std::string_view dayId);

// The device client of the till (certificate and unwrapped key), for the actions that talk to the
// gateway as the device.
FdmsClient deviceClient(FiscalDeviceServices& s, const data::ContextTill& till);

}  // namespace kestro::fiscal
