// The Payment dialog's logic: the tender legs as the cashier edits them, their conversion into
// the invoice currency at the day's recorded rate, the totals and every text the dialog shows,
// and the checks made before the legs go to checkout as `Tender`s.
//
// Pure functions of their arguments, thread-safe. The page keeps the legs as typed and asks
// for the view after every change; it computes no figure and words no message itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/sale_builder.h"
#include "app/data/rates.h"

namespace kestro::sales {

// The methods in the order the dialog offers them.
inline constexpr std::array<std::string_view, 5> PAYMENT_METHODS = {"cash", "ecocash", "innbucks", "card", "other"};

struct TenderMethodName {
  std::string_view method;
  std::string_view name;  // the tile's name
  std::string_view hint;  // the method's label on documents
};
inline constexpr std::array<TenderMethodName, 5> TENDER_METHOD_NAMES = {{{"cash", "Cash", "Cash"},
                                                                         {"ecocash", "EcoCash", "EcoCash"},
                                                                         {"innbucks", "InnBucks", "InnBucks"},
                                                                         {"card", "Card", "Card"},
                                                                         {"other", "Other", "Other (transfer, cheque)"}}};
bool isPaymentMethod(std::string_view method);
// The tile name of a method; the method itself for one that is not known.
std::string tenderMethodName(std::string_view method);

struct PaymentLeg {
  std::string method = "cash";
  std::string channel = "manual";  // manual, or ecocash_api once EcoCash confirmed the leg here
  std::string amount;              // as typed: units with up to two places
  std::string currency;
  std::string reference;
  std::string msisdn;
  std::string ecocash = "idle";  // idle, waiting, confirmed, declined or unknown
  std::string ecocashMessage;
  std::optional<std::string> paymentId;
};

// The one leg the dialog opens with: cash, the whole total, the invoice currency.
PaymentLeg openingLeg(std::int64_t grandTotal, std::string_view invoiceCurrency);
// The leg "+ Add another payment method" appends.
PaymentLeg addedLeg(std::string_view invoiceCurrency);

// What `ecocashAvailability` answered for the invoice currency.
struct EcocashOffer {
  bool ok = false;
  std::optional<std::string> reason;
};

struct PaymentDialogInput {
  std::int64_t grandTotal = 0;
  std::string invoiceCurrency;
  std::vector<PaymentLeg> legs;
  std::vector<data::FxRate> rates;
  std::string today;  // local date the rates are looked up on
  bool busy = false;  // checkout is running
  std::optional<EcocashOffer> ecocash;  // none: not asked yet (no request-to-pay offered)
  // The latest progress report of the request the till is waiting on, for the waiting leg.
  std::optional<std::string> ecocashProgress;
};

struct LegFigures {
  std::int64_t face = 0;
  std::int64_t base = 0;  // in the invoice currency; 0 when the rate is missing
  bool missingRate = false;
  std::optional<std::string> rateNote;  // for a leg in another currency
  std::optional<std::string> referencePlaceholder;  // none: the leg has no reference field
  std::optional<std::string> ecocashNote;
};

struct PaymentCheck {
  std::vector<LegFigures> legs;
  std::int64_t tendered = 0;
  std::int64_t difference = 0;  // tendered − grand total
  std::vector<std::string> missingCurrencies;
  bool ecocashOpen = false;    // a leg waiting or unknown
  bool canComplete = false;    // the button is enabled
  std::optional<std::string> error;  // what "Complete sale" answers, when it is refused
  std::vector<Tender> tenders;       // what checkout takes, when nothing is refused
};

// Conversion, totals and the completion checks, in the dialog's order.
PaymentCheck checkPayment(const PaymentDialogInput& input);

// The dialog's whole view as the page lays it out.
nlohmann::json paymentDialogView(const PaymentDialogInput& input);

// The EcoCash leg's request-to-pay, step by step. `ecocashRequested`: the leg as "Request on
// phone" leaves it (declined with the sentence when the amount or number will not do, else
// waiting); `ecocashAnswered`: the leg after `payWithEcocash` answered {outcome, paymentId}, or
// failed with `error`.
PaymentLeg ecocashRequested(PaymentLeg leg);
PaymentLeg ecocashAnswered(PaymentLeg leg, const nlohmann::json& result, const std::optional<std::string>& error);
// What the page sends `payWithEcocash` for a waiting leg: {msisdn, amountMinor, currency}.
nlohmann::json ecocashRequestOf(const PaymentLeg& leg);

// Legs as the page sends them; unreadable fields take the defaults, at most 20 legs.
std::vector<PaymentLeg> paymentLegsFromJson(const nlohmann::json& legs);
nlohmann::json paymentLegJson(const PaymentLeg& leg);

// Tenders as a caller hands them to the checkout action; throws with a sentence for one that
// is not a tender.
std::vector<Tender> tendersFromJson(const nlohmann::json& tenders);
nlohmann::json tenderJson(const Tender& tender);

}  // namespace kestro::sales
