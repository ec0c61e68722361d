/*
 * Turns a contract's stored valuations and their measured lines into certificate figures and
 * balancing journal drafts, and reads and writes the rows behind them. loadFiguresBasis gathers
 * the worked bill and the variations once, figuresOf then picks the earlier certificates and the
 * advance terms for one valuation, and certificateTotals does the arithmetic. Figures run from the
 * start of the contract, so what is due now is the net to date less the net frozen on the last
 * certified interim. That makes the frozen columns an input to each later certificate, not just a
 * record. The journal builders only return drafts, and the caller has to post them.
 */
#include "app/contracting/valuations.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/contracting/boq_service.h"
#include "app/data/ids.h"
#include "app/data/rounding.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// Ends in a space so that a WHERE clause can be appended directly. valuationOf reads these columns
// by name, so a column dropped here must be dropped there too.
constexpr const char* VALUATION_COLUMNS =
    "SELECT id, contract_id, number, kind, valued_to, status, materials_minor, release_minor, certified_on, "
    "certified_by, gross_to_date_minor, retention_to_date_minor, advance_to_date_minor, net_to_date_minor, "
    "due_minor, vat_minor, sale_id, accrual_entry_id, entry_id, notes, created_at, created_by FROM valuation ";

// A null kind or status reads as an interim draft and null materials or release as 0. The to-date
// figures stay empty instead, which keeps "not certified yet" apart from a certified figure of 0.
Valuation valuationOf(const data::Row& r) {
  Valuation v;
  v.id = r.text("id");
  v.contractId = r.text("contract_id");
  v.number = r.integer("number");
  v.kind = r.optText("kind").value_or("interim");
  v.valuedTo = r.text("valued_to");
  v.status = r.optText("status").value_or("draft");
  v.materialsMinor = r.optInteger("materials_minor").value_or(0);
  v.releaseMinor = r.optInteger("release_minor").value_or(0);
  v.certifiedOn = r.optText("certified_on");
  v.certifiedBy = r.optText("certified_by");
  v.grossToDateMinor = r.optInteger("gross_to_date_minor");
  v.retentionToDateMinor = r.optInteger("retention_to_date_minor");
  v.advanceToDateMinor = r.optInteger("advance_to_date_minor");
  v.netToDateMinor = r.optInteger("net_to_date_minor");
  v.dueMinor = r.optInteger("due_minor");
  v.vatMinor = r.optInteger("vat_minor");
  v.saleId = r.optText("sale_id");
  v.accrualEntryId = r.optText("accrual_entry_id");
  v.entryId = r.optText("entry_id");
  v.notes = r.optText("notes");
  v.createdAt = r.optText("created_at").value_or("");
  v.createdBy = r.optText("created_by");
  return v;
}

// An empty optional becomes an explicit null, so the key is still present in the object for
// whoever reads it.
json valJson(const OptInt& v) { return v ? json(*v) : json(nullptr); }
json valJson(const OptText& v) { return v ? json(*v) : json(nullptr); }

// One line of a journal: a positive amount debits, a negative one credits, 0 gives no line.
void addSigned(books::JournalDraft& d, const char* code, std::int64_t amount, const char* memo) {
  // The sign alone picks the side: the line itself carries a positive amount either way, so -500
  // becomes a credit of 500.
  if (amount > 0) d.lines.push_back(books::debitLine(code, amount, std::string(memo)));
  if (amount < 0) d.lines.push_back(books::creditLine(code, -amount, std::string(memo)));
}

// The source is "contract" for each journal built here. The source id is the valuation's, except
// for withholding tax, where whtSufferedJournal passes the sale's.
books::JournalDraft draftOf(const std::string& date, const std::string& memo, const std::string& sourceId,
                            const OptText& branchId) {
  books::JournalDraft d;
  d.date = date;
  d.memo = memo;
  d.source = "contract";
  d.source_id = sourceId;
  d.branch_id = branchId;
  return d;
}

