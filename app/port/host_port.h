// The host as the application reaches it: one interface for what only the native side can do
// (print raw bytes to a receipt printer, save a file for the user, send an HTTPS request, talk
// to the fiscal gateway with the device's certificate, wrap a secret for this user) and, by
// name, the host's other commands (the install role, mail, kiosk mode, the desk link).
//
// The application never sees sockets, printers or folders: it asks a `HostPort`. The program's
// port runs each call as the host command of the same name (`CommandPort`); tests hand in their
// own. A failure is thrown as an exception whose what() is the host's sentence. Outside the
// installed application (the browser preview, most tests) there is no port at all, and callers
// take the page's own path. Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::port {

// Raw ESC/POS bytes for a receipt printer named by `target` (a queue, "tcp://host:port" or a
// device path).
struct ReceiptJob {
  std::vector<std::uint8_t> bytes;
  bool openDrawer = false;
  std::string target;
};

// A file for the user, its bytes as standard base64.
struct FileToSave {
  std::string fileName;
  std::string base64Content;
  std::string mimeType;
};

struct SavedFile {
  std::string path;      // the file's full path
  std::string location;  // the folder it went to, as the user knows it
};

class HostPort {
 public:
  virtual ~HostPort() = default;

  // --- Printing ---
  virtual void printReceipt(const ReceiptJob& job) = 0;

  // --- Saving ---
  // False only where saving needs a permission the user has not given (a phone).
  virtual bool storagePermissionGranted() = 0;
  virtual void requestStoragePermission() = 0;
  virtual SavedFile saveFile(const FileToSave& file) = 0;

  // --- HTTPS ---
  // One request as the host's request record ({method, url, headers, body, label, …}) and its
  // answer ({status, body, date}).
  virtual nlohmann::json httpsRequest(const nlohmann::json& request) = 0;
  // The same to the fiscal gateway, with the device's certificate and key in the request.
  virtual nlohmann::json fiscalDeviceRequest(const nlohmann::json& request) = 0;

  // --- Data protection ---
  // False also where the host has no data protection (then nothing can be wrapped).
  virtual bool secretProtectionAvailable() = 0;
  // Standard base64 both ways: the secret's bytes → the wrapped blob, and back.
  virtual std::string protectSecret(const std::string& plaintextBase64) = 0;
  virtual std::string unprotectSecret(const std::string& wrapped) = 0;

  // --- Everything else the host offers, by command name ---
  virtual nlohmann::json command(const std::string& name, const nlohmann::json& args) = 0;
};

// A host command called by name with its JSON argument object.
using HostCommand = std::function<nlohmann::json(const std::string& name, const nlohmann::json& args)>;

// The port over the host's command table: every call is the host command of its name
// (print_receipt, storage_permission_granted, request_storage_permission, save_file,
// http_request, fdms_request, secret_protection_available, secret_protect, secret_unprotect).
class CommandPort final : public HostPort {
 public:
  explicit CommandPort(HostCommand call) : call_(std::move(call)) {}

  void printReceipt(const ReceiptJob& job) override;
  bool storagePermissionGranted() override;
  void requestStoragePermission() override;
  SavedFile saveFile(const FileToSave& file) override;
  nlohmann::json httpsRequest(const nlohmann::json& request) override;
  nlohmann::json fiscalDeviceRequest(const nlohmann::json& request) override;
  bool secretProtectionAvailable() override;
  std::string protectSecret(const std::string& plaintextBase64) override;
  std::string unprotectSecret(const std::string& wrapped) override;
  nlohmann::json command(const std::string& name, const nlohmann::json& args) override;

 private:
  HostCommand call_;
};

}  // namespace kestro::port
