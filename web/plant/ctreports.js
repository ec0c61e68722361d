// ContractingReportsScreen: the six month-end reports of the contract business as cards, the
// chosen one read for its period, laid out, printed and saved to Excel. Every text, figure and
// sentence is C++'s ("ctreports" screen, "ctReportPrint" view, saveReportWorkbook); the page keeps
// the choice, sends the kind with each load, and drops an answer worked for another report.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { download } from '../components/download.js';

function Cell({ c, head }) {
  const inner = html`${c.bold ? html`<b>${c.bold}</b> ` : null}${c.text}${c.bar != null
    ? html` <span class="bar" title=${`${c.bar}%`}><span style=${`width:${c.bar}%`}></span></span>` : null}${c.pill
    ? html` <span class=${`pill ${c.pill.tone || ''}`}>${c.pill.text}</span>` : null}${c.sub
    ? html`<br /><small class="muted">${c.sub}</small>` : null}`;
  return head ? html`<th>${inner}</th>` : html`<td class=${c.num ? 'num' : ''}>${inner}</td>`;
}

function Block({ b }) {
  if (b.type === 'note') return html`<p class="muted">${b.text}</p>`;
  if (b.type === 'ties') {
    return html`<table class="list ties"><thead><tr>${b.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${b.rows.map((r) => html`<tr key=${r.account}><td>${r.account}</td><td class="num">${r.report}</td>
        <td class="num">${r.ledger}</td><td><span class=${`pill ${r.pill.tone}`}>${r.pill.text}</span></td></tr>`)}</tbody></table>`;
  }
  return html`${b.title ? html`<h3>${b.title}</h3>` : null}
    ${b.empty ? html`<p class="muted">${b.empty}</p>` : html`<table class="list report">
      <thead><tr>${b.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${b.rows.map((r, i) => html`<tr key=${i} class=${r.total ? 'total' : ''}>
        ${r.cells.map((c, j) => html`<${Cell} key=${j} c=${c} head=${r.total && j === 0} />`)}</tr>`)}</tbody></table>`}`;
}

export function ContractingReportsScreen({ screen }) {
  const [choice, setChoice] = useState({ kind: '', asAt: '', from: '', to: '' });
  const [answer, setAnswer] = useState(null);
  const [loading, setLoading] = useState(true);
  const [note, setNote] = useState(null);
  const [failed, setFailed] = useState(null);
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);
  const key = JSON.stringify(choice);
  useEffect(() => {
    const mine = ++asked.current;
    setLoading(true);
    view('screen', { id: 'ctreports', args: choice }).then((v) => {
      // An answer for another report than the one now chosen is dropped.
      if (mine !== asked.current || (choice.kind && v?.kind !== choice.kind)) return;
      setAnswer(v);
      setLoading(false);
    }, (e) => {
      if (mine !== asked.current) return;
      setFailed(e.message);
      setLoading(false);
    });
  }, [key]);
  if (!answer) return html`<h1>${screen.heading}</h1><p class="muted">${loading ? 'Opening' : failed}</p>`;
  const v = answer;
  const kind = choice.kind || v.kind;
  const mineNow = v.kind === kind;
  const chosen = v.reports.find((r) => r.kind === kind) || v.reports[0];
  const pick = (next) => { setNote(null); setFailed(null); setChoice({ ...choice, kind, ...next }); };
  const period = mineNow ? v.period : null;
  const ready = mineNow && !loading && v.ready && !busy;
  const print = async () => {
    setNote(null);
    setFailed(null);
    const p = await view('ctReportPrint', { ...choice, kind });
    if (p?.html) await printHtmlPage(p.html, p.jobName);
    else setFailed(p?.error || 'The report was not printed.');
  };
  const save = async () => {
    setBusy(true);
    setNote(null);
    setFailed(null);
    try {
      const res = await act('saveReportWorkbook', { ...choice, kind });
      if (!res?.ok) return setFailed(res?.error || 'The workbook was not saved.');
      download(res.save?.download);
      setNote(res.message);
    } catch (err) {
      setFailed(err.message || 'The workbook was not saved.');
    } finally {
      setBusy(false);
    }
  };
  return html`<h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    <div class="report-cards">${v.reports.map((r) => html`<button key=${r.kind} type="button"
        class=${`report-card${r.kind === kind ? ' chosen' : ''}`} aria-pressed=${r.kind === kind}
        onClick=${() => pick({ kind: r.kind })}><b>${r.title}</b><br /><small>${r.subtitle}</small></button>`)}</div>
    <h2>${chosen.title}</h2>
    <div class="row">
      ${period?.shape === 'asAt' ? html`<label>${period.asAtLabel} <input aria-label=${period.asAtLabel} type="date"
          value=${period.asAt} onChange=${(e) => pick({ asAt: e.currentTarget.value })} /></label>` : null}
      ${period?.shape === 'range' ? html`<label>${period.fromLabel} <input aria-label=${period.fromLabel} type="date"
          value=${period.from} onChange=${(e) => pick({ from: e.currentTarget.value, to: period.to })} /></label>
        <label>${period.toLabel} <input aria-label=${period.toLabel} type="date" value=${period.to}
          onChange=${(e) => pick({ from: period.from, to: e.currentTarget.value })} /></label>
        <button type="button" class="secondary" onClick=${() => pick({ from: period.thisMonth.from, to: period.thisMonth.to })}>${period.thisMonth.label}</button>
        <button type="button" class="secondary" onClick=${() => pick({ from: period.lastMonth.from, to: period.lastMonth.to })}>${period.lastMonth.label}</button>` : null}
      <button type="button" disabled=${!ready} onClick=${save}>${v.saveLabel}</button>
      <button type="button" class="secondary" disabled=${!ready} onClick=${print}>${v.printLabel}</button>
    </div>
    ${failed ? html`<p role="alert">${failed}</p>` : null}
    ${note ? html`<p role="status">${note}</p>` : null}
    ${!mineNow ? html`<p class="muted">${v.workingText}</p>`
      : v.error ? html`<p role="alert">${v.error}</p>`
      : html`<div class=${`report ${v.kind}`} aria-label=${chosen.title}>${v.report.blocks.map((b, i) => html`<${Block} key=${`${v.kind}-${i}`} b=${b} />`)}</div>`}`;
}

registerScreen('ctreports', ContractingReportsScreen);
