// TaxSetupScreen: the VAT registration as Business Settings holds it, the standard rates in law,
// and the VAT registration threshold. The view ("taxsetup") reads the typed threshold, says
// whether it may be saved, and hands the changes that "Save, checked against ZIMRA today" sends
// to saveBusiness.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView } from '../store.js';
import { registerScreen } from '../shell/screens.js';

export function TaxSetupScreen({ screen }) {
  const [typed, setTyped] = useState(undefined);
  const [message, setMessage] = useState(null);
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'taxsetup', args: { threshold: typed, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const t = v.threshold;
  const save = async () => {
    setBusy(true);
    setMessage(null);
    try {
      await act('saveBusiness', t.changes);
      setMessage({ text: t.savedText, error: false });
      setTyped(undefined);
      refreshRoot();
    } catch (e) {
      setMessage({ text: e.message, error: true });
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  return html`
    <h1>${v.title}</h1>
    ${message ? html`<p class=${message.error ? 'error' : 'notice'} role=${message.error ? 'alert' : 'status'}>${message.text}</p>` : null}
    <section class="tax-vat">
      <h2>${v.vat.heading}</h2>
      <p>${v.vat.registration}</p>
      <table>
        <thead><tr><th>${v.vat.rateHeading}</th><th>${v.vat.fromHeading}</th></tr></thead>
        <tbody>${v.vat.rates.map((r) => html`<tr><td>${r.rate}</td><td>${r.from}</td></tr>`)}</tbody>
      </table>
      <p class="muted">${v.vat.rateNote}</p>
      <p class="muted">${v.vat.productNote}</p>
    </section>
    <section class="tax-threshold">
      <h2>${t.heading}</h2>
      <p>${t.text}</p>
      <form onSubmit=${(e) => { e.preventDefault(); if (t.saveEnabled && !busy) save(); }}>
        <label>${t.fieldLabel}
          <input type="text" inputmode="decimal" value=${t.field} onInput=${(e) => { setMessage(null); setTyped(e.currentTarget.value); }} />
        </label>
        <button type="submit" disabled=${busy || !t.saveEnabled}>${t.saveLabel}</button>
      </form>
    </section>`;
}

registerScreen('taxsetup', TaxSetupScreen);
