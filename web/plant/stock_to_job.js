// StockToJobPanel: stock from the shop's shelves to the chosen contract, and bringing back what was
// not used. Every text, figure and enabled state is C++'s ("stockToJob" view); the page keeps what
// is typed, sends it back, and lays out the answer.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';

// Sends what the view turned into a request, then asks the view for the sentence of what was done.
async function sendThrough(args, setError, setBusy) {
  setBusy(true);
  try {
    const sent = await view('stockToJob', { ...args });
    if (sent?.error) {
      setError(sent.error);
      return null;
    }
    const r = await act(sent.request.action, ...sent.request.args);
    if (!r?.ok) {
      setError(r?.error || 'That was not done.');
      return null;
    }
    const said = await view('stockToJob', { contractId: args.contractId, backFrom: args.backFrom, result: r });
    return said?.doneText || '';
  } finally {
    setBusy(false);
  }
}

function IssueForm({ contractId, rev, onCancel, onDone }) {
  const [typed, setTyped] = useState({ lines: [] });
  const [find, setFind] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const v = useView('stockToJob', { contractId, typed, find, rev });
  const f = v?.form;
  if (!f) return null;
  const set = (key, value) => setTyped({ ...typed, [key]: value });
  const setQty = (productId, qty) =>
    set('lines', typed.lines.map((l) => (l.productId === productId ? { ...l, qty } : l)));
  const add = (productId) => {
    set('lines', [...typed.lines, { productId, qty: '' }]);
    setFind('');
  };
  const remove = (productId) => set('lines', typed.lines.filter((l) => l.productId !== productId));
  const send = async () => {
    setError(null);
    const done = await sendThrough({ contractId, typed, send: 'issue' }, setError, setBusy);
    if (done !== null) onDone(done);
  };
  return html`<section class="card stock-issue-form">
    <label>${f.bill.label} <select aria-label=${f.bill.label} value=${f.bill.value}
      onChange=${(e) => set('billNo', e.currentTarget.value)}>
      ${f.bill.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>
    <label>${f.date.label} <input type="date" aria-label=${f.date.label} value=${f.date.value}
      onInput=${(e) => set('date', e.currentTarget.value)} /></label>
    <label>${f.collectedBy.label} <input aria-label=${f.collectedBy.label} value=${f.collectedBy.value}
      onInput=${(e) => set('collectedBy', e.currentTarget.value)} /></label>
    <label>${f.find.label} <input aria-label=${f.find.label} placeholder=${f.find.placeholder} value=${find}
      onInput=${(e) => setFind(e.currentTarget.value)} /></label>
    ${f.matches.length ? html`<ul class="matches">${f.matches.map((m) => html`<li key=${m.productId}>
      <button type="button" class="link" onClick=${() => add(m.productId)}>${m.label}</button></li>`)}</ul>` : null}
    ${f.emptyText ? html`<p class="muted">${f.emptyText}</p>` : html`<table class="list">
      <thead><tr>${f.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${f.lines.map((l) => html`<tr key=${l.productId}><td>${l.name}</td><td class="num">${l.onHand}</td>
        <td><input aria-label=${l.qtyLabel} value=${l.qty} onInput=${(e) => setQty(l.productId, e.currentTarget.value)} /></td>
        <td><button type="button" class="link" onClick=${() => remove(l.productId)}>${l.removeLabel}</button></td></tr>`)}</tbody>
    </table>`}
    ${error ? html`<p role="alert">${error}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${f.cancelLabel}</button>
      <button type="button" disabled=${busy} onClick=${send}>${f.submitLabel}</button></div>
  </section>`;
}

function BringBack({ contractId, issueId, rev, onCancel, onDone }) {
  const [back, setBack] = useState({ qty: {} });
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const v = useView('stockToJob', { contractId, backFrom: issueId, back, rev });
  const b = v?.back;
  if (!b) return null;
  const send = async () => {
    setError(null);
    const done = await sendThrough({ contractId, backFrom: issueId, back, send: 'return' }, setError, setBusy);
    if (done !== null) onDone(done);
  };
  return html`<section class="card stock-return-form"><h4>${b.heading}</h4>
    <label>${b.date.label} <input type="date" aria-label=${b.date.label} value=${b.date.value}
      onInput=${(e) => setBack({ ...back, date: e.currentTarget.value })} /></label>
    ${b.boxes.map((x) => html`<label key=${x.lineId}>${x.label} <input aria-label=${x.label} value=${x.value}
      onInput=${(e) => setBack({ ...back, qty: { ...back.qty, [x.lineId]: e.currentTarget.value } })} /></label>`)}
    ${error ? html`<p role="alert">${error}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${b.cancelLabel}</button>
      <button type="button" disabled=${busy} onClick=${send}>${b.submitLabel}</button></div>
  </section>`;
}

export function StockToJobPanel({ contractId, onChanged }) {
  const [rev, setRev] = useState(0);
  const [issuing, setIssuing] = useState(false);
  const [backFrom, setBackFrom] = useState('');
  const [done, setDone] = useState(null);
  const v = useView('stockToJob', { contractId, rev });
  if (!v) return null;
  const finished = (text) => {
    setIssuing(false);
    setBackFrom('');
    setDone(text);
    setRev(rev + 1);
    onChanged?.();
  };
  const list = v.issues;
  return html`<section class="card stock-to-job"><h3>${v.heading}</h3>
    <p class="muted">${v.note}</p>
    ${done ? html`<p role="status">${done}</p>` : null}
    ${v.openLabel && !issuing ? html`<button type="button" onClick=${() => { setDone(null); setIssuing(true); }}>${v.openLabel}</button>` : null}
    ${issuing ? html`<${IssueForm} contractId=${contractId} rev=${rev} onCancel=${() => setIssuing(false)} onDone=${finished} />` : null}
    ${list.emptyText ? html`<p class="muted">${list.emptyText}</p>` : html`<table class="list stock-issues"><tbody>
      ${list.rows.map((r) => html`<tr key=${r.id}>
        <td><b>${r.number}</b>${r.notes ? html`<br /><small class="muted">${r.notes}</small>` : null}</td>
        <td>${r.day}</td><td>${r.bill}</td>
        <td>${r.lines.map((t, i) => html`<div key=${i}>${t}</div>`)}</td>
        <td class="num">${r.cost}</td>
        <td>${r.backLabel ? html`<button type="button" class="link" onClick=${() => { setDone(null); setBackFrom(r.id); }}>${r.backLabel}</button>` : null}</td>
      </tr>`)}</tbody></table>`}
    ${backFrom ? html`<${BringBack} key=${backFrom} contractId=${contractId} issueId=${backFrom} rev=${rev}
      onCancel=${() => setBackFrom('')} onDone=${finished} />` : null}
  </section>`;
}
