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
    <${Dialog} title=${z.windowTitle} onClose=${onClose} className="z-report-dialog" closeButton=${false}>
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
    <${Dialog} title=${check.heading} onClose=${onClose} className="day-check" closeButton=${false}>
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

function SignatureDetail({ detail, onClose }) {
  return html`
    <${Dialog} title=${detail.title} onClose=${onClose} className="signature-detail" closeButton=${false}>
      <p class="muted">${detail.intro}</p>
      <p><strong>${detail.dateLabel}</strong> ${detail.date} <span class="muted">${detail.opened}</span></p>
      <label>${detail.sourceLabel}<textarea class="mono" readonly rows="3" value=${detail.source}></textarea></label>
      <p><strong>${detail.hashLabel}</strong> <span class="mono">${detail.hash}</span></p>
      ${detail.mismatch ? html`<p class="error">${detail.mismatch}</p>` : null}
      <p><strong>${detail.signatureLabel}</strong> <span class="mono">${detail.signature}</span></p>
      <label>${detail.countersLabel}<textarea class="mono" readonly rows="8" value=${detail.counters}></textarea></label>
      <p class="muted">${detail.countersNote}</p>
      <div class="actions"><button type="button" onClick=${onClose}>${detail.closeLabel}</button></div>
    <//>`;
}

function Field({ field, onInput, type = 'text' }) {
  return html`
    <label>${field.label}
      <input type=${type} value=${field.value ?? ''} placeholder=${field.placeholder ?? ''} onInput=${(e) => onInput(e.currentTarget.value)} />
    </label>
    ${field.hint ? html`<p class="muted">${field.hint}</p>` : null}`;
}