// When all the amounts were 0, addSigned added nothing, and the caller gets no draft instead of a
// journal without lines.
std::optional<books::JournalDraft> unlessEmpty(books::JournalDraft d) {
  if (d.lines.empty()) return std::nullopt;
  return d;
}

}  // namespace

// The order by number is what the screen and the certificates count on, and cancelled valuations
// are included. Callers that want only certified ones must filter by status.
std::vector<Valuation> ValuationsService::valuations(const std::string& contractId) {
  std::vector<Valuation> out;
  for (const auto& r :
       db_.query(std::string(VALUATION_COLUMNS) + "WHERE contract_id = ?1 ORDER BY number", {contractId})) {
    out.push_back(valuationOf(r));
  }
  return out;
}

// Finds the contract first and then picks the row out of that contract's list, so the row is
// mapped in one place only. An unknown id gives none.
std::optional<Valuation> ValuationsService::valuation(const std::string& id) {
  auto r = db_.queryOne("SELECT contract_id FROM valuation WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  for (auto& v : valuations(r->text("contract_id"))) {
    if (v.id == id) return std::move(v);
  }
  return std::nullopt;
}

std::vector<ValuationLine> ValuationsService::valuationLines(const std::string& contractId) {
  // A contract's certificates measure every item each: read as the rows come, keeping no copy, and
  // certificate by certificate, so only the lines of one are ever put in order at a time.
  std::vector<ValuationLine> out;
  // The cursor hands out views of the row's text, so each one is copied into a string of its own
  // before the reading moves on.
  const auto text = [](std::optional<std::string_view> v) { return v ? OptText(std::string(*v)) : OptText(); };
  db_.queryEach(
      "SELECT l.valuation_id, l.boq_line_id, l.variation_id, l.qty_done_milli, l.pct_done_bp FROM valuation_line l "
      "JOIN valuation v ON v.id = l.valuation_id WHERE v.contract_id = ?1 ORDER BY v.number, l.rowid",
      {contractId}, [&](const data::RowCursor& r) {
        // Cursor columns are read by position: 0 to 4 must stay in step with the SELECT above and
        // with the field order of ValuationLine.
        out.push_back({std::string(r.text(0)), text(r.optText(1)), text(r.optText(2)), r.optInteger(3),
                       r.optInteger(4)});
      });
  return out;
}

// The creator is taken from staffId, not from v.createdBy. An empty createdAt is filled with the
// present time, while one already set is kept.
void ValuationsService::insertValuation(const Valuation& v, const OptText& staffId) {
  db_.run(
      "INSERT INTO valuation (id, contract_id, number, kind, valued_to, status, materials_minor, release_minor, notes, "
      "created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      {v.id, v.contractId, v.number, v.kind, v.valuedTo, v.status, v.materialsMinor, v.releaseMinor,
       data::optionalValue(v.notes), v.createdAt.empty() ? data::nowIso(db_) : v.createdAt,
       data::optionalValue(staffId)});
}

// Writes each of these columns from v, so an empty optional clears what was stored. Load the row,
// change it and pass it back whole; a Valuation built from scratch would wipe the frozen figures
// and entry ids. The contract, number, kind and creation columns are not touched.
void ValuationsService::updateValuation(const Valuation& v) {
  db_.run(
      "UPDATE valuation SET valued_to = ?2, status = ?3, materials_minor = ?4, release_minor = ?5, certified_on = ?6, "
      "certified_by = ?7, gross_to_date_minor = ?8, retention_to_date_minor = ?9, advance_to_date_minor = ?10, "
      "net_to_date_minor = ?11, due_minor = ?12, vat_minor = ?13, sale_id = ?14, accrual_entry_id = ?15, "
      "entry_id = ?16, notes = ?17 WHERE id = ?1",
      {v.id, v.valuedTo, v.status, v.materialsMinor, v.releaseMinor, data::optionalValue(v.certifiedOn),
       data::optionalValue(v.certifiedBy), data::optionalValue(v.grossToDateMinor),
       data::optionalValue(v.retentionToDateMinor), data::optionalValue(v.advanceToDateMinor),
       data::optionalValue(v.netToDateMinor), data::optionalValue(v.dueMinor), data::optionalValue(v.vatMinor),
       data::optionalValue(v.saleId), data::optionalValue(v.accrualEntryId), data::optionalValue(v.entryId),
       data::optionalValue(v.notes)});
}

