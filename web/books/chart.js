// ChartOfAccountsScreen: every account by type with its balance, renaming, retiring, the
// income-tax treatment, and adding an account. Every text, balance, choice and enabled state
// is the view's ("chart"); the code typed is cleaned by C++ and shown back as it kept it.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { Message, runChange } from './run_change.js';

export function ChartOfAccountsScreen({ screen }) {
  const [showRetired, setShowRetired] = useState(false);
  const [add, setAdd] = useState({ type: 'expense', code: '', name: '', subtype: '', notDeductible: false });
  const [renaming, setRenaming] = useState(null);
  const [newName, setNewName] = useState('');
  const [message, setMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'chart', args: { showRetired, add, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const change = (name, arg, doneText, after) => runChange({
    name, args: [arg], doneText, failedText: v.nothingChanged, setBusy, setMessage,
    after: (res) => { setRev((n) => n + 1); if (res?.ok) after?.(); },
  });
  const a = v.add;
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    <${Message} message=${message} />
    <label class="check"><input type="checkbox" checked=${showRetired}
      onChange=${(e) => setShowRetired(e.currentTarget.checked)} />${v.showRetiredLabel}</label>
    ${v.sections.map((s) => html`<section key=${s.type} class="chart-section">
      <h2>${s.heading}</h2>
      <table class="table">
        <thead><tr><th>${s.columns.code}</th><th>${s.columns.name}</th><th class="num">${s.columns.balance}</th>
          ${s.columns.tax ? html`<th title=${s.columns.taxTooltip}>${s.columns.tax}</th>` : null}<th></th></tr></thead>
        <tbody>${s.rows.map((r) => html`<tr key=${r.code} class=${r.retired ? 'muted' : ''}>
          <td>${r.code}</td>
          <td>${renaming === r.code
            ? html`<input aria-label=${r.renameFieldLabel} value=${newName} onInput=${(e) => setNewName(e.currentTarget.value)} />
                <button type="button" disabled=${busy} onClick=${() => change('updateAccount', { code: r.code, name: newName }, r.renamedText, () => setRenaming(null))}>${r.saveLabel}</button>
                <button type="button" class="secondary" onClick=${() => setRenaming(null)}>${r.cancelLabel}</button>`
            : html`<div>${r.name}</div>
                ${r.systemNote ? html`<div class="small muted">${r.systemNote}</div>` : null}
                ${r.retiredNote ? html`<div class="small muted">${r.retiredNote}</div>` : null}`}</td>
          <td class="num">${r.balanceText}</td>
          ${s.columns.tax ? html`<td>${r.tax?.text ?? (r.tax ? html`<select aria-label=${r.tax.label} value=${r.tax.value} disabled=${busy}
            onChange=${(e) => { const o = r.tax.options.find((x) => x.value === e.currentTarget.value); if (o) change('updateAccount', o.change, o.doneText); }}>
            ${r.tax.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>` : null)}</td>` : null}
          <td>
            ${renaming === r.code ? null : html`<button type="button" class="secondary" disabled=${busy} aria-label=${`${r.renameLabel} ${r.code}`}
              onClick=${() => { setRenaming(r.code); setNewName(r.name); }}>${r.renameLabel}</button>`}
            ${r.retire ? html`<button type="button" class="secondary" disabled=${busy} aria-label=${`${r.retire.label} ${r.code}`}
              onClick=${() => change('updateAccount', r.retire.change, r.retire.doneText)}>${r.retire.label}</button>` : null}
          </td></tr>`)}</tbody>
      </table></section>`)}
    <section class="chart-add">
      <h2>${a.heading}</h2>
      <div class="row">
        <label class="field"><span>${a.typeLabel}</span><select value=${a.type}
          onChange=${(e) => setAdd({ ...add, type: e.currentTarget.value, subtype: '', notDeductible: false })}>
          ${a.types.map((t) => html`<option key=${t.value} value=${t.value}>${t.label}</option>`)}</select></label>
        <label class="field"><span>${a.codeLabel}</span><input inputmode="numeric" placeholder=${a.codePlaceholder} value=${a.code}
          onInput=${(e) => setAdd({ ...add, code: e.currentTarget.value })} /><span class="small muted">${a.codeHint}</span></label>
        <label class="field"><span>${a.nameLabel}</span><input value=${add.name}
          onInput=${(e) => setAdd({ ...add, name: e.currentTarget.value })} /></label>
        ${a.subtypes ? html`<label class="field"><span>${a.subtypeLabel}</span><select value=${a.subtype}
          onChange=${(e) => setAdd({ ...add, subtype: e.currentTarget.value })}>
          ${a.subtypes.map((t) => html`<option key=${t.value} value=${t.value}>${t.label}</option>`)}</select></label>` : null}
      </div>
      ${a.notDeductibleLabel ? html`<label class="check"><input type="checkbox" checked=${a.notDeductible}
        onChange=${(e) => setAdd({ ...add, notDeductible: e.currentTarget.checked })} />${a.notDeductibleLabel}</label>` : null}
      <button type="button" disabled=${busy || !a.mayAdd}
        onClick=${() => change('addAccount', a.send, a.addedText, () => setAdd({ ...add, code: '', name: '', notDeductible: false }))}>${a.addLabel}</button>
    </section>`;
}

registerScreen('chart', ChartOfAccountsScreen);
