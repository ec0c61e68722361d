// CreditNotesScreen: the credit notes waiting at the counter, a day's sales to prepare one
// against, and those issued or closed. Every text, amount and the request "Prepare credit
// note" sends are the view's ("creditnotes"); the page keeps what is typed and sends actions.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

export function CreditNotesScreen({ screen }) {
  const [date, setDate] = useState('');
  const [saleId, setSaleId] = useState('');
  const [qty, setQty] = useState({});
  const [reason, setReason] = useState('');
  const [refundMethod, setRefundMethod] = useState('');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [round, setRound] = useState(0);
  const args = { round };
  if (date) args.date = date;
  if (saleId) Object.assign(args, { saleId, qty, reason, refundMethod });
  const v = useView('screen', { id: 'creditnotes', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;

  const choose = (id) => {
    setSaleId(id);
    setQty({});
    setReason('');
    setRefundMethod('');
    setMessage('');
  };
  const withdraw = async (w) => {
    if (!window.confirm(w.withdrawConfirm)) return;
    try {
      const r = await act('withdrawCreditNote', w.id);
      setMessage(r?.ok ? v.withdrawnText : r?.error);
    } catch (e) {
      setMessage(e.message);
    }
    setRound(round + 1);
  };
  const prepare = async () => {
    const c = v.chosen;
    setBusy(true);
    try {
      const r = await act('prepareCreditNote', c.request);
      if (r?.ok) {
        choose('');
        setMessage(c.preparedText);
      } else {
        setMessage(r?.error || c.failedText);
      }
    } catch (e) {
      setMessage(e.message || v.chosen.failedText);
    } finally {
      setBusy(false);
      setRound(round + 1);
    }
  };

  const c = v.chosen;
  return html`
    <h1>${screen.heading}</h1>
    <p>${v.intro}</p>
    ${message ? html`<p role="status" class="notice">${message}</p>` : null}

    <h2>${v.waitingHeading}</h2>
    ${v.waiting.length === 0 ? html`<p class="muted">${v.waitingEmpty}</p>` : html`
      <table class="list" data-list="waiting">
        <thead><tr>${v.waitingColumns.map((h) => html`<th>${h}</th>`)}</tr></thead>
        <tbody>
          ${v.waiting.map((w) => html`
            <tr key=${w.id}>
              <td>${w.sale}</td><td class="num">${w.amount}</td><td>${w.reason}</td>
              <td>${w.prepared}</td><td>${w.approved}</td><td>${w.status}</td>
              <td><button type="button" class="secondary" onClick=${() => withdraw(w)}>${v.withdrawLabel}</button></td>
            </tr>`)}
        </tbody>
      </table>`}

    <h2>${v.prepareHeading}</h2>
    ${c ? html`
      <div class="chosen-sale" data-sale=${c.id}>
        <p><strong>${c.heading}</strong>
          <button type="button" class="link" onClick=${() => choose('')}>${c.anotherLabel}</button></p>
        <table class="list">
          <thead><tr>${c.columns.map((h) => html`<th>${h}</th>`)}</tr></thead>
          <tbody>
            ${c.lines.map((l) => html`
              <tr key=${l.id}>
                <td>${l.name}</td><td class="num">${l.sold}</td><td class="num">${l.returnable}</td>
                <td><input aria-label=${c.columns[3] + ' ' + l.name} inputmode="decimal" disabled=${l.locked}
                           value=${qty[l.id] ?? ''} placeholder="0"
                           onInput=${(e) => setQty({ ...qty, [l.id]: e.currentTarget.value })} />
                  ${l.clamped ? html` <span class="muted">${l.max}</span>` : null}</td>
              </tr>`)}
          </tbody>
        </table>
        <label>${c.reasonLabel}
          <select value=${c.reason} onChange=${(e) => setReason(e.currentTarget.value)}>
            ${c.reasons.map((r) => html`<option value=${r}>${r}</option>`)}
          </select></label>
        <label>${c.methodLabel}
          <select value=${c.refundMethod} onChange=${(e) => setRefundMethod(e.currentTarget.value)}>
            ${c.methods.map((m) => html`<option value=${m.value}>${m.label}</option>`)}
          </select></label>
        <p>${c.totalLabel} <strong data-total>${c.total}</strong></p>
        <button type="button" class="primary" disabled=${!c.canPrepare || busy} onClick=${prepare}>${c.prepareLabel}</button>
      </div>` : html`
      <label>${v.dateLabel} <input type="date" value=${date || v.date} onInput=${(e) => setDate(e.currentTarget.value)} /></label>
      ${v.sales.length === 0 ? html`<p class="muted">${v.salesEmpty}</p>` : html`
        <table class="list" data-list="sales">
          <thead><tr>${v.salesColumns.map((h) => html`<th>${h}</th>`)}</tr></thead>
          <tbody>
            ${v.sales.map((s) => html`
              <tr key=${s.id}>
                <td>${s.time}</td><td>${s.receiptNo}</td><td class="num">${s.total}</td>
                <td><button type="button" class="secondary" onClick=${() => choose(s.id)}>${v.chooseLabel}</button></td>
              </tr>`)}
          </tbody>
        </table>`}`}

    <h2>${v.closedHeading}</h2>
    ${v.closed.length === 0 ? html`<p class="muted">${v.closedEmpty}</p>` : html`
      <table class="list" data-list="closed">
        <thead><tr>${v.closedColumns.map((h) => html`<th>${h}</th>`)}</tr></thead>
        <tbody>
          ${v.closed.map((r) => html`
            <tr key=${r.id}><td>${r.sale}</td><td class="num">${r.amount}</td><td>${r.reason}</td><td>${r.outcome}</td></tr>`)}
        </tbody>
      </table>`}`;
}

registerScreen('creditnotes', CreditNotesScreen);
