/*
 * Builds what the account history dialog, the customer account and the correction form show, as
 * JSON with labels and amounts already worded and formatted. The history view takes its figures
 * from partyHistoryOf, narrows the rows by chip and by what is open, and fills one HistoryPrint
 * beside the screen rows; the CSV and the A4 page are both made from that struct, so screen,
 * export and paper list the same rows. The correction form compares the recorded values with the
 * typed ones and from that decides between changing details in place and a full correction. The
 * handlers take the store as const and keep nothing between calls; what is sent back goes out as
 * payloads and action names for the caller to use.
 */
#include <array>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/books/corrections.h"
#include "app/books/ledgers.h"
#include "app/books/signoffs.h"
#include "app/data/csv.h"
#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/data/permissions.h"
#include "app/stock/ui/account_documents.h"
#include "app/stock/ui/account_history.h"
#include "base/base64.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

// A missing key, a value that is not a string and args that are not an object all read as "", so
// callers can't tell absent from empty. The contains check has to come before obj[key], because
// nlohmann's const operator[] must not be used on a key that isn't there.
std::string avText(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}
std::string avEsc(std::string_view s) { return data::escapeHtml(s); }

struct HistoryChip {
  std::string_view side;
  std::string_view label;
  // Matched from the front: an empty first entry lets every kind through, and unused places after
  // the first stay empty and are skipped. A chip with a fifth kind needs a larger array.
  std::array<std::string_view, 4> kinds;  // empty: all
};
// accountHistoryView falls back to positions 0 and 5, so "Everything" has to stay first for its
// side, and another customer chip moves the supplier's fallback from 5 to 6. "Everything" and
// "Payments" stand on both sides, so a label names a chip only together with its side. The kinds
// must match, letter for letter, the "kind" of the rows from partyHistoryOf; a kind listed in no
// chip shows only under "Everything".
constexpr std::array<HistoryChip, 8> HISTORY_FILTERS = {{
    {"customer", "Everything", {}},
    {"customer", "Invoices and notes", {"invoice", "credit note", "debit note"}},
    {"customer", "Payments", {"receipt"}},
    {"customer", "Write offs", {"write off", "write off undone"}},
    {"customer", "Estimates", {"estimate"}},
    {"supplier", "Everything", {}},
    {"supplier", "Bought", {"delivery", "supplier invoice", "supplier invoice reversed", "asset"}},
    {"supplier", "Payments", {"payment"}},
}};

bool avShows(const HistoryChip& chip, const std::string& kind) {
  if (chip.kinds[0].empty()) return true;
  for (std::string_view k : chip.kinds) {
    if (!k.empty() && k == kind) return true;
  }
  return false;
}

std::string avUnits(std::int64_t cents) { return data::formatMinor(cents); }

// Makes a name fit for a file name: letters, digits and underscores of plain ASCII stay, and each
// unbroken run of anything else becomes one hyphen. "A & B (Pvt) Ltd" gives "A-B-Pvt-Ltd". A
// letter of several UTF-8 bytes fails the test byte by byte, yet still leaves a single hyphen
// because the run flag stays set.
std::string avFileSafe(std::string_view name) {
  std::string out;
  bool run = false;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) {
      out += c;
      run = false;
    } else if (!run) {
      out += '-';
      run = true;
    }
  }
  return out;
}

}  // namespace

// The sign means opposite things on the two sides: above zero is what a customer owes the
// business, but what the business owes a supplier. A closing of 5000 reads "They owe the business"
// for a customer and "The business owes them" for a supplier. The dialog, the closing row and the
// printed footer all take their sentence from here.
std::string balanceWording(bool customer, std::int64_t closing) {
  if (closing == 0) return "Nothing owed either way";
  if (customer) return closing > 0 ? "They owe the business" : "The business owes them (in credit)";
  return closing > 0 ? "The business owes them" : "They owe the business (paid ahead)";
}

std::string longDate(std::string_view date) {
  static constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",
                                                             "May",     "June",     "July",      "August",
                                                             "September", "October", "November", "December"};
  // Text that is no calendar date is returned as it came. This check must stay ahead of the lines
  // below, since std::stoi throws on text without digits and the month is used unchecked as an
  // index, 1 to 12 less one.
  if (!data::isCalendarDate(date)) return std::string(date);
  const int month = std::stoi(std::string(date.substr(5, 2)));
  const int day = std::stoi(std::string(date.substr(8, 2)));
  return std::to_string(day) + " " + std::string(MONTHS[month - 1]) + " " + std::string(date.substr(0, 4));
}

