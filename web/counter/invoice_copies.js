// InvoiceCopiesScreen: a day's sales, each with "Print A4 copy". The list, its texts and the
// sentence after printing are the view's ("invoicecopies"); the copy itself is the A4 invoice
// C++ built for the sale loaded as a reprint (which also records it on the audit trail).
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from './receipt_dialog.js';

export function InvoiceCopiesScreen({ screen }) {
  const [date, setDate] = useState('');
  const [message, setMessage] = useState('');
  const v = useView('screen', { id: 'invoicecopies', args: date ? { date } : {} });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const printCopy = async (sale) => {
    setMessage('');
    try {
      const loaded = await act('loadSaleForReprint', sale.id);
      if (!loaded?.receipt) {
        setMessage(v.notFound);
        return;
      }
      await printHtmlPage(loaded.receipt.a4.html, loaded.receipt.a4.jobName);
      setMessage(sale.printedText);
    } catch (e) {
      setMessage(e.message);
    }
  };
  return html`
    <h1>${screen.heading}</h1>
    <p>${v.intro}</p>
    <label>${v.dateLabel} <input type="date" value=${date || v.date} onInput=${(e) => setDate(e.currentTarget.value)} /></label>
    ${message ? html`<p role="status">${message}</p>` : null}
    ${v.sales.length === 0 ? html`<p class="muted">${v.empty}</p>` : html`
      <table class="list">
        <tbody>
          ${v.sales.map((s) => html`
            <tr key=${s.id}>
              <td>${s.time}</td><td>${s.receiptNo}</td><td class="num">${s.total}</td>
              <td><button type="button" class="secondary" onClick=${() => printCopy(s)}>${v.printLabel}</button></td>
            </tr>`)}
        </tbody>
      </table>`}`;
}

registerScreen('invoicecopies', InvoiceCopiesScreen);
