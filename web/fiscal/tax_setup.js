// TaxSetupScreen: the VAT registration as Business Settings holds it, the standard rates in law,
// the VAT registration threshold, and the payroll's rates and PAYE tables. The view ("taxsetup")
// reads everything typed (the threshold, each rate as text, the table's bands), says what may be
// saved and hands over exactly what each save sends: to saveBusiness, savePayrollRates and
// savePayeTable. The fields show what is typed, never the view's copy of it, which is one answer
// behind while the next is asked.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';

function PayrollRates({ section, typed, setTyped, busy, run }) {
  return html`<section class="tax-payroll-rates" data-testid="payroll-rates">
    <h2>${section.heading}</h2>
    ${section.warning ? html`<div class="notice warning" role="note"><strong>${section.warning.heading}</strong><p>${section.warning.text}</p></div>` : null}
    ${section.checked ? html`<p class="muted">${section.checked}</p>` : null}
    <div class="form-grid">
      ${section.fields.map((f) => html`<label key=${f.key}>${f.label}
        ${f.options
          ? html`<select value=${f.value} onChange=${(e) => setTyped({ ...typed, [f.key]: e.currentTarget.value })}>
              ${f.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>`
          : html`<input type="text" name=${f.key} value=${typed[f.key] ?? f.value} onInput=${(e) => setTyped({ ...typed, [f.key]: e.currentTarget.value })} />`}
        ${f.hint ? html`<small class="muted">${f.hint}</small>` : null}
        ${f.problem ? html`<small class="error">${f.problem}</small>` : null}
      </label>`)}
    </div>
    ${section.saves.map((s) => html`<button key=${s.label} type="button" class=${s.confirm ? '' : 'secondary'} disabled=${busy}
      onClick=${() => run(s)}>${s.label}</button>`)}
  </section>`;
}

function PayeTables({ section, table, setTable, busy, save }) {
  // The bands as typed once a band is changed; until then, the table the view read.
  const bands = table.bands ?? section.bands;
  const change = (patch) => setTable({ currency: section.currency, period: section.period, effectiveFrom: section.from, bands, ...patch });
  const setBand = (i, key, value) => change({ bands: bands.map((b, j) => (j === i ? { ...b, [key]: value } : b)) });
  return html`<section class="tax-paye-tables" data-testid="paye-tables">
    <h2>${section.heading}</h2>
    <p class="muted">${section.note}</p>
    <label>${section.currencyLabel}
      <select name="paye-currency" value=${section.currency} onChange=${(e) => setTable({ currency: e.currentTarget.value, period: section.period })}>
        ${section.currencies.map((c) => html`<option key=${c} value=${c}>${c}</option>`)}</select></label>
    <label>${section.periodLabel}
      <select name="paye-period" value=${section.period} onChange=${(e) => setTable({ currency: section.currency, period: e.currentTarget.value })}>
        ${section.periods.map((p) => html`<option key=${p.value} value=${p.value}>${p.label}</option>`)}</select></label>
    <label>${section.fromLabel}
      <input type="date" name="paye-from" value=${section.from} onInput=${(e) => change({ effectiveFrom: e.currentTarget.value })} />
      <small class="muted">${section.fromHint}</small></label>
    ${section.earlier ? html`<p class="muted">${section.earlier}</p>` : null}
    <table class="list">
      <thead><tr>${section.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${section.rows.map((r, i) => html`<tr key=${i}>
        <td>${r.band}</td>
        <td>${r.isLast ? r.upTo : html`<input type="text" inputmode="decimal" aria-label=${`Band ${r.band} up to`} value=${bands[i]?.upTo ?? r.upTo}
          onInput=${(e) => setBand(i, 'upTo', e.currentTarget.value)} />`}</td>
        <td><input type="text" inputmode="decimal" aria-label=${`Band ${r.band} rate`} value=${bands[i]?.rate ?? r.rate}
          onInput=${(e) => setBand(i, 'rate', e.currentTarget.value)} />
          ${r.problem ? html`<small class="error">${r.problem}</small>` : null}</td>
        <td>${r.remove ? html`<button type="button" class="secondary" onClick=${() => change({ bands: r.remove.bands })}>${r.remove.label}</button>` : null}</td>
      </tr>`)}</tbody>
    </table>
    <button type="button" class="secondary" onClick=${() => change({ bands: section.addBand.bands })}>${section.addBand.label}</button>
    ${section.problem ? html`<p class="error">${section.problem}</p>` : null}
    <button type="button" disabled=${busy || !section.table} onClick=${save}>${section.saveLabel}</button>
    <p class="muted">${section.foot}</p>
  </section>`;
}

