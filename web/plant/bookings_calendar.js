// BookingsCalendar: a week of what is out and what is booked, one lane each, and the booking
// form. Every text, lane and default is C++'s ("bookingsCalendar" view); the page keeps the week
// asked for and what is typed, and lays the lanes over the days they cover.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';

export function BookingsCalendar({ rev, onChanged }) {
  const [monday, setMonday] = useState('');
  const [typed, setTyped] = useState(null);
  const [said, setSaid] = useState(null);
  const v = useView('bookingsCalendar', { monday, typed: typed ?? {}, rev });
  if (!v) return html`<p class="muted">Opening the calendar</p>`;
  const book = async () => {
    const sent = await view('bookingsCalendar', { monday, typed, send: true });
    if (!sent?.request) return;
    const r = await act(sent.request.action, ...sent.request.args);
    if (!r?.ok) return setSaid({ error: r?.error });
    setTyped(null);
    setSaid({ done: sent.doneText });
    onChanged();
  };
  const cancel = async (c) => {
    if (!window.confirm(c.confirm)) return;
    const r = await act(c.request.action, ...c.request.args);
    setSaid(r?.ok ? { done: c.doneText } : { error: r?.error });
    onChanged();
  };
  const set = (key, value) => setTyped({ ...typed, [key]: value });
  return html`<section class="bookings-calendar">
    <div class="row">
      <h2>${v.title}</h2>
      ${v.weekButtons.map((b) => html`<button key=${b.label} type="button" class="secondary" onClick=${() => setMonday(b.monday)}>${b.label}</button>`)}
      ${v.bookLabel && typed === null ? html`<button type="button" onClick=${() => { setSaid(null); setTyped({}); }}>${v.bookLabel}</button>` : null}
    </div>
    <p class="muted">${v.legend}</p>
    ${typed !== null && v.form ? html`<div class="card booking-form">
      ${v.form.fields.map((f) => html`<label key=${f.key}>${f.label} ${f.type === 'select'
        ? html`<select aria-label=${f.label} value=${f.value} onChange=${(e) => set(f.key, e.currentTarget.value)}>
            ${f.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>`
        : html`<input aria-label=${f.label} type=${f.type === 'date' ? 'date' : 'text'} placeholder=${f.hint} value=${f.value}
            onInput=${(e) => set(f.key, e.currentTarget.value)} />`}</label>`)}
      <div class="row"><button type="button" class="secondary" onClick=${() => { setTyped(null); setSaid(null); }}>${v.form.cancelLabel}</button>
        <button type="button" onClick=${book}>${v.form.submitLabel}</button></div>
    </div>` : null}
    ${said?.error ? html`<p role="alert">${said.error}</p>` : null}
    ${said?.done ? html`<p role="status">${said.done}</p>` : null}
    ${v.emptyText ? html`<p class="muted">${v.emptyText}</p>` : html`<table class="bookings-grid">
      <thead><tr><th class="item">${v.itemColumn}</th>${v.days.map((d) => html`<th key=${d.date} class=${d.weekend ? 'weekend' : ''}>${d.name} ${d.dayOfMonth}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r) => html`<tr key=${r.id}><th class="item" scope="row"><b>${r.fleet}</b><br /><small class="muted">${r.sub}</small></th>
        <td colspan="7"><div class="lanes">${r.lanes.map((l) => html`<div key=${l.key} class="lane-row" style=${`display:grid;grid-template-columns:repeat(7,1fr)`}>
          <div class=${`lane ${l.kind}${l.booked ? ' booked' : ''}${l.late ? ' late' : ''}`} title=${l.title ?? ''}
            style=${`grid-column:${l.fromDay + 1} / span ${l.days}`}>${l.text}${l.cancel ? html`<button type="button" class="link"
              aria-label=${`${l.cancel.confirm} ${l.text}`} onClick=${() => cancel(l.cancel)}>${l.cancel.label}</button>` : null}</div>
        </div>`)}</div></td></tr>`)}</tbody>
    </table>`}
  </section>`;
}
