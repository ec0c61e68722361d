// The client of the tax authority's fiscal device gateway (FDMS API v7.2): each operation's
// address and headers, the answer or an `FdmsError` that says whether trying again later makes
// sense, and the last server date seen.
//
// A client is built afresh by every action that talks to the gateway (fdmsConfigFor of the
// current till and fdmsTransport with its credentials). It is used from one thread at a time;
// each call blocks until the transport answers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/core_repository_records.h"
#include "app/fiscal/gateway_transport.h"

namespace kestro::fiscal {

// The gateway addresses are settings; these are the ones the authority publishes.
inline constexpr std::string_view PRODUCTION_FDMS_BASE_URL = "https://fdmsapi.zimra.co.zw";
inline constexpr std::string_view TEST_FDMS_BASE_URL = "https://fdmsapitest.zimra.co.zw";
inline constexpr std::string_view DEFAULT_DEVICE_MODEL_NAME = "Kestro POS";
inline constexpr std::string_view DEFAULT_DEVICE_MODEL_VERSION = "1.0";

struct FdmsClientConfig {
  std::string baseUrl;
  std::int64_t deviceId = 0;
  std::string deviceModelName;
  std::string deviceModelVersion;
};

// From the till's gateway address (trimmed, without trailing "/"; the production gateway when
// blank) and model (defaults when blank).
FdmsClientConfig fdmsConfigFor(const data::Till& till, std::int64_t deviceId,
                               std::string_view productionBaseUrl = PRODUCTION_FDMS_BASE_URL);

class FdmsError : public std::runtime_error {
 public:
  FdmsError(const std::string& message, int status, std::optional<std::string> code, bool retryable)
      : std::runtime_error(message), status_(status), code_(std::move(code)), retryable_(retryable) {}
  static constexpr std::string_view NAME = "FdmsError";
  int status() const { return status_; }  // 0: no answer
  const std::optional<std::string>& code() const { return code_; }
  bool retryable() const { return retryable_; }

 private:
  int status_;
  std::optional<std::string> code_;
  bool retryable_;
};

// The message and retry rule of an answer that is not a success (exposed for the queue's tests).
std::string fdmsErrorMessage(int status, const nlohmann::ordered_json& body);
bool fdmsRetryable(int status, const std::optional<std::string>& code);

// A finding returned with an accepted receipt. Red and Grey mark a receipt whose day will not
// close cleanly; Yellow is minor.
struct GatewayFinding {
  std::optional<std::string> code;
  std::optional<std::string> colour;  // "Gray" is read as "Grey"
  std::optional<std::string> description;
  bool serious() const { return colour == "Red" || colour == "Grey"; }
};

struct GatewayStatus {
  std::string fiscalDayStatus = "Unknown";
  std::optional<std::int64_t> lastReceiptGlobalNo;
  std::optional<std::int64_t> lastFiscalDayNo;
  std::optional<std::string> closingErrorCode;
};

struct SubmitReceiptAnswer {
  std::optional<std::int64_t> receiptID;
  nlohmann::ordered_json serverSignature;  // as the gateway gave it
  std::optional<std::string> serverDate;
  std::vector<GatewayFinding> validationErrors;
};

struct CloseDayAnswer {
  nlohmann::ordered_json serverSignature;
  std::optional<std::string> serverDate;
};

struct RegisterDeviceAnswer {
  std::string certificate;  // "" when missing
  std::optional<std::string> validTill;
};

struct BranchAddress {
  std::optional<std::string> province, city, street, houseNo, district;
};
struct BranchContacts {
  std::optional<std::string> phoneNo, email;
};
struct TaxpayerInformation {
  std::string taxPayerName;
  std::string taxPayerTIN;
  std::optional<std::string> vatNumber;
  std::string branchName;
  BranchAddress branchAddress;
  BranchContacts branchContacts;
};
nlohmann::ordered_json taxpayerInformationJson(const TaxpayerInformation& info);

struct DaySignature {
  std::string hash;
  std::string signature;
};

struct CallOptions {
  std::vector<std::pair<std::string, std::optional<std::string>>> query;
  std::optional<FdmsMultipartFile> multipartFile;
};

class FdmsClient {
 public:
  FdmsClient(FdmsClientConfig config, FdmsTransport transport);

  // Sends one operation and answers the body of a success (an empty object when there is none).
  // Throws FdmsError otherwise.
  nlohmann::ordered_json call(std::string_view operation, const nlohmann::ordered_json& body,
                              std::string_view method = "POST", const CallOptions& options = {});
  // The same with the body given as JSON text (kept byte for byte), or none.
  nlohmann::ordered_json callText(std::string_view operation, std::optional<std::string> bodyJson,
                                  std::string_view method = "POST", const CallOptions& options = {});

  std::string operationUrl(std::string_view operation,
                           const std::vector<std::pair<std::string, std::optional<std::string>>>& query = {}) const;
  const FdmsClientConfig& config() const { return config_; }
  // The Date of the last answer that carried one, error answers included.
  const std::optional<std::string>& serverDate() const { return serverDate_; }

  nlohmann::ordered_json getConfig();  // the raw body, for parseDeviceConfig
  GatewayStatus getStatus();
  std::int64_t openDay(std::string_view fiscalDayOpened, std::int64_t fiscalDayNo);
  // submissionBodyJson: the document's submission body as JSON text.
  SubmitReceiptAnswer submitReceipt(std::string_view submissionBodyJson);
  CloseDayAnswer closeDay(std::int64_t fiscalDayNo, std::string_view wireCountersJson, const DaySignature& signature,
                          std::int64_t receiptCounter);
  // fileJson: the day file's JSON text; sent as the multipart part "file" holding its base64.
  std::optional<std::string> submitFile(std::string_view fileJson, const std::string& fileName);
  RegisterDeviceAnswer registerDevice(std::string_view activationKey, std::string_view certificateRequest);
  TaxpayerInformation verifyTaxpayerInformation(std::string_view activationKey, std::string_view deviceSerialNo);

 private:
  FdmsClientConfig config_;
  FdmsTransport transport_;
  std::optional<std::string> serverDate_;
};

}  // namespace kestro::fiscal
