/*
 * Reads what is owed from account balances and drafts the journal lines that settle it. Most kinds
 * are the credit balance of one liability account, while VAT nets two accounts and may turn into a
 * refund. payOwedLines checks the amount against the same balances before drafting, so pass it
 * current ones. It posts nothing itself.
 */
#include "app/payroll/amounts_owed.h"

#include <algorithm>

#include "app/data/money.h"

namespace kestro::payroll {

namespace {

// Credits less debits of an account; 0 when it has no lines.
std::int64_t creditBalance(const std::vector<books::BalanceRow>& balances, std::string_view code) {
  // The first matching row wins, so the balances should hold one row per account.
  for (const books::BalanceRow& b : balances) {
    if (b.code == code) return b.credit - b.debit;
  }
  return 0;
}

const OwedKind* kindNamed(std::string_view kind) {
  for (const OwedKind& k : OWED_KINDS) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string_view> moneyAccountFor(std::string_view method) {
  if (method == "cash") return "1000";
  if (method == "bank") return "1010";
  if (method == "mobile") return "1020";
  return std::nullopt;
}

std::vector<OwedAmount> amountsOwedFrom(const std::vector<books::BalanceRow>& balances, bool vatRegistered) {
  std::vector<OwedAmount> out;
  for (const OwedKind& k : OWED_KINDS) {
    // VAT is handled after the loop because it needs two accounts and keeps its sign; the others
    // show an overpaid account as zero.
    if (k.kind == "vat") continue;
    out.push_back({std::string(k.kind), std::string(k.label), std::string(k.payTo),
                   std::max<std::int64_t>(0, creditBalance(balances, k.account))});
  }
  // Input VAT normally sits in debit, so its credit balance is negative and adding it subtracts:
  // 500 on 2100 and -200 on 1300 give 300 owed.
  const std::int64_t vat = creditBalance(balances, "2100") + creditBalance(balances, "1300");
  if (vatRegistered || vat != 0) {
    // Takes the label from the last entry, so "vat" must stay last in OWED_KINDS.
    out.push_back({"vat", std::string(vat >= 0 ? OWED_KINDS.back().label : VAT_REFUND_LABEL), "ZIMRA", vat});
  }
  return out;
}

OwedLines payOwedLines(std::string_view kind, std::int64_t amountMinor, std::string_view method,
                       const std::vector<books::BalanceRow>& balances) {
  using books::creditLine;
  using books::debitLine;
  OwedLines out;
  if (amountMinor <= 0) {
    out.error = "Enter an amount above zero.";
    return out;
  }
  const OwedKind* k = kindNamed(kind);
  if (!k) {
    out.error = "Choose what is being paid.";
    return out;
  }
  const auto money = moneyAccountFor(method);
  if (!money) {
    out.error = "Say whether it was paid by cash, bank or mobile money.";
    return out;
  }
  const std::string moneyCode(*money);
  if (k->kind != "vat") {
    const std::int64_t owed = creditBalance(balances, k->account);
    if (amountMinor > owed) {
      out.error = "Only " + data::formatMinor(std::max<std::int64_t>(0, owed)) + " is owed for " + lowerCase(k->label) + ".";
      return out;
    }
    out.lines.push_back(debitLine(std::string(k->account), amountMinor,
                                  std::string(k->label) + " paid to " + std::string(k->payTo)));
    out.lines.push_back(creditLine(moneyCode, amountMinor, std::string(k->label) + " paid"));
    return out;
  }
  const std::int64_t output = std::max<std::int64_t>(0, creditBalance(balances, "2100"));
  const std::int64_t input = std::max<std::int64_t>(0, -creditBalance(balances, "1300"));
  const std::int64_t net = output - input;
  if (net > 0) {
    if (amountMinor > net) {
      out.error = "Only " + data::formatMinor(net) + " of VAT is owed.";
      return out;
    }
    // Clears the input VAT together with the payment. With output 500, input 200 and 100 paid,
    // 2100 is debited 300, 1300 credited 200 and the money account credited 100, leaving 200 owed.
    out.lines.push_back(debitLine("2100", input + amountMinor, "Output VAT settled"));
    if (input > 0) out.lines.push_back(creditLine("1300", input, "Input VAT set against output"));
    out.lines.push_back(creditLine(moneyCode, amountMinor, "VAT paid to ZIMRA"));
  } else if (net < 0) {
    if (amountMinor > -net) {
      out.error = "Only " + data::formatMinor(-net) + " of VAT is refundable.";
      return out;
    }
    // The mirror case: with output 200, input 500 and 100 refunded, the debits are 100 and 200 and
    // 1300 is credited 300.
    out.lines.push_back(debitLine(moneyCode, amountMinor, "VAT refund from ZIMRA"));
    if (output > 0) out.lines.push_back(debitLine("2100", output, "Output VAT set against input"));
    out.lines.push_back(creditLine("1300", output + amountMinor, "Input VAT refunded"));
  } else {
    out.error = "No VAT is owed either way.";
  }
  return out;
}

}  // namespace kestro::payroll
