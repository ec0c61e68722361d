/*
 * Formats a fiscal day's counters, a day's state and the outcomes of submitting and closing into
 * labels, sentences, JSON and an HTML block. The Z report takes two steps: fiscalZReport sorts the
 * counters and groups them into sections with totals per currency, then zReportJson turns that
 * result into page data and a receipt-width block. The status and submission texts come from
 * conditions tested in a fixed order, where the first match wins. Nothing is kept between calls.
 */
#include "app/fiscal/fiscal_screen.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/data/html.h"
#include "app/data/money.h"
#include "app/fiscal/receipt_crypto.h"
#include "base/base64.h"
#include "base/text.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

// These texts also act as the grouping key in fiscalZReport, so two neighbouring types with the
// same heading would merge into one section. The payout types have no wording of their own and
// show the plain type name.
std::string heading(FiscalCounterType t) {
  switch (t) {
    case FiscalCounterType::SaleByTax:
      return "Sales by tax rate";
    case FiscalCounterType::SaleTaxByTax:
      return "Tax on sales";
    case FiscalCounterType::CreditNoteByTax:
      return "Credit notes by tax rate";
    case FiscalCounterType::CreditNoteTaxByTax:
      return "Tax on credit notes";
    case FiscalCounterType::DebitNoteByTax:
      return "Debit notes by tax rate";
    case FiscalCounterType::DebitNoteTaxByTax:
      return "Tax on debit notes";
    case FiscalCounterType::BalanceByMoneyType:
      return "Balance by tender";
    default:
      return std::string(counterTypeName(t));
  }
}

// The rate is in hundredths of a percent. The sign is taken off first, because dividing a negative
// number would put a minus in the remainder too. So 1550 gives 15.50%, and -5 gives whole part 0,
// padded remainder 05 and the text -0.05%.
std::string percentLabel(int bp) {
  const std::string sign = bp < 0 ? "-" : "";
  const int a = bp < 0 ? -bp : bp;
  const std::string cents = std::to_string(a % 100);
  return sign + std::to_string(a / 100) + "." + (cents.size() == 1 ? "0" + cents : cents) + "%";
}

// The money type is tested first, since a balance counter has no tax percent and would otherwise
// be labelled Exempt. A missing percent means exempt, while a percent of 0 is a real rate and
// gives 0.00%.
std::string lineLabel(const FiscalCounter& c) {
  if (c.fiscalCounterMoneyType) return std::string(moneyTypeName(*c.fiscalCounterMoneyType));
  if (!c.fiscalCounterTaxPercentBp) {
    return c.fiscalCounterTaxID ? "Exempt (tax " + std::to_string(*c.fiscalCounterTaxID) + ")" : std::string("Exempt");
  }
  return percentLabel(*c.fiscalCounterTaxPercentBp);
}

ZReportAmount amountOf(std::string currency, std::int64_t cents) {
  return {std::move(currency), cents, data::formatAmount(cents)};
}

json amountJson(const ZReportAmount& a) {
  return {{"currency", a.currency}, {"valueCents", a.valueCents}, {"value", a.value}};
}

