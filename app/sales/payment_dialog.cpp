/*
 * Works out what the payment dialog shows and which tenders a sale is paid with, from the legs the
 * cashier has filled in. Legs arrive through paymentLegsFromJson, checkPayment converts and adds
 * them up, and paymentDialogView wraps the figures in labels and JSON for the screen. An EcoCash
 * leg is set to waiting by ecocashRequested and then to confirmed, declined or unknown by
 * ecocashAnswered; waiting and unknown block completion. The functions keep no state, so the
 * caller holds the legs and passes them in again each time. tendersFromJson reads tenders
 * strictly, where the leg reader is forgiving.
 */
#include "app/sales/payment_dialog.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/sales/mobile_money.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Legs past this are dropped while the dialog is drawn, but tenders past it are refused with a
// message that spells out the number; change both together.
constexpr std::size_t MAX_LEGS = 20;
// Counted in bytes, not characters.
constexpr std::size_t MAX_FIELD = 200;

// Lets the dialog be redrawn while an amount is half typed. Only InvalidValue is caught; other
// failures pass through.
std::int64_t faceOf(const std::string& typed) {
  try {
    return data::parseMoney(typed);
  } catch (const data::InvalidValue&) {
    return 0;  // text that is no amount counts as nothing tendered
  }
}

// The fallback stands in for a missing or non-string value only; an empty string that was sent
// stays empty.
std::string field(const json& j, const char* key, std::string fallback = "") {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fallback;
  std::string value = it->get<std::string>();
  if (value.size() > MAX_FIELD) value.resize(MAX_FIELD);
  return value;
}

}  // namespace

bool isPaymentMethod(std::string_view method) {
  return std::find(PAYMENT_METHODS.begin(), PAYMENT_METHODS.end(), method) != PAYMENT_METHODS.end();
}

// A method without a listed name is shown by its own code.
std::string tenderMethodName(std::string_view method) {
  for (const auto& m : TENDER_METHOD_NAMES) {
    if (m.method == method) return std::string(m.name);
  }
  return std::string(method);
}

// Puts the whole total on one cash leg in the invoice currency, so the dialog opens with nothing
// owing and no rate needed.
PaymentLeg openingLeg(std::int64_t grandTotal, std::string_view invoiceCurrency) {
  PaymentLeg leg;
  leg.method = "cash";
  leg.amount = data::formatMinor(grandTotal);
  leg.currency = std::string(invoiceCurrency);
  return leg;
}

// The amount is left for the cashier to type. The view carries this leg as a template, so the
// screen can append it as it is.
PaymentLeg addedLeg(std::string_view invoiceCurrency) {
  PaymentLeg leg;
  leg.method = "ecocash";
  leg.currency = std::string(invoiceCurrency);
  return leg;
}

