// The Income tax view of Tax Reports: lays out the panel C++ writes for the year and currency
// chosen (every figure, sentence and enabled state), keeps what is typed, and sends it back
// through the income tax actions, asking for the panel again after each one.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { invoke } from '../bridge.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

function Lines({ lines }) {
  return html`
    <table class="list tax-table">
      <tbody>
        ${lines.map((l) => html`
          <tr class=${l.subtotal ? 'total' : ''}>
            <td>${l.subtotal ? html`<strong>${l.label}</strong>` : l.label}
              ${l.note ? html`<div class="muted small">${l.note}</div>` : null}</td>
            <td class="num">${l.subtotal ? html`<strong>${l.amount}</strong>` : l.amount}</td>
          </tr>`)}
      </tbody>
    </table>`;
}

function Money({ name, field, value, onInput }) {
  return html`
    <label class="field"><span>${field.label ?? field}</span>
      <input name=${name} inputmode="decimal" value=${value} onInput=${(e) => onInput(e.currentTarget.value)} />
      ${field.hint ? html`<small class="muted">${field.hint}</small>` : null}
    </label>`;
}

export function IncomeTaxView() {
  const [year, setYear] = useState(null);
  const [currency, setCurrency] = useState(null);
  const [typed, setTyped] = useState({});
  const [tick, setTick] = useState(0);
  const [message, setMessage] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [paid, setPaid] = useState(null);  // the QPD payment or removal last refused, to send again confirmed
  const args = { view: 'income', year, currency, tick, ...typed };
  const v = useView('screen', { id: 'taxreports', args });
  useEffect(() => {
    if (message !== v?.inputs?.saved) return undefined;
    const timer = setTimeout(() => setMessage(''), v.inputs.savedForMs);
    return () => clearTimeout(timer);
  }, [message]);
  if (!v) return html`<p class="muted">Working out the computation.</p>`;
  if (v.error) return html`<p role="alert" class="error">${v.error}</p>`;
  const type = (key) => (value) => setTyped({ ...typed, [key]: value });
  const shown = (key, stored) => typed[key] ?? stored;

  // `actionArgs` is a list, or a function of the panel as C++ reads what is typed at the click.
  const run = async (name, actionArgs, done, clear = [], confirmSignedOff = false) => {
    setBusy(true);
    setError('');
    setMessage('');
    setPaid(name === 'addQpdPayment' || name === 'removeQpdPayment' ? { name, actionArgs, done, clear } : null);
    try {
      const read = typeof actionArgs === 'function' ? actionArgs(await view('screen', { id: 'taxreports', args })) : actionArgs;
      const last = read[read.length - 1];
      const list = confirmSignedOff !== true ? read
        : typeof last === 'object' && last !== null ? [...read.slice(0, -1), { ...last, confirmSignedOff: true }] : [...read, { confirmSignedOff: true }];
      const res = await act(name, ...list);
      if (res && res.ok === false) {
        setError(res.error);
      } else {
        const left = { ...typed };
        for (const k of clear) delete left[k];
        setTyped(left);
        if (done) setMessage(done);
        setTick(tick + 1);
      }
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
    }
  };
  const saveYear = () => run('saveTaxYear', (now) => [now.year, now.currency, now.inputs.request], v.inputs.saved,
    ['loss', 'paid', 'estimate', 'tradingBegan']);
  const i = v.inputs;
  const s = v.schedule;
  const pay = v.payments.add;
  const adj = v.adjustments.add;
  const p = v.payable;

  const print = async (a4) => {
    try {
      const answer = await view('screen', { id: 'taxreports', args: { ...args, print: true } });
      const job = answer?.printJob;
      if (!job) throw new Error('');
      if (a4) await printHtmlPage(job.a4Page, job.jobName);
      else if (job.thermal) await invoke('print_receipt', job.thermal).catch(() => printHtmlPage(job.rollPage, job.jobName));
      else await printHtmlPage(job.rollPage, job.jobName);
    } catch {
      setError(v.print.failed);
    }
  };

  return html`
    <section class="income-tax">
      <div class="row tax-fields">
        <label class="field"><span>${v.fields.yearLabel}</span>
          <select name="tax-year" value=${v.year} onChange=${(e) => { setYear(Number(e.currentTarget.value)); setTyped({}); }}>
            ${v.fields.years.map((y) => html`<option value=${y}>${y}</option>`)}
          </select></label>
        <label class="field"><span>${v.fields.currencyLabel}</span>
          <select name="tax-currency" value=${v.currency} onChange=${(e) => { setCurrency(e.currentTarget.value); setTyped({}); }}>
            ${v.fields.currencies.map((c) => html`<option value=${c}>${c}</option>`)}
          </select></label>
      </div>
      <p class="muted small">${v.rates}</p>
      ${error ? html`<p role="alert" class="error">${error}</p>` : null}
      ${paid && v.payments.confirmSignedOffLabel && error.endsWith(v.payments.signOffRefusalEnding) ? html`<button type="button" class="secondary"
        disabled=${busy} onClick=${() => run(paid.name, paid.actionArgs, paid.done, paid.clear, true)}>${v.payments.confirmSignedOffLabel}</button>` : null}
      ${message ? html`<p role="status" class="good">${message}</p>` : null}

      <h2>${i.heading}</h2>
      <div class="row">
        <${Money} name="tax-loss" field=${i.loss} value=${shown('loss', i.loss.stored)} onInput=${type('loss')} />
        <${Money} name="tax-paid-before" field=${i.paid} value=${shown('paid', i.paid.stored)} onInput=${type('paid')} />
      </div>

      <h2>${s.heading}</h2>
      <div class="row">
        <${Money} name="tax-estimate" field=${i.estimate} value=${shown('estimate', i.estimate.stored)} onInput=${type('estimate')} />
        <label class="field"><span>${i.tradingBegan.label}</span>
          <input type="date" name="tax-trading-began" min=${i.tradingBegan.min} max=${i.tradingBegan.max}
                 value=${i.tradingBegan.value} onInput=${(e) => type('tradingBegan')(e.currentTarget.value)} />
          <small class="muted">${i.tradingBegan.hint}</small></label>
      </div>
      <button type="button" class="primary" disabled=${busy || !i.enabled} onClick=${saveYear}>${i.save}</button>
      ${s.tax ? html`<p>${s.tax}</p>` : null}
      ${s.table ? html`
        <table class="list tax-table" data-testid="qpd-schedule">
          <thead><tr>${s.table.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
          <tbody>${s.table.rows.map((r) => html`
            <tr class=${r.flagged ? 'flagged' : ''}>
              <td>${r.due}</td><td>${r.share}</td><td class="num">${r.instalment}</td><td class="num">${r.owing}</td>
              <td class="num">${r.paid}</td><td class=${r.flagged ? 'num error' : 'num'}>${r.short}</td>
            </tr>`)}</tbody>
        </table>` : null}
      ${s.shortfalls ? html`
        <div class="tax-warning" data-testid="qpd-shortfalls"><strong>${s.shortfalls.heading}</strong>
          <ul>${s.shortfalls.lines.map((l) => html`<li>${l}</li>`)}</ul>
          <p>${s.shortfalls.closing}</p></div>` : null}
      ${s.beforeTrading ? html`<p class="muted">${s.beforeTrading}</p>` : null}

      <h3>${v.payments.heading}</h3>
      <table class="list tax-table" data-testid="qpd-payments">
        <thead><tr>${v.payments.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>
          ${v.payments.rows.length ? v.payments.rows.map((r) => html`
            <tr><td>${r.paidOn}</td><td>${r.reference}</td><td>${r.paidFrom}</td><td class="num">${r.amount}</td>
              <td><button type="button" class="secondary" disabled=${busy}
                onClick=${() => run('removeQpdPayment', [r.id])}>${v.payments.remove}</button></td></tr>`)
            : html`<tr><td colspan="5" class="muted">${v.payments.empty}</td></tr>`}
        </tbody>
      </table>
      <div class="row">
        <label class="field"><span>${pay.dateLabel}</span>
          <input type="date" name="qpd-paid-on" max=${pay.max} value=${typed.payOn ?? ''} onInput=${(e) => type('payOn')(e.currentTarget.value)} /></label>
        <label class="field"><span>${pay.referenceLabel}</span>
          <input name="qpd-reference" placeholder=${pay.referenceHint} value=${typed.payReference ?? ''} onInput=${(e) => type('payReference')(e.currentTarget.value)} /></label>
        <label class="field"><span>${pay.fromLabel}</span>
          <select name="qpd-paid-from" value=${typed.payFrom ?? 'bank'} onChange=${(e) => type('payFrom')(e.currentTarget.value)}>
            ${pay.from.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
          </select></label>
        <${Money} name="qpd-amount" field=${pay.amountLabel} value=${typed.payAmount ?? ''} onInput=${type('payAmount')} />
        <button type="button" class="secondary" disabled=${busy || !pay.enabled}
          onClick=${() => run('addQpdPayment', (now) => [now.year, now.currency, { paidOn: typed.payOn,
            amountMinor: now.payments.add.amount.minor, reference: typed.payReference ?? '', paidFrom: typed.payFrom ?? 'bank' }], null, ['payOn', 'payReference', 'payFrom', 'payAmount'])}>${pay.label}</button>
      </div>
      ${pay.amount.problem ? html`<p class="error">${pay.amount.problem}</p>` : null}
      <p class="muted small">${v.payments.explanation}</p>

      <h2>${v.adjustments.heading}</h2>
      <table class="list tax-table" data-testid="tax-adjustments">
        <thead><tr>${v.adjustments.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
        <tbody>
          ${v.adjustments.rows.length ? v.adjustments.rows.map((r) => html`
            <tr><td>${r.item}</td><td>${r.effect}</td><td class="num">${r.amount}</td>
              <td><button type="button" class="secondary" disabled=${busy}
                onClick=${() => run('removeTaxAdjustment', [r.id])}>${v.adjustments.remove}</button></td></tr>`)
            : html`<tr><td colspan="4" class="muted">${v.adjustments.empty}</td></tr>`}
        </tbody>
      </table>
      <div class="row">
        <label class="field"><span>${adj.descriptionLabel}</span>
          <input name="adjustment-description" placeholder=${adj.descriptionHint} value=${typed.adjDescription ?? ''}
                 onInput=${(e) => type('adjDescription')(e.currentTarget.value)} /></label>
        <label class="field"><span>${adj.effectLabel}</span>
          <select name="adjustment-effect" value=${typed.adjEffect ?? 'add_back'} onChange=${(e) => type('adjEffect')(e.currentTarget.value)}>
            ${adj.effects.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
          </select></label>
        <${Money} name="adjustment-amount" field=${adj.amountLabel} value=${typed.adjAmount ?? ''} onInput=${type('adjAmount')} />
        <button type="button" class="secondary" disabled=${busy || !adj.enabled}
          onClick=${() => run('addTaxAdjustment', (now) => [now.year, now.currency, { description: typed.adjDescription,
            effect: typed.adjEffect ?? 'add_back', amountMinor: now.adjustments.add.amount.minor }], null, ['adjDescription', 'adjEffect', 'adjAmount'])}>${adj.label}</button>
      </div>
      ${adj.amount.problem ? html`<p class="error">${adj.amount.problem}</p>` : null}

      <h2>${v.computation.heading}</h2>
      <div data-testid="tax-computation"><${Lines} lines=${v.computation.lines} /></div>
      ${v.direct ? html`
        <h2>${v.direct.heading}</h2>
        <div data-testid="tax-direct"><${Lines} lines=${v.direct.lines} /></div>
        <p class="muted small">${v.direct.explanation}</p>` : null}
      ${v.agreement ? html`
        <div class=${v.agreement.agree ? 'tax-ties good' : 'tax-ties error'} data-testid="tax-agreement">
          <strong>${v.agreement.heading}</strong> <span>${v.agreement.text}</span>
          ${v.agreement.explain ? html`<p>${v.agreement.explain}</p>` : null}</div>` : null}

      <h2>${p.heading}</h2>
      <div data-testid="tax-payable">
        <h3>${p.title}</h3>
        ${p.text.map((t) => html`<p>${t}</p>`)}
        ${p.post ? html`<button type="button" class="primary" disabled=${busy || !p.post.enabled}
          onClick=${() => run('postIncomeTax', [{ year: v.year, currency: v.currency }], p.post.done)}>${p.post.label}</button>` : null}
        ${p.reverse ? html`
          <div class="row">
            <label class="field"><span>${p.reverse.reasonLabel}</span>
              <input name="tax-reverse-reason" value=${typed.reason ?? ''} onInput=${(e) => type('reason')(e.currentTarget.value)} /></label>
            <button type="button" class="secondary" disabled=${busy}
              onClick=${() => run('reverseIncomeTax', [{ year: v.year, currency: v.currency, reason: typed.reason ?? '' }], p.reverse.done, ['reason'])}>${p.reverse.label}</button>
          </div>` : null}
        ${p.assess ? html`
          <div class="row">
            <${Money} name="tax-assessed" field=${p.assess.amountLabel} value=${typed.assessed ?? ''} onInput=${type('assessed')} />
            <label class="field"><span>${p.assess.dateLabel}</span>
              <input type="date" name="tax-assessed-on" max=${p.assess.max} value=${p.assess.date} onInput=${(e) => type('assessedOn')(e.currentTarget.value)} /></label>
            <button type="button" class="secondary" disabled=${busy || !p.assess.enabled}
              onClick=${() => run('recordTaxAssessment', (now) => [{ year: now.year, currency: now.currency,
                assessedMinor: now.payable.assess.amount.minor, assessedOn: now.payable.assess.date }], p.assess.done, ['assessed', 'assessedOn'])}>${p.assess.label}</button>
          </div>
          ${p.assess.amount.problem ? html`<p class="error">${p.assess.amount.problem}</p>` : null}
          <p class="muted small">${p.assess.note}</p>` : null}
      </div>

      ${v.allowances ? html`<div class="tax-warning"><strong>${v.allowances.heading}</strong> ${v.allowances.text}</div>` : null}

      <div class="actions">
        ${v.print.allowed ? html`
          <button type="button" class="secondary" onClick=${() => print(false)}>${v.print.rollLabel}</button>
          <button type="button" class="secondary" onClick=${() => print(true)}>${v.print.a4Label}</button>`
          : html`<span class="muted">${v.print.refusal}</span>`}
      </div>
    </section>`;
}
