// What the Bank Reconciliation screen and the bank's service methods share: a statement file
// read as the page hands it (bytes as base64, or pasted text), and one statement's working as
// loaded from the books. Both are worked on the store's own business only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/books/accounting_service.h"
#include "app/books/bank_rec.h"
#include "app/state/state.h"

namespace kestro::books {

// A statement file as the import panel holds it: {text, fileBase64, filename, dateOrder,
// closing}. The file's bytes win over the text when both are given.
struct StatementReading {
  books::ParsedStatement parsed;
  std::optional<std::string> filename;
  bool given = false;  // something was chosen or pasted
  // The closing balance to import: typed, else read; none when neither (with `closingProblem`
  // when the typed figure cannot be read).
  std::optional<std::int64_t> closingMinor;
  std::optional<std::string> closingProblem;
};
StatementReading readStatementInput(const nlohmann::json& input);

// A statement of the store's business, or throws BankRecError "That statement is no longer
// here." (so a desk cannot reach another business's statement).
books::BankStatementView ownStatement(books::BankRecService& bankRec, const std::string& businessId,
                                      const std::string& id);

// One statement's working, loaded as the screen shows it.
struct StatementWorking {
  books::BankStatementView statement;
  std::string asAt;  // the statement's last date, or today
  std::vector<books::BankStatementLine> lines;
  std::vector<books::BookLine> bookLines;
  std::int64_t ledgerBalanceMinor = 0;
  std::vector<books::BankMatch> matches;
  std::set<std::string> matchedLineIds;   // lines of this statement with a match
  std::set<std::string> matchedEntryIds;  // entries matched on any statement of the account
  books::ReconciliationSummary summary;
};
StatementWorking loadStatementWorking(books::BankRecService& bankRec, const std::string& businessId,
                                      const books::BankStatementView& statement, const std::string& today);

// What the business owes on each liability account, as the amounts owed read the books today.
std::map<std::string, std::int64_t> owedByAccount(books::AccountingService& accounting, const state::StoreState& state,
                                                  const std::string& today);

}  // namespace kestro::books
