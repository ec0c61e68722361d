// What the Fiscalisation screen shows, worked out from the fiscal records: the fiscal day's
// Z report, the status of a day, the sentences after each of the screen's actions, and the
// verification-code readings of an accepted receipt.
//
// Pure functions over plain data, thread-safe; the store actions and the screen's view read the
// records and hand them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/fiscal/fiscal_day.h"
#include "app/fiscal/submission_queue.h"

namespace kestro::fiscal {

// The receipts' verification site when the till has no QR address of its own (a setting).
inline constexpr std::string_view DEFAULT_VERIFICATION_SITE = "https://fdms.zimra.co.zw";

struct ZReportInput {
  std::int64_t fiscalDayNo = 0;
  std::string openedAt;
  std::optional<std::string> closedAt;
  bool confirmed = false;
  std::optional<std::string> deviceSignatureHash;
  std::int64_t receiptCount = 0;    // every document of the day, as the day was closed
  std::int64_t localOnlyCount = 0;  // of those, recorded before registration and declared nowhere
  std::vector<FiscalCounter> counters;
};

struct ZReportAmount {
  std::string currency;
  std::int64_t valueCents = 0;
  std::string value;  // formatted as a money amount
};

struct ZReportLine {
  std::string label;
  ZReportAmount amount;
};

struct ZReportSection {
  std::string heading;
  std::vector<ZReportLine> lines;
  std::vector<ZReportAmount> totals;  // one a currency, in the order the currencies first appear
};

struct FiscalZReport {
  std::int64_t fiscalDayNo = 0;
  std::string openedAt;
  std::optional<std::string> closedAt;
  bool confirmed = false;
  std::optional<std::string> deviceSignatureHash;
  std::int64_t receiptCount = 0;
  std::int64_t localOnlyCount = 0;
  std::vector<ZReportSection> sections;
};

// `fiscalZReport`: the counters sorted, grouped by type in that order, a line per counter and a
// total per currency.
FiscalZReport fiscalZReport(ZReportInput input);
// The report as a page reads it, with the block's texts (heading, rows, notes) added; `business`
// is the name printed on it.
nlohmann::json zReportJson(const FiscalZReport& report, std::string_view business);

// An instant or local date-time as "16/12/2026, 10:00:00" in local time; unreadable text as it is.
std::string enGbDateTimeText(std::string_view text);

// The "Status" column of the days' table.
std::string dayStatusText(const FiscalDay& day);

// A sentence for the screen, and whether it is shown as an error.
struct ScreenMessage {
  std::string text;
  bool error = false;
};
// After "Submit to FDMS".
ScreenMessage submissionMessage(const FiscalDrainResult& result);
// After "Close fiscal day"; none given: no day was open. `total` is the formatted total.
ScreenMessage closeDayMessage(std::optional<std::int64_t> receipts, std::string_view total, bool isSigned);

// One reading of a receipt's verification code.
struct VerificationReading {
  std::string label;
  std::string note;
  std::string code;
};
inline constexpr std::string_view RAW_SIGNATURE_READING = "Raw signature bytes";
inline constexpr std::string_view LOWER_HEX_READING = "Hex text of the signature, lower case";
inline constexpr std::string_view UPPER_HEX_READING = "Hex text of the signature, upper case";
// `verificationCodeReadings`: of the signature bytes (only when `deviceSignature`, base64, reads
// as such), then of the signature's hex text in lower and in upper case.
std::vector<VerificationReading> verificationCodeReadings(std::string_view signatureHex,
                                                          const std::optional<std::string>& deviceSignature);

// The note shown when the digits of the invoice number are not the receipt's global number;
// none when they are.
std::optional<std::string> invoiceCounterNote(std::string_view invoiceNo, std::int64_t receiptGlobalNo);

}  // namespace kestro::fiscal
