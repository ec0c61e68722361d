// ReportsExportDialog: the shift's X and Z reports, closing a shift on a drawer counted per
// currency, the fiscal close offered after the last shift (FiscalCloseOfferPanel), the shift's
// sales to void, refund or charge more on, past Z reports, the day's export and the takings by
// cashier. Every figure, sentence and button's arguments come from view.reportsExport; the
// page moves bytes to the host's printer, pages to the print dialog and files to save_file.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { act, useView, view } from '../store.js';
import { Dialog } from '../components/dialog.js';
import { printHtmlPage } from './receipt_dialog.js';
import { VoidDialog, RefundDialog, DebitNoteDialog } from './correction_dialogs.js';

const CORRECTIONS = { void: VoidDialog, refund: RefundDialog, debitNote: DebitNoteDialog };

// Prints a report on the roll (the host's printer, else the print dialog) or on A4, and
// answers the sentence to show.
async function printJob(job, texts, a4) {
  if (a4) {
    await printHtmlPage(job.a4Page, job.jobName);
    return texts.toDialog;
  }
  if (job.thermal) {
    try {
      await invoke('print_receipt', job.thermal);
      return texts.printed;
    } catch (e) {
      await printHtmlPage(job.rollPage, job.jobName);
      return `${texts.fellBack} ${e.message ?? ''}`.trim();
    }
  }
  await printHtmlPage(job.rollPage, job.jobName);
  return texts.toDialog;
}

function Rows({ rows }) {
  return html`
    <dl class="report-rows">
      ${rows.map((r) => r.heading
        ? html`<dt class="heading">${r.label}</dt><dd class="heading"></dd>`
        : html`<dt class=${r.strong ? 'strong' : ''}>${r.label}</dt><dd class=${r.strong ? 'strong' : ''}>${r.value}</dd>`)}
    </dl>`;
}

// `fresh` asks C++ for the job again, so the report printed carries the time it was asked for and
// the figures as they stand then, not as they stood when the tab was drawn.
function PrintButtons({ job, texts, fresh }) {
  const [message, setMessage] = useState('');
  useEffect(() => {
    if (!message || message === texts.printing) return undefined;
    const timer = setTimeout(() => setMessage(''), texts.clearAfterMs);
    return () => clearTimeout(timer);
  }, [message]);
  const print = async (a4) => {
    setMessage(texts.printing);
    try {
      setMessage(await printJob((fresh ? await fresh() : null) ?? job, texts, a4));
    } catch (e) {
      setMessage(`${texts.failed} ${e?.message ?? ''}`.trim());
    }
  };
  return html`
    <div class="actions">
      <button type="button" class="secondary" onClick=${() => print(false)}>${texts.rollLabel}</button>
      ${texts.a4Label ? html`<button type="button" class="secondary" onClick=${() => print(true)}>${texts.a4Label}</button>`
                      : html`<span class="muted">${texts.a4Refusal}</span>`}
      ${message ? html`<span class="muted" role="status">${message}</span>` : null}
    </div>`;
}

export function FiscalCloseOfferPanel({ panel, onClose, onRun, onPrintZ }) {
  useEffect(() => {
    if (panel.startAtOnce && !panel.running && !panel.outcome && !panel.failure) onRun();
  }, []);
  return html`
    <div class="fiscal-close" data-testid="fiscal-close">
      <p><strong>${panel.closedLine}</strong></p>
      ${panel.kind === 'none' ? (panel.why ? html`<p>${panel.why}</p>` : null) : html`
        <p>${panel.question}</p>
        <ol>${panel.steps.map((s) => html`<li>${s}</li>`)}</ol>`}
      ${panel.running ? html`<p class="note" role="status">${panel.runningText}</p>` : null}
      ${panel.outcome ? html`
        <h3>${panel.outcome.heading}</h3>
        <p>${panel.outcome.line}</p>
        ${panel.outcome.sent ? html`<p class="muted">${panel.outcome.sent}</p>` : null}` : null}
      ${panel.failure ? html`<p class="error" role="alert">${panel.failure}</p>` : null}
      <div class="actions">
        ${panel.closeLabel && !panel.outcome && !panel.running ? html`
          <button type="button" onClick=${onRun}>${panel.closeLabel}</button>
          <button type="button" class="secondary" onClick=${onClose}>${panel.notNowLabel}</button>` : null}
        ${!panel.running ? html`
          <button type="button" class="secondary" onClick=${onPrintZ}>${panel.printZLabel}</button>
          <button type="button" onClick=${onClose}>${panel.doneLabel}</button>` : null}
      </div>
    </div>`;
}

