// OpenShiftScreen: the cash float in the drawer, then "Start Selling". The amount line and the
// float in cents come from the view for what is typed. While somebody else's shift is open on
// this till the drawer is theirs: the screen offers to carry that shift on, or to count the
// drawer and hand over (the view's `carryOn`), and no second float.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { MoneyField } from '../components/money_field.js';
import { CentredCard } from './card.js';

function CarryOn({ c, handOver, setHandOver, busy, run }) {
  const h = c.handOver;
  const setCount = (currency, text) => setHandOver({ ...handOver, counted: { ...handOver.counted, [currency]: text } });
  return html`
    <p class="carry-line">${c.line}</p>
    <p class="muted">${c.note}</p>
    <p class="drawer-line">${c.expectedLine}</p>
    <div class="actions">
      <button type="button" class="primary" disabled=${busy} onClick=${() => run('carryOnShift')}>${c.carryLabel}</button>
    </div>
    <form class="hand-over" onSubmit=${(e) => { e.preventDefault(); if (h.canHandOver) run('handOverShift', ...h.args); }}>
      <h2>${h.heading}</h2>
      <p class="muted">${h.note}</p>
      ${h.fields.map((f) => html`
        <${MoneyField} id=${'handOver-' + f.currency} label=${f.label} value=${f.text}
                       onInput=${(t) => setCount(f.currency, t)} />
        ${f.problem ? html`<p class="error" role="alert">${f.problem}</p>` : null}`)}
      ${h.variances.map((v) => html`<p class="variance"><strong>${v.label}</strong> ${v.value}</p>`)}
      ${h.varianceNote ? html`<p class="note">${h.varianceNote}</p>` : null}
      ${h.pinLabel ? html`
        <label>${h.pinLabel}
          <input type="password" inputmode="numeric" autocomplete="off" value=${handOver.pin}
                 onInput=${(e) => setHandOver({ ...handOver, pin: e.currentTarget.value })} />
        </label>` : null}
      <div class="actions">
        <button type="submit" class="secondary" disabled=${!h.canHandOver || busy}>${h.label}</button>
      </div>
    </form>`;
}

export function OpenShiftScreen({ initial }) {
  const [typed, setTyped] = useState(initial.defaultFloat);
  const [handOver, setHandOver] = useState({ counted: {}, pin: '' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const v = useView('openShift', { float: typed, handOver }) ?? initial;

  const start = async () => {
    if (v.floatCents === null || busy) return;
    setBusy(true);
    setError('');
    try {
      // The float as it stands now, not as it stood at the last drawing.
      const now = await view('openShift', { float: typed });
      if (now.floatCents === null) throw new Error(now.error);
      await act('openShift', now.floatCents);
      await refreshRoot();
    } catch (e) {
      setError(e.message);
    }
    setBusy(false);
  };
  const run = async (action, ...args) => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      const answer = await act(action, ...args);
      if (answer && answer.ok === false) {
        setError(answer.error);
        setHandOver({ ...handOver, pin: '' });
      } else {
        await refreshRoot();
      }
    } catch (e) {
      setError(e.message);
    }
    setBusy(false);
  };
  const back = async () => {
    try {
      await act('logout');
      await refreshRoot();
    } catch (e) {
      setError(e.message);
    }
  };

  const c = v.carryOn;
  return html`
    <${CentredCard} className="open-shift" label=${c ? c.heading : v.heading}>
      <h1>${c ? c.heading : v.heading}</h1>
      <p class="muted">${v.who}</p>
      ${c ? html`<${CarryOn} c=${c} handOver=${handOver} setHandOver=${setHandOver} busy=${busy} run=${run} />` : html`
        <form onSubmit=${(e) => { e.preventDefault(); start(); }}>
          <${MoneyField} id="openingFloat" label=${v.fieldLabel} value=${typed} onInput=${setTyped} autofocus />
          ${v.drawerLine ? html`<p class="drawer-line">${v.drawerLine}</p>` : null}
          ${v.error ? html`<p class="error" role="alert">${v.error}</p>` : null}
          ${error ? html`<p class="error" role="alert">${error}</p>` : null}
          <div class="actions">
            <button type="button" class="secondary" onClick=${back}>${v.backLabel}</button>
            <button type="submit" class="primary" disabled=${v.floatCents === null || busy}>${v.startLabel}</button>
          </div>
        </form>`}
      ${c && error ? html`<p class="error" role="alert">${error}</p>` : null}
      ${c ? html`
        <div class="actions">
          <button type="button" class="secondary" onClick=${back}>${v.backLabel}</button>
        </div>` : null}
    <//>`;
}
