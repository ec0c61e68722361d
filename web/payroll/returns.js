// ReturnsScreen: the months' PAYE and NSSA returns, one opened at a time with its checks,
// employees, TaRMS's figure, filing, payment and penalty. Every text, pill, figure and enabled
// state is the view's ("returns"); amounts typed are read by C++ and sent back as it read them.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { EarningsPanel, P4aPanel, UploadPanel } from './tax_file_panels.js';
import { QpdReturnPanel } from './qpd_return.js';

export function ReturnsScreen({ screen }) {
  const [open, setOpen] = useState(null);
  const [typed, setTyped] = useState({ tarms: '', payAmount: '', penaltyAmount: '' });
  const [form, setForm] = useState({ filedOn: '', reference: '', paidOn: '', method: 'bank', payReference: '', penaltyFrom: 'bank' });
  const [message, setMessage] = useState('');
  // The money step ('pay' or 'penalty') whose answer the message is, to send again confirmed.
  const [retry, setRetry] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const [includeRegistered, setIncludeRegistered] = useState(false);
  const v = useView('screen', { id: 'returns', args: { open, typed, rev, includeRegistered } });
  if (!v) return html`<h1>${screen.heading}</h1><p>Reading the payroll.</p>`;
  if (!v.allowed) return html`<h1>${v.title}</h1><p>${v.deniedText}</p>`;
  const o = v.open;

  // Runs a store action of the open return; every change reloads the overview.
  const run = async (name, arg, doneText, ...rest) => {
    setBusy(true);
    setMessage('');
    if (name !== 'payReturn' && name !== 'recordReturnPenalty' && name !== 'addQpdPayment') setRetry(null);
    try {
      const res = await act(name, arg, ...rest);
      setMessage(res?.ok ? doneText : res?.error || o?.refusedText);
    } catch (e) {
      setMessage(e.message || o?.refusedText);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const which = o ? { head: o.head, month: o.month } : null;
  // The open return read again for exactly what is typed now, before an amount is sent.
  const freshOpen = async () => (await view('screen', { id: 'returns', args: { open, typed } })).open;
  const saveTarms = async () => {
    const t = (await freshOpen()).tarms;
    if (t.typed.problem) return setMessage(t.typed.problem);
    await run('saveTarmsPaye', o.month, t.savedText, t.typed.minor);
  };
  const pay = async (confirmSignedOff = false) => {
    const f = (await freshOpen()).paid.form;
    if (f.amount.problem) return setMessage(f.amount.problem);
    setRetry('pay');
    await run('payReturn', { ...which, date: form.paidOn || f.date, amountMinor: f.amount.minor, method: form.method,
      reference: form.payReference, ...(confirmSignedOff === true ? { confirmSignedOff: true } : {}) }, f.recordedText);
  };
  const penalty = async (confirmSignedOff = false) => {
    const p = (await freshOpen()).penalty;
    if (p.amount.problem) return setMessage(p.amount.problem);
    setRetry('penalty');
    await run('recordReturnPenalty', { ...which, date: p.date, amountMinor: p.amount.minor ?? 0, from: form.penaltyFrom, note: '',
      ...(confirmSignedOff === true ? { confirmSignedOff: true } : {}) }, p.recordedText);
  };
  const toggle = (row) => {
    setMessage('');
    setOpen(row.isOpen ? null : { head: row.head, month: row.month });
  };
  return html`
    <h1>${v.title}</h1>
    <p>${v.intro}</p>
    ${message ? html`<p role="status">${message}</p>` : null}
    ${retry && retry !== 'qpd' && o && v.confirmSignedOffLabel && message.endsWith(v.signOffRefusalEnding)
      ? html`<button type="button" class="secondary" disabled=${busy}
        onClick=${() => (retry === 'penalty' ? penalty(true) : pay(true))}>${v.confirmSignedOffLabel}</button>` : null}
    ${v.upload ? html`<${UploadPanel} panel=${v.upload} include=${includeRegistered} onInclude=${setIncludeRegistered} />` : null}
    <table class="list returns">
      <thead><tr>${v.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>
        ${v.rows.map((r) => html`<tr key=${r.head + r.month}>
          <td>${r.returnName}</td><td>${r.period}</td><td>${r.due}</td>
          <td><span class=${'pill ' + r.state}>${r.pill}</span>${r.note ? html`<div class="muted">${r.note}</div>` : null}</td>
          <td class="num">${r.amount}</td>
          <td>${r.openLabel ? html`<button type="button" class="secondary" aria-label=${`${r.openLabel} ${r.returnName} ${r.period}`}
            onClick=${() => toggle(r)}>${r.openLabel}</button>` : null}</td></tr>`)}
      </tbody>
    </table>
    ${v.openQpd ? html`<${QpdReturnPanel} q=${v.openQpd} busy=${busy} run=${run} typed=${typed} setTyped=${setTyped}
      confirmLabel=${retry === 'qpd' && v.confirmSignedOffLabel && message.endsWith(v.signOffRefusalEnding) ? v.confirmSignedOffLabel : null}
      onPay=${() => setRetry('qpd')}
      fresh=${async () => (await view('screen', { id: 'returns', args: { open, typed } })).openQpd} />` : null}
    ${o ? html`<section class="open-return">
      <h2>${o.heading}</h2>
      <p>${o.dueText} ${o.paperText}</p>
      <button type="button" class="secondary" onClick=${async () => {
        try { await printHtmlPage(o.print.html, o.print.jobName); } catch { setMessage(o.printFailedText); }
      }}>${o.print.label}</button>
      <dl class="figures">${o.figures.map((f) => html`<div key=${f.label}><dt>${f.label}</dt><dd>${f.value}</dd></div>`)}</dl>
      ${o.earnings ? html`<${EarningsPanel} key=${'e' + o.month} panel=${o.earnings} month=${o.month} />` : null}
      ${o.p4a ? html`<${P4aPanel} key=${'p' + o.month} panel=${o.p4a} month=${o.month} />` : null}
      <h3>${o.checksHeading}</h3>
      <ul class="checks">${o.checks.map((c, i) => html`<li key=${i}><span class=${'pill ' + c.kind}>${c.pill}</span> ${c.text}</li>`)}</ul>
      <h3>${o.employeesHeading}</h3>
      <table class="list">
        <thead><tr>${o.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>
          ${o.rows.map((r, i) => html`<tr key=${i}>${r.map((c, j) => html`<td key=${j}>${c}</td>`)}</tr>`)}
          <tr class="total">${o.total.map((c, j) => html`<td key=${j}>${c}</td>`)}</tr>
        </tbody>
      </table>
      <p class="muted">${o.templateNote}</p>
      ${o.tarms ? html`<section class="tarms">
        <h3>${o.tarms.heading}</h3><p>${o.tarms.text}</p>
        <label>${o.tarms.fieldLabel} <input inputmode="decimal" placeholder=${o.tarms.stored} value=${typed.tarms}
          onInput=${(e) => setTyped({ ...typed, tarms: e.currentTarget.value })} /></label>
        ${o.tarms.typed.problem ? html`<p class="error">${o.tarms.typed.problem}</p>` : null}
        <button type="button" disabled=${busy} onClick=${saveTarms}>${o.tarms.compareLabel}</button>
        ${o.tarms.pill ? html`<p><span class="pill">${o.tarms.pill}</span> ${o.tarms.comparison}</p>` : null}
        ${o.tarms.advice ? html`<p class="muted">${o.tarms.advice}</p>` : null}
        ${o.tarms.postedText ? html`<p>${o.tarms.postedText}</p>` : null}
        ${(o.tarms.buttons || []).map((b) => html`<button key=${b.label} type="button" class="secondary" disabled=${busy}
          onClick=${() => run('postTarmsDifference', { month: o.month, date: o.tarms.date, how: b.how }, b.doneText)}>${b.label}</button>`)}
      </section>` : null}
      <section class="filed">
        <h3>${o.filed.heading}</h3>
        ${o.filed.text ? html`<p>${o.filed.text}</p>
          <button type="button" class="secondary" disabled=${busy} onClick=${() => run('markReturnFiled', { ...which, filedOn: null }, o.filed.clearedText)}>${o.filed.clearLabel}</button>`
        : html`
          <label>${o.filed.dateLabel} <input type="date" max=${o.filed.date} value=${form.filedOn || o.filed.date}
            onInput=${(e) => setForm({ ...form, filedOn: e.currentTarget.value })} /></label>
          <label>${o.filed.referenceLabel} <input placeholder=${o.filed.referenceHint} value=${form.reference}
            onInput=${(e) => setForm({ ...form, reference: e.currentTarget.value })} /></label>
          ${o.filed.notReadyText ? html`<p class="muted">${o.filed.notReadyText}</p>` : null}
          <button type="button" disabled=${busy || !o.filed.mayMark}
            onClick=${() => run('markReturnFiled', { ...which, filedOn: form.filedOn || o.filed.date, reference: form.reference }, o.filed.markedText)}>${o.filed.markLabel}</button>`}
      </section>
      <section class="paid">
        <h3>${o.paid.heading}</h3>
        ${o.paid.entries.length ? html`<ul>${o.paid.entries.map((e, i) => html`<li key=${i}>${e.date}, ${e.what}, ${e.amount}</li>`)}</ul>` : null}
        ${o.paid.fullText ? html`<p>${o.paid.fullText}</p>` : null}
        ${o.paid.form ? html`
          <label>${o.paid.form.dateLabel} <input type="date" max=${o.paid.form.date} value=${form.paidOn || o.paid.form.date}
            onInput=${(e) => setForm({ ...form, paidOn: e.currentTarget.value })} /></label>
          <label>${o.paid.form.amountLabel} <input inputmode="decimal" placeholder=${o.paid.form.amountDefault} value=${typed.payAmount}
            onInput=${(e) => setTyped({ ...typed, payAmount: e.currentTarget.value })} /></label>
          ${o.paid.form.amount.problem ? html`<p class="error">${o.paid.form.amount.problem}</p>` : null}
          <label>${o.paid.form.fromLabel} <select value=${form.method} onChange=${(e) => setForm({ ...form, method: e.currentTarget.value })}>
            ${o.paid.form.methods.map((m) => html`<option key=${m.value} value=${m.value}>${m.label}</option>`)}</select></label>
          <label>${o.paid.form.referenceLabel} <input placeholder=${o.paid.form.referenceHint} value=${form.payReference}
            onInput=${(e) => setForm({ ...form, payReference: e.currentTarget.value })} /></label>
          <button type="button" disabled=${busy} onClick=${pay}>${o.paid.form.recordLabel}</button>` : null}
        ${o.paid.unlinked ? html`<p>${o.paid.unlinked.intro}</p><ul>${o.paid.unlinked.rows.map((u) => html`<li key=${u.entryId}>${u.text}
          <button type="button" class="secondary" disabled=${busy} onClick=${() => run('linkReturnPayment', { ...which, entryId: u.entryId }, o.paid.unlinked.linkedText)}>${o.paid.unlinked.linkLabel}</button></li>`)}</ul>` : null}
      </section>
      <details class="penalty">
        <summary>${o.penalty.heading}</summary>
        <p>${o.penalty.text}</p>
        <label>${o.penalty.amountLabel} <input inputmode="decimal" value=${typed.penaltyAmount}
          onInput=${(e) => setTyped({ ...typed, penaltyAmount: e.currentTarget.value })} /></label>
        ${o.penalty.amount.problem ? html`<p class="error">${o.penalty.amount.problem}</p>` : null}
        <label>${o.penalty.fromLabel} <select value=${form.penaltyFrom} onChange=${(e) => setForm({ ...form, penaltyFrom: e.currentTarget.value })}>
          ${o.penalty.methods.map((m) => html`<option key=${m.value} value=${m.value}>${m.label}</option>`)}</select></label>
        <button type="button" disabled=${busy} onClick=${penalty}>${o.penalty.recordLabel}</button>
      </details>
      <details class="liability">
        <summary>${o.liability.heading}</summary>
        <table class="list"><tbody>${o.liability.rows.map((r, i) => html`<tr key=${i} class=${r.strong ? 'total' : ''}><td>${r.label}</td><td class="num">${r.amount}</td></tr>`)}</tbody></table>
      </details>
    </section>` : null}`;
}

registerScreen('returns', ReturnsScreen);
