/*
 * Works out everything the expenses page shows as one JSON object. `expensesScreenView` checks the
 * permission, loads the VAT terms, accounts and job choices, and hands them to `exForm`, which
 * turns what has been typed into the form's figures and the invoice to save. It then adds one page
 * of the list and, for each of `reverse`, `fillFrom`, `edit` and `done` in the arguments, a block
 * of its own. What has been typed lives in the arguments, so the page has to send the form again
 * with each call. `form` must be in the view before the correction heading is added, because that
 * step reads it back.
 */
#include "app/stock/ui/expenses_screen.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/plant/jobs_service.h"
#include "app/data/permissions.h"
#include "app/stock/expense_draft.h"
#include "app/stock/expenses.h"
#include "app/stock/parties.h"
#include "base/text.h"
#include "base/json_args.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

// A missing key, a value of another type and an `obj` that is not an object all read as empty
// text, so malformed arguments do not throw. `supplierId` relies on this: the blank form holds
// null there, and it reads as no supplier chosen.
std::string exText(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}
// Only a JSON true counts; 1 or the text "true" reads as false.
bool exFlag(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>();
}
// Empty text is blank too, since nothing is found in it. Only spaces and tabs are skipped, so a
// line break counts as content.
bool exBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// Both members only point at text held elsewhere. The literals of the table last as long as the
// program; text built at run time would not.
struct PaidFromChoice {
  std::string_view value;
  std::string_view label;
};
// The order here is the order in which the form offers them. "cash" is also written out as the
// starting value in `exForm` and in the blank form, so renaming it means changing all three.
constexpr std::array<PaidFromChoice, 4> PAID_FROM_CHOICES = {{
    {"cash", "Cash"}, {"bank", "Bank"}, {"mobile", "Mobile money"}, {"payable", "On credit (payable)"}}};

// A stored value that is not in the table is shown as it stands, so the row never loses its "Paid
// from" text.
std::string exPaidFromLabel(std::string_view v) {
  for (const PaidFromChoice& c : PAID_FROM_CHOICES) {
    if (c.value == v) return std::string(c.label);
  }
  return std::string(v);
}

// Shared by the blank form, the line `exForm` starts with and its test for an untouched line. If
// these differed, a fresh line would look edited and the supplier's last account would not be
// suggested.
constexpr std::string_view FIRST_LINE_ACCOUNT = "6000";

// A job choice's value: "" for none, else the contract id, "|" and the bill number or nothing.
std::optional<JobTag> exJobOf(const std::string& value) {
  // The first bar splits the value, so a contract id cannot contain one. "c7|2" gives contract c7
  // and bill 2, "c7|" gives c7 with no bill, and "|2" gives no job because the contract is
  // missing.
  const auto bar = value.find('|');
  if (value.empty() || bar == std::string::npos || bar == 0) return std::nullopt;
  JobTag tag;
  tag.contractId = value.substr(0, bar);
  const std::string bill = value.substr(bar + 1);
  // At most 11 digits get through, which keeps `std::stoll` from throwing on a number too large.
  // Anything else after the bar leaves the contract tagged without a bill.
  if (!bill.empty() && bill.find_first_not_of("0123456789") == std::string::npos && bill.size() < 12) {
    tag.billNo = std::stoll(bill);
  }
  return tag;
}

// `view` is what the page draws and `invoice` is what it sends on saving. Both come from the same
// draft, so the net and VAT amounts sent are those shown.
struct ExpenseForm {
  json view;
  json invoice;
  // The draft's verdict alone. When correcting, the `canSave` inside `view` also depends on the
  // reason given.
  bool canSave = false;
};