// Gives one LegFigures per leg, in the same order, which the view relies on. With a total of 1000
// and legs of 600 and 700 in the invoice currency, tendered is 1300 and the difference 300, the
// change due.
PaymentCheck checkPayment(const PaymentDialogInput& in) {
  PaymentCheck out;
  for (const auto& leg : in.legs) {
    LegFigures f;
    f.face = faceOf(leg.amount);
    // The same currency needs no rate, so a missing rate table does not stop such a leg.
    if (leg.currency == in.invoiceCurrency) {
      f.base = f.face;
    } else {
      const auto rate = data::rateFor(in.rates, leg.currency, in.invoiceCurrency, in.today);
      if (!rate) {
        f.missingRate = true;
        f.rateNote = "No " + leg.currency + " rate captured - a manager must record today's rate before this can be accepted.";
        // Two legs in the same currency name it once in the error.
        if (std::find(out.missingCurrencies.begin(), out.missingCurrencies.end(), leg.currency) ==
            out.missingCurrencies.end()) {
          out.missingCurrencies.push_back(leg.currency);
        }
      } else {
        f.base = data::convertMinor(f.face, rate->rate);
        // The rate used runs from the leg's currency to the invoice's, and is inverted for
        // reading: 0.04 is shown as 25 per 1.
        f.rateNote = "= " + data::formatMoney(f.base, in.invoiceCurrency) + " at " +
                     data::displayRate(data::invertRate(rate->rate)) + " " + leg.currency + " per 1 " +
                     in.invoiceCurrency;
      }
    }
    const bool confirmed = leg.method == "ecocash" && leg.ecocash == "confirmed";
    // Cash has no reference, and a confirmed EcoCash leg already has its answer, so neither asks
    // for one.
    if (leg.method != "cash" && !confirmed) {
      f.referencePlaceholder = tenderMethodName(leg.method) + " reference or confirmation code";
    }
    if (leg.method == "ecocash" && leg.ecocash == "confirmed") {
      f.ecocashNote = "EcoCash confirmed " + data::formatMoney(f.face, leg.currency) + " (" + leg.reference + ")";
    } else if (leg.method == "ecocash" && leg.ecocash == "unknown") {
      f.ecocashNote =
          "Nothing has been sold and nothing has been recorded against this sale. Take another payment method if "
          "the customer is waiting; this payment keeps being checked and will appear under Mobile Money if it "
          "lands.";
    }
    // An unknown payment may still go through, so it blocks the sale just as a waiting one does,
    // until the leg is removed or gets a final answer.
    if (leg.method == "ecocash" && (leg.ecocash == "waiting" || leg.ecocash == "unknown")) out.ecocashOpen = true;
    out.tendered += f.base;
    out.legs.push_back(std::move(f));
  }
  out.difference = out.tendered - in.grandTotal;

  // The missing rate is reported first, since a leg that could not be converted makes the tendered
  // sum meaningless. A shortfall comes before an open EcoCash request.
  if (!out.missingCurrencies.empty()) {
    std::string names;
    for (const auto& c : out.missingCurrencies) names += (names.empty() ? "" : ", ") + c;
    out.error = "No exchange rate captured for " + names +
                ". A manager must record today's rate under Manage > Exchange Rates.";
  } else if (out.tendered < in.grandTotal) {
    out.error = "Amount tendered is less than the total due.";
  } else if (out.ecocashOpen) {
    out.error =
        "An EcoCash payment has not been answered yet. Wait for it, or remove that line and take another payment "
        "method.";
  }
  out.canComplete = !in.busy && out.missingCurrencies.empty() && !out.ecocashOpen;
  // Any error leaves the tender list empty, so a payment that is short or unanswered never yields
  // tenders.
  if (!out.error) {
    for (std::size_t i = 0; i < in.legs.size(); ++i) {
      const auto& leg = in.legs[i];
      // A leg left at zero is no payment and is passed over, so tenders can be fewer than legs and
      // their positions need not match.
      if (out.legs[i].face <= 0) continue;
      Tender t;
      t.method = leg.method;
      t.channel = leg.channel;
      // Takes the amount in the leg's own currency, not the converted one, and change is not taken
      // off: the legs of 600 and 700 stay 600 and 700.
      t.amount = out.legs[i].face;
      t.currency = leg.currency;
      const std::string ref = base::trimmed(leg.reference);
      if (!ref.empty()) t.reference = ref;
      // A payment id on a manual leg is left behind, so only a payment confirmed through EcoCash
      // is tied to its record.
      if (t.channel == "ecocash_api") t.paymentId = leg.paymentId;
      out.tenders.push_back(std::move(t));
    }
  }
  return out;
}

