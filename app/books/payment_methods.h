// The one table of the ways money is paid or taken: each method's id as stored, the label every
// screen, document and report shows for it, and the account the money lands in. A method taken
// by bank transfer is "bank" wherever it is taken, so it lands in Bank and the bank
// reconciliation finds it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::books {

struct PaymentMethod {
  std::string_view id;
  std::string_view label;
  // The account money paid this way lands in; empty for "deposit", whose account is the
  // liability the deposit was held in.
  std::string_view account;
};

inline constexpr std::array<PaymentMethod, 9> PAYMENT_METHODS = {{
    {"cash", "Cash", "1000"},
    {"bank", "Bank transfer", "1010"},
    {"mobile", "Mobile money", "1020"},
    {"card", "Card", "1030"},
    {"ecocash", "EcoCash", "1020"},
    {"innbucks", "InnBucks", "1020"},
    {"other", "Other", "1040"},
    {"withholding", "Tax withheld by the client", "1160"},
    {"deposit", "Deposit applied", ""},
}};

// The method of that id; none when it is not one.
inline std::optional<PaymentMethod> paymentMethod(std::string_view id) {
  for (const PaymentMethod& m : PAYMENT_METHODS) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

// "cash" → "Cash", "bank" → "Bank transfer" …; the id itself when it is not a method.
inline std::string paymentMethodLabel(std::string_view id) {
  const auto m = paymentMethod(id);
  return std::string(m ? m->label : id);
}

}  // namespace kestro::books
