/*
 * Lays out a sale receipt and a report as ESC/POS bytes for a roll of n columns. Each function
 * drives its own EscPosBuilder from init or first alignment to the cut, and the printer modes are
 * sticky: bold, double size and alignment stay on until changed, so each is switched back where
 * its section ends. The report is measured in a first pass over its lines, because the widest
 * figure decides the layout of all rows.
 */
#include "app/documents/receipt_print.h"

#include <algorithm>
#include <cctype>

namespace kestro::documents {

Bytes thermalReceiptBytes(const ReceiptPrintData& d, int n) {
  EscPosBuilder b;
  b.init().align(Align::Center);
  if (d.reprint) {
    b.bold(true).line("*** COPY ***");
    if (!d.reprintedAt.empty()) b.line("Copy issued " + d.reprintedAt);
    b.bold(false).line();
  }
  b.bold(true).line(d.businessName).bold(false);
  if (!d.tradingName.empty()) b.line(d.tradingName);
  b.line(d.address);
  if (!d.vatNumber.empty()) b.line("VAT No: " + d.vatNumber);

  b.align(Align::Left).rule(n).row(d.tillLabel, d.staffName, n).line(d.timestamp).rule(n);
  for (const auto& l : d.lines) {
    b.line(l.name);
    b.row("  " + l.qty + " x " + l.unitPrice + " [" + l.vatCode + "]", l.lineTotal, n);
  }
  b.rule(n).row("Subtotal", d.subtotal, n);
  // The tax rows depend on this flag alone, while the VAT number above depends on its own text, so
  // one can appear without the other.
  if (d.showsVat) {
    for (const auto& t : d.taxLines) b.row("  " + t.label, t.vat, n);
    b.row("VAT total", d.vatTotal, n);
  }
  // In double width each character takes two columns, so half the row fills the roll.
  b.bold(true).doubleSize(true).row("TOTAL", d.grandTotal, n / 2).doubleSize(false).bold(false).rule(n);
  for (const auto& p : d.payments) {
    b.row(p.reference.empty() ? p.label : p.label + " (" + p.reference + ")", p.amount, n);
  }
  b.row("Change", d.changeDue, n).rule(n);

  b.align(Align::Center);
  // A fiscal receipt carries what lets the customer check it was declared: the QR code of the
  // verification link and the verification code.
  if (!d.qrLink.empty()) b.qr(d.qrLink);
  if (!d.verificationCode.empty()) b.line("Verification code").line(d.verificationCode);
  // Only a document the device signed is called fiscal; any other says plainly that it is not.
  if (d.interim) {
    if (!d.fiscalReceiptNo.empty()) b.line("Receipt: " + d.fiscalReceiptNo);
    b.line(std::string(INTERIM_RECEIPT_ON_ROLL));
  } else {
    b.line(d.fiscalReceiptNo.empty() ? std::string("Fiscal receipt pending") : "Fiscal Receipt: " + d.fiscalReceiptNo);
  }
  // The footer is the owner's own text of any length: each of its lines is wrapped at the roll's
  // width with words kept whole, since the printer would break it mid-word.
  if (!d.footer.empty()) {
    b.line();
    std::size_t from = 0;
    // The bound includes the size so that the last line, which has no newline after it, is handled
    // too. For "a\nb" from goes 0, 2, 4 and the loop ends at 4 > 3.
    while (from <= d.footer.size()) {
      const std::size_t end = std::min(d.footer.find('\n', from), d.footer.size());
      std::string_view text = std::string_view(d.footer).substr(from, end - from);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      for (const auto& piece : wrapWords(text, n)) b.line(piece);
      from = end + 1;
    }
  }
  b.line("Powered by Kestro POS").cut();
  return b.build();
}

namespace {

std::string upper(std::string s) {
  // The cast is needed because toupper is undefined for a negative char, which bytes of non-ASCII
  // text can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Bytes reportEscPos(const PrintReport& report, int n, const std::string& printedAt) {
  EscPosBuilder b;
  int a = 0;
  bool anyPrior = false;
  for (const auto& l : report.lines) {
    if (l.value) a = std::max(a, static_cast<int>(printedLength(*l.value)));
    if (l.prior) {
      a = std::max(a, static_cast<int>(printedLength(*l.prior)));
      anyPrior = true;
    }
  }
  // A row holds the label, a space, the value, a space and the prior, with both figures a wide, so
  // the label gets n - 2a - 2 columns. With n = 32, a = 8 leaves 14 and both fit side by side; a =
  // 9 leaves 12, and each prior moves to a row of its own.
  const bool twoColumns = anyPrior && n - 2 * a - 2 >= 14;

  b.align(Align::Center).bold(true).line(report.businessName).bold(false);
  if (!report.branchName.empty()) b.line(report.branchName);
  b.line().bold(true).line(upper(report.title)).bold(false);
  for (const auto& s : report.subtitle) b.line(s);

  b.align(Align::Left).rule(n);
  if (anyPrior && report.columnHeadings) {
    const auto& [thisHeading, priorHeading] = *report.columnHeadings;
    if (twoColumns && static_cast<int>(printedLength(thisHeading)) <= a &&
        static_cast<int>(printedLength(priorHeading)) <= a) {
      // Padding to n - a - 1 ends the first heading in the same column as the values below it, and
      // the second fills the last a columns.
      b.line(padLeft(thisHeading, n - a - 1) + " " + padLeft(priorHeading, a));
    } else {
      for (const auto& w : wrapWords("This period: " + thisHeading, n)) b.line(w);
      for (const auto& w : wrapWords("Compared with: " + priorHeading, n)) b.line(w);
    }
    b.rule(n);
  }

  for (const auto& l : report.lines) {
    if (l.ruleAbove) b.rule(n);
    if (!l.value) {
      if (l.label.empty()) {
        b.line();
      } else if (l.strong) {
        b.bold(true).line(l.label).bold(false);
      } else {
        b.line(l.label);
      }
      continue;
    }
    if (l.strong) b.bold(true);
    if (twoColumns) {
      // A long label is wrapped and only its last piece shares a row with the figures. Calling
      // back() relies on wrapWords returning at least one piece, even for an empty label.
      const auto pieces = wrapWords(l.label, n - 2 * a - 2);
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) b.line(pieces[i]);
      b.row(pieces.back(), padLeft(*l.value, a) + " " + padLeft(l.prior.value_or(""), a), n);
    } else {
      const auto pieces = wrapWords(l.label, n - static_cast<int>(printedLength(*l.value)) - 1);
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) b.line(pieces[i]);
      b.row(pieces.back(), *l.value, n);
      if (l.prior) b.row("  prior", *l.prior, n);
    }
    if (l.strong) b.bold(false);
  }

  if (!report.notes.empty()) {
    b.rule(n);
    for (const auto& note : report.notes) {
      for (const auto& w : wrapWords(note, n)) b.line(w);
    }
  }
  // The feed comes before the cut so that the foot has moved past the blade.
  b.line().align(Align::Center).line(printedAt).line("Kestro POS").feed(3).cut();
  return b.build();
}

}  // namespace kestro::documents
