// ExpensesScreen: a supplier's invoice captured as it reads, and the expenses listed with their
// reversal state. Each line's VAT, the readout, the journal preview, the supplier's last account,
// the invoice the save sends and every message are C++'s ("expenses" view); the page only keeps
// what is typed.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { SupplierPicker } from '../components/party_pickers.js';

function ExpenseForm({ f, form, setForm, onSave, onStop, busy, pickerKey, setPicker }) {
  // The view drawn for an earlier form can outlive it by an answer (a correction saved, the form
  // reset): its correcting parts stand only while this form is correcting too.
  const correcting = f.correcting && form.correcting ? f.correcting : null;
  const setLine = (i, patch) => setForm({ ...form, lines: form.lines.map((l, j) => (j === i ? { ...l, ...patch } : l)) });
  // The supplier's last account goes on a single line nothing has been typed in yet.
  useEffect(() => {
    if (f.lastAccount && form.lines.length === 1 && form.lines[0].accountCode !== f.lastAccount.code) {
      setLine(0, { accountCode: f.lastAccount.code });
    }
  }, [f.lastAccount?.code]);
  return html`
    <section class="card expense-form">
      ${correcting ? html`<h2>${correcting.heading}</h2><p class="muted">${correcting.note}</p>` : null}
      <div class="row">
        <label>${f.dateLabel} <input type="date" value=${form.date} onInput=${(e) => setForm({ ...form, date: e.currentTarget.value })} /></label>
        <label>${f.referenceLabel} <input placeholder=${f.referencePlaceholder} value=${form.reference}
          onInput=${(e) => setForm({ ...form, reference: e.currentTarget.value })} /></label>
        <label>${f.paidFromLabel} <select value=${form.paidFrom} onChange=${(e) => setForm({ ...form, paidFrom: e.currentTarget.value })}>
          ${f.paidFromChoices.map((c) => html`<option key=${c.value} value=${c.value}>${c.label}</option>`)}</select></label>
      </div>
      <${SupplierPicker} value=${form.supplier} reloadKey=${pickerKey} vatNote=${f.vatNote}
        onChange=${(supplier) => setForm({ ...form, supplier })} onView=${setPicker} />
      ${f.lastAccount ? html`<p class="muted small">${f.lastAccount.note}</p>` : null}
      <div class="table-scroll"><table class="list expense-lines">
        <thead><tr>${f.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>${form.lines.map((l, i) => html`<tr key=${i}>
          <td><select aria-label=${`${f.columns[0]}, line ${i + 1}`} value=${l.accountCode} onChange=${(e) => setLine(i, { accountCode: e.currentTarget.value })}>
            ${f.accounts.map((a) => html`<option key=${a.value} value=${a.value}>${a.label}</option>`)}</select></td>
          <td><input aria-label=${`${f.columns[1]}, line ${i + 1}`} placeholder=${f.descriptionPlaceholder} value=${l.description}
            onInput=${(e) => setLine(i, { description: e.currentTarget.value })} />
            ${f.jobChoices ? html`<select aria-label=${`Job, line ${i + 1}`} value=${l.job} onChange=${(e) => setLine(i, { job: e.currentTarget.value })}>
              ${f.jobChoices.map((c) => html`<option key=${c.value} value=${c.value}>${c.label}</option>`)}</select>` : null}</td>
          <td><input class="num" inputmode="decimal" aria-label=${`Qty, line ${i + 1}`} value=${l.qty}
            onInput=${(e) => setLine(i, { qty: e.currentTarget.value, amountFromQtyPrice: true })} /></td>
          <td><input class="num" inputmode="decimal" aria-label=${`Price, line ${i + 1}`} value=${l.price}
            onInput=${(e) => setLine(i, { price: e.currentTarget.value, amountFromQtyPrice: true })} /></td>
          <td><input class="num" inputmode="decimal" aria-label=${`Amount, line ${i + 1}`} value=${f.lines[i]?.amountShown ?? l.amount}
            onInput=${(e) => setLine(i, { amount: e.currentTarget.value, amountFromQtyPrice: false })} />
            ${f.lines[i]?.problem ? html`<p class="error small">${f.lines[i].problem}</p>` : null}</td>
          ${f.registered ? html`<td><input type="checkbox" aria-label=${`VAT, line ${i + 1}`} checked=${l.carriesVat}
            onChange=${(e) => setLine(i, { carriesVat: e.currentTarget.checked })} /></td>` : null}
          <td>${f.lines[i]?.removable ? html`<button type="button" class="secondary"
            onClick=${() => setForm({ ...form, lines: form.lines.filter((_, j) => j !== i) })}>${f.lines[i].removeLabel}</button>` : null}</td>
        </tr>`)}</tbody>
      </table></div>
      <button type="button" class="secondary" onClick=${() => setForm({ ...form, lines: [...form.lines,
        { ...f.newLine, description: '', qty: '', price: '', amount: '', amountFromQtyPrice: false, job: '' }] })}>${f.addLineLabel}</button>
      ${f.statedVatLabel ? html`<label>${f.statedVatLabel} <input inputmode="decimal" placeholder=${f.statedVatPlaceholder}
        value=${form.statedVat} onInput=${(e) => setForm({ ...form, statedVat: e.currentTarget.value })} /></label>` : null}
      ${f.warning ? html`<p class="warning">${f.warning}</p>` : null}
      ${f.problem ? html`<p class="error">${f.problem}</p>` : null}
      <dl class="report-rows">${f.readout.map((r) => html`<div key=${r.label}><dt>${r.label}</dt><dd>${r.value}</dd></div>`)}</dl>
      <h3>${f.journalHeading}</h3>
      ${f.journal.length === 0 ? html`<p class="muted">${f.journalEmpty}</p>` : html`
        <table class="list journal-preview"><tbody>${f.journal.map((j, i) => html`<tr key=${i}>
          <td>${j.side}</td><td>${j.code}</td><td>${j.name}</td><td class="num">${j.amount}</td></tr>`)}</tbody></table>
        <p class="muted">${f.balances}</p>`}
      ${correcting ? html`<label>${correcting.reasonLabel} <input placeholder=${correcting.reasonPlaceholder}
        value=${form.correcting.reason} onInput=${(e) => setForm({ ...form, correcting: { ...form.correcting, reason: e.currentTarget.value } })} /></label>
        <p class="muted small">${correcting.jobNote}</p>` : null}
      <div class="actions">
        <button type="button" disabled=${busy || !f.canSave} onClick=${onSave}>${f.saveLabel}</button>
        ${correcting ? html`<button type="button" class="secondary" onClick=${onStop}>${correcting.stopLabel}</button>` : null}
      </div>
    </section>`;
}

