// JobCostsScreen: a contract's budget at cost against what it has cost so far, by bill and head,
// with what is committed and still to come, the margins against what has been certified, where
// the cost came from, and the estimates to complete. Every text and figure is C++'s ("jobcosts"
// screen and "jobCostPrint" views); the page keeps what is typed and lays it out.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { StockToJobPanel } from './stock_to_job.js';

function Bar({ bar }) {
  return html`<span class=${`bar${bar.over ? ' over' : ''}`} title=${`${bar.percent}%`}>
    <span style=${`width:${bar.percent}%`}></span></span>${bar.pill ? html` <span class="pill bad">${bar.pill}</span>` : null}`;
}

function Row({ r, editing, typed, onType }) {
  const still = editing && r.estimate
    ? html`<input aria-label=${`Estimate to complete, bill ${r.estimate.billNo}`} class="num" placeholder=${r.estimate.hint}
        value=${typed[r.estimate.billNo] ?? r.estimate.value} onInput=${(e) => onType(r.estimate.billNo, e.currentTarget.value)} />`
    : html`${r.stillToCome}${r.estimatedPill ? html` <span class="pill info">${r.estimatedPill}</span>` : null}`;
  const cells = html`<td class="num">${r.budget}</td>${r.byKind.map((k, i) => html`<td key=${i} class="num">${k}</td>`)}
    <td class="num">${r.spent}</td><td class="num">${r.committed}</td><td class="num">${still}</td>
    <td class="num">${r.forecast}</td><td><${Bar} bar=${r.bar} /></td>`;
  return r.total ? html`<tr class="total"><th>${r.bill}</th>${cells}</tr>` : html`<tr><td>${r.bill}</td>${cells}</tr>`;
}

export function JobCostsScreen({ screen }) {
  const [chosen, setChosen] = useState({ contractId: '', day: '' });
  const [rev, setRev] = useState(0);
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState({});
  const [error, setError] = useState(null);
  const [done, setDone] = useState(null);
  const [busy, setBusy] = useState(false);
  const v = useView('screen', { id: 'jobcosts', args: { ...chosen, rev } });
  if (!v) return html`<h1>${screen.heading}</h1><p class="muted">Opening</p>`;
  if (!v.allowed) return html`<h1>${v.title}</h1>`;
  if (v.empty) return html`<h1>${v.title}</h1><p class="muted">${v.empty}</p>`;
  const h = v.head;
  const pick = (next) => { setEditing(false); setTyped({}); setError(null); setDone(null); setChosen({ ...chosen, ...next }); };
  const print = async () => {
    const p = await view('jobCostPrint', { contractId: h.contractId, day: h.day });
    if (p) await printHtmlPage(p.html, p.jobName);
  };
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      for (const r of v.rows || []) {
        if (!r.estimate) continue;
        const text = typed[r.estimate.billNo] ?? r.estimate.value;
        const answer = await act('saveJobEstimate', h.contractId, r.estimate.billNo, text);
        if (!answer?.ok) return setError(answer?.error || 'That was not done.');
      }
      setEditing(false);
      setTyped({});
      setDone(v.estimates.doneText);
      setRev(rev + 1);
    } finally {
      setBusy(false);
    }
  };
  return html`<h1>${v.title}</h1>
    <div class="row">
      <label>${h.contractLabel} <select aria-label=${h.contractLabel} value=${h.contractId} onChange=${(e) => pick({ contractId: e.currentTarget.value })}>
        ${h.contracts.map((c) => html`<option key=${c.id} value=${c.id}>${c.label}</option>`)}</select></label>
      <label>${h.dayLabel} <input aria-label=${h.dayLabel} type="date" value=${h.day} onChange=${(e) => pick({ day: e.currentTarget.value })} /></label>
      <button type="button" class="secondary" onClick=${print}>${h.printLabel}</button>
    </div>
    <p class="muted">${v.intro}</p>
    ${v.missing ? html`<p role="alert">${v.missing}</p>` : html`
    <div class="boxes">${v.boxes.map((b) => html`<div key=${b.label} class="box"><small>${b.label}</small><b>${b.value}</b></div>`)}</div>
    ${v.alerts.map((a) => html`<p key=${a.id} class=${`notice ${a.tone}`}>${a.text}</p>`)}
    <h2>${v.tableTitle}</h2>
    ${v.estimates ? html`<div class="row">${editing
      ? html`<button type="button" class="secondary" onClick=${() => { setEditing(false); setTyped({}); setError(null); }}>${v.estimates.cancelLabel}</button>
          <button type="button" disabled=${busy} onClick=${save}>${v.estimates.saveLabel}</button>`
      : html`<button type="button" class="secondary" onClick=${() => { setDone(null); setEditing(true); }}>${v.estimates.openLabel}</button>`}</div>` : null}
    ${error ? html`<p role="alert">${error}</p>` : null}
    ${done ? html`<p role="status">${done}</p>` : null}
    <p class="muted">${v.basis}</p>
    <table class="list job-costs"><thead><tr>${v.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>${v.rows.map((r, i) => html`<${Row} key=${i} r=${r} editing=${editing} typed=${typed}
        onType=${(bill, text) => setTyped({ ...typed, [bill]: text })} />`)}
        <${Row} r=${v.totalRow} editing=${false} typed=${typed} onType=${() => {}} /></tbody></table>
    <p class="muted">${v.tableNote}</p>
    <h2>${v.certified.title}</h2>
    <table class="rows">${v.certified.lines.map((l) => html`<tr key=${l.label}><th>${l.label}</th><td class="num">${l.value}</td></tr>`)}</table>
    <h3>${v.sources.title}</h3>
    ${v.sources.empty ? html`<p class="muted">${v.sources.empty}</p>`
      : html`<table class="rows">${v.sources.lines.map((s) => html`<tr key=${s.source}><th>${s.source}</th><td class="num">${s.amount}</td></tr>`)}</table>`}
    <p class="muted">${v.plantNote}</p>
    <${StockToJobPanel} key=${v.stockToJob.contractId} contractId=${v.stockToJob.contractId} onChanged=${() => setRev(rev + 1)} />`}`;
}

registerScreen('jobcosts', JobCostsScreen);
