// KitchenReportsScreen and VatAndMenuScreen: the menu classes, food cost by day, and what each
// plate keeps before and after the business registers for VAT. C++ ("kitchenreports",
// "vatmenu") answers every figure and text; the page keeps the period and the view chosen.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

export function KitchenReportsScreen() {
  const [args, setArgs] = useState({ from: '', to: '', tab: 'menu' });
  const v = useView('screen', { id: 'kitchenreports', args });
  if (!v) return null;
  const s = v.view ?? v;
  const set = (change) => setArgs({ from: s.from, to: s.to, tab: s.tab, ...change });
  return html`
    <section class="kitchen-reports-screen" data-screen="kitchenreports">
      <h2>${s.heading}</h2>
      <div class="form-row">
        <label>From <input type="date" value=${s.from} onChange=${(e) => set({ from: e.currentTarget.value })} /></label>
        <label>To <input type="date" value=${s.to} onChange=${(e) => set({ to: e.currentTarget.value })} /></label>
      </div>
      <div class="choices" role="tablist">${s.tabs.map((t) => html`
        <button type="button" role="tab" key=${t.id} class=${'chip' + (s.tab === t.id ? ' active' : '')} aria-selected=${s.tab === t.id}
                onClick=${() => set({ tab: t.id })}>${t.label}</button>`)}</div>
      ${s.text ? html`<p class="muted">${s.text}</p>` : null}
      ${s.figures ? html`<dl class="figures">${s.figures.map((f) => html`<div key=${f.id}><dt>${f.label}</dt><dd>${f.value}</dd><dd class="muted">${f.note}</dd></div>`)}</dl>` : null}
      ${s.waiters ? html`<h3>${s.waiters.heading}</h3>${s.waiters.empty ? html`<p class="muted">${s.waiters.empty}</p>` : html`
        <table><thead><tr>${s.waiters.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${s.waiters.rows.map((w) => html`<tr key=${w.id}><td>${w.name}</td><td>${w.tables}</td><td>${w.guests}</td><td>${w.taken}</td></tr>`)}</tbody></table>`}` : null}
      ${s.hours ? html`<h3>${s.hours.heading}</h3>${s.hours.empty ? html`<p class="muted">${s.hours.empty}</p>` : html`
        <table><thead><tr>${s.hours.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${s.hours.rows.map((h) => html`<tr key=${h.id}><td>${h.hour}</td><td>${h.sales}</td><td>${h.taken}</td>
          <td><span class="bar" style=${'display:inline-block;background:currentColor;height:0.6em;width:' + h.barPct + '%'}></span></td></tr>`)}</tbody></table>`}` : null}
      ${s.empty ? html`<p class="muted">${s.empty}</p>` : s.columns ? html`
        <table><thead><tr>${s.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${s.tab === 'menu'
          ? s.rows.map((r) => html`<tr key=${r.id}><td>${r.name}</td><td>${r.sold}</td><td>${r.share}</td><td>${r.sales}</td>
              <td class=${r.marked ? 'marked' : ''}>${r.foodCost}</td><td>${r.perPlate}</td><td>${r.made}</td><td>${r.class}</td></tr>`)
          : s.rows.map((r) => html`<tr key=${r.id}><td>${r.day}</td><td>${r.plates}</td><td>${r.sales}</td>
              <td>${r.recipe}<br /><span class="muted">${r.recipeBp}</span></td><td>${r.real}</td>
              <td class=${r.marked ? 'marked' : ''}>${r.realBp}</td><td>${r.waste}</td></tr>`)}
        ${s.total ? html`<tr class="total"><th>${s.total.day}</th><td>${s.total.plates}</td><td>${s.total.sales}</td>
            <td>${s.total.recipe}</td><td>${s.total.real}</td><td></td><td>${s.total.waste}</td></tr>` : null}
        </tbody></table>` : null}
    </section>`;
}

export function VatAndMenuScreen() {
  const v = useView('screen', { id: 'vatmenu', args: {} });
  if (!v) return null;
  const s = v.view ?? v;
  return html`
    <section class="vat-menu-screen" data-screen="vatmenu">
      <h2>${s.heading}</h2>
      <p class="muted">${s.text}</p>
      ${s.empty ? html`<p class="muted">${s.empty}</p>` : s.columns ? html`
        <table><thead><tr>${s.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>${s.rows.map((r) => html`<tr key=${r.id}><td>${r.name}</td><td>${r.price}</td><td>${r.cost}</td><td>${r.keptNow}</td>
          <td>${r.foodCostNow}</td><td>${r.vat}</td><td>${r.keptThen}</td><td class=${r.markedThen ? 'marked' : ''}>${r.foodCostThen}</td>
          <td><b>${r.keepPrice}</b></td><td>${r.targetPrice}</td></tr>`)}</tbody></table>` : null}
      ${s.uncostedText ? html`<p class="muted">${s.uncostedText}</p>` : null}
      ${s.dayList ? html`<h3>${s.dayHeading}</h3><ul>${s.dayList.map((t) => html`<li>${t}</li>`)}</ul>` : null}
    </section>`;
}

registerScreen('kitchenreports', KitchenReportsScreen);
registerScreen('vatmenu', VatAndMenuScreen);
