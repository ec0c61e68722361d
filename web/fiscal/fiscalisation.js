// FiscalisationScreen: the till's fiscal days and submission queue, the day's Z report, the
// receipt rule check of a refused day, and the verification-code check. Every text, status,
// enabled state and message comes from the view ("fiscal"); the page sends the actions and hands
// their answers back to the view for the sentence to show. Links open only through the host's
// open_verification_link, which checks them.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { invoke } from '../bridge.js';
import { act, useView } from '../store.js';
import { Dialog } from '../components/dialog.js';
import { printHtmlPage } from '../counter/receipt_dialog.js';
import { registerScreen } from '../shell/screens.js';

function ZReport({ z, onClose }) {
  const [problem, setProblem] = useState('');
  const print = async () => {
    setProblem('');
    if (!z.printPage) return setProblem(z.notPrepared);
    try {
      await printHtmlPage(z.printPage, z.windowTitle);
    } catch (e) {
      setProblem(z.notPrinted + e.message);
    }
  };
  return html`
    <${Dialog} title=${z.windowTitle} onClose=${onClose} className="z-report-dialog">
      <div class="receipt-block" dangerouslySetInnerHTML=${{ __html: z.blockHtml }}></div>
      ${problem ? html`<p class="error" role="alert">${problem}</p>` : null}
      <div class="actions">
        <button type="button" onClick=${print}>${z.printLabel}</button>
        <button type="button" onClick=${onClose}>${z.doneLabel}</button>
      </div>
    <//>`;
}

function DayCheck({ check, onClose }) {
  return html`
    <${Dialog} title=${check.heading} onClose=${onClose} className="day-check">
      <p>${check.summary}</p>
      ${check.receipts.map((r) => html`
        <section class="day-check-receipt">
          <h3>${r.heading}${r.nothing ?? ''}</h3>
          ${r.findings.length ? html`
            <table>
              <tbody>
                ${r.findings.map((f) => html`
                  <tr>
                    <td><strong>${f.code}</strong><br /><span class=${'colour-' + f.colour.toLowerCase()}>${f.colour}</span></td>
                    <td>${f.detail}<br /><span class="muted">${f.rule}</span></td>
                  </tr>`)}
              </tbody>
            </table>` : null}
        </section>`)}
      <p class="muted">${check.closing}</p>
      <div class="actions"><button type="button" onClick=${onClose}>${check.closeLabel}</button></div>
    <//>`;
}

function Verification({ section, busy, onShow, onOpen }) {
  return html`
    <section class="fiscal-verification">
      <h2>${section.heading}</h2>
      <p class="muted">${section.note}</p>
      <button type="button" disabled=${busy} onClick=${onShow}>${busy === 'receipts' ? section.loading : section.button}</button>
      ${section.receipts && section.receipts.length === 0 ? html`
        <p><strong>${section.emptyHeading}</strong></p><p class="muted">${section.emptyText}</p>` : null}
      ${(section.receipts ?? []).map((r) => html`
        <div class="verification-receipt">
          <h3>${r.heading}</h3>
          ${r.counterNote ? html`<p class="muted">${r.counterNote}</p>` : null}
          <ul>
            ${r.readings.map((reading) => html`
              <li>
                <strong>${reading.label}</strong> <span class="muted">${reading.note}</span><br />
                ${reading.link ? html`<a href=${reading.link} onClick=${(e) => { e.preventDefault(); onOpen(reading.link); }}>${reading.link}</a>` : reading.code}
              </li>`)}
          </ul>
        </div>`)}
    </section>`;
}

