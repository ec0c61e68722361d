// The receipt dialog in the browser preview in Debian's chromium, opened for a stored sale
// through the reprint path: a new counter is set up through the wizard, a signed fiscal sale is
// written into its database file, and the reprint dialog's "Reprint last receipt" shows the
// receipt with the fiscal record's QR code and grouped verification code.
//
//   node tests/web/receipt_dialog.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { DATABASE, openPreviewPage, setUpCounter, sql, sqlWrite } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node receipt_dialog.test.mjs path/to/kestro-pos');
  process.exit(2);
}

// One query of the database file, answered as a list of rows (lists of values), read with
// Python's sqlite3 module while the program keeps it open.
// Statements run on the database file with Python's sqlite3 module while the program keeps it open.
function writeSignedSale(file) {
  const [[businessId, branchId, tillId, staffId, productId]] = sql(file,
    'SELECT b.id, br.id, t.id, s.id, p.id FROM business b JOIN branch br ON br.business_id = b.id ' +
    'JOIN till t ON t.branch_id = br.id JOIN staff s ON s.business_id = b.id JOIN product p ON p.business_id = b.id LIMIT 1');
  const saleId = '5a1e0000-1111-4222-8333-444455556666';
  sqlWrite(file, [
    ['INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, ' +
      'grand_total, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [saleId, businessId, branchId, tillId, staffId, '2026-03-05T08:15:42.000Z', 'USD', 1000, 155, 1155, 'completed']],
    ['INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, vat_amount, line_total) ' +
      'VALUES (?, ?, ?, ?, ?, ?, ?, ?)', ['line-1', saleId, productId, 1, 1000, 'standard', 155, 1155]],
    ['INSERT INTO payment (id, sale_id, method, amount, currency) VALUES (?, ?, ?, ?, ?)',
      ['pay-1', saleId, 'cash', 1155, 'USD']],
    ['INSERT INTO fiscal_day (id, business_id, till_id, fiscal_day_no, opened_at) VALUES (?, ?, ?, ?, ?)',
      ['day-1', businessId, tillId, 7, '2026-03-05T06:00:00.000Z']],
    ['INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_type, receipt_counter, ' +
      'receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, qr_data, qr_code, ' +
      'payload_json, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      ['fr-1', saleId, businessId, tillId, 'day-1', 'FiscalInvoice', 1, 42, 'INV-000042', 'USD', 1155,
        '2026-03-05T10:15:42', '4c8a2f1190b37d6e',
        'https://fdms.zimra.co.zw/0000012345050320260000000042/4C8A2F1190B37D6E', '{}', 'accepted',
        '2026-03-05T08:15:42.000Z']],
  ]);
  return saleId;
}

async function receiptDialog() {
  const opened = await openPreviewPage(binary, 'kestro-receipt-');
  const { home, preview, page, problems } = opened;
  try {
    await setUpCounter(page, preview.url);
    const file = DATABASE(home);
    const saleId = writeSignedSale(file);

    // The till opens the reprint dialog and hands the chosen sale to the receipt dialog.
    await page.evaluate(async () => {
      const { render } = await import('preact');
      const { html } = await import('/html.js');
      const { ReprintDialog } = await import('/counter/reprint_dialog.js');
      const { ReceiptDialog } = await import('/counter/receipt_dialog.js');
      const host = document.createElement('div');
      host.id = 'reprint-test';
      document.body.append(host);
      const close = () => render(null, host);
      render(html`<${ReprintDialog} onClose=${close}
          onChosen=${(sale) => render(html`<${ReceiptDialog} sale=${sale} onClose=${close} />`, host)} />`, host);
    });
    const reprint = page.getByRole('dialog', { name: 'Reprint a receipt' });
    await reprint.getByRole('button', { name: 'Reprint last receipt - $11.55 at 05/03/2026, 10:15:42' }).click();

    const receipt = page.getByRole('dialog', { name: 'Reprint receipt' });
    await receipt.getByText('*** COPY ***').waitFor();
    const qr = receipt.getByRole('img', { name: 'Verification QR code' });
    await qr.waitFor();
    assert.match(await qr.getAttribute('src'), /^data:image\/svg\+xml;base64,/);
    assert.ok((await qr.boundingBox()).width > 40, 'the QR code is drawn at a readable size');
    await receipt.getByText('Verification code', { exact: true }).waitFor();
    await receipt.getByText('4C8A-2F11-90B3-7D6E', { exact: true }).waitFor();
    await receipt.getByText('Invoice: INV-000042', { exact: true }).waitFor();
    await receipt.getByText('FISCAL TAX INVOICE', { exact: true }).waitFor();
    await receipt.getByRole('button', { name: 'Print A4 invoice' }).waitFor();
    await receipt.getByRole('button', { name: 'Done' }).click();
    await receipt.waitFor({ state: 'detached' });

    assert.deepEqual(sql(file, "SELECT detail, entity_id FROM audit_log WHERE action = 'reprint'"),
      [['Reprinted receipt for sale of $11.55', saleId]]);
    assert.deepEqual(problems, [], 'the page reported no errors');
  } finally {
    await opened.close();
  }
}

await receiptDialog();
console.log('receipt dialog: ok');
