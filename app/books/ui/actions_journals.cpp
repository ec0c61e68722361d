// The hand-posted journals' store actions: posting one, listing them, reversing one and
// correcting one; and the opening balances a page or a desk posts through the service method
// `accounting.post`. Each works on the store's open business, whatever a page sends; a reversal
// and a correction are each one transaction, so a failure leaves no part of them. A journal is
// never edited or deleted: it is undone by an opposite entry.
#include <iostream>
#include <stdexcept>

#include "app/books/accounting_service.h"
#include "app/books/corrections.h"
#include "app/books/ledgers.h"
#include "app/books/opening_balances.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/data/permissions.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/versions.h"
#include "app/state/audit.h"
#include "app/books/ui/books_actions.h"
#include "app/state/failure_sentence.h"
#include "base/text.h"
#include "base/json_args.h"

namespace kestro::books {

using nlohmann::json;

namespace {

inline constexpr std::string_view JOURNALS_NO_BUSINESS = "No business is open.";
inline constexpr std::string_view NO_LONGER = "That entry is no longer in the books.";
inline constexpr std::string_view ONLY_MANUAL =
    "Only a manual journal is corrected here. Correct a sale, expense or payment where it was made.";
inline constexpr std::string_view ALREADY_UNDONE = "This entry was already reversed or corrected.";

json journalsRefused(std::string_view sentence) { return json{{"ok", false}, {"error", std::string(sentence)}}; }

std::optional<std::string> journalsStaffOf(const state::StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

std::optional<std::string> journalsBranchOf(const state::StoreState& st) {
  if (st.loaded().branch) return st.loaded().branch->id;
  if (st.ctx && st.ctx->existing && !st.ctx->existing->branchId.empty()) return st.ctx->existing->branchId;
  return std::nullopt;
}

// A line's amount in cents; anything that is not a whole number of cents counts as nothing,
// which the check then reports (a line of 0 and 0 does not count).
std::int64_t centsOf(const json& line, const char* key) {
  if (!line.is_object() || !line.contains(key)) return 0;
  return args::whole(line[key]).value_or(0);
}

books::ManualJournalInput inputFrom(const json& given, const std::optional<std::string>& branchId) {
  books::ManualJournalInput in;
  in.date = args::textOr(given, "date");
  in.memo = args::textOr(given, "memo");
  in.branchId = branchId;
  if (given.is_object() && given.contains("lines") && given["lines"].is_array()) {
    for (const json& l : given["lines"]) {
      if (!l.is_object()) continue;
      books::ManualJournalLine line;
      line.accountCode = base::trimmed(args::textOr(l, "accountCode"));
      line.debitMinor = centsOf(l, "debitMinor");
      line.creditMinor = centsOf(l, "creditMinor");
      line.memo = args::text(l, "memo");
      in.lines.push_back(std::move(line));
    }
  }
  return in;
}

json listedJson(const books::ListedManualJournal& j) {
  json lines = json::array();
  for (const books::ListedJournalLine& l : j.lines) {
    lines.push_back({{"code", l.code},
                     {"name", l.name},
                     {"debit", l.debit},
                     {"credit", l.credit},
                     {"memo", l.memo ? json(*l.memo) : json(nullptr)}});
  }
  return {{"id", j.id},
          {"date", j.date},
          {"memo", j.memo},
          {"staffName", j.staffName ? json(*j.staffName) : json(nullptr)},
          {"createdAt", j.createdAt},
          {"reversesId", j.reversesId ? json(*j.reversesId) : json(nullptr)},
          {"reversed", j.reversed},
          {"lines", std::move(lines)}};
}

// "<who> already reversed this entry on <when>, so it has not been reversed again."
std::string alreadyReversed(const books::ReversalInfo& r) {
  return r.staffName.value_or("Somebody else") + " already reversed this entry on " +
         data::britishDateTime(r.createdAt).value_or(r.createdAt) + ", so it has not been reversed again.";
}

// The refusal for an entry that may not be reversed or corrected here, or none. A reversal is
// never itself reversed, and only hand-posted entries are undone from this screen.
std::optional<std::string> notUndoable(books::AccountingService& books, const std::string& businessId,
                                       const std::string& entryId) {
  const auto head = books.entryHead(entryId);
  if (!head || head->businessId != businessId) return std::string(NO_LONGER);
  if (head->source != "manual") return std::string(ONLY_MANUAL);
  if (head->reversesId) return std::string(ALREADY_UNDONE);
  return std::nullopt;
}

// A journal's lines for the audit trail: "<code> <name> Dr|Cr <amount>" joined by "; ".
std::string linesText(const books::JournalDraft& d, const std::map<std::string, std::string>& names) {
  std::string out;
  for (const books::JournalDraftLine& l : d.lines) {
    if (!out.empty()) out += "; ";
    auto it = names.find(l.account_code);
    out += l.account_code + " " + (it == names.end() ? std::string() : it->second) + " " +
           (l.debit != 0 ? "Dr " + data::formatMinor(l.debit) : "Cr " + data::formatMinor(l.credit));
  }
  return out;
}

}  // namespace

// postManualJournal({date, memo, lines}) → {ok} or {ok false, error}.
json postManualJournal(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return journalsRefused(JOURNALS_NO_BUSINESS);
  const books::ManualJournalInput in = inputFrom(args::at(arguments, 0), journalsBranchOf(*st));
  if (auto problem = books::manualJournalProblem(in)) return journalsRefused(*problem);
  // Dated into a signed-off reconciliation: posted only when the person may do the accounting
  // and confirmed it, and the sign-off is then broken.
  std::optional<books::SignOffOverride> confirmed;
  if (args::flag(args::at(arguments, 0), "confirmSignedOff").value_or(false) &&
      data::hasPermission(st->currentStaff, "accounting")) {
    confirmed.emplace();
  }
  try {
    books::AccountingService(st->ctx->db()).post(books::manualJournal(in), *businessId, journalsStaffOf(*st));
  } catch (const books::AccountingError& e) {
    return journalsRefused(e.what());
  }
  return json{{"ok", true}};
}

// listManualJournals() → the 50 most recent, or an empty list without a business.
json listManualJournals(state::Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  json out = json::array();
  if (!st->ctx || !businessId) return out;
  for (const auto& j : books::AccountingService(st->ctx->db()).listManualJournals(*businessId)) {
    out.push_back(listedJson(j));
  }
  return out;
}

// reverseManualJournal(entry id, date) → {ok} or {ok false, error}, in one transaction.
json reverseManualJournal(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return journalsRefused(JOURNALS_NO_BUSINESS);
  const std::string entryId = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string date = args::textValue(args::at(arguments, 1)).value_or("");
  if (!data::isCalendarDate(date)) return journalsRefused("Give the reversal a date.");
  try {
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      books::AccountingService accounting(tx);
      if (auto why = notUndoable(accounting, *businessId, entryId)) return journalsRefused(*why);
      const auto draft = accounting.journalAsDraft(entryId);
      if (!draft) return journalsRefused(NO_LONGER);
      if (auto earlier = accounting.reversalOf(entryId)) return journalsRefused(alreadyReversed(*earlier));
      const books::JournalDraft reversal =
          books::reversalJournal(*draft, {date, "manual", "Reversal of: " + draft->memo, std::nullopt});
      accounting.postReversal(reversal, *businessId, journalsStaffOf(*st), entryId);
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    return journalsRefused(state::caughtFailure("reverseManualJournal", e));
  }
}

// correctManualJournal({entryId, reason, date, memo, lines}) → {ok, entryId, date, datedToday}
// or {ok false, error}.
json correctManualJournal(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return journalsRefused(JOURNALS_NO_BUSINESS);
  const json& given = args::at(arguments, 0);
  const std::string entryId = args::textOr(given, "entryId");
  const std::string reason = base::trimmed(args::textOr(given, "reason"));
  if (auto why = books::correctionReasonError(reason)) return journalsRefused(*why);
  const std::string today = data::localDate(store.clock().now());

  struct Done {
    std::string replacementId;
    std::string date;
    std::optional<std::string> datedToday;
    std::vector<books::FieldChange> changes;
  };
  std::optional<Done> done;
  try {
    const json answer = st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      books::AccountingService accounting(tx);
      if (auto why = notUndoable(accounting, *businessId, entryId)) return journalsRefused(*why);
      const auto original = accounting.journalAsDraft(entryId);
      if (!original) return journalsRefused(NO_LONGER);
      if (accounting.reversalOf(entryId)) return journalsRefused(ALREADY_UNDONE);

      const books::SettledForCorrection settled = books::settledForCorrection(tx, *businessId);
      const books::CorrectionDate reversalDate = books::correctionDate(original->date, today, settled);
      const std::string asked = args::textOr(given, "date");
      const books::CorrectionDate replacementDate =
          books::correctionDate(asked.empty() ? original->date : asked, today, settled);

      books::ManualJournalInput in = inputFrom(given, journalsBranchOf(*st));
      in.date = replacementDate.date;
      if (auto problem = books::manualJournalProblem(in)) return journalsRefused(*problem);
      const books::JournalDraft replacement = books::manualJournal(in);

      const books::JournalDraft reversal = books::reversalJournal(
          *original, {reversalDate.date, "manual", "Corrected: " + original->memo + " (" + reason + ")", std::nullopt});
      accounting.postReversal(reversal, *businessId, journalsStaffOf(*st), entryId);
      const std::string replacementId = accounting.post(replacement, *businessId, journalsStaffOf(*st));
      accounting.linkJournalCorrection(entryId, replacementId);

      std::map<std::string, std::string> names;
      for (const books::Account& a : accounting.listAccounts(*businessId)) names[a.code] = a.name;
      done = Done{replacementId, replacement.date, reversalDate.why ? reversalDate.why : replacementDate.why,
                  books::fieldChanges({{"Date", original->date, replacement.date},
                                       {"Memo", original->memo, replacement.memo},
                                       {"Lines", linesText(*original, names), linesText(replacement, names)}})};
      return json{{"ok", true}};
    });
    if (!done) return answer;
  } catch (const std::exception& e) {
    return journalsRefused(state::caughtFailure("correctManualJournal", e));
  }