std::string bracketAmount(std::int64_t cents) {
  // The sign is taken off before formatting so that brackets alone mark a negative and no minus
  // appears inside them; zero gets no brackets.
  const std::string plain = data::formatAmount(cents < 0 ? -cents : cents);
  return cents < 0 ? "(" + plain + ")" : plain;
}

// Lays out what it is given and adds nothing up: the boxes, each row's balance and the closing
// wording come ready in h. Text and amounts go through avEsc as they are joined in, while the tags
// are fixed strings, so a new field must be escaped here too.
std::string accountHistoryHtml(const HistoryPrint& h) {
  const std::string who = h.customer ? "Customer" : "Supplier";
  std::string body = "<div class=\"head\"><div><h1>" + avEsc(who) + " account</h1><div>" + avEsc(longDate(h.from)) + " to " +
                     avEsc(longDate(h.to)) + ", in " + avEsc(h.currency) + "</div></div><div class=\"issuer\">" +
                     avEsc(h.issuerName) + (h.issuerTin.empty() ? std::string() : "<br />TIN " + avEsc(h.issuerTin)) +
                     "<br />Prepared " + avEsc(longDate(h.prepared)) + "</div></div>";
  body += "<p><b>" + avEsc(h.partyName) + "</b>";
  if (!h.partyTin.empty()) body += ", TIN " + avEsc(h.partyTin);
  if (!h.partyVat.empty()) body += ", VAT " + avEsc(h.partyVat);
  if (!h.partyAddress.empty()) body += "<br />" + avEsc(h.partyAddress);
  if (!h.partyPhone.empty()) body += ", " + avEsc(h.partyPhone);
  body += "</p><div class=\"boxes\">";
  // The two middle labels change with the side, while the amounts keep one order: opening, dealt,
  // settled, closing.
  const std::array<std::pair<std::string, std::int64_t>, 4> boxes = {{
      {"Opening balance", h.opening},
      {h.customer ? "Sold to them" : "Bought from them", h.dealt},
      {h.customer ? "Paid by them" : "Paid to them", h.settled},
      {"Closing balance", h.closing},
  }};
  for (const auto& [label, v] : boxes) {
    body += "<div class=\"box\"><div>" + avEsc(label) + "</div><b>" + avEsc(bracketAmount(v)) + "</b></div>";
  }
  body += "</div><table><thead><tr><th>Date</th><th>What</th><th>Reference</th><th>Details</th><th class=\"num\">Amount</th>"
          "<th class=\"num\">Paid at the time</th><th class=\"num\">On the account</th><th class=\"num\">Balance</th></tr>"
          "</thead><tbody><tr><td>" + avEsc(data::formatDate(h.from)) + "</td><td>Opening balance</td><td></td><td></td>"
          "<td></td><td></td><td></td><td class=\"num\">" + avEsc(bracketAmount(h.opening)) + "</td></tr>";
  // The opening row is already in the table, so an account without rows still prints its opening
  // balance, then this line, then the closing footer. The colspan of 8 has to follow the number of
  // headings.
  if (h.rows.empty()) body += "<tr><td colspan=\"8\">Nothing in the period.</td></tr>";
  for (const HistoryPrintRow& r : h.rows) {
    // A zero is shown in two ways on purpose of reading: nothing paid at the time leaves the cell
    // blank, and no effect on the account prints "-". The amount and the balance are printed even
    // when zero. A date that can't be formatted is printed as it stands.
    body += "<tr><td>" + avEsc(data::isCalendarDate(r.date) ? data::formatDate(r.date) : r.date) + "</td><td>" +
            avEsc(r.what) + (r.open ? " <span class=\"tag\">Open</span>" : "") + "</td><td>" + avEsc(r.reference) +
            "</td><td>" + avEsc(r.details) + "</td><td class=\"num\">" + avEsc(bracketAmount(r.amountMinor)) +
            "</td><td class=\"num\">" + (r.paidAtTimeMinor ? avEsc(bracketAmount(r.paidAtTimeMinor)) : std::string()) +
            "</td><td class=\"num\">" + (r.effectMinor ? avEsc(bracketAmount(r.effectMinor)) : std::string("-")) +
            "</td><td class=\"num\">" + avEsc(bracketAmount(r.balanceMinor)) + "</td></tr>";
  }
  body += "</tbody><tfoot><tr><td colspan=\"8\">Closing balance on " + avEsc(longDate(h.to)) + ": " + avEsc(h.wording) +
          "</td></tr></tfoot></table><p class=\"small\">A document paid at the time is shown for the record and changes "
          "nothing on the account. The balance is the one under Amounts Owed.</p>";
  // The thead rule makes the browser repeat the column headings on each printed page when the
  // table runs over one sheet.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>" + avEsc(who + " account " + h.partyName) +
         "</title><style>@page{size:A4;margin:13mm 12mm 14mm 12mm}body{font-family:sans-serif;font-size:9.5pt}"
         ".head{display:flex;justify-content:space-between}.issuer{text-align:right}.boxes{display:flex;gap:4mm;"
         "margin:4mm 0}.box{flex:1;border:1px solid #999;padding:2mm}table{border-collapse:collapse;width:100%}"
         "th,td{padding:1mm;border-bottom:1px solid #ddd;text-align:left}.num{text-align:right}thead{display:"
         "table-header-group}.tag{border:1px solid #999;padding:0 1mm;font-size:8pt}.small{font-size:8pt}</style>"
         "</head><body>" + body + "</body></html>";
}