namespace {

// The request-to-pay controls of an EcoCash leg, or why it stays a manual leg.
json ecocashLegView(const PaymentDialogInput& in, const PaymentLeg& leg) {
  // Null means there are no EcoCash controls at all: another method, or a caller that gave no
  // availability.
  if (leg.method != "ecocash" || !in.ecocash) return nullptr;
  if (!in.ecocash->ok) {
    return json{{"offered", false}, {"unavailable", in.ecocash->reason.value_or("EcoCash is not available on this till.")}};
  }
  // Neither offered nor explained: the payment is done, and ecocashNote from checkPayment says so.
  if (leg.ecocash == "confirmed") return json{{"offered", false}, {"unavailable", nullptr}};
  const bool waiting = leg.ecocash == "waiting";
  const auto number = normaliseZimMobile(leg.msisdn);
  std::string message = leg.ecocashMessage;
  // Live progress replaces the leg's own message only during the wait; blank progress leaves that
  // message showing.
  if (waiting && in.ecocashProgress && !in.ecocashProgress->empty()) message = *in.ecocashProgress;
  // Asking is possible in every state but waiting, so one leg cannot have two requests started
  // from here at once. The number is shown back only when it can be normalised, and not during the
  // wait.
  return json{{"offered", true},
              {"unavailable", nullptr},
              {"numberLabel", "Customer EcoCash number"},
              {"sendingTo", number && !waiting ? json("Sending to " + formatZimMobile(*number)) : json(nullptr)},
              {"requestLabel", leg.ecocash == "declined" || leg.ecocash == "unknown" ? "Try again" : "Request on phone"},
              {"canRequest", !waiting},
              {"waiting", waiting},
              {"stopLabel", "Stop waiting"},
              {"message", message.empty() ? json(nullptr) : json(message)},
              {"declined", leg.ecocash == "declined"}};
}

}  // namespace

// Call this before sending anything and send only if the leg comes back as waiting. Bad input is
// marked declined with a message, which makes the view offer "Try again" beside the reason.
PaymentLeg ecocashRequested(PaymentLeg leg) {
  if (faceOf(leg.amount) <= 0) {
    leg.ecocash = "declined";
    leg.ecocashMessage = "Enter the amount first.";
  } else if (!normaliseZimMobile(leg.msisdn)) {
    leg.ecocash = "declined";
    leg.ecocashMessage = "Enter the customer's EcoCash number.";
  } else {
    leg.ecocash = "waiting";
    leg.ecocashMessage = "Sending the request to the customer's phone...";
  }
  return leg;
}

PaymentLeg ecocashAnswered(PaymentLeg leg, const json& result, const std::optional<std::string>& error) {
  // The order matters: operator[] on a const object must not be given a missing key, so contains
  // is asked first.
  if (error || !result.is_object() || !result.contains("outcome") || !result["outcome"].is_object()) {
    leg.ecocash = "declined";
    leg.ecocashMessage = error.value_or("EcoCash sent a reply that could not be read.");
    // Back to manual, so a reference typed by hand can still be taken on this leg.
    leg.channel = "manual";
    return leg;
  }
  const json& o = result["outcome"];
  // A reply without an id keeps the one the leg already has.
  if (auto it = result.find("paymentId"); it != result.end() && it->is_string()) leg.paymentId = it->get<std::string>();
  const std::string state = field(o, "state");
  // Only the two final states are taken over. A missing or unfamiliar one becomes unknown, which
  // keeps the sale from completing on an unclear answer.
  leg.ecocash = state == "confirmed" || state == "declined" ? state : "unknown";
  // The whole sentence, however long: the cashier reads it to decide what to do next.
  leg.ecocashMessage = o.contains("message") && o["message"].is_string() ? o["message"].get<std::string>() : "";
  // Only a confirmed payment gets the API channel, and with it checkPayment passes the payment id
  // on to the tender.
  leg.channel = leg.ecocash == "confirmed" ? "ecocash_api" : "manual";
  const std::string id = field(o, "transactionId");
  // Without a transaction id the reference already on the leg stays.
  if (!id.empty()) leg.reference = id;
  return leg;
}

// Meant for a leg that ecocashRequested has set to waiting; for others the number may be empty and
// the amount zero. The amount goes out in minor units.
json ecocashRequestOf(const PaymentLeg& leg) {
  return json{{"msisdn", normaliseZimMobile(leg.msisdn).value_or("")},
              {"amountMinor", faceOf(leg.amount)},
              {"currency", leg.currency}};
}