function ZTab({ z, shiftId, setShiftId, counted, setCounted, pin, setPin, others, onClose, busy, fresh }) {
  if (z.noShift) return html`<p class="muted">${z.noShift}</p>`;
  return html`
    ${others.rows.length ? html`
      <fieldset class="other-shifts">
        <legend>${others.heading}</legend>
        <p class="muted">${others.note}</p>
        ${others.ownLabel ? html`
          <label><input type="radio" name="shift" checked=${!shiftId} onChange=${() => setShiftId('')} /> ${others.ownLabel}</label>` : null}
        ${others.rows.map((o) => html`
          <label><input type="radio" name="shift" checked=${o.selected} disabled=${!o.mayClose}
                        onChange=${() => setShiftId(o.id)} /> ${o.label}</label>`)}
      </fieldset>` : null}
    <${Rows} rows=${z.rows} />
    ${z.fields.map((f) => html`
      <label class="field" key=${f.currency}>
        <span>${f.label}</span>
        <input inputmode="decimal" aria-label=${f.label} value=${counted[f.currency] ?? ''}
               onInput=${(e) => setCounted({ ...counted, [f.currency]: e.currentTarget.value })} />
        ${f.problem ? html`<span class="error">${f.problem}</span>` : null}
      </label>`)}
    ${z.variances.map((v) => html`<p class="variance" data-testid="variance"><span>${v.label}</span> <strong>${v.value}</strong></p>`)}
    ${z.varianceNote ? html`
      <p class="note">${z.varianceNote}</p>
      <label class="field"><span>${z.pinLabel}</span>
        <input type="password" inputmode="numeric" maxlength="6" autocomplete="off" aria-label=${z.pinLabel}
               value=${pin} onInput=${(e) => setPin(e.currentTarget.value)} /></label>` : null}
    ${z.stillOpen ? html`<p class="note" data-testid="still-open">${z.stillOpen}</p>` : null}
    ${z.error ? html`<p class="error" role="alert">${z.error}</p>` : null}
    <${PrintButtons} job=${z.print} texts=${z.printTexts} fresh=${fresh} />
    <div class="actions">
      <button type="button" disabled=${!z.canClose || busy} onClick=${onClose}>${z.closeLabel}</button>
    </div>`;
}

function download(file) {
  const bytes = Uint8Array.from(atob(file.base64Content), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: file.mimeType }));
  const a = document.createElement('a');
  a.href = url;
  a.download = file.fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

async function saveFile(file, what) {
  let result;
  try {
    const saved = await invoke('save_file', file);
    result = { ok: true, path: saved?.path ?? file.fileName, location: saved?.location ?? '' };
  } catch {
    // Outside the installed program the browser downloads the file itself.
    try {
      download(file);
      result = { ok: true, path: file.fileName, location: 'your Downloads folder' };
    } catch (e) {
      result = { ok: false, error: e?.message ?? '' };
    }
  }
  return (await view('savedMessage', { result, what })).message;
}

function Table({ columns, rows }) {
  return html`
    <table class="report-table">
      <thead><tr>${columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
      <tbody>${rows.map((r) => html`<tr>${r.map((c) => html`<td>${c}</td>`)}</tr>`)}</tbody>
    </table>`;
}

