/*
 * Turns the books' balances into the JSON a payments screen draws: one row for each amount
 * amountsOwedFrom gives, and a payment form for the row the caller has opened. Nothing is posted
 * here; the view is worked out afresh from the store state and the arguments on each call. The
 * caller sends back the opened kind and the text typed so far, and gets the amount as read, or the
 * reason it can't be read.
 */
#include "app/payroll/ui/owed_screen.h"

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/typed_input.h"
#include "app/payroll/amounts_owed.h"

namespace kestro::payroll {

using nlohmann::json;

namespace {

// The checks run in this order because a const json must not be indexed by a key it lacks, and
// get<std::string> throws on another type. A missing or wrongly typed argument therefore reads the
// same as an empty one.
std::string owedScreenTextArg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

}  // namespace

json owedView(const state::StoreState& st, const json& args) {
  // Built whole before any check, so each early return below still carries the texts, an empty
  // rows array and a null form.
  json view{{"title", "Amounts Owed"},
            {"intro", "What running the payroll and charging VAT have left the business owing, as the books stand "
                      "today. Record each payment here when the money goes, and it comes off what is owed. A payment "
                      "that shows on a bank statement first can be booked from Bank Reconciliation instead, which "
                      "suggests the same account; do one or the other, not both."},
            {"foot", "Provisional tax is paid before anything is owed, so it is recorded with the tax computation under "
                     "Tax Reports, where choosing where it was paid from posts it to the Income Tax account."},
            {"rows", json::array()},
            {"form", nullptr}};
  const auto businessId = st.businessId();
  // Here "allowed" is left out altogether, while a person without the permission gets it as false.
  if (!st.ctx || !businessId) return view;
  // Either permission is enough; only a person with neither is turned away.
  if (!data::hasPermission(st.currentStaff, "accounting") && !data::hasPermission(st.currentStaff, "payroll")) {
    view["allowed"] = false;
    return view;
  }
  view["allowed"] = true;
  // A payment dated into a signed-off reconciliation is refused with a sentence ending so; a
  // person who may do the accounting may then confirm it.
  books::addSignOffConfirm(view, st.currentStaff);
  const auto& business = st.loaded().business;
  // Without a loaded business record the amounts are shown in USD and VAT counts as not
  // registered.
  const std::string currency = business ? business->baseCurrency : std::string("USD");
  const bool vatRegistered = business && business->vatRegistered;
  // One reading of the store's clock serves both the balances and the form's date, so the two
  // agree even around midnight.
  const std::string today = data::todayLocal(st.clock());
  const std::string open = owedScreenTextArg(args, "open");
  const auto balances = books::AccountingService(st.ctx->db()).balances(*businessId, std::nullopt, today);
  json rows = json::array();
  for (const OwedAmount& o : amountsOwedFrom(balances, vatRegistered)) {
    // A negative balance is money due back. With owedMinor at -12500, refund is true and whole is
    // 12500, so the texts carry the direction and the amounts stay positive.
    const bool refund = o.owedMinor < 0;
    const std::int64_t whole = refund ? -o.owedMinor : o.owedMinor;
    json row{{"kind", o.kind},
             {"label", o.label},
             {"payTo", o.payTo},
             {"amount", data::formatMoney(whole, currency)},
             {"actionLabel", o.owedMinor == 0 ? json(nullptr) : json(refund ? "Record the refund" : "Record a payment")}};
    rows.push_back(row);
    // The row is already pushed, so skipping here only withholds the form. A row that owes nothing
    // has no form even when it is the one opened, matching its null actionLabel.
    if (o.kind != open || o.owedMinor == 0) continue;
    json form{{"kind", o.kind},
              {"heading", refund ? "Refund received from ZIMRA" : o.label + ", paid to " + o.payTo},
              {"dateLabel", refund ? "Received on" : "Paid on"},
              {"date", today},
              {"amountLabel", "Amount (" + currency + ")"},
              {"amountDefault", data::formatMinor(whole)},
              {"fromLabel", refund ? "Into" : "Paid from"},
              {"methods", json::array({{{"value", "bank"}, {"label", "Bank"}},
                                       {{"value", "cash"}, {"label", "Cash"}},
                                       {{"value", "mobile"}, {"label", "Mobile money"}}})},
              {"referenceLabel", "Reference"},
              {"referenceHint", "Receipt or transfer number"},
              {"vatNote", o.kind == "vat" ? json("Input VAT is set against output VAT in the same entry, so both "
                                                 "accounts clear together.")
                                          : json(nullptr)},
              {"recordLabel", "Record it"},
              {"cancelLabel", "Cancel"}};
    // The amount as typed, or the whole amount owed when nothing is typed.
    const std::string typed = owedScreenTextArg(args.is_object() && args.contains("typed") ? args["typed"] : json(nullptr), "amount");
    std::int64_t amount = whole;
    // Text of only spaces and tabs counts as nothing typed and keeps the whole amount.
    if (typed.find_first_not_of(" \t") != std::string::npos) {
      const data::TypedReading r = data::readMoneyText(typed);
      if (!r) {
        // The amount stays at the whole sum when the text can't be read, so it is the problem set
        // here that keeps mayRecord false.
        form["problem"] = r.error;
      } else {
        amount = *r.value;
      }
    }
    form["amountMinor"] = amount;
    // A typed zero reads without a problem but still can't be recorded, because the amount must be
    // above zero.
    form["mayRecord"] = !form.contains("problem") && amount > 0;
    form["doneText"] = refund ? "Refund of " + data::formatMoney(amount, currency) + " recorded."
                              : o.label + ": " + data::formatMoney(amount, currency) + " paid to " + o.payTo + ".";
    view["form"] = form;
  }
  view["rows"] = rows;
  return view;
}

}  // namespace kestro::payroll
