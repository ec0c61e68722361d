// SubcontractsScreen: the work let on every contract and each subcontractor's tax clearance, as
// the "subcontracts" view words it. Subcontracts are let and changed on the contract itself.
import { html } from '../html.js';
import { useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

export function SubcontractsScreen({ screen }) {
  const v = useView('screen', { id: 'subcontracts', args: {} });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  return html`<h1>${v.title}</h1><p class="muted">${v.intro}</p>
    ${v.emptyText ? html`<p class="muted">${v.emptyText}</p>` : html`<table class="list subcontracts">
      <thead><tr>${v.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r) => html`<tr key=${r.id}><td><b>${r.number}</b> ${r.title}</td><td>${r.sc}</td><td>${r.supplier}</td>
        <td>${r.work}</td><td class="num">${r.sum}</td><td><span class=${`tag ${r.clearance.tone}`}>${r.clearance.label}</span></td></tr>`)}</tbody>
    </table>`}`;
}

registerScreen('subcontracts', SubcontractsScreen);
