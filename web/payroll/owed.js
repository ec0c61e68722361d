// AmountsOwedScreen: what the books say is owed, and recording a payment (or a VAT refund) of
// one row. Every text, amount and enabled state is the view's ("owed"); the amount typed is read
// by C++ and read again just before it is sent.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { registerScreen } from '../shell/screens.js';

export function AmountsOwedScreen({ screen }) {
  const [open, setOpen] = useState('');
  const [amount, setAmount] = useState('');
  const [date, setDate] = useState('');
  const [method, setMethod] = useState('bank');
  const [reference, setReference] = useState('');
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [rev, setRev] = useState(0);
  const v = useView('screen', { id: 'owed', args: { open, typed: { amount }, rev } });
  if (!v) return html`<h1>${screen.heading}</h1>`;
  const f = v.form;
  const close = () => {
    setOpen('');
    setAmount('');
    setReference('');
  };
  const record = async (confirmSignedOff = false) => {
    setBusy(true);
    setMessage('');
    try {
      const fresh = (await view('screen', { id: 'owed', args: { open, typed: { amount } } })).form;
      if (!fresh?.mayRecord) return setMessage(fresh?.problem ?? '');
      const payment = { kind: fresh.kind, date: date || fresh.date, amountMinor: fresh.amountMinor, method, reference };
      const res = await act('payOwed', confirmSignedOff === true ? { ...payment, confirmSignedOff: true } : payment);
      if (res?.ok) {
        setMessage(fresh.doneText);
        close();
      } else {
        setMessage(res?.error);
      }
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
  };
  return html`
    <h1>${v.title}</h1>
    <p>${v.intro}</p>
    ${message ? html`<p role="status">${message}</p>` : null}
    <table class="list">
      <tbody>
        ${v.rows.map((r) => html`<tr key=${r.kind}><td>${r.label}</td><td>${r.payTo}</td><td class="num">${r.amount}</td>
          <td>${r.actionLabel ? html`<button type="button" class="secondary" aria-label=${`${r.actionLabel}: ${r.label}`}
            onClick=${() => { setOpen(r.kind); setAmount(''); setMessage(''); }}>${r.actionLabel}</button>` : null}</td></tr>`)}
      </tbody>
    </table>
    ${f ? html`<section class="owed-form">
      <h2>${f.heading}</h2>
      <label>${f.dateLabel} <input type="date" max=${f.date} value=${date || f.date} onInput=${(e) => setDate(e.currentTarget.value)} /></label>
      <label>${f.amountLabel} <input inputmode="decimal" placeholder=${f.amountDefault} value=${amount} onInput=${(e) => setAmount(e.currentTarget.value)} /></label>
      ${f.problem ? html`<p class="error">${f.problem}</p>` : null}
      <label>${f.fromLabel} <select value=${method} onChange=${(e) => setMethod(e.currentTarget.value)}>
        ${f.methods.map((m) => html`<option key=${m.value} value=${m.value}>${m.label}</option>`)}</select></label>
      <label>${f.referenceLabel} <input placeholder=${f.referenceHint} value=${reference} onInput=${(e) => setReference(e.currentTarget.value)} /></label>
      ${f.vatNote ? html`<p class="muted">${f.vatNote}</p>` : null}
      <button type="button" disabled=${busy || !f.mayRecord} onClick=${record}>${f.recordLabel}</button>
      ${v.confirmSignedOffLabel && message?.endsWith(v.signOffRefusalEnding)
        ? html`<button type="button" class="secondary" disabled=${busy} onClick=${() => record(true)}>${v.confirmSignedOffLabel}</button>` : null}
      <button type="button" class="secondary" onClick=${close}>${f.cancelLabel}</button>
    </section>` : null}
    <p class="muted">${v.foot}</p>`;
}

registerScreen('owed', AmountsOwedScreen);
