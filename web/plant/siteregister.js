// SiteRegisterScreen: a site's day with who worked, their hours and rates, each line costed;
// the grades and their minimum rates; and the month end, where the registers meet the payroll
// and the month's labour is moved to Contract labour. Every text, figure and pill is C++'s
// ("siteregister" screen, "siteGradeForm" and "labourMove" views); the page keeps what is
// typed and lays it out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

const pill = (p) => (p ? html`<span class=${`pill ${p.tone}`}>${p.text}</span>` : null);
const choice = (label, value, options, onChange, disabled) => html`<select aria-label=${label} value=${value}
  disabled=${disabled} onChange=${(e) => onChange(e.currentTarget.value)}>
  ${options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select>`;

function GradeForm({ id, onCancel, onDone }) {
  const [typed, setTyped] = useState({});
  const [error, setError] = useState(null);
  const f = useView('siteGradeForm', { id, typed });
  if (!f) return null;
  const save = async () => {
    const sent = await view('siteGradeForm', { id, typed, send: true });
    if (sent?.error) return setError(sent.error);
    const r = await act(sent.request.action, ...sent.request.args);
    if (!r?.ok) return setError(r?.error || 'That was not done.');
    onDone();
  };
  return html`<div class="card grade-form">
    ${f.fields.map((x) => html`<label key=${x.key}>${x.label} <input aria-label=${x.label} placeholder=${x.hint}
      value=${typed[x.key] ?? x.value} onInput=${(e) => setTyped({ ...typed, [x.key]: e.currentTarget.value })} /></label>`)}
    <label><input type="checkbox" checked=${f.active} onChange=${(e) => setTyped({ ...typed, active: e.currentTarget.checked })} /> ${f.activeLabel}</label>
    ${error ? html`<p role="alert">${error}</p>` : null}
    <div class="row"><button type="button" class="secondary" onClick=${onCancel}>${f.cancelLabel}</button>
      <button type="button" onClick=${save}>${f.submitLabel}</button></div></div>`;
}

function GradesPanel({ g, onChanged }) {
  const [editing, setEditing] = useState(null);
  return html`<section class="card grades"><h2>${g.heading}</h2><p class="muted">${g.notice}</p>
    ${g.emptyText ? html`<p class="muted">${g.emptyText}</p>` : html`<table class="list"><tbody>
      ${g.rows.map((r) => html`<tr key=${r.id}><td>${r.name}</td><td class="num">${r.minimum}</td>
        <td>${r.changeLabel ? html`<button type="button" class="link" onClick=${() => setEditing(r.id)}>${r.changeLabel}</button>` : null}</td></tr>`)}
    </tbody></table>`}
    ${editing !== null ? html`<${GradeForm} key=${editing} id=${editing} onCancel=${() => setEditing(null)}
      onDone=${() => { setEditing(null); onChanged(); }} />` : null}
    ${g.addLabel && editing === null ? html`<button type="button" onClick=${() => setEditing('')}>${g.addLabel}</button>` : null}
  </section>`;
}

function MonthEndPanel({ m, month, setMonth, onChanged }) {
  const [done, setDone] = useState(null);
  const [error, setError] = useState(null);
  const move = async () => {
    const ask = await view('labourMove', { month: m.month });
    if (!ask || !window.confirm(ask.confirmText)) return;
    const r = await act(ask.request.action, ...ask.request.args);
    if (!r?.ok) return setError(r?.error || 'That was not done.');
    const said = await view('labourMove', { month: m.month, result: r });
    setError(null);
    setDone(said?.doneText);
    onChanged();
  };
  return html`<section class="card month-end"><h2>${m.heading}</h2>
    <input aria-label=${m.heading} type="month" value=${month ?? m.month} onChange=${(e) => setMonth(e.currentTarget.value)} />
    ${m.error ? html`<p role="alert">${m.error}</p>` : html`<table class="list"><tbody>
      ${m.rows.map((r) => html`<tr key=${r.label}><td>${r.label}</td><td class="num">${r.amount}</td></tr>`)}
      ${m.sums.map((r) => html`<tr key=${r.label}><th>${r.label}</th><td class="num">${r.amount}</td></tr>`)}
    </tbody></table>
    ${m.casualText ? html`<p class="muted">${m.casualText}</p>` : null}
    ${m.movedText ? html`<p>${m.movedText}</p>` : null}
    ${m.journalText ? html`<p class="muted">${m.journalText}</p>` : null}
    ${error ? html`<p role="alert">${error}</p>` : null}
    ${done ? html`<p role="status">${done}</p>` : null}
    ${m.moveLabel ? html`<button type="button" onClick=${move}>${m.moveLabel}</button>` : null}`}
  </section>`;
}

function Line({ l, r, editable, setLine, remove }) {
  const cell = (key, label) => html`<input aria-label=${`${label} ${l.n}`} class="num" value=${l[key]} disabled=${!editable}
    onInput=${(e) => setLine(key, e.currentTarget.value)} />`;
  return html`<tr>
    <td>${choice(`${r.columns[0]} ${l.n}`, l.worker, r.workers, (v) => setLine('worker', v), !editable)}
      ${l.casual ? html`<br /><input aria-label=${`${r.casualNameLabel} ${l.n}`} placeholder=${r.casualNameLabel} value=${l.name}
        disabled=${!editable} onInput=${(e) => setLine('name', e.currentTarget.value)} />
        <input aria-label=${`${r.casualIdLabel} ${l.n}`} placeholder=${r.casualIdLabel} value=${l.idNo}
        disabled=${!editable} onInput=${(e) => setLine('idNo', e.currentTarget.value)} />` : null}</td>
    <td>${choice(`${r.columns[1]} ${l.n}`, l.grade, l.gradeOptions, (v) => setLine('grade', v), !editable)}</td>
    <td>${choice(`${r.columns[2]} ${l.n}`, l.bill, r.bills, (v) => setLine('bill', v), !editable)}</td>
    <td>${cell('hours', r.columns[3])}</td><td>${cell('overtime', r.columns[4])}</td>
    <td>${cell('rate', r.columns[5])} ${pill(l.pill)}</td>
    <td class="num">${l.cost}</td>
    <td>${editable ? html`<button type="button" class="link" onClick=${remove}>${l.removeLabel}</button>` : null}</td>
  </tr>`;
}

