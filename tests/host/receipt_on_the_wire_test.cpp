// A receipt as the printer at the other end of the wire reads it: the bytes the builder makes,
// sent by print_receipt to a raw TCP printer on 127.0.0.1, and read back as a printer does, its
// commands taken out and its text decoded from the character table the bytes selected (glibc's
// iconv, not the builder's own table).
#include <iconv.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "app/documents/escpos.h"
#include "app/documents/receipt_print.h"
#include "host/printing/print_commands.h"
#include "tests/peers/tcp_printer.h"

namespace kestro::host {
namespace {

class NoQueue : public platform::PrintQueue {
 public:
  std::string defaultPrinterName() override {
    throw platform::PrintQueueError("No default printer is set in the system.");
  }
  std::vector<platform::QueuePrinter> listPrinters() override { return {}; }
  void printRawJob(const std::string&, const std::vector<std::uint8_t>&) override { ADD_FAILURE() << "queued"; }
};

// The text bytes of one table as UTF-8.
std::string fromTable(const std::string& bytes, int table) {
  if (bytes.empty()) return bytes;
  iconv_t cd = iconv_open("UTF-8", table == 2 ? "CP850" : "ASCII");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = bytes;
  std::string out(in.size() * 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size();
  std::size_t room = out.size();
  const std::size_t done = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  EXPECT_NE(done, static_cast<std::size_t>(-1)) << "bytes outside table " << table << ": " << bytes;
  out.resize(out.size() - room);
  return out;
}

// The printed lines: ESC and GS commands are obeyed (ESC @ and ESC t set the table) or skipped,
// and each run of text is decoded in the table in force when it arrived.
std::vector<std::string> printedLines(const std::string& wire) {
  std::vector<std::string> lines(1);
  std::string run;
  int table = 0;
  const auto flush = [&] {
    lines.back() += fromTable(run, table);
    run.clear();
  };
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const auto b = static_cast<unsigned char>(wire[i]);
    if (b == 27 || b == 29) {
      flush();
      const char c = wire.at(++i);
      if (b == 27 && c == '@') {
        table = 0;
      } else if (b == 27 && c == 't') {
        table = static_cast<unsigned char>(wire.at(++i));
      } else if (b == 27 && c == 'p') {
        i += 3;
      } else if (b == 29 && c == '(') {
        const std::size_t n =
            static_cast<unsigned char>(wire.at(i + 2)) + 256u * static_cast<unsigned char>(wire.at(i + 3));
        i += 3 + n;
      } else {
        ++i;  // ESC a, E, d and GS !, V take one byte
      }
    } else if (b == 10) {
      flush();
      lines.emplace_back();
    } else {
      run += static_cast<char>(b);
    }
  }
  flush();
  return lines;
}

std::size_t characters(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(ReceiptOnTheWire, TheFooterIsWrappedAtTheRollAndLatinLettersArriveInTheirTable) {
  const std::string footer = "Thank you for shopping at Cr\xC3\xA8" "che Corner. Goods are exchanged within ten days.";
  ASSERT_EQ(characters(footer), 77u);
  documents::ReceiptPrintData d;
  d.businessName = "Cr\xC3\xA8" "che Corner";
  d.address = "4 Samora Machel Avenue, Harare";
  d.tillLabel = "Till 1";
  d.staffName = "Rudo";
  d.timestamp = "17/12/2026, 09:30:00";
  d.lines = {{"Cr\xC3\xA8me soda 2L", "1", "2.50", "2.50", "S"}};
  d.subtotal = d.grandTotal = "$2.50";
  d.payments = {{"cash", "$5.00", ""}};
  d.changeDue = "$2.50";
  d.fiscalReceiptNo = "INV-000035";
  d.footer = footer;

  for (const std::int64_t paper : {80, 58}) {
    const int columns = documents::receiptColumns(paper);
    SCOPED_TRACE(columns);
    kestro::testing::TcpPrinter printer(true);
    NoQueue queue;
    const nlohmann::json answer =
        printReceipt(queue, documents::thermalReceiptBytes(d, columns), false, printer.target(), {printer.target()});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const std::vector<std::string> lines = printedLines(printer.received());

    EXPECT_EQ(lines.at(0), "Cr\xC3\xA8" "che Corner");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cr\xC3\xA8me soda 2L"), lines.end());
    // The footer: the lines from its first word to the last line before the system's own, each
    // within the roll, and the words whole (joined again they are the footer).
    const auto first =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Thank you", 0) == 0; });
    const auto last = std::find(lines.begin(), lines.end(), "Powered by Kestro POS");
    ASSERT_LT(first, last);
    ASSERT_GE(last - first, 2);
    std::string joined;
    for (auto l = first; l != last; ++l) {
      EXPECT_LE(characters(*l), static_cast<std::size_t>(columns)) << *l;
      joined += (joined.empty() ? "" : " ") + *l;
    }
    EXPECT_EQ(joined, footer);
  }
}

}  // namespace
}  // namespace kestro::host
