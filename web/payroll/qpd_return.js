// The QPD return opened on the Returns screen: its figures and checks, the ITF 12B laid out as
// TaRMS shows it, its working paper printed for review, filing it and paying it. Every text and
// figure is the "returns" view's `openQpd`, the printed page too; an amount typed is read by C++
// and sent back as it read it.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

export function QpdReturnPanel({ q, busy, run, typed, setTyped, fresh, confirmLabel, onPay }) {
  const [form, setForm] = useState({ filedOn: '', reference: '', paidOn: '', method: 'bank', payReference: '' });
  const [printFailed, setPrintFailed] = useState(false);
  const which = { year: q.year, quarter: q.quarter };
  const pay = async (confirmSignedOff = false) => {
    const f = (await fresh()).paid.form;
    if (f.amount.problem) return;
    onPay?.();
    await run('addQpdPayment', q.year, f.recordedText, q.currency, {
      paidOn: form.paidOn || f.date, amountMinor: f.amount.minor, reference: form.payReference, paidFrom: form.method,
      ...(confirmSignedOff === true ? { confirmSignedOff: true } : {}) });
  };
  const t = q.itf12b;
  return html`<section class="open-return qpd-return">
    <h2>${q.heading}</h2>
    <p>${q.dueText}</p>
    <button type="button" class="secondary" onClick=${async () => {
      setPrintFailed(false);
      try { await printHtmlPage(q.print.html, q.print.jobName); } catch { setPrintFailed(true); }
    }}>${q.print.label}</button>
    ${printFailed ? html`<p role="status">${q.printFailedText}</p>` : null}
    <dl class="figures">${q.figures.map((f) => html`<div key=${f.label}><dt>${f.label}</dt><dd>${f.value}</dd></div>`)}</dl>
    <h3>${q.checksHeading}</h3>
    <ul class="checks">${q.checks.map((c, i) => html`<li key=${i}><span class=${'pill ' + c.kind}>${c.pill}</span> ${c.text}</li>`)}</ul>
    <h3>${q.figuresHeading}</h3>
    <table class="list"><tbody>${q.lines.map((l) => html`<tr key=${l.label}><td>${l.label}</td><td class="num">${l.value}</td></tr>`)}</tbody></table>
    <h3>${t.heading}</h3>
    <p>${t.text}</p>
    <ul class="checks">${t.checks.map((c, i) => html`<li key=${i}><span class=${'pill ' + c.kind}>${c.pill}</span> ${c.text}</li>`)}</ul>
    ${t.adopt ? html`<button type="button" class="secondary" disabled=${busy}
      onClick=${() => run('adoptQpdEstimate', q.year, t.adopt.doneText, t.adopt.amountMinor)}>${t.adopt.label}</button>` : null}
    <table class="list itf12b">
      <thead><tr>${t.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      ${t.sections.map((s) => html`<tbody key=${s.title}>
        <tr><th colspan="3">${s.title}</th></tr>
        ${s.rows.map((r, i) => html`<tr key=${i} class=${r.total ? 'total' : ''}>
          <td>${r.label}${r.note ? html`<div class="muted small">${r.note}</div>` : null}</td>
          <td class="num">${r.books}</td><td class="num">${r.other}</td></tr>`)}
      </tbody>`)}
    </table>
    <h3>${t.debtsHeading}</h3>
    <table class="list">
      <thead><tr>${t.debtColumns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${t.debts.map((d) => html`<tr key=${d.label}><td>${d.label}</td><td class="num">${d.incomeTax}</td>
        <td class="num">${d.aidsLevy}</td><td class="num">${d.otherIncomeTax}</td><td class="num">${d.otherAidsLevy}</td></tr>`)}</tbody>
    </table>
    <p>${t.traded.label} <strong>${t.traded.answer}</strong></p>
    <p>${t.rent.label} <strong>${t.rent.answer}</strong></p>
    <section class="filed">
      <h3>${q.filed.heading}</h3>
      ${q.filed.text ? html`<p>${q.filed.text}</p>
        <button type="button" class="secondary" disabled=${busy} onClick=${() => run('markQpdFiled', { ...which, filedOn: null }, q.filed.clearedText)}>${q.filed.clearLabel}</button>`
      : html`
        <label>${q.filed.dateLabel} <input type="date" max=${q.filed.date} value=${form.filedOn || q.filed.date}
          onInput=${(e) => setForm({ ...form, filedOn: e.currentTarget.value })} /></label>
        <label>${q.filed.referenceLabel} <input placeholder=${q.filed.referenceHint} value=${form.reference}
          onInput=${(e) => setForm({ ...form, reference: e.currentTarget.value })} /></label>
        ${q.filed.notReadyText ? html`<p class="muted">${q.filed.notReadyText}</p>` : null}
        <button type="button" disabled=${busy || !q.filed.mayMark}
          onClick=${() => run('markQpdFiled', { ...which, filedOn: form.filedOn || q.filed.date, reference: form.reference }, q.filed.markedText)}>${q.filed.markLabel}</button>`}
    </section>
    <section class="paid">
      <h3>${q.paid.heading}</h3>
      ${q.paid.fullText ? html`<p>${q.paid.fullText}</p>` : null}
      ${q.paid.form ? html`
        <p class="muted">${q.paid.form.text}</p>
        <label>${q.paid.form.dateLabel} <input type="date" max=${q.paid.form.date} value=${form.paidOn || q.paid.form.date}
          onInput=${(e) => setForm({ ...form, paidOn: e.currentTarget.value })} /></label>
        <label>${q.paid.form.amountLabel} <input inputmode="decimal" placeholder=${q.paid.form.amountDefault} value=${typed.payAmount}
          onInput=${(e) => setTyped({ ...typed, payAmount: e.currentTarget.value })} /></label>
        ${q.paid.form.amount.problem ? html`<p class="error">${q.paid.form.amount.problem}</p>` : null}
        <label>${q.paid.form.fromLabel} <select value=${form.method} onChange=${(e) => setForm({ ...form, method: e.currentTarget.value })}>
          ${q.paid.form.methods.map((m) => html`<option key=${m.value} value=${m.value}>${m.label}</option>`)}</select></label>
        <label>${q.paid.form.referenceLabel} <input placeholder=${q.paid.form.referenceHint} value=${form.payReference}
          onInput=${(e) => setForm({ ...form, payReference: e.currentTarget.value })} /></label>
        <button type="button" disabled=${busy} onClick=${pay}>${q.paid.form.recordLabel}</button>
        ${confirmLabel ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => pay(true)}>${confirmLabel}</button>` : null}` : null}
    </section>
  </section>`;
}
