// OpenShiftScreen: the cash float in the drawer, then "Start Selling". The amount line and the
// float in cents come from the view for what is typed.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, refreshRoot, useView, view } from '../store.js';
import { MoneyField } from '../components/money_field.js';
import { CentredCard } from './card.js';

export function OpenShiftScreen({ initial }) {
  const [typed, setTyped] = useState(initial.defaultFloat);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const v = useView('openShift', { float: typed }) ?? initial;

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
  const back = async () => {
    try {
      await act('logout');
      await refreshRoot();
    } catch (e) {
      setError(e.message);
    }
  };

  return html`
    <${CentredCard} className="open-shift" label=${v.heading}>
      <h1>${v.heading}</h1>
      <p class="muted">${v.who}</p>
      <form onSubmit=${(e) => { e.preventDefault(); start(); }}>
        <${MoneyField} id="openingFloat" label=${v.fieldLabel} value=${typed} onInput=${setTyped} autofocus />
        ${v.drawerLine ? html`<p class="drawer-line">${v.drawerLine}</p>` : null}
        ${v.error ? html`<p class="error" role="alert">${v.error}</p>` : null}
        ${error ? html`<p class="error" role="alert">${error}</p>` : null}
        <div class="actions">
          <button type="button" class="secondary" onClick=${back}>${v.backLabel}</button>
          <button type="submit" class="primary" disabled=${v.floatCents === null || busy}>${v.startLabel}</button>
        </div>
      </form>
    <//>`;
}