// Unlike the page, the export keeps dates in their stored form and writes zeros as amounts instead
// of a blank or a dash, so a column holds one kind of value all the way down. Each row has nine
// cells; the opening and closing rows fill the gaps with empty ones so that their balance lands
// under "Balance", the eighth.
std::string accountHistoryCsv(const HistoryPrint& h) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"Date", "What", "Reference", "Details", "Amount", "Paid at the time", "On the account", "Balance", "Open"});
  rows.push_back({h.from, "Opening balance", "", "", "", "", "", avUnits(h.opening), ""});
  for (const HistoryPrintRow& r : h.rows) {
    rows.push_back({r.date, r.what, r.reference, r.details, avUnits(r.amountMinor), avUnits(r.paidAtTimeMinor),
                    avUnits(r.effectMinor), avUnits(r.balanceMinor), r.open ? "Yes" : ""});
  }
  rows.push_back({h.to, "Closing balance", "", "", "", "", "", avUnits(h.closing), ""});
  return data::toCsv(rows);
}

namespace {

// The work runs in a fixed order: defaults for the period, the chips, the history, the heading
// details, the rows, then the export and page made from those rows. When "problem" is set the view
// is returned early, without "rows", "figures", "export" or "print", so a caller has to look at
// "problem" first.
json accountHistoryView(const state::StoreState& st, const json& args) {
  // Anything other than "supplier", a missing side included, is treated as a customer.
  const bool customer = avText(args, "side") != "supplier";
  const std::string today = data::todayLocal(st.clock());
  std::string from = avText(args, "from");
  std::string to = avText(args, "to");
  // An empty start means 1 January of the current year and an empty end means today by the store's
  // clock: on 2026-03-05 the period is 2026-01-01 to 2026-03-05. Each end is filled in by itself,
  // so a given start keeps its value when only the end is empty.
  if (from.empty()) from = today.substr(0, 4) + "-01-01";
  if (to.empty()) to = today;
  const std::string name = avText(args, "name");
  json view{{"title", "Account history: " + name},
            {"fromLabel", "From"},
            {"from", from},
            {"toLabel", "To"},
            {"to", to},
            {"currencyLabel", "Currency"},
            {"readingText", "Reading the account."},
            {"readingDetail", "Reading it."},
            {"openOnlyLabel", "Only what is still open"},
            {"under", "Click a line to see what was on it. A line paid at the time changes nothing on the account. The "
                      "balance is the one under Amounts Owed."},
            {"problem", nullptr}};
  json chips = json::array();
  std::string chip = avText(args, "chip");
  if (chip.empty()) chip = "Everything";
  const HistoryChip* chosen = nullptr;
  for (const HistoryChip& c : HISTORY_FILTERS) {
    // Chips of the other side are passed over before labels are compared; otherwise "Payments" for
    // a supplier could pick the customer's chip, which lets through "receipt" and not "payment".
    if (c.side != (customer ? "customer" : "supplier")) continue;
    chips.push_back({{"label", c.label}, {"active", c.label == chip}});
    if (c.label == chip) chosen = &c;
  }
  // A label unknown on this side, such as "Estimates" asked for a supplier, falls back to that
  // side's "Everything", so chosen is never null from here on.
  if (!chosen) chosen = customer ? &HISTORY_FILTERS[0] : &HISTORY_FILTERS[5];
  view["chips"] = std::move(chips);
  json history;
  // partyHistoryOf refuses a period whose start is after its end by throwing, and its sentence is
  // shown as it stands. Only std::invalid_argument is turned into a problem; other exceptions go
  // on to the caller.
  try {
    history = partyHistoryOf(st, {{"side", customer ? "customer" : "supplier"},
                                         {"partyId", avText(args, "partyId")},
                                         {"from", from},
                                         {"to", to},
                                         {"currency", avText(args, "currency")}});
  } catch (const std::invalid_argument& e) {
    view["problem"] = e.what();
    return view;
  }
  if (history.is_null()) {
    view["problem"] = "That account could not be found.";
    return view;
  }
  // period is a const reference into history, so history must outlive it and stay unchanged. Reads
  // through it don't create missing keys, so partyHistoryOf has to supply each key used below.
  const json& period = history["history"];
  const std::string currency = history["currency"];
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  view["currency"] = currency;
  // The list is sent only when there is more than one currency to choose between; otherwise it is
  // null.
  view["currencies"] = history["currencies"].size() > 1 ? history["currencies"] : json(nullptr);
  const bool openOnly = args.is_object() && args.value("openOnly", false);
  // Ids of the documents still open, gathered once so that each row below is tested by a lookup.
  // They serve both the "Open" mark and the openOnly filter.
  std::set<std::string> open;
  for (const json& id : history["open"]) open.insert(id.get<std::string>());

  HistoryPrint print;
  print.customer = customer;
  print.from = from;
  print.to = to;
  print.currency = currency;
  if (const auto& b = st.loaded().business) {
    // The trading name is preferred, but one that is recorded and empty gives way to the
    // business's own name.
    print.issuerName = b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
    print.issuerTin = b->tin.value_or("");
  }
  print.prepared = today;
  const json& party = history["party"];
  auto partyText = [&](const char* key) { return party.contains(key) && party[key].is_string() ? party[key].get<std::string>() : std::string(); };
  print.partyName = partyText("name");
  print.partyTin = partyText("tin");
  print.partyVat = partyText("vatNumber");
  print.partyAddress = partyText("address");
  print.partyPhone = partyText("phone");
  // These four cover the whole period whatever chip is chosen, because the filter below touches
  // only the rows.
  print.opening = period["opening"];
  print.dealt = period["dealt"];
  print.settled = period["settled"];
  print.closing = period["closing"];
  print.wording = balanceWording(customer, print.closing);

  json rows = json::array();
  for (const json& r : period["rows"]) {
    const std::string kind = r["kind"];
    const std::string id = r["id"];
    const bool isOpen = open.count(id) > 0;
    // Both filters must let a row through. A row keeps the running balance it had in the full
    // account: with an invoice of 100.00 (balance 100.00) and then a receipt of 40.00 (balance
    // 60.00), the "Invoices and notes" chip shows the invoice at 100.00 while the closing balance
    // stays 60.00. Shown rows therefore need not add up to the closing.
    if (!avShows(*chosen, kind) || (openOnly && !isOpen)) continue;
    const std::int64_t amount = r["amountMinor"];
    const std::int64_t paid = r["paidAtTimeMinor"];
    const std::int64_t effect = r["effectMinor"];
    const std::int64_t balance = r["balanceMinor"];
    // The same row is stored twice: here with its raw date and amounts in minor units, which the
    // CSV and the page format for themselves, and below as finished text for the dialog. The
    // values follow the field order of HistoryPrintRow, so a change there must be made here too.
    print.rows.push_back({r["date"], r["label"], isOpen, r["reference"], r["description"], amount, paid, effect, balance});
    rows.push_back({{"id", id},
                    {"date", data::isCalendarDate(r["date"].get<std::string>()) ? data::formatDate(r["date"].get<std::string>())
                                                                                : r["date"].get<std::string>()},
                    {"what", r["label"]},
                    {"open", isOpen ? json("Open") : json(nullptr)},
                    {"reference", r["reference"]},
                    {"details", r["description"]},
                    {"amount", money(amount)},
                    {"paidThen", paid == 0 ? std::string() : money(paid)},
                    {"onAccount", effect == 0 ? std::string("-") : money(effect)},
                    {"balance", money(balance)},
                    {"ref", r["ref"]}});
  }
  // Used only to word the empty list, so that a reader sees that a filter, and not the period
  // alone, may have left it bare.
  const bool narrowed = chosen->label != "Everything" || openOnly;
  view["columns"] = json::array({"Date", "What", "Reference", "Details", "Amount", "Paid then", "On account", "Balance"});
  view["openingRow"] = {{"date", data::formatDate(from)}, {"what", "Opening balance"}, {"balance", money(print.opening)}};
  view["closingRow"] = {{"date", data::formatDate(to)}, {"what", "Closing balance: " + print.wording}, {"balance", money(print.closing)}};
  view["rows"] = std::move(rows);
  view["emptyText"] = std::string("Nothing in the period") + (narrowed ? " for what is chosen" : "") + ".";
  view["figures"] = json::array({{{"label", "Opening balance"}, {"value", money(print.opening)}},
                                 {{"label", customer ? "Sold to them" : "Bought from them"}, {"value", money(print.dealt)}},
                                 {{"label", customer ? "Paid by them" : "Paid to them"}, {"value", money(print.settled)}},
                                 {{"label", print.wording}, {"value", money(print.closing)}}});
  view["mayCorrect"] = data::hasPermission(st.currentStaff, "correct");
  // The statement is offered for customers only, and only to staff who hold "printA4"; otherwise
  // the label is null.
  view["statementLabel"] = customer && data::hasPermission(st.currentStaff, "printA4")
                               ? json("Print the statement to send")
                               : json(nullptr);
  view["statementFailed"] = "The statement could not be made.";
  view["exportLabel"] = "Export";
  view["printLabel"] = "Print this account";
  view["closeLabel"] = "Close";
  // Made after the loop, since print.rows is complete only then; both the export and the page
  // carry the chip and openOnly filters with them.
  const std::string csv = accountHistoryCsv(print);
  view["export"] = {{"fileName", "account-" + avFileSafe(print.partyName) + "-" + from + "-to-" + to + ".csv"},
                    {"base64Content", base::encodeBase64(csv)},
                    {"mimeType", "text/csv"},
                    {"what", "The account"}};
  view["print"] = {{"html", accountHistoryHtml(print)},
                   {"jobName", std::string(customer ? "Customer" : "Supplier") + " account " + print.partyName}};
  return view;
}

// A status outside these four is shown as it is stored, so a new one still appears, only without a
// worded label.
std::string avProjectStage(const std::string& status) {
  if (status == "open") return "Open";
  if (status == "invoiced") return "Invoiced";
  if (status == "completed") return "Completed";
  if (status == "cancelled") return "Cancelled";
  return status;
}

json customerAccountView(const state::StoreState& st, const json& args) {
  const json account = customerAccountOf(st, avText(args, "customerId"));
  json view{{"title", avText(args, "name")}, {"readingText", "Reading the account."}, {"found", !account.is_null()}};
  // With no account the view holds just the title, the reading text and found as false; the lists
  // and the summary are there only when found is true.
  if (account.is_null()) return view;
  std::int64_t owed = 0;
  std::int64_t count = 0;
  json invoices = json::array();
  static const std::map<std::string, std::string> STATE_LABELS = {{"paid", "Paid"}, {"owing", "Owing"}, {"written off", "Written off"}};
  for (const json& i : account["invoices"]) {
    const std::string currency = i["currency"];
    const std::int64_t balance = i["standing"]["balanceMinor"];
    owed += balance;
    ++count;
    const bool credit = i["kind"] == "credit note";
    const auto label = STATE_LABELS.find(i["standing"]["state"].get<std::string>());
    // A credit note gets its own mark and no state label, and a state missing from STATE_LABELS
    // also gives null instead of raw text.
    invoices.push_back({{"invoiceNo", i["invoiceNo"]},
                        {"creditNote", credit ? json("credit note") : json(nullptr)},
                        {"date", data::isCalendarDate(i["date"].get<std::string>()) ? data::formatDate(i["date"].get<std::string>()) : i["date"].get<std::string>()},
                        {"for", i["projectNumber"].is_string() ? i["projectNumber"] : json("")},
                        {"total", data::formatMoney(i["standing"]["totalMinor"], currency)},
                        {"owed", data::formatMoney(balance, currency)},
                        {"state", credit || label == STATE_LABELS.end() ? json(nullptr) : json(label->second)}});
  }
  const std::string base = st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
  // A sum of zero or below reads "Nothing owed": balances of 5000 and -5000 give "Nothing owed
  // across 2 invoices." The singular is used for a count of exactly one, so none reads "0
  // invoices."
  view["summary"] = (owed > 0 ? data::formatMoney(owed, base) + " owed" : std::string("Nothing owed")) + " across " +
                    std::to_string(count) + (count == 1 ? " invoice." : " invoices.");
  json projects = json::array();
  for (const json& p : account["projects"]) {
    const std::string currency = p["currency"];
    // A project whose standing is not an object has no balance to show, so its cell is left blank,
    // which differs from a zero amount.
    projects.push_back({{"project", p["number"].get<std::string>() + " " + p["name"].get<std::string>()},
                        {"stage", avProjectStage(p["status"])},
                        {"total", data::formatMoney(p["totalMinor"], currency)},
                        {"owed", p["standing"].is_object() ? json(data::formatMoney(p["standing"]["balanceMinor"], currency))
                                                            : json("")}});
  }
  json payments = json::array();
  for (const json& p : account["payments"]) {
    // A payment without a receipt number shows its reference instead, and one that names no
    // invoice is described as going against the oldest invoices.
    payments.push_back({{"receipt", p["receiptNo"].is_string() ? p["receiptNo"] : p["reference"]},
                        {"date", data::isCalendarDate(p["date"].get<std::string>()) ? data::formatDate(p["date"].get<std::string>()) : p["date"].get<std::string>()},
                        {"paidBy", receiptMethodLabel(p["method"].get<std::string>())},
                        {"against", p["invoiceNo"].is_string() ? p["invoiceNo"] : json("the oldest invoices")},
                        {"amount", data::formatMoney(p["amountMinor"], p["currency"].get<std::string>())}});
  }
  view["projects"] = {{"heading", "Projects"}, {"none", "None."}, {"columns", json::array({"Project", "Stage", "Total", "Still owed"})},
                      {"rows", std::move(projects)}};
  view["invoices"] = {{"heading", "Invoices"}, {"none", "None."},
                      {"columns", json::array({"Invoice", "Date", "For", "Total", "Still owed", ""})}, {"rows", std::move(invoices)}};
  view["payments"] = {{"heading", "Payments on account"},
                      {"none", "None since the invoices were issued. Deposits paid at the counter are on the invoices above."},
                      {"columns", json::array({"Receipt", "Date", "Paid by", "Against", "Amount"})},
                      {"rows", std::move(payments)}};
  return view;
}

// The correction form: what would change, whether only details change, and what is sent.
json correctionFormView(const state::StoreState& st, const json& args) {
  // c holds the entry as recorded and typed holds what the user has entered so far. Either may be
  // missing, and typed becomes an empty object if it is of another kind, so a form with nothing
  // typed starts out with the recorded values.
  const json c = args.is_object() && args.contains("c") ? args["c"] : json::object();
  const json typed = args.is_object() && args.contains("typed") && args["typed"].is_object() ? args["typed"] : json::object();
  const bool settlement = avText(c, "kind") == "settlement";
  const std::string currency = st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
  // Only a key that is absent or not a string falls back to the recorded value. An emptied box
  // arrives as "" and is kept, so clearing a note counts as a change.
  auto typedOr = [&](const char* key, const std::string& fallback) {
    return typed.contains(key) && typed[key].is_string() ? typed[key].get<std::string>() : fallback;
  };
  auto original = [&](const char* key) { return c.contains(key) && c[key].is_string() ? c[key].get<std::string>() : std::string(); };
  // Recorded amounts are turned into text because the fields hold text on both sides and are
  // compared that way; a missing amount gives an empty string.
  auto units = [&](const char* key) { return c.contains(key) && c[key].is_number_integer() ? data::formatMinor(c[key].get<std::int64_t>()) : std::string(); };
  static const std::map<std::string, std::string> HOW = {
      {"cash", "Cash"}, {"bank", "Bank"}, {"mobile", "Mobile money"}, {"payable", "On credit (owed to them)"}};
  auto howLabel = [&](const std::string& v) {
    const auto it = HOW.find(v);
    return it == HOW.end() ? v : it->second;
  };
  struct Field {
    std::string key;
    std::string label;
    std::string before;
    std::string after;
    bool money = false;
    // True for a field that can be changed in place. One changed field without it is enough to
    // make the whole edit a full correction.
    bool details = false;
  };
  std::vector<Field> fields;
  json payload;
  std::optional<std::string> problem;
  // Only the first failure is kept, and 0 stands in for the unread amount so that the payload can
  // still be built. That 0 must not be sent: a set problem holds mayCorrect at false below.
  auto readAmount = [&](const std::string& text) -> std::int64_t {
    const data::TypedReading r = data::readMoneyText(text);
    if (!r) {
      if (!problem) problem = r.error;
      return 0;
    }
    return *r.value;
  };
  const std::string reason = typedOr("reason", "");
  if (settlement) {
    // The payloads take their values from this list by position (0 date, 1 amount, 2 method, 3
    // reference, 4 memo), so moving or inserting a field means changing those indexes as well.
    fields = {{"date", "Date", original("date"), typedOr("date", original("date")), true, false},
              {"amount", "Amount", units("amountMinor"), typedOr("amount", units("amountMinor")), true, false},
              {"method", "How", original("method"), typedOr("method", original("method")), true, false},
              {"reference", "Reference", original("reference"), typedOr("reference", original("reference")), false, true},
              {"memo", "Note", original("memo"), typedOr("memo", original("memo")), false, true}};
    const std::int64_t amount = readAmount(fields[1].after);
    payload = {{"which", original("which")}, {"id", original("id")}, {"reason", reason}, {"partyId", original("partyId")},
               {"date", fields[0].after}, {"amountMinor", amount}, {"method", fields[2].after},
               {"reference", fields[3].after}, {"memo", fields[4].after}};
  } else {
    const bool claimable = c.value("vatClaimable", false);
    const bool claimTyped = typed.contains("vatClaimable") && typed["vatClaimable"].is_boolean() ? typed["vatClaimable"].get<bool>() : claimable;
    // Read by position too: 1 and 2 are the amounts, 4 is paidFrom, 5 to 7 the supplier's name,
    // VAT number and invoice number. The claim is put into words as Yes or No so that it can be
    // compared like the text fields, while the payload sends claimTyped as a boolean.
    fields = {{"date", "Date", original("date"), typedOr("date", original("date")), true, false},
              {"net", "Cost before VAT", units("netMinor"), typedOr("net", units("netMinor")), true, false},
              {"vat", "VAT", units("vatMinor"), typedOr("vat", units("vatMinor")), true, false},
              {"vatClaimable", "VAT claimed", claimable ? "Yes" : "No", claimTyped ? "Yes" : "No", true, false},
              {"paidFrom", "Paid", original("paidFrom"), typedOr("paidFrom", original("paidFrom")), true, false},
              {"supplierName", "Supplier", original("supplierName"), typedOr("supplierName", original("supplierName")), true, false},
              {"supplierVatNumber", "Supplier VAT number", original("supplierVatNumber"),
               typedOr("supplierVatNumber", original("supplierVatNumber")), false, true},
              {"invoiceNo", "Invoice no.", original("invoiceNo"), typedOr("invoiceNo", original("invoiceNo")), false, true}};
    // Braced lists are evaluated from left to right, so when neither amount can be read, the
    // problem shown is the one for the net cost.
    payload = {{"id", original("id")}, {"reason", reason}, {"date", fields[0].after},
               {"netMinor", readAmount(fields[1].after)}, {"vatMinor", readAmount(fields[2].after)},
               {"vatClaimable", claimTyped}, {"paidFrom", fields[4].after}, {"supplierName", fields[5].after},
               {"supplierVatNumber", fields[6].after}, {"invoiceNo", fields[7].after}};
  }
  std::vector<books::FieldPair> pairs;
  for (const Field& f : fields) {
    const bool how = f.key == "method" || f.key == "paidFrom";
    // Stored codes are swapped for their labels before the comparison, so a change from "cash" to
    // "bank" is listed as Cash to Bank. A code that HOW lacks is listed as it is.
    pairs.push_back({f.label, how ? howLabel(f.before) : f.before, how ? howLabel(f.after) : f.after});
  }
  json changes = json::array();
  bool detailsOnly = true;
  for (const books::FieldChange& ch : books::fieldChanges(pairs)) {
    changes.push_back({{"label", ch.field}, {"from", ch.from}, {"to", ch.to}});
    for (const Field& f : fields) {
      // A change is traced back to its field by label, so labels must be unique within a form.
      // Changing only the reference leaves detailsOnly true; changing the reference and the amount
      // makes it false.
      if (f.label == ch.field && !f.details) detailsOnly = false;
    }
  }
  // Taken before changes is moved into the form, after which its contents can't be relied on. It
  // is also needed beside detailsOnly, which stays true when nothing has changed.
  const bool any = !changes.empty();
  json methods = json::array();
  static const std::vector<std::string> SETTLEMENT_METHODS = {"cash", "bank", "mobile"};
  static const std::vector<std::string> DELIVERY_METHODS = {"payable", "cash", "bank", "mobile"};
  // A delivery can also be left owing to the supplier, so "payable" is a choice there and not for
  // a settlement.
  for (const std::string& m : settlement ? SETTLEMENT_METHODS : DELIVERY_METHODS) {
    methods.push_back({{"value", m}, {"label", howLabel(m)}});
  }
  json fieldViews = json::array();
  for (const Field& f : fields) {
    // The claim is a yes or no and not a text box, so it is left out of the fields and offered
    // through claimLabel. It stays in fields itself, so a change to it is still listed and still
    // calls for a full correction.
    if (f.key == "vatClaimable") continue;
    fieldViews.push_back({{"key", f.key}, {"label", f.key == "reference" && !settlement ? std::string("Invoice no.") : f.label},
                          {"value", f.after}, {"choices", f.key == "method" || f.key == "paidFrom" ? methods : json(nullptr)}});
  }
  // correctionReasonError gives an error when the reason won't do, so no error means the reason is
  // accepted. This holds back only the full correction; the details route carries the reason in
  // its own payload.
  const bool reasonOk = !books::correctionReasonError(reason);
  // mayCorrect here says that the form is ready to send: something changed, not just details, with
  // an accepted reason and readable amounts. In accountHistoryView the same key means the staff
  // member's permission. The detailsPayload holds only the identifying keys, the fields that can
  // change in place and the reason, so no amount or date travels with it.
  json form{{"fields", std::move(fieldViews)},
          {"claimLabel", settlement ? json(nullptr) : json("The VAT is claimed back")},
          {"changesHeading", "What will change:"},
          {"changes", std::move(changes)},
          {"detailsOnly", any && detailsOnly},
          {"saveDetailsLabel", "Save details only"},
          {"correctLabel", "Correct it"},
          {"line", any && detailsOnly ? "These details carry no money, so they are changed in place."
                                      : "Correct reverses the original and enters it again as it should have been. The "
                                        "original stays on the account, marked."},
          {"reasonLabel", "Why it is being corrected (kept in the audit trail)"},
          {"reasonPlaceholder", "Wrong amount; paid by bank, not cash"},
          {"problem", problem ? json(*problem) : json(nullptr)},
          {"mayCorrect", any && !detailsOnly && reasonOk && !problem},
          {"detailsAction", settlement ? "editSettlementDetails" : "editDeliveryDetails"},
          {"correctAction", settlement ? "correctSettlement" : "correctDelivery"},
          {"payload", std::move(payload)},
          {"detailsPayload", settlement ? json{{"which", original("which")}, {"id", original("id")},
                                               {"reference", fields[3].after}, {"memo", fields[4].after}, {"reason", reason}}
                                        : json{{"id", original("id")}, {"invoiceNo", fields[7].after},
                                               {"supplierVatNumber", fields[6].after}, {"reason", reason}}},
          {"detailsDone", "Details changed in place, on the audit trail."},
          {"nothingChanged", "Nothing was changed."},
          {"cancelLabel", "Cancel"},
          {"currency", currency}};
  // Its reversal or new entry dated into a signed-off reconciliation is refused with a sentence
  // ending so; a person who may do the accounting may then confirm it.
  books::addSignOffConfirm(form, st.currentStaff);
  return form;
}

// What a correction's success says.
json correctedMessageView(const state::StoreState&, const json& args) {
  // A date that is empty or not a calendar date is worded "as before". The datedToday text, when
  // given, is added as its own sentence, so it must arrive complete with its full stop.
  const std::string date = avText(args, "date");
  std::string text = "Corrected: reversed and entered again, dated " +
                     (data::isCalendarDate(date) ? data::formatDate(date) : std::string("as before")) + ".";
  if (!avText(args, "datedToday").empty()) text += " " + avText(args, "datedToday");
  text += " Each change is in the audit trail.";
  // The sentence on cost of sales is added only for a whole number above zero; 1250 reads "12.50
  // went to cost of sales for the part already sold."
  if (args.is_object() && args.contains("toCostOfSales") && args["toCostOfSales"].is_number_integer() &&
      args["toCostOfSales"].get<std::int64_t>() > 0) {
    text += " " + data::formatAmount(args["toCostOfSales"].get<std::int64_t>()) +
            " went to cost of sales for the part already sold.";
  }
  return {{"message", text}};
}

}  // namespace

// Pairs each query name with its handler. The handlers share one signature, so a new view needs
// only a function of that shape and a line here.
std::vector<std::pair<std::string, state::View>> accountHistoryViewQueries() {
  return {{"view.accountHistory", accountHistoryView},
          {"view.customerAccount", customerAccountView},
          {"view.correctionForm", correctionFormView},
          {"view.correctedMessage", correctedMessageView}};
}

}  // namespace kestro::stock