// Deletes and inserts in one transaction, so a failed insert does not leave the valuation with
// half its lines. The valuation id given is the one written, whatever the lines carry, and an
// empty list removes them all. Insertion order matters, because valuationLines sorts by rowid.
void ValuationsService::replaceValuationLines(const std::string& valuationId, const std::vector<ValuationLine>& lines) {
  db_.transaction([&](data::DbHandle& tx) {
    tx.run("DELETE FROM valuation_line WHERE valuation_id = ?1", {valuationId});
    for (const auto& l : lines) {
      tx.run(
          "INSERT INTO valuation_line (valuation_id, boq_line_id, variation_id, qty_done_milli, pct_done_bp) "
          "VALUES (?1, ?2, ?3, ?4, ?5)",
          {valuationId, data::optionalValue(l.boqLineId), data::optionalValue(l.variationId),
           data::optionalValue(l.qtyDoneMilli), data::optionalValue(l.pctDoneBp)});
    }
  });
}

// With numbers 1, 2 and 5 the next is 6, as gaps are not filled; a contract with no valuations
// starts at 1. Advances, releases and interims share this one series.
std::int64_t ValuationsService::nextNumber(const std::string& contractId) {
  auto r = db_.queryOne("SELECT COALESCE(MAX(number), 0) + 1 AS n FROM valuation WHERE contract_id = ?1", {contractId});
  return r ? r->integer("n") : 1;
}

std::vector<WhtSuffered> ValuationsService::whtSuffered(const std::string& contractId) {
  std::vector<WhtSuffered> out;
  // Receipts of the same day fall back to the time they were entered, then to rowid, so the order
  // is stable between reads.
  for (const auto& r : db_.query("SELECT id, business_id, contract_id, sale_id, received_on, amount_minor, "
                                 "certificate_no, entry_id, created_by FROM wht_suffered WHERE contract_id = ?1 "
                                 "ORDER BY received_on, created_at, rowid",
                                 {contractId})) {
    // Filled by position, so these values must follow the field order of WhtSuffered.
    out.push_back({r.text("id"), r.text("business_id"), r.text("contract_id"), r.text("sale_id"),
                   r.text("received_on"), r.integer("amount_minor"), r.optText("certificate_no"), r.text("entry_id"),
                   r.optText("created_by")});
  }
  return out;
}

// Adds up all the deductions recorded against the sale, so tax withheld in two parts of 300 and
// 200 reads as 500. A sale without any gives 0.
std::int64_t ValuationsService::whtSufferedOn(const std::string& saleId) {
  auto r = db_.queryOne("SELECT COALESCE(SUM(amount_minor), 0) AS n FROM wht_suffered WHERE sale_id = ?1", {saleId});
  return r ? r->integer("n") : 0;
}

// An empty id gets a new one, but w is const and nothing is returned; a caller that needs the id
// afterwards must set it beforehand.
void ValuationsService::insertWhtSuffered(const WhtSuffered& w) {
  db_.run(
      "INSERT INTO wht_suffered (id, business_id, contract_id, sale_id, received_on, amount_minor, certificate_no, "
      "entry_id, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {w.id.empty() ? data::newId() : w.id, w.businessId, w.contractId, w.saleId, w.receivedOn, w.amountMinor,
       data::optionalValue(w.certificateNo), w.entryId, data::nowIso(db_), data::optionalValue(w.createdBy)});
}

// A word other than the two known ones counts as unset and falls through. A contract with an
// unknown word in a business set to "completion" is therefore on completion.
std::string revenueBasis(const Contract& contract, const OptText& businessSetting) {
  if (contract.revenueBasis && (*contract.revenueBasis == "certificate" || *contract.revenueBasis == "completion")) {
    return *contract.revenueBasis;
  }
  if (businessSetting && (*businessSetting == "certificate" || *businessSetting == "completion")) {
    return *businessSetting;
  }
  return "certificate";
}

