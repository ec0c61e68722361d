// PayrollScreen: the run's choices, the people paid with what was typed for them, the result of
// the calculation, the past runs and their payslips. Every text, figure and enabled state is the
// view's ("payroll"); the page keeps only what is being typed and sends it back to be worked out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const AMOUNTS = [
  ['overtimeMinor', 'Overtime'], ['allowancesMinor', 'Allowances'], ['bonusMinor', 'Bonus'],
  ['benefitsMinor', 'Benefits'], ['pensionMinor', 'Pension'], ['medicalAidMinor', 'Medical aid'],
  ['otherDeductionsMinor', 'Other'],
];

export function PayrollScreen({ screen }) {
  const [frequency, setFrequency] = useState('monthly');
  const [period, setPeriod] = useState({});
  const [entries, setEntries] = useState({});
  const [calculate, setCalculate] = useState(false);
  const [runId, setRunId] = useState('');
  const [payslipId, setPayslipId] = useState('');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const [mailTo, setMailTo] = useState('');
  const [server, setServer] = useState(null);
  const [password, setPassword] = useState('');
  const [adding, setAdding] = useState({ name: '', payFrequency: 'monthly', basic: '', nssaNumber: '' });
  const [editing, setEditing] = useState(null);  // {id, typed}
  const [notSaved, setNotSaved] = useState('');
  const v = useView('screen', {
    id: 'payroll',
    args: { frequency, ...period, entries, calculate, runId, payslipId, add: adding, edit: editing, rev },
  });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  if (!v.allowed) return html`<h1>${v.title}</h1><h2>${v.deniedTitle}</h2><p>${v.deniedText}</p>`;

  const entry = (id) => entries[id] ?? { ticked: true };
  const edit = (id, key, value) => {
    setCalculate(false);
    setEntries({ ...entries, [id]: { ...entry(id), [key]: value } });
  };
  const chooseFrequency = (f) => {
    setFrequency(f);
    setPeriod({});
    setCalculate(false);
  };
  const post = async () => {
    setBusy(true);
    setMessage('');
    try {
      const fresh = await view('screen', { id: 'payroll', args: { frequency, ...period, entries, calculate: true } });
      const res = await act('postPayrollRun', fresh.period.start, fresh.period.end, fresh.result.lines, fresh.frequency,
        fresh.payDate);
      if (res?.ok) {
        setMessage(v.postedText);
        setCalculate(false);
        setEntries({});
      } else {
        setMessage(res?.error || v.postFailedText);
      }
    } catch (e) {
      setMessage(e.message || v.postFailedText);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const printSlip = async () => {
    try {
      await printHtmlPage(v.payslip.html, v.payslip.jobName);
    } catch {
      setMessage(v.payslip.printFailedText);
    }
  };
  const fields = server ?? v.mailServer ?? { host: '', port: 587, implicitTls: false, username: '', fromAddress: '', fromName: '' };
  const mail = async () => {
    setBusy(true);
    setMessage('');
    try {
      const res = await act('mailPayslip', { runId, payslipId, to: mailTo, server: { ...fields, port: Number(fields.port) }, password });
      setMessage(res?.ok ? res.message : res?.error);
    } finally {
      setPassword('');
      setBusy(false);
    }
  };
  const addEmployee = async () => {
    setBusy(true);
    setMessage('');
    try {
      // Read again for exactly what is typed now: the shown view may not have caught up with the last key.
      const fresh = (await view('screen', { id: 'payroll', args: { add: adding } })).add;
      if (!fresh.employee) {
        setMessage(fresh.problem ?? '');
        return;
      }
      await act('payroll.saveEmployee', null, fresh.employee);
      setMessage(fresh.savedText);
      setAdding({ name: '', payFrequency: adding.payFrequency, basic: '', nssaNumber: '' });
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const ed = v.editor;
  const typedEdit = editing && ed && editing.id === ed.id ? { ...ed.values, ...editing.typed } : null;
  const editField = (key, value) => setEditing({ ...editing, typed: { ...editing.typed, [key]: value } });
  const saveEdit = async () => {
    setBusy(true);
    setNotSaved('');
    try {
      const fresh = (await view('screen', { id: 'payroll', args: { edit: editing } })).editor;
      if (!fresh?.employee) return setNotSaved(fresh?.problem ?? '');
      await act('payroll.saveEmployee', null, fresh.employee);
      setMessage(fresh.savedText);
      setEditing(null);
    } catch (e) {
      setNotSaved(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const op = ed?.opening;
  const typedOpening = op ? { ...op.values, ...(editing?.opening ?? {}) } : null;
  const openingField = (key, value) => setEditing({ ...editing, opening: { ...(editing.opening ?? {}), [key]: value } });
  const saveOpening = async (remove) => {
    setBusy(true);
    setNotSaved('');
    try {
      const fresh = (await view('screen', { id: 'payroll', args: { edit: editing } })).editor.opening;
      if (!remove && !fresh.figures) return setNotSaved(fresh.problem ?? fresh.notSavedText);
      const res = await act('saveOpeningYtd', editing.id, fresh.year, remove ? null : fresh.figures);
      if (res?.ok) setMessage(remove ? fresh.removedText : fresh.savedText);
      else setNotSaved(res?.error || fresh.notSavedText);
    } catch (e) {
      setNotSaved(e.message || op.notSavedText);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  const text = (key, label, extra = {}) => html`<label>${label} <input value=${typedEdit[key]} ...${extra}
    onInput=${(e) => editField(key, e.currentTarget.value)} /></label>`;
  const tick = (key, label) => html`<label><input type="checkbox" checked=${typedEdit[key]}
    onChange=${(e) => editField(key, e.currentTarget.checked)} /> ${label}</label>`;
  const a = v.add;
  const r = v.result;
  return html`
    <h1>${v.title}</h1>
    <p>${v.intro}</p>
    ${message ? html`<p role="status">${message}</p>` : null}
    ${r?.ratesWarning ? html`<div class="note"><strong>${r.ratesWarning.title}</strong><p>${r.ratesWarning.text}</p><p>${r.ratesWarning.tablesNote}</p></div>` : null}
    <h2>${v.whoHeading}</h2>
    <select aria-label=${v.whoHeading} value=${v.frequency} onChange=${(e) => chooseFrequency(e.currentTarget.value)}>
      ${v.frequencies.map((f) => html`<option key=${f.value} value=${f.value}>${f.label}</option>`)}
    </select>
    <p class="muted">${v.frequencyNote}</p>
    <label>Period from <input type="date" value=${period.start || v.period.start} onInput=${(e) => { setCalculate(false); setPeriod({ ...period, start: e.currentTarget.value }); }} /></label>
    <label>Period to <input type="date" value=${period.end || v.period.end} onInput=${(e) => { setCalculate(false); setPeriod({ ...period, end: e.currentTarget.value }); }} /></label>
    <label>${v.payDateLabel} <input type="date" value=${period.payDate || v.payDate} onInput=${(e) => setPeriod({ ...period, payDate: e.currentTarget.value })} /></label>
    <p class="muted">${v.payDateNote}</p>
    ${v.payDateProblem ? html`<p class="error">${v.payDateProblem}</p>` : null}
    <p class="muted">${v.periodNote}</p>
    <h2>${v.payingHeading}</h2>
    ${v.empty ? html`<p class="muted">${v.empty}</p>` : html`
      <table class="list payroll-lines">
        <tbody>
          ${v.employees.map((e) => html`
            <tr key=${e.id}>
              <td><input type="checkbox" aria-label=${e.name} checked=${entry(e.id).ticked !== false}
                onChange=${(ev) => edit(e.id, 'ticked', ev.currentTarget.checked)} /></td>
              <td>${e.name} <button type="button" class="link" aria-label=${`Edit ${e.name}`}
                onClick=${() => { setNotSaved(''); setEditing({ id: e.id, typed: {} }); }}>Edit</button>
                ${e.note ? html`<div class="muted">${e.note}</div>` : null}</td>
              <td class="num" title=${v.basicLabel}>${e.basic}</td>
              ${v.asksDays ? html`<td><input inputmode="decimal" aria-label="Days worked" placeholder="Days worked"
                value=${entry(e.id).daysWorked ?? ''} onInput=${(ev) => edit(e.id, 'daysWorked', ev.currentTarget.value)} /></td>` : null}
              ${AMOUNTS.map(([key, label]) => html`<td key=${key}><input inputmode="decimal" aria-label=${`${label} for ${e.name}`}
                placeholder=${label} title=${key === 'benefitsMinor' ? v.benefitsHint : label}
                value=${entry(e.id)[key] ?? ''} onInput=${(ev) => edit(e.id, key, ev.currentTarget.value)} /></td>`)}
            </tr>`)}
        </tbody>
      </table>`}
    <p class="muted">${v.benefitsNote}</p>
    <button type="button" disabled=${busy || !v.calculateEnabled} onClick=${() => setCalculate(true)}>${v.calculateLabel}</button>
    ${r ? html`<${RunResult} r=${r} busy=${busy} onPost=${post} />` : null}
    ${typedEdit ? html`<section class="employee-editor">
      <h2>${ed.heading}</h2>
      ${text('name', 'Name')}${text('employeeNo', 'Employee number')}${text('nationalId', 'National ID')}${text('nssaNumber', 'NSSA number')}
      <label>Paid <select value=${typedEdit.payFrequency} onChange=${(e) => editField('payFrequency', e.currentTarget.value)}>
        ${a.frequencies.map((f) => html`<option key=${f.value} value=${f.value}>${f.label}</option>`)}</select></label>
      ${ed.frequencyNote ? html`<p class="muted">${ed.frequencyNote}</p>` : null}
      ${text('basic', ed.basicLabel, { inputmode: 'decimal' })}
      ${text('engagedOn', 'Started on', { type: 'date' })}
      <label>Left on <input type="date" min=${typedEdit.engagedOn} value=${typedEdit.terminatedOn}
        onInput=${(e) => setEditing({ ...editing, typed: { ...editing.typed, terminatedOn: e.currentTarget.value, ...(e.currentTarget.value ? { active: false } : {}) } })} /></label>
      ${tick('nssaExempt', 'Not liable to NSSA')}${tick('active', 'On the payroll')}
      <h3>${ed.tarmsHeading}</h3><p class="muted">${ed.tarmsText}</p>
      ${text('firstName', 'First name')}${text('middleName', 'Middle name')}${text('lastName', 'Last name')}
      ${text('position', 'Position', { placeholder: ed.positionHint })}
      ${text('tin', 'TIN')}${ed.tinNote ? html`<p class="muted">${ed.tinNote}</p>` : null}
      ${text('dateOfBirth', 'Date of birth', { type: 'date' })}
      <label>Marital status <select value=${typedEdit.maritalStatus} onChange=${(e) => editField('maritalStatus', e.currentTarget.value)}>
        ${ed.maritalOptions.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>
      <label>FDS or Non-FDS <select value=${typedEdit.fdsStatus} onChange=${(e) => editField('fdsStatus', e.currentTarget.value)}>
        ${ed.fdsOptions.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>
      <label>Children with a physical disability <input inputmode="numeric" value=${typedEdit.disabledChildren}
        onInput=${(e) => editField('disabledChildren', e.currentTarget.value.replace(/\D/g, ''))} /></label>
      ${tick('blind', 'Blind')}${tick('disabled', 'Has a physical disability')}
      ${ed.problem ? html`<p class="error">${ed.problem}</p>` : null}
      ${notSaved ? html`<div class="error"><strong>${ed.notSavedHeading}</strong><p>${notSaved}</p></div>` : null}
      <button type="button" disabled=${busy || !ed.employee} onClick=${saveEdit}>${ed.saveLabel}</button>
      <button type="button" class="secondary" onClick=${() => setEditing(null)}>${ed.cancelLabel}</button>
      ${op ? html`<section class="opening">
        <h3>${op.heading}</h3><p class="muted">${op.text}</p>
        <label>${op.monthLabel} <select value=${typedOpening.throughMonth} onChange=${(e) => openingField('throughMonth', e.currentTarget.value)}>
          ${op.months.map((m) => html`<option key=${m.value} value=${m.value}>${m.label}</option>`)}</select></label>
        ${op.fields.map((f) => html`<label key=${f.key}>${f.label} <input inputmode="decimal" value=${typedOpening[f.key]}
          title=${f.hint ?? ''} onInput=${(e) => openingField(f.key, e.currentTarget.value)} /></label>`)}
        ${op.problem ? html`<p class="error">${op.problem}</p>` : null}
        <button type="button" disabled=${busy || !op.figures} onClick=${() => saveOpening(false)}>${op.saveLabel}</button>
        ${op.removeLabel ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => saveOpening(true)}>${op.removeLabel}</button>` : null}
      </section>` : null}
    </section>` : null}
    <section class="add-employee">
      <h2>${a.heading}</h2>
      <label>${a.nameLabel} <input value=${adding.name} onInput=${(e) => setAdding({ ...adding, name: e.currentTarget.value })} /></label>
      <label>${a.paidLabel} <select value=${a.payFrequency} onChange=${(e) => setAdding({ ...adding, payFrequency: e.currentTarget.value })}>
        ${a.frequencies.map((f) => html`<option key=${f.value} value=${f.value}>${f.label}</option>`)}
      </select></label>
      <label>${a.basicLabel} <input inputmode="decimal" value=${adding.basic} onInput=${(e) => setAdding({ ...adding, basic: e.currentTarget.value })} /></label>
      <label>${a.nssaLabel} <input value=${adding.nssaNumber} placeholder=${a.nssaHint} onInput=${(e) => setAdding({ ...adding, nssaNumber: e.currentTarget.value })} /></label>
      ${a.problem ? html`<p class="error">${a.problem}</p>` : null}
      <button type="button" disabled=${busy || !a.employee} onClick=${addEmployee}>${a.addLabel}</button>
    </section>
    ${v.runs.length ? html`
      <h2>Past runs</h2>
      <table class="list">
        <thead><tr><th>Period</th><th>Paid</th><th>Status</th><th>Posted</th><th></th></tr></thead>
        <tbody>
          ${v.runs.map((run) => html`<tr key=${run.id}><td>${run.period}</td><td>${run.paid}</td><td>${run.status}</td><td>${run.posted}</td>
            <td><button type="button" class="secondary" onClick=${() => { setRunId(run.id); setPayslipId(''); }}>Payslips</button></td></tr>`)}
        </tbody>
      </table>
      <p class="muted">${v.runsFoot}</p>` : null}
    ${v.payslips ? html`
      <h3>${v.payslips.heading}</h3>
      <table class="list">
        <thead><tr><th>Employee</th><th>Gross</th><th>Net pay</th><th></th></tr></thead>
        <tbody>
          ${v.payslips.rows.map((s) => html`<tr key=${s.id}><td>${s.employee}</td><td class="num">${s.gross}</td><td class="num">${s.net}</td>
            <td><button type="button" class="secondary" onClick=${() => setPayslipId(s.id)}>Print</button></td></tr>`)}
        </tbody>
      </table>` : null}
    ${v.payslip ? html`
      <section class="payslip">
        <button type="button" onClick=${printSlip}>Print ${v.payslip.paper.title}</button>
        <fieldset>
          <legend>Mail this payslip</legend>
          <label>To <input type="email" value=${mailTo} onInput=${(e) => setMailTo(e.currentTarget.value)} /></label>
          <label>Mail server <input value=${fields.host} onInput=${(e) => setServer({ ...fields, host: e.currentTarget.value })} /></label>
          <label>Port <input inputmode="numeric" value=${fields.port} onInput=${(e) => setServer({ ...fields, port: e.currentTarget.value.replace(/\D/g, '') })} /></label>
          <label><input type="checkbox" checked=${fields.implicitTls} onChange=${(e) => setServer({ ...fields, implicitTls: e.currentTarget.checked })} /> TLS from the start</label>
          <label>User name <input value=${fields.username} onInput=${(e) => setServer({ ...fields, username: e.currentTarget.value })} /></label>
          <label>Password <input type="password" value=${password} onInput=${(e) => setPassword(e.currentTarget.value)} /></label>
          <label>From address <input type="email" value=${fields.fromAddress} onInput=${(e) => setServer({ ...fields, fromAddress: e.currentTarget.value })} /></label>
          <label>From name <input value=${fields.fromName} onInput=${(e) => setServer({ ...fields, fromName: e.currentTarget.value })} /></label>
          <label>Mail server's own certificate (PEM, only for a server signed by your own CA)
            <textarea rows="3" value=${fields.caPem ?? ''} onInput=${(e) => setServer({ ...fields, caPem: e.currentTarget.value })}></textarea></label>
          <button type="button" disabled=${busy} onClick=${mail}>Mail the payslip</button>
        </fieldset>
      </section>` : null}`;
}

function RunResult({ r, busy, onPost }) {
  if (r.noTable) return html`<div class="note"><strong>${r.noTable.title}</strong><p>${r.noTable.text}</p></div>`;
  if (r.nobody) return html`<div class="note"><strong>${r.nobody.title}</strong><p>${r.nobody.text}</p></div>`;
  return html`
    <h2>${r.heading}</h2>
    <table class="list">
      <thead><tr><th>Employee</th><th>Gross</th><th>NSSA</th><th>Taxable</th><th>PAYE</th><th>Other</th><th>Net pay</th></tr></thead>
      <tbody>
        ${r.rows.map((row, i) => html`<tr key=${i}><td>${row.employee}</td><td class="num">${row.gross}</td><td class="num">${row.nssa}</td>
          <td class="num">${row.taxable}</td><td class="num">${row.paye}${row.payeNote ? html`<div class="muted">${row.payeNote}</div>` : null}</td>
          <td class="num">${row.other}</td><td class="num">${row.net}</td></tr>`)}
        <tr class="total"><td>${r.total.employee}</td><td class="num">${r.total.gross}</td><td class="num">${r.total.nssa}</td><td></td>
          <td class="num">${r.total.paye}</td><td></td><td class="num">${r.total.net}</td></tr>
      </tbody>
    </table>
    <h3>${r.employerHeading}</h3><p>${r.employerText}</p>
    <h3>${r.duesHeading}</h3>
    ${r.duesEmpty ? html`<p>${r.duesEmpty}</p>` : html`<ul>${r.dues.map((d, i) => html`<li key=${i}>${d.name}, ${d.payTo}: ${d.amount} by ${d.due}</li>`)}</ul>`}
    ${r.alreadyRun ? html`<div class="note" role="alert"><strong>${r.alreadyRun.title}</strong><p>${r.alreadyRun.text}</p></div>` : html`
      ${r.notices.length ? html`<h3>${r.noticesHeading}</h3><ul>${r.notices.map((n, i) => html`<li key=${i}>${n}</li>`)}</ul>` : null}
      ${r.problems.length ? html`<h3>${r.problemsHeading}</h3><ul class="error">${r.problems.map((n, i) => html`<li key=${i}>${n}</li>`)}</ul>`
        : html`<button type="button" disabled=${busy || !r.mayPost} onClick=${onPost}>${r.postLabel}</button>`}`}`;
}

registerScreen('payroll', PayrollScreen);
