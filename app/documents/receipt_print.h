// The two thermal layouts of the counter: the receipt of a sale (`thermalReceiptBytes`) and a
// printable report on the receipt roll (`reportEscPos`). Both only arrange texts already
// formatted by their callers; the bytes come from `EscPosBuilder`. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/documents/escpos.h"

namespace kestro::documents {

// What a document without a fiscal verification code (no QR) says of itself, on screen and on
// A4; the receipt roll prints ASCII only, so it carries the same words with a plain hyphen.
inline constexpr std::string_view INTERIM_RECEIPT = "Interim receipt \xE2\x80\x93 not fiscalised";
inline constexpr std::string_view INTERIM_RECEIPT_ON_ROLL = "Interim receipt - not fiscalised";

struct ReceiptPrintLine {
  std::string name;
  std::string qty;        // units, without trailing zeros
  std::string unitPrice;  // gross price of one unit, two places, no currency
  std::string lineTotal;
  std::string vatCode;    // S, Z or E
};

struct ReceiptPrintTax {
  std::string label;  // "Standard 15.5%", …
  std::string vat;
};

struct ReceiptPrintPayment {
  std::string label;
  std::string amount;  // in the payment's own currency
  std::string reference;
};

// What the thermal receipt prints, every text already formatted.
struct ReceiptPrintData {
  std::string businessName;
  std::string tradingName;  // empty unless it differs from the name
  std::string address;
  std::string vatNumber;    // empty unless VAT-registered
  bool showsVat = false;
  std::string tillLabel;
  std::string staffName;
  std::string timestamp;  // "15/12/2026, 18:12:05"
  std::vector<ReceiptPrintLine> lines;
  std::vector<ReceiptPrintTax> taxLines;
  std::string subtotal;
  std::string vatTotal;
  std::string grandTotal;
  std::vector<ReceiptPrintPayment> payments;
  std::string changeDue;
  std::string fiscalReceiptNo;  // empty when none
  bool interim = true;          // no verification code: the document was not fiscalised
  bool reprint = false;
  std::string reprintedAt;
  std::string footer;
  // A signed fiscal document: its grouped verification code and the verification link its QR
  // code carries; both empty otherwise.
  std::string verificationCode;
  std::string qrLink;
};

Bytes thermalReceiptBytes(const ReceiptPrintData& data, int columns);

struct PrintReportLine {
  std::string label;
  std::optional<std::string> value;
  std::optional<std::string> prior;
  bool strong = false;
  bool ruleAbove = false;
};

// A report that prints on A4 or on the receipt roll; values are formatted texts.
struct PrintReport {
  std::string businessName;
  std::string branchName;  // empty: none
  std::string title;
  std::vector<std::string> subtitle;
  std::optional<std::pair<std::string, std::string>> columnHeadings;  // [this, prior]
  std::vector<PrintReportLine> lines;
  std::vector<std::string> notes;
};

// `printedAt` is the printing moment as written at the foot ("15/12/2026, 18:12:05").
Bytes reportEscPos(const PrintReport& report, int columns, const std::string& printedAt);

}  // namespace kestro::documents
