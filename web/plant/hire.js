// HireScreen: what is on hire to customers (hire_detail.js) and, under "Plant hired in", each item hired in from a hire company
// with what its dates say it should cost, the owner's invoices against that, and where it worked.
// Every text, figure and pill is C++'s ("hire" screen and "hiredInForm" views); the page keeps
// what is typed and lays it out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { HiresPart } from './hire_detail.js';

const pill = (p) => (p ? html`<span class=${`pill ${p.tone}`}>${p.text}</span>` : null);

function TheirInvoice({ id, onCancel, onDone }) {
  const [typed, setTyped] = useState({});
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const f = useView('hiredInForm', { id, typed });
  if (!f) return null;
  const send = async () => {
    setBusy(true);
    try {
      const sent = await view('hiredInForm', { id, typed, send: true });
      if (sent?.error) return setError(sent.error);
      const r = await act(sent.request.action, ...sent.request.args);
      if (!r?.ok) return setError(r?.error || 'That was not done.');
      const said = await view('hiredInForm', { id, result: r });
      onDone(said?.doneText);
    } finally {
      setBusy(false);
    }
  };
  return html`<section class="card hired-in-form"><h3>${f.heading}</h3>
    ${f.fields.map((x) => html`<label key=${x.key}>${x.label} <input aria-label=${x.label} type=${x.type === 'date' ? 'date' : 'text'}
      placeholder=${x.hint} value=${typed[x.key] ?? x.value} onInput=${(e) => setTyped({ ...typed, [x.key]: e.currentTarget.value })} /></label>`)}
    <p class="muted">${f.note}</p>
    ${error ? html`<p role="alert">${error}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${f.cancelLabel}</button>
      <button type="button" disabled=${busy} onClick=${send}>${f.submitLabel}</button></div>
  </section>`;
}

function HiredInDetail({ d, onChanged }) {
  const [entering, setEntering] = useState(false);
  const [done, setDone] = useState(null);
  return html`<section class="card hired-in-detail"><h3>${d.heading}</h3>
    <p>${d.summary}</p>
    <table class="list"><thead><tr>${d.whereColumns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${d.where.map((w) => html`<tr key=${w.name}><td>${w.name}</td><td class="num">${w.days}</td><td class="num">${w.cost}</td></tr>`)}</tbody></table>
    <p class="muted">${d.whereNote}</p>
    ${d.invoices.length ? html`<table class="list"><thead><tr>${d.invoiceColumns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${d.invoices.map((r) => html`<tr key=${r.id}><td>${r.reference}</td><td>${r.dated}</td><td class="num">${r.net}</td><td class="num">${r.vat}</td></tr>`)}</tbody></table>` : null}
    ${done ? html`<p role="status">${done}</p>` : null}
    ${d.enterLabel && !entering ? html`<button type="button" onClick=${() => { setDone(null); setEntering(true); }}>${d.enterLabel}</button>` : null}
    ${entering ? html`<${TheirInvoice} id=${d.id} onCancel=${() => setEntering(false)}
      onDone=${(text) => { setEntering(false); setDone(text); onChanged(); }} />` : null}
  </section>`;
}

export function HireScreen({ screen }) {
  const [open, setOpen] = useState('');
  const [openHire, setOpenHire] = useState('');
  const [show, setShow] = useState('');
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'hire', args: { open, openHire, show, rev } });
  if (!v) return html`<h1>${screen.heading}</h1><p class="muted">Opening</p>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const h = v.hiredIn;
  return html`<h1>${v.title}</h1><p class="muted">${v.intro}</p>
    ${v.alerts.map((a) => html`<p key=${a.id} class=${`notice ${a.tone}`}>${a.text}</p>`)}
    <${HiresPart} h=${v.hires} show=${show} setShow=${setShow} open=${openHire} setOpen=${setOpenHire} onChanged=${() => setRev(rev + 1)} />
    <h2>${h.heading}</h2>
    ${h.emptyText ? html`<p class="muted">${h.emptyText}</p>` : html`<table class="list hired-in">
      <thead><tr>${h.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${h.rows.map((r) => html`<tr key=${r.id}>
        <td><b>${r.fleet}</b> ${r.name}${r.theirRef ? html`<br /><small class="muted">${r.theirRef}</small>` : null}</td>
        <td>${r.from}</td>
        <td>${r.onHire}${r.stillOnHire ? html`<br /><small class="muted">${r.stillOnHire}</small>` : null}</td>
        <td class="num">${r.days}</td><td>${r.byTheirRates}</td><td class="num">${r.expected}</td>
        <td class="num">${r.invoiced} ${pill(r.pill)}</td>
        <td><button type="button" class="link" onClick=${() => setOpen(open === r.id ? '' : r.id)}>${r.openLabel}</button></td>
      </tr>`)}</tbody>
    </table>`}
    ${h.detail ? html`<${HiredInDetail} key=${h.detail.id} d=${h.detail} onChanged=${() => setRev(rev + 1)} />` : null}`;
}

registerScreen('hire', HireScreen);
