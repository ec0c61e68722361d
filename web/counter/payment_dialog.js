// PaymentDialog: the tender legs of a sale. The page keeps the legs as typed; C++ converts them,
// totals them, words every note and decides whether the sale may complete (view.paymentDialog).
// "Complete sale" hands the tenders C++ worked out to the checkout action; on success the till
// gets the SaleView, on failure the sentence stays in the dialog with the legs as they were.
import { useEffect, useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { Dialog } from '../components/dialog.js';

export function PaymentDialog({ grandTotal, invoiceCurrency, onPaid, onClose }) {
  const [legs, setLegs] = useState(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const args = legs ? { grandTotal, invoiceCurrency, legs, busy } : { grandTotal, invoiceCurrency, busy };
  const v = useView('paymentDialog', args);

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

  const complete = async () => {
    if (!v || busy) return;
    if (v.error) {
      setMessage(v.error);
      return;
    }
    setBusy(true);
    try {
      const sale = await act('checkout', v.tenders);
      onPaid(sale);
    } catch (e) {
      setMessage(e.message);
    } finally {
      setBusy(false);
    }
  };

  if (!v) return null;
  return html`
    <${Dialog} title=${v.title} onClose=${busy ? null : onClose} className="payment-dialog">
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
          ${leg.ecocashNote ? html`<p class="note">${leg.ecocashNote}</p>` : null}
          ${leg.removable ? html`<button type="button" class="link" onClick=${() => remove(leg.index)}>${v.removeLabel}</button>` : null}
        </fieldset>`)}
      <button type="button" class="link" onClick=${add}>${v.addLegLabel}</button>
      <dl class="payment-totals">
        <dt>${v.tenderedLabel}</dt><dd data-testid="tendered">${v.tenderedText}</dd>
        <dt>${v.differenceLabel}</dt><dd data-testid="difference" class=${v.owing ? 'bad' : ''}>${v.differenceText}</dd>
      </dl>
      ${message ? html`<p class="error" role="alert">${message}</p>` : null}
      <div class="actions">
        <button type="button" onClick=${onClose} disabled=${busy}>${v.cancelLabel}</button>
        <button type="button" class="primary" onClick=${complete} disabled=${!v.completeEnabled}>${v.completeLabel}</button>
      </div>
    <//>`;
}

// A leg as the page edits it: only the fields C++ reads back.
function plainLeg(l) {
  return {
    method: l.method, channel: l.channel, amount: l.amount, currency: l.currency, reference: l.reference,
    msisdn: l.msisdn, ecocash: l.ecocash, ecocashMessage: l.ecocashMessage, paymentId: l.paymentId,
  };
}
