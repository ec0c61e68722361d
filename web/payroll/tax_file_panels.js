// The Returns screen's file panels: registering employees on TaRMS, the month's TaRMS earnings
// and NSSA's P4A. Each lays out the panel C++ hands over ("returns" view) and asks the panel's
// store action to write and save the workbook; the action answers the sentence to show. Outside
// the installed program the browser downloads the file itself.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { download } from '../components/download.js';
import { act } from '../store.js';

// A save button's work: the sentence of the action's answer, or the panel's failure sentence.
function useSave(failedText) {
  const [said, setSaid] = useState(null);
  const [busy, setBusy] = useState(false);
  const save = async (name, ...args) => {
    setBusy(true);
    setSaid(null);
    try {
      const res = await act(name, ...args);
      if (res?.ok) download(res.save?.download);
      setSaid({ text: res?.ok ? res.message : res?.error || failedText, error: !res?.ok });
    } catch (e) {
      setSaid({ text: e.message || failedText, error: true });
    } finally {
      setBusy(false);
    }
  };
  return { said, busy, save };
}

function Said({ said }) {
  if (!said) return null;
  return html`<p class=${said.error ? 'error' : 'notice'} role=${said.error ? 'alert' : 'status'}>${said.text}</p>`;
}

function Pills({ items }) {
  if (!items?.length) return null;
  return html`<ul class="checks">${items.map((h, i) => html`<li key=${i}><span class="pill note">${h.pill}</span> ${h.text}</li>`)}</ul>`;
}

export function UploadPanel({ panel, include, onInclude }) {
  const { said, busy, save } = useSave(panel.failedText);
  return html`<section class="tarms-upload" data-testid="tarms-upload">
    <h2>${panel.heading}</h2>
    <p>${panel.text}</p>
    <${Pills} items=${panel.held} />
    <label><input type="checkbox" checked=${include ?? panel.include} onChange=${(e) => onInclude(e.currentTarget.checked)} /> ${panel.includeLabel}</label>
    <button type="button" disabled=${busy || !panel.saveEnabled}
      onClick=${() => save('tarmsEmployeeUpload', panel.include, { save: true })}>${panel.saveLabel}</button>
    <${Said} said=${said} />
  </section>`;
}

export function EarningsPanel({ panel, month }) {
  const { said, busy, save } = useSave(panel.failedText);
  return html`<section class="tarms-earnings" data-testid="tarms-earnings">
    <h3>${panel.heading}</h3>
    <p>${panel.text}</p>
    <${Pills} items=${[...panel.held, ...panel.notes]} />
    ${panel.files.map((f) => html`<button key=${f.which} type="button" class="secondary" disabled=${busy || !f.enabled}
      onClick=${() => save('tarmsEarningsFor', month, { save: f.which })}>${f.label}</button>`)}
    <${Said} said=${said} />
  </section>`;
}

export function P4aPanel({ panel, month }) {
  const { said, busy, save } = useSave(panel.failedText);
  return html`<section class="nssa-p4a" data-testid="nssa-p4a">
    <h3>${panel.heading}</h3>
    <p>${panel.text}</p>
    <table class="list">
      <thead><tr>${panel.columns.map((c, i) => html`<th key=${i}>${c}</th>`)}</tr></thead>
      <tbody>
        ${panel.rows.map((r, i) => html`<tr key=${i}><td>${r[0]}</td><td class="num">${r[1]}</td><td class="num">${r[2]}</td></tr>`)}
        <tr class="total"><td>${panel.grandTotal.label}</td><td class="num" colspan="2">${panel.grandTotal.value}</td></tr>
      </tbody>
    </table>
    <${Pills} items=${panel.notes} />
    <button type="button" class="secondary" disabled=${busy} onClick=${() => save('nssaP4aFor', month, { save: true })}>${panel.saveLabel}</button>
    <${Said} said=${said} />
  </section>`;
}