// The draft is worked out twice. The first, `d`, uses the business's own registration and gives
// the line figures, the totals and the amounts sent; the second gives only the journal. `given`
// may be an empty object, which yields a starting form dated today, paid from cash, with one line.
ExpenseForm exForm(const state::StoreState& st, const std::string& businessId, const json& given, bool registered,
                   const std::map<std::string, books::Account>& byCode, const json& accountOptions,
                   const json& jobChoices) {
  const std::string today = data::todayLocal(st.clock());
  // Only a blank date becomes today. Any other text goes to the draft as typed and comes back in
  // the view, so the person's typing is not replaced.
  const std::string date = exBlank(exText(given, "date")) ? today : exText(given, "date");
  const std::string paidFrom = exBlank(exText(given, "paidFrom")) ? std::string("cash") : exText(given, "paidFrom");
  ExpenseDraftInput in;
  in.date = date;
  in.vatRegistered = registered;
  in.paidFrom = paidFrom;
  in.statedVat = exText(given, "statedVat");
  // The starting line appears only when `lines` is absent or not an array; an empty array sent by
  // the page stays empty. The nested braces make an array holding one object.
  const json linesGiven = given.is_object() && given.contains("lines") && given["lines"].is_array()
                              ? given["lines"]
                              : json::array({{{"accountCode", FIRST_LINE_ACCOUNT}, {"carriesVat", registered}}});
  // No line may be skipped here, not even a blank one. The loops below use one index for the given
  // lines, the draft's input and the draft's result, so a gap would pair an amount with another
  // line's account or job.
  for (const json& l : linesGiven) {
    ExpenseDraftLineInput line;
    line.accountCode = exText(l, "accountCode");
    line.description = exText(l, "description");
    line.qty = exText(l, "qty");
    line.price = exText(l, "price");
    line.amount = exText(l, "amount");
    line.amountFromQtyPrice = exFlag(l, "amountFromQtyPrice");
    line.carriesVat = exFlag(l, "carriesVat");
    in.lines.push_back(std::move(line));
  }
  const ExpenseDraft d = expenseDraft(in);
  const std::string currency = st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };

  const json supplier = given.is_object() && given.contains("supplier") ? given["supplier"] : json::object();
  const std::string supplierName = base::trimmed(exText(supplier, "name"));
  const std::string supplierId = exText(supplier, "supplierId");
  const json details = supplier.is_object() && supplier.contains("details") ? supplier["details"] : json::object();
  const std::string supplierVat = base::trimmed(exText(details, "vat_number"));

  json lines = json::array();
  bool anyVat = false;
  // `anyVat` remembers whether at least one line claims VAT; the note about a missing supplier VAT
  // number is pointless without one.
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const ExpenseDraftLine& l = d.lines[i];
    anyVat = anyVat || l.vatClaimable;
    lines.push_back({{"amountShown", l.amountShown},
                     {"vat", data::formatMinor(l.vatMinor)},
                     {"net", data::formatMinor(l.netMinor)},
                     {"problem", l.problem ? json(*l.problem) : json(nullptr)},
                     {"removable", d.lines.size() > 1},
                     {"removeLabel", "remove"}});
  }

  // The supplier's last invoice suggests the account of a single line nothing was typed in.
  json lastAccount = nullptr;
  // Only a supplier picked from the records has an id. A name merely typed in has none, so no
  // lookup is made for it.
  if (!supplierId.empty()) {
    if (const std::optional<ExpenseRow> r = ExpenseService(st.ctx->db()).lastOfSupplier(businessId, supplierId)) {
      const bool single = in.lines.size() == 1;
      const ExpenseDraftLineInput* only = single ? &in.lines[0] : nullptr;
      // The account may be the starting one or already the suggested one. The second case keeps
      // the note in view after the suggestion has been put in the line: if the last invoice used
      // 6100, a line on 6000 or 6100 still counts as untouched, while one moved to 6200 does not
      // and the choice is left alone.
      const bool untouched = only && exBlank(only->description) && exBlank(only->qty) && exBlank(only->price) &&
                             exBlank(only->amount) &&
                             (only->accountCode == FIRST_LINE_ACCOUNT || only->accountCode == r->accountCode);
      if (untouched) {
        // Only the code and a note are returned. The line in this form keeps its account, and the
        // page has to send the new one back for the journal to follow it.
        lastAccount = {{"code", r->accountCode},
                       {"note", "Account " + r->accountCode + " " + r->accountName +
                                    " filled in from this supplier's last invoice. Change it if this one is "
                                    "different."}};
      }
    }
  }

  // The journal shown is the one saved: without the supplier's VAT number the VAT stays in the cost.
  ExpenseDraftInput posted = in;
  posted.vatRegistered = books::inputVatClaimable(registered, true, supplierVat);
  // Only the registration flag differs from the first draft, so both start from the same date,
  // lines and printed VAT. `d` is kept as it is, because the VAT beside each line is still shown
  // when it cannot be claimed.
  const ExpenseDraft postedDraft = expenseDraft(posted);
  json journal = json::array();
  for (const books::JournalDraftLine& jl : postedDraft.journal.lines) {
    // An account that is not found leaves the name empty, but its code and amount still show.
    const auto a = byCode.find(jl.account_code);
    // The side follows from which amount is above 0: a debit of 500 shows as DR 500, and a line
    // with debit 0 and credit 500 as CR 500.
    journal.push_back({{"side", jl.debit > 0 ? "DR" : "CR"},
                       {"code", jl.account_code},
                       {"name", a == byCode.end() ? std::string() : a->second.name},
                       {"amount", money(jl.debit > 0 ? jl.debit : jl.credit)}});
  }

  // What the save sends: lines with an amount, quantities and prices only when above 0.
  json sent = json::array();
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const ExpenseDraftLine& l = d.lines[i];
    // The line stays in the view but is left out of the invoice, so `sent` can be shorter than the
    // form: amounts of 100, nothing and 50 send two lines. From here on, positions in the invoice
    // no longer match those in the form.
    if (l.grossMinor <= 0) continue;
    json line{{"accountCode", in.lines[i].accountCode},
              {"description",
               exBlank(in.lines[i].description) ? json(nullptr) : json(base::trimmed(in.lines[i].description))},
              {"netAmount", l.netMinor},
              {"vatAmount", l.vatMinor},
              {"vatClaimable", l.vatClaimable}};
    // A quantity or price the draft did not give is left out altogether instead of being sent as
    // 0.
    if (l.qtyMilli) line["qtyMilli"] = *l.qtyMilli;
    if (l.unitPrice) line["unitPrice"] = *l.unitPrice;
    // The draft knows nothing of jobs, so the choice is read from the given line at the same
    // index. Without a valid choice the line has no `job` key.
    if (auto job = exJobOf(exText(linesGiven[i], "job"))) {
      line["job"] = {{"contractId", job->contractId}, {"billNo", job->billNo ? json(*job->billNo) : json(nullptr)}};
    }
    sent.push_back(std::move(line));
  }
  json invoice{{"date", date},
               {"supplier", supplierName},
               {"reference", base::trimmed(exText(given, "reference"))},
               {"paidFrom", paidFrom},
               {"supplierVatNumber", supplierVat},
               {"lines", std::move(sent)}};
  // These details go along only with a typed name that has no supplier id; for a picked supplier
  // they are left out. The VAT number is sent in both cases, in the invoice itself.
  if (supplierId.empty() && !supplierName.empty()) {
    // A detail left blank is sent as null, not as empty text.
    auto opt = [&](const char* key) {
      const std::string v = base::trimmed(exText(details, key));
      return v.empty() ? json(nullptr) : json(v);
    };
    invoice["supplierDetails"] = {{"tin", opt("tin")}, {"address", opt("address")}, {"phone", opt("phone")}};
  }

  const json correcting = given.is_object() && given.contains("correcting") ? given["correcting"] : json(nullptr);
  // An object without an expense id does not count as a correction, and the form then saves as a
  // new expense.
  const bool isCorrecting = correcting.is_object() && !exText(correcting, "expenseId").empty();
  // Counts lines with an amount, not rows on the form. Three rows of which two have amounts read
  // as 2 in the readout and give "Save invoice (2 lines)".
  const std::int64_t n = d.linesWithAmount;
  json paidChoices = json::array();
  for (const PaidFromChoice& c : PAID_FROM_CHOICES) paidChoices.push_back({{"value", c.value}, {"label", c.label}});
  // `lines` runs parallel to the lines given, including those not sent. A new line takes the
  // account of the last one, so a long invoice on one account needs it chosen once. The VAT note
  // needs three things together: a registered business, a line claiming VAT and no supplier VAT
  // number. A business that is not registered loses the VAT column and the printed VAT field.
  json view{
      {"dateLabel", "Date"},
      {"date", date},
      {"referenceLabel", "Invoice / reference"},
      {"referencePlaceholder", "INV0002444655"},
      {"paidFromLabel", "Paid from"},
      {"paidFrom", paidFrom},
      {"paidFromChoices", std::move(paidChoices)},
      {"vatNote", registered && anyVat && supplierVat.empty()
                      ? json("Without the supplier's VAT number this input tax cannot be claimed on a return, so it stays "
                             "in the cost of the expense.")
                      : json(nullptr)},
      {"lastAccount", std::move(lastAccount)},
      {"columns", registered ? json::array({"Expense account", "Description", "Qty", "Price", "Amount", "VAT", ""})
                             : json::array({"Expense account", "Description", "Qty", "Price", "Amount", ""})},
      {"descriptionPlaceholder", "What the invoice calls it"},
      {"accounts", accountOptions},
      {"jobChoices", jobChoices},
      {"registered", registered},
      {"lines", std::move(lines)},
      {"addLineLabel", "+ Add line"},
      {"newLine", {{"accountCode", linesGiven.empty() ? std::string(FIRST_LINE_ACCOUNT)
                                                       : exText(linesGiven.back(), "accountCode")},
                   {"carriesVat", registered}}},
      {"statedVatLabel", registered ? json("VAT as printed on the invoice (optional)") : json(nullptr)},
      {"statedVatPlaceholder", data::formatMinor(d.computedVatMinor)},
      {"warning", d.warning ? json(*d.warning) : json(nullptr)},
      {"problem", d.problem ? json(*d.problem) : json(nullptr)},
      {"readout", json::array({{{"label", "Lines"}, {"value", std::to_string(n)}},
                               {{"label", "Net"}, {"value", money(d.netMinor)}},
                               {{"label", "Input VAT"}, {"value", money(d.vatMinor)}},
                               {{"label", "Invoice total"}, {"value", money(d.totalMinor)}}})},
      {"journalHeading", "What will be posted"},
      {"journal", std::move(journal)},
      {"balances", d.journal.lines.empty() ? json(nullptr) : json("Balances: " + money(d.totalMinor) + " each side")},
      {"journalEmpty", "Enter an amount, and the entry it makes in the books shows here."},
      {"saveLabel", isCorrecting ? std::string("Correct it")
                                 : n > 1 ? "Save invoice (" + std::to_string(n) + " lines)" : std::string("Save expense")},
      {"canSave", d.canSave},
      {"correcting", nullptr}};
  // Runs after the view is built because it replaces two of its keys. The heading and notes are
  // added later by `expensesScreenView`, which looks up the original expense.
  if (isCorrecting) {
    const std::string reason = exText(correcting, "reason");
    const auto reasonProblem = correctionReasonError(reason);
    // Both must hold: a draft that can be saved and a reason that `correctionReasonError` has no
    // objection to.
    view["canSave"] = d.canSave && !reasonProblem;
    view["correcting"] = {{"expenseId", exText(correcting, "expenseId")},
                          {"reasonLabel", "Why it is being corrected"},
                          {"reasonPlaceholder", "Wrong amount; wrong account; wrong supplier"},
                          {"stopLabel", "Stop correcting"}};
  }
  return {std::move(view), std::move(invoice), d.canSave};
}

