#include "app/fiscal/gateway_client.h"

#include <cmath>
#include <cstdio>

#include "app/fiscal/receipt.h"
#include "app/data/rounding.h"
#include "base/text.h"
#include "base/base64.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// encodeURIComponent: everything but the unreserved marks is percent-encoded.
std::string uriComponent(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> textAt(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return std::nullopt;
  const auto& v = obj.at(key);
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> integerAt(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return std::nullopt;
  const auto& v = obj.at(key);
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return data::exactInt64(d);
  }
  return std::nullopt;
}

Json valueAt(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return nullptr;
  return obj.at(key);
}

std::string partText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string joined;
    for (const auto& item : v) {
      if (!joined.empty()) joined += ' ';
      joined += item.is_string() ? item.get<std::string>() : item.dump();
    }
    return joined;
  }
  return v.dump();
}

bool isPublic(std::string_view operation) {
  return operation == "RegisterDevice" || operation == "VerifyTaxpayerInformation" || operation == "GetServerCertificate";
}

std::string trimmedOr(const std::optional<std::string>& text, std::string_view fallback) {
  const std::string t = text ? base::trimmed(*text) : std::string();
  return t.empty() ? std::string(fallback) : t;
}

}  // namespace

FdmsClientConfig fdmsConfigFor(const data::Till& till, std::int64_t deviceId, std::string_view productionBaseUrl) {
  FdmsClientConfig c;
  c.baseUrl = withoutTrailingSlashes(trimmedOr(till.fdmsBaseUrl, productionBaseUrl));
  c.deviceId = deviceId;
  c.deviceModelName = trimmedOr(till.fdmsDeviceModelName, DEFAULT_DEVICE_MODEL_NAME);
  c.deviceModelVersion = trimmedOr(till.fdmsDeviceModelVersion, DEFAULT_DEVICE_MODEL_VERSION);
  return c;
}

std::string fdmsErrorMessage(int status, const Json& rawBody) {
  const Json body = rawBody.is_null() ? Json::object() : rawBody;
  std::vector<std::string> parts;
  for (const char* key : {"errorMessage", "detail", "title"}) {
    if (auto t = textAt(body, key); t && !t->empty()) {
      parts.push_back(*t);
      break;
    }
  }
  if (body.is_object() && body.contains("errors") && body["errors"].is_object()) {
    for (const auto& [key, value] : body["errors"].items()) parts.push_back(key + ": " + partText(value));
  }
  if (auto code = valueAt(body, "errorCode"); !code.is_null()) parts.push_back("(" + partText(code) + ")");
  if (parts.empty()) return "FDMS returned " + std::to_string(status);
  std::string message;
  for (const auto& p : parts) {
    if (!message.empty()) message += " | ";
    message += p;
  }
  return message;
}

bool fdmsRetryable(int status, const std::optional<std::string>& code) {
  return code == "FISC01" || status == 0 || status == 408 || status == 429 || status >= 500;
}

Json taxpayerInformationJson(const TaxpayerInformation& info) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j;
  j["taxPayerName"] = info.taxPayerName;
  j["taxPayerTIN"] = info.taxPayerTIN;
  j["vatNumber"] = opt(info.vatNumber);
  j["branchName"] = info.branchName;
  j["branchAddress"] = {{"province", opt(info.branchAddress.province)}, {"city", opt(info.branchAddress.city)},
                        {"street", opt(info.branchAddress.street)},     {"houseNo", opt(info.branchAddress.houseNo)},
                        {"district", opt(info.branchAddress.district)}};
  j["branchContacts"] = {{"phoneNo", opt(info.branchContacts.phoneNo)}, {"email", opt(info.branchContacts.email)}};
  return j;
}

FdmsClient::FdmsClient(FdmsClientConfig config, FdmsTransport transport)
    : config_(std::move(config)), transport_(std::move(transport)) {
  config_.baseUrl = withoutTrailingSlashes(config_.baseUrl);
}

std::string FdmsClient::operationUrl(std::string_view operation,
                                     const std::vector<std::pair<std::string, std::optional<std::string>>>& query) const {
  std::string url = config_.baseUrl + "/" + (isPublic(operation) ? "Public" : "Device") + "/v1/";
  if (operation != "GetServerCertificate") url += std::to_string(config_.deviceId) + "/";
  url += operation;
  std::string q;
  for (const auto& [key, value] : query) {
    if (!value || value->empty()) continue;
    q += (q.empty() ? "?" : "&") + uriComponent(key) + "=" + uriComponent(*value);
  }
  return url + q;
}

Json FdmsClient::call(std::string_view operation, const Json& body, std::string_view method, const CallOptions& options) {
  return callText(operation, body.is_null() ? std::nullopt : std::optional<std::string>(body.dump()), method, options);
}

Json FdmsClient::callText(std::string_view operation, std::optional<std::string> bodyJson, std::string_view method,
                          const CallOptions& options) {
  FdmsCall request;
  request.method = std::string(method);
  request.url = operationUrl(operation, options.query);
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"DeviceModelName", config_.deviceModelName},
                     {"DeviceModelVersion", config_.deviceModelVersion}};
  request.body = std::move(bodyJson);
  request.multipartFile = options.multipartFile;

  FdmsAnswer answer;
  try {
    answer = transport_(request);
  } catch (const std::exception& e) {
    throw FdmsError(e.what(), 0, std::nullopt, true);
  }
  if (answer.date) serverDate_ = answer.date;
  if (answer.status >= 200 && answer.status <= 299) return answer.body.is_null() ? Json::object() : answer.body;

  const Json code = valueAt(answer.body, "errorCode");
  std::optional<std::string> codeText = code.is_null() ? std::nullopt : std::optional<std::string>(partText(code));
  throw FdmsError(fdmsErrorMessage(answer.status, answer.body), answer.status, codeText,
                  fdmsRetryable(answer.status, codeText));
}