export function TaxSetupScreen({ screen }) {
  const [typed, setTyped] = useState(undefined);
  const [rates, setRates] = useState({});
  const [table, setTable] = useState({});
  const [message, setMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const args = { threshold: typed, rates, table, rev };
  const v = useView('screen', { id: 'taxsetup', args });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const t = v.threshold;
  // Runs a save and says how it went; what is sent is read again from the view for exactly
  // what is typed now.
  const run = async (fn, failedText) => {
    setBusy(true);
    setMessage(null);
    try {
      const fresh = await view('screen', { id: 'taxsetup', args });
      const said = await fn(fresh);
      setMessage({ text: said.text, error: !!said.error });
    } catch (e) {
      setMessage({ text: e.message || failedText, error: true });
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const save = () => run(async () => {
    await act('saveBusiness', t.changes);
    setTyped(undefined);
    refreshRoot();
    return { text: t.savedText };
  });
  const saveRates = (s) => run(async (fresh) => {
    const r = fresh.payrollRates;
    if (!r.rates) return { text: r.problem, error: true };
    const res = await act('savePayrollRates', r.rates, s.confirm);
    if (!res?.ok) return { text: res?.error || r.failedText, error: true };
    setRates({});
    return { text: s.doneText };
  }, v.payrollRates?.failedText);
  const saveTable = () => run(async (fresh) => {
    const p = fresh.payeTables;
    if (!p.table) return { text: p.problem, error: true };
    const res = await act('savePayeTable', p.table);
    if (!res?.ok) return { text: res?.error || p.failedText, error: true };
    setTable({ currency: p.currency, period: p.period });
    return { text: p.savedText };
  }, v.payeTables?.failedText);
  return html`
    <h1>${v.title}</h1>
    ${message ? html`<p class=${message.error ? 'error' : 'notice'} role=${message.error ? 'alert' : 'status'}>${message.text}</p>` : null}
    <section class="tax-vat">
      <h2>${v.vat.heading}</h2>
      <p>${v.vat.registration}</p>
      <table>
        <thead><tr><th>${v.vat.rateHeading}</th><th>${v.vat.fromHeading}</th></tr></thead>
        <tbody>${v.vat.rates.map((r) => html`<tr><td>${r.rate}</td><td>${r.from}</td></tr>`)}</tbody>
      </table>
      <p class="muted">${v.vat.rateNote}</p>
      <p class="muted">${v.vat.productNote}</p>
    </section>
    <section class="tax-threshold">
      <h2>${t.heading}</h2>
      <p>${t.text}</p>
      <form onSubmit=${(e) => { e.preventDefault(); if (t.saveEnabled && !busy) save(); }}>
        <label>${t.fieldLabel}
          <input type="text" inputmode="decimal" value=${typed ?? t.field} onInput=${(e) => { setMessage(null); setTyped(e.currentTarget.value); }} />
        </label>
        <button type="submit" disabled=${busy || !t.saveEnabled}>${t.saveLabel}</button>
      </form>
    </section>
    ${v.payrollRates ? html`<${PayrollRates} section=${v.payrollRates} typed=${rates} setTyped=${setRates} busy=${busy} run=${saveRates} />` : null}
    ${v.payeTables ? html`<${PayeTables} section=${v.payeTables} table=${table} setTable=${setTable} busy=${busy} save=${saveTable} />` : null}`;
}

registerScreen('taxsetup', TaxSetupScreen);
