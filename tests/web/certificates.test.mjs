// A payment certificate in the browser preview in Debian's chromium, as a new user issues one: on
// a contract, an interim certificate started, one item valued at 410 and another at 40 %, the
// figures followed as they are typed, the certificate certified and invoiced at the counter,
// withholding tax the employer kept back recorded against its invoice, the certificate printed, and
// the contract's final account asked for and printed. The database then holds the sale with its
// fiscal receipt on the employer's account, the certificate's frozen figures, the withholding tax
// row and balanced journals.
//
//   node tests/web/certificates.test.mjs path/to/kestro-pos
import assert from 'node:assert/strict';
import { SUBSTRUCTURE, contractFromBill, employer, openContracting } from './contracting_opening.mjs';
import { fromPrintFrame, keepPrints, openPreviewPage, showScreen, sql } from './till_harness.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node certificates.test.mjs path/to/kestro-pos');
  process.exit(2);
}

const status = (page, text) => page.getByRole('status').filter({ hasText: text }).waitFor();

async function run() {
  const opened = await openPreviewPage(binary, 'kestro-certificates-', { viewport: { width: 1280, height: 900 }, ignored: fromPrintFrame });
  const { home, preview, page, problems } = opened;
  try {
    const { file } = await openContracting(page, home, preview.url, employer);

    // A contract of 20,000.00 over a priced bill of two items, its quantity surveyor named.
    const made = await contractFromBill(page, SUBSTRUCTURE);
    assert.equal(made?.ok, true, JSON.stringify(made));

    await showScreen(page, '/contracting/contracts.js', 'ContractsScreen', 'contracts', 'Contracts');
    await page.getByRole('button', { name: 'Open CON-000001' }).click();
    await page.getByRole('heading', { name: 'Valuations and certificates' }).waitFor();
    await page.getByText('No certificates yet. Value the work done at the month end.').waitFor();

    // An interim certificate: 410 m3 of the trenches and 40 % of the concrete, done to date.
    await page.getByRole('button', { name: 'Value the work done' }).click();
    await status(page, 'Valuation 1 started. Enter the work done to date.');
    const editor = page.locator('.certificate-editor');
    await editor.getByRole('heading', { name: 'IPC 1' }).waitFor();
    const entries = editor.getByLabel(/^Done to date/);
    await entries.nth(0).fill('410');
    await entries.nth(1).fill('40%');
    await editor.getByRole('cell', { name: '8,200.00', exact: true }).first().waitFor();
    await editor.getByRole('cell', { name: '4,000.00', exact: true }).first().waitFor();
    const figures = editor.locator('.certificate-figures');
    await figures.getByText('Less retention at 10%, limited to 5% of the contract sum (limit 1,000.00), the limit reached').waitFor();
    await figures.getByRole('cell', { name: '11,200.00' }).first().waitFor();
    // A figure that cannot be read stops the figures until it is mended.
    await entries.nth(1).fill('250%');
    await editor.getByText('The figures cannot be worked until every entry is a quantity or a percentage.').waitFor();
    await entries.nth(1).fill('40%');
    await figures.getByText('Due on this certificate, before VAT').waitFor();
    assert.equal(await editor.getByLabel('Certified by').inputValue(), 'T. Moyo');

    // Certified and invoiced at the counter, on the employer's account.
    page.once('dialog', (d) => d.accept());
    await editor.getByRole('button', { name: 'Certify and invoice' }).click();
    await status(page, "IPC 1 certified: tax invoice");
    await page.getByRole('status').filter({ hasText: "on Chikomba Holdings's account, in the fiscal queue." }).waitFor();
    await page.getByText('Certified and invoiced').first().waitFor();

    // The employer kept back withholding tax when paying: recorded against the invoice.
    await editor.getByText('Did the employer withhold tax when paying this invoice?').waitFor();
    await editor.getByRole('button', { name: 'Record tax they withheld' }).click();
    const wht = page.locator('[data-form="wht"]');
    assert.equal(await wht.getByLabel('Tax withheld').inputValue(), '3360.00');  // 30 % of the 11,200.00 before VAT
    await wht.getByLabel('Their withholding certificate no.').fill('WHT-77');
    await wht.getByRole('button', { name: 'Record it' }).click();
    await status(page, 'Withholding tax recorded: it is off the employer\'s account and held as tax paid in advance.');
    await page.getByText('Tax paid in advance, for the income tax computation').waitFor();
    await editor.getByText('3,360.00 withheld by the employer from this invoice, held as tax paid in advance.').waitFor();
    await editor.getByRole('button', { name: 'Print the certificate' }).click();
    assert.equal(await page.getByRole('alert').count(), 0, 'no refusal on the page');

    // The final account, printed from the contract page as the counter works it out.
    await keepPrints(page);
    await page.getByRole('button', { name: 'Print the final account' }).click();
    // The certificate's own print may still be on its way.
    await page.waitForFunction(() => window.printed.some((p) => p.title === 'CON-000001 final account'));
    const printed = (await page.evaluate(() => window.printed)).find((p) => p.title === 'CON-000001 final account');
    assert.match(printed.html, /FINAL ACCOUNT, CON-000001 CLINIC AT MUREHWA/);
    assert.match(printed.html, /Agreed between Chikomba Holdings and /);
    assert.match(printed.html, /Balance, to be certified on the last interim certificate/);

    // What the database holds.
    const [[saleId, customerId, subtotal, vat, total]] = sql(file,
      'SELECT s.id, s.customer_id, s.subtotal, s.vat_total, s.grand_total FROM sale s JOIN valuation v ON v.sale_id = s.id');
    assert.equal(customerId, 'cust-1');
    assert.equal(subtotal, 1120000);
    assert.equal(total, subtotal + vat);
    assert.deepEqual(sql(file, 'SELECT count(*) FROM fiscal_receipt WHERE sale_id = ?', [saleId]), [[1]]);
    assert.deepEqual(sql(file, 'SELECT status, certified_by, gross_to_date_minor, retention_to_date_minor, advance_to_date_minor, ' +
      'net_to_date_minor, due_minor, vat_minor FROM valuation'),
    [['certified', 'T. Moyo', 1220000, 100000, 0, 1120000, 1120000, vat]]);
    assert.deepEqual(sql(file, 'SELECT l.boq_line_id IS NOT NULL, l.qty_done_milli, l.pct_done_bp FROM valuation_line l ORDER BY l.qty_done_milli IS NULL'),
      [[1, 410000, null], [1, null, 4000]]);
    assert.deepEqual(sql(file, 'SELECT sale_id, amount_minor, certificate_no FROM wht_suffered'), [[saleId, 336000, 'WHT-77']]);
    assert.deepEqual(sql(file, 'SELECT count(*) FROM journal_entry WHERE source = \'contract\''), [[2]]);
    assert.deepEqual(sql(file, 'SELECT count(*) FROM (SELECT entry_id FROM journal_line GROUP BY entry_id ' +
      'HAVING sum(debit) <> sum(credit))'), [[0]]);
    assert.deepEqual(problems, []);
    console.log('ok - an interim certificate measured, certified on its own fiscal tax invoice, its withholding tax recorded and printed');
  } finally {
    await opened.close();
  }
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
