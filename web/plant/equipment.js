// EquipmentScreen: the register of machines and counted items, where each is, what is due back and
// due a service, found by a scanned label or typed text, and the labels of what is shown. Every
// text, count and pill is C++'s ("equipment" view); the page keeps the search and lays it out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { BookingsCalendar } from './bookings_calendar.js';

const pill = (p) => (p ? html`<span class=${`pill ${p.tone}`}>${p.text}</span>` : null);

// The item form: the view's fields with what is typed; Save asks the view for the record.
function Editor({ id, hiredIn, rev, onBack, onDone }) {
  const [typed, setTyped] = useState({});
  const [said, setSaid] = useState(null);
  const [opened, setOpened] = useState(null);
  const f = useView('equipmentEditor', { id, hiredIn, typed, rev });
  if (!f) return null;
  if (opened === null && id) setOpened(f.version);
  const set = (key, value) => setTyped({ ...typed, [key]: value });
  const save = async () => {
    const sent = await view('equipmentEditor', { id, hiredIn, typed, send: true, openedVersion: opened ?? undefined });
    if (sent?.error) return setSaid({ error: sent.error });
    const r = await act(sent.request.action, ...sent.request.args);
    if (!r?.ok) return setSaid({ error: r?.error });
    setSaid({ done: sent.doneText });
    // The save itself moved the stored version on by one.
    if (opened !== null) setOpened(opened + 1);
    onDone(sent.doneText);
  };
  return html`<section class="card equipment-form">
    ${id ? null : html`<button type="button" class="link" onClick=${onBack}>${f.backLabel}</button><h1>${f.heading}</h1>`}
    ${f.fields.map((x) => html`<label key=${x.key}>${x.label} ${x.type === 'select'
      ? html`<select aria-label=${x.label} value=${typed[x.key] ?? x.value} disabled=${!f.editable || x.locked}
          onChange=${(e) => set(x.key, e.currentTarget.value)}>${x.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>`
      : x.type === 'tick'
        ? html`<input type="checkbox" aria-label=${x.label} checked=${(typed[x.key] ?? x.value) === '1'} disabled=${!f.editable}
            onChange=${(e) => set(x.key, e.currentTarget.checked ? '1' : '')} />`
        : html`<input aria-label=${x.label} type=${x.type === 'date' ? 'date' : 'text'} placeholder=${x.hint} value=${typed[x.key] ?? x.value}
            disabled=${!f.editable} onInput=${(e) => set(x.key, e.currentTarget.value)} />`}
      ${x.note ? html`<small class="muted">${x.note}</small>` : null}</label>`)}
    ${said?.error ? html`<p role="alert">${said.error}</p>` : null}
    ${said?.done ? html`<p role="status">${said.done}</p>` : null}
    ${f.editable ? html`<button type="button" onClick=${save}>${f.saveLabel}</button>` : null}
  </section>`;
}