namespace {

json paymentDialogViewOf(const PaymentDialogInput& in) {
  const PaymentCheck check = checkPayment(in);
  json legs = json::array();
  for (std::size_t i = 0; i < in.legs.size(); ++i) {
    const auto& leg = in.legs[i];
    // Safe to index because checkPayment adds exactly one entry per leg.
    const auto& f = check.legs[i];
    json methods = json::array();
    for (const auto& m : TENDER_METHOD_NAMES) {
      methods.push_back({{"method", m.method}, {"name", m.name}, {"hint", m.hint}, {"selected", m.method == leg.method}});
    }
    json currencies = json::array();
    for (auto c : data::CURRENCIES) currencies.push_back({{"currency", c}, {"selected", c == leg.currency}});
    // Starts from the keys paymentLegsFromJson reads, so a leg can be sent back as it was shown;
    // the keys added below are for display and are ignored on the way in.
    json view = paymentLegJson(leg);
    view["index"] = i;
    view["methods"] = std::move(methods);
    view["currencies"] = std::move(currencies);
    view["face"] = f.face;
    view["base"] = f.base;
    view["missingRate"] = f.missingRate;
    view["rateNote"] = f.rateNote ? json(*f.rateNote) : json(nullptr);
    view["referencePlaceholder"] = f.referencePlaceholder ? json(*f.referencePlaceholder) : json(nullptr);
    view["ecocashNote"] = f.ecocashNote ? json(*f.ecocashNote) : json(nullptr);
    // The last leg cannot be removed, so the dialog keeps a line to fill in.
    view["removable"] = in.legs.size() > 1;
    view["ecocashLeg"] = ecocashLegView(in, leg);
    legs.push_back(std::move(view));
  }
  json tenders = json::array();
  for (const auto& t : check.tenders) tenders.push_back(tenderJson(t));
  // The sign picks the label and the text shows the size: -250 reads as 250 still owing, while
  // zero reads as change due of nothing.
  const bool owing = check.difference < 0;
  // Closing the dialog while a phone is being asked would leave a payment the customer may still
  // approve with nobody watching for it: Cancel stops the wait first, as "Stop waiting" does, and
  // the leg then says the payment may still complete.
  const bool waiting =
      std::any_of(in.legs.begin(), in.legs.end(), [](const PaymentLeg& l) { return l.ecocash == "waiting"; });
  return json{{"title", "Take payment"},
              {"cancelStopsWait", waiting},
              {"totalLabel", "Total due"},
              {"totalText", data::formatMoney(in.grandTotal, in.invoiceCurrency)},
              {"legs", std::move(legs)},
              {"amountLabel", "Amount"},
              {"removeLabel", "Remove"},
              {"addLegLabel", "+ Add another payment method"},
              {"addedLeg", paymentLegJson(addedLeg(in.invoiceCurrency))},
              {"tenderedLabel", "Tendered"},
              {"tenderedText", data::formatMoney(check.tendered, in.invoiceCurrency)},
              {"differenceLabel", owing ? "Still owing" : "Change due"},
              {"differenceText", data::formatMoney(owing ? -check.difference : check.difference, in.invoiceCurrency)},
              {"owing", owing},
              {"completeLabel", in.busy ? "Completing..." : "Complete sale"},
              {"cancelLabel", "Cancel"},
              {"completeEnabled", check.canComplete},
              {"error", check.error ? json(*check.error) : json(nullptr)},
              {"tenders", std::move(tenders)}};
}

}  // namespace

json paymentDialogView(const PaymentDialogInput& in) { return paymentDialogViewOf(in); }

