// The print queue over CUPS: destinations for the printer list, and a raw job written through
// the IPP create-job / send-document pair so that nothing filters or converts the bytes.
#include <cups/cups.h>

#include <string>

#include "host/platform/print_queue.h"

namespace kestro::host::platform {

namespace {

std::string lastError() {
  // With no scheduler to talk to, libcups gives the errno of its failed connection as the
  // reason ("Bad file descriptor"), which tells the shop nothing.
  if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) return "no print service (CUPS) answers on this machine";
  const char* text = cupsLastErrorString();
  std::string reason = text && *text ? text : "the print server did not say why";
  // Some of libcups' reasons end in a full stop; the sentences they go into carry their own.
  if (reason.ends_with('.')) reason.pop_back();
  return reason;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string option(const cups_dest_t& dest, const char* key) {
  const char* v = cupsGetOption(key, dest.num_options, dest.options);
  return v ? v : "";
}

class CupsPrintQueue final : public PrintQueue {
 public:
  std::string defaultPrinterName() override {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::string name;
    for (int i = 0; i < n; ++i) {
      if (dests[i].is_default && dests[i].name && !dests[i].instance) name = dests[i].name;
    }
    cupsFreeDests(n, dests);
    if (name.empty()) throw PrintQueueError("No default printer is set in the system.");
    return name;
  }

  std::vector<QueuePrinter> listPrinters() override {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      throw PrintQueueError("Could not list printers: " + lastError());
    }
    std::vector<QueuePrinter> out;
    for (int i = 0; i < n; ++i) {
      const cups_dest_t& d = dests[i];
      if (!d.name || !*d.name || d.instance) continue;
      out.push_back({d.name, d.is_default != 0, option(d, "printer-make-and-model"), option(d, "device-uri")});
    }
    cupsFreeDests(n, dests);
    return out;
  }

  void printRawJob(const std::string& printer, const std::vector<std::uint8_t>& bytes) override {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
    if (!dest) {
      throw PrintQueueError("Cannot open printer " + quoted(printer) + ": " + lastError() +
                            ". Check that the printer chosen in Control Hub → Business Settings matches an "
                            "installed printer.");
    }
    cupsFreeDests(1, dest);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), RECEIPT_JOB_NAME, 0, nullptr);
    if (job == 0) throw PrintQueueError("Printer " + quoted(printer) + " rejected the job.");
    // From here on a failure withdraws the job, so no half-sent receipt stays queued.
    const auto withdraw = [&](const std::string& sentence) {
      cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
      throw PrintQueueError(sentence);
    };
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), job, RECEIPT_JOB_NAME, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
      withdraw("Printer " + quoted(printer) + " would not start the page: " + lastError());
    }
    if (!bytes.empty() && cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(bytes.data()),
                                               bytes.size()) != HTTP_STATUS_CONTINUE) {
      withdraw("Printer write failed: " + lastError());
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str()) != IPP_STATUS_OK) {
      withdraw("Printer would not close the job: " + lastError());
    }
  }
};

}  // namespace

std::shared_ptr<PrintQueue> systemPrintQueue() { return std::make_shared<CupsPrintQueue>(); }

}  // namespace kestro::host::platform
