/*
 * Turns each call on the port into a named host command with a JSON object, and reads the answer
 * back into plain types. Everything goes through call_, so an exception thrown there passes
 * straight to the caller. How an unexpected answer is read differs by method: some fall back to a
 * default, while the secret wrappers throw.
 */
#include "app/port/host_port.h"

#include <stdexcept>

namespace kestro::port {

using nlohmann::json;

namespace {

std::string textOf(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

}  // namespace

void CommandPort::printReceipt(const ReceiptJob& job) {
  // The bytes travel as an array of numbers, whereas saveFile sends base64 text.
  json bytes = json::array();
  for (const std::uint8_t b : job.bytes) bytes.push_back(b);
  call_("print_receipt", json{{"bytes", std::move(bytes)}, {"openDrawer", job.openDrawer}, {"target", job.target}});
}

bool CommandPort::storagePermissionGranted() {
  const json granted = call_("storage_permission_granted", json::object());
  // Only an explicit false counts as refused, so a host that answers null does not block saving.
  return !(granted.is_boolean() && !granted.get<bool>());
}

void CommandPort::requestStoragePermission() { call_("request_storage_permission", json::object()); }

SavedFile CommandPort::saveFile(const FileToSave& file) {
  const json saved =
      call_("save_file",
            json{{"fileName", file.fileName}, {"base64Content", file.base64Content}, {"mimeType", file.mimeType}});
  return SavedFile{textOf(saved, "path"), textOf(saved, "location")};
}

json CommandPort::httpsRequest(const json& request) { return call_("http_request", {{"request", request}}); }

json CommandPort::fiscalDeviceRequest(const json& request) { return call_("fdms_request", {{"request", request}}); }

bool CommandPort::secretProtectionAvailable() {
  const json answer = call_("secret_protection_available", json::object());
  // The opposite default: anything but true means no protection.
  return answer.is_boolean() && answer.get<bool>();
}

std::string CommandPort::protectSecret(const std::string& plaintextBase64) {
  const json answer = call_("secret_protect", {{"plaintext", plaintextBase64}});
  // Throws rather than returning empty text, which a caller could store as if it were the wrapped
  // secret.
  if (!answer.is_string()) throw std::runtime_error("The data protection of this machine gave no wrapped secret back.");
  return answer.get<std::string>();
}

std::string CommandPort::unprotectSecret(const std::string& wrapped) {
  const json answer = call_("secret_unprotect", {{"wrapped", wrapped}});
  if (!answer.is_string()) throw std::runtime_error("The data protection of this machine gave no secret back.");
  return answer.get<std::string>();
}

json CommandPort::command(const std::string& name, const json& args) { return call_(name, args); }

}  // namespace kestro::port
