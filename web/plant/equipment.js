// EquipmentScreen: the register of machines and counted items, where each is, what is due back and
// due a service, found by a scanned label or typed text, and the labels of what is shown. Every
// text, count and pill is C++'s ("equipment" view); the page keeps the search and lays it out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const pill = (p) => (p ? html`<span class=${`tag ${p.tone}`}>${p.text}</span>` : null);

function Item({ item, onBack }) {
  return html`<button type="button" class="link" onClick=${onBack}>${item.backLabel}</button>
    <h1>${item.heading}</h1><p class="muted">${item.stateText}</p>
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
  const v = useView('screen', { id: 'equipment', args: { query, showRetired, open } });
  if (!v) return html`<h1>${screen.heading}</h1><p class="muted">Opening</p>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  const printLabels = async () => {
    const labels = await view('equipmentLabels', { ids: v.printLabels.ids, sheet: true });
    if (labels) await printHtmlPage(labels.html, labels.jobName);
  };
  if (open && v.item) return html`<${Item} item=${v.item} onBack=${() => setOpen('')} />`;
  return html`<h1>${v.title}</h1><p class="muted">${v.intro}</p>
    <div class="row counts">${v.counts.map((c) => html`<div key=${c.label} class="card count"><b>${c.value}</b> ${c.label}</div>`)}</div>
    ${v.alerts.map((a) => html`<p key=${a.id} class=${`notice ${a.tone}`}>${a.text}</p>`)}
    <div class="row">
      <input type="search" aria-label=${v.searchHint} placeholder=${v.searchHint} value=${query}
        onInput=${(e) => setQuery(e.currentTarget.value)}
        onKeyDown=${(e) => { if (e.key === 'Enter' && v.exactId) setOpen(v.exactId); }} />
      <label><input type="checkbox" checked=${showRetired} onChange=${(e) => setShowRetired(e.currentTarget.checked)} /> ${v.showRetiredLabel}</label>
      <button type="button" class="secondary" disabled=${!v.printLabels.enabled} onClick=${printLabels}>${v.printLabels.label}</button>
    </div>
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
