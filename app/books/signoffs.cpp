/*
 * Protects signed-off bank reconciliations from journal entries dated inside the period they
 * cover. For a draft, signOffReachedBy finds the sign-off it would reach into and signOffRefusal
 * words the answer. A person who may do the accounting can confirm the break, which
 * signOffBreakConfirmed turns into a SignOffOverride that holds for its lifetime on the current
 * thread. brokenSignOffs looks back instead, finding sign-offs that entries have since been posted
 * or re-dated under. Both lookups share one column list and one set of joins, read by signOffOf.
 */
#include "app/books/signoffs.h"

#include <set>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "base/json_args.h"

namespace kestro::books {

namespace {

// A count and not a flag, so that an inner override ending leaves an outer one in force. Each
// thread has its own, so an override never reaches work on another thread.
thread_local int overrides = 0;

// Reads columns by the aliases in SIGN_OFF_COLUMNS, so the two change together. A missing account
// or staff name becomes "", which the wording below leaves out.
SignedOffReconciliation signOffOf(const data::Row& r) {
  return {r.text("account_code"), r.optText("account_name").value_or(""), r.text("as_at"), r.text("completed_at"),
          r.optText("signed_by").value_or("")};
}

constexpr const char* SIGN_OFF_COLUMNS = "r.account_code, r.as_at, r.completed_at, a.name AS account_name, s.name AS signed_by";
// Left joins keep a sign-off whose account or staff row is gone. The closing space matters, as
// callers append their WHERE directly.
constexpr const char* SIGN_OFF_FROM =
    " FROM bank_reconciliation r LEFT JOIN account a ON a.business_id = r.business_id AND a.code = r.account_code "
    "LEFT JOIN staff s ON s.id = r.completed_by ";

}  // namespace

SignOffOverride::SignOffOverride() { ++overrides; }
SignOffOverride::~SignOffOverride() { --overrides; }
bool SignOffOverride::active() { return overrides > 0; }

std::optional<SignOffOverride> signOffBreakConfirmed(const std::optional<data::Staff>& person, const nlohmann::json& given) {
  // Both are needed: the flag in the request and the accounting permission. A missing flag counts
  // as no.
  if (args::flag(given, "confirmSignedOff").value_or(false) && data::hasPermission(person, "accounting")) {
    // Built inside the optional, so there is no temporary whose destructor would lower the count
    // early.
    return std::optional<SignOffOverride>(std::in_place);
  }
  return std::nullopt;
}

void addSignOffConfirm(nlohmann::json& view, const std::optional<data::Staff>& person) {
  view["signOffRefusalEnding"] = SIGN_OFF_REFUSAL_ENDING;
  view["confirmSignedOffLabel"] =
      data::hasPermission(person, "accounting") ? nlohmann::json(CONFIRM_SIGNED_OFF_LABEL) : nlohmann::json(nullptr);
}

std::optional<SignedOffReconciliation> signOffReachedBy(data::DbHandle& db, const std::string& businessId, const JournalDraft& draft) {
  // A set, so an account on several lines is looked up once.
  std::set<std::string> codes;
  for (const auto& l : draft.lines) codes.insert(l.account_code);
  std::optional<SignedOffReconciliation> reached;
  for (const std::string& code : codes) {
    // The sign-off day itself counts: a draft of 2026-03-31 reaches a reconciliation as at that
    // day, one of 2026-04-01 does not. The date is cut to its ten characters because the
    // comparison is of text.
    const auto r = db.queryOne(std::string("SELECT ") + SIGN_OFF_COLUMNS + SIGN_OFF_FROM +
                                   "WHERE r.business_id = ?1 AND r.account_code = ?2 AND r.completed_at IS NOT NULL "
                                   "AND r.as_at >= ?3 ORDER BY r.as_at DESC, r.completed_at DESC LIMIT 1",
                               {businessId, code, draft.date.substr(0, 10)});
    // Keeps the latest date over all the accounts, so a draft dated after it clears every one of
    // them. On a tie the first code in order stays.
    if (r && (!reached || r->text("as_at") > reached->asAt)) reached = signOffOf(*r);
  }
  return reached;
}

std::string signedOffAccount(const SignedOffReconciliation& s) {
  return s.accountCode + (s.accountName.empty() ? "" : " " + s.accountName);
}

std::string signedOffByOn(const SignedOffReconciliation& s) {
  return (s.signedOffBy.empty() ? "" : " by " + s.signedOffBy) + " on " +
         data::formatDate(data::toLocalDate(s.completedAt));
}

std::string signOffRefusal(const SignedOffReconciliation& s, const std::string& date) {
  return "This is dated " + data::formatDate(date.substr(0, 10)) + ", on or before " + data::formatDate(s.asAt) +
         ", the date the reconciliation of " + signedOffAccount(s) + " was signed off" + signedOffByOn(s) +
         ". Date it after " + data::formatDate(s.asAt) + ", or have somebody who may do the accounting confirm it, " +
         SIGN_OFF_REFUSAL_ENDING;
}

std::vector<BrokenSignOff> brokenSignOffs(data::DbHandle& db, const std::string& businessId) {
  std::vector<BrokenSignOff> out;
  // Judges only each account's latest completed sign-off. With one as at 31 March completed on 5
  // April, an entry dated 20 March counts if posted on 10 April, not if posted on 2 April. Entries
  // are counted distinct because one may have several lines on the account.
  for (const auto& r : db.query(
           std::string("SELECT ") + SIGN_OFF_COLUMNS +
               ", (SELECT COUNT(DISTINCT e.id) FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
               "JOIN account x ON x.id = l.account_id WHERE e.business_id = r.business_id AND x.code = r.account_code "
               "AND e.date <= r.as_at AND e.created_at > r.completed_at) AS entries, "
               // Entries posted before it that Data Health re-dated since, out of its period or
               // into it; those the count above holds already are not counted twice.
               "(SELECT COUNT(DISTINCT c.target_id) FROM data_correction c JOIN journal_entry e ON e.id = c.target_id "
               "JOIN journal_line l ON l.entry_id = e.id JOIN account x ON x.id = l.account_id "
               "WHERE c.business_id = r.business_id AND c.check_id = 'journal_day' AND c.target_table = "
               "'journal_entry' AND x.code = r.account_code AND c.applied_at > r.completed_at "
               "AND json_valid(c.before_json) AND json_valid(c.after_json) AND (json_extract(c.before_json, "
               "'$.date') <= r.as_at OR json_extract(c.after_json, '$.date') <= r.as_at) AND NOT (e.date <= r.as_at AND e.created_at > r.completed_at)) AS redated" + SIGN_OFF_FROM +
               "WHERE r.business_id = ?1 AND r.completed_at IS NOT NULL AND r.as_at = (SELECT MAX(q.as_at) FROM "
               "bank_reconciliation q WHERE q.business_id = r.business_id AND q.account_code = r.account_code AND "
               "q.completed_at IS NOT NULL) ORDER BY r.account_code",
           {businessId})) {
    if (r.integer("entries") > 0 || r.integer("redated") > 0) {
      out.push_back({signOffOf(r), r.integer("entries"), r.integer("redated")});
    }
  }
  return out;
}

}  // namespace kestro::books
