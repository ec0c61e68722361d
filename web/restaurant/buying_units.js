// BuyingUnitsSection ("Bought in") in the product editor: the bags, bottles or trays the product
// comes in. C++ ("buyingUnitsSection") decides what is shown, the texts, the units offered, the
// reading of "Holds" and what is saved; the page sends back what is typed.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { act, useView } from '../store.js';
import { registerSection } from '../components/sections.js';

export function BuyingUnitsSection({ productId, unit }) {
  const [name, setName] = useState('');
  const [holds, setHolds] = useState('');
  const [of, setOf] = useState('');
  const [rev, setRev] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const v = useView('buyingUnitsSection', { productId, unit, name, holds, of, rev });
  if (!v || !v.shown) return null;
  const run = async (step) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await step();
      if (answer && answer.ok === false) setError(answer.error);
      else return true;
    } catch (e) {
      setError(e.message);
    } finally {
      setBusy(false);
      setRev((n) => n + 1);
    }
    return false;
  };
  const add = async () => {
    if (v.add.error) return setError(v.add.error);
    if (await run(() => act('saveBuyingUnit', v.add.save))) {
      setName('');
      setHolds('');
    }
  };
  return html`
    <fieldset class="buying-units" data-testid="buying-units"><legend>${v.heading}</legend>
      ${v.text ? html`<p class="muted">${v.text}</p>` : html`
        <p class="muted">${v.hint}</p>
        <ul>${v.units.map((u) => html`<li key=${u.id}>${u.label}
          <button type="button" class="secondary" disabled=${busy} onClick=${() => run(() => act('removeBuyingUnit', u.id))}>${u.takeOff}</button></li>`)}</ul>
        <div class="add-row">
          <label class="field"><span>${v.add.nameLabel}</span><input value=${name} placeholder=${v.add.namePlaceholder}
            aria-label=${v.add.nameLabel} onInput=${(e) => setName(e.currentTarget.value)} /></label>
          <label class="field"><span>${v.add.holdsLabel}</span><input value=${holds} inputmode="decimal" placeholder=${v.add.holdsPlaceholder}
            aria-label=${v.add.holdsLabel} onInput=${(e) => setHolds(e.currentTarget.value)} /></label>
          <label class="field"><span>${v.add.ofLabel}</span><select value=${v.add.of} aria-label=${v.add.ofLabel}
            onChange=${(e) => setOf(e.currentTarget.value)}>${v.add.ofOptions.map((u) => html`<option value=${u}>${u}</option>`)}</select></label>
          <button type="button" disabled=${busy || !v.add.enabled} onClick=${add}>${v.add.button}</button>
        </div>`}
      ${error ? html`<p class="error" role="alert">${error}</p>` : null}
    </fieldset>`;
}

registerSection('productEditor', BuyingUnitsSection);
