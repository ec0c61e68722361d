// The Hire screen's hires to customers: the month-end run, the table of hires and the opened hire
// (HireDetail) with its items, meter readings, charges, invoices and deposits. Every text, figure
// and enabled state is C++'s ("hire" screen and "hireForm" views); the page keeps what is typed,
// asks what C++ asks and sends it back.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, view } from '../store.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const NOT_DONE = 'That was not done.';

// Sends a form through C++: the view gives the request (and any question to ask), the store runs
// it, and the view words its answer. Answers {text} or {error}, or null when not confirmed.
async function sendHireForm(args) {
  const sent = await view('hireForm', { ...args, send: true });
  if (!sent) return { error: NOT_DONE };
  if (sent.error) return { error: sent.error };
  if (sent.confirm && !window.confirm(sent.confirm)) return null;
  return runRequest(sent.request, args);
}

// A refusal the store throws (a permission, the wrong place) is said like one it answers.
async function actSaying(action, ...args) {
  try {
    return await act(action, ...args);
  } catch (e) {
    return { ok: false, error: e?.message };
  }
}

async function runRequest(request, args) {
  const r = await actSaying(request.action, ...request.args);
  const said = await view('hireForm', { ...args, result: r ?? { ok: false } });
  if (said?.doneText) return { text: said.doneText };
  return { error: said?.error || r?.error || NOT_DONE };
}

function Said({ said }) {
  if (!said) return null;
  return said.error ? html`<p role="alert">${said.error}</p>` : html`<p role="status">${said.text}</p>`;
}

function Choice({ c, value, onChange, name }) {
  return html`<fieldset class="choice"><legend>${c.label}</legend>
    ${c.options.map((o) => html`<label key=${o.value}><input type="radio" name=${name} value=${o.value}
      checked=${(value ?? c.value) === o.value} onChange=${() => onChange(o.value)} /> ${o.label}</label>`)}
  </fieldset>`;
}