// A measured quantity wins over a percentage, but only if the item has a rate; otherwise the
// percentage of the item's amount is used. For example, 12,500 thousandths at a rate of 800 gives
// 10,000, and 2,500 basis points of 200,000 gives 50,000. A line with neither usable pair is worth
// 0.
std::int64_t itemValueToDate(const OptInt& itemAmountMinor, const OptInt& itemRateMinor, const ValuationLine& line) {
  if (line.qtyDoneMilli && itemRateMinor) return data::lineAmount(*line.qtyDoneMilli, *itemRateMinor);
  if (line.pctDoneBp && itemAmountMinor) return shareOf(*itemAmountMinor, *line.pctDoneBp);
  return 0;
}

// Compares numbers, so the list may come in any order. The pointer leads into the vector given,
// and is valid only as long as that vector lives unchanged.
const Valuation* lastCertifiedInterim(const std::vector<Valuation>& valuations) {
  const Valuation* last = nullptr;
  for (const auto& v : valuations) {
    if (v.kind == "interim" && v.status == "certified" && (!last || v.number > last->number)) last = &v;
  }
  return last;
}

// The line must have either an item or a variation, since without an item the variation is read
// unchecked. A variation is shown as "VO 3" with its title, and has no unit, quantity or rate
// because it is valued by percentage alone.
CertificateItem certificateItem(const ValuedLine& l) {
  if (l.item) {
    return {l.item->ref,          l.item->line.text,  l.item->line.unit, l.item->qtyMilli, l.item->rateMinor,
            l.line.qtyDoneMilli, l.line.pctDoneBp, l.valueMinor,       l.over};
  }
  return {"VO " + std::to_string(l.variation->number),
          l.variation->title,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          l.line.pctDoneBp,
          l.valueMinor,
          l.over};
}

CertificateFigures certificateFigures(const FiguresInput& in) {
  std::vector<CertificateItem> items;
  // An upper bound only: lines that do not count are never handed over.
  items.reserve(in.lines.size());
  CertificateFigures f = certificateTotals(in, [&](const ValuedLine& l) { items.push_back(certificateItem(l)); });
  f.items = std::move(items);
  return f;
}