export function ExpensesScreen({ screen }) {
  const [form, setForm] = useState(null);
  const [reverse, setReverse] = useState(null);
  const [edit, setEdit] = useState(null);
  const [done, setDone] = useState(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const [picker, setPicker] = useState(null);
  const [lastReversed, setLastReversed] = useState(null);
  // What a sign-off refusal's confirm sends again: the form ('save') or the reversal ('reverse').
  const [retry, setRetry] = useState(null);
  const [from, setFrom] = useState(0);
  const v = useView('screen', { id: 'expenses', args: { form, reverse, edit: edit && { expenseId: edit.expenseId }, done, rev, from } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const fill = async (expenseId, asNew) => {
    const filled = (await view('screen', { id: 'expenses', args: { fillFrom: { expenseId, asNew } } })).filled;
    setForm(filled);
    setDone(null);
  };
  const save = async (confirmSignedOff = false) => {
    setBusy(true);
    setError('');
    setRetry('save');
    try {
      const fresh = await view('screen', { id: 'expenses', args: { form } });
      if (!fresh.form.canSave) return setError(fresh.form.problem ?? '');
      if (picker?.updateRecord) {
        const res = await act('saveSupplier', picker.updateRecord.record);
        if (!res?.ok) return setError(res?.error ? `${picker.updateRecord.refusalPrefix} ${res.error}` : picker.updateRecord.noText);
      }
      if (form.correcting) {
        const correction = { expenseId: form.correcting.expenseId, reason: form.correcting.reason, invoice: fresh.invoice };
        const res = await act('correctExpense', confirmSignedOff === true ? { ...correction, confirmSignedOff: true } : correction);
        if (!res?.ok) return setError(res?.error ?? '');
        setDone({ kind: 'corrected', date: res.date, datedToday: res.datedToday ?? '' });
        setFrom(0);  // the invoice entered is the newest, on the first page
      } else {
        await act('addExpenseInvoice', confirmSignedOff === true ? { ...fresh.invoice, confirmSignedOff: true } : fresh.invoice);
        setDone({ kind: 'saved', lines: fresh.invoice.lines.length });
        setFrom(0);
      }
      setForm(v.blankForm);
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const doReverse = async (confirmSignedOff = false) => {
    setError('');
    setRetry('reverse');
    try {
      const reversal = { expenseId: reverse.expenseId, date: v.reverse.date, reason: reverse.reason };
      const res = await act('reverseExpense', confirmSignedOff === true ? { ...reversal, confirmSignedOff: true } : reversal);
      if (!res?.ok) return setError(res?.error ?? '');
      setDone({ kind: 'reversed', lines: res.lines, date: res.date, datedToday: res.datedToday ?? '' });
      setLastReversed(reverse.expenseId);
      setReverse(null);
    } catch (e) {
      setError(e.message);
    } finally {
      setRev((n) => n + 1);
    }
  };
  const saveDetails = async () => {
    setError('');
    setRetry(null);
    try {
      const res = await act('editExpenseDetails', { expenseId: edit.expenseId, reference: edit.reference, descriptions: edit.descriptions });
      if (!res?.ok) return setError(res?.error ?? '');
      setDone({ kind: 'edited', changes: res.changes });
      setEdit(null);
    } catch (e) {
      setError(e.message);
    } finally {
      setRev((n) => n + 1);
    }
  };
  return html`
    <h1>${v.title}</h1>
    ${!v.allowed ? null : html`
    <button type="button" onClick=${() => { setForm(form ? null : v.blankForm); setDone(null); }}>${form ? v.closeLabel : v.openLabel}</button>
    ${v.message ? html`<p role="status">${v.message}
      ${v.enterAgainLabel && lastReversed ? html` <button type="button" class="secondary" onClick=${() => fill(lastReversed, true)}>${v.enterAgainLabel}</button>` : null}</p>` : null}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    ${error && v.confirmSignedOffLabel && error.endsWith(v.signOffRefusalEnding) && ((retry === 'save' && form) || (retry === 'reverse' && v.reverse))
      ? html`<button type="button" class="secondary" disabled=${busy}
        onClick=${() => (retry === 'reverse' ? doReverse(true) : save(true))}>${v.confirmSignedOffLabel}</button>` : null}
    ${form && v.form ? html`<${ExpenseForm} f=${v.form} form=${form} setForm=${setForm} onSave=${save} busy=${busy}
      pickerKey=${rev} setPicker=${setPicker} onStop=${() => setForm(null)} />` : null}
    ${v.reverse ? html`<section class="card">
      <h2>${v.reverse.heading}</h2>
      <label>${v.reverse.dateLabel} <input type="date" min=${v.reverse.minDate} value=${reverse?.date || v.reverse.date}
        onInput=${(e) => setReverse({ ...reverse, date: e.currentTarget.value })} /></label>
      ${v.reverse.dateProblem ? html`<p class="error">${v.reverse.dateProblem}</p>` : null}
      <label>${v.reverse.reasonLabel} <input placeholder=${v.reverse.reasonPlaceholder} value=${reverse.reason}
        onInput=${(e) => setReverse({ ...reverse, reason: e.currentTarget.value })} /></label>
      <div class="actions"><button type="button" disabled=${!v.reverse.mayReverse} onClick=${doReverse}>${v.reverse.reverseLabel}</button>
        <button type="button" class="secondary" onClick=${() => setReverse(null)}>${v.reverse.cancelLabel}</button></div>
    </section>` : null}
    ${v.edit && edit ? html`<section class="card">
      <h2>${v.edit.heading}</h2>
      <label>${v.edit.referenceLabel} <input value=${edit.reference ?? v.edit.reference}
        onInput=${(e) => setEdit({ ...edit, reference: e.currentTarget.value })} /></label>
      ${v.edit.lines.map((l) => html`<label key=${l.id}>${l.label} <input value=${edit.descriptions[l.id] ?? l.value}
        onInput=${(e) => setEdit({ ...edit, descriptions: { ...edit.descriptions, [l.id]: e.currentTarget.value } })} /></label>`)}
      <p class="muted small">${v.edit.hint}</p>
      <div class="actions"><button type="button" onClick=${saveDetails}>${v.edit.saveLabel}</button>
        <button type="button" class="secondary" onClick=${() => setEdit(null)}>${v.edit.cancelLabel}</button></div>
    </section>` : null}
    ${v.rows.length === 0 ? html`<p class="muted">${v.emptyText}</p>` : html`
    <table class="list expenses">
      <thead><tr>${v.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r) => html`<tr key=${r.id} class=${r.reversed ? 'muted' : ''}>
        <td>${r.date}</td><td>${r.account}</td><td>${r.supplier}</td><td>${r.reference}</td><td>${r.description}</td>
        <td class="num">${r.qty}</td><td>${r.paidFrom}</td><td class="num">${r.net}</td><td class="num">${r.vat}</td><td class="num">${r.total}</td>
        <td class="row-actions">
          ${r.reversed ? html`<span class="tag" title=${r.reversedTip}>${r.reversed}</span>` : null}
          ${r.reverseLabel ? html`<button type="button" class="secondary" onClick=${() => { setReverse({ expenseId: r.id, reason: '' }); setDone(null); }}>${r.reverseLabel}</button>` : null}
          ${r.correctLabel ? html`<button type="button" class="secondary" onClick=${() => fill(r.id, false)}>${r.correctLabel}</button>` : null}
          ${r.editLabel ? html`<button type="button" class="secondary" onClick=${() => setEdit({ expenseId: r.id, descriptions: {} })}>${r.editLabel}</button>` : null}
          ${r.reversedLine ? html`<div class="small muted">${r.reversedLine}</div>` : null}
        </td></tr>`)}</tbody>
      <tfoot><tr><td colspan="9">${v.foot.label}</td><td class="num">${v.foot.value}</td><td></td></tr></tfoot>
    </table>
    ${v.page ? html`<div class="row expenses-pager">
      <span class="small muted">${v.page.text}</span>
      <button type="button" class="secondary" disabled=${v.page.previous == null} onClick=${() => setFrom(v.page.previous)}>${v.page.previousLabel}</button>
      <button type="button" class="secondary" disabled=${v.page.next == null} onClick=${() => setFrom(v.page.next)}>${v.page.nextLabel}</button>
    </div>` : null}`}`}`;
}

registerScreen('expenses', ExpensesScreen);
