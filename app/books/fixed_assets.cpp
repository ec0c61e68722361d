/*
 * Keeps a business's fixed assets and their depreciation charges in the database, and turns stored
 * rows into the shapes depreciation works on. Reads of an asset go through one column list and one
 * row mapper, so a list and a single lookup yield the same defaults. Accumulated depreciation is
 * held twice, as a running figure on each charge row and as a total on the asset, and the methods
 * that record charges or split an asset must move both together. Funding, disposal and split
 * origin are written by their own updates beside the general upsert.
 */
#include "app/books/fixed_assets.h"

#include "app/books/accounting_service.h"
#include "app/data/ids.h"
#include "app/data/wide_int.h"
#include "base/clock.h"

namespace kestro::books {

namespace {

// Shared by the list and the single lookup. The aliases must match the names assetFrom reads, so a
// column added here needs a line there too. Defaults for null are settled here: no residual is 0,
// no currency is USD and no business use is 10000 basis points, the whole. Columns without
// COALESCE that may be null are read as optionals, so an undisposed asset stays distinct from one
// disposed of for 0.
constexpr std::string_view ASSET_COLUMNS =
    "id, business_id, branch_id, asset_class_id, description, cost_minor, COALESCE(residual_minor, 0) AS "
    "residual_minor, COALESCE(currency, 'USD') AS currency, acquired_on, brought_into_use, supplier_name, "
    "invoice_ref, COALESCE(business_use_bp, 10000) AS business_use_bp, disposed_on, disposal_proceeds_minor, "
    "COALESCE(accumulated_minor, 0) AS accumulated_minor, notes, COALESCE(created_at, '') AS created_at, "
    "allowance_kind, COALESCE(elected_sia, 0) AS elected_sia, paid_from, supplier_id, split_from";

FixedAssetRow assetFrom(const data::Row& r) {
  FixedAssetRow a;
  a.id = r.text("id");
  a.businessId = r.text("business_id");
  a.branchId = r.optText("branch_id");
  a.assetClassId = r.optText("asset_class_id");
  a.description = r.text("description");
  a.costMinor = r.integer("cost_minor");
  a.residualMinor = r.integer("residual_minor");
  a.currency = r.text("currency");
  a.acquiredOn = r.text("acquired_on");
  a.broughtIntoUse = r.optText("brought_into_use");
  a.supplierName = r.optText("supplier_name");
  a.invoiceRef = r.optText("invoice_ref");
  a.businessUseBp = r.integer("business_use_bp");
  a.disposedOn = r.optText("disposed_on");
  a.disposalProceedsMinor = r.optInteger("disposal_proceeds_minor");
  a.accumulatedMinor = r.integer("accumulated_minor");
  a.notes = r.optText("notes");
  a.createdAt = r.text("created_at");
  a.allowanceKind = r.optText("allowance_kind");
  a.electedSia = r.integer("elected_sia") != 0;
  a.paidFrom = r.optText("paid_from");
  a.supplierId = r.optText("supplier_id");
  a.splitFrom = r.optText("split_from");
  return a;
}

// Gives x * qty / of. The product is taken in 128 bits because a large amount times a quantity can
// overflow 64. `of` must not be zero, which splitFixedAsset checks before calling. For example 5
// at 1 of 2 gives 3, and -5 gives -3.
std::int64_t shareOf(std::int64_t x, std::int64_t qty, std::int64_t of) {
  // Nearest cent, a half away from zero.
  return static_cast<std::int64_t>(data::wide::divRoundHalfAway(static_cast<data::wide::i128>(x) * qty, of));
}

}  // namespace

// Only the exact text "reducing" selects reducing balance; any other stored method is treated as
// straight line.
DepreciationClass depreciationClassOf(const AssetClassRow& row) {
  return {row.id, row.name, row.depreciationBp, row.method == "reducing" ? "reducing" : "straight_line"};
}

// An asset with no class is passed on with an empty class id rather than being dropped.
DepreciableAsset depreciableAssetOf(const FixedAssetRow& a) {
  return {a.id,         a.description, a.assetClassId.value_or(""), a.costMinor, a.residualMinor, a.currency,
          a.acquiredOn, a.broughtIntoUse, a.disposedOn, a.accumulatedMinor};
}

std::vector<AssetClassRow> FixedAssetService::listAssetClasses(const std::string& businessId) {
  std::vector<AssetClassRow> out;
  // A class whose active flag is null counts as active. The cost cap stays optional, so no cap is
  // not confused with a cap of 0.
  for (const data::Row& r : db_.query(
           "SELECT id, name, COALESCE(depreciation_bp, 0) AS depreciation_bp, COALESCE(depreciation_method, "
           "'straight_line') AS depreciation_method, COALESCE(initial_allowance_bp, 0) AS initial_allowance_bp, "
           "COALESCE(annual_allowance_bp, 0) AS annual_allowance_bp, cost_cap_minor FROM asset_class "
           "WHERE business_id = ?1 AND COALESCE(active, 1) = 1 ORDER BY name",
           {businessId})) {
    out.push_back({r.text("id"), r.text("name"), r.integer("depreciation_bp"), r.text("depreciation_method"),
                   r.integer("initial_allowance_bp"), r.integer("annual_allowance_bp"), r.optInteger("cost_cap_minor")});
  }
  return out;
}

// Disposed assets are included; a caller that wants only those still held must filter on
// disposedOn.
std::vector<FixedAssetRow> FixedAssetService::listFixedAssets(const std::string& businessId) {
  std::vector<FixedAssetRow> out;
  for (const data::Row& r : db_.query("SELECT " + std::string(ASSET_COLUMNS) +
                                          " FROM fixed_asset WHERE business_id = ?1 ORDER BY acquired_on, description",
                                      {businessId})) {
    out.push_back(assetFrom(r));
  }
  return out;
}

std::optional<FixedAssetRow> FixedAssetService::fixedAssetById(const std::string& id) {
  auto r = db_.queryOne("SELECT " + std::string(ASSET_COLUMNS) + " FROM fixed_asset WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return assetFrom(*r);
}

// Inserts a new asset or edits the one with the same id. On an edit, the business, branch,
// currency, creation time and accumulated depreciation keep their stored values, so saving a stale
// copy cannot undo depreciation already recorded. paid_from, supplier_id and split_from are not
// written on either path. An empty createdAt is filled with the current time.
void FixedAssetService::upsertFixedAsset(const FixedAssetRow& a) {
  db_.run("INSERT INTO fixed_asset (id, business_id, branch_id, asset_class_id, description, cost_minor, "
          "residual_minor, currency, acquired_on, brought_into_use, supplier_name, invoice_ref, business_use_bp, "
          "disposed_on, disposal_proceeds_minor, accumulated_minor, notes, created_at, allowance_kind, elected_sia) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) "
          "ON CONFLICT (id) DO UPDATE SET asset_class_id = excluded.asset_class_id, description = "
          "excluded.description, cost_minor = excluded.cost_minor, residual_minor = excluded.residual_minor, "
          "acquired_on = excluded.acquired_on, brought_into_use = excluded.brought_into_use, supplier_name = "
          "excluded.supplier_name, invoice_ref = excluded.invoice_ref, business_use_bp = excluded.business_use_bp, "
          "disposed_on = excluded.disposed_on, disposal_proceeds_minor = excluded.disposal_proceeds_minor, notes = "
          "excluded.notes, allowance_kind = excluded.allowance_kind, elected_sia = excluded.elected_sia",
          {a.id, a.businessId, data::optionalValue(a.branchId), data::optionalValue(a.assetClassId), a.description,
           a.costMinor, a.residualMinor, a.currency, a.acquiredOn, data::optionalValue(a.broughtIntoUse),
           data::optionalValue(a.supplierName), data::optionalValue(a.invoiceRef), a.businessUseBp,
           data::optionalValue(a.disposedOn), data::optionalValue(a.disposalProceedsMinor), a.accumulatedMinor,
           data::optionalValue(a.notes), a.createdAt.empty() ? data::nowIso(db_) : a.createdAt,
           data::optionalValue(a.allowanceKind), std::int64_t{a.electedSia ? 1 : 0}});
}

// Both columns are overwritten on each call, so a caller changing one must pass the current value
// of the other.
void FixedAssetService::setAssetFunding(const std::string& assetId, const std::optional<std::string>& paidFrom,
                                        const std::optional<std::string>& supplierId) {
  db_.run("UPDATE fixed_asset SET paid_from = ?2, supplier_id = ?3 WHERE id = ?1",
          {assetId, data::optionalValue(paidFrom), data::optionalValue(supplierId)});
}

void FixedAssetService::recordDisposal(const std::string& assetId, const std::string& date,
                                       std::int64_t proceedsMinor) {
  // Proceeds are stored without their sign: -500 and 500 both become 500. An id that matches no
  // asset changes nothing and raises no error.
  db_.run("UPDATE fixed_asset SET disposed_on = ?2, disposal_proceeds_minor = ?3 WHERE id = ?1",
          {assetId, date, proceedsMinor < 0 ? -proceedsMinor : proceedsMinor});
}

// Moves qty/of of an asset to a new asset, partId, along with the same share of its depreciation
// history. The part's figures are rounded and the source keeps what is left, so the two always add
// up to the original.
SplitPart FixedAssetService::splitFixedAsset(const AssetSplit& s) {
  const auto source = fixedAssetById(s.assetId);
  if (!source) throw AccountingError("That asset is no longer on the register.");
  // Requires 0 < qty < of, which also keeps the divisor in shareOf above zero.
  if (s.qty <= 0 || s.of <= 0 || s.qty >= s.of) {
    throw AccountingError("Only part of an asset is split off; the whole is disposed of as it is.");
  }
  // At 1 of 3, a cost of 1000 gives the part 333 and leaves the source 667. Accumulated
  // depreciation starts at 0 and is built up from the charges below.
  SplitPart part{shareOf(source->costMinor, s.qty, s.of), shareOf(source->residualMinor, s.qty, s.of), 0};
  std::int64_t running = 0;
  std::int64_t chargedTotal = 0;
  for (const data::Row& r : db_.query("SELECT id, business_id, period, charge_minor, accumulated_minor, "
                                      "journal_entry_id, created_at FROM depreciation_charge WHERE fixed_asset_id = ?1 "
                                      "ORDER BY period",
                                      {s.assetId})) {
    const std::int64_t charge = r.integer("charge_minor");
    running += charge;
    chargedTotal += charge;
    // The share is taken of the running total, less what the part already has, so rounding does
    // not drift. Three charges of 100 at 1 of 3 give 33, 34 and 33, which sum to 100; rounding
    // each alone would give 99. This relies on reading the charges in period order.
    const std::int64_t partCharge = shareOf(running, s.qty, s.of) - part.accumulatedMinor;
    part.accumulatedMinor += partCharge;
    db_.run("INSERT INTO depreciation_charge (id, business_id, fixed_asset_id, period, charge_minor, "
            "accumulated_minor, journal_entry_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            {data::newId(), r.at("business_id"), s.partId, r.at("period"), partCharge, part.accumulatedMinor,
             r.at("journal_entry_id"), r.at("created_at")});
    // The source's row gives up exactly what the part's row took, so each period's pair still
    // matches the original charge, and both rows point to the same journal entry.
    db_.run("UPDATE depreciation_charge SET charge_minor = charge_minor - ?2, accumulated_minor = "
            "accumulated_minor - ?3 WHERE id = ?1",
            {r.at("id"), partCharge, part.accumulatedMinor});
  }
  // Covers accumulated depreciation on the asset that no charge row explains. With 500 accumulated
  // and 300 charged, the other 200 at 1 of 3 adds 67, taking the part from 100 to 167.
  part.accumulatedMinor += shareOf(source->accumulatedMinor - chargedTotal, s.qty, s.of);
  FixedAssetRow p = *source;
  p.id = s.partId;
  p.description = s.description;
  p.costMinor = part.costMinor;
  p.residualMinor = part.residualMinor;
  p.accumulatedMinor = part.accumulatedMinor;
  p.disposedOn.reset();
  p.disposalProceedsMinor.reset();
  p.notes = s.notes;
  p.createdAt = data::nowIso(db_);
  upsertFixedAsset(p);
  // The upsert does not write paid_from, supplier_id or split_from, so the part would lose its
  // funding and its link to the source without this.
  db_.run("UPDATE fixed_asset SET branch_id = ?2, paid_from = ?3, supplier_id = ?4, split_from = ?5, currency = ?6 "
          "WHERE id = ?1",
          {p.id, data::optionalValue(source->branchId), data::optionalValue(source->paidFrom),
           data::optionalValue(source->supplierId), source->id, source->currency});
  // Done as a direct update because the upsert leaves accumulated_minor alone on an existing
  // asset.
  db_.run("UPDATE fixed_asset SET cost_minor = cost_minor - ?2, residual_minor = COALESCE(residual_minor, 0) - ?3, "
          "accumulated_minor = COALESCE(accumulated_minor, 0) - ?4 WHERE id = ?1",
          {source->id, part.costMinor, part.residualMinor, part.accumulatedMinor});
  return part;
}

std::vector<std::string> FixedAssetService::depreciationPeriods(const std::string& businessId,
                                                                const std::optional<std::string>& currency) {
  std::vector<std::string> out;
  // The currency lives on the asset, not the charge, hence the join; an asset with none counts as
  // USD, as it does when read.
  const data::Rows rows =
      currency ? db_.query("SELECT DISTINCT c.period FROM depreciation_charge c JOIN fixed_asset a ON a.id = "
                           "c.fixed_asset_id WHERE c.business_id = ?1 AND COALESCE(a.currency, 'USD') = ?2 "
                           "ORDER BY c.period",
                           {businessId, *currency})
               : db_.query("SELECT DISTINCT period FROM depreciation_charge WHERE business_id = ?1 ORDER BY period",
                           {businessId});
  for (const data::Row& r : rows) out.push_back(r.text("period"));
  return out;
}

std::string FixedAssetService::recordDepreciation(const std::string& businessId, const std::string& period,
                                                  const std::vector<ChargedLine>& lines, const JournalDraft& draft,
                                                  const std::optional<std::string>& staffId) {
  // The journal entry, charge rows and asset totals go in one transaction, so the ledger and the
  // register change together. Posting comes first because each charge row carries the entry's id.
  return db_.transaction([&](data::DbHandle& tx) {
    const std::string entryId = AccountingService(tx).post(draft, businessId, staffId);
    const std::string now = data::nowIso(db_);
    for (const ChargedLine& l : lines) {
      tx.run("INSERT INTO depreciation_charge (id, business_id, fixed_asset_id, period, charge_minor, "
             "accumulated_minor, journal_entry_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
             {data::newId(), businessId, l.assetId, period, l.chargeMinor, l.accumulatedMinor, entryId, now});
      // The total is set, not added to, so each line's accumulatedMinor must already include its
      // own charge: 300 before and a charge of 100 means passing 400.
      tx.run("UPDATE fixed_asset SET accumulated_minor = ?2 WHERE id = ?1", {l.assetId, l.accumulatedMinor});
    }
    return entryId;
  });
}

}  // namespace kestro::books
