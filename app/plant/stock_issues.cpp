/*
 * Moves stock between a branch's shelves and a contract: out on an issue note, back on a return
 * note, each with lines, layer movements and a journal. Both entry points check their input first,
 * returning at the first refusal, then take a number and do the writes in one savepoint. There the
 * layers answer each line's cost, the costs add up to the total, and the total becomes a two-sided
 * journal. The note is inserted last because it carries the id of the journal entry. Refusals come
 * back as a sentence in the result; other database errors leave as exceptions.
 */
#include "app/plant/stock_issues.h"

#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/journal_draft.h"
#include "app/data/ids.h"
#include "app/data/quantity.h"
#include "app/plant/equipment.h"
#include "app/plant/jobs_service.h"
#include "app/stock/stock_layers.h"
#include "base/text.h"

namespace kestro::plant {

namespace {

using data::Row;

// SQLite keeps the primary code in the low byte of an extended one, so a unique clash, 2067 = 8 *
// 256 + 19, has this as its primary code.
constexpr int ISSUE_CONSTRAINT_CODE = 19;  // SQLITE_CONSTRAINT
constexpr const char* ISSUE_GONE = "That issue note could no longer be found.";

// Text of nothing but spaces becomes null, so an optional field on the note is either absent or
// has something to read.
OptText issueText(std::string_view text) {
  std::string t = base::trimmed(text);
  if (t.empty()) return std::nullopt;
  return t;
}

// A missing business row and a null column both reach stock::costingMethod as empty text, so the
// fallback method is decided there and not here.
std::string issueCostingMethod(data::DbHandle& tx, const std::string& businessId) {
  const auto r = tx.queryOne("SELECT costing_method FROM business WHERE id = ?1", {businessId});
  return std::string(stock::costingMethod(r ? r->optText("costing_method").value_or("") : ""));
}

struct IssuedProduct {
  std::string name;
  std::string unit;
  std::int64_t costPrice = 0;
};

// The business id is part of the lookup, so another business's product answers null just as an
// unknown one does. A null unit reads as "each", which lets the product pass the service check,
// and a null cost price reads as 0.
std::optional<IssuedProduct> issuedProductOf(data::DbHandle& tx, const std::string& businessId, const std::string& id) {
  const auto r = tx.queryOne("SELECT name, unit, cost_price FROM product WHERE id = ?1 AND business_id = ?2",
                             {id, businessId});
  if (!r) return std::nullopt;
  return IssuedProduct{r->text("name"), r->optText("unit").value_or("each"), r->optInteger("cost_price").value_or(0)};
}

// The number was taken inside this transaction, which holds the write lock, so a clash on the
// unique index can only be a note written at the same moment by another till on the same file.
std::string issueNumberClash(const std::string& number) {
  return number + " was taken by another note at the same moment. Issue it again.";
}

// Runs the writes as one savepoint inside the caller's transaction: a refusal found part-way
// (a number taken at the same moment, a posting the books refuse) takes back the layer draws too.
struct IssueUndone {
  std::string sentence;
};
// The refusal has to be thrown, not just returned, because leaving by an exception is what makes
// the savepoint roll back. Only IssueUndone is turned back into a sentence; anything else passes
// through to the caller's transaction.
OptText issueAllOrNothing(data::DbHandle& tx, const std::function<OptText(data::DbHandle&)>& writes) {
  try {
    tx.transaction([&](data::DbHandle& sp) {
      if (OptText refusal = writes(sp)) throw IssueUndone{*refusal};
    });
  } catch (const IssueUndone& u) {
    return u.sentence;
  }
  return std::nullopt;
}

// Posts the journal, or answers the books' refusal; a number clash on the note answers its sentence.
OptText postAndInsertIssue(data::DbHandle& sp, const PlantScope& scope, StockIssue& note,
                      const std::vector<StockIssueLine>& lines, const std::optional<books::JournalDraft>& journal) {
  // Without a journal the note is still inserted, with its entryId left unset.
  if (journal) {
    try {
      books::assertBalanced(*journal);
      // Must come before insertIssue, which stores the entry id with the note.
      note.entryId = books::AccountingService(sp).post(*journal, scope.businessId, scope.staffId);
    } catch (const books::AccountingError& e) {
      return std::string(e.what());
    }
  }
  try {
    JobsService(sp).insertIssue(note, lines, scope.staffId);
  } catch (const data::SqlError& e) {
    // Any other database error is thrown on, so that it is not reported to the user as a taken
    // number.
    if (e.primaryCode() != ISSUE_CONSTRAINT_CODE) throw;
    return issueNumberClash(note.number);
  }
  return std::nullopt;
}

StockIssueResult issueDone(const StockIssue& note, std::int64_t cost) {
  StockIssueResult r;
  r.ok = true;
  r.id = note.id;
  r.number = note.number;
  r.costMinor = cost;
  return r;
}

}  // namespace

// Each check returns at once, before a number is taken or a layer drawn, so a refused issue has
// nothing to undo. Only refusals found inside the savepoint need the rollback.
StockIssueResult createStockIssue(data::DbHandle& tx, const PlantScope& scope, const StockIssueInput& in) {
  if (!scope.branchId) return StockIssueResult::refused("Stock is issued from a branch's shelves; this till has none.");
  const std::string& branch = *scope.branchId;
  // An empty id skips the query and ends in the same refusal as an id this business does not have.
  const auto contract = in.contractId.empty()
                            ? std::nullopt
                            : tx.queryOne("SELECT number, status FROM contract WHERE id = ?1 AND business_id = ?2",
                                          {in.contractId, scope.businessId});
  if (!contract) return StockIssueResult::refused("Choose the contract it is for.");
  // A null status reads as empty text and so counts as open.
  const std::string status = contract->optText("status").value_or("");
  if (status == "final" || status == "cancelled") return StockIssueResult::refused("That contract is closed.");
  if (!isIsoDay(in.date)) return StockIssueResult::refused("Give the date it was issued.");
  if (in.lines.empty()) return StockIssueResult::refused("Add what is going to the job.");

  stock::StockLayerService layers(tx);
  // Runs parallel to in.lines: each pass below either adds one product or returns, so products[i]
  // belongs to in.lines[i] when the savepoint reads it.
  std::vector<IssuedProduct> products;
  std::set<std::string> seen;
  for (const StockIssueLineInput& l : in.lines) {
    const auto p = l.productId.empty() ? std::nullopt : issuedProductOf(tx, scope.businessId, l.productId);
    if (!p) return StockIssueResult::refused("That product could no longer be found.");
    if (p->unit == "service") return StockIssueResult::refused(p->name + " is a service, not stock.");
    // Each line is compared with the shelves on its own, so a product given twice could overdraw:
    // with 5 on hand, two lines of 3 would both pass and ask for 6.
    if (!seen.insert(l.productId).second) {
      return StockIssueResult::refused(p->name + " is on the note twice. Put the whole quantity on one line.");
    }
    if (!l.qtyMilli.given || !l.qtyMilli.whole || l.qtyMilli.value <= 0) {
      return StockIssueResult::refused(p->name + ": say how many.");
    }
    // Counts this branch's layers only; stock at another branch does not help.
    const std::int64_t held = layers.quantityHeld(l.productId, branch);
    if (l.qtyMilli.value > held) {
      return StockIssueResult::refused(p->name + ": only " + data::formatQty(held) + " on hand. Receive the stock first.");
    }
    products.push_back(*p);
  }

  const std::string method = issueCostingMethod(tx, scope.businessId);
  StockIssue note;
  note.id = data::newId();
  note.businessId = scope.businessId;
  note.branchId = branch;
  note.number = JobsService(tx).nextIssueNumber(scope.businessId);
  note.kind = "issue";
  note.contractId = in.contractId;
  note.billNo = in.billNo;
  note.issuedOn = in.date;
  note.collectedBy = issueText(in.collectedBy);
  note.notes = issueText(in.notes);
  // Filled inside the savepoint through the lambda's reference, and read afterwards only when
  // nothing was refused.
  std::int64_t total = 0;
  const OptText refused = issueAllOrNothing(tx, [&](data::DbHandle& sp) -> OptText {
    stock::StockLayerService draw(sp);
    std::vector<StockIssueLine> lines;
    for (std::size_t i = 0; i < in.lines.size(); ++i) {
      StockIssueLine line;
      line.id = data::newId();
      line.issueId = note.id;
      line.productId = in.lines[i].productId;
      line.qtyMilli = in.lines[i].qtyMilli.value;
      // The draw is filed under the new line's id. returnStockIssue builds the same key from that
      // id to find these layers again, so the key must not change between the two.
      line.costMinor = draw.consumeForSaleLine(stock::issueKey(line.id), line.productId, branch, line.qtyMilli,
                                               method, products[i].costPrice);
      // Follows the draw so that the product's quantity is brought into step with the layers as
      // they now stand.
      draw.syncQuantity(line.productId, branch);
      total += line.costMinor;
      lines.push_back(std::move(line));
    }
    std::optional<books::JournalDraft> journal;
    // Stock that cost nothing still leaves the shelves and gets its note; there is just no value
    // to post.
    if (total > 0) {
      const std::string contractNo = contract->text("number");
      books::JournalDraft j;
      j.date = in.date;
      j.memo = note.number + ": stock to " + contractNo;
      j.source = "contract";
      j.source_id = note.id;
      j.branch_id = branch;
      // For contract C-12 and bill 3 this reads "C-12, Bill 3"; without a bill it is the contract
      // number alone.
      const std::string jobMemo = contractNo + (in.billNo ? ", Bill " + std::to_string(*in.billNo) : "");
      j.lines.push_back(books::debitLine(std::string(books::SYSTEM_ACCOUNTS.CONTRACT_MATERIALS), total, jobMemo));
      j.lines.push_back(
          books::creditLine(std::string(books::SYSTEM_ACCOUNTS.INVENTORY), total, "Issued to a job, at cost"));
      journal = std::move(j);
    }
    return postAndInsertIssue(sp, scope, note, lines, journal);
  });
  if (refused) return StockIssueResult::refused(*refused);
  return issueDone(note, total);
}

// Works out what is still on the job for each line of the issue, refuses anything beyond that,
// then writes the mirror image of the issue. Nothing in this function looks at the contract's
// status.
StockIssueResult returnStockIssue(data::DbHandle& tx, const PlantScope& scope, const std::string& issueId,
                                  const StockReturnInput& in) {
  JobsService jobs(tx);
  std::optional<StockIssue> issue;
  if (scope.branchId && !issueId.empty()) {
    for (StockIssue& s : jobs.issues(scope.businessId)) {
      // The kind is checked too, so a return note cannot itself be returned.
      if (s.id == issueId && s.kind == "issue") issue = std::move(s);
    }
  }
  if (!issue) return StockIssueResult::refused(ISSUE_GONE);
  // The stock goes back onto the layers the issue drew on, so onto that branch's shelves.
  const std::string branch = issue->branchId.value_or(*scope.branchId);
  // Days as YYYY-MM-DD text sort in calendar order, so a plain string comparison works once the
  // shape has been checked.
  if (!isIsoDay(in.date) || in.date < issue->issuedOn) {
    return StockIssueResult::refused("Give the date it came back, on or after it was issued.");
  }
  std::vector<const StockReturnLineInput*> given;
  for (const StockReturnLineInput& l : in.lines) {
    // Empty boxes and zeros are dropped as nothing returned. A figure that is not whole is kept,
    // so that it is refused below and not silently ignored.
    if (l.qtyMilli.given && (!l.qtyMilli.whole || l.qtyMilli.value > 0)) given.push_back(&l);
  }
  if (given.empty()) return StockIssueResult::refused("Say what came back.");

  // What went on each line of the issue, and what has come back of it on earlier returns.
  std::map<std::string, StockIssueLine> issued;
  // Keyed by the issue line's id, as are issued and asked.
  std::map<std::string, std::int64_t> back;
  std::set<std::string> returnsOfIt;
  for (const StockIssue& s : jobs.issues(scope.businessId)) {
    // Return lines name their own note and not the issue, so the notes of earlier returns are
    // gathered first and their lines matched against them.
    if (s.kind == "return" && s.returnOf == issue->id) returnsOfIt.insert(s.id);
  }
  for (const StockIssueLine& l : jobs.issueLines(scope.businessId)) {
    if (l.issueId == issue->id) issued[l.id] = l;
    if (returnsOfIt.contains(l.issueId) && l.returnOf) back[*l.returnOf] += l.qtyMilli;
  }
  std::map<std::string, std::int64_t> asked;  // two boxes for one line count together
  for (const StockReturnLineInput* l : given) {
    const auto line = issued.find(l->issueLineId);
    if (line == issued.end()) return StockIssueResult::refused("Something on the return was not on the issue.");
    // With 10 issued, 4 back earlier and 3 in a box above, 3 are left. A key not yet in either map
    // starts at 0.
    const std::int64_t left = line->second.qtyMilli - back[line->first] - asked[line->first];
    if (!l->qtyMilli.whole || l->qtyMilli.value > left) {
      return StockIssueResult::refused("No more can come back than went: " + data::formatQty(left) +
                                       " still on the job.");
    }
    asked[line->first] += l->qtyMilli.value;
  }

  StockIssue note;
  note.id = data::newId();
  note.businessId = scope.businessId;
  note.branchId = branch;
  note.number = jobs.nextIssueNumber(scope.businessId);
  note.kind = "return";
  // Copied from the issue and not asked for, so the return credits the same job the issue charged.
  note.contractId = issue->contractId;
  note.billNo = issue->billNo;
  note.issuedOn = in.date;
  note.notes = "Back from " + issue->number;
  note.returnOf = issue->id;
  std::int64_t total = 0;
  const OptText refused = issueAllOrNothing(tx, [&](data::DbHandle& sp) -> OptText {
    stock::StockLayerService layers(sp);
    std::vector<StockIssueLine> lines;
    for (const StockReturnLineInput* l : given) {
      // Cannot throw: each given line was found in this map during the checks.
      const StockIssueLine& from = issued.at(l->issueLineId);
      StockIssueLine line;
      line.id = data::newId();
      line.issueId = note.id;
      line.productId = from.productId;
      line.qtyMilli = l->qtyMilli.value;
      // The value is what the layers restore for this quantity, so the posting below follows the
      // cost the stock went out at and not today's cost price.
      line.costMinor = layers.restoreQtyForSaleLine(stock::issueKey(from.id), line.qtyMilli);
      line.returnOf = from.id;
      layers.syncQuantity(line.productId, branch);
      total += line.costMinor;
      lines.push_back(std::move(line));
    }
    std::optional<books::JournalDraft> journal;
    if (total > 0) {
      books::JournalDraft j;
      j.date = in.date;
      j.memo = note.number + ": stock back from the job, " + issue->number;
      j.source = "contract";
      j.source_id = note.id;
      j.branch_id = branch;
      j.lines.push_back(books::debitLine(std::string(books::SYSTEM_ACCOUNTS.INVENTORY), total,
                                         "Back from a job, at the cost it left at"));
      j.lines.push_back(
          books::creditLine(std::string(books::SYSTEM_ACCOUNTS.CONTRACT_MATERIALS), total, "Returned unused"));
      journal = std::move(j);
    }
    return postAndInsertIssue(sp, scope, note, lines, journal);
  });
  if (refused) return StockIssueResult::refused(*refused);
  return issueDone(note, total);
}

}  // namespace kestro::plant
