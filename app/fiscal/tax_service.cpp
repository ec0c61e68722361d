/*
 * Reads a till's fiscal receipts and a business's sales, expenses, goods receipts and bad debts
 * from the database, and turns them into the plain inputs for VAT figures. The statement builders
 * pair SQL with its parameters in ?1 to ?4 order; the service methods run them on `db_` and map
 * each row to a struct. Where the kept VAT rows of receipts may be used, one `kept` flag shapes
 * the SQL, and each row then tells whether its facts come from the kept row or from the payload.
 * Periods are inclusive days, except that sales by VAT class take a start instant and an exclusive
 * end instant. The methods here only read.
 */
#include "app/fiscal/tax_service.h"

#include "app/fiscal/receipt_vat_speed.h"

namespace kestro::fiscal {

namespace {

// A null column reads as an empty text, so the callers that use this cannot tell null from empty.
std::string textOf(const data::Row& r, std::string_view column) { return r.optText(column).value_or(""); }

// A receipt date's day within [from, to], as a range over the date itself so that an index on
// it is read: the day part is at least `from` exactly when the date is, and at most `to`
// exactly when the date sorts before `to` with its last character one higher. Any other text
// is compared by its first ten characters, as before.
struct DaySpan {
  std::string sql;  // the condition on `column`, over parameters ?from and ?to
  std::string to;   // the value the ?to parameter takes
};

// Builds the condition and its upper value together: the `to` returned here must be bound with the
// SQL returned here, never the caller's own `to`. For a `to` ending in 31 the bound ends in 32, so
// a receipt stamped late on the 31st still sorts below it. For one ending in 29 it ends in "2:",
// as ':' follows '9' in ASCII, which is above anything on the 29th and below the 30th. `column`
// goes into the SQL as text, so it has to be a fixed name; the dates are bound.
DaySpan daySpan(std::string_view column, int fromParam, int toParam, std::string_view from, std::string_view to) {
  const std::string lower = "?" + std::to_string(fromParam);
  const std::string upper = "?" + std::to_string(toParam);
  // The length test comes first, so `back()` is not reached on an empty text. The limit on the
  // last character keeps the raised one within ASCII.
  if (from.size() == 10 && to.size() == 10 && static_cast<unsigned char>(to.back()) < 0x7f) {
    std::string after(to);
    ++after.back();
    return {std::string(column) + " >= " + lower + " AND " + std::string(column) + " < " + upper, std::move(after)};
  }
  // The fallback binds `to` unchanged, because BETWEEN includes both ends. Wrapping the column in
  // substr means that a plain index on it cannot narrow the read.
  return {"substr(" + std::string(column) + ", 1, 10) BETWEEN " + lower + " AND " + upper, std::string(to)};
}

// What each read takes of a receipt: its row of the speed table when it has one, else its
// payload, read here the same way the row was made. Without the table every payload is read.
std::string receiptVatColumns(bool kept) {
  if (!kept) {
    // The same column names come back as nulls, so factsOf can read a row without being told which
    // form of the statement ran.
    return "NULL AS vat_kept, NULL AS vat_readable, NULL AS vat_groups, NULL AS vat_declared, NULL AS vat_taxes, "
           "NULL AS vat_buyer_name, NULL AS vat_buyer_tin, NULL AS vat_buyer_vat, fr.payload_json AS vat_payload";
  }
  // `vat_kept` is the mark that a row was joined. The payload is selected only where that mark is
  // null, so a long text is not carried for receipts that already have their facts.
  return "v.sale_id AS vat_kept, v.readable AS vat_readable, v.tax_groups AS vat_groups, "
         "v.declared_vat AS vat_declared, v.taxes AS vat_taxes, v.buyer_name AS vat_buyer_name, "
         "v.buyer_tin AS vat_buyer_tin, v.buyer_vat AS vat_buyer_vat, "
         "CASE WHEN v.sale_id IS NULL THEN fr.payload_json END AS vat_payload";
}

// The facts of one receipt's row of a read; a kept row whose groups do not decode reads as
// unreadable, as its payload would have been had it not been read.
ReceiptVatFacts factsOf(const data::Row& r) {
  // A kept row is preferred, and its presence is judged by the sale id alone, not by its contents.
  // A row marked unreadable therefore stays unreadable, and the payload is not tried after it.
  if (!r.isNull("vat_kept")) {
    ReceiptVatFacts f;
    f.readable = r.integer("vat_readable") != 0;
    if (f.readable) {
      // A failed decode clears `readable`, which also makes the test below skip the buyer, so no
      // half-filled facts are returned.
      if (auto taxes = decodeTaxGroups(r.text("vat_taxes"))) {
        f.taxes = std::move(*taxes);
      } else {
        f.readable = false;
      }
    }
    // A null buyer name stands for no customer at all; an empty name still makes a customer.
    if (f.readable && !r.isNull("vat_buyer_name")) {
      f.customer = Vat7Customer{r.text("vat_buyer_name"), r.text("vat_buyer_tin"), r.text("vat_buyer_vat")};
    }
    return f;
  }
  if (const auto payload = r.optText("vat_payload")) return receiptVatFacts(*payload);
  // Reached when there is neither a kept row nor a payload, as for a sale with no receipt; the
  // facts are then the type's defaults.
  return {};
}

// Copies the statement's parameters in order, since position decides which ?n each one fills.
data::Params paramsOf(const TaxStatement& s) { return data::Params(s.params.begin(), s.params.end()); }

}  // namespace

TaxStatement vat7DocumentsStatement(std::string_view tillId, std::string_view from, std::string_view to,
                                    std::string_view currency, bool kept) {
  // The 2 and 3 here must match the places of `from` and `span.to` in the parameter list below;
  // the currency follows as ?4.
  const DaySpan span = daySpan("fr.receipt_date", 2, 3, from, to);
  // The sale is left-joined, so a receipt without one is still listed, with an empty sale status.
  // `credited` looks for a credit note only when the sale is voided, and is 0 otherwise. The kept
  // row must match the receipt's id as well as its sale; if it does not, the receipt's payload is
  // read instead.
  return {"SELECT fr.receipt_type, fr.receipt_global_no, fr.invoice_no, fr.receipt_date, fr.status, "
          "fr.fdms_receipt_id, fr.sale_id, s.original_sale_id, COALESCE(s.status, '') AS sale_status, "
          "CASE WHEN s.status = 'voided' THEN EXISTS (SELECT 1 FROM sale n JOIN fiscal_receipt nr ON nr.sale_id = "
          "n.id WHERE n.original_sale_id = fr.sale_id AND nr.receipt_type = 'CreditNote') ELSE 0 END AS credited, " +
              receiptVatColumns(kept) + " FROM fiscal_receipt fr LEFT JOIN sale s ON s.id = fr.sale_id " +
              (kept ? "LEFT JOIN speed_receipt_vat v ON v.sale_id = fr.sale_id AND v.receipt_id = fr.id " : "") +
              "WHERE fr.till_id = ?1 AND fr.receipt_currency = ?4 AND " + span.sql + " ORDER BY fr.receipt_global_no",
          {std::string(tillId), std::string(from), span.to, std::string(currency)}};
}

// A sale has at most one fiscal document (sale_id is unique there), so a join finds the first by
// global number; with the speed table its row stands for the receipt, which is read only for a
// sale whose receipt has no row. Grouping in the order of the speed index streams the sales
// without a sort.
TaxStatement salesByVatClassStatement(std::string_view businessId, std::string_view startInstant,
                                      std::string_view endInstant, bool kept) {
  // The sums run over the sale's lines, so each of the other joins must yield at most one row per
  // sale: a second one would double every total. With the kept rows, the receipt is joined only
  // where there is none, and COALESCE takes the number, type and id from whichever side is filled.
  // Any non-null code other than zero-rated and exempt counts as standard, and a sale with no
  // lines gives zeros. The start instant is included and the end is not, so adjoining periods
  // share no sale.
  return {"SELECT s.id, s.timestamp, s.currency, s.status, s.original_sale_id, " +
              std::string(kept ? "COALESCE(v.invoice_no, fr.invoice_no, '') AS invoice_no, "
                                 "COALESCE(v.receipt_type, fr.receipt_type) AS receipt_type, "
                                 "COALESCE(v.receipt_id, fr.id) AS receipt_id, "
                               : "COALESCE(fr.invoice_no, '') AS invoice_no, fr.receipt_type, fr.id AS receipt_id, ") +
              receiptVatColumns(kept) +
              ", COALESCE(c.name, '') AS customer_name, COALESCE(c.vat_number, '') AS customer_vat, "
              "COALESCE(SUM(CASE WHEN li.vat_code NOT IN ('zero-rated', 'exempt') THEN li.line_total END), 0) AS standard, "
              "COALESCE(SUM(CASE WHEN li.vat_code NOT IN ('zero-rated', 'exempt') THEN li.vat_amount END), 0) AS standard_vat, "
              "COALESCE(SUM(CASE WHEN li.vat_code = 'zero-rated' THEN li.line_total END), 0) AS zero, "
              "COALESCE(SUM(CASE WHEN li.vat_code = 'exempt' THEN li.line_total END), 0) AS exempt "
              "FROM sale s " +
              std::string(kept ? "LEFT JOIN speed_receipt_vat v ON v.sale_id = s.id "
                                 "LEFT JOIN fiscal_receipt fr ON v.sale_id IS NULL AND fr.sale_id = s.id "
                               : "LEFT JOIN fiscal_receipt fr ON fr.sale_id = s.id ") +
              "LEFT JOIN customer c ON c.id = s.customer_id "
              "LEFT JOIN sale_line_item li ON li.sale_id = s.id "
              "WHERE s.business_id = ?1 AND s.timestamp >= ?2 AND s.timestamp < ?3 "
              "GROUP BY s.timestamp, s.id ORDER BY s.timestamp, s.id",
          {std::string(businessId), std::string(startInstant), std::string(endInstant)}};
}

bool readVat7Payload(std::string_view payloadJson, Vat7Document& doc) {
  ReceiptVatFacts f = receiptVatFacts(payloadJson);
  // Nothing in `doc` has been touched yet, so a caller that gets false keeps it as it was.
  if (!f.readable) return false;
  doc.taxes = std::move(f.taxes);
  // A payload that names no buyer leaves the customer already in `doc`, whereas the taxes above
  // are replaced in every readable case.
  if (f.customer) doc.customer = std::move(f.customer);
  return true;
}

std::vector<std::string> TaxService::currenciesInPeriod(std::string_view tillId, std::string_view from,
                                                        std::string_view to) {
  // Gives each currency once, in text order, from the till's fiscal receipts alone; a period with
  // no receipts gives an empty list.
  std::vector<std::string> out;
  const DaySpan span = daySpan("receipt_date", 2, 3, from, to);
  for (const auto& r : db_.query("SELECT DISTINCT receipt_currency FROM fiscal_receipt WHERE till_id = ?1 AND " +
                                     span.sql + " ORDER BY receipt_currency",
                                 {std::string(tillId), std::string(from), span.to})) {
    out.push_back(r.text("receipt_currency"));
  }
  return out;
}

Vat7Input TaxService::vat7Input(std::string_view tillId, std::string_view from, std::string_view to,
                                std::string_view currency) {
  Vat7Input in;
  in.periodStart = std::string(from);
  in.periodEnd = std::string(to);
  in.currency = std::string(currency);
  const DaySpan span = daySpan("fr.receipt_date", 2, 3, from, to);
  // Shared by the two smaller reads below. The third value is `span.to`, not `to`, because their
  // conditions come from the same span.
  const data::Params p{std::string(tillId), std::string(from), span.to, std::string(currency)};
  // Settled once before the statement is built. When it is false the SQL does not name the kept
  // table at all, so the read also works on a database that lacks it.
  const bool kept = useSpeedTable_ && hasReceiptVat(db_);
  const TaxStatement documents = vat7DocumentsStatement(tillId, from, to, currency, kept);
  for (const auto& r : db_.query(documents.sql, paramsOf(documents))) {
    Vat7Document d;
    d.receiptType = textOf(r, "receipt_type");
    // Any type other than the two notes, null included, is treated as an invoice, so later tests
    // have just three values to deal with. The void test below relies on this having run first.
    if (d.receiptType != "CreditNote" && d.receiptType != "DebitNote") d.receiptType = "FiscalInvoice";
    d.receiptGlobalNo = r.integer("receipt_global_no");
    d.invoiceNo = textOf(r, "invoice_no");
    d.receiptDate = textOf(r, "receipt_date");
    d.status = textOf(r, "status");
    d.fdmsReceiptId = r.optText("fdms_receipt_id");
    d.saleId = textOf(r, "sale_id");
    d.originalSaleId = r.optText("original_sale_id");
    // A void stores its credit note voided as well; neither it nor the invoice it credits is
    // still to be taken off the return.
    d.voided = r.text("sale_status") == "voided" && d.receiptType == "FiscalInvoice" && r.integer("credited") == 0;
    ReceiptVatFacts facts = factsOf(r);
    d.readable = facts.readable;
    d.taxes = std::move(facts.taxes);
    d.customer = std::move(facts.customer);
    in.documents.push_back(std::move(d));
  }
  // Collects the global numbers of the same till and days in the other currencies. No order is
  // requested, so callers must not count on one.
  for (const auto& r : db_.query("SELECT fr.receipt_global_no FROM fiscal_receipt fr WHERE fr.till_id = ?1 AND "
                                 "fr.receipt_currency <> ?4 AND " + span.sql,
                                 p)) {
    in.otherCurrencyNumbers.push_back(r.integer("receipt_global_no"));
  }
  // Takes the fiscal days that hold at least one receipt in the period, whatever its currency.
  // That is why ?4 is not in this SQL and just the first three parameters are passed. A day is
  // listed once however many of its receipts match.
  for (const auto& r : db_.query(
           "SELECT fd.fiscal_day_no, fd.close_confirmed, fd.close_error_code FROM fiscal_day fd "
           "WHERE fd.till_id = ?1 AND EXISTS (SELECT 1 FROM fiscal_receipt fr WHERE fr.fiscal_day_id = fd.id AND " +
               span.sql + ") ORDER BY fd.fiscal_day_no",
           {p[0], p[1], p[2]})) {
    in.days.push_back(Vat7Day{r.integer("fiscal_day_no"), r.integer("close_confirmed") != 0,
                              r.optText("close_error_code")});
  }
  return in;
}

InputTaxInput TaxService::inputTaxInput(std::string_view businessId, std::string_view from, std::string_view to,
                                        std::string_view currency, std::string_view baseCurrency) {
  InputTaxInput in;
  in.periodStart = std::string(from);
  in.periodEnd = std::string(to);
  in.currency = std::string(currency);
  // Here `to` is bound as given: the reads below compare the first ten characters with BETWEEN,
  // which includes the last day.
  const data::Params p{std::string(businessId), std::string(from), std::string(to), std::string(currency)};
  // Expenses are kept in the base currency only.
  if (currency == baseCurrency) {
    // The supplier's name and VAT number typed on the expense win over the supplier record; a
    // blank or spaces-only entry falls through to the record, then to an empty text. Both expense
    // reads share these columns and append their own date condition after the WHERE.
    static constexpr std::string_view EXPENSE_COLUMNS =
        "e.id, substr(e.date, 1, 10) AS day, substr(e.reversed_on, 1, 10) AS reversed_day, "
        "COALESCE(NULLIF(TRIM(e.supplier), ''), sup.name, '') AS supplier_name, "
        "COALESCE(NULLIF(TRIM(e.supplier_vat_number), ''), sup.vat_number, '') AS supplier_vat, "
        "COALESCE(e.reference, '') AS reference, COALESCE(e.net_amount, 0) AS net, "
        "COALESCE(e.vat_amount, 0) AS vat, COALESCE(e.vat_claimable, 0) AS claimable, "
        "COALESCE(e.description, '') AS description "
        "FROM expense e LEFT JOIN supplier sup ON sup.id = e.supplier_id WHERE e.business_id = ?1 ";
    // One mapping serves the expense and its reversal, so the two cannot drift apart in anything
    // but sign, date, id and description.
    auto expense = [&](const data::Row& r, bool reversal) {
      InputTaxDocument d;
      d.source = "expense";
      // The suffix keeps the two documents of one expense apart when both fall in the same period.
      d.sourceId = r.text("id") + (reversal ? ":reversal" : "");
      d.date = r.text(reversal ? "reversed_day" : "day");
      d.supplierName = r.text("supplier_name");
      d.supplierVatNumber = r.text("supplier_vat");
      d.invoiceNo = r.text("reference");
      d.currency = std::string(currency);
      // A reversal carries the same amounts negated: net 10000 and VAT 1500 come back as -10000
      // and -1500. With both in one period they cancel; otherwise the reversal counts in the
      // period of its own date.
      d.netCents = reversal ? -r.integer("net") : r.integer("net");
      d.vatCents = reversal ? -r.integer("vat") : r.integer("vat");
      d.claimable = r.integer("claimable") != 0;
      const std::string description = r.text("description");
      // A reversal with no description shows the reference instead, so that the text still points
      // to the expense.
      d.description = reversal ? "Reversal: " + (description.empty() ? d.invoiceNo : description) : description;
      return d;
    };
    for (const auto& r : db_.query(std::string("SELECT ") + std::string(EXPENSE_COLUMNS) +
                                       "AND substr(e.date, 1, 10) BETWEEN ?2 AND ?3 ORDER BY day, e.id",
                                   {p[0], p[1], p[2]})) {
      in.documents.push_back(expense(r, false));
    }
    // Selected by the reversal date alone, so an expense from an earlier period is found too. One
    // never reversed has a null date, which BETWEEN does not match.
    for (const auto& r : db_.query(std::string("SELECT ") + std::string(EXPENSE_COLUMNS) +
                                       "AND substr(e.reversed_on, 1, 10) BETWEEN ?2 AND ?3 ORDER BY reversed_day, e.id",
                                   {p[0], p[1], p[2]})) {
      in.documents.push_back(expense(r, true));
    }
  }
  // Goods receipts are matched on their own currency, so unlike expenses they are read for
  // whichever currency is asked for. A receipt whose product is gone or has no code takes
  // 'standard' as its VAT code.
  for (const auto& r : db_.query(
           "SELECT g.id, substr(g.date, 1, 10) AS day, "
           "COALESCE(NULLIF(TRIM(g.supplier_name), ''), sup.name, '') AS supplier_name, "
           "COALESCE(NULLIF(TRIM(g.supplier_vat_number), ''), sup.vat_number, '') AS supplier_vat, "
           "COALESCE(g.invoice_no, '') AS invoice_no, COALESCE(g.net_amount, 0) AS net, "
           "COALESCE(g.vat_amount, 0) AS vat, COALESCE(g.vat_claimable, 0) AS claimable, "
           "COALESCE(pr.name, '') AS product_name, COALESCE(pr.vat_code, 'standard') AS vat_code "
           "FROM goods_receipt g LEFT JOIN supplier sup ON sup.id = g.supplier_id "
           "LEFT JOIN product pr ON pr.id = g.product_id "
           "WHERE g.business_id = ?1 AND g.currency = ?4 AND substr(g.date, 1, 10) BETWEEN ?2 AND ?3 "
           "ORDER BY day, g.id",
           p)) {
    InputTaxDocument d;
    d.source = "goods";
    d.sourceId = r.text("id");
    d.date = r.text("day");
    d.supplierName = r.text("supplier_name");
    d.supplierVatNumber = r.text("supplier_vat");
    d.invoiceNo = r.text("invoice_no");
    d.currency = std::string(currency);
    d.netCents = r.integer("net");
    d.vatCents = r.integer("vat");
    d.claimable = r.integer("claimable") != 0;
    d.description = r.text("product_name");
    d.vatCode = r.text("vat_code");
    in.documents.push_back(std::move(d));
  }
  // Relief claimed, then relief given back by an undone write-off.
  static constexpr std::string_view RELIEF_COLUMNS =
      "SELECT b.id, substr(b.relief_claimed_on, 1, 10) AS claimed_day, substr(b.undone_on, 1, 10) AS undone_day, "
      "COALESCE(b.amount_minor, 0) AS amount, COALESCE(b.vat_relief_minor, 0) AS relief, "
      "COALESCE(b.reason, '') AS reason, COALESCE(c.name, '') AS customer_name, "
      "COALESCE((SELECT fr.invoice_no FROM fiscal_receipt fr WHERE fr.sale_id = b.sale_id "
      "AND fr.invoice_no <> '' ORDER BY fr.receipt_global_no LIMIT 1), "
      "NULLIF(s.fiscal_receipt_no, ''), substr(COALESCE(b.sale_id, ''), 1, 8)) AS invoice_no "
      "FROM bad_debt b LEFT JOIN customer c ON c.id = b.customer_id LEFT JOIN sale s ON s.id = b.sale_id "
      "WHERE b.business_id = ?1 AND b.currency = ?4 AND COALESCE(b.vat_relief_minor, 0) > 0 ";
  // Maps a write-off to an input tax document, for the claim or for its undoing. The supplier name
  // holds the customer here, as the debt is owed by a customer, and no supplier VAT number is set.
  auto relief = [&](const data::Row& r, bool undone) {
    InputTaxDocument d;
    d.source = "bad_debt";
    d.sourceId = r.text("id") + (undone ? ":undone" : "");
    d.date = r.text(undone ? "undone_day" : "claimed_day");
    d.supplierName = r.text("customer_name");
    // The first non-empty invoice number by global number, else the number stored on the sale,
    // else the first eight characters of the sale id, so a debt with a sale can still be traced.
    d.invoiceNo = r.text("invoice_no");
    d.currency = std::string(currency);
    const std::int64_t vat = r.integer("relief");
    // The written-off amount includes the VAT, so the net is what remains: 11500 with relief of
    // 1500 gives 10000. The sign is applied afterwards to both parts.
    const std::int64_t net = r.integer("amount") - vat;
    d.netCents = undone ? -net : net;
    d.vatCents = undone ? -vat : vat;
    d.claimable = true;
    d.description = (undone ? "Bad debt relief given back: " : "Bad debt relief: ") + r.text("reason");
    return d;
  };
  // Write-offs with no relief are already left out by the shared condition, and an unclaimed one
  // has a null date that does not match.
  for (const auto& r : db_.query(std::string(RELIEF_COLUMNS) +
                                     "AND substr(b.relief_claimed_on, 1, 10) BETWEEN ?2 AND ?3 ORDER BY claimed_day, b.id",
                                 p)) {
    in.documents.push_back(relief(r, false));
  }
  // Undoing is dated by its own day, so relief claimed in one period and given back in the next
  // leaves the first period's figures as they were.
  for (const auto& r : db_.query(std::string(RELIEF_COLUMNS) +
                                     "AND substr(b.undone_on, 1, 10) BETWEEN ?2 AND ?3 ORDER BY undone_day, b.id",
                                 p)) {
    in.documents.push_back(relief(r, true));
  }
  return in;
}

BadDebtRecoveries TaxService::recoveriesInPeriod(std::string_view businessId, std::string_view from,
                                                 std::string_view to, std::string_view currency) {
  BadDebtRecoveries out;
  // Recoveries with null or zero output tax are left out of the count as well as the sum, so `n`
  // is the number that carried tax. An aggregate without GROUP BY yields one row even when nothing
  // matches, hence the COALESCE to 0.
  const auto row = db_.queryOne(
      "SELECT COALESCE(SUM(output_tax_minor), 0) AS tax, COUNT(*) AS n FROM bad_debt_recovery "
      "WHERE business_id = ?1 AND currency = ?4 AND substr(received_on, 1, 10) BETWEEN ?2 AND ?3 "
      "AND COALESCE(output_tax_minor, 0) <> 0",
      {std::string(businessId), std::string(from), std::string(to), std::string(currency)});
  if (row) {
    out.outputTaxCents = row->integer("tax");
    out.count = row->integer("n");
  }
  return out;
}

std::vector<SaleVatRow> TaxService::salesByVatClass(std::string_view businessId, std::string_view startInstant,
                                                    std::string_view endInstant) {
  std::vector<SaleVatRow> out;
  // The same choice as for the return: the flag goes into the statement, and the loop then tests
  // each row, since a sale may lack a kept row even when the table is there.
  const bool kept = useSpeedTable_ && hasReceiptVat(db_);
  const TaxStatement sales = salesByVatClassStatement(businessId, startInstant, endInstant, kept);
  for (const auto& r : db_.query(sales.sql, paramsOf(sales))) {
    SaleVatRow row;
    row.id = r.text("id");
    row.timestamp = r.text("timestamp");
    row.currency = r.text("currency");
    row.status = r.text("status");
    row.originalSaleId = r.optText("original_sale_id");
    row.invoiceNo = r.text("invoice_no");
    row.customerName = r.text("customer_name");
    row.customerVatNumber = r.text("customer_vat");
    row.standard = r.integer("standard");
    row.standardVat = r.integer("standard_vat");
    row.zero = r.integer("zero");
    row.exempt = r.integer("exempt");
    row.receiptType = r.optText("receipt_type").value_or("");
    // The receipt's id, not its type or number, decides whether there is a receipt; a sale without
    // one keeps `receiptVat` as it was created.
    if (r.optText("receipt_id")) {
      // Left empty when the receipt is unreadable or has no tax groups, which differs from a
      // declared VAT of 0. The sign is applied once, after either source has filled it: 1500 on a
      // credit note becomes -1500.
      std::optional<std::int64_t> vat;
      if (!r.isNull("vat_kept")) {
        // The row's own sum: nothing of a two-year read decodes tax groups.
        if (r.integer("vat_readable") != 0 && r.integer("vat_groups") > 0) vat = r.integer("vat_declared");
      } else if (const ReceiptVatFacts facts = factsOf(r); facts.readable && !facts.taxes.empty()) {
        vat = facts.declaredVat();
      }
      // A credit note gives VAT back: its declared VAT counts against the period.
      if (vat) row.receiptVat = row.receiptType == "CreditNote" ? -*vat : *vat;
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kestro::fiscal
