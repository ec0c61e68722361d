/*
 * Builds the JSON view of what customers owe or what suppliers are owed as at a chosen date, for
 * staff with the accounting permission. The date and the debtors or creditors choice are settled
 * first, because the ageing table, the control account check, the statement box and the settlement
 * form all follow from them. One pass over the chosen ledger yields both the picker entries and
 * the input to the ageing report, and the report in turn supplies the open balance quoted in the
 * form's wording. User input arrives in args and falls back to a default or a problem sentence
 * when it cannot be used.
 */
#include "app/stock/ui/accounts_screen.h"

#include <nlohmann/json.hpp>

#include "app/books/ageing.h"
#include "app/books/ledgers.h"
#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/data/permissions.h"
#include "base/text.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

// Missing keys, non-string values and a non-object parent all read as an empty string, so callers
// test for one case. The contains check has to come before obj[key], since indexing a const json
// with an absent key is undefined.
std::string acsText(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}
// Falls back to an empty object, so acsText can be run on the result without a further check.
json acsObject(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_object() ? args[key] : json::object();
}

}  // namespace

// A refused caller gets just the title and allowed=false. The other keys depend on the ledger:
// "statement" and "recent" are absent altogether for creditors, so a reader of the view must not
// assume them.
json accountsScreenView(const state::StoreState& st, const json& args) {
  json view{{"title", "Customer & supplier accounts"}, {"allowed", false}};
  const auto businessId = st.businessId();
  // The tests on st.ctx and businessId also protect the dereferences further down, so this return
  // must stay ahead of them.
  if (!st.ctx || !businessId || !data::hasPermission(st.currentStaff, "accounting")) return view;
  view["allowed"] = true;
  // Money dated into a signed-off reconciliation is refused with a sentence ending so, and may
  // then be confirmed here, since whoever records it may do the accounting.
  books::addSignOffConfirm(view, st.currentStaff);
  data::DbHandle& db = st.ctx->db();
  books::LedgersService ledgers(db);
  // Anything but the exact word "creditors", including no value at all, selects debtors.
  const bool debtors = acsText(args, "which") != "creditors";
  const std::string today = data::todayLocal(st.clock());
  std::string asAt = acsText(args, "asAt");
  if (!data::isCalendarDate(asAt)) asAt = today;
  const std::string base = ledgers.baseCurrency(*businessId);
  // Formats in the base currency, the same currency passed to the ledger reads below. The recent
  // receipts don't use it, as each carries its own currency.
  auto money = [&](std::int64_t v) { return data::formatMoney(v, base); };
  const std::string noun = debtors ? "customer" : "supplier";

  view["note"] = std::string(debtors ? "What is owed to you" : "What you owe") +
                 ", and how long it has been outstanding. A receipt is applied to the oldest invoice first, "
                 "automatically, so nothing has to be matched up by hand.";
  view["imports"] = json::array({{{"kind", "customer"}, {"label", "Import customers from CSV"}},
                                 {{"kind", "supplier"}, {"label", "Import suppliers from CSV"}}});
  view["which"] = debtors ? "debtors" : "creditors";
  view["whichLabel"] = "Which ledger";
  view["ledgers"] = json::array({{{"value", "debtors"}, {"label", "Debtors - money customers owe you"}},
                                 {{"value", "creditors"}, {"label", "Creditors - money you owe suppliers"}}});
  view["asAtLabel"] = "As at";
  view["asAt"] = asAt;
  view["asAtNote"] = "Anything dated after this is left out, so the report matches the books on that day.";

  // The ageing, set against the control account.
  const auto terms = db.queryOne("SELECT debtor_terms_days, creditor_terms_days FROM business WHERE id = ?1", {*businessId});
  // A missing business row or an unset terms column counts as 0 days.
  const std::int64_t termDays = terms ? terms->optInteger(debtors ? "debtor_terms_days" : "creditor_terms_days").value_or(0) : 0;
  std::vector<books::AgeingParty> parties;
  json partyChoices = json::array();
  for (books::PartyItems& p : debtors ? ledgers.debtors(*businessId, base) : ledgers.creditors(*businessId, base)) {
    // The id and name are copied into the picker before the next line moves them out of p.
    // Swapping the two lines would fill the picker with moved-from strings.
    partyChoices.push_back({{"value", p.id}, {"label", p.name}});
    parties.push_back({std::move(p.id), std::move(p.name), std::move(p.items)});
  }
  const books::AgeingReport report = books::ageingReport(parties, asAt, {termDays});
  // Taken at the same date as the ageing report, otherwise postings after asAt would show up as a
  // difference between the two.
  const std::int64_t control = ledgers.controlBalance(*businessId, debtors ? "1100" : "2000", asAt);
  const books::ControlAgreement agreement = books::controlAgreement(report, control);
  // A zero bucket shows as a dash to keep the table readable, while the total columns go through
  // money() and print a zero amount in full.
  auto bucket = [&](std::int64_t v) { return v == 0 ? std::string("-") : money(v); };
  // The order here is name, buckets, total. Row cells are sent as a separate buckets array in the
  // report's order, so they line up with these headings only while both follow AGEING_BUCKETS.
  json columns = json::array({debtors ? "Customer" : "Supplier"});
  for (std::string_view b : books::AGEING_BUCKETS) columns.push_back(b);
  columns.push_back("Total");
  json rows = json::array();
  for (const books::AgedParty& p : report.parties) {
    json cells = json::array();
    for (std::int64_t v : p.bucketsMinor) cells.push_back(bucket(v));
    rows.push_back({{"partyId", p.partyId},
                    {"name", p.partyName},
                    {"credit", p.unappliedCreditMinor > 0
                                   ? json(money(p.unappliedCreditMinor) + " in credit, not applied to any invoice")
                                   : json(nullptr)},
                    {"buckets", std::move(cells)},
                    {"total", money(p.totalMinor)},
                    {"statement", debtors ? json{{"label", "Statement"}, {"aria", "Print a statement for " + p.partyName}}
                                          : json(nullptr)}});
  }
  json totals = json::array();
  for (std::int64_t v : report.bucketsMinor) totals.push_back(bucket(v));
  view["ageing"] = {{"columns", std::move(columns)},
                    {"rows", std::move(rows)},
                    {"totalLabel", "Total"},
                    {"totals", std::move(totals)},
                    {"total", money(report.totalMinor)},
                    {"emptyText", "Nothing outstanding on this date."}};
  // The text gives the size of the gap without its direction: differences of -250 and 250 minor
  // units read the same.
  const std::int64_t diff = agreement.differenceMinor < 0 ? -agreement.differenceMinor : agreement.differenceMinor;
  view["agreement"] = {{"agrees", agreement.agrees},
                       {"text", agreement.agrees ? "Agrees with the ledger at " + money(control)
                                                 : "Out by " + money(diff) + " against the ledger"},
                       {"note", agreement.note}};

  // The statement box (debtors only).
  if (debtors) {
    const json box = acsObject(args, "statement");
    std::string from = acsText(box, "from");
    // Keeps the year and month of today and sets the day to 01, so 2024-05-17 gives 2024-05-01.
    if (!data::isCalendarDate(from)) from = today.substr(0, 8) + "01";
    const std::string customerId = acsText(box, "customerId");
    json problem = nullptr;
    if (customerId.empty()) {
      problem = "Choose the customer the statement is for.";
    } else if (from > asAt) {
      problem = "The statement has to start before it ends.";
    }
    json customers = json::array({{{"value", ""}, {"label", "Choose a customer"}}});
    for (const json& c : partyChoices) customers.push_back(c);
    view["statement"] = {{"heading", "Print a statement"},
                         {"customerLabel", "Customer"},
                         {"customers", std::move(customers)},
                         {"fromLabel", "From"},
                         {"from", from},
                         {"toLabel", "To"},
                         {"to", asAt},
                         {"printLabel", "Print statement"},
                         {"problem", problem},
                         {"mayPrint", problem.is_null()},
                         {"goneText", "That customer could not be found."}};
  }

  // Recording money received or paid on account.
  const json form = acsObject(args, "form");
  const std::string partyId = acsText(form, "partyId");
  std::string partyName;
  // Searches partyChoices rather than the options list built below, whose blank entry would match
  // an empty partyId and turn "Choose a customer" into the party's name. An id that isn't in the
  // chosen ledger leaves partyName empty, and that keeps mayRecord false.
  for (const json& c : partyChoices) {
    if (c["value"] == partyId) partyName = c["label"];
  }
  const data::TypedReading amount = data::readMoneyText(acsText(form, "amount"));
  std::string date = acsText(form, "date");
  if (!data::isCalendarDate(date)) date = today;
  std::string method = acsText(form, "method");
  // An absent or unknown method becomes cash, so the settlement carries one of the three values
  // offered in the form.
  if (method != "bank" && method != "mobile") method = "cash";
  json partyOptions = json::array({{{"value", ""}, {"label", debtors ? "Choose a customer" : "Choose a supplier"}}});
  for (const json& c : partyChoices) partyOptions.push_back(c);
  const std::string reference = base::trimmed(acsText(form, "reference"));
  // What the party had open before this settlement: said apart when it clears less than it pays.
  std::int64_t openMinor = 0;
  // A party without a row in the report keeps 0 and so gets the wording for a payment held wholly
  // as credit.
  for (const books::AgedParty& p : report.parties) {
    if (p.partyId == partyId) openMinor = p.totalMinor;
  }
  // In minor units, paying 5000 against 3000 open reports 2000 left as credit; paying 3000 or less
  // reports no credit. The open <= 0 case must be tested first, or a payment with nothing to clear
  // would be described as applied to an invoice.
  auto settledText = [&](std::int64_t paid, std::int64_t open) {
    const std::string recorded = "Recorded " + money(paid) + ".";
    if (open <= 0) return recorded + " No invoice was open, so it stands as credit on the account.";
    if (paid > open) {
      return recorded + " It has been applied to the oldest invoice first; " + money(paid - open) +
             " is left as credit on the account.";
    }
    return recorded + " It has been applied to the oldest invoice first.";
  };
  // Prepared here and handed over in the view; nothing in this function posts it. An amount that
  // could not be read goes in as 0, with the reason in the form's "problem". A reference that is
  // blank after trimming becomes null.
  json settlement{{"which", debtors ? "debtors" : "creditors"},
                  {"partyId", partyId},
                  {"date", date},
                  {"amountMinor", amount ? *amount.value : 0},
                  {"method", method},
                  {"reference", reference.empty() ? json(nullptr) : json(reference)},
                  {"memo", partyName + " on account"}};
  // doneText is worked out before anything is recorded, because it needs the balance as it stood
  // beforehand. Reading it again after posting would compare the payment with a balance it had
  // already reduced.
  view["form"] = {{"heading", debtors ? "Record money received" : "Record a payment made"},
                  {"partyLabel", debtors ? "Customer" : "Supplier"},
                  {"parties", std::move(partyOptions)},
                  {"dateLabel", "Date"},
                  {"date", date},
                  {"amountLabel", "Amount"},
                  {"amountPlaceholder", "0.00"},
                  {"methodLabel", debtors ? "Received into" : "Paid from"},
                  {"methods", json::array({{{"value", "cash"}, {"label", "Cash"}},
                                           {{"value", "bank"}, {"label", "Bank"}},
                                           {{"value", "mobile"}, {"label", "Mobile money"}}})},
                  {"referenceLabel", "Reference"},
                  {"referencePlaceholder", "Receipt or transfer number"},
                  {"recordLabel", debtors ? "Record receipt" : "Record payment"},
                  {"mayRecord", !partyName.empty()},
                  {"problem", amount ? json(nullptr) : json(amount.error)},
                  {"settlement", std::move(settlement)},
                  {"doneText", settledText(amount ? *amount.value : 0, openMinor)},
                  {"printReceiptLabel", debtors ? json("Print the receipt") : json(nullptr)},
                  {"receiptGoneText", "That receipt could not be found."},
                  {"under", "This posts to the ledger as well as to the " + noun +
                                "'s account. It clears the oldest invoice first. If a " + noun +
                                " is paying one particular invoice and disputing an older one, the total will be right "
                                "but the ages will not - note it on the reference."}};

  // The ten newest receipts.
  if (debtors) {
    json recent = json::array();
    // The asAt date isn't passed, so this list doesn't follow the report's date. A receipt number
    // of 0 or less shows as blank, and a date that isn't a calendar date is shown as stored.
    for (const books::RecentReceipt& r : ledgers.recentCustomerReceipts(*businessId, 10)) {
      recent.push_back({{"id", r.id},
                        {"receiptNo", r.receiptNo > 0 ? books::receiptNumber(r.receiptNo) : std::string()},
                        {"date", data::isCalendarDate(r.date) ? data::formatDate(r.date) : r.date},
                        {"customer", r.customerName},
                        {"for", r.onAccount ? "On account" : "An invoice"},
                        {"amount", data::formatMoney(r.amountMinor, r.currency)},
                        {"printLabel", "Print"}});
    }
    // With no receipts the value is null, not a table with headings and no rows.
    view["recent"] = recent.empty() ? json(nullptr)
                                    : json{{"heading", "Recent receipts"},
                                           {"columns", json::array({"Receipt", "Date", "Customer", "For", "Amount", ""})},
                                           {"rows", std::move(recent)}};
  }
  return view;
}

}  // namespace kestro::stock
