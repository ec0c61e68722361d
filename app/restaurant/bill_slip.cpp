/*
 * Lays out a table's bill twice from the same BillData, once as receipt-printer bytes and once as
 * an HTML page. Both take their line text and closing sentence from bill_rows and their amounts
 * from the same order functions, so a change to wording or sums there reaches both. Neither keeps
 * state between calls.
 */
#include "app/restaurant/bill_slip.h"

#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"

namespace kestro::restaurant {

namespace bill_rows {

std::string receiptSentence(const BillData& b) {
  return b.vatRegistered ? "Your fiscal receipt is issued when you pay." : "Your receipt is issued when you pay.";
}

std::string lineText(const BillData& b, const OrderLine& l) {
  // An unset productName would throw when called, so the product id stands in for the name.
  const std::string name = b.productName ? b.productName(l.productId) : l.productId;
  return data::formatQty(orderLineOwed(l)) + " x " + orderLineName(name, l);
}

}  // namespace bill_rows

using namespace bill_rows;

documents::Bytes billSlipBytes(const BillData& b, int n) {
  using documents::Align;
  documents::EscPosBuilder p;
  p.init().align(Align::Center).bold(true).line(b.businessName).bold(false);
  p.doubleSize(true).line("BILL").doubleSize(false).line("NOT A RECEIPT").align(Align::Left).rule(n);
  p.row(b.where, "Order " + std::to_string(b.order.number), n);
  // The row is laid out even when the waiter is unknown or covers is 0; that side is just left
  // empty.
  p.row(b.waiter ? "Served by " + *b.waiter : std::string(),
        b.order.covers > 0 ? std::to_string(b.order.covers) + " guests" : std::string(), n);
  p.line(b.printedAt).rule(n);
  for (const auto& l : b.lines) {
    // Lines with nothing left to pay are not listed, and the quantity shown is what is still owed,
    // not what was ordered.
    if (orderLineOwed(l) <= 0) continue;
    const std::string text = lineText(b, l);
    const std::string amount = data::formatMoney(data::lineAmount(orderLineOwed(l), l.unitPrice), b.currency);
    const auto textLen = documents::printedLength(text), amountLen = documents::printedLength(amount);
    // The 1 is the space between text and amount. At 42 columns a 36-character text and a
    // 5-character amount just fit (36 + 1 + 5 = 42); with 37 characters the amount moves to its
    // own line, aligned right.
    if (textLen + 1 + amountLen > static_cast<std::size_t>(n)) {
      // Cut by characters as the printer counts them, so a long name never runs onto the amount.
      const std::string printable = documents::printableAscii(text);
      p.line(printable.substr(0, static_cast<std::size_t>(n)));
      p.line(documents::padLeft(amount, n));
    } else {
      p.row(text, amount, n);
    }
  }
  p.rule(n).bold(true).doubleSize(true);
  // Double-size characters take two columns each, so this row is laid out on half the width: 21 of
  // 42 columns.
  p.row("TO PAY", data::formatMoney(orderAmountOwed(b.lines), b.currency), n / 2);
  p.doubleSize(false).bold(false).rule(n).align(Align::Center).line("BILL, NOT A RECEIPT").line(receiptSentence(b)).cut();
  return p.build();
}

std::string billSlipHtml(const BillData& b) {
  // Texts from the bill pass through here before they join the markup. The head line is put
  // together as plain text first and escaped once as a whole.
  const auto esc = [](const std::string& t) { return data::escapeHtml(t); };
  std::string h =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bill</title><style>@page{size:80mm auto;margin:4mm}"
      "body{width:72mm;margin:0;font:11pt monospace}.c{text-align:center}.r{display:flex;justify-content:space-between}"
      "hr{border:0;border-top:1px dashed #000}</style></head><body>";
  h += "<div class=\"c\"><b>" + esc(b.businessName) + "</b></div><div class=\"c\">BILL</div>";
  h += "<div class=\"c\">NOT A RECEIPT</div><hr>";
  std::string head = b.where + ", order " + std::to_string(b.order.number);
  if (b.order.covers > 0) head += ", " + std::to_string(b.order.covers) + " guests";
  h += "<div>" + esc(head) + "</div>";
  if (b.waiter) h += "<div>" + esc("Served by " + *b.waiter) + "</div>";
  h += "<div>" + esc(b.printedAt) + "</div><hr>";
  for (const auto& l : b.lines) {
    if (orderLineOwed(l) <= 0) continue;
    h += "<div class=\"r\"><span>" + esc(lineText(b, l)) + "</span><span>" +
         esc(data::formatMoney(data::lineAmount(orderLineOwed(l), l.unitPrice), b.currency)) + "</span></div>";
  }
  h += "<hr><div class=\"r\"><b>TO PAY</b><b>" + esc(data::formatMoney(orderAmountOwed(b.lines), b.currency)) +
       "</b></div><hr>";
  h += "<div class=\"c\">BILL, NOT A RECEIPT</div><div class=\"c\">" + esc(receiptSentence(b)) + "</div></body></html>";
  return h;
}

}  // namespace kestro::restaurant
