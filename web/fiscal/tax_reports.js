// TaxReportsScreen: the VAT return, the VAT schedules and income tax. Every label, default, figure and
// sentence comes from C++ (the "taxreports" view and the answers of vat7 and vatSchedules);
// the page lays them out and sends the period back.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { VatSchedulesView } from './tax_reports_schedules.js';
import { IncomeTaxView } from './income_tax.js';

function FigureTable({ table, columns }) {
  return html`
    <table class="list tax-table">
      ${columns ? html`<thead><tr>${columns.map((c) => html`<th class=${c ? 'num' : ''}>${c}</th>`)}</tr></thead>` : null}
      <tbody>
        ${table.rows.map((r) => html`
          <tr class=${r.total ? 'total' : ''}>
            <td>${r.label}</td>
            ${columns && columns.length === 3 ? html`<td class="num">${r.exclusive}</td>` : null}
            <td class="num">${r.vat}</td>
          </tr>`)}
      </tbody>
    </table>`;
}

function VatReturnView({ v }) {
  const [from, setFrom] = useState(null);
  const [to, setTo] = useState(null);
  const [currency, setCurrency] = useState(null);
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const fields = useView('screen', { id: 'taxreports', args: { from: from ?? v.from, to: to ?? v.to } });
  const f = fields?.vat ?? v;
  const chosen = currency && f.currencies.includes(currency) ? currency : f.currency;

  const produce = async () => {
    setError('');
    if (f.periodError) return setError(f.periodError);
    setBusy(true);
    try {
      const res = await act('vat7', { periodStart: f.from, periodEnd: f.to, currency: chosen });
      if (res && res.ok === false) {
        setAnswer(null);
        setError(res.error);
      } else {
        setAnswer(res);
      }
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  const s = answer?.screen;
  const columns = ['', 'Excluding VAT', 'VAT'];
  return html`
    <p class="note">${f.warning}</p>
    <div class="row tax-fields">
      <label class="field"><span>${f.fromLabel}</span>
        <input type="date" name="vat-from" value=${f.from} onInput=${(e) => { setFrom(e.currentTarget.value); setAnswer(null); }} /></label>
      <label class="field"><span>${f.toLabel}</span>
        <input type="date" name="vat-to" value=${f.to} onInput=${(e) => { setTo(e.currentTarget.value); setAnswer(null); }} /></label>
      <label class="field"><span>${f.currencyLabel}</span>
        <select name="vat-currency" value=${chosen} onChange=${(e) => { setCurrency(e.currentTarget.value); setAnswer(null); }}>
          ${f.currencies.map((c) => html`<option value=${c}>${c}</option>`)}
        </select></label>
    </div>
    <p class="muted small">${f.currencyNote}</p>
    <button type="button" class="primary" disabled=${busy} onClick=${produce}>${busy ? f.producing : f.produce}</button>
    ${error ? html`<p role="alert" class="error">${error}</p>` : null}
    ${s ? html`
      <section>
        <h2>${s.output.heading}</h2>
        <${FigureTable} table=${s.output} columns=${columns} />
      </section>
      <section>
        <h2>${s.input.heading}</h2>
        ${s.input.none ? html`<p class="muted">${s.input.none}</p>` : html`<${FigureTable} table=${s.input} columns=${columns} />`}
        ${s.input.problem ? html`
          <div class="tax-warning"><strong>${s.input.problem.heading}</strong> ${s.input.problem.text}
            <ul>${s.input.problem.list.map((p) => html`<li>${p}</li>`)}</ul></div>` : null}
      </section>
      ${s.position ? html`
        <section>
          <h2>${s.position.heading}</h2>
          <${FigureTable} table=${s.position} columns=${['', 'VAT']} />
        </section>` : null}
      <section>
        <h2>${s.reconciliation.heading}</h2>
        <p class=${s.reconciliation.ties ? 'tax-ties good' : 'tax-ties error'}><strong>${s.reconciliation.verdict}</strong></p>
        <p>${s.reconciliation.summary}</p>
        ${s.reconciliation.rows.length ? html`
          <table class="list tax-table">
            <thead><tr>${s.reconciliation.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
            <tbody>${s.reconciliation.rows.map((r) => html`<tr><td>${r.what}</td><td>${r.detail}</td></tr>`)}</tbody>
          </table>` : null}
      </section>
      <section>
        <button type="button" class="secondary" onClick=${() => printHtmlPage(answer.workingPaper, s.print.title)}>${s.print.label}</button>
        <p class="muted small">${s.print.text}</p>
        <p class="muted small">${s.count}</p>
      </section>` : null}`;
}

export function TaxReportsScreen({ screen }) {
  const [tab, setTab] = useState('vat');
  const v = useView('screen', { id: 'taxreports', args: {} });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  return html`
    <h1>${v.title}</h1>
    <div class="tax-tabs" role="tablist">
      ${v.views.map((t) => html`
        <button type="button" role="tab" aria-selected=${tab === t.id} class=${tab === t.id ? 'primary' : 'secondary'}
                disabled=${!t.enabled} onClick=${() => setTab(t.id)}>${t.label}</button>`)}
    </div>
    ${tab === 'vat' ? html`<${VatReturnView} v=${v.vat} />` : null}
    ${tab === 'schedules' ? html`<${VatSchedulesView} v=${v.schedules} />` : null}
    ${tab === 'income' ? html`<${IncomeTaxView} />` : null}`;
}

registerScreen('taxreports', TaxReportsScreen);
