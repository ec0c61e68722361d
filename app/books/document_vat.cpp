/*
 * Converts a fiscal document's total and declared tax into base currency figures for its journal,
 * and finds the rate at which an original sale was booked. The rate from the second step is of the
 * kind the first accepts, and an absent rate means no conversion. The search prefers a recorded
 * rate but accepts it only if it reproduces the journal's own amount.
 */
#include "app/books/document_vat.h"

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/data/dates.h"

namespace kestro::books {

std::int64_t declaredVat(const std::vector<fiscal::ReceiptTax>& taxes) {
  std::int64_t vat = 0;
  for (const auto& t : taxes) vat += t.taxAmountCents;
  return vat;
}

DocumentFigures documentFigures(std::int64_t gross, const std::vector<fiscal::ReceiptTax>& taxes,
                                const std::optional<data::ExchangeRate>& toBase) {
  const std::int64_t vat = declaredVat(taxes);
  DocumentFigures f;
  f.gross = toBase ? data::convertMinor(gross, *toBase) : gross;
  f.vat = toBase ? data::convertMinor(vat, *toBase) : vat;
  // Net is what remains, not a third conversion, so the parts add up exactly. At a rate of one
  // half, gross 1000 and tax 131 give 500 and 66, leaving 434; converting 869 by itself would give
  // 435 and a cent too many.
  f.net = f.gross - f.vat;
  return f;
}

std::optional<data::ExchangeRate> bookedRate(data::DbHandle& db, const std::string& businessId,
                                             const std::string& baseCurrency, const std::string& saleId) {
  const auto sale = db.queryOne("SELECT currency, grand_total, timestamp FROM sale WHERE id = ?1 AND business_id = ?2",
                                {saleId, businessId});
  // An unknown sale and one in the base currency both end here with no rate.
  if (!sale || sale->text("currency") == baseCurrency) return std::nullopt;
  const std::string currency = sale->text("currency");
  const std::int64_t gross = sale->integer("grand_total");
  AccountingService accounting(db);
  const auto entry = accounting.entryForSource("sale", saleId, businessId);
  const auto draft = entry ? accounting.draftForEntry(*entry) : std::nullopt;
  if (!draft) return std::nullopt;
  std::int64_t grossBase = 0;
  for (const auto& l : draft->lines) {
    // Revenue and output tax credits together make up the sale's gross in base currency; debits on
    // those accounts reduce it. Other lines of the entry are ignored.
    if (l.account_code == SYSTEM_ACCOUNTS.SALES || l.account_code == SYSTEM_ACCOUNTS.VAT_OUTPUT) {
      grossBase += l.credit - l.debit;
    }
  }
  std::vector<data::FxRate> rates;
  for (const auto& r : db.query("SELECT * FROM fx_rate WHERE business_id = ?1 AND ((from_currency = ?2 AND "
                                "to_currency = ?3) OR (from_currency = ?3 AND to_currency = ?2)) ORDER BY effective_from DESC, created_at DESC, rowid DESC",
                                {businessId, baseCurrency, currency})) {
    rates.push_back(data::fxRateFromRow(r));
  }
  // The sale was priced at base → its currency on its day; its journal converts back with the
  // inverse. A rate recorded on that day after the sale would not give its total back, and then
  // the journal's own ratio is the rate.
  if (const auto day = data::rateFor(rates, baseCurrency, currency, data::toLocalDate(sale->text("timestamp")))) {
    const data::ExchangeRate back = data::invertRate(day->rate);
    // The match must be exact to the cent, otherwise the ratio below is used.
    if (data::convertMinor(gross, back) == grossBase) return back;
  }
  // A zero on either side gives no usable ratio. Otherwise 90000 in the base currency against 5000
  // in the sale's gives 18 to 1.
  if (gross == 0 || grossBase == 0) return std::nullopt;
  return data::normalizeRate({grossBase, gross});
}

}  // namespace kestro::books