// onItem must hold a callable, as calling an empty std::function throws. The ValuedLine it gets
// refers into the input and lasts only for the call, so the callback has to copy what it keeps.
CertificateFigures certificateTotals(const FiguresInput& in, const std::function<void(const ValuedLine&)>& onItem) {
  CertificateFigures f;
  // The keys are views of the ids inside in.variationLines, which outlives the map. Summing once
  // here saves going through all variation lines again for each valued line.
  std::map<std::string_view, std::int64_t> wholeOf;
  for (const auto& l : in.variationLines) wholeOf[l.variationId] += contractLineAmount(l);
  for (const auto& line : in.lines) {
    if (line.boqLineId) {
      const WorkedItem* item = in.bill.item(*line.boqLineId);
      // A line whose item is no longer in the bill adds nothing to the totals and is not passed to
      // onItem.
      if (!item) continue;
      const std::int64_t value = itemValueToDate(item->amountMinor, item->rateMinor, line);
      f.billMinor += value;
      // Strictly more than the bill: 10,000 of 10,000 is not over, 10,001 is. The flag is only a
      // marker, and the value above is not cut back to the bill quantity.
      const bool over = (line.qtyDoneMilli && item->qtyMilli && *line.qtyDoneMilli > *item->qtyMilli) ||
                        (line.pctDoneBp && *line.pctDoneBp > 10000);
      onItem({line, item, nullptr, value, over});
    } else if (line.variationId) {
      const auto v = std::find_if(in.variations.begin(), in.variations.end(),
                                  [&](const Variation& x) { return x.id == *line.variationId; });
      // Only approved variations count, so lines measured on one that is not approved stay stored
      // but are worth nothing here.
      if (v == in.variations.end() || v->status != "approved") continue;
      const auto whole = wholeOf.find(v->id);
      // An approved variation without lines has a whole of 0. A quantity on the valuation line is
      // ignored; an empty percentage counts as 0.
      const std::int64_t value = shareOf(whole == wholeOf.end() ? 0 : whole->second, line.pctDoneBp.value_or(0));
      f.variationsMinor += value;
      onItem({line, nullptr, &*v, value, line.pctDoneBp.value_or(0) > 10000});
    }
  }
  // Materials are a to-date figure like the rest. It replaces the previous certificate's figure
  // and is not added to it.
  f.materialsMinor = in.valuation.materialsMinor;
  f.grossMinor = f.billMinor + f.variationsMinor + f.materialsMinor;
  const std::int64_t limit = shareOf(in.contract.contractSumMinor, in.contract.retentionLimitBp);
  const std::int64_t atRate = shareOf(f.grossMinor, in.contract.retentionBp);
  // Retention grows with the gross until it meets the limit. With a contract sum of 10,000,000, a
  // limit of 500 basis points and a rate of 1,000, a gross of 6,000,000 would hold 600,000 but is
  // held at 500,000. A limit of 0 means nothing is retained, not that there is no limit.
  f.retentionMinor = std::min(atRate, limit);
  f.retentionCapped = atRate > limit;
  const std::int64_t advance = shareOf(in.contract.contractSumMinor, in.contract.advanceBp);
  // Recovers a share of the gross until the whole advance is repaid. In the same contract, an
  // advance of 2,000 basis points is 2,000,000; recovered at 2,500, a gross of 6,000,000 gives
  // back 1,500,000, and from 8,000,000 on it stays at 2,000,000.
  f.advanceMinor = std::min(shareOf(f.grossMinor, in.contract.advanceRecoveryBp), advance);
  f.netMinor = f.grossMinor - f.retentionMinor - f.advanceMinor;
  const Valuation* last = lastCertifiedInterim(in.previous);
  // Uses the net frozen at certification instead of working the old certificate again, so later
  // changes to its lines cannot alter what has been billed. The first interim has a previous net
  // of 0.
  f.previousNetMinor = last ? last->netToDateMinor.value_or(0) : 0;
  // Continuing the example, the net is 6,000,000 - 500,000 - 1,500,000 = 4,000,000. After a
  // previous net of 1,950,000, 2,050,000 is due. The result is negative if work is measured down
  // below what was certified.
  f.dueMinor = f.netMinor - f.previousNetMinor;
  // VAT is taken on the amount due now, not on the net to date, which would tax earlier
  // certificates again. No rate means no VAT.
  f.vatMinor = in.vatBp ? shareOf(f.dueMinor, *in.vatBp) : 0;
  f.totalMinor = f.dueMinor + f.vatMinor;
  // The movement since the last certificate, which the journals need. If the last one froze a
  // gross of 3,000,000, retention of 300,000 and advance of 750,000, the increments are 3,000,000,
  // 200,000 and 750,000; the first less the other two is the 2,050,000 due.
  f.increment.grossMinor = f.grossMinor - (last ? last->grossToDateMinor.value_or(0) : 0);
  f.increment.retentionMinor = f.retentionMinor - (last ? last->retentionToDateMinor.value_or(0) : 0);
  f.increment.advanceMinor = f.advanceMinor - (last ? last->advanceToDateMinor.value_or(0) : 0);
  return f;
}