export function SiteRegisterScreen({ screen }) {
  const [site, setSite] = useState('');
  const [day, setDay] = useState('');
  const [month, setMonth] = useState(undefined);
  const [typed, setTyped] = useState(null);
  const [rev, setRev] = useState(0);
  const [said, setSaid] = useState(null);
  const [error, setError] = useState(null);
  const args = { site, day, rev, ...(typed ? { typed } : {}), ...(month ? { month } : {}) };
  const v = useView('screen', { id: 'siteregister', args });
  if (!v) return html`<h1>${screen.heading}</h1><p class="muted">Opening</p>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  if (v.emptyText) return html`<h1>${v.title}</h1><p class="muted">${v.emptyText}</p>`;
  const r = v.register;
  const current = typed ?? r.typed;
  const step = async (op, extra = {}) => {
    const next = await view('screen', { id: 'siteregister', args: { ...args, typed: current, op, ...extra } });
    if (next?.register) setTyped(next.register.typed);
  };
  const setLine = (i, key, value) => {
    const lines = current.lines.map((x, j) => (j === i ? { ...x, [key]: value } : x));
    setTyped({ ...current, lines });
  };
  const reopen = (changes) => { setTyped(null); setSaid(null); setError(null); changes(); };
  const save = async () => {
    const sent = await view('screen', { id: 'siteregister', args: { ...args, typed: current, send: true } });
    if (sent?.error) return setError(sent.error);
    const a = await act(sent.request.action, ...sent.request.args);
    if (!a?.ok) return setError(a?.error || 'That was not done.');
    const done = await view('screen', { id: 'siteregister', args: { ...args, typed: current, result: a } });
    setError(null);
    setSaid(done);
    setTyped(null);
    setRev(rev + 1);
  };
  return html`<h1>${v.title}</h1>
    <div class="row">
      <label>${v.head.siteLabel} ${choice(v.head.siteLabel, v.head.site, v.head.sites, (s) => reopen(() => setSite(s)))}</label>
      <input aria-label="Day" type="date" max=${v.head.latestDay} value=${v.head.day}
        onChange=${(e) => { const d = e.currentTarget.value; reopen(() => setDay(d)); }} />
      ${v.head.printLabel ? html`<button type="button" class="secondary" onClick=${async () => {
        const p = await view('siteRegisterWeekPrint', v.head.printWeek);
        if (p) await printHtmlPage(p.html, p.jobName);
      }}>${v.head.printLabel}</button>` : null}
    </div>
    <p class="muted">${v.intro}</p>
    ${v.lockedText ? html`<p class="notice info">${v.lockedText}</p>` : null}
    <section class="card site-day"><h2>${r.heading}</h2>
      ${r.fromPhone ? html`<p class="muted from-phone">${r.fromPhone}</p>` : null}
      <div class="row">
        ${r.copyLabel ? html`<button type="button" class="secondary" onClick=${() => step('copy')}>${r.copyLabel}</button>` : null}
        ${r.addLabel ? html`<button type="button" class="secondary" onClick=${() => step('add')}>${r.addLabel}</button>` : null}
      </div>
      ${[r.keptBy, r.notes].map((x) => html`<label key=${x.key}>${x.label} <input aria-label=${x.label} placeholder=${x.hint}
        value=${current[x.key] ?? x.value} disabled=${!r.editable} onInput=${(e) => setTyped({ ...current, [x.key]: e.currentTarget.value })} /></label>`)}
      ${r.emptyText ? html`<p class="muted">${r.emptyText}</p>` : html`<table class="list site-lines">
        <thead><tr>${r.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
        <tbody>${r.lines.map((l, i) => html`<${Line} key=${i} l=${l} r=${r} editable=${r.editable}
          setLine=${(key, value) => setLine(i, key, value)} remove=${() => step('remove', { index: i })} />`)}</tbody>
        <tfoot><tr><th colspan="6">${r.footLabel}</th><td class="num">${r.total}</td><td></td></tr></tfoot>
      </table>`}
      ${r.lineError ? html`<p class="muted">${r.lineError}</p>` : null}
      ${error ? html`<p role="alert">${error}</p>` : null}
      ${said ? html`<p role="status">${said.doneText}</p>` : null}
      ${said ? said.warnings.map((w) => html`<p key=${w} class="notice warn">${w}</p>`) : null}
      ${r.saveLabel ? html`<button type="button" onClick=${save}>${r.saveLabel}</button>` : null}
    </section>
    <${GradesPanel} g=${v.grades} onChanged=${() => setRev(rev + 1)} />
    ${v.monthEnd ? html`<${MonthEndPanel} m=${v.monthEnd} month=${month} setMonth=${setMonth} onChanged=${() => setRev(rev + 1)} />` : null}`;
}

registerScreen('siteregister', SiteRegisterScreen);