  state::LegacyAuditEntry entry;
  entry.action = "correctManualJournal";
  entry.entity = "journal_entry";
  entry.entityId = entryId;
  entry.detail = "Corrected a journal: \"" + reason + "\". Reversed and posted again" +
                 (done->datedToday ? ", dated today" : "") + ".";
  for (const books::FieldChange& c : done->changes) entry.changes.push_back({c.field, c.from, c.to});
  state::writeLegacyAudit(st->ctx, businessId, journalsStaffOf(*st), entry, store.clock());
  std::string message = "Corrected: the original is reversed and this posted in its place, dated " + done->date + ".";
  if (done->datedToday) message += " " + *done->datedToday;
  return json{{"ok", true},
              {"message", std::move(message)},
              {"entryId", done->replacementId},
              {"date", done->date},
              {"datedToday", done->datedToday ? json(*done->datedToday) : json(nullptr)}};
}
namespace {

// The readers of the opening balances' JSON form, as the service methods read their arguments.
const json& openingArg(const json& args, std::size_t i) {
  static const json none;
  return i < args.size() ? args[i] : none;
}

std::optional<std::string> openingText(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> openingInt(const json& object, const char* key) {
  if (object.is_object() && object.contains(key)) return args::whole(object[key]);
  return std::nullopt;
}

std::string openingBusinessOf(const state::StoreState& st) {
  if (auto id = st.businessId()) return *id;
  throw std::runtime_error("No business is open.");
}

}  // namespace

json postOpeningBalances(data::DbHandle& db, const json& args, const state::StoreState& st) {
  // Reached from a page or a desk only for opening balances; every other journal has its
  // own action with its own checks. Posted in the store's business and branch, by whoever
  // is logged in.
  const json& d = openingArg(args, 0);
  books::JournalDraft given;
  given.date = openingText(d, "date").value_or("");
  given.source = openingText(d, "source").value_or("");
  if (d.is_object() && d.contains("lines") && d["lines"].is_array()) {
    for (const json& l : d["lines"]) {
      books::JournalDraftLine line;
      line.account_code = openingText(l, "account_code").value_or("");
      line.debit = openingInt(l, "debit").value_or(0);
      line.credit = openingInt(l, "credit").value_or(0);
      given.lines.push_back(std::move(line));
    }
  }
  std::optional<std::string> branch;
  if (st.loaded().branch) branch = st.loaded().branch->id;
  const books::JournalDraft draft = books::openingDraftFromOutside(given, branch);
  const std::string businessId = openingBusinessOf(st);
  const std::optional<std::string> staff =
      st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
  const json& parties = openingArg(args, 1);
  // Money in the bank as at a day on or before a signed-off reconciliation: posted only when
  // confirmed by somebody who may do the accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st.currentStaff, d);
  if (!parties.is_object()) return json(books::AccountingService(db).post(draft, businessId, staff));
  // What customers and suppliers owed, given per party: every one of them this business's own,
  // the lists adding up to their figures, and all of it posted together or none of it.
  return db.transaction([&](data::DbHandle& tx) -> json {
    const auto listOf = [&](const char* key, bool customers) {
      std::vector<books::OpeningPartyAmount> out;
      if (!parties.contains(key) || !parties[key].is_array()) return out;
      for (const json& p : parties[key]) {
        const std::string id = openingText(p, "partyId").value_or("");
        const auto row = tx.queryOne(customers ? "SELECT name FROM customer WHERE id = ?1 AND business_id = ?2"
                                               : "SELECT name FROM supplier WHERE id = ?1 AND business_id = ?2",
                                     {id, businessId});
        if (!row) {
          throw books::AccountingError(customers ? "A customer listed could not be found."
                                                 : "A supplier listed could not be found.");
        }
        out.push_back({id, row->text("name"), openingInt(p, "amountMinor").value_or(0)});
      }
      return out;
    };
    const auto customers = listOf("customers", true);
    const auto suppliers = listOf("suppliers", false);
    books::AccountingService accounting(tx);
    const std::string base = books::LedgersService(tx).baseCurrency(businessId);
    json first = nullptr;
    for (const books::JournalDraft& d : books::openingDraftsWithParties(draft, customers, suppliers, base)) {
      const std::string id = accounting.post(d, businessId, staff);
      if (first.is_null()) first = id;
    }
    return first;
  });
}

}  // namespace kestro::books
