// AccountsScreen: who owes what and for how long, the statement box, and money received or paid
// on account. The ageing, the agreement with the ledger, the parsed amount, the settlement sent
// and every message are C++'s ("accounts" view, the actions' answers).
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { PartyImportDialog } from './import_dialogs.js';

export function AccountsScreen({ screen }) {
  const [which, setWhich] = useState('debtors');
  const [asAt, setAsAt] = useState('');
  const [statement, setStatement] = useState({ customerId: '', from: '' });
  const [form, setForm] = useState({ partyId: '', date: '', amount: '', method: 'cash', reference: '' });
  const [message, setMessage] = useState('');
  const [lastReceipt, setLastReceipt] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const [importing, setImporting] = useState(null);
  const v = useView('screen', { id: 'accounts', args: { which, asAt, statement, form, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const printStatement = async (customerId) => {
    setMessage('');
    const res = await act('customerStatement', customerId, v.statement.from, v.asAt);
    if (!res?.print) return setMessage(v.statement.goneText);
    await printHtmlPage(res.print.html, res.print.jobName);
    setMessage(res.printedText);
  };
  const printReceipt = async (id) => {
    setMessage('');
    const res = await act('paymentReceipt', id);
    if (!res?.print) return setMessage(v.form.receiptGoneText);
    await printHtmlPage(res.print.html, res.print.jobName);
    setMessage(res.printedText);
  };
  const record = async (confirmSignedOff = false) => {
    setBusy(true);
    setMessage('');
    try {
      const fresh = (await view('screen', { id: 'accounts', args: { which, asAt, form } })).form;
      if (fresh.problem) return setMessage(fresh.problem);
      const res = await act('recordSettlement', confirmSignedOff === true ? { ...fresh.settlement, confirmSignedOff: true } : fresh.settlement);
      if (!res?.ok) return setMessage(res?.error ?? '');
      setMessage(fresh.doneText);
      setLastReceipt(res.receiptId ?? null);
      setForm({ ...form, amount: '', reference: '' });
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const a = v.ageing;
  const f = v.form;
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.note}</p>
    <div class="row">${v.imports.map((i) => html`<button key=${i.kind} type="button" class="secondary"
      onClick=${() => setImporting(i.kind)}>${i.label}</button>`)}</div>
    ${importing ? html`<${PartyImportDialog} kind=${importing} onClose=${() => { setImporting(null); setRev((n) => n + 1); }} />` : null}
    <div class="row">
      <label>${v.whichLabel} <select value=${v.which} onChange=${(e) => { setWhich(e.currentTarget.value); setForm({ ...form, partyId: '' }); setLastReceipt(null); }}>
        ${v.ledgers.map((l) => html`<option key=${l.value} value=${l.value}>${l.label}</option>`)}</select></label>
      <label>${v.asAtLabel} <input type="date" value=${asAt || v.asAt} onInput=${(e) => setAsAt(e.currentTarget.value)} /></label>
    </div>
    <p class="muted small">${v.asAtNote}</p>
    ${message ? html`<p role="status">${message}
      ${lastReceipt && f.printReceiptLabel ? html` <button type="button" class="secondary" onClick=${() => printReceipt(lastReceipt)}>${f.printReceiptLabel}</button>` : null}</p>` : null}
    ${a.rows.length === 0 ? html`<p class="muted">${a.emptyText}</p>` : html`
    <table class="list ageing">
      <thead><tr>${a.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}${v.which === 'debtors' ? html`<th></th>` : null}</tr></thead>
      <tbody>${a.rows.map((r) => html`<tr key=${r.partyId}>
        <td>${r.name}${r.credit ? html`<br /><small class="muted">${r.credit}</small>` : null}</td>
        ${r.buckets.map((b, i) => html`<td key=${i} class="num">${b}</td>`)}<td class="num"><b>${r.total}</b></td>
        ${r.statement ? html`<td><button type="button" class="secondary" aria-label=${r.statement.aria}
          onClick=${() => printStatement(r.partyId)}>${r.statement.label}</button></td>` : null}
      </tr>`)}</tbody>
      <tfoot><tr><td>${a.totalLabel}</td>${a.totals.map((b, i) => html`<td key=${i} class="num">${b}</td>`)}<td class="num"><b>${a.total}</b></td></tr></tfoot>
    </table>`}
    <p><b>${v.agreement.text}</b><br /><small class="muted">${v.agreement.note}</small></p>
    ${v.statement ? html`<section class="card">
      <h2>${v.statement.heading}</h2>
      <div class="row">
        <label>${v.statement.customerLabel} <select value=${statement.customerId} onChange=${(e) => setStatement({ ...statement, customerId: e.currentTarget.value })}>
          ${v.statement.customers.map((c) => html`<option key=${c.value} value=${c.value}>${c.label}</option>`)}</select></label>
        <label>${v.statement.fromLabel} <input type="date" value=${statement.from || v.statement.from} onInput=${(e) => setStatement({ ...statement, from: e.currentTarget.value })} /></label>
        <label>${v.statement.toLabel} <input type="date" value=${asAt || v.statement.to} onInput=${(e) => setAsAt(e.currentTarget.value)} /></label>
      </div>
      ${v.statement.problem && statement.customerId ? html`<p class="error">${v.statement.problem}</p>` : null}
      <button type="button" onClick=${() => (v.statement.mayPrint ? printStatement(statement.customerId) : setMessage(v.statement.problem))}>${v.statement.printLabel}</button>
    </section>` : null}
    <section class="card">
      <h2>${f.heading}</h2>
      <div class="row">
        <label>${f.partyLabel} <select value=${form.partyId} onChange=${(e) => setForm({ ...form, partyId: e.currentTarget.value })}>
          ${f.parties.map((p) => html`<option key=${p.value} value=${p.value}>${p.label}</option>`)}</select></label>
        <label>${f.dateLabel} <input type="date" value=${f.date} onInput=${(e) => setForm({ ...form, date: e.currentTarget.value })} /></label>
        <label>${f.amountLabel} <input inputmode="decimal" placeholder=${f.amountPlaceholder} value=${form.amount}
          onInput=${(e) => setForm({ ...form, amount: e.currentTarget.value })} /></label>
        <label>${f.methodLabel} <select value=${form.method} onChange=${(e) => setForm({ ...form, method: e.currentTarget.value })}>
          ${f.methods.map((m) => html`<option key=${m.value} value=${m.value}>${m.label}</option>`)}</select></label>
        <label>${f.referenceLabel} <input placeholder=${f.referencePlaceholder} value=${form.reference}
          onInput=${(e) => setForm({ ...form, reference: e.currentTarget.value })} /></label>
      </div>
      ${f.problem ? html`<p class="error">${f.problem}</p>` : null}
      <button type="button" disabled=${busy || !f.mayRecord} onClick=${() => record()}>${f.recordLabel}</button>
      ${message.endsWith(v.signOffRefusalEnding)
        ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => record(true)}>${v.confirmSignedOffLabel}</button>` : null}
      <p class="muted small">${f.under}</p>
    </section>
    ${v.recent ? html`<section>
      <h2>${v.recent.heading}</h2>
      <table class="list"><thead><tr>${v.recent.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>${v.recent.rows.map((r) => html`<tr key=${r.id}><td>${r.receiptNo}</td><td>${r.date}</td><td>${r.customer}</td>
          <td>${r.for}</td><td class="num">${r.amount}</td>
          <td><button type="button" class="secondary" aria-label=${`${r.printLabel} ${r.receiptNo}`} onClick=${() => printReceipt(r.id)}>${r.printLabel}</button></td></tr>`)}</tbody>
      </table></section>` : null}`;
}

registerScreen('accounts', AccountsScreen);