RetentionPosition retentionPosition(const Contract& contract, const std::vector<Valuation>& valuations) {
  RetentionPosition p;
  const Valuation* last = lastCertifiedInterim(valuations);
  // The frozen retention is already a to-date figure, so only the last interim is read; adding up
  // the certificates would count it several times. Releases are separate amounts and are summed
  // below.
  p.heldMinor = last ? last->retentionToDateMinor.value_or(0) : 0;
  bool released = false;
  for (const auto& v : valuations) {
    if (v.kind == "release" && v.status == "certified") {
      p.releasedMinor += v.releaseMinor;
      released = true;
    }
  }
  p.outstandingMinor = p.heldMinor - p.releasedMinor;
  // With nothing left to release, the next amount stays 0 and its stage stays null.
  if (p.outstandingMinor <= 0) return p;
  const std::int64_t share = contract.releaseAtPracticalBp;
  // The practical completion share applies to the first release only, and is a share of all that
  // is held. With 500,000 held and 5,000 basis points, the next release is 250,000; once that is
  // certified, the remaining 250,000 is due at the end of defects.
  if (!released && share > 0 && share < 10000) {
    p.nextReleaseMinor = shareOf(p.heldMinor, share);
    p.nextReleaseIs = "practical";
  } else {
    p.nextReleaseMinor = p.outstandingMinor;
    // A share of 10,000 or more releases everything at practical completion, and a share of 0
    // leaves everything to defects.
    p.nextReleaseIs = !released && share >= 10000 ? "practical" : "defects";
  }
  return p;
}

std::optional<FiguresBasis> loadFiguresBasis(data::DbHandle& db, const Contract& contract) {
  BoqService boqs(db);
  const auto header = boqs.get(contract.boqId);
  if (!header) return std::nullopt;
  // The price list the contract was signed at, so a later price change never moves a certificate.
  std::optional<std::vector<BoqResource>> prices;
  if (auto revision = boqs.revision(contract.revisionId); revision && revision->content) {
    prices = revision->content->resources;
  } else {
    // Without a stored revision the business's current price list is used, and then a price change
    // does move the figures.
    prices = boqs.resources(contract.businessId);
  }
  // Only the resources come from the signed revision. Bills, lines, parts and dimensions are read
  // from the bill as it stands now.
  BoqData data;
  data.boq = *header;
  data.bills = boqs.bills(header->id);
  data.lines = boqs.lines(header->id);
  data.parts = boqs.parts(header->id);
  data.dims = boqs.dims(header->id);
  data.resources = std::move(*prices);
  ContractsService contracts(db);
  return FiguresBasis{workBoq(std::move(data)), contracts.variations(contract.id),
                      contracts.variationLines(contract.id)};
}

CertificateFigures figuresOf(const FiguresBasis& basis, const Contract& contract, const Valuation& valuation,
                             const std::vector<Valuation>& all, std::span<const ValuationLine> ownLines,
                             std::optional<std::int64_t> vatBp, const std::function<void(const ValuedLine&)>& onItem) {
  std::vector<Valuation> previous;
  bool advanceCertified = false;
  for (const auto& v : all) {
    if (v.kind == "advance" && v.status == "certified") advanceCertified = true;
    // Only lower numbers count as previous, so working valuation 3 gives the same figures whether
    // or not number 4 has been certified since.
    if (v.number < valuation.number && v.status == "certified") previous.push_back(v);
  }
  Contract terms = contract;
  // Setting the advance to 0 makes the cap in certificateTotals 0, so nothing is recovered. The
  // change is made on a copy, leaving the caller's contract as it was.
  if (!advanceCertified) terms.advanceBp = 0;
  // FiguresInput holds references, so terms and previous must stay alive until the call below
  // returns.
  const FiguresInput in{terms, valuation, ownLines, basis.bill, basis.variations, basis.variationLines, previous, vatBp};
  return onItem ? certificateTotals(in, onItem) : certificateFigures(in);
}

// Keeps the order of the list given, so lines from valuationLines come out in the order they were
// written.
std::vector<ValuationLine> linesOf(const std::vector<ValuationLine>& lines, const std::string& valuationId) {
  std::vector<ValuationLine> own;
  for (const auto& l : lines) {
    if (l.valuationId == valuationId) own.push_back(l);
  }
  return own;
}