export function ReportsExportDialog({ onClose }) {
  const [tab, setTab] = useState('x');
  const [shiftId, setShiftId] = useState('');
  const [counted, setCounted] = useState({});
  const [pin, setPin] = useState('');
  const [busy, setBusy] = useState(false);
  const [closeAnswer, setCloseAnswer] = useState(null);
  const [fiscalAnswer, setFiscalAnswer] = useState(null);
  const [fiscalBusy, setFiscalBusy] = useState(false);
  const [correction, setCorrection] = useState(null);  // {kind, saleId}
  const [reload, setReload] = useState(0);
  const [message, setMessage] = useState('');
  const [openOrders, setOpenOrders] = useState([]);
  const v = useView('reportsExport', { tab, shiftId, counted, pin, busy, closeAnswer, fiscalAnswer, fiscalBusy, reload, openOrders });
  const readsOpenOrders = !!v?.readsOpenOrders;
  // The open orders are the restaurant's to answer; the view only words them.
  useEffect(() => {
    if (readsOpenOrders) act('openOrders').then((o) => setOpenOrders(Array.isArray(o) ? o : [])).catch(() => setOpenOrders([]));
  }, [readsOpenOrders, reload]);
  if (!v) return null;
  if (v.notReady) return html`<${Dialog} title=${v.title} onClose=${onClose}><p class="error">${v.notReady}</p><//>`;
  const freshJob = (key) => async () =>
    (await view('reportsExport', { tab, shiftId, counted, pin, busy, closeAnswer, fiscalAnswer, fiscalBusy, reload, openOrders }))[key]?.print;

  const closeShift = async () => {
    setBusy(true);
    try {
      const answer = await act('closeShift', ...v.z.closeArgs);
      setCloseAnswer(answer);
      if (!answer.ok) setPin('');
      if (answer.ok && (answer.fiscal?.kind ?? 'none') === 'none' && !answer.fiscal?.why) onClose?.();
    } catch (e) {
      setCloseAnswer({ ok: false, error: e.message });
    } finally {
      setBusy(false);
    }
  };
  const runFiscal = async () => {
    setFiscalBusy(true);
    try {
      setFiscalAnswer(await act('closeFiscalDayWithShift', ...v.fiscalPanel.args));
    } catch (e) {
      setFiscalAnswer(e.message);
    } finally {
      setFiscalBusy(false);
    }
  };
  const printZ = async () => {
    const reprint = await act('shiftReprint', closeAnswer.shiftId).catch(() => null);
    if (!reprint) return;
    if (reprint.print) await printJob(reprint.print, v.printTexts, false);
  };
  const reprintPast = async (id, a4) => {
    setMessage('');
    const reprint = await act('shiftReprint', id).catch(() => null);
    if (!reprint?.print) {
      setMessage(v.pastZ.notReprinted);
      return;
    }
    setMessage(await printJob(reprint.print, v.printTexts, a4));
  };
  const save = async (file) => setMessage(await saveFile(file, v.daily.what));

  const Correction = correction ? CORRECTIONS[correction.kind] : null;
  return html`
    <${Dialog} title=${v.title} onClose=${fiscalBusy || busy ? null : onClose} className="reports-dialog">
      <p class="muted">${v.header}</p>
      ${v.fiscalPanel ? html`<${FiscalCloseOfferPanel} panel=${v.fiscalPanel} onClose=${onClose} onRun=${runFiscal} onPrintZ=${printZ} />` : html`
        <div class="tabs" role="tablist">
          ${v.tabs.map((t) => html`
            <button type="button" role="tab" aria-selected=${t.selected} class=${t.selected ? 'tab selected' : 'tab'}
                    onClick=${() => { setMessage(''); setTab(t.id); }}>${t.label}</button>`)}
        </div>
        ${message ? html`<p class="muted" role="status">${message}</p>` : null}
        ${v.x ? (v.x.noShift ? html`<p class="muted">${v.x.noShift}</p>` : html`
          <${Rows} rows=${v.x.rows} /><${PrintButtons} job=${v.x.print} texts=${v.x.printTexts} fresh=${freshJob('x')} />`) : null}
        ${v.z ? html`<${ZTab} z=${v.z} shiftId=${shiftId} setShiftId=${setShiftId} counted=${counted}
                               setCounted=${(c) => { setCloseAnswer(null); setCounted(c); }} pin=${pin}
                               setPin=${(p) => { setCloseAnswer(null); setPin(p); }} others=${v.otherShifts}
                               onClose=${closeShift} busy=${busy} fresh=${freshJob('z')} />` : null}
        ${v.voidRefund ? html`
          <p class="note">${v.voidRefund.intro}</p>
          ${v.voidRefund.empty ? html`<p class="muted">${v.voidRefund.empty}</p>` : html`
            <ul class="shift-sales">
              ${v.voidRefund.sales.map((s) => html`
                <li key=${s.id} data-sale=${s.id}>
                  <span><strong>${s.amount}</strong> <span class="muted">${s.time} · ${s.ref}</span>
                    ${s.tags.map((t) => html` <span class="tag">${t}</span>`)}</span>
                  ${s.actions.map((a) => html`
                    <button type="button" class="secondary" onClick=${() => setCorrection({ kind: a.id, saleId: s.id })}>${a.label}</button>`)}
                </li>`)}
            </ul>`}` : null}
        ${v.pastZ ? html`
          <p class="note">${v.pastZ.intro}</p>
          ${v.pastZ.empty ? html`<p class="muted">${v.pastZ.empty}</p>` : html`
            <table class="report-table">
              <thead><tr>${v.pastZ.columns.map((c) => html`<th>${c}</th>`)}<th></th></tr></thead>
              <tbody>
                ${v.pastZ.rows.map((r) => html`
                  <tr key=${r.id}><td>${r.closed}</td><td>${r.cashier}</td><td>${r.sales}</td><td>${r.gross}</td><td>${r.variance}</td>
                    <td><button type="button" class="secondary" onClick=${() => reprintPast(r.id, false)}>${v.pastZ.rollLabel}</button>
                      ${v.pastZ.a4Label ? html`<button type="button" class="secondary" onClick=${() => reprintPast(r.id, true)}>${v.pastZ.a4Label}</button>` : null}</td></tr>`)}
              </tbody>
            </table>`}` : null}
        ${v.daily ? html`
          <p class="muted">${v.daily.heading}</p>
          <${Table} columns=${v.daily.taxColumns} rows=${v.daily.taxRows} />
          <${Table} columns=${v.daily.methodColumns} rows=${v.daily.methodRows} />
          <div class="actions">
            <button type="button" class="secondary" onClick=${() => save(v.daily.csv)}>${v.daily.csvLabel}</button>
            <button type="button" class="secondary" onClick=${() => save(v.daily.json)}>${v.daily.jsonLabel}</button>
          </div>` : null}
        ${v.byCashier ? html`
          <p class="muted">${v.byCashier.heading}</p>
          <${Rows} rows=${v.byCashier.totals} />
          ${v.byCashier.empty ? html`<p class="muted">${v.byCashier.empty}</p>` : html`
            <${Table} columns=${v.byCashier.columns} rows=${v.byCashier.rows} />`}` : null}`}
      ${Correction ? html`<${Correction} saleId=${correction.saleId} onClose=${() => setCorrection(null)}
                                          onDone=${() => setReload((n) => n + 1)} />` : null}
    <//>`;
}