export function ChargesTable({ t }) {
  return html`<div class="hire-charges">
    ${t.warnings.map((w, i) => html`<p key=${`w${i}`} class="notice warn">${w}</p>`)}
    ${t.emptyText ? html`<p class="muted">${t.emptyText}</p>` : html`<table class="list">
      <thead><tr>${t.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${t.rows.map((r, i) => html`<tr key=${i}><td>${r.kind}</td><td>${r.for}</td><td class="num">${r.amount}</td></tr>`)}</tbody>
      <tfoot><tr><td colspan="2">${t.totalLabel}</td><td class="num">${t.total}</td></tr></tfoot></table>`}
    ${t.notes.map((n, i) => html`<p key=${`n${i}`} class="muted">${n}</p>`)}
  </div>`;
}

function Meter({ m, onChanged }) {
  const [typed, setTyped] = useState(null);
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  const f = m.form;
  const record = async () => {
    setBusy(true);
    try {
      const r = await actSaying(f.request.action, ...f.request.args, { readAt: typed.readAt, hoursTenths: typed.hours });
      if (!r?.ok) return setSaid({ error: r?.error || NOT_DONE });
      setTyped(null);
      setSaid({ text: r.done });
      onChanged();
    } finally {
      setBusy(false);
    }
  };
  return html`<div class="hire-meter"><p>${m.text}</p>
    <${Said} said=${said} />
    ${f && !typed ? html`<button type="button" class="secondary" onClick=${() => { setSaid(null); setTyped({ readAt: f.readAt, hours: '' }); }}>${f.open}</button>` : null}
    ${f && typed ? html`<div class="row">
      <input aria-label="Read at" type="datetime-local" value=${typed.readAt} onInput=${(e) => setTyped({ ...typed, readAt: e.currentTarget.value })} />
      <label>${f.hoursLabel} <input aria-label=${f.hoursLabel} placeholder=${f.hoursPlaceholder} value=${typed.hours}
        onInput=${(e) => setTyped({ ...typed, hours: e.currentTarget.value })} /></label>
      <button type="button" class="secondary" onClick=${() => setTyped(null)}>${f.cancel}</button>
      <button type="button" disabled=${busy} onClick=${record}>${f.submit}</button></div>` : null}
  </div>`;
}

function Interim({ id, p, onDone }) {
  const [day, setDay] = useState(p.day);
  const [preview, setPreview] = useState(null);
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  const workOut = async () => { setSaid(null); setPreview(await view('hireForm', { kind: 'preview', id, day })); };
  const invoice = async () => {
    if (!window.confirm(preview.invoice.confirm)) return;
    setBusy(true);
    try {
      const r = await runRequest(preview.invoice.request, { kind: 'invoice', id });
      setSaid(r);
      if (r.text) { setPreview(null); onDone(); }
    } finally {
      setBusy(false);
    }
  };
  return html`<div class="hire-interim"><p>${p.text}</p>
    <div class="row"><label>${p.dayLabel} <input aria-label=${p.dayLabel} type="date" value=${day}
      onInput=${(e) => { setDay(e.currentTarget.value); setPreview(null); }} /></label>
      <button type="button" class="secondary" onClick=${workOut}>${p.workOut}</button></div>
    ${preview ? html`<${ChargesTable} t=${preview.table} />` : null}
    ${preview?.invoice ? html`<button type="button" disabled=${busy} onClick=${invoice}>${preview.invoice.label}</button>` : null}
    <${Said} said=${said} />
  </div>`;
}

function FinalInvoice({ id, f, onDone }) {
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  const invoice = async () => {
    if (!window.confirm(f.confirm)) return;
    setBusy(true);
    try {
      const r = await runRequest(f.request, { kind: 'invoice', id });
      setSaid(r);
      if (r.text) onDone(r.text);
    } finally {
      setBusy(false);
    }
  };
  return html`<div class="hire-final">
    ${f.depositNote ? html`<p>${f.depositNote}</p>` : null}
    <button type="button" disabled=${busy} onClick=${invoice}>${f.label}</button>
    <${Said} said=${said} /></div>`;
}

function TakeDeposit({ id, t, onDone }) {
  const [typed, setTyped] = useState(null);
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  if (!typed) return html`<button type="button" class="secondary" onClick=${() => { setSaid(null); setTyped({}); }}>${t.open}</button>`;
  const take = async () => {
    setBusy(true);
    try {
      const r = await sendHireForm({ kind: 'deposit', id, typed });
      if (!r) return;
      setSaid(r);
      if (r.text) { setTyped(null); onDone(r.text); }
    } finally {
      setBusy(false);
    }
  };
  return html`<div class="card hire-take-deposit">
    ${t.fields.map((x) => html`<label key=${x.key}>${x.label} <input aria-label=${x.label} type=${x.type === 'date' ? 'date' : 'text'}
      placeholder=${x.hint} value=${typed[x.key] ?? x.value} onInput=${(e) => setTyped({ ...typed, [x.key]: e.currentTarget.value })} /></label>`)}
    <${Choice} c=${t.paidFrom} name="deposit-paid" value=${typed.paidFrom} onChange=${(v) => setTyped({ ...typed, paidFrom: v })} />
    <p class="muted">${t.note}</p>
    <${Said} said=${said} />
    <div class="row"><button type="button" class="secondary" onClick=${() => setTyped(null)}>${t.cancel}</button>
      <button type="button" disabled=${busy} onClick=${take}>${t.submit}</button></div></div>`;
}

function PayBack({ id, deposit, f, onDone }) {
  const [typed, setTyped] = useState(null);
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  if (!typed) return html`<button type="button" class="link" onClick=${() => { setSaid(null); setTyped({ date: f.date }); }}>${f.open}</button>`;
  const pay = async () => {
    setBusy(true);
    try {
      const r = await sendHireForm({ kind: 'refund', id, depositId: deposit, typed });
      if (!r) return;
      setSaid(r);
      if (r.text) { setTyped(null); onDone(r.text); }
    } finally {
      setBusy(false);
    }
  };
  return html`<div class="card hire-pay-back">
    <label>${f.dateLabel} <input aria-label=${f.dateLabel} type="date" value=${typed.date} onInput=${(e) => setTyped({ ...typed, date: e.currentTarget.value })} /></label>
    <${Choice} c=${f.paidFrom} name=${`refund-${deposit}`} value=${typed.paidFrom} onChange=${(v) => setTyped({ ...typed, paidFrom: v })} />
    <${Said} said=${said} />
    <div class="row"><button type="button" class="secondary" onClick=${() => setTyped(null)}>${f.cancel}</button>
      <button type="button" disabled=${busy} onClick=${pay}>${f.submit}</button></div></div>`;
}

function Sundays({ s, onDone }) {
  const [said, setSaid] = useState(null);
  const save = async (free) => {
    const r = await actSaying('saveHireTerms', s.customerId, free);
    if (!r?.ok) return setSaid({ error: r?.error || NOT_DONE });
    setSaid(null);
    onDone(free ? s.doneOn : s.doneOff);
  };
  return html`<div><label><input type="checkbox" checked=${s.checked} onChange=${(e) => save(e.currentTarget.checked)} /> ${s.label}</label>
    <${Said} said=${said} /></div>`;
}

export function HireDetail({ d, onChanged }) {
  const [done, setDone] = useState(null);
  const [printSaid, setPrintSaid] = useState(null);
  const changed = (text) => { setDone(text || null); onChanged(); };
  const print = async () => {
    const p = await view(d.print.view, d.print.args).catch((e) => ({ error: e?.message }));
    if (p?.html) { setPrintSaid(null); await printHtmlPage(p.html, p.jobName); } else setPrintSaid({ error: p?.error || NOT_DONE });
  };
  const dep = d.deposit;
  const inv = d.invoiced;
  return html`<section class="card hire-detail"><h3>${d.heading}</h3>
    <div class="row"><button type="button" class="secondary" onClick=${print}>${d.printLabel}</button></div>
    <${Said} said=${printSaid} />
    ${d.sundays ? html`<${Sundays} s=${d.sundays} onDone=${changed} />` : null}
    ${done ? html`<p role="status">${done}</p>` : null}
    <p>${d.outLine}</p>
    <table class="list"><thead><tr>${d.itemColumns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${d.items.map((l) => html`<tr key=${l.id}><td><b>${l.fleet}</b> ${l.name}</td><td class="num">${l.out}</td>
        <td class="num">${l.back}</td><td class="num">${l.lost}</td><td class="num">${l.stillOut}</td><td class="num">${l.days}</td>
        <td>${l.pricedAs}</td><td class="num">${l.hireToDate}</td><td class="num">${l.invoiced}</td></tr>`)}</tbody></table>
    ${d.items.filter((l) => l.meter).map((l) => html`<${Meter} key=${`m${l.id}`} m=${l.meter} onChanged=${() => onChanged()} />`)}
    ${d.charges ? html`<h4>${d.charges.heading}</h4><${ChargesTable} t=${d.charges.table} />` : null}
    ${d.invoiceFinal ? html`<${FinalInvoice} id=${d.id} f=${d.invoiceFinal} onDone=${changed} />` : null}
    ${d.invoiceInterim ? html`<${Interim} id=${d.id} p=${d.invoiceInterim} onDone=${() => onChanged()} />` : null}
    <h4>${dep.heading}</h4>
    ${dep.emptyText ? html`<p class="muted">${dep.emptyText}</p>` : html`<ul class="hire-deposits">
      ${dep.rows.map((r) => html`<li key=${r.id}>${r.when}: <b>${r.amount}</b>, ${r.state}
        ${r.refund ? html`<${PayBack} id=${d.id} deposit=${r.id} f=${r.refund} onDone=${changed} />` : null}</li>`)}</ul>`}
    ${dep.take ? html`<${TakeDeposit} id=${d.id} t=${dep.take} onDone=${changed} />` : null}
    ${inv.rows.length ? html`<h4>${inv.heading}</h4><table class="list">
      <thead><tr>${inv.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${inv.rows.map((r) => html`<tr key=${r.id}><td>${r.invoice}</td><td>${r.to}</td>
        <td>${r.charged.map((c, i) => html`<div key=${i}>${c}</div>`)}</td><td class="num">${r.net}</td><td class="num">${r.vat}</td></tr>`)}</tbody>
    </table>` : null}
  </section>`;
}

function MonthEnd({ m, onDone }) {
  const [day, setDay] = useState(m.day);
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState(null);
  const run = async () => {
    setBusy(true);
    try {
      const r = await sendHireForm({ kind: 'monthEnd', typed: { day } });
      if (!r) return;
      setSaid(r);
      if (r.text) onDone();
    } finally {
      setBusy(false);
    }
  };
  return html`<div class="hire-month-end"><p>${m.stillOut}</p>
    <div class="row"><label>${m.dayLabel} <input aria-label=${m.dayLabel} type="date" value=${day} onInput=${(e) => setDay(e.currentTarget.value)} /></label>
      <button type="button" disabled=${busy} onClick=${run}>${busy ? m.busyLabel : m.label}</button></div>
    <${Said} said=${said} /></div>`;
}

export function HiresPart({ h, show, setShow, open, setOpen, onChanged }) {
  return html`<div class="hires">
    ${h.monthEnd ? html`<${MonthEnd} m=${h.monthEnd} onDone=${onChanged} />` : null}
    <div class="row" role="radiogroup">${h.choices.map((c) => html`<label key=${c.value}><input type="radio" name="hire-show"
      checked=${(show || h.show) === c.value} onChange=${() => setShow(c.value)} /> ${c.label}</label>`)}</div>
    ${h.emptyText ? html`<p class="muted">${h.emptyText}</p>` : html`<table class="list hires-table">
      <thead><tr>${h.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${h.rows.map((r) => html`<tr key=${r.id}>
        <td><b>${r.dn}</b> ${r.items}</td>
        <td>${r.customer}${r.sundaysFree ? html`<br /><small class="muted">${r.sundaysFree}</small>` : null}</td>
        <td>${r.out}</td><td>${r.stage}</td><td class="num">${r.hireToDate}</td><td class="num">${r.invoiced}</td>
        <td class="num">${r.toInvoice}</td><td class="num">${r.depositHeld}</td>
        <td><button type="button" class="link" onClick=${() => setOpen(open === r.id ? '' : r.id)}>${r.openLabel}</button></td>
      </tr>`)}</tbody></table>`}
    ${h.detail ? html`<${HireDetail} key=${h.detail.id} d=${h.detail} onChanged=${onChanged} />` : null}
  </div>`;
}
