// The system's print queue as receipt printing needs it: the default printer's name, the
// installed printers with their drivers and ports, and one raw job of ready-made printer
// bytes. On Linux it is CUPS (the server libcups finds: CUPS_SERVER, ~/.cups/client.conf, or
// the local scheduler); the Windows spooler implements the same interface.
//
// Every failure is thrown as PrintQueueError carrying the whole sentence for the user. Calls
// may come from any thread; implementations hold no state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestro::host::platform {

class PrintQueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct QueuePrinter {
  std::string name;
  bool isDefault = false;
  std::string driver;  // empty when the system gives none
  std::string port;    // the port or device address; read for the document-writer test only
};

// The name of the job every receipt is sent as.
inline constexpr const char* RECEIPT_JOB_NAME = "Kestro POS receipt";

class PrintQueue {
 public:
  virtual ~PrintQueue() = default;
  // Throws "No default printer is set in the system." when there is none.
  virtual std::string defaultPrinterName() = 0;
  // In the order the system gives them; throws "Could not list printers: <reason>".
  virtual std::vector<QueuePrinter> listPrinters() = 0;
  // One raw job named RECEIPT_JOB_NAME holding exactly `bytes`.
  virtual void printRawJob(const std::string& printer, const std::vector<std::uint8_t>& bytes) = 0;
};

// The system's queue (CUPS on Linux).
std::shared_ptr<PrintQueue> systemPrintQueue();

}  // namespace kestro::host::platform