// The signing key, the device's details and gateway, and the registration with ZIMRA.
function DeviceSections({ device, typed, setTyped, busy, run }) {
  const key = device.signingKey;
  const reg = device.registration;
  const gw = device.gateway;
  const zimra = device.register;
  const edit = (name) => (value) => setTyped({ ...typed, [name]: value });
  const settings = () => ({
    deviceId: reg.deviceId.value, serial: reg.serial.value, qrUrl: reg.qrUrl.value, invoicePrefix: reg.invoicePrefix.value,
    baseUrl: gw.baseUrl.value, modelName: gw.modelName.value, modelVersion: gw.modelVersion.value,
    signatureEncoding: gw.encoding.value,
  });
  const activationKey = typed.activationKey ?? '';
  return html`
    <section class="fiscal-key">
      <h2>${key.heading}</h2>
      ${key.state === 'unavailable' ? html`<p class="error">${key.error}</p><p class="muted">${key.note}</p>` : null}
      ${key.state === 'present' ? html`
        <dl>${key.rows.map((r) => html`<dt>${r.label}</dt><dd>${r.value}</dd>`)}</dl>
        <button type="button" disabled=${!!busy} onClick=${() => run('signPendingReceipts')}>${key.signLabel}</button>
        <p class="muted">${key.note}</p>
        ${key.clearNote ? html`<p class="warning">${key.clearNote}</p>` : null}` : null}
      ${key.state === 'none' ? html`
        <button type="button" disabled=${!!busy} onClick=${() => run('generateDeviceKey')}>${key.generateLabel}</button>
        <p class="muted">${key.note}</p>` : null}
    </section>
    <form class="fiscal-device" onSubmit=${(e) => { e.preventDefault(); run('saveFiscalDevice', settings()).then((r) => { if (r === null || r?.ok) setTyped({}); }); }}>
      <h2>${reg.heading}</h2>
      <${Field} field=${reg.deviceId} onInput=${edit('deviceId')} />
      <${Field} field=${reg.serial} onInput=${edit('serial')} />
      <${Field} field=${reg.qrUrl} onInput=${edit('qrUrl')} />
      <${Field} field=${reg.invoicePrefix} onInput=${edit('invoicePrefix')} />
      <h2>${gw.heading}</h2>
      <label>${gw.baseUrl.label}
        <input type="text" value=${gw.baseUrl.value} placeholder=${gw.baseUrl.placeholder} onInput=${(e) => edit('baseUrl')(e.currentTarget.value)} />
      </label>
      <p class="muted">${gw.baseUrl.hintBefore}<button type="button" class="link" onClick=${() => edit('baseUrl')(gw.baseUrl.testAddress)}>${gw.baseUrl.testAddress}</button>${gw.baseUrl.hintAfter}</p>
      ${gw.testWarning ? html`<p class="warning">${gw.testWarning}</p>` : null}
      <${Field} field=${gw.modelName} onInput=${edit('modelName')} />
      <${Field} field=${gw.modelVersion} onInput=${edit('modelVersion')} />
      <p class="muted">${gw.modelHint}</p>
      <label>${gw.encoding.label}
        <select value=${gw.encoding.value} onChange=${(e) => edit('signatureEncoding')(e.currentTarget.value)}>
          ${gw.encoding.options.map((o) => html`<option value=${o.value}>${o.label}</option>`)}
        </select>
      </label>
      <p class="muted">${gw.encoding.hint}</p>
      <button type="submit" disabled=${!!busy}>${gw.saveLabel}</button>
    </form>
    <section class="fiscal-register">
      <h2>${zimra.heading}</h2>
      ${zimra.certificate ? html`
        <dl>${zimra.rows.map((r) => html`<dt>${r.label}</dt><dd>${r.value}</dd>`)}</dl>
        <div class="actions">
          <button type="button" disabled=${!!busy} onClick=${() => run('fetchFiscalConfig')}>${zimra.fetchLabel}</button>
          <button type="button" disabled=${!!busy} onClick=${() => run('fiscalDeviceStatus')}>${zimra.statusLabel}</button>
          <button type="button" disabled=${!!busy} onClick=${() => run('resyncFiscalCounters')}>${zimra.resyncLabel}</button>
        </div>
        <p class="muted">${zimra.resyncNote}</p>
        <p class="muted">${zimra.configNote}</p>
        ${zimra.taxpayer ? html`<p>${zimra.taxpayer}</p>` : null}` : html`
        <label>${zimra.activationKey.label}
          <input type="text" value=${activationKey} placeholder=${zimra.activationKey.placeholder} onInput=${(e) => edit('activationKey')(e.currentTarget.value)} />
        </label>
        <div class="actions">
          <button type="button" disabled=${!!busy || !zimra.checkEnabled} onClick=${() => run('verifyTaxpayer', activationKey)}>${zimra.checkLabel}</button>
          <button type="button" disabled=${!!busy || !zimra.registerEnabled} onClick=${() => run('registerFiscalDevice', activationKey)}>${zimra.registerLabel}</button>
        </div>
        <p class="muted">${zimra.note}</p>`}
    </section>`;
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
  const [signature, setSignature] = useState('');
  const [receipts, setReceipts] = useState(undefined);
  const [device, setDevice] = useState({});
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'fiscal', args: { after, zReport, check, signature, receipts, device, qrUrl: device.qrUrl, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;

  // Runs one action at a time; its answer goes back to the view, which words the outcome.
  const run = async (action, ...args) => {
    setFailure('');
    setAfter(null);
    setBusy(action);
    try {
      const result = await act(action, ...args);
      // A registration fetches the configuration at once, and says what it brought.
      const extra = action === 'registerFiscalDevice' && result?.ok ? await act('fetchFiscalConfig').catch(() => null) : null;
      setAfter({ action, result: result ?? null, extra });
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
  const deviceSections = v.device ? html`<${DeviceSections} device=${v.device} typed=${device} setTyped=${setDevice} busy=${busy} run=${run} />` : null;
  const days = v.days;
  return html`
    <h1>${v.title}</h1>
    <p class="muted">${v.intro}</p>
    ${message ? html`<p class=${message.error ? 'error' : 'notice'} role=${message.error ? 'alert' : 'status'}>${message.text}</p>` : null}
    ${message?.lines ? message.lines.slice(1).map((l) => html`<p class="notice">${l}</p>`) : null}
    ${message?.also ? html`<p class="error" role="alert">${message.also}</p>` : null}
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
    ${deviceSections}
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
                  ${d.signature ? html`<button type="button" disabled=${!!busy} onClick=${() => setSignature(d.id)}>${days.signatureLabel}</button>` : null}
                  ${d.why ? html`<button type="button" disabled=${!!busy} onClick=${() => setCheck(d.id)}>${days.whyLabel}</button>` : null}
                </td>
              </tr>`)}
          </tbody>
        </table>`}
    </section>
    ${v.zReport ? html`<${ZReport} z=${v.zReport} onClose=${() => setZReport('')} />` : null}
    ${v.check ? html`<${DayCheck} check=${v.check} onClose=${() => setCheck('')} />` : null}
    ${v.signature ? html`<${SignatureDetail} detail=${v.signature} onClose=${() => setSignature('')} />` : null}`;
}

registerScreen('fiscal', FiscalisationScreen);