// Never refuses: input that is no array gives no legs, and entries that are not objects are
// skipped without counting towards the limit. The cashier is still typing, so checkPayment is left
// to judge the result.
std::vector<PaymentLeg> paymentLegsFromJson(const json& legs) {
  std::vector<PaymentLeg> out;
  if (!legs.is_array()) return out;
  for (const auto& j : legs) {
    if (out.size() >= MAX_LEGS) break;
    if (!j.is_object()) continue;
    PaymentLeg leg;
    // A missing method means cash, but an unfamiliar one becomes "other", so it is not mistaken
    // for cash.
    leg.method = field(j, "method", "cash");
    if (!isPaymentMethod(leg.method)) leg.method = "other";
    leg.channel = field(j, "channel", "manual") == "ecocash_api" ? "ecocash_api" : "manual";
    leg.amount = field(j, "amount");
    leg.currency = field(j, "currency");
    leg.reference = field(j, "reference");
    leg.msisdn = field(j, "msisdn");
    leg.ecocash = field(j, "ecocash", "idle");
    leg.ecocashMessage = field(j, "ecocashMessage");
    if (auto it = j.find("paymentId"); it != j.end() && it->is_string()) leg.paymentId = it->get<std::string>();
    out.push_back(std::move(leg));
  }
  return out;
}

// Must keep the same keys as paymentLegsFromJson. A missing payment id is written as null, which
// that reader takes as none.
json paymentLegJson(const PaymentLeg& leg) {
  return json{{"method", leg.method},   {"channel", leg.channel},   {"amount", leg.amount},
              {"currency", leg.currency}, {"reference", leg.reference}, {"msisdn", leg.msisdn},
              {"ecocash", leg.ecocash}, {"ecocashMessage", leg.ecocashMessage},
              {"paymentId", leg.paymentId ? json(*leg.paymentId) : json(nullptr)}};
}

// Unlike the leg reader, this throws on the first bad entry and returns nothing, so a sale is
// never recorded with only part of its payments. An empty array passes and gives no tenders.
std::vector<Tender> tendersFromJson(const json& tenders) {
  if (!tenders.is_array()) throw std::runtime_error("Say how the sale was paid.");
  if (tenders.size() > MAX_LEGS) throw std::runtime_error("A sale takes at most 20 payments.");
  std::vector<Tender> out;
  for (const auto& j : tenders) {
    if (!j.is_object()) throw std::runtime_error("Say how the sale was paid.");
    Tender t;
    t.method = field(j, "method");
    // A deposit taken away from the till may also arrive by bank transfer, and lands in Bank.
    if (!isPaymentMethod(t.method) && t.method != "bank") throw std::runtime_error("Choose how this payment was made.");
    t.channel = field(j, "channel", "manual");
    // An unfamiliar channel is lowered to manual, not refused, so it cannot pass as an EcoCash
    // confirmation.
    if (t.channel != "manual" && t.channel != "ecocash_api") t.channel = "manual";
    auto amount = j.find("amount");
    // Amounts are whole minor units: 12.5 and "12" are both refused.
    if (amount == j.end() || !amount->is_number_integer()) throw std::runtime_error("A payment has no amount.");
    t.amount = amount->get<std::int64_t>();
    // Zero is allowed. An unsigned number too large for int64 turns negative in the conversion
    // above and is caught here as well.
    if (t.amount < 0 || t.amount > data::MAX_SAFE_AMOUNT) throw std::runtime_error("A payment amount cannot be below zero.");
    t.currency = field(j, "currency");
    // A missing currency reads as empty text and is refused here too.
    if (!data::isCurrency(t.currency)) throw std::runtime_error("A payment must be in USD or ZWG.");
    const std::string ref = base::trimmed(field(j, "reference"));
    if (!ref.empty()) t.reference = ref;
    const std::string paymentId = field(j, "paymentId");
    if (!paymentId.empty()) t.paymentId = paymentId;
    out.push_back(std::move(t));
  }
  return out;
}

// Writes the keys tendersFromJson reads; a null reference or payment id comes back as absent.
json tenderJson(const Tender& t) {
  return json{{"method", t.method},
              {"channel", t.channel},
              {"amount", t.amount},
              {"currency", t.currency},
              {"reference", t.reference ? json(*t.reference) : json(nullptr)},
              {"paymentId", t.paymentId ? json(*t.paymentId) : json(nullptr)}};
}

}  // namespace kestro::sales
