// SalesReportScreen: the period chips, the filters, the detail chosen, and each currency's
// figures and tables, printed on A4 or saved as a spreadsheet. Every text, figure and choice is
// the view's ("salesreport"); every change reads the report again and an answer to an older
// choice is dropped.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';

function download(file) {
  if (!file?.base64 && file?.base64 !== '') return;
  const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  link.download = file.fileName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function Pager({ page, go }) {
  if (!page) return null;
  return html`<div class="row sales-pager">
    <span class="small muted">${page.text}</span>
    <button type="button" class="secondary" disabled=${page.previous == null} onClick=${() => go(page.previous)}>${page.previousLabel}</button>
    <button type="button" class="secondary" disabled=${page.next == null} onClick=${() => go(page.next)}>${page.nextLabel}</button>
  </div>`;
}

function Detail({ d, open, toggle, go }) {
  if (!d) return null;
  if (d.kind === 'payments' && d.note) return html`<p class="muted">${d.note}</p>`;
  if (d.kind === 'receipts') {
    return html`<table class="table sales-receipts">
      <thead><tr>${d.columns.map((c, i) => html`<th key=${c} class=${i >= 5 ? 'num' : ''}>${c}</th>`)}</tr></thead>
      <tbody>${d.rows.map((r) => html`
        <tr key=${r.id} class=${`sales-receipt${r.voided ? ' muted' : ''}`} tabindex="0" onClick=${() => toggle(r.id)}
          onKeyDown=${(e) => { if (e.key === 'Enter') toggle(r.id); }}>
          <td>${r.when}</td><td>${r.number}${r.tags.map((t) => html` <span key=${t} class="pill">${t}</span>`)}</td>
          <td>${r.cashier}</td><td>${r.customer}</td><td>${r.paidBy}</td><td class="num">${r.vat}</td><td class="num">${r.gross}</td></tr>
        ${r.open || open[r.id] ? r.lines.map((l, i) => html`<tr key=${`${r.id}-${i}`} class="sales-receipt-line small">
          <td></td><td colspan="4">${l.text}</td><td class="num">${l.vat}</td><td class="num">${l.gross}</td></tr>`) : null}`)}
      </tbody></table>
      <${Pager} page=${d.page} go=${go} />
      ${d.hint ? html`<p class="small muted">${d.hint}</p>` : null}`;
  }
  return html`<table class="table sales-detail">
    <thead><tr>${d.columns.map((c, i) => html`<th key=${c} class=${i ? 'num' : ''}>${c}</th>`)}</tr></thead>
    <tbody>${(d.rows ?? []).map((r, k) => {
      const cells = Array.isArray(r) ? r : r.cells;
      return html`<tr key=${k}>${cells.map((c, i) => html`<td key=${i} class=${i ? 'num' : ''}>${c}</td>`)}</tr>`;
    })}
    ${d.total ? html`<tr class="total">${d.total.map((c, i) => html`<td key=${i} class=${i ? 'num' : ''}>${c}</td>`)}</tr>` : null}</tbody>
  </table>`;
}

export function SalesReportScreen({ screen }) {
  const [frame, setFrame] = useState(null);
  const [choice, setChoice] = useState(null);
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState('');
  const [message, setMessage] = useState('');
  const [reading, setReading] = useState(false);
  const [open, setOpen] = useState({});
  const asked = useRef(0);

  // The frame first (texts and the default period), then the report for each choice.
  useEffect(() => {
    view('screen', { id: 'salesreport', args: { read: false } }).then((f) => {
      setFrame(f);
      setChoice({ from: f.from, to: f.to, filters: {}, grouping: f.grouping, withLines: false });
    }, (e) => setError(e.message));
  }, []);
  useEffect(() => {
    if (!choice) return;
    const mine = ++asked.current;
    setReading(true);
    view('screen', { id: 'salesreport', args: choice }).then((v) => {
      if (mine !== asked.current) return;
      setAnswer(v);
      setError('');
      setReading(false);
    }, (e) => {
      if (mine !== asked.current) return;
      setError(e.message);
      setReading(false);
    });
  }, [JSON.stringify(choice)]);

  if (!frame || !choice) return html`<h1>${screen.heading}</h1>${error ? html`<p class="error">${error}</p>` : null}`;
  const v = answer ?? frame;
  // Another choice starts the receipts from the first again; only the pager moves them on.
  const change = (patch) => { setMessage(''); setChoice({ ...choice, receiptsFrom: undefined, ...patch }); };
  const go = (receiptsFrom) => change({ receiptsFrom });
  const setFilter = (key, value) => {
    const filters = { ...choice.filters };
    if (value) filters[key] = value; else delete filters[key];
    change({ filters });
  };
  const toggle = (id) => setOpen({ ...open, [id]: !open[id] });
  const print = async () => {
    setMessage('');
    try {
      const res = await act('salesReport', { ...choice, print: true });
      if (res?.html) await printHtmlPage(res.html, res.title);
    } catch (e) {
      setError(e.message);
    }
  };
  const save = async () => {
    setMessage('');
    try {
      const res = await act('salesReport', { ...choice, save: true });
      if (res?.ok) download(res.save?.download);
      setMessage(res?.message ?? '');
    } catch (e) {
      setError(e.message);
    }
  };
  const disabled = reading || !answer || !answer.mayPrint;
  return html`
    <h1>${frame.title}</h1>
    <p class="muted">${frame.note}</p>
    <div class="chips sales-period">${v.chips.map((c) => html`<button key=${c.label} type="button"
      class=${`chip${c.from === choice.from && c.to === choice.to ? ' active' : ''}`} aria-pressed=${c.from === choice.from && c.to === choice.to}
      onClick=${() => change({ from: c.from, to: c.to })}>${c.label}</button>`)}</div>
    <div class="row sales-dates">
      <label class="field"><span>${frame.fromLabel}</span><input type="date" value=${choice.from}
        onInput=${(e) => change({ from: e.currentTarget.value })} /></label>
      <label class="field"><span>${frame.toLabel}</span><input type="date" value=${choice.to}
        onInput=${(e) => change({ to: e.currentTarget.value })} /></label>
    </div>
    ${v.filters ? html`<div class="row sales-filters">${v.filters.map((f) => html`<label key=${f.key} class="field"><span>${f.label}</span>
      <select value=${choice.filters[f.key] ?? ''} onChange=${(e) => setFilter(f.key, e.currentTarget.value)}>
        <option value="">${f.any}</option>
        ${f.options.map((o) => html`<option key=${o.value} value=${o.value}>${o.label}</option>`)}</select></label>`)}</div>` : null}
    <div class="chips sales-detail-chips">${frame.details.map((d) => html`<button key=${d.value} type="button"
      class=${`chip${choice.grouping === d.value ? ' active' : ''}`} aria-pressed=${choice.grouping === d.value}
      onClick=${() => change({ grouping: d.value, withLines: false })}>${d.label}</button>`)}</div>
    ${v.withLinesLabel ? html`<label class="check"><input type="checkbox" checked=${choice.withLines}
      onChange=${(e) => change({ withLines: e.currentTarget.checked })} />${v.withLinesLabel}</label>` : null}
    <div class="row sales-actions">
      <button type="button" class="secondary" disabled=${disabled} onClick=${print}>${frame.printLabel}</button>
      <button type="button" class="secondary" disabled=${disabled} onClick=${save}>${frame.exportLabel}</button>
    </div>
    ${message ? html`<p class="books-done" role="status">${message}</p>` : null}
    ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    ${!answer && reading ? html`<p class="muted">${frame.readingText}</p>` : null}
    ${answer?.empty ? html`<p class="muted sales-empty">${answer.empty}</p>` : null}
    ${(answer?.parts ?? []).map((p) => html`<section key=${p.currency} class="sales-part">
      ${p.heading ? html`<h2>${p.heading}</h2>` : null}
      <div class="tax-figures">${p.figures.map((f) => html`<div key=${f.label} class="tax-figure sales-figure">
        <span class="small muted">${f.label}</span><strong>${f.value}</strong></div>`)}</div>
      <${Detail} d=${p.detail} open=${open} toggle=${toggle} go=${go} />
    </section>`)}`;
}

registerScreen('salesreport', SalesReportScreen);
