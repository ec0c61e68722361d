// Signed-off bank reconciliations and what later postings do to them. A reconciliation signed
// off to a date says the account's book balance on that date is settled: an entry dated on or
// before it to that account is refused, unless somebody who may do the accounting confirms it,
// which breaks the sign-off. A broken sign-off is known from the entries themselves (posted
// after the sign-off, dated on or before its date) and from the corrections log (an entry
// re-dated after the sign-off from or to such a date), so nothing is stored to mark it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/books/journal_draft.h"
#include "app/data/database.h"
#include "app/data/permissions.h"

namespace kestro::books {

struct SignedOffReconciliation {
  std::string accountCode;
  std::string accountName;
  std::string asAt;         // "YYYY-MM-DD"
  std::string completedAt;  // the ISO instant it was signed off
  std::string signedOffBy;  // the person's name; empty when unknown
};

// The latest sign-off that an entry dated `date` to one of the draft's accounts would reach
// back into; none when it reaches into none.
std::optional<SignedOffReconciliation> signOffReachedBy(data::DbHandle& db, const std::string& businessId,
                                                        const JournalDraft& draft);
// The refusal of such an entry, naming the sign-off. It ends with SIGN_OFF_REFUSAL_ENDING, which
// is how a page knows to offer CONFIRM_SIGNED_OFF_LABEL to a person who may do the accounting.
// "<code> <name>" of the account a reconciliation was signed off on.
std::string signedOffAccount(const SignedOffReconciliation& s);
// " by <person> on <day>", without the person when none was kept.
std::string signedOffByOn(const SignedOffReconciliation& s);
std::string signOffRefusal(const SignedOffReconciliation& s, const std::string& date);
inline constexpr const char* SIGN_OFF_REFUSAL_ENDING = "which breaks that sign-off.";
inline constexpr const char* CONFIRM_SIGNED_OFF_LABEL = "Confirm it and break the sign-off";

// While one of these lives on a thread, postings on that thread may reach into a signed-off
// reconciliation: the caller has checked that its person holds `accounting` and confirmed.
class SignOffOverride {
 public:
  SignOffOverride();
  ~SignOffOverride();
  SignOffOverride(const SignOffOverride&) = delete;
  SignOffOverride& operator=(const SignOffOverride&) = delete;
  static bool active();
};

// An override for an action's postings while it lives: only when the page asked
// (`confirmSignedOff` true in `given`) and the person holds `accounting`, whatever else was sent.
std::optional<SignOffOverride> signOffBreakConfirmed(const std::optional<data::Staff>& person,
                                                     const nlohmann::json& given);
// Puts signOffRefusalEnding and confirmSignedOffLabel on a screen's view; the label is null for a
// person who may not confirm, so the page offers nothing.
void addSignOffConfirm(nlohmann::json& view, const std::optional<data::Staff>& person);

struct BrokenSignOff {
  SignedOffReconciliation signOff;
  std::int64_t entries = 0;  // posted since, dated on or before it
  std::int64_t redated = 0;  // posted before it, re-dated since from or to a day on or before it
};
// Each account's latest sign-off that entries have reached back into since.
std::vector<BrokenSignOff> brokenSignOffs(data::DbHandle& db, const std::string& businessId);

}  // namespace kestro::books
