// The Opening Balances screen: six asset and two liability figures typed in the base currency,
// what customers owe and what is owed to suppliers optionally listed per party, their totals,
// the capital they leave, the warning once anything is on Owner's Capital, and the journal they
// make with the lists beside it, ready for the books' posting path.
#include <algorithm>
#include <map>

#include "app/books/accounting_service.h"
#include "app/books/opening_balances.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/screen_support.h"
#include "app/data/money.h"

namespace kestro::books::screens {

using nlohmann::json;

// Reads the typed figures into debits and credits, then the lists per party, and only then decides
// whether posting is allowed and builds the draft. The steps share anyProblem and anyFigure, so
// whatever can raise a problem has to run before mayPost and the draft are set.
json openingView(const state::StoreState& st, const json& args) {
  const std::string base = baseCurrencyOf(st);
  std::string date = screenText(args, "date");
  // Anything that is not a real calendar date, including an empty field, is replaced by today.
  if (!data::isCalendarDate(date)) date = screenToday(st);
  json view{{"title", "Opening Balances"},
            {"hint",
             "What the business already holds before the till starts recording. The difference between assets and "
             "liabilities is posted to Owner's Capital. Enter this once, when you start using Kestro POS, or at the "
             "beginning of a financial year."},
            {"warning", nullptr},
            {"dateLabel", "As at date"},
            {"date", date},
            {"amountLabel", "Amount (" + base + ")"},
            {"amountPlaceholder", "0.00"},
            {"postLabel", "Post opening balances"},
            {"doneText", "Opening balances posted"}};
  const auto businessId = st.businessId();
  std::map<std::string, std::string> names;
  if (st.ctx && businessId) {
    AccountingService books(st.ctx->db());
    for (const Account& a : books.listAccounts(*businessId)) names[a.code] = a.name;
    // Opening stock typed on a product is posted by itself, as an opening entry naming the product.
    const auto ownLines = st.ctx->db().queryOne(
        "SELECT SUM(CASE WHEN e.source = 'opening' AND e.source_id IS NOT NULL AND substr(e.source_id, 1, 9) "
        "NOT IN ('customer:', 'supplier:') THEN 0 ELSE 1 END) AS others, "
        "COUNT(*) AS n FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
        "JOIN account a ON a.id = l.account_id WHERE a.business_id = ?1 AND a.code = '3000'",
        {*businessId});
    const std::int64_t lines = ownLines ? ownLines->integer("n") : 0;
    // SUM over no rows is NULL rather than zero, so an untouched account needs the fallback.
    const std::int64_t others = ownLines ? ownLines->optInteger("others").value_or(0) : 0;
    // The general warning takes precedence. The stock warning appears when there are lines and
    // every one of them came from opening stock.
    if (others > 0) {
      view["warning"] = "Opening balances have already been posted for this business. Entering them again adds a "
                        "further entry rather than replacing the first - only do this if you are correcting or topping "
                        "up a figure.";
    } else if (lines > 0) {
      view["warning"] = "The opening stock typed on products is already in Inventory, against Owner's Capital. Leave "
                        "it out of the stock figure here, or it is counted twice.";
    }
  }
  const json& figures = screenObject(args, "figures");
  OpeningBalancesInput in;
  in.date = date;
  bool anyProblem = false;
  bool anyFigure = false;
  // Builds one side of the screen and, in the same pass, fills that side of the journal input.
  // Zero figures are shown but not added to the side, so the journal input holds no empty lines.
  const auto table = [&](const auto& codes, const char* heading, const char* totalLabel,
                         std::vector<OpeningBalanceLine>& side) {
    json rows = json::array();
    std::int64_t total = 0;
    for (std::string_view code : codes) {
      const std::string c(code);
      const std::string typed = screenText(figures, c.c_str());
      const data::TypedReading r = typedAmount(typed, true);
      auto it = names.find(c);
      // Without a known name, as when no business is open, the row is labelled with the bare code.
      json row{{"code", c}, {"label", it == names.end() ? c : c + " - " + it->second}, {"typed", typed}};
      // An unreadable figure keeps its typed text and message, adds nothing to the total, and
      // blocks posting through anyProblem.
      if (!r) {
        row["problem"] = r.error;
        anyProblem = true;
      } else if (*r.value != 0) {
        total += *r.value;
        anyFigure = true;
        side.push_back({c, *r.value});
      }
      rows.push_back(std::move(row));
    }
    // The total is kept as a number beside its text because the readout further down calculates
    // with it.
    return json{{"heading", heading},
                {"rows", std::move(rows)},
                {"totalLabel", totalLabel},
                {"total", data::formatMinor(total)},
                {"totalMinor", total}};
  };
  json assets = table(OPENING_ASSET_ACCOUNTS, "Assets you hold", "Total assets", in.debits);
  json liabilities = table(OPENING_LIABILITY_ACCOUNTS, "What you owe", "Total liabilities", in.credits);

  // What customers owe and what is owed to suppliers may be listed per party, so that their
  // accounts and the ageing agree with the books from the first day.
  const json& lists = screenObject(args, "lists");
  json parties = json::object();
  // Checks one side's list and hangs it on the matching row: 1100 for customers, 2000 for
  // suppliers. It reads the figures collected by table, so it must run after it.
  const auto partyList = [&](json& side, const std::vector<OpeningBalanceLine>& figuresOfSide, bool customers) {
    const std::string code = customers ? "1100" : "2000";
    // Stays zero when the account's figure is blank or zero, since such figures are not in the
    // side.
    std::int64_t figure = 0;
    for (const OpeningBalanceLine& l : figuresOfSide) {
      if (l.account_code == code) figure = l.amount;
    }
    std::vector<std::pair<std::string, std::string>> known;  // id, name
    if (st.ctx && businessId) {
      // A party whose active column is NULL counts as active. Inactive parties are not fetched, so
      // a row naming one is treated as having no party chosen.
      for (const auto& r : st.ctx->db().query(customers ? "SELECT id, name FROM customer WHERE business_id = ?1 AND "
                                                          "COALESCE(active, 1) = 1 ORDER BY name, id"
                                                        : "SELECT id, name FROM supplier WHERE business_id = ?1 AND "
                                                          "COALESCE(active, 1) = 1 ORDER BY name, id",
                                              {*businessId})) {
        known.emplace_back(r.text("id"), r.text("name"));
      }
    }
    json options = json::array({{{"value", ""}, {"label", customers ? "Choose a customer" : "Choose a supplier"}}});
    for (const auto& [id, name] : known) options.push_back({{"value", id}, {"label", name}});
    json rows = json::array();
    json send = json::array();
    std::int64_t listed = 0;
    std::vector<std::string> seen;
    std::size_t n = 0;
    // The conditional yields a temporary copy, and binding it to a const reference keeps it alive
    // for the loop below. The contains test guards the lookup, as a const json cannot add a
    // missing key.
    const json& given =
        lists.is_object() && lists.contains(code) && lists[code].is_array() ? lists[code] : json::array();
    for (const json& g : given) {
      ++n;
      const std::string partyId = screenText(g, "partyId");
      const std::string typed = screenText(g, "amount");
      json row{{"partyId", partyId}, {"typed", typed}, {"problem", nullptr}};
      const auto found = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == partyId; });
      const data::TypedReading r = typedAmount(typed, true);
      std::string problem;
      // The order matters: the party's name is used only once found, and the amount only once it
      // could be read. The empty choice in the options matches no party, so it ends here too.
      if (found == known.end()) {
        problem = customers ? "Choose the customer." : "Choose the supplier.";
      } else if (std::find(seen.begin(), seen.end(), partyId) != seen.end()) {
        problem = found->second + " is listed twice. Give each one amount.";
      } else if (!r) {
        problem = r.error;
      } else if (*r.value == 0) {
        problem = customers ? "Enter what they owe." : "Enter what is owed to them.";
      }
      if (!problem.empty()) {
        row["problem"] = problem;
        anyProblem = true;
      } else {
        // Only accepted rows are remembered. If a party's first row has a bad amount, its second
        // row is not called a duplicate, but the first still holds back the post.
        seen.push_back(partyId);
        listed += *r.value;
        send.push_back({{"partyId", partyId}, {"amountMinor", *r.value}});
      }
      rows.push_back(std::move(row));
    }
    json list{{"openLabel", customers ? "List it per customer" : "List it per supplier"},
              {"addLabel", customers ? "+ Add a customer" : "+ Add a supplier"},
              {"removeLabel", "Remove"},
              {"partyLabel", customers ? "Customer" : "Supplier"},
              {"amountLabel", customers ? "Owes" : "Owed to them"},
              {"hint", customers ? "Each amount becomes an open item on the customer's account, so their "
                                   "statement, the ageing and the books agree."
                                 : "Each amount becomes an open item on the supplier's account, so the ageing "
                                   "and the books agree."},
              {"options", std::move(options)},
              {"rows", std::move(rows)},
              {"total", data::formatMoney(listed, base)},
              {"problem", nullptr}};
    if (n > 0) {
      // The list's total is set against the account's figure only when every row was accepted.
      // With three rows and one lacking an amount, n is 3 and send holds 2, so that row's message
      // stands alone instead of being joined by one about the total.
      if (auto problem = openingListProblem(customers, listed, figure, base); problem && send.size() == n) {
        list["problem"] = *problem;
        anyProblem = true;
      }
      // An account with no rows listed gets no key here, so an unused list differs from one that
      // was filled in.
      parties[customers ? "customers" : "suppliers"] = std::move(send);
    }
    for (json& row : side["rows"]) {
      if (row["code"] == code) row["list"] = std::move(list);
    }
  };
  // Both calls must come before the tables are moved into the view, because they write the lists
  // into the tables' rows.
  partyList(assets, in.debits, true);
  partyList(liabilities, in.credits, false);
  const std::int64_t a = assets["totalMinor"];
  const std::int64_t l = liabilities["totalMinor"];
  view["assets"] = std::move(assets);
  view["liabilities"] = std::move(liabilities);
  // Capital is assets less liabilities: 500000 and 120000 in minor units leave 380000. It goes
  // negative when more is owed than held.
  view["readout"] = json::array({{{"label", "Assets"}, {"value", data::formatMoney(a, base)}},
                                 {{"label", "Less liabilities"}, {"value", data::formatMoney(l, base)}},
                                 {{"label", "Owner's Capital"}, {"value", data::formatMoney(a - l, base)}}});
  // Posting needs at least one figure other than zero, no problem in figures or lists, and an open
  // business. The draft below does not depend on the business.
  view["mayPost"] = anyFigure && !anyProblem && st.ctx && businessId;
  json draft = nullptr;
  if (anyFigure && !anyProblem) {
    const JournalDraft d = openingBalancesJournal(in);
    json lines = json::array();
    for (const JournalDraftLine& line : d.lines) {
      lines.push_back({{"account_code", line.account_code},
                       {"debit", line.debit},
                       {"credit", line.credit},
                       {"memo", line.memo ? json(*line.memo) : json(nullptr)}});
    }
    draft = {{"date", d.date}, {"memo", d.memo}, {"source", d.source}, {"lines", std::move(lines)}};
  }
  view["draft"] = std::move(draft);
  // Dated on or before a signed-off bank reconciliation, the post is refused with a sentence
  // ending so; a person who may do the accounting may then confirm it.
  addSignOffConfirm(view, st.currentStaff);
  // Null, not an empty object, says that nothing was listed per party.
  view["parties"] = parties.empty() ? json(nullptr) : std::move(parties);
  return view;
}

}  // namespace kestro::books::screens