export function FiscalisationScreen({ screen }) {
  const [busy, setBusy] = useState('');
  const [after, setAfter] = useState(null);
  const [failure, setFailure] = useState('');
  const [zReport, setZReport] = useState('');
  const [check, setCheck] = useState('');
  const [receipts, setReceipts] = useState(undefined);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'fiscal', args: { after, zReport, check, receipts, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;

  // Runs one action at a time; its answer goes back to the view, which words the outcome.
  const run = async (action, ...args) => {
    setFailure('');
    setAfter(null);
    setBusy(action);
    try {
      const result = await act(action, ...args);
      setAfter({ action, result: result ?? null });
      return result;
    } catch (e) {
      setFailure(e.message);
      return undefined;
    } finally {
      setBusy('');
      setRev((n) => n + 1);
    }
  };
  const showReceipts = async () => {
    setFailure('');
    setBusy('receipts');
    try {
      setReceipts(await act('verifiableReceipts'));
    } catch (e) {
      setFailure(e.message);
    } finally {
      setBusy('');
    }
  };
  const openLink = async (url) => {
    setFailure('');
    try {
      await invoke('open_verification_link', { url });
    } catch (e) {
      setFailure(e.message);
    }
  };
  const message = failure ? { text: failure, error: true } : v.message;
  const days = v.days;
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    ${message ? html`<p class=${message.error ? 'error' : 'notice'} role=${message.error ? 'alert' : 'status'}>${message.text}</p>` : null}
    <section class="fiscal-status">
      <dl>
        ${v.status.map((row) => html`<dt>${row.label}</dt><dd class=${row.error ? 'error' : ''}>${row.value}</dd>`)}
      </dl>
      <div class="actions">
        <button type="button" disabled=${!!busy || !v.submit.enabled} onClick=${() => run('submitFiscalQueue')}>${v.submit.label}</button>
        <button type="button" disabled=${!!busy || !v.close.enabled} onClick=${() => run('closeFiscalDay')}>${v.close.label}</button>
        <button type="button" disabled=${!!busy} onClick=${() => { setAfter(null); setFailure(''); setRev((n) => n + 1); }}>${v.refresh.label}</button>
      </div>
      <p class="muted">${v.closeNote}</p>
      <label>${v.closeWithShift.label}
        <select value=${v.closeWithShift.value} disabled=${!!busy}
                onChange=${(e) => run('saveBusiness', { fiscal_close_with_shift: e.currentTarget.value })}>
          ${v.closeWithShift.options.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
        </select>
      </label>
      <p class="muted">${v.closeWithShift.note}</p>
    </section>
    ${v.unregistered ? html`<p class="notice">${v.unregistered}</p>` : null}
    <${Verification} section=${v.verification} busy=${busy} onShow=${showReceipts} onOpen=${openLink} />
    <section class="fiscal-days">
      <h2>${days.heading}</h2>
      ${days.rows.length === 0 ? html`<p>${days.empty}</p>` : html`
        <table>
          <thead><tr>${days.columns.map((c) => html`<th>${c}</th>`)}<th></th></tr></thead>
          <tbody>
            ${days.rows.map((d) => html`
              <tr>
                <td>${d.day}</td><td>${d.opened}</td><td>${d.closed}</td><td>${d.status}</td>
                <td class="row-actions">
                  <button type="button" disabled=${!!busy} onClick=${() => setZReport(d.id)}>${days.zReportLabel}</button>
                  ${d.upload ? html`<button type="button" disabled=${!!busy} onClick=${() => run('submitFiscalDayFile', d.id)}>${days.uploadLabel}</button>` : null}
                  ${d.resign ? html`<button type="button" disabled=${!!busy} onClick=${() => run('resignFiscalDay', d.id)}>${days.resignLabel}</button>` : null}
                  ${d.why ? html`<button type="button" disabled=${!!busy} onClick=${() => setCheck(d.id)}>${days.whyLabel}</button>` : null}
                </td>
              </tr>`)}
          </tbody>
        </table>`}
    </section>
    ${v.zReport ? html`<${ZReport} z=${v.zReport} onClose=${() => setZReport('')} />` : null}
    ${v.check ? html`<${DayCheck} check=${v.check} onClose=${() => setCheck('')} />` : null}`;
}

registerScreen('fiscal', FiscalisationScreen);