std::string certificateLabel(const Valuation& v) {
  const std::string kind = labelOf(CERTIFICATE_KINDS, v.kind).value_or("IPC");
  // The number is the one shared by all kinds: if the advance was number 1, the first interim
  // reads "IPC 2". A kind that is not in the table is labelled "IPC" without a number.
  return v.kind == "interim" ? kind + " " + std::to_string(v.number) : kind;
}

// The amounts must be this certificate's own movements, not its to-date figures, or earlier
// retention and advance would be posted again. Either branch balances by itself, as its last line
// is the sum of the others with the sign turned.
std::optional<books::JournalDraft> certificateJournal(const CertificateJournalInput& in) {
  auto d = draftOf(in.date, in.memo, in.valuationId, in.branchId);
  addSigned(d, "1130", in.retentionMinor, "Retention held on this certificate");
  addSigned(d, "2150", in.advanceMinor, "Advance recovered on this certificate");
  // On completion, valuingJournal has already taken the revenue, so what is due comes out of 4000
  // and the whole gross movement clears 1135. In the example, debits of 200,000, 750,000 and
  // 2,050,000 meet a credit of 3,000,000.
  if (in.basis == "completion") {
    addSigned(d, "4000", in.dueMinor, "Revenue already taken when the work was valued");
    addSigned(d, "1135", -(in.retentionMinor + in.advanceMinor + in.dueMinor), "Work valued, now certified");
  } else {
    // On the certificate basis, revenue is the full work certified, so the part held back or
    // recovered is credited here. In the example, 200,000 and 750,000 are debited and 950,000
    // credited.
    addSigned(d, "4000", -(in.retentionMinor + in.advanceMinor), "Revenue on work certified, not billed now");
  }
  return unlessEmpty(std::move(d));
}

// Moves the advance out of 4000 into 2150, where it waits until certificateJournal debits it back
// as work is certified. An advance of 2,000,000 is thus used up by recoveries adding up to
// 2,000,000.
std::optional<books::JournalDraft> advanceJournal(const std::string& date, const std::string& memo,
                                                  const std::string& valuationId, const OptText& branchId,
                                                  std::int64_t amount) {
  auto d = draftOf(date, memo, valuationId, branchId);
  addSigned(d, "4000", amount, "Advance invoiced, not revenue");
  addSigned(d, "2150", -amount, "Advance received from the client");
  return unlessEmpty(std::move(d));
}

// The revenue was taken when the retention was first held, so the release is taken out of 4000
// again and set against the balance on 1130.
std::optional<books::JournalDraft> releaseJournal(const std::string& date, const std::string& memo,
                                                  const std::string& valuationId, const OptText& branchId,
                                                  std::int64_t amount) {
  auto d = draftOf(date, memo, valuationId, branchId);
  addSigned(d, "4000", amount, "Retention released, already revenue");
  addSigned(d, "1130", -amount, "Retention released");
  return unlessEmpty(std::move(d));
}

// The tax withheld settles part of what the client owes: for 30,000 withheld, 1160 is debited and
// 1100 credited with 30,000. Revenue is not touched.
std::optional<books::JournalDraft> whtSufferedJournal(const std::string& date, const std::string& memo,
                                                      const std::string& saleId, const OptText& branchId,
                                                      std::int64_t amount) {
  auto d = draftOf(date, memo, saleId, branchId);
  addSigned(d, "1160", amount, "Withholding tax deducted by the client");
  addSigned(d, "1100", -amount, "Settled by the tax withheld");
  return unlessEmpty(std::move(d));
}

// The same call with the amount negated gives the exact reversal, which takes a valuing back. The
// balance it leaves on 1135 is what the completion branch of certificateJournal clears.
std::optional<books::JournalDraft> valuingJournal(const std::string& date, const std::string& memo,
                                                  const std::string& valuationId, const OptText& branchId,
                                                  std::int64_t amount) {
  auto d = draftOf(date, memo, valuationId, branchId);
  addSigned(d, "1135", amount, "Work valued, not yet certified");
  addSigned(d, "4000", -amount, "Revenue on work done");
  return unlessEmpty(std::move(d));
}


