// AuditTrailScreen: the business's audit trail, a hundred entries a page, filtered, printed and
// exported. The rows and every text are C++'s (the store action auditTrail, which reads through
// the store's operations); the page keeps the filters, waits 300 ms after the last keystroke of
// the search, and drops an answer that arrives after the filters changed again.
import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act } from '../store.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { registerScreen } from './screens.js';

const NO_FILTERS = { from: '', to: '', staffId: '', category: '', outcome: '', text: '', attention: false };
const SEARCH_WAIT_MS = 300;

// Saves a browser download the way C++ handed it over (outside the installed application).
function download(save) {
  if (!save?.downloadBase64) return;
  const bytes = Uint8Array.from(atob(save.downloadBase64), (c) => c.charCodeAt(0));
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: save.mimeType }));
  link.download = save.path;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

export function AuditTrailScreen({ screen }) {
  const [filters, setFilters] = useState(NO_FILTERS);
  const [typing, setTyping] = useState('');
  const [page, setPage] = useState(0);
  const [v, setV] = useState(null);
  const [open, setOpen] = useState(null);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);
  const key = JSON.stringify({ filters, page });
  useEffect(() => {
    const mine = ++asked.current;
    // A failing search leaves the rows that are shown.
    act('auditTrail', { filters, page }).then((answer) => { if (mine === asked.current) setV(answer); }, () => {});
  }, [key]);
  useEffect(() => {
    if (typing === filters.text) return undefined;
    const timer = setTimeout(() => { setFilters((f) => ({ ...f, text: typing })); setPage(0); }, SEARCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [typing]);
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const f = v.filters;
  const change = (patch) => { setFilters({ ...filters, ...patch }); setPage(0); setOpen(null); };
  const everything = () => { setTyping(''); setFilters(NO_FILTERS); setPage(0); setOpen(null); };
  const run = async (mode) => {
    setBusy(true);
    try {
      const res = await act('auditTrail', { filters, mode });
      if (mode === 'export') {
        download(res.save);
        setNote(res.message);
      } else {
        await printHtmlPage(res.html, res.jobName);
      }
    } catch (e) {
      setNote(e.message);
    } finally {
      setBusy(false);
    }
  };
  const select = (label, value, options, onPick) => html`<label class="field">${label}
    <select value=${value} onChange=${(e) => onPick(e.currentTarget.value)}>
      ${options.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
    </select></label>`;
  return html`
    <div class="screen-head">
      <h1>${v.heading}</h1>
      <button type="button" disabled=${busy} onClick=${() => run('print')}>${v.print}</button>
      <button type="button" disabled=${busy} onClick=${() => run('export')}>${v.export}</button>
    </div>
    <p class="muted">${v.intro}</p>
    <div class="filters audit-filters">
      <label class="field">${f.from} <input type="date" value=${filters.from} max=${filters.to || v.today}
             onChange=${(e) => change({ from: e.currentTarget.value })} /></label>
      <label class="field">${f.to} <input type="date" value=${filters.to} min=${filters.from || undefined} max=${v.today}
             onChange=${(e) => change({ to: e.currentTarget.value })} /></label>
      ${select(f.who, filters.staffId, f.whoOptions, (x) => change({ staffId: x }))}
      ${select(f.area, filters.category, f.areaOptions, (x) => change({ category: x }))}
      ${select(f.outcome, filters.outcome, f.outcomeOptions, (x) => change({ outcome: x }))}
      <label class="field">${f.search} <input type="search" placeholder=${f.searchPlaceholder} value=${typing}
             onInput=${(e) => setTyping(e.currentTarget.value)} /></label>
    </div>
    <div class="filters">
      <label><input type="checkbox" checked=${filters.attention} onChange=${(e) => change({ attention: e.currentTarget.checked })} /> ${f.attention}</label>
      <button type="button" class="secondary" onClick=${() => change({ from: v.today, to: v.today })}>${f.todayButton}</button>
      ${f.showEverything ? html`<button type="button" class="secondary" onClick=${everything}>${f.showEverything}</button>` : null}
    </div>
    <p class="audit-count" role="status">${v.count}${note ? html` <span class="note">${note}</span>` : null}</p>
    <table class="list audit">
      <thead><tr>${v.columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
      <tbody>
        ${v.rows.length === 0 ? html`<tr><td colspan="5" class="muted">${v.empty}</td></tr>` : null}
        ${v.rows.map((r) => html`
          <tr key=${r.id} class=${r.attention ? 'attention' : ''} onClick=${() => { if (r.toggle) setOpen(open === r.id ? null : r.id); }}>
            <td>${r.when}</td>
            <td>${r.who}${r.role ? html`<br /><small class="muted">${r.role}</small>` : null}</td>
            <td>${r.where}</td>
            <td>${r.what}<br /><small class="muted">${r.area}</small>${r.outcome ? html`<br /><b>${r.outcome}</b>` : null}</td>
            <td>${r.detail}${r.approvedBy ? html`<br /><small>${r.approvedBy}</small>` : null}
              ${r.toggle ? html`<br /><button type="button" class="link"
                onClick=${(e) => { e.stopPropagation(); setOpen(open === r.id ? null : r.id); }}>${open === r.id ? r.toggle.hide : r.toggle.show}</button>` : null}</td>
          </tr>
          ${open === r.id ? html`<tr class="changes" key=${r.id + '-changes'}><td colspan="5">
            <table class="list"><thead><tr>${v.changeColumns.map((c) => html`<th>${c}</th>`)}</tr></thead>
              <tbody>${r.changes.map((c, i) => html`<tr key=${i}><td>${c.field}</td><td>${c.before}</td><td>${c.after}</td></tr>`)}</tbody>
            </table></td></tr>` : null}`)}
      </tbody>
    </table>
    ${v.pager ? html`<div class="pager">
      <button type="button" disabled=${!v.pager.newerEnabled} onClick=${() => setPage(page - 1)}>${v.pager.newer}</button>
      <span>${v.pager.text}</span>
      <button type="button" disabled=${!v.pager.olderEnabled} onClick=${() => setPage(page + 1)}>${v.pager.older}</button>
    </div>` : null}`;
}

registerScreen('audit', AuditTrailScreen);
