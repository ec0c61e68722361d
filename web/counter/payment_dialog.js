// PaymentDialog: the tender legs of a sale. The page keeps the legs as typed; C++ converts them,
// totals them, words every note and decides whether the sale may complete (view.paymentDialog).
// "Complete sale" hands the tenders C++ worked out to the checkout action; on success the till
// gets the SaleView, on failure the sentence stays in the dialog with the legs as they were.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView, view } from '../store.js';
import { listen } from '../bridge.js';
import { Dialog } from '../components/dialog.js';

export function PaymentDialog({ grandTotal, invoiceCurrency, onPaid, onClose }) {
  const [legs, setLegs] = useState(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [ecocash, setEcocash] = useState(null);
  const [tick, setTick] = useState(0);
  const args = legs ? { grandTotal, invoiceCurrency, legs, busy, ecocash, tick } : { grandTotal, invoiceCurrency, busy, ecocash, tick };
  const v = useView('paymentDialog', args);

  // Whether this till may ask a customer's phone, for the invoice currency.
  useEffect(() => {
    act('ecocashAvailability', invoiceCurrency, { online: navigator.onLine }).then(setEcocash, (e) => setEcocash({ ok: false, reason: e.message }));
  }, [invoiceCurrency]);
  // While a request waits, each of EcoCash's answers arrives as a change of the store.
  const waiting = legs?.some((l) => l.ecocash === 'waiting');
  useEffect(() => {
    if (!waiting) return undefined;
    return listen('store-changed', () => setTick((n) => n + 1));
  }, [waiting]);

  // The first view holds the opening leg; from then on the page edits its own copy.
  useEffect(() => {
    if (v && !legs) setLegs(v.legs.map(plainLeg));
  }, [v]);

  const change = (i, fields) => {
    setMessage('');
    setLegs((old) => old.map((l, k) => (k === i ? { ...l, ...fields } : l)));
  };
  const add = () => setLegs((old) => [...old, plainLeg(v.addedLeg)]);
  const remove = (i) => setLegs((old) => old.filter((_, k) => k !== i));
  const setLeg = (i, leg) => setLegs((old) => old.map((l, k) => (k === i ? plainLeg(leg) : l)));

  // "Request on phone": C++ says whether the leg may be sent, then how the answer leaves it.
  const requestOnPhone = async (i) => {
    setMessage('');
    const asked = await view('ecocashLeg', { leg: legs[i], step: 'request' });
    setLeg(i, asked.leg);
    if (!asked.request) return;
    let answer;
    try {
      const result = await act('payWithEcocash', { ...asked.request, online: navigator.onLine });
      answer = await view('ecocashLeg', { leg: asked.leg, step: 'answer', result });
    } catch (e) {
      answer = await view('ecocashLeg', { leg: asked.leg, step: 'answer', error: e.message });
    }
    setLeg(i, answer.leg);
  };
  const stopWaiting = () => act('stopEcocashWait').catch((e) => setMessage(e.message));
  // While a phone is being asked, leaving stops the wait first and stays, so the leg can say the
  // payment may still complete; the next Cancel closes.
  const cancel = () => (v?.cancelStopsWait ? stopWaiting() : onClose());

  const complete = async () => {
    if (!v || busy) return;
    if (v.error) {
      setMessage(v.error);
      return;
    }
    setBusy(true);
    try {
      const sale = await act('checkout', v.tenders);
      // Checkout linked the confirmed EcoCash payments inside the sale; this only confirms it.
      for (const t of v.tenders) {
        if (t.channel === 'ecocash_api' && t.paymentId) await act('linkEcocashPayment', t.paymentId, sale.sale.id).catch(() => {});
      }
      onPaid(sale);
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
    }
  };

  if (!v) return null;
  return html`
    <${Dialog} title=${v.title} onClose=${busy ? null : cancel} className="payment-dialog">
      <p class="payment-total"><span>${v.totalLabel}</span> <strong data-testid="payment-total">${v.totalText}</strong></p>
      ${v.legs.map((leg) => html`
        <fieldset class="payment-leg" data-testid=${'leg-' + leg.index} key=${leg.index}>
          <div class="methods" role="radiogroup">
            ${leg.methods.map((m) => html`
              <button type="button" class=${m.selected ? 'method selected' : 'method'} title=${m.hint}
                      aria-pressed=${m.selected} onClick=${() => change(leg.index, { method: m.method })}>${m.name}</button>`)}
          </div>
          <label class="field">
            <span>${v.amountLabel}</span>
            <input inputmode="decimal" value=${legs?.[leg.index]?.amount ?? leg.amount} data-testid=${'amount-' + leg.index}
                   onInput=${(e) => change(leg.index, { amount: e.currentTarget.value })} />
          </label>
          <div class="leg-currency">
            ${leg.currencies.map((c) => html`
              <button type="button" class=${c.selected ? 'selected' : ''} aria-pressed=${c.selected}
                      onClick=${() => change(leg.index, { currency: c.currency })}>${c.currency}</button>`)}
          </div>
          ${leg.rateNote ? html`<p class=${leg.missingRate ? 'note bad' : 'note'}>${leg.rateNote}</p>` : null}
          ${leg.referencePlaceholder ? html`
            <input class="reference" placeholder=${leg.referencePlaceholder} value=${legs?.[leg.index]?.reference ?? ''}
                   onInput=${(e) => change(leg.index, { reference: e.currentTarget.value })} />` : null}
          ${leg.ecocashLeg ? html`<${EcocashLeg} e=${leg.ecocashLeg} msisdn=${legs?.[leg.index]?.msisdn ?? ''} testid=${'ecocash-' + leg.index}
                onNumber=${(msisdn) => change(leg.index, { msisdn, ecocash: 'idle', ecocashMessage: '' })}
                onRequest=${() => requestOnPhone(leg.index)} onStop=${stopWaiting} />` : null}
          ${leg.ecocashNote ? html`<p class="note" data-testid=${'ecocash-note-' + leg.index}>${leg.ecocashNote}</p>` : null}
          ${leg.removable ? html`<button type="button" class="link" onClick=${() => remove(leg.index)}>${v.removeLabel}</button>` : null}
        </fieldset>`)}
      <button type="button" class="link" onClick=${add}>${v.addLegLabel}</button>
      <dl class="payment-totals">
        <dt>${v.tenderedLabel}</dt><dd data-testid="tendered">${v.tenderedText}</dd>
        <dt>${v.differenceLabel}</dt><dd data-testid="difference" class=${v.owing ? 'bad' : ''}>${v.differenceText}</dd>
      </dl>
      ${message ? html`<p class="error" role="alert">${message}</p>` : null}
      <div class="actions">
        <button type="button" onClick=${cancel} disabled=${busy}>${v.cancelLabel}</button>
        <button type="button" class="primary" onClick=${complete} disabled=${!v.completeEnabled}>${v.completeLabel}</button>
      </div>
    <//>`;
}

// The request-to-pay controls of an EcoCash leg, or why it stays a manual leg.
function EcocashLeg({ e, msisdn, testid, onNumber, onRequest, onStop }) {
  if (!e.offered) return e.unavailable ? html`<p class="note muted" data-testid=${testid + '-unavailable'}>${e.unavailable}</p>` : null;
  return html`
    <div class="ecocash-request" data-testid=${testid}>
      <label class="field"><span>${e.numberLabel}</span>
        <input inputmode="tel" value=${msisdn} disabled=${e.waiting} onInput=${(ev) => onNumber(ev.currentTarget.value)} /></label>
      ${e.sendingTo ? html`<p class="muted">${e.sendingTo}</p>` : null}
      ${e.waiting
        ? html`<button type="button" onClick=${onStop}>${e.stopLabel}</button>`
        : html`<button type="button" disabled=${!e.canRequest} onClick=${onRequest}>${e.requestLabel}</button>`}
      ${e.message ? html`<p class=${e.declined ? 'note bad' : 'note'} role="status">${e.message}</p>` : null}
    </div>`;
}

// A leg as the page edits it: only the fields C++ reads back.
function plainLeg(l) {
  return {
    method: l.method, channel: l.channel, amount: l.amount, currency: l.currency, reference: l.reference,
    msisdn: l.msisdn, ecocash: l.ecocash, ecocashMessage: l.ecocashMessage, paymentId: l.paymentId,
  };
}