std::string fiscalScreenUpper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::toupper is undefined for the negative values that
  // bytes above 127 can have in a plain char.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string hexCase(std::string_view hex, bool toUpper) {
  std::string out(hex);
  for (auto& c : out) {
    c = static_cast<char>(toUpper ? std::toupper(static_cast<unsigned char>(c))
                                  : std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

FiscalZReport fiscalZReport(ZReportInput in) {
  FiscalZReport z;
  z.fiscalDayNo = in.fiscalDayNo;
  z.openedAt = std::move(in.openedAt);
  z.closedAt = std::move(in.closedAt);
  z.confirmed = in.confirmed;
  z.deviceSignatureHash = std::move(in.deviceSignatureHash);
  z.receiptCount = in.receiptCount;
  z.localOnlyCount = in.localOnlyCount;
  // Sorting puts counters of one type next to each other. The loop below relies on it, because it
  // compares a heading with the last section only; unsorted input could give the same heading
  // twice.
  sortCounters(in.counters);
  for (const FiscalCounter& c : in.counters) {
    const std::string h = heading(c.fiscalCounterType);
    if (z.sections.empty() || z.sections.back().heading != h) z.sections.push_back({h, {}, {}});
    // Taken after the push_back above, which can move the sections in memory and would leave an
    // earlier reference dangling.
    ZReportSection& s = z.sections.back();
    s.lines.push_back({lineLabel(c), amountOf(c.fiscalCounterCurrency, c.fiscalCounterValueCents)});
    // Amounts of different currencies are not added together. The first line of a currency creates
    // its total and later ones add to it: USD 1000 and then USD -250 cents give one USD total of
    // 750 cents, with its text formatted again from the sum.
    auto total = std::find_if(s.totals.begin(), s.totals.end(),
                              [&](const ZReportAmount& t) { return t.currency == c.fiscalCounterCurrency; });
    if (total == s.totals.end()) {
      s.totals.push_back(amountOf(c.fiscalCounterCurrency, c.fiscalCounterValueCents));
    } else {
      *total = amountOf(total->currency, total->valueCents + c.fiscalCounterValueCents);
    }
  }
  return z;
}

// Builds notes, sections and rows as JSON first, then writes the HTML block from those same
// values, so the page and the block show the same texts. A renamed key such as label or value must
// be changed where the block reads it too.
json zReportJson(const FiscalZReport& z, std::string_view business) {
  const bool open = !z.closedAt.has_value();
  // An empty hash string counts as no hash, so the note, the JSON field and the HTML line agree on
  // whether the day was signed.
  const bool hashed = z.deviceSignatureHash && !z.deviceSignatureHash->empty();
  json notes = json::array();
  if (open) {
    notes.push_back("Preview only - this day is still open and nothing has been declared yet.");
  } else {
    if (!hashed) notes.push_back("Closed without a signature - this till had no signing key.");
    notes.push_back(z.confirmed ? "Countersigned by ZIMRA" : "Declared locally - not yet countersigned by ZIMRA");
  }
  if (z.localOnlyCount > 0) {
    notes.push_back(std::to_string(z.localOnlyCount) +
                    (z.localOnlyCount == 1 ? " receipt was" : " receipts were") +
                    " recorded before this till was registered with ZIMRA, so they are kept on this till and declared "
                    "nowhere.");
  }
  json sections = json::array();
  for (const ZReportSection& s : z.sections) {
    json lines = json::array();
    for (const ZReportLine& l : s.lines) {
      json line = amountJson(l.amount);
      line["label"] = l.label;
      lines.push_back(line);
    }
    json totals = json::array();
    for (const ZReportAmount& t : s.totals) totals.push_back(amountJson(t));
    sections.push_back({{"heading", s.heading}, {"title", fiscalScreenUpper(s.heading)}, {"lines", lines}, {"totals", totals}});
  }
  const json rows = json::array({
      {{"label", "Fiscal day"}, {"value", "#" + std::to_string(z.fiscalDayNo)}},
      {{"label", "Opened"}, {"value", enGbDateTimeText(z.openedAt)}},
      {{"label", "Closed"}, {"value", z.closedAt ? enGbDateTimeText(*z.closedAt) : std::string("still open")}},
      {{"label", "Receipts"}, {"value", std::to_string(z.receiptCount)}},
  });

  // The receipt-width block, as printed.
  using data::escapeHtml;
  // Texts that come from data, such as the business name, labels and currencies, pass through
  // escapeHtml before they join the markup; an added field needs the same, or a < or & in it would
  // break the block.
  std::string html = "<div class=\"z-report\"><h2>FISCAL DAY Z-REPORT</h2><p>" + escapeHtml(business) + "</p><table>";
  for (const json& r : rows) {
    html += "<tr><th>" + escapeHtml(r["label"].get<std::string>()) + "</th><td>" +
            escapeHtml(r["value"].get<std::string>()) + "</td></tr>";
  }
  html += "</table>";
  for (const json& n : notes) html += "<p>" + escapeHtml(n.get<std::string>()) + "</p>";
  if (sections.empty()) html += "<p>Nothing was declared on this day.</p>";
  for (const json& s : sections) {
    html += "<h3>" + escapeHtml(s["title"].get<std::string>()) + "</h3><table>";
    for (const json& l : s["lines"]) {
      html += "<tr><td>" + escapeHtml(l["label"].get<std::string>()) + "</td><td>" +
              escapeHtml(l["currency"].get<std::string>()) + "</td><td>" + escapeHtml(l["value"].get<std::string>()) +
              "</td></tr>";
    }
    for (const json& t : s["totals"]) {
      html += "<tr><th>Total</th><th>" + escapeHtml(t["currency"].get<std::string>()) + "</th><th>" +
              escapeHtml(t["value"].get<std::string>()) + "</th></tr>";
    }
    html += "</table>";
  }
  if (hashed) html += "<p>Declaration hash</p><p class=\"hash\">" + escapeHtml(*z.deviceSignatureHash) + "</p>";
  html += "</div>";

  return {{"fiscalDayNo", z.fiscalDayNo},
          {"openedAt", z.openedAt},
          {"closedAt", z.closedAt ? json(*z.closedAt) : json(nullptr)},
          {"confirmed", z.confirmed},
          {"deviceSignatureHash", hashed ? json(*z.deviceSignatureHash) : json(nullptr)},
          {"receiptCount", z.receiptCount},
          {"sections", sections},
          {"windowTitle", "Fiscal day Z-Report"},
          {"title", "FISCAL DAY Z-REPORT"},
          {"business", std::string(business)},
          {"rows", rows},
          {"notes", notes},
          {"nothingDeclared", sections.empty() ? json("Nothing was declared on this day.") : json(nullptr)},
          {"hashLabel", "Declaration hash"},
          {"blockHtml", html}};
}

std::string enGbDateTimeText(std::string_view text) {
  const auto local = readLocalDateTime(text);
  if (!local) return std::string(text);
  const std::string t = localDateTimeText(*local);  // YYYY-MM-DDTHH:mm:ss
  // The positions are fixed by the layout: 2026-12-16T10:00:00 has the day at 8, the month at 5,
  // the year at 0 and the time at 11.
  return t.substr(8, 2) + "/" + t.substr(5, 2) + "/" + t.substr(0, 4) + ", " + t.substr(11, 8);
}

// The order of the tests matters. A refusal is checked before closeInitiatedAt because
// FiscalService::recordDayCloseRejected sets the code without clearing that time, so the other
// order would show a refused day as still being checked.
std::string dayStatusText(const FiscalDay& d) {
  if (d.status == "closed") {
    if (d.closeConfirmed) return "closed at ZIMRA";
    if (d.closeErrorCode && !d.closeErrorCode->empty()) return "ZIMRA refused the close (" + *d.closeErrorCode + ")";
    if (d.closeInitiatedAt) return "closed - ZIMRA is checking";
    return "closed - awaiting ZIMRA";
  }
  return d.openConfirmed ? "open" : "open - not yet at ZIMRA";
}

// Reports one condition, the first that holds, even if the result has several set. Being offline
// or waiting for a close is not shown as an error, since those receipts stay queued.
ScreenMessage submissionMessage(const FiscalDrainResult& r) {
  if (r.unavailable) return {*r.unavailable, true};
  if (!r.stranded.empty()) {
    std::int64_t count = 0;
    std::string days;
    // The wording follows two different counts: receipts are summed over the days, and is/are
    // follows the number of days. Entries of 2 for day 7 and 1 for day 9 give 3 receipts and days
    // #7, #9 with "are".
    for (const StrandedCount& s : r.stranded) {
      count += s.count;
      days += (days.empty() ? "#" : ", #") + std::to_string(s.fiscalDayNo);
    }
    return {std::to_string(count) + (count == 1 ? " receipt" : " receipts") +
                " can no longer be sent. Fiscal day " + days + (r.stranded.size() == 1 ? " is" : " are") +
                " closed at ZIMRA, and a closed day accepts no further receipt. This happens when a day is closed at "
                "ZIMRA's portal while the till still holds receipts it has not sent. The sales stand and the customers "
                "hold their invoices; what is missing is the declaration of those receipts to ZIMRA, which has to be "
                "settled with ZIMRA directly.",
            true};
  }
  if (r.offline) {
    return {std::to_string(r.submitted) +
                " submitted before FDMS became unreachable. The rest stay queued and will be retried.",
            false};
  }
  if (r.blockedByFailedClose) {
    const auto& b = *r.blockedByFailedClose;
    return {"ZIMRA refused the close of fiscal day " + std::to_string(b.fiscalDayNo) + " (" + b.code + "). " + b.reason +
                " Nothing further can be submitted until that day is settled.",
            true};
  }
  if (r.awaitingClose) {
    return {std::to_string(r.submitted) +
                " submitted. ZIMRA is still finishing the previous fiscal day, so the rest stay queued. Try again in a "
                "minute.",
            false};
  }
  std::string text = std::to_string(r.submitted) + " submitted";
  if (r.failed) text += ", " + std::to_string(r.failed) + " rejected";
  if (r.daysOpened) text += ", " + std::to_string(r.daysOpened) + " fiscal day(s) opened";
  if (r.daysClosed) text += ", " + std::to_string(r.daysClosed) + " fiscal day(s) closed at ZIMRA";
  return {text, false};
}

ScreenMessage closeDayMessage(std::optional<std::int64_t> receipts, std::string_view total, bool isSigned) {
  // No value and zero differ: no value means there was no day to close, while 0 reports a day
  // closed with 0 receipts.
  if (!receipts) return {"No open day", false};
  return {"Fiscal day closed locally: " + std::to_string(*receipts) + " receipts, " + std::string(total) +
              (isSigned ? "" : " (unsigned - no device key)") + ". Submit to ZIMRA to complete the close.",
          false};
}

std::vector<VerificationReading> verificationCodeReadings(std::string_view signatureHex,
                                                          const std::optional<std::string>& deviceSignature) {
  std::vector<VerificationReading> out;
  if (deviceSignature) {
    // Text that is not base64, or that decodes to nothing, leaves this reading out; the two hex
    // readings follow regardless.
    if (const auto bytes = base::decodeBase64(*deviceSignature, base::BlankLines::Allowed); bytes && !bytes->empty()) {
      out.push_back({std::string(RAW_SIGNATURE_READING),
                     "What the ZIMRA portal actually accepts, proven against it on 27 August 2026. This is what the "
                     "till prints.",
                     verificationCodeOf(*bytes)});
    }
  }
  const std::string hex = base::trimmed(signatureHex);
  // The code is worked out over the characters of the hex text, not the bytes they spell, so lower
  // and upper case are different inputs and get a reading each.
  out.push_back({std::string(LOWER_HEX_READING),
                 "What ZIMRA's published gateway rules and their written answer describe. The portal rejects it.",
                 verificationCodeOf(hexCase(hex, false))});
  out.push_back({std::string(UPPER_HEX_READING), "The same reading in the other case. The portal rejects this too.",
                 verificationCodeOf(hexCase(hex, true))});
  return out;
}

std::optional<std::string> invoiceCounterNote(std::string_view invoiceNo, std::int64_t receiptGlobalNo) {
  std::string digits;
  for (const char c : invoiceNo) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Leading zeros are stripped so that a padded number compares equal: INV-00042 gives the digits
  // 00042, then 42, which matches receipt 42 and needs no note. Digits that are all zeros become
  // 0.
  const auto first = digits.find_first_not_of('0');
  const std::string number = first == std::string::npos ? std::string("0") : digits.substr(first);
  // The empty test is needed because a number without digits also ends up as 0 here and would
  // otherwise match receipt number 0.
  if (!digits.empty() && number == std::to_string(receiptGlobalNo)) return std::nullopt;
  return "Invoice number " + std::string(invoiceNo) + ", receipt number " + std::to_string(receiptGlobalNo) +
         ". These are separate counters and the link uses the receipt number.";
}

}  // namespace kestro::fiscal