// Keys are the column names, unlike the figures and the retention position below, whose keys are
// in camel case. Readers depend on both spellings.
json toJson(const Valuation& v) {
  return json{{"id", v.id},
              {"contract_id", v.contractId},
              {"number", v.number},
              {"kind", v.kind},
              {"valued_to", v.valuedTo},
              {"status", v.status},
              {"materials_minor", v.materialsMinor},
              {"release_minor", v.releaseMinor},
              {"certified_on", valJson(v.certifiedOn)},
              {"certified_by", valJson(v.certifiedBy)},
              {"gross_to_date_minor", valJson(v.grossToDateMinor)},
              {"retention_to_date_minor", valJson(v.retentionToDateMinor)},
              {"advance_to_date_minor", valJson(v.advanceToDateMinor)},
              {"net_to_date_minor", valJson(v.netToDateMinor)},
              {"due_minor", valJson(v.dueMinor)},
              {"vat_minor", valJson(v.vatMinor)},
              {"sale_id", valJson(v.saleId)},
              {"accrual_entry_id", valJson(v.accrualEntryId)},
              {"entry_id", valJson(v.entryId)},
              {"notes", valJson(v.notes)},
              {"created_at", v.createdAt},
              {"created_by", valJson(v.createdBy)}};
}

json toJson(const ValuationLine& l) {
  return json{{"valuation_id", l.valuationId},
              {"boq_line_id", valJson(l.boqLineId)},
              {"variation_id", valJson(l.variationId)},
              {"qty_done_milli", valJson(l.qtyDoneMilli)},
              {"pct_done_bp", valJson(l.pctDoneBp)}};
}

// Leaves out the business, the journal entry and who recorded it, so a reader of this JSON cannot
// get back a full WhtSuffered.
json toJson(const WhtSuffered& w) {
  return json{{"id", w.id},
              {"contract_id", w.contractId},
              {"sale_id", w.saleId},
              {"received_on", w.receivedOn},
              {"amount_minor", w.amountMinor},
              {"certificate_no", valJson(w.certificateNo)}};
}

// The items array is present but empty when the figures came from certificateTotals, which hands
// its items to the callback instead.
json toJson(const CertificateFigures& f) {
  json items = json::array();
  for (const auto& i : f.items) {
    items.push_back({{"ref", i.ref},
                     {"description", i.description},
                     {"unit", valJson(i.unit)},
                     {"billQtyMilli", valJson(i.billQtyMilli)},
                     {"rateMinor", valJson(i.rateMinor)},
                     {"doneQtyMilli", valJson(i.doneQtyMilli)},
                     {"doneBp", valJson(i.doneBp)},
                     {"valueMinor", i.valueMinor},
                     {"over", i.over}});
  }
  return json{{"billMinor", f.billMinor},
              {"variationsMinor", f.variationsMinor},
              {"materialsMinor", f.materialsMinor},
              {"grossMinor", f.grossMinor},
              {"retentionMinor", f.retentionMinor},
              {"retentionCapped", f.retentionCapped},
              {"advanceMinor", f.advanceMinor},
              {"netMinor", f.netMinor},
              {"previousNetMinor", f.previousNetMinor},
              {"dueMinor", f.dueMinor},
              {"vatMinor", f.vatMinor},
              {"totalMinor", f.totalMinor},
              {"items", std::move(items)},
              {"increment",
               {{"grossMinor", f.increment.grossMinor},
                {"retentionMinor", f.increment.retentionMinor},
                {"advanceMinor", f.increment.advanceMinor}}}};
}

// nextReleaseIs is null when nothing is outstanding, so a reader must check for that before
// choosing a text for the stage.
json toJson(const RetentionPosition& r) {
  return json{{"heldMinor", r.heldMinor},
              {"releasedMinor", r.releasedMinor},
              {"outstandingMinor", r.outstandingMinor},
              {"nextReleaseMinor", r.nextReleaseMinor},
              {"nextReleaseIs", valJson(r.nextReleaseIs)}};
}

}  // namespace kestro::contracting