Json FdmsClient::getConfig() { return callText("GetConfig", "{}", "GET"); }

GatewayStatus FdmsClient::getStatus() {
  const Json a = callText("GetStatus", "{}", "GET");
  GatewayStatus s;
  s.fiscalDayStatus = textAt(a, "fiscalDayStatus").value_or("Unknown");
  s.lastReceiptGlobalNo = integerAt(a, "lastReceiptGlobalNo");
  s.lastFiscalDayNo = integerAt(a, "lastFiscalDayNo");
  s.closingErrorCode = textAt(a, "fiscalDayClosingErrorCode");
  return s;
}

std::int64_t FdmsClient::openDay(std::string_view fiscalDayOpened, std::int64_t fiscalDayNo) {
  Json body;
  body["fiscalDayOpened"] = std::string(fiscalDayOpened);
  body["fiscalDayNo"] = fiscalDayNo;
  return integerAt(call("OpenDay", body), "fiscalDayNo").value_or(fiscalDayNo);
}

SubmitReceiptAnswer FdmsClient::submitReceipt(std::string_view submissionBodyJson) {
  const Json a = callText("SubmitReceipt", "{\"receipt\":" + std::string(submissionBodyJson) + "}");
  SubmitReceiptAnswer r;
  r.receiptID = integerAt(a, "receiptID");
  r.serverSignature = valueAt(a, "receiptServerSignature");
  r.serverDate = textAt(a, "serverDate");
  const Json findings = valueAt(a, "validationErrors");
  if (findings.is_array()) {
    for (const auto& f : findings) {
      GatewayFinding g;
      g.code = textAt(f, "validationErrorCode");
      g.colour = textAt(f, "validationErrorColor");
      if (g.colour == "Gray") g.colour = "Grey";
      g.description = textAt(f, "validationErrorDescription");
      r.validationErrors.push_back(std::move(g));
    }
  }
  return r;
}

CloseDayAnswer FdmsClient::closeDay(std::int64_t fiscalDayNo, std::string_view wireCountersJson,
                                    const DaySignature& signature, std::int64_t receiptCounter) {
  // The counters go as they were declared, digit for digit.
  std::string body = "{\"fiscalDayNo\":" + std::to_string(fiscalDayNo) +
                     ",\"fiscalDayCounters\":" + std::string(wireCountersJson.empty() ? "[]" : wireCountersJson) +
                     ",\"fiscalDayDeviceSignature\":" +
                     Json{{"hash", signature.hash}, {"signature", signature.signature}}.dump() +
                     ",\"receiptCounter\":" + std::to_string(receiptCounter) + "}";
  const Json a = callText("CloseDay", std::move(body));
  return CloseDayAnswer{valueAt(a, "fiscalDayServerSignature"), textAt(a, "serverDate")};
}

std::optional<std::string> FdmsClient::submitFile(std::string_view fileJson, const std::string& fileName) {
  const std::string base64 = base::encodeBase64(fileJson);
  CallOptions options;
  options.multipartFile = FdmsMultipartFile{"file", fileName, base64};
  // The JSON body travels along for the record; the host sends the file part in its place.
  const Json a = call("SubmitFile", Json{{"file", base64}, {"fileName", fileName}}, "POST", options);
  return textAt(a, "operationID");
}

RegisterDeviceAnswer FdmsClient::registerDevice(std::string_view activationKey, std::string_view certificateRequest) {
  Json body;
  body["activationKey"] = std::string(activationKey);
  body["certificateRequest"] = std::string(certificateRequest);
  const Json a = call("RegisterDevice", body);
  return RegisterDeviceAnswer{textAt(a, "certificate").value_or(""), textAt(a, "certificateValidTill")};
}

TaxpayerInformation FdmsClient::verifyTaxpayerInformation(std::string_view activationKey,
                                                          std::string_view deviceSerialNo) {
  Json body;
  body["activationKey"] = std::string(activationKey);
  body["deviceSerialNo"] = std::string(deviceSerialNo);
  const Json a = call("VerifyTaxpayerInformation", body);
  TaxpayerInformation info;
  info.taxPayerName = textAt(a, "taxPayerName").value_or("");
  info.taxPayerTIN = textAt(a, "taxPayerTIN").value_or("");
  info.vatNumber = textAt(a, "vatNumber");
  info.branchName = textAt(a, "deviceBranchName").value_or("");
  const Json address = valueAt(a, "deviceBranchAddress");
  info.branchAddress = {textAt(address, "province"), textAt(address, "city"), textAt(address, "street"),
                        textAt(address, "houseNo"), textAt(address, "district")};
  const Json contacts = valueAt(a, "deviceBranchContacts");
  info.branchContacts = {textAt(contacts, "phoneNo"), textAt(contacts, "email")};
  return info;
}

}  // namespace kestro::fiscal