// A missing name and an empty one are treated alike. The capital suits the start of the tip; the
// line under the row has the name in mid-sentence and so spells "somebody" itself.
std::string exSomebody(const OptText& name) { return name && !name->empty() ? *name : std::string("Somebody"); }

}  // namespace

// Each part of `args` is optional and several may come together, each adding its own key. An
// expense id that is not found adds nothing, so the page has to check that the key is there.
json expensesScreenView(const state::StoreState& st, const json& args) {
  json view{{"title", "Expenses"}, {"openLabel", "+ Record expense"}, {"closeLabel", "Close"}, {"allowed", false}};
  const auto businessId = st.businessId();
  // The context and the business are tested first because everything below uses them without
  // asking again. The answer then holds the title, the two labels and `allowed` false, and no
  // figures.
  if (!st.ctx || !businessId || !data::hasPermission(st.currentStaff, "expenses")) return view;
  view["allowed"] = true;
  // An expense, its reversal or its correction dated into a signed-off reconciliation is refused
  // with a sentence ending so; a person who may do the accounting may then confirm it.
  books::addSignOffConfirm(view, st.currentStaff);
  data::DbHandle& db = st.ctx->db();
  const auto terms = purchaseTermsOf(db, *businessId);
  // With no terms on record the business counts as not registered, so no VAT column is shown.
  const bool registered = terms && terms->vatRegistered;
  const auto& business = st.loaded().business;
  const bool contracting = business && business->contracting.value_or(false);
  const std::string currency = terms ? terms->baseCurrency : std::string("USD");
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  const std::string today = data::todayLocal(st.clock());

  std::map<std::string, books::Account> byCode;
  std::map<std::string, books::Account> byId;
  json accountOptions = json::array();
  for (const books::Account& a : books::AccountingService(db).listAccounts(*businessId)) {
    // Filled before the filter below, so a journal line on an account the form does not offer,
    // such as the one the money comes from, still gets its name.
    byCode[a.code] = a;
    byId[a.id] = a;
    // A contracting business is also offered 5220, whatever type that account has, but only while
    // it is active.
    if (a.active && (a.type == "expense" || (contracting && a.code == "5220"))) {
      accountOptions.push_back({{"value", a.code}, {"label", a.code + " - " + a.name}});
    }
  }
  // Stays null when the business does no contracting or there is nothing to choose, so the page
  // can tell "no job choice at all" from a list.
  json jobChoices = nullptr;
  if (contracting) {
    if (auto options = plant::jobCostOptions(db, state::workScope(st)); options && !options->empty()) {
      jobChoices = json::array({{{"value", ""}, {"label", "Not for a job"}}});
      for (const plant::JobCostOption& o : *options) {
        for (const plant::JobBill& b : o.bills) {
          // `exJobOf` takes this value apart again, so the two must change together. Contract c7
          // with bills 1 and 2 gives "c7|1", "c7|2" and, after the bills, "c7|" for a cost on no
          // bill.
          jobChoices.push_back({{"value", o.contractId + "|" + std::to_string(b.number)},
                                {"label", o.label + ", Bill " + std::to_string(b.number) + " " + b.title}});
        }
        jobChoices.push_back({{"value", o.contractId + "|"}, {"label", o.label + ", no bill"}});
      }
    }
  }

  const json formGiven = args.is_object() && args.contains("form") ? args["form"] : json(nullptr);
  // The form is worked out even when the page sent none, so the view has a form to draw on the
  // first call too.
  ExpenseForm form = exForm(st, *businessId, formGiven.is_object() ? formGiven : json::object(), registered, byCode,
                            accountOptions, jobChoices);
  view["form"] = std::move(form.view);
  view["invoice"] = std::move(form.invoice);
  // Has the shape of `args.form`, so the page can start from it and send it back unchanged.
  view["blankForm"] = {{"date", today},
                       {"reference", ""},
                       {"paidFrom", "cash"},
                       {"statedVat", ""},
                       {"supplier", {{"name", ""}, {"supplierId", nullptr},
                                     {"details", {{"tin", ""}, {"vat_number", ""}, {"address", ""}, {"phone", ""}}},
                                     {"updateRecord", false}}},
                       {"lines", json::array({{{"accountCode", FIRST_LINE_ACCOUNT}, {"description", ""}, {"qty", ""},
                                               {"price", ""}, {"amount", ""}, {"amountFromQtyPrice", false},
                                               {"carriesVat", registered}, {"job", ""}}})}};

  // The list, newest first, a page at a time: the rows either side of the page say whether a
  // document goes on past its edge, and the foot is summed by the file, not by the page.
  ExpenseService expenses(db);
  // Counted over the whole business. The number of rows limits the paging below, and the foot
  // stays the same on each page.
  const ExpenseTotals totals = expenses.expenseTotals(*businessId);
  std::int64_t first = 0;
  // Text or a fraction is ignored and gives the first page; a negative number is raised to 0.
  if (args.is_object() && args.contains("from") && args["from"].is_number_integer()) {
    first = std::max<std::int64_t>(args["from"].get<std::int64_t>(), 0);
  }
  // Signed, so it can be compared with and taken from `first`. With 250 rows, a page asked for at
  // 300 becomes 249 / 100 * 100 = 200. With exactly 200 rows it becomes 100 and not 200, which
  // would be an empty page; hence the 1 taken off first.
  const std::int64_t shown = static_cast<std::int64_t>(EXPENSES_SHOWN);
  // A page asked for past the end (the list read before other rows went) shows the last one.
  if (first >= totals.rows) first = totals.rows > 0 ? (totals.rows - 1) / shown * shown : 0;
  // With `first` at 100, this asks for 102 rows from 99 on: index 0 is the row before the page, 1
  // to 100 are the page and 101 is the row after it. On the first page there is no row before, so
  // the page starts at index 0.
  const std::vector<ExpenseRow> around = expenses.expensePage(*businessId, first > 0 ? first - 1 : 0, shown + 2);
  const std::size_t begin = first > 0 && !around.empty() ? 1 : 0;
  // A short last page runs out before its 100 rows. Of 250 rows with `first` at 200, 51 come back,
  // `begin` is 1, `end` is 51 and 50 are shown.
  const std::size_t end = std::min(around.size(), begin + EXPENSES_SHOWN);
  std::vector<std::string> documents;
  for (std::size_t i = begin; i < end; ++i) documents.push_back(around[i].document());
  // The sizes are asked for once for the whole page and cover lines beyond its edge. Each row
  // shown must have its document in the list, because `sizes.at` below throws on a missing one.
  const std::map<std::string, std::int64_t> sizes = expenses.documentSizes(*businessId, documents);
  const bool mayCorrect = data::hasPermission(st.currentStaff, "correct");
  json list = json::array();
  for (std::size_t i = begin; i < end; ++i) {
    const ExpenseRow& r = around[i];
    // Works only while the rows of one document stand next to each other. When an invoice began on
    // the page before, the extra row at index 0 has the same document, so "Correct" is not offered
    // a second time in the middle of it.
    const bool firstOfDoc = i == 0 || around[i - 1].document() != r.document();
    // The extra row after the page does the same at the other end: an invoice that goes on
    // overleaf does not get its reversal line yet.
    const bool lastOfDoc = i + 1 >= around.size() || around[i + 1].document() != r.document();
    // Correcting and editing concern the whole document, so they are offered on its first row and
    // need the "correct" permission. Reversing is offered on each row not yet reversed. A reversed
    // row has none of the three, and the sentence on who reversed it and why stands once, under
    // the document's last row.
    json row{{"id", r.id},
             {"date", data::formatDate(r.date)},
             {"account", r.accountCode + " - " + r.accountName},
             {"supplier", r.supplier.value_or("")},
             {"reference", r.reference.value_or("")},
             {"description", r.description.value_or("")},
             {"qty", r.qtyMilli ? data::formatQty(*r.qtyMilli) : std::string()},
             {"paidFrom", exPaidFromLabel(r.paidFrom)},
             {"net", money(r.netAmount)},
             {"vat", money(r.vatAmount)},
             {"total", money(r.grossAmount)},
             {"reversed", r.reversedOn ? json("Reversed " + data::formatDate(*r.reversedOn)) : json(nullptr)},
             {"reversedTip", r.reversedOn ? json(exSomebody(r.reversedByName) + ": " + r.reversalReason.value_or(""))
                                          : json(nullptr)},
             {"reversedLine", r.reversedOn && lastOfDoc
                                  ? json("Reversed by " + (r.reversedByName && !r.reversedByName->empty()
                                                               ? *r.reversedByName
                                                               : std::string("somebody")) +
                                         ": " + r.reversalReason.value_or(""))
                                  : json(nullptr)},
             {"reverseLabel", r.reversedOn ? json(nullptr) : json("Reverse")},
             {"correctLabel", !r.reversedOn && firstOfDoc && mayCorrect ? json("Correct") : json(nullptr)},
             {"editLabel", !r.reversedOn && firstOfDoc && mayCorrect ? json("Edit details") : json(nullptr)},
             {"lines", sizes.at(r.document())}};
    list.push_back(std::move(row));
  }
  view["columns"] = json::array({"Date", "Account", "Supplier", "Reference", "Description", "Qty", "Paid from", "Net",
                                 "VAT", "Total", ""});
  view["rows"] = std::move(list);
  view["emptyText"] = "No expenses recorded yet.";
  view["foot"] = {{"label", "Total expenses"}, {"value", money(totals.grossNotReversed)}};
  // Stays null when all rows fit on one page, and no paging is shown.
  json page = nullptr;
  if (totals.rows > shown) {
    // The position after the last row shown, which is also where the next page starts. With
    // `first` at 200 and 50 rows the text says 201 to 250 of 250, and `next` is null because 250
    // is not below the total.
    const std::int64_t last = first + static_cast<std::int64_t>(end - begin);
    // `from` need not be a multiple of the page size, so going back stops at 0: from 50 it leads
    // to 0, not to -50.
    page = {{"text", "Expenses " + data::groupThousands(std::to_string(first + 1)) + " to " +
                         data::groupThousands(std::to_string(last)) + " of " +
                         data::groupThousands(std::to_string(totals.rows)) + "."},
            {"previous", first > 0 ? json(std::max<std::int64_t>(first - shown, 0)) : json(nullptr)},
            {"previousLabel", "Newer expenses"},
            {"next", last < totals.rows ? json(last) : json(nullptr)},
            {"nextLabel", "Older expenses"}};
  }
  view["page"] = std::move(page);

  // The id comes from the page, so the business goes along with it in both lookups.
  auto findRow = [&](const std::string& id) { return expenses.expenseOfBusiness(*businessId, id); };
  auto documentOf = [&](const ExpenseRow& r) { return expenses.documentRows(*businessId, r.document()); };

  // Reversing: today offered, no date before the expense's own.
  if (args.is_object() && args.contains("reverse") && args["reverse"].is_object()) {
    const json& rv = args["reverse"];
    // Any line of an invoice can be the one clicked; the heading and the count come from its whole
    // document.
    if (const std::optional<ExpenseRow> r = findRow(exText(rv, "expenseId"))) {
      const std::vector<ExpenseRow> doc = documentOf(*r);
      std::string heading = "Reverse " + (r->supplier && !r->supplier->empty() ? *r->supplier : std::string("this expense"));
      if (r->reference && !r->reference->empty()) heading += ", " + *r->reference;
      if (doc.size() > 1) {
        heading += ": the whole invoice, all " + std::to_string(doc.size()) + " lines, because it was posted as one entry";
      }
      const std::string date = exBlank(exText(rv, "date")) ? today : exText(rv, "date");
      // The dates are compared as text, which puts them in order only when they are well formed,
      // so the calendar check goes first. The expense's own day is allowed.
      const bool dateOk = data::isCalendarDate(date) && date >= r->date;
      // `minDate` gives the date field the same limit as the check above. `mayReverse` takes in
      // the reason as well, so a good date alone does not release the button.
      view["reverse"] = {{"expenseId", r->id},
                         {"heading", heading},
                         {"dateLabel", "Date of the correction"},
                         {"date", date},
                         {"minDate", r->date},
                         {"dateProblem", dateOk ? json(nullptr)
                                                : json("A reversal cannot be dated before the expense, " +
                                                       data::formatDate(r->date) + ".")},
                         {"reasonLabel", "Why"},
                         {"reasonPlaceholder", "Entered twice; wrong amount; wrong account"},
                         {"reverseLabel", "Reverse it"},
                         {"cancelLabel", "Cancel"},
                         {"mayReverse", dateOk && !correctionReasonError(exText(rv, "reason"))}};
    }
  }

  // Correcting or entering again: the form filled from the document.
  auto fillFrom = [&](const ExpenseRow& r, bool asNew) {
    // The whole document is read, so starting from any of its lines fills in all of them.
    const std::vector<ExpenseRow> doc = documentOf(r);
    // A correction starts from the earliest date among the document's lines; entering again
    // ignores it and takes today.
    std::string earliest = r.date;
    json lines = json::array();
    for (const ExpenseRow& row : doc) {
      const ExpenseRow* x = &row;
      if (x->date < earliest) earliest = x->date;
      // The saved total is put in as a typed amount, and `amountFromQtyPrice` is false to mark it
      // so, although quantity and price are filled in as well. Whether a line carries VAT is read
      // from its saved VAT being above 0. The job is left empty and has to be chosen again.
      lines.push_back({{"accountCode", x->accountCode},
                       {"description", x->description.value_or("")},
                       {"qty", x->qtyMilli ? data::formatQty(*x->qtyMilli) : std::string()},
                       {"price", x->unitPrice ? data::formatMinor(*x->unitPrice) : std::string()},
                       {"amount", data::formatMinor(x->grossAmount)},
                       {"amountFromQtyPrice", false},
                       {"carriesVat", x->vatAmount > 0},
                       {"job", ""}});
    }
    // The supplier comes back by name without an id, so `exForm` looks up no last account for it.
    // The saved VAT number is carried over because the journal depends on it; the printed VAT is
    // not and starts empty.
    json f{{"date", asNew ? today : earliest},
           {"reference", r.reference.value_or("")},
           {"paidFrom", r.paidFrom},
           {"statedVat", ""},
           {"supplier", {{"name", r.supplier.value_or("")}, {"supplierId", nullptr},
                         {"details", {{"tin", ""}, {"vat_number", r.supplierVatNumber.value_or("")},
                                      {"address", ""}, {"phone", ""}}},
                         {"updateRecord", false}}},
           {"lines", std::move(lines)}};
    // This key alone makes the form a correction. Without it the same lines save as a new expense
    // and nothing is linked to the old one.
    if (!asNew) f["correcting"] = {{"expenseId", r.id}, {"reason", ""}};
    return f;
  };
  if (args.is_object() && args.contains("fillFrom") && args["fillFrom"].is_object()) {
    const json& ff = args["fillFrom"];
    if (const std::optional<ExpenseRow> r = findRow(exText(ff, "expenseId"))) {
      // Put beside `form`, which still shows what `args.form` held. The filled form takes effect
      // once the page sends it back as its form.
      view["filled"] = fillFrom(*r, exFlag(ff, "asNew"));
    }
  }
  // `exForm` leaves null here unless a correction is under way. If the expense is not found, the
  // correction keeps its fields but has no heading or notes.
  if (view["form"]["correcting"].is_object()) {
    if (const std::optional<ExpenseRow> r = findRow(view["form"]["correcting"]["expenseId"].get<std::string>())) {
      std::string heading = "Correcting " + (r->supplier && !r->supplier->empty() ? *r->supplier : std::string("an expense"));
      if (r->reference && !r->reference->empty()) heading += ", " + *r->reference;
      view["form"]["correcting"]["heading"] = heading;
      view["form"]["correcting"]["note"] =
          "Put the invoice right below. Saving reverses the original and enters this in its place, linked to it, dated "
          "as the original unless that period is already filed or closed.";
      view["form"]["correcting"]["jobNote"] = "A job tag has to be chosen again.";
    }
  }

  // Editing details: reference and the lines' descriptions.
  if (args.is_object() && args.contains("edit") && args["edit"].is_object()) {
    if (const std::optional<ExpenseRow> r = findRow(exText(args["edit"], "expenseId"))) {
      json lines = json::array();
      std::size_t n = 0;
      for (const ExpenseRow& x : documentOf(*r)) {
        lines.push_back({{"id", x.id}, {"label", "Line " + std::to_string(++n) + " description"},
                         {"value", x.description.value_or("")}});
      }
      view["edit"] = {{"expenseId", r->id},
                      {"heading", "Details with no money in them, changed in place"},
                      {"referenceLabel", "Invoice / reference"},
                      {"reference", r->reference.value_or("")},
                      {"lines", std::move(lines)},
                      {"hint", "An amount, account, VAT, date or supplier is changed with Correct instead, which keeps "
                               "the original."},
                      {"saveLabel", "Save the details"},
                      {"cancelLabel", "Cancel"}};
    }
  }

  // What the last action did, in words.
  if (args.is_object() && args.contains("done") && args["done"].is_object()) {
    const json& done = args["done"];
    const std::string kind = exText(done, "kind");
    // The 1 stands in only when the key is missing; a value that is there must be a number, as
    // `value` throws on text or null. The same holds for `changes` below.
    const std::int64_t lines = done.value("lines", 1);
    const std::string doneOn = exText(done, "date");
    // Text that is not a calendar date goes into the message as it came, and is not passed to the
    // formatter.
    const std::string date = data::isCalendarDate(doneOn) ? data::formatDate(doneOn) : doneOn;
    // A finished sentence from the caller, put in after a space; when empty, no stray space is
    // left.
    const std::string datedToday = exText(done, "datedToday");
    std::string message;
    if (kind == "saved") {
      message = lines > 1 ? "Invoice recorded with " + std::to_string(lines) + " lines, posted as one entry"
                          : std::string("Expense recorded and posted to the ledger");
    } else if (kind == "corrected") {
      message = "Corrected. The original is reversed and this invoice entered in its place, dated " + date + "." +
                (datedToday.empty() ? std::string() : " " + datedToday) + " Each change is in the audit trail.";
    } else if (kind == "reversed") {
      message = "Reversed" + (lines > 1 ? " the whole invoice, " + std::to_string(lines) + " lines," : std::string()) +
                " on " + date + ". It is out of the books and any VAT it claimed is given back in that period." +
                (datedToday.empty() ? std::string() : " " + datedToday);
      // Of these actions only a reversal leaves the books without a replacement entry, so only it
      // offers to enter the expense again.
      view["enterAgainLabel"] = "Enter it again, corrected";
    } else if (kind == "edited") {
      const std::int64_t changes = done.value("changes", 0);
      message = changes == 0 ? std::string("Nothing was changed.")
                             : "Changed " + std::to_string(changes) + (changes == 1 ? " detail" : " details") +
                                   ". The books are untouched; the audit trail has each one from and to.";
    }
    view["message"] = message;
  }
  return view;
}

}  // namespace kestro::stock
