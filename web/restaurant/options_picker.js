// OptionsPicker: the dialog the till (and the order and write-off screens) opens to choose a
// plate's choices. C++ ("optionsPicker") keeps the rule: which choices a tap leaves chosen, the
// plate's price, and whether it may be added; the page shows it and hands the pick on.
import { useState } from 'preact/hooks';
import { html } from '../html.js';
import { useView } from '../store.js';
import { Dialog } from '../components/dialog.js';

export function OptionsPicker({ productId, onAdd, onClose }) {
  const [chosen, setChosen] = useState(null);
  const [busy, setBusy] = useState(false);
  const v = useView('optionsPicker', { productId, chosen });
  if (!v) return null;
  if (!v.found) {
    onClose();
    return null;
  }
  const add = async () => {
    setBusy(true);
    try {
      await onAdd(v.pick);
    } finally {
      setBusy(false);
    }
  };
  return html`
    <${Dialog} title=${v.title} onClose=${onClose} className="options-picker">
      ${v.groups.map((g) => html`
        <div class="option-group" key=${g.name}>
          <h3>${g.name}</h3>
          <div class="choices">${g.choices.map((c) => html`
            <button type="button" key=${c.id} class=${'chip' + (c.chosen ? ' active' : '')} aria-pressed=${c.chosen}
                    onClick=${() => setChosen(c.next)}>${c.label}</button>`)}</div>
        </div>`)}
      <div class="actions">
        <b class="plate-price">${v.price}</b>
        <button type="button" onClick=${onClose}>${v.cancelLabel}</button>
        <button type="button" class="primary" disabled=${busy || !v.addEnabled} title=${v.hint ?? ''} onClick=${add}>${v.addLabel}</button>
      </div>
      ${v.hint ? html`<p class="muted">${v.hint}</p>` : null}
    <//>`;
}