// A service recorded, or the item taken out of the register: the view's fields with what is
// typed; the view says what the store is asked and what to say once it is done.
function ItemForm({ id, form, onCancel, onDone }) {
  const [typed, setTyped] = useState({});
  const [error, setError] = useState(null);
  const f = useView('equipmentItemForm', { id, form, typed });
  if (!f) return null;
  const send = async () => {
    const sent = await view('equipmentItemForm', { id, form, typed, send: true });
    if (sent?.error) return setError(sent.error);
    const r = await act(sent.request.action, ...sent.request.args);
    if (!r?.ok) return setError(r?.error);
    onDone(sent.doneText, sent.backToRegister);
  };
  return html`<section class="card equipment-item-form">
    ${f.fields.map((x) => html`<label key=${x.key}>${x.label} <input aria-label=${x.label} type=${x.type === 'date' ? 'date' : 'text'}
      placeholder=${x.hint} value=${typed[x.key] ?? x.value} onInput=${(e) => setTyped({ ...typed, [x.key]: e.currentTarget.value })} /></label>`)}
    ${error ? html`<p role="alert">${error}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${f.cancelLabel}</button>
      <button type="button" onClick=${send}>${f.submitLabel}</button></div>
  </section>`;
}

const printLabelsOf = async (ids, sheet) => {
  const labels = await view('equipmentLabels', { ids, sheet });
  if (labels) await printHtmlPage(labels.html, labels.jobName);
};

function Item({ item, rev, onBack, onChanged, onRetired }) {
  const [form, setForm] = useState(null);
  const [said, setSaid] = useState(null);
  // A service moves the item's meter and version: the form is opened again over them.
  const [opening, setOpening] = useState(0);
  const done = (text, back) => {
    setForm(null);
    setOpening((n) => n + 1);
    onChanged();
    if (back) onRetired(text);
    else setSaid(text);
  };
  return html`<button type="button" class="link" onClick=${onBack}>${item.backLabel}</button>
    <h1>${item.heading}</h1><p class="muted">${item.stateText}</p>
    <div class="row"><button type="button" class="secondary" onClick=${() => printLabelsOf(item.printLabel.ids, false)}>${item.printLabel.label}</button></div>
    <${Editor} key=${opening} id=${item.id} rev=${rev} onDone=${onChanged} />
    ${item.actions.length ? html`<div class="row">${item.actions.map((b) => html`<button key=${b.id} type="button" class="secondary"
      aria-pressed=${form === b.id} onClick=${() => { setSaid(null); setForm(b.id); }}>${b.label}</button>`)}</div>` : null}
    ${form ? html`<${ItemForm} key=${form} id=${item.id} form=${form} onCancel=${() => setForm(null)} onDone=${done} />` : null}
    ${said ? html`<p role="status">${said}</p>` : null}
    <h2>${item.historyTitle}</h2>
    ${item.historyEmpty ? html`<p class="muted">${item.historyEmpty}</p>` : null}
    ${item.history.length ? html`<table class="list equipment-history">
      <thead><tr>${item.historyColumns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${item.history.map((h, i) => html`<tr key=${i}><td>${h.note}</td><td>${h.out}</td>
        <td>${h.back.map((b, j) => html`<div key=${j}>${b}</div>`)} ${pill(h.stillOut)}</td>
        <td>${h.where}</td><td class="num">${h.qty}</td><td>${h.hours}</td></tr>`)}</tbody>
    </table>` : null}
    ${item.booked ? html`<p>${item.booked}</p>` : null}`;
}

export function EquipmentScreen({ screen }) {
  const [query, setQuery] = useState('');
  const [showRetired, setShowRetired] = useState(false);
  const [open, setOpen] = useState('');
  const [adding, setAdding] = useState(null);
  const [tab, setTab] = useState('register');
  const [message, setMessage] = useState(null);
  // Moved on after every write, so the register is asked again.
  const [rev, setRev] = useState(0);
  const changed = () => setRev((n) => n + 1);
  const v = useView('screen', { id: 'equipment', args: { query, showRetired, open, rev } });
  if (!v) return html`<h1>${screen.heading}</h1><p class="muted">Opening</p>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const printLabels = () => printLabelsOf(v.printLabels.ids, true);
  if (adding) {
    return html`<${Editor} id=${null} hiredIn=${adding === 'hiredIn'} onBack=${() => setAdding(null)}
      onDone=${(text) => { setAdding(null); setMessage(text); changed(); }} />`;
  }
  if (open && v.item) {
    return html`<${Item} item=${v.item} rev=${rev} onBack=${() => { setOpen(''); changed(); }} onChanged=${changed}
      onRetired=${(text) => { setOpen(''); setMessage(text); }} />`;
  }
  const tabs = html`<div class="equipment-tabs" role="tablist">${v.tabs.map((t) => html`<button key=${t.id} type="button" role="tab"
    class="secondary" aria-selected=${tab === t.id} onClick=${() => setTab(t.id)}>${t.label}</button>`)}</div>`;
  if (tab === 'bookings') {
    return html`<h1>${v.title}</h1><p class="muted">${v.intro}</p>${tabs}<${BookingsCalendar} rev=${rev} onChanged=${changed} />`;
  }
  return html`<h1>${v.title}</h1><p class="muted">${v.intro}</p>${tabs}
    <div class="equipment-counts">${v.counts.map((c) => html`<div key=${c.label} class=${`count-box ${c.tone ?? ''}`}><b>${c.value}</b> ${c.label}</div>`)}</div>
    ${v.alerts.map((a) => html`<p key=${a.id} class=${`notice ${a.tone}`}>${a.text}</p>`)}
    <div class="row">
      <input type="search" aria-label=${v.searchHint} placeholder=${v.searchHint} value=${query}
        onInput=${(e) => setQuery(e.currentTarget.value)}
        onKeyDown=${(e) => { if (e.key === 'Enter' && v.exactId) setOpen(v.exactId); }} />
      <label><input type="checkbox" checked=${showRetired} onChange=${(e) => setShowRetired(e.currentTarget.checked)} /> ${v.showRetiredLabel}</label>
      <button type="button" class="secondary" disabled=${!v.printLabels.enabled} onClick=${printLabels}>${v.printLabels.label}</button>
      ${v.buttons.map((b) => html`<button key=${b.id} type="button" onClick=${() => { setMessage(null); setAdding(b.id); }}>${b.label}</button>`)}
    </div>
    ${message ? html`<p role="status">${message}</p>` : null}
    ${v.emptyText ? html`<p class="muted">${v.emptyText}</p>` : html`<table class="list equipment">
      <thead><tr>${v.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r) => html`<tr key=${r.id} class=${v.exactId === r.id ? 'chosen' : ''}>
        <td><b>${r.fleet}</b></td>
        <td>${r.name}${r.sub ? html`<br /><small class="muted">${r.sub}</small>` : null}</td>
        <td>${pill(r.state)} ${r.where.map((w, i) => html`<div key=${i}>${w}</div>`)}</td>
        <td>${pill(r.dueBack)}</td>
        <td class="num">${r.hours}</td>
        <td>${pill(r.service)}</td>
        <td><button type="button" class="link" onClick=${() => setOpen(r.id)}>${v.openLabel}</button></td>
      </tr>`)}</tbody>
    </table>`}`;
}

registerScreen('equipment', EquipmentScreen);
